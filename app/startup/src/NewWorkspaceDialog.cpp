/*
 * Collects a workspace name, a parent folder and the choice of a subfolder, starting from proposed
 * values so that OK can be used at once. The layout step creates the widgets and fills in the
 * defaults, and only then does the constructor connect the signals. While the dialog is open,
 * edits of the name switch the OK button on and off. The OK handler checks the values again
 * through the trimming getters, so what it checks is what the caller reads.
 */
#include "startup/NewWorkspaceDialog.h"

#include "DialogRows.h"
#include "project/NameRules.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>

NewWorkspaceDialog::NewWorkspaceDialog(QWidget* parent) : QDialog(parent)
{
    setupUI();
    connect(m_nameEdit, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_okButton->setEnabled(!text.trimmed().isEmpty()); });
    // The default name was set before the connection above existed, so no signal reported it; the
    // first state of the button is worked out here.
    m_okButton->setEnabled(!m_nameEdit->text().trimmed().isEmpty());
    connect(m_browseButton, &QPushButton::clicked, this, &NewWorkspaceDialog::onBrowseButtonClicked);
    connect(m_okButton, &QPushButton::clicked, this, &NewWorkspaceDialog::onOkButtonClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

NewWorkspaceDialog::~NewWorkspaceDialog() = default;

void NewWorkspaceDialog::setupUI()
{
    QVBoxLayout* layout = dialogrows::dialogLayout(this, QStringLiteral("新建工作区"), 400);
    const dialogrows::NameAndFolder fields =
        dialogrows::addNameAndFolderRows(this, layout, QStringLiteral("工作区名称:"), QStringLiteral("请输入工作区名称"),
                                         QStringLiteral("保存路径:"), QStringLiteral("请选择工作区保存路径"));
    m_nameEdit = fields.name;
    m_dirEdit = fields.folder;
    m_browseButton = fields.browse;
    m_nameEdit->setText(QStringLiteral("新建工作区"));
    // The user can change the folder only through the browse button, while the text can still be
    // set from code.
    m_dirEdit->setReadOnly(true);
    // Only proposed: the folder is not made here.
    m_dirEdit->setText(QDir::homePath() + QStringLiteral("/Documents/KeltaStudio"));

    m_createFolderCheck = new QCheckBox(QStringLiteral("在工作区路径中创建同名文件夹"), this);
    m_createFolderCheck->setChecked(true);
    layout->addWidget(m_createFolderCheck);

    layout->addLayout(dialogrows::okCancelRow(this, &m_okButton, &m_cancelButton));
}

QString NewWorkspaceDialog::getWorkspaceName() const { return m_nameEdit->text().trimmed(); }
QString NewWorkspaceDialog::getWorkspaceDir() const { return m_dirEdit->text().trimmed(); }
bool NewWorkspaceDialog::createWorkspaceFolder() const { return m_createFolderCheck->isChecked(); }

void NewWorkspaceDialog::onBrowseButtonClicked()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("选择工作区保存路径"),
                                                             m_dirEdit->text(), QFileDialog::ShowDirsOnly);
    // Cancelling gives an empty string and leaves the shown folder as it was.
    if (!folder.isEmpty()) m_dirEdit->setText(folder);
}

void NewWorkspaceDialog::onOkButtonClicked()
{
    // The button is already off for a blank name; the check here keeps the rule independent of the
    // button's state.
    if (getWorkspaceName().isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("请输入工作区名称"));
        return;
    }
    if (getWorkspaceDir().isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("请选择工作区保存路径"));
        return;
    }
    // The name becomes the workspace's file (and folder) name.
    QString reason;
    // An empty result means the name was rejected, which is unambiguous because a blank name has
    // already returned above.
    if (NameRules::checkedNewName(getWorkspaceName(), &reason).isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("工作区名称无效：%1").arg(reason));
        return;
    }
    accept();
}
