// Many workbench clients at once against the real service program: every
// request of every client is answered, and answered with its own figures,
// also when the clients connect while the service is not accepting (a
// loaded machine that does not schedule it for a moment).
#include "RawWire.h"
#include "ServiceTestSupport.h"

#include "analysisclient/HttpAnalysisService.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

using namespace servicetest;

namespace {

// Sends SIGCONT to a process stopped by the test, however the test ends.
class Resume {
public:
    explicit Resume(qint64 pid) : m_pid(pid) {}
    ~Resume() { resume(); }
    void resume()
    {
        if (m_pid > 0)
            ::kill(pid_t(m_pid), SIGCONT);
        m_pid = 0;
    }

private:
    qint64 m_pid;
};

// Whether every thread of `pid` has stopped. A SIGSTOP reaches a busy
// process's threads one by one: until the last has stopped, the service may
// still accept a connection or two.
bool everyThreadStopped(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return false;
    for (const QString& thread : threads) {
        QFile stat(tasks + QLatin1Char('/') + thread + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        // "tid (name) S ...": the state follows the name, which may hold spaces.
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        if (close < 0 || close + 2 >= line.size() || line.at(close + 2) != 'T')
            return false;
    }
    return true;
}

// Client c's series in round r: four samples c*10 + r .. + 3, so that its
// figures are its own.
TSeries clientSeries(int c, int r)
{
    const double base = c * 10 + r;
    return series({0, 1, 2, 3}, {base, base + 1, base + 2, base + 3}, QStringLiteral("A"));
}

} // namespace

TEST(ServiceLoad, EveryRequestOfManyClientsConnectingAtOnceIsAnswered)
{
    constexpr int CLIENTS = 64;
    constexpr int ROUNDS = 4;
    Sandbox sandbox;
    ASSERT_TRUE(sandbox.isValid());
    ServiceRunner service(sandbox);
    QString why;
    ASSERT_TRUE(service.start(&why)) << qPrintable(why);
    ASSERT_EQ(pendingConnections(service.port), 0) << "the listening socket is not visible to the test";

    ASSERT_EQ(::kill(pid_t(service.pid), SIGSTOP), 0);
    Resume resume(service.pid);
    ASSERT_TRUE(testsupport::waitFor([&] { return everyThreadStopped(service.pid); }, 20000));
    std::mutex mutex;
    QStringList problems;
    int answered = 0;
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; ++c) {
        clients.emplace_back([&, c] {
            // One request, one connection, as the workbench's client makes them.
            HttpAnalysisService http(QStringLiteral("127.0.0.1"), service.port);
            http.setAccess(service.token, service.transferDir);
            for (int r = 0; r < ROUNDS; ++r) {
                const TStats stats = http.computeStats(clientSeries(c, r), TTimeRange());
                const double base = c * 10 + r;
                std::lock_guard<std::mutex> lock(mutex);
                if (stats.valid && stats.totalCount == 4 && stats.min == base && stats.max == base + 3 &&
                    stats.mean == base + 1.5)
                    ++answered;
                else
                    problems << QStringLiteral("client %1 round %2: %3").arg(c).arg(r).arg(http.lastError());
            }
        });
    }
    // The kernel completes every client's connection and keeps it for the
    // service, which serves them all once it runs again.
    EXPECT_TRUE(testsupport::waitFor([&] { return pendingConnections(service.port) >= CLIENTS; }, 20000))
        << "connections held for the stopped service: " << pendingConnections(service.port);
    resume.resume();
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(answered, CLIENTS * ROUNDS);
    EXPECT_TRUE(problems.isEmpty()) << problems.size() << " failed, first: " << qPrintable(problems.value(0));
}
