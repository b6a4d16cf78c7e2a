#include "xcp/XcpMasterWrapper.h"

#include "data/DataService.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "data/VariableFormatTable.h"
#include "xcp/CycleClock.h"
#include "xcp/XcpModeManager.h"
#include "LinkWords.h"
#include "TargetBytes.h"
#include "TargetWait.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

const char* const XcpMasterWrapper::TEST_SYMBOL_FILE = "d:\\__kelta_test_symbols.txt";

namespace {
std::atomic<XcpMasterWrapper*> g_currentInstance{nullptr};

// Why the link went, in the user's words: the reason given when it is lost.
// It belongs to one connection only: cleared when a connection starts, when
// the user disconnects and when a loss takes it. Beside it the last command
// the target refused or left unanswered, for the failure it caused.
QMutex g_lastLinkErrorMutex;
QString g_lastLinkError;
QString g_lastCommandFailure;
// The refusal that made the library give the link up, kept until it says
// what the target confirmed of the stops and the disconnect that follow.
QString g_givingUpFailure;
// Counts the refusals the library told; beside it the last one's command
// and error code, for the command that waits for its answer to tell why.
quint64 g_refusals = 0;
int g_lastRefusedCommand = -1;
int g_lastRefusalCode = -1;

void clearLastLinkError()
{
    QMutexLocker lock(&g_lastLinkErrorMutex);
    g_lastLinkError.clear();
    g_lastCommandFailure.clear();
    g_givingUpFailure.clear();
}

// Why a link given up went: three refusals, what the target confirmed of
// the stops and the disconnect (`outcome`, empty while it is not known), and
// the last refusal.
QString givenUpReason(const QString& refusedThrice, const QString& outcome, const QString& last)
{
    const QString known = outcome.isEmpty() ? QStringLiteral("，连接已放弃") : QStringLiteral("，") + outcome;
    return last.isEmpty() ? refusedThrice + known : QStringLiteral("%1%2（最后一次：%3）").arg(refusedThrice, known, last);
}

// The values the library can fill from DAQ packets: every byte of the item
// that its fragments cover.
int daqCoveredBytes(const _TXcpVarItem& item)
{
    int covered = 0;
    for (int i = 0; i < item.fragCount && i < 4; ++i) covered += item.frags[i].size;
    return covered;
}

void xcp_state_call_back(int state, void* user)
{
    // The cycles decoded before the state changed reach the window first.
    DataService::instance()->flushStream();
    if (user) static_cast<XcpMasterWrapper*>(user)->updateXcpState(state);
}

int xcp_print_call_back(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    XcpMasterWrapper::forwardLibraryLine(buffer);
    return 0;
}

QString readItemName(const _TXcpVarItem* item, int index)
{
    if (item && item->userPtr) return *static_cast<const QString*>(item->userPtr);
    return QString("var_%1").arg(index);
}
} // namespace

XcpMasterWrapper::XcpMasterWrapper(QObject* parent) : QObject(parent)
{
    Logger::instance(); // the log lines of the library are posted to the logger's thread
    g_currentInstance.store(this);
    connect(XcpModeManager::instance(), &XcpModeManager::modeAboutToChange, this,
            [this](XcpMode from, XcpMode to) { onModeAboutToChange(int(from), int(to)); });
    setupPoweron();
}

XcpMasterWrapper::~XcpMasterWrapper()
{
    Logger::logInfo("[XCP] XcpMasterWrapper析构函数开始");
    releaseRecorderLibrary();
    XcpMasterWrapper* self = this;
    if (g_currentInstance.compare_exchange_strong(self, nullptr)) Logger::logInfo("[XCP] 已清除当前实例指针");
    if (m_initialised) {
        Logger::logInfo("[XCP] 调用exit()方法清理资源");
        exit();
    }
    Logger::logInfo("[XCP] XcpMasterWrapper析构函数结束");
}

XcpMasterWrapper* XcpMasterWrapper::instance() { return g_currentInstance.load(); }

void XcpMasterWrapper::onModeAboutToChange(int from, int to)
{
    Q_UNUSED(to)
    if (from != int(XcpMode::PoweronRecorder)) return;
    Logger::logInfo("[XcpModeManager] Power-on Recorder模式即将停止，清理状态");
    onPoweronModeEnding();
}

void XcpMasterWrapper::init()
{
    if (m_initialised) return;
    Logger::logInfo("[XCP] XCP Master初始化");
    // The library's own log file goes beside the program's log, never into
    // whatever folder the program was started from.
    const QString logFolder = QFileInfo(Logger::instance()->logFilePath()).absolutePath();
    xcp_master_set_log_dir(QFile::encodeName(logFolder).constData());
    xcp_master_init();
    xcp_master_set_print(xcp_print_call_back);
    xcp_master_set_state_callback(xcp_state_call_back, this);
    m_xcpState.store(0);
    m_initialised = true;
    m_connected.store(false);
}

void XcpMasterWrapper::exit()
{
    if (!m_initialised) {
        Logger::logInfo("[XCP] XCP Master未初始化，跳过清理");
        return;
    }
    Logger::logInfo("[XCP] XCP Master开始清理资源");
    for (auto it = m_daqHandles.constBegin(); it != m_daqHandles.constEnd(); ++it)
        if (it.value()) xcp_master_daq_release(it.value());
    m_daqHandles.clear();
    m_daqOwner.clear();
    // The library ends the connection as a disconnect does: the target's DAQ
    // stopped where it may run, DISCONNECT, each answer awaited.
    if (m_connected.load()) Logger::logInfo("[XCP] 断开XCP连接");
    m_connected.store(false);
    xcp_master_exit();
    m_initialised = false;
    m_xcpState.store(0);
    Logger::logInfo("[XCP] XCP Master资源已释放");
}

void XcpMasterWrapper::copyText(char* target, const QString& text)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() > 63) bytes.truncate(63);
    std::memset(target, 0, 64);
    std::memcpy(target, bytes.constData(), size_t(bytes.size()));
}

void XcpMasterWrapper::storeLineSettings(int baudRate, int dataBits, int stopBits, int parity, int flowControl)
{
    m_deviceInfo.baudRate = baudRate;
    m_deviceInfo.dataBits = dataBits;
    m_deviceInfo.stopBits = stopBits;
    m_deviceInfo.parity = parity;
    m_deviceInfo.flowControl = flowControl;
}

void XcpMasterWrapper::updateDeviceInfo(const QString& name, const QString& port, int baudRate, int dataBits,
                                        int stopBits, int parity, int flowControl)
{
    if (!name.isEmpty()) copyText(m_deviceInfo.name, name);
    if (!port.isEmpty()) copyText(m_deviceInfo.port, port);
    storeLineSettings(baudRate, dataBits, stopBits, parity, flowControl);
    Logger::logDebug(QString("[XCP] 设备信息已同步: name=%1, port=%2, baud=%3, %4N%5, parity=%6, flow=%7")
                         .arg(QString::fromUtf8(m_deviceInfo.name), getPortName())
                         .arg(baudRate)
                         .arg(dataBits)
                         .arg(stopBits)
                         .arg(parity)
                         .arg(flowControl));
}

QString XcpMasterWrapper::getPortName() const { return QString::fromUtf8(m_deviceInfo.port); }

bool XcpMasterWrapper::connect_uart(const QString& port, int baudRate, int dataBits, int stopBits, int parity,
                                    int flowControl)
{
    if (!port.isEmpty() && baudRate > 0) {
        copyText(m_deviceInfo.port, port);
        storeLineSettings(baudRate, dataBits, stopBits, parity, flowControl);
        Logger::logDebug(QString("[XCP] 设备参数已更新: %1, %2, %3, %4N%5, flow=%6")
                             .arg(QString::fromUtf8(m_deviceInfo.name), getPortName())
                             .arg(baudRate)
                             .arg(dataBits)
                             .arg(stopBits)
                             .arg(flowControl));
        const int result = xcp_master_set_device(0, &m_deviceInfo);
        if (result != 1) {
            Logger::logError(QString("[XCP] 设备设置失败: %1").arg(result));
            return false;
        }
        Logger::logDebug("[XCP] 设备参数已交给库");
    }
    if (m_deviceInfo.port[0] == '\0') {
        Logger::logError("[XCP] 未配置串口设备，请先在资源浏览器中添加并激活设备");
        return false;
    }
    // A refusal seen on an earlier connection is no reason for losing this one.
    clearLastLinkError();
    // Pending before the CONNECT goes out: the library's thread may have its
    // answer (a refusal within milliseconds) before the call returns here.
    // Connecting again ends the connection that is up: the library reports
    // its end (state 0) first, within the call, and the new one stays pending.
    m_connectPending.store(true);
    const int result = xcp_master_connect_uart_xcp(m_deviceInfo.port, m_deviceInfo.baudRate);
    if (result != 1) {
        m_connectPending.store(false);
        Logger::logError(QString("[XCP] 发送连接设备失败: %1").arg(result));
        return false;
    }
    return true;
}

bool XcpMasterWrapper::disconnect_uart()
{
    m_connectPending.store(false);
    // The user ends the link: its loss that follows has no failure to tell,
    // whatever command the target refused before.
    clearLastLinkError();
    const bool wasConnected = m_connected.load();
    if (wasConnected) emit linkClosing();
    // The measured lists are the projects' again at once; the library stops
    // on the target what it started there (each stop awaited), ends the
    // connection and closes the port.
    for (auto it = m_daqHandles.constBegin(); it != m_daqHandles.constEnd(); ++it)
        if (it.value()) xcp_master_daq_release(it.value());
    m_daqHandles.clear();
    m_daqOwner.clear();
    DataService::instance()->flushStream();
    const int closed = waitOnTarget(QStringLiteral("断开连接"), [] { return xcp_master_close_uart(); });
    m_connected.store(false);
    m_lastClosing = wasConnected ? int(xcp_master_last_closing()) : -1;
    if (closed == 1) Logger::logInfo("[XCP] UART串口硬件已关闭");
    else Logger::logWarning("[XCP] UART串口硬件关闭失败或串口未打开");
    return closed == 1;
}

int XcpMasterWrapper::waitOnTarget(const QString& what, const std::function<int()>& call)
{
    const bool shown = QThread::currentThread() == thread();
    if (shown) emit targetWaitStarted(what);
    const int result = targetwait::run(call);
    if (shown) emit targetWaitEnded();
    return result;
}

// The set-up the library took ended when its outcome is known (the library
// sets it before the set-up's last state report). A failure that lost the
// link is told by the loss; any other (a refusal, a lost answer) with its
// reason. Called with m_stateMutex held; the library is asked for the outcome
// only on its own thread's reports, which hold its lock already (a host
// thread holding m_stateMutex never waits for the library's lock).
void XcpMasterWrapper::followSetUp(int state)
{
    if (m_setupProject.isEmpty()) return;
    endSetUp(xcp_master_daq_setup_outcome(), state);
}

void XcpMasterWrapper::endSetUp(int outcome, int state)
{
    if (outcome < 0 || m_setupProject.isEmpty()) return;
    const QString project = m_setupProject;
    m_setupProject.clear();
    if (outcome == 1) return;
    const QString reason = state == XCP_MASTER_STATE_INACTIVE ? QString() : lastCommandFailure();
    Logger::logError(QString("[XCP] 项目 '%1' 的DAQ初始化失败，可重新启动%2")
                         .arg(project, reason.isEmpty() ? QString() : QStringLiteral("：") + reason));
    XcpModeManager::instance()->forceStop();
    emit daqSetupFailed(project, reason);
    if (reason.isEmpty()) return; // the link went: its loss is told
    if (reason.startsWith(QStringLiteral("目标机拒绝"))) {
        emit daqSetupFailureTold(project, reason);
        return;
    }
    // A command left unanswered: the link check that follows decides
    // whether the link went (told as such) or stays (told as this failure).
    const quint64 connection = m_connectionSerial.load();
    QMetaObject::invokeMethod(
        this, [this, project, reason, connection] { tellSetUpFailureAfterLinkCheck(project, reason, connection); },
        Qt::QueuedConnection);
}

void XcpMasterWrapper::tellSetUpFailureAfterLinkCheck(const QString& project, const QString& reason,
                                                      quint64 connection)
{
    // The link went (its loss is told), also when another connection came
    // up since: that connection's check says nothing of this failure. Looked
    // at after the library's answer: a loss it found meanwhile is reported
    // (on its thread, under its lock) before that answer comes.
    const bool inDoubt = xcp_master_link_in_doubt();
    if (!m_connected.load() || m_connectionSerial.load() != connection) return;
    if (inDoubt) {
        QTimer::singleShot(LINK_CHECK_LOOK_MS, this, [this, project, reason, connection] {
            tellSetUpFailureAfterLinkCheck(project, reason, connection);
        });
        return;
    }
    emit daqSetupFailureTold(project, reason);
}

void XcpMasterWrapper::updateXcpState(int state)
{
    QMutexLocker lock(&m_stateMutex);
    const int old = m_xcpState.load();
    followSetUp(state);
    if (state == old) {
        if (!m_connectPending.load() || state != 0) return;
        if (m_poweronState.load() == 1) {
            m_connectPending.store(false);
            Logger::logDebug("[XCP] PoweronRec连接重试中，等待Slave上电...");
            emit xcpStateChanged(0);
            return;
        }
        m_connected.store(false);
        m_connectPending.store(false);
        XcpModeManager::instance()->setDeviceConnected(false);
        const QString reason = connectFailureReason();
        Logger::logWarning(QStringLiteral("[XCP] 连接失败: %1").arg(reason));
        emit connectFailed(reason);
        emit xcpStateChanged(0);
        return;
    }
    m_xcpState.store(state);
    if (old != 0 && state == 0) {
        // A connection under way (connecting again while up) stays pending:
        // this is the end of the one before it.
        m_connected.store(false);
        Logger::logInfo("[XCP] 连接状态更新: 未连接");
        XcpModeManager::instance()->setDeviceConnected(false);
        QString reason;
        {
            QMutexLocker errorLock(&g_lastLinkErrorMutex);
            reason = g_lastLinkError;
            g_lastLinkError.clear();
        }
        emit connectionLost(reason);
    } else if (state != 0 && !m_connected.load()) {
        ++m_connectionSerial;
        m_connected.store(true);
        m_connectPending.store(false);
        Logger::logInfo("[XCP] 连接状态更新: 已连接");
        XcpModeManager::instance()->setDeviceConnected(true);
    }
    emit xcpStateChanged(state);
    Logger::logDebug(QString("[XCP] 状态更新: %1 -> %2").arg(old).arg(state));
}

void XcpMasterWrapper::forwardLibraryLine(const char* line)
{
    if (!line) return;
    QString text = QString::fromUtf8(line).trimmed();
    if (text.isEmpty()) return;
    static const struct { const char* prefix; LogLevel level; } prefixes[] = {
        {"[INFO] ", INFO}, {"[WARNING] ", WARNING}, {"[ERROR] ", ERROR}, {"[DEBUG] ", DEBUG}};
    LogLevel level = INFO;
    for (const auto& entry : prefixes) {
        if (text.startsWith(QLatin1String(entry.prefix))) {
            level = entry.level;
            text.remove(0, int(std::strlen(entry.prefix)));
            break;
        }
    }
    // Logged at once on the library's thread (the logger is thread-safe): a
    // line handed over to the window's thread later would land in the log
    // after the session's own reports of what followed it.
    Logger::logMessage(QString("[xcpmaster] %1").arg(text), level);
    // The lines that tell why a command failed (a refusal, no answer) and why
    // the link goes down (three refusals in a row, a target that no longer
    // answers as a connected one, a device that went away), kept in the
    // user's words.
    const linkwords::LineMeaning meaning = linkwords::fromLibraryLine(text);
    QMutexLocker lock(&g_lastLinkErrorMutex);
    switch (meaning.kind) {
    case linkwords::LineKind::Other: break;
    case linkwords::LineKind::Refusal:
        ++g_refusals;
        g_lastRefusedCommand = meaning.command;
        g_lastRefusalCode = meaning.code;
        g_lastCommandFailure = meaning.words;
        break;
    case linkwords::LineKind::NoAnswer: g_lastCommandFailure = meaning.words; break;
    case linkwords::LineKind::RefusedThrice:
        g_givingUpFailure = g_lastCommandFailure;
        g_lastLinkError = givenUpReason(meaning.words, QString(), g_givingUpFailure);
        break;
    case linkwords::LineKind::GivenUp:
        g_lastLinkError = givenUpReason(QStringLiteral("目标机连续3次拒绝命令"), meaning.words, g_givingUpFailure);
        break;
    case linkwords::LineKind::TargetDaqMayRun:
        if (XcpMasterWrapper* session = instance()) emit session->targetDaqMayRun(meaning.words);
        break;
    case linkwords::LineKind::TargetSilent:
    case linkwords::LineKind::DeviceGone: g_lastLinkError = meaning.words; break;
    }
}

// Why a connect ended without a connection: the target refused CONNECT
// (with its reason), answered CONNECT but not the SYNCH that puts the line
// in step, or did not answer at all.
QString XcpMasterWrapper::connectFailureReason()
{
    const QString failure = lastCommandFailure();
    if (failure.startsWith(QStringLiteral("目标机拒绝了 CONNECT"))) return failure;
    if (failure.startsWith(QStringLiteral("目标机应答了CONNECT"))) return failure;
    return QStringLiteral("XCP协议握手超时，设备未响应CONNECT命令");
}

QString XcpMasterWrapper::lastLinkError()
{
    QMutexLocker lock(&g_lastLinkErrorMutex);
    return g_lastLinkError;
}

QString XcpMasterWrapper::lastCommandFailure()
{
    QMutexLocker lock(&g_lastLinkErrorMutex);
    return g_lastCommandFailure;
}

quint64 XcpMasterWrapper::refusalCount()
{
    QMutexLocker lock(&g_lastLinkErrorMutex);
    return g_refusals;
}

int XcpMasterWrapper::refusalCodeSince(quint64 count, int command)
{
    QMutexLocker lock(&g_lastLinkErrorMutex);
    return g_refusals != count && g_lastRefusedCommand == command ? g_lastRefusalCode : -1;
}

QString XcpMasterWrapper::errorWords(int code) { return linkwords::errorWords(code); }

void XcpMasterWrapper::clearLastCommandFailure()
{
    QMutexLocker lock(&g_lastLinkErrorMutex);
    g_lastCommandFailure.clear();
}

// ---- memory access -------------------------------------------------------------

bool XcpMasterWrapper::upload(_TXcpVarItem* item, unsigned char* buffer, unsigned char size)
{
    if (!m_connected.load()) {
        Logger::logWarning("[XCP] Cannot upload: not connected");
        return false;
    }
    return waitOnTarget(QStringLiteral("读取变量"), [=] { return xcp_master_upload(item, buffer, size); }) == 1;
}

bool XcpMasterWrapper::uploadAsync(_TXcpVarItem* item, XcpMasterItemCallback callback)
{
    if (!m_connected.load()) {
        Logger::logWarning("[XCP] Cannot upload async: not connected");
        return false;
    }
    // libxcpcore writes the completion code only when a read fails and leaves
    // it untouched on success: cleared here, so that 0 means success for a
    // reused record too.
    if (item) item->status = 0;
    return xcp_master_upload_async(item, callback) == 1;
}

bool XcpMasterWrapper::download(_TXcpVarItem* item, const unsigned char* data, unsigned char size)
{
    if (!m_connected.load()) {
        Logger::logWarning("[XCP] Cannot download: not connected");
        return false;
    }
    return waitOnTarget(QStringLiteral("写入变量"), [=] { return xcp_master_download(item, data, size); }) == 1;
}

bool XcpMasterWrapper::crGetOneAddr(_TXcpVarItem* item, XcpMasterItemCallback callback)
{
    return xcp_master_cr_get_one_addr(item, callback) == 1;
}

// ---- DAQ ---------------------------------------------------------------------------

bool XcpMasterWrapper::daqInit(const QString& project, _TXcpVarList* list, _TXcpDaqConfig* config)
{
    // Only a connect opens the port and connects: a set-up needs the link up.
    if (!m_connected.load()) {
        Logger::logWarning(QString("[XCP] 项目 '%1' 的DAQ未启动：设备未连接").arg(project));
        return false;
    }
    QString reason;
    if (!XcpModeManager::instance()->requestModeSwitch(XcpMode::Scope, &reason)) {
        Logger::logInfo(QString("[XCP] 无法启动Scope模式: %1").arg(reason));
        return false;
    }
    const int deviceResult = xcp_master_set_device(0, &m_deviceInfo);
    if (deviceResult != 1) {
        Logger::logError(QString("[XCP] 设置设备失败: %1").arg(deviceResult));
        XcpModeManager::instance()->forceStop();
        return false;
    }
    if (m_daqHandles.contains(project)) {
        // The new set-up begins with FREE_DAQ, which ends the old list on the
        // target; nothing is said stopped before the target answered.
        Logger::logInfo(QString("[XCP] 项目 '%1' 的DAQ已初始化，正在重新初始化（新的设置先释放目标机上的旧DAQ列表）")
                            .arg(project));
        m_daqHandles.remove(project);
    }
    void* handle = nullptr;
    clearLastCommandFailure();
    if (xcp_master_daq_init(list, config, &handle) == 1 && handle) {
        m_daqHandles.insert(project, handle);
        m_daqOwner = project;
        Logger::logInfo(QString("[XCP] 项目 '%1' DAQ初始化开始执行").arg(project));
        // The library's reports follow the set-up from here; one that ended
        // before is taken from its outcome (this set-up's: the library set
        // it when it took the set-up).
        {
            QMutexLocker lock(&m_stateMutex);
            m_setupProject = project;
        }
        const int outcome = xcp_master_daq_setup_outcome();
        QMutexLocker lock(&m_stateMutex);
        if (m_setupProject == project) endSetUp(outcome, m_xcpState.load());
        return true;
    }
    Logger::logError(QString("[XCP] 项目 '%1' 的DAQ初始化任务启动失败").arg(project));
    XcpModeManager::instance()->forceStop();
    return false;
}

bool XcpMasterWrapper::daqStop(const QString& project)
{
    const auto it = m_daqHandles.constFind(project);
    m_lastDaqStopConfirmed = false;
    if (it == m_daqHandles.constEnd()) {
        Logger::logWarning(QString("[XCP] 项目 '%1' 的DAQ未初始化").arg(project));
    } else {
        // Done only once the target answered: a stop that got no answer
        // leaves DAQ as the target has it, and the link is checked.
        clearLastCommandFailure();
        void* handle = it.value();
        const int outcome =
            waitOnTarget(QStringLiteral("停止DAQ"), [handle] { return xcp_master_daq_stop_wait(handle, DAQ_STOP_WAIT_MS); });
        if (outcome == 0) {
            // A link that went meanwhile is told as such (the library
            // reports the loss before the stop's waiter wakes).
            const QString reason = lastCommandFailure();
            m_lastDaqStopFailure = !m_connected.load() ? QStringLiteral("连接已断开")
                                   : reason.isEmpty()  ? QStringLiteral("目标机未确认停止")
                                                       : reason;
            Logger::logError(done::say(done::Claim::SessionDaqStopped, done::Heard::Refused, {project, m_lastDaqStopFailure}));
            return false;
        }
        m_lastDaqStopConfirmed = outcome > 0;
        Logger::logInfo(done::say(done::Claim::SessionDaqStopped, outcome > 0 ? done::Heard::Confirmed : done::Heard::NoAnswer,
                                  {project}));
    }
    // The cycles received up to the stop go out now, ahead of what follows it.
    DataService::instance()->flushStream();
    XcpModeManager::instance()->forceStop();
    return true;
}

void XcpMasterWrapper::releaseDaqList(const QString& project)
{
    const auto it = m_daqHandles.find(project);
    if (it == m_daqHandles.end()) return;
    // An older set-up's handle names the record the last set-up reuses: only
    // the owner of that set-up may stop it. Any other project's list was let
    // go of when the later set-up began.
    if (project == m_daqOwner) {
        bool measuring = m_xcpState.load() == XCP_MASTER_STATE_DAQ_RUNNING;
        {
            QMutexLocker lock(&m_stateMutex);
            measuring = measuring || m_setupProject == project;
        }
        // A measurement that runs or is being set up ends as a stop ends it:
        // the stop goes to the target (its answer is not waited for here,
        // while the project goes away), and the library lets go of the list
        // before the call returns, whatever the target answers.
        if (measuring) {
            if (xcp_master_daq_stop(it.value()) == 1)
                Logger::logInfo(QString("[XCP] 项目 '%1' 的DAQ停止命令已发出（不等待目标机应答）").arg(project));
            DataService::instance()->flushStream();
            XcpModeManager::instance()->forceStop();
        }
        xcp_master_daq_release(it.value());
        m_daqOwner.clear();
        Logger::logInfo(QString("[XCP] 项目 '%1' 的DAQ变量列表已释放").arg(project));
    }
    m_daqHandles.remove(project);
}

double XcpMasterWrapper::decodeItemValue(const _TXcpVarItem& item, int encoding, bool fromDaq)
{
    return decodeItemValue(item, encoding, fromDaq, 0, 0);
}

double XcpMasterWrapper::decodeItemValue(const _TXcpVarItem& item, int encoding, bool fromDaq, int bitOffset,
                                         int bitSize)
{
    const int size = item.size;
    if (size != 1 && size != 2 && size != 4 && size != 8) return 0.0;
    // A variable whose bytes the DAQ list does not carry in full has no
    // measured value; publishing the unfilled bytes would show a wrong number.
    if (fromDaq && daqCoveredBytes(item) < size) return std::numeric_limits<double>::quiet_NaN();
    const quint64 bits = targetBits(item, size);
    // A bit field is its own bits of the storage unit, never the whole word.
    if (bitSize > 0) {
        const bool isSigned = ValueEncoding(encoding) == ValueEncoding::Signed;
        const quint64 field = bitFieldValue(bits, bitOffset, bitSize, isSigned);
        return isSigned ? double(qint64(field)) : double(field);
    }
    switch (ValueEncoding(encoding)) {
    case ValueEncoding::Float:
        if (size == 4) return double(targetFloat(item));
        if (size == 8) return targetDouble(item);
        return double(bits);
    case ValueEncoding::Signed:
        switch (size) {
        case 1: return double(qint8(quint8(bits)));
        case 2: return double(qint16(quint16(bits)));
        case 4: return double(qint32(quint32(bits)));
        default: return double(qint64(bits));
        }
    case ValueEncoding::Unsigned:
    default: return double(bits);
    }
}

int XcpMasterWrapper::xcp_recv_call_back(_TXcpVarList* list, void* user, char*, int, int)
{
    if (!user || !instance() || !list) {
        Logger::logDebug("[XCP] xcp recv callback error : invalid parameters");
        return 0;
    }
    // One stamp per cycle, strictly increasing: cycles less than a millisecond
    // apart stay apart on the time axis, and a wall-clock step does not reorder them.
    const double now = CycleClock::session().stamp();
    const std::shared_ptr<const VariableFormatTable::Map> formats = VariableFormatTable::current();
    DataPacket packet;
    packet.projectName = *static_cast<const QString*>(user);
    const int count = qBound(0, int(list->count), int(XCP_MASTER_VAR_LIST_SLOTS));
    packet.points.reserve(count);
    for (int i = 0; i < count; ++i) {
        const _TXcpVarItem* item = list->items[i];
        DataPoint point;
        point.name = readItemName(item, i);
        point.time = now;
        if (item) {
            const int size = item->size;
            if ((size == 1 || size == 2 || size == 4 || size == 8) && daqCoveredBytes(*item) >= size) {
                point.bytes = targetBits(*item, size);
                point.byteCount = size;
            }
            const auto format = formats->constFind(point.name);
            if (format == formats->constEnd())
                point.value = decodeItemValue(*item, int(ValueEncoding::Unsigned), true);
            else
                point.value = decodeItemValue(*item, int(format->encoding), true, format->bitOffset, format->bitSize);
        }
        point.rawValue = point.value;
        packet.points.append(point);
    }
    DataService::instance()->publishStreamBatch(packet);
    return 0;
}

// ---- test mode and target commands ---------------------------------------------

void XcpMasterWrapper::prepareTestMode()
{
    Logger::logDebug(QString("[XCP] Checking symbol file: %1").arg(TEST_SYMBOL_FILE));
    if (QFile::exists(TEST_SYMBOL_FILE)) {
        Logger::logDebug("[XCP] Symbol file found, will be loaded");
        xcp_master_load_test_sym_table(TEST_SYMBOL_FILE);
    } else {
        Logger::logDebug("[XCP] Symbol file not found, continuing without symbol file");
    }
}

bool XcpMasterWrapper::testModeStart()
{
    Logger::logInfo("[XCP] Starting test mode with C/R connection");
    if (!m_initialised || !m_connected.load()) {
        Logger::logError("[XCP] XCP master not initialized or not connected");
        return false;
    }
    Logger::logInfo("[XCP] Starting XCP test mode");
    if (xcp_master_test_mode_start() != 0) {
        Logger::logInfo("[XCP] Test mode start queued");
        return true;
    }
    Logger::logError("[XCP] Failed to start test mode");
    return false;
}

bool XcpMasterWrapper::testModeStop()
{
    Logger::logInfo("[XCP] Stopping test mode");
    if (!m_initialised) {
        Logger::logWarning("[XCP] XCP master not initialized");
        return true; // nothing runs, so nothing is left to stop
    }
    Logger::logInfo("[XCP] Stopping XCP test mode");
    if (xcp_master_test_mode_stop() == 0) {
        Logger::logWarning("[XCP] Failed to stop test mode properly");
        return false;
    }
    Logger::logInfo("[XCP] Test mode stop queued");
    return true;
}

bool XcpMasterWrapper::sendUserCmd(unsigned char subCommand)
{
    if (!m_connected.load()) {
        Logger::logWarning("[XCP] Cannot send USER_CMD: not connected");
        return false;
    }
    Logger::logInfo(QString("[XCP] Sending USER_CMD: 0xF1 0x%1").arg(subCommand, 2, 16, QChar('0')));
    const int result = xcp_master_user_cmd(subCommand);
    if (result == 0) Logger::logWarning("[XCP] USER_CMD send failed");
    return result != 0;
}

// ---- on-target trigger ---------------------------------------------------------

void* XcpMasterWrapper::triggerHandle(const QString& projectName) const
{
    // The library only tests the handle for null; a project without DAQ passes 1.
    void* handle = m_daqHandles.value(projectName, nullptr);
    return handle ? handle : reinterpret_cast<void*>(quintptr(1));
}

bool XcpMasterWrapper::triggerCommand(const QString& projectName, const std::function<int(void*)>& command,
                                      const QString& what)
{
    beginTargetCommand();
    if (!m_connected.load()) {
        m_lastRecorderFailure = targetCommandFailure(what);
        Logger::logWarning(QStringLiteral("[Trigger] %1").arg(m_lastRecorderFailure));
        return false;
    }
    void* handle = triggerHandle(projectName);
    if (waitOnTarget(what, [&command, handle] { return command(handle); }) == 1) {
        Logger::logInfo(QStringLiteral("[Trigger] ") +
                        done::say(done::Claim::RecorderCommand, done::Heard::Confirmed, {projectName, what}));
        return true;
    }
    m_lastRecorderFailure = targetCommandFailure(what);
    Logger::logError(QStringLiteral("[Trigger] 项目 '%1': %2").arg(projectName, m_lastRecorderFailure));
    return false;
}

bool XcpMasterWrapper::triggerSetConfig(const QString& projectName, const XcpMasterTrig_Config_t* config)
{
    return triggerCommand(
        projectName, [config](void* handle) { return xcp_master_trigger_set_config(handle, config); },
        QStringLiteral("下发触发配置"));
}

bool XcpMasterWrapper::triggerEnable(const QString& projectName)
{
    return triggerCommand(projectName, xcp_master_trigger_enable, QStringLiteral("启用触发监测"));
}

bool XcpMasterWrapper::triggerDisable(const QString& projectName)
{
    return triggerCommand(projectName, xcp_master_trigger_disable, QStringLiteral("禁用触发监测"));
}
