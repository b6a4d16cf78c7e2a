/*
 * Shows algorithm outputs as a value table above a trend plot and exports the trend to CSV.
 * Binding a plug-in creates one curve for each output that is not intermediate, and both kinds of
 * result then look up their values by that output's name. Single results append points at a
 * running index, while a result series replaces all curve data and switches to a time axis with a
 * cursor line. The mode flag, point count, stored stamps and cursor state change together, so
 * going back to single results passes through one shared reset. Export reads the same stored
 * series as the curves.
 */
#include "keadaptui/KeAdaptDeepAnalysisWindow.h"

#include "analysis/IAnalysisPlugin.h"
#include "data/CsvExporter.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "keadaptui/KeAdaptValuePanel.h"
#include "plot/KelPlotFactory.h"
#include "plot/TKelPlotView.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The array length is tied to TREND_COLOR_COUNT: raising the constant without adding colours would
// leave null entries that trendColor would hand out.
const char* const kTrendColors[KeAdaptDeepAnalysisWindow::TREND_COLOR_COUNT] = {
    "#1F77B4", "#FF7F0E", "#2CA02C", "#D62728", "#9467BD", "#8C564B", "#E377C2",
    "#7F7F7F", "#BCBD22", "#17BECF", "#AEC7E8", "#FFBB78", "#98DF8A"};

const char* const kIndexAxisLabel = "计算次序";
const char* const kTimeAxisLabel = "时间 (ms)";
const char* const kValueAxisLabel = "参数值";
// Must stay equal to the suffix KeAdaptValuePanel looks for, or units sent along with the cursor
// values would not reach the table.
const char* const kUnitSuffix = "_unit";

constexpr int kLayoutMargin = 4;
constexpr int kLayoutSpacing = 4;
constexpr int kPanelStretch = 2;
constexpr int kPlotStretch = 3;
constexpr int kPlotMinimumHeight = 180;
constexpr double kCurvePenWidth = 2.0;
constexpr double kCursorPenWidth = 1.5;
constexpr int kCursorAlpha = 180;
// Until more computations arrive the index axis shows this many.
constexpr int kInitialIndexSpan = 10;
// A result series whose stamps are all equal still gets an x span to draw on.
constexpr double kSingleTimeHalfSpan = 1.0;

const TKelPlotRange kInitialXRange{0.0, double(kInitialIndexSpan)};
const TKelPlotRange kInitialYRange{0.0, 1.0};

void inform(const QString& text) { Logger::logInfo(QStringLiteral("[KeAdaptWindow] ") + text); }
void warn(const QString& text) { Logger::logWarning(QStringLiteral("[KeAdaptWindow] ") + text); }

QString defaultSaveFile(QWidget* parent, const QString& title, const QString& proposedName, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, title, proposedName, filter);
}

} // namespace

QColor KeAdaptDeepAnalysisWindow::trendColor(int seriesIndex)
{
    // The second modulo brings negative indices into range, since % keeps the sign in C++: 13
    // wraps to 0, and -1 becomes 12 instead of reading before the array.
    const int index = ((seriesIndex % TREND_COLOR_COUNT) + TREND_COLOR_COUNT) % TREND_COLOR_COUNT;
    return QColor(QLatin1String(kTrendColors[index]));
}

KeAdaptDeepAnalysisWindow::KeAdaptDeepAnalysisWindow(QWidget* parent)
    : QWidget(parent), m_chooseSaveFile(defaultSaveFile)
{
    // The widgets must exist before setupConnections, which connects their signals through the
    // member pointers.
    setupUI();
    setupConnections();
}

void KeAdaptDeepAnalysisWindow::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kLayoutMargin, kLayoutMargin, kLayoutMargin, kLayoutMargin);
    layout->setSpacing(kLayoutSpacing);

    m_valuePanel = new KeAdaptValuePanel(this);
    layout->addWidget(m_valuePanel, kPanelStretch);

    m_plot = KelPlotFactory::createPlotView(this);
    m_plot->setMinimumHeight(kPlotMinimumHeight);
    // Needs m_plot to be set, as it configures the view and adds the cursor line to it.
    setupPlot();
    layout->addWidget(m_plot, kPlotStretch);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    m_intermediateBox = new QCheckBox(QStringLiteral("显示中间过程量"), this);
    row->addWidget(m_intermediateBox);
    row->addStretch();
    m_clearButton = new QPushButton(QStringLiteral("清空趋势"), this);
    row->addWidget(m_clearButton);
    m_exportButton = new QPushButton(QStringLiteral("导出趋势"), this);
    // Stays disabled until onResult or setResultSeries has put data into the trend.
    m_exportButton->setEnabled(false);
    row->addWidget(m_exportButton);
    layout->addLayout(row);
}

void KeAdaptDeepAnalysisWindow::setupPlot()
{
    m_plot->setAxisLabel(EKelAxisId::Y, 0, QString::fromUtf8(kValueAxisLabel));
    m_plot->setLegendVisible(true);
    m_plot->setInteraction(EKelInteraction::RangeDrag | EKelInteraction::RangeZoom | EKelInteraction::SelectCurves);
    resetAxes();
    m_cursorLine = m_plot->addItem(EKelItemType::Line);
    m_cursorLine->setOrientation(EKelItemOrientation::Vertical);
    m_cursorLine->setPen(QColor(255, 0, 0, kCursorAlpha), kCursorPenWidth, Qt::DashLine);
    // Comes last because it works on the line item created just above; the line stays hidden until
    // a result series is shown.
    moveCursorLine(0.0, false);
}

void KeAdaptDeepAnalysisWindow::setupConnections()
{
    connect(m_intermediateBox, &QCheckBox::toggled, this, &KeAdaptDeepAnalysisWindow::onShowIntermediateToggled);
    connect(m_clearButton, &QPushButton::clicked, this, &KeAdaptDeepAnalysisWindow::onClearTrend);
    connect(m_exportButton, &QPushButton::clicked, this, &KeAdaptDeepAnalysisWindow::onExportTrend);
}

void KeAdaptDeepAnalysisWindow::resetAxes()
{
    m_plot->setAxisLabel(EKelAxisId::X, 0, QString::fromUtf8(kIndexAxisLabel));
    m_plot->setXRange(kInitialXRange);
    m_plot->setYRange(kInitialYRange, 0);
}

// The one place that changes the cursor line, so that the cached position and visibility reported
// by the getters match the plot item.
void KeAdaptDeepAnalysisWindow::moveCursorLine(double x, bool visible)
{
    m_cursorLine->setPosition(x, EKelCoordType::Plot, 0.0, EKelCoordType::Plot);
    m_cursorLine->setVisible(visible);
    m_cursorX = x;
    m_cursorVisible = visible;
}

void KeAdaptDeepAnalysisWindow::removeAllSeries()
{
    // The entries go first, so that none is left holding a curve pointer once the plot has removed
    // its curves.
    m_series.clear();
    for (const QString& name : m_plot->curveNames()) m_plot->removeCurve(name);
}

void KeAdaptDeepAnalysisWindow::forgetResultSeries()
{
    m_timeStamps.clear();
    m_fieldValues.clear();
    m_pointCount = 0;
    m_seriesMode = false;
    // Hides the line but leaves its position as it was, so cursorLinePosition still returns the
    // last x.
    moveCursorLine(m_cursorX, false);
}

void KeAdaptDeepAnalysisWindow::setPlugin(IAnalysisPlugin* plugin)
{
    // Old curves and old result data go before the new schema is read, so nothing from the
    // previous plug-in is shown under the new one's names.
    removeAllSeries();
    forgetResultSeries();
    m_exportButton->setEnabled(false);
    if (!plugin) {
        m_valuePanel->setSchema({});
        m_plot->replot();
        return;
    }
    const QList<TChannelDefinition> fields = plugin->outputDefinitions();
    m_valuePanel->setSchema(fields);
    for (const TChannelDefinition& field : fields) {
        // An intermediate output gets a table row through setSchema but no curve, and so no column
        // in the exported file either.
        if (field.isIntermediate) continue;
        TTrendSeries series;
        series.key = field.name;
        series.displayName = field.displayName.isEmpty() ? field.name : field.displayName;
        series.unit = field.unit;
        series.curve = m_plot->addCurve(series.displayName, 0);
        // The list size is the number of curves added so far, so colours follow the order of the
        // plotted fields and intermediate ones use up none: the first curve gets colour 0, the
        // fourteenth gets it again.
        series.curve->setPen(QPen(trendColor(m_series.size()), kCurvePenWidth, Qt::SolidLine));
        m_series.append(series);
    }
    resetAxes();
    m_plot->replot();
}

void KeAdaptDeepAnalysisWindow::onResult(const TAlgorithmResult& result)
{
    if (!result.success) {
        warn(QStringLiteral("onResult: algorithm failed: %1").arg(result.errorMessage));
        return;
    }
    // The table is updated even when the result holds no number for a curve and the trend stays
    // unchanged.
    m_valuePanel->updateValues(result.extra);
    // Points are collected before anything is cleared, so a result without a plottable number
    // cannot wipe a shown series. The stored pointers stay valid because m_series gains and loses
    // no entries until they are used.
    QVector<QPair<TTrendSeries*, double>> points;
    for (TTrendSeries& series : m_series) {
        const auto found = result.extra.constFind(series.key);
        if (found == result.extra.constEnd()) continue;
        bool isNumber = false;
        const double value = found->toDouble(&isNumber);
        if (isNumber) points.append({&series, value});
    }
    if (points.isEmpty()) return;
    if (m_seriesMode) {
        // A shown result series has a time axis: single computations start
        // their own trend on the index axis instead of being mixed into it.
        for (TTrendSeries& series : m_series) {
            series.x.clear();
            series.y.clear();
        }
        // Also sets m_pointCount back to 0, so it has to run before the points are appended: the
        // new trend then starts at index 0.
        forgetResultSeries();
        resetAxes();
    }
    for (const auto& point : points) {
        point.first->x.append(m_pointCount);
        point.first->y.append(point.second);
    }
    // Moves on once per result that gave at least one point, not once per field, so all points of
    // one computation share the same x.
    ++m_pointCount;
    for (const TTrendSeries& series : qAsConst(m_series)) series.curve->setData(series.x, series.y);
    m_plot->rescaleAxes(false);
    // Set after the rescale, so that this x span is the one that stands. Up to 9 points the axis
    // shows 0 to 10; with the tenth it becomes 0 to 11 and then grows by one with each result.
    m_plot->setXRange({0.0, m_pointCount > kInitialIndexSpan - 1 ? double(m_pointCount + 1) : double(kInitialIndexSpan)});
    m_plot->replot();
    m_exportButton->setEnabled(true);
}

void KeAdaptDeepAnalysisWindow::setResultSeries(const QVector<double>& timeStamps,
                                                const QMap<QString, QVector<double>>& fieldValues)
{
    // Leaves the current display untouched, and guarantees that first() and last() below have an
    // element to return.
    if (timeStamps.isEmpty()) {
        warn(QStringLiteral("setResultSeries: empty timeStamps"));
        return;
    }
    m_timeStamps = timeStamps;
    // The whole map is kept, including fields without a curve, because onCursorMoved fills the
    // table from it.
    m_fieldValues = fieldValues;
    m_seriesMode = true;
    // In this mode the count serves the export check and its message; onResult resets it before
    // using it as an index again.
    m_pointCount = timeStamps.size();
    for (TTrendSeries& series : m_series) {
        series.x = timeStamps;
        const auto found = fieldValues.constFind(series.key);
        if (found == fieldValues.constEnd()) {
            // Values of an earlier trend must not remain beside the new stamps.
            series.y.clear();
            warn(QStringLiteral("setResultSeries: field '%1' not in fieldValues").arg(series.key));
        } else {
            series.y = *found;
        }
        series.curve->setData(series.x, series.y);
    }
    m_plot->setAxisLabel(EKelAxisId::X, 0, QString::fromUtf8(kTimeAxisLabel));
    m_plot->rescaleAxes(false);
    // Stamps that are all equal (every batch ended on the same sample) still
    // need a span, or nothing would be drawn.
    const double first = timeStamps.first();
    const double last = timeStamps.last();
    // Two equal stamps of 20 give the range 19 to 21. The same fallback applies when the last
    // stamp is below the first.
    m_plot->setXRange(last > first ? TKelPlotRange{first, last}
                                   : TKelPlotRange{first - kSingleTimeHalfSpan, first + kSingleTimeHalfSpan});
    m_plot->replot();
    m_exportButton->setEnabled(true);
    moveCursorLine(first, true);
    // Fills the table with the first sample's values. It relies on the mode flag and the stored
    // stamps set above, as onCursorMoved returns at once without them.
    onCursorMoved(first);
    inform(QStringLiteral("setResultSeries: points=%1, fields=%2").arg(timeStamps.size()).arg(fieldValues.size()));
}

// Relies on ascending order for its binary search. For {0, 10, 20} and x = 14 the search lands on
// 20, whose distance 6 is not below the 4 to its predecessor, so the result is index 1; x = 15 is
// a tie and also gives 1, while x = 16 gives 2.
int KeAdaptDeepAnalysisWindow::findNearestIndex(const QVector<double>& values, double x)
{
    if (values.isEmpty()) return -1;
    const auto above = std::lower_bound(values.cbegin(), values.cend(), x);
    if (above == values.cbegin()) return 0;
    // x lies beyond the last element, so there is no upper neighbour to compare and the iterator
    // must not be dereferenced.
    if (above == values.cend()) return values.size() - 1;
    const int index = int(above - values.cbegin());
    // The earlier element wins a tie.
    return (*above - x) < (x - *(above - 1)) ? index : index - 1;
}

void KeAdaptDeepAnalysisWindow::onCursorMoved(double x)
{
    if (!m_seriesMode || m_timeStamps.isEmpty()) return;
    const int i = findNearestIndex(m_timeStamps, x);
    if (i < 0) return;
    QVariantMap values;
    for (const TTrendSeries& series : qAsConst(m_series)) {
        const QVector<double> column = m_fieldValues.value(series.key);
        // A field that is missing or shorter than the stamps is left out of the map, which the
        // table shows as "--".
        if (column.size() <= i) continue;
        values.insert(series.key, column.at(i));
        if (!series.unit.isEmpty()) values.insert(series.key + QLatin1String(kUnitSuffix), series.unit);
    }
    // Adds the fields that have no curve, such as intermediate quantities; without this pass their
    // rows would fall back to "--" at every cursor move.
    for (auto it = m_fieldValues.cbegin(); it != m_fieldValues.cend(); ++it)
        if (!values.contains(it.key()) && it.value().size() > i) values.insert(it.key(), it.value().at(i));
    m_valuePanel->updateValues(values);
    // The line snaps to the chosen stamp rather than to x, so it marks the sample whose values the
    // table shows.
    moveCursorLine(m_timeStamps.at(i), true);
    m_plot->replot();
}

// Affects table rows only; the set of curves is fixed when the plug-in is bound.
void KeAdaptDeepAnalysisWindow::onShowIntermediateToggled(bool on) { m_valuePanel->setShowIntermediate(on); }

void KeAdaptDeepAnalysisWindow::onClearTrend() { clearTrend(); }

void KeAdaptDeepAnalysisWindow::clearTrend()
{
    // The series and their curves stay, only emptied, so the next result can be plotted without
    // binding the plug-in again.
    for (TTrendSeries& series : m_series) {
        series.x.clear();
        series.y.clear();
        series.curve->clearData();
    }
    forgetResultSeries();
    resetAxes();
    m_plot->replot();
    m_exportButton->setEnabled(false);
    inform(QStringLiteral("趋势数据已清空"));
}

userfile::Result KeAdaptDeepAnalysisWindow::exportToCsv(const QString& path, const userfile::Leave& leave)
{
    if (m_series.isEmpty())
        return userfile::Result::refused(path, QStringLiteral("没有趋势数据"));
    // In series mode the stored stamps form the time column; otherwise the computation indices 0
    // to m_pointCount - 1 are generated for it, and the time unit below is chosen to match.
    QVector<double> times = m_seriesMode ? m_timeStamps : QVector<double>();
    if (!m_seriesMode) {
        times.reserve(m_pointCount);
        for (int i = 0; i < m_pointCount; ++i) times.append(i);
    }
    QVector<TCsvChannel> channels;
    for (const TTrendSeries& series : qAsConst(m_series))
        channels.append({series.displayName.isEmpty() ? series.key : series.displayName, series.unit, series.y});
    TCsvExportOptions options;
    options.startTime = -1.0;
    options.endTime = -1.0;
    options.downsampleStep = 1;
    options.includeTime = true;
    options.timeUnit = m_seriesMode ? QStringLiteral("ms") : QStringLiteral("次序");
    return CsvExporter::toFile(path, times, channels, options, leave);
}

void KeAdaptDeepAnalysisWindow::onExportTrend()
{
    // Checked before the chooser opens, so the user is not asked for a file name when there is
    // nothing to write.
    if (m_series.isEmpty() || m_pointCount == 0) {
        QMessageBox::information(this, QStringLiteral("导出趋势"), QStringLiteral("当前无趋势数据可导出"));
        return;
    }
    const QString name = QStringLiteral("keadapt_trend.csv");
    const QString folder = m_fileDialogFolder ? m_fileDialogFolder() : QString();
    const QString path = m_chooseSaveFile(this, QStringLiteral("导出 KeAdapt 趋势数据"),
                                          folder.isEmpty() ? name : QDir(folder).filePath(name),
                                          QStringLiteral("CSV 文件 (*.csv)"));
    // A cancelled dialog ends the export without a message.
    if (path.isEmpty()) return;
    // The file chooser asked before a file there is replaced.
    const userfile::Result written = exportToCsv(path, userfile::Leave::confirmed());
    if (written.ok()) {
        inform(QStringLiteral("趋势数据") + done::say(done::Claim::FileExported, done::Heard::Confirmed)
               + QStringLiteral(": %1").arg(path));
        QMessageBox::information(this, done::say(done::Claim::FileExported, done::Heard::Confirmed),
                                 QStringLiteral("已导出 %1 个字段、%2 个计算点至:\n%3")
                                     .arg(m_series.size())
                                     .arg(m_pointCount)
                                     .arg(path));
    } else {
        // The log gets the result's full description, while the message box shows its reason and
        // the path.
        warn(QStringLiteral("趋势数据") + done::say(done::Claim::FileExported, done::Heard::Refused)
             + QStringLiteral(": %1").arg(written.describe()));
        QMessageBox::warning(this, done::say(done::Claim::FileExported, done::Heard::Refused),
                             QStringLiteral("CSV 文件写入失败：%1\n%2").arg(written.reason(), path));
    }
}
