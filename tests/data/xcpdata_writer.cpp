// Test helper: writes data files the way the crash and full-disk tests need.
//   xcpdata_writer save-loop <file> <channels> <points>
//       saves data sets seq 1, 2, 3 ... to the file, forever
//   xcpdata_writer unsafe-save-loop <file> <channels> <points>
//       the same, written in place without a temporary file (the control case)
//   xcpdata_writer rewrite-loop <file>
//       loads the file once, then rewrites its analysis section forever, each
//       time with ANALYSIS_POINTS points described "seq <n>"
//   xcpdata_writer save-once <file> <seq> <channels> <points> <file-size-limit>
//   xcpdata_writer rewrite-once <file> <seq> <file-size-limit>
//   xcpdata_writer csv-once <file> <rows> <file-size-limit>
//   xcpdata_writer side-once <file> <seq> <file-size-limit>
//       one write under a file-size limit (as on a full disk); exit 0 when it
//       reported success, 1 when it reported failure
#include "DataTestSupport.h"
#include "data/AnalysisConfig.h"
#include "data/CsvExporter.h"
#include "data/XcpData.h"
#include "foundation/Logger.h"

#include <QCoreApplication>

#include <csignal>
#include <sys/resource.h>

namespace {

constexpr int ANALYSIS_POINTS = 300;

void limitFileSize(const QString& limit)
{
    std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
    const rlim_t value = limit.toULongLong();
    const rlimit rl{value, value};
    setrlimit(RLIMIT_FSIZE, &rl);
}

void describeSeq(AnalysisConfig* config, int seq)
{
    config->clear();
    for (int i = 0; i < ANALYSIS_POINTS; ++i)
        config->addAnnotationPoint(i, QStringLiteral("seq %1").arg(seq), Qt::red);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    Logger::instance()->enableConsoleLogging(false);
    Logger::instance()->enableFileLogging(false);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    const QString mode = args[1];
    const QString path = args[2];

    if ((mode == QLatin1String("save-loop") || mode == QLatin1String("unsafe-save-loop")) && args.size() >= 5) {
        const int channels = args[3].toInt();
        const int points = args[4].toInt();
        for (int seq = 1;; ++seq) {
            XcpData data;
            datatest::fillDataSet(data, seq, channels, points);
            if (mode == QLatin1String("save-loop")) {
                // Each data set replaces the last one's file, as the user asked.
                data.setFilePath(path);
                data.save(userfile::Leave::confirmed());
            } else {
                QFile file(path);
                file.open(QIODevice::WriteOnly | QIODevice::Truncate);
                QDataStream stream(&file);
                stream.setVersion(XcpData::STREAM_VERSION);
                data.serializeV3(stream);
            }
        }
    }
    if (mode == QLatin1String("rewrite-loop")) {
        XcpData data;
        if (!data.load(path))
            return 3;
        for (int seq = 1;; ++seq) {
            describeSeq(data.analysisConfig(), seq);
            data.saveAnalysisConfig();
        }
    }
    if (mode == QLatin1String("save-once") && args.size() >= 7) {
        XcpData data;
        datatest::fillDataSet(data, args[3].toInt(), args[4].toInt(), args[5].toInt());
        data.setFilePath(path);
        limitFileSize(args[6]);
        return data.save(userfile::Leave::confirmed()) ? 0 : 1;
    }
    if (mode == QLatin1String("rewrite-once") && args.size() >= 5) {
        XcpData data;
        if (!data.load(path))
            return 3;
        describeSeq(data.analysisConfig(), args[3].toInt());
        limitFileSize(args[4]);
        return data.saveAnalysisConfig() ? 0 : 1;
    }
    if (mode == QLatin1String("csv-once") && args.size() >= 5) {
        // The test reads why a write failed from the warning on the console.
        Logger::instance()->setConsoleLogLevel(WARNING);
        Logger::instance()->enableConsoleLogging(true);
        const int rows = args[3].toInt();
        QVector<double> times(rows);
        TCsvChannel channel{QStringLiteral("x"), QStringLiteral("V"), QVector<double>(rows)};
        for (int i = 0; i < rows; ++i)
            times[i] = channel.values[i] = i;
        limitFileSize(args[4]);
        return CsvExporter::toFile(path, times, {channel}, TCsvExportOptions(), userfile::Leave::confirmed()).ok() ? 0 : 1;
    }
    if (mode == QLatin1String("side-once") && args.size() >= 5) {
        // The side file as read here: the configuration's own document.
        AnalysisConfig config;
        if (!config.load(path))
            return 3;
        describeSeq(&config, args[3].toInt());
        limitFileSize(args[4]);
        return config.save(path) ? 0 : 1;
    }
    return 2;
}
