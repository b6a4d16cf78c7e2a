// Prints the speed of the analysis service program over HTTP on this
// machine: requests per second for GET /api/v1/health and for a statistics
// request on a stored 1,000,000-sample series, with 1, 8 and 32 concurrent
// clients on kept-alive connections and with a connection per request (as
// the workbench's client makes them), with the longest wait for an answer
// and every failed request by its reason; and the time to move a 50 MB
// series to the service and back.
// The service is started by ServiceSupervisor as the workbench starts it.
//   bench_service [seconds per figure]   (default 3)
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

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    Logger::instance()->enableConsoleLogging(false);
    const double seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 3.0;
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
    supervisor.shutdown();
    return 0;
}
