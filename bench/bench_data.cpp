// Prints the speed of the data files: an .xcpdata data set of 100 channels ×
// 1,000,000 points written and read (by the data-set loader and by the
// analysis side's reader) beside the time `cp` takes for the same file, the
// rewrite of that file's analysis section, and the CSV export and import of
// 10 channels × 1,000,000 rows.
//   bench_data [folder]      (default: the system's temporary folder)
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
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

namespace {

double seconds(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e9; }

void report(const char* what, double secs, qint64 bytes)
{
    std::printf("%-44s %8.3f s  %8.1f MB/s\n", what, secs, bytes / 1e6 / secs);
}

// Times a shell command on the file; -1 when it failed.
double timeCommand(const QString& program, const QStringList& args)
{
    QElapsedTimer timer;
    timer.start();
    const int code = QProcess::execute(program, args);
    return code == 0 ? seconds(timer) : -1.0;
}

void xcpdataFigures(const QString& folder)
{
    constexpr int CHANNELS = 100;
    constexpr int POINTS = 1000000;
    const QString path = folder + QStringLiteral("/bench.xcpdata");
    const QString copy = folder + QStringLiteral("/bench_copy.xcpdata");
    qint64 bytes = 0;
    double saveSeconds = 0.0;
    {
        XcpData data;
        data.setName(QStringLiteral("bench"));
        QMap<QString, XcpChannelData> channels;
        for (int c = 0; c < CHANNELS; ++c) {
            XcpChannelData channel;
            channel.name = QStringLiteral("channel_%1").arg(c, 3, 10, QLatin1Char('0'));
            channel.unit = QStringLiteral("A");
            channel.color = QColor(c, 100, 200);
            channel.points.resize(POINTS);
            for (int i = 0; i < POINTS; ++i) {
                channel.points[i].time = 1700000000000.0 + i * 0.1;
                channel.points[i].value = std::sin(i * 1e-3 + c);
            }
            channels.insert(channel.name, channel);
        }
        data.setChannelData(channels);
        data.analysisConfig()->addAnnotationPoint(1.0, QStringLiteral("bench"), Qt::red);
        data.setFilePath(path);

        QElapsedTimer timer;
        timer.start();
        if (!data.save()) {
            std::printf("save failed\n");
            return;
        }
        const double saveSecs = seconds(timer);
        bytes = QFileInfo(path).size();
        std::printf("xcpdata: %d channels x %d points, file %.1f MB\n", CHANNELS, POINTS, bytes / 1e6);
        report("XcpData::save (temporary file, fsync, rename)", saveSecs, bytes);
        saveSeconds = saveSecs;
    }
    const double cpSecs = timeCommand(QStringLiteral("cp"), {path, copy});
    report("cp of the same file", cpSecs, bytes);
    std::printf("%-44s %8.2f x cp\n", "  save / cp", saveSeconds / cpSecs);
    const double cpSyncSecs = timeCommand(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cp \"$0\" \"$1\" && sync \"$1\""), path, copy});
    report("cp + sync of the same file", cpSyncSecs, bytes);
    QFile::remove(copy);

    {
        XcpData data;
        QElapsedTimer timer;
        timer.start();
        const bool ok = data.load(path);
        const double loadSecs = seconds(timer);
        report(ok ? "XcpData::load (FullData)" : "XcpData::load FAILED", loadSecs, bytes);
        std::printf("%-44s %8.2f x cp\n", "  load / cp", loadSecs / cpSecs);

        data.analysisConfig()->addAnnotationPoint(2.0, QStringLiteral("rewrite"), Qt::blue);
        timer.restart();
        const bool rewritten = data.saveAnalysisConfig();
        report(rewritten ? "XcpData::saveAnalysisConfig (whole file)" : "saveAnalysisConfig FAILED", seconds(timer), bytes);
    }
    {
        QElapsedTimer timer;
        timer.start();
        const TAnalysisDataset dataset = XcpDataReader::loadFromFile(path);
        report(dataset.channels.size() == CHANNELS ? "XcpDataReader::loadFromFile" : "XcpDataReader FAILED", seconds(timer), bytes);
    }
    QFile::remove(path);
}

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
    const bool ok = CsvExporter::toFile(path, times, channels, TCsvExportOptions());
    const double exportSecs = seconds(timer);
    const qint64 bytes = QFileInfo(path).size();
    std::printf("csv: %d channels x %d rows, file %.1f MB\n", CHANNELS, ROWS, bytes / 1e6);
    report(ok ? "CsvExporter::toFile" : "CsvExporter::toFile FAILED", exportSecs, bytes);
    timer.restart();
    const TAnalysisDataset dataset = CsvLoader::loadFromFile(path, TCsvLoadOptions());
    report(dataset.info.pointCount == ROWS ? "CsvLoader::loadFromFile" : "CsvLoader FAILED", seconds(timer), bytes);
    QFile::remove(path);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    Logger::instance()->enableConsoleLogging(false);
    Logger::instance()->enableFileLogging(false);
    QTemporaryDir temporary;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    xcpdataFigures(folder);
    csvFigures(folder);
    return 0;
}
