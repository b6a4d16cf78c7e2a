// Prints the resident memory of the analysis service program while it runs
// finished jobs one after another, as a client that polls each job and
// reads its reply file does: error analyses of two stored series of
// 2,500,000 values, every sample past the threshold, so that each result
// holds a list of 2,500,000 indices besides its samples (about 115 MiB as
// kept; the service keeps two of them within its 256 MiB of results). It
// prints the resident size after every tenth job, its median after jobs
// and its highest value beside their goals, the jobs kept, and the reply
// files left in its transfer folder (the kept jobs' own).
// The service is started by ServiceSupervisor as the workbench starts it.
//   bench_service_memory [jobs]   (default 300)
#include "analysisclient/ServiceSupervisor.h"
#include "foundation/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int SAMPLES = 2500000;
constexpr double BOUND_MIB = 256.0;
// The goals: between jobs, the kept results' bound, the stored inputs (two
// series of 20 MB) and what the program holds without them (libraries,
// heaps, threads); at the highest, one result more (made before the oldest
// goes) and the text of its reply.
constexpr double LEVEL_GOAL_MIB = BOUND_MIB + 40.0 + 100.0;
constexpr double HIGHEST_GOAL_MIB = LEVEL_GOAL_MIB + 160.0;

QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// The resident size of a process in MiB, from /proc; -1 when unknown.
double residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

struct Client {
    httplib::Client http;
    httplib::Headers headers;

    QJsonObject call(const char* method, const std::string& path, const QJsonObject& body = QJsonObject())
    {
        const auto reply = std::string(method) == "GET" ? http.Get(path.c_str(), headers)
                                                        : http.Post(path.c_str(), headers, compact(body).toStdString(),
                                                                    "application/json");
        if (!reply)
            return QJsonObject();
        return QJsonDocument::fromJson(QByteArray::fromStdString(reply->body)).object().value("data").toObject();
    }
};

// A series of values only (so that 2,500,000 of them fit one upload body).
QString store(Client& client, int value)
{
    QJsonArray values;
    for (int i = 0; i < SAMPLES; ++i)
        values.append(value ? i % 7 + 1 : 0);
    return client.call("POST", "/api/v1/series", QJsonObject{{"series", QJsonObject{{"values", values}}}})
        .value("series_id")
        .toString();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    Logger::instance()->enableConsoleLogging(false);
    const int jobs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 300;
    QTemporaryDir folder;
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    ServiceSupervisor supervisor;
    supervisor.setDataFolders({folder.path()});
    if (!supervisor.ensureRunning()) {
        std::printf("cannot start the service: %s\n", qPrintable(supervisor.lastError()));
        return 1;
    }
    const qint64 pid = supervisor.processId();
    Client client{httplib::Client("127.0.0.1", supervisor.port()),
                  {{"Authorization", "Bearer " + supervisor.accessToken().toStdString()}}};
    client.http.set_read_timeout(600, 0);
    const QJsonObject run{{"algo_id", "error_analysis"},
                          {"inputs_ref", QJsonObject{{"actual", store(client, 1)}, {"estimated", store(client, 0)}}},
                          {"params", QJsonObject{{"threshold", 0.5}}}};
    std::printf("resident size of the service (MiB) after each job, while it runs %d error analyses of %d samples,\n"
                "each polled once and its reply file read and deleted; goals: at most %.0f MiB between jobs (%.0f MiB of\n"
                "kept results, the inputs, the program itself), at most %.0f MiB at the highest\n",
                jobs, SAMPLES, LEVEL_GOAL_MIB, BOUND_MIB, HIGHEST_GOAL_MIB);
    std::printf("%6s %10s\n", "jobs", "resident");
    std::printf("%6d %10.0f\n", 0, residentMiB(pid));
    double highest = 0;
    std::vector<double> levels; // after each job from the tenth on
    int failed = 0;
    for (int j = 1; j <= jobs; ++j) {
        const QString id = client.call("POST", "/api/v1/jobs", run).value("job_id").toString();
        const QJsonObject reply = client.call("GET", "/api/v1/jobs/" + id.toStdString());
        const QString path = QUrl(reply.value("file_uri").toString()).toLocalFile();
        QFile file(path);
        if (id.isEmpty() || !file.open(QIODevice::ReadOnly) || file.readAll().isEmpty())
            ++failed;
        file.remove();
        const double resident = residentMiB(pid);
        highest = std::max(highest, resident);
        if (j >= 10)
            levels.push_back(resident);
        if (j % 10 == 0) {
            std::printf("%6d %10.0f\n", j, resident);
            std::fflush(stdout);
        }
    }
    std::sort(levels.begin(), levels.end());
    const double level = levels.empty() ? highest : levels[levels.size() / 2];
    const QJsonObject health = client.call("GET", "/api/v1/health");
    const QStringList left = QDir(supervisor.transferFolder()).entryList(QDir::Files | QDir::Hidden);
    std::printf("between jobs (median from the tenth job) %.0f MiB, goal %.0f MiB: %s\n", level, LEVEL_GOAL_MIB,
                level <= LEVEL_GOAL_MIB ? "met" : "NOT MET");
    std::printf("highest %.0f MiB, goal %.0f MiB: %s\n", highest, HIGHEST_GOAL_MIB,
                highest <= HIGHEST_GOAL_MIB ? "met" : "NOT MET");
    std::printf("jobs kept %d; reply files left %d; jobs without a readable reply %d\n",
                health.value("job_count").toInt(), int(left.size()), failed);
    supervisor.shutdown();
    return 0;
}
