#pragma once

#include "data/DataPacket.h"
#include "plot/TKelPlotView.h"
#include "waveform/ChannelSamples.h"
#include "waveform/WindowPercentiles.h"

#include <QColor>
#include <QElapsedTimer>
#include <QMap>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <functional>
#include <memory>

class IMultiVarSelection;
class QAbstractButton;
class QMouseEvent;
class QTimer;
class WaveformTooltip;

// The central waveform view: a row of zoom and display mode buttons above one
// plot. It draws the live DAQ samples of the current project as scrolling
// curves, keeps the newest samples of every channel, fits its ranges to the
// data, keeps a zoom history, and measures with four rulers, a crosshair and
// a value tooltip. GUI thread only.
//
// The class is split over several sources by concern: WaveformWidget.cpp
// (construction, channels, styles, event routing), WaveformRanges.cpp,
// WaveformLive.cpp and WaveformRulers.cpp.
//
// Samples live per channel in a ChannelSamples ring. Channels of live curves
// are handed to their curves in batches on the repaint tick (at once outside
// acquisition); the curve keeps at most CURVE_TRIM_BLOCK - 1 samples older
// than the channel's window, cut off in whole blocks so that its levels of
// detail are extended, never rebuilt. Every range the view sets is taken from
// the channels' own samples, so those older samples never show.
class WaveformWidget : public QWidget {
    Q_OBJECT
public:
    static const double TIME_INTERVAL_MS;      // the time-axis timer after a resume
    static const double LATEST_DATA_WINDOW_MS; // width of the live sliding window
    static const int REPAINT_INTERVAL_MS = 150;
    static const int DEFAULT_MAX_DATA_POINTS = 25000;
    static const int ZOOM_HISTORY_DEPTH = 20;
    static const int CURVE_TRIM_BLOCK = 4096;

    struct DaqVariableConfig {
        QString name;       // channel (display) name
        QString symbolName; // bus (symbol) name; may be empty
        QColor color;
    };

    enum TInteractionMode { Normal = 0, ZoomRectangle = 1 };
    enum DragMode { DragNone = 0, DragX1 = 1, DragX2 = 2, DragY1 = 3, DragY2 = 4 };

    // A channel's line style; an invalid colour keeps the curve's colour, a
    // width of 0 or less means the default width.
    struct TWaveformStyle {
        QColor color;
        Qt::PenStyle lineStyle = Qt::SolidLine;
        double width = 0.0;
    };

    explicit WaveformWidget(bool autoMode = false, QWidget* parent = nullptr);
    ~WaveformWidget() override;

    // ---- channels
    void addWaveform(const QString& name, const QString& symbolName, const QColor& color);
    void removeWaveform(const QString& name);
    void clearWaveform(const QString& name);
    void clearAllWaveformData();
    void clearAllWaveforms();
    void updateProjectData(const QString& projectName);
    void updateWaveformData(const QString& name, double time, double value);
    void updateWaveformColor(const QString& name, const QColor& color);
    bool hasWaveform(const QString& name) const { return m_curves.contains(name); }
    // The samples of a channel (with or without a curve); null when it has none.
    const ChannelSamples* channelSamples(const QString& name) const;

    void setDaqVariables(const QVector<DaqVariableConfig>& variables) { m_daqVariables = variables; }
    QVector<DaqVariableConfig> getDaqVariables() const { return m_daqVariables; }
    int findDaqVariableIndex(const QString& name) const;
    // Where the variable table window is found; it may answer null (not built yet).
    void setMultiVarSelectionSource(std::function<IMultiVarSelection*()> source) { m_multiVarSource = std::move(source); }

    void setSamplingRate(int rate) { m_samplingRate = rate; }
    int samplingRate() const { return m_samplingRate; }
    void setMaxDataPoints(int count) { m_maxDataPoints = count > 0 ? count : 1; }
    int maxDataPoints() const { return m_maxDataPoints; }
    bool isAcquiring() const { return m_isAcquiring; }
    bool isPaused() const { return m_isPaused; }
    void setShowingHistoryData(bool showing) { m_isShowingHistoryData = showing; }
    bool isShowingHistoryData() const { return m_isShowingHistoryData; }
    bool userHasZoomed() const { return m_userHasZoomed; }
    void setInteractionMode(TInteractionMode mode);
    TInteractionMode interactionMode() const { return m_interactionMode; }
    void updateStatusBar();
    quint64 totalDataPoints() const { return m_totalDataPoints; }
    // Samples a curve refused because their time was not above its last one.
    qint64 rejectedCurveSamples() const { return m_rejectedCurveSamples; }

    // ---- ranges and zoom
    void setWaveformRange();
    TKelPlotRange calculatePercentileRange(const QVector<double>& values) const;
    TKelPlotRange calculateSmartYRange(double xMin, double xMax) const;
    void rescaleYAxisForXRange(double xMin, double xMax);
    void setWaveformData(const QString& name, const QVector<double>& times, const QVector<double>& values);
    void resetToFullView();
    void returnToPreviousView();
    int zoomHistoryDepth() const { return m_xRangeHistory.size(); }
    bool smartYRange() const { return m_smartYRange; }
    void setSmartYRange(bool enabled) { m_smartYRange = enabled; }

    // ---- rulers, crosshair, tooltip
    double sampleYValueAtX(const QString& channel, double x) const;
    void updateRulerPositions();
    void updateRulerCalculations();
    double rulerX1() const { return m_rulerX1; }
    double rulerX2() const { return m_rulerX2; }
    double rulerY1() const { return m_rulerY1; }
    double rulerY2() const { return m_rulerY2; }
    bool isCrosshairLocked() const { return m_crosshairLocked; }
    bool isCrosshairVisible() const { return m_crosshairShown; }
    WaveformTooltip* tooltip() const { return m_tooltip; }

    // ---- line styles
    TWaveformStyle getWaveformStyle(const QString& name) const;
    void applyWaveformStyle(const QString& name);
    static Qt::PenStyle inferDefaultLineStyle(const QString& name);

public slots:
    bool handleStartAcquisition(std::function<bool()> startAction);
    void startAcquisition(bool resetTime);
    void startAcquisition() { startAcquisition(true); }
    void stopAcquisition();
    void pauseAcquisition();
    void resumeAcquisition();
    void updateTimeAxis();

    // The channels' samples as arrays (x in ms relative to the base time);
    // copied from the rings for the channels changed since the last call.
    const QMap<QString, QVector<double>>& getTimeData() const;
    const QMap<QString, QVector<double>>& getValueData() const;
    QStringList getChannelNames() const { return m_curves.keys(); }
    TKelPlotRange getYAxisRange() const;
    TKelPlotRange getXAxisRange() const;
    QString getCurrentMainDataId() const { return m_currentMainDataId; }
    TKelPlotView* getPlotView() const { return m_plot; }
    qlonglong getBaseTime() const { return qlonglong(m_baseTime); }
    void setCurrentMainDataId(const QString& id) { m_currentMainDataId = id; }
    void replot();

    void setWaveformVisible(const QString& name, bool visible);
    void onVariableColorChanged(const QString& name, const QColor& color);

    bool isDataSaved() const { return m_dataSaved; }
    void setDataSaved(bool saved) { m_dataSaved = saved; }
    bool isDaqData() const { return m_isDaqData; }
    void setDaqData(bool isDaqData) { m_isDaqData = isDaqData; }

    void onRealtimeDataReceived(const QString& projectName, const QString& varName, double time, double value);
    void onBatchDataReceived(const DataPacket& packet);

    void setXAxisRange(qlonglong startTime, qlonglong endTime);
    void setZoomMode(int mode);
    int zoomMode() const { return m_zoomMode; }
    void setDisplayMode(int mode);
    int displayMode() const { return m_displayMode; }

    QVector<double> sampleChannelInRange(const QString& channelName, double tStart, double tEnd) const;

signals:
    void coordinateChanged(double x1, double x2, double y1, double y2);
    void rulerCalculationsChanged(const QString& name, double x1, double x2, double y1Sample, double y2Sample,
                                  double dx, double dy, double kAuto, double bAuto);
    void waveformVariablesUpdated(const QStringList& variables);
    void viewDetailRequested(double centerTime, double centerValue, int sampleCount);
    void saveDataRequested();
    void statusMessageChanged(const QString& message);
    void dataLoaded(const QString& dataId, bool isMainWaveform);
    void xAxisRangeChanged(double startTimeMs, double endTimeMs);
    void cursorPositionChanged(double timeMs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private slots:
    void repaintPlot();
    void onRangeChanged(const TKelPlotRange& newRange);
    void onYRangeChanged(const TKelPlotRange& newRange);
    void onZoomModeChanged(QAbstractButton* button);
    void onDisplayModeChanged(QAbstractButton* button);
    void onMousePress(QMouseEvent* event);
    void onMouseMove(QMouseEvent* event);
    void onMouseRelease(QMouseEvent* event);
    void onPlotCurveRemoved(TKelPlotCurve* curve, const QString& name);
    void onPlotItemRemoved(TKelPlotItem* item);

private:
    // One channel: its samples and how far its curve has been given them.
    struct Channel {
        ChannelSamples samples;
        quint64 version = 0;       // bumped by every change of the samples
        quint64 copiedVersion = 0; // version last copied into the array maps
        qint64 fedUntil = 0;       // absolute index up to which the curve was offered samples
        bool curveHasLast = false;
        double curveLastX = 0.0;   // the curve's last x
        int trackerSlot = -1;      // in m_liveYRange, while its window is tracked
    };
    // How the points of the last packet found their channels.
    struct PacketRoute {
        QString pointName;
        Channel* channel = nullptr;
        TKelPlotCurve* curve = nullptr;
    };

    void setupUI();
    void setupPlot();
    void setupCrosshair();
    void setupRulers();
    TKelPlotCurve* createWaveformCurve(const QString& name, const QColor& color);
    void applyGraphPen(TKelPlotCurve* curve, const QColor& color, double width);
    void syncDaqVariablesFromMultiVarWindow();
    void restoreDaqWaveforms();
    void updateZoomMode();
    void applyDisplayMode(int mode);

    // Sample path.
    Channel& channelFor(const QString& name);
    Channel* findChannel(const QString& name) const;
    void appendSample(Channel& channel, TKelPlotCurve* curve, double x, double value);
    void eraseChannel(const QString& name);
    void storeChannelSamples(const QString& name, const QVector<double>& times, const QVector<double>& values);
    void giveCurveAllSamples(Channel& channel, TKelPlotCurve* curve);
    void clearCurveData(Channel& channel, TKelPlotCurve* curve);
    void feedCurves();
    void feedCurve(Channel& channel, TKelPlotCurve* curve);
    void scheduleCurveFeed();
    void noteRejectedSamples(const QString& name, int count);
    int curveTrimBlock() const;
    bool anyCurveHasSamples();
    void structureChanged() { ++m_structureGeneration; }
    QString channelNameOf(const QString& busName) const { return m_symbolToDisplayName.value(busName, busName); }
    bool isCurrentProject(const QString& projectName) const;
    double nowMs() const;

    // Ranges.
    void fitAxesToCurves(bool withY);
    TKelPlotRange liveSmartYRange(double xMin, double xMax);
    void pushZoomHistory(const TKelPlotRange& x, const TKelPlotRange& y);

    // Rulers and crosshair.
    bool isOverRuler(const QPoint& pos, DragMode& mode, QString& name) const;
    void handleRulerDrag(QMouseEvent* event);
    void updateCrosshair(double x, double y);
    void hideCrosshairAndTooltip();
    void updateTooltip(double time, double value, const QPoint& pos);
    void placeRuler(TKelPlotItem* item, bool vertical, double at);

    bool m_autoMode = false;
    TKelPlotView* m_plot = nullptr;
    QMap<QString, TKelPlotCurve*> m_curves;
    QMap<QString, std::shared_ptr<Channel>> m_channels;
    mutable QMap<QString, QVector<double>> m_timeData;  // copies handed out by getTimeData
    mutable QMap<QString, QVector<double>> m_valueData; // copies handed out by getValueData
    QMap<QString, QString> m_symbolToDisplayName;
    QMap<QString, TWaveformStyle> m_waveformStyles;
    TInteractionMode m_interactionMode = Normal;
    QVector<TKelPlotRange> m_xRangeHistory;
    QVector<TKelPlotRange> m_yRangeHistory;
    QPoint m_zoomStartPos;
    TKelPlotRange m_zoomStartXRange;
    TKelPlotRange m_zoomStartYRange;
    QVector<DaqVariableConfig> m_daqVariables;
    int m_samplingRate = 1000;
    int m_maxDataPoints = DEFAULT_MAX_DATA_POINTS;
    bool m_isAcquiring = false;
    bool m_isPaused = false;
    bool m_isShowingHistoryData = false;
    bool m_userHasZoomed = false;
    bool m_dataSaved = true;
    bool m_isDaqData = false;
    bool m_smartYRange = true;
    int m_displayMode = 0;
    double m_baseTime = 0.0;
    QTimer* m_timeAxisTimer = nullptr;
    QTimer* m_repaintTimer = nullptr;
    double m_currentTime = 0.0;
    quint64 m_dataVersion = 0;
    quint64 m_lastRepaintVersion = 0;
    quint64 m_totalDataPoints = 0;
    quint64 m_samplesSinceRepaint = 0;
    bool m_needsReplot = false;
    TKelPlotRange m_pressXRange;
    TKelPlotRange m_pressYRange;
    QPoint m_pressPos;
    int m_zoomMode = 0;
    QString m_currentMainDataId;
    TKelPlotItem* m_crosshairV = nullptr;
    TKelPlotItem* m_crosshairH = nullptr;
    bool m_crosshairShown = false;
    WaveformTooltip* m_tooltip = nullptr;
    bool m_crosshairLocked = false;
    TKelPlotItem* m_rulerX1Item = nullptr;
    TKelPlotItem* m_rulerX2Item = nullptr;
    TKelPlotItem* m_rulerY1Item = nullptr;
    TKelPlotItem* m_rulerY2Item = nullptr;
    double m_rulerX1 = 0.0;
    double m_rulerX2 = 0.0;
    double m_rulerY1 = 0.0;
    double m_rulerY2 = 0.0;
    bool m_rulersVisible = true;
    DragMode m_dragMode = DragNone;
    QString m_dragRulerName = QStringLiteral("");

    std::function<IMultiVarSelection*()> m_multiVarSource;
    QVector<PacketRoute> m_route;
    quint64 m_structureGeneration = 1;
    quint64 m_routeGeneration = 0;
    bool m_curveFeedScheduled = false;
    bool m_inRepaintTick = false; // ranges move several times: the rulers follow once, at the end
    WindowPercentiles m_liveYRange;
    qint64 m_rejectedCurveSamples = 0;
    qint64 m_unloggedRejects = 0;
    QElapsedTimer m_rejectLogClock;
};

Q_DECLARE_METATYPE(WaveformWidget::DaqVariableConfig)
