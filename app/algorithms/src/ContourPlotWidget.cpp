/*
 * Shows an objective value over a grid of k1 and k2 values as a colour map, with optional labelled
 * points on top. setAxisInfo() comes first: it fixes the grid size and discards the earlier map
 * and marks. The next setData() or updatePoint() then sets up the map, and m_initialised records
 * that this has happened. Marks are separate text items tracked in m_marks, so new cell values
 * leave them in place.
 */
#include "algorithms/ContourPlotWidget.h"

#include "plot/KelPlotFactory.h"
#include "plot/TKelPlotView.h"

#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kAxisPadding = 0.05;
constexpr double kLabelOffset = 0.03;
const char* const kDot = "●";

// The list must not be empty, because the iterators are dereferenced; setAxisInfo() checks the
// count first. Values from 0 to 100 give a pad of 5 and the range -5 to 105.
TKelPlotRange paddedSpan(const QVector<double>& values)
{
    const auto [low, high] = std::minmax_element(values.cbegin(), values.cend());
    const double pad = kAxisPadding * (*high - *low);
    return {*low - pad, *high + pad};
}

// Looks at the two end values only and puts them in ascending order, without the padding the axes
// get. An empty list is not allowed; ensureDataInitialized() returns before calling it in that
// case.
TKelPlotRange endsSpan(const QVector<double>& values)
{
    return {std::min(values.first(), values.last()), std::max(values.first(), values.last())};
}

} // namespace

QString ContourPlotWidget::defaultObjectiveLabel() { return QStringLiteral("RMS (目标值)"); }

ContourPlotWidget::ContourPlotWidget(QWidget* parent)
    : QWidget(parent), m_objectiveLabel(defaultObjectiveLabel())
{
    m_view = KelPlotFactory::createPlotView(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_view->setInteraction(EKelInteraction::RangeDrag | EKelInteraction::RangeZoom);
}

// The marks are removed while the view still exists, since QWidget deletes its children only after
// this body has run.
ContourPlotWidget::~ContourPlotWidget() { clearPoints(); }

void ContourPlotWidget::setAxisInfo(const QVector<double>& k1Values, const QVector<double>& k2Values,
                                    const QString& xLabel, const QString& yLabel)
{
    m_k1Values = k1Values;
    m_k2Values = k2Values;
    m_nx = k1Values.size();
    m_ny = k2Values.size();
    m_view->setAxisLabel(EKelAxisId::X, 0, xLabel);
    m_view->setAxisLabel(EKelAxisId::Y, 0, yLabel);
    clearPoints();
    m_view->removeColorMap();
    // Makes the next data call size the map for the new grid instead of writing into the old
    // dimensions.
    m_initialised = false;
    if (m_nx > 0) m_view->setXRange(paddedSpan(m_k1Values));
    if (m_ny > 0) m_view->setYRange(paddedSpan(m_k2Values), 0);
}

void ContourPlotWidget::setObjectiveLabel(const QString& label)
{
    // Kept even before a map exists; ensureDataInitialized() applies it when the colour scale is
    // set up.
    m_objectiveLabel = label;
    if (m_initialised) m_view->setColorScaleLabel(label);
}

void ContourPlotWidget::ensureDataInitialized()
{
    // Does its work once per setAxisInfo() and waits until both axes have at least one value.
    if (m_initialised || m_nx <= 0 || m_ny <= 0) return;
    TKelPlotColorMap* map = m_view->colorMap();
    map->setGridSize(m_nx, m_ny);
    map->setXRange(endsSpan(m_k1Values));
    map->setYRange(endsSpan(m_k2Values));
    map->setGradient(EKelGradientPreset::Jet);
    m_view->setColorScaleLabel(m_objectiveLabel);
    m_view->setColorScaleVisible(true);
    m_initialised = true;
}

void ContourPlotWidget::setData(const QVector<QVector<double>>& values, const QVector<QVector<bool>>& diverged)
{
    if (m_nx <= 0 || m_ny <= 0) return;
    ensureDataInitialized();
    TKelPlotColorMap* map = m_view->colorMap();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Both the grid and the supplied data limit the loops, so short rows or missing columns leave
    // the remaining cells as they were.
    for (int i = 0; i < m_nx && i < values.size(); ++i) {
        const QVector<double>& row = values[i];
        for (int j = 0; j < m_ny && j < row.size(); ++j) {
            // A cell without an entry in diverged counts as not diverged, so an empty table is
            // accepted.
            const bool isDiverged = i < diverged.size() && j < diverged[i].size() && diverged[i][j];
            map->setCell(i, j, isDiverged ? nan : row[j]);
        }
    }
    // Runs after the whole grid is written, and replaces a range set earlier through
    // setValueRange().
    map->rescaleDataRange();
    m_view->rescaleAxes(false);
    m_view->replot();
}

void ContourPlotWidget::updatePoint(int i, int j, double value, bool diverged)
{
    ensureDataInitialized();
    // After the call above, m_initialised is still false only if an axis has no values. Indices
    // outside the grid are ignored.
    if (!m_initialised || i < 0 || i >= m_nx || j < 0 || j >= m_ny) return;
    TKelPlotColorMap* map = m_view->colorMap();
    map->setCell(i, j, diverged ? std::numeric_limits<double>::quiet_NaN() : value);
    map->rescaleDataRange();
    m_view->replot();
}

void ContourPlotWidget::markPoints(const QList<TContourPoint>& points)
{
    clearPoints();
    const TKelPlotRange yRange = m_view->yRange(0);
    // The gap is 3% of the y range at this moment: a range of 0 to 10 puts the label 0.3 above its
    // dot. It is a plot distance, so zooming later changes how far apart the two appear.
    const double offset = kLabelOffset * (yRange.upper - yRange.lower);
    for (const TContourPoint& point : points) {
        const QColor color = point.color.isValid() ? point.color : QColor(Qt::red);
        // Each point needs two items, dot and label. Both go into m_marks, as clearPoints()
        // removes only what is listed there.
        auto addText = [&](double y, const QString& text) {
            TKelPlotItem* item = m_view->addItem(EKelItemType::Text);
            item->setPosition(point.k1, EKelCoordType::Plot, y, EKelCoordType::Plot);
            item->setPen(color, 1.0, Qt::SolidLine);
            item->setText(text);
            m_marks.append(item);
        };
        addText(point.k2, QString::fromUtf8(kDot));
        addText(point.k2 + offset, point.label);
    }
    m_view->replot();
}

void ContourPlotWidget::clearPoints()
{
    if (!m_view) return;
    for (TKelPlotItem* item : m_marks) m_view->removeItem(item);
    m_marks.clear();
}

void ContourPlotWidget::setValueRange(double min, double max)
{
    // A range given before the map is set up is dropped, not remembered.
    if (!m_initialised) return;
    TKelPlotColorMap* map = m_view->colorMap();
    // NaN in either bound asks for automatic scaling from the data.
    if (std::isnan(min) || std::isnan(max))
        map->rescaleDataRange();
    else
        map->setDataRange({min, max});
    m_view->replot();
}

TKelPlotColorMap* ContourPlotWidget::colorMapForTest() { return m_view ? m_view->colorMap() : nullptr; }
