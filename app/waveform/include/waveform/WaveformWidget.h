#pragma once

#include "data/DataPacket.h"
#include "data/XcpData.h"
#include "datadialogs/ScreenshotOptions.h"
#include "plot/TKelPlotView.h"
#include "waveform/ChannelSamples.h"
#include "waveform/WindowPercentiles.h"

#include <QColor>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <functional>
#include <memory>

class AnalysisConfig;
class DataAnnotation;
class IDetailView;
class IMultiVarSelection;
class Project;
class QAbstractButton;
class WatchWindow;
struct AnnotationSegment;
class QMouseEvent;
class QTimer;
namespace WindowFit {
class BeatTimer;
}
class WaveformTooltip;

// The central waveform view: a row of zoom and display mode buttons above one
// plot. It draws the live DAQ samples of the current project as scrolling
// curves, keeps the newest samples of every channel, fits its ranges to the
// data, keeps a zoom history, and measures with four rulers, a crosshair and
// a value tooltip. GUI thread only.
//
// The class is split over several sources by concern: WaveformWidget.cpp
// (construction, channels, styles, event routing), WaveformRanges.cpp,
// WaveformLive.cpp, WaveformRulers.cpp, WaveformStored.cpp (stored data and
// overlays), WaveformSegments.cpp (annotation segments in the detail
// window), WaveformSave.cpp (saving and the unsaved-data question),
// WaveformDelete.cpp, WaveformThresholds.cpp (threshold lines, exceedance
// highlights, annotations) and WaveformMenu.cpp (context menu, selection,
// line styles, screenshot).
//
// Neighbours the main window hands in (each may be absent): the variable
// table (IMultiVarSelection), the detail window (IDetailView), the watch
// window, and the choice of an analysis context for stored data. What the
// resource tree must show after a save or delete is announced by signals.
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
    using TScreenshotOptions = ::TScreenshotOptions;

    // How a save of the main view ended.
    enum TSaveOutcome { SaveDone = 0, SaveCancelled = 1, SaveFailed = 2 };

    // setThresholdLines draws a line for every finite threshold; this value
    // (not a number) asks for none. 0 is a threshold like any other.
    static const double NO_THRESHOLD;
    // An annotation lies near the pointer when closer than this (ms).
    static constexpr double ANNOTATION_PICK_MS = 100.0;
    // "查看细节" asks the detail view for this many samples.
    static constexpr int DETAIL_SAMPLE_COUNT = 201;
    // The plot's background outside screenshots.
    static const QColor PLOT_BACKGROUND;
    // Channels merged from several compared sources are named "[source] name".
    static bool isMultiSourceName(const QString& name);

    // Returns an analysis context (a QObject the view then owns) for a stored
    // data set of the project, or null when the user cancelled.
    using ConfigSelector = std::function<QObject*(XcpData* data, Project* project)>;

    explicit WaveformWidget(bool autoMode = false, QWidget* parent = nullptr);
    ~WaveformWidget() override;

    // ---- channels
    void addWaveform(const QString& name, const QString& symbolName, const QColor& color);
    void removeWaveform(const QString& name);
    void clearWaveform(const QString& name);
    void clearAllWaveformData();
    void clearAllWaveforms();
    // Lets the samples of the live run go (the curves stay) and takes a new
    // time base, so that the next run starts at 0 ms.
    void clearLiveRun();
    void updateProjectData(const QString& projectName);
    void updateWaveformData(const QString& name, double time, double value);
    void updateWaveformColor(const QString& name, const QColor& color);
    bool hasWaveform(const QString& name) const { return m_curves.contains(name); }
    // The samples of a channel (with or without a curve); null when it has none.
    const ChannelSamples* channelSamples(const QString& name) const;
    // What computed a channel's samples (AnalysisConfig::derivedChannels
    // form: the configuration's id, name, algorithm, inputs and parameters,
    // or a formula); empty for a measured channel or one of unknown origin.
    // Kept with the channel and saved with it; a stored data set's channels
    // take theirs from its analysis section when it is shown.
    void setChannelOrigin(const QString& name, const QJsonObject& origin);
    QJsonObject channelOrigin(const QString& name) const;
    // The earliest and latest time over all channels with samples and their
    // sample count; false when no channel has any. Reads no copies.
    bool storedDataSpan(double* first, double* last, qint64* points) const;

    void setDaqVariables(const QVector<DaqVariableConfig>& variables) { m_daqVariables = variables; }
    QVector<DaqVariableConfig> getDaqVariables() const { return m_daqVariables; }
    int findDaqVariableIndex(const QString& name) const;
    // Where the variable table window is found; it may answer null (not built yet).
    void setMultiVarSelectionSource(std::function<IMultiVarSelection*()> source) { m_multiVarSource = std::move(source); }
    // Where the detail window is found; it may answer null.
    void setDetailViewSource(std::function<IDetailView*()> source) { m_detailSource = std::move(source); }
    void setWatchWindow(WatchWindow* window);
    void setConfigSelector(ConfigSelector selector) { m_configSelector = std::move(selector); }

    void setSamplingRate(int rate) { m_samplingRate = rate; }
    int samplingRate() const { return m_samplingRate; }
    void setMaxDataPoints(int count) { m_maxDataPoints = count > 0 ? count : 1; }
    int maxDataPoints() const { return m_maxDataPoints; }
    bool isAcquiring() const { return m_isAcquiring; }
    // Whether a live cycle of that project, stamped at that time (ms since
    // the epoch), belongs to the run the view shows live: the current
    // project's, while the view holds its live run, running or stopped (the
    // last cycles of a run arrive after the stop), and not an earlier run's.
    bool takesLiveCycle(const QString& projectName, double timeMs) const;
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
    // `timesOf`: the channel whose times these are (a channel computed from
    // it): the samples are saved where that channel's were recorded.
    void setWaveformData(const QString& name, const QVector<double>& times, const QVector<double>& values,
                         const QString& timesOf = QString());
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

    // ---- line styles and screenshot
    TWaveformStyle getWaveformStyle(const QString& name) const;
    void applyWaveformStyle(const QString& name);
    void setWaveformStyle(const QString& name, Qt::PenStyle style);
    void restoreWaveformStyles(const QMap<QString, TWaveformStyle>& styles);
    // The line style of every channel that has one, by channel name.
    QMap<QString, TWaveformStyle> waveformStyles() const { return m_waveformStyles; }
    static Qt::PenStyle inferDefaultLineStyle(const QString& name);
    // Renders the plot and writes it as PNG with the options' leave; what
    // the write came to.
    userfile::Result exportScreenshot(const TScreenshotOptions& options);
    // exportScreenshot, told: "截图已保存" in the status line, a refusal or
    // failure at once in a box with its reason (none in automatic mode).
    bool saveScreenshot(const TScreenshotOptions& options);

    // ---- stored data
    bool validateLoadRequest(const QString& projectName);
    // The registered data set with its samples loaded (registered first from
    // a file of the data folder whose name begins with the id); null when it
    // cannot be found or loaded.
    XcpData* findOrLoadData(Project* project, const QString& dataId);
    void loadMainWaveformData(XcpData* data, const QString& dataId);
    void loadHistoryData(const QMap<QString, XcpChannelArrays>& channelData, qint64 xcpBaseTime);
    void setMainDataAnalysisConfig(XcpData* data, const QString& dataId);
    // The configuration of the shown data set; null once that data set is
    // gone, reloaded or unbound.
    AnalysisConfig* mainDataAnalysisConfig() const;
    DataAnnotation* annotations() const { return m_annotation; }
    QStringList overlayCurveNames() const { return m_overlayCurves.keys(); }

    // ---- annotation segments
    bool loadAnnotationSegmentData(const AnnotationSegment& segment, const QMap<QString, XcpChannelData>& channelData,
                                   const QString& parentDataId, qint64 baseTime);
    bool switchToParentData(Project* project, const QString& parentDataId);
    void displayAnnotationSegmentInDetailWindow(const AnnotationSegment& segment,
                                                const QMap<QString, XcpChannelData>& channelData, const QRectF& rect,
                                                qint64 baseTime);

    // ---- saving
    // Saves the main view as a new data set, asking for name, format and
    // window unless in automatic mode; reports how it ended.
    TSaveOutcome saveMainWaveform();
    // Writes the bound configuration into the shown data set's file (when
    // it is bound to one); false when that write was refused or failed,
    // which is told at once.
    bool persistAnalysisConfig();

    // ---- deleting
    // Moves the file to the user's trash (the freedesktop trash here).
    bool moveFileToRecycleBin(const QString& filePath);

    // ---- thresholds, highlights and annotations
    void clearThresholdLinesForChannel(const QString& channel);
    void clearHighlightGraphsForChannel(const QString& channel);
    int thresholdLineCount(const QString& channel) const { return m_thresholdItems.value(channel).size(); }
    QStringList highlightCurveNames(const QString& channel) const;
    void onAddAnnotationRequested(double timeMs);
    void onDeleteAnnotationRequested(const QString& id);
    void updateAnnotationDisplay();
    void clearAnnotationDisplay();
    int annotationMarkCount() const { return m_annotationLineItems.size() + m_annotationTextItems.size(); }

public slots:
    // "清空数据" of the context menu and the tool bar: empties every channel
    // (the curves stay) once the unsaved-data question allows it.
    void onClearDataRequested();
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
    // The base time to the fraction of a millisecond.
    double baseTimeMs() const { return m_baseTime; }
    // Whether the base time is a time of day (ms since the epoch): live
    // data, recordings. Stored data that tell none (a CSV file counting
    // from its own start) have a base in their own clock only, and the
    // readout shows no absolute time for them.
    bool baseIsWallClock() const { return m_baseIsWallClock; }
    // The absolute time (ms since the epoch) that x = 0 stands for, for
    // samples handed in with setWaveformData; 0 or less: none is known.
    void setBaseTimeMs(double ms)
    {
        m_baseTime = ms;
        m_baseIsWallClock = ms > 0;
    }
    void setCurrentMainDataId(const QString& id);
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

    // Stored data.
    void onLoadDataRequested(const QString& projectName, const QString& dataId, const QString& parentDataId);
    void loadData(const QMap<QString, XcpChannelData>& channelData, bool isMainWaveform = false,
                  qint64 xcpBaseTime = 0);
    // The same with the samples as arrays, which the view shares instead of
    // copying (stored data is not copied on its way to the curves).
    void loadData(const QMap<QString, XcpChannelArrays>& channelData, bool isMainWaveform = false,
                  qint64 xcpBaseTime = 0);
    // Ends a main load made with loadData: empties and hides the detail
    // window (its samples were of the data shown before), fits the range and
    // reports the load.
    void finishMainDataLoad(const QString& dataId);
    void applyMainDataAnnotations(XcpData* xcpData, const QString& dataId);
    void setAnalysisContext(QObject* context);
    QObject* analysisContext() const { return m_analysisContext.data(); }
    void loadOverlayData(const QMap<QString, XcpChannelData>& overlayData);
    void clearOverlayWaveforms();
    bool hasOverlayData() const { return !m_overlayCurves.isEmpty(); }
    XcpData* createMainWaveformData(Project* project, const QString& dataName);
    QString generateUniqueDataName(const QString& baseName);

    // Saving.
    void onSaveDataRequested();
    void onDetailSaveAnnotationSegmentRequested();
    bool hasUnsavedData() const;
    // Asks what to do with unsaved live data. True when the caller may go on:
    // nothing unsaved, the data saved (in automatic mode under a generated
    // name), or the user chose to discard it, which empties the view at once.
    // False after Cancel and after a save that was cancelled or failed: live
    // data is never dropped unless the user chose so.
    bool checkAndHandleUnsavedDaqData();
    // Lets the unsaved live run go, as the user chose (the curves stay, empty).
    void discardUnsavedRun();

    // Deleting.
    void onDeleteDataRequested(const QString& projectName, const QString& dataId);
    void onDeleteDataBatchRequested(const QString& projectName, const QStringList& dataIds);
    void onDeleteAnnotationSegmentRequested(const QString& projectName, const QString& parentDataId,
                                            const QString& segmentId);

    // Thresholds (NO_THRESHOLD for none) and their exceedances.
    void setThresholdLines(const QString& channel, double upperThreshold, double lowerThreshold);
    void highlightExceedances(const QString& channel, const QVector<double>& times, const QVector<double>& values,
                              const QList<int>& exceedIndices);
    void clearThresholdVisuals(const QString& channel);

    QMap<QString, TPlotChannelStyle> getChannelStyles() const;
    QMap<QString, QString> getDisplayNameToSymbolNameMap() const;

signals:
    void coordinateChanged(double x1, double x2, double y1, double y2);
    void rulerCalculationsChanged(const QString& name, double x1, double x2, double y1Sample, double y2Sample,
                                  double dx, double dy, double kAuto, double bAuto);
    void waveformVariablesUpdated(const QStringList& variables);
    void viewDetailRequested(double centerTime, double centerValue, int sampleCount);
    void saveDataRequested();
    void statusMessageChanged(const QString& message);
    // The samples the rulers' readings were taken from are gone.
    void rulerReadingsCleared();
    void dataLoaded(const QString& dataId, bool isMainWaveform);
    // The stored data set the view is bound to changed; empty: it shows none
    // (cleared, a live run, another project).
    void mainDataIdChanged(const QString& dataId);
    // A live run is drawn now: no stored data is shown any more.
    void liveRunStarted();
    // The samples of the record shown went (清空数据, its data set closed or
    // deleted); the curves stay, empty.
    void samplesCleared();
    void xAxisRangeChanged(double startTimeMs, double endTimeMs);
    void cursorPositionChanged(double timeMs);
    // For the resource tree: a data set saved into the project, an annotation
    // segment saved under its data set, and the removals.
    void dataSetSaved(const QString& projectName, const QString& dataName, const QString& dataId);
    void annotationSegmentSaved(const QString& projectName, const QString& segmentName, const QString& segmentId,
                                const QString& parentDataId);
    void dataSetRemoved(const QString& projectName, const QString& dataId);
    void annotationSegmentRemoved(const QString& projectName, const QString& segmentId,
                                  const QString& parentDataId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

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
    void onContextMenuRequested(const QPoint& pos);
    void onSelectionChanged(const QString& curveName, bool selected);

private:
    // The save answered to the unsaved-data question, and 保存数据; a
    // failure is told.
    bool saveAnswered();
    // A box with why a save did not happen (none in automatic mode).
    void tellSaveFailure(const QString& reason);
    // One channel: its samples and how far its curve has been given them.
    struct Channel {
        ChannelSamples samples;
        quint64 version = 0;       // bumped by every change of the samples
        quint64 copiedVersion = 0; // version last copied into the array maps
        qint64 fedUntil = 0;       // absolute index up to which the curve was offered samples
        bool curveHasLast = false;
        double curveLastX = 0.0;   // the curve's last x
        bool curveMayShare = false; // adopted times strictly increase: the curve takes the arrays as they are
        int trackerSlot = -1;      // in m_liveYRange, while its window is tracked
        double recordedShiftMs = 0.0; // added to its times, gives them as recorded (XcpChannelArrays)
        QJsonObject origin;           // what computed the samples (setChannelOrigin); empty: measured
    };
    // A curve with its channel (null while it has none).
    struct CurveChannel {
        QString name;
        TKelPlotCurve* curve = nullptr;
        Channel* channel = nullptr;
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
    const QVector<CurveChannel>& curveChannels() const;
    void appendSample(Channel& channel, TKelPlotCurve* curve, double x, double value);
    void eraseChannel(const QString& name);
    void storeChannelSamples(const QString& name, const QVector<double>& times, const QVector<double>& values);
    void storeStoredArrays(const QString& name, const QVector<double>& times, const QVector<double>& values,
                           bool timesIncrease, double recordedShiftMs);
    TKelPlotRange percentileOfWindows(const QVector<WindowPercentiles::Window>& windows) const;
    void giveCurveAllSamples(Channel& channel, TKelPlotCurve* curve);
    void clearCurveData(Channel& channel, TKelPlotCurve* curve);
    void feedCurves();
    void feedCurve(Channel& channel, TKelPlotCurve* curve);
    void trimCurve(TKelPlotCurve* curve, double firstTime);
    void scheduleCurveFeed();
    void fitLiveRanges();
    void scheduleRunEnd();
    void noteRejectedSamples(const QString& name, int count);
    int curveTrimBlock() const;
    bool anyCurveHasSamples();
    bool anyChannelHasSamples() const;
    void structureChanged() { ++m_structureGeneration; }
    QString channelNameOf(const QString& busName) const { return m_symbolToDisplayName.value(busName, busName); }
    bool isCurrentProject(const QString& projectName) const;
    double nowMs() const;
    IMultiVarSelection* multiVarWindow() const { return m_multiVarSource ? m_multiVarSource() : nullptr; }
    IDetailView* detailView() const { return m_detailSource ? m_detailSource() : nullptr; }
    QWidget* dialogParent();

    // Stored data.
    void openAnnotationSegment(XcpData* parent, const AnnotationSegment& segment, const QString& parentDataId);
    void unbindMainData();
    void emptyViewAfterDelete();
    QColor curveColorFor(const QString& name, const QColor& stored) const;
    void applyStartAtZero();
    QList<QVariantMap> watchVariableStyles() const;

    // Saving.
    TPlotModel savedPlotModel(double timeShift, double& start, double& end) const;
    QString nextAutoName(const QString& pattern, int& counter) const;
    bool confirmDelete(const QString& question, const QStringList& names, int minimumWidth, bool* deleteFiles);

    // Ranges.
    void fitAxesToCurves(bool withY);
    TKelPlotRange liveSmartYRange(double xMin, double xMax);
    void pushZoomHistory(const TKelPlotRange& x, const TKelPlotRange& y);

    // Rulers and crosshair.
    bool isOverRuler(const QPoint& pos, DragMode& mode, QString& name) const;
    void handleRulerDrag(QMouseEvent* event);
    void updateCrosshair(double x, double y);
    void hideCrosshairAndTooltip();
    void leavePlotArea();
    // Unlocks and hides the crosshair and its tooltip.
    void releaseCrosshair();
    void shownDataChanged();
    void updateTooltip(double time, double value, const QPoint& pos);
    void placeRuler(TKelPlotItem* item, bool vertical, double at);
    static double sampleValueAt(const Channel* channel, double x);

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
    // The last percentile y range and the sample windows it was taken over
    // (serial, generation, absolute from and to of each): samples never
    // change once written, so the same windows give the same range.
    mutable QVector<quint64> m_percentileKey;
    mutable TKelPlotRange m_percentileRange;
    mutable bool m_percentileKnown = false;
    int m_displayMode = 0;
    double m_baseTime = 0.0;
    bool m_baseIsWallClock = false;
    QTimer* m_timeAxisTimer = nullptr;
    WindowFit::BeatTimer* m_repaintTimer = nullptr;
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
    // The curves in name order with their channels, for the repaint tick,
    // which would otherwise look every channel up by name several times.
    mutable QVector<CurveChannel> m_curveChannels;
    mutable quint64 m_curveChannelsGeneration = 0;
    QVector<double> m_feedTimes; // scratch of feedCurve
    QVector<double> m_feedValues;
    bool m_curveFeedScheduled = false;
    bool m_runEndScheduled = false;
    bool m_inRepaintTick = false; // ranges move several times: the rulers follow once, at the end
    WindowPercentiles m_liveYRange;
    qint64 m_rejectedCurveSamples = 0;
    qint64 m_unloggedRejects = 0;
    QElapsedTimer m_rejectLogClock;

    // Stored data, overlays, marks.
    DataAnnotation* m_annotation = nullptr;
    QMap<QString, TKelPlotItem*> m_annotationLineItems;
    QMap<QString, TKelPlotItem*> m_annotationTextItems;
    QMap<QString, QList<TKelPlotItem*>> m_thresholdItems;
    QMap<QString, QList<TKelPlotCurve*>> m_highlightCurves;
    QMap<QString, TKelPlotCurve*> m_overlayCurves;
    QMap<QString, QVector<double>> m_overlayTimeData;
    QMap<QString, QVector<double>> m_overlayValueData;
    // The shown data set and its configuration are owned by the project's
    // registry: both pointers go null when the registry lets go of them.
    QPointer<XcpData> m_mainData;
    QPointer<AnalysisConfig> m_mainDataAnalysisConfig;
    QPointer<QObject> m_analysisContext;
    std::function<IDetailView*()> m_detailSource;
    QPointer<WatchWindow> m_watchWindow;
    ConfigSelector m_configSelector;
    int m_autoMainDataCounter = 1;
    int m_autoSegmentCounter = 1;
};

Q_DECLARE_METATYPE(WaveformWidget::DaqVariableConfig)
