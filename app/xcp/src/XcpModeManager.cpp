/*
 * Tracks the current mode, a running flag for each of four modes and the device connection, in one
 * object shared by the whole program. A caller either requests a switch, which is checked, stops
 * what runs and starts the target, or reports through setModeActive that a mode has begun or
 * ended. Both ways write m_mode and the flags under m_mutex. Starting and stopping here only
 * change this record; other code learns of it through the signals, which are emitted while the
 * mutex is still held.
 */
#include "xcp/XcpModeManager.h"

#include "foundation/Logger.h"

namespace {
// Names the modes that canSwitchTo weighs against each other. Watch is left out, so a request for
// Watch is never refused there.
bool isDaqMode(XcpMode mode)
{
    return mode == XcpMode::Scope || mode == XcpMode::Recorder || mode == XcpMode::PoweronRecorder;
}
} // namespace

XcpModeManager* XcpModeManager::instance()
{
    static XcpModeManager manager; // thread-safe creation on first use, destroyed at exit
    return &manager;
}

XcpModeManager::XcpModeManager()
{
    // Queued connections copy signal arguments through Qt's type registry, so the types must be
    // registered before such a signal crosses threads.
    qRegisterMetaType<XcpMode>("XcpMode");
    qRegisterMetaType<XcpState>("XcpState");
    qRegisterMetaType<DataSafetyCheck>("DataSafetyCheck");
    Logger::logInfo("[XcpModeManager] Initialized");
}

// A switch holds the same mutex from start to end, so another thread gets the mode from before or
// after it, not Switching.
XcpMode XcpModeManager::currentMode() const
{
    QMutexLocker lock(&m_mutex);
    return m_mode;
}

// Hands out a pointer into the object, so the caller must hold m_mutex for as long as it uses it.
// Idle and Switching have no flag and give null, which callers must check.
bool* XcpModeManager::flagOf(XcpMode mode)
{
    switch (mode) {
    case XcpMode::Watch: return &m_watchActive;
    case XcpMode::Scope: return &m_scopeActive;
    case XcpMode::Recorder: return &m_recorderActive;
    case XcpMode::PoweronRecorder: return &m_poweronActive;
    default: return nullptr;
    }
}

bool XcpModeManager::isModeActive(XcpMode mode) const
{
    QMutexLocker lock(&m_mutex);
    // The cast only lets a const method share flagOf; the flag is read, not written. A mode
    // without a flag, such as Idle, counts as not active.
    const bool* flag = const_cast<XcpModeManager*>(this)->flagOf(mode);
    return flag && *flag;
}

// Reads no member, so it can be called with m_mutex held. The last return serves values outside
// the listed ones.
QString XcpModeManager::getModeName(XcpMode mode) const
{
    switch (mode) {
    case XcpMode::Idle: return tr("空闲");
    case XcpMode::Watch: return tr("Watch");
    case XcpMode::Scope: return tr("Scope");
    case XcpMode::Recorder: return tr("Recorder");
    case XcpMode::PoweronRecorder: return tr("Power-on Recorder");
    case XcpMode::Switching: return tr("切换中");
    }
    return tr("未知");
}

// Takes no lock; requestModeSwitch calls it with m_mutex held. A refusal needs a DAQ target, a
// current mode that is not DAQ and a DAQ flag still set. For example, setModeActive turns on Scope
// and then Watch: m_mode is Watch, m_scopeActive is true, and a request for Recorder is refused.
// With Scope itself current, Recorder is accepted, because the switch stops Scope first.
bool XcpModeManager::canSwitchTo(XcpMode target, QString* reason) const
{
    if (target == XcpMode::Idle || target == m_mode || !isDaqMode(target) || isDaqMode(m_mode)) return true;
    QString why;
    if (m_scopeActive) why = tr("Scope模式正在运行，请先停止");
    else if (m_recorderActive) why = tr("Recorder模式正在运行，请先停止");
    else if (m_poweronActive) why = tr("Power-on Recorder模式正在运行，请先停止");
    else return true;
    if (reason) *reason = why;
    return false;
}

// Going from Recorder to Scope emits modeAboutToChange, then dataSafetyWarning from
// stopCurrentMode, then modeChanged. A refused request leaves the mode and the flags as they were.
// The reason pointer may be null and is written only on failure.
bool XcpModeManager::requestModeSwitch(XcpMode target, QString* reason)
{
    QMutexLocker lock(&m_mutex);
    Logger::logDebug(QString("[XcpModeManager] Requesting mode switch from %1 to %2")
                         .arg(getModeName(m_mode), getModeName(target)));
    QString why;
    if (!canSwitchTo(target, &why)) {
        Logger::logWarning(QString("[XcpModeManager] Mode switch rejected: %1").arg(why));
        if (reason) *reason = why;
        emit modeSwitchFailed(target, why);
        return false;
    }
    // Must come before stopCurrentMode, or asking for the running mode again would stop and
    // restart it. It counts as success and emits nothing.
    if (target == m_mode) {
        Logger::logInfo(QString("[XcpModeManager] Already in %1 mode").arg(getModeName(target)));
        return true;
    }
    const XcpMode old = m_mode;
    m_mode = XcpMode::Switching;
    // Emitted before any flag is cleared, so a directly connected slot runs ahead of the stop.
    emit modeAboutToChange(old, target);
    stopCurrentMode();
    if (!startTargetMode(target)) {
        m_mode = old;
        const QString text = tr("启动目标模式失败");
        Logger::logError(QString("[XcpModeManager] %1").arg(text));
        if (reason) *reason = text;
        emit modeSwitchFailed(target, text);
        return false;
    }
    m_mode = target;
    Logger::logDebug(QString("[XcpModeManager] Mode switched from %1 to %2")
                         .arg(getModeName(old), getModeName(target)));
    emit modeChanged(old, target);
    return true;
}

// Clears every running flag, not just that of m_mode, since setModeActive can leave several set.
// The caller holds m_mutex.
void XcpModeManager::stopCurrentMode()
{
    if (m_scopeActive) {
        Logger::logInfo("[XcpModeManager] Stopping Scope mode");
        m_scopeActive = false;
    }
    if (m_recorderActive) {
        Logger::logInfo("[XcpModeManager] Stopping Recorder mode");
        m_recorderActive = false;
        // A recording on the target is not saved by ending its mode.
        DataSafetyCheck check;
        check.hasUnsavedData = true;
        check.second = -1;
        check.recorderUnsaved = true;
        check.message = tr("Recorder模式正在运行");
        emit dataSafetyWarning(check);
        Logger::logWarning("[XcpModeManager] Failed to save Recorder data");
    }
    if (m_poweronActive) {
        Logger::logInfo("[XcpModeManager] Stopping Power-on Recorder mode");
        m_poweronActive = false;
    }
    if (m_watchActive) {
        Logger::logInfo("[XcpModeManager] Stopping Watch mode");
        m_watchActive = false;
    }
}

bool XcpModeManager::startTargetMode(XcpMode target)
{
    switch (target) {
    case XcpMode::Idle: Logger::logDebug("[XcpModeManager] Entered Idle mode"); return true;
    case XcpMode::Watch: m_watchActive = true; Logger::logDebug("[XcpModeManager] Watch mode started"); return true;
    case XcpMode::Scope: m_scopeActive = true; Logger::logDebug("[XcpModeManager] Scope mode started"); return true;
    case XcpMode::Recorder:
        m_recorderActive = true;
        Logger::logDebug("[XcpModeManager] Recorder mode started");
        return true;
    case XcpMode::PoweronRecorder:
        m_poweronActive = true;
        Logger::logDebug("[XcpModeManager] Power-on Recorder mode started");
        return true;
    // Switching is a passing state and cannot be entered as a target, so it ends here and the
    // request fails.
    default: return false;
    }
}

// Clears the flags directly instead of through stopCurrentMode, so no dataSafetyWarning is raised
// for a running Recorder, and no modeChanged follows.
bool XcpModeManager::forceStop(QString* reason)
{
    Q_UNUSED(reason)
    QMutexLocker lock(&m_mutex);
    Logger::logDebug("[XcpModeManager] Force stopping all modes");
    m_watchActive = m_scopeActive = m_recorderActive = m_poweronActive = false;
    m_mode = XcpMode::Idle;
    Logger::logDebug("[XcpModeManager] All modes stopped, entered Idle mode");
    return true;
}

// Repeating the present value does nothing. The mode and its flags are left alone when the
// connection changes.
void XcpModeManager::setDeviceConnected(bool connected)
{
    QMutexLocker lock(&m_mutex);
    if (connected == m_deviceConnected) return;
    m_deviceConnected = connected;
    const XcpState state = connected ? XcpState::Connected : XcpState::Disconnected;
    if (state != m_state) {
        m_state = state;
        emit stateChanged(m_state);
    }
    Logger::logInfo(QString("[XcpModeManager] Device connected: %1").arg(connected ? 1 : 0));
}

// Records a start or end without asking canSwitchTo, so several flags can be set together; the
// mode activated last becomes the current one. Modes without a flag and repeated values are
// ignored.
void XcpModeManager::setModeActive(XcpMode mode, bool active)
{
    QMutexLocker lock(&m_mutex);
    bool* flag = flagOf(mode);
    if (!flag || *flag == active) return;
    *flag = active;
    const XcpMode old = m_mode;
    if (active) {
        m_mode = mode;
        if (old != mode) {
            Logger::logInfo(QString("[XcpModeManager] %1 activated, mode switched from %2 to %3")
                                .arg(getModeName(mode), getModeName(old), getModeName(mode)));
            emit modeChanged(old, mode);
        }
        return;
    }
    // The flag of this mode is already cleared, so the test sees only the others. Idle is entered
    // once none is left.
    if (m_scopeActive || m_recorderActive || m_poweronActive || m_watchActive) {
        Logger::logInfo(QString("[XcpModeManager] %1 deactivated: %2").arg(getModeName(mode), "false"));
        return;
    }
    m_mode = XcpMode::Idle;
    if (old != XcpMode::Idle) {
        Logger::logInfo(QString("[XcpModeManager] %1 deactivated, mode switched from %2 to Idle")
                            .arg(getModeName(mode), getModeName(old)));
        emit modeChanged(old, XcpMode::Idle);
    }
}

// Emits no signal. As m_deviceConnected is false afterwards, the next setDeviceConnected(true)
// counts as a change and emits stateChanged again.
void XcpModeManager::reset()
{
    QMutexLocker lock(&m_mutex);
    m_mode = XcpMode::Idle;
    m_state = XcpState::Disconnected;
    m_deviceConnected = false;
    m_watchActive = m_scopeActive = m_recorderActive = m_poweronActive = false;
}
