// Computed outputs of stored data sets in the real main window, driven
// through the tree's menus: a data set saved with the statistics of one
// configuration keeps them for what they are across a restart (another
// configuration with the same prefix is refused there with one box, the
// configuration that computed them may compute them again), and the variable
// table reads the curves drawn now; a data set comes up with the channels its
// file shows, whatever the view before hid, and a choice its file does not
// take is told at once; an overlay lists every channel of
// every compared data set, hidden ones too, and nothing of the view before;
// the algorithm dialog's status says a refusal, not an earlier save.
#include "MainWindowCommandSupport.h"
#include "RecordingSupport.h"
#include "TestSupport.h"
#include "TreeClick.h"
#include "algorithms/AlgorithmApplyDialog.h"
#include "algorithms/DialogPrompter.h"
#include "analysisengines/DerivedVariableManager.h"
#include "data/AnalysisConfig.h"
#include "panels/MultiVarParamWindow.h"
#include "plot/TKelPlotView.h"
#include "waveform/WaveformWidget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>

#include <gtest/gtest.h>

using commandtest::CommandTest;

namespace {

const qint64 kBase = 1700000000000LL;
const QStringList kStatistics{"mean", "std_dev", "min", "max", "rms"};

// Answers the algorithm dialogs' prompter: boxes recorded as "title|text".
class Boxes {
public:
    Boxes()
    {
        DialogPrompter::setBoxHandler([this](QWidget*, DialogPrompter::BoxKind, const QString& title,
                                             const QString& text) { shown << title + "|" + text; });
    }
    ~Boxes() { DialogPrompter::setBoxHandler({}); }
    QStringList shown;
};

class StoredOutputsTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        open();
        selector()->setCurrentText(QStringLiteral("P1"));
    }
    WaveformWidget* view() const { return window->waveformWidget(); }
    ResourceExplorer* explorer() const { return window->resourceExplorer(); }
    MultiVarParamWindow* table() const { return window->multiVarParamWindow(); }
    DataAnalysisConfigManager* configs() const
    {
        return AcquisitionProjectBinding::dataAnalysisConfigManager(temp.project());
    }
    // A window of its own on the same workspace, as after a restart: what
    // was computed before is gone with the old one.
    void restart()
    {
        window.reset();
        ASSERT_TRUE(DerivedVariableManager::instance()->getVariableNames().isEmpty());
        open();
        selector()->setCurrentText(QStringLiteral("P1"));
    }
    QStandardItem* configNode(const QString& name) const
    {
        QStandardItem* project = explorer()->findProjectItem(QStringLiteral("P1"));
        for (int row = 0; project && row < project->rowCount(); ++row) {
            QStandardItem* root = project->child(row);
            if (root->text() != QStringLiteral("数据分析配置")) continue;
            for (int k = 0; k < root->rowCount(); ++k)
                if (root->child(k)->text() == name) return root->child(k);
        }
        return nullptr;
    }
    // "基本统计" with every output, prefix "stats_", over `input`.
    QString addStatistics(const QString& name, const QString& input)
    {
        DataAnalysisConfig config;
        config.name = name;
        config.algorithmId = QStringLiteral("basic_statistics");
        config.outputPrefix = QStringLiteral("stats_");
        config.inputMappings = {{"input", input}};
        for (const QString& output : kStatistics) config.outputs.insert(output, true);
        config.id = configs()->createConfig(config.name, config.algorithmId);
        EXPECT_TRUE(configs()->updateConfig(config.id, config));
        explorer()->refreshDataAnalysisConfigNodes(QStringLiteral("P1"));
        return config.id;
    }
    void menu(QStandardItem* node, const QString& entry)
    {
        ASSERT_NE(node, nullptr) << entry.toStdString();
        driver.chooseMenu(entry);
        testsupport::rightClickNode(explorer(), node);
        ASSERT_TRUE(driver.idle()) << entry.toStdString();
    }
    void apply(const QString& config) { menu(configNode(config), QStringLiteral("应用配置")); }
    void show(const QString& id) { commandtest::openDataNode(window.get(), temp.project(), id); }
    // The level a statistic's curve draws (its samples are all one figure).
    double level(const QString& name) const
    {
        const QVector<double> values = view()->getValueData().value(name);
        return values.isEmpty() ? qQNaN() : values.first();
    }
    double meanOf(const QString& channel) const
    {
        const QVector<double> values = view()->getValueData().value(channel);
        double sum = 0;
        for (double v : values) sum += v;
        return values.isEmpty() ? qQNaN() : sum / values.size();
    }
    // The variable table's Y1 reading of a row, as it shows it.
    QString reading(const QString& name) const
    {
        const int row = table()->findVariableRow(name);
        const QTableWidgetItem* cell = row < 0 ? nullptr : table()->tableWidget()->item(row, MultiVarParamWindow::ColY1);
        return cell ? cell->text() : QString();
    }
    void tick(const QString& name, Qt::CheckState state)
    {
        QTableWidgetItem* box = table()->tableWidget()->item(table()->findVariableRow(name), MultiVarParamWindow::ColShown);
        ASSERT_NE(box, nullptr) << name.toStdString();
        box->setCheckState(state);
    }

    Boxes boxes;
};

// A1 shown, k3stat (over g_busVoltage) applied and the view saved as A1s:
// its file keeps the statistics with what computed them. After a restart
// k3stat may compute them again on A1s, and k3dup3 (same prefix, over
// g_testS32), applied to A3 first, is refused on A1s with one box: A1s
// keeps k3stat's values, on the view, in the table and in a save.
TEST_F(StoredOutputsTest, AStoredDataSetsOutputsAreNeverTakenByAnotherConfiguration)
{
    const QStringList channels{"g_busVoltage", "g_testS32"};
    recordingtest::addRecording(temp.project(), temp.dataDir(), "A1", "A1", kBase, channels, 40.0);
    recordingtest::addRecording(temp.project(), temp.dataDir(), "A3", "A3", kBase, channels, -900.0);
    const QString k3stat = addStatistics("k3stat", "g_busVoltage");
    addStatistics("k3dup3", "g_testS32");

    show("A1");
    apply("k3stat");
    ASSERT_EQ(window->lastApplyStatus(), MainWindow::ApplyStatus::Success);
    const double busMean = meanOf("g_busVoltage");
    ASSERT_DOUBLE_EQ(level("stats_mean"), busMean);
    const QString a1s = recordingtest::saveShownData(driver, view(), "A1s");
    ASSERT_FALSE(a1s.isEmpty());
    // The file says which configuration computed them.
    {
        XcpData reread;
        ASSERT_TRUE(reread.load(temp.project()->dataManager()->getData(a1s)->filePath()));
        ASSERT_TRUE(reread.hasAnalysisConfig());
        const QJsonObject derived = reread.analysisConfig()->derivedChannels();
        for (const QString& output : kStatistics)
            EXPECT_EQ(derived.value("stats_" + output).toObject().value("configId").toString(), k3stat) << output.toStdString();
        EXPECT_FALSE(derived.contains("g_busVoltage")) << "a measured channel is no output";
    }

    ASSERT_NO_FATAL_FAILURE(restart());
    // Right after the restart: k3stat computes its own outputs on A1s again.
    show(a1s);
    ASSERT_DOUBLE_EQ(level("stats_mean"), busMean);
    apply("k3stat");
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join("; ").toStdString();
    EXPECT_EQ(window->lastApplyStatus(), MainWindow::ApplyStatus::Success);
    EXPECT_DOUBLE_EQ(level("stats_mean"), busMean);

    // k3dup3 on A3: its statistics of g_testS32, and the table reads them at once.
    show("A3");
    apply("k3dup3");
    ASSERT_EQ(window->lastApplyStatus(), MainWindow::ApplyStatus::Success);
    const double s32Mean = meanOf("g_testS32");
    ASSERT_DOUBLE_EQ(level("stats_mean"), s32Mean);
    EXPECT_EQ(reading("stats_mean"), QString::number(s32Mean, 'f', 2)) << "the row reads the curve drawn";

    // k3dup3 on A1s: refused, with one box naming every output.
    show(a1s);
    boxes.shown.clear();
    apply("k3dup3");
    EXPECT_EQ(boxes.shown, QStringList{"错误|输出变量 stats_max、stats_mean、stats_min、stats_rms、stats_std_dev "
                                       "与已显示或测量的通道同名，未生成派生变量"});
    EXPECT_EQ(window->lastApplyStatus(), MainWindow::ApplyStatus::PartialFailure);
    EXPECT_DOUBLE_EQ(level("stats_mean"), busMean) << "A1s keeps k3stat's statistics";
    EXPECT_EQ(reading("stats_mean"), QString::number(busMean, 'f', 2)) << "the row reads the curve drawn";
    const QString again = recordingtest::saveShownData(driver, view(), "A1s-again");
    ASSERT_FALSE(again.isEmpty());
    const QMap<QString, XcpChannelData> onDisk = recordingtest::channelsOnDisk(temp.project(), again);
    ASSERT_FALSE(onDisk.value("stats_mean").points.isEmpty());
    for (const XcpDataPoint& point : onDisk.value("stats_mean").points) EXPECT_DOUBLE_EQ(point.value, busMean);
}

// A data set comes up with the channels its file shows: one the view
// before had hidden is shown (and saved shown), one the file hides is
// hidden. The table's colours stay the variables' own.
TEST_F(StoredOutputsTest, ADataSetComesUpWithTheChannelsItsFileShows)
{
    QList<QVariantMap> measured;
    for (const char* path : {"g_testS16", "g_testU32"}) measured << QVariantMap{{"path", path}, {"name", path}};
    ProjectManager::instance()->setProjectVariables("P1", measured);
    recordingtest::addRecording(temp.project(), temp.dataDir(), "before", "before", kBase, {"g_testS16", "g_testU32"});
    XcpData* stored =
        recordingtest::addRecording(temp.project(), temp.dataDir(), "A1", "A1", kBase, {"g_testS16", "g_testU32"}, 7.0);
    // A1 stores g_testU32 hidden, g_testS16 shown.
    QMap<QString, XcpChannelData> channels = stored->channelData();
    channels["g_testU32"].visible = false;
    stored->addChannelData("g_testU32", channels["g_testU32"]);
    ASSERT_TRUE(stored->save());

    show("before");
    tick("g_testS16", Qt::Unchecked);
    ASSERT_FALSE(table()->isVariableSelected("g_testS16"));
    const QColor colour = table()->getVariableColor("g_testS16");

    show("A1");
    EXPECT_TRUE(table()->isVariableSelected("g_testS16")) << "shown as A1 stores it";
    ASSERT_TRUE(view()->hasWaveform("g_testS16"));
    EXPECT_TRUE(view()->getPlotView()->curve("g_testS16")->isVisible());
    EXPECT_FALSE(table()->isVariableSelected("g_testU32")) << "hidden as A1 stores it";
    EXPECT_EQ(table()->getVariableColor("g_testS16").name(), colour.name()) << "one colour per variable";
    const QString saved = recordingtest::saveShownData(driver, view(), "A1-saved");
    ASSERT_FALSE(saved.isEmpty());
    const QMap<QString, XcpChannelData> onDisk = recordingtest::channelsOnDisk(temp.project(), saved);
    EXPECT_TRUE(onDisk.value("g_testS16").visible);
    EXPECT_FALSE(onDisk.value("g_testU32").visible);
}

// A row ticked on a shown data set is kept in its file; when the file no
// longer takes it (a folder stands there now) the status bar says so at once.
TEST_F(StoredOutputsTest, AChoiceTheDataFileDoesNotTakeIsToldAtOnce)
{
    recordingtest::addRecording(temp.project(), temp.dataDir(), "A1", "A1", kBase, {"g_testS16", "g_testU32"});
    show("A1");
    // A data set this program saved: its analysis section lists its channels.
    const QString saved = recordingtest::saveShownData(driver, view(), "A1s");
    ASSERT_FALSE(saved.isEmpty());
    const QString path = temp.project()->dataManager()->getData(saved)->filePath();
    show(saved);
    ASSERT_TRUE(table()->isVariableSelected("g_testU32"));
    tick("g_testU32", Qt::Unchecked);
    {
        XcpData reread;
        ASSERT_TRUE(reread.load(path));
        ASSERT_TRUE(reread.hasAnalysisConfig());
        EXPECT_FALSE(reread.analysisConfig()->getAllChannelConfigs().value("g_testU32").visible) << "kept in the file";
    }
    EXPECT_FALSE(window->statusBar()->currentMessage().contains("未写入"));

    // A write that fails is told at once: a box with its reason, and the
    // status bar names the choice that was not kept.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path));
    driver.answerBox(QMessageBox::Ok);
    tick("g_testS16", Qt::Unchecked);
    EXPECT_TRUE(driver.idle());
    ASSERT_FALSE(driver.shown.isEmpty());
    EXPECT_EQ(driver.shown.last(), "保存失败|分析配置未保存：该位置是一个文件夹\n" + path);
    const QString told = window->statusBar()->currentMessage();
    EXPECT_TRUE(told.startsWith("通道 g_testS16 的显示选择未写入数据文件 " + path)) << told.toStdString();
    EXPECT_TRUE(QFileInfo(path).isDir()) << "the folder is left as it is";
}

// An overlay lists every channel of both data sets: one its file hides has
// an unticked row and can be shown from it; the rows of the view before
// (the data set shown alone) go.
TEST_F(StoredOutputsTest, AnOverlayListsEveryChannelOfItsDataSetsAndNothingElse)
{
    const QStringList names{"g_a", "g_b", "g_c", "g_d", "g_e", "g_f", "g_testS16"};
    XcpData* h1 = recordingtest::addRecording(temp.project(), temp.dataDir(), "H1", "H1", kBase, names);
    QMap<QString, XcpChannelData> channels = h1->channelData();
    channels["g_testS16"].visible = false;
    h1->addChannelData("g_testS16", channels["g_testS16"]);
    ASSERT_TRUE(h1->save());
    recordingtest::addRecording(temp.project(), temp.dataDir(), "H2", "H2", kBase + 5000, names, 3.0);

    show("H1");
    ASSERT_EQ(table()->variableCount(), names.size());
    menu(explorer()->findDataItemById(explorer()->findProjectItem("P1"), "H2"), QStringLiteral("叠加到对比"));
    QStringList expected;
    for (const char* source : {"H1", "H2"})
        for (const QString& name : names) expected << QStringLiteral("[%1] %2").arg(source, name);
    QStringList rows = table()->variableOrder();
    rows.sort();
    expected.sort();
    EXPECT_EQ(rows, expected) << "no row of the view before, every channel of the overlay";
    const QString hidden = QStringLiteral("[H1] g_testS16");
    ASSERT_GE(table()->findVariableRow(hidden), 0);
    EXPECT_FALSE(table()->isVariableSelected(hidden));
    EXPECT_TRUE(table()->isVariableSelected(QStringLiteral("[H2] g_testS16")));
    EXPECT_TRUE(view()->channelSamples(hidden) && view()->channelSamples(hidden)->size() == 400);

    tick(hidden, Qt::Checked);
    ASSERT_TRUE(view()->hasWaveform(hidden));
    EXPECT_TRUE(view()->getPlotView()->curve(hidden)->isVisible()) << "shown from its row";
}

// Opened for editing from the tree, saved, then saved with a prefix another
// configuration's curve has: the status line says the refusal, not the save
// before it.
TEST_F(StoredOutputsTest, ARefusalInTheDialogIsWhatItsStatusSays)
{
    recordingtest::addRecording(temp.project(), temp.dataDir(), "A1", "A1", kBase, {"g_busVoltage", "g_testS32"});
    addStatistics("k3stat", "g_busVoltage");
    addStatistics("k3dup3", "g_testS32");
    show("A1");
    apply("k3stat");
    ASSERT_TRUE(view()->hasWaveform("stats_mean"));
    QStringList statuses, styles;
    driver.chooseMenu(QStringLiteral("编辑配置"));
    driver.onDialog<AlgorithmApplyDialog>([&](AlgorithmApplyDialog* dialog) {
        dialog->outputPrefixEdit()->setText("dup_");
        dialog->saveButton()->click();
        statuses << dialog->statusLabel()->text();
        styles << dialog->statusLabel()->styleSheet();
        dialog->outputPrefixEdit()->setText("stats_");
        dialog->saveButton()->click();
        statuses << dialog->statusLabel()->text();
        styles << dialog->statusLabel()->styleSheet();
        dialog->closeButton()->click();
    });
    testsupport::rightClickNode(explorer(), configNode("k3dup3"));
    ASSERT_TRUE(driver.idle());
    ASSERT_EQ(statuses.size(), 2);
    EXPECT_EQ(statuses[0], QStringLiteral("✓ 已保存配置: k3dup3"));
    EXPECT_TRUE(styles[0].contains("green"));
    EXPECT_TRUE(statuses[1].startsWith(QStringLiteral("✗ 未保存: 输出变量 stats_"))) << statuses[1].toStdString();
    EXPECT_FALSE(styles[1].contains("green")) << styles[1].toStdString();
    EXPECT_EQ(boxes.shown.size(), 1) << boxes.shown.join("; ").toStdString();
}

} // namespace
