// Prints the speed of the analysis service program over HTTP on this
// machine: requests per second for GET /api/v1/health and for a statistics
// request on a stored 1,000,000-sample series, with 1, 8 and 32 concurrent
// clients on kept-alive connections and with a connection per request (as
// the workbench's client makes them), with the longest wait for an answer
// and every failed request by its reason; and the time to move a 50 MB
// series to the service and back. Then how fast the service reads request
// bodies: a 5 MB body beside a plain reader of the same bytes in the same
// run (goal: at least half its speed), and 100 clients sending 3.1 MB requests at once
// (goal: none reset at its deadline), each the median of seven rounds
// alternated with the plain reader. Last, a formula of 500,000 terms over
// 1,000 samples beside the same formula over one sample.
// The service is started by ServiceSupervisor as the workbench starts it.
//   bench_service [seconds per figure]   (default 3)
//   bench_service bodies                 (the request bodies only)
//   bench_service formula                (the long formula only)
#include "analysisclient/HttpAnalysisService.h"
#include "analysisclient/ServiceSupervisor.h"
#include "analysiscontract/ContractJson.h"
#include "foundation/Logger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <httplib.h>

#include "BenchStats.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Endpoint {
    int port;
    std::string authorization;
};

QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// What one figure saw: the rate of answered requests, the longest time a
// request waited for its answer, and every request that got none (or not
// a 200) by its reason.
struct Figure {
    double perSecond = 0;
    double longestWaitS = 0;
    long failed = 0;
    std::map<std::string, long> reasons;
};

enum class Connection { KeepAlive, OnePerRequest };

// `clients` threads sending the request over and over for `seconds`: with
// keep-alive, each on its own connection (the service closes it after 100
// requests); otherwise with a connection for each request, as the
// workbench's client does, with its time-outs.
Figure measure(const Endpoint& endpoint, int clients, double seconds, const char* method, const char* path,
               const std::string& body, Connection connection)
{
    const bool keepAlive = connection == Connection::KeepAlive;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    Figure figure;
    long done = 0;
    std::vector<std::thread> threads;
    QElapsedTimer timer;
    timer.start();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            std::unique_ptr<httplib::Client> client;
            const httplib::Headers headers{{"Authorization", endpoint.authorization}};
            while (!stop) {
                if (!client || !keepAlive) {
                    client = std::make_unique<httplib::Client>("127.0.0.1", endpoint.port);
                    client->set_keep_alive(keepAlive);
                    client->set_tcp_nodelay(true);
                    client->set_connection_timeout(std::chrono::milliseconds(HttpAnalysisService::CONNECT_TIMEOUT_MS));
                    client->set_read_timeout(std::chrono::milliseconds(HttpAnalysisService::DEFAULT_TIMEOUT_MS));
                }
                QElapsedTimer wait;
                wait.start();
                const auto result = std::string(method) == "GET" ? client->Get(path, headers)
                                                                 : client->Post(path, headers, body, "application/json");
                const double waitS = wait.nsecsElapsed() / 1e9;
                std::lock_guard<std::mutex> lock(mutex);
                figure.longestWaitS = std::max(figure.longestWaitS, waitS);
                if (result && result->status == 200) {
                    ++done;
                    continue;
                }
                ++figure.failed;
                ++figure.reasons[result ? "HTTP " + std::to_string(result->status) : httplib::to_string(result.error())];
            }
        });
    }
    while (timer.elapsed() < seconds * 1000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    figure.perSecond = done / (timer.nsecsElapsed() / 1e9);
    return figure;
}

// A CSV of one channel with `samples` rows of realistic numbers.
bool writeChannel(const QString& path, int samples)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QTextStream out(&file);
    out << "time(ms),ia(A)\n";
    for (int i = 0; i < samples; ++i)
        out << QString::number(i * 0.1, 'g', 17) << ',' << QString::number(10.0 * std::sin(i * 1e-3), 'g', 17) << '\n';
    return out.status() == QTextStream::Ok;
}

// ---- request bodies -----------------------------------------------------------

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// The status of the reply that comes on `fd` (read to its end), -1 when the
// connection ended (or was reset) before a whole reply head.
int readStatus(int fd)
{
    std::string reply;
    char buffer[4096];
    for (;;) {
        const size_t head = reply.find("\r\n\r\n");
        if (head != std::string::npos)
            return reply.compare(0, 5, "HTTP/") == 0 ? std::atoi(reply.c_str() + 9) : -1;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return -1;
        reply.append(buffer, size_t(n));
    }
}

std::string requestOf(const char* path, const std::string& body, const std::string& authorization)
{
    return std::string("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + authorization +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// What loopback carries to a reader that does no more than it must: takes
// each connection's head, reads the body it announces in 64 KiB pieces into
// one string, answers 200. The yardstick of the service's reading.
class PlainReader {
public:
    PlainReader()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 256);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~PlainReader()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
        for (std::thread& t : m_connections)
            t.join();
    }
    int port() const { return m_port; }

private:
    void serve()
    {
        for (;;) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            m_connections.emplace_back([fd] { readOne(fd); });
        }
    }
    static void readOne(int fd)
    {
        std::vector<char> piece(64 * 1024);
        std::string head;
        std::string body;
        size_t length = 0;
        bool inBody = false;
        for (;;) {
            const ssize_t n = ::recv(fd, piece.data(), piece.size(), 0);
            if (n <= 0)
                break;
            if (!inBody) {
                head.append(piece.data(), size_t(n));
                const size_t end = head.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                const size_t at = head.find("Content-Length: ");
                length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
                body.reserve(length);
                body.append(head, end + 4, std::string::npos);
                inBody = true;
            } else {
                body.append(piece.data(), size_t(n));
            }
            if (body.size() >= length)
                break;
        }
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        ::close(fd);
    }

    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::vector<std::thread> m_connections;
};

// One request on a new connection: the seconds until its reply (or -1
// when none came).
double timeOne(int port, const std::string& request)
{
    QElapsedTimer timer;
    timer.start();
    const int fd = connectTo(port);
    if (fd < 0)
        return -1;
    const bool sent = sendAll(fd, request);
    const int status = sent ? readStatus(fd) : -1;
    ::close(fd);
    return status > 0 ? timer.nsecsElapsed() / 1e9 : -1;
}

// `clients` connections at once, each sending `request`: the seconds until
// the last reply, and how many got none (reset or closed on it).
std::pair<double, int> burstOf(int port, const std::string& request, int clients)
{
    std::atomic<int> unanswered{0};
    std::vector<std::thread> threads;
    QElapsedTimer timer;
    timer.start();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            const int fd = connectTo(port);
            if (fd < 0 || !sendAll(fd, request) || readStatus(fd) <= 0)
                ++unanswered;
            if (fd >= 0)
                ::close(fd);
        });
    }
    for (std::thread& t : threads)
        t.join();
    return {timer.nsecsElapsed() / 1e9, unanswered.load()};
}

// A statistics request with an inline series of about `bytes` bytes.
std::string inlineStatsBody(size_t bytes)
{
    std::string body = "{\"series\":{\"values\":[";
    for (int i = 0; body.size() < bytes - 32; ++i) {
        if (i > 0)
            body += ',';
        body += std::to_string(0.001 * (i % 100000));
    }
    return body + "]}}";
}

void measureBodies(const Endpoint& endpoint)
{
    constexpr int ROUNDS = 7;
    PlainReader plain;
    // To a path no route has: read whole, then answered 404 at once, so
    // that the reading is what is timed.
    const std::string body(5000000, 'x');
    const std::string request = requestOf("/api/v1/no_route", body, endpoint.authorization);
    std::vector<double> service, reference;
    for (int round = 0; round < ROUNDS; ++round) {
        service.push_back(timeOne(endpoint.port, request));
        reference.push_back(timeOne(plain.port(), request));
    }
    const double serviceRate = 5.0 / median(service);
    const double plainRate = 5.0 / median(reference);
    std::printf("\nrequest bodies (median of %d rounds, alternated with a plain 64 KiB reader)\n", ROUNDS);
    const double ratio = serviceRate / plainRate;
    std::printf("5 MB body on loopback: %7.0f MB/s, plain reader %.0f MB/s on the same cores: ratio %.2f; goal >= 0.50: %s\n",
                serviceRate, plainRate, ratio, ratio >= 0.5 ? "met" : "MISSED");

    constexpr int CLIENTS = 100;
    const std::string load = requestOf("/api/v1/stats", inlineStatsBody(3100000), endpoint.authorization);
    std::vector<double> loadTimes, plainTimes;
    int worstReset = 0;
    int totalReset = 0;
    for (int round = 0; round < 5; ++round) {
        const auto [seconds, reset] = burstOf(endpoint.port, load, CLIENTS);
        loadTimes.push_back(seconds);
        worstReset = std::max(worstReset, reset);
        totalReset += reset;
        plainTimes.push_back(burstOf(plain.port(), load, CLIENTS).first);
    }
    std::printf("%d clients, %.1f MB inline statistics requests at once: all answered in %.2f s (plain reader %.2f s, "
                "ratio %.2f); unanswered %d in all 5 rounds, at most %d in one; goal 0: %s\n",
                CLIENTS, load.size() / 1e6, median(loadTimes), median(plainTimes), median(loadTimes) / median(plainTimes),
                totalReset, worstReset, totalReset == 0 ? "met" : "MISSED");
}

// ---- formulas ---------------------------------------------------------------------

// A formula request over `samples` samples of one input "a" (read whole,
// answered with its series).
std::string formulaRequest(const std::string& expression, int samples, const std::string& authorization)
{
    std::string values;
    for (int i = 0; i < samples; ++i)
        values += (i > 0 ? "," : "") + std::to_string(0.001 * i);
    const std::string body = "{\"expr\":\"" + expression + "\",\"inputs\":{\"a\":{\"values\":[" + values + "]}}}";
    return requestOf("/api/v1/formula", body, authorization);
}

// A formula of 500,000 terms over 1,000 samples, beside the same formula
// over one sample: read once and evaluated once. A service that reads the
// formula once per request spends the reading once and the evaluations
// beside it; one that read it again for every sample took about 1,000
// times the single run.
void measureFormula(const Endpoint& endpoint)
{
    constexpr int ROUNDS = 5;
    constexpr int TERMS = 500000;
    std::string expression;
    expression.reserve(size_t(TERMS) * 2);
    for (int i = 0; i < TERMS; ++i)
        expression += i == 0 ? "a" : "+a";
    const std::string thousand = formulaRequest(expression, 1000, endpoint.authorization);
    const std::string once = formulaRequest(expression, 1, endpoint.authorization);
    std::vector<double> many, single;
    for (int round = 0; round < ROUNDS; ++round) {
        many.push_back(timeOne(endpoint.port, thousand));
        single.push_back(timeOne(endpoint.port, once));
    }
    const double ratio = median(many) / median(single);
    constexpr double GOAL = 10.0;
    std::printf("\nformula of %d terms (median of %d rounds, alternated)\n", TERMS, ROUNDS);
    std::printf("over 1,000 samples %.3f s, over 1 sample (read and evaluated once) %.3f s: ratio %.1f; "
                "goal <= %.0f (read per sample: about 1000): %s\n",
                median(many), median(single), ratio, GOAL, many.front() > 0 && ratio <= GOAL ? "met" : "MISSED");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    Logger::instance()->enableConsoleLogging(false);
    const bool bodiesOnly = argc > 1 && QString::fromLocal8Bit(argv[1]) == QLatin1String("bodies");
    const bool formulaOnly = argc > 1 && QString::fromLocal8Bit(argv[1]) == QLatin1String("formula");
    const double seconds = argc > 1 && !bodiesOnly && !formulaOnly ? QString::fromLocal8Bit(argv[1]).toDouble() : 3.0;
    QTemporaryDir folder;
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    ServiceSupervisor supervisor;
    supervisor.setDataFolders({folder.path()});
    if (!supervisor.ensureRunning()) {
        std::printf("cannot start the service: %s\n", qPrintable(supervisor.lastError()));
        return 1;
    }
    const Endpoint endpoint{supervisor.port(), "Bearer " + supervisor.accessToken().toStdString()};
    if (bodiesOnly || formulaOnly) {
        if (bodiesOnly)
            measureBodies(endpoint);
        else
            measureFormula(endpoint);
        supervisor.shutdown();
        return 0;
    }
    HttpAnalysisService client(QStringLiteral("127.0.0.1"), supervisor.port());
    client.setAccess(supervisor.accessToken(), supervisor.transferFolder());

    // A stored series of 1,000,000 samples (values only, so that it fits one
    // upload body).
    QJsonArray values;
    for (int i = 0; i < 1000000; ++i)
        values.append(i % 1000);
    QJsonObject upload;
    upload.insert(QStringLiteral("series"), QJsonObject{{QStringLiteral("values"), values}});
    httplib::Client raw("127.0.0.1", endpoint.port);
    const auto stored = raw.Post("/api/v1/series", {{"Authorization", endpoint.authorization}}, compact(upload).toStdString(),
                                 "application/json");
    const QString seriesId = stored ? QJsonDocument::fromJson(QByteArray::fromStdString(stored->body))
                                          .object().value("data").toObject().value("series_id").toString()
                                    : QString();
    const std::string statsBody =
        compact(QJsonObject{{QStringLiteral("inputs_ref"), QJsonObject{{QStringLiteral("x"), seriesId}}}}).toStdString();

    std::printf("requests per second (%.0f s each; every route runs under the service's one lock; %d worker threads;\n"
                " a kept-alive connection holds its worker for up to 100 requests, so with more such clients than\n"
                " workers the others wait for one: see the longest waits)\n",
                seconds, std::max(8, int(std::thread::hardware_concurrency())));
    std::printf("%-52s %10s %10s %10s\n", "", "1 client", "8 clients", "32 clients");
    const auto row = [&](const char* what, const char* method, const char* path, const std::string& body,
                         Connection connection) {
        std::printf("%-52s", what);
        std::fflush(stdout);
        QStringList notes;
        for (int clients : {1, 8, 32}) {
            const Figure figure = measure(endpoint, clients, seconds, method, path, body, connection);
            std::printf(" %10.0f", figure.perSecond);
            std::fflush(stdout);
            QString note = QStringLiteral("%1: longest wait %2 s").arg(clients).arg(figure.longestWaitS, 0, 'f', 3);
            if (figure.failed > 0) {
                QStringList reasons;
                for (const auto& reason : figure.reasons)
                    reasons << QStringLiteral("%1 x%2").arg(QString::fromStdString(reason.first)).arg(reason.second);
                note += QStringLiteral(", %1 failed (%2)").arg(figure.failed).arg(reasons.join(QStringLiteral(", ")));
            }
            notes << note;
        }
        std::printf("\n    %s\n", qPrintable(notes.join(QStringLiteral("; "))));
    };
    row("GET /api/v1/health (keep-alive)", "GET", "/api/v1/health", std::string(), Connection::KeepAlive);
    row("GET /api/v1/health (a connection each)", "GET", "/api/v1/health", std::string(), Connection::OnePerRequest);
    row("POST /api/v1/stats, 1e6 stored samples (keep-alive)", "POST", "/api/v1/stats", statsBody, Connection::KeepAlive);
    row("POST /api/v1/stats, 1e6 stored samples (a conn. each)", "POST", "/api/v1/stats", statsBody,
        Connection::OnePerRequest);

    // 50 MB of series JSON each way.
    constexpr int SAMPLES = 1630000;
    const QString csv = folder.filePath(QStringLiteral("large.csv"));
    writeChannel(csv, SAMPLES);
    const TDataHandle handle = client.loadData(csv, TLoadOptions());
    QElapsedTimer timer;
    timer.start();
    const TSeries down = client.getChannelData(handle, QStringLiteral("ia"), TTimeRange());
    const double downSeconds = timer.nsecsElapsed() / 1e9;
    const double downBytes = ContractJson::seriesToJson(down).isEmpty() ? 0
                              : double(compact(ContractJson::seriesToJson(down)).size());
    std::printf("download %.1f MB series (%d samples, reply file)      %8.3f s\n", downBytes / 1e6, down.values.size(),
                downSeconds);

    // A single body is limited to 5 MiB, so 50 MB go up as series of about
    // 4.2 MB, each uploaded on its own and named by id in the run.
    QMap<QString, TSeries> inputs;
    const int parts = int(std::ceil(downBytes / 4.2e6));
    const int part = SAMPLES / parts;
    for (int p = 0; p < parts; ++p) {
        TSeries s;
        s.timeStampsMs = down.timeStampsMs.mid(p * part, part);
        s.values = down.values.mid(p * part, part);
        s.unit = down.unit;
        inputs.insert(QStringLiteral("s%1").arg(p, 2, 10, QLatin1Char('0')), s);
    }
    double upBytes = 0;
    for (const TSeries& s : inputs)
        upBytes += compact(ContractJson::seriesToJson(s)).size();
    timer.restart();
    const TSeries result = client.computeFormula(QStringLiteral("s00"), inputs, {});
    const double upSeconds = timer.nsecsElapsed() / 1e9;
    std::printf("upload %.1f MB as %d series + formula run           %8.3f s  (%s)\n", upBytes / 1e6, parts, upSeconds,
                result.values.size() == part ? "ok" : qPrintable(client.lastError()));
    measureBodies(endpoint);
    measureFormula(endpoint);
    supervisor.shutdown();
    return 0;
}
