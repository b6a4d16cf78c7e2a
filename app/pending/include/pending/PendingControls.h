#pragma once

#include <QList>
#include <QString>

class QAction;
class QMenu;

// Where a control that waits for its feature is shown: a menu of the menu
// bar (its submenus included), the main tool bar or the context menu of one
// kind of resource-explorer node.
enum class PendingPlace {
    FileMenu,
    ViewMenu,
    ToolBar,
    ProjectMenu,
    VariablesRootMenu,
    VariableGroupMenu,
    DataRootMenu,
    DataFolderMenu,
    WatchNodeMenu,
    ConfigTypeMenu,
    DataAnalysisRootMenu,
    DataAnalysisConfigMenu,
    TriggersRootMenu,
    HardwareRootMenu,
    ExternalDataMenu,
    RecorderRootMenu,
};

// The controls of the workbench that are shown but not connected yet, each
// with the feature whose work will connect it. They are shown disabled: a
// control that does nothing must not look as if it did something. When a
// feature lands, its work connects the controls and removes their rows here;
// nothing else has to change for them to be enabled.
namespace PendingControls {

struct Entry {
    PendingPlace place;
    const char* text;    // the control's text; a trailing '*' matches any text starting with the rest
    const char* feature; // what will connect it
};

const QList<Entry>& entries();

// The feature a control waits for, or empty when the control is connected.
QString featureOf(PendingPlace place, const QString& text);
bool isPending(PendingPlace place, const QString& text);

// Disables the action when the table lists it. Returns whether it did.
bool apply(QAction* action, PendingPlace place);
// Disables every listed entry of the menu and of its submenus.
void apply(QMenu* menu, PendingPlace place);

} // namespace PendingControls
