#pragma once

#include "explorer/ExplorerDialogs.h"

// The explorer's menus open the real editors of the other features through
// this: acquisition configurations, trigger conditions and groups, and the
// hardware configuration library. Each runs modally over the given parent.
class WindowExplorerDialogs : public ExplorerDialogs {
public:
    bool available(Kind kind) const override;
    bool editConfigInstance(AcquisitionConfigInstance* instance, Project* project, QWidget* parent) override;
    bool editTriggerCondition(TriggerConfigData& condition, const QString& projectName, QWidget* parent) override;
    bool editTriggerGroup(TriggerGroupData& group, const QList<TriggerConfigData>& conditions,
                          QWidget* parent) override;
    bool editHardwareConfig(HardwareConfig* config, const QStringList& elfFiles, GlobalVariableManager* variables,
                            QString* createdId, QWidget* parent) override;
    bool chooseHardwareConfig(const QString& currentId, HardwareConfigReference& chosen, QWidget* parent) override;
    bool chooseHardwareTemplate(QString& templateId, QString& name, QWidget* parent) override;
};
