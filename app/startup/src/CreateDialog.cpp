/*
 * Collects a project name and folder and accepts only after both pass the checks made at OK. The
 * constructor builds the rows before it connects the buttons, because the layout step creates
 * them. OK goes from the empty-field checks through the name rules and the caller's refusal to the
 * folder, the one step that can change the disk. A failed check returns without closing, so the
 * user's entries stay in place.
 */
#include "startup/CreateDialog.h"

#include "DialogRows.h"
#include "project/NameRules.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

CreateDialog::CreateDialog(QWidget* parent, const QString& defaultPath) : QDialog(parent)
{
    setupUI(defaultPath);
    connect(m_browseButton, &QPushButton::clicked, this, &CreateDialog::onBrowseButtonClicked);
    connect(m_okButton, &QPushButton::clicked, this, &CreateDialog::onOkButtonClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

CreateDialog::~CreateDialog() = default;

void CreateDialog::setupUI(const QString& defaultPath)
{
    QVBoxLayout* layout = dialogrows::dialogLayout(this, QStringLiteral("创建工程"), 520);
    const dialogrows::NameAndFolder fields =
        dialogrows::addNameAndFolderRows(this, layout, QStringLiteral("工程名称:"), QStringLiteral("请输入工程名称"),
                                         QStringLiteral("工程路径:"), QStringLiteral("请选择或输入工程路径"));
    m_nameEdit = fields.name;
    m_pathEdit = fields.folder;
    m_browseButton = fields.browse;
    if (!defaultPath.isEmpty()) m_pathEdit->setText(defaultPath);

    // The helper stores both new buttons through these pointers; until then the members are null
    // and cannot be connected.
    layout->addLayout(dialogrows::okCancelRow(this, &m_okButton, &m_cancelButton));
}

QString CreateDialog::getProjectName() const { return m_nameEdit->text(); }
QString CreateDialog::getProjectPath() const { return m_pathEdit->text(); }

void CreateDialog::onBrowseButtonClicked()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("选择工程目录"), QDir::homePath(),
                                                             QFileDialog::ShowDirsOnly);
    // A cancelled chooser returns an empty string, and the path already typed is then kept.
    if (!folder.isEmpty()) m_pathEdit->setText(folder);
}

void CreateDialog::onOkButtonClicked()
{
    const QString name = m_nameEdit->text().trimmed();
    const QString folder = m_pathEdit->text().trimmed();
    if (name.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("请输入工程名称"));
        return;
    }
    if (folder.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("请选择工程路径"));
        return;
    }
    // The name becomes the project's file and folder name: the dialog stays
    // open for another one.
    QString reason;
    if (NameRules::checkedNewName(name, &reason).isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("工程名称无效：%1").arg(reason));
        return;
    }
    // Without a call to setRefusal this function is empty, and calling it would throw. It is asked
    // before any folder is made, so a refused name leaves no new folder behind.
    if (m_refusal) {
        const QString refusal = m_refusal(name, folder);
        if (!refusal.isEmpty()) {
            QMessageBox::warning(this, QStringLiteral("创建失败"), refusal);
            m_nameEdit->setFocus();
            m_nameEdit->selectAll();
            return;
        }
    }
    if (QFileInfo(folder).isDir()) {
        accept();
        return;
    }
    const auto answer = QMessageBox::question(this, QStringLiteral("创建目录"), QStringLiteral("工程路径不存在，是否创建？"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) return;
    // Missing parents are made too: for /a/b/c with only /a present, both b and c are created. A
    // path that names an ordinary file also gets here and fails.
    if (!QDir().mkpath(folder)) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("创建工程目录失败，请检查路径和权限"));
        return;
    }
    accept();
}
