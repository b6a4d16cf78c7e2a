#pragma once

#include <QMainWindow>
#include <QString>

#include <array>

class OutputWindow;
class ModeSwitchWidget;
class ResourceExplorer;
class WatchWindow;
class WaveformWidget;
class QAction;
class QComboBox;
class QDockWidget;
class QLabel;
class QSplitter;
class QTimer;

// The workbench's one top-level window: the docks around the waveform area,
// the output panel, the tool bar and status bar, the wiring of every
// component's signals, the restore of the previous session after start-up
// and the ordered tear-down. Its methods are spread over one source file per
// concern (frame, tool bar and status bar, wiring, restore, workspace commands).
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
    static constexpr int DEFAULT_WIDTH = 1600;
    static constexpr int DEFAULT_HEIGHT = 900;
    // Delays of the restore chain after start-up.
    static constexpr int RESTORE_STEP_DELAY_MS = 100;

    MainWindow(bool autoMode, const QString& workspacePath, QWidget* parent = nullptr);
    ~MainWindow() override;

    bool isAutoMode() const { return m_autoMode; }
    QString commandLineWorkspacePath() const { return m_workspacePath; }

    // The dock's title and stable object name (used to save and restore the layout).
    static QString dockTitle(DockId id);
    static QString dockObjectName(DockId id);
    QDockWidget* dock(DockId id) const { return m_docks[static_cast<size_t>(id)]; }

    ResourceExplorer* resourceExplorer() const { return m_resourceExplorer; }
    OutputWindow* outputWindow() const { return m_outputWindow; }
    WatchWindow* watchWindow() const { return m_watchWindow; }
    WaveformWidget* waveformWidget() const { return m_waveformWidget; }
    ModeSwitchWidget* modeSwitchWidget() const { return m_modeSwitchWidget; }
    QComboBox* projectComboBox() const { return m_projectComboBox; }
    QSplitter* waveformSplitter() const { return m_waveformSplitter; }
    QLabel* xcpStatusLabel() const { return m_xcpStatusLabel; }
    QLabel* daqStatusLabel() const { return m_daqStatusLabel; }

    // The XCP label: the device and port when both are known.
    void updateConnectionStatus(bool connected, const QString& deviceName, const QString& port);

    // Saves the window layout, the output panel and the open workspace.
    void saveWorkState();

public slots:
    // Starts the restore chain: layout, then workspace, then session.
    void loadWorkStateAsync();
    // Runs the welcome dialog until a workspace is open (true) or the user leaves.
    bool showWelcomeDialog();
    void onResetLayout();
    void onNewWorkspace();
    void onOpenWorkspace();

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
    void initializeModeWindows();
    void resetRightDockLayout();
    void startAutoModeLimit();

    // Tool bar and status bar.
    void setupToolBar();
    void setupStatusBar();
    void onDaqStatusChanged(bool running);
    void onProjectLabelChanged(const QString& projectName);
    void updateClock();
    static void setLabelStatus(QLabel* label, const QString& text, const char* status);

    // Wiring.
    void createConnections();
    void onWorkspaceOpened(const QString& filePath);
    void refreshSessionDeviceInfo();
    void onConnectionLost(const QString& reason);
    void onConnectFailed(const QString& reason);

    // Restore chain.
    void restoreLayoutStep();
    void restoreWorkspaceStep();
    void restoreSessionStep();
    void saveWatchListToProject();

    // Workspace commands.
    bool unsavedDataCheckPasses();
    void switchWorkspaceViaRestart(const QString& workspacePath);

    // Message boxes are shown only outside automatic mode.
    bool showsMessages() const { return !m_autoMode; }

    const bool m_autoMode;
    const QString m_workspacePath;

    std::array<QDockWidget*, DOCK_COUNT> m_docks{};
    ResourceExplorer* m_resourceExplorer = nullptr;
    QSplitter* m_explorerSplitter = nullptr;
    QSplitter* m_waveformSplitter = nullptr;
    QWidget* m_waveformContainer = nullptr;
    WatchWindow* m_watchWindow = nullptr;
    WaveformWidget* m_waveformWidget = nullptr;
    OutputWindow* m_outputWindow = nullptr;
    ModeSwitchWidget* m_modeSwitchWidget = nullptr;

    QComboBox* m_projectComboBox = nullptr;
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
};
