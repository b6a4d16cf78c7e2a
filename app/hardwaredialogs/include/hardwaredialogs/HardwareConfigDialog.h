#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class GlobalVariableManager;
class HardwareComponent;
class HardwareConfig;
class HardwareParameter;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

// The modal editor of one hardware configuration: name, type, associated
// ELF file, description, components and their parameters. Every edit is made
// on a copy; "保存" writes the copy into the library (a new configuration is
// added to it, an existing one updated with its file renamed safely), so a
// cancelled editor leaves the configuration and its file as they were.
class HardwareConfigDialog : public QDialog {
    Q_OBJECT
public:
    using ElfVariableProvider = std::function<QStringList(const QString& elfFile)>;

    explicit HardwareConfigDialog(QWidget* parent = nullptr);
    ~HardwareConfigDialog() override;

    void setEditMode(bool edit);
    bool isEditMode() const { return m_editMode; }
    void setConfig(HardwareConfig* config);
    // The configuration given, or after "保存" in new mode the library's new one.
    HardwareConfig* getConfig() const { return m_config; }
    // The copy being edited (null before a configuration exists).
    HardwareConfig* workingConfig() const { return m_working.get(); }
    QString getConfigName() const;
    void setElfFiles(const QStringList& paths);
    void setElfVariableProvider(ElfVariableProvider provider) { m_elfVariableProvider = std::move(provider); }
    void setGlobalVariableManager(GlobalVariableManager* manager) { m_variableManager = manager; }
    QString currentElfFile() const;

private slots:
    void onOkClicked();
    void onCancelClicked();
    void onAddComponentClicked();
    void onRemoveComponentClicked();
    void onAddParameterClicked();
    void onRemoveParameterClicked();
    void onComponentItemSelected(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void onParameterItemDoubleClicked(QTreeWidgetItem* item, int column);

private:
    void setupUI();
    void populateHardwareTypes();
    void loadConfigToUI();
    void saveUIToConfig();
    bool writeToLibrary(QString* reason);
    void updateComponentTree();
    void updateParameterTree(HardwareComponent* component);
    QTreeWidgetItem* createComponentItem(HardwareComponent* component);
    QTreeWidgetItem* createParameterItem(HardwareParameter* parameter);
    HardwareConfig* ensureWorking();
    bool runParameterDialog(HardwareParameter* parameter);
    void selectComponent(const QString& id);

    QLineEdit* m_nameEdit = nullptr;
    QComboBox* m_typeCombo = nullptr;
    QComboBox* m_elfCombo = nullptr;
    QTextEdit* m_descriptionEdit = nullptr;
    QTreeWidget* m_componentTree = nullptr;
    QTreeWidget* m_parameterTree = nullptr;
    QPushButton* m_addComponentButton = nullptr;
    QPushButton* m_removeComponentButton = nullptr;
    QPushButton* m_addParameterButton = nullptr;
    QPushButton* m_removeParameterButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    bool m_editMode = false;
    HardwareConfig* m_config = nullptr;          // not owned
    std::unique_ptr<HardwareConfig> m_working;   // the copy edited
    HardwareComponent* m_currentComponent = nullptr; // in the copy
    // A type the list does not offer (Board) is kept unless the user picks one.
    bool m_keepUnlistedType = false;
    QStringList m_elfFiles;
    ElfVariableProvider m_elfVariableProvider;
    GlobalVariableManager* m_variableManager = nullptr;
};
