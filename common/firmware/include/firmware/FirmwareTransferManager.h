#pragma once

#include "firmware/SecurityKey.h"
#include "firmware/UdsCommunicator.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;
class SerialPortManager;

// One firmware download to the target's serial bootloader as a fixed sequence
// of UDS steps, one request at a time, each reply to its own request driving
// the next:
//
//   Idle -> Connecting -> EnteringProgrammingSession (10 02)
//   -> SecurityAccessRequestingSeed (27 11) -> SecurityAccessSendingKey (27 12
//      key; back to the seed on a rejected key, at most three times)
//   -> ErasingFlash (31 01 FF00) -> RequestingDownload (34)
//   -> TransferringData (36 counter block, counter 1..255 then 1 again)
//   -> ExitingTransfer (37) -> Verifying (31 01 0202, when enabled)
//   -> SwitchingPartition (31 01 FF01) -> Resetting (11 01) -> Completed.
//   Any failure -> Error; cancel -> Idle. Completed and Error stay until the
//   next start.
//
// While a transfer runs it holds the communicator: other clients' requests
// wait. Replies, time-outs and failures of other requests, and everything
// outside a transfer, are ignored. Cancel and failure withdraw its queued
// requests. Pause holds the next block; resume sends the next
// unacknowledged block with its own counter.
class FirmwareTransferManager : public QObject
{
    Q_OBJECT
public:
    struct TransferConfig
    {
        quint32 startAddress = 0x08000000;
        quint32 blockSize = 0x1000;
        quint8 dataFormat = 0;
        quint8 securityLevel = 1;
        int p2StarTimeout = 5000;
        int keyAlgorithm = 1;
        bool verifyAfterTransfer = true;
        // Wait for the final reply after "response pending" during the erase.
        int erasePendingTimeout = 12000;
        // Seed bytes in the seed reply.
        int seedLength = 2;
        // The bootloader's key constants; empty: "bootloader_keys.ini" in
        // the program's folder.
        QString keyConfigPath;
    };

    enum TransferState {
        Idle,
        Connecting,
        EnteringProgrammingSession,
        SecurityAccessRequestingSeed,
        SecurityAccessSendingKey,
        ErasingFlash,
        RequestingDownload,
        TransferringData,
        ExitingTransfer,
        Verifying,
        SwitchingPartition,
        Resetting,
        Completed,
        Error
    };
    Q_ENUM(TransferState)

    enum TransferError {
        None,
        SerialPortError,
        CommunicationError,
        SecurityAccessFailed,
        DownloadRequestFailed,
        TransferDataFailed,
        VerificationFailed,
        EraseFailed,
        PartitionSwitchFailed,
        FileError,
        TimeoutError,
        UserCancelled
    };
    Q_ENUM(TransferError)

    struct TransferProgress
    {
        quint32 totalBytes = 0;
        quint32 transferredBytes = 0;
        quint32 currentBlock = 0;
        quint32 totalBlocks = 0;
        int percentage = 0;
        int speed = 0;
        qint64 elapsedMs = 0;
        qint64 remainingMs = 0;
    };

    struct TransferResult
    {
        bool success = false;
        TransferError error = None;
        QString message;
        quint32 bytesTransferred = 0;
        quint32 blocksTransferred = 0;
        qint64 elapsedMs = 0;
    };

    explicit FirmwareTransferManager(QObject* parent = nullptr);
    ~FirmwareTransferManager() override;

    void setSerialPortManager(SerialPortManager* port);
    void setUdsCommunicator(UdsCommunicator* communicator);
    void setTransferConfig(const TransferConfig& config) { m_config = config; }
    TransferConfig transferConfig() const { return m_config; }
    TransferState state() const { return m_state; }
    bool isTransferring() const;
    bool isPaused() const { return m_paused; }
    TransferProgress progress() const { return m_progress; }

    // False when refused; a refusal while a transfer runs leaves it alone.
    bool startTransfer(const QString& filePath);
    bool startTransfer(const QByteArray& image, quint32 address);
    void cancelTransfer();
    void pauseTransfer();
    void resumeTransfer();
    // Reads the key constants the configuration names (each start does so
    // too); false with the reason when no key could be made. A caller checks
    // this before it sends the target into its bootloader.
    bool loadKeys(QString& error);

    static quint32 calculateCrc32(const QByteArray& data);
    static quint32 calculateCrc32Continue(const QByteArray& data, quint32 crc);
    static quint32 calculateCrc32(const QString& filePath);

signals:
    void stateChanged(FirmwareTransferManager::TransferState state);
    void progressChanged(const FirmwareTransferManager::TransferProgress& progress);
    void transferCompleted(const FirmwareTransferManager::TransferResult& result);
    void errorOccurred(FirmwareTransferManager::TransferError error, const QString& message);
    void verificationCompleted(bool success, quint32 calculatedCrc, quint32 expectedCrc);

private slots:
    void onUdsResponseReceived(const UdsCommunicator::UdsResponse& response);
    void onUdsResponsePending(quint8 sid, quint64 requestId);
    void onUdsTimeout(quint64 requestId);
    void onUdsRequestFailed(quint64 requestId, const QString& error);
    void onSerialError(const QString& error);
    void onSerialDisconnected();
    void reportProgress();

private:
    void setState(TransferState state);
    void processNextStep();
    void enterProgrammingSession();
    void requestSecuritySeed();
    void sendSecurityKey();
    void eraseFlash();
    void requestDownload();
    void transferNextBlock();
    void requestTransferExit();
    void verifyTransfer();
    void switchPartition();
    void resetDevice();
    void onPositiveReply(const UdsCommunicator::UdsResponse& response);
    void onNegativeReply(quint8 sid, quint8 nrc);
    void onDownloadAccepted(const QByteArray& data);
    void onBlockAcknowledged();
    void onChecksumReply(const QByteArray& data);
    void releaseCommunicator();
    void reportError(TransferError error, const QString& message);
    TransferResult resultNow(bool success, TransferError error, const QString& message) const;
    quint32 blockLengthAt(quint32 offset) const;

    QPointer<UdsCommunicator> m_uds;
    QPointer<SerialPortManager> m_port;
    TransferConfig m_config;
    TransferState m_state = Idle;
    TransferProgress m_progress;
    QByteArray m_image;
    quint32 m_address = 0;
    quint8 m_counter = 1;
    quint32 m_offset = 0;
    qint64 m_startMs = 0;
    QByteArray m_seed;
    int m_securityRetries = 0;
    quint32 m_imageCrc = 0;
    quint32 m_runningCrc = 0xFFFFFFFFu;
    QTimer* m_progressTimer;
    bool m_paused = false;
    bool m_sendHeld = false;
    quint64 m_outstanding = 0; // the id of this manager's request in flight
    SecurityKey m_keys;
};

Q_DECLARE_METATYPE(FirmwareTransferManager::TransferProgress)
Q_DECLARE_METATYPE(FirmwareTransferManager::TransferResult)
