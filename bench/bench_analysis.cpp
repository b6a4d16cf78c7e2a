// Prints the speed of the in-process analysis service: statistics and a
// formula channel over a 10,000,000-sample channel, windows of it, and
// loading a 100-channel x 1,000,000-point .xcpdata data set into the service.
//   bench_analysis [folder]      (default: the system's temporary folder)
#include "analysis/LocalAnalysisService.h"
#include "data/XcpData.h"
#include "foundation/Logger.h"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

namespace {

double seconds(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e9; }

// The rate is samples divided by elapsed seconds, in millions: 10,000,000 samples in 0.05 s print
// as 200.0 Msamples/s. Callers that time a window pass the number of samples the service returned
// or counted, so the rate refers to the work done and not to the channel's full length.
void report(const char* what, double secs, qint64 samples)
{
    std::printf("%-52s %8.3f s  %8.1f Msamples/s\n", what, secs, samples / 1e6 / secs);
}

// Peak resident memory of this process, in MB.
double peakMegabytes()
{
    // This path exists on Linux; where it can't be opened the function returns 0, and the printed
    // peak reads 0 MB.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The value follows the label in kB, so "VmHWM:   204800 kB" is cut after its six label
        // characters, trimmed, split at the blank and divided by 1024 to give 200 MB. It is a
        // high-water mark that doesn't fall when memory is freed.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

void channelFigures()
{
    constexpr int SAMPLES = 10000000;
    TAnalysisDataset dataset;
    TChannel channel;
    channel.name = QStringLiteral("ia");
    channel.unit = QStringLiteral("A");
    channel.timeStampsMs.resize(SAMPLES);
    channel.values.resize(SAMPLES);
    // Samples lie 0.1 ms apart, so the channel runs from 0 to 999,999.9 ms. The small i % 13 term
    // puts a ripple of at most 0.012 on the sine of amplitude 10.
    for (int i = 0; i < SAMPLES; ++i) {
        channel.timeStampsMs[i] = i * 0.1;
        channel.values[i] = 10.0 * std::sin(i * 1e-4) + 1e-3 * (i % 13);
    }
    dataset.channels << channel;
    // The vectors are implicitly shared with the copy in the data set; clearing them here drops
    // the local reference and leaves the samples in the data set untouched.
    channel.values.clear();
    channel.timeStampsMs.clear();

    LocalAnalysisService service;
    const TDataHandle handle = service.insertDataset(dataset);
    // Gives up the bench's own hold on the samples, so from here on they are reached through the
    // handle alone.
    dataset = TAnalysisDataset();
    std::printf("channel: %d samples\n", SAMPLES);

    QElapsedTimer timer;
    timer.start();
    const TSeries whole = service.getChannelData(handle, QStringLiteral("ia"), TTimeRange());
    report("getChannelData, whole channel (shared copy)", seconds(timer), SAMPLES);

    // The bounds cover samples 2,500,000 to 7,500,000 at 0.1 ms spacing, half of the channel. The
    // same window serves the data request and the statistics below.
    TTimeRange window;
    window.fullRange = false;
    window.startMs = 250000.0;
    window.endMs = 750000.0;
    timer.restart();
    const TSeries part = service.getChannelData(handle, QStringLiteral("ia"), window);
    report("getChannelData, window of half the channel", seconds(timer), part.values.size());

    timer.restart();
    // The statistics work on the series fetched above and not on the handle, so fetching the data
    // is not part of this time.
    const TStats stats = service.computeStats(whole, TTimeRange());
    report("computeStats, whole channel", seconds(timer), SAMPLES);
    timer.restart();
    const TStats windowStats = service.computeStats(whole, window);
    report("computeStats, window of half the channel", seconds(timer), windowStats.totalCount);
    std::printf("  mean %.6f, std %.6f, valid %d of %d\n", stats.mean, stats.stdDev, stats.validCount, stats.totalCount);

    timer.restart();
    const TAlgorithmResult basic = service.runAlgorithm(QStringLiteral("basic_statistics"),
                                                        {{QStringLiteral("input"), whole}}, {}, QString());
    // A failed run changes the label, so its time can't be mistaken for a valid figure.
    report(basic.success ? "runAlgorithm basic_statistics" : "basic_statistics FAILED", seconds(timer), SAMPLES);

    // The expression takes ia from the mapped channel and r from the parameters. At ia = 10 it
    // yields 10 * 10 * 0.02 + 0.5 = 2.5.
    TDerivedChannelConfig formula;
    formula.name = QStringLiteral("power");
    formula.unit = QStringLiteral("W");
    formula.type = QStringLiteral("formula");
    formula.expression = QStringLiteral("ia * ia * r + 0.5");
    formula.inputMappings.insert(QStringLiteral("ia"), QStringLiteral("ia"));
    formula.parameters.insert(QStringLiteral("r"), 0.02);
    timer.restart();
    const QString created = service.createDerivedChannel(handle, formula);
    report(created.isEmpty() ? "formula channel FAILED" : "createDerivedChannel, formula \"ia * ia * r + 0.5\"",
           seconds(timer), SAMPLES);
}

void loadFigures(const QString& folder)
{
    constexpr int CHANNELS = 100;
    constexpr int POINTS = 1000000;
    const QString path = folder + QStringLiteral("/bench_analysis.xcpdata");
    {
        // The inner scope destroys the generated channels before loading starts, so they don't sit
        // in memory beside the loaded copy.
        XcpData data;
        data.setName(QStringLiteral("bench"));
        QMap<QString, XcpChannelData> channels;
        for (int c = 0; c < CHANNELS; ++c) {
            XcpChannelData channel;
            // Three padded digits make the map's alphabetical key order equal the numeric order,
            // with channel_009 before channel_010.
            channel.name = QStringLiteral("channel_%1").arg(c, 3, 10, QLatin1Char('0'));
            channel.unit = QStringLiteral("A");
            channel.color = QColor(c, 100, 200);
            channel.points.resize(POINTS);
            for (int i = 0; i < POINTS; ++i) {
                channel.points[i].time = i * 0.1;
                channel.points[i].value = std::sin(i * 1e-3 + c);
            }
            channels.insert(channel.name, channel);
        }
        data.setChannelData(channels);
        data.setFilePath(path);
        if (!data.save()) {
            std::printf("writing the .xcpdata file FAILED\n");
            return;
        }
    }
    // The throughput below is based on the size on disk, not on the size of the decoded samples.
    const qint64 bytes = QFileInfo(path).size();
    // This peak already includes the channel figures and the writing of the file. The final peak
    // in main exceeds it only if loading needed more than either.
    std::printf("xcpdata: %d channels x %d points, file %.1f MB (peak memory so far %.0f MB)\n", CHANNELS, POINTS,
                bytes / 1e6, peakMegabytes());

    LocalAnalysisService service;
    QElapsedTimer timer;
    timer.start();
    const TDataHandle handle = service.loadData(path, TLoadOptions());
    // The clock is read before the checks, so listing the channels doesn't count as loading time.
    const double secs = seconds(timer);
    const bool ok = !handle.id.isEmpty() && service.getChannelList(handle).size() == CHANNELS;
    std::printf("%-52s %8.3f s  %8.1f MB/s\n", ok ? "loadData (.xcpdata into the service)" : "loadData FAILED", secs,
                bytes / 1e6 / secs);
    timer.restart();
    service.closeData(handle);
    std::printf("%-52s %8.3f s\n", "closeData", seconds(timer));
    // Needed when the caller named the folder, because the temporary directory cleans up only its
    // own content.
    QFile::remove(path);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    Logger::instance()->enableConsoleLogging(false);
    Logger::instance()->enableFileLogging(false);
    // Must outlive loadFigures, since its destructor deletes the directory. It is created even
    // when a folder is given as argument.
    QTemporaryDir temporary;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    channelFigures();
    loadFigures(folder);
    std::printf("peak memory %.0f MB\n", peakMegabytes());
    return 0;
}
