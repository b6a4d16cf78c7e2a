#pragma once

#include "acquisition/DataAnalysisConfig.h"
#include "algorithms/AlgorithmCatalogue.h"

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QVector>

#include <functional>

class IAnalysisPlugin;
class KeAdaptPluginAdapter;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

// Turns a catalogued algorithm into a saved data-analysis configuration: the
// user picks the algorithm in a tree, edits its parameters, maps its inputs
// to the data channels on hand, ticks the outputs, names the configuration
// and saves it (configSaveRequested), optionally asking to apply it at once.
// The dialog computes and writes nothing itself; its owner stores what it
// emits and reads the chosen values back. GUI thread only.
//
// A stored configuration opened for editing keeps what the user does not
// touch: a mapping to a channel that is not loaded now is shown as not
// available and saved again, and parameters or outputs that the current
// definition does not know are carried through unchanged.
//
// A configuration saved from a new-configuration dialog is updated by later
// saves only under the name it was saved with: another name in the name
// field is another configuration, so saving never takes the saved one over
// (the captions follow the name field). A configuration opened for editing
// is updated whatever its name becomes.
class AlgorithmApplyDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* PLACEHOLDER = "-- 选择变量 --";
    // Item data of a channel chooser entry: the channel's name.
    static constexpr int CHANNEL_ROLE = Qt::UserRole;
    // Set on the entry of a mapped channel that the data on hand lacks.
    static constexpr int UNAVAILABLE_ROLE = Qt::UserRole + 1;

    explicit AlgorithmApplyDialog(QWidget* parent = nullptr);

    void setNewConfigMode();
    void setEditConfigMode(const QString& configId, const DataAnalysisConfig& config);
    void setConfigId(const QString& configId, const QString& configName);
    void setKeAdaptPlugin(KeAdaptPluginAdapter* plugin);
    void setAvailableVariables(const QStringList& channels);
    void setDataVariables(const QMap<QString, QVector<double>>& data) { m_dataVariables = data; }
    // The channels' sample times (ms): a channel chosen for an input gives
    // its own sample rate to the algorithm's rate parameters.
    void setDataTimes(const QMap<QString, QVector<double>>& times) { m_dataTimes = times; }
    // The names an output of the configuration with that id (empty: a new
    // one) may not take, asked at each save: the channels shown or measured,
    // the formulas, the curves another configuration drew.
    using TakenNames = std::function<QStringList(const QString& configId)>;
    void setTakenNames(TakenNames takenNames) { m_takenNames = std::move(takenNames); }

    QString selectedAlgorithm() const { return m_selectedAlgorithm; }
    QString configId() const { return m_configId; }
    // Told by the owner while it handles configSaveRequested: whether the
    // configuration was stored, and why an apply asked with it did not
    // compute every output. The status line says what was done.
    void setSaveOutcome(bool saved, const QString& applyProblem = QString())
    {
        m_saveFailed = !saved;
        m_applyProblem = applyProblem;
    }
    QString outputPrefix() const;
    QList<AlgorithmParameter> getParameters() const;
    QList<AlgorithmInput> getInputMappings() const;
    QList<AlgorithmOutput> getOutputs() const;

    // The catalogue side: tree, definitions, the configuration JSON object.
    void populateAlgorithmTree();
    void loadAlgorithmConfig(const QString& algorithmId);
    void loadConfigFromPlugin(IAnalysisPlugin* plugin);
    bool selectAlgorithmById(const QString& algorithmId);
    QJsonObject exportConfig() const;
    void applyConfigValues(const QJsonObject& config);
    bool importConfig(const QJsonObject& config);
    DataAnalysisConfig toDataAnalysisConfig() const;
    QString autoMatchInputChannel(const QString& inputName) const;

    QTreeWidget* algorithmTree() const { return m_tree; }
    QLabel* descriptionLabel() const { return m_description; }
    QLineEdit* configNameEdit() const { return m_nameEdit; }
    QLineEdit* outputPrefixEdit() const { return m_prefixEdit; }
    QTableWidget* parameterTable() const { return m_parameterTable; }
    QTableWidget* inputMappingTable() const { return m_inputTable; }
    const QList<QCheckBox*>& outputCheckBoxes() const { return m_outputChecks; }
    QLabel* statusLabel() const { return m_status; }
    QPushButton* applyButton() const { return m_applyButton; }
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* closeButton() const { return m_closeButton; }
    QPushButton* helpButton() const { return m_helpButton; }

signals:
    void configSaveRequested(const DataAnalysisConfig& config, bool applyNow);

private slots:
    void onAlgorithmSelected(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void onApplyAlgorithm();
    void onOk();
    void onClose();

private:
    enum class SaveAction { SaveOnly, SaveAndApply };
    // What a save addresses: a new configuration, the one this dialog saved
    // (while the name field still names it), or the one opened for editing.
    enum class Binding { NewConfig, SavedHere, Editing };

    void setupUI();
    QWidget* setupParameterSection();
    QWidget* setupInputMappingSection();
    QWidget* setupOutputSection();
    QLayout* setupButtons();
    void setEditCaptions(const QString& configName);
    void setNewCaptions();
    void onConfigNameEdited();
    // The id a save carries: empty when it makes a new configuration.
    QString boundConfigId() const;
    // The channel chosen in an input row gives its rate to the rate parameters.
    void onInputChannelChosen(int row);
    // Why the ticked outputs cannot be saved; empty when none takes a name in use.
    QString whyAnOutputIsRefused() const;
    // Why the parameters would compute nothing; empty when they are usable.
    QString whyTheParametersAreRefused() const;

    void updateParameterTable();
    void updateInputMappingTable();
    void updateOutputList();
    // Adds the entry of a mapped channel that the data on hand lacks; its position.
    int addUnavailableEntry(QComboBox* chooser, const QString& channel);
    void save(SaveAction action);
    // Why the current choice would save a configuration that makes no
    // derived variable (no outputs, none ticked); empty when it makes one.
    QString whyNothingIsComputed() const;
    // Stored values that no row of the current definition shows.
    void keepUnknownValues(const QJsonObject& parameters, const QJsonObject& outputs);

    QString m_selectedAlgorithm;
    QList<AlgorithmParameter> m_parameters;
    QList<AlgorithmInput> m_inputs;
    QList<AlgorithmOutput> m_outputs;
    QString m_configId;
    Binding m_binding = Binding::NewConfig;
    // The name under which the configuration of m_configId was saved here.
    QString m_boundName;
    KeAdaptPluginAdapter* m_plugin = nullptr;
    QMap<QString, QJsonObject> m_cache;
    QStringList m_availableChannels;
    QMap<QString, QVector<double>> m_dataVariables;
    QMap<QString, QVector<double>> m_dataTimes;
    TakenNames m_takenNames;
    bool m_saveFailed = false;
    QString m_applyProblem;
    // Set while stored or cached values are put back into the rows: their
    // mappings do not overwrite the rate stored with them.
    bool m_restoringValues = false;
    // Values of a stored configuration that the loaded definition lacks.
    QMap<QString, double> m_keptParameters;
    QMap<QString, bool> m_keptOutputs;

    QTreeWidget* m_tree = nullptr;
    QLabel* m_description = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QTableWidget* m_parameterTable = nullptr;
    QTableWidget* m_inputTable = nullptr;
    QLineEdit* m_prefixEdit = nullptr;
    QWidget* m_outputContainer = nullptr;
    QVBoxLayout* m_outputLayout = nullptr;
    QList<QCheckBox*> m_outputChecks;
    QLabel* m_status = nullptr;
    QPushButton* m_applyButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QPushButton* m_helpButton = nullptr;
};
