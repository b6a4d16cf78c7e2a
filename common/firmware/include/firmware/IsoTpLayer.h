#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

class ProgressWait;
class SerialPortManager;

// Configuration of the segmentation layer: what this side announces in its
// flow-control frames, how long it waits, and the data bytes per frame.
struct TIsoTpConfig
{
    int blockSize = 8;
    int stMin = 5;
    int flowControlTimeoutMs = 1000;
    int consecutiveFrameTimeoutMs = 1000;
    int maxFrameData = 7;
};

// Cuts messages of up to 4095 bytes into single, first and consecutive frames
// after ISO 15765-2 and reassembles them, over the byte stream of one serial
// port: no identifiers, no padding; frame boundaries come from each frame's
// protocol control information.
//
// Send side: idle -> first frame -> waiting for flow control -> consecutive
// frames (back to waiting after each block) -> idle. A flow-control frame
// with status 1 (wait) restarts the wait without sending; status 2 (overflow)
// or an unknown status ends the send with an error.
// Receive side: idle -> first frame (flow control sent) -> consecutive
// frames -> idle with messageReceived.
class IsoTpLayer : public QObject
{
    Q_OBJECT
public:
    enum FrameType { SingleFrame = 0, FirstFrame = 1, ConsecutiveFrame = 2, FlowControlFrame = 3 };
    enum FlowStatus { ContinueToSend = 0, Wait = 1, Overflow = 2 };
    static constexpr int MAX_MESSAGE_LENGTH = 4095;

    explicit IsoTpLayer(SerialPortManager* port, QObject* parent = nullptr);
    ~IsoTpLayer() override;

    void setConfig(const TIsoTpConfig& config);
    TIsoTpConfig config() const { return m_config; }
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    bool isBusy() const { return m_sending || m_receiving; }
    void clearInternalBuffer();

    // Starts sending one message; false (and errorOccurred) when refused or
    // when its first write failed.
    bool sendMessage(const QByteArray& message);

    void resetReceiveState();
    void resetSendState();

signals:
    void messageReceived(const QByteArray& message);
    void errorOccurred(const QString& error);

private slots:
    void onSerialDataReceived(const QByteArray& data);
    static void restart(ProgressWait* wait, int timeoutMs);
    void onCrTimeout();
    void onBsTimeout();
    void sendConsecutiveFrame();

private:
    bool writeFrame(const QByteArray& frame);
    void fail(const QString& text);
    bool consumeFrame();
    void handleFlowControl(quint8 status, quint8 blockSize, quint8 stMin);
    void handleFirstFrame(int totalLength, const QByteArray& data);
    void handleConsecutiveFrame(quint8 sequence, const QByteArray& data);
    void sendFlowControl();
    void scheduleNextConsecutive();

    QPointer<SerialPortManager> m_port;
    TIsoTpConfig m_config;
    bool m_enabled = true;
    QByteArray m_input;

    bool m_receiving = false;
    int m_expectedLength = 0;
    quint8 m_expectedSequence = 1;
    int m_receivedFrames = 0;
    QByteArray m_reassembly;

    bool m_sending = false;
    QByteArray m_message;
    int m_bytesSent = 0;
    quint8 m_nextSequence = 1;
    int m_sentFrames = 0;
    int m_peerBlockSize = 0;
    int m_peerStMin = 0;
    quint64 m_sendGeneration = 0;

    ProgressWait* m_flowControlWait; // N_Bs: the peer's flow control frame
    ProgressWait* m_consecutiveWait; // N_Cr: the peer's next consecutive frame
};
