#pragma once

#include <QDialog>
#include <QString>

class HardwareConfig;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTextEdit;
class QTreeWidget;

// Picks one of the library's system templates and the name of the
// configuration to create from it; accepts only a selected template and a
// name that no configuration of the library has. It creates nothing: the
// caller asks the library to.
class HardwareTemplateSelectDialog : public QDialog {
    Q_OBJECT
public:
    explicit HardwareTemplateSelectDialog(QWidget* parent = nullptr);
    ~HardwareTemplateSelectDialog() override;

    QString getSelectedTemplateId() const { return m_selectedTemplateId; }
    QString getSelectedTemplateName() const { return m_selectedTemplateName; }
    QString getConfigName() const;

private slots:
    void onTemplateSelectionChanged();
    void onTemplateDoubleClicked(QListWidgetItem* item);
    void onCreateClicked();
    void onConfigNameChanged(const QString& text);

private:
    void setupUI();
    void loadTemplateList();
    void updateTemplateDetails(HardwareConfig* config);
    void updateParameterTree(HardwareConfig* config);
    QString generateDefaultConfigName(const QString& templateName) const;
    bool isConfigNameValid(const QString& name) const;
    void updateButtonStates();

    QListWidget* m_templateList = nullptr;
    QLabel* m_nameValueLabel = nullptr;
    QLabel* m_typeValueLabel = nullptr;
    QTextEdit* m_descriptionEdit = nullptr;
    QTreeWidget* m_parameterTree = nullptr;
    QLineEdit* m_configNameEdit = nullptr;
    QLabel* m_availabilityLabel = nullptr;
    QPushButton* m_createButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QString m_selectedTemplateId;
    QString m_selectedTemplateName;
};
