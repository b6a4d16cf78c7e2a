/*
 * Keeps the shown waveform view together with the watch and acquisition flags and reports changes
 * by signals. Callers announce acquisition through the two notify methods, ask canSwitchTo or
 * request a switch, and read the combined state as a ModeState.
 */
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

// Which of the two waveform views the main window shows.
enum class WaveformMode : qint32 { Scope = 0, Recorder = 1 };

struct ModeState {
    WaveformMode mode = WaveformMode::Scope;
    bool watchEnabled = true;
    bool acquisitionRunning = false;
    bool canSwitch = true;
    QString reason;
};

// GUI-only holder of the waveform view mode; it never touches the link.
class ModeManager : public QObject {
    Q_OBJECT
public:
    static ModeManager* instance();
    ~ModeManager() override;

    // Results of requestWaveformModeSwitch.
    enum SwitchResult { Switched = 0, AlreadyInMode = 1, AcquisitionRunning = 2, InvalidMode = 3 };

    // Returned by value, so the result does not follow later changes.
    ModeState getModeState() const;
    bool canSwitchTo(WaveformMode mode, QString* reason) const;
    // Returns a SwitchResult as int: success is 0, so compare with Switched instead of testing for
    // true.
    int requestWaveformModeSwitch(WaveformMode mode);

    void setWatchEnabled(bool enabled);
    void notifyAcquisitionStarted();
    void notifyAcquisitionStopped();

signals:
    void waveformModeAboutToChange(WaveformMode from, WaveformMode to);
    void waveformModeChanged(WaveformMode from, WaveformMode to);
    void waveformModeSwitchFailed(WaveformMode mode, const QString& reason);
    void watchEnabledChanged(bool enabled);
    void acquisitionStateChanged(bool running);
    void modeAvailabilityChanged(WaveformMode mode, bool available);

private:
    ModeManager();

    WaveformMode m_waveformMode = WaveformMode::Scope;
    bool m_watchEnabled = true;
    bool m_acquisitionRunning = false;

    static ModeManager* s_instance;
};

// Lets a WaveformMode be stored in a QVariant.
Q_DECLARE_METATYPE(WaveformMode)
