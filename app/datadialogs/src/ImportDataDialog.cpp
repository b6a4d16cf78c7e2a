/*
 * Turns a file path into a preview of its channels and holds the user's import choices. A change
 * of the path field, typed or browsed, runs onFilePathChanged(): it clears the old preview, lets
 * parseDataFile() copy the file's metadata and channels into members, and builds the info text and
 * the match table from them. The import button opens only when that table has rows. Pressing it
 * runs validateImport(), and only then is the checked name stored and the dialog accepted, after
 * which the caller reads the getters.
 */
#include "datadialogs/ImportDataDialog.h"

#include "data/CsvLoader.h"
#include "data/DataNameRules.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "project/Workspace.h"
#include "theme/ThemeManager.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
const char* const kDateFormat = "yyyy-MM-dd hh:mm:ss";
// A channel with exactly this name, case included, is not treated as a variable: it gets no row in
// the match table and is left out of the variable count.
const char* const kEventCoordinates = "EventCoordinates";
// The opening words of the m_addMissingCheck text, quoted in validateImport()'s warning so the
// user can find the option. If the check box is reworded, this has to change with it.
const char* const kAddMissingLabel = "将缺失变量临时添加到Watch窗口";

// A colour for the file's notes that reads on the current theme's ground.
QString inkStyle(const QColor& ink)
{
    return QStringLiteral("color: %1;").arg(ThemeManager::instance()->readableInk(ink).name());
}

// The refusal in red: its thin strokes blend into the ground at their edges,
// so the colour itself reads well past the mark for body text.
constexpr double kRefusalContrast = 7.0;
QString refusalStyle()
{
    return QStringLiteral("color: %1;").arg(ThemeManager::instance()->readableInk(Qt::red, kRefusalContrast).name());
}

// The style is read as Latin-1, so it must not contain Chinese text, unlike the caption. The
// parent owns the button.
QPushButton* makeButton(const QString& text, const char* style, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFixedHeight(26);
    button->setStyleSheet(QLatin1String(style));
    return button;
}
} // namespace

// The project is held in a QPointer, which turns null if the project is deleted while the dialog
// is open. Signals are connected after the widgets have their start values, so the setup itself
// triggers no handler.
ImportDataDialog::ImportDataDialog(Project* project, QWidget* parent) : QDialog(parent), m_project(project)
{
    setupUI();
    setupConnections();
}

ImportDataDialog::~ImportDataDialog() = default;

void ImportDataDialog::setupUI()
{
    setWindowTitle(QStringLiteral("导入数据文件"));
    resize(600, 500);
    auto* layout = new QVBoxLayout(this);

    auto* fileBox = new QGroupBox(QStringLiteral("数据文件"), this);
    auto* grid = new QGridLayout(fileBox);
    m_filePathEdit = new QLineEdit(fileBox);
    m_filePathEdit->setPlaceholderText(QStringLiteral("请选择.xcpdata数据文件"));
    m_browseButton = makeButton(QStringLiteral("浏览..."), "QPushButton { padding: 2px 10px; min-width: 60px; }",
                                fileBox);
    m_nameEdit = new QLineEdit(fileBox);
    m_nameEdit->setPlaceholderText(QStringLiteral("导入后的数据名称"));
    m_infoLabel = new QLabel(QStringLiteral("请选择数据文件"), fileBox);
    m_infoLabel->setWordWrap(true);
    // Names read from the file end up in this label. As plain text, a name such as "<b>x</b>" is
    // shown as it stands instead of being taken for markup, and the line breaks of the info text
    // are kept.
    m_infoLabel->setTextFormat(Qt::PlainText);
    m_infoLabel->setStyleSheet(inkStyle(Qt::gray));
    grid->addWidget(new QLabel(QStringLiteral("文件路径:"), fileBox), 0, 0);
    grid->addWidget(m_filePathEdit, 0, 1);
    grid->addWidget(m_browseButton, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("数据名称:"), fileBox), 1, 0);
    grid->addWidget(m_nameEdit, 1, 1, 1, 2);
    grid->addWidget(m_infoLabel, 2, 0, 1, 3);
    layout->addWidget(fileBox);

    auto* matchBox = new QGroupBox(QStringLiteral("变量匹配预览"), this);
    auto* matchLayout = new QVBoxLayout(matchBox);
    m_matchTable = new QTableWidget(0, 4, matchBox);
    m_matchTable->setHorizontalHeaderLabels({QStringLiteral("历史变量"), QStringLiteral("匹配状态"),
                                             QStringLiteral("当前工程变量"), QStringLiteral("历史颜色")});
    m_matchTable->horizontalHeader()->setStretchLastSection(true);
    m_matchTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_matchTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_matchTable->setAlternatingRowColors(true);
    matchLayout->addWidget(m_matchTable);
    layout->addWidget(matchBox, 1);

    auto* optionBox = new QGroupBox(QStringLiteral("导入选项"), this);
    auto* optionLayout = new QVBoxLayout(optionBox);
    m_addMissingCheck =
        new QCheckBox(QStringLiteral("将缺失变量临时添加到Watch窗口（不保存到工程配置）"), optionBox);
    m_useHistoryColorsCheck = new QCheckBox(QStringLiteral("使用历史数据的颜色配置"), optionBox);
    m_addMissingCheck->setChecked(true);
    m_useHistoryColorsCheck->setChecked(true);
    optionLayout->addWidget(m_addMissingCheck);
    optionLayout->addWidget(m_useHistoryColorsCheck);
    layout->addWidget(optionBox);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    const char* style = "QPushButton { padding: 2px 10px; min-width: 50px; }";
    m_importButton = makeButton(QStringLiteral("导入"), style, this);
    m_cancelButton = makeButton(QStringLiteral("取消"), style, this);
    // Stays off until onFilePathChanged() has loaded a file that yields at least one table row.
    m_importButton->setEnabled(false);
    buttons->addWidget(m_importButton);
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);
}

void ImportDataDialog::setupConnections()
{
    connect(m_browseButton, &QPushButton::clicked, this, &ImportDataDialog::onBrowseButtonClicked);
    connect(m_importButton, &QPushButton::clicked, this, &ImportDataDialog::onImportButtonClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &ImportDataDialog::onCancelButtonClicked);
    // textChanged fires for typing as well as for setText(), so browsing needs no loading code of
    // its own. It also means that each typed character makes the dialog try the path as it then
    // stands.
    connect(m_filePathEdit, &QLineEdit::textChanged, this, &ImportDataDialog::onFilePathChanged);
}

bool ImportDataDialog::addMissingVariables() const { return m_addMissingCheck->isChecked(); }

bool ImportDataDialog::useHistoryColors() const { return m_useHistoryColorsCheck->isChecked(); }

// showFileInfo() and updateVariableMatchTable() both ask here, so the count and the rows leave out
// the same channel.
bool ImportDataDialog::isEventCoordinatesChannel(const QString& name) const
{
    return name == QLatin1String(kEventCoordinates);
}

// The start folder comes from the current workspace and is written back after a choice. Without a
// workspace browsing still works, but starts in the home folder and remembers nothing.
void ImportDataDialog::onBrowseButtonClicked()
{
    Workspace* workspace = ProjectManager::instance()->currentWorkspace();
    QString start;
    if (workspace) {
        start = workspace->lastImportPath();
        Logger::logDebug(QStringLiteral("[ImportDataDialog] Loaded last import path from workspace: %1").arg(start));
    } else {
        Logger::logWarning(QStringLiteral("[ImportDataDialog] Current workspace is null, cannot load last import path"));
    }
    const QFileInfo startInfo(start);
    // Covers a first use, a folder deleted since, and a remembered path that is a file.
    if (start.isEmpty() || !startInfo.exists() || !startInfo.isDir()) start = QDir::homePath();
    start = QDir::cleanPath(QDir(start).absolutePath());

    const QString chosen = QFileDialog::getOpenFileName(
        this, QStringLiteral("选择数据文件"), start,
        QStringLiteral("数据文件 (*.xcpdata *.mf4 *.csv);;XCP数据文件 (*.xcpdata);;MDF4文件 (*.mf4);;CSV文件 (*.csv);;"
                       "所有文件 (*)"));
    // Cancelling leaves the path field, the preview and the remembered folder as they were.
    if (chosen.isEmpty()) return;
    // This runs onFilePathChanged() before it returns, so the preview is already up to date on the
    // next line. Choosing the path that is already in the field emits no signal and does not load
    // the file again. The folder is remembered below even if the file could not be parsed.
    m_filePathEdit->setText(chosen);
    const QString folder = QFileInfo(chosen).absolutePath();
    if (workspace) {
        workspace->setLastImportPath(folder);
        Logger::logDebug(QStringLiteral("[ImportDataDialog] Saved import path to workspace: %1").arg(folder));
    } else {
        Logger::logWarning(QStringLiteral("[ImportDataDialog] Cannot save import path - workspace is null"));
    }
}

// Takes away the preview and locks the import button, so the rows of one file cannot be imported
// under the path of another. The name field is left alone.
void ImportDataDialog::resetUI()
{
    m_matchTable->setRowCount(0);
    m_matchInfos.clear();
    m_channelData.clear();
    m_importButton->setEnabled(false);
    m_infoLabel->setText(QStringLiteral("请选择数据文件"));
    m_infoLabel->setStyleSheet(inkStyle(Qt::gray));
}

void ImportDataDialog::onFilePathChanged(const QString& path)
{
    // Must come first: on an empty or unreadable path the method returns early, and nothing of the
    // previous file may stay on show.
    resetUI();
    if (path.isEmpty()) return;
    if (!parseDataFile(path)) {
        // A CSV file names why it is refused (not text, a time unit not known).
        const QString refusal = XcpData::detectFileFormat(path) == XcpData::FormatCsv ? CsvLoader::refusalOfFile(path)
                                                                                     : QString();
        m_infoLabel->setText(refusal.isEmpty() ? QStringLiteral("无法解析数据文件，请检查文件格式")
                                               : QStringLiteral("无法解析数据文件：%1").arg(refusal));
        m_infoLabel->setStyleSheet(refusalStyle());
        return;
    }
    // A name already in the field is kept, whether the user typed it or an earlier file proposed
    // it.
    if (m_nameEdit->text().isEmpty()) m_nameEdit->setText(m_dataName);
    showFileInfo();
    updateVariableMatchTable();
    // No rows means nothing to import. That happens when there is no project, when the file has no
    // channels, and when its only channel is EventCoordinates.
    m_importButton->setEnabled(!m_matchInfos.isEmpty());
}

// The members are written only after load() succeeded, so a refused file never leaves them half
// filled. The data set is destroyed on return, so whatever the later steps or the getters need has
// to be copied here.
bool ImportDataDialog::parseDataFile(const QString& path)
{
    XcpData file(nullptr);
    if (!file.load(path)) return false;
    m_dataId = file.id();
    m_dataName = file.name();
    m_dataType = quint32(file.type());
    m_creationTime = file.creationTime();
    m_targetObject = file.targetObject();
    m_elfFilePath = file.elfFilePath();
    m_mainDataId = file.mainDataId();
    m_mainDataName = file.mainDataName();
    m_channelData = file.channelData();
    m_selectedFilePath = path;
    return true;
}

// Shows what parseDataFile() stored, so it may only run after a successful parse. A type other
// than Main is presented as event data.
void ImportDataDialog::showFileInfo()
{
    const QString created = m_creationTime.toString(QLatin1String(kDateFormat));
    QString text;
    if (m_dataType == quint32(XcpDataType::Main)) {
        text = QStringLiteral("原始名称: %1\n创建时间: %2\n数据类型: %3\n通道数量: %4")
                   .arg(m_dataName, created, QStringLiteral("主波形"))
                   .arg(m_channelData.size());
    } else {
        // EventCoordinates is left out here, so an event file with 5 channels including that one
        // shows 4. The main waveform text above gives the full number of channels.
        int variables = 0;
        for (auto it = m_channelData.constBegin(); it != m_channelData.constEnd(); ++it)
            if (!isEventCoordinatesChannel(it.key())) ++variables;
        // Only the first 8 characters of the id are shown, so "abcdef123456" appears as
        // "abcdef12...".
        const QString mainData =
            m_mainDataId.isEmpty() ? QStringLiteral("无") : m_mainDataId.left(8) + QStringLiteral("...");
        text = QStringLiteral("原始名称: %1\n创建时间: %2\n数据类型: %3\n变量通道数: %4\n关联主数据: %5")
                   .arg(m_dataName, created, QStringLiteral("事件"))
                   .arg(variables)
                   .arg(mainData);
    }
    m_infoLabel->setText(text);
    // In the theme's own text colour: black would not read on a dark one.
    m_infoLabel->setStyleSheet(QString());
}

// Compares the channel names with the paths of the project's watch variables and fills
// m_matchInfos and the table together, so entry i describes row i. The caller uses the emptiness
// of m_matchInfos to decide on the import button.
void ImportDataDialog::updateVariableMatchTable()
{
    m_matchInfos.clear();
    m_matchTable->setRowCount(0);
    if (!m_project) return;
    // Collected once up front, so that each channel costs one lookup instead of a pass over all
    // watch variables.
    QSet<QString> paths;
    for (const QVariantMap& variable : m_project->watchVariables())
        paths.insert(variable.value(QStringLiteral("path")).toString());
    // QMap iterates in key order, so the rows are sorted by channel name and not by their order in
    // the file.
    for (auto it = m_channelData.constBegin(); it != m_channelData.constEnd(); ++it) {
        if (isEventCoordinatesChannel(it.key())) continue;
        VariableMatchInfo info;
        info.historyVariable = it.key();
        // The comparison is exact. With a watch path "motor.speed", the channel "motor.speed"
        // matches, while "Motor.speed" counts as missing and shows "--".
        info.matched = paths.contains(it.key());
        info.currentVariable = info.matched ? it.key() : QStringLiteral("--");
        info.historyColor = it->color;
        info.historyVisible = it->visible;
        m_matchInfos.append(info);

        const int row = m_matchTable->rowCount();
        m_matchTable->insertRow(row);
        m_matchTable->setItem(row, 0, new QTableWidgetItem(info.historyVariable));
        auto* status = new QTableWidgetItem(info.matched ? QStringLiteral("✓ 匹配") : QStringLiteral("✗ 缺失"));
        status->setForeground(QColor(info.matched ? QStringLiteral("green") : QStringLiteral("orange")));
        m_matchTable->setItem(row, 1, status);
        m_matchTable->setItem(row, 2, new QTableWidgetItem(info.currentVariable));
        // This cell has no text: the background alone shows the channel's stored colour.
        auto* colour = new QTableWidgetItem();
        colour->setBackground(info.historyColor);
        m_matchTable->setItem(row, 3, colour);
    }
    // Done after the loop because the widths depend on the cell contents.
    m_matchTable->resizeColumnsToContents();
}

void ImportDataDialog::onImportButtonClicked()
{
    if (!validateImport()) return;
    // Stores what checkedName() returns instead of the raw field text, so the caller gets the form
    // of the name that passed validation.
    m_importedDataName = DataNameRules::checkedName(m_nameEdit->text());
    accept();
}

void ImportDataDialog::onCancelButtonClicked() { reject(); }

// The checks run in order and stop at the first failure, so the user sees one message at a time.
// One matched channel is enough to go on. With no match the import passes only if missing
// variables are to be added: 0 of 3 matched passes with the box ticked and is refused without it.
bool ImportDataDialog::validateImport()
{
    // Returns false so that a check can show its message and fail in a single return statement.
    auto warn = [this](const QString& text) {
        QMessageBox::warning(this, QStringLiteral("警告"), text, QMessageBox::Ok);
        return false;
    };
    if (m_selectedFilePath.isEmpty()) return warn(QStringLiteral("请选择数据文件"));
    if (m_nameEdit->text().isEmpty()) return warn(QStringLiteral("请输入数据名称"));
    // The importer may name the copied file after it: only a plain file name passes.
    QString reason;
    if (DataNameRules::checkedName(m_nameEdit->text(), &reason).isEmpty())
        return warn(QStringLiteral("名称无效：%1").arg(reason));
    // qAsConst keeps the loop from detaching the implicitly shared list, which would copy it.
    for (const VariableMatchInfo& info : qAsConst(m_matchInfos))
        if (info.matched) return true;
    if (addMissingVariables()) return true;
    return warn(QStringLiteral("没有匹配的变量，且未选择添加缺失变量。\n请勾选\"%1\"选项，或选择其他数据文件。")
                    .arg(QString::fromUtf8(kAddMissingLabel)));
}
