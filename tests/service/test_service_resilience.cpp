// The service against other local processes: slow connections that would
// hold its workers, a busy service that must not be taken for a hung one,
// bodies without a token or over the limit however they are framed, and
// files swapped under a name between the check of a request and its open.
#include "RawWire.h"
#include "ServiceTestSupport.h"

#include "analysisclient/ServiceSupervisor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTextStream>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace servicetest;

namespace {

// Resident memory of a process in KiB.
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// How long the slow connections of the test trickle (by hand:
// KELTA_SLOW_CLIENT_SECONDS=20).
int slowClientSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("KELTA_SLOW_CLIENT_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : 3;
}

ServiceSupervisor::Timing watchfulTiming()
{
    ServiceSupervisor::Timing timing;
    timing.heartbeatMs = 200;
    timing.probeTimeoutMs = 500;
    timing.backoffMs = 1500;
    timing.terminateWaitMs = 500;
    return timing;
}

void touch(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

} // namespace

class ServiceUnderSupervision : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sandbox.isValid());
        QDir().mkpath(sandbox.dataDir());
        QDir().mkpath(sandbox.outsideDir());
        QDir().mkpath(gate());
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", sandbox.runtimeDir().toLocal8Bit());
        qputenv("KELTA_TEST_GATE", gate().toLocal8Bit());
        supervisor = std::make_unique<ServiceSupervisor>();
        supervisor->setTiming(watchfulTiming());
        supervisor->setProgramPath(testsupport::binDir() + "/KeltaAnalysisServiceCrashTest");
        supervisor->setDataFolders({sandbox.dataDir()});
    }
    void TearDown() override
    {
        touch(gate() + "/release");
        supervisor.reset();
        qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
        qunsetenv("KELTA_TEST_GATE");
    }
    QString gate() const { return sandbox.path("gate"); }
    int port() const { return supervisor->port(); }
    QString token() const { return supervisor->accessToken(); }

    Sandbox sandbox;
    std::unique_ptr<ServiceSupervisor> supervisor;

private:
    QByteArray m_oldRuntime;
};

TEST_F(ServiceUnderSupervision, SlowConnectionsHoldNoWorkerAndHealthStillAnswers)
{
    constexpr int SLOW = 64;
    QSignalSpy restarted(supervisor.get(), &ServiceSupervisor::serviceRestarted);
    ASSERT_TRUE(supervisor->ensureRunning()) << qPrintable(supervisor->lastError());
    const qint64 pid = supervisor->processId();

    // Each slow client sends one byte of a request head a second.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < SLOW; ++i) {
        slow.push_back(std::make_unique<RawConnection>(port()));
        ASSERT_TRUE(slow.back()->isOpen());
    }
    const QByteArray head = requestHead("POST", "/api/v1/series", QString(), "Content-Length: 10\r\n");
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        for (int b = 0; !stop && b < head.size(); ++b) {
            for (auto& connection : slow)
                connection->send(head.mid(b, 1));
            for (int t = 0; t < 20 && !stop; ++t)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    // /health answers every probe within a second the whole time, and the
    // supervisor's own heartbeat finds it alive.
    QElapsedTimer run;
    run.start();
    int probes = 0;
    qint64 slowest = 0;
    while (run.elapsed() < slowClientSeconds() * 1000) {
        QElapsedTimer probe;
        probe.start();
        RawConnection connection(port());
        ASSERT_TRUE(connection.send(requestHead("GET", "/api/v1/health", QString(), "Connection: close\r\n")));
        const QByteArray reply = connection.reply(1000);
        slowest = std::max(slowest, probe.elapsed());
        EXPECT_EQ(statusOf(reply), 200) << "probe " << probes << " after " << run.elapsed() << " ms";
        ++probes;
        testsupport::waitFor([] { return false; }, 100); // lets the heartbeat run meanwhile
    }
    stop = true;
    trickle.join();
    EXPECT_LT(slowest, 1000);
    EXPECT_GT(probes, slowClientSeconds());
    EXPECT_EQ(restarted.count(), 0);
    EXPECT_EQ(supervisor->processId(), pid);
    EXPECT_EQ(supervisor->failureCount(), 0);
}

TEST_F(ServiceUnderSupervision, ABusyServiceIsKeptAndAStoppedOneReplaced)
{
    QSignalSpy restarted(supervisor.get(), &ServiceSupervisor::serviceRestarted);
    ASSERT_TRUE(supervisor->ensureRunning()) << qPrintable(supervisor->lastError());
    const qint64 pid = supervisor->processId();
    const int servicePort = port();
    const QString serviceToken = token();
    // A long request holds the analysis lock (the gate plays a long load).
    std::atomic<int> runStatus{0};
    std::thread run([&] {
        RawConnection connection(servicePort);
        const QByteArray body = compact(object({{"inputs", object({{"x", seriesJson({0}, {1})}})}}));
        connection.send(requestHead("POST", "/api/v1/algorithms/test.gate/run", serviceToken,
                                    "Content-Length: " + QByteArray::number(body.size()) + "\r\n") +
                        body);
        runStatus = statusOf(connection.reply(60000));
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return QFile::exists(gate() + "/started"); }, 30000));
    // Many heartbeats (200 ms, three misses kill) pass while it is busy: it
    // is not taken for hung.
    EXPECT_FALSE(testsupport::waitFor([&] { return restarted.count() > 0; }, 3000));
    EXPECT_EQ(supervisor->processId(), pid);
    EXPECT_EQ(runStatus, 0);
    // A stopped one is, within the same kind of window.
    ::kill(pid_t(pid), SIGSTOP);
    EXPECT_TRUE(testsupport::waitFor([&] { return restarted.count() == 1; }, 30000));
    EXPECT_NE(supervisor->processId(), pid);
    run.join();
}

TEST_F(ServiceUnderSupervision, BodiesAreRefusedOnTheirHeadAndLimitedHoweverFramed)
{
    ASSERT_TRUE(supervisor->ensureRunning()) << qPrintable(supervisor->lastError());
    const qint64 pid = supervisor->processId();
    const qint64 before = residentKiB(pid);
    ASSERT_GT(before, 0);

    // 64 MB chunked without a token: the 401 comes on the head, before the
    // body is read, and the body never lands in the service's memory.
    {
        RawConnection connection(port());
        ASSERT_TRUE(connection.send(requestHead("POST", "/api/v1/series", QString(), "Transfer-Encoding: chunked\r\n")));
        const QByteArray reply = connection.reply(3000);
        EXPECT_EQ(statusOf(reply), 401) << reply.left(200).constData();
        EXPECT_TRUE(reply.contains("UNAUTHORIZED"));
        const QByteArray piece(1 << 20, ' ');
        int sent = 0;
        while (sent < 64 && connection.send(chunk(piece)))
            ++sent;
        EXPECT_LT(residentKiB(pid) - before, 8 * 1024) << "sent " << sent << " MB";
    }
    // With the token, a chunked body over the limit gets 413 as one with a
    // Content-Length does; a Content-Length over the limit is refused on
    // the head, without waiting for its body.
    {
        RawConnection connection(port());
        QByteArray body = requestHead("POST", "/api/v1/series", token(), "Transfer-Encoding: chunked\r\n");
        const QByteArray piece(1 << 20, ' ');
        bool open = connection.send(body);
        for (int i = 0; open && i < 6; ++i)
            open = connection.send(chunk(piece));
        if (open)
            connection.send("0\r\n\r\n");
        EXPECT_EQ(statusOf(connection.reply(5000)), 413);
    }
    {
        RawConnection connection(port());
        ASSERT_TRUE(connection.send(requestHead("POST", "/api/v1/series", token(), "Content-Length: 5242881\r\n")));
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(statusOf(connection.reply(3000)), 413);
        EXPECT_LT(timer.elapsed(), 3000);
    }
    // A chunked body within the limit is read like any other.
    {
        RawConnection connection(port());
        const QByteArray json = compact(object({{"series", seriesJson({0, 1}, {1, 2})}}));
        ASSERT_TRUE(connection.send(requestHead("POST", "/api/v1/series", token(), "Transfer-Encoding: chunked\r\n") +
                                    chunk(json.left(5)) + chunk(json.mid(5)) + "0\r\n\r\n"));
        const QByteArray reply = connection.reply(5000);
        EXPECT_EQ(statusOf(reply), 200) << reply.constData();
        EXPECT_TRUE(reply.contains("series_id")) << reply.constData();
    }
}

// A file that does not exist yet passes any check by name; what is put in
// its place before the request holds the lock must not be read or written
// through: a link to a file outside, or a FIFO that would block an open.
TEST_F(ServiceUnderSupervision, NothingSwappedInUnderANameIsFollowed)
{
    ASSERT_TRUE(supervisor->ensureRunning()) << qPrintable(supervisor->lastError());
    const QString data = sandbox.dataDir();
    const QString outside = sandbox.outsideDir();
    ASSERT_TRUE(writeCsv(data + "/inside.csv", {"a(V)"}, {{1, 2, 3}}, {0, 1, 2}));
    ASSERT_TRUE(writeCsv(outside + "/secret.csv", {"secret(V)"}, {{4242, 4243, 4244}}, {0, 1, 2}));
    {
        QFile victim(outside + "/victim.csv");
        ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
        victim.write("precious\n");
    }
    const QString dataset = [&] {
        RawConnection connection(port());
        const QByteArray body = compact(object({{"uri", data + "/inside.csv"}}));
        connection.send(requestHead("POST", "/api/v1/datasets", token(), "Content-Length: " + QByteArray::number(body.size()) + "\r\n") + body);
        const QByteArray reply = connection.reply(10000);
        return QString::fromUtf8(reply.mid(reply.indexOf("\"dataset_id\":\"") + 14, 36));
    }();
    ASSERT_EQ(dataset.size(), 36);

    enum class Swap { Link, Fifo };
    struct Case {
        const char* what;
        bool load;
        Swap swap;
    };
    const Case cases[] = {
        {"load, link", true, Swap::Link},
        {"load, FIFO", true, Swap::Fifo},
        {"export, link", false, Swap::Link},
        {"export, FIFO", false, Swap::Fifo},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = data + QStringLiteral("/swapped%1.csv").arg(n++);
        QFile::remove(gate() + "/started");
        QFile::remove(gate() + "/release");
        // The gate holds the lock, as a long request would.
        std::thread run([&] {
            RawConnection connection(port());
            const QByteArray body = compact(object({{"inputs", object({{"x", seriesJson({0}, {1})}})}}));
            connection.send(requestHead("POST", "/api/v1/algorithms/test.gate/run", token(),
                                        "Content-Length: " + QByteArray::number(body.size()) + "\r\n") + body);
            connection.reply(60000);
        });
        ASSERT_TRUE(testsupport::waitFor([&] { return QFile::exists(gate() + "/started"); }, 30000));

        RawConnection request(port());
        const QByteArray body = c.load ? compact(object({{"uri", name}}))
                                       : compact(object({{"dataset_id", dataset}, {"config", object({{"file_path", name}})}}));
        ASSERT_TRUE(request.send(requestHead("POST", c.load ? "/api/v1/datasets" : "/api/v1/export", token(),
                                             "Content-Length: " + QByteArray::number(body.size()) + "\r\n") + body));
        // The service has the whole request (and has looked at the name)
        // while the gate still holds the lock; then the name is swapped.
        EXPECT_TRUE(testsupport::waitFor([&] { return requestConsumed(port(), request.localPort()); }, 10000));
        if (c.swap == Swap::Link)
            ASSERT_TRUE(QFile::link(c.load ? outside + "/secret.csv" : outside + "/victim.csv", name));
        else
            ASSERT_EQ(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
        touch(gate() + "/release");
        run.join();

        const QByteArray reply = request.reply(10000);
        EXPECT_NE(statusOf(reply), -1) << "no reply: the service hangs";
        EXPECT_NE(statusOf(reply), 200) << reply.constData();
        EXPECT_FALSE(reply.contains("4242")) << reply.constData();
        // Nothing outside was read, replaced or added, and the service answers.
        EXPECT_EQ(readFile(outside + "/victim.csv"), QStringLiteral("precious\n"));
        EXPECT_EQ(QDir(outside).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 2);
        RawConnection health(port());
        health.send(requestHead("GET", "/api/v1/health", QString(), "Connection: close\r\n"));
        const QByteArray healthReply = health.reply(2000);
        EXPECT_EQ(statusOf(healthReply), 200);
        EXPECT_TRUE(healthReply.contains("\"dataset_count\":1")) << healthReply.constData();
        QFile::remove(name);
    }
}

TEST_F(ServiceUnderSupervision, ExportNamesWithANulAreRefused)
{
    ASSERT_TRUE(supervisor->ensureRunning()) << qPrintable(supervisor->lastError());
    const QString data = sandbox.dataDir();
    ASSERT_TRUE(writeCsv(data + "/inside.csv", {"a(V)"}, {{1, 2, 3}}, {0, 1, 2}));
    auto post = [&](const char* path, const QJsonObject& json) {
        RawConnection connection(port());
        const QByteArray body = compact(json);
        connection.send(requestHead("POST", path, token(), "Content-Length: " + QByteArray::number(body.size()) + "\r\n") + body);
        return connection.reply(10000);
    };
    const QByteArray loaded = post("/api/v1/datasets", object({{"uri", data + "/inside.csv"}}));
    const QString dataset = QString::fromUtf8(loaded.mid(loaded.indexOf("\"dataset_id\":\"") + 14, 36));
    const QString withNul = data + "/short.csv" + QChar(0) + "tail.csv";
    const QByteArray reply = post("/api/v1/export", object({{"dataset_id", dataset}, {"config", object({{"file_path", withNul}})}}));
    EXPECT_EQ(statusOf(reply), 403) << reply.constData();
    EXPECT_TRUE(reply.contains("PATH_NOT_ALLOWED"));
    EXPECT_FALSE(QFileInfo::exists(data + "/short.csv"));
    // The same name without the NUL is written (so the check above would
    // have seen a file).
    EXPECT_EQ(statusOf(post("/api/v1/export", object({{"dataset_id", dataset}, {"config", object({{"file_path", data + "/short.csv"}})}}))), 200);
    EXPECT_TRUE(QFileInfo::exists(data + "/short.csv"));
}
