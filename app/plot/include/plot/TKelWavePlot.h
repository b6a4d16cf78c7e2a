#pragma once

#include "plot/KelAxis.h"
#include "plot/KelDecimate.h"
#include "plot/TKelPlotView.h"

#include <QHash>
#include <QList>
#include <QPen>
#include <QPoint>
#include <QRect>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <memory>

class DenseCurveLayer;
class TextWidthMemo;
class LabelPainter;
class QPainter;
class TKelWaveColorMap;
class TKelWaveCurve;
class TKelWaveItem;

// The program's plot engine: a widget that paints itself with QPainter, with
// one x axis, y axes stacked on the left, grid, curves, items, a colour map
// with its scale bar, a legend and mouse interaction. Data changes repaint
// through a 33 ms single-shot timer; structural and style changes wait for
// replot(). GUI thread only.
class TKelWavePlot : public TKelPlotView {
    Q_OBJECT
public:
    static const int REPLOT_INTERVAL_MS = 33;
    // Pixel distances of the mouse: curve pick (Euclidean), click and item
    // pick (|dx| + |dy|), and the smallest rubber band that zooms.
    static const int CURVE_PICK_DISTANCE = 10;
    static const int CLICK_DISTANCE = 6;
    static const int RUBBER_BAND_MIN = 6;
    // The colour scale's five tick labels from lo to hi: with as many
    // significant digits as it takes for neighbours to read apart (at least
    // four), so a narrow range is not labelled with one number five times.
    static QStringList colorScaleLabels(double lo, double hi);

    struct TYAxis {
        TKelPlotRange range{0.0, 5.0};
        QString label;
        bool tickLabelsVisible = true;
        QColor tickLabelColor = QColor(Qt::black);
    };

    // What the left button is doing between a press and its release.
    enum class EDragMode { None = 0, RangeDrag = 1, RubberBand = 2, ItemDrag = 3 };

    explicit TKelWavePlot(QWidget* parent = nullptr);
    ~TKelWavePlot() override;

    TKelPlotCurve* addCurve(const QString& name, int yAxis) override;
    bool removeCurve(const QString& name) override;
    TKelPlotCurve* curve(const QString& name) const override;
    QStringList curveNames() const override;
    void loadModel(const TPlotModel& model) override;
    void setXRange(const TKelPlotRange& range) override;
    TKelPlotRange xRange() const override;
    int addYAxis() override;
    void setYRange(const TKelPlotRange& range, int axisIndex) override;
    TKelPlotRange yRange(int axisIndex) const override;
    void rescaleAxes(bool onlyVisible) override;
    void setAxisLabel(EKelAxisId axis, int axisIndex, const QString& text) override;
    void setAxisTickLabelsVisible(EKelAxisId axis, int axisIndex, bool visible) override;
    void setAxisTickLabelColor(EKelAxisId axis, int axisIndex, const QColor& color) override;
    void setDateTimeTickerEnabled(bool enabled) override;
    void setBackground(const QColor& color) override;
    void setGridPen(const QPen& pen) override;
    double xToPixel(double x) const override;
    double yToPixel(double y, int axisIndex) const override;
    double pixelToX(double px) const override;
    double pixelToY(double py, int axisIndex) const override;
    void setInteraction(EKelInteraction flags) override;
    EKelInteraction interaction() const override;
    void setRangeDrag(QFlags<Qt::Orientation> orientation) override;
    void setRangeZoom(QFlags<Qt::Orientation> orientation) override;
    TKelPlotCurve* curveAt(const QPoint& pos) const override;
    TKelPlotItem* addItem(EKelItemType type) override;
    void removeItem(TKelPlotItem* item) override;
    TKelPlotColorMap* colorMap() override;
    void removeColorMap() override;
    void setColorScaleVisible(bool visible) override;
    bool isColorScaleVisible() const override;
    void setColorScaleLabel(const QString& text) override;
    void setLegendVisible(bool visible) override;
    QImage toImage(int width, int height, double scale) override;
    void print(QPrinter* printer) override;
    void replot() override;

    // At most one repaint per REPLOT_INTERVAL_MS, however often it is asked.
    void scheduleReplot();
    bool isReplotPending() const { return m_replotPending; }
    // The plot rectangle of the last layout (zero before the first one).
    void layoutPlot(const QSize& size);
    QRectF plotRect() const { return m_plotRect; }
    // Where the last layout puts a y axis's tick labels (one rectangle per
    // tick, in tick order; none when they are hidden) and its title (the
    // upright bounding box of the rotated text; empty without a title).
    // Painting draws them exactly there.
    QList<QRectF> yTickLabelRects(int axisIndex) const;
    QRectF yAxisTitleRect(int axisIndex) const;
    // The same for the x tick labels: the extent of each label's text, in
    // tick order; none when they are hidden. The last label never runs past
    // the widget's right edge: it is moved left to end there, or left out (a
    // null rectangle) when it would then crowd the label before it.
    QList<QRectF> xTickLabelRects() const;
    // The names the last painted legend wrote, entry by entry: whole where
    // they fit their box, elided in the middle where they do not.
    QStringList legendTexts() const { return m_legendTextsDrawn; }
    // A complete rendering at `size` logical pixels.
    void renderPlot(QPainter& painter, const QSize& size);
    qint64 renderCacheBytes() const;

    bool ownsCurve(const TKelPlotCurve* curve) const;
    // The levels of detail of a curve removed since the last rendering that
    // held these very arrays (the same shared data, not equal copies), taken
    // out of the plot's keeping; none when no such curve was removed. A view
    // that reloads unchanged data makes new curves of the same arrays: they
    // take the levels instead of building them again from every sample.
    QList<KelDecimate::TLodLevel> takeRetiredLevels(const QVector<double>& x, const QVector<double>& y);
    // The pixel columns' sample spans of an x array, found once for every
    // curve that holds the same array (see below) until the next rendering.
    const KelDecimate::TColumnSpans& columnSpansFor(const QVector<double>& x, int count, double lower, double upper,
                                                    int columns);
    // Curves of one time axis share one array of x values: the DAQ variables
    // of one cycle take the same times. A curve whose times were another
    // curve's before that curve appended the same batch, or cut the same
    // number of samples, takes that curve's times afterwards (true) instead
    // of a copy of its own. The last few appends and cuts are noted.
    bool timesAfterAppend(const QVector<double>& before, const QVector<double>& batch, QVector<double>& after) const;
    void noteAppend(const QVector<double>& before, const QVector<double>& batch, const QVector<double>& after);
    bool timesAfterCut(const QVector<double>& before, int removed, QVector<double>& after) const;
    void noteCut(const QVector<double>& before, int removed, const QVector<double>& after);
    QList<TKelWaveItem*> items() const { return m_items; }
    TKelWaveItem* hitTestItem(const QPoint& pos) const;
    TKelWaveCurve* hitTestCurve(const QPoint& pos) const;
    QPointF itemPixelPos(const TKelWaveItem* item) const;
    QPointF itemEndPixelPos(const TKelWaveItem* item) const;
    QList<QPointF> itemDragPoints(const TKelWaveItem* item) const;
    void applyItemDragPixels(TKelWaveItem* item, const QList<QPointF>& points);
    EDragMode dragMode() const { return m_dragMode; }
    QRect rubberBand() const { return m_rubberBand; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void changeXRange(const TKelPlotRange& range);
    void changeYRange(int axisIndex, const TKelPlotRange& range);
    TKelPlotRange yRangeAt(int axisIndex) const;
    TYAxis* yAxisFor(int axisIndex, const char* operation);
    void onReplotTimeout();

    QFont axisFont() const;
    // The widths of texts in the axis font, kept from frame to frame.
    TextWidthMemo& axisTexts() const;
    // The tick labels' widths move the plot rectangle: after a change of what
    // the axes show, the layout is redone at once, so that the coordinate
    // conversions agree with the next painting.
    void relayout();
    // Back to the widget's layout after a rendering at another size.
    void restoreLayout(const QSize& size, const QRectF& plotRect);
    // The band left of the plot rectangle that holds a y axis's labels and
    // title: its right edge (axis 0 ends at the plot rectangle, the others
    // stack outwards) and its width.
    double yAxisBandWidth(int axisIndex) const;
    double yAxisBandRight(int axisIndex) const;

    // The x ticks of the grid and the axis: as many as the target asks,
    // fewer when their labels would otherwise run into one another.
    QList<KelAxis::TTick> xTicks() const;
    QString xTickLabel(const KelAxis::TTick& tick) const;
    QList<QRectF> xTickLabelRects(const QList<KelAxis::TTick>& ticks) const;

    void drawGrid(QPainter& painter, const QList<KelAxis::TTick>& xTicks);
    void drawAxes(QPainter& painter, const QList<KelAxis::TTick>& xTicks);
    void drawXAxis(QPainter& painter, double bottom, const QList<KelAxis::TTick>& xTicks);
    void drawYAxis(QPainter& painter, int index);
    bool isDenseCurve(const QPainter& painter, TKelWaveCurve* curve) const;
    void drawCurves(QPainter& painter);
    void drawCurve(QPainter& painter, TKelWaveCurve* curve);
    void drawDenseCurves(int first, int end);
    void computeColumnCaches(int first, int end, int columns);
    void drawPolyline(QPainter& painter, TKelWaveCurve* curve, int first, int last);
    void drawThinned(QPainter& painter, TKelWaveCurve* curve, int lo, int hi, int columns);
    void drawDecimated(QPainter& painter, TKelWaveCurve* curve, const KelDecimate::TColumnResult& result,
                       const TKelPlotRange& yRange);
    void flushDenseCurves(QPainter& painter);
    void drawLegend(QPainter& painter);
    void drawItems(QPainter& painter);
    void drawItem(QPainter& painter, const TKelWaveItem* item);
    void drawColorMap(QPainter& painter);
    void drawColorScale(QPainter& painter);
    int colorScaleBandWidth() const;
    void drawRubberBand(QPainter& painter);
    QPen curvePen(const TKelWaveCurve* curve) const;
    QPointF coordPixel(double x, EKelCoordType xType, double y, EKelCoordType yType) const;
    void placeCoord(double px, double py, EKelCoordType xType, EKelCoordType yType, double& x, double& y) const;

    void dragRanges(const QPoint& pos);
    void applyRubberBand(const QRect& band);
    void toggleCurveSelection(const QPoint& pos);
    void endItemDrag();

    TKelPlotRange m_xAxisRange{0.0, 5.0};
    QString m_xLabel;
    bool m_xTickLabelsVisible = true;
    QColor m_xTickLabelColor = QColor(Qt::black);
    QVector<TYAxis> m_yAxes;
    QColor m_background = QColor(Qt::white);
    QPen m_gridPen;
    QPen m_axisPen;
    bool m_dateTimeTicker = false;
    bool m_legendVisible = false;
    EKelInteraction m_interactionFlags{};
    QFlags<Qt::Orientation> m_rangeDragOrientations = Qt::Horizontal | Qt::Vertical;
    QFlags<Qt::Orientation> m_rangeZoomOrientations = Qt::Horizontal | Qt::Vertical;
    QList<TKelWaveCurve*> m_curves;
    QHash<QString, TKelWaveCurve*> m_curveByName;
    QList<TKelWaveItem*> m_items;
    TKelWaveColorMap* m_colorMapInstance = nullptr;
    bool m_colorScaleVisible = false;
    QString m_colorScaleLabel;
    QRectF m_plotRect;
    std::unique_ptr<DenseCurveLayer> m_denseLayer; // kept between frames, made on first use
    std::unique_ptr<TextWidthMemo> m_axisTexts;    // widths of axis labels, for the axis font
    std::unique_ptr<TextWidthMemo> m_paintedAxisTexts; // widths of x labels, for the axis font on the painter
    std::unique_ptr<TextWidthMemo> m_legendTexts;  // widths of legend names, for the legend font
    QStringList m_legendTextsDrawn;                // what the last legend wrote
    std::unique_ptr<LabelPainter> m_labels;        // axis labels and legend names, laid out once
    // Removed curves' levels with the arrays they describe (held, so that
    // their addresses name those arrays only), until the next rendering.
    struct RetiredLevels {
        QVector<double> x;
        QVector<double> y;
        QList<KelDecimate::TLodLevel> levels;
    };
    static const int MAX_RETIRED_LEVELS = 1024;
    QVector<RetiredLevels> m_retiredLevels;
    // Column spans of the x arrays drawn since the last rendering began,
    // with the arrays held (their addresses name them only).
    struct SpanEntry {
        QVector<double> x;
        int count = 0;
        double lower = 0.0;
        double upper = 0.0;
        int columns = 0;
        KelDecimate::TColumnSpans spans;
    };
    QVector<SpanEntry> m_spanCache;
    // The last steps of curves' shared times (the arrays held while noted):
    // a curve that leaves its time axis (a sample refused) notes a step of
    // its own, which must not hide the axis's step from the curves after it.
    struct TimesStep {
        QVector<double> before;
        QVector<double> batch; // appended; empty for a cut
        int removed = 0;       // cut; 0 for an append
        QVector<double> after;
    };
    static const int NOTED_TIMES_STEPS = 4;
    QVector<TimesStep> m_appendSteps;
    QVector<TimesStep> m_cutSteps;
    int m_extraAxisWidth = 0;
    QVector<double> m_yAxisBandRights; // of the last layout, per y axis
    QSize m_layoutSize;                // of the last layout; invalid before the first
    int m_colorScaleWidth = 0;
    EDragMode m_dragMode = EDragMode::None;
    QPoint m_pressPos;
    QPoint m_lastPos;
    QRect m_rubberBand;
    TKelWaveItem* m_dragItem = nullptr;
    QList<QPointF> m_dragStartPoints;
    QTimer m_replotTimer;
    bool m_replotPending = false;
};
