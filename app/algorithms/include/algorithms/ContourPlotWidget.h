#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QVector>
#include <QWidget>

class TKelPlotColorMap;
class TKelPlotItem;
class TKelPlotView;

// One mark on the gain-scan map: a dot at (k1, k2) with a label above it.
struct TContourPoint {
    double k1 = 0.0;
    double k2 = 0.0;
    QString label;
    QColor color; // invalid: red
};

// The map of an observer gain scan: one colour-coded cell per K1-K2 pair over
// the plane, filled cell by cell while the scan runs, refreshed whole at its
// end, then marked at the best pairs. It draws through the plot engine: the
// grid is the view's colour map (unwritten and diverged cells are NaN and show
// no colour), the marks are text items. GUI thread only.
class ContourPlotWidget : public QWidget {
public:
    explicit ContourPlotWidget(QWidget* parent = nullptr);
    ~ContourPlotWidget() override;

    // Starts a new map: drops the cells and the marks and fits the axes,
    // padded by 5 % of each value span.
    void setAxisInfo(const QVector<double>& k1Values, const QVector<double>& k2Values, const QString& xLabel,
                     const QString& yLabel);
    // What the colour scale names: the objective the scan minimises.
    void setObjectiveLabel(const QString& label);
    QString objectiveLabel() const { return m_objectiveLabel; }
    // values[i][j] and diverged[i][j] belong to cell (i, j).
    void setData(const QVector<QVector<double>>& values, const QVector<QVector<bool>>& diverged);
    void updatePoint(int i, int j, double value, bool diverged);
    void markPoints(const QList<TContourPoint>& points);
    void clearPoints();
    // NaN for either bound returns the scale to the finite cells' range.
    void setValueRange(double min, double max);
    void ensureDataInitialized();

    TKelPlotView* plotView() const { return m_view; }
    TKelPlotColorMap* colorMapForTest();
    const QList<TKelPlotItem*>& markItems() const { return m_marks; }

    static QString defaultObjectiveLabel();

private:
    TKelPlotView* m_view = nullptr;
    QList<TKelPlotItem*> m_marks;
    QVector<double> m_k1Values;
    QVector<double> m_k2Values;
    int m_nx = 0;
    int m_ny = 0;
    bool m_initialised = false;
    QString m_objectiveLabel;
};
