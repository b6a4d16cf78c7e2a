#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;

// Asks for the name and parent folder of a new workspace and whether a
// folder named after it is to be made there. Creates nothing itself.
class NewWorkspaceDialog : public QDialog {
    Q_OBJECT
public:
    explicit NewWorkspaceDialog(QWidget* parent = nullptr);
    ~NewWorkspaceDialog() override;

    QString getWorkspaceName() const; // trimmed
    QString getWorkspaceDir() const;  // trimmed
    bool createWorkspaceFolder() const;

    QLineEdit* nameEdit() const { return m_nameEdit; }
    QLineEdit* dirEdit() const { return m_dirEdit; }
    QCheckBox* createFolderCheck() const { return m_createFolderCheck; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

private slots:
    void onBrowseButtonClicked();
    void onOkButtonClicked();

private:
    void setupUI();

    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_dirEdit = nullptr;
    QPushButton* m_browseButton = nullptr;
    QCheckBox* m_createFolderCheck = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
