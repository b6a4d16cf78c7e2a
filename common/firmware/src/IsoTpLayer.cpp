/*
 * Splits messages into ISO-TP frames for the serial port and joins incoming frames back into
 * messages. Received bytes collect in one input buffer, which is cut into frames by the type in
 * the high four bits of the first byte; each frame then goes to the receive side or, for flow
 * control, to the send side. A long send alternates between bursts of consecutive frames and waits
 * for the peer's flow control. Each direction has its own state and wait, and sendMessage refuses
 * to start while either direction has a transfer open.
 */
#include "firmware/IsoTpLayer.h"

#include "serialport/SerialPortManager.h"

#include "foundation/Logger.h"
#include "foundation/ProgressWait.h"

#include <QTimer>

IsoTpLayer::IsoTpLayer(SerialPortManager* port, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_flowControlWait(new ProgressWait(ProgressWait::Kind::IsoTpFlowControl, this))
    , m_consecutiveWait(new ProgressWait(ProgressWait::Kind::IsoTpConsecutiveFrame, this))
{
    // Expiry of the flow control wait ends the send in progress; expiry of the consecutive frame
    // wait ends the reception.
    connect(m_flowControlWait, &ProgressWait::expired, this, &IsoTpLayer::onCrTimeout);
    connect(m_consecutiveWait, &ProgressWait::expired, this, &IsoTpLayer::onBsTimeout);
    if (port)
        connect(port, &SerialPortManager::dataReceived, this, &IsoTpLayer::onSerialDataReceived);
}

// Each frame of the peer (a flow control, a consecutive frame) is progress:
// the wait for the next counts from it.
void IsoTpLayer::restart(ProgressWait* wait, int timeoutMs)
{
    wait->setTimeoutMs(timeoutMs);
    wait->start();
}

IsoTpLayer::~IsoTpLayer()
{
    m_flowControlWait->stop();
    m_consecutiveWait->stop();
}

void IsoTpLayer::setConfig(const TIsoTpConfig& config)
{
    m_config = config;
    // The length of a single frame has to fit in the low four bits of its first byte, hence at
    // most 15. Full frames carry no length of their own, so both ends must use the same value or
    // the receiver cuts the stream in the wrong places.
    m_config.maxFrameData = qBound(1, config.maxFrameData, 15);
    m_config.blockSize = qBound(0, config.blockSize, 255);
    m_config.stMin = qBound(0, config.stMin, 255);
}

void IsoTpLayer::setEnabled(bool enabled)
{
    // Disabling drops buffered bytes and both transfers, so nothing stale is left when the layer
    // is enabled again.
    m_enabled = enabled;
    if (!enabled)
        clearInternalBuffer();
}

void IsoTpLayer::clearInternalBuffer()
{
    m_input.clear();
    resetReceiveState();
    resetSendState();
}

void IsoTpLayer::resetReceiveState()
{
    m_consecutiveWait->stop();
    m_receiving = false;
    m_reassembly.clear();
    m_expectedLength = 0;
    // The first frame counts as number 0, so the first consecutive frame carries 1.
    m_expectedSequence = 1;
    m_receivedFrames = 0;
}

void IsoTpLayer::resetSendState()
{
    m_flowControlWait->stop();
    m_sending = false;
    m_message.clear();
    m_bytesSent = 0;
    m_nextSequence = 1;
    m_sentFrames = 0;
    m_peerBlockSize = 0;
    m_peerStMin = 0;
    ++m_sendGeneration; // consecutive frames scheduled for an old send stay unsent
}

// Reports only and leaves the transfer state alone. Code that aborts a transfer resets it first,
// so a slot on errorOccurred finds that direction idle.
void IsoTpLayer::fail(const QString& text)
{
    Logger::logWarning(QStringLiteral("[ISO-TP] %1").arg(text));
    emit errorOccurred(text);
}

bool IsoTpLayer::writeFrame(const QByteArray& frame)
{
    // A partial write counts as a failure, as does a null port.
    return m_port && m_port->write(frame) == frame.size();
}

// True means that the single frame, or just the first frame of a longer message, was written. The
// rest of a long message goes out from the event loop, and a later failure shows up through
// errorOccurred.
bool IsoTpLayer::sendMessage(const QByteArray& message)
{
    if (!m_port || !m_port->isConnected()) {
        fail(tr("串口未连接，无法发送ISO-TP消息"));
        return false;
    }
    if (message.isEmpty()) {
        fail(tr("发送消息为空"));
        return false;
    }
    if (m_sending) {
        fail(tr("当前正在发送多帧消息，无法同时发送新消息"));
        return false;
    }
    if (m_receiving) {
        fail(tr("当前正在接收多帧消息，无法同时发送新消息"));
        return false;
    }
    const int length = message.size();
    if (length <= m_config.maxFrameData) {
        // With a length of at most 15 the high four bits stay 0, which marks a single frame: 22 F1
        // 90 goes out as 03 22 F1 90.
        QByteArray frame(1, static_cast<char>(length));
        frame += message;
        if (!writeFrame(frame)) {
            fail(tr("单帧发送失败"));
            return false;
        }
        return true;
    }
    if (length > MAX_MESSAGE_LENGTH) {
        fail(tr("数据长度 %1 超过ISO-TP最大支持长度 %2").arg(length).arg(MAX_MESSAGE_LENGTH));
        return false;
    }
    resetSendState();
    m_message = message;
    m_sending = true;
    QByteArray frame;
    // The 12-bit length is spread over the low four bits of this byte and the whole next one: 300
    // bytes are 0x12C, giving 11 2C.
    frame.append(static_cast<char>(0x10 | ((length >> 8) & 0x0F)));
    frame.append(static_cast<char>(length & 0xFF));
    frame += message.left(m_config.maxFrameData);
    // The message is longer than maxFrameData here, so the first frame is always full. With 300
    // bytes and maxFrameData 8, 292 remain for 37 consecutive frames, the last holding 4.
    m_bytesSent = m_config.maxFrameData;
    if (!writeFrame(frame)) {
        resetSendState();
        fail(tr("首帧发送失败"));
        return false;
    }
    restart(m_flowControlWait, m_config.flowControlTimeoutMs);
    return true;
}

void IsoTpLayer::handleFlowControl(quint8 status, quint8 blockSize, quint8 stMin)
{
    // Flow control counts only between the first frame or the end of a block and the peer's
    // answer; at other times it is ignored.
    if (!m_sending || !m_flowControlWait->isActive())
        return; // no send waits for permission
    if (status == Wait) {
        restart(m_flowControlWait, m_config.flowControlTimeoutMs); // the receiver asks for patience
        return;
    }
    if (status != ContinueToSend) {
        resetSendState();
        fail(status == Overflow ? tr("接收方缓冲区溢出(FC=2)，发送中止")
                                : tr("无效的流控制状态: 0x%1，发送中止").arg(status, 1, 16));
        return;
    }
    m_flowControlWait->stop();
    // Each permission opens a new block with the limits it brings, so the count restarts and the
    // peer may change its block size during a message.
    m_sentFrames = 0;
    m_peerBlockSize = blockSize;
    m_peerStMin = stMin;
    scheduleNextConsecutive();
}

void IsoTpLayer::scheduleNextConsecutive()
{
    // A single shot cannot be cancelled, so the callback compares this number with the current one
    // when it runs. A reset in between makes them differ, even if a new send has begun.
    const quint64 generation = m_sendGeneration;
    auto next = [this, generation] {
        if (generation == m_sendGeneration)
            sendConsecutiveFrame();
    };
    // With a separation time of 0 the call is still queued, so the event loop can handle incoming
    // data between two frames.
    if (m_peerStMin > 0)
        QTimer::singleShot(m_peerStMin, this, next);
    else
        QMetaObject::invokeMethod(this, next, Qt::QueuedConnection);
}

void IsoTpLayer::sendConsecutiveFrame()
{
    if (!m_sending || m_bytesSent >= m_message.size())
        return;
    const int count = qMin(m_config.maxFrameData, m_message.size() - m_bytesSent);
    QByteArray frame(1, static_cast<char>(0x20 | (m_nextSequence & 0x0F)));
    frame += m_message.mid(m_bytesSent, count);
    if (!writeFrame(frame)) {
        resetSendState();
        fail(tr("连续帧发送失败"));
        return;
    }
    // Sequence numbers run 1 to 15, then 0, then 1 again.
    m_nextSequence = static_cast<quint8>((m_nextSequence + 1) & 0x0F);
    ++m_sentFrames;
    m_bytesSent += count;
    if (m_bytesSent >= m_message.size()) {
        resetSendState();
        return;
    }
    // A peer block size of 0 means no further permission is needed. Otherwise sending pauses after
    // that many frames until the next flow control arrives; the end of the message is checked
    // first, so no wait follows the last frame.
    if (m_peerBlockSize != 0 && m_sentFrames >= m_peerBlockSize) {
        m_sentFrames = 0;
        restart(m_flowControlWait, m_config.flowControlTimeoutMs);
        return;
    }
    scheduleNextConsecutive();
}

void IsoTpLayer::onSerialDataReceived(const QByteArray& data)
{
    if (!m_enabled)
        return;
    // Serial data arrives in arbitrary pieces: one call may hold several frames or part of one. An
    // incomplete frame stays in the buffer until more bytes come.
    m_input += data;
    while (!m_input.isEmpty() && consumeFrame()) {
    }
}

// Takes one frame (or one bad byte) off the front of the input; false when
// the next frame is not complete yet.
bool IsoTpLayer::consumeFrame()
{
    const quint8 pci = static_cast<quint8>(m_input.at(0));
    const int type = pci >> 4;
    const int maxData = m_config.maxFrameData;
    switch (type) {
    case SingleFrame: {
        const int length = pci & 0x0F;
        // Only the one byte is dropped, so parsing resumes at the next byte.
        if (length == 0) {
            m_input.remove(0, 1);
            fail(tr("单帧数据长度为0"));
            return true;
        }
        if (m_input.size() < 1 + length)
            return false;
        const QByteArray message = m_input.mid(1, length);
        // The bytes leave the buffer before the signal, so a slot that clears the layer or feeds
        // it more data does not disturb this frame.
        m_input.remove(0, 1 + length);
        // A single frame replaces a reception that was still unfinished.
        if (m_receiving)
            resetReceiveState();
        emit messageReceived(message);
        return true;
    }
    case FirstFrame: {
        if (m_input.size() < 2)
            return false;
        const int total = ((pci & 0x0F) << 8) | static_cast<quint8>(m_input.at(1));
        if (total == 0) {
            m_input.remove(0, 2);
            fail(tr("首帧总数据长度为0"));
            return true;
        }
        if (m_input.size() < 2 + maxData)
            return false;
        const QByteArray data = m_input.mid(2, maxData);
        m_input.remove(0, 2 + maxData);
        handleFirstFrame(total, data);
        return true;
    }
    case ConsecutiveFrame: {
        const int missing = m_expectedLength - m_reassembly.size();
        if (m_receiving && missing <= 0) {
            m_input.remove(0, 1);
            fail(tr("连续帧数据多余，丢弃"));
            return true;
        }
        // The last frame is short, and only the expected length tells by how much. With 20 bytes
        // and maxFrameData 8, the first frame brings 8, the next 8, and the last is read as 1 + 4
        // bytes. Outside a reception a full frame is assumed.
        const int length = 1 + (m_receiving ? qMin(missing, maxData) : maxData);
        if (m_input.size() < length)
            return false;
        const QByteArray data = m_input.mid(1, length - 1);
        m_input.remove(0, length);
        handleConsecutiveFrame(pci & 0x0F, data);
        return true;
    }
    case FlowControlFrame: {
        if (m_input.size() < 3)
            return false;
        const quint8 blockSize = static_cast<quint8>(m_input.at(1));
        const quint8 stMin = static_cast<quint8>(m_input.at(2));
        m_input.remove(0, 3);
        handleFlowControl(pci & 0x0F, blockSize, stMin);
        return true;
    }
    default:
        m_input.remove(0, 1);
        fail(tr("未知的ISO-TP帧类型: 0x%1").arg(type, 1, 16));
        return true;
    }
}

void IsoTpLayer::handleFirstFrame(int totalLength, const QByteArray& data)
{
    // A new first frame abandons the unfinished message; its collected bytes are not delivered.
    if (m_receiving)
        resetReceiveState();
    if (m_sending)
        fail(tr("发送过程中收到首帧，远端同时发起传输"));
    m_receiving = true;
    m_expectedLength = totalLength;
    m_expectedSequence = 1;
    m_receivedFrames = 0;
    m_reassembly = data;
    m_consecutiveWait->stop();
    sendFlowControl();
    // A failed flow control write emits errorOccurred, and a slot may clear the layer; the wait
    // starts only if the reception is still open.
    if (m_receiving)
        restart(m_consecutiveWait, m_config.consecutiveFrameTimeoutMs);
}

void IsoTpLayer::handleConsecutiveFrame(quint8 sequence, const QByteArray& data)
{
    if (!m_receiving) {
        fail(tr("未在接收状态，忽略连续帧"));
        return;
    }
    // A lost or repeated frame cannot be repaired here, so the whole message is given up.
    if (sequence != m_expectedSequence) {
        const int expected = m_expectedSequence;
        resetReceiveState();
        fail(tr("连续帧序列号不匹配，期望: %1，实际: %2").arg(expected).arg(sequence));
        return;
    }
    restart(m_consecutiveWait, m_config.consecutiveFrameTimeoutMs);
    m_reassembly += data;
    ++m_receivedFrames;
    m_expectedSequence = static_cast<quint8>((m_expectedSequence + 1) & 0x0F);
    if (m_reassembly.size() < m_expectedLength) {
        // With blockSize 8, permission is renewed after frames 8, 16 and so on while data is
        // missing. With 0, the first flow control covers the whole message.
        if (m_config.blockSize >= 1 && m_receivedFrames >= m_config.blockSize) {
            m_receivedFrames = 0;
            sendFlowControl();
        }
        return;
    }
    const QByteArray message = m_reassembly.left(m_expectedLength);
    // The state is cleared before the signal so that a slot can answer at once; sendMessage would
    // refuse while m_receiving is set.
    resetReceiveState();
    emit messageReceived(message);
}

void IsoTpLayer::sendFlowControl()
{
    QByteArray frame(3, '\0');
    frame[0] = static_cast<char>(0x30 | ContinueToSend);
    frame[1] = static_cast<char>(m_config.blockSize);
    frame[2] = static_cast<char>(m_config.stMin);
    Logger::logInfo(QStringLiteral("[ISO-TP] 发送FC帧: BS=%1 STmin=%2 (0x%3 0x%4 0x%5)")
                        .arg(m_config.blockSize)
                        .arg(m_config.stMin)
                        .arg(0x30, 2, 16, QLatin1Char('0'))
                        .arg(m_config.blockSize, 2, 16, QLatin1Char('0'))
                        .arg(m_config.stMin, 2, 16, QLatin1Char('0')));
    // A failed write is only reported; the reception stays open until a frame arrives or its wait
    // expires.
    if (!writeFrame(frame))
        fail(tr("流控制帧发送失败"));
}

void IsoTpLayer::onCrTimeout()
{
    resetSendState();
    fail(tr("等待流控制帧(FC)超时"));
}

void IsoTpLayer::onBsTimeout()
{
    resetReceiveState();
    fail(tr("等待连续帧(CF)超时"));
}
