#pragma once

#include "plot/KelPlotTypes.h"
#include "plotmodel/TPlotModel.h"

#include <QColor>
#include <QFlags>
#include <QImage>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

class QPrinter;

// One curve of a plot view. Owned by its view: valid until the view's
// removeCurve (announced by TKelPlotView::curveRemoved) or the view's end.
class TKelPlotCurve {
public:
    virtual ~TKelPlotCurve() = default;

    // Data changes schedule a coalesced repaint of the owning view.
    virtual void setData(const QVector<double>& x, const QVector<double>& y) = 0;
    virtual void addData(double x, double y) = 0;
    virtual void appendData(const QVector<double>& x, const QVector<double>& y) = 0;
    virtual void clearData() = 0;
    virtual void removeDataBefore(double x) = 0;
    virtual int dataCount() const = 0;
    virtual QString name() const = 0;

    // Style setters only store; the caller calls the view's replot.
    virtual void setPen(const QPen& pen) = 0;
    virtual QPen pen() const = 0;
    virtual void setSelectedPen(const QPen& pen) = 0;
    virtual void setLineStyle(EKelLineStyle style) = 0;
    virtual void setScatterStyle(EKelScatterStyle style) = 0;
    virtual void setVisible(bool visible) = 0;
    virtual bool isVisible() const = 0;
    // Whether the legend names the curve (true by default); a mark drawn as a
    // curve (an exceedance highlight) is not a channel the legend lists.
    virtual void setShownInLegend(bool shown) = 0;
    virtual bool isShownInLegend() const = 0;
    virtual void setAdaptiveSampling(bool enabled) = 0;
    virtual void setSelected(bool selected) = 0;
    virtual bool isSelected() const = 0;
};

// A decoration of a plot view (line, rectangle, text, arrow, tracer). Owned by
// its view: valid until removeItem (announced by TKelPlotView::itemRemoved) or
// the view's end. None of the setters repaints.
class TKelPlotItem {
public:
    virtual ~TKelPlotItem() = default;

    virtual EKelItemType type() const = 0;
    virtual void setVisible(bool visible) = 0;
    virtual void setPen(const QColor& color, double width, Qt::PenStyle style) = 0;
    virtual void setBrush(const QColor& color) = 0;
    virtual void setPosition(double x, EKelCoordType xType, double y, EKelCoordType yType) = 0;
    virtual void setEndPoint(double x, EKelCoordType xType, double y, EKelCoordType yType) = 0;
    virtual void setOrientation(EKelItemOrientation orientation) = 0;
    virtual void setRect(const QRectF& rect) = 0;
    virtual void setText(const QString& text) = 0;
    virtual void setTracerCurve(TKelPlotCurve* curve) = 0;
    virtual void setTracerTime(double x) = 0;
    virtual void setInterpolating(bool enabled) = 0;
    virtual QPointF tracerPosition() const = 0;
};

// Signals carry these pointers; as meta types they also pass queued
// connections (where the pointer may be stale by delivery: compare, never use).
Q_DECLARE_METATYPE(TKelPlotCurve*)
Q_DECLARE_METATYPE(TKelPlotItem*)

// The heat map of a plot view, a grid of values drawn as coloured cells.
// None of the setters repaints.
class TKelPlotColorMap {
public:
    virtual ~TKelPlotColorMap() = default;

    virtual void setGridSize(int nx, int ny) = 0;
    virtual void setCell(int ix, int iy, double value) = 0;
    virtual double cell(int ix, int iy) const = 0;
    virtual void clearData() = 0;
    virtual int gridNx() const = 0;
    virtual int gridNy() const = 0;
    virtual void setXRange(const TKelPlotRange& range) = 0;
    virtual TKelPlotRange xRange() const = 0;
    virtual void setYRange(const TKelPlotRange& range) = 0;
    virtual TKelPlotRange yRange() const = 0;
    virtual void setDataRange(const TKelPlotRange& range) = 0;
    virtual TKelPlotRange dataRange() const = 0;
    virtual void rescaleDataRange() = 0;
    virtual void setGradient(EKelGradientPreset preset) = 0;
    virtual void setNaNColor(const QColor& color) = 0;
    virtual void setVisible(bool visible) = 0;
    virtual bool isVisible() const = 0;
};

// The abstract plot view every window of the program draws through; made by
// KelPlotFactory::createPlotView and owned by its Qt parent. GUI thread only.
//
// The view owns every curve, item and colour map it hands out; callers never
// delete them. Whoever keeps such pointers in maps of their own connects to
// curveRemoved and itemRemoved, which announce every removal while the pointer
// is still valid; when the view itself is destroyed, everything it handed out
// goes with it without a signal.
class TKelPlotView : public QWidget {
    Q_OBJECT
public:
    explicit TKelPlotView(QWidget* parent = nullptr);
    ~TKelPlotView() override;

    virtual QWidget* eventTargetWidget();
    virtual TKelPlotCurve* addCurve(const QString& name, int yAxis) = 0;
    virtual bool removeCurve(const QString& name) = 0;
    virtual TKelPlotCurve* curve(const QString& name) const = 0;
    virtual QStringList curveNames() const = 0;
    virtual void loadModel(const TPlotModel& model) = 0;
    virtual void setXRange(const TKelPlotRange& range) = 0;
    virtual TKelPlotRange xRange() const = 0;
    virtual int addYAxis() = 0;
    virtual void setYRange(const TKelPlotRange& range, int axisIndex) = 0;
    virtual TKelPlotRange yRange(int axisIndex) const = 0;
    virtual void rescaleAxes(bool onlyVisible) = 0;
    virtual void setAxisLabel(EKelAxisId axis, int axisIndex, const QString& text) = 0;
    virtual void setAxisTickLabelsVisible(EKelAxisId axis, int axisIndex, bool visible) = 0;
    virtual void setAxisTickLabelColor(EKelAxisId axis, int axisIndex, const QColor& color) = 0;
    virtual void setDateTimeTickerEnabled(bool enabled) = 0;
    virtual void setBackground(const QColor& color) = 0;
    virtual void setGridPen(const QPen& pen) = 0;
    virtual double xToPixel(double x) const = 0;
    virtual double yToPixel(double y, int axisIndex) const = 0;
    virtual double pixelToX(double px) const = 0;
    virtual double pixelToY(double py, int axisIndex) const = 0;
    virtual void setInteraction(EKelInteraction flags) = 0;
    virtual EKelInteraction interaction() const = 0;
    virtual void setRangeDrag(QFlags<Qt::Orientation> orientation) = 0;
    virtual void setRangeZoom(QFlags<Qt::Orientation> orientation) = 0;
    virtual TKelPlotCurve* curveAt(const QPoint& pos) const = 0;
    virtual TKelPlotItem* addItem(EKelItemType type) = 0;
    virtual void removeItem(TKelPlotItem* item) = 0;
    virtual TKelPlotColorMap* colorMap() = 0;
    virtual void removeColorMap() = 0;
    virtual void setColorScaleVisible(bool visible) = 0;
    virtual bool isColorScaleVisible() const = 0;
    virtual void setColorScaleLabel(const QString& text) = 0;
    virtual void setLegendVisible(bool visible) = 0;
    virtual QImage toImage(int width, int height, double scale) = 0;
    virtual void print(QPrinter* printer) = 0;
    virtual void replot() = 0;

signals:
    void rangeChanged(const TKelPlotRange& xRange);
    void yRangeChanged(const TKelPlotRange& yRange, int axisIndex);
    void curveSelectionChanged(const QString& curveName, bool selected);
    void mouseMoved(double time);
    void selectionRectChanged(const QRectF& rect);
    void itemMoved(TKelPlotItem* item);
    void itemClicked(TKelPlotItem* item);
    // The curve has left the view (curve(name) no longer answers it) and is
    // deleted as soon as the connected slots return: forget the pointer here.
    void curveRemoved(TKelPlotCurve* curve, const QString& name);
    // The same for an item; a drag of that item has already ended.
    void itemRemoved(TKelPlotItem* item);
};
