#pragma once

#include "foundation/ProgressWait.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class Project;
class QTimer;
class RecorderConfig;
class RecorderTempDataManager;
class RecorderWindow;
class XcpMasterWrapper;

// The states of the triggered recorder; the recorder window shows the same
// numbers (RecorderState).
//
//   Idle --start--> WaitingTrigger --trigger--> Triggered --upload begins--> Uploading
//             (a trigger of the target's own is told when its upload begins)
//   Uploading --upload finished, or no sign of progress for 5000 ms (the
//             post-trigger time the target still records counts as one)-->
//             Complete (saved whole)
//   Uploading --nothing read, upload cut short, save failed--> Idle (recorder
//             stopped, the reason shown; an incomplete capture is kept marked)
//   Complete --pending stop or trigger limit--> Idle (300 ms later)
//   Complete --otherwise: re-armed (parameters sent again, recorder started)
//             --the target accepted--> WaitingTrigger (a trigger before that
//             leads to Triggered)
//   Complete --re-arm refused or unanswered--> Idle (recorder stopped, reason shown)
//   any --link down, or a new connection--> Idle (reason shown; an upload in
//             progress, the target's own too, kept as far as it came, marked
//             incomplete)
//   any --stop--> Idle
enum class RecorderManagerState : int { Idle = 0, WaitingTrigger = 1, Triggered = 2, Uploading = 3, Complete = 4 };

// The controller of the target's triggered recorder: starts and stops it
// through the XCP session, accepts each trigger, waits for the upload to
// settle, turns it into a temporary recording and mirrors its state into the
// recorder window. GUI thread only; the main window owns the one instance.
class RecorderManager : public QObject {
    Q_OBJECT
public:
    // The timings of a capture; tests shorten them.
    struct Timing {
        int freezeMs = 500;        // trigger accepted until the poll starts
        int pollMs = 50;           // record-count poll
        // The capture is given up when no sign of progress came for this long
        // (ProgressWait's RecorderCapture entry).
        int uploadTimeoutMs = ProgressWait::entry(ProgressWait::Kind::RecorderCapture).timeoutMs;
        int autoStopDelayMs = 300;  // saved capture until an automatic stop
    };
    static constexpr int STABLE_POLLS = 3;

    explicit RecorderManager(QObject* parent = nullptr);
    ~RecorderManager() override;

    void setTiming(const Timing& timing);
    Timing timing() const { return m_timing; }
    void setRecorderWindow(RecorderWindow* window);
    void setProject(Project* project);
    Project* project() const;
    RecorderTempDataManager* tempDataManager() const { return m_tempDataManager; }
    RecorderManagerState state() const { return m_state; }
    // A capture is not a temporary recording yet (also one the target sent
    // for its own trigger that the session has not told yet): a stop asked
    // now is a pending stop.
    bool isProcessingTrigger() const;
    // The upload of a capture is still arriving: a stop now would cut it.
    bool isReceivingUpload() const;
    bool isPendingStop() const { return m_pendingStop; }
    // Between a saved capture and the target's acceptance of the re-arm.
    bool isRearming() const { return m_rearming; }
    int triggerCount() const { return m_triggerCount; }
    // Why the last start, trigger or stop failed, in the user's words.
    QString lastError() const { return m_lastError; }
    // The last stop reached the target and it confirmed it (false: the stop
    // stayed on this side, the link being gone, or it failed).
    bool lastStopTold() const { return m_lastStopTold; }

    // What an armed recorder runs: the Recorder configuration it was started
    // with and, when the target triggers it itself, the condition or group
    // chosen and every condition the target watches for it. The main window
    // sets it once the recorder records; a stop forgets it.
    struct Run {
        QString configId;
        QString triggerId;
        QStringList conditionIds;
    };
    void setRun(const Run& run) { m_run = run; }
    const Run& run() const { return m_run; }
    // While armed: the recorder runs that configuration; the target watches
    // that condition, or the group chosen under that id, for it.
    bool runsConfig(const QString& configId) const;
    bool watchesTrigger(const QString& id) const;

    void requestPendingStop();
    void cancelPendingStop();

public slots:
    bool startRecording(const QString& projectName);
    // Stops the recorder; an upload the session holds whole (or broken off)
    // is kept as a temporary recording first. False when the upload could
    // not be kept (the recorder still runs) or the target was not told.
    bool stopRecording(const QString& projectName);
    bool triggerRecording(const QString& projectName);
    void onRecorderTriggered(const QString& projectName);
    // The session looked at the upload (at its frames as they come): the
    // capture under way shows the share of its bytes that came, and, once
    // followed, that it uploads.
    void onUploadProgress(const QString& projectName, int percent);
    // The session's answer to a re-arm (connected by the main window).
    void onRecorderRearmed(const QString& projectName, bool ok);
    // The link went down (lost, or ended by the user): the recording ends
    // with the reason shown, a capture being uploaded keeps what arrived.
    void onLinkLost();
    // The link came up anew: a recording armed on the connection before
    // is over (reason shown); what arrived of its upload is kept.
    void onNewConnection();

signals:
    void stateChanged(RecorderManagerState state);
    void bufferProgressChanged(int percent);
    void dataSaved(const QString& tempDataId, int recordCount);
    void errorOccurred(const QString& message);

private slots:
    void checkDataStable();
    void onProjectDestroyed();
    void onUploadWaitExpired();

private:
    void setState(RecorderManagerState state);
    // The window stops listing the recordings, then the manager goes (its
    // index written into the project's folder).
    void releaseTempData();
    void updateBufferProgress();
    // How far keeping the session's upload went.
    enum class CaptureStore { Kept, KeptIncomplete, NothingRead, NoProject, NotKept };
    CaptureStore storeCapture(int* count, QString* reason);
    // A capture starts: counted, its trigger time now; its number, which
    // its freeze shot checks.
    quint64 beginCapture(const QString& projectName);
    // After a confirmed stop: whatever arrived of an upload that was still
    // coming is kept (marked incomplete when it is not whole); the capture
    // ends. What the user must be told of it (empty: nothing).
    QString keepUploadAfterStop(const QString& projectName);
    void saveRecorderData();
    bool uploadFinished() const;
    bool uploadArriving() const;
    bool uploadBegun() const;
    // The session's finished upload kept as a temporary recording now (see
    // stopRecording); true when there was none or it was kept.
    bool keepFinishedUpload();
    // Tells the target to stop and forgets the run, nothing kept first.
    bool stopTarget(const QString& projectName);
    // A capture that could not be kept whole: the reason shown, the recorder
    // stopped (so no stale upload is taken for a new trigger).
    void endCaptureWithError(const QString& what, bool resetBuffer);
    QString endRecording(const QString& name, const QString& what);
    void finishCapture();
    // After a saved capture: the automatic stop (pending stop, trigger
    // limit reached) or else the re-arm for the next trigger.
    void continueAfterCapture();
    void rearm(const QString& name);
    // A re-arm that failed: the reason shown, the recorder stopped.
    void failRearm(const QString& name, const QString& what);
    RecorderConfig* recorderConfig() const;
    bool targetTriggerMode() const;
    // Switches the target's trigger monitoring off; false, with the reason
    // shown, when the target did not confirm it. `when` follows the log line.
    bool switchOffTargetMonitor(const QString& projectName, const QString& when);
    static XcpMasterWrapper* session();

    // Goes with the project; its temporary recordings are let go then.
    QPointer<Project> m_project;
    QPointer<RecorderWindow> m_recorderWindow;
    RecorderTempDataManager* m_tempDataManager = nullptr;
    RecorderManagerState m_state = RecorderManagerState::Idle;
    bool m_captureInProgress = false;
    // The capture's upload is followed (its poll began, or the target had
    // begun the upload when the capture was told): the session's looks at
    // the upload, frame by frame, show it in the dock between polls.
    bool m_followingUpload = false;
    bool m_pendingStop = false;
    int m_triggerCount = 0;
    QString m_recorderName;
    QDateTime m_triggerTime;
    // From the trigger, counted again at each sign of progress (the target
    // still recording its post-trigger samples, bytes of its upload): an
    // upload that goes on, however slowly, is never cut.
    ProgressWait* m_uploadWait = nullptr;
    quint32 m_lastReceived = 0;
    // The capture's extra triggers were logged as ignored once.
    bool m_extraTriggerLogged = false;
    int m_lastRecordCount = 0;
    int m_stableCount = 0;
    QTimer* m_stableCheckTimer = nullptr;
    Timing m_timing;
    // Counts captures, so a freeze shot of an earlier one does nothing.
    quint64 m_captureSerial = 0;
    bool m_rearming = false;
    // A manual trigger asked for while re-arming, sent once the recorder runs.
    bool m_triggerAfterRearm = false;
    Run m_run;
    QString m_lastError;
    bool m_lastStopTold = false;
};

Q_DECLARE_METATYPE(RecorderManagerState)
