/*
 * Runs a local analysis service as a child process and keeps it usable. A start launches the
 * program, polls a handshake file for port, token and transfer folder, and counts as done only
 * once a health request is answered. From then on a heartbeat timer kills a process that stops
 * answering, and its exit takes the same path as any crash: count it, restart at once, or back off
 * when failures pile up. The endpoint fields are filled from an accepted handshake and cleared
 * together when the process goes. Starting, probing and stopping block the calling thread.
 */
#include "analysisclient/ServiceSupervisor.h"

#include "ServiceProcess.h"
#include "foundation/Logger.h"
#include "servicelink/Handshake.h"
#include "servicelink/ServiceFolder.h"
#include "servicelink/ServiceProtocol.h"
#include "servicelink/TransferFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUuid>

#include <httplib.h>

#include <algorithm>

namespace {

void logLine(LogLevel level, const QString& text) { Logger::logMessage(QStringLiteral("[supervisor] ") + text, level); }

} // namespace

ServiceSupervisor::ServiceSupervisor(QObject* parent)
    : QObject(parent),
      m_programPath(QCoreApplication::applicationDirPath() + QStringLiteral("/KeltaAnalysisService")),
      m_heartbeatTimer(new QTimer(this)),
      m_stableTimer(new QTimer(this))
{
    // Without the private folder m_handshakePath stays empty, and startProcess() refuses on that.
    // The UUID in the file name keeps two supervisors that share the folder from reading each
    // other's handshake.
    QString error;
    m_serviceFolder = ServiceFolder::ensure(&error);
    if (m_serviceFolder.isEmpty()) {
        m_lastError = QStringLiteral("私有文件夹不可用: %1").arg(error);
        logLine(ERROR, m_lastError);
    } else {
        m_handshakePath = m_serviceFolder + QStringLiteral("/analysis_service_handshake_") +
                          QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json");
    }
    connect(m_heartbeatTimer, &QTimer::timeout, this, &ServiceSupervisor::onHeartbeat);
    m_stableTimer->setSingleShot(true);
    // The crash count is forgiven only after a service has stayed up for stableMs. Resetting it on
    // each successful start would let a service that dies shortly after starting be restarted
    // forever.
    connect(m_stableTimer, &QTimer::timeout, this, [this] {
        if (isRunning())
            m_crashCount = 0;
    });
    setTiming(m_timing);
}

// The order matters: shutdown() gives the service the chance to end by itself, discardProcess()
// then drops the process object, and the handshake file goes last, when no child is left to write
// it.
ServiceSupervisor::~ServiceSupervisor()
{
    shutdown();
    discardProcess();
    removeHandshakeFile();
}

// Timer intervals have to be pushed into the timers here, whereas the wait times are read from
// m_timing at each use.
void ServiceSupervisor::setTiming(const Timing& timing)
{
    m_timing = timing;
    m_heartbeatTimer->setInterval(timing.heartbeatMs);
    m_stableTimer->setInterval(timing.stableMs);
}

// A live process whose handshake has not been accepted yet counts as not running, because m_port
// is still 0.
bool ServiceSupervisor::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running && m_port > 0;
}

qint64 ServiceSupervisor::processId() const { return m_process ? m_process->processId() : 0; }

void ServiceSupervisor::removeHandshakeFile()
{
    if (!m_handshakePath.isEmpty() && QFileInfo::exists(m_handshakePath))
        QFile::remove(m_handshakePath);
}

// ---- starting -----------------------------------------------------------------

bool ServiceSupervisor::ensureRunning()
{
    // An invalid m_backoffUntil means no backoff is in force. While one is, callers are refused at
    // once and no process is launched.
    if (m_backoffUntil.isValid() && QDateTime::currentDateTime() < m_backoffUntil) {
        m_lastError = QStringLiteral("服务连续崩溃，退避中（至 %1）").arg(m_backoffUntil.toString(QStringLiteral("hh:mm:ss")));
        return false;
    }
    m_backoffUntil = QDateTime();
    if (isRunning())
        return true;
    if (startProcess())
        return true;
    // The count survives a backoff, so one failed start after the pause leads straight into the
    // next. Only a stable run sets it back to 0.
    if (++m_crashCount > FAILURE_LIMIT)
        enterBackoff();
    return false;
}

// Records and logs the reason but emits nothing; serviceFailed is left to enterBackoff(), so
// listeners hear of repeated failure and not of each failed attempt.
void ServiceSupervisor::failStart(const QString& message)
{
    m_lastError = message;
    logLine(ERROR, message);
}

bool ServiceSupervisor::startProcess()
{
    discardProcess();
    if (!QFileInfo(m_programPath).isFile()) {
        failStart(QStringLiteral("服务程序不存在: %1").arg(m_programPath));
        return false;
    }
    if (m_handshakePath.isEmpty()) {
        failStart(m_lastError.isEmpty() ? QStringLiteral("私有文件夹不可用") : m_lastError);
        return false;
    }
    // Every start uses the same path, so a file left by the previous process has to go before
    // polling begins.
    removeHandshakeFile();
    logLine(INFO, QStringLiteral("启动分析服务: %1 --port-file %2").arg(m_programPath, m_handshakePath));

    QStringList arguments{QStringLiteral("--port-file"), m_handshakePath};
    for (const QString& folder : m_dataFolders)
        arguments << QStringLiteral("--data-root") << folder;
    // QProcess emits finished() from inside its waitFor calls. The flag makes onProcessFinished()
    // ignore an exit during the start, which would otherwise launch a nested restart while this
    // one is still on the stack.
    m_starting = true;
    m_lastHandshakeWarning.clear();
    m_process = new ServiceProcess(this);
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &ServiceSupervisor::onProcessFinished);
    connect(m_process, &QProcess::errorOccurred, this, &ServiceSupervisor::onProcessError);
    m_process->start(m_programPath, arguments);
    const bool started = m_process->waitForStarted(m_timing.startWaitMs);
    const bool ready = started && waitForHandshake();
    m_starting = false;
    if (!started) {
        failStart(QStringLiteral("服务进程启动失败: %1").arg(m_process->errorString()));
        discardProcess();
        return false;
    }
    if (!ready) {
        discardProcess();
        return false;
    }
    logLine(INFO, QStringLiteral("分析服务就绪: port=%1 pid=%2").arg(m_port).arg(m_process->processId()));
    m_heartbeatMisses = 0;
    m_heartbeatTimer->start();
    m_stableTimer->start();
    emit serviceStarted(m_port);
    return true;
}

bool ServiceSupervisor::waitForHandshake()
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // waitForFinished() doubles as the pause between polls: it returns false after
        // handshakePollMs if the process lives, and true as soon as it exits, so an early death is
        // reported without waiting out the handshake time.
        if (m_process->state() == QProcess::NotRunning || m_process->waitForFinished(m_timing.handshakePollMs)) {
            failStart(QStringLiteral("服务进程启动后立即退出（exitCode=%1）").arg(m_process->exitCode()));
            return false;
        }
        if (readHandshake())
            break;
        if (waited.elapsed() >= m_timing.handshakeWaitMs) {
            failStart(QStringLiteral("握手文件等待超时（%1 ms）").arg(m_timing.handshakeWaitMs));
            return false;
        }
    }
    // A service just started may answer its first request later than a
    // heartbeat must be answered (a loaded machine, its libraries still
    // loading): it is given what is left of the start's wait, at least a
    // heartbeat's. Its port is bound before the hand-shake names it, so the
    // request waits for its answer instead of being refused.
    const int firstAnswerMs = int(std::max<qint64>(m_timing.probeTimeoutMs, m_timing.handshakeWaitMs - waited.elapsed()));
    // For example, with a handshake wait of 10000 ms and a probe timeout of 2000 ms, a handshake
    // found after 4000 ms leaves 6000 ms for this answer; one found after 9500 ms still gets 2000
    // ms.
    if (!probeHealth(firstAnswerMs)) {
        failStart(QStringLiteral("服务健康探测失败（port=%1）").arg(m_port));
        forgetEndpoint();
        return false;
    }
    return true;
}

// Returns false for a missing, unreadable or refused file alike, and the caller simply polls
// again. The endpoint fields are written only after all checks pass, so a refused handshake leaves
// them untouched.
bool ServiceSupervisor::readHandshake()
{
    TServiceHandshake handshake;
    QString error;
    if (!QFileInfo::exists(m_handshakePath) || !Handshake::read(m_handshakePath, &handshake, &error))
        return false;
    QString warning;
    // Canonical paths resolve symbolic links and "..", so the containment check compares real
    // locations. A folder that does not exist yields an empty path and is refused, as is the
    // transfer root itself, since the accepted folder is later passed to removeInstance().
    const QString transfer = QFileInfo(handshake.transferDir).canonicalFilePath();
    const QString transferRoot = QFileInfo(ServiceFolder::transferRoot(m_serviceFolder)).canonicalFilePath();
    if (handshake.port < 1 || handshake.pid <= 0) {
        warning = QStringLiteral("握手文件端口或 pid 无效，忽略");
    } else if (handshake.pid != m_process->processId()) {
        warning = QStringLiteral("握手文件 pid 不匹配（file=%1 process=%2），忽略").arg(handshake.pid).arg(m_process->processId());
    } else if (handshake.apiVersion != QLatin1String(ServiceProtocol::API_VERSION)) {
        warning = QStringLiteral("握手 api_version=%1 不兼容").arg(handshake.apiVersion);
    } else if (handshake.token.isEmpty()) {
        warning = QStringLiteral("握手文件缺少访问令牌，忽略");
    } else if (transfer.isEmpty() || transfer == transferRoot || !ServiceFolder::isInside(transfer, transferRoot)) {
        warning = QStringLiteral("握手文件的传输文件夹不在私有文件夹内（%1），忽略").arg(handshake.transferDir);
    }
    if (!warning.isEmpty()) {
        // The same bad file is read again on each poll; a warning is logged only when its text
        // changes.
        if (warning != m_lastHandshakeWarning)
            logLine(WARNING, warning);
        m_lastHandshakeWarning = warning;
        return false;
    }
    m_port = handshake.port;
    m_token = handshake.token;
    m_transferFolder = transfer;
    return true;
}

bool ServiceSupervisor::probeHealth(int timeoutMs) const
{
    if (m_port < 1)
        return false;
    httplib::Client client(ServiceProtocol::BIND_ADDRESS, m_port);
    client.set_connection_timeout(std::chrono::seconds(2));
    client.set_read_timeout(std::chrono::milliseconds(timeoutMs));
    const httplib::Result result = client.Get("/api/v1/health");
    if (!result || result->status != 200)
        return false;
    // A body that is not JSON, or lacks data.status, passes through these conversions as empty
    // values and ends as an unhealthy answer.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(result->body));
    return document.object().value(QStringLiteral("data")).toObject().value(QStringLiteral("status")).toString() ==
           QLatin1String("ok");
}

// ---- watching -----------------------------------------------------------------

void ServiceSupervisor::onHeartbeat()
{
    if (!m_process || m_process->state() != QProcess::Running)
        return;
    if (probeHealth(m_timing.probeTimeoutMs)) {
        m_heartbeatMisses = 0;
        return;
    }
    // Only misses in a row count. With a limit of 3, two misses, one answer and two more misses
    // kill nothing, because the answer set the count back to 0.
    ++m_heartbeatMisses;
    logLine(WARNING, QStringLiteral("心跳失败 %1/%2").arg(m_heartbeatMisses).arg(m_timing.heartbeatMissLimit));
    if (m_heartbeatMisses >= m_timing.heartbeatMissLimit) {
        m_heartbeatMisses = 0;
        logLine(WARNING, QStringLiteral("服务僵死判定，强制 kill"));
        m_process->kill(); // the exit arrives as a crash
    }
}

void ServiceSupervisor::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (m_starting || sender() != m_process)
        return; // a start in progress handles its own process
    m_heartbeatTimer->stop();
    m_stableTimer->stop();
    // Copied first, because forgetEndpoint() clears the member.
    const QString transfer = m_transferFolder;
    forgetEndpoint();
    TransferFolder::removeInstance(transfer);
    if (m_stopping) {
        logLine(INFO, QStringLiteral("服务进程已按请求停止"));
        return;
    }
    // Any exit that was not asked for is a crash, a clean one included.
    ++m_crashCount;
    const QString reason = QStringLiteral("服务进程异常退出（status=%1 exitCode=%2）").arg(int(exitStatus)).arg(exitCode);
    logLine(WARNING, QStringLiteral("%1 [crash %2/%3]").arg(reason).arg(m_crashCount).arg(FAILURE_LIMIT + 1));
    // Clearing the pointer here also keeps the restart below from discarding this object a second
    // time through discardProcess().
    m_process->disconnect(this);
    m_process->deleteLater(); // we are inside its signal
    m_process = nullptr;
    // With a FAILURE_LIMIT of 3, crashes 1 to 3 each bring an immediate restart and the 4th brings
    // the backoff.
    if (m_crashCount > FAILURE_LIMIT) {
        enterBackoff();
        return;
    }
    // A successful restart emits serviceStarted with the new port first, then serviceRestarted
    // with the reason for the exit.
    if (startProcess()) {
        emit serviceRestarted(reason);
        return;
    }
    // The failed restart counts on top of the crash that caused it, so one exit can add 2. Below
    // the limit no further attempt is scheduled here; the next ensureRunning() call makes it.
    if (++m_crashCount > FAILURE_LIMIT)
        enterBackoff();
}

// Only logs. A crash is also reported through finished(), where it is counted, and a program that
// cannot be launched is handled by startProcess() through waitForStarted().
void ServiceSupervisor::onProcessError(QProcess::ProcessError error)
{
    logLine(WARNING, QStringLiteral("进程错误: %1").arg(int(error)));
}

void ServiceSupervisor::enterBackoff()
{
    m_backoffUntil = QDateTime::currentDateTime().addMSecs(m_timing.backoffMs);
    m_lastError = QStringLiteral("服务连续崩溃 %1 次，退避 %2s").arg(m_crashCount).arg(m_timing.backoffMs / 1000);
    logLine(ERROR, m_lastError);
    emit serviceFailed(m_lastError);
}

// ---- stopping -----------------------------------------------------------------

void ServiceSupervisor::shutdown()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    // The wait below delivers finished() synchronously, so the flag must be set before terminate()
    // and held until the waits are over; otherwise the requested exit would be counted as a crash
    // and the service restarted.
    m_stopping = true;
    m_heartbeatTimer->stop();
    logLine(INFO, QStringLiteral("停止分析服务进程（terminate）"));
    m_process->terminate();
    // waitForFinished() also returns false for a process that has already ended, hence the second
    // look at the state before killing.
    if (!m_process->waitForFinished(m_timing.terminateWaitMs) && m_process->state() != QProcess::NotRunning) {
        logLine(WARNING, QStringLiteral("优雅退出超时，强制 kill"));
        m_process->kill();
        m_process->waitForFinished(m_timing.killWaitMs);
    }
    const QString transfer = m_transferFolder;
    forgetEndpoint();
    TransferFolder::removeInstance(transfer);
    m_stopping = false;
}

void ServiceSupervisor::discardProcess()
{
    if (!m_process)
        return;
    // Disconnecting before the kill keeps this deliberate end away from onProcessFinished(), which
    // would count a crash and restart.
    m_process->disconnect(this);
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(m_timing.killWaitMs);
    }
    m_process->deleteLater();
    m_process = nullptr;
    const QString transfer = m_transferFolder;
    forgetEndpoint();
    TransferFolder::removeInstance(transfer);
}

// Setting the port to 0 is what makes isRunning() and probeHealth() answer false from here on,
// whatever state the process is in.
void ServiceSupervisor::forgetEndpoint()
{
    m_port = 0;
    m_token.clear();
    m_transferFolder.clear();
}
