// The service's connections under load and against hostile local clients,
// over real sockets: a burst of requests queued behind a long one is
// answered whole while the status routes stay reachable, every client of a
// burst far beyond the connections it holds is answered, clients that
// trickle their requests cannot keep version and health from answering, and
// chunked trailers count toward the head limit without ending the service.
#include "RawWire.h"
#include "ServiceTestSupport.h"
#include "TricklingClients.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QSet>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace servicetest;

namespace {

// Requests the service works on at once, and the connections it keeps
// beside them for the status routes.
constexpr int REQUEST_SLOTS = 512;
constexpr int STATUS_RESERVE = 8;

QString testProgram() { return testsupport::binDir() + QStringLiteral("/KeltaAnalysisServiceCrashTest"); }

void touch(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

// `condition` looked at every 50 ms (it reads the kernel's socket table).
bool waitForSlowly(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer since;
    since.start();
    bool held = false;
    testsupport::waitFor(
        [&] {
            if (since.elapsed() < 50)
                return false;
            since.restart();
            held = condition();
            return held;
        },
        timeoutMs);
    return held;
}

// A service of the test build, whose gate plays a long request.
class TestService {
public:
    TestService() : runner(sandbox)
    {
        QProcessEnvironment env = sandbox.environment();
        env.insert(QStringLiteral("KELTA_TEST_GATE"), gate());
        runner.process().setProcessEnvironment(env);
        QDir().mkpath(gate());
    }
    bool start(QString* why) { return runner.start(why, {}, testProgram()); }
    QString gate() const { return sandbox.path(QStringLiteral("gate")); }
    int port() const { return runner.port; }
    QString token() const { return runner.token; }
    bool running() { return runner.process().state() == QProcess::Running; }
    // A status route asked on a connection of its own.
    int probe(const char* path, int timeoutMs)
    {
        RawConnection connection(port());
        connection.send(requestHead("GET", QLatin1String(path), QString(), "Connection: close\r\n"));
        return statusOf(connection.reply(timeoutMs));
    }

    Sandbox sandbox;
    ServiceRunner runner;
};

} // namespace

// A long request holds the analysis lock while hundreds of others queue
// behind it: together they take every request slot, which left the server
// with nothing to wait for and ended it. Now every one of them is answered
// once the lock is free, version and health answer meanwhile, and a request
// beyond the slots is told the service is busy.
TEST(ServiceConnections, ABurstBehindALongRequestIsAnsweredWhole)
{
    constexpr int BURST = REQUEST_SLOTS - 1; // beside the long request
    ASSERT_GE(raiseOpenFileLimit(4096), 2 * REQUEST_SLOTS);
    TestService service;
    QString why;
    ASSERT_TRUE(service.start(&why)) << qPrintable(why);

    RawConnection longRun(service.port());
    const QByteArray body = compact(object({{"inputs", object({{"x", seriesJson({0}, {1})}})}}));
    ASSERT_TRUE(longRun.send(requestHead("POST", "/api/v1/algorithms/test.gate/run", service.token(),
                                         "Content-Length: " + QByteArray::number(body.size()) + "\r\n") + body));
    ASSERT_TRUE(testsupport::waitFor([&] { return QFile::exists(service.gate() + "/started"); }, 30000));

    std::vector<std::unique_ptr<RawConnection>> burst;
    QSet<int> ports;
    for (int i = 0; i < BURST; ++i) {
        burst.push_back(std::make_unique<RawConnection>(service.port()));
        ASSERT_TRUE(burst.back()->send(requestHead("GET", "/api/v1/datasets", service.token(), "Connection: close\r\n")));
        ports.insert(burst.back()->localPort());
    }
    // The service has read every request of the burst; they all wait for
    // the lock.
    ASSERT_TRUE(waitForSlowly([&] { return consumedRequests(service.port(), ports).size() == ports.size(); }, 120000))
        << consumedRequests(service.port(), ports).size() << " of " << BURST << " read";

    // Every request slot works: the status routes still answer, and one
    // more request is told at once that the service is busy.
    EXPECT_EQ(service.probe("/api/v1/health", 30000), 200);
    EXPECT_EQ(service.probe("/api/v1/version", 30000), 200);
    {
        RawConnection extra(service.port());
        extra.send(requestHead("GET", "/api/v1/datasets", service.token(), "Connection: close\r\n"));
        const QByteArray reply = extra.reply(30000);
        EXPECT_EQ(statusOf(reply), 503) << reply.constData();
        EXPECT_TRUE(reply.contains("\"SERVICE_BUSY\"")) << reply.constData();
    }

    touch(service.gate() + "/release");
    int answered = 0;
    for (const auto& connection : burst) {
        const QByteArray reply = connection->reply(60000);
        answered += statusOf(reply) == 200 && reply.contains("\"dataset_count\":0") ? 1 : 0;
    }
    EXPECT_EQ(answered, BURST);
    EXPECT_EQ(statusOf(longRun.reply(60000)), 200);
    EXPECT_EQ(service.probe("/api/v1/health", 30000), 200);
    EXPECT_TRUE(service.running());
}

// A thousand clients connect at once, each with one request sent whole, far
// more than the connections the service holds: the service evicted
// connections that had not had their heads read to make room, closing them
// without a word (also some whose requests it had read and then worked on),
// and took the whole kernel queue that way. Now every client is answered,
// with its result or with 503 "SERVICE_BUSY"; none is closed unanswered or
// reset, round after round, whether the clients send as soon as they are
// connected or only once the service holds their connections.
TEST(ServiceConnections, EveryClientOfABurstIsAnswered)
{
    constexpr int CLIENTS = 1000;
    constexpr int ROUNDS = 5;
    ASSERT_GE(raiseOpenFileLimit(4096), CLIENTS + 512);
    Sandbox sandbox;
    ServiceRunner service(sandbox);
    QString why;
    ASSERT_TRUE(service.start(&why)) << qPrintable(why);

    auto post = [&](const char* path, const QJsonObject& json) {
        const QByteArray body = compact(json);
        return requestHead("POST", QLatin1String(path), service.token,
                           "Connection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\n") +
               body;
    };
    const QJsonObject x = seriesJson({0, 1, 2, 3}, {1, 2, 3, 4});
    const QVector<QByteArray> kinds{post("/api/v1/stats", object({{"series", x}})),
                                    post("/api/v1/formula", object({{"expr", "2*x"}, {"inputs", object({{"x", x}})}}))};
    QVector<QByteArray> requests;
    for (int i = 0; i < CLIENTS; ++i)
        requests << kinds[i % kinds.size()];

    const QMap<int, const char*> names{{NotConnected, "not connected"}, {ClosedUnanswered, "closed unanswered"},
                                       {Reset, "reset"},                {PartReply, "part of a reply"},
                                       {TimedOut, "no reply in time"}};
    int served = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        QMap<int, int> ends; // status or BurstEnd -> clients
        const BurstSend send = round % 2 == 0 ? BurstSend::AtOnce : BurstSend::AfterTheServiceTookThem;
        for (const int end : burst(service.port, requests, send, 120000))
            ++ends[end];
        served += ends.value(200);
        QStringList seen;
        for (auto it = ends.cbegin(); it != ends.cend(); ++it)
            seen << QStringLiteral("%1: %2")
                        .arg(names.contains(it.key()) ? QString::fromLatin1(names.value(it.key())) : QString::number(it.key()))
                        .arg(it.value());
        EXPECT_EQ(ends.value(200) + ends.value(503), CLIENTS) << "round " << round << ": " << qPrintable(seen.join(", "));
    }
    EXPECT_GT(served, 0);
    EXPECT_EQ(service.get("/api/v1/health", Token::None).status, 200);
    EXPECT_EQ(service.process().state(), QProcess::Running);
}

// A connection whose head is read whole is never given up, also when it
// was chosen to make room just before its head came whole: the test build
// holds the eviction until the head is in. That connection is answered, and
// the one that has waited longest after it goes in its place (answered
// 503), so the room is made all the same: clients that come later are
// served while every other connection still waits for its head.
TEST(ServiceConnections, AHeadReadWholeIsNeverEvictedAndTheNextOneGoesInItsPlace)
{
    constexpr int PLACES = REQUEST_SLOTS + STATUS_RESERVE;
    ASSERT_GE(raiseOpenFileLimit(4096), 2 * PLACES);
    Sandbox sandbox;
    ServiceRunner service(sandbox);
    const QString hold = sandbox.path(QStringLiteral("hold"));
    ASSERT_TRUE(QDir().mkpath(hold));
    QProcessEnvironment env = sandbox.environment();
    env.insert(QStringLiteral("KELTA_TEST_EVICTION_HOLD"), hold);
    service.process().setProcessEnvironment(env);
    QString why;
    ASSERT_TRUE(service.start(&why, {}, testProgram())) << qPrintable(why);
    touch(hold + "/hold");

    // Every place is taken by a client that has sent part of its head; the
    // first has waited longest. Their heads end with a blank line. Every
    // client keeps its connection after its reply, so every place stays
    // taken.
    const QByteArray head = requestHead("GET", "/api/v1/version", QString(), QByteArray());
    const QByteArray partOfHead = head.chopped(2);
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < PLACES; ++i) {
        waiting.push_back(std::make_unique<RawConnection>(service.port));
        ASSERT_TRUE(waiting.back()->send(partOfHead)) << "client " << i;
    }
    ASSERT_TRUE(waitForSlowly([&] { return pendingConnections(service.port) == 0; }, 60000));

    // A newcomer: the first is chosen to make room, and its eviction held.
    RawConnection newcomer(service.port);
    ASSERT_TRUE(newcomer.send(head));
    ASSERT_TRUE(testsupport::waitFor([&] { return QFile::exists(hold + "/held"); }, 30000));
    EXPECT_EQ(statusOf(newcomer.reply(30000)), 200);
    // Its head comes whole before the eviction is carried out: it is served.
    ASSERT_TRUE(waiting[0]->send("\r\n"));
    const QByteArray first = waiting[0]->reply(30000);
    EXPECT_EQ(statusOf(first), 200) << first.constData();

    // The next one waiting goes in its place once evictions go on.
    QFile::remove(hold + "/hold");
    const QByteArray second = waiting[1]->reply(30000);
    EXPECT_EQ(statusOf(second), 503) << second.constData();
    EXPECT_TRUE(second.contains("\"SERVICE_BUSY\"")) << second.constData();
    // Room for the next client is made the same way.
    RawConnection later(service.port);
    ASSERT_TRUE(later.send(head));
    EXPECT_EQ(statusOf(later.reply(30000)), 200);
    const QByteArray third = waiting[2]->reply(30000);
    EXPECT_EQ(statusOf(third), 503) << third.constData();
    // No other went: the next one in line is answered when its head comes.
    ASSERT_TRUE(waiting[3]->send("\r\n"));
    EXPECT_EQ(statusOf(waiting[3]->reply(30000)), 200);
}

// Local programs without the token hold every connection by sending their
// requests a byte at a time on kept-alive connections (never slow enough for
// the request deadline to close them), and connect again when closed. The
// supervisor's health probes and a version check still get through, because
// a new client takes the place of the connection that has waited longest
// for its head.
TEST(ServiceConnections, TricklingClientsCannotKeepVersionAndHealthFromAnswering)
{
    constexpr int TRICKLING = 600;
    ASSERT_GE(raiseOpenFileLimit(4096), 2 * TRICKLING);
    TestService service;
    QString why;
    ASSERT_TRUE(service.start(&why)) << qPrintable(why);

    TricklingClients trickling(service.port(), TRICKLING);
    ASSERT_GT(trickling.initiallyConnected(), REQUEST_SLOTS + STATUS_RESERVE);
    // The service holds as many connections as it takes: the rest wait in
    // the kernel's queue.
    ASSERT_TRUE(waitForSlowly([&] { return pendingConnections(service.port()) > 0; }, 60000));

    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(service.probe("/api/v1/health", 30000), 200) << "probe " << i;
    EXPECT_EQ(service.probe("/api/v1/version", 30000), 200);
    EXPECT_TRUE(service.running());
}

// Trailer fields of a chunked body count with the head toward its limit
// (431), whether one field is too long or many are together; what the
// parser cannot hold never reaches memory, and no error of the parser ends
// the service. A trailer within the limit is read and ignored.
TEST(ServiceConnections, TrailersCountTowardTheHeadLimitAndNeverEndTheService)
{
    Sandbox sandbox;
    ServiceRunner service(sandbox);
    QString why;
    ASSERT_TRUE(service.start(&why)) << qPrintable(why);

    auto fields = [](int count, int size) {
        QByteArray trailers;
        for (int i = 0; i < count; ++i)
            trailers += "X-Trailer-" + QByteArray::number(i) + ": " + QByteArray(size, 'a') + "\r\n";
        return trailers;
    };
    struct Case {
        const char* what;
        QByteArray trailers;
        int status;
    };
    const Case cases[] = {
        {"one field of 70,000 bytes", fields(1, 70000), 431},
        {"four fields of 8,000 bytes", fields(4, 8000), 431},
        {"300 fields of 8,000 bytes", fields(300, 8000), 431},
        {"a small trailer", fields(1, 10), 200},
    };
    const QByteArray json = compact(object({{"series", seriesJson({0, 1}, {1, 2})}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection connection(service.port);
        // The service may answer before it has all of it.
        connection.sendUnlessAnswered(requestHead("POST", "/api/v1/series", service.token, "Transfer-Encoding: chunked\r\n") +
                                      chunk(json) + "0\r\n" + c.trailers + "\r\n");
        const QByteArray reply = connection.reply(30000);
        EXPECT_EQ(statusOf(reply), c.status) << reply.left(300).constData();
        EXPECT_EQ(service.get("/api/v1/health", Token::None).status, 200);
    }
    EXPECT_EQ(service.healthCount("series_count"), 1);
    EXPECT_EQ(service.process().state(), QProcess::Running);
}

namespace {

// `head` (a request head without its empty last line) padded with fields
// to `size` bytes in all, empty line included: one field, or fields of
// `fieldBytes` bytes each and one of what is left.
QByteArray paddedHead(QByteArray head, int size, int fieldBytes)
{
    head.chop(2); // the empty line
    for (int i = 0; size - head.size() - 2 > 0; ++i) {
        const QByteArray name = "X-Pad-" + QByteArray::number(i) + ": ";
        const int left = size - head.size() - 2;
        const int take = fieldBytes > 0 && left >= 2 * fieldBytes ? fieldBytes : left;
        head += name + QByteArray(std::max(0, take - name.size() - 2), 'a') + "\r\n";
    }
    return head + "\r\n";
}

} // namespace

// A request whose body's length its head does not tell (a Transfer-Encoding
// that does not end in "chunked" or names it twice, one beside a
// Content-Length or on HTTP/1.0) is answered 400 and its connection closed:
// its body, here a whole request of its own, is never read as a request.
// One that ends in "chunked" after a coding the service does not decode is
// answered 501 the same way. A head over 16 KiB is refused (431) whether one
// field or many short ones pass the bound, and one of exactly 16 KiB is
// read. A line ended by a bare line feed, in a head or in a chunked body's
// framing, is refused at once, not left waiting for the request's deadline
// (10 s).
TEST(ServiceConnections, FramingThatLeavesABodyUnknownIsRefusedAndClosed)
{
    Sandbox sandbox;
    ServiceRunner service(sandbox);
    QString why;
    ASSERT_TRUE(service.start(&why)) << qPrintable(why);
    const QByteArray json = compact(object({{"series", seriesJson({0, 1}, {1, 2})}}));
    const QByteArray inner = requestHead("POST", "/api/v1/series", service.token,
                                         "Content-Length: " + QByteArray::number(json.size()) + "\r\n") +
                             json;
    const auto post = [&](const QByteArray& fields) { return requestHead("POST", "/api/v1/series", service.token, fields); };
    const QByteArray health = requestHead("GET", "/api/v1/health", QString(), "Connection: close\r\n");
    const QByteArray lengthOfInner = "Content-Length: " + QByteArray::number(inner.size()) + "\r\n";
    QByteArray bareHead = post("Content-Length: " + QByteArray::number(json.size()) + "\r\n") + json;
    bareHead.replace("127.0.0.1\r\n", "127.0.0.1\n");
    struct Case {
        const char* what;
        QByteArray request;
        int status;
    };
    const Case cases[] = {
        {"gzip", post("Transfer-Encoding: gzip\r\n") + inner, 400},
        {"identity", post("Transfer-Encoding: identity\r\n") + inner, 400},
        {"xchunked", post("Transfer-Encoding: xchunked\r\n") + inner, 400},
        {"chunked, gzip", post("Transfer-Encoding: chunked, gzip\r\n") + inner, 400},
        {"gzip beside a Content-Length", post("Transfer-Encoding: gzip\r\n" + lengthOfInner) + inner, 400},
        {"chunked, then gzip in a second field", post("Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n") + inner, 400},
        {"chunked twice", post("Transfer-Encoding: chunked, chunked\r\n") + chunk(inner) + "0\r\n\r\n", 400},
        {"chunked on HTTP/1.0",
         QByteArray(post("Transfer-Encoding: chunked\r\n")).replace("HTTP/1.1", "HTTP/1.0") + chunk(inner) + "0\r\n\r\n", 400},
        {"gzip, chunked", post("Transfer-Encoding: gzip, chunked\r\n") + chunk(inner) + "0\r\n\r\n", 501},
        {"a head of 16,549 bytes in one field", paddedHead(post(QByteArray()), 16549, 0), 431},
        {"a head of 32,760 bytes in short fields", paddedHead(post(QByteArray()), 32760, 60), 431},
        {"a head of 16,385 bytes", paddedHead(health, 16385, 60), 431},
        {"a head of 16,384 bytes", paddedHead(health, 16384, 60), 200},
        {"a chunk size ended by a bare line feed",
         post("Transfer-Encoding: chunked\r\n") + QByteArray::number(json.size(), 16) + "\n" + json + "\n0\n\n", 400},
        {"a trailer ended by a bare line feed", post("Transfer-Encoding: chunked\r\n") + chunk(json) + "0\r\nX-T: 1\n\n", 400},
        {"a head line ended by a bare line feed", bareHead, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection connection(service.port);
        connection.sendUnlessAnswered(c.request);
        // Well within the request's deadline: refused at once.
        const QByteArray reply = connection.reply(5000);
        EXPECT_EQ(statusOf(reply), c.status) << reply.left(300).constData();
        QByteArray rest;
        EXPECT_TRUE(connection.endedByService(5000, &rest)) << "the connection stays open";
        EXPECT_TRUE(rest.isEmpty()) << "more came: " << rest.left(300).constData();
    }
    EXPECT_EQ(service.healthCount("series_count"), 0) << "a body was run as a request";
    EXPECT_EQ(service.process().state(), QProcess::Running);
}
