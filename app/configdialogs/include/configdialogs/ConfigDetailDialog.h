#pragma once

#include "configdialogs/DialogSeams.h"

#include <QColor>
#include <QDialog>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class AcquisitionConfigInstance;
class Project;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;

// The modal editor of one acquisition configuration instance of a project:
// name, description, the parameters of its mode and which of the project's
// variables it acquires, each with a colour. "确定" writes everything into
// the instance; "取消" writes nothing; "导出..." writes an edited copy to a
// file in the export format of the configuration manager. The dialog owns
// neither the instance nor the project.
//
// A row's check mark and colour are kept per variable key for the life of
// the dialog, so a search that hides rows or a refresh never loses a mark
// set by hand, and saving takes hidden rows as they were left.
class ConfigDetailDialog : public QDialog {
    Q_OBJECT
public:
    struct VariableConfig {
        QString path;
        QString name;
        QColor color;
        int sampleRate = 0;
        QString unit;
        bool visible = true;
    };

    // Item data roles on column 0 of a variable row.
    enum RowRole {
        KeyRole = Qt::UserRole,
        NameRole = Qt::UserRole + 1,
        SourceTypeRole = Qt::UserRole + 2,
        SourceInfoRole = Qt::UserRole + 3,
        AddressRole = Qt::UserRole + 4,
        TypeRole = Qt::UserRole + 5,
        SizeRole = Qt::UserRole + 6,
    };

    ConfigDetailDialog(AcquisitionConfigInstance* instance, Project* project, QWidget* parent = nullptr);
    ~ConfigDetailDialog() override;

    void setSaveFileChooser(configdialogs::SaveFileChooser chooser) { m_chooseSaveFile = std::move(chooser); }

    static QList<QColor> presetColors();
    static QColor unconfiguredColor() { return QColor(200, 200, 200); }
    // The bytes the power-on recorder samples for a variable of `size` bytes
    // and C type `type`: 1, 2 and 4 as they are; 0 from the type; 0 for a
    // size it cannot record (3 or above 4).
    static int poweronSampleSize(uint size, const QString& type);

private slots:
    void onTreeItemChanged(QTreeWidgetItem* item, int column);
    void onExportConfig();
    void accept() override;
    void onSelectAll();
    void onDeselectAll();
    void onSearchTextChanged(const QString& text);

private:
    // One project variable as the tree shows it.
    struct RowData {
        QString key;
        QString name;
        QString physicalName;
        int sourceType = 0;
        QString sourceInfo;
        QString address;
        QString type;
        uint size = 0;
        QString unit;
    };

    void setupUI();
    void setupWatchUI();
    void setupScopeUI();
    void setupRecorderUI();
    void setupPoweronRecorderUI();
    void loadConfig();
    void loadPanel();
    void refreshVariableTree();
    bool saveConfig();
    bool saveConfigTo(AcquisitionConfigInstance* target);
    void savePanelTo(AcquisitionConfigInstance* target) const;
    bool checkPoweronSizes();
    void updateVariableCount();
    QColor getNextAvailableColor();
    bool isVariableInConfig(const QString& key) const;
    QList<RowData> projectRows() const;
    QString displayNameOf(const RowData& row) const;
    QString unitOf(const RowData& row) const;
    void updateScopeMaximum(int refreshRate);

    QPointer<AcquisitionConfigInstance> m_instance;
    QPointer<Project> m_project;
    QSplitter* m_splitter = nullptr;
    QWidget* m_upperPane = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_descriptionEdit = nullptr;
    QSpinBox* m_refreshRateSpin = nullptr;
    QWidget* m_lowerPane = nullptr;
    QTreeWidget* m_variableTree = nullptr;
    QLabel* m_countLabel = nullptr;
    QLineEdit* m_searchEdit = nullptr;
    QPushButton* m_selectAllButton = nullptr;
    QPushButton* m_deselectAllButton = nullptr;
    QGroupBox* m_watchGroup = nullptr;
    QGroupBox* m_scopeGroup = nullptr;
    QGroupBox* m_recorderGroup = nullptr;
    QGroupBox* m_poweronGroup = nullptr;
    QComboBox* m_writeModeCombo = nullptr;
    QSpinBox* m_decimalPlacesSpin = nullptr;
    QSpinBox* m_timeWindowSpin = nullptr;
    QLabel* m_maxVarsLabel = nullptr;
    QCheckBox* m_syncRefreshCheck = nullptr;
    QSpinBox* m_sampleIntervalSpin = nullptr;
    QSpinBox* m_bufferDurationSpin = nullptr;
    QComboBox* m_triggerModeCombo = nullptr;
    QComboBox* m_triggerCountCombo = nullptr;
    QSpinBox* m_preTriggerSpin = nullptr;
    QSpinBox* m_postTriggerSpin = nullptr;
    QComboBox* m_exportFormatCombo = nullptr;
    QCheckBox* m_usePreRecCheck = nullptr;
    QComboBox* m_durationCombo = nullptr;
    QComboBox* m_samplePeriodCombo = nullptr;
    QComboBox* m_storageModeCombo = nullptr;
    QList<QColor> m_usedColors;
    QMap<QString, QColor> m_colorTable;
    QMap<QString, VariableConfig> m_variableTable;
    // Check mark per key, set from the stored variables and by every change
    // of a row, shown or hidden.
    QHash<QString, bool> m_checked;
    // The stored variables whole, so saving keeps the fields this dialog does
    // not show (sample rate, visibility, display name and format, ...).
    QMap<QString, QJsonObject> m_storedRecords;
    bool m_filling = false;
    configdialogs::SaveFileChooser m_chooseSaveFile;
};
