// The project manager's use of the one XCP link: the DAQ gate of a project
// and the serial device connected through the session.
#include "project/ProjectManager.h"

#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "xcp/XcpMasterWrapper.h"
#include "xcp/XcpModeManager.h"

namespace {
// Reported by the session while a DAQ set-up is being prepared.
const int XCP_STATE_DAQ_INITIALIZING = 6;

// What a start does in the link's state, and the line it logs for it.
enum class DaqStartStep { SetUp, AlreadyRunning, Refused };
// Carries the finished log text along with the step, so the caller decides whether to log it:
// startProjectDaq() logs whatever was decided, daqStartRefusal() only a refusal.
struct DaqStartDecision {
    DaqStartStep step;
    LogLevel level;
    QString line;
};

// Maps the link state, and for a running DAQ also the mode, to one step. startProjectDaq() and
// daqStartRefusal() both go through it, so the advance check and the real start reach the same
// answer for the same state and mode. Put a rule for a new state here, not in one of the callers.
DaqStartDecision decideDaqStart(const QString& name, int state, XcpMode mode)
{
    const QString head = QString("start daq of project %1 : ").arg(name);
    switch (state) {
    // An inactive link also yields SetUp here. Whether a device is connected is a separate
    // question, which daqStartRefusal() asks with isConnected() after this decision.
    case XCP_MASTER_STATE_INACTIVE:
    case XCP_MASTER_STATE_CONNECTED: return {DaqStartStep::SetUp, INFO, head + "init daq"};
    case XCP_MASTER_STATE_DAQ_STOPPED: return {DaqStartStep::SetUp, INFO, head + "start daq"};
    case XCP_MASTER_STATE_DAQ_RUNNING:
        // The mode counts only while the DAQ runs. Scope needs no second set-up, Recorder must not
        // be interrupted, and any other mode falls through to a new set-up.
        if (mode == XcpMode::Scope)
            return {DaqStartStep::AlreadyRunning, DEBUG, head + "daq is already running in Scope mode"};
        if (mode == XcpMode::Recorder)
            return {DaqStartStep::Refused, WARNING, head + "Recorder mode is running, please stop it first"};
        return {DaqStartStep::SetUp, INFO,
                head + QString("XCP running but mode is %1, reinitializing")
                           .arg(XcpModeManager::instance()->getModeName(mode))};
    case XCP_STATE_DAQ_INITIALIZING: return {DaqStartStep::Refused, WARNING, head + "daq is initializing"};
    // A state without a case of its own is refused. The arg() call binds to the right-hand string
    // alone, so a percent sign in the project name inside head is left as it is.
    default: return {DaqStartStep::Refused, WARNING, head + QString("xcp state %1 is not allowed").arg(state)};
    }
}
} // namespace

// ---- DAQ -----------------------------------------------------------------------------

Project* ProjectManager::projectForDaq(const QString& name, DaqStartKind kind) const
{
    // While a project is current, DAQ may be set up for that one alone. With "A" current, a
    // request for "B" ends here even if "B" is loaded; with no current project, any loaded name
    // passes.
    if (m_currentProject && m_currentProject->name() != name) {
        Logger::logError(QString("start daq of project %1 : current project is %2").arg(name, m_currentProject->name()));
        return nullptr;
    }
    Project* project = m_projects.value(name, nullptr);
    if (!project)
        Logger::logError(QString("%1 daq of project %2 : project not found")
                             .arg(kind == DaqStartKind::Start ? "start" : "restart", name));
    return project;
}

// True means that daqInit() accepted the set-up, or that Scope mode already has the DAQ running.
// The owner is only handed through to daqInit(), so it plays no part when the DAQ is already
// running.
bool ProjectManager::startProjectDaq(const QString& name, void* owner)
{
    Project* project = projectForDaq(name, DaqStartKind::Start);
    if (!project) return false;
    // The state and the mode are read afresh for this call, so an earlier answer from
    // daqStartRefusal() is not relied on.
    const DaqStartDecision decision =
        decideDaqStart(name, m_xcpMasterWrapper->getXcpState(), XcpModeManager::instance()->currentMode());
    Logger::logMessage(decision.line, decision.level);
    switch (decision.step) {
    case DaqStartStep::SetUp: return project->daqInit(m_xcpMasterWrapper, owner);
    case DaqStartStep::AlreadyRunning: return true;
    case DaqStartStep::Refused: break;
    }
    return false;
}

// Skips decideDaqStart(), so a DAQ that is running, even in Recorder mode, does not hold a restart
// back. Only the project lookup can refuse before daqInit() is called.
bool ProjectManager::restartProjectDaq(const QString& name, void* owner)
{
    Project* project = projectForDaq(name, DaqStartKind::Restart);
    if (!project) return false;
    Logger::logInfo(QString("[ProjectManager] 重启DAQ: project=%1").arg(name));
    const bool started = project->daqInit(m_xcpMasterWrapper, owner);
    if (started) Logger::logInfo(QString("[ProjectManager] 重启DAQ已发出，目标机的应答决定DAQ是否启动: project=%1").arg(name));
    else Logger::logError(QString("[ProjectManager] 重启DAQ失败: project=%1").arg(name));
    return started;
}

// The start's own decisions, taken without setting anything up. A start
// needs a link that is up: only 连接设备 opens the port and connects.
DaqStartRefusal ProjectManager::daqStartRefusal(const QString& name, DaqStartKind kind) const
{
    // The checks run from the outside in: project, session, link state, device, then the project's
    // own set-up. The caller gets the first reason that applies, so changing the order changes
    // which refusal is reported.
    const Project* project = projectForDaq(name, kind);
    if (!project) return DaqStartRefusal::NoProject;
    if (!m_xcpMasterWrapper) return DaqStartRefusal::NoSession;
    // A restart leaves out the state rules, just as restartProjectDaq() does, and goes straight on
    // to the device check.
    if (kind == DaqStartKind::Start) {
        const DaqStartDecision decision =
            decideDaqStart(name, m_xcpMasterWrapper->getXcpState(), XcpModeManager::instance()->currentMode());
        switch (decision.step) {
        case DaqStartStep::SetUp: break;
        // Answers before the device and set-up checks, because startProjectDaq() would return true
        // here without setting anything up.
        case DaqStartStep::AlreadyRunning: return DaqStartRefusal::None;
        case DaqStartStep::Refused:
            // Only a refusal is logged here. The line for SetUp is left to startProjectDaq(), so
            // it does not appear when a start is merely being checked.
            Logger::logMessage(decision.line, decision.level);
            return DaqStartRefusal::LinkBusy;
        }
    }
    if (!m_xcpMasterWrapper->isConnected()) return DaqStartRefusal::NoDevice;
    return project->daqSetUpRefusal(m_xcpMasterWrapper);
}

bool ProjectManager::stopProjectDaq(const QString& name)
{
    Project* project = m_projects.value(name, nullptr);
    // Unlike a start, a stop is not tied to the current project. An unknown name gives false and
    // no stop is sent.
    return project && project->daqStop(m_xcpMasterWrapper);
}

QString ProjectManager::daqRunningProjectName() const
{
    // Returns the first running project in the container's order, or an empty string when none
    // runs.
    for (const Project* project : m_projects)
        if (project->isRunning()) return project->name();
    return QString();
}

bool ProjectManager::stopTestConnection()
{
    if (!m_currentProject) {
        Logger::logError("[test] Current test project not found");
        return false;
    }
    const QString name = m_currentProject->name();
    Logger::logDebug(QString("[test] Start stopping DAQ connection for project '%1'").arg(name));
    // A true result covers two cases, told apart only in the log: the target has answered the
    // stop, or the stop is waiting behind a set-up still in progress.
    if (m_currentProject->daqStop(m_xcpMasterWrapper)) {
        Logger::logDebug(QString("[test] Project '%1' DAQ stop: %2")
                             .arg(name, m_xcpMasterWrapper->lastDaqStopConfirmed() ? "the target answered it"
                                                                                    : "queued behind the set-up"));
        return true;
    }
    Logger::logError(QString("[test] Project '%1' DAQ stop failed").arg(name));
    return false;
}

// ---- serial device ---------------------------------------------------------------------

void ProjectManager::setDeviceConnected(bool connected)
{
    // Signals real changes only, so repeated reports of the same state stay silent. The signal
    // carries m_connectedDeviceName, so callers must call this before they clear or replace the
    // name, or the change is reported for the wrong device.
    if (m_deviceConnected == connected) return;
    m_deviceConnected = connected;
    emit serialDeviceConnectionChanged(m_connectedDeviceName, connected);
}

// Whatever the session reports, the record shows whether the link is up.
void ProjectManager::onSessionLinkChanged()
{
    if (!m_xcpMasterWrapper || m_connectedDeviceName.isEmpty()) return;
    // Both conditions must hold: a session that says it is connected while its state is inactive
    // still counts as down.
    const bool up = m_xcpMasterWrapper->isConnected() && m_xcpMasterWrapper->getXcpState() != XCP_MASTER_STATE_INACTIVE;
    // An up link is recorded only if a connect was waiting for it. A link that is down while a
    // connect is pending changes nothing as long as no device is recorded as connected, so the
    // wait goes on.
    if (up && m_connectPending) {
        m_connectPending = false;
        Logger::logInfo(done::say(done::Claim::SerialDeviceConnected, done::Heard::Confirmed, {m_connectedDeviceName}));
        setDeviceConnected(true);
    } else if (!up && m_deviceConnected) {
        Logger::logWarning(QString("[ProjectManager] 串口设备连接已断开: %1").arg(m_connectedDeviceName));
        setDeviceConnected(false);
    }
}

bool ProjectManager::isSerialDeviceConnected(const QString& name) const
{
    // The session is asked again besides the record, since the record may trail behind a link that
    // has just dropped.
    return m_deviceConnected && name == m_connectedDeviceName && m_xcpMasterWrapper && m_xcpMasterWrapper->isConnected();
}

// True means the connect was issued, not that the device answered. The answer arrives through
// onSessionLinkChanged(), which then emits serialDeviceConnectionChanged.
bool ProjectManager::connectSerialDevice(const SerialDeviceConfig& config)
{
    if (!m_xcpMasterWrapper) {
        Logger::logError("[ProjectManager] XcpMasterWrapper not initialized");
        return false;
    }
    // One link: another device's link is closed before this one is opened.
    if (!m_connectedDeviceName.isEmpty() && m_connectedDeviceName != config.name
        && (m_deviceConnected || m_connectPending)) {
        Logger::logInfo(QString("[ProjectManager] 断开当前设备: %1").arg(m_connectedDeviceName));
        m_xcpMasterWrapper->disconnect_uart();
        m_connectPending = false;
        setDeviceConnected(false);
    }
    if (!m_xcpMasterWrapper->connect_uart(config.port, config.baudRate, config.dataBits, config.stopBits,
                                          config.parity, config.flowControl)) {
        Logger::logError(QString("连接串口设备失败: %1 (%2, %3)").arg(config.name, config.port).arg(config.baudRate));
        m_lastError = QStringLiteral("连接串口设备失败: %1").arg(config.name);
        return false;
    }
    // The new name must be in place before onSessionLinkChanged() runs below, because that method
    // returns at once on an empty name and puts the name in its log line and signal.
    if (m_connectedDeviceName != config.name) {
        m_deviceConnected = false;
        m_connectedDeviceName = config.name;
    }
    Logger::logInfo(QString("[ProjectManager] 正在连接串口设备: %1 (%2, %3)").arg(config.name, config.port).arg(config.baudRate));
    // Pending unless the session is up now: a loss it reported may still be
    // on its way to this thread, and the record must not keep that link.
    m_connectPending = !(m_deviceConnected && m_xcpMasterWrapper->isConnected());
    onSessionLinkChanged(); // a link that is already up answers at once
    return true;
}

bool ProjectManager::disconnectSerialDevice(const QString& name)
{
    if (!m_xcpMasterWrapper) {
        Logger::logError("[ProjectManager] XcpMasterWrapper not initialized");
        return false;
    }
    if (!m_xcpMasterWrapper->disconnect_uart()) {
        Logger::logError(QString("断开串口设备失败: %1").arg(name));
        m_lastError = QStringLiteral("断开串口设备失败: %1").arg(name);
        // The link may have changed even though the disconnect failed, so the record is brought in
        // line with what the session says now.
        onSessionLinkChanged();
        return false;
    }
    // The link is closed, whichever device name was given.
    m_connectPending = false;
    // Two devices are concerned here: setDeviceConnected() reports the recorded one as down, and
    // the signal further on reports the name that was given. The recorded name is kept.
    if (!m_connectedDeviceName.isEmpty() && m_connectedDeviceName != name) {
        Logger::logWarning(QString("[ProjectManager] 断开的设备 %1 不是当前连接的设备 %2，链路已关闭")
                               .arg(name, m_connectedDeviceName));
        setDeviceConnected(false);
    }
    if (name == m_connectedDeviceName) {
        // The flag is set directly because the signal below already reports this name;
        // setDeviceConnected() would make it two.
        m_deviceConnected = false;
        m_connectedDeviceName.clear();
    }
    emit serialDeviceConnectionChanged(name, false);
    const int outcome = m_xcpMasterWrapper->lastDisconnectOutcome();
    // The sign is tested first because a negative outcome is no bit mask: -1 has every bit set and
    // would pass the test for the target's answer.
    const bool confirmed = outcome >= 0 && (outcome & int(XCP_MASTER_TARGET_DISCONNECTED));
    Logger::logInfo(done::say(done::Claim::SerialDeviceDisconnected,
                              confirmed ? done::Heard::Confirmed : done::Heard::NoAnswer, {name}));
    return true;
}

// Differs from connectSerialDevice() in what a failure leaves behind: here the device becomes the
// active one even if its port cannot be opened, there the earlier name stays.
bool ProjectManager::activateSerialDevice(const SerialDeviceConfig& config)
{
    if (!m_xcpMasterWrapper) {
        Logger::logError("[ProjectManager] XcpMasterWrapper not initialized");
        return false;
    }
    if (config.name == m_connectedDeviceName && isSerialDeviceConnected(config.name)) {
        Logger::logInfo(QString("[ProjectManager] 设备 %1 已是激活且连接状态").arg(config.name));
        return true;
    }
    if (config.name != m_connectedDeviceName && (m_deviceConnected || m_connectPending)) {
        Logger::logInfo(QString("[ProjectManager] 断开当前设备: %1").arg(m_connectedDeviceName));
        if (m_xcpMasterWrapper->isConnected() || m_connectPending) m_xcpMasterWrapper->disconnect_uart();
        m_connectPending = false;
        // The old device's loss is signalled while its name is still recorded; the name is cleared
        // only afterwards.
        setDeviceConnected(false);
        m_connectedDeviceName.clear();
    }
    Logger::logInfo(QString("[ProjectManager] 激活并连接设备: %1 (%2, %3)").arg(config.name, config.port).arg(config.baudRate));
    const bool started = m_xcpMasterWrapper->connect_uart(config.port, config.baudRate, config.dataBits,
                                                          config.stopBits, config.parity, config.flowControl);
    if (m_connectedDeviceName != config.name) m_deviceConnected = false;
    m_connectedDeviceName = config.name;
    // Emitted before the result of the connect is looked at, so listeners learn of the new active
    // device on failure too.
    emit activeDeviceChanged(config.name);
    if (!started) {
        m_connectPending = false;
        m_lastError = QStringLiteral("激活设备 %1 连接失败").arg(config.name);
        Logger::logWarning(QString("[ProjectManager] 激活设备 %1 连接失败，但已设为激活设备").arg(config.name));
        return false;
    }
    Logger::logInfo(QString("[ProjectManager] 已激活设备并发出连接: %1 (%2, %3)").arg(config.name, config.port).arg(config.baudRate));
    // If the record says connected but the session has already lost the link, this becomes true.
    // onSessionLinkChanged() then records the loss and the connect stays pending until the link is
    // up.
    m_connectPending = !(m_deviceConnected && m_xcpMasterWrapper->isConnected());
    onSessionLinkChanged();
    return true;
}
