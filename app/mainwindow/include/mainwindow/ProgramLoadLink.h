// The main window's side of loading firmware: it opens the program-load
// dialog and the firmware toolbox, hands the serial line from the XCP session
// to the dialog (the XCP user command that restarts the target into its
// bootloader, then the port released), connects XCP when the dialog asks
// before a load, and after a load reconnects XCP with bounded retries and
// restarts DAQ when it had been running.
//
// A reconnection: waiting for the first attempt (the requested wait) ->
// attempting (at most MAX_ATTEMPTS, RETRY_INTERVAL apart) -> finished
// (connected, or given up). Each request has its own record and timer.
#pragma once

#include "firmwareui/QuickLoadDialog.h"

#include <QObject>
#include <QPointer>
#include <QString>

class FirmwareDownloadDialog;
class MainWindow;
class QTimer;
class XcpMasterWrapper;

class ProgramLoadLink : public QObject {
    Q_OBJECT
public:
    // The waits of the hand-over; tests shorten them.
    struct Timings {
        int portReleaseMs = 500;     // after the bootloader command, before the port is released
        int retryIntervalMs = 2000;  // between reconnection attempts
        int daqRestartDelayMs = 500; // after a reconnection, before DAQ restarts
    };
    static constexpr int MAX_ATTEMPTS = 3;

    explicit ProgramLoadLink(MainWindow* window);
    ~ProgramLoadLink() override;

    void setTimings(const Timings& timings) { m_timings = timings; }
    Timings timings() const { return m_timings; }

    // The program-load command: creates the dialog once, tells it the link
    // state, shows it.
    void showQuickLoad();
    // The toolbox command.
    void showToolbox();
    // Every change of the XCP state, once the dialog exists.
    void reportXcpState();

    QuickLoadDialog* quickLoadDialog() const { return m_dialog; }
    // True while a load or its reconnection holds the serial line: link
    // losses and failed connects are then part of the hand-over, not news.
    bool handlesLink() const;

private:
    struct Reconnection {
        QString port;
        int baudRate = 0;
        int attempts = 0;
        bool daqWasRunning = false;
        QTimer* timer = nullptr;
    };

    XcpMasterWrapper* session() const;
    void onEnterBootloader(const QString& portName);
    void onConnectForLoad(const QString& portName, int baudRate);
    void onReconnectRequested(const QString& portName, int baudRate, int waitTimeMs);
    void attempt(Reconnection* record);
    void release(Reconnection* record);
    void finishFailed(Reconnection* record);
    void succeed(Reconnection* record, const QString& line);
    void scheduleDaqRestart(bool daqWasRunning, const QString& line);
    void onDownloadCompleted(const QString& elfPath);

    MainWindow* m_window;
    QPointer<QuickLoadDialog> m_dialog;
    bool m_toolboxConnected = false;
    int m_reconnections = 0; // records alive
    // DAQ ran when the target was sent into its bootloader: the link is
    // gone by the time the reconnection is asked for.
    bool m_daqRunningBeforeLoad = false;
    Timings m_timings;
};
