// ServiceSupervisor with the real service program: start on demand, the
// hand-shake, health and heartbeat, restarts with back-off, stop, the
// service ending with its workbench, and a crash inside an algorithm that
// leaves a report and is survived.
#include "ServiceTestSupport.h"

#include "analysisclient/HttpAnalysisService.h"
#include "analysisclient/ServiceSupervisor.h"
#include "servicelink/ServiceFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace servicetest;

namespace {

// Short times keep the tests quick; fields not set here keep their defaults. The back-off must
// outlast the calls made right after a failure, yet end well within the 10 seconds the tests allow
// for it. Its 1500 ms appear as "1s" in the message, since only whole seconds are shown.
ServiceSupervisor::Timing fastTiming()
{
    ServiceSupervisor::Timing timing;
    timing.heartbeatMs = 200;
    timing.probeTimeoutMs = 300;
    timing.backoffMs = 1500;
    timing.terminateWaitMs = 500;
    return timing;
}

QString writeScript(const Sandbox& sandbox, const QString& name, const QString& body)
{
    const QString path = sandbox.path(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n" + body.toUtf8() + "\n");
    // Closing writes out the buffered text and must come before the script is run: Linux refuses
    // to execute a file that is still open for writing.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace

// Each test gets a sandbox and a supervisor of its own. The supervisor runs inside the test
// process, so the sandbox reaches it through the environment of this process, which is changed for
// the length of the test.
class Supervisor : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sandbox.isValid());
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        // Must be set before the supervisor is made: its handshakePath() lies in the sandbox's
        // service folder even before the first start.
        qputenv("XDG_RUNTIME_DIR", sandbox.runtimeDir().toLocal8Bit());
        supervisor = std::make_unique<ServiceSupervisor>();
        supervisor->setTiming(fastTiming());
    }
    void TearDown() override
    {
        // The supervisor goes first, while the environment still names the sandbox its service was
        // started in.
        supervisor.reset();
        qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    }

    // The port, token and transfer folder are read at the moment of the call. A restart brings a
    // new token, so tests ask for a new client afterwards and do not keep an old one.
    std::unique_ptr<HttpAnalysisService> client() const
    {
        auto c = std::make_unique<HttpAnalysisService>("127.0.0.1", supervisor->port());
        c->setAccess(supervisor->accessToken(), supervisor->transferFolder());
        return c;
    }
    // Kills the service and waits for the supervisor to notice.
    void killService(int signal = SIGKILL) { ::kill(pid_t(supervisor->processId()), signal); }

    Sandbox sandbox;
    std::unique_ptr<ServiceSupervisor> supervisor;

private:
    QByteArray m_oldRuntime;
};

TEST_F(Supervisor, StartsTheServiceOnFirstNeedAndKnowsHowToReachIt)
{
    // The spies must exist before the start, or a signal sent during ensureRunning() would be
    // missed.
    QSignalSpy started(supervisor.get(), &ServiceSupervisor::serviceStarted);
    QSignalSpy restarted(supervisor.get(), &ServiceSupervisor::serviceRestarted);
    EXPECT_FALSE(supervisor->isRunning());
    EXPECT_EQ(supervisor->processId(), 0);
    // The uuid in the name gives each supervisor a file of its own, distinct from the default name
    // used by a service started without arguments.
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(sandbox.serviceFolder()) +
                                   "/analysis_service_handshake_[0-9a-f-]{36}\\.json$")
                    .match(supervisor->handshakePath())
                    .hasMatch())
        << qPrintable(supervisor->handshakePath());

    ASSERT_TRUE(supervisor->ensureRunning()) << qPrintable(supervisor->lastError());
    EXPECT_TRUE(supervisor->isRunning());
    // Asserted, not just expected, because the next line reads the first recorded signal and there
    // must be one.
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.at(0).at(0).toInt(), supervisor->port());
    EXPECT_TRUE(QFileInfo(supervisor->transferFolder()).isDir());
    const auto service = client();
    EXPECT_TRUE(service->verifyVersion()) << qPrintable(service->lastError());
    EXPECT_TRUE(service->isAvailable());
    EXPECT_EQ(service->listAlgorithms().size(), 5) << qPrintable(service->lastError());

    // Ready: no second start.
    const qint64 pid = supervisor->processId();
    EXPECT_TRUE(supervisor->ensureRunning());
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(supervisor->processId(), pid);

    // Copied before the stop, so that the check does not depend on what the supervisor reports
    // once its service is gone.
    const QString transfer = supervisor->transferFolder();
    supervisor->shutdown();
    EXPECT_FALSE(supervisor->isRunning());
    EXPECT_FALSE(processAlive(pid));
    EXPECT_FALSE(QFileInfo::exists(transfer));
    // The result is dropped on purpose: this gives a mistaken restart 500 ms to appear, more than
    // two heartbeats of 200 ms.
    testsupport::waitFor([&] { return restarted.count() > 0; }, 500);
    EXPECT_EQ(restarted.count(), 0); // a requested stop is no crash
    // The service took its hand-shake file along: no port and token of a
    // service that is gone are left for anyone to find.
    EXPECT_FALSE(QFile::exists(supervisor->handshakePath()));
}

TEST_F(Supervisor, KilledServiceIsRestartedUntilItKeepsCrashing)
{
    QSignalSpy restarted(supervisor.get(), &ServiceSupervisor::serviceRestarted);
    QSignalSpy failed(supervisor.get(), &ServiceSupervisor::serviceFailed);
    // The kills below need a running service. Without one processId() is 0, and kill() with pid 0
    // signals the whole process group of the test.
    ASSERT_TRUE(supervisor->ensureRunning()) << qPrintable(supervisor->lastError());
    // The first two crashes each lead to a restart; the third, after the loop, leads to the
    // back-off instead.
    for (int crash = 1; crash <= 2; ++crash) {
        // The count survives a successful restart: it is 0 before the first kill and 1 before the
        // second. Only a run that lasts long enough clears it.
        EXPECT_EQ(supervisor->failureCount(), crash - 1);
        SCOPED_TRACE(crash);
        const qint64 pid = supervisor->processId();
        const QString token = supervisor->accessToken();
        const QString transfer = supervisor->transferFolder();
        killService();
        // killService() merely sends the signal; this is where the test waits for the supervisor
        // to notice and have a new service ready.
        ASSERT_TRUE(testsupport::waitFor([&] { return restarted.count() == crash; }, 30000));
        // The 1 is QProcess::CrashExit, the status Qt gives a process ended by a signal. Only the
        // start of the text is compared, so what follows it may vary.
        EXPECT_TRUE(restarted.last().at(0).toString().startsWith(QStringLiteral("服务进程异常退出（status=1")))
            << qPrintable(restarted.last().at(0).toString());
        EXPECT_TRUE(supervisor->isRunning());
        EXPECT_NE(supervisor->processId(), pid);
        EXPECT_NE(supervisor->accessToken(), token);
        // SIGKILL left the old service no chance to tidy up, so its folder must have been removed
        // from outside.
        EXPECT_FALSE(QFileInfo::exists(transfer));
        EXPECT_TRUE(client()->isAvailable());
    }
    const qint64 pid = supervisor->processId();
    killService();
    ASSERT_TRUE(testsupport::waitFor([&] { return failed.count() == 1; }, 30000));
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("服务连续崩溃 3 次，退避 1s"));
    EXPECT_EQ(restarted.count(), 2);
    EXPECT_FALSE(supervisor->isRunning());
    // During the back-off nothing is tried.
    EXPECT_FALSE(supervisor->ensureRunning());
    // The message goes on with the time at which the back-off ends, so only its fixed beginning
    // can be compared.
    EXPECT_TRUE(supervisor->lastError().startsWith(QStringLiteral("服务连续崩溃，退避中（至 "))) << qPrintable(supervisor->lastError());
    EXPECT_EQ(supervisor->processId(), 0);
    // After it, the next need starts the service again.
    ASSERT_TRUE(testsupport::waitFor([&] { return supervisor->ensureRunning(); }, 10000));
    // The wait above keeps calling ensureRunning(), which fails until the 1500 ms are over and
    // then starts a service; the pid must differ from that of the last one killed.
    EXPECT_NE(supervisor->processId(), pid);
}

TEST_F(Supervisor, ARunThatLastedResetsTheCrashCount)
{
    ServiceSupervisor::Timing timing = fastTiming();
    // A run of 300 ms now counts as stable, so the test need not wait for the default time.
    timing.stableMs = 300;
    supervisor->setTiming(timing);
    QSignalSpy restarted(supervisor.get(), &ServiceSupervisor::serviceRestarted);
    QSignalSpy failed(supervisor.get(), &ServiceSupervisor::serviceFailed);
    ASSERT_TRUE(supervisor->ensureRunning());
    // Four crashes are one more than the three in a row that bring on the back-off, so the loop
    // completes only if the count is cleared in between.
    for (int crash = 1; crash <= 4; ++crash) {
        // Waiting for 0 lets each run last long enough before it is killed. Killing sooner would
        // add to the count: 1, 2, then failure at 3.
        ASSERT_TRUE(testsupport::waitFor([&] { return supervisor->failureCount() == 0; }, 10000)) << crash;
        killService();
        ASSERT_TRUE(testsupport::waitFor([&] { return restarted.count() == crash; }, 30000)) << crash;
        // Normally 1 right after the restart, but the new run may already have been stable for 300
        // ms, which makes 0 equally correct.
        EXPECT_LE(supervisor->failureCount(), 1);
    }
    EXPECT_EQ(failed.count(), 0);
}

TEST_F(Supervisor, HeartbeatKillsAHungServiceAndStartsAnother)
{
    QSignalSpy restarted(supervisor.get(), &ServiceSupervisor::serviceRestarted);
    ASSERT_TRUE(supervisor->ensureRunning());
    const qint64 pid = supervisor->processId();
    // A stopped process does not exit and its port stays open, so no process end is reported; only
    // unanswered heartbeats can give it away.
    killService(SIGSTOP);
    ASSERT_TRUE(testsupport::waitFor([&] { return restarted.count() == 1; }, 30000));
    EXPECT_NE(supervisor->processId(), pid);
    // SIGKILL ends even a stopped process. The old one is waited for separately, as its end need
    // not coincide with the restart signal.
    EXPECT_TRUE(testsupport::waitFor([&] { return !processAlive(pid); }, 10000));
    EXPECT_TRUE(client()->isAvailable());
}

TEST_F(Supervisor, ShutdownKillsAServiceThatIgnoresTheRequest)
{
    QSignalSpy restarted(supervisor.get(), &ServiceSupervisor::serviceRestarted);
    ASSERT_TRUE(supervisor->ensureRunning());
    const qint64 pid = supervisor->processId();
    killService(SIGSTOP); // a stopped process does not act on SIGTERM
    QElapsedTimer timer;
    timer.start();
    supervisor->shutdown();
    // The supervisor waits 500 ms for the polite request and then has to kill; the limit of 5
    // seconds leaves room for a slow machine.
    EXPECT_LT(timer.elapsed(), 5000);
    // Checked without a wait: shutdown() may return only once the process is really gone.
    EXPECT_FALSE(processAlive(pid));
    EXPECT_FALSE(supervisor->isRunning());
    testsupport::waitFor([&] { return restarted.count() > 0; }, 500);
    EXPECT_EQ(restarted.count(), 0);
}

TEST_F(Supervisor, StartFailuresSayWhy)
{
    ServiceSupervisor::Timing timing = fastTiming();
    // This value appears in the expected time-out messages below, so both have to change together.
    timing.handshakeWaitMs = 1000;
    supervisor->setTiming(timing);
    const QString root = sandbox.serviceFolder() + "/transfer";
    // The folder named in the faked hand-shake files really exists, so a missing folder cannot be
    // the reason for a failure.
    QDir().mkpath(root + "/svc_1_x");
    // A hand-shake file as the service would write it, with a pid and an api
    // version of the script's choosing and a port nothing listens on.
    const auto handshake = [&](const QString& pid, const QString& api) {
        // The supervisor passes the option and then the path, so "$2" is the file to write; the
        // umask makes it private. With exec, sleep takes over the shell's process, so the pid
        // written as $$ stays right and ending that process leaves no child behind. QString::arg()
        // fills only the numbered places and leaves each %s to printf.
        return QStringLiteral("umask 077\nprintf '{\"api_version\":\"%s\",\"pid\":%s,\"port\":1,\"token\":\"t\","
                              "\"transfer_dir\":\"%s\",\"version\":\"1.0.0\"}' \"%1\" %2 \"%3\" > \"$2\"\n"
                              "exec sleep 30")
            .arg(api, pid, root + "/svc_1_x");
    };
    struct Case {
        const char* what;
        QString program;
        QString error;
    };
    // A wrong pid or api version is not reported as such: the file is passed over and the wait
    // runs out. Only the last case gets past the file, and then fails because nothing answers on
    // port 1.
    const Case cases[] = {
        {"no program", sandbox.path("missing"), "服务程序不存在: " + sandbox.path("missing")},
        {"exits at once", writeScript(sandbox, "exit3", "exit 3"), "服务进程启动后立即退出（exitCode=3）"},
        {"never writes", writeScript(sandbox, "silent", "exec sleep 30"), "握手文件等待超时（1000 ms）"},
        {"another pid", writeScript(sandbox, "otherpid", handshake("1", "1")), "握手文件等待超时（1000 ms）"},
        {"another api", writeScript(sandbox, "otherapi", handshake("$$", "2")), "握手文件等待超时（1000 ms）"},
        {"no answer", writeScript(sandbox, "mute", handshake("$$", "1")), "服务健康探测失败（port=1）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new supervisor starts with no failures counted; with a shared one the third case would
        // already set off the back-off and change the messages.
        supervisor = std::make_unique<ServiceSupervisor>();
        supervisor->setTiming(timing);
        supervisor->setProgramPath(c.program);
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_FALSE(supervisor->ensureRunning());
        EXPECT_EQ(supervisor->lastError(), c.error);
        EXPECT_LT(elapsed.elapsed(), 10000);
        EXPECT_EQ(supervisor->processId(), 0); // nothing left running
    }
    // The third failure in a row backs off.
    QSignalSpy failed(supervisor.get(), &ServiceSupervisor::serviceFailed);
    // This is still the supervisor of the last case, with one failure behind it. These two calls
    // bring it to three, and the fourth attempt below is refused because the 1500 ms have not
    // passed.
    EXPECT_FALSE(supervisor->ensureRunning());
    EXPECT_FALSE(supervisor->ensureRunning());
    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(supervisor->lastError().startsWith(QStringLiteral("服务连续崩溃 3 次")));
    EXPECT_FALSE(supervisor->ensureRunning());
    EXPECT_TRUE(supervisor->lastError().startsWith(QStringLiteral("服务连续崩溃，退避中")));
}

// A service whose first answer comes later than a heartbeat's must (a loaded
// machine, its libraries still loading) is started, not failed: a stand-in
// binds its port and writes its hand-shake file at once, then takes a while
// before it serves.
TEST_F(Supervisor, AFirstAnswerSlowerThanAHeartbeatsStillStartsTheService)
{
    const QString transfer = sandbox.serviceFolder() + "/transfer/svc_1_slow";
    QDir().mkpath(transfer);
    const QString program = sandbox.path("slow_service");
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The interpreter line must be the very first bytes of the file, so the text begins right
    // after the opening bracket. The script listens before it sleeps: connections made meanwhile
    // are queued, not refused, and just get no answer for a second, well over the 300 ms allowed
    // to a heartbeat.
    file.write(QStringLiteral(R"(#!/usr/bin/python3
import json, os, socket, sys, time
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
handshake = {"api_version": "1", "pid": os.getpid(), "port": server.getsockname()[1], "token": "t",
             "transfer_dir": "%1", "version": "1.0.0"}
fd = os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
os.write(fd, json.dumps(handshake).encode())
os.close(fd)
time.sleep(1.0)
body = b'{"ok":true,"data":{"status":"ok"}}'
while True:
    connection, _ = server.accept()
    connection.recv(65536)
    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                       b"Content-Length: %d\r\n\r\n" % len(body) + body)
    connection.close()
)")
                   .arg(transfer)
                   .toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    supervisor->setProgramPath(program);

    ASSERT_TRUE(supervisor->ensureRunning()) << qPrintable(supervisor->lastError());
    EXPECT_TRUE(supervisor->isRunning());
}

TEST_F(Supervisor, TheServiceEndsWithItsWorkbench)
{
    QProcess workbench;
    // The probe is a separate process, so it is given the sandbox's environment explicitly.
    workbench.setProcessEnvironment(sandbox.environment());
    workbench.start(testsupport::binDir() + "/service_parent_probe", QStringList());
    ASSERT_TRUE(workbench.waitForStarted(10000));
    QByteArray line;
    ASSERT_TRUE(testsupport::waitFor([&] {
        // The line may arrive in pieces, so output is collected until a line break is seen.
        // Checking the state too ends the wait early if the probe dies without printing.
        line += workbench.readAllStandardOutput();
        return line.contains('\n') || workbench.state() == QProcess::NotRunning;
    }, 30000));
    ASSERT_TRUE(line.startsWith("SERVICE_PID ")) << line.constData();
    // "SERVICE_PID " is 12 characters long, so a line "SERVICE_PID 4321" with its line break gives
    // 4321 once trimmed.
    const qint64 service = line.mid(12).trimmed().toLongLong();
    ASSERT_TRUE(processAlive(service));
    // SIGKILL runs no destructor in the probe, so the supervisor cannot stop the service; it has
    // to end without being asked.
    workbench.kill(); // no chance to clean up
    workbench.waitForFinished(10000);
    EXPECT_TRUE(testsupport::waitFor([&] { return !processAlive(service); }, 10000));
}

TEST_F(Supervisor, ACrashInAnAlgorithmLeavesAReportAndIsSurvived)
{
    // This program offers the test.echo and test.null_deref algorithms used below. The path must
    // be set before the first start.
    supervisor->setProgramPath(testsupport::binDir() + "/KeltaAnalysisServiceCrashTest");
    QSignalSpy restarted(supervisor.get(), &ServiceSupervisor::serviceRestarted);
    ASSERT_TRUE(supervisor->ensureRunning()) << qPrintable(supervisor->lastError());
    const QMap<QString, TSeries> inputs{{"input", series({0, 1}, {3, 4})}};
    EXPECT_TRUE(client()->runAlgorithm("test.echo", inputs, {}, QString()).success);
    // Taken before the crash, because the restart replaces the pid and the report carries the old
    // one.
    const qint64 pid = supervisor->processId();

    const TAlgorithmResult crashed = client()->runAlgorithm("test.null_deref", inputs, {}, QString());
    EXPECT_FALSE(crashed.success);
    // The process dies before it can reply, so the client sees a broken connection and reports a
    // network failure, not an error from the algorithm.
    EXPECT_TRUE(crashed.errorMessage.contains(QStringLiteral("网络失败"))) << qPrintable(crashed.errorMessage);
    ASSERT_TRUE(testsupport::waitFor([&] { return restarted.count() == 1; }, 30000));

    const QString crashFolder = sandbox.serviceFolder() + "/crash";
    const QStringList reports = QDir(crashFolder).entryList(QDir::Files);
    // The restart signal has already come, so this also shows that starting the new service added
    // no report of its own.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^analysis_service_\\d{8}_\\d{6}_%1\\.txt$").arg(pid))
                    .match(reports.first())
                    .hasMatch())
        << qPrintable(reports.first());
    const QString report = readFile(crashFolder + "/" + reports.first());
    EXPECT_TRUE(report.contains("signal: 11 (SIGSEGV)")) << qPrintable(report);
    EXPECT_TRUE(report.contains("fault address: 0x0"));
    EXPECT_TRUE(report.contains(QStringLiteral("pid: %1").arg(pid)));
    EXPECT_TRUE(report.contains("backtrace:\n"));
    QString why;
    EXPECT_TRUE(ServiceFolder::isPrivateFile(crashFolder + "/" + reports.first(), &why)) << qPrintable(why);
    // The new service serves.
    EXPECT_TRUE(client()->runAlgorithm("test.echo", inputs, {}, QString()).success);
}
