#pragma once

#include "data/DataProject.h"

#include <QDialog>
#include <QString>

class HardwareConfig;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// Chooses the hardware configuration a project is linked to: the project's
// present link, the library's configurations and the system templates; a
// new configuration made in the editor or copied from a template is added
// to the library (never by reading the library again, which would delete
// the objects other holders still use) and is selected.
class HardwareConfigSelectDialog : public QDialog {
    Q_OBJECT
public:
    explicit HardwareConfigSelectDialog(QWidget* parent = nullptr);
    ~HardwareConfigSelectDialog() override;

    void setCurrentConfig(const QString& configId);
    QString getSelectedConfigId() const { return m_selectedConfigId; }
    QString getSelectedConfigName() const { return m_selectedConfigName; }
    HardwareConfigReference getSelectedConfigRef() const;

    // Item data roles of a list entry.
    enum EntryRole { IdRole = Qt::UserRole, NameRole = Qt::UserRole + 1, KindRole = Qt::UserRole + 2 };

private slots:
    void onConfigDoubleClicked(QListWidgetItem* item);
    void onNewConfigClicked();
    void onFromTemplateClicked();

private:
    void setupUI();
    void loadConfigList();
    QListWidgetItem* createConfigItem(HardwareConfig* config);
    void updateButtonStates();
    void selectEntry(const QString& id);

    QLabel* m_currentLabel = nullptr;
    QListWidget* m_configList = nullptr;
    QPushButton* m_newButton = nullptr;
    QPushButton* m_templateButton = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QString m_currentConfigId;
    QString m_selectedConfigId;
    QString m_selectedConfigName;
};
