// What the service delivers when nobody takes it quickly, over real pipes
// and sockets: console lines wait for a console that is not read in a
// queue of 4 MiB and no more, and at a stop the last replies are written
// as long as one of them goes out within two seconds of the one before.
#include "RawWire.h"
#include "ServiceTestSupport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace servicetest;

namespace {

constexpr qint64 CONSOLE_QUEUE_BYTES = 4 * 1024 * 1024;
constexpr int LINES = 36;

// Reads what the pipe holds now, without waiting.
QByteArray drain(int fd)
{
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return bytes;
        bytes.append(buffer, int(n));
    }
}

// A formula request over the input `name`, whose log line carries
// `expression`.
QByteArray formulaRequest(const ServiceRunner& service, const QString& expression, const QString& name)
{
    const QByteArray body = compact(object({{"expr", expression}, {"inputs", object({{name, seriesJson({0, 1}, {1, 2})}})}}));
    return requestHead("POST", "/api/v1/formula", service.token, "Content-Length: " + QByteArray::number(body.size()) + "\r\n") +
           body;
}

} // namespace

// A console nobody reads (its pipe full and left open) holds lines in a
// queue of 4 MiB: what comes beyond it is dropped, and once the console
// takes lines again a note says how many were not written there. So the
// service's memory stays bounded and its requests go on; a queue without
// that bound, or one of another size, is seen here.
TEST(ServiceOutput, AConsoleNobodyReadsHoldsFourMebibytesOfLinesAndNoMore)
{
    Sandbox sandbox;
    const QString fifo = sandbox.path("output.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ServiceRunner service(sandbox);
    service.process().setProcessChannelMode(QProcess::SeparateChannels);
    service.process().setStandardOutputFile(fifo);
    service.process().setStandardErrorFile(fifo);
    QString why;
    ASSERT_TRUE(service.start(&why)) << qPrintable(why);
    // What the service wrote so far is taken out; then a writer of the
    // test's own fills the pipe, so every later line waits in the queue.
    drain(reader);
    const int filler = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    qint64 filled = 0;
    const QByteArray block(4096, 'x');
    for (ssize_t n; (n = ::write(filler, block.constData(), size_t(block.size()))) > 0;)
        filled += n;
    ASSERT_EQ(errno, EAGAIN) << "the pipe is full";

    // About 6.3 MB of log lines of about 175 KB each (the log keeps 64 Ki
    // characters of a line).
    const QString name = QStringLiteral("电流电压转速温度");
    const QString expression = name + (QLatin1Char('+') + name).repeated(6999);
    const QByteArray request = formulaRequest(service, expression, name);
    for (int i = 0; i < LINES; ++i) {
        RawConnection run(service.port);
        ASSERT_TRUE(run.send(request));
        ASSERT_EQ(statusOf(run.reply(30000)), 200) << "run " << i;
    }

    // The console is read again: what waited comes, then, with the next
    // line queued, the note of what was dropped.
    QByteArray read;
    const QByteArray note = QStringLiteral("[console] 控制台输出受阻，此处 ").toUtf8();
    const QByteArray small = formulaRequest(service, QStringLiteral("a * 2"), QStringLiteral("a"));
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            read += drain(reader);
            if (read.contains(note))
                return true;
            RawConnection run(service.port); // one more line, queued once there is room
            run.send(small);
            run.reply(30000);
            read += drain(reader);
            return read.contains(note);
        },
        60000))
        << read.size() << " bytes read, no note";
    const qint64 before = read.indexOf(note) - filled;
    // What waited: the line the console's writer held when the pipe was full
    // and the queue behind it, within a line of 4 MiB.
    const qint64 line = expression.toUtf8().size();
    EXPECT_GE(before, CONSOLE_QUEUE_BYTES - line) << "the queue held less than 4 MiB";
    EXPECT_LE(before, CONSOLE_QUEUE_BYTES + 2 * line) << "the queue held more than 4 MiB";
    const QRegularExpression dropped(QStringLiteral("控制台输出受阻，此处 (\\d+) 行未输出"));
    const QRegularExpressionMatch match = dropped.match(QString::fromUtf8(read));
    ASSERT_TRUE(match.hasMatch());
    EXPECT_GT(match.captured(1).toInt(), 0);
    EXPECT_EQ(readFile(sandbox.serviceFolder() + "/analysis_service.log").count(QStringLiteral("computeFormula: expr='") + name + "+"), LINES)
        << "the log file keeps every line";

    ASSERT_EQ(::kill(pid_t(service.pid), SIGTERM), 0);
    int exitCode = -2;
    EXPECT_TRUE(service.waitForExit(&exitCode));
    EXPECT_EQ(exitCode, 0);
    ::close(filler);
    ::close(reader);
}

namespace {

// A client with a small receive window: a reply of megabytes reaches it
// only as fast as it reads.
class SlowReader {
public:
    explicit SlowReader(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int window = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~SlowReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool send(const QByteArray& bytes)
    {
        for (int done = 0; done < bytes.size();) {
            const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += int(n);
        }
        return true;
    }
    // Whether the first bytes of a reply have come (the service writes it).
    bool replyStarted() const
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    // Reads the reply at about `bytesPerSecond` until it is whole or the
    // connection ends; whether it came whole.
    bool readWholeReplyAt(int bytesPerSecond)
    {
        QByteArray received;
        int whole = -1; // the reply's size, once its head is read
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            ::poll(&p, 1, 1000);
            char buffer[8192];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return false;
            if (n > 0)
                received.append(buffer, int(n));
            const int end = whole < 0 ? received.indexOf("\r\n\r\n") : -1;
            if (end >= 0) {
                const QByteArray head = received.left(end).toLower();
                const int at = head.indexOf("content-length:");
                whole = end + 4 + head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toInt();
            }
            if (whole >= 0 && received.size() >= whole)
                return statusOf(received) == 200;
            // The pace of a slow client, not a wait for an event.
            const auto due = start + std::chrono::milliseconds(qint64(received.size()) * 1000 / bytesPerSecond);
            std::this_thread::sleep_until(due);
        }
    }

private:
    int m_fd = -1;
};

} // namespace

// At a stop the replies still being written go out as long as each one is
// written within two seconds of the one before: three replies of about
// 4.9 MB (a channel's series) to clients that take 1.2 s each to read them
// end 3.6 s after the stop, all whole. Counting the two seconds from the
// stop would cut the last ones.
TEST(ServiceStop, TheLastRepliesMayTakeTwoSecondsEachFromTheOneBefore)
{
    Sandbox sandbox;
    ServiceRunner service(sandbox);
    QString why;
    ASSERT_TRUE(service.start(&why)) << qPrintable(why);
    // A series reply of about 4.9 MB, sent inline (below 5 MiB): more than
    // the socket's buffers take, so that it is still being written at the
    // stop.
    constexpr int SAMPLES = 260000;
    QVector<double> times(SAMPLES), values(SAMPLES);
    for (int i = 0; i < SAMPLES; ++i) {
        times[i] = 1000000.0 + i;
        values[i] = 0.125 * i;
    }
    ASSERT_TRUE(writeCsv(sandbox.dataDir() + "/series.csv", {"v"}, {values}, times));
    const QString id = service.post("/api/v1/datasets", object({{"uri", sandbox.dataDir() + "/series.csv"}})).data().value("dataset_id").toString();
    ASSERT_FALSE(id.isEmpty());
    const QByteArray request = requestHead("GET", "/api/v1/datasets/" + id + "/channels/v/series", service.token, QByteArray());
    std::vector<std::unique_ptr<SlowReader>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<SlowReader>(service.port));
        ASSERT_TRUE(clients.back()->send(request));
    }
    // Every reply is being written (and held up by its reader).
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            for (const auto& client : clients) {
                if (!client->replyStarted())
                    return false;
            }
            return true;
        },
        60000));
    ASSERT_EQ(::kill(pid_t(service.pid), SIGTERM), 0);
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return readFile(sandbox.serviceFolder() + "/analysis_service.log").contains(QStringLiteral("收到停止信号 SIGTERM")); },
        30000));
    for (size_t i = 0; i < clients.size(); ++i) {
        EXPECT_TRUE(clients[i]->readWholeReplyAt(4 * 1024 * 1024)) << "reply " << i << " was cut";
        if (i == 0) // the others still to be written
            EXPECT_TRUE(processAlive(service.pid)) << "the replies were not due at the stop: nothing was tested";
    }
    int exitCode = -2;
    ASSERT_TRUE(service.waitForExit(&exitCode));
    EXPECT_EQ(exitCode, 0);
}
