// Program load and the firmware toolbox from the main window: the commands,
// the hand-over of the serial line between the XCP session and the
// program-load dialog, the reconnection after a load with the DAQ restart,
// and the address refresh after a toolbox download.
#include "mainwindow/ProgramLoadLink.h"

#include "explorer/ResourceExplorer.h"
#include "firmwareui/FirmwareDownloadDialog.h"
#include "firmwareui/QuickLoadDialog.h"
#include "foundation/Logger.h"
#include "mainwindow/MainWindow.h"
#include "output/OutputWindow.h"
#include "project/ProjectManager.h"
#include "xcp/XcpMasterWrapper.h"
#include "foundation/DoneTexts.h"

#include <QFileInfo>
#include <QStatusBar>
#include <QTimer>

namespace {

// How long the download message stays in the status bar, in milliseconds.
constexpr int kStatusMessageMs = 5000;
// This goes into the text of the retry log line only. The wait itself is
// m_timings.retryIntervalMs, so a change to one calls for a look at the other.
constexpr int kRetryLogSeconds = 2;

} // namespace

// The window is the QObject parent as well as the partner for the calls below, so the link is
// destroyed with the window and no one else deletes it.
ProgramLoadLink::ProgramLoadLink(MainWindow* window)
    : QObject(window)
    , m_window(window)
{
}

ProgramLoadLink::~ProgramLoadLink() = default;

// The session is asked for at each use and not kept, because the callers span timers during which
// it can change. The result can be null, and each caller tests for it.
XcpMasterWrapper* ProgramLoadLink::session() const { return ProjectManager::instance()->xcpMasterWrapper(); }

void ProgramLoadLink::showQuickLoad()
{
    // Dialog and connections are made together on the first call only. Connecting again at each
    // showing would run every handler once more per signal. Log lines take two steps, from the
    // dialog to the window's loadLogRequested signal and from there to the output window.
    if (!m_dialog) {
        m_dialog = new QuickLoadDialog(m_window);
        connect(m_dialog, &QuickLoadDialog::xcpReconnectRequested, this, &ProgramLoadLink::onReconnectRequested);
        connect(m_dialog, &QuickLoadDialog::logMessage, m_window, &MainWindow::loadLogRequested);
        connect(m_window, &MainWindow::loadLogRequested, m_window->outputWindow(), &OutputWindow::appendLoadLog);
        connect(m_dialog, &QuickLoadDialog::enterBootloaderRequested, this, &ProgramLoadLink::onEnterBootloader);
        connect(m_dialog, &QuickLoadDialog::xcpConnectForLoadRequested, this, &ProgramLoadLink::onConnectForLoad);
    }
    // The dialog outlives its showings, so the connection state it held from the last one is
    // renewed before it appears.
    reportXcpState();
    m_dialog->show();
    m_dialog->raise();
}

// True from the moment a load leaves the idle stage until the last reconnection has ended. The
// counter is tested first because a reconnection can be pending while the dialog itself reports
// nothing.
bool ProgramLoadLink::handlesLink() const
{
    if (m_reconnections > 0) return true;
    return m_dialog && (m_dialog->isLoading() || m_dialog->isReconnecting() ||
                        m_dialog->stage() != QuickLoadDialog::LoadStage::Idle);
}

void ProgramLoadLink::reportXcpState()
{
    if (!m_dialog) return;
    XcpMasterWrapper* xcp = session();
    const bool connected = xcp && xcp->isConnected();
    // The port name is read only from a connected session; otherwise the dialog gets an empty one.
    m_dialog->setXcpConnected(connected, connected ? xcp->getPortName() : QString());
}

// Prepares the serial line for the loader in a fixed order: note whether DAQ runs, stop it, let
// the window close what depends on the link, send the command, and disconnect after a delay. The
// port name is only logged; the command goes over the session that is already open.
void ProgramLoadLink::onEnterBootloader(const QString& portName)
{
    logInfo(QStringLiteral("[程序加载] 请求进入Bootloader: %1").arg(portName));
    XcpMasterWrapper* xcp = session();
    if (!xcp || !xcp->isConnected()) {
        logWarning(QStringLiteral("[程序加载] XCP未连接，无法发送进入Bootloader命令"));
        return;
    }
    // This has to be read before onStopDaq, which ends the very state it records.
    // onReconnectRequested takes the flag over later. A project named as running DAQ counts even
    // if the session itself reports none.
    m_daqRunningBeforeLoad = xcp->isDaqRunning() || !ProjectManager::instance()->daqRunningProjectName().isEmpty();
    if (m_daqRunningBeforeLoad) {
        // DAQ ends through its own stop before the link goes: the project
        // and the library let go of the measurement together, and the
        // curves stay for the question before the restart.
        logInfo(QStringLiteral("[程序加载] 释放串口前停止DAQ"));
        m_window->onStopDaq();
    }
    // The armed recorder stops while the target still answers XCP.
    m_window->onLinkClosing();
    logInfo(QStringLiteral("[程序加载] 发送XCP进入Bootloader命令..."));
    // A failed send does not end the sequence: the port is released below in either case, so that
    // the load can still be tried over UDS.
    if (xcp->sendUserCmd(0x20))
        logInfo(QStringLiteral("[程序加载] 命令已发送，设备将重启进入Bootloader"));
    else
        logWarning(QStringLiteral("[程序加载] 发送命令失败，将直接尝试UDS连接"));
    // The port is held for portReleaseMs after the send and only then closed. The session is
    // fetched and tested again inside the timer because the link may have gone in the meantime.
    // With this object as context, the call is dropped if the link object is destroyed first.
    QTimer::singleShot(m_timings.portReleaseMs, this, [this] {
        XcpMasterWrapper* link = session();
        if (!link || !link->isConnected()) return;
        logInfo(QStringLiteral("[程序加载] 断开XCP连接，释放串口"));
        link->disconnect_uart();
    });
}

// Every outcome known on return is passed to the dialog here: no session, already connected, or a
// refused request. An accepted request returns without a word to it, as the result comes later.
void ProgramLoadLink::onConnectForLoad(const QString& portName, int baudRate)
{
    logInfo(QStringLiteral("[程序加载] 请求XCP连接: %1 @ %2").arg(portName).arg(baudRate));
    XcpMasterWrapper* xcp = session();
    if (!xcp) {
        logError(QStringLiteral("[程序加载] XCP模块未初始化"));
        if (m_dialog) m_dialog->setXcpConnected(false, QString());
        return;
    }
    if (xcp->isConnected()) {
        logInfo(QStringLiteral("[程序加载] XCP已连接，直接通知对话框"));
        if (m_dialog) m_dialog->setXcpConnected(true, xcp->getPortName());
        return;
    }
    logInfo(QStringLiteral("[程序加载] 正在连接XCP: %1 @ %2...").arg(portName).arg(baudRate));
    if (xcp->connect_uart(portName, baudRate, 8, 1, 0, 0)) return; // the state handler reports the outcome
    logWarning(QStringLiteral("[程序加载] XCP连接请求失败"));
    if (m_dialog) m_dialog->setXcpConnected(false, QString());
}

// Starts one reconnection with its own record, so overlapping requests keep their port, rate and
// attempt count apart. The record lives until release(), which also takes back the count raised
// here.
void ProgramLoadLink::onReconnectRequested(const QString& portName, int baudRate, int waitTimeMs)
{
    logInfo(QStringLiteral("程序加载请求XCP重连: %1 @ %2, 等待 %3ms").arg(portName).arg(baudRate).arg(waitTimeMs));
    auto* record = new Reconnection;
    ++m_reconnections;
    record->port = portName;
    record->baudRate = baudRate;
    // The flag moves into the record and is cleared, so that a later reconnection without a DAQ
    // stop before it does not restart DAQ by mistake.
    record->daqWasRunning = m_daqRunningBeforeLoad;
    m_daqRunningBeforeLoad = false;
    if (XcpMasterWrapper* xcp = session()) {
        // Asked before the disconnect below, since DAQ cannot be seen running on a closed link.
        // Either source is enough: the flag from onEnterBootloader or a DAQ still running now.
        record->daqWasRunning = record->daqWasRunning || xcp->isDaqRunning();
        if (xcp->isConnected()) {
            logInfo(QStringLiteral("[XCP重连] 断开当前XCP连接..."));
            xcp->disconnect_uart();
        }
    }
    // Single shot, because attempt() decides after each try whether to start it again. The lambda
    // holds the bare record pointer, which is why release() stops the timer before deleting the
    // record.
    record->timer = new QTimer(this);
    record->timer->setSingleShot(true);
    connect(record->timer, &QTimer::timeout, this, [this, record] { attempt(record); });
    logInfo(QStringLiteral("[XCP重连] 等待 %1ms 后开始连接...").arg(waitTimeMs));
    record->timer->start(waitTimeMs);
}

// One timer tick of a reconnection. It ends in release(), by way of success or failure, or
// restarts the timer. After release() the record is gone and must not be touched.
void ProgramLoadLink::attempt(Reconnection* record)
{
    XcpMasterWrapper* xcp = session();
    if (!xcp) {
        logError(QStringLiteral("[XCP重连] XCP模块未初始化"));
        finishFailed(record);
        return;
    }
    if (m_dialog && !m_dialog->isReconnecting()) {
        // The state handler already told the dialog of the connection.
        logInfo(done::say(done::Claim::FwReconnectSeenDone, done::Heard::Confirmed));
        // Copied out first, because release() deletes the record.
        const bool daqWasRunning = record->daqWasRunning;
        release(record);
        scheduleDaqRestart(daqWasRunning, done::say(done::Claim::FwReconnectDaqRestart, done::Heard::Confirmed));
        return;
    }
    // An earlier connect_uart may have been accepted and completed between two ticks. Asking here
    // keeps a second connect from being sent on a link that is already up.
    if (xcp->isConnected()) {
        succeed(record, done::say(done::Claim::FwReconnectAsyncConnected, done::Heard::Confirmed));
        return;
    }
    logInfo(QStringLiteral("[XCP重连] 尝试连接 (第%1次)...").arg(record->attempts + 1));
    // A true return means only that the request was accepted, so the connection is tested as well.
    // If it is not up yet, the try counts as used and the next tick looks again.
    if (xcp->connect_uart(record->port, record->baudRate, 8, 1, 0, 0) && xcp->isConnected()) {
        succeed(record, done::say(done::Claim::FwReconnectSyncConnected, done::Heard::Confirmed));
        return;
    }
    ++record->attempts;
    // The count is raised before the test. With a limit of 3, for example, tries run at counts 0,
    // 1 and 2, and the third one to fail brings it to 3 and ends the reconnection without another
    // wait.
    if (record->attempts >= MAX_ATTEMPTS) {
        logError(QStringLiteral("[XCP重连] 达到最大重试次数，放弃重连"));
        finishFailed(record);
        return;
    }
    logWarning(QStringLiteral("[XCP重连] 连接未完成，%1秒后重试...").arg(kRetryLogSeconds));
    record->timer->start(m_timings.retryIntervalMs);
}

// The record is released before the dialog is told, so handlesLink() no longer counts this
// reconnection when the dialog reacts.
void ProgramLoadLink::succeed(Reconnection* record, const QString& line)
{
    logInfo(line);
    const bool daqWasRunning = record->daqWasRunning;
    release(record);
    if (m_dialog) m_dialog->setReconnectFinished(true);
    scheduleDaqRestart(daqWasRunning, QStringLiteral("[XCP重连] 恢复DAQ配置..."));
}

void ProgramLoadLink::release(Reconnection* record)
{
    record->timer->stop();
    // attempt() runs inside this timer's own timeout signal, so the timer is deleted later from
    // the event loop and not at once under its sender.
    record->timer->deleteLater();
    delete record;
    --m_reconnections;
}

// After a failure DAQ is not restarted, even if it ran before the load; the wish is lost with the
// record.
void ProgramLoadLink::finishFailed(Reconnection* record)
{
    release(record);
    if (m_dialog) m_dialog->setReconnectFinished(false);
}

// The restart asks about unsaved curves first (the main window's restart
// command), as every other restart does.
void ProgramLoadLink::scheduleDaqRestart(bool daqWasRunning, const QString& line)
{
    if (!daqWasRunning) return;
    logInfo(line);
    QTimer::singleShot(m_timings.daqRestartDelayMs, m_window, &MainWindow::onRestartDaq);
}

void ProgramLoadLink::showToolbox()
{
    FirmwareDownloadDialog* toolbox = FirmwareDownloadDialog::instance(m_window);
    toolbox->setResourceExplorer(m_window->resourceExplorer());
    // Closing the toolbox then only hides it, so the connection made below stays valid for the
    // next showing.
    toolbox->setAttribute(Qt::WA_DeleteOnClose, false);
    // Without the flag each showing would add a connection, and one download would refresh the
    // addresses several times.
    if (!m_toolboxConnected) {
        connect(toolbox, &FirmwareDownloadDialog::firmwareDownloadCompleted, this,
                &ProgramLoadLink::onDownloadCompleted);
        m_toolboxConnected = true;
    }
    toolbox->show();
    toolbox->raise();
    toolbox->activateWindow();
}

void ProgramLoadLink::onDownloadCompleted(const QString& elfPath)
{
    if (!elfPath.isEmpty())
        m_window->statusBar()->showMessage(
            done::say(done::Claim::FwDownloadedStatus, done::Heard::Confirmed, {QFileInfo(elfPath).fileName()}),
            kStatusMessageMs);
    // The refresh runs even when the path is empty; only the status message depends on it.
    m_window->resourceExplorer()->refreshAllProjectVariableAddresses();
}

void MainWindow::onQuickLoad() { programLoadLink()->showQuickLoad(); }

void MainWindow::onFirmwareDownload() { programLoadLink()->showToolbox(); }

ProgramLoadLink* MainWindow::programLoadLink()
{
    // Created on first use and owned by the window as its QObject parent.
    if (!m_programLoad) m_programLoad = new ProgramLoadLink(this);
    return m_programLoad;
}
