#pragma once

#include "data/VariableFormatTable.h"
#include "foundation/ProgressWait.h"
#include "xcp/PoweronRecTypes.h"
#include "xcpcore/xcp_master.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

#include <atomic>
#include <functional>

class QTimer;

// The GUI program's one XCP session over libxcpcore: serial device settings,
// connecting and disconnecting, the link state reported by the library, one
// DAQ handle per project, memory reads and writes, DAQ set-up with the
// publication of every complete DAQ cycle on the data bus, test mode, and the
// forwarding of the library's log lines to the program's log.
class XcpMasterWrapper : public QObject {
    Q_OBJECT
public:
    explicit XcpMasterWrapper(QObject* parent = nullptr);
    ~XcpMasterWrapper() override;

    static XcpMasterWrapper* instance();

    void init();
    void exit();

    bool connect_uart(const QString& port = QString(), int baudRate = 0, int dataBits = 8, int stopBits = 1,
                      int parity = 0, int flowControl = 0);
    bool disconnect_uart();
    void updateDeviceInfo(const QString& name, const QString& port, int baudRate, int dataBits, int stopBits,
                          int parity, int flowControl);
    QString getPortName() const;
    XcpDeviceInfo deviceInfo() const { return m_deviceInfo; }
    int getXcpState() const { return m_xcpState.load(); }
    bool isConnected() const { return m_connected.load(); }
    // Counts the connections: one more each time the link comes up. A state
    // report read late still tells which connection the session is on.
    quint64 connectionSerial() const { return m_connectionSerial.load(); }
    bool isDaqRunning() const { return m_xcpState.load() == XCP_MASTER_STATE_DAQ_RUNNING; }
    bool isInitialised() const { return m_initialised; }

    // A state report of the library (normally on its protocol thread).
    void updateXcpState(int state);

    bool upload(_TXcpVarItem* item, unsigned char* buffer, unsigned char size);
    bool uploadAsync(_TXcpVarItem* item, XcpMasterItemCallback callback);
    bool download(_TXcpVarItem* item, const unsigned char* data, unsigned char size);
    bool crGetOneAddr(_TXcpVarItem* item, XcpMasterItemCallback callback);

    // Claims the link for Scope measurement and sets up (and thereby starts)
    // the project's DAQ. `config->userData` must point at a record whose first
    // member is the project name (QString).
    bool daqInit(const QString& project, _TXcpVarList* list, _TXcpDaqConfig* config);
    // Stops the project's DAQ and waits for the target's answer; false when
    // the target did not confirm it (no answer, a refusal, no link), with
    // the reason in the user's words in lastDaqStopFailure().
    bool daqStop(const QString& project);
    QString lastDaqStopFailure() const { return m_lastDaqStopFailure; }
    // The last daqStop that returned true was confirmed by the target (not
    // only queued behind a set-up that has not ended, nor without a list).
    bool lastDaqStopConfirmed() const { return m_lastDaqStopConfirmed; }
    static constexpr int DAQ_STOP_WAIT_MS = 10000;
    bool hasDaqHandle(const QString& project) const { return m_daqHandles.contains(project); }
    // The project is about to free the list it measured with: from the return
    // on the library never reads or writes it (its DAQ, running or on its way,
    // is stopped; packets still on the line are dropped).
    void releaseDaqList(const QString& project);

    // The target's trigger monitor: the configuration record, and switching
    // the monitoring on and off. True only when the target accepted it.
    bool triggerSetConfig(const QString& projectName, const XcpMasterTrig_Config_t* config);
    bool triggerEnable(const QString& projectName);
    bool triggerDisable(const QString& projectName);

    static void prepareTestMode();
    bool testModeStart();
    bool testModeStop();
    bool sendUserCmd(unsigned char subCommand);

    // The DAQ receive callback: one DataPacket per complete DAQ cycle.
    static int xcp_recv_call_back(_TXcpVarList* list, void* user, char* packet, int length, int state);

    // The value of an item's bytes as its variable's type reads them; NaN when
    // the measurement cannot have filled all of the variable's bytes.
    static double decodeItemValue(const _TXcpVarItem& item, int encoding, bool fromDaq);
    // The same for a bit field of `bitSize` bits from bit `bitOffset` of the
    // item's storage unit (bitSize 0: the item's whole bytes).
    static double decodeItemValue(const _TXcpVarItem& item, int encoding, bool fromDaq, int bitOffset, int bitSize);

    // Forwards one formatted library log line to the program's log.
    static void forwardLibraryLine(const char* line);
    // Why the link went, and the last command the target refused or left
    // unanswered, in the user's words.
    static QString lastLinkError();
    static QString lastCommandFailure();
    // Why the connect that was pending ended without a connection, in words.
    static QString connectFailureReason();
    static void clearLastCommandFailure();
    // The refusals the library told so far, and the error code of the last
    // one when it came after `count` and refused `command` (else -1).
    static quint64 refusalCount();
    static int refusalCodeSince(quint64 count, int command);

    static const char* const TEST_SYMBOL_FILE;

    // What the target confirmed when the user last ended the link
    // (XCP_MASTER_TARGET_* bits), -1 when nothing was connected.
    int lastDisconnectOutcome() const { return m_lastClosing; }

signals:
    // A call waits for the target's answer (what for, in the user's words)
    // while the window goes on (user input waits); and no longer does. On
    // the session's thread, nested when waits nest.
    void targetWaitStarted(const QString& what);
    void targetWaitEnded();
    // The link is about to be closed (disconnect_uart while connected): what
    // still runs on the target can be stopped in the handler, whose commands
    // still reach it.
    void linkClosing();
    void xcpStateChanged(int state);
    void connectionLost(const QString& reason);
    void connectFailed(const QString& reason);
    // A DAQ set-up that the library had accepted failed: the target refused
    // a command or left one unanswered (`reason`, in the user's words; the
    // link stays), or the link went (empty `reason`: the loss is told). The
    // link's Scope mode is released; `daqInit` again restarts the measurement.
    void daqSetupFailed(const QString& project, const QString& reason);
    // The DAQ set-up failure to tell the user: a refusal at once, a command
    // left unanswered once the link check kept the link (a lost link is told
    // as such, and this never comes).
    void daqSetupFailureTold(const QString& project, const QString& reason);
    // A connection came up, but the target's DAQ that the master started may
    // still run there: its stop was refused or not answered (`reason`, in
    // the user's words). Emitted on the library's thread.
    void targetDaqMayRun(const QString& reason);

    // ---- power-on recorder (XcpMasterWrapperPoweron.cpp) ------------------------------
public:
    static constexpr int POWERON_ERROR_CONFIG = -1;     // the configuration could not be sent
    static constexpr int POWERON_ERROR_LINK_LOST = -2;  // the link went away during the upload
    static constexpr int POWERON_ERROR_TIMEOUT = -10;   // a stage took too long
    static constexpr int POWERON_ERROR_TARGET = 5;      // the target reported its error state
    static constexpr int POWERON_ERROR_INCOMPLETE = -3; // the upload ended short of its announced size

    bool poweronRecorderPrepare(const QString& port, int baudRate, const QList<unsigned int>& addresses,
                                const QList<unsigned char>& sizes, unsigned char count, unsigned short durationMs,
                                unsigned char storage, unsigned short periodUs, bool preRecord);
    bool poweronRecorderStartUpload();
    void poweronRecorderAbort();
    bool poweronRecorderInit();
    bool poweronRecorderSetConfig(const QList<unsigned int>& addresses, const QList<unsigned char>& sizes,
                                  unsigned char count, unsigned short durationMs, unsigned char storage,
                                  unsigned short periodUs);
    PoweronRecMasterState poweronState() const { return PoweronRecMasterState(m_poweronState.load()); }
    PoweronPreRecConfig preRecConfig() const { return m_preRecConfig; }
    int poweronRetryCount() const { return m_poweronRetryCount; }
    void setPoweronTimings(const PoweronTimings& timings) { m_poweronTimings = timings; }
    PoweronTimings poweronTimings() const { return m_poweronTimings; }
    // The upload time-out of a data size, within the timings' limits.
    int poweronUploadTimeoutMs(quint32 dataSize) const;
    // Why the flow ended in its error state, in the user's words: the
    // target's refusal with its reason, a stage without progress, a lost link.
    QString poweronFailure() const { return m_poweronFailure; }
    // The bytes of the upload received so far, and those announced for it.
    quint32 poweronUploadReceived() const;
    quint32 poweronUploadExpected() const { return m_poweronExpectedSize; }
    void setPoweronRecState(PoweronRecMasterState state);
    void poweronRecHandleXcpStateChanged(int state);
    void poweronRecHandleResponse(const unsigned char* data, unsigned int length);
    static void poweronRecResponseCallback(const unsigned char* data, unsigned int length, void* user);

signals:
    void poweronRecorderStateChanged(int state);
    void poweronRecorderConnecting(int attempt);
    void poweronPreRecConfigReceived();
    void poweronUploadProgress(int percent);
    void poweronRecorderDataReady(const QByteArray& data);
    // The upload ended (`code`, a POWERON_ERROR_* or the target's refusal)
    // before the `expected` bytes came: the bytes that did (maybe none).
    // Followed by the error state and poweronRecorderError.
    void poweronRecorderUploadCut(const QByteArray& arrived, quint32 expected, int code);
    void poweronRecorderUploadComplete();
    void poweronRecorderError(int code);

private:
    void setupPoweron();
    void stopPoweronTimers();
    void onPoweronConnectRetry();
    void onPoweronStatusCheck();
    void onPoweronTimeout();
    void onPoweronConnected();
    void onPoweronModeEnding();
    void handlePoweronStatusFrame();
    void handlePoweronPositive(const QByteArray& answer);
    void handlePoweronNegative(const QByteArray& answer);
    void handlePreRecConfig(const QByteArray& answer);
    void finishPoweronUpload(quint32 dataSize);
    void failPoweron(int code, const QString& reason = QString());
    static QString poweronStageCommand(PoweronRecMasterState state);
    void startPoweronWait(ProgressWait::Kind kind, int ms);
    void stopPoweronWaits();

    QTimer* m_poweronRetryTimer = nullptr;
    QTimer* m_poweronStatusTimer = nullptr;
    ProgressWait* m_poweronStageWait = nullptr;
    ProgressWait* m_poweronRecordingWait = nullptr;
    ProgressWait* m_poweronUploadWait = nullptr;
    PoweronTimings m_poweronTimings;
    int m_poweronRetryCount = 0;
    bool m_poweronPortOpened = false;
    QString m_poweronPort;
    int m_poweronBaudRate = 0;
    QList<quint32> m_poweronAddresses;
    QList<quint8> m_poweronSizes;
    quint8 m_poweronVarCount = 0;
    quint16 m_poweronDurationMs = 0;
    quint8 m_poweronStorage = 0;
    quint16 m_poweronPeriodUs = 0;
    quint32 m_poweronExpectedSize = 0;
    quint32 m_poweronLastReceived = 0;
    bool m_poweronPreRecord = false;
    QString m_poweronFailure;
    PoweronPreRecConfig m_preRecConfig;
    // ---- end of the power-on recorder ------------------------------------------------------

private:
    void onModeAboutToChange(int from, int to);
    void* triggerHandle(const QString& projectName) const;
    // Runs a call into the library that waits for the target without
    // freezing the window (TargetWait.h), telling what it waits for.
    int waitOnTarget(const QString& what, const std::function<int()>& call);
    int m_lastClosing = -1;
    // Runs one trigger command of the library with the project's handle and
    // logs its outcome; a failure's reason, naming the command as `what`
    // says, in lastRecorderFailure().
    bool triggerCommand(const QString& projectName, const std::function<int(void*)>& command, const QString& what);
    static void copyText(char* target, const QString& text);
    void storeLineSettings(int baudRate, int dataBits, int stopBits, int parity, int flowControl);

    bool m_initialised = false;
    std::atomic<bool> m_connected{false};
    std::atomic<quint64> m_connectionSerial{0};
    std::atomic<bool> m_connectPending{false};
    std::atomic<int> m_xcpState{0};
    QMap<QString, void*> m_daqHandles;
    QString m_daqOwner; // the project of the last DAQ set-up: the only list the library holds
    XcpDeviceInfo m_deviceInfo{};
    // The power-on recorder's flow state (PoweronRecMasterState); read by the
    // library's state reports while it retries the connection.
    std::atomic<int> m_poweronState{0};
    QMutex m_stateMutex; // serialises state reports from the library's threads
    // The project whose DAQ set-up the library works on, until its outcome
    // is known; guarded by m_stateMutex.
    QString m_setupProject;
    void followSetUp(int state);
    void endSetUp(int outcome, int state);
    void tellSetUpFailureAfterLinkCheck(const QString& project, const QString& reason, quint64 connection);
    // How often the session looks whether the library's link check is over.
    static constexpr int LINK_CHECK_LOOK_MS = 100;
    QString m_lastDaqStopFailure;
    bool m_lastDaqStopConfirmed = false;
    // ==== target recorder (XcpMasterWrapperRecorder.cpp) ====
public:
    // What one item of the recorder's list holds: the name its values are
    // published under and how its bytes are read.
    struct RecorderChannel {
        QString name;
        ValueEncoding encoding;
        int size = 0; // bytes, as the list item has it
        // A bit field: its bits of the item's storage unit (bitSize 0: all bytes).
        quint8 bitOffset = 0;
        quint8 bitSize = 0;
    };
    // How the target's upload of the last capture ended.
    enum class RecorderUpload { InProgress, Complete, Failed };

    // Claims the link for the recorder and sends the parameters (Hz, ms, ms,
    // ms). `channels` describes the items of `vars` one by one; the session
    // keeps a copy of both, so the caller's list may change afterwards. Every
    // refusal releases the link's Recorder mode again.
    bool recorderInit(const QString& project, const _TXcpVarList* vars, const QVector<RecorderChannel>& channels,
                      unsigned sampleRate, unsigned recordLength, unsigned preTrigger, unsigned postTrigger);
    bool recorderStart(const QString& project);
    bool recorderTrigger(const QString& project);
    bool recorderStop(const QString& project);
    bool recorderUpdateParams(const QString& project, unsigned sampleRate, unsigned recordLength,
                              unsigned preTrigger, unsigned postTrigger);
    // Arms the recorder again after a saved capture (whose buffer reset left
    // the library idle): the parameters last sent go out again and the
    // recorder is started once the target has accepted them; the outcome
    // comes as recorderRearmed. False when nothing was sent (another
    // project, the recorder stopped, the parameters refused by the library).
    bool recorderRearm(const QString& project);
    // The recorder of `project` ends here without a word to the target (the
    // link went, or a new connection sets the target's recorder itself):
    // nothing of it is awaited, watched or believed armed any more, and what
    // the library received of an upload is let go.
    void recorderForget(const QString& project);
    // At a new connection: the target's recorder stopped and its trigger
    // monitoring switched off, whatever an earlier connection or program
    // left running. True when the target confirmed both.
    bool recorderResetTarget();
    bool isRecorderRunning(const QString& project) const;
    QString recorderProject() const { return m_recorderProject; }
    int getRecorderActualPeriodUs() const;
    int getRecorderActualPrePoints() const;
    int getRecorderActualPostPoints() const;
    int getRecorderRecordCount(const QString& project) const;
    RecorderUpload recorderUploadState() const;
    // The bytes of the capture's upload received so far and the bytes the
    // target announced for it (0 until its first status frame).
    quint32 recorderUploadReceived() const;
    quint32 recorderUploadExpected() const;
    // How long the target records after a trigger, as its answer to the
    // start reported it (period times post-trigger samples); the configured
    // post-trigger time until then.
    int recorderPostTriggerMs() const;
    // When the trigger of the capture in the buffer fired: a manual trigger
    // when the target confirmed it; a trigger of the target's own when the
    // first frame of its upload came, less the post-trigger time it
    // recorded before that (no upload yet: now, less that time).
    QDateTime recorderTriggerTime() const;
    // Why the last recorder or trigger command failed, in the user's words:
    // the target's refusal with its reason, no answer, or no link.
    QString lastRecorderFailure() const { return m_lastRecorderFailure; }
    // The reason of an XCP error code in the user's words ("参数超出范围（OUT_OF_RANGE）").
    static QString errorWords(int code);
    int resetRecorderBuffer(const QString& project);
    // Decodes the upload with the channels given to recorderInit: times in
    // milliseconds since the first sample (sub-millisecond periods kept),
    // values per channel name. The sample count, 0 for none, -1 on error
    // (another project, no list, a list that is not the one initialised).
    int readRecorderData(const QString& project, QVector<double>& timesMs, QMap<QString, QVector<double>>& values);
    // Decodes `length` bytes of samples laid out as `channels` describe.
    static int decodeRecorderSamples(const quint8* data, quint32 length, const QVector<RecorderChannel>& channels,
                                     int periodUs, QVector<double>& timesMs, QMap<QString, QVector<double>>& values);
    // The library's answer to SET_RECORDER_PARAMS (protocol thread).
    static void onRecorderInitResponse(const uint8_t* data, uint32_t length, void* user);
    // A frame of the recorder's upload was taken by the library (protocol
    // thread, library lock held): the upload is looked at on this object's
    // thread as soon as it runs, once for all frames that came meanwhile
    // (outside a wait on the target; the timer looks after one).
    static void onRecorderUploadFrame(void* user);

    static constexpr int RECORDER_CHECK_INTERVAL_MS = 100;
    static constexpr int RECORDER_PARAM_CHECK_DELAY_MS = 200;
    // A target that has not answered the parameters within the time-out of
    // ProgressWait's RecorderParams entry never will: the set-up counts as
    // failed (status 0) and the link is released.
    // How long start, trigger and stop wait for the target's answer.
    static constexpr int RECORDER_ANSWER_WAIT_MS = 2500;
    // How long each set of parameters waits for its answer (tests shorten it;
    // 0: the wait's own).
    void setRecorderParamsTimeout(int ms) { m_recorderParamsTimeoutMs = ms; }

signals:
    void recorderStateChanged(const QString& project, int state);
    void recorderTriggered(const QString& project);
    void recorderBufferProgress(const QString& project, int percent);
    void recorderInitResponseReceived(bool ok, unsigned char status);
    // The sample period the target runs a started recording with, once its
    // answer to the start is in (it may differ from the period asked for).
    void recorderPeriodReported(const QString& project, int periodUs);
    // The recorder records again (ok), or the target refused or never
    // answered the parameters of a re-arm.
    void recorderRearmed(const QString& project, bool ok);

private:
    // What an answer to SET_RECORDER_PARAMS is awaited for.
    enum class RecorderParamsWait { None, Start, Rearm, Update };
    // Looks at the upload (on each frame's note and on the timer): tells a
    // capture the target triggered itself when its upload began, and the
    // share of the bytes that came.
    void onRecorderBufferCheck();
    RecorderUpload recorderUploadStateOf(const XcpMasterRecorderUpload& upload) const;
    // Sends a recorder command (start, trigger, stop) and waits for the
    // target's answer: true only when it confirmed it; otherwise the reason,
    // naming the command as `what` says, in lastRecorderFailure().
    bool sendConfirmed(int (*command)(), const QString& what);
    // The reason a command named `what` failed, from what the library told
    // of it since `beginTargetCommand`.
    QString targetCommandFailure(const QString& what) const;
    void beginTargetCommand();
    // The capture the target uploads is told once, when its upload begins
    // (a manual trigger is told at once): its trigger's time with it.
    void tellRecorderCapture(const QDateTime& triggerTime);
    void checkRecorderParams();
    void reportRecorderPeriod();
    void releaseRecorderMode(const char* why);
    // Leaves the library without the session's list and answer callback.
    void releaseRecorderLibrary();
    void handleRecorderInitResponse(const QString& project, RecorderParamsWait wait, quint64 request, bool ok,
                                    unsigned char status);
    void finishRecorderRearm(const QString& project, bool ok);
    // Sends the stored parameters with the session's list and notes what the
    // answer is awaited for; false (nothing awaited) when the library refused.
    bool sendRecorderParams(const QString& project, RecorderParamsWait wait);
    // The answer of the request the time-out was started for never came.
    void onRecorderInitTimeout();
    // The parameters last sent, for the log.
    QString recorderParamsText() const;
    // No answer is awaited any more: the request and its time-out are dropped.
    void forgetRecorderParamsRequest();

    QTimer* m_recorderBufferTimer = nullptr;
    bool m_recorderPeriodReported = false; // for the recording that runs
    // The capture in the library's buffer was told (recorderTriggered); a
    // cleared buffer (start, reset, forget) waits for the next one.
    bool m_recorderCaptureTold = false;
    // A look at the upload is posted and has not run yet (set on the
    // protocol thread, cleared on this object's).
    std::atomic<bool> m_recorderUploadLookPosted{false};
    QDateTime m_recorderTriggerTime;
    QString m_lastRecorderFailure;
    quint64 m_refusalsBeforeCommand = 0;
    QString m_recorderProject;
    QMutex m_recorderMutex; // guards the three m_pendingRecorder fields
    QString m_pendingRecorderProject;
    RecorderParamsWait m_pendingRecorderWait = RecorderParamsWait::None;
    // Each set of parameters sent is one request, numbered; the answer taken
    // by the protocol thread is the answer of the request pending then.
    quint64 m_pendingRecorderRequest = 0;
    quint64 m_recorderRequests = 0; // GUI thread: the number of the last request
    // One wait, for the request pending: a new request starts it again, its
    // answer stops it (GUI thread).
    ProgressWait* m_recorderParamsWait = nullptr;
    quint64 m_recorderParamsTimerRequest = 0;
    int m_recorderParamsTimeoutMs = 0;
    // A re-arm is under way (GUI thread): a stop in between cancels it, also
    // when its answer is already on its way to this thread.
    bool m_recorderRearming = false;
    // The parameters last sent, for a re-arm.
    quint32 m_recorderSampleRate = 0;
    quint32 m_recorderLengthMs = 0;
    quint32 m_recorderPreTriggerMs = 0;
    quint32 m_recorderPostTriggerMs = 0;
    // The session's own copy of the recorder's list, which the library holds.
    std::unique_ptr<_TXcpVarList> m_recorderList;
    std::vector<_TXcpVarItem> m_recorderItems;
    QVector<RecorderChannel> m_recorderChannels;
    // ==== end of target recorder ====
};
