#pragma once

#include "acquisition/AcquisitionConfig.h"
#include "recorder/RecorderTempDataManager.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class Project;
class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableWidget;

class RecorderDataReceiver;


// The state the panel shows; the same numbers as RecorderManagerState.
enum class RecorderState : int { Idle = 0, WaitingTrigger = 1, Triggered = 2, Uploading = 3, Complete = 4 };

// The control panel of the triggered recorder in the dock "Recorder 控制":
// the active Recorder configuration with its buffer duration and trigger
// settings, start, stop and manual trigger, the recorder's state, and the
// table of the project's temporary recordings. It holds no recorder logic:
// every request leaves as a signal with the project name, and the recorder
// controller drives the state display.
class RecorderWindow : public QWidget {
    Q_OBJECT
public:
    // The columns of the table of temporary recordings.
    enum Column { ColIndex = 0, ColTime, ColVariables, ColDuration, ColStatus, ColumnCount };

    explicit RecorderWindow(QWidget* parent = nullptr);
    ~RecorderWindow() override;

    void setProjectName(const QString& name);
    QString projectName() const { return m_projectName; }
    void setRecorderConfig(RecorderConfig* config);
    RecorderConfig* recorderConfig() const { return m_recorderConfig; }
    void setConfigName(const QString& name);
    void setProject(Project* project);
    void setTempDataManager(RecorderTempDataManager* manager);
    RecorderTempDataManager* tempDataManager() const { return m_tempDataManager; }
    void onConfigUpdated();
    // The project's trigger conditions changed: the trigger label names the chosen one anew.
    void onTriggersChanged();
    void restoreBufferDurationSelection();
    void updateBufferProgress(int percent);
    void updateTriggerStatus(bool triggered);
    // A failure of the last capture in the status line; an empty text clears it.
    void showError(const QString& message);
    // The sample interval the target records with, beside the configured
    // one when the target could not take that (0 for either: unknown).
    void showSampleInterval(int actualUs, int configuredUs);
    QString getSelectedDataId() const;
    QStringList getSelectedDataIds() const;
    RecorderState state() const { return m_state; }
    bool isConfigPending() const { return m_configPending; }
    RecorderDataReceiver* dataReceiver() const { return m_dataReceiver; }

    // The controls, for the window's own tests and the main window's.
    QPushButton* startButton() const { return m_startButton; }
    QPushButton* stopButton() const { return m_stopButton; }
    QPushButton* triggerButton() const { return m_triggerButton; }
    QPushButton* triggerConfigButton() const { return m_triggerConfigButton; }
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* deleteButton() const { return m_deleteButton; }
    QPushButton* clearButton() const { return m_clearButton; }
    QPushButton* refreshButton() const { return m_refreshButton; }
    QPushButton* previewButton() const { return m_previewButton; }
    QComboBox* bufferDurationCombo() const { return m_bufferCombo; }
    QTableWidget* dataTable() const { return m_table; }
    QLabel* stateLabel() const { return m_stateLabel; }
    QLabel* errorLabel() const { return m_errorLabel; }
    QLabel* triggerModeLabel() const { return m_triggerModeLabel; }
    QLabel* bufferLabel() const { return m_bufferLabel; }
    QLabel* configNameLabel() const { return m_configNameLabel; }
    QLabel* recordCountLabel() const { return m_recordCountLabel; }
    QLabel* triggerStatusLabel() const { return m_triggerStatusLabel; }
    QLabel* sampleIntervalLabel() const { return m_intervalLabel; }
    QProgressBar* progressBar() const { return m_progressBar; }
    QListWidget* variableList() const { return m_variableList; }
    QMenu* contextMenu() const { return m_contextMenu; }

public slots:
    void setState(RecorderState state);
    void refreshDataList();
    void onRecordingStarted();
    void onRecordingStopped();
    void onRecordingTriggered();
    void onDataUploadProgress(int percent);
    void onDataUploadCompleted();
    void onDataReceived(const QString& name, qint64 timestamp, double value);
    void onBufferFull();

signals:
    void startRecordingRequested(const QString& projectName);
    void stopRecordingRequested(const QString& projectName);
    void triggerRecordingRequested(const QString& projectName);
    void saveDataRequested(const QString& projectName, const QString& id);
    void deleteDataRequested(const QString& projectName, const QString& id);
    void deleteDataListRequested(const QString& projectName, const QStringList& ids);
    void previewDataRequested(const QString& projectName, const QString& id);
    // A temporary recording of the listed ones was deleted (whoever asked).
    void recordingDeleted(const QString& projectName, const QString& id);
    void bufferDurationChanged(const QString& projectName, int ms);
    void stateChanged(RecorderState oldState, RecorderState newState);
    void openInResourceManagerRequested(const QString& path);

private slots:
    void onStartButtonClicked();
    void onStopButtonClicked();
    void onTriggerButtonClicked();
    void onTriggerConfigButtonClicked();
    void onBufferDurationChanged(int index);

private:
    void setupUI();
    QGroupBox* createConfigGroup();
    QGroupBox* createControlGroup();
    void setupConnections();
    void updateUI();
    void updateButtonStates();
    void updateConfigInfo();
    void updateConfigPendingStatus();
    void updateActiveConfigDisplay();
    void selectBufferEntry();
    bool hasConfig() const;
    void onClearAllClicked();
    void onContextMenuRequested(const QPoint& point);
    void emitForSelection(bool save);
    void updateRowButtons();
    void emitPreviewForRow(int row);

    QString m_projectName;
    QString m_configName;
    QPointer<Project> m_project;
    QPointer<RecorderConfig> m_recorderConfig;
    RecorderState m_state = RecorderState::Idle;
    bool m_configPending = false;
    int m_activeBufferDuration = 100;
    QPointer<RecorderTempDataManager> m_tempDataManager;
    RecorderDataReceiver* m_dataReceiver = nullptr;

    QLabel* m_configNameLabel = nullptr;
    QLabel* m_triggerModeLabel = nullptr;
    QPushButton* m_triggerConfigButton = nullptr;
    QLabel* m_bufferLabel = nullptr;
    QComboBox* m_bufferCombo = nullptr;
    QLabel* m_variableCountLabel = nullptr;
    QListWidget* m_variableList = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_triggerButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_previewButton = nullptr;
    QLabel* m_stateLabel = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_triggerStatusLabel = nullptr;
    QLabel* m_activeDurationLabel = nullptr;
    QLabel* m_intervalLabel = nullptr;
    QLabel* m_recordCountLabel = nullptr;
    QLabel* m_errorLabel = nullptr;
    QTableWidget* m_table = nullptr;
    QMenu* m_contextMenu = nullptr;
};

Q_DECLARE_METATYPE(RecorderState)
