#pragma once

#include <QDateTime>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class QTimer;
class ServiceProcess;

// Runs the analysis service program KeltaAnalysisService as a child of the
// workbench: starts it on demand with a per-run hand-shake file in the
// private service folder, learns its port, access token and transfer folder
// from that file, checks that it answers, watches it with a heartbeat,
// restarts it after a crash, backs off after repeated failures, and stops
// it when the workbench ends. The child dies with the workbench even when
// the workbench is killed (see ServiceProcess).
//
// Everything runs on the owning thread and blocks it: a start up to about
// 20 s, a stop up to about 6 s, a heartbeat probe up to 2 s.
class ServiceSupervisor : public QObject {
    Q_OBJECT
public:
    // The limits and periods of supervision; tests shorten them.
    struct Timing {
        int startWaitMs = 5000;
        int handshakeWaitMs = 10000;
        int handshakePollMs = 100;
        int probeTimeoutMs = 2000;
        int heartbeatMs = 5000;
        int heartbeatMissLimit = 3;
        int backoffMs = 30000;
        int stableMs = 60000;
        int terminateWaitMs = 3000;
        int killWaitMs = 3000;
    };
    // More failures than this in a row enter the back-off.
    static constexpr int FAILURE_LIMIT = 2;

    explicit ServiceSupervisor(QObject* parent = nullptr);
    ~ServiceSupervisor() override;

    // The program to run; by default "KeltaAnalysisService" beside this one.
    void setProgramPath(const QString& path) { m_programPath = path; }
    QString programPath() const { return m_programPath; }
    // Folders whose files the service may load and export to (passed on its
    // command line at the next start).
    void setDataFolders(const QStringList& folders) { m_dataFolders = folders; }
    QStringList dataFolders() const { return m_dataFolders; }
    void setTiming(const Timing& timing);

    // True when the service is ready, starting it when needed.
    bool ensureRunning();
    bool isRunning() const;
    int port() const { return m_port; }
    QString accessToken() const { return m_token; }
    QString transferFolder() const { return m_transferFolder; }
    qint64 processId() const;
    QString handshakePath() const { return m_handshakePath; }
    QString lastError() const { return m_lastError; }
    // Crashes and failed starts since the service last ran long enough to
    // count as stable.
    int failureCount() const { return m_crashCount; }

    void shutdown();
    void removeHandshakeFile();

signals:
    void serviceStarted(int port);
    void serviceRestarted(const QString& reason);
    void serviceFailed(const QString& message);

private slots:
    void onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onProcessError(QProcess::ProcessError error);
    void onHeartbeat();

private:
    bool startProcess();
    bool waitForHandshake();
    bool readHandshake();
    bool probeHealth(int timeoutMs) const;
    void enterBackoff();
    void failStart(const QString& message);
    // Drops the current process object (killing it when it still runs)
    // without its exit counting as a crash.
    void discardProcess();
    void forgetEndpoint();

    ServiceProcess* m_process = nullptr;
    QString m_programPath;
    QString m_serviceFolder;
    QString m_handshakePath;
    QStringList m_dataFolders;
    Timing m_timing;
    int m_port = 0;
    QString m_token;
    QString m_transferFolder;
    QTimer* m_heartbeatTimer;
    QTimer* m_stableTimer;
    int m_heartbeatMisses = 0;
    int m_crashCount = 0;
    QDateTime m_backoffUntil;
    bool m_stopping = false;
    bool m_starting = false;
    QString m_lastHandshakeWarning;
    QString m_lastError;
};
