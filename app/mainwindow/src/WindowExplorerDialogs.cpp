/*
 * Runs one modal dialog per call on the stack and turns its outcome into a bool plus output
 * arguments. Each editing or choosing method blocks in exec(), returns false unless the user
 * accepted, and assigns its own outputs only after that, so these assignments never happen on a
 * cancel. Results come back by reference or pointer, except for an acquisition instance, whose
 * pointer is simply handed to its dialog. The explorer pointer is the only state, and just the
 * recorder path reads it.
 */
#include "WindowExplorerDialogs.h"

#include "acquisition/TriggerConfig.h"
#include "configdialogs/ConfigDetailDialog.h"
#include "configdialogs/TriggerConfigDialog.h"
#include "configdialogs/TriggerGroupDialog.h"
#include "explorer/ResourceExplorer.h"
#include "hardware/HardwareConfig.h"
#include "hardwaredialogs/HardwareConfigDialog.h"
#include "hardwaredialogs/HardwareConfigSelectDialog.h"
#include "hardwaredialogs/HardwareTemplateSelectDialog.h"
#include "recorder/RecorderVariablesDialog.h"

bool WindowExplorerDialogs::available(Kind kind) const
{
    // Without an explorer there is no source of project variables, so that one kind is refused;
    // the other kinds do not depend on it.
    return kind != Kind::RecorderVariables || m_explorer;
}

bool WindowExplorerDialogs::chooseRecorderVariables(const QString& projectName, RecorderConfig* config,
                                                    RecorderChoice& choice, QWidget* parent)
{
    // Repeats the rule of available(), because the next line dereferences the explorer.
    if (!m_explorer) return false;
    RecorderVariablesDialog dialog(projectName, config, m_explorer->getProjectVariables(projectName), parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    const RecorderVariablesConfig chosen = dialog.getConfig();
    // The caller's choice may hold an earlier selection; without clearing, the accepted variables
    // would be appended after the old ones.
    choice.variables.clear();
    for (const RecorderVariableInfo& variable : chosen.variables)
        choice.variables.append({variable.name, variable.type, variable.address});
    choice.sampleInterval = chosen.sampleInterval;
    choice.bufferDuration = chosen.bufferDuration;
    choice.preTriggerDuration = chosen.preTriggerDuration;
    choice.postTriggerDuration = chosen.postTriggerDuration;
    choice.triggerMode = chosen.triggerMode;
    choice.triggerCount = chosen.triggerCount;
    choice.triggerConfigId = chosen.triggerCondition;
    return true;
}

bool WindowExplorerDialogs::editConfigInstance(AcquisitionConfigInstance* instance, Project* project, QWidget* parent)
{
    ConfigDetailDialog dialog(instance, project, parent);
    // Nothing is copied back here: the dialog got the instance pointer itself, and the result only
    // reports acceptance.
    return dialog.exec() == QDialog::Accepted;
}

bool WindowExplorerDialogs::editTriggerCondition(TriggerConfigData& condition, const QString& projectName,
                                                 QWidget* parent)
{
    TriggerConfigDialog dialog(condition, projectName, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    condition = dialog.getTriggerConfigData();
    return true;
}

bool WindowExplorerDialogs::editTriggerGroup(TriggerGroupData& group, const QList<TriggerConfigData>& conditions,
                                             QWidget* parent)
{
    TriggerGroupDialog dialog(group, conditions, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    group = dialog.getGroupData();
    return true;
}

bool WindowExplorerDialogs::editHardwareConfig(HardwareConfig* config, const QStringList& elfFiles,
                                               GlobalVariableManager* variables, QString* createdId, QWidget* parent)
{
    HardwareConfigDialog dialog(parent);
    // A null config means a new one is being created; otherwise the given one is loaded for
    // editing.
    dialog.setEditMode(config != nullptr);
    if (config) dialog.setConfig(config);
    dialog.setElfFiles(elfFiles);
    dialog.setGlobalVariableManager(variables);
    if (dialog.exec() != QDialog::Accepted) return false;
    // Written only on creation, and only if the caller passed a pointer and the dialog holds a
    // config. A caller should therefore preset createdId, since true can be returned with it
    // unchanged.
    if (!config && createdId && dialog.getConfig()) *createdId = dialog.getConfig()->id();
    return true;
}

bool WindowExplorerDialogs::chooseHardwareConfig(const QString& currentId, HardwareConfigReference& chosen,
                                                 QWidget* parent)
{
    HardwareConfigSelectDialog dialog(parent);
    dialog.setCurrentConfig(currentId);
    if (dialog.exec() != QDialog::Accepted) return false;
    chosen = dialog.getSelectedConfigRef();
    return true;
}

bool WindowExplorerDialogs::chooseHardwareTemplate(QString& templateId, QString& name, QWidget* parent)
{
    HardwareTemplateSelectDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    templateId = dialog.getSelectedTemplateId();
    name = dialog.getConfigName();
    return true;
}
