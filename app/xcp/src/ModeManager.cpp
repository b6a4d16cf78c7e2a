/*
 * Holds the current waveform mode, the watch flag and the acquisition flag, and decides when the
 * mode may change. requestWaveformModeSwitch puts a request to canSwitchTo, then either announces
 * the change, stores the mode and confirms it, or emits the failure with its reason.
 * notifyAcquisitionStarted and notifyAcquisitionStopped set the flag that blocks and frees
 * switching, so the acquisition side has to report both ends of a run.
 */
#include "xcp/ModeManager.h"

#include "foundation/Logger.h"

ModeManager* ModeManager::s_instance = nullptr;

ModeManager* ModeManager::instance()
{
    if (!s_instance) s_instance = new ModeManager();
    return s_instance;
}

ModeManager::ModeManager()
{
    // Queued signal connections can carry a WaveformMode only once the type is registered.
    qRegisterMetaType<WaveformMode>("WaveformMode");
    Logger::logInfo("[ModeManager] Initialized with Scope/Recorder dual mode design");
}

ModeManager::~ModeManager()
{
    if (s_instance == this) s_instance = nullptr;
}

ModeState ModeManager::getModeState() const
{
    ModeState state;
    state.mode = m_waveformMode;
    state.watchEnabled = m_watchEnabled;
    state.acquisitionRunning = m_acquisitionRunning;
    state.canSwitch = !m_acquisitionRunning;
    if (m_acquisitionRunning) state.reason = QObject::tr("采集正在运行中");
    return state;
}

bool ModeManager::canSwitchTo(WaveformMode mode, QString* reason) const
{
    QString why;
    // The first matching reason wins: asking for the current mode during acquisition reports the
    // mode, not the acquisition. The unsigned cast in the range test also refuses negative values,
    // since -1 becomes 4294967295.
    if (mode == m_waveformMode) why = QObject::tr("已经在目标模式");
    else if (m_acquisitionRunning) why = QObject::tr("采集正在运行中，请先停止");
    else if (quint32(mode) > 1u) why = QObject::tr("无效的模式");
    else return true;
    if (reason) *reason = why;
    return false;
}

int ModeManager::requestWaveformModeSwitch(WaveformMode mode)
{
    const WaveformMode old = m_waveformMode;
    Logger::logInfo(QString("[ModeManager] Requesting waveform mode switch from %1 to %2")
                        .arg(int(old))
                        .arg(int(mode)));
    QString reason;
    if (canSwitchTo(mode, &reason)) {
        emit waveformModeAboutToChange(old, mode);
        m_waveformMode = mode;
        Logger::logInfo(QString("[ModeManager] Waveform mode switched from %1 to %2").arg(int(old)).arg(int(mode)));
        emit waveformModeChanged(old, mode);
        return Switched;
    }
    Logger::logWarning(QString("[ModeManager] Mode switch rejected: %1").arg(reason));
    emit waveformModeSwitchFailed(mode, reason);
    // Tests in the same order as canSwitchTo, so that the code returned matches the reason
    // emitted.
    if (mode == m_waveformMode) return AlreadyInMode;
    if (m_acquisitionRunning) return AcquisitionRunning;
    return InvalidMode;
}

void ModeManager::setWatchEnabled(bool enabled)
{
    if (enabled == m_watchEnabled) return;
    m_watchEnabled = enabled;
    Logger::logInfo(QString("[ModeManager] Watch enabled changed to %1").arg(enabled ? "true" : "false"));
    emit watchEnabledChanged(enabled);
}

void ModeManager::notifyAcquisitionStarted()
{
    // A repeated start emits nothing; listeners see state changes only.
    if (m_acquisitionRunning) return;
    m_acquisitionRunning = true;
    Logger::logInfo("[ModeManager] Acquisition started");
    emit acquisitionStateChanged(true);
    emit modeAvailabilityChanged(WaveformMode::Scope, false);
    emit modeAvailabilityChanged(WaveformMode::Recorder, false);
}

void ModeManager::notifyAcquisitionStopped()
{
    if (!m_acquisitionRunning) return;
    m_acquisitionRunning = false;
    Logger::logInfo("[ModeManager] Acquisition stopped");
    emit acquisitionStateChanged(false);
    emit modeAvailabilityChanged(WaveformMode::Scope, true);
    emit modeAvailabilityChanged(WaveformMode::Recorder, true);
}
