#pragma once

#include "plot/KelPlotTypes.h"
#include "waveform/IDetailView.h"

#include <QColor>
#include <QMap>
#include <QPoint>
#include <QString>
#include <QVector>
#include <QWidget>

class QLabel;
class QPushButton;
class TKelPlotItem;
class TKelPlotView;
class WaveformTooltip;

// A short stretch of several channels enlarged in a plot of its own, below
// the waveform view. It is handed ready-cut samples, draws one curve per
// channel, follows the mouse with a crosshair that snaps to the nearest
// sample while a tooltip lists every channel's value there (a left click
// locks both), shows the visible time range in its header, and offers to
// save what it shows as an annotation segment. GUI thread only.
//
// A channel whose value array is shorter or longer than its time array is
// kept at the common length (the mismatch is logged), so no sample is ever
// read past either array.
class DetailWindow : public QWidget, public IDetailView {
    Q_OBJECT
public:
    // The plot is never squeezed below this height: less shows no curve shape.
    static constexpr int MIN_PLOT_HEIGHT = 120;

    explicit DetailWindow(QWidget* parent = nullptr);

    // The index of the sample nearest to t in ascending times (not empty):
    // the first at or after t, or the one before it when that is strictly
    // closer; n - 1 after the last sample.
    static int nearestSampleIndex(const QVector<double>& times, double t);
    // Whether the base time of the last setDetailData is a time of day, so
    // that the readout gives absolute times; setDetailData takes a base
    // above 0 for one.
    void setBaseIsWallClock(bool wallClock) { m_baseIsWallClock = wallClock; }

    void setDetailData(const QMap<QString, QVector<double>>& timeData,
                       const QMap<QString, QVector<double>>& valueData, const QMap<QString, QColor>& colorMap,
                       double centerTime, double centerValue, double timeSpan, double yMin, double yMax,
                       qint64 baseTime) override;
    void clearDetailData() override;
    void getCurrentViewRange(double& xMin, double& xMax, double& yMin, double& yMax) const override;
    QMap<QString, QVector<double>> getTimeData() const override { return m_timeData; }
    QMap<QString, QVector<double>> getValueData() const override { return m_valueData; }
    QMap<QString, QColor> getColorMap() const { return m_colorMap; }
    double baseTime() const override { return m_baseTime; }
    void setDetailVisible(bool visible) override { setVisible(visible); }
    void setDetailViewRange(double xMin, double xMax, double yMin, double yMax);

    bool isLocked() const { return m_locked; }
    bool isCrosshairVisible() const { return m_crosshairShown; }
    // Where the crosshair stands (plot coordinates) while it is shown.
    QPointF crosshairPosition() const { return m_crosshairAt; }
    QString rangeText() const;
    TKelPlotView* plotView() const { return m_plot; }
    WaveformTooltip* tooltip() const { return m_tooltip; }
    QPushButton* closeButton() const { return m_closeButton; }

signals:
    void closeRequested();
    void saveDataRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onContextMenuRequested(const QPoint& pos);
    void onPlotMouseMoved(double x);
    void onPlotXRangeChanged(const TKelPlotRange& range);
    void onPlotYRangeChanged(const TKelPlotRange& range, int axisIndex);

private:
    void showRange(double lower, double upper);
    void showRangeOfPlot();
    void hideCrosshairAndTooltip();
    void updateTooltip(double t);

    TKelPlotView* m_plot = nullptr;
    QLabel* m_rangeLabel = nullptr;
    QPushButton* m_closeButton = nullptr;
    WaveformTooltip* m_tooltip = nullptr;
    TKelPlotItem* m_crosshairV = nullptr;
    TKelPlotItem* m_crosshairH = nullptr;
    QMap<QString, QVector<double>> m_timeData;
    QMap<QString, QVector<double>> m_valueData;
    QMap<QString, QColor> m_colorMap;
    double m_baseTime = 0.0;
    bool m_baseIsWallClock = false;
    bool m_locked = false;
    bool m_crosshairShown = false;
    QPointF m_crosshairAt;
    QPoint m_lastMousePos;
};
