// MDF4 in the data library: saving a plot model from the waveform view
// (DataService::saveAsMdf4Format), importing the file as a data set, and
// opening it through the file facade, for 16 channels x 1,000,000 samples
// (about 136 MB) on one time axis and on two.
//
//   bench_mdf4io [channels] [samples] [folder]
#include "data/DataProject.h"
#include "data/DataService.h"
#include "data/Mdf4DataFile.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "foundation/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>

namespace {

class BenchProject : public IDataProject {
public:
    explicit BenchProject(const QString& dir) : m_dir(dir), m_manager(this) {}
    QString projectDir() const override { return m_dir; }
    QList<QVariantMap> dataNodes() const override { return {}; }
    HardwareConfigReference hardwareConfigRef() const override { return {}; }
    QDateTime hardwareConfigUpdatedAt() const override { return {}; }
    XcpDataManager* dataManager() const override { return const_cast<XcpDataManager*>(&m_manager); }
    void addDataNode(const QString&, const QString&, const QString&) override {}
    bool removeDataNode(const QString&) override { return false; }

private:
    QString m_dir;
    XcpDataManager m_manager;
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peakRssMb()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

void run(BenchProject& project, const QString& name, int channels, int samples, bool twoTimeBases)
{
    TPlotModel model;
    QStringList variables;
    for (int c = 0; c < channels; ++c) {
        TPlotChannel channel;
        channel.x.resize(samples);
        channel.y.resize(samples);
        // With two time bases every other channel is sampled half a step later.
        const double offset = twoTimeBases && c % 2 ? 0.05 : 0.0;
        for (int i = 0; i < samples; ++i) {
            channel.x[i] = i * 0.1 + offset;
            channel.y[i] = std::sin(i * 1e-3 + c);
        }
        const QString channelName = QStringLiteral("channel_%1").arg(c, 2, 10, QLatin1Char('0'));
        model.channels.insert(channelName, channel);
        variables << channelName;
    }

    auto start = std::chrono::steady_clock::now();
    const QString id = DataService::instance()->saveAsMdf4Format(&project, name, 0, 1e12, model, {}, variables,
                                                                 1717072432778);
    const double saveSeconds = secondsSince(start);
    if (id.isEmpty()) {
        std::printf("save failed\n");
        return;
    }
    const QString path = project.projectDir() + QStringLiteral("/Data/") + name + QStringLiteral(".mf4");
    const double mb = double(QFileInfo(path).size()) / 1e6;

    start = std::chrono::steady_clock::now();
    XcpData data;
    const bool imported = data.load(path);
    const double importSeconds = secondsSince(start);

    start = std::chrono::steady_clock::now();
    Mdf4DataFile facade;
    const bool opened = facade.open(path, Mdf4OpenMode::ReadOnly);
    const double openSeconds = secondsSince(start);

    std::printf("%s: %d channels x %d samples, file %.1f MB\n", name.toUtf8().constData(), channels, samples, mb);
    std::printf("  save   %.2f s  %.0f MB/s\n", saveSeconds, mb / saveSeconds);
    std::printf("  import %.2f s  %.0f MB/s%s\n", importSeconds, mb / importSeconds, imported ? "" : "  FAILED");
    std::printf("  facade %.2f s  %.0f MB/s%s\n", openSeconds, mb / openSeconds, opened ? "" : "  FAILED");
    std::printf("  peak RSS so far %ld MB\n", peakRssMb());
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    Logger::instance()->enableConsoleLogging(false);
    Logger::instance()->enableFileLogging(false);
    const int channels = argc > 1 ? std::atoi(argv[1]) : 16;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 1000000;
    QTemporaryDir temporary(argc > 3 ? QString::fromLocal8Bit(argv[3]) + QStringLiteral("/bench_mdf4io_XXXXXX")
                                     : QDir::tempPath() + QStringLiteral("/bench_mdf4io_XXXXXX"));
    BenchProject project(temporary.path());
    run(project, QStringLiteral("one_time_base"), channels, samples, false);
    run(project, QStringLiteral("two_time_bases"), channels, samples, true);
    return 0;
}
