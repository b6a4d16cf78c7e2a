#pragma once

#include "explorer/ExplorerDialogs.h"

class ResourceExplorer;

// The explorer's menus open the real editors of the other features through
// this: acquisition configurations, trigger conditions and groups, a
// recorder's variables, and the hardware configuration library. Each runs
// modally over the given parent.
class WindowExplorerDialogs : public ExplorerDialogs {
public:
    explicit WindowExplorerDialogs(ResourceExplorer* explorer) : m_explorer(explorer) {}

    bool available(Kind kind) const override;
    bool editConfigInstance(AcquisitionConfigInstance* instance, Project* project, QWidget* parent) override;
    bool editTriggerCondition(TriggerConfigData& condition, const QString& projectName, QWidget* parent) override;
    bool editTriggerGroup(TriggerGroupData& group, const QList<TriggerConfigData>& conditions,
                          QWidget* parent) override;
    bool editHardwareConfig(HardwareConfig* config, const QStringList& elfFiles, GlobalVariableManager* variables,
                            QString* createdId, QWidget* parent) override;
    bool chooseHardwareConfig(const QString& currentId, HardwareConfigReference& chosen, QWidget* parent) override;
    bool chooseHardwareTemplate(QString& templateId, QString& name, QWidget* parent) override;
    bool chooseRecorderVariables(const QString& projectName, RecorderConfig* config, RecorderChoice& choice,
                                 QWidget* parent) override;

private:
    ResourceExplorer* m_explorer; // the project variables the recorder dialog offers
};
