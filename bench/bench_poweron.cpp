// Power-on records: decoding an upload into a data set (10 variables x
// 655,350 samples, 26 MB), each decode in a fresh process as the window's
// first decode after an upload runs (the data set's points are memory fresh
// from the kernel), beside reading the same bytes once in that process and,
// as its floor, writing as many points into new channels in a fresh process; and
// loading a project's 100 record files in a fresh process against reading
// the files with cat. Medians of five rounds, each step alternated with its
// reference.
//
//   bench_poweron                run the figures
//   bench_poweron --decode       (internal) decode once, print "read decode" seconds
//   bench_poweron --floor        (internal) write as many new points, print seconds
//   bench_poweron --load DIR     (internal) load the records of DIR, print seconds
#include "BenchProcess.h"
#include "BenchStats.h"

#include "data/DataProject.h"
#include "data/HugePages.h"
#include "data/XcpData.h"
#include "recorder/PoweronRecords.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using benchprocess::printRatio;
using benchprocess::secondsSince;
using benchprocess::timeCommand;
using benchprocess::timeInFreshProcess;

namespace {

constexpr int VARIABLES = 10;
constexpr int SAMPLES = 655350;
constexpr int FILES = 100;
constexpr int FILE_BYTES = 65536; // the target's whole sample buffer
constexpr int ROUNDS = 5;
constexpr double DECODE_GOAL_S = 0.5;
constexpr double LOAD_GOAL_S = 0.5;

// Enough of a project for a data set to be built for it.
class BenchProject : public IDataProject {
public:
    QString projectDir() const override { return QDir::tempPath(); }
    QList<QVariantMap> dataNodes() const override { return {}; }
    HardwareConfigReference hardwareConfigRef() const override { return {}; }
    QDateTime hardwareConfigUpdatedAt() const override { return {}; }
    XcpDataManager* dataManager() const override { return nullptr; }
    void addDataNode(const QString&, const QString&, const QString&) override {}
    bool removeDataNode(const QString&) override { return false; }
};

QList<PoweronVarEntry> benchVariables()
{
    QList<PoweronVarEntry> vars;
    const char* types[] = {"float", "int16_t", "uint8_t", "int32_t", "uint32_t"};
    const quint8 sizes[] = {4, 2, 1, 4, 4};
    for (int i = 0; i < VARIABLES; ++i) {
        PoweronVarEntry v;
        v.name = QString("v%1").arg(i);
        v.type = types[i % 5];
        v.size = sizes[i % 5];
        vars << v;
    }
    return vars;
}

QByteArray benchSamples(const QList<PoweronVarEntry>& vars)
{
    QByteArray data(qint64(SAMPLES) * PoweronDecoder::sampleSize(vars), Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) data[i] = char(i * 31 + 7);
    return data;
}

// One read of the samples and one decode of them in this fresh process;
// prints both times on its last line.
int decodeStep()
{
    const QList<PoweronVarEntry> vars = benchVariables();
    const QByteArray data = benchSamples(vars);
    BenchProject project;
    auto start = std::chrono::steady_clock::now();
    quint64 sum = 0;
    for (char c : data) sum += quint8(c);
    volatile quint64 sink = sum;
    (void)sink;
    const double read = secondsSince(start);
    start = std::chrono::steady_clock::now();
    XcpData* built = PoweronDecoder::build(data, "bench", &project, vars, 500, QDateTime::currentMSecsSinceEpoch());
    const double decode = secondsSince(start);
    if (!built || built->channelData().value("v0").points.size() != SAMPLES) {
        std::fprintf(stderr, "decoding failed\n");
        return 1;
    }
    std::printf("%.6f %.6f\n", read, decode);
    return 0;
}

// The floor of a decode, in this fresh process: as many points written into
// new channels without decoding anything; prints its time.
int floorStep()
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<QVector<XcpDataPoint>> channels(VARIABLES);
    for (QVector<XcpDataPoint>& points : channels) {
        hugepages::reserve(points, SAMPLES);
        appendPoints(points, SAMPLES, [](int i, double& time, double& value) {
            time = i * 0.5;
            value = i;
        });
    }
    std::printf("%.6f\n", secondsSince(start));
    return 0;
}

// The two times of a decode step run in a fresh process; false when it failed.
bool timeDecodeInFreshProcess(double& read, double& decode)
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return false;
    self[length] = '\0';
    const std::string command = std::string("'") + self + "' --decode 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char line[512];
    bool ok = false;
    while (std::fgets(line, sizeof line, pipe)) {
        double r = 0, d = 0;
        if (std::sscanf(line, "%lf %lf", &r, &d) == 2) {
            read = r;
            decode = d;
            ok = true;
        }
    }
    return pclose(pipe) == 0 && ok;
}

int loadStep(const QString& dir)
{
    const auto start = std::chrono::steady_clock::now();
    const QList<PoweronRecDataRecord> records = PoweronRecordStore::load(dir, nullptr);
    const double seconds = secondsSince(start);
    if (records.size() != FILES) return 1;
    std::printf("%.6f\n", seconds);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && QString(argv[1]) == "--decode") return decodeStep();
    if (argc == 2 && QString(argv[1]) == "--floor") return floorStep();
    if (argc == 3 && QString(argv[1]) == "--load") return loadStep(argv[2]);

    std::vector<double> decodes, reads, decodeRatios, floors;
    for (int round = 0; round < ROUNDS; ++round) {
        double read = 0, decode = 0;
        if (!timeDecodeInFreshProcess(read, decode)) {
            std::fprintf(stderr, "decoding failed\n");
            return 1;
        }
        decodes.push_back(decode);
        reads.push_back(read);
        decodeRatios.push_back(decode / read);
        floors.push_back(timeInFreshProcess({"--floor"}));
    }

    const QList<PoweronVarEntry> vars = benchVariables();
    const QByteArray data = benchSamples(vars);
    QTemporaryDir dir;
    const QDateTime base = QDateTime::fromString("20260101_000000", "yyyyMMdd_HHmmss");
    for (int i = 0; i < FILES; ++i) {
        PoweronRecDataRecord record;
        record.captureTime = base.addSecs(i);
        record.data = data.left(FILE_BYTES);
        record.dataSize = FILE_BYTES;
        record.hasLayout = true;
        record.layout = vars;
        record.periodUs = 500;
        record.name = PoweronRecordStore::uniqueName(dir.path(), record.captureTime);
        if (!PoweronRecordStore::save(dir.path(), record, nullptr)) return 1;
    }
    std::vector<double> loads, cats, loadRatios;
    const std::string folder = dir.path().toStdString();
    for (int round = 0; round < ROUNDS; ++round) {
        const double cat = timeCommand({"sh", "-c", "cat \"$0\"/*.bin > /dev/null", folder});
        const double load = timeInFreshProcess({"--load", folder});
        cats.push_back(cat);
        loads.push_back(load);
        loadRatios.push_back(load / cat);
    }

    std::printf("power-on records: decode %d variables x %d samples (%.1f MB); load %d files of %d KiB; "
                "medians of %d rounds\n",
                VARIABLES, SAMPLES, data.size() / 1e6, FILES, FILE_BYTES / 1024, ROUNDS);
    printRatio("  decode, fresh process", median(decodes), "read", median(reads), median(decodeRatios), 0);
    std::printf("    decode %.3f s, goal <= %.1f s: %s\n", median(decodes), DECODE_GOAL_S,
                median(decodes) <= DECODE_GOAL_S ? "met" : "NOT met");
    std::printf("    as many points written into new channels without decoding: %.3f s (median), what their fresh"
                " memory costs here\n",
                median(floors));
    printRatio("  load (PoweronRecordStore::load)", median(loads), "cat", median(cats), median(loadRatios), 0);
    std::printf("    load %.3f s, goal < %.1f s: %s\n", median(loads), LOAD_GOAL_S,
                median(loads) < LOAD_GOAL_S ? "met" : "NOT met");
    return 0;
}
