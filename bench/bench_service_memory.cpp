// Prints the resident memory of the analysis service program in two cases,
// each with a service of its own, started by ServiceSupervisor as the
// workbench starts it.
//
// Jobs: finished jobs one after another, as a client that polls each job and
// reads its reply file does: error analyses of two stored series of
// 2,500,000 values, every sample past the threshold, so that each result
// holds a list of 2,500,000 indices besides its samples (about 115 MiB as
// kept; the service keeps two of them within its 256 MiB of results). It
// prints the resident size after every tenth job, its median after jobs
// and its highest value beside their goals, the jobs kept, and the reply
// files left in its transfer folder (the kept jobs' own).
//
// Direct runs: error analyses run directly (POST .../algorithms/error_analysis/run)
// one after another on two stored series of 2,600,000 values, each reply
// file read and deleted; the service keeps nothing of a run, so what it
// holds is what it held with the two series stored (the reference). Rounds
// of DIRECT_RUNS runs; it prints the resident size after each round and
// the median of the rounds as a ratio to the reference beside its goal.
//   bench_service_memory [jobs] [rounds]   (defaults 300 and 7)
#include "BenchStats.h"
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
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int JOB_SAMPLES = 2500000;
constexpr double BOUND_MIB = 256.0;
// The goals: between jobs, the kept results' bound, the stored inputs (two
// series of 20 MB) and what the program holds without them (libraries,
// heaps, threads); at the highest, one result more (made before the oldest
// goes) and the text of its reply.
constexpr double LEVEL_GOAL_MIB = BOUND_MIB + 40.0 + 100.0;
constexpr double HIGHEST_GOAL_MIB = LEVEL_GOAL_MIB + 160.0;

constexpr int DIRECT_SAMPLES = 2600000;
constexpr int DIRECT_RUNS = 4; // of a round
// After direct runs the service holds what it held before them: at most a
// quarter more than the reference (allocator pools, the last connection's
// buffers), where a run's inputs, result and reply text (about 300 MiB)
// kept by the allocator would be several times the reference.
constexpr double DIRECT_GOAL_RATIO = 1.25;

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

// A series of `samples` values only (so that up to 2,600,000 of them fit
// one upload body).
QString store(Client& client, int value, int samples)
{
    QJsonArray values;
    for (int i = 0; i < samples; ++i)
        values.append(value ? i % 7 + 1 : 0);
    return client.call("POST", "/api/v1/series", QJsonObject{{"series", QJsonObject{{"values", values}}}})
        .value("series_id")
        .toString();
}

// Reads and deletes the reply file a reply names; false when there is none
// or it is empty.
bool takeReplyFile(const QJsonObject& reply)
{
    QFile file(QUrl(reply.value("file_uri").toString()).toLocalFile());
    const bool read = file.open(QIODevice::ReadOnly) && !file.readAll().isEmpty();
    file.remove();
    return read;
}

// A service of its own in a runtime folder of its own.
class Service {
public:
    Service() { m_supervisor.setDataFolders({m_data.path()}); }
    ~Service() { m_supervisor.shutdown(); }
    bool start()
    {
        if (!m_supervisor.ensureRunning()) {
            std::printf("cannot start the service: %s\n", qPrintable(m_supervisor.lastError()));
            return false;
        }
        client = std::make_unique<Client>(Client{httplib::Client("127.0.0.1", m_supervisor.port()),
                                                 {{"Authorization", "Bearer " + m_supervisor.accessToken().toStdString()}}});
        client->http.set_read_timeout(600, 0);
        return true;
    }
    qint64 pid() const { return m_supervisor.processId(); }
    QString transferFolder() const { return m_supervisor.transferFolder(); }
    QJsonObject errorAnalysis(int samples)
    {
        return QJsonObject{{"algo_id", "error_analysis"},
                           {"inputs_ref", QJsonObject{{"actual", store(*client, 1, samples)}, {"estimated", store(*client, 0, samples)}}},
                           {"params", QJsonObject{{"threshold", 0.5}}}};
    }

    std::unique_ptr<Client> client;

private:
    QTemporaryDir m_data;
    QTemporaryDir m_runtime;
    // Set before the supervisor is made: it finds its folders there.
    const bool m_inRuntime = qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
    ServiceSupervisor m_supervisor;
};

int benchJobs(int jobs)
{
    Service service;
    if (!service.start())
        return 1;
    const qint64 pid = service.pid();
    Client& client = *service.client;
    const QJsonObject run = service.errorAnalysis(JOB_SAMPLES);
    std::printf("resident size of the service (MiB) after each job, while it runs %d error analyses of %d samples,\n"
                "each polled once and its reply file read and deleted; goals: at most %.0f MiB between jobs (%.0f MiB of\n"
                "kept results, the inputs, the program itself), at most %.0f MiB at the highest\n",
                jobs, JOB_SAMPLES, LEVEL_GOAL_MIB, BOUND_MIB, HIGHEST_GOAL_MIB);
    std::printf("%6s %10s\n", "jobs", "resident");
    std::printf("%6d %10.0f\n", 0, residentMiB(pid));
    double highest = 0;
    std::vector<double> levels; // after each job from the tenth on
    int failed = 0;
    for (int j = 1; j <= jobs; ++j) {
        const QString id = client.call("POST", "/api/v1/jobs", run).value("job_id").toString();
        const QJsonObject reply = client.call("GET", "/api/v1/jobs/" + id.toStdString());
        if (id.isEmpty() || !takeReplyFile(reply))
            ++failed;
        const double resident = residentMiB(pid);
        highest = std::max(highest, resident);
        if (j >= 10)
            levels.push_back(resident);
        if (j % 10 == 0) {
            std::printf("%6d %10.0f\n", j, resident);
            std::fflush(stdout);
        }
    }
    const double level = median(levels.empty() ? std::vector<double>{highest} : levels);
    const QJsonObject health = client.call("GET", "/api/v1/health");
    const QStringList left = QDir(service.transferFolder()).entryList(QDir::Files | QDir::Hidden);
    std::printf("between jobs (median from the tenth job) %.0f MiB, goal %.0f MiB: %s\n", level, LEVEL_GOAL_MIB,
                level <= LEVEL_GOAL_MIB ? "met" : "NOT MET");
    std::printf("highest %.0f MiB, goal %.0f MiB: %s\n", highest, HIGHEST_GOAL_MIB,
                highest <= HIGHEST_GOAL_MIB ? "met" : "NOT MET");
    std::printf("jobs kept %d; reply files left %d; jobs without a readable reply %d\n",
                health.value("job_count").toInt(), int(left.size()), failed);
    return 0;
}

int benchDirectRuns(int rounds)
{
    Service service;
    if (!service.start())
        return 1;
    const qint64 pid = service.pid();
    Client& client = *service.client;
    const double started = residentMiB(pid);
    const QJsonObject run = service.errorAnalysis(DIRECT_SAMPLES);
    const double reference = residentMiB(pid);
    std::printf("\nresident size of the service (MiB) after rounds of %d direct error analyses of %d samples, each\n"
                "reply file read and deleted; reference: what it holds with the two series stored\n",
                DIRECT_RUNS, DIRECT_SAMPLES);
    std::printf("started %.0f MiB, reference %.0f MiB\n", started, reference);
    std::printf("%6s %10s %10s\n", "round", "resident", "highest");
    std::vector<double> levels;
    int failed = 0;
    for (int r = 1; r <= rounds; ++r) {
        double highest = 0;
        for (int i = 0; i < DIRECT_RUNS; ++i) {
            const QJsonObject reply = client.call("POST", "/api/v1/algorithms/error_analysis/run", run);
            if (!takeReplyFile(reply))
                ++failed;
            highest = std::max(highest, residentMiB(pid));
        }
        levels.push_back(residentMiB(pid));
        std::printf("%6d %10.0f %10.0f\n", r, levels.back(), highest);
        std::fflush(stdout);
    }
    const double level = median(levels);
    const double ratio = level / reference;
    std::printf("after direct runs (median of %d rounds) %.0f MiB, reference %.0f MiB, ratio %.2f, goal at most %.2f: %s\n",
                rounds, level, reference, ratio, DIRECT_GOAL_RATIO, ratio <= DIRECT_GOAL_RATIO ? "met" : "NOT MET");
    std::printf("runs without a readable reply %d\n", failed);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    Logger::instance()->enableConsoleLogging(false);
    const int jobs = argc > 1 ? std::max(0, QString::fromLocal8Bit(argv[1]).toInt()) : 300;
    const int rounds = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 7;
    if (jobs > 0 && benchJobs(jobs) != 0)
        return 1;
    return benchDirectRuns(rounds);
}
