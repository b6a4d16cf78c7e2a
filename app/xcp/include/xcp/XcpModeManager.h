#pragma once

#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>

// What the one XCP link is used for.
enum class XcpMode : qint32 {
    Idle = 0,
    Watch = 1,
    Scope = 2,
    Recorder = 3,
    PoweronRecorder = 4,
    Switching = 5, // only while a switch is in progress
};

enum class XcpState : qint32 { Disconnected = 0, Connected = 1 };

// Raised when a switch ends work whose data is not saved yet.
struct DataSafetyCheck {
    bool hasUnsavedData = false;
    qint32 first = 0;
    qint32 second = 0;
    bool recorderUnsaved = false;
    QString message;
};

// The process-wide arbiter of the link: Scope measurement, the recorder and
// the power-on recorder ask it before they set up and release it with
// forceStop when they end or fail. All signals are emitted while the mutex is
// held: a receiver connected directly must not call back into the manager.
class XcpModeManager : public QObject {
    Q_OBJECT
public:
    static XcpModeManager* instance();

    XcpMode currentMode() const;
    bool isModeActive(XcpMode mode) const;
    QString getModeName(XcpMode mode) const;
    bool canSwitchTo(XcpMode target, QString* reason) const;
    bool requestModeSwitch(XcpMode target, QString* reason);
    bool forceStop(QString* reason = nullptr);
    void setDeviceConnected(bool connected);
    void setModeActive(XcpMode mode, bool active);

    // Back to the state of a new manager (Idle, no flags, disconnected),
    // without signals; for a fresh start between independent uses.
    void reset();

signals:
    void modeAboutToChange(XcpMode from, XcpMode to);
    void modeChanged(XcpMode from, XcpMode to);
    void modeSwitchFailed(XcpMode target, QString reason);
    void dataSafetyWarning(DataSafetyCheck check);
    void stateChanged(XcpState state);

private:
    XcpModeManager();
    void stopCurrentMode();
    bool startTargetMode(XcpMode target);
    bool* flagOf(XcpMode mode);

    XcpMode m_mode = XcpMode::Idle;
    XcpState m_state = XcpState::Disconnected;
    mutable QMutex m_mutex;
    bool m_deviceConnected = false;
    bool m_watchActive = false;
    bool m_scopeActive = false;
    bool m_recorderActive = false;
    bool m_poweronActive = false;
};

Q_DECLARE_METATYPE(XcpMode)
Q_DECLARE_METATYPE(XcpState)
Q_DECLARE_METATYPE(DataSafetyCheck)
