/*
 * Queues UDS requests, sends them one at a time over raw serial or ISO-TP, and matches incoming
 * bytes to the request in flight. A request moves from the queue into m_current, is framed and
 * written, and then waits until a reply, a timeout or a failed write ends it. Three flags guard
 * this path: m_busy while a request is outstanding, m_writing during the write and m_processing
 * while the receive buffer is parsed. Slots may queue new requests from within the signals, and
 * the flags decide whether these go out at once or after the current step.
 */
#include "firmware/UdsCommunicator.h"

#include "UdsReplyRules.h"

#include "firmware/IsoTpLayer.h"
#include "serialport/SerialPortManager.h"

#include "foundation/Logger.h"
#include "foundation/ProgressWait.h"

namespace {

QString hexDump(const QByteArray& bytes, int maxBytes)
{
    // Stops silently after maxBytes, so a dump can be shorter than the byte count logged beside
    // it.
    QStringList parts;
    for (int i = 0; i < bytes.size() && i < maxBytes; ++i)
        parts << QStringLiteral("%1").arg(static_cast<quint8>(bytes.at(i)), 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(' '));
}

} // namespace

UdsCommunicator::UdsCommunicator(SerialPortManager* port, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_replyWait(new ProgressWait(ProgressWait::Kind::UdsReply, this))
{
    // Registration by name lets responses travel through queued connections.
    qRegisterMetaType<UdsCommunicator::UdsResponse>("UdsCommunicator::UdsResponse");
    connect(m_replyWait, &ProgressWait::expired, this, &UdsCommunicator::onResponseTimeout);
    if (port) {
        // The ISO-TP layer exists only with a port, which is why later code tests m_isoTp as well
        // as the mode.
        m_isoTp = new IsoTpLayer(port, this);
        connect(m_isoTp, &IsoTpLayer::messageReceived, this, &UdsCommunicator::onIsoTpMessageReceived);
        connect(m_isoTp, &IsoTpLayer::errorOccurred, this, &UdsCommunicator::errorOccurred);
        // Both this slot and the ISO-TP layer are connected to the same port data; the transport
        // mode decides which path handles it.
        connect(port, &SerialPortManager::dataReceived, this, &UdsCommunicator::onRawSerialDataReceived);
        m_isoTp->setEnabled(false);
    }
}

UdsCommunicator::~UdsCommunicator()
{
    m_replyWait->stop();
}

void UdsCommunicator::setTransportMode(TransportMode mode)
{
    m_mode = mode;
    if (!m_isoTp)
        return;
    m_isoTp->setEnabled(mode == IsoTp);
    Logger::logInfo(mode == IsoTp ? QStringLiteral("[UDS] 传输模式: IsoTp (IsoTpLayer已启用)")
                                  : QStringLiteral("[UDS] 传输模式: Raw (IsoTpLayer已禁用)"));
}

bool UdsCommunicator::portReady() const
{
    return m_port && m_port->isConnected();
}

quint64 UdsCommunicator::sendUdsRequest(UdsService service, const QByteArray& data, bool suppressPositiveResponse,
                                        const QObject* client)
{
    UdsRequest request;
    request.service = service;
    request.data = data;
    request.suppressPositiveResponse = suppressPositiveResponse;
    request.id = m_nextId++;
    request.client = client;
    m_queue.append(request);
    // When idle, the request is transmitted inside this call, so requestFailed may be emitted for
    // an id that the caller has not received yet. Otherwise it stays queued until the current step
    // ends.
    if (!m_busy && !m_processing && !m_writing)
        sendNextRequest();
    return request.id;
}

quint64 UdsCommunicator::diagnosticSessionControl(SessionType type, bool suppress, const QObject* client)
{
    return sendUdsRequest(DiagnosticSessionControl, QByteArray(1, static_cast<char>(type)), suppress, client);
}

quint64 UdsCommunicator::ecuReset(ResetType type, bool suppress, const QObject* client)
{
    return sendUdsRequest(EcuReset, QByteArray(1, static_cast<char>(type)), suppress, client);
}

quint64 UdsCommunicator::securityAccessRequestSeed(quint8 level, const QObject* client)
{
    // Each level has a pair of sub-functions, odd for the seed and even for the key: level 1 gives
    // 0x11 here and 0x12 in securityAccessSendKey.
    return sendUdsRequest(SecurityAccess, QByteArray(1, static_cast<char>(level * 16 + 1)), false, client);
}

quint64 UdsCommunicator::securityAccessSendKey(quint8 level, const QByteArray& key, const QObject* client)
{
    return sendUdsRequest(SecurityAccess, QByteArray(1, static_cast<char>(level * 16 + 2)) + key, false, client);
}

quint64 UdsCommunicator::testerPresent(bool suppress, const QObject* client)
{
    return sendUdsRequest(TesterPresent, QByteArray(1, '\0'), suppress, client);
}

quint64 UdsCommunicator::readDataByIdentifier(quint16 identifier, const QObject* client)
{
    QByteArray data;
    // Identifiers go out high byte first: 0xF190 becomes F1 90.
    data.append(static_cast<char>(identifier >> 8)).append(static_cast<char>(identifier & 0xFF));
    return sendUdsRequest(ReadDataByIdentifier, data, false, client);
}

quint64 UdsCommunicator::writeDataByIdentifier(quint16 identifier, const QByteArray& value, const QObject* client)
{
    QByteArray data;
    data.append(static_cast<char>(identifier >> 8)).append(static_cast<char>(identifier & 0xFF));
    return sendUdsRequest(WriteDataByIdentifier, data + value, false, client);
}

quint64 UdsCommunicator::routineControl(RoutineControlType type, quint16 routine, const QByteArray& value,
                                        const QObject* client)
{
    QByteArray data;
    data.append(static_cast<char>(type)).append(static_cast<char>(routine >> 8)).append(static_cast<char>(routine & 0xFF));
    return sendUdsRequest(RoutineControl, data + value, false, client);
}

quint64 UdsCommunicator::requestDownload(quint32 address, quint32 size, quint8 dataFormat, const QObject* client)
{
    QByteArray data;
    // 0x44 announces four address bytes and four size bytes, matching the loop below. Address
    // 0x08010000 with size 0x200 and format 0 gives 00 44 08 01 00 00 00 00 02 00.
    data.append(static_cast<char>(dataFormat)).append(static_cast<char>(0x44));
    for (quint32 value : {address, size}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            data.append(static_cast<char>((value >> shift) & 0xFF));
    }
    return sendUdsRequest(RequestDownload, data, false, client);
}

quint64 UdsCommunicator::transferData(quint8 counter, const QByteArray& block, const QObject* client)
{
    return sendUdsRequest(TransferData, QByteArray(1, static_cast<char>(counter)) + block, false, client);
}

quint64 UdsCommunicator::requestTransferExit(const QObject* client)
{
    return sendUdsRequest(RequestTransferExit, QByteArray(), false, client);
}

// Bypasses the queue: there is no id, no wait and no retry. In raw mode an answer that comes while
// no request is outstanding is logged and dropped.
void UdsCommunicator::sendRawRequest(const QByteArray& bytes)
{
    if (!portReady()) {
        emit errorOccurred(QStringLiteral("Serial port not connected"));
        return;
    }
    if (m_mode == IsoTp && m_isoTp)
        m_isoTp->sendMessage(bytes);
    else
        m_port->write(bytes);
}

void UdsCommunicator::setExclusiveClient(const QObject* client)
{
    // While a client is set, requests from others stay in the queue and are not refused. A request
    // already in flight runs to its end. The pointer is only compared.
    m_exclusive = client;
    if (!client && !m_busy && !m_processing)
        sendNextRequest(); // the requests held back go out now
}

int UdsCommunicator::cancelRequests(const QObject* client)
{
    int removed = 0;
    // Walking backwards keeps the remaining indices valid after a removal. The request in flight
    // has already left the queue and is not cancelled.
    for (int i = m_queue.size() - 1; i >= 0; --i) {
        if (m_queue.at(i).client == client) {
            m_queue.removeAt(i);
            ++removed;
        }
    }
    return removed;
}

// Finds the oldest request that may go out now: the order is first in, first out among the
// permitted clients, and -1 means that none qualifies.
int UdsCommunicator::nextSendableIndex() const
{
    for (int i = 0; i < m_queue.size(); ++i) {
        if (!m_exclusive || m_queue.at(i).client == m_exclusive)
            return i;
    }
    return -1;
}

QString UdsCommunicator::maskedDump(const QByteArray& frame, int maxBytes)
{
    // An even sub-function of SecurityAccess carries a key, which must not reach the log. The
    // service, the sub-function and the number of key bytes stay visible: 27 12 AB CD is shown as
    // 27 12 ** **.
    const bool isKey = frame.size() > 2 && static_cast<quint8>(frame.at(0)) == SecurityAccess
                       && (static_cast<quint8>(frame.at(1)) & 0x01) == 0;
    if (!isKey)
        return hexDump(frame, maxBytes);
    QStringList parts = hexDump(frame.left(2), maxBytes).split(QLatin1Char(' '));
    for (int i = 2; i < frame.size() && i < maxBytes; ++i)
        parts << QStringLiteral("**");
    return parts.join(QLatin1Char(' '));
}

void UdsCommunicator::sendNextRequest()
{
    // A request that expects no reply, or whose write failed, leaves m_busy clear, so the loop
    // goes straight on to the next one. It stops once a request waits for its reply.
    while (!m_busy) {
        const int index = nextSendableIndex();
        if (index < 0)
            return;
        if (!portReady()) {
            // The request waits until the port is open again.
            emit errorOccurred(QStringLiteral("Serial port not connected"));
            return;
        }
        m_current = m_queue.takeAt(index);
        m_retryCount = 0;
        transmitCurrent();
    }
}

void UdsCommunicator::transmitCurrent()
{
    QByteArray frame(1, static_cast<char>(m_current.service));
    frame += m_current.data;
    const bool suppressible = m_current.service == DiagnosticSessionControl || m_current.service == EcuReset
                              || m_current.service == TesterPresent;
    // Suppression applies only to the three services above, and only if there is a sub-function
    // byte to carry the flag. For other services the wish is ignored and a reply is awaited.
    const bool expectsReply = !(m_current.suppressPositiveResponse && suppressible && frame.size() > 1);
    if (!expectsReply)
        frame[1] = static_cast<char>(static_cast<quint8>(frame.at(1)) | 0x80);
    // Left-over bytes belong to something earlier and could be taken for the reply to this
    // request.
    if (!m_rx.isEmpty())
        dropBytes(m_rx.size(), "before the request");
    // Set before the write, so that bytes arriving during it are later parsed as belonging to an
    // outstanding request.
    m_busy = true;
    m_pendingSeen = false;
    // Kept aside because a slot on requestFailed may send another request, which replaces
    // m_current before this method returns.
    const quint64 id = m_current.id;
    Logger::logInfo(QStringLiteral("[UDS] SEND %1 bytes: %2").arg(frame.size()).arg(maskedDump(frame)));
    bool written;
    QString error;
    // Bytes that arrive while the write waits for the line are taken after it.
    m_writing = true;
    if (m_mode == IsoTp && m_isoTp) {
        written = m_isoTp->sendMessage(frame);
        error = QStringLiteral("ISO-TP send failed");
    } else {
        written = m_port->write(frame) == frame.size();
        error = m_port ? m_port->lastError() : QStringLiteral("Serial port not connected");
    }
    m_writing = false;
    if (!written) {
        // Cleared before the signals, so a slot may queue and send at once. A failed write is not
        // repeated here; retries happen only after a timeout.
        m_busy = false;
        Logger::logWarning(QStringLiteral("[UDS] 请求发送失败: %1").arg(error));
        emit requestFailed(id, error);
        emit errorOccurred(error);
        return;
    }
    if (!expectsReply) {
        m_busy = false;
        return;
    }
    // The wait for the reply starts once the bytes have left.
    m_replyWait->setTimeoutMs(m_requestTimeoutMs);
    m_replyWait->start();
    // A quick reply may already have arrived during the write. The wait is started first so that
    // completing the request here can stop it.
    if (!m_rx.isEmpty())
        processBuffer();
}

void UdsCommunicator::dropBytes(int count, const char* why)
{
    Logger::logWarning(QStringLiteral("[UDS] 丢弃%1字节 (%2): %3")
                           .arg(count)
                           .arg(QLatin1String(why))
                           .arg(hexDump(m_rx.left(count), 32)));
    m_rx.remove(0, count);
}

void UdsCommunicator::onRawSerialDataReceived(const QByteArray& data)
{
    if (m_mode != Raw)
        return;
    Logger::logInfo(QStringLiteral("[UDS] RECV raw %1 bytes: %2").arg(data.size()).arg(hexDump(data, 32)));
    // Raw data is a stream, so a reply may be spread over several calls and is collected here.
    m_rx += data;
    if (!m_processing && !m_writing)
        processBuffer();
}

void UdsCommunicator::onIsoTpMessageReceived(const QByteArray& message)
{
    if (m_mode != IsoTp)
        return;
    // An ISO-TP message arrives whole, so it replaces the buffer and is not joined to older bytes.
    m_rx = message;
    if (!m_processing && !m_writing)
        processBuffer();
}

void UdsCommunicator::processBuffer()
{
    // While this is set, requests made by slots are only queued and newly arriving data is only
    // stored, so neither re-enters this loop.
    m_processing = true;
    while (!m_rx.isEmpty()) {
        if (!m_busy) {
            dropBytes(m_rx.size(), "nothing outstanding");
            break;
        }
        // A negative length means that the buffer cannot start with a reply to this request, 0
        // that more bytes are needed to know the length, and any other value is the size of the
        // whole reply.
        const int length = udsreply::frameLength(m_current, m_rx, m_seedLength);
        if (length < 0) {
            int skip = 1;
            // Later bytes are tested one by one, so a run of noise is dropped in one step with one
            // log line.
            while (skip < m_rx.size() && udsreply::frameLength(m_current, m_rx.mid(skip, 1), m_seedLength) < 0)
                ++skip;
            dropBytes(skip, "no reply to the request");
            continue;
        }
        if (length == 0 || m_rx.size() < length) {
            // No more bytes can complete an ISO-TP message, so a short one is dropped and the wait
            // goes on. A raw reply may still be arriving, so its bytes are kept and count as
            // progress.
            if (m_mode == IsoTp)
                dropBytes(m_rx.size(), "incomplete message");
            else
                m_replyWait->progress(); // the target is still sending this reply
            break; // the rest of the reply is still on its way
        }
        const QByteArray reply = m_rx.left(length);
        // The bytes have the form of a reply but do not answer this request; they are dropped
        // whole so that the search resumes at the next frame.
        if (!udsreply::matches(m_current, reply)) {
            dropBytes(length, "reply to another request");
            continue;
        }
        m_rx.remove(0, length);
        if (static_cast<quint8>(reply.at(0)) == 0x7F && static_cast<quint8>(reply.at(2)) == ResponsePending) {
            // Blocks a retry after a timeout: the target has already accepted the request and
            // could otherwise carry it out twice.
            m_pendingSeen = true;
            Logger::logInfo(QStringLiteral("[UDS] RSP PENDING: SID=0x%1").arg(m_current.service, 2, 16, QLatin1Char('0')).toUpper());
            emit responsePending(m_current.service, m_current.id);
            if (m_busy) {
                // The target works on it: P2* counts from this answer.
                m_replyWait->setTimeoutMs(m_p2StarMs);
                m_replyWait->start();
            }
            continue;
        }
        // Clears m_busy, so any bytes behind the reply are dropped on the next pass as having no
        // request to answer.
        completeCurrent(reply);
    }
    m_processing = false;
    // Runs only after m_processing is cleared, so requests queued by slots during parsing go out
    // here.
    if (!m_busy)
        sendNextRequest();
}

void UdsCommunicator::completeCurrent(const QByteArray& reply)
{
    m_replyWait->stop();
    UdsResponse response = udsreply::parse(reply);
    response.requestId = m_current.id;
    if (response.isPositive) {
        Logger::logInfo(QStringLiteral("[UDS] RSP OK: SID=0x%1 data_len=%2")
                            .arg(QStringLiteral("%1").arg(response.serviceId, 2, 16, QLatin1Char('0')).toUpper())
                            .arg(response.data.size()));
    } else {
        Logger::logWarning(QStringLiteral("[UDS] RSP ERR: SID=0x%1 NRC=0x%2 %3")
                               .arg(QStringLiteral("%1").arg(response.serviceId, 2, 16, QLatin1Char('0')).toUpper())
                               .arg(QStringLiteral("%1").arg(response.nrc, 2, 16, QLatin1Char('0')).toUpper())
                               .arg(response.errorMessage));
    }
    // Cleared before the signals, while m_processing is still set: a request made from a slot is
    // queued, and m_current stays unchanged.
    m_busy = false;
    m_retryCount = 0;
    // Listeners queue their next request here; it goes out after this reply
    // has been handled in full.
    if (!response.isPositive)
        emit negativeResponseReceived(response.serviceId, response.nrc);
    emit responseReceived(response);
}

void UdsCommunicator::onResponseTimeout()
{
    m_replyWait->stop();
    if (!m_busy)
        return;
    // Cleared before the retry decision; transmitCurrent sets it again if the request is repeated.
    m_busy = false;
    const int attempt = m_retryCount + 1;
    Logger::logWarning(QStringLiteral("[UDS] 响应超时! 重试 %1/%2").arg(attempt).arg(m_maxRetryCount));
    // The first transmission is not counted as a retry, so a limit of 2 allows three sends in all.
    // With the port closed or a pending answer seen, the request times out without another
    // attempt.
    if (m_retryCount < m_maxRetryCount && !m_pendingSeen && portReady()) {
        ++m_retryCount;
        transmitCurrent();
        return;
    }
    // Copied because a slot on timeoutOccurred may send a new request and overwrite m_current
    // before requestTimedOut is emitted.
    const quint64 id = m_current.id;
    m_retryCount = 0;
    emit timeoutOccurred();
    emit requestTimedOut(id);
    // A slot may already have started the next request, in which case the queue must wait for it.
    if (!m_busy && !m_processing)
        sendNextRequest();
}

QString UdsCommunicator::nrcToString(NegativeResponseCode code)
{
    switch (code) {
    case PositiveResponse: return tr("Positive Response");
    case GeneralReject: return tr("General Reject");
    case ServiceNotSupported: return tr("Service Not Supported");
    case SubFunctionNotSupported: return tr("Sub-Function Not Supported");
    case IncorrectMessageLengthOrInvalidFormat: return tr("Incorrect Message Length Or Invalid Format");
    case ResponseTooLong: return tr("Response Too Long");
    case BusyRepeatRequest: return tr("Busy Repeat Request");
    case ConditionsNotCorrect: return tr("Conditions Not Correct");
    case RequestSequenceError: return tr("Request Sequence Error");
    case RequestOutOfRange: return tr("Request Out Of Range");
    case SecurityAccessDenied: return tr("Security Access Denied");
    case InvalidKey: return tr("Invalid Key");
    case ExceedNumberOfAttempts: return tr("Exceed Number Of Attempts");
    case RequiredTimeDelayNotExpired: return tr("Required Time Delay Not Expired");
    case UploadDownloadNotAccepted: return tr("Upload/Download Not Accepted");
    case TransferDataSuspended: return tr("Transfer Data Suspended");
    case GeneralProgrammingFailure: return tr("General Programming Failure");
    case WrongBlockSequenceCounter: return tr("Wrong Block Sequence Counter");
    case ResponsePending: return tr("Response Pending");
    case SubFunctionNotSupportedInActiveSession: return tr("Sub-Function Not Supported In Active Session");
    case ServiceNotSupportedInActiveSession: return tr("Service Not Supported In Active Session");
    }
    // Reached by a value that has no case above; a code of 0x99, for example, is shown as two hex
    // digits.
    return tr("Unknown NRC: 0x%1").arg(static_cast<quint8>(code), 2, 16, QLatin1Char('0'));
}
