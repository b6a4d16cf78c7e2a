// The A2L tools from the main window: an A2L file opened through the File
// menu, loaded from its tree node, shown by "A2L查看器(&V)..." and its
// variable list written by "导出A2L变量列表(&E)...".
#include "MainWindowCommandSupport.h"
#include "TreeClick.h"

#include "a2l/A2LManager.h"
#include "a2ldialogs/A2LViewer.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStandardItem>
#include <QTableWidget>

using commandtest::CommandTest;

namespace {

QAction* fileMenuEntry(QMenuBar* bar, const QString& text)
{
    std::function<QAction*(QMenu*)> find = [&](QMenu* menu) -> QAction* {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) return action;
            if (action->menu())
                if (QAction* inner = find(action->menu())) return inner;
        }
        return nullptr;
    };
    for (QAction* top : bar->actions())
        if (top->text() == QStringLiteral("文件(&F)") && top->menu()) return find(top->menu());
    return nullptr;
}

testsupport::ModalDriver::Answer pickFile(const QString& path)
{
    return [path](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        ASSERT_NE(dialog, nullptr) << "expected the file dialog";
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();
    };
}

class A2LMenuTest : public CommandTest {
protected:
    void TearDown() override
    {
        A2LManager::instance()->clear();
        CommandTest::TearDown();
    }
};

TEST_F(A2LMenuTest, OpenViewAndExportAnA2LFileFromTheMenus)
{
    open();
    QMenuBar* bar = window->menuBar();
    const QString a2l = temp.root() + "/ecu.a2l";
    ASSERT_TRUE(QFile::copy(QStringLiteral(A2L_TESTDATA_DIR "/domohuhn_example-ecu.a2l"), a2l));

    // Without a loaded file the export says so and writes nothing.
    driver.answerBox(QMessageBox::Ok);
    fileMenuEntry(bar, "导出A2L变量列表(&E)...")->trigger();
    EXPECT_EQ(driver.shown.value(0), QStringLiteral("提示|请先加载A2L文件"));

    driver.expect(pickFile(a2l));
    fileMenuEntry(bar, "打开A2L文件(&2)")->trigger();
    ResourceExplorer* explorer = window->resourceExplorer();
    QStandardItem* file = explorer->findA2LFileItem(a2l);
    ASSERT_NE(file, nullptr);
    driver.chooseMenu(QStringLiteral("加载"));
    testsupport::rightClickNode(explorer, file);
    ASSERT_GT(file->rowCount(), 0);
    const int variables = A2LManager::instance()->getAllVariables("ecu.a2l").size();

    ASSERT_TRUE(fileMenuEntry(bar, "A2L查看器(&V)...")->isEnabled());
    fileMenuEntry(bar, "A2L查看器(&V)...")->trigger();
    const QList<A2LViewer*> viewers = explorer->findChildren<A2LViewer*>();
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_TRUE(viewers[0]->isVisible());
    EXPECT_EQ(viewers[0]->windowTitle(), QStringLiteral("A2L查看器 - ecu.a2l"));
    EXPECT_EQ(viewers[0]->tableView()->rowCount(), variables);

    const QString csv = temp.root() + "/ecu.csv";
    driver.expect(pickFile(csv));
    driver.answerBox(QMessageBox::Ok);
    fileMenuEntry(bar, "导出A2L变量列表(&E)...")->trigger();
    EXPECT_EQ(driver.shown.last(), QStringLiteral("成功|成功导出 %1 个变量到:\n%2").arg(variables).arg(csv));
    QFile written(csv);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().count('\n'), variables + 1);
}

// "A2L查看器" with no A2L file loaded asks for one, loads it into the tree
// and shows it, instead of an empty viewer with no way to open a file.
TEST_F(A2LMenuTest, TheViewerEntryAsksForAFileWhenNoneIsLoaded)
{
    open();
    const QString a2l = temp.root() + "/ecu.a2l";
    ASSERT_TRUE(QFile::copy(QStringLiteral(A2L_TESTDATA_DIR "/domohuhn_example-ecu.a2l"), a2l));
    ResourceExplorer* explorer = window->resourceExplorer();
    ASSERT_TRUE(explorer->a2lFileItems().isEmpty());

    // Cancelled: no viewer.
    driver.expect([](QWidget* window) { static_cast<QDialog*>(window)->reject(); });
    fileMenuEntry(window->menuBar(), "A2L查看器(&V)...")->trigger();
    ASSERT_TRUE(driver.idle());
    EXPECT_TRUE(explorer->findChildren<A2LViewer*>().isEmpty());

    driver.expect(pickFile(a2l));
    fileMenuEntry(window->menuBar(), "A2L查看器(&V)...")->trigger();
    ASSERT_TRUE(driver.idle());
    const QList<A2LViewer*> viewers = explorer->findChildren<A2LViewer*>();
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_TRUE(viewers[0]->isVisible());
    EXPECT_EQ(viewers[0]->windowTitle(), QStringLiteral("A2L查看器 - ecu.a2l"));
    EXPECT_EQ(viewers[0]->tableView()->rowCount(), A2LManager::instance()->getAllVariables("ecu.a2l").size());
    EXPECT_GT(viewers[0]->tableView()->rowCount(), 0);
    QStandardItem* file = explorer->findA2LFileItem(a2l);
    ASSERT_NE(file, nullptr);
    EXPECT_GT(file->rowCount(), 0) << "the file is loaded in the tree too";
}

} // namespace
