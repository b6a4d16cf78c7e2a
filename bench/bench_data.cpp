// Prints the speed of the data files: an .xcpdata data set of 100 channels x
// 1,000,000 points saved and opened (by the data-set loader and by the
// analysis side's reader) beside `cp` of the same file (`cp` and `sync` of
// the copy for the save), each step in a process of its own, alternated with
// its reference, median of the rounds; the rewrite of that file's analysis
// section; and the CSV export and import of 10 channels x 1,000,000 rows.
//   bench_data [folder] [rounds] [points per channel]   (default: the system's temporary folder, 5, 1000000)
#include "BenchProcess.h"
#include "BenchStats.h"
#include "data/AnalysisConfig.h"
#include "data/CsvExporter.h"
#include "data/CsvLoader.h"
#include "data/XcpData.h"
#include "data/XcpDataReader.h"
#include "foundation/Logger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace benchprocess;

namespace {

// Written by the save step and checked again by the open steps, which count a file with any other
// number of channels as failed. csvFigures has a smaller constant of its own that hides this one.
constexpr int CHANNELS = 100;
// Parent and child processes each have their own copy: the parent hands its value to the save step
// as the third argument, while the open steps take the count from the file.
int g_points = 1000000; // per channel; smaller by argument where memory or disk is short
const double OPEN_GOAL = 3.0;

double seconds(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e9; }

// Megabytes are decimal: 200,000,000 bytes in 2 s print as 100.0 MB/s.
void report(const char* what, double secs, qint64 bytes)
{
    std::printf("%-44s %8.3f s  %8.1f MB/s\n", what, secs, bytes / 1e6 / secs);
}

// Builds the whole data set before the timer starts, so the printed seconds cover save() alone. A
// failed save prints no number.
bool saveDataSet(const QString& path)
{
    XcpData data;
    data.setName(QStringLiteral("bench"));
    QMap<QString, XcpChannelData> channels;
    for (int c = 0; c < CHANNELS; ++c) {
        XcpChannelData channel;
        // Padded to three digits (7 gives channel_007), so the map's text order is also the
        // numeric order. The name is the map key: a duplicate would replace a channel and the open
        // steps would then miss one.
        channel.name = QStringLiteral("channel_%1").arg(c, 3, 10, QLatin1Char('0'));
        channel.unit = QStringLiteral("A");
        // The channel number is used as the red part, which QColor accepts only from 0 to 255.
        channel.color = QColor(c, 100, 200);
        appendPoints(channel.points, g_points, [c](int i, double& time, double& value) {
            // A double near 1.7e12 resolves about 0.00024, so neighbouring points 0.1 apart keep
            // distinct times.
            time = 1700000000000.0 + i * 0.1;
            value = std::sin(i * 1e-3 + c);
        });
        channels.insert(channel.name, channel);
    }
    data.setChannelData(channels);
    data.analysisConfig()->addAnnotationPoint(1.0, QStringLiteral("bench"), Qt::red);
    data.setFilePath(path);
    QElapsedTimer timer;
    timer.start();
    if (!data.save())
        return false;
    std::printf("%.6f\n", seconds(timer));
    return true;
}

// The steps run in a process of their own; each prints its seconds last.
int runStep(const QString& step, const QString& path)
{
    if (step == QLatin1String("--save"))
        return saveDataSet(path) ? 0 : 1;
    // Started only after the save step has branched off, as that one times itself without the
    // making of its data.
    QElapsedTimer timer;
    timer.start();
    if (step == QLatin1String("--open")) {
        // Goes out of scope before the seconds are taken, so freeing the loaded points is part of
        // the measured time, as it is for the reader's temporary result below.
        XcpData data;
        if (!data.load(path) || data.channelData().size() != CHANNELS)
            return 1;
    } else if (step == QLatin1String("--reader")) {
        if (XcpDataReader::loadFromFile(path).channels.size() != CHANNELS)
            return 1;
    } else {
        return 2;
    }
    std::printf("%.6f\n", seconds(timer));
    return 0;
}

// The save must come first in a round, since the other steps read the file it leaves. Each
// measured step is followed directly by its own copy, so a slow spell of the disk tends to hit
// both sides of a ratio.
void xcpdataFigures(const QString& folder, int rounds)
{
    const QString path = folder + QStringLiteral("/bench.xcpdata");
    const std::string file = path.toStdString();
    const std::string copy = (folder + QStringLiteral("/bench_copy.xcpdata")).toStdString();
    std::vector<double> saves, copiesSynced, saveRatios, opens, copies, openRatios, reads, copies2, readRatios;
    qint64 bytes = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string points = std::to_string(g_points);
        const double save = timeInFreshProcess({"--save", file, points});
        bytes = QFileInfo(path).size();
        const double cs = copySeconds(file, copy, true);
        const double open = timeInFreshProcess({"--open", file});
        const double c = copySeconds(file, copy, false);
        const double read = timeInFreshProcess({"--reader", file});
        const double c2 = copySeconds(file, copy, false);
        // Checked once the round's six steps have run; one failed step drops the earlier rounds
        // too, and no medians are printed.
        if (!std::isfinite(save) || !std::isfinite(cs) || !std::isfinite(open) || !std::isfinite(c)
            || !std::isfinite(read) || !std::isfinite(c2)) {
            std::printf("round %d failed\n", round + 1);
            QFile::remove(path);
            return;
        }
        saves.push_back(save);
        copiesSynced.push_back(cs);
        // Ratios are kept per round because their median is not the ratio of the medians: saves of
        // 2, 3, 10 s against copies of 1, 3, 2 s give 2, 1, 5 with median 2, but 3 / 2 = 1.5.
        saveRatios.push_back(save / cs);
        opens.push_back(open);
        copies.push_back(c);
        openRatios.push_back(open / c);
        reads.push_back(read);
        copies2.push_back(c2);
        readRatios.push_back(read / c2);
        std::printf("round %d: save %.3f s, cp+sync %.3f s; open %.3f s, cp %.3f s; reader %.3f s, cp %.3f s\n",
                    round + 1, save, cs, open, c, read, c2);
        std::fflush(stdout);
    }
    std::printf("xcpdata: %d channels x %d points, file %.1f MB; median of %d rounds, each step in a process of its own\n",
                CHANNELS, g_points, bytes / 1e6, rounds);
    printRatio("XcpData::save (fsync, rename)", median(saves), "cp+sync", median(copiesSynced), median(saveRatios), 0);
    printRatio("XcpData::load (FullData)", median(opens), "cp", median(copies), median(openRatios), OPEN_GOAL);
    printRatio("XcpDataReader::loadFromFile", median(reads), "cp", median(copies2), median(readRatios), 0);

    // Loaded in this process and outside the timer; the rate uses the file size from the last
    // round, taken before this annotation is added.
    XcpData data;
    if (data.load(path)) {
        data.analysisConfig()->addAnnotationPoint(2.0, QStringLiteral("rewrite"), Qt::blue);
        QElapsedTimer timer;
        timer.start();
        const bool rewritten = data.saveAnalysisConfig();
        report(rewritten ? "XcpData::saveAnalysisConfig (whole file, once)" : "saveAnalysisConfig FAILED", seconds(timer),
               bytes);
    }
    QFile::remove(path);
}

// Runs once in this process, without rounds or a reference, and its row count does not follow
// g_points.
void csvFigures(const QString& folder)
{
    constexpr int CHANNELS = 10;
    constexpr int ROWS = 1000000;
    const QString path = folder + QStringLiteral("/bench.csv");
    QVector<double> times(ROWS);
    QVector<TCsvChannel> channels(CHANNELS);
    for (int i = 0; i < ROWS; ++i)
        times[i] = i * 0.1;
    for (int c = 0; c < CHANNELS; ++c) {
        channels[c].name = QStringLiteral("channel_%1").arg(c);
        channels[c].unit = QStringLiteral("V");
        channels[c].values.resize(ROWS);
        for (int i = 0; i < ROWS; ++i)
            channels[c].values[i] = std::sin(i * 1e-3 + c) * 1000.0;
    }
    QElapsedTimer timer;
    timer.start();
    const bool ok = CsvExporter::toFile(path, times, channels, TCsvExportOptions(), userfile::Leave::confirmed()).ok();
    // Taken before the file size is looked up and printed, to keep both out of the export time.
    const double exportSecs = seconds(timer);
    const qint64 bytes = QFileInfo(path).size();
    std::printf("csv: %d channels x %d rows, file %.1f MB\n", CHANNELS, ROWS, bytes / 1e6);
    report(ok ? "CsvExporter::toFile" : "CsvExporter::toFile FAILED", exportSecs, bytes);
    timer.restart();
    const TAnalysisDataset dataset = CsvLoader::loadFromFile(path, TCsvLoadOptions());
    // A row count other than the one exported marks the import as failed; its time is printed
    // either way.
    report(dataset.info.pointCount == ROWS ? "CsvLoader::loadFromFile" : "CsvLoader FAILED", seconds(timer), bytes);
    QFile::remove(path);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    Logger::instance()->enableConsoleLogging(false);
    Logger::instance()->enableFileLogging(false);
    // The same program serves as parent and as child: a first argument starting with "--" and
    // followed by a path selects a single step, so a folder name must not start that way.
    if (argc >= 3 && std::strncmp(argv[1], "--", 2) == 0) {
        g_points = argc > 3 ? std::atoi(argv[3]) : g_points;
        return runStep(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    }
    QTemporaryDir temporary;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    // Zero or text that is no number becomes 1, so there is a round to take medians from.
    const int rounds = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 5;
    g_points = argc > 3 ? std::max(std::atoi(argv[3]), 1) : g_points;
    xcpdataFigures(folder, rounds);
    csvFigures(folder);
    return 0;
}
