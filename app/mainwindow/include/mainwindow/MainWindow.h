#pragma once

#include "acquisition/DataAnalysisConfig.h"
#include "analysiscontract/AnalysisContract.h"
#include "xcp/ModeManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <QColor>
#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <array>
#include <functional>
#include <memory>

enum class DaqStartKind;
enum class DaqStartRefusal;
class AlgorithmApplyDialog;
class AnalysisOverviewPanel;
class AnalysisServiceRouter;
class AnalysisWorkbench;
class CompareWindow;
class DatasetTableView;
class AnalysisSession;
class ComparisonSchemePanel;
class ComparisonShiftCache;
class ExplorerDialogs;
class DataAnalysisConfigManager;
struct DataAnalysisConfig;
struct ReportContext;
class CoordinateWindow;
class DetailWindow;
struct ProjectWorkState;
class ErrorThresholdPanel;
struct FormulaDefinition;
class QuickLocateWidget;
class StatisticsPanel;
class KeAdaptDeepAnalysisWindow;
class KeAdaptPluginAdapter;
class LiveFormulaEvaluator;
struct KeAdaptTrend;
class LocalAnalysisService;
class OutputWindow;
class PoweronRecorderConfigInstance;
class PoweronRecorderWindow;
class ProgramLoadLink;
class QuasiOnlineController;
class ServiceSupervisor;
class ModeSwitchWidget;
class MultiVarParamWindow;
class ResourceExplorer;
class WatchWindow;
class WaveformWidget;
class QAction;
class QComboBox;
class QDir;
class QDockWidget;
class QLabel;
class QMenu;
class QMenuBar;
class QSplitter;
class QStandardItem;
class QTimer;
class QToolBar;
class Project;
class XcpData;
class RecorderConfig;
class RecorderManager;
class RecorderWindow;
class ScopeConfigInstance;
struct SerialDeviceConfig;

// The workbench's one top-level window: the docks around the waveform area,
// the output panel, the tool bar and status bar, the wiring of every
// component's signals, the restore of the previous session after start-up
// and the ordered tear-down, and the commands that drive a session: the
// serial device and the XCP state with the firmware build-id check, DAQ,
// acquisition configurations, workspaces and projects, project switching and
// the recent lists, the waveform work state, ELF and A2L files. Its methods
// are spread over one source file per concern.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The docks in creation order. A dock exists only once its content does.
    enum class DockId {
        ResourceExplorer,
        MultiVarParam,
        Coordinate,
        KeAdaptDeepAnalysis,
        Watch,
        Recorder,
        PoweronRecorder,
        Statistics,
        ErrorThreshold,
        AnalysisOverview,
        ComparisonScheme,
    };
    static constexpr int DOCK_COUNT = 11;

    // Automatic mode: the window's lifetime is capped at these two delays.
    static constexpr int AUTO_MODE_LIMIT_MS = 900000;
    static constexpr int AUTO_MODE_EXIT_DELAY_MS = 3000;
    // Unattended runs may shorten the limit (a positive number of ms) and
    // name the port that stands for the automatic device's "COM1".
    static constexpr const char* AUTO_MODE_LIMIT_ENV = "KELTA_AUTO_MODE_LIMIT_MS";
    static constexpr const char* AUTO_MODE_PORT_ENV = "KELTA_AUTO_DEVICE_PORT";
    static int autoModeLimitMs();
    static QString autoModeDevicePort();
    static constexpr int DEFAULT_WIDTH = 1600;
    static constexpr int DEFAULT_HEIGHT = 900;
    // Delays of the restore chain after start-up.
    static constexpr int RESTORE_STEP_DELAY_MS = 100;
    // After a workspace opened: the project selector, the session's device
    // settings and the active Scope configuration's view are refreshed.
    static constexpr int PROJECT_SELECTOR_REFRESH_DELAY_MS = 200;
    static constexpr int DEVICE_REFRESH_DELAY_MS = 300;
    static constexpr int SCOPE_VIEW_RESTORE_DELAY_MS = 400;
    // The firmware build id is checked this long after a connection came up.
    static constexpr int BUILD_ID_CHECK_DELAY_MS = 500;
    // A loaded data set gets its saved work state back this long after it is shown.
    static constexpr int WORK_STATE_RESTORE_DELAY_MS = 100;
    // The size of the firmware's build-id text.
    static constexpr int BUILD_ID_SIZE = 32;

    // Names that automatic mode uses.
    static const char* const AUTO_WORKSPACE_NAME;
    static const char* const AUTO_PROJECT_NAME;
    static const char* const AUTO_PROJECT_FOLDER;
    static const char* const AUTO_ELF_FILE;

    // Starts a detached instance of the program; true when it started.
    using ProcessStarter = std::function<bool(const QString& program, const QStringList& arguments)>;

    MainWindow(bool autoMode, const QString& workspacePath, QWidget* parent = nullptr);
    ~MainWindow() override;

    bool isAutoMode() const { return m_autoMode; }
    QString commandLineWorkspacePath() const { return m_workspacePath; }

    // The dock's title and stable object name (used to save and restore the layout).
    static QString dockTitle(DockId id);
    static QString dockObjectName(DockId id);
    QDockWidget* dock(DockId id) const { return m_docks[static_cast<size_t>(id)]; }

    ResourceExplorer* resourceExplorer() const { return m_resourceExplorer; }
    LocalAnalysisService* localAnalysisService() const { return m_localAnalysisService; }
    ServiceSupervisor* serviceSupervisor() const { return m_serviceSupervisor; }
    AnalysisServiceRouter* analysisRouter() const { return m_analysisRouter; }
    OutputWindow* outputWindow() const { return m_outputWindow; }
    WatchWindow* watchWindow() const { return m_watchWindow; }
    WaveformWidget* waveformWidget() const { return m_waveformWidget; }
    MultiVarParamWindow* multiVarParamWindow() const { return m_multiVarWindow; }
    CoordinateWindow* coordinateWindow() const { return m_coordinateWindow; }
    StatisticsPanel* statisticsPanel() const { return m_statisticsPanel; }
    ErrorThresholdPanel* errorThresholdPanel() const { return m_errorThresholdPanel; }
    DetailWindow* detailWindow() const { return m_detailWindow; }
    QuickLocateWidget* quickLocateWidget() const { return m_quickLocate; }
    ModeSwitchWidget* modeSwitchWidget() const { return m_modeSwitchWidget; }
    QComboBox* projectComboBox() const { return m_projectComboBox; }
    QSplitter* waveformSplitter() const { return m_waveformSplitter; }
    QLabel* xcpStatusLabel() const { return m_xcpStatusLabel; }
    QLabel* daqStatusLabel() const { return m_daqStatusLabel; }
    PoweronRecorderWindow* poweronRecorderWindow() const { return m_poweronRecorderWindow; }
    // The serial line's hand-over for program loads; made on first use.
    ProgramLoadLink* programLoadLink();

    QMenu* recentWorkspacesMenu() const { return m_recentWorkspacesMenu; }
    QMenu* recentProjectsMenu() const { return m_recentProjectsMenu; }

    // The workspace switch starts the new instance and quits through these
    // (a detached process and the application's quit unless replaced).
    void setProcessStarter(ProcessStarter starter) { m_processStarter = std::move(starter); }
    void setQuitter(std::function<void()> quitter) { m_quitter = std::move(quitter); }

    // The XCP label: the device and port when both are known.
    void updateConnectionStatus(bool connected, const QString& deviceName, const QString& port);

    // Saves the window layout, the watch list, the output panel, the tree,
    // the open workspace and the waveform work state. False when the open
    // workspace could not be written whole or the work-state file not at
    // all; workspaceSaveFailureText then says what was not written.
    bool saveWorkState();
    QString workspaceSaveFailureText() const;
    // Saves the work state before the workspace is left (`action` names the
    // step, as "切换工作区"); a failed save is told, and the user may stay.
    // False when the user chose to stay.
    bool saveBeforeLeavingWorkspace(const QString& action);

    // ---- workspaces and projects
    // Every change of workspace: saves, records the target, releases the
    // link, starts the program on the target and quits.
    void switchWorkspaceViaRestart(const QString& workspacePath);
    bool openProjectFromFilePath(const QString& filePath, bool checkUnsavedData);
    void updateProjectComboBox();
    void updateWindowTitleWithData();
    void updateRecentWorkspacesMenu();
    void updateRecentProjectsMenu();

    // ---- DAQ and configurations
    bool ensureActiveScopeConfigForDaq(const QString& projectName, const QString& action);
    ScopeConfigInstance* activeScopeConfigInstance(const QString& projectName) const;
    void restoreActiveScopeConfigView();
    // Shows the table, ruler and analysis docks that are hidden; raises none.
    void ensureAnalysisDocksVisible();

    // ---- waveform work state
    // False when the work-state file could not be written.
    bool saveWaveformWorkState();
    void restoreWaveformWorkState();
    void restoreDetailWindow(const QString& key, const ProjectWorkState& state);

public slots:
    // Starts the restore chain: layout, then workspace, then session.
    void loadWorkStateAsync();
    // Runs the welcome dialog until a workspace is open (true) or the user leaves.
    bool showWelcomeDialog();
    void onResetLayout();

    // Workspace and project commands.
    void onNewWorkspace();
    void onOpenWorkspace();
    void onSaveWorkspace();
    void onSaveWorkspaceAs();
    void onOpenProject();
    void onCreateProject();
    void onSaveProject();
    void onCloseProject();
    void onSaveProjectAs();

    // Project switching.
    void onProjectSelectionChanged(const QString& projectName);
    void notifyProjectSwitched(const QString& projectName, Project* project, QStandardItem* projectItem);
    void ensureDataNodesCreated(const QString& projectName);

    // The serial device and the XCP state.
    void onConnectDevice();
    void connectToDevice(const SerialDeviceConfig& device);
    void onDisconnectDevice();
    void onManageDevices();
    void onXcpStateChanged(int xcpState);
    void verifyBuildId();

    // Program load and the firmware toolbox (MainWindowFirmware.cpp).
    void onQuickLoad();
    void onFirmwareDownload();

    // The link is about to close, or the target to restart: the armed
    // recorder stops on the target first, its monitoring too
    // (MainWindowRecorderLink.cpp).
    void onLinkClosing();

    // DAQ.
    void onStartDaq();
    void onStopDaq();
    void onRestartDaq();
    void onWaveformModeSwitchRequested(WaveformMode targetMode);
    void onWaveformModeChanged(WaveformMode oldMode, WaveformMode newMode);
    void onWaveformModeSwitchFailed(WaveformMode targetMode, const QString& reason);
    // The watch list changed: the selected project's watch node follows.
    void onWatchVariablesChanged();
    void onAllWatchVariablesCleared();

    // Acquisition configurations chosen in the tree.
    void onScopeConfigActivated(const QString& projectName, const QString& configId);
    void onRecorderConfigActivated(const QString& projectName, const QString& configId);
    void onPoweronRecorderConfigActivated(const QString& projectName, const QString& configId);
    void onScopeConfigSelected(const QString& projectName, const QString& configId, const QString& configName);
    void onRecorderConfigSelected(const QString& projectName, const QString& configId, const QString& configName);
    void onPoweronRecorderConfigSelected(const QString& projectName, const QString& configId,
                                         const QString& configName);
    void onScopeConfigUpdated(const QString& projectName, const QString& configId);
    void onRecorderConfigUpdated(const QString& projectName, const QString& configId);
    void onPoweronRecorderConfigUpdated(const QString& projectName, const QString& configId);

    // ELF and A2L files.
    void onOpenElfFile();
    void onOpenA2LFile();
    // The A2L viewer and the variable list export of the A2L file chosen in
    // the tree (else the first loaded one).
    void onShowA2LViewer();
    void onExportA2LVariables();
    void onElfFileOpened(const QString& fileName);
    void onVariableAddedToWatch(const QString& name, const QString& address, const QString& type,
                                QVariant varNodePtr, const QString& fileName, const QString& physicalName,
                                int sourceType, const QString& sourceInfo);

    // Tools and Help menus (MainWindowHelp.cpp).
    void onSettings();
    void onHelpUserGuide();
    void onHelpQuickStart();
    void onHelpDemoGuide();
    void onHelpOnlineSupport();
    void onHelpAbout();
    void onWaveformStatusMessageChanged(const QString& message);

    // A data set shown as the main waveform.
    void onDataLoadedRestoreWorkState(const QString& dataId, bool isMainWaveform);

    // Stored data and its configuration, asked for in the tree.
    void onLoadDataRequestedUnified(const QString& projectName, const QString& dataId,
                                    const QString& parentDataId = QString());
    void onSetConfigForDataRequested(const QString& projectName, const QString& dataId);

    // Algorithm, parameter-scheme, gain-scan and formula dialogs (MainWindowAlgorithms.cpp).
    void onAlgorithmApply();
    void onCreateDataAnalysisConfig(const QString& projectName);
    void onEditDataAnalysisConfig(const QString& projectName, const QString& configId);
    void onCompareDataAnalysisConfig(const QString& projectName, const QString& configId);
    void onFormulaConfig();
    // Report, CSV export and gain scan on the waveform view's data (MainWindowReports.cpp).
    void onOpenReportGenerator();
    void onExportData();
    void onGainScan();
    // The detail view and the quick locate bar (MainWindowPanels.cpp).
    void onViewDetailRequested(double centerTime, double centerValue, int sampleCount);
    void onDetailWindowCloseRequested();
    void onQuickLocateRangeChanged(qint64 startTime, qint64 endTime);

signals:
    void daqStatusChanged(bool running);
    void loadLogRequested(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Frame.
    void loadLogSettings();
    void setupUI();
    void applyApplicationStyleSheet();
    void applyWatchColors();
    QDockWidget* createDock(DockId id, QWidget* content);
    // Fits the window to its screen again once a panel just shown has grown it.
    void fitAgainIfGrown();
    void initializeModeWindows();
    void resetRightDockLayout();
    void startAutoModeLimit();

    // Menu bar (MainWindowMenus.cpp).
    void setupMenuBar();
    void setupFileMenu(QMenuBar* bar);
    void setupAcquisitionMenu(QMenuBar* bar);
    void setupWaveformMenu(QMenuBar* bar);
    void setupAnalysisMenu(QMenuBar* bar);
    void setupViewMenu(QMenuBar* bar);
    void setupToolsMenu(QMenuBar* bar);
    void setupHelpMenu(QMenuBar* bar);
    void addDockEntry(QMenu* menu, const char* text, DockId id);
    void connectToolBarEntry(QToolBar* toolBar);
    bool refusesDaqStart(const QString& projectName, DaqStartKind kind, const QString& action);
    void tellDaqNotStarted(const QString& projectName, const QString& action, DaqStartRefusal refusal);
    QString noMeasurableVariablesText(const QString& projectName, const QString& action) const;
    void tellPortNotOpened(const SerialDeviceConfig& device);
    void zoomWaveform(double factor);
    void exportWaveformScreenshot();

    // Tool bar and status bar.
    void setupToolBar();
    void setupStatusBar();
    void onDaqStatusChanged(bool running);
    void onProjectLabelChanged(const QString& projectName);
    void updateClock();
    static void setLabelStatus(QLabel* label, const QString& text, const char* status);

    // Wiring (MainWindowWiring.cpp). Each handler below runs on the one
    // signal createConnections ties to it; the wiring test names them.
    friend struct MainWindowWiringCheck;
    void createConnections();
    void onWorkspaceOpened(const QString& filePath);
    void refreshSessionDeviceInfo();
    void onConnectionLost(const QString& reason);
    void onConnectFailed(const QString& reason);
    void onDaqSetupFailed(const QString& projectName, const QString& reason);
    void onProjectDaqStatusChanged(const QString& projectName, bool running);
    void onDeviceNodeActivated(const QString& deviceName, const SerialDeviceConfig& config);
    void logActiveDeviceChange(const QString& deviceName);
    void onSerialDeviceConnectionChanged(const QString& deviceName, bool connected);
    void onProjectLoadFailed(const QString& projectName, const QString& message);
    void onFileRepairReported(const QString& message);
    void showFileRepairNotices();
    // A project change or save the disk did not take: its node is marked
    // unsaved and the reason told at once (once per reason), with a reload
    // offered for a file changed on disk.
    void onProjectSaveFailed(const QString& projectName, const QString& message);
    void onProjectSaveRecovered(const QString& projectName);
    void tellProjectSaveFailures();
    // Replaces the project in the window by what its file on disk holds.
    void reloadProjectFromDisk(const QString& projectName);
    QString rememberedProjectName() const;
    void onMainDataShown(const QString& dataId, bool isMainWaveform);
    void showRecorderDock();
    void rebindRecorderWindow(const QString& projectName, const QString& configId);

    // saveWorkState's writes, whose failures it tells itself.
    bool writeWorkState();
    // Restore chain.
    void restoreLayoutStep();
    void restoreWorkspaceStep();
    void restoreSessionStep();
    void saveWatchListToProject();

    // Workspace and project commands.
    bool unsavedDataCheckPasses();
    void closeLinkOfLeftWorkspace();
    QString chooseWorkspaceFile(const QString& folder);
    QString chooseOneOf(const QDir& folder, const QStringList& names, const QString& title, const QString& label,
                        const QString& cancelLog);
    // Where a "工作区另存为" path came from.
    enum class WorkspaceTarget { FromSaveDialog, Proposed };
    bool saveWorkspaceAsTo(const QString& target, WorkspaceTarget from);
    QString chooseProjectFile(const QString& selected);
    bool openWorkspaceForProject(const QString& projectFile);
    void forgetRecentProject(const QString& filePath);

    // Project switching and recent lists.
    void fillRecentMenu(QMenu* menu, bool workspaces);
    void finishProjectSwitch();
    bool releaseProjectBeforeDeletion(const QString& projectName);
    void forgetAdaptationResults();
    void showNoProject();
    // The watch window and the project's "Watch变量" node show its watch list.
    void showProjectWatchList(Project* project, QStandardItem* projectItem);

    // DAQ.
    // The project the DAQ commands act on; logs and gives an empty name when none is selected.
    QString selectedProjectName() const;
    bool stopDaqOf(const QString& projectName);
    void tellDaqStopRefused(const QString& projectName);
    void storeWatchListInCurrentProject();
    void requestDaqFromTree(const QString& projectName, void (MainWindow::*command)());
    void stopDaqFromTree(const QString& projectName);
    // A project's DAQ entries in the tree: that project is selected first.
    void onTreeStartDaq(const QString& projectName);
    void onTreeStopDaq(const QString& projectName);
    void onTreeRestartDaq(const QString& projectName);

    // Configurations.
    bool waveformModeSwitchAllowed(WaveformMode mode);
    bool switchWaveformModeFor(WaveformMode mode);
    // Switches to the mode as activating the project's active configuration
    // of that mode does; false when the project has none.
    bool takeActiveConfiguration(const QString& projectName, WaveformMode mode);
    // With an active Scope configuration DAQ measures it and the table lists
    // it; false when there is none.
    bool prepareScopeRun(const QString& projectName);
    void showDaqListInTable(const QString& projectName);
    void logActivation(const QString& modeName, bool alreadyActive, const QString& instanceName);
    void showDock(DockId id, bool raise);

    // The build-id check.
    void scheduleBuildIdCheck(quint64 connection);

    // The variable table (MainWindowVariableTable.cpp).
    void setupVariableTable();
    void connectVariableTable();
    void connectExplorerNodes();
    void onVariableTableSelectionChanged(const QString& name, bool selected);
    // A curve the window computes itself (a formula, an algorithm's output, a
    // quasi-online result) shown as a row of the table: ticked, in a colour no
    // other row or curve has, the curve drawn in it. A row the user unticked
    // keeps the curve hidden unless `asked` (the user's command computed it
    // again); its samples are kept all the same. True when the curve is drawn.
    bool showComputedWaveform(const QString& name, bool asked);
    // The row's curve, drawn in the row's colour.
    void drawRowCurve(const QString& name);
    // A drawn curve the table does not list gets its row, in the curve's
    // colour unless another row or curve has it, ticked as the curve is shown.
    void listCurveInTable(const QString& name);
    void addRowForCurve(const QString& name, bool shown);
    void syncVariableTableFromProject();
    void showProjectInVariableTable(Project* project);
    // The legend lists the table's ticked rows and nothing else.
    void drawTableRows();
    void showScopeConfigInTable(ScopeConfigInstance* instance);
    void syncVariableTableWithScopeConfig(ScopeConfigInstance* instance);
    void saveVariableTableToSettings();
    void restoreVariableTableFromSettings();
    void saveVariableTableToProject();

    // The power-on recorder (MainWindowPoweron.cpp).
    void setupPoweronRecorder();
    void connectPoweronRecorder();
    void bindPoweronRecorder(Project* project, PoweronRecorderConfigInstance* instance);
    void openPoweronRecorder(const QString& projectName);
    void onPoweronAnalysisRequested(const QByteArray& data, const QString& projectName, const QString& dataLabel);
    void onPoweronSaveRequested(const QByteArray& data, const QString& projectName, const QString& dataLabel);
    void onPoweronRecorderConfigDeleted(const QString& projectName, const QString& configId);
    void showActivePoweronConfig(Project* project);
    bool poweronFlowRuns() const;
    PoweronRecorderConfigInstance* activePoweronConfigFor(Project* project);
    // The analysis panels beside the waveform view (MainWindowPanels.cpp).
    void setupAnalysisPanels();
    void connectAnalysisPanels();
    void deleteAnalysisPanels();
    void connectDetailEntry(QAction* entry);
    // Shows or hides the detail window with the split it gets; the View
    // menu's check mark follows.
    void setDetailWindowShown(bool shown);
    void onWaveformXAxisRangeChanged(double startTimeMs, double endTimeMs);
    void feedQuickLocate(const QString& dataId, bool isMainWaveform);
    // The statistics panel computes between the two ruler times.
    void updateStatisticsRulerRange(const QString& name, double x1, double x2);

    // Analysis services.
    void createAnalysisServices();
    void registerKeAdaptPlugin();
    void updateAnalysisDataFolders();
    void deleteAnalysisServices();

    // Algorithm dialogs (MainWindowAlgorithms.cpp).
    void connectAlgorithmCommands();
    QMap<QString, QVector<double>> waveformValueData() const;
    void runNewAlgorithmConfigDialog(const QString& projectName);
    void giveShownChannels(AlgorithmApplyDialog* dialog) const;
    bool storeAlgorithmConfig(Project* project, DataAnalysisConfigManager* configs, const DataAnalysisConfig& config,
                              bool applyNow, const QString& what, QString* applyProblem);

    // Reports and exports (MainWindowReports.cpp).
    void connectReportCommands();
    QStringList reportSourceHandles(QStringList& registered);
    QString activeSchemeName() const;
    void onReportGenerateRequested(const ReportContext& context);

    // Message boxes are shown only outside automatic mode.
    bool showsMessages() const { return !m_autoMode; }

    const bool m_autoMode;
    const QString m_workspacePath;

    std::array<QDockWidget*, DOCK_COUNT> m_docks{};
    ResourceExplorer* m_resourceExplorer = nullptr;
    std::unique_ptr<ExplorerDialogs> m_explorerDialogs;
    LocalAnalysisService* m_localAnalysisService = nullptr;
    KeAdaptPluginAdapter* m_keAdaptAdapter = nullptr;
    ServiceSupervisor* m_serviceSupervisor = nullptr;
    AnalysisServiceRouter* m_analysisRouter = nullptr;
    QSplitter* m_explorerSplitter = nullptr;
    QSplitter* m_waveformSplitter = nullptr;
    QWidget* m_waveformContainer = nullptr;
    WatchWindow* m_watchWindow = nullptr;
    WaveformWidget* m_waveformWidget = nullptr;
    OutputWindow* m_outputWindow = nullptr;
    ModeSwitchWidget* m_modeSwitchWidget = nullptr;
    MultiVarParamWindow* m_multiVarWindow = nullptr;
    PoweronRecorderWindow* m_poweronRecorderWindow = nullptr;
    CoordinateWindow* m_coordinateWindow = nullptr;
    StatisticsPanel* m_statisticsPanel = nullptr;
    ErrorThresholdPanel* m_errorThresholdPanel = nullptr;
    DetailWindow* m_detailWindow = nullptr;
    QAction* m_detailEntry = nullptr; // "详情窗口(&D)" of the View menu
    QuickLocateWidget* m_quickLocate = nullptr;
    // The project whose rows the variable table shows.
    QString m_variableTableProject;
    // What the last saveWorkState could not write.
    bool m_workspaceSaveFailed = false;
    QStringList m_fileRepairNotices; // told together once the window's event loop runs
    // Failed project saves: the reason last told per project, and those not yet told.
    QMap<QString, QString> m_toldSaveFailures;
    QStringList m_untoldSaveFailures;
    // Set while a command tells save failures itself (saving the work
    // state, "保存工程"): no second box for them.
    int m_savesToldByCommand = 0;
    bool m_workStateSaveFailed = false;

    QComboBox* m_projectComboBox = nullptr;
    QAction* m_actionNewProject = nullptr;
    QAction* m_actionOpenElf = nullptr;
    QAction* m_actionOpenProject = nullptr;
    QAction* m_actionSaveProject = nullptr;
    QAction* m_actionConnect = nullptr;
    QAction* m_actionDisconnect = nullptr;
    QAction* m_actionStartDaq = nullptr;
    QAction* m_actionStopDaq = nullptr;
    QAction* m_actionRestartDaq = nullptr;
    QLabel* m_xcpStatusLabel = nullptr;
    QLabel* m_daqStatusLabel = nullptr;
    QLabel* m_projectStatusLabel = nullptr;
    QLabel* m_clockLabel = nullptr;
    QTimer* m_clockTimer = nullptr;

    QTimer* m_autoModeLimitTimer = nullptr;
    QTimer* m_autoModeExitTimer = nullptr;

    // The View menu's entry of each dock.
    std::array<QAction*, DOCK_COUNT> m_viewDockActions{};
    QMenu* m_recentWorkspacesMenu = nullptr;
    QMenu* m_recentProjectsMenu = nullptr;

    ProcessStarter m_processStarter;
    std::function<void()> m_quitter;

    // The connection (XcpMasterWrapper::connectionSerial) whose build-id
    // check was scheduled last: each connection is checked once.
    quint64 m_buildIdCheckConnection = 0;
    // The window's own stop is under way: the run it ends is not the target's doing.
    bool m_stoppingDaq = false;
    // A project switch waits for the user's answer about unsaved data; a
    // refill of the selector asked meanwhile runs once it has an answer.
    bool m_projectSwitchAsking = false;
    bool m_projectSelectorRefillPending = false;

    // ---- the triggered recorder (MainWindowRecorder.cpp)
public:
    RecorderWindow* recorderWindow() const { return m_recorderWindow; }
    RecorderManager* recorderManager() const { return m_recorderManager; }

private slots:
    void onStartRecordingRequested(const QString& projectName);
    void onStopRecordingRequested(const QString& projectName);
    void onTriggerRecordingRequested(const QString& projectName);
    void onPreviewRecorderData(const QString& projectName, const QString& dataId);
    void onSaveRecorderData(const QString& projectName, const QString& dataId);
    void onDeleteRecorderData(const QString& projectName, const QString& dataId);
    void onDeleteRecorderDataList(const QString& projectName, const QStringList& dataIds);
    void onRecordingDeleted(const QString& projectName, const QString& dataId);
    void onRecorderBufferDurationChanged(const QString& projectName, int bufferDuration);
    void onRecorderInitResponseReceived(bool success, uint8_t errorCode);
    void onRecorderPeriodReported(const QString& projectName, int periodUs);

private:
    void setupRecorderWindow();
    void connectRecorderWindow(XcpMasterWrapper* session);
    void bindRecorderWindow(const QString& projectName, const QString& configName);
    // The window shows the project's active Recorder configuration (none: "未选择配置").
    void showActiveRecorderConfig(Project* project);
    void onRecorderConfigDeleted(const QString& projectName, const QString& configId);
    void onProjectTriggersChanged(const QString& projectName);
    QString armedRecorderProjectName() const;
    // `action`: what waits for the stop ("切换工程"), named when it must wait longer.
    bool stopRecorderOf(const QString& projectName, const QString& action);
    // Before the tree deletes a Recorder configuration: the armed recorder
    // that runs it stops first, on the target too (false: it cannot now).
    bool releaseRecorderConfig(const QString& projectName, const QString& configId);
    // Before the tree deletes a trigger condition or group (`label` says
    // which): false, told in a box, while the target watches it for the
    // armed recorder.
    bool releaseTrigger(const QString& projectName, const QString& id, const QString& label, const QString& name);
    // No project: neither recorder dock shows a configuration or recordings.
    void releaseRecorderWindows();
    void recorderMessage(const QString& title, const QString& text);
    QVector<XcpMasterWrapper::RecorderChannel> recorderChannels(Project* project, const RecorderConfig& config,
                                                               QString* problem) const;
    // Registers the project's conditions, sends the chosen ones to the
    // target and switches its monitoring on; false, with the reason, when
    // the target has no trigger to wait on.
    bool sendRecorderTriggers(Project* project, const RecorderConfig& config, QString* problem);
    // A manual start: the target's trigger monitoring off; false, with the
    // reason, when the target did not confirm it.
    bool switchOffTargetTrigger(const QString& projectName, QString* problem);
    // A start that ends before recording: its parameters taken back on the
    // target, the monitoring off.
    void abandonRecorderStart(const QString& projectName);
    // Before the program goes (`action`: "退出", "切换工作区"): the armed
    // recorder stops on the target. False when the user stays: during an
    // upload (told in a box), or after a stop that failed, when asked.
    bool stopRecorderBeforeLeaving(const QString& action);
    // Once per connection: the target's recorder as the new connection finds
    // it is stopped (not while the power-on flow or a program load has the link).
    void resetRecorderForConnection(quint64 connection);

    RecorderWindow* m_recorderWindow = nullptr;
    // The connection whose target recorder was last reset.
    quint64 m_recorderResetConnection = 0;
    RecorderManager* m_recorderManager = nullptr;
    // The project whose recorder parameters wait for the target's answer.
    QString m_recorderStartProject;
    // The Recorder configuration whose run reported the sample interval the
    // recorder dock shows: another one activated shows none until its start.
    QString m_recorderIntervalConfigId;
    ProgramLoadLink* m_programLoad = nullptr;

    // ---- data-analysis configurations, derived variables and quasi-online
    // runs (MainWindowConfigCommands.cpp, MainWindowDerived.cpp,
    // MainWindowQuasiOnline.cpp)
public:
    // The outcome of the last apply of an algorithm configuration.
    enum class ApplyStatus { NotRun = 0, Success = 1, PartialFailure = 2, Failure = 3 };
    const DataAnalysisConfig& currentAnalysisConfig() const { return m_currentAnalysisConfig; }
    ApplyStatus lastApplyStatus() const { return m_lastApplyStatus; }
    QDateTime lastApplyTime() const { return m_lastApplyTime; }
    QString lastApplyMatchWarning() const { return m_lastApplyMatchWarning; }
    QuasiOnlineController* quasiOnlineController() const { return m_quasiOnline; }
    QString quasiOnlinePrefix() const { return m_quasiOnlinePrefix; }

public slots:
    void onApplyDataAnalysisConfig(const QString& projectName, const QString& configId);
    void onDeleteDataAnalysisConfig(const QString& projectName, const QString& configId);
    void onExportDataAnalysisConfig(const QString& projectName, const QString& configId);
    void onImportDataAnalysisConfig(const QString& projectName);
    void onDerivedVariableUpdated(const QString& name);
    void onToggleQuasiOnlineAlgorithm(bool on);
    void maybeAutoStartQuasiOnline(const DataAnalysisConfig& config);
    void onQuasiOnlineResultReady(const TAlgorithmResult& result);

private:
    void createDerivedVariablesAndQuasiOnline();
    void releaseDerivedVariablesAndQuasiOnline();
    void connectConfigCommands();
    // An armed quasi-online run starts when the link reports DAQ running.
    void onXcpStateForQuasiOnline(int xcpState);
    QAction* quasiOnlineSwitch() const;
    void dispatchPostApply(const DataAnalysisConfig& config, const QMap<QString, QVector<double>>& data, bool apply);
    void makeAnalysisConfigCurrent(const DataAnalysisConfig& config);
    void applyDataAnalysisConfigToDerivedVariables(const DataAnalysisConfig& config,
                                                   const QMap<QString, QVector<double>>& data);
    bool createOrReplaceAlgorithmVariable(const QString& name, const DataAnalysisConfig& config,
                                          const QMap<QString, QString>& mappings);
    QStringList removeDerivedVariablesOf(const DataAnalysisConfig& config);
    void dropRowsWithoutCurve(const QStringList& names);
    // Whether the view holds a channel of that name (shown or hidden).
    bool viewHolds(const QString& name) const;
    // The names an output of the configuration `configId` may not take: the
    // measured channels, every formula in effect, and the computed curves the
    // view holds that another configuration made.
    QStringList namesAnOutputMayNotTake(const QString& configId) const;
    // The channels no derived variable may be named like: what the view
    // shows that no derived variable or quasi-online result drew, and the
    // variables the current project measures.
    QStringList measuredChannelNames() const;
    QVector<double> referenceTimeAxis() const;
    // The first channel (by name) of the view that holds a time; its times are the reference axis.
    QString referenceTimeChannel() const;
    DataAnalysisConfig convertInputMappingsToSymbolNames(const DataAnalysisConfig& config) const;
    bool quasiOnlineRunsAs(const DataAnalysisConfig& converted) const;
    bool startQuasiOnline(const DataAnalysisConfig& converted);
    bool refusesDeletedConfig(const DataAnalysisConfig& config);
    void stopQuasiOnlineOfDeletedConfig(const DataAnalysisConfig& config);

    DataAnalysisConfig m_currentAnalysisConfig;
    ApplyStatus m_lastApplyStatus = ApplyStatus::NotRun;
    QDateTime m_lastApplyTime;
    QString m_lastApplyMatchWarning;
    QuasiOnlineController* m_quasiOnline = nullptr;
    // The output prefix under which the last quasi-online result was drawn.
    QString m_quasiOnlinePrefix;
    // The curves drawn from quasi-online results under that prefix.
    QStringList m_quasiOnlineChannels;
    // Results not drawn under that prefix: named like a measured channel.
    QStringList m_quasiOnlineRefused;
    // The configuration the quasi-online run was last started with.
    QString m_quasiOnlineConfigId;

    // Formula variables (MainWindowFormulas.cpp): offered names, drawn on the
    // shown channels when accepted and sample by sample while DAQ runs.
    QStringList formulaOfferedNames() const;
    void drawFormulaVariables(const QStringList& names);
    QList<FormulaDefinition> formulasInEffect(QStringList* otherDerived) const;
    int replaceFormulas(const QList<FormulaDefinition>& before, const QList<FormulaDefinition>& after,
                        const QMap<QString, double>& parameters, QStringList* changed);
    void removeFormulaVariable(const QString& name);
    void onLiveFormulaSample(const QString& projectName, const QString& name, double timeMs, double value);
    void refreshLiveFormulaNames();
    LiveFormulaEvaluator* m_liveFormulas = nullptr;
    // The formulas' names in the order the formula dialog last listed them.
    QStringList m_formulaOrder;

    // ---- the offline analysis windows of the Analysis menu (MainWindowWorkbench.cpp)
public:
    AnalysisWorkbench* analysisWorkbench() const { return m_analysisWorkbench; }
    CompareWindow* compareWindow() const { return m_compareWindow; }
    DatasetTableView* datasetTableView() const { return m_datasetTableView; }
    // Hand a visible window the current comparison sources; a hidden one
    // gets them when it is next opened.
    void syncCompareWindowIfVisible();
    void syncDatasetTableViewIfVisible();

private slots:
    void onOpenAnalysisWorkbench();
    void onOpenCompareWindow();
    void onOpenDatasetTableView();

private:
    void connectWorkbenchCommands();
    void deleteAnalysisWindows();
    QList<QString> comparisonSourcesForWindows() const;
    // A "table" or "sideBySide" scheme goes to its window when that window exists.
    void showSchemeInItsWindow(bool table);

    AnalysisWorkbench* m_analysisWorkbench = nullptr;
    CompareWindow* m_compareWindow = nullptr;
    DatasetTableView* m_datasetTableView = nullptr;

    // ---- the adaptation plug-in's dock and batch runs (MainWindowKeAdapt.cpp)
public:
    KeAdaptDeepAnalysisWindow* keAdaptDeepAnalysisWindow() const { return m_keAdaptWindow; }

    // Runs an adaptation configuration over the shown waveform data (channel
    // name to values) in batches and shows the trend in the adaptation dock.
    void runKeAdaptAndForward(const DataAnalysisConfig& config, const QMap<QString, QVector<double>>& data);
    // Shows, raises and activates the adaptation dock.
    void ensureKeAdaptDockVisible();
    void refreshAnalysisOverview();

private:
    void setupKeAdaptDock();
    void connectKeAdaptCommands();
    void recordApplyOutcome(ApplyStatus status);
    void forwardKeAdaptTrend(const DataAnalysisConfig& config, const KeAdaptTrend& trend);
    void keAdaptMessage(bool warning, const QString& title, const QString& text);

    KeAdaptDeepAnalysisWindow* m_keAdaptWindow = nullptr;

    // ---- comparison sources, schemes and the analysis overview
    // (MainWindowComparison.cpp, MainWindowSchemes.cpp)
public:
    AnalysisSession* analysisSession() const { return m_analysisSession; }
    ComparisonSchemePanel* comparisonSchemePanel() const { return m_comparisonSchemePanel; }
    AnalysisOverviewPanel* analysisOverviewPanel() const { return m_analysisOverviewPanel; }
    // Project data-set id to the handle it is registered under in the in-process service.
    QMap<QString, QString> projectDataHandles() const { return m_projectDataHandles; }
    // The only main waveform: the source list becomes this handle alone.
    void loadAsMain(const QString& handle);
    // Before an algorithm configuration is created, edited or applied: with
    // several comparison sources, asks to go back to the first one alone.
    bool ensureSingleSourceForConfig(const QString& command);
    // Merges every comparison source into the waveform view.
    void refreshComparisonDisplay();
    // The times of the first channel with points, in channel-name order.
    QVector<double> getReferenceTimeAxis() const;

public slots:
    void onLoadExternalData(const QString& projectName, const QString& handle);
    void onReplaceExternalData(const QString& projectName, const QString& handle);
    void onOverlayExternalData(const QString& projectName, const QString& handle);
    void onCloseExternalData(const QString& projectName, const QString& handle);
    void onReplaceProjectData(const QString& projectName, const QString& dataId);
    void onOverlayProjectData(const QString& projectName, const QString& dataId);
    void onSaveComparisonAsConfig(const QString& name);
    void onLoadComparisonConfig(const QString& configId);
    void onDeleteComparisonConfig(const QString& configId);

private:
    void setupComparisonDocks();
    // The analysis context of a stored data set of the project, handed to the
    // ruler panel and the variable table (MainWindowVariableTable.cpp).
    QObject* describeStoredData(XcpData* data, Project* project);
    void keepVariableRowState(const QList<QVariantMap>& before);
    // Stored data may replace what the view shows: not while DAQ draws into
    // it, and unsaved live data only after the user's answer.
    bool viewMayTakeStoredData();
    void connectComparison();
    // The overview's edit and apply buttons act on the current project.
    void editAnalysisConfigOfCurrentProject(const QString& configId);
    void applyAnalysisConfigOfCurrentProject(const QString& configId);
    QString getOrCreateProjectDataHandle(const QString& projectName, const QString& dataId);
    // The project data set registered under the handle and its project (the
    // current one first); null for a handle of no project's data set.
    XcpData* projectDataOfHandle(const QString& handle, Project** owner, QString* dataId) const;
    // A live run in the view ends the comparison: no stored source is shown.
    void endComparisonForLiveRun();
    void updateComparisonSourcesInPanel();
    void showRemainingSources();
    void dropSourcesOfGoneData();
    void onDataSetRenamed(const QString& projectName, const QString& dataId);
    void forgetComparisonSources();
    void refreshComparisonConfigsInPanel();
    QString sourceDisplayName(const QString& handle) const;
    QString sourceLogName(const QString& handle) const;
    void onComparisonProjectChanged();
    // The handle of a loaded data set whose source names the same file as the path.
    QString matchSchemeReference(const QMap<QString, QString>& handleBySource, const QString& filePath) const;
    bool saveSchemeChange(const QString& title);

    AnalysisSession* m_analysisSession = nullptr;
    ComparisonSchemePanel* m_comparisonSchemePanel = nullptr;
    AnalysisOverviewPanel* m_analysisOverviewPanel = nullptr;
    QMap<QString, QString> m_projectDataHandles;
    // The shifted times of the last merge: a source that stays is not shifted
    // again, and the view keeps what it built from its arrays.
    std::unique_ptr<ComparisonShiftCache> m_comparisonShifts;
    // The project whose configurations the scheme list follows.
    QPointer<DataAnalysisConfigManager> m_schemeConfigs;
    QList<QMetaObject::Connection> m_schemeConfigConnections;
};
