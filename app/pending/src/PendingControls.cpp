/*
 * Keeps a fixed table of menu place, control text and awaited feature, and disables the actions it
 * lists. Both apply overloads end in isPending, which asks featureOf to scan the table for a row
 * with the same place and matching text. Nothing here enables an action again, so a menu has to be
 * filled before it is passed in.
 */
#include "pending/PendingControls.h"

#include <QAction>
#include <QMenu>

namespace PendingControls {

namespace {

const char* const PROJECT_COMMANDS = "project rename and export";
const char* const VARIABLE_LISTS = "project variable list commands (add, import, clear)";
const char* const DATA_EXPORT = "data export and clearing of a project's data";
const char* const CONFIG_MANAGEMENT = "the configuration management dialog";
const char* const TRIGGER_LINKS = "the recorder's trigger condition link dialog";
const char* const DATA_IMPORT = "a data import command";
const char* const PROJECT_CLOSE = "closing a project and saving it under another name";
const char* const TOOL_BARS = "separate acquisition and waveform tool bars";
const char* const MESSAGE_PARSING = "the message parsing window";

using P = PendingPlace;

// control -> the feature that will connect it
const QList<Entry> kEntries = {

    {P::FileMenu, "关闭工程(&L)", PROJECT_CLOSE},
    {P::FileMenu, "工程另存为(&G)", PROJECT_CLOSE},
    {P::FileMenu, "导入数据(&I)", DATA_IMPORT},

    {P::ViewMenu, "消息解析窗口(&G)", MESSAGE_PARSING},
    {P::ViewMenu, "采集工具栏", TOOL_BARS},
    {P::ViewMenu, "波形工具栏", TOOL_BARS},

    {P::ProjectMenu, "重命名工程", PROJECT_COMMANDS},
    {P::ProjectMenu, "导出工程配置", PROJECT_COMMANDS},
    {P::ProjectMenu, "导出变量列表", PROJECT_COMMANDS},

    {P::VariablesRootMenu, "添加变量", VARIABLE_LISTS},
    {P::VariablesRootMenu, "导入变量列表", VARIABLE_LISTS},
    {P::VariablesRootMenu, "清空变量", VARIABLE_LISTS},

    {P::DataRootMenu, "导出数据", DATA_EXPORT},
    {P::DataRootMenu, "清空数据", DATA_EXPORT},

    {P::ConfigTypeMenu, "管理配置...", CONFIG_MANAGEMENT},

    {P::RecorderRootMenu, "关联触发条件", TRIGGER_LINKS},
};

// The comparison is exact, mnemonic included: "关闭工程(&L)" does not match "关闭工程", so a control whose
// text changes needs its row changed too. A row "导出*" would match "导出数据".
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

// Relies on every row naming a non-empty feature, since an empty answer means not listed.
bool isPending(PendingPlace place, const QString& text) { return !featureOf(place, text).isEmpty(); }

// Returns true for a listed action even if it was already disabled, and false for null.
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
            // Goes first, so that the check below sees the final state of the entries; nested
            // submenus are settled the same way, from the inside out. The place stays that of the
            // outer menu.
            apply(submenu, place);
            // A submenu none of whose entries works is shown disabled as a whole.
            bool anyEnabled = false;
            // Separators do not count, so a submenu that is empty or holds only separators is
            // disabled too.
            for (QAction* entry : submenu->actions()) anyEnabled = anyEnabled || (!entry->isSeparator() && entry->isEnabled());
            if (!anyEnabled) action->setEnabled(false);
        } else {
            apply(action, place);
        }
    }
}

} // namespace PendingControls
