// The firmware toolbox's download page: a serial device (the workspace's
// firmware-download devices, else the system's ports, or a typed port),
// a BIN file with its size and CRC-32, and the UDS download through the
// toolbox's transfer manager with pause, resume and cancel.
//
// States (ConnectionStatus): Disconnected -> Connecting -> Connected or
// Failed; Connected -> Transferring <-> Paused; Transferring/Paused ->
// Connected (cancel); Transferring -> Completed or Failed; any -> Disconnected.
#pragma once

#include "firmware/FirmwareTransferManager.h"
#include "project/SerialDeviceConfig.h"

#include <QList>
#include <QWidget>

// Pointers to these types are all the header needs. FirmwareTransferManager is included in full
// because the slots name its nested types, which cannot be forward declared.
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTextEdit;
class ResourceExplorer;
class SerialPortManager;
class UdsCommunicator;

class RemoteDownloadPage : public QWidget {
    Q_OBJECT
public:
    // Unscoped and numbered in order from 0 to 6, so Paused is 4; a state inserted in the middle
    // shifts the numbers after it.
    enum ConnectionStatus { Disconnected = 0, Connecting, Connected, Transferring, Paused, Completed, Failed };
    // Gives the meta-object the names, so that 4 can be turned into "Paused" through QMetaEnum.
    Q_ENUM(ConnectionStatus)

    static const char* const MANUAL_ENTRY;

    explicit RemoteDownloadPage(QWidget* parent = nullptr);

    // The port, the communicator and the transfer manager start as null and are handed in after
    // construction through these three setters.
    void setSerialPortManager(SerialPortManager* manager);
    void setUdsCommunicator(UdsCommunicator* communicator);
    void setFirmwareTransferManager(FirmwareTransferManager* manager);
    // Kept as a plain pointer that does not clear itself, so the explorer must outlive its use
    // here or be replaced through this setter first.
    void setResourceExplorer(ResourceExplorer* explorer) { m_explorer = explorer; }
    void setBinFilePath(const QString& path);
    ConnectionStatus connectionStatus() const { return m_status; }
    QString binFilePath() const { return m_binFilePath; }

signals:
    // The type is written with its class name because moc records it as spelled, and string-based
    // connections from outside the class must match that text.
    void connectionStatusChanged(RemoteDownloadPage::ConnectionStatus status);
    void downloadStarted();
    void downloadFinished(bool success, const QString& message);

private slots:
    void onScanDevices();
    void onConnect();
    void onDisconnect();
    void onSelectBinFile();
    void onStartDownload();
    void onPauseDownload();
    void onCancelDownload();
    void onResumeDownload();
    void onSerialPortSelectionChanged();
    void onSerialConnected();
    void onSerialDisconnected();
    void onSerialError(const QString& error);
    void onTransferStateChanged(FirmwareTransferManager::TransferState state);
    void onTransferProgressChanged(const FirmwareTransferManager::TransferProgress& progress);
    void onTransferCompleted(const FirmwareTransferManager::TransferResult& result);
    void onTransferError(FirmwareTransferManager::TransferError error, const QString& message);

private:
    void setupUI();
    void populateDeviceList();
    void setConnectionStatus(ConnectionStatus status);
    void updateStatusDisplay();
    void updateButtonStates();
    void logMessage(const QString& text);
    QString crcText() const;

    // The page's own state, kept apart from the TransferState the manager reports; it also covers
    // the serial connection, which exists before any transfer.
    ConnectionStatus m_status = Disconnected;
    SerialPortManager* m_port = nullptr;
    UdsCommunicator* m_uds = nullptr;
    FirmwareTransferManager* m_transfer = nullptr;
    ResourceExplorer* m_explorer = nullptr;
    // Held by value, which is why the header includes SerialDeviceConfig instead of declaring it.
    QList<SerialDeviceConfig> m_deviceConfigs;
    QString m_binFilePath;
    // Counts bytes in 32 bits, so the largest size it can hold is 4294967295, one byte short of 4
    // GiB.
    quint32 m_fileSize = 0;
    // Zero is the starting value but also a possible CRC-32 of real data, so it cannot by itself
    // tell that no file is chosen.
    quint32 m_fileCrc32 = 0;

    QComboBox* m_modeCombo = nullptr;
    QComboBox* m_deviceCombo = nullptr;
    QLineEdit* m_manualPort = nullptr;
    QComboBox* m_baudCombo = nullptr;
    QLabel* m_indicator = nullptr;
    QLabel* m_statusText = nullptr;
    QPushButton* m_scanButton = nullptr;
    QPushButton* m_connectButton = nullptr;
    QPushButton* m_disconnectButton = nullptr;
    QLineEdit* m_binEdit = nullptr;
    QLabel* m_sizeLabel = nullptr;
    QLabel* m_crcLabel = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_transferredLabel = nullptr;
    QLabel* m_speedLabel = nullptr;
    QLabel* m_remainingLabel = nullptr;
    QLabel* m_stepLabel = nullptr;
    QTextEdit* m_logView = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_pauseButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_resumeButton = nullptr;
};
