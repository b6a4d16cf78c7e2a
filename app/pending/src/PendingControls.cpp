#include "pending/PendingControls.h"

#include <QAction>
#include <QMenu>

namespace PendingControls {

namespace {

const char* const FORMULAS = "formula engine configuration";
const char* const ALGORITHMS = "algorithm application";
const char* const PROJECT_COMMANDS = "project rename and export";
const char* const VARIABLE_LISTS = "project variable list commands (add, import, clear)";
const char* const HARDWARE = "hardware configurations";
const char* const DATA_IMPORT = "data import into a project";
const char* const DATA_EXPORT = "data export and clearing of a project's data";
const char* const EXTERNAL_DATA = "external data";
const char* const WATCH_NODE = "watch variables node of the explorer";
const char* const ACQUISITION_CONFIGS = "acquisition configuration nodes";
const char* const RECORDER_WINDOWS = "recorder and power-on recorder windows";
const char* const ANALYSIS_CONFIGS = "data-analysis configurations";
const char* const TRIGGERS = "trigger conditions and groups";

using P = PendingPlace;

// control -> the feature that will connect it
const QList<Entry> kEntries = {
    {P::ToolBar, "公式", FORMULAS},
    {P::ToolBar, "算法", ALGORITHMS},

    {P::ProjectMenu, "重命名工程", PROJECT_COMMANDS},
    {P::ProjectMenu, "导出工程配置", PROJECT_COMMANDS},
    {P::ProjectMenu, "导出变量列表", PROJECT_COMMANDS},
    {P::ProjectMenu, "关联硬件配置", HARDWARE},
    {P::ProjectMenu, "更换硬件配置*", HARDWARE},
    {P::ProjectMenu, "从硬件配置导入变量", HARDWARE},

    {P::VariablesRootMenu, "添加变量", VARIABLE_LISTS},
    {P::VariablesRootMenu, "导入变量列表", VARIABLE_LISTS},
    {P::VariablesRootMenu, "清空变量", VARIABLE_LISTS},
    {P::VariablesRootMenu, "从硬件配置导入变量", HARDWARE},
    {P::VariableGroupMenu, "刷新变量绑定", HARDWARE},

    {P::DataRootMenu, "导入数据", DATA_IMPORT},
    {P::DataRootMenu, "导出数据", DATA_EXPORT},
    {P::DataRootMenu, "清空数据", DATA_EXPORT},
    {P::DataFolderMenu, "导入数据", DATA_IMPORT},
    {P::DataFolderMenu, "导入外部数据…", EXTERNAL_DATA},

    {P::WatchNodeMenu, "清空所有变量", WATCH_NODE},
    {P::WatchNodeMenu, "获取全部地址", WATCH_NODE},
    {P::WatchNodeMenu, "刷新频率设置", WATCH_NODE},
    {P::WatchNodeMenu, "导出变量列表...", WATCH_NODE},

    {P::ConfigTypeMenu, "新建配置", ACQUISITION_CONFIGS},
    {P::ConfigTypeMenu, "导入配置...", ACQUISITION_CONFIGS},
    {P::ConfigTypeMenu, "管理配置...", ACQUISITION_CONFIGS},
    {P::ConfigTypeMenu, "打开Recorder窗口", RECORDER_WINDOWS},
    {P::ConfigTypeMenu, "打开Power-on Recorder窗口", RECORDER_WINDOWS},

    {P::DataAnalysisRootMenu, "新建配置", ANALYSIS_CONFIGS},
    {P::DataAnalysisRootMenu, "导入方案…", ANALYSIS_CONFIGS},
    {P::DataAnalysisRootMenu, "刷新", ANALYSIS_CONFIGS},

    {P::TriggersRootMenu, "新建触发条件", TRIGGERS},
    {P::TriggersRootMenu, "新建条件组", TRIGGERS},
    {P::TriggersRootMenu, "刷新", TRIGGERS},

    {P::HardwareRootMenu, "新建硬件配置", HARDWARE},
    {P::HardwareRootMenu, "刷新", HARDWARE},
};

bool matches(const Entry& entry, const QString& text)
{
    const QString pattern = QString::fromUtf8(entry.text);
    if (pattern.endsWith(QLatin1Char('*'))) return text.startsWith(pattern.chopped(1));
    return text == pattern;
}

} // namespace

const QList<Entry>& entries() { return kEntries; }

QString featureOf(PendingPlace place, const QString& text)
{
    for (const Entry& entry : kEntries)
        if (entry.place == place && matches(entry, text)) return QString::fromUtf8(entry.feature);
    return QString();
}

bool isPending(PendingPlace place, const QString& text) { return !featureOf(place, text).isEmpty(); }

bool apply(QAction* action, PendingPlace place)
{
    if (!action || !isPending(place, action->text())) return false;
    action->setEnabled(false);
    return true;
}

void apply(QMenu* menu, PendingPlace place)
{
    if (!menu) return;
    for (QAction* action : menu->actions()) {
        if (QMenu* submenu = action->menu()) {
            apply(submenu, place);
            // A submenu none of whose entries works is shown disabled as a whole.
            bool anyEnabled = false;
            for (QAction* entry : submenu->actions()) anyEnabled = anyEnabled || (!entry->isSeparator() && entry->isEnabled());
            if (!anyEnabled) action->setEnabled(false);
        } else {
            apply(action, place);
        }
    }
}

} // namespace PendingControls
