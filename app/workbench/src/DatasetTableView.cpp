// The sample table of the compared data sets: one data set's channels or one
// channel of every data set, filled a page at a time.
#include "workbench/DatasetTableView.h"

#include "analysiscontract/IAnalysisService.h"
#include "foundation/Logger.h"

#include "DatasetLabel.h"
#include "DatasetRows.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolBar>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Shows samples of several data sets as rows of time and columns of values. Changes of source,
// mode, combo entry or row limit lead to refreshTable, which lets fillSingle or fillMulti read the
// series and build a Page, and showPage then draws it. Row times count from zero, and each column
// has an offset that turns a row time back into that series' own time stamp. The fills read the
// combos' current entries and m_rowLimit, so these must be up to date before a refresh.
constexpr int kWidth = 1000;
constexpr int kHeight = 600;
constexpr int kComboMinWidth = 150;
// A data set's name can be a long file name: its box grows to show it whole up
// to this width, beyond it the tooltip and the popup show it whole.
constexpr int kComboMaxWidth = 420;
// Holds the number behind a cell, apart from its displayed text.
constexpr int kSortKeyRole = Qt::UserRole;

QString modeName(DatasetTableView::ViewMode mode)
{
    return mode == DatasetTableView::MultiDataset ? QStringLiteral("多数据对比") : QStringLiteral("单数据列表");
}

// A cell that sorts by its number rather than its text ("5.000" before
// "10.000"); empty cells (NaN) go last in either order.
class NumberItem : public QTableWidgetItem {
public:
    // The key is the unrounded number, so 1.0000001 and 1.0000002 still sort apart although both
    // are shown as "1".
    NumberItem(const QString& text, double key) : QTableWidgetItem(text) { setData(kSortKeyRole, key); }

    bool operator<(const QTableWidgetItem& other) const override
    {
        const double a = data(kSortKeyRole).toDouble();
        const double b = other.data(kSortKeyRole).toDouble();
        // NaN needs its own branch: a plain < is false both ways, so NaN would count as equal to 2
        // and to 5 although 2 < 5, and sorting needs a consistent order.
        const bool aEmpty = std::isnan(a), bEmpty = std::isnan(b);
        if (!aEmpty && !bEmpty) return a < b;
        if (aEmpty && bEmpty) return false;
        // Qt sorts descending by asking the other way round: the empty cell
        // must be the larger one ascending and the smaller one descending.
        const QTableWidget* table = tableWidget();
        // An item that is not in a table has no header to ask and compares as in ascending order.
        const bool descending = table && table->horizontalHeader()->sortIndicatorOrder() == Qt::DescendingOrder;
        return descending ? aEmpty : bEmpty;
    }
};

} // namespace

DatasetTableView::DatasetTableView(IAnalysisService* service, QWidget* parent) : QMainWindow(parent), m_service(service)
{
    setWindowTitle(QStringLiteral("列表对比窗口"));
    resize(kWidth, kHeight);
    setupUI();
    logInfo(QStringLiteral("[DatasetTableView] 构造完成"));
}

DatasetTableView::~DatasetTableView() { logInfo(QStringLiteral("[DatasetTableView] 析构")); }

void DatasetTableView::setupUI()
{
    QToolBar* bar = addToolBar(QStringLiteral("视图"));
    bar->setMovable(false);
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    m_singleAction = bar->addAction(QStringLiteral("单数据列表"));
    m_singleAction->setCheckable(true);
    m_singleAction->setChecked(true);
    m_singleAction->setStatusTip(QStringLiteral("选定数据集，行=时间点，列=通道"));
    m_multiAction = bar->addAction(QStringLiteral("多数据对比"));
    m_multiAction->setCheckable(true);
    m_multiAction->setStatusTip(QStringLiteral("选定通道名，行=时间点，列=各数据集"));
    group->addAction(m_singleAction);
    group->addAction(m_multiAction);
    bar->addSeparator();

    auto makeCombo = [this] {
        auto* combo = new QComboBox(this);
        combo->setMinimumWidth(kComboMinWidth);
        combo->setMaximumWidth(kComboMaxWidth);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        connect(combo, &QComboBox::currentTextChanged, combo, &QComboBox::setToolTip);
        return combo;
    };
    // A widget placed in a toolbar is shown and hidden through the action that addWidget returns,
    // so the actions of labels and boxes are kept for setViewMode.
    m_datasetLabelAction = bar->addWidget(new QLabel(QStringLiteral(" 数据集: "), this));
    m_datasetCombo = makeCombo();
    m_datasetComboAction = bar->addWidget(m_datasetCombo);
    m_channelLabelAction = bar->addWidget(new QLabel(QStringLiteral(" 通道: "), this));
    m_channelCombo = makeCombo();
    m_channelComboAction = bar->addWidget(m_channelCombo);
    // Matches the single mode action checked above: the data set box is visible, the channel box
    // is not.
    m_channelLabelAction->setVisible(false);
    m_channelComboAction->setVisible(false);
    bar->addSeparator();
    m_refreshAction = bar->addAction(QStringLiteral("刷新"));
    m_refreshAction->setStatusTip(QStringLiteral("重新加载当前数据"));

    m_table = new QTableWidget(0, 0, this);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Rows start in time order; a header click sorts by that column.
    m_table->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    // Enabling sorting sorts at once by the header's indicator, which is why the indicator is set
    // first.
    m_table->setSortingEnabled(true);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    // The row numbers keep their room across but no padding above and below:
    // the theme's header padding would leave them less height than a line
    // of text in a row this low.
    m_table->verticalHeader()->setStyleSheet(QStringLiteral("QHeaderView::section { padding: 0px 4px; }"));
    setCentralWidget(m_table);

    m_hintLabel = new QLabel(this);
    m_rowLabel = new QLabel(this);
    m_loadMoreButton = new QPushButton(QStringLiteral("加载更多"), this);
    m_loadMoreButton->hide();
    statusBar()->addWidget(m_hintLabel, 1);
    // Permanent widgets stay visible while a status tip is shown; the hint, added as a normal
    // widget, is covered by it for that time.
    statusBar()->addPermanentWidget(m_rowLabel);
    statusBar()->addPermanentWidget(m_loadMoreButton);

    // Uses triggered, which setChecked does not emit, so setViewMode can update the check marks
    // without being called again.
    connect(m_singleAction, &QAction::triggered, this, &DatasetTableView::onSingleModeTriggered);
    connect(m_multiAction, &QAction::triggered, this, &DatasetTableView::onMultiModeTriggered);
    connect(m_datasetCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DatasetTableView::onDatasetComboChanged);
    connect(m_channelCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DatasetTableView::onChannelComboChanged);
    connect(m_refreshAction, &QAction::triggered, this, &DatasetTableView::onRefreshTriggered);
    connect(m_loadMoreButton, &QPushButton::clicked, this, &DatasetTableView::onLoadMoreTriggered);
    updateHint();
}

QString DatasetTableView::hintText() const { return m_hintLabel->text(); }

QString DatasetTableView::rowLabelText() const { return m_rowLabel->text(); }

// Counts the rows now in the table, which can be fewer than the total named in the row label.
int DatasetTableView::rowCount() const { return m_table ? m_table->rowCount() : 0; }

int DatasetTableView::columnCount() const { return m_table ? m_table->columnCount() : 0; }

double DatasetTableView::findClosestValue(const TSeries& series, double time)
{
    return datasetrows::findClosestValue(series, time);
}

// Six significant digits: 0.1234567 gives "0.123457" and 1234567 gives "1.23457e+06". NaN, the
// mark for "no sample here", gives an empty cell.
QString DatasetTableView::formatValue(double value)
{
    return std::isnan(value) ? QString() : QString::number(value, 'g', 6);
}

// Reads m_handleIds and m_viewMode, so it has to run after either of them changes.
void DatasetTableView::updateHint()
{
    m_hintLabel->setText(QStringLiteral("对比源: %1 个 | 模式: %2").arg(m_handleIds.size()).arg(modeName(m_viewMode)));
}

// The button is offered only while rows are held back: 500 of 1200 shows both numbers and the
// button, 1200 of 1200 shows the total alone. With no rows the label is blank.
void DatasetTableView::updateRowLimitLabel(qint64 shown, qint64 total)
{
    if (total == 0) {
        m_rowLabel->clear();
        m_loadMoreButton->hide();
    } else if (shown < total) {
        m_rowLabel->setText(QStringLiteral("已显示前 %1 行，共 %2 行").arg(shown).arg(total));
        m_loadMoreButton->show();
    } else {
        m_rowLabel->setText(QStringLiteral("共 %1 行").arg(total));
        m_loadMoreButton->hide();
    }
}

// Replaces the sources and starts again at the first page. Both combos are refilled before the
// refresh because the fills take the data set or channel from them. Without a service the old
// sources are kept.
void DatasetTableView::setComparisonSources(const QList<QString>& handleIds)
{
    if (!m_service) {
        logWarning(QStringLiteral("[DatasetTableView] service 为空，无法设置对比源"));
        return;
    }
    m_handleIds = handleIds;
    m_rowLimit = ROW_LIMIT_STEP;
    refillDatasetCombo();
    refillChannelCombo();
    refreshTable();
    updateHint();
    logInfo(QStringLiteral("[DatasetTableView] 设置对比源: %1 个").arg(handleIds.size()));
}

void DatasetTableView::refillDatasetCombo()
{
    if (!m_service) return;
    // Clearing and adding the first entry both change the current index; unblocked, each change
    // would fill the table from a half-built list.
    const QSignalBlocker blocker(m_datasetCombo);
    m_datasetCombo->clear();
    for (const QString& id : qAsConst(m_handleIds)) {
        const TDatasetInfo info = m_service->getDatasetInfo(TDataHandle{id});
        // An empty id in the info marks a handle the service has no data set for, so it gets no
        // entry.
        if (info.id.isEmpty()) continue;
        const QString label = workbench::datasetLabel(info, id);
        // The label is for reading and the id is the key, so two data sets with equal file names
        // remain distinct entries.
        m_datasetCombo->addItem(label, id);
        m_datasetCombo->setItemData(m_datasetCombo->count() - 1, label, Qt::ToolTipRole);
    }
    // The box's own tooltip update hangs on currentTextChanged, which is blocked here, so it is
    // set by hand.
    m_datasetCombo->setToolTip(m_datasetCombo->currentText());
}

// Offers the channels of the first source alone; a channel found only in a later source does not
// appear.
void DatasetTableView::refillChannelCombo()
{
    if (!m_service || m_handleIds.isEmpty()) return;
    const QSignalBlocker blocker(m_channelCombo);
    m_channelCombo->clear();
    for (const TChannelInfo& channel : m_service->getChannelList(TDataHandle{m_handleIds.first()})) {
        m_channelCombo->addItem(channel.name);
        m_channelCombo->setItemData(m_channelCombo->count() - 1, channel.name, Qt::ToolTipRole);
    }
    m_channelCombo->setToolTip(m_channelCombo->currentText());
}

// Asking for the current mode does nothing, so it also keeps the rows loaded so far. A real switch
// goes back to one page, and m_viewMode is set before the refresh because refreshTable chooses the
// fill by it.
void DatasetTableView::setViewMode(ViewMode mode)
{
    if (mode == m_viewMode) return;
    m_viewMode = mode;
    m_rowLimit = ROW_LIMIT_STEP;
    m_singleAction->setChecked(mode == SingleDataset);
    m_multiAction->setChecked(mode == MultiDataset);
    m_datasetLabelAction->setVisible(mode == SingleDataset);
    m_datasetComboAction->setVisible(mode == SingleDataset);
    m_channelLabelAction->setVisible(mode == MultiDataset);
    m_channelComboAction->setVisible(mode == MultiDataset);
    refreshTable();
    updateHint();
    logInfo(QStringLiteral("[DatasetTableView] 视图模式切换为: %1").arg(modeName(mode)));
}

void DatasetTableView::refreshTable()
{
    if (!m_service || !m_table) return;
    if (m_viewMode == SingleDataset)
        fillSingle();
    else
        fillMulti();
}

// Drops the columns as well as the rows, so no headers of the former page remain, and clears the
// row label and its button.
void DatasetTableView::emptyTable()
{
    const QSignalBlocker blocker(m_table);
    m_table->setRowCount(0);
    m_table->setColumnCount(0);
    updateRowLimitLabel(0, 0);
}

// One column per channel of the chosen data set. The rows are the union of all channels' time
// stamps: stamps 0, 10, 20 and 0, 15 give the rows 0, 10, 15, 20, and a channel without a sample
// at a row's time shows its nearest one within its span.
void DatasetTableView::fillSingle()
{
    if (m_datasetCombo->count() == 0) {
        emptyTable();
        return;
    }
    const QString id = m_datasetCombo->currentData().toString();
    if (id.isEmpty()) return;
    const TDataHandle handle{id};
    // Unlike the empty cases, a handle the service does not know leaves the present table contents
    // standing.
    if (m_service->getDatasetInfo(handle).id.isEmpty()) {
        logWarning(QStringLiteral("[DatasetTableView] 无效句柄: %1").arg(workbench::shortId(id)));
        return;
    }
    const QVector<TChannelInfo> channels = m_service->getChannelList(handle);
    if (channels.isEmpty()) {
        emptyTable();
        return;
    }
    Page page;
    page.headers << QStringLiteral("时间(ms)");
    // Starts at infinity so that the first stamp found replaces it. The origin is shared by the
    // whole data set, which keeps the channels' delays against each other: starts at 1000 and 1010
    // ms give an origin of 1000, and the second channel begins at row time 10.
    double origin = std::numeric_limits<double>::infinity();
    for (const TChannelInfo& channel : channels) {
        TSeries series = m_service->getChannelData(handle, channel.name, workbench::wholeChannel());
        // Trimmed before the first stamp is read, so a stamp without a value cannot set the origin
        // or add a row.
        datasetrows::keepCommonLength(series);
        if (!series.timeStampsMs.isEmpty()) origin = std::min(origin, series.timeStampsMs.first());
        page.headers << channel.name;
        page.columns << series;
    }
    // Still infinite means no channel has samples. Zero keeps the offsets finite, and the merge
    // then yields headers without rows.
    if (std::isinf(origin)) origin = 0.0;
    // Lookups use the data set's own time stamps: row time plus origin.
    page.offsets.fill(origin, page.columns.size());
    // The merge stores at most m_rowLimit times but counts them all, which gives the row label its
    // total.
    const datasetrows::RowTimes rows = datasetrows::mergeRowTimes(page.columns, origin, m_rowLimit);
    page.rowTimes = rows.times;
    page.total = rows.total;
    showPage(page);
}

// One column per data set for the chosen channel, aligned at each one's first sample. The first
// usable source sets the rows: with stamps 1000, 1010 in it and 5000, 5012 in the second, row time
// 10 reads the first at 1010 and the second at 5010, where the nearest sample is the one at 5012.
void DatasetTableView::fillMulti()
{
    // The handles are tested too, because refillChannelCombo leaves its old entries in place when
    // there are no sources.
    if (m_channelCombo->count() == 0 || m_handleIds.isEmpty()) {
        emptyTable();
        return;
    }
    const QString channel = m_channelCombo->currentText();
    Page page;
    page.headers << QStringLiteral("时间(ms)");
    for (const QString& id : qAsConst(m_handleIds)) {
        const TDatasetInfo info = m_service->getDatasetInfo(TDataHandle{id});
        if (info.id.isEmpty()) continue;
        TSeries series = m_service->getChannelData(TDataHandle{id}, channel, workbench::wholeChannel());
        datasetrows::keepCommonLength(series);
        // The channel is the same in every column, so the data set's label tells them apart.
        page.headers << QStringLiteral("[%1] %2").arg(workbench::datasetLabel(info, id), channel);
        // Each data set counts from its own first sample.
        page.offsets << (series.timeStampsMs.isEmpty() ? 0.0 : series.timeStampsMs.first());
        page.columns << series;
    }
    if (page.columns.isEmpty()) {
        emptyTable();
        return;
    }
    const TSeries& first = page.columns.first();
    page.total = first.timeStampsMs.size();
    // The minimum is taken in 64 bits and narrowed afterwards, when it is no larger than the row
    // limit.
    const int shown = int(std::min<qint64>(page.total, m_rowLimit));
    page.rowTimes.reserve(shown);
    for (int r = 0; r < shown; ++r) page.rowTimes << first.timeStampsMs.at(r) - page.offsets.first();
    showPage(page);
}

// Expects one offset per column and one header more than columns, for the time in column 0.
void DatasetTableView::showPage(const Page& page)
{
    const QSignalBlocker blocker(m_table);
    // With sorting on, a row could move as soon as its sort cell is set, and the remaining cells
    // for index r would land in another row.
    m_table->setSortingEnabled(false);
    m_table->clearContents();
    m_table->setColumnCount(page.headers.size());
    m_table->setHorizontalHeaderLabels(page.headers);
    m_table->setRowCount(page.rowTimes.size());
    for (int r = 0; r < page.rowTimes.size(); ++r) {
        const double t = page.rowTimes.at(r);
        m_table->setItem(r, 0, new NumberItem(QString::number(t, 'f', 3), t));
        for (int c = 0; c < page.columns.size(); ++c) {
            // Adding the offset back can miss the original stamp by a rounding error;
            // findClosestValue allows for that at the ends of the span, so first and last samples
            // are not lost.
            const double v = datasetrows::findClosestValue(page.columns.at(c), t + page.offsets.at(c));
            m_table->setItem(r, c + 1, new NumberItem(formatValue(v), v));
        }
    }
    // Sorts the new rows by the header's current indicator, so a chosen order carries over. Only
    // the loaded rows take part, not those still held back.
    m_table->setSortingEnabled(true);
    // Runs after the fill, since the widths are measured from the cells.
    m_table->resizeColumnsToContents();
    updateRowLimitLabel(page.rowTimes.size(), page.total);
}

void DatasetTableView::onSingleModeTriggered() { setViewMode(SingleDataset); }

void DatasetTableView::onMultiModeTriggered() { setViewMode(MultiDataset); }

void DatasetTableView::onDatasetComboChanged(int index)
{
    // The index is -1 when the box has no current entry. The row limit is not reset here, so rows
    // gained by loading more carry over to the next data set.
    if (index >= 0) refreshTable();
}

void DatasetTableView::onChannelComboChanged(int index)
{
    if (index >= 0) refreshTable();
}

// Reads the data again from the service and falls back to the first page; the entries in the boxes
// stay as they are.
void DatasetTableView::onRefreshTriggered()
{
    m_rowLimit = ROW_LIMIT_STEP;
    refreshTable();
    logInfo(QStringLiteral("[DatasetTableView] 手动刷新"));
}

// Raises the limit and builds the page again from its first row instead of appending, so after two
// clicks up to three steps of rows are read and drawn.
void DatasetTableView::onLoadMoreTriggered()
{
    m_rowLimit += ROW_LIMIT_STEP;
    refreshTable();
    logInfo(QStringLiteral("[DatasetTableView] 加载更多，当前显示行数上限: %1").arg(m_rowLimit));
}

void DatasetTableView::closeEvent(QCloseEvent* event)
{
    logInfo(QStringLiteral("[DatasetTableView] 关闭事件（仅隐藏）"));
    // Accepting the event hides the window. A widget is deleted on close only with
    // WA_DeleteOnClose, which this class does not set, so table, mode and row limit are still
    // there when it is shown again.
    event->accept();
}
