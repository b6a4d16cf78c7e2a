/*
 * Lets the user pick a resolution, a background and a target path for a waveform screenshot, and
 * hands them back as one options value. The path field is the single source of the file name,
 * whether it was proposed, typed or filled by the file chooser. Accepting first obtains leave to
 * write to that path and keeps the dialog open when none is given. The caller reads the options
 * after acceptance, when the path and the leave belong together.
 */
#include "datadialogs/ScreenshotDialog.h"

#include "filesaving/FileSaving.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

// A group box holding a row of three radio buttons with ids 0, 1, 2 and a stretch.
QButtonGroup* radioRow(QWidget* owner, QVBoxLayout* layout, const QString& title, const QStringList& texts,
                       QRadioButton** buttons)
{
    // The caller's array must have room for as many pointers as there are texts. Each button's id
    // equals its position in the texts, which is what getOptions relies on. The button group is no
    // widget and takes no space; it makes the choice exclusive and is owned by the dialog.
    auto* box = new QGroupBox(title, owner);
    auto* row = new QHBoxLayout(box);
    auto* group = new QButtonGroup(owner);
    for (int id = 0; id < texts.size(); ++id) {
        buttons[id] = new QRadioButton(texts[id], box);
        group->addButton(buttons[id], id);
        row->addWidget(buttons[id]);
    }
    row->addStretch();
    layout->addWidget(box);
    return group;
}

} // namespace

ScreenshotDialog::ScreenshotDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("导出波形截图"));
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);

    QRadioButton* scales[3];
    m_scaleGroup = radioRow(this, layout, QStringLiteral("分辨率"),
                            {QStringLiteral("1x"), QStringLiteral("2x"), QStringLiteral("4x")}, scales);
    m_scale1xRadio = scales[0];
    m_scale2xRadio = scales[1];
    m_scale4xRadio = scales[2];
    m_scale2xRadio->setChecked(true);

    QRadioButton* backgrounds[3];
    m_bgGroup = radioRow(this, layout, QStringLiteral("背景"),
                         {QStringLiteral("白底"), QStringLiteral("当前主题"), QStringLiteral("透明")}, backgrounds);
    m_bgWhiteRadio = backgrounds[0];
    m_bgThemeRadio = backgrounds[1];
    m_bgTransparentRadio = backgrounds[2];
    m_bgWhiteRadio->setChecked(true);

    auto* pathBox = new QGroupBox(QStringLiteral("保存路径"), this);
    auto* pathRow = new QHBoxLayout(pathBox);
    m_pathEdit = new QLineEdit(pathBox);
    m_browseButton = new QPushButton(QStringLiteral("浏览..."), pathBox);
    pathRow->addWidget(m_pathEdit);
    pathRow->addWidget(m_browseButton);
    layout->addWidget(pathBox);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    layout->addWidget(buttons);
    // QDialog::accept is virtual, so this connection ends in the accept defined below, with its
    // check of the path.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_browseButton, &QPushButton::clicked, this, &ScreenshotDialog::onBrowseClicked);

    m_pathEdit->setText(defaultFilePath());
}

ScreenshotDialog::~ScreenshotDialog() = default;

// Falls back to the current directory when the platform reports no documents folder, so the paths
// built on it do not start at the file system root.
QString ScreenshotDialog::documentsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return folder.isEmpty() ? QDir::currentPath() : folder;
}

// The time stamp goes down to the second, so screenshots taken one after another are proposed
// under different names.
QString ScreenshotDialog::defaultFilePath()
{
    return documentsFolder() + QStringLiteral("/波形截图_") +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".png");
}

void ScreenshotDialog::setDefaultFilePath(const QString& path) { m_pathEdit->setText(path); }

void ScreenshotDialog::onBrowseClicked()
{
    // A bare file name resolves against the current directory. An empty field gives no folder, and
    // the documents folder is used instead.
    QString start = QFileInfo(m_pathEdit->text()).absolutePath();
    if (start.isEmpty()) start = documentsFolder();
    QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("选择保存路径"),
                                                  start + QStringLiteral("/波形截图.png"),
                                                  QStringLiteral("PNG 图片 (*.png)"));
    if (chosen.isEmpty()) return;
    // The chooser asked about the name it answered; one with ".png" added is
    // asked about here.
    m_chosenInFileDialog = chosen;
    // The test ignores case, so wave.PNG stays as it is. For shot the remembered choice stays shot
    // while the field gets shot.png; the two differ, and accept treats the path as typed.
    if (!chosen.toLower().endsWith(QLatin1String(".png"))) chosen += QStringLiteral(".png");
    m_pathEdit->setText(chosen);
}

// An empty path skips the question and closes the dialog, so the caller then gets an empty
// filePath.
void ScreenshotDialog::accept()
{
    const QString path = m_pathEdit->text().trimmed();
    if (!path.isEmpty()) {
        // The path counts as coming from the file chooser only while it still equals the chooser's
        // answer; one edit in the field afterwards makes it a typed one.
        const filesaving::Origin origin =
            path == m_chosenInFileDialog ? filesaving::Origin::SaveDialog : filesaving::Origin::Typed;
        const std::optional<userfile::Leave> leave = filesaving::leaveToWrite(this, path, origin);
        // No leave means the dialog stays open with the path as entered, so the user can change it
        // or cancel.
        if (!leave) return;
        m_leave = *leave;
    }
    QDialog::accept();
}

TScreenshotOptions ScreenshotDialog::getOptions() const
{
    TScreenshotOptions options;
    // Trimmed in the same way as in accept, so that the path returned is the one the leave was
    // given for.
    options.filePath = m_pathEdit->text().trimmed();
    options.leave = m_leave;
    const int scale = m_scaleGroup->checkedId();
    // The value is an index, not a factor: 0 stands for 1x, 1 for 2x and 2 for 4x. With no button
    // checked the id is -1, which gives the preset 2x; the background below falls back to white,
    // 0, in the same way.
    options.scale = scale == 0 ? 0 : scale == 2 ? 2 : 1;
    const int background = m_bgGroup->checkedId();
    options.background = background == 1 ? 1 : background == 2 ? 2 : 0;
    return options;
}
