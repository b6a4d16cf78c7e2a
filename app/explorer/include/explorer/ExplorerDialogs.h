#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class AcquisitionConfigInstance;
class GlobalVariableManager;
class HardwareConfig;
class Project;
class QWidget;
class RecorderConfig;
struct HardwareConfigReference;
struct TriggerConfigData;
struct TriggerGroupData;

// The dialogs the explorer's menus open that belong to other features (the
// acquisition, trigger, recorder and hardware editors). The explorer reaches
// them only through this interface, so the owner of the main window plugs the
// real dialogs in and tests script them. Every function runs its dialog
// modally with `parent` and returns true only when the user accepted it.
// A dialog that is not plugged in is not available: its menu entries are
// shown disabled.
class ExplorerDialogs {
public:
    enum class Kind {
        ConfigDetail,      // ConfigDetailDialog
        TriggerCondition,  // TriggerConfigDialog
        TriggerGroup,      // TriggerGroupDialog
        RecorderVariables, // RecorderVariablesDialog
        HardwareConfig,    // HardwareConfigDialog
        HardwareSelect,    // HardwareConfigSelectDialog
        HardwareTemplate,  // HardwareTemplateSelectDialog
    };

    // One variable a recorder records, and what the recorder variable dialog gives.
    struct RecorderVariableChoice {
        QString name;
        QString type;
        QString address;
    };
    struct RecorderChoice {
        QList<RecorderVariableChoice> variables;
        int sampleInterval = 0;
        int bufferDuration = 0;
        int preTriggerDuration = 0;
        int postTriggerDuration = 0;
        int triggerMode = 0;
        int triggerCount = 0;
        QString triggerConfigId; // the chosen trigger condition or group
    };

    virtual ~ExplorerDialogs() = default;

    virtual bool available(Kind kind) const;

    // Edits the instance in place (name, description, parameters, variables).
    virtual bool editConfigInstance(AcquisitionConfigInstance* instance, Project* project, QWidget* parent);
    // Edits the condition record; its id stays.
    virtual bool editTriggerCondition(TriggerConfigData& condition, const QString& projectName, QWidget* parent);
    // Edits the group record over the offered conditions; its id stays.
    virtual bool editTriggerGroup(TriggerGroupData& group, const QList<TriggerConfigData>& conditions, QWidget* parent);
    // Picks a recorder's variables and parameters, seeded from `config` (may be null).
    virtual bool chooseRecorderVariables(const QString& projectName, RecorderConfig* config, RecorderChoice& choice,
                                         QWidget* parent);
    // A new configuration (config null; the dialog saves it to the library
    // file of its name and gives its id in `createdId`) or an edit of an
    // existing one (saved by the dialog).
    virtual bool editHardwareConfig(HardwareConfig* config, const QStringList& elfFiles,
                                    GlobalVariableManager* variables, QString* createdId, QWidget* parent);
    // Picks the configuration a project links to; an empty configId unlinks.
    virtual bool chooseHardwareConfig(const QString& currentId, HardwareConfigReference& chosen, QWidget* parent);
    // Picks a system template and the name of the configuration made from it.
    virtual bool chooseHardwareTemplate(QString& templateId, QString& name, QWidget* parent);
};
