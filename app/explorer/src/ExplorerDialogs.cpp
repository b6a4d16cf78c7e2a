// Nothing is plugged in: every dialog is unavailable and a call is a cancel.
#include "explorer/ExplorerDialogs.h"

// The kind is not looked at, so a caller that asks before opening gets the same answer for each
// one.
bool ExplorerDialogs::available(Kind) const { return false; }
bool ExplorerDialogs::editConfigInstance(AcquisitionConfigInstance*, Project*, QWidget*) { return false; }
bool ExplorerDialogs::editTriggerCondition(TriggerConfigData&, const QString&, QWidget*) { return false; }
bool ExplorerDialogs::editTriggerGroup(TriggerGroupData&, const QList<TriggerConfigData>&, QWidget*) { return false; }
// The choice is left as the caller passed it; after false it holds no selection.
bool ExplorerDialogs::chooseRecorderVariables(const QString&, RecorderConfig*, RecorderChoice&, QWidget*)
{
    return false;
}
// The configuration and the text behind the QString pointer also stay unchanged.
bool ExplorerDialogs::editHardwareConfig(HardwareConfig*, const QStringList&, GlobalVariableManager*, QString*,
                                         QWidget*)
{
    return false;
}
bool ExplorerDialogs::chooseHardwareConfig(const QString&, HardwareConfigReference&, QWidget*) { return false; }
bool ExplorerDialogs::chooseHardwareTemplate(QString&, QString&, QWidget*) { return false; }
