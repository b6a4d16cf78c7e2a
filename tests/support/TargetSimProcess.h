#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// Runs the simulated target controller (the program "targetsim" in the build's
// bin folder) for a test: start it, learn its serial device, send control
// lines and read their one-line replies, stop it.
class TargetSimProcess
{
public:
    TargetSimProcess() = default;
    ~TargetSimProcess();
    TargetSimProcess(const TargetSimProcess&) = delete;
    TargetSimProcess& operator=(const TargetSimProcess&) = delete;

    // The program to run, from the build's bin folder ("targetsim" unless set):
    // a test may run another build of the simulator.
    void setProgram(const QString& programName) { m_programName = programName; }
    // Starts the program and waits for its "DEVICE" line; false when it could
    // not be started or did not announce its device within 10 seconds.
    bool start(const QStringList& extraArgs = {});
    // The serial device that the simulator serves; empty before `start`.
    QString devicePath() const { return m_devicePath; }
    // Sends one control line and returns its reply line (starting with "OK"
    // or "ERR"); an empty text when no reply came within `timeoutMs`.
    QString command(const QString& line, int timeoutMs = 5000);
    // Ends the program ("quit", then terminate, then kill).
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

private:
    bool readLine(QString& line, int timeoutMs);

    QProcess m_process;
    QByteArray m_pending;
    QString m_devicePath;
    QString m_programName = QStringLiteral("targetsim");
};
