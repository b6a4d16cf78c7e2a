#pragma once

#include "analysiscontract/AnalysisContract.h"

#include <QColor>
#include <QMainWindow>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

class AnalysisContext;
class CoordinateWindow;
class DataBrowserPanel;
class DetailWindow;
class IAnalysisService;
class QAction;
class QLabel;
class QuickLocateWidget;
class StatisticsPanel;
class WaveformWidget;
class WorkbenchPrompter;

// A main window of its own for offline analysis of recorded data files
// (".mf4", ".csv", ".xcpdata"). Every opened file becomes a data set of the
// analysis service, listed in the data browser dock; the one on display is
// drawn in the central waveform view in stored-data mode, with the quick
// locator, ruler panel, statistics panel and detail view docked around it,
// and can be exported as CSV. Closing the window only hides it; the data
// sets it opened are closed in the service when it is destroyed. GUI thread
// only; the service is not owned and may be null (the window then does
// nothing but say so).
class AnalysisWorkbench : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int PALETTE_SIZE = 8;
    static const QRgb kDefaultColorPalette[PALETTE_SIZE];

    AnalysisWorkbench(IAnalysisService* service, QWidget* parent = nullptr);
    ~AnalysisWorkbench() override;

    // Draws the data set and makes it current; false when nothing could be
    // drawn. A recording stamped in milliseconds since the epoch is drawn
    // from its first sample at 0 (the view's base time is that sample's).
    bool displayDataset(const TDataHandle& handle);
    void closeDataset(const TDataHandle& handle);
    // Empties the view, the analysis context and the detail view.
    void clearDisplay();
    static QColor channelColor(int index);

    // Boxes and file choosers go through this (Qt's own by default).
    void setPrompter(std::unique_ptr<WorkbenchPrompter> prompter);
    // The folder the file choosers start in, asked at each use (the project
    // may change while the window is open); unset, Qt's own choice.
    void setFileDialogFolder(std::function<QString()> folder) { m_fileDialogFolder = std::move(folder); }

    TDataHandle currentHandle() const { return m_currentHandle; }
    QMap<QString, QString> openedFiles() const { return m_openedFiles; }
    QString statusText() const;
    WaveformWidget* waveformWidget() const { return m_waveform; }
    QuickLocateWidget* quickLocateWidget() const { return m_quickLocate; }
    CoordinateWindow* coordinateWindow() const { return m_coordinateWindow; }
    StatisticsPanel* statisticsPanel() const { return m_statisticsPanel; }
    DetailWindow* detailWindow() const { return m_detailWindow; }
    DataBrowserPanel* dataBrowser() const { return m_browser; }
    AnalysisContext* analysisContext() const { return m_context; }
    QAction* openAction() const { return m_openAction; }
    QAction* exportAction() const { return m_exportAction; }

public slots:
    void onOpenDataFile();

signals:
    void datasetLoaded(const TDataHandle& handle, const QString& filePath);
    void datasetClosed(const TDataHandle& handle);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onWaveformViewRangeChanged(double lower, double upper);
    void onExport();
    void onViewDetailRequested(double centerTime, double centerValue, int sampleCount);

private:
    QString fileDialogFolder() const { return m_fileDialogFolder ? m_fileDialogFolder() : QString(); }
    void setupUI();
    void setupDocks();
    void setupConnections();
    void setStatus(const QString& text);

    IAnalysisService* m_service = nullptr;
    std::unique_ptr<WorkbenchPrompter> m_prompter;
    std::function<QString()> m_fileDialogFolder;
    WaveformWidget* m_waveform = nullptr;
    CoordinateWindow* m_coordinateWindow = nullptr;
    QuickLocateWidget* m_quickLocate = nullptr;
    DetailWindow* m_detailWindow = nullptr;
    StatisticsPanel* m_statisticsPanel = nullptr;
    DataBrowserPanel* m_browser = nullptr;
    AnalysisContext* m_context = nullptr;
    QAction* m_openAction = nullptr;
    QAction* m_exportAction = nullptr;
    QLabel* m_statusLabel = nullptr;
    TDataHandle m_currentHandle;
    QMap<QString, QString> m_openedFiles; // handle id -> file path
};
