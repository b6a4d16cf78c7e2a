// The side-by-side compare window: one waveform view per data set, their
// arrangement, and the coupling of their time axes without echoes.
#include "workbench/CompareWindow.h"

#include "analysiscontract/IAnalysisService.h"
#include "analysisengines/ComparisonDataMerger.h"
#include "data/XcpData.h"
#include "foundation/Logger.h"
#include "panels/MultiVarParamWindow.h"
#include "waveform/WaveformWidget.h"
#include "windowfit/WindowFit.h"

#include "DatasetLabel.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 800;
constexpr int kGridMargin = 4;
constexpr int kGridSpacing = 4;
constexpr int kBoxMargin = 2;
// With the layout's margins these minimums add up to the container's minimum size. A tall stack
// therefore makes the scroll area scroll instead of squeezing each view below 200 pixels of
// height.
constexpr int kViewMinWidth = 300;
constexpr int kViewMinHeight = 200;
// Also taken as the number of rows when the grid is stretched, so it has to agree with
// GRID_CAPACITY (2 x 2 = 4) and with the "2×2" and "4" written out in the texts.
constexpr int kGridColumns = 2;

QString layoutName(CompareWindow::LayoutMode mode)
{
    return mode == CompareWindow::Grid ? QStringLiteral("2×2 网格") : QStringLiteral("1×N 垂直");
}

// A channel's colour as the data set describes it; an invalid colour when it
// names none (giveDistinctColours then gives it one).
QColor channelColor(const QVariantMap& metadata)
{
    const auto it = metadata.constFind(QStringLiteral("color"));
    if (it == metadata.constEnd()) return QColor();
    // A stored value that cannot become a QColor counts as no colour, just like a missing entry.
    return it->canConvert<QColor>() ? it->value<QColor>() : QColor();
}

// Every curve of a view in a colour of its own: a channel keeps the colour
// its data set gives it unless an earlier channel (in name order) has it; a
// channel without one, or with a taken one, gets the first palette colour no
// channel has, in name order, as the main window's variable table colours them.
void giveDistinctColours(QMap<QString, XcpChannelArrays>& channels)
{
    // Two passes: the colours that channels keep are all collected before the first palette colour
    // is handed out, so a replacement cannot take a colour that a later channel names. With a =
    // red, b = red and c = blue, a and c keep theirs and b gets the first palette colour that is
    // neither red nor blue.
    QList<QColor> used;
    // Pointers into the map stay good because nothing is inserted or removed before the second
    // pass has used them.
    QList<XcpChannelArrays*> uncoloured;
    for (auto it = channels.begin(); it != channels.end(); ++it) {
        if (it->color.isValid() && !MultiVarParamWindow::isColorUsed(used, it->color)) used << it->color;
        else uncoloured << &it.value();
    }
    for (XcpChannelArrays* channel : qAsConst(uncoloured)) {
        channel->color = MultiVarParamWindow::getNextAvailableColor(used, QColor());
        used << channel->color;
    }
}

// A channel for the view, sharing the series' arrays: its times shifted to
// the data set's origin (once per distinct time array, through `shifted`)
// and as many values as times, NaN for any the series lacks.
XcpChannelArrays toChannelArrays(const TChannelInfo& info, const TSeries& series, const QVector<double>& times)
{
    XcpChannelArrays channel;
    channel.name = info.name;
    channel.unit = info.unit;
    channel.color = channelColor(info.metadata);
    // A data set that says nothing about visibility gets its channels drawn.
    channel.visible = info.metadata.value(QStringLiteral("isVisible"), true).toBool();
    channel.properties = info.metadata.value(QStringLiteral("iqConfig")).toMap();
    channel.times = times;
    const int n = times.size();
    // Equal lengths are the cheap case: the assignment only shares the array. Otherwise a new one
    // is filled: 5 times with 3 values give those 3 and two NaN, while 3 times with 5 values drop
    // the last two.
    if (series.values.size() == n) {
        channel.values = series.values;
    } else {
        channel.values = QVector<double>(n, std::numeric_limits<double>::quiet_NaN());
        std::copy_n(series.values.constBegin(), std::min(n, series.values.size()), channel.values.begin());
    }
    return channel;
}

} // namespace

CompareWindow::CompareWindow(IAnalysisService* service, QWidget* parent) : QMainWindow(parent), m_service(service)
{
    setWindowTitle(QStringLiteral("并列对比窗口"));
    resize(kWidth, kHeight);
    WindowFit::fitWhenShown(this); // larger than a 1366 x 768 screen
    setupUI();
    logInfo(QStringLiteral("[CompareWindow] 构造完成"));
}

CompareWindow::~CompareWindow()
{
    // Done here, while the members and the slots the views are connected to still exist. Left to
    // Qt, the frames would go in the QWidget destructor, after m_views and m_boxes are gone.
    deleteViews();
    logInfo(QStringLiteral("[CompareWindow] 析构"));
}

void CompareWindow::setupUI()
{
    QToolBar* bar = addToolBar(QStringLiteral("布局"));
    bar->setMovable(false);
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    m_verticalAction = bar->addAction(QStringLiteral("1×N 垂直"));
    m_verticalAction->setCheckable(true);
    // Has to match the initial m_layoutMode: setLayoutMode returns early for the mode already set
    // and would not correct the button.
    m_verticalAction->setChecked(true);
    m_verticalAction->setStatusTip(QStringLiteral("垂直排列所有数据集波形图"));
    m_gridAction = bar->addAction(QStringLiteral("2×2 网格"));
    m_gridAction->setCheckable(true);
    m_gridAction->setStatusTip(QStringLiteral("2×2 网格布局，最多显示 4 个数据集"));
    group->addAction(m_verticalAction);
    group->addAction(m_gridAction);
    bar->addSeparator();
    m_syncAction = bar->addAction(QStringLiteral("联动"));
    m_syncAction->setCheckable(true);
    m_syncAction->setStatusTip(QStringLiteral("开启后所有波形图 X 轴范围同步"));
    bar->addSeparator();
    m_refreshAction = bar->addAction(QStringLiteral("刷新"));
    m_refreshAction->setStatusTip(QStringLiteral("重新加载当前对比源数据"));

    // The layout actions are connected through triggered, which setChecked does not emit, so
    // setLayoutMode can update the buttons without being called again. The coupling action uses
    // toggled, which setChecked does emit; setSynchronized guards against that itself.
    connect(m_verticalAction, &QAction::triggered, this, &CompareWindow::onVerticalLayoutTriggered);
    connect(m_gridAction, &QAction::triggered, this, &CompareWindow::onGridLayoutTriggered);
    connect(m_syncAction, &QAction::toggled, this, &CompareWindow::onSyncToggled);
    connect(m_refreshAction, &QAction::triggered, this, &CompareWindow::onRefreshTriggered);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_container = new QWidget(m_scrollArea);
    m_grid = new QGridLayout(m_container);
    m_grid->setContentsMargins(kGridMargin, kGridMargin, kGridMargin, kGridMargin);
    m_grid->setSpacing(kGridSpacing);
    m_scrollArea->setWidget(m_container);
    setCentralWidget(m_scrollArea);

    m_hintLabel = new QLabel(this);
    statusBar()->addWidget(m_hintLabel, 1);
    updateHint();
}

QString CompareWindow::hintText() const { return m_hintLabel->text(); }

void CompareWindow::updateHint()
{
    // Counts the ids asked for, including those that got no view. Nothing refreshes this text by
    // itself: whatever changes the ids, the layout or the coupling calls updateHint afterwards.
    QString hint = QStringLiteral("对比源: %1 个 | 布局: %2 | 缩放: %3")
                       .arg(m_handleIds.size())
                       .arg(layoutName(m_layoutMode), m_synchronized ? QStringLiteral("联动") : QStringLiteral("独立"));
    if (m_layoutMode == Grid && m_handleIds.size() > GRID_CAPACITY)
        hint += QStringLiteral(" | ⚠ 2×2 模式仅显示前 4 个，共 %1 个").arg(m_handleIds.size());
    m_hintLabel->setText(hint);
}

int CompareWindow::widgetCount() const
{
    // Destroyed views leave null entries in m_views, so this can be less than the size of that
    // list.
    return int(std::count_if(m_views.begin(), m_views.end(), [](const QPointer<WaveformWidget>& v) { return !v.isNull(); }));
}

QList<WaveformWidget*> CompareWindow::views() const
{
    // Positions are those of the views built, not of the ids: for ids A, X, B with X unknown the
    // list is A, B.
    QList<WaveformWidget*> list;
    for (const QPointer<WaveformWidget>& view : m_views) list << view.data();
    return list;
}

void CompareWindow::setComparisonSources(const QList<QString>& handleIds)
{
    if (!m_service) {
        logWarning(QStringLiteral("[CompareWindow] service 为空，无法设置对比源"));
        return;
    }
    // The whole list is kept, ids without a view included, so a later refresh asks the service for
    // them again. An id given twice gets two views.
    m_handleIds = handleIds;
    deleteViews();
    int valid = 0;
    for (const QString& id : handleIds) {
        WaveformWidget* view = buildView(id);
        if (!view) continue;
        m_views << view;
        // buildView creates the view as a child of its frame, which is how the frame is found
        // here. Both lists grow together, because rebuildLayout pairs them by index.
        m_boxes << qobject_cast<QGroupBox*>(view->parentWidget());
        ++valid;
    }
    rebuildLayout();
    // Each new view starts at its own full range, so a coupling that is already on has to be
    // applied again. The first view sets the range and, with no exception passed, is moved too,
    // ending on the same whole milliseconds as the others.
    if (m_synchronized && !m_views.isEmpty() && m_views.first()) {
        const TKelPlotRange range = m_views.first()->getXAxisRange();
        moveViews(range.lower, range.upper, nullptr);
    }
    updateHint();
    logInfo(QStringLiteral("[CompareWindow] 设置对比源: 输入 %1 个, 有效 %2 个, widget 数 %3")
                .arg(handleIds.size())
                .arg(valid)
                .arg(m_views.size()));
}

// Every frame goes, shown in the grid or left out of it.
void CompareWindow::deleteViews()
{
    while (QLayoutItem* item = m_grid->takeAt(0)) delete item;
    // Taking the layout items left the frames themselves alive; deleting a frame takes its view
    // along, and a frame already destroyed reads as null, which delete ignores. The deletion is
    // immediate, so this must not run from inside a signal of one of the views.
    for (const QPointer<QGroupBox>& box : qAsConst(m_boxes)) delete box.data();
    m_boxes.clear();
    m_views.clear();
}

// Returns null for an unknown data set, or one without channels or time stamps. All these checks
// come before the first widget is created, so a skipped id leaves nothing to clean up. The frame
// belongs to the container; the caller enters view and frame in the lists.
WaveformWidget* CompareWindow::buildView(const QString& handleId)
{
    if (!m_service) return nullptr;
    const TDataHandle handle{handleId};
    const TDatasetInfo info = m_service->getDatasetInfo(handle);
    if (info.id.isEmpty()) {
        logWarning(QStringLiteral("[CompareWindow] 跳过无效句柄: %1").arg(workbench::shortId(handleId)));
        return nullptr;
    }
    const QVector<TChannelInfo> channels = m_service->getChannelList(handle);
    if (channels.isEmpty()) {
        logWarning(QStringLiteral("[CompareWindow] 句柄 %1 无通道").arg(workbench::shortId(handleId)));
        return nullptr;
    }
    QVector<TSeries> series;
    series.reserve(channels.size());
    // The earliest first time stamp of all channels, which is why every series is read before any
    // is shifted. Channels starting at 1000 and 1200 ms give origin 1000 and are drawn from 0 and
    // 200, keeping their offset to each other.
    double origin = std::numeric_limits<double>::infinity();
    for (const TChannelInfo& channel : channels) {
        series << m_service->getChannelData(handle, channel.name, workbench::wholeChannel());
        if (!series.constLast().timeStampsMs.isEmpty())
            origin = std::min(origin, series.constLast().timeStampsMs.constFirst());
    }
    if (std::isinf(origin)) origin = 0.0;

    // Channels of one data set usually share one time array: shifted once.
    QVector<QPair<QVector<double>, QVector<double>>> shifted;
    auto timesOf = [&](const QVector<double>& times) {
        // Arrays are recognised by address and length, without comparing samples. Each entry also
        // holds the source array, so its address cannot be reused while the list lives. Twenty
        // channels on one array cost one shift and share its result.
        for (const auto& pair : qAsConst(shifted))
            if (pair.first.constData() == times.constData() && pair.first.size() == times.size()) return pair.second;
        shifted.append({times, shiftedTimes(times, origin)});
        return shifted.last().second;
    };
    // Keyed and therefore sorted by name, the order in which giveDistinctColours works; of two
    // channels with the same name the later one stays.
    QMap<QString, XcpChannelArrays> map;
    for (int i = 0; i < channels.size(); ++i) {
        if (series.at(i).timeStampsMs.isEmpty()) continue;
        map.insert(channels.at(i).name, toChannelArrays(channels.at(i), series.at(i), timesOf(series.at(i).timeStampsMs)));
    }
    // Lets go of the unshifted times before the view is loaded; otherwise they would stay in
    // memory beside the shifted ones until the function returns.
    series.clear();
    shifted.clear();
    giveDistinctColours(map);
    if (map.isEmpty()) {
        logWarning(QStringLiteral("[CompareWindow] 句柄 %1 转换后无有效通道").arg(workbench::shortId(handleId)));
        return nullptr;
    }

    // The channel count is that of the channels with time stamps, which can be less than the data
    // set lists.
    auto* box = new QGroupBox(QStringLiteral("%1  (%2 通道, %3 点)")
                                  .arg(workbench::datasetLabel(info, handleId))
                                  .arg(map.size())
                                  .arg(info.pointCount),
                              m_container);
    box->setProperty("handleId", handleId);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(kBoxMargin, kBoxMargin, kBoxMargin, kBoxMargin);
    auto* view = new WaveformWidget(false, box);
    // The curves start at 0: the readout's absolute times count from when
    // the data set's earliest sample was taken, as in the main view.
    view->loadData(map, false, ComparisonDataMerger::recordedStartMs(info, origin));
    map.clear();
    view->resetToFullView();
    view->setMinimumSize(kViewMinWidth, kViewMinHeight);
    layout->addWidget(view);
    // Connected last, so range changes from loading and resetting do not reach the slot. With the
    // coupling on they would move the views built before this one.
    connect(view, &WaveformWidget::xAxisRangeChanged, this, &CompareWindow::onWidgetXAxisRangeChanged);
    return view;
}

void CompareWindow::rebuildLayout()
{
    while (QLayoutItem* item = m_grid->takeAt(0)) {
        // Left out of the grid, a frame stays in the container, hidden.
        if (QWidget* widget = item->widget()) widget->hide();
        delete item;
    }
    // A QGridLayout keeps its row count and stretches after its items are gone. Without the reset,
    // five stacked views followed by the grid would leave rows 2 to 4 claiming a share of the
    // height.
    for (int row = 0; row < m_grid->rowCount(); ++row) m_grid->setRowStretch(row, 0);
    for (int column = 0; column < m_grid->columnCount(); ++column) m_grid->setColumnStretch(column, 0);

    if (m_layoutMode == Vertical) {
        for (int i = 0; i < m_views.size(); ++i) {
            // A destroyed view's row gets neither a widget nor a stretch, so the others share the
            // height.
            if (!m_views.at(i) || !m_boxes.at(i)) continue;
            m_grid->addWidget(m_boxes.at(i), i, 0);
            m_grid->setRowStretch(i, 1);
            m_boxes.at(i)->show();
        }
        return;
    }
    int placed = 0;
    for (int i = 0; i < m_views.size() && placed < GRID_CAPACITY; ++i) {
        if (!m_views.at(i) || !m_boxes.at(i)) continue;
        ++placed;
        // The index decides the cell, so a destroyed view leaves its cell empty.
        const int row = i / kGridColumns, column = i % kGridColumns;
        m_grid->addWidget(m_boxes.at(i), row, column);
        m_grid->setRowStretch(row, 1);
        m_grid->setColumnStretch(column, 1);
        m_boxes.at(i)->show();
    }
    // Both rows and both columns are stretched even when empty, so a single view fills one quarter
    // instead of the whole window.
    for (int k = 0; k < kGridColumns; ++k) {
        m_grid->setRowStretch(k, 1);
        m_grid->setColumnStretch(k, 1);
    }
}

void CompareWindow::setLayoutMode(LayoutMode mode)
{
    if (mode == m_layoutMode) return;
    // Set before the two calls below, since rebuildLayout and updateHint read the mode from here.
    // The views are only rearranged and keep their curves and time ranges.
    m_layoutMode = mode;
    m_verticalAction->setChecked(mode == Vertical);
    m_gridAction->setChecked(mode == Grid);
    rebuildLayout();
    updateHint();
    logInfo(QStringLiteral("[CompareWindow] 布局切换为: %1").arg(mode == Grid ? QStringLiteral("2×2") : QStringLiteral("1×N")));
}

void CompareWindow::setSynchronized(bool on)
{
    if (on == m_synchronized) return;
    // Must precede setChecked: the nested call through toggled then finds the state already set
    // and returns. In the other order the views would be aligned twice.
    m_synchronized = on;
    m_syncAction->setChecked(on); // toggled comes back here and changes nothing
    // Switching on aligns all views with the first; switching off leaves each where it is.
    if (on && !m_views.isEmpty() && m_views.first()) {
        const TKelPlotRange range = m_views.first()->getXAxisRange();
        moveViews(range.lower, range.upper, nullptr);
    }
    updateHint();
    logInfo(QStringLiteral("[CompareWindow] 时间轴联动: %1").arg(on ? QStringLiteral("开启") : QStringLiteral("关闭")));
}

void CompareWindow::moveViews(double lower, double upper, const WaveformWidget* except)
{
    m_syncing = true;
    // Covers views left out of the 2 x 2 grid as well, so they are already aligned when the layout
    // changes to the column.
    for (const QPointer<WaveformWidget>& view : qAsConst(m_views)) {
        if (!view || view == except) continue;
        // The earlier state is put back rather than false, so a view that was already blocked
        // stays blocked.
        const bool wasBlocked = view->blockSignals(true);
        // The casts cut off fractions: a range of 10.7 to 999.9 becomes 10 to 999 in the views
        // moved, while the excepted view keeps its exact range.
        view->setXAxisRange(qint64(lower), qint64(upper));
        view->blockSignals(wasBlocked);
    }
    m_syncing = false;
}

void CompareWindow::onVerticalLayoutTriggered() { setLayoutMode(Vertical); }

void CompareWindow::onGridLayoutTriggered() { setLayoutMode(Grid); }

void CompareWindow::onSyncToggled(bool on) { setSynchronized(on); }

void CompareWindow::onRefreshTriggered()
{
    // Passes the member by reference to a method that assigns it to itself and then loops over it.
    // This works because deleteViews leaves m_handleIds alone; clearing the ids there would make a
    // refresh show nothing.
    setComparisonSources(m_handleIds);
    logInfo(QStringLiteral("[CompareWindow] 手动刷新"));
}

void CompareWindow::onWidgetXAxisRangeChanged(double lower, double upper)
{
    if (!m_synchronized || m_syncing) return;
    // The view that reported the change is left out, so the range being dragged is not set back to
    // whole milliseconds. sender() is only meaningful while a signal is being delivered; in a
    // direct call it is null and every view would be moved.
    moveViews(lower, upper, qobject_cast<WaveformWidget*>(sender()));
}

void CompareWindow::closeEvent(QCloseEvent* event)
{
    logInfo(QStringLiteral("[CompareWindow] 关闭事件（仅隐藏）"));
    // Accepting a close hides a widget unless Qt::WA_DeleteOnClose is set. The views and their
    // data stay loaded until the sources are set again or the window is destroyed.
    event->accept();
}
