/*
 * Lists the .xcpdata files in a chosen project's Data folder and reports which ones the user
 * marked. The combo box holds the project names and m_projectDirs maps each name to its folder. A
 * change of project or a press on refresh leads to updateDataFileList(), which rebuilds
 * m_dataFiles, the visible list and the count together. Each list item carries its real file name
 * behind the shortened display name, and selectedDataFiles() returns those real names.
 */
#include "datadialogs/ImportSourceDataDialog.h"

#include "project/Project.h"
#include "theme/ThemeManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

// The order matters: setupUI() creates the widgets that the connections refer to, and the projects
// are loaded last.
ImportSourceDataDialog::ImportSourceDataDialog(const QList<Project*>& projects, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("导入源数据"));
    resize(500, 400);
    setupUI();
    connect(m_projectCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ImportSourceDataDialog::onDaqProjectChanged);
    connect(m_refreshButton, &QPushButton::clicked, this, &ImportSourceDataDialog::onRefreshButtonClicked);
    loadDaqProjects(projects);
}

ImportSourceDataDialog::~ImportSourceDataDialog() = default;

void ImportSourceDataDialog::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(15, 15, 15, 15);

    auto* projectRow = new QHBoxLayout();
    m_projectCombo = new QComboBox(this);
    m_projectCombo->setMinimumWidth(250);
    m_refreshButton = new QPushButton(QStringLiteral("刷新"), this);
    m_refreshButton->setFixedHeight(26);
    m_refreshButton->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 10px; min-width: 50px; }"));
    projectRow->addWidget(new QLabel(QStringLiteral("选择数据采集工程:"), this));
    projectRow->addWidget(m_projectCombo, 1);
    projectRow->addWidget(m_refreshButton);
    layout->addLayout(projectRow);

    layout->addWidget(new QLabel(QStringLiteral("选择要导入的数据文件:"), this));
    m_fileList = new QListWidget(this);
    // Each click toggles one file, so several can be picked without holding a key.
    m_fileList->setSelectionMode(QAbstractItemView::MultiSelection);
    m_fileList->setAlternatingRowColors(true);
    layout->addWidget(m_fileList, 1);

    m_countLabel = new QLabel(this);
    m_countLabel->setAlignment(Qt::AlignRight);
    m_countLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;")
                                    .arg(ThemeManager::instance()->readableInk(Qt::gray).name()));
    layout->addWidget(m_countLabel);
    // Shows a count of 0 until the first folder has been scanned, and also if there are no
    // projects at all.
    showCount();

    m_copyCheck = new QCheckBox(QStringLiteral("同时拷贝硬件配置和变量绑定"), this);
    m_copyCheck->setChecked(true);
    layout->addWidget(m_copyCheck);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("导入"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    // Accepting does not depend on a selection, so the caller must be ready for an empty
    // selectedDataFiles().
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Only the names and folders are kept: the projects may go while the dialog is open.
void ImportSourceDataDialog::loadDaqProjects(const QList<Project*>& projects)
{
    m_projectCombo->clear();
    m_projectDirs.clear();
    for (Project* project : projects) {
        if (!project) continue;
        // The folder has to be stored before the name is added: the first item put into an empty
        // combo box becomes current and fires onDaqProjectChanged(), which looks the folder up at
        // once. The name is the key, so it must be unique among the projects.
        m_projectDirs.insert(project->name(), project->projectDir());
        m_projectCombo->addItem(project->name());
    }
    // Fills the list for the first project. updateDataFileList() clears before it scans, so
    // running it more than once adds no duplicates.
    if (m_projectCombo->count() > 0) onDaqProjectChanged(0);
}

// The index only shows whether a project is chosen. The scan itself goes by the combo box's
// current text, which is empty when nothing is selected.
void ImportSourceDataDialog::onDaqProjectChanged(int index)
{
    if (index < 0 || index >= m_projectCombo->count()) {
        m_fileList->clear();
        m_dataFiles.clear();
    }
    updateDataFileList();
}

void ImportSourceDataDialog::onRefreshButtonClicked() { updateDataFileList(); }

void ImportSourceDataDialog::showCount()
{
    m_countLabel->setText(QStringLiteral("共 %1 个数据文件").arg(m_dataFiles.size()));
}

// Rebuilds everything from disk, so files added or removed since the last scan are picked up. The
// user's selection is lost, because the items are created anew.
void ImportSourceDataDialog::updateDataFileList()
{
    m_fileList->clear();
    m_dataFiles.clear();
    const QString name = m_projectCombo->currentText();
    const QDir dataDir(m_projectDirs.value(name) + QStringLiteral("/Data"));
    // For an unknown name value() gives an empty folder and the path would be "/Data" at the root
    // of the file system. The contains() test keeps that folder from being listed.
    if (name.isEmpty() || !m_projectDirs.contains(name) || !dataDir.exists()) {
        showCount();
        return;
    }
    // Takes any text between the braces: "{12ab}_run.xcpdata" gives "12ab". Without a leading
    // brace pair captured(1) is empty, and so is the uuid.
    static const QRegularExpression uuidPattern(QStringLiteral("^\\{([^}]+)\\}"));
    // The ending is matched without regard to case, in the file system's order.
    for (const QString& fileName : dataDir.entryList(QDir::Files, QDir::Unsorted)) {
        if (!fileName.endsWith(QLatin1String(".xcpdata"), Qt::CaseInsensitive)) continue;
        DataFileInfo info;
        info.fileName = fileName;
        info.displayName = extractDisplayName(fileName);
        info.filePath = dataDir.filePath(fileName);
        info.uuid = uuidPattern.match(fileName).captured(1);
        m_dataFiles.append(info);
        auto* item = new QListWidgetItem(info.displayName, m_fileList);
        item->setToolTip(QStringLiteral("数据名称: %1\nUUID: %2\n完整路径: %3")
                             .arg(info.displayName, info.uuid, info.filePath));
        // The visible text has lost its prefix and ending, so the full file name travels with the
        // item for selectedDataFiles().
        item->setData(Qt::UserRole, fileName);
    }
    showCount();
}

// Strips a "{...}_" prefix of hex digits and hyphens, then the ending: "{12ab-34}_run.xcpdata"
// becomes "run". A prefix with other characters stays, so "{x}_run.xcpdata" becomes "{x}_run".
QString ImportSourceDataDialog::extractDisplayName(const QString& fileName) const
{
    static const QRegularExpression prefix(QStringLiteral("^\\{[0-9a-fA-F-]+\\}_"));
    QString rest = fileName;
    const QRegularExpressionMatch match = prefix.match(rest);
    if (match.hasMatch()) rest.remove(0, match.capturedLength());
    // 8 is the length of ".xcpdata", dot included.
    if (rest.endsWith(QLatin1String(".xcpdata"), Qt::CaseInsensitive)) rest.chop(8);
    // A name such as "{12ab}_.xcpdata" has nothing left after stripping, so the whole file name is
    // shown instead of a blank row.
    return rest.isEmpty() ? fileName : rest;
}

QString ImportSourceDataDialog::selectedDaqProjectName() const { return m_projectCombo->currentText(); }

// Reads the names stored by updateDataFileList(). They follow the order of selectedItems(), so
// callers should not rely on the order of the rows.
QStringList ImportSourceDataDialog::selectedDataFiles() const
{
    QStringList names;
    for (const QListWidgetItem* item : m_fileList->selectedItems()) {
        const QString name = item->data(Qt::UserRole).toString();
        if (!name.isEmpty()) names << name;
    }
    return names;
}

bool ImportSourceDataDialog::copyConfigAndBindings() const { return m_copyCheck->isChecked(); }
