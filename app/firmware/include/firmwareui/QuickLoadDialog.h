// The program-load dialog: loads a firmware image onto the target over the
// serial line through its UDS bootloader (serial tab) or through a debug
// probe with OpenOCD (debugger tab), with one load log, the automatic XCP
// reconnection after a load and a link to the firmware toolbox. It never
// touches the XCP link itself: the main window is asked by signal to connect
// XCP, to restart the target into its bootloader and release the port, and
// to reconnect afterwards.
//
// Stages of a serial load (one at a time; "中断" ends every one of them):
//   Idle -> Converting (ELF/HEX to BIN) -> WaitingForXcp (only without a
//   link) -> BootloaderWait (the target restarts, the port is released)
//   -> Transferring (UDS download) -> Idle; after a successful load with the
//   auto-connect option the dialog is Reconnecting until the main window
//   reports the end. A transfer that fails or is cancelled leaves the target
//   in its bootloader: ResettingTarget sends it back to its application
//   (ECU reset) before the load ends.
//
// Everything the host can check comes before the target is touched: the
// port of the load, the bootloader's keys for that port and the image. The
// keys are those set with setKeyConfigPath, else, for the simulated target's
// own device, the simulated bootloader's key file the environment names
// (SimulatedTarget), else "bootloader_keys.ini" beside the program.
#pragma once

#include "firmware/FirmwareTransferManager.h"
#include "foundation/UserFile.h"
#include "firmware/UdsCommunicator.h"
#include "fwtools/DebuggerFlashManager.h"
#include "fwtools/Elf2BinConverter.h"
#include "fwtools/Hex2BinConverter.h"

#include <QDialog>
#include <QString>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTextEdit;
class QTimer;
class SerialPortManager;

class QuickLoadDialog : public QDialog {
    Q_OBJECT
public:
    enum class LoadStage { Idle, Converting, WaitingForXcp, BootloaderWait, Transferring, ResettingTarget };
    Q_ENUM(LoadStage)

    // The waits of a load; tests shorten them.
    struct Timings {
        int bootloaderWaitMs = 2000;
        int reconnectWaitMs = -1; // below 0: the "等待时间" box
    };

    static constexpr quint32 LOAD_START_ADDRESS = 0x08000000;
    static constexpr quint32 LOAD_BLOCK_SIZE = 0x4000;

    explicit QuickLoadDialog(QWidget* parent = nullptr);
    ~QuickLoadDialog() override;

    void setXcpConnected(bool connected, const QString& portName);
    void setReconnectFinished(bool success);
    void setFirmwarePath(const QString& path);

    void setTimings(const Timings& timings) { m_timings = timings; }
    // The bootloader's key constants for every load (empty: chosen per load, above).
    void setKeyConfigPath(const QString& path);

    bool isLoading() const { return m_loading; }
    bool isReconnecting() const { return m_reconnecting; }
    LoadStage stage() const { return m_stage; }

signals:
    void enterBootloaderRequested(const QString& portName);
    void xcpConnectForLoadRequested(const QString& portName, int baudRate);
    void xcpReconnectRequested(const QString& portName, int baudRate, int waitTimeMs);
    void logMessage(const QString& message);

private slots:
    void onSelectFile();
    void onLoadClicked();
    void onDeviceSelectionChanged(int index);
    void onManualPortEdited();
    void onTransferStateChanged(FirmwareTransferManager::TransferState state);
    void onTransferProgress(const FirmwareTransferManager::TransferProgress& progress);
    void onTransferCompleted(const FirmwareTransferManager::TransferResult& result);
    void onTransferError(FirmwareTransferManager::TransferError error, const QString& message);
    void onElfConversionCompleted(const Elf2BinConverter::ConversionResult& result);
    void onElfConversionError(Elf2BinConverter::ConversionError error, const QString& message);
    void onHexConversionCompleted(const Hex2BinConverter::ConversionResult& result);
    void onHexConversionError(Hex2BinConverter::ConversionError error, const QString& message);

    // Debugger tab.
    void onSelectDebugFile();
    void onDebugLoadClicked();
    void onDebugTargetChanged(int index);
    void onDebugFileChanged(const QString& text);
    void onFlashLog(const QString& message);
    void onFlashStageChanged(const QString& stage);
    void onFlashFinished(const DebuggerFlashManager::FlashResult& result);

private:
    void setupUI();
    QWidget* createSerialTab();
    QWidget* createDebuggerTab();
    void initializeBusinessLogic();
    void setupConnections();
    void populateDeviceList();
    void restoreSettings();
    void saveSettings() const;
    void appendLog(const QString& message);
    void setControlsEnabled(bool enabled);
    void setDebugControlsEnabled(bool enabled);
    int getSelectedBaudRate() const;
    bool getCurrentDeviceInfo(QString& portName, int& baudRate) const;
    void triggerEnterBootloader();
    void startUdsTransferAfterBootloader();
    void startAutoReconnect(QPushButton* button);
    void openToolbox();

    bool loadCanStart(const QString& path);
    // The host's checks before the target is touched; false after telling the user why.
    bool targetChecksPass();
    bool imageReady(const QString& path);
    bool loadPortFor(QString& port, int& baudRate) const;
    QString keyFileFor(const QString& port) const;

    // Serial load steps.
    std::optional<userfile::Leave> leaveForOutput(const QString& outputPath);
    void startConversion(const QString& path, const QString& suffix);
    void beginLoad(const QString& fileName, qint64 size);
    void continueWithoutXcp(bool withLoggerLines);
    void conversionSucceeded(const QString& outputPath, quint32 binSize);
    void conversionFailed(const QString& kind, const QString& logLine, const QString& message);
    void abortLoad();
    // Ends a serial load that did not reach the transfer.
    void endLoad();
    // After a failed transfer: the target leaves its bootloader.
    void resetTargetToApplication();
    void onTargetResetAnswered(const UdsCommunicator::UdsResponse& response);
    void onTargetResetLost(quint64 requestId);
    void resetLoadButton(QPushButton* button);
    void setStage(LoadStage stage);

    // Debugger load steps.
    bool checkDebugImage(const QString& path, const QString& suffix, DebuggerFlashManager::FlashTarget target,
                         quint32& address);

    Timings m_timings;

    // Frame.
    QTabWidget* m_tabs = nullptr;
    QTextEdit* m_logView = nullptr;
    QCheckBox* m_autoConnect = nullptr;
    QSpinBox* m_waitTime = nullptr;
    QPushButton* m_closeButton = nullptr;
    QLabel* m_toolboxLink = nullptr;

    // Serial tab.
    QLineEdit* m_fileEdit = nullptr;
    QPushButton* m_fileButton = nullptr;
    QPushButton* m_loadButton = nullptr;
    QComboBox* m_deviceList = nullptr;
    QLineEdit* m_manualPort = nullptr;
    QComboBox* m_baudList = nullptr;
    QLabel* m_deviceHint = nullptr;

    // Debugger tab.
    QComboBox* m_debuggerType = nullptr;
    QComboBox* m_flashTarget = nullptr;
    QLineEdit* m_addressEdit = nullptr;
    QLineEdit* m_debugFileEdit = nullptr;
    QPushButton* m_debugFileButton = nullptr;
    QCheckBox* m_eraseOption = nullptr;
    QPushButton* m_debugLoadButton = nullptr;

    // Business objects, owned.
    SerialPortManager* m_port = nullptr;
    UdsCommunicator* m_uds = nullptr;
    FirmwareTransferManager* m_transfer = nullptr;
    Elf2BinConverter* m_elfConverter = nullptr;
    Hex2BinConverter* m_hexConverter = nullptr;
    DebuggerFlashManager* m_flashManager = nullptr;
    QTimer* m_bootloaderTimer = nullptr;
    QTimer* m_reconnectTimer = nullptr;

    bool m_loading = false;
    LoadStage m_stage = LoadStage::Idle;
    bool m_xcpConnected = false;
    QString m_xcpPort;
    QString m_firmwarePath;
    // The port and rate of the load, fixed by the checks before the target is touched.
    QString m_loadPort;
    int m_loadBaud = 0;
    QString m_keyConfigPath;
    quint64 m_resetRequest = 0;
    bool m_waitingForXcp = false;
    bool m_reconnecting = false;
    QPushButton* m_reconnectButton = nullptr;
    QString m_reconnectPort;
    int m_reconnectBaud = 0;
};
