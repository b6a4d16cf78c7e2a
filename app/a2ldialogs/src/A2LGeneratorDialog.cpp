/*
 * Lets the user choose variables read from an ELF file and writes an A2L file for the chosen ones.
 * The reader fills m_elfVariables, the table shows one row per entry with a check box, and the
 * ticked rows are mapped back to entries by position, so list and table must be rebuilt together.
 * Preview and generation start from the same form settings and selection; preview hands them to a
 * throwaway generator, while generation uses the member one, whose signals drive the progress bar
 * and the status line. Generation also needs a leave for the target path, obtained before the
 * member generator is touched.
 */
#include "a2ldialogs/A2LGeneratorDialog.h"

#include "a2ldialogs/ElfVariableReader.h"
#include "filesaving/FileSaving.h"
#include "foundation/DoneTexts.h"

#include <QCheckBox>
#include <QDebug>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

// The order must match the header labels set in createVariablesGroup; ColumnCount stays last
// because it gives the table its number of columns.
enum Column { ColumnCheck = 0, ColumnName, ColumnType, ColumnAddress, ColumnSize, ColumnCount };

// A cell widget is stretched over its whole cell, so the box sits in a holder whose layout centres
// it. The box starts ticked, which makes a freshly filled table mean "all variables chosen". The
// holder has no parent here; the table takes ownership in setCellWidget.
QWidget* centredCheckBox()
{
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignCenter);
    auto* box = new QCheckBox;
    box->setChecked(true);
    layout->addWidget(box);
    return holder;
}

} // namespace

// The generator is a child of the dialog and lives as long as it does, so one instance serves
// repeated attempts. setupUi has to run before the fields are filled and the statistics updated,
// since it creates those widgets.
A2LGeneratorDialog::A2LGeneratorDialog(const QString& projectName, QWidget* parent)
    : QDialog(parent), m_generator(new A2LGenerator(this)), m_projectName(projectName)
{
    setWindowTitle(QStringLiteral("从ELF生成A2L文件"));
    setMinimumSize(900, 700);
    setupUi();
    // Never smaller than the rows need, or the fields are drawn over each other.
    setMinimumSize(minimumSize().expandedTo(layout()->minimumSize()));
    m_projectEdit->setText(projectName);
    m_pathEdit->setText(suggestDefaultSavePath());
    connect(m_generator, &A2LGenerator::generationProgress, this, &A2LGeneratorDialog::onGenerationProgress);
    connect(m_generator, &A2LGenerator::generationFinished, this, &A2LGeneratorDialog::onGenerationFinished);
    connect(m_generator, &A2LGenerator::generationWarning, this, &A2LGeneratorDialog::onGenerationWarning);
    updateStatistics();
}

// No ELF path is set on this way in, so the table starts empty. With a null parent the caller has
// to delete the dialog.
A2LGeneratorDialog* A2LGeneratorDialog::createFromProject(const QString& projectName, QWidget* parent)
{
    return new A2LGeneratorDialog(projectName, parent);
}

A2LGeneratorDialog* A2LGeneratorDialog::createFromElfFile(const QString& elfPath, QWidget* parent)
{
    // The project name is the file name up to its first dot: "motor.v2.elf" gives "motor". A name
    // that begins with a dot gives an empty text, for which suggestDefaultSavePath falls back to
    // "generated".
    const QString baseName = QFileInfo(elfPath).fileName().section(QLatin1Char('.'), 0, 0);
    auto* dialog = new A2LGeneratorDialog(baseName, parent);
    dialog->m_elfFilePath = elfPath;
    // Loading writes to the table and the status line, so it comes after construction. A file that
    // cannot be read still yields a usable dialog, with the reason in its status line.
    dialog->onLoadElfFile();
    return dialog;
}

void A2LGeneratorDialog::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(10, 10, 10, 10);
    // The configuration and the options side by side: stacked, the dialog
    // needs more height than a 1366 × 768 screen has.
    auto* settings = new QHBoxLayout;
    settings->addWidget(createConfigGroup(), 3);
    settings->addWidget(createOptionsGroup(), 2);
    layout->addLayout(settings);
    layout->addWidget(createVariablesGroup(), 1);
    layout->addWidget(createOutputGroup());
    m_progress = new QProgressBar;
    // The range is a percentage, the unit onGenerationProgress computes in.
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(true);
    layout->addWidget(m_progress);
    m_statusLabel = new QLabel(QStringLiteral("就绪"));
    layout->addWidget(m_statusLabel);

    auto* buttons = new QDialogButtonBox;
    QPushButton* preview = buttons->addButton(QStringLiteral("预览"), QDialogButtonBox::ActionRole);
    QPushButton* generate = buttons->addButton(QStringLiteral("生成A2L"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    // The accept role would close the dialog before the file is written:
    // the buttons are connected by hand instead of through the box.
    connect(preview, &QPushButton::clicked, this, &A2LGeneratorDialog::onPreview);
    connect(generate, &QPushButton::clicked, this, &A2LGeneratorDialog::onGenerate);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QWidget* A2LGeneratorDialog::createConfigGroup()
{
    auto* group = new QGroupBox(QStringLiteral("基本配置"));
    auto* form = new QFormLayout(group);
    m_moduleEdit = new QLineEdit(QStringLiteral("GeneratedModule"));
    m_projectEdit = new QLineEdit;
    m_versionEdit = new QLineEdit(QStringLiteral("1.0"));
    m_unitEdit = new QLineEdit(QStringLiteral("-"));
    m_prefixEdit = new QLineEdit;
    m_prefixEdit->setPlaceholderText(QStringLiteral("如: g_ (可选)"));
    form->addRow(QStringLiteral("模块名称:"), m_moduleEdit);
    form->addRow(QStringLiteral("项目名称:"), m_projectEdit);
    form->addRow(QStringLiteral("版本号:"), m_versionEdit);
    form->addRow(QStringLiteral("默认单位:"), m_unitEdit);
    form->addRow(QStringLiteral("变量前缀过滤:"), m_prefixEdit);
    return group;
}

QWidget* A2LGeneratorDialog::createOptionsGroup()
{
    auto* group = new QGroupBox(QStringLiteral("生成选项"));
    auto* layout = new QVBoxLayout(group);
    m_measurementCheck = new QCheckBox(QStringLiteral("生成 MEASUREMENT (测量变量)"));
    m_measurementCheck->setChecked(true);
    m_characteristicCheck = new QCheckBox(QStringLiteral("生成 CHARACTERISTIC (标定参数)"));
    m_physicalNameCheck = new QCheckBox(QStringLiteral("使用变量名作为物理名称"));
    m_physicalNameCheck->setChecked(true);
    layout->addWidget(m_measurementCheck);
    layout->addWidget(m_characteristicCheck);
    layout->addWidget(m_physicalNameCheck);
    return group;
}

QWidget* A2LGeneratorDialog::createVariablesGroup()
{
    auto* group = new QGroupBox(QStringLiteral("变量列表"));
    auto* layout = new QVBoxLayout(group);
    auto* row = new QHBoxLayout;
    auto* selectAll = new QPushButton(QStringLiteral("全选"));
    auto* invert = new QPushButton(QStringLiteral("反选"));
    auto* refresh = new QPushButton(QStringLiteral("刷新"));
    row->addWidget(selectAll);
    row->addWidget(invert);
    row->addStretch();
    row->addWidget(refresh);
    layout->addLayout(row);
    connect(selectAll, &QPushButton::clicked, this, &A2LGeneratorDialog::onSelectAllVariables);
    connect(invert, &QPushButton::clicked, this, &A2LGeneratorDialog::onInvertSelection);
    connect(refresh, &QPushButton::clicked, this, &A2LGeneratorDialog::onRefreshVariables);

    m_table = new QTableWidget(0, ColumnCount);
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("选择"), QStringLiteral("变量名"), QStringLiteral("类型"), QStringLiteral("地址"), QStringLiteral("大小")});
    // The name column takes the spare width, as path texts of nested members can be long; the
    // others shrink to their contents.
    for (int c = 0; c < ColumnCount; ++c)
        m_table->horizontalHeader()->setSectionResizeMode(
            c, c == ColumnName ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setAlternatingRowColors(true);
    m_table->setMinimumHeight(120);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &A2LGeneratorDialog::onVariableSelectionChanged);
    layout->addWidget(m_table);
    m_statisticsLabel = new QLabel(QStringLiteral("共 0 个变量"));
    layout->addWidget(m_statisticsLabel);
    return group;
}

QWidget* A2LGeneratorDialog::createOutputGroup()
{
    auto* group = new QGroupBox(QStringLiteral("输出配置"));
    auto* layout = new QHBoxLayout(group);
    m_pathEdit = new QLineEdit;
    m_pathEdit->setPlaceholderText(QStringLiteral("选择A2L文件保存路径"));
    auto* browse = new QPushButton(QStringLiteral("浏览..."));
    layout->addWidget(m_pathEdit, 1);
    layout->addWidget(browse);
    connect(browse, &QPushButton::clicked, this, &A2LGeneratorDialog::onBrowseSavePath);
    return group;
}

// Reads the form afresh at each call, so preview and generation follow the latest edits. The texts
// are passed on as typed, without trimming or checks.
A2LGenerationConfig A2LGeneratorDialog::getConfigFromUI() const
{
    A2LGenerationConfig config;
    config.moduleName = m_moduleEdit->text();
    config.projectName = m_projectEdit->text();
    config.version = m_versionEdit->text();
    config.defaultUnit = m_unitEdit->text();
    config.variablePrefixFilter = m_prefixEdit->text();
    config.generateMeasurements = m_measurementCheck->isChecked();
    config.generateCharacteristics = m_characteristicCheck->isChecked();
    config.useVariableNameAsPhysicalName = m_physicalNameCheck->isChecked();
    return config;
}

// Uses the name given at construction, not later edits of the project field. With the name "motor"
// and the folder "/work" the result is "/work/motor.a2l"; without a folder it lies in the home
// directory.
QString A2LGeneratorDialog::suggestDefaultSavePath() const
{
    const QString base = m_projectName.isEmpty() ? QStringLiteral("generated") : m_projectName;
    const QString folder = m_saveFolder.isEmpty() ? QDir::homePath() : m_saveFolder;
    return QDir(folder).absoluteFilePath(base + QStringLiteral(".a2l"));
}

// Replaces whatever the path field holds, including a path the user typed or browsed to, so it
// belongs before the dialog is shown. An empty folder brings back the home directory.
void A2LGeneratorDialog::setSaveFolder(const QString& folder)
{
    m_saveFolder = folder;
    m_pathEdit->setText(suggestDefaultSavePath());
}

void A2LGeneratorDialog::onBrowseSavePath()
{
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("保存A2L文件"), m_pathEdit->text(),
                                                QStringLiteral("A2L文件 (*.a2l);;所有文件 (*.*)"));
    // An empty path means the user cancelled; the field keeps its former text.
    if (path.isEmpty()) return;
    // The dialog asked before it gave a file that is there, but only of the
    // name it gave: one with ".a2l" added is a name of the program's.
    if (path.endsWith(QLatin1String(".a2l"), Qt::CaseInsensitive)) m_dialogPath = path;
    else path += QStringLiteral(".a2l");
    m_pathEdit->setText(path);
}

// Reads the variables of the dialog's ELF file and lists them; a file that
// cannot be read leaves the list empty and says why in the status line.
void A2LGeneratorDialog::onLoadElfFile()
{
    // A dialog made from a project has no ELF file to read.
    if (m_elfFilePath.isEmpty()) return;
    QString error;
    if (!elfvariables::read(m_elfFilePath, &m_elfVariables, &error)) {
        m_statusLabel->setText(error);
        // The table is rebuilt on failure too, so that no row of an earlier load outlives the
        // entry it stood for.
        populateVariableTable();
        return;
    }
    m_statusLabel->setText(QStringLiteral("已加载ELF文件: %1").arg(m_elfFilePath));
    populateVariableTable();
}

// Reads the ELF file again, which picks up a rebuilt firmware. The rows are created anew with
// ticked boxes, so the user's earlier choice is lost.
void A2LGeneratorDialog::onRefreshVariables()
{
    if (!m_elfFilePath.isEmpty()) {
        onLoadElfFile();
        return;
    }
    populateVariableTable();
}

// The table's rows are the ELF file's variables by position; the generator
// gets only the chosen ones when it writes, so a failed generation leaves
// the rows and what they stand for unchanged.
void A2LGeneratorDialog::populateVariableTable()
{
    // Going through zero rows drops the old items and cell widgets before the new rows are made.
    m_table->setRowCount(0);
    m_table->setRowCount(m_elfVariables.size());
    for (int row = 0; row < m_elfVariables.size(); ++row) {
        const TElfVariableInfo& v = m_elfVariables[row];
        m_table->setCellWidget(row, ColumnCheck, centredCheckBox());
        auto* name = new QTableWidgetItem(v.name);
        name->setData(Qt::UserRole, v.name);
        m_table->setItem(row, ColumnName, name);
        m_table->setItem(row, ColumnType, new QTableWidgetItem(v.type));
        // Pads to eight hex digits, so 0x1000 shows the digits 00001000; a longer address is not
        // cut.
        m_table->setItem(row, ColumnAddress,
                         new QTableWidgetItem(QStringLiteral("0x%1").arg(v.address, 8, 16, QLatin1Char('0')).toUpper()));
        m_table->setItem(row, ColumnSize, new QTableWidgetItem(QString::number(v.size)));
    }
    updateStatistics();
}

// The cell holds the centring holder, not the box itself, hence the search among its children.
// Gives null for a row without a cell widget, which callers must check.
QCheckBox* A2LGeneratorDialog::rowCheckBox(int row) const
{
    QWidget* holder = m_table->cellWidget(row, ColumnCheck);
    return holder ? holder->findChild<QCheckBox*>() : nullptr;
}

// Row n stands for entry n of m_elfVariables: with rows 0 and 2 ticked, entries 0 and 2 come back
// in that order. Letting the table sort its rows would break this mapping and return the wrong
// variables.
QList<TElfVariableInfo> A2LGeneratorDialog::getSelectedVariables() const
{
    QList<TElfVariableInfo> selected;
    for (int row = 0; row < m_table->rowCount() && row < m_elfVariables.size(); ++row) {
        const QCheckBox* box = rowCheckBox(row);
        if (box && box->isChecked()) selected << m_elfVariables[row];
    }
    return selected;
}

// The total comes from the list and the chosen count from walking the boxes, so the table must
// exist and be filled first.
void A2LGeneratorDialog::updateStatistics()
{
    m_statisticsLabel->setText(
        QStringLiteral("共 %1 个变量, 已选择 %2 个").arg(m_elfVariables.size()).arg(getSelectedVariables().size()));
}

// Highlighted rows play no part in what is generated; the ticks alone decide that.
void A2LGeneratorDialog::onVariableSelectionChanged() { updateStatistics(); }

void A2LGeneratorDialog::onSelectAllVariables()
{
    // The count is refreshed once after the loop rather than per box.
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (QCheckBox* box = rowCheckBox(row)) box->setChecked(true);
    updateStatistics();
}

void A2LGeneratorDialog::onInvertSelection()
{
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (QCheckBox* box = rowCheckBox(row)) box->setChecked(!box->isChecked());
    updateStatistics();
}

void A2LGeneratorDialog::onPreview()
{
    // A separate generator with no signals connected keeps the preview from moving this dialog's
    // progress bar or status line, and leaves the member generator's variables alone.
    const auto previewer = std::make_unique<A2LGenerator>();
    previewer->setConfig(getConfigFromUI());
    previewer->addElfVariables(getSelectedVariables());
    const QString content = previewer->generateA2LContent();
    // An empty selection is not refused beforehand as in onGenerate; empty content is what counts
    // as failure here.
    if (content.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("预览失败"), QStringLiteral("无法生成A2L内容"));
        return;
    }
    // Lives on the stack: exec blocks until it is closed, and its child widgets go with it on
    // return.
    QDialog preview(this);
    preview.setWindowTitle(QStringLiteral("A2L内容预览"));
    preview.setMinimumSize(700, 500);
    auto* layout = new QVBoxLayout(&preview);
    auto* text = new QPlainTextEdit(content);
    text->setReadOnly(true);
    text->setFont(QFont(QStringLiteral("Consolas"), 10));
    layout->addWidget(text);
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(ok, &QDialogButtonBox::accepted, &preview, &QDialog::accept);
    layout->addWidget(ok);
    preview.exec();
}

// The path, the selection and the leave are checked in this order, so the user is not asked about
// replacing a file when there is nothing to write. Each refusal keeps the dialog open.
void A2LGeneratorDialog::onGenerate()
{
    const QString path = m_pathEdit->text().trimmed();
    if (path.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("保存路径为空"), QStringLiteral("请选择A2L文件保存路径"));
        return;
    }
    const QList<TElfVariableInfo> selected = getSelectedVariables();
    if (selected.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("未选择变量"), QStringLiteral("请至少选择一个变量"));
        return;
    }
    // The proposed "<project>.a2l" is the program's name: a file there (the
    // user's own A2L) is replaced only when the user says yes to it.
    const std::optional<userfile::Leave> leave = filesaving::leaveToWrite(
        this, path, path == m_dialogPath ? filesaving::Origin::SaveDialog : filesaving::Origin::Typed);
    // Without a leave nothing is generated, and the status line names the file left as it was.
    if (!leave) {
        m_statusLabel->setText(QStringLiteral("未生成: 未替换 %1").arg(path));
        return;
    }
    m_generator->setConfig(getConfigFromUI());
    // The generator keeps its variables between attempts; without clearing, a second try after a
    // failure would add the new selection to the old one.
    m_generator->clearVariables();
    m_generator->addElfVariables(selected);
    m_statusLabel->setText(QStringLiteral("正在生成A2L文件..."));
    m_progress->setValue(0);
    // On failure the dialog stays open with its choices for another try. No message is shown here
    // because onGenerationFinished has the error box.
    if (!m_generator->generateA2LFile(path, *leave)) return;
    QMessageBox::information(this, done::say(done::Claim::A2lGeneratedTitle, done::Heard::Confirmed),
                             done::say(done::Claim::A2lGenerated, done::Heard::Confirmed, {path}));
    // Closes the dialog only after the file was generated and the user has dismissed the message.
    accept();
}

void A2LGeneratorDialog::onGenerationProgress(int current, int total, const QString& message)
{
    // Widened to 64 bits because current * 100 overflows an int from 21474837 on. The division
    // drops the fraction, so 3 of 8 gives 37; a total below 1 shows 0 instead of dividing by zero.
    m_progress->setValue(total < 1 ? 0 : int(qint64(current) * 100 / total));
    m_statusLabel->setText(message);
}

void A2LGeneratorDialog::onGenerationFinished(bool success, const QString& message)
{
    // Sets the end state whatever the last progress step was. Only failure opens a box, since
    // onGenerate reports success itself and the user would otherwise get two messages.
    m_progress->setValue(success ? 100 : 0);
    m_statusLabel->setText(message);
    if (!success) QMessageBox::critical(this, done::say(done::Claim::A2lGeneratedTitle, done::Heard::Refused), message);
}

void A2LGeneratorDialog::onGenerationWarning(const QString& message)
{
    // Warnings go to the debug log alone; they neither stop the generation nor change what the
    // dialog shows.
    qDebug() << "[A2LGeneratorDialog] Warning:" << message;
}
