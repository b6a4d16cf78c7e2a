/*
 * Shows the measurements and characteristics of one A2L file as a tree, a table and raw text, and
 * exports them as CSV. loadA2LFile takes the modules from the shared A2LManager and flattens them
 * into m_allVariables, with m_characteristicFlags beside it holding the kind of each entry.
 * Changes of the search text or type box end in applyFilter, which rebuilds tree and table from
 * this stored data without asking the manager again. The raw text follows its own path: fillCode
 * reads it from disk on demand, and m_codeShown records whether that has happened for the current
 * file.
 */
#include "a2ldialogs/A2LViewer.h"

#include "a2l/A2LCsv.h"
#include "a2l/A2LManager.h"
#include "filesaving/FileSaving.h"
#include "foundation/Logger.h"
#include "foundation/DoneTexts.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextStream>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The values are tab indexes: getSelectedVariable casts currentIndex() to this type, so they must
// follow the order of the addTab calls in setupUi.
enum class ViewTab { Tree = 0, Table = 1, Code = 2 };

// The kinds the type box chooses among.
enum class KindFilter { All, Measurement, Characteristic };

// Pads to eight lower-case hex digits, so 0x1A2B reads "0x00001a2b" and addresses sort correctly
// as text.
QString addressText(quint32 address) { return QStringLiteral("0x%1").arg(address, 8, 16, QLatin1Char('0')); }
// Keeps six significant digits and turns to exponent form beyond that: 1234567 gives
// "1.23457e+06". The table and the CSV export both carry limits in this rounded form.
QString number(float value) { return QString::number(double(value), 'g', 6); }

// The row has no parent yet, so the caller must hand it to a module item, which then owns it.
// Column 0 keeps the whole variable under Qt::UserRole, where getSelectedVariable finds it again;
// the visible texts are never parsed back.
QTreeWidgetItem* variableItem(const TA2LVariable& v, const QIcon& icon)
{
    auto* item = new QTreeWidgetItem({v.name, v.longName, addressText(v.address), v.dataType, v.unit});
    item->setIcon(0, icon);
    item->setData(0, Qt::UserRole, QVariant::fromValue(v));
    return item;
}

} // namespace

A2LViewer::A2LViewer(QWidget* parent) : QDialog(parent), m_registry(A2LManager::instance())
{
    setWindowTitle(QStringLiteral("A2L查看器"));
    setMinimumSize(800, 600);
    resize(1000, 700);
    setupUi();
}

void A2LViewer::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    auto* tools = new QHBoxLayout;
    m_searchEdit = new QLineEdit;
    m_searchEdit->setPlaceholderText(QStringLiteral("搜索变量..."));
    m_searchEdit->setClearButtonEnabled(true);
    m_typeBox = new QComboBox;
    // Each entry carries its KindFilter as item data, and the filter reads that data, so labels
    // and order can change without touching passes().
    m_typeBox->addItem(QStringLiteral("全部"), int(KindFilter::All));
    m_typeBox->addItem(QStringLiteral("MEASUREMENT"), int(KindFilter::Measurement));
    m_typeBox->addItem(QStringLiteral("CHARACTERISTIC"), int(KindFilter::Characteristic));
    auto* refresh = new QPushButton(QStringLiteral("刷新"));
    auto* exportButton = new QPushButton(QStringLiteral("导出"));
    tools->addWidget(m_searchEdit);
    tools->addWidget(m_typeBox);
    tools->addStretch();
    tools->addWidget(refresh);
    tools->addWidget(exportButton);
    layout->addLayout(tools);

    m_tabs = new QTabWidget;
    m_tree = new QTreeWidget;
    m_tree->setHeaderLabels({QStringLiteral("名称"), QStringLiteral("物理名称"), QStringLiteral("地址"),
                             QStringLiteral("类型"), QStringLiteral("单位")});
    const int widths[] = {200, 150, 100, 100, 80};
    for (int c = 0; c < 5; ++c) m_tree->setColumnWidth(c, widths[c]);
    m_tree->setAlternatingRowColors(true);
    m_tabs->addTab(m_tree, QStringLiteral("树形视图"));

    m_table = new QTableWidget(0, 8);
    m_table->setHorizontalHeaderLabels({QStringLiteral("变量名"), QStringLiteral("物理名称"), QStringLiteral("模块"),
                                        QStringLiteral("地址"), QStringLiteral("类型"), QStringLiteral("单位"),
                                        QStringLiteral("转换方法"), QStringLiteral("量程")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setAlternatingRowColors(true);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_tabs->addTab(m_table, QStringLiteral("表格视图"));

    m_code = new QPlainTextEdit;
    m_code->setReadOnly(true);
    m_code->setFont(QFont(QStringLiteral("Consolas"), 10));
    m_code->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_tabs->addTab(m_code, QStringLiteral("代码视图"));
    layout->addWidget(m_tabs, 1);

    m_statusLabel = new QLabel(QStringLiteral("就绪"));
    layout->addWidget(m_statusLabel);

    // Connected only after all widgets exist. Adding the first entry to the type box already
    // changes its current index, and a slot run at that point would reach a tree and table not yet
    // created.
    connect(m_searchEdit, &QLineEdit::textChanged, this, &A2LViewer::onSearchTextChanged);
    connect(m_typeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &A2LViewer::onViewModeChanged);
    connect(refresh, &QPushButton::clicked, this, &A2LViewer::onRefreshClicked);
    connect(exportButton, &QPushButton::clicked, this, &A2LViewer::onExportClicked);
    connect(m_table, &QTableWidget::doubleClicked, this, &A2LViewer::onVariableDoubleClicked);
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] {
        // Without the m_codeShown test each return to this tab would read the file again; an empty
        // m_currentFile means nothing has been asked for yet.
        if (m_tabs->currentWidget() == m_code && !m_codeShown && !m_currentFile.isEmpty()) fillCode();
    });
}

bool A2LViewer::loadA2LFile(const QString& pathOrKey)
{
    // Only the file name is kept, as the manager's key: "/data/x.a2l" and "x.a2l" select the same
    // entry. Nothing is parsed here, so the file must already be known to the manager.
    m_currentFile = QFileInfo(pathOrKey).fileName();
    m_modules = m_registry->getModules(m_currentFile);
    m_allVariables.clear();
    m_characteristicFlags.clear();
    for (const TA2LModule& module : m_modules) {
        m_allVariables << module.measurements << module.characteristics;
        // Runs parallel to m_allVariables and must append in the same order as the line above. A
        // module with two measurements and one characteristic adds three variables and the flags
        // false, false, true.
        m_characteristicFlags.insert(m_characteristicFlags.size(), module.measurements.size(), false);
        m_characteristicFlags.insert(m_characteristicFlags.size(), module.characteristics.size(), true);
    }
    if (m_modules.isEmpty()) {
        logWarning(QStringLiteral("[A2LViewer] No modules found in %1").arg(m_currentFile));
        m_statusLabel->setText(QStringLiteral("警告: 未找到MODULE信息"));
        return false;
    }
    applyFilter();
    // Drops the text of the previous file. If the code tab is already in front, no tab change will
    // follow to trigger the reading, so it is done at once.
    m_codeShown = false;
    m_code->clear();
    if (m_tabs->currentWidget() == m_code) fillCode();
    setWindowTitle(QStringLiteral("A2L查看器 - %1").arg(m_currentFile));
    // With a filter active, applyFilter has just written the filtered count, which should stay
    // visible.
    if (!filtering())
        m_statusLabel->setText(
            QStringLiteral("已加载: %1个MODULE, %2个变量").arg(m_modules.size()).arg(m_allVariables.size()));
    logInfo(QStringLiteral("[A2LViewer] Loaded %1 with %2 modules, %3 variables")
                .arg(m_currentFile)
                .arg(m_modules.size())
                .arg(m_allVariables.size()));
    return true;
}

bool A2LViewer::filtering() const
{
    // The text is not trimmed, so a single space already counts as a filter.
    return !m_searchEdit->text().isEmpty() || KindFilter(m_typeBox->currentData().toInt()) != KindFilter::All;
}

// Whether a variable of this kind passes the search text and the type box.
bool A2LViewer::passes(const TA2LVariable& v, bool characteristic) const
{
    // The kind is tested first; the text then needs to occur in only one of the two names, in any
    // case: "spd" finds "MotorSpd".
    const KindFilter kind = KindFilter(m_typeBox->currentData().toInt());
    if (kind == KindFilter::Measurement && characteristic) return false;
    if (kind == KindFilter::Characteristic && !characteristic) return false;
    const QString text = m_searchEdit->text();
    return text.isEmpty() || v.name.contains(text, Qt::CaseInsensitive) || v.longName.contains(text, Qt::CaseInsensitive);
}

// The tree and the table show the same variables: those that pass the
// search text and the type box; each module row counts what it shows.
void A2LViewer::applyFilter()
{
    // The tree walks the modules and the table the flat list, but both ask passes(), which keeps
    // their contents equal.
    fillTree();
    QList<TA2LVariable> matches;
    for (int i = 0; i < m_allVariables.size(); ++i)
        if (passes(m_allVariables[i], m_characteristicFlags.value(i))) matches << m_allVariables[i];
    fillTable(matches);
    if (filtering())
        m_statusLabel->setText(QStringLiteral("过滤: %1/%2个变量").arg(matches.size()).arg(m_allVariables.size()));
}

void A2LViewer::fillTree()
{
    m_tree->setUpdatesEnabled(false);
    m_tree->clear();
    // One icon for all rows of a kind: looking a file up per row costs more than the row.
    const QIcon measurement(QStringLiteral(":/icons/measurement.png"));
    const QIcon characteristic(QStringLiteral(":/icons/characteristic.png"));
    // Rows are assembled outside the widget and added in one call, so the view handles one
    // insertion instead of one per module.
    QList<QTreeWidgetItem*> top;
    for (const TA2LModule& module : m_modules) {
        QList<QTreeWidgetItem*> children;
        for (const TA2LVariable& v : module.measurements)
            if (passes(v, false)) children << variableItem(v, measurement);
        for (const TA2LVariable& v : module.characteristics)
            if (passes(v, true)) children << variableItem(v, characteristic);
        // A module without matches stays in the tree with a count of 0. This row holds no variable
        // under Qt::UserRole.
        auto* item = new QTreeWidgetItem({module.name, QStringLiteral("%1个变量").arg(children.size())});
        item->setIcon(0, QIcon(QStringLiteral(":/icons/folder.png")));
        item->addChildren(children);
        top << item;
    }
    m_tree->addTopLevelItems(top);
    // Must come after addTopLevelItems: expanding an item that belongs to no tree has no effect.
    for (QTreeWidgetItem* item : top) item->setExpanded(true);
    m_tree->setUpdatesEnabled(true);
}

void A2LViewer::fillTable(const QList<TA2LVariable>& variables)
{
    m_table->setUpdatesEnabled(false);
    // With sorting on, setItem could move a row as soon as its sort column is set, and the
    // remaining cells would land in a different row.
    m_table->setSortingEnabled(false);
    m_table->clearContents();
    m_table->setRowCount(variables.size());
    for (int row = 0; row < variables.size(); ++row) {
        const TA2LVariable& v = variables[row];
        // Eight texts in the order of the header labels; the loop below relies on that count. Both
        // limits share the last cell, for example "0 ~ 100".
        const QString cells[] = {v.name,     v.longName, v.moduleName,    addressText(v.address),
                                 v.dataType, v.unit,     v.compuMethod,
                                 QStringLiteral("%1 ~ %2").arg(number(v.lowerLimit), number(v.upperLimit))};
        for (int c = 0; c < 8; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // The first cell alone carries the variable, so a lookup must go through column 0
            // whichever cell is current.
            if (c == 0) item->setData(Qt::UserRole, QVariant::fromValue(v));
            m_table->setItem(row, c, item);
        }
    }
    // Fitting the columns measures every cell: for a long list the first
    // rows stand for the rest.
    m_table->horizontalHeader()->setResizeContentsPrecision(200);
    m_table->resizeColumnsToContents();
    m_table->setUpdatesEnabled(true);
}

// The raw text of a large file takes longer to lay out than the tree and
// the table together: it is read when its tab is first shown.
void A2LViewer::fillCode()
{
    // Set before the file is opened, so a file that cannot be read shows its message once and is
    // not tried again on each tab change. The next loadA2LFile clears the flag.
    m_codeShown = true;
    // m_currentFile is a bare name, so the path on disk has to come from the manager.
    QFile file(m_registry->getA2LFileReference(m_currentFile).originalPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        m_code->setPlainText(QStringLiteral("无法打开A2L文件"));
        return;
    }
    QTextStream in(&file);
    m_code->setPlainText(in.readAll());
}

void A2LViewer::onSearchTextChanged(const QString& text) { filterVariables(text); }

void A2LViewer::filterVariables(const QString& text)
{
    // For a new text, setText emits textChanged, which calls this method again with text and edit
    // now equal; that second call does the filtering. Calling applyFilter here as well would fill
    // everything twice.
    if (m_searchEdit->text() != text) {
        m_searchEdit->setText(text); // filters through its own signal
        return;
    }
    applyFilter();
    // applyFilter writes a status only while filtering, so once the filter is removed the total
    // must replace the old filtered count.
    if (!filtering() && !m_modules.isEmpty())
        m_statusLabel->setText(
            QStringLiteral("已加载: %1个MODULE, %2个变量").arg(m_modules.size()).arg(m_allVariables.size()));
}

// A viewer opened before any file was loaded shows, on "刷新", the first
// file the registry has loaded since.
void A2LViewer::onRefreshClicked()
{
    // A file already shown is kept and loaded again from the manager; the loop then changes
    // nothing. Otherwise the first loaded key wins, and with none loaded the click does nothing.
    QString file = m_currentFile;
    for (const QString& key : m_registry->a2lFiles())
        if (file.isEmpty() && m_registry->isA2LFileLoaded(key)) file = key;
    if (!file.isEmpty()) loadA2LFile(file);
}

userfile::Result A2LViewer::exportCsv(const QString& path, const userfile::Leave& leave) const
{
    // Writes every variable of the file, whatever the filter shows. Unlike the table, the limits
    // take two columns, making nine per row in the order of the header below.
    QList<QStringList> rows;
    rows.reserve(m_allVariables.size());
    for (const TA2LVariable& v : m_allVariables)
        rows << QStringList{v.name,     v.longName, v.moduleName,         addressText(v.address),
                            v.dataType, v.unit,     v.compuMethod,        number(v.lowerLimit),
                            number(v.upperLimit)};
    return a2lcsv::write(path,
                         {QStringLiteral("变量名"), QStringLiteral("物理名称"), QStringLiteral("模块"),
                          QStringLiteral("地址"), QStringLiteral("类型"), QStringLiteral("单位"),
                          QStringLiteral("转换方法"), QStringLiteral("量程下限"), QStringLiteral("量程上限")},
                         rows, leave);
}

// The save dialog asks before it gives a file that is there.
void A2LViewer::onExportClicked()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出变量列表"), m_fileDialogFolder,
                                                      QStringLiteral("CSV文件 (*.csv);;文本文件 (*.txt)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    const userfile::Result written = exportCsv(path, userfile::Leave::confirmed());
    if (!written.ok()) {
        // The system's own text goes to the log, while the user gets the message built by
        // failureText.
        logWarning(QStringLiteral("[A2LViewer] Export to %1 failed: %2").arg(path, written.systemText));
        QMessageBox::warning(this, done::say(done::Claim::A2lExportedTitle, done::Heard::Refused),
                             filesaving::failureText(QStringLiteral("变量列表"), written));
        return;
    }
    QMessageBox::information(this, done::say(done::Claim::A2lExportedTitle, done::Heard::Confirmed),
                             QStringLiteral("已导出 %1 个变量到\n%2").arg(m_allVariables.size()).arg(path));
    logInfo(QStringLiteral("[A2LViewer] Exported %1 variables to %2").arg(m_allVariables.size()).arg(path));
}

TA2LVariable A2LViewer::getSelectedVariable() const
{
    // Returns the current row's variable, even if several table rows are selected. No current row,
    // a module row and the code tab all give a default-constructed TA2LVariable, so callers must
    // be ready for an empty one.
    switch (ViewTab(m_tabs->currentIndex())) {
    case ViewTab::Tree: {
        const QTreeWidgetItem* item = m_tree->currentItem();
        return item ? item->data(0, Qt::UserRole).value<TA2LVariable>() : TA2LVariable();
    }
    case ViewTab::Table: {
        // currentRow() is -1 when no cell is current.
        const int row = m_table->currentRow();
        const QTableWidgetItem* item = row >= 0 ? m_table->item(row, 0) : nullptr;
        return item ? item->data(Qt::UserRole).value<TA2LVariable>() : TA2LVariable();
    }
    case ViewTab::Code: break;
    }
    return {};
}

// Passes the edit's own text, so filterVariables skips setText and goes straight to filtering and
// the status line.
void A2LViewer::onViewModeChanged(int) { filterVariables(m_searchEdit->text()); }

// Double clicks choose nothing yet.
void A2LViewer::onVariableDoubleClicked(const QModelIndex&) {}
