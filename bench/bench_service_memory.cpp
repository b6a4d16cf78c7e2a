// Prints the resident memory of the analysis service program while it runs
// finished jobs one after another, as a client that polls each job and
// reads its reply file does: error analyses of two stored series of
// 2,500,000 values, every sample past the threshold, so that each result
// holds a list of 2,500,000 indices besides its samples (about 100 MiB as
// kept; the service keeps two of them within its 256 MiB of results). It
// prints the resident size after every tenth job, its highest and last
// value beside the goal, what the service's kept results are counted at,
// and the reply files left in its transfer folder.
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

namespace {

constexpr int SAMPLES = 2500000;
constexpr double BOUND_MIB = 256.0;
// The goal: the kept results' bound, the stored inputs (two series of 20 MB)
// and what the program holds without them (libraries, heaps, threads).
constexpr double GOAL_MIB = BOUND_MIB + 40.0 + 100.0;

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
    std::printf("resident size of the service (MiB) while it runs %d error analyses of %d samples, each polled once\n"
                "and its reply file read and deleted; goal: at most %.0f MiB (%.0f MiB of kept results, the inputs, the\n"
                "program itself)\n",
                jobs, SAMPLES, GOAL_MIB, BOUND_MIB);
    std::printf("%6s %10s\n", "jobs", "resident");
    std::printf("%6d %10.0f\n", 0, residentMiB(pid));
    double highest = 0, last = 0;
    int failed = 0;
    for (int j = 1; j <= jobs; ++j) {
        const QString id = client.call("POST", "/api/v1/jobs", run).value("job_id").toString();
        const QJsonObject reply = client.call("GET", "/api/v1/jobs/" + id.toStdString());
        const QString path = QUrl(reply.value("file_uri").toString()).toLocalFile();
        QFile file(path);
        if (id.isEmpty() || !file.open(QIODevice::ReadOnly) || file.readAll().isEmpty())
            ++failed;
        file.remove();
        last = residentMiB(pid);
        highest = std::max(highest, last);
        if (j % 10 == 0) {
            std::printf("%6d %10.0f\n", j, last);
            std::fflush(stdout);
        }
    }
    const QJsonObject health = client.call("GET", "/api/v1/health");
    const QStringList left = QDir(supervisor.transferFolder()).entryList(QDir::Files | QDir::Hidden);
    std::printf("highest %.0f MiB, last %.0f MiB, goal %.0f MiB: %s\n", highest, last, GOAL_MIB,
                highest <= GOAL_MIB ? "met" : "NOT MET");
    std::printf("jobs kept %d; reply files left %d; jobs without a readable reply %d\n",
                health.value("job_count").toInt(), int(left.size()), failed);
    supervisor.shutdown();
    return 0;
}
