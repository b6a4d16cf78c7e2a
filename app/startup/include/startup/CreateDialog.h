#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLineEdit;
class QPushButton;

// Asks for the name and folder of a new project; makes the folder when it is
// missing and the user agrees. Creates no project itself.
class CreateDialog : public QDialog {
    Q_OBJECT
public:
    CreateDialog(QWidget* parent = nullptr, const QString& defaultPath = QString());
    ~CreateDialog() override;

    // The fields as typed (the checks of OK work on trimmed copies).
    QString getProjectName() const;
    QString getProjectPath() const;

    // Asked at OK with the trimmed name and folder: why no project can be
    // made there (a project or project file of that name...), or empty. A
    // refusal is shown and the dialog stays open for another name.
    using Refusal = std::function<QString(const QString& name, const QString& folder)>;
    void setRefusal(Refusal refusal) { m_refusal = std::move(refusal); }

    QLineEdit* nameEdit() const { return m_nameEdit; }
    QLineEdit* pathEdit() const { return m_pathEdit; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

private slots:
    void onBrowseButtonClicked();
    void onOkButtonClicked();

private:
    void setupUI(const QString& defaultPath);

    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_pathEdit = nullptr;
    QPushButton* m_browseButton = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    Refusal m_refusal;
};
