// The waveform view inside the main window: the window's connections to it
// (17, 25, 26, 27 and the tree following its saves), and the unsaved-data
// question guarding closing the window and creating a workspace.
#include "StoredTestSupport.h"
#include "datadialogs/SaveDataDialog.h"
#include "explorer/ResourceExplorer.h"
#include "mainwindow/MainWindow.h"
#include "startup/NewWorkspaceDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

using storedtest::feedLive;
using storedtest::makeChannel;

// Each test opens its own window through open(), since the first case needs automatic mode off and
// the last runs both modes. TearDown then requires that every queued dialog answer was used and
// that no dialog came up unannounced.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp.ok()); }
    void TearDown() override
    {
        // The window goes first, while the driver still exists, so whatever its destruction brings
        // up counts in the two checks below.
        window.reset();
        EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("; ").toStdString();
        EXPECT_TRUE(driver.idle());
    }
    void open(bool autoMode)
    {
        // When a test calls open() again, the new window is built before the assignment destroys
        // the previous one.
        window = std::make_unique<MainWindow>(autoMode, QString());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        view = window->waveformWidget();
    }
    void feed() { feedLive(*view, temp.project()->name(), {"live"}, 40, 0.0, 1.0, [](int, int i) { return i; }); }

    testsupport::TempProject temp;
    testsupport::ModalDriver driver;
    storedtest::LogLines log;
    std::unique_ptr<MainWindow> window;
    // Not owned: it belongs to the current window, and open() must set it anew each time it
    // replaces that window.
    WaveformWidget* view = nullptr;
};

TEST_F(WindowTest, TheViewsSaveRequestSavesIt)
{
    open(false);
    feed();
    // The answer is queued before the signal is emitted, because the results are checked as soon
    // as the emit returns.
    driver.onDialog<SaveDataDialog>([](SaveDataDialog* dialog) {
        dialog->nameEdit()->setText("from_menu");
        dialog->okButton()->click();
    });
    emit view->saveDataRequested();
    EXPECT_TRUE(QFileInfo::exists(temp.dataDir() + "/from_menu.xcpdata"));
    EXPECT_FALSE(view->hasUnsavedData());
}

TEST_F(WindowTest, DeletesFromTheTreeReachTheView)
{
    open(false);
    // Saves a small data set, then registers it with the data manager and the tree under the same
    // id, which the delete requests below refer to.
    auto add = [&](const QString& name) {
        auto* data = new XcpData(temp.project());
        data->setName(name);
        data->addChannelData("a", makeChannel("a", 1.7e12, 1.0, 3, [](int i) { return i; }));
        EXPECT_TRUE(data->save());
        temp.project()->dataManager()->addData(data);
        temp.project()->addDataNode(data->id(), name, name + ".xcpdata");
        return data->id();
    };
    const QString one = add("one"), two = add("two"), three = add("three");
    XcpData* parent = temp.project()->dataManager()->getData(three);
    const QString segment = parent->analysisConfig()->addAnnotationSegment("seg", 0, 1, QRectF(0, 0, 1, 1), {}, 1);
    ASSERT_TRUE(parent->saveAnalysisConfig());
    // Queues one Yes for one question, so it is called again before each delete that asks.
    auto confirm = [&] {
        driver.onDialog<QDialog>([](QDialog* dialog) {
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Yes)->click();
        });
    };
    ResourceExplorer* explorer = window->resourceExplorer();
    confirm();
    emit explorer->deleteDataRequested(temp.project()->name(), one);
    EXPECT_EQ(temp.project()->dataManager()->getData(one), nullptr);
    confirm();
    emit explorer->deleteDataBatchRequested(temp.project()->name(), {two});
    EXPECT_EQ(temp.project()->dataManager()->getData(two), nullptr);
    // No answer is queued here, unlike for the two data deletes above.
    emit explorer->deleteAnnotationSegmentRequested(temp.project()->name(), three, segment);
    EXPECT_TRUE(log.contains("[WaveformWidget] 标注片段删除成功: seg"));
}

// Closing the window and creating a workspace drop live data only after a
// save that happened or when the user discarded them.
TEST_F(WindowTest, UnsavedDataQuestionGuardsClosingAndNewWorkspaces)
{
    using storedtest::UnsavedAnswer;
    enum Action { Close, NewWorkspace };
    // Counts on across both actions, so the names closing_1, closing_2 and so on never repeat in
    // the shared data folder; a reused name could overwrite a file and leave the count unchanged.
    int saved = 0;
    for (const Action action : {Close, NewWorkspace}) {
        for (const storedtest::UnsavedRow& row : storedtest::unsavedRows()) {
            if (action == NewWorkspace && row.autoMode) continue; // automatic mode makes its workspace itself
            SCOPED_TRACE(QString("action %1, auto %2, answer %3").arg(action).arg(row.autoMode).arg(int(row.answer)).toStdString());
            open(row.autoMode);
            feed();
            // Files saved by earlier rows stay in the folder, so each row compares with its own
            // starting count.
            const int files = QDir(temp.dataDir()).entryList(QDir::Files).size();
            if (row.answer == UnsavedAnswer::SaveFails) storedtest::breakDataFolder(temp.dataDir());
            storedtest::queueUnsavedAnswers(driver, row, QString("closing_%1").arg(++saved));
            // Past the question, the new workspace dialog opens: it is cancelled.
            if (action == NewWorkspace && row.proceeds)
                driver.onDialog<NewWorkspaceDialog>([](NewWorkspaceDialog* dialog) { dialog->reject(); });
            if (action == Close) window->close();
            else window->onNewWorkspace();
            // Repaired before the files are counted again and before the next row needs the
            // folder.
            if (row.answer == UnsavedAnswer::SaveFails) storedtest::repairDataFolder(temp.dataDir());
            EXPECT_TRUE(driver.idle());
            if (action == Close) {
                EXPECT_EQ(window->isVisible(), !row.proceeds);
            }
            // With 2 files at the start, SaveOk must end at 3 and every other answer, a failed
            // save included, at 2.
            EXPECT_EQ(QDir(temp.dataDir()).entryList(QDir::Files).size(), files + (row.answer == UnsavedAnswer::SaveOk ? 1 : 0));
            if (!row.proceeds) {
                EXPECT_TRUE(view->hasUnsavedData()) << "the live data are kept";
            }
        }
    }
}

} // namespace
