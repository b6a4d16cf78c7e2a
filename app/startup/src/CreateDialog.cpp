#include "startup/CreateDialog.h"

#include "DialogRows.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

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
    setWindowTitle(QStringLiteral("创建工程"));
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(20, 20, 20, 20);

    layout->addWidget(new QLabel(QStringLiteral("工程名称:"), this));
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setPlaceholderText(QStringLiteral("请输入工程名称"));
    layout->addWidget(m_nameEdit);

    layout->addWidget(new QLabel(QStringLiteral("工程路径:"), this));
    auto* pathRow = new QHBoxLayout;
    m_pathEdit = new QLineEdit(this);
    m_pathEdit->setPlaceholderText(QStringLiteral("请选择或输入工程路径"));
    if (!defaultPath.isEmpty()) m_pathEdit->setText(defaultPath);
    m_browseButton = dialogrows::browseButton(this);
    pathRow->addWidget(m_pathEdit);
    pathRow->addWidget(m_browseButton);
    layout->addLayout(pathRow);

    layout->addLayout(dialogrows::okCancelRow(this, &m_okButton, &m_cancelButton));
}

QString CreateDialog::getProjectName() const { return m_nameEdit->text(); }
QString CreateDialog::getProjectPath() const { return m_pathEdit->text(); }

void CreateDialog::onBrowseButtonClicked()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("选择工程目录"), QDir::homePath(),
                                                             QFileDialog::ShowDirsOnly);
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
    if (QFileInfo(folder).isDir()) {
        accept();
        return;
    }
    const auto answer = QMessageBox::question(this, QStringLiteral("创建目录"), QStringLiteral("工程路径不存在，是否创建？"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) return;
    if (!QDir().mkpath(folder)) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("创建工程目录失败，请检查路径和权限"));
        return;
    }
    accept();
}
