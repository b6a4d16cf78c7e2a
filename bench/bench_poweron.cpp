// Power-on records: decoding an upload into a data set (10 variables x
// 655,350 samples, 26 MB) against reading the same bytes once, and loading a
// project's 100 record files in a fresh process against reading the files
// with cat. Medians of five rounds, each step alternated with its reference.
//
//   bench_poweron                run the figures
//   bench_poweron --load DIR     (internal) load the records of DIR, print seconds
#include "BenchProcess.h"
#include "BenchStats.h"

#include "data/DataProject.h"
#include "data/XcpData.h"
#include "recorder/PoweronRecords.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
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
constexpr double DECODE_GOAL_S = 1.0;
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
    if (argc == 3 && QString(argv[1]) == "--load") return loadStep(argv[2]);

    QList<PoweronVarEntry> vars;
    const char* types[] = {"float", "int16_t", "uint8_t", "int32_t", "uint32_t"};
    const quint8 sizes[] = {4, 2, 1, 4, 4};
    int sampleSize = 0;
    for (int i = 0; i < VARIABLES; ++i) {
        PoweronVarEntry v;
        v.name = QString("v%1").arg(i);
        v.type = types[i % 5];
        v.size = sizes[i % 5];
        sampleSize += v.size;
        vars << v;
    }
    QByteArray data(qint64(SAMPLES) * sampleSize, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) data[i] = char(i * 31 + 7);
    BenchProject project;

    std::vector<double> decodes, reads, decodeRatios;
    volatile quint64 sink = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        auto start = std::chrono::steady_clock::now();
        quint64 sum = 0;
        for (char c : data) sum += quint8(c);
        sink = sink + sum;
        const double read = secondsSince(start);
        start = std::chrono::steady_clock::now();
        XcpData* built = PoweronDecoder::build(data, "bench", &project, vars, 500);
        const double decode = secondsSince(start);
        if (!built || built->channelData().value("v0").points.size() != SAMPLES) {
            std::fprintf(stderr, "decoding failed\n");
            return 1;
        }
        delete built;
        decodes.push_back(decode);
        reads.push_back(read);
        decodeRatios.push_back(decode / read);
    }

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
    printRatio("  decode (PoweronDecoder::build)", median(decodes), "read", median(reads), median(decodeRatios), 0);
    std::printf("    decode %.3f s, goal < %.1f s: %s\n", median(decodes), DECODE_GOAL_S,
                median(decodes) < DECODE_GOAL_S ? "met" : "NOT met");
    printRatio("  load (PoweronRecordStore::load)", median(loads), "cat", median(cats), median(loadRatios), 0);
    std::printf("    load %.3f s, goal < %.1f s: %s\n", median(loads), LOAD_GOAL_S,
                median(loads) < LOAD_GOAL_S ? "met" : "NOT met");
    return 0;
}
