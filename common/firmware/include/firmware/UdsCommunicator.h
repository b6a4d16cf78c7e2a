#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class IsoTpLayer;
class ProgressWait;
class SerialPortManager;

// ISO 14229 (UDS) requests to the target's serial bootloader over one
// SerialPortManager: one method per service, a queue with one request
// outstanding at a time, replies framed by the length their service implies
// and matched against the outstanding request (echoed service, sub-function,
// identifier or counter), retries of a request whose reply does not come.
//
// States: Idle (nothing outstanding) -> Busy (a request written, its wait
// running) -> Idle on its matched reply or its final time-out. The wait
// counts from its last sign of progress (ProgressWait::Kind::UdsReply): the
// request leaving, each piece of its reply the target is still sending, and
// a "response pending" reply (7F sid 78), which keeps the request
// outstanding and makes P2* its time-out; after one, a time-out is final
// (the server has the request and is working on it; repeating it would
// start the work again).
// Bytes that cannot belong to the outstanding request, and everything that
// arrives while nothing is outstanding, are dropped and logged.
//
// Every request carries an id; replies, time-outs and failures name it, so a
// client acts only on its own. A client may hold the communicator exclusively
// (a firmware transfer): other clients' requests then wait in the queue until
// it lets go.
class UdsCommunicator : public QObject
{
    Q_OBJECT
public:
    enum UdsService : quint8 {
        DiagnosticSessionControl = 0x10,
        EcuReset = 0x11,
        ReadDataByIdentifier = 0x22,
        SecurityAccess = 0x27,
        WriteDataByIdentifier = 0x2E,
        RoutineControl = 0x31,
        RequestDownload = 0x34,
        TransferData = 0x36,
        RequestTransferExit = 0x37,
        TesterPresent = 0x3E
    };
    enum SessionType : quint8 { ProgrammingSession = 0x02 };
    enum ResetType : quint8 { HardReset = 0x01 };
    enum RoutineControlType : quint8 { StartRoutine = 0x01 };
    enum NegativeResponseCode : quint8 {
        PositiveResponse = 0x00,
        GeneralReject = 0x10,
        ServiceNotSupported = 0x11,
        SubFunctionNotSupported = 0x12,
        IncorrectMessageLengthOrInvalidFormat = 0x13,
        ResponseTooLong = 0x14,
        BusyRepeatRequest = 0x21,
        ConditionsNotCorrect = 0x22,
        RequestSequenceError = 0x24,
        RequestOutOfRange = 0x31,
        SecurityAccessDenied = 0x33,
        InvalidKey = 0x35,
        ExceedNumberOfAttempts = 0x36,
        RequiredTimeDelayNotExpired = 0x37,
        UploadDownloadNotAccepted = 0x70,
        TransferDataSuspended = 0x71,
        GeneralProgrammingFailure = 0x72,
        WrongBlockSequenceCounter = 0x73,
        ResponsePending = 0x78,
        SubFunctionNotSupportedInActiveSession = 0x7E,
        ServiceNotSupportedInActiveSession = 0x7F
    };
    enum TransportMode { Raw = 0, IsoTp = 1 };

    struct UdsRequest
    {
        UdsService service = TesterPresent;
        QByteArray data;
        bool suppressPositiveResponse = false;
        quint64 id = 0;
        const QObject* client = nullptr;
    };

    struct UdsResponse
    {
        bool isPositive = false;
        quint8 serviceId = 0;
        quint8 nrc = 0;
        QByteArray data;
        QString errorMessage;
        quint64 requestId = 0; // the request it answers
    };

    UdsCommunicator(SerialPortManager* port, QObject* parent = nullptr);
    ~UdsCommunicator() override;

    void setRequestTimeout(int ms) { m_requestTimeoutMs = ms; }
    int requestTimeout() const { return m_requestTimeoutMs; }
    void setMaxRetryCount(int count) { m_maxRetryCount = qMax(0, count); }
    int maxRetryCount() const { return m_maxRetryCount; }
    void setP2Timeout(int ms) { m_p2Ms = ms; }
    int p2Timeout() const { return m_p2Ms; }
    void setP2StarTimeout(int ms) { m_p2StarMs = ms; }
    int p2StarTimeout() const { return m_p2StarMs; }
    // Bytes of the seed in a positive seed reply (67 11 + seed).
    void setSeedLength(int bytes) { m_seedLength = qBound(1, bytes, 64); }
    void setTransportMode(TransportMode mode);
    TransportMode transportMode() const { return m_mode; }
    IsoTpLayer* isoTpLayer() const { return m_isoTp; }
    bool isBusy() const { return m_busy; }
    int queuedRequests() const { return m_queue.size(); }

    quint64 sendUdsRequest(UdsService service, const QByteArray& data, bool suppressPositiveResponse = false,
                           const QObject* client = nullptr);
    quint64 diagnosticSessionControl(SessionType type, bool suppress = false, const QObject* client = nullptr);
    quint64 ecuReset(ResetType type, bool suppress = false, const QObject* client = nullptr);
    quint64 securityAccessRequestSeed(quint8 level, const QObject* client = nullptr);
    quint64 securityAccessSendKey(quint8 level, const QByteArray& key, const QObject* client = nullptr);
    quint64 testerPresent(bool suppress = false, const QObject* client = nullptr);
    quint64 readDataByIdentifier(quint16 identifier, const QObject* client = nullptr);
    quint64 writeDataByIdentifier(quint16 identifier, const QByteArray& data, const QObject* client = nullptr);
    quint64 routineControl(RoutineControlType type, quint16 routine, const QByteArray& data = QByteArray(),
                           const QObject* client = nullptr);
    quint64 requestDownload(quint32 address, quint32 size, quint8 dataFormat, const QObject* client = nullptr);
    quint64 transferData(quint8 counter, const QByteArray& data, const QObject* client = nullptr);
    quint64 requestTransferExit(const QObject* client = nullptr);

    // Writes bytes outside the queue, expecting no reply.
    void sendRawRequest(const QByteArray& bytes);

    // While a client holds the communicator, only its requests go out.
    void setExclusiveClient(const QObject* client);
    // Drops the queued (not yet sent) requests of `client`; the outstanding
    // one runs to its end.
    int cancelRequests(const QObject* client);

    static QString nrcToString(NegativeResponseCode code);
    static QString nrcToString(quint8 code) { return nrcToString(static_cast<NegativeResponseCode>(code)); }
    // "27 12 ** **": a frame dump in which security keys never appear.
    static QString maskedDump(const QByteArray& frame, int maxBytes = 32);

signals:
    void responseReceived(const UdsCommunicator::UdsResponse& response);
    void negativeResponseReceived(quint8 sid, quint8 nrc);
    // 7F sid 78: the request stays outstanding; its wait is now P2*.
    void responsePending(quint8 sid, quint64 requestId);
    void timeoutOccurred();
    void requestTimedOut(quint64 requestId);
    // The request could not be written and was dropped.
    void requestFailed(quint64 requestId, const QString& error);
    void errorOccurred(const QString& error);

private slots:
    void onIsoTpMessageReceived(const QByteArray& message);
    void onRawSerialDataReceived(const QByteArray& data);
    void onResponseTimeout();

private:
    void sendNextRequest();
    void transmitCurrent();
    void processBuffer();
    void completeCurrent(const QByteArray& reply);
    void dropBytes(int count, const char* why);
    bool portReady() const;
    int nextSendableIndex() const;

    QPointer<SerialPortManager> m_port;
    IsoTpLayer* m_isoTp = nullptr;
    QList<UdsRequest> m_queue; // waiting, not yet sent
    UdsRequest m_current;      // outstanding while m_busy
    bool m_busy = false;
    bool m_pendingSeen = false; // 0x78 received for the outstanding request
    int m_retryCount = 0;
    QByteArray m_rx;
    bool m_processing = false;
    bool m_writing = false;
    quint64 m_nextId = 1;
    const QObject* m_exclusive = nullptr;
    ProgressWait* m_replyWait; // the outstanding request's reply: counts from its last progress

    int m_requestTimeoutMs = 5000;
    int m_maxRetryCount = 3;
    int m_p2Ms = 50;
    int m_p2StarMs = 5000;
    int m_seedLength = 2;
    TransportMode m_mode = Raw;
};

Q_DECLARE_METATYPE(UdsCommunicator::UdsResponse)
