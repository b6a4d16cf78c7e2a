#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;
class RecorderConfig;
struct TriggerChoice;

// One picked recorder variable. The last three fields are carried for the
// configuration's callers and left empty by the dialog.
struct RecorderVariableInfo {
    QString name;
    QString type;
    QString address;
    QString unit;
    int sourceType = 0;
    QString sourceInfo;
};

// What the recorder variables dialog returns once accepted.
struct RecorderVariablesConfig {
    QList<RecorderVariableInfo> variables;
    QStringList variableNames;
    qint32 sampleInterval = 50;
    qint32 bufferDuration = 100;
    qint32 preTriggerDuration = 50;
    qint32 postTriggerDuration = 50;
    qint32 triggerMode = 0;
    QString triggerCondition;
    qint32 triggerCount = 0;
};

// "Recorder变量配置": picks the variables the on-target recorder records and
// its parameters. `variables` are the project's variable records as the
// resource explorer lists them (name, type, address, group, fileName,
// physicalName, sourceType, sourceInfo). Writes nothing itself: the caller
// reads getConfig() after the dialog was accepted.
class RecorderVariablesDialog : public QDialog {
    Q_OBJECT
public:
    struct VariableInfo {
        QString name;
        QString type;
        QString address;
        QString group;
        QString physicalName;
        int sourceType = 0;
        QString sourceInfo;
    };

    RecorderVariablesDialog(const QString& projectName, RecorderConfig* config, const QList<QVariantMap>& variables,
                            QWidget* parent = nullptr);

    RecorderVariablesConfig getConfig() const { return m_config; }
    static QString getVariableDisplayText(const QString& name, const QString& type, const QString& address);

    // For the tests and the caller: the widgets as the user sees them.
    QTreeWidget* availableTree() const { return m_availableTree; }
    QListWidget* selectedList() const { return m_selectedList; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QComboBox* bufferDurationCombo() const { return m_bufferCombo; }
    QComboBox* triggerModeCombo() const { return m_triggerModeCombo; }
    QComboBox* triggerConditionCombo() const { return m_triggerConditionCombo; }

private slots:
    void onAddVariable();
    void onRemoveVariable();
    void onAddAllVariables();
    void onRemoveAllVariables();
    void onAvailableItemDoubleClicked(QTreeWidgetItem* item, int column);
    void onSelectedItemDoubleClicked(QListWidgetItem* item);
    void onTriggerModeChanged(int index);
    void onSelectTriggerCondition();
    void onAccept();

private:
    void setupUI();
    void setupConnections();
    void populateAvailableVariables();
    void populateSelectedVariables();
    void populateTriggerConditions();
    QList<TriggerChoice> triggerChoices() const;
    void updateButtonStates();
    bool validateConfig() const;
    void appendSelected(const QString& key, const QString& text);
    bool isSelected(const QString& key) const;
    void showSelectionCount(int skipped);
    static QString displayText(const VariableInfo& info);

    QString m_projectName;
    QList<QVariantMap> m_records;
    RecorderVariablesConfig m_config;
    QList<VariableInfo> m_available;

    QTreeWidget* m_availableTree = nullptr;
    QListWidget* m_selectedList = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_addAllButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPushButton* m_removeAllButton = nullptr;
    QSpinBox* m_sampleIntervalSpin = nullptr;
    QComboBox* m_bufferCombo = nullptr;
    QSpinBox* m_preTriggerSpin = nullptr;
    QSpinBox* m_postTriggerSpin = nullptr;
    QComboBox* m_triggerModeCombo = nullptr;
    QComboBox* m_triggerConditionCombo = nullptr;
    QPushButton* m_selectConditionButton = nullptr;
    QLabel* m_statusLabel = nullptr;
};
