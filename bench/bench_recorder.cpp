// Figures of the triggered recorder's temporary recordings:
//  - an upload's end to the temporary recording on disk for a 1 MiB capture
//    (8 variables of 4 bytes, 32,768 samples): decoding the bytes, the
//    capture's pairs, the data-set file and the index; beside writing the
//    1 MiB as it came (QSaveFile). Goal: on disk within 1 s.
//  - one change of the index with 500 recordings listed (deleting one: its
//    file and the crash-safe index write); beside writing the same index
//    text with a plain QFile. Goal: under 50 ms.
//  - saving a 16 x 20,000-sample recording as MDF4 into the project; beside
//    saving it in the system's own data-file layout.
// Each figure is the median of the rounds, alternated with its reference,
// with the median of the rounds' ratios.
//
//   bench_recorder [rounds] [folder]
#include "BenchStats.h"
#include "data/XcpData.h"
#include "foundation/ConfigBackup.h"
#include "foundation/Logger.h"
#include "recorder/RecorderTempDataManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

// Times three kinds of storage work, each round pairing the measured step with a simpler write as
// its reference. The benchmarks share one folder and run one after another; the two that use a
// RecorderTempDataManager first point the temporary root at a subfolder of their own, so the
// recordings of one do not appear in the other's index. Preparation and tidying between rounds
// stay outside the clock. The paired times go to report, which relies on both lists having the
// same order.
constexpr int kVariables = 8;
constexpr int kCaptureBytes = 1024 * 1024;

double msSince(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e6; }

// Divides round by round and takes the median of those ratios, so a slow spell of the disk that
// hits both halves of a round largely cancels out. Times 10, 20, 30 against 1, 4, 3 give ratios
// 10, 5, 10 and so 10, where the medians alone would give 20 / 3 = 6.67. There must be a reference
// for each time; one of 0 yields a ratio of 0.
void report(const char* what, const std::vector<double>& times, const std::vector<double>& references,
            const char* reference, const char* goal)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < times.size(); ++i) ratios.push_back(references[i] > 0 ? times[i] / references[i] : 0.0);
    std::printf("%s: median %.2f ms; %s %.2f ms; ratio %.2f; goal %s\n", what, median(times), reference,
                median(references), median(ratios), goal);
}

// The capture as the controller hands it over, from the upload's bytes.
RecordingResult decodeCapture(const QByteArray& upload, QVector<VariableConfigInfo>& infos)
{
    QVector<XcpMasterWrapper::RecorderChannel> channels;
    infos.clear();
    // Eight channels of 4 bytes make a sample of 32 bytes, so 1,048,576 bytes hold 32,768 samples.
    // Even channels decode as signed integers and odd ones as floats, so both conversions are in
    // the figure.
    for (int v = 0; v < kVariables; ++v) {
        const QString name = QStringLiteral("var%1").arg(v);
        channels.append({name, v % 2 ? ValueEncoding::Float : ValueEncoding::Signed, 4});
        // The offset is padded to four hex digits: v = 3 gives 0x2000000c.
        infos.append({name, QStringLiteral("0x2000%1").arg(v * 4, 4, 16, QChar('0')), QStringLiteral("int32_t"),
                      QColor(Qt::blue), QString()});
    }
    QVector<double> times;
    QMap<QString, QVector<double>> values;
    // The returned count bounds the loop that builds the pairs below, which reads that many
    // entries from times and from each variable's values.
    const int n = XcpMasterWrapper::decodeRecorderSamples(reinterpret_cast<const quint8*>(upload.constData()),
                                                          quint32(upload.size()), channels, 100, times, values);
    RecordingResult result;
    result.triggerTime = QDateTime::currentDateTime();
    result.samplePeriodUs = 100;
    // 32,768 samples at 100 microseconds last 3,276.8 ms, written here as whole milliseconds. It
    // is a fixed number, so it has to follow a change of the capture size, the variables or the
    // period.
    result.durationMs = 3276;
    result.preTriggerSamples = n / 2;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        QVector<QPair<double, double>>& pairs = result.channelData[it.key()];
        pairs.reserve(n);
        for (int i = 0; i < n; ++i) pairs.append({times[i], it->at(i)});
    }
    return result;
}

void benchCapture(const QString& folder, int rounds)
{
    QByteArray upload(kCaptureBytes, '\0');
    // Steps of 7 modulo 256 run through all 256 byte values before repeating: 0, 7, 14 and so on,
    // with i = 37 giving 3.
    for (int i = 0; i < upload.size(); ++i) upload[i] = char((i * 7) & 0xFF);
    // Set before the manager is constructed, so that it works in the benchmark's folder from the
    // start.
    RecorderTempDataManager::setTemporaryRootOverride(QDir(folder).filePath("capture"));
    RecorderTempDataManager manager(nullptr);
    std::vector<double> times, references;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        QVector<VariableConfigInfo> infos;
        // Decoding is part of the timed expression, so the figure runs from the bytes in memory to
        // the return of createTempData.
        const TempDataItem item = manager.createTempData(decodeCapture(upload, infos), infos);
        times.push_back(msSince(timer));
        if (item.id.isEmpty()) std::printf("capture: round %d failed\n", r + 1);
        timer.restart();
        QSaveFile raw(QDir(folder).filePath("raw.bin"));
        raw.open(QIODevice::WriteOnly);
        raw.write(upload);
        // QSaveFile writes to a temporary file and puts it under the final name only here, so the
        // commit belongs inside the timing.
        raw.commit();
        references.push_back(msSince(timer));
        // Removed outside both timings, so that recordings do not pile up and make the index
        // longer from round to round.
        manager.deleteTempData(item.id);
    }
    report("upload end to temporary recording on disk (1 MiB)", times, references, "raw 1 MiB write", "< 1000 ms");
}

void benchIndex(const QString& folder, int rounds)
{
    RecorderTempDataManager::setTemporaryRootOverride(QDir(folder).filePath("index"));
    RecorderTempDataManager manager(nullptr);
    QVector<VariableConfigInfo> infos{{QStringLiteral("speed"), QString(), QString(), QColor(Qt::blue), QString()}};
    RecordingResult tiny;
    tiny.triggerTime = QDateTime::currentDateTime();
    tiny.samplePeriodUs = 100;
    // A single pair keeps the recording's own file tiny, which leaves the index as the main cost.
    tiny.channelData[QStringLiteral("speed")] = {{0.0, 1.0}};
    while (manager.getTempDataList().size() < 500) manager.createTempData(tiny, infos);
    std::vector<double> times, references;
    for (int r = 0; r < rounds; ++r) {
        // The id is fetched before the clock starts, so copying or walking the list is not
        // counted.
        const QString id = manager.getTempDataList().last().id;
        QElapsedTimer timer;
        timer.start();
        manager.deleteTempData(id);
        times.push_back(msSince(timer));
        // Reads back the index as the deletion left it, so the reference writes the same number of
        // bytes; the reading falls between the two timings.
        QFile index(manager.indexFilePath());
        index.open(QIODevice::ReadOnly);
        const QByteArray bytes = index.readAll();
        index.close();
        timer.restart();
        QFile plain(QDir(folder).filePath("plain.json"));
        plain.open(QIODevice::WriteOnly | QIODevice::Truncate);
        plain.write(bytes);
        plain.close();
        references.push_back(msSince(timer));
        // Puts back the deleted recording, so each round starts from 500 again.
        manager.createTempData(tiny, infos);
    }
    report("index change with 500 recordings", times, references, "plain write of the index", "< 50 ms");
    // How much of it is the crash-safe writer itself (fsync, backups, check).
    QFile index(manager.indexFilePath());
    index.open(QIODevice::ReadOnly);
    const QJsonDocument document = QJsonDocument::fromJson(index.readAll());
    index.close();
    std::vector<double> safe, plain;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        ConfigBackup::safeWriteJson(QDir(folder).filePath("safe.json"), document, userfile::Leave::confirmed()).ok();
        safe.push_back(msSince(timer));
        timer.restart();
        QFile file(QDir(folder).filePath("plain.json"));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // The document is turned into text inside the timing because the safe writer is also
        // handed the document, not its text.
        file.write(document.toJson());
        file.close();
        plain.push_back(msSince(timer));
    }
    report("  of which the crash-safe JSON write of the same index", safe, plain, "plain write", "(reported)");
}

void benchMdf4(const QString& folder, int rounds)
{
    XcpData data;
    data.setName(QStringLiteral("bench"));
    data.setBaseTime(QDateTime::currentMSecsSinceEpoch());
    // Point times are absolute milliseconds since the epoch. A double of that size still resolves
    // about 0.0002 ms, so steps of 0.1 ms stay distinct.
    const double base = double(data.baseTime());
    for (int c = 0; c < 16; ++c) {
        XcpChannelData channel;
        channel.name = QStringLiteral("var%1").arg(c);
        channel.points.reserve(20000);
        for (int i = 0; i < 20000; ++i) {
            XcpDataPoint point;
            point.time = base + i * 0.1;
            // The offset of 1000 per channel gives each one different values: channel 3 at i = 5
            // holds 3005. The 20,000 points span 2 seconds.
            point.value = c * 1000.0 + i;
            channel.points.append(point);
        }
        data.addChannelData(channel.name, channel);
    }
    std::vector<double> times, references;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        QString error;
        if (!RecorderTempDataManager::writeMdf4(data, QDir(folder).filePath("bench.mf4"), &error))
            std::printf("mdf4: round %d failed: %s\n", r + 1, qPrintable(error));
        times.push_back(msSince(timer));
        timer.restart();
        // save() takes no path, so the target has to be set on the data set first. Later rounds
        // write to the same name again.
        data.setFilePath(QDir(folder).filePath("bench.xcpdata"));
        data.save();
        references.push_back(msSince(timer));
    }
    report("16 x 20,000 samples saved as MDF4", times, references, ".xcpdata save", "(reported)");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Logger::instance()->enableConsoleLogging(false);
    Logger::instance()->enableFileLogging(false);
    // At least 5 rounds are run: an argument of 3 gives 5, and so does text that is not a number,
    // since toInt() then returns 0. Without an argument it is 7.
    const int rounds = argc > 1 ? qMax(5, QString(argv[1]).toInt()) : 7;
    QTemporaryDir temporary;
    // The temporary folder goes with its contents when main returns; files written into a folder
    // named on the command line stay there.
    const QString folder = argc > 2 ? QString(argv[2]) : temporary.path();
    QDir().mkpath(folder);
    benchCapture(folder, rounds);
    benchIndex(folder, rounds);
    benchMdf4(folder, rounds);
    return 0;
}
