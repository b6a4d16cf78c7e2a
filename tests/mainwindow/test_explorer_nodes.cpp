// The explorer's nodes of other features inside the real window: an external
// data set closed from its node leaves the window's analysis service and the
// project, and the "Watch变量" node follows the window's watch list.
#include "MainWindowCommandSupport.h"
#include "TreeClick.h"
#include "analysis/LocalAnalysisService.h"
#include "explorer/ResourceExplorer.h"
#include "project/Project.h"
#include "watch/WatchWindow.h"
#include "configdialogs/TriggerConfigDialog.h"
#include "configdialogs/TriggerGroupDialog.h"
#include "hardwaredialogs/HardwareTemplateSelectDialog.h"

#include <QComboBox>
#include <QFile>

#include <functional>

using commandtest::CommandTest;

namespace {

QStandardItem* childNamed(QStandardItem* parent, const QString& text)
{
    for (int row = 0; parent && row < parent->rowCount(); ++row)
        if (parent->child(row)->text() == text) return parent->child(row);
    return nullptr;
}

using ExplorerNodesTest = CommandTest;

TEST_F(ExplorerNodesTest, ExternalDataIsClosedThroughTheWindowAndTheWatchNodeFollowsTheList)
{
    open();
    ResourceExplorer* explorer = window->resourceExplorer();
    QStandardItem* project = explorer->findProjectItem(QStringLiteral("P1"));
    ASSERT_NE(project, nullptr);
    const QString csv = temp.root() + QStringLiteral("/bench.csv");
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("time(ms),speed(rpm)\n0,1\n1,2\n");
    file.close();
    const TDataHandle handle = window->localAnalysisService()->loadData(csv, TLoadOptions());
    ASSERT_FALSE(handle.id.isEmpty());
    temp.project()->addExternalDataEntry(handle.id, csv, QString());
    explorer->refreshExternalDataNodes(QStringLiteral("P1"));
    QStandardItem* external = childNamed(project, QStringLiteral("外部数据"));
    ASSERT_NE(external, nullptr);
    ASSERT_EQ(external->rowCount(), 1);
    EXPECT_EQ(external->child(0)->text(), QStringLiteral("bench.csv [csv]"));

    driver.chooseMenu(QStringLiteral("关闭数据"));
    testsupport::rightClickNode(explorer, external->child(0));
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(external->rowCount(), 0);
    EXPECT_TRUE(temp.project()->externalDataEntries().isEmpty());
    EXPECT_TRUE(window->localAnalysisService()->getDatasetInfo(handle).id.isEmpty());

    selector()->setCurrentText(QStringLiteral("P1"));
    window->watchWindow()->addVariable(QStringLiteral("g_watched"), QStringLiteral("0x20000010"), QStringLiteral("int"));
    QStandardItem* watchNode = childNamed(project, QStringLiteral("Watch变量"));
    ASSERT_NE(watchNode, nullptr);
    EXPECT_NE(childNamed(watchNode, QStringLiteral("g_watched")), nullptr);
}

// The tree's menus open the real editors of the other features, which the
// window plugs into the explorer: a cancelled editor changes nothing.
TEST_F(ExplorerNodesTest, TreeMenusOpenTheRealEditors)
{
    open();
    ResourceExplorer* explorer = window->resourceExplorer();
    QStandardItem* project = explorer->findProjectItem(QStringLiteral("P1"));
    ASSERT_NE(project, nullptr);
    QStandardItem* triggers = childNamed(project, QStringLiteral("触发器"));
    ASSERT_NE(triggers, nullptr);
    const int before = triggers->rowCount();
    struct Row {
        const char* entry;
        std::function<void()> expect;
    };
    const Row rows[] = {
        {"新建触发条件", [&] { driver.onDialog<TriggerConfigDialog>([](TriggerConfigDialog* d) { d->reject(); }); }},
        {"新建条件组", [&] { driver.onDialog<TriggerGroupDialog>([](TriggerGroupDialog* d) { d->reject(); }); }},
    };
    for (const Row& row : rows) {
        driver.chooseMenu(QString::fromUtf8(row.entry));
        row.expect();
        testsupport::rightClickNode(explorer, triggers);
        EXPECT_TRUE(driver.idle()) << row.entry;
    }
    EXPECT_EQ(triggers->rowCount(), before) << "cancelled editors add nothing";
    EXPECT_EQ(driver.shown.size(), 2) << driver.shown.join("; ").toStdString();
}

} // namespace
