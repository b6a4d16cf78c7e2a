// The menus of the nodes the tree shows before their subsystems exist (the
// watch variables node, the acquisition and data-analysis configuration
// nodes, the triggers node and the hardware devices root). They show what
// the node will offer; every entry whose feature is not built yet is listed
// in PendingControls and shown disabled, so no entry looks as if it worked.
#include "explorer/ResourceExplorer.h"

#include "explorer/NodeTypeHelper.h"
#include "pending/PendingControls.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QStyle>

namespace {

QIcon standardIcon(QStyle::StandardPixmap pixmap) { return QApplication::style()->standardIcon(pixmap); }

// One row of the table below, which ties a configuration node kind to the title and body of its
// message box.
struct DefaultParameters {
    NodeType kind;
    const char* title;
    const char* text;
};
// Plain display text, not settings that the menus read back. A kind without a row here gets no
// message box from the lookup in handleConfigTypeNodeContextMenu.
const DefaultParameters DEFAULT_PARAMETERS[] = {
    {NodeType::ScopeConfigNode, "Scope 默认配置参数", "刷新频率: 10ms\n时间窗口: 10s\n同步刷新: 启用"},
    {NodeType::RecorderConfigNode, "Recorder 默认配置参数",
     "采样间隔: 50μs\n缓冲时长: 100ms\n触发模式: 手动\n预触发: 50ms\n后触发: 50ms\n导出格式: MDF4"},
    {NodeType::PoweronRecorderConfigNode, "Power-on Recorder 默认配置参数",
     "录制时长: 200ms\n采样周期: 500μs\n存储模式: RAM"},
};

} // namespace

void ResourceExplorer::handleWatchVariablesNodeContextMenu(QStandardItem* item, const QPoint& pos)
{
    QMenu* menu = createStyledMenu();
    menu->addAction(QIcon(":/res/clear.png"), "清空所有变量");
    menu->addSeparator();
    menu->addAction(QIcon(":/res/copy.png"), "获取全部地址");
    menu->addAction(QIcon(":/res/settings.png"), "刷新频率设置");
    menu->addAction(QIcon(":/res/export.png"), "导出变量列表...");
    // Runs after the last entry is added and before the menu is shown, since it works on the menu
    // it is handed; an entry added below this call would not be there for it to disable.
    PendingControls::apply(menu, PendingPlace::WatchNodeMenu);
    runMenu(menu, pos, item);
}

// Serves several configuration kinds with one menu: the kind adds its own entry for opening a
// window, and later picks the default parameters to show.
void ResourceExplorer::handleConfigTypeNodeContextMenu(QStandardItem* item, const QPoint& pos)
{
    // Read before the menu runs, so the table lookup after it does not have to ask the item again.
    const NodeType kind = NodeTypeHelper::getNodeType(item);
    QMenu* menu = createStyledMenu();
    menu->addAction(QIcon(":/res/add.png"), "新建配置");
    menu->addAction(QIcon(":/res/import.png"), "导入配置...");
    menu->addSeparator();
    if (kind == NodeType::RecorderConfigNode) {
        menu->addAction(standardIcon(QStyle::SP_TitleBarNormalButton), "打开Recorder窗口");
        menu->addSeparator();
    }
    // Stays null for the other kinds, which have no such entry.
    QAction* openPoweron = nullptr;
    if (kind == NodeType::PoweronRecorderConfigNode) {
        openPoweron = menu->addAction(standardIcon(QStyle::SP_TitleBarNormalButton), "打开Power-on Recorder窗口");
        menu->addSeparator();
    }
    QAction* defaults = menu->addAction(QIcon(":/res/settings.png"), "查看默认配置参数");
    menu->addAction(QIcon(":/res/list.png"), "管理配置...");
    PendingControls::apply(menu, PendingPlace::ConfigTypeMenu);
    QAction* chosen = runMenu(menu, pos, item);
    // The null test on chosen must come first: with the menu dismissed on a Scope node, both
    // pointers are null and would compare equal, and the window request would go out.
    if (chosen && chosen == openPoweron) {
        emit openPoweronRecorderWindowRequested(projectNameOf(item));
        return;
    }
    // Only the default parameters entry goes on from here; a dismissed menu or another entry ends
    // the handler.
    if (!chosen || chosen != defaults) return;
    // For a ScopeConfigNode the first row matches and its text is shown; a kind with no row falls
    // through the loop silently.
    for (const DefaultParameters& parameters : DEFAULT_PARAMETERS)
        if (parameters.kind == kind) QMessageBox::information(this, parameters.title, parameters.text);
}

void ResourceExplorer::handleDataAnalysisRootContextMenu(QStandardItem* item, const QPoint& pos)
{
    QMenu* menu = createStyledMenu();
    menu->addAction(QIcon(":/res/add.png"), "新建配置");
    menu->addAction(QIcon(":/res/import.png"), "导入方案…");
    menu->addAction(QIcon(":/res/refresh.png"), "刷新");
    PendingControls::apply(menu, PendingPlace::DataAnalysisRootMenu);
    runMenu(menu, pos, item);
}

void ResourceExplorer::handleTriggersRootContextMenu(QStandardItem* item, const QPoint& pos)
{
    QMenu* menu = createStyledMenu();
    // A caption rather than a command, so it is disabled here directly instead of through
    // PendingControls.
    menu->addAction("触发器: 配置自动触发条件")->setEnabled(false);
    menu->addSeparator();
    menu->addAction(standardIcon(QStyle::SP_FileIcon), "新建触发条件");
    menu->addAction(standardIcon(QStyle::SP_DirIcon), "新建条件组");
    menu->addSeparator();
    menu->addAction(standardIcon(QStyle::SP_BrowserReload), "刷新");
    PendingControls::apply(menu, PendingPlace::TriggersRootMenu);
    runMenu(menu, pos, item);
}

void ResourceExplorer::handleHardwareDevicesRootContextMenu(QStandardItem* item, const QPoint& pos)
{
    QMenu* menu = createStyledMenu();
    menu->addAction(standardIcon(QStyle::SP_FileDialogNewFolder), "新建硬件配置");
    menu->addSeparator();
    menu->addAction(standardIcon(QStyle::SP_BrowserReload), "刷新");
    PendingControls::apply(menu, PendingPlace::HardwareRootMenu);
    runMenu(menu, pos, item);
}
