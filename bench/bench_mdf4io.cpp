// MDF4 in the data library: saving a plot model from the waveform view
// (DataService::saveAsMdf4Format) beside `cp` and `sync` of the file,
// importing the file as a data set and opening it through the file facade
// beside `cp`, for 16 channels x 1,000,000 samples (about 136 MB) on one time
// axis and on two. Each step in a process of its own, alternated with its
// reference; the medians and the median of the rounds' ratios.
//
//   bench_mdf4io [channels] [samples] [folder] [rounds]
#include "BenchProcess.h"
#include "BenchStats.h"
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
#include <cstring>
#include <sys/resource.h>

using namespace benchprocess;

namespace {

// The least project a save can be given: a folder and a data manager. It keeps no data nodes, so
// adding one has no effect and the node list stays empty.
class BenchProject : public IDataProject {
public:
    // m_dir is declared before m_manager and is therefore already set when the manager's
    // constructor receives this.
    explicit BenchProject(const QString& dir) : m_dir(dir), m_manager(this) {}
    QString projectDir() const override { return m_dir; }
    QList<QVariantMap> dataNodes() const override { return {}; }
    HardwareConfigReference hardwareConfigRef() const override { return {}; }
    QDateTime hardwareConfigUpdatedAt() const override { return {}; }
    // The interface asks for a writable manager from a const method, hence the cast; the project
    // keeps ownership.
    XcpDataManager* dataManager() const override { return const_cast<XcpDataManager*>(&m_manager); }
    void addDataNode(const QString&, const QString&, const QString&) override {}
    bool removeDataNode(const QString&) override { return false; }

private:
    QString m_dir;
    XcpDataManager m_manager;
};

long peakRssMb()
{
    // Linux gives ru_maxrss in KiB, so dividing by 1024 yields MB. It is the peak since the
    // process began, which describes one step only because each step has its own process.
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The import, the facade and the copies find the saved file through this path, so it must agree
// with where the save puts it.
QString fileOf(const QString& folder, const QString& name)
{
    return folder + QStringLiteral("/Data/") + name + QStringLiteral(".mf4");
}

// Saves the model of `channels` x `samples` (on two time bases when asked)
// as <folder>/Data/<name>.mf4; prints the seconds of the save.
bool save(const QString& folder, const QString& name, int channels, int samples, bool twoTimeBases)
{
    BenchProject project(folder);
    TPlotModel model;
    QStringList variables;
    for (int c = 0; c < channels; ++c) {
        TPlotChannel channel;
        channel.x.resize(samples);
        channel.y.resize(samples);
        // With two time bases every other channel is sampled half a step later.
        const double offset = twoTimeBases && c % 2 ? 0.05 : 0.0;
        // With two time bases channel 0 runs 0.0, 0.1, 0.2 and channel 1 runs 0.05, 0.15, 0.25, so
        // even and odd channels share no time axis.
        for (int i = 0; i < samples; ++i) {
            channel.x[i] = i * 0.1 + offset;
            channel.y[i] = std::sin(i * 1e-3 + c);
        }
        // Padding to two digits gives channel_07, which keeps the names sorted in channel order up
        // to 99.
        const QString channelName = QStringLiteral("channel_%1").arg(c, 2, 10, QLatin1Char('0'));
        model.channels.insert(channelName, channel);
        variables << channelName;
    }
    // The clock starts after the model is built, so filling the arrays is not counted.
    const auto start = std::chrono::steady_clock::now();
    const QString id = DataService::instance()->saveAsMdf4Format(&project, name, 0, 1e12, model, {}, variables,
                                                                 1717072432778);
    // An empty id counts as a failed save: no seconds are printed and the step exits with 1.
    if (id.isEmpty())
        return false;
    std::printf("%.6f\n", secondsSince(start));
    return true;
}

// The steps run in a process of their own; each prints its seconds last.
int runStep(const QStringList& args)
{
    const QString step = args.value(1);
    // Seven arguments: program, step, folder, name, channels, samples, and 1 or 2 for the time
    // bases.
    if (step == QLatin1String("--save") && args.size() == 7)
        return save(args[2], args[3], args[4].toInt(), args[5].toInt(), args[6] == QLatin1String("2")) ? 0 : 1;
    // The two reading steps take program, step, path and channel count. Exit code 2 means a wrong
    // call, 1 a step that failed.
    if (args.size() != 4)
        return 2;
    const QString path = args[2];
    const int channels = args[3].toInt();
    const auto start = std::chrono::steady_clock::now();
    if (step == QLatin1String("--import")) {
        XcpData data;
        // The channel count is compared so that a file read only in part does not pass as a fast
        // import.
        if (!data.load(path) || data.channelData().size() != channels)
            return 1;
    } else if (step == QLatin1String("--facade")) {
        Mdf4DataFile facade;
        if (!facade.open(path, Mdf4OpenMode::ReadOnly) || facade.channelCount() != channels)
            return 1;
    } else {
        return 2;
    }
    // The object that read the file went out of scope with its branch, so releasing its data is
    // part of the time in both steps.
    const double seconds = secondsSince(start);
    std::printf("peak RSS %ld MB\n%.6f\n", peakRssMb(), seconds);
    return 0;
}

void run(const QString& folder, const QString& name, int channels, int samples, bool twoTimeBases, int rounds)
{
    const std::string path = fileOf(folder, name).toStdString();
    const std::string copy = path + ".copy";
    const std::string channelArg = std::to_string(channels);
    std::vector<double> saves, syncs, saveRatios, imports, copies, importRatios, facades, copies2, facadeRatios;
    for (int round = 0; round < rounds; ++round) {
        // The save has to come first in the round, since the copies and both reading steps work on
        // the file it writes.
        const double s = timeInFreshProcess({"--save", folder.toStdString(), name.toStdString(), channelArg,
                                             std::to_string(samples), twoTimeBases ? "2" : "1"});
        const double cs = copySeconds(path, copy, true);
        const double i = timeInFreshProcess({"--import", path, channelArg});
        const double c = copySeconds(path, copy, false);
        const double f = timeInFreshProcess({"--facade", path, channelArg});
        // The facade gets a copy of its own, timed right after it, so that a change in the
        // machine's load is likely to touch both sides of the ratio.
        const double c2 = copySeconds(path, copy, false);
        // All six figures are checked before any is stored, so the lists stay equally long. One
        // failed round ends this series without a summary, and main goes on to the next.
        if (!std::isfinite(s) || !std::isfinite(cs) || !std::isfinite(i) || !std::isfinite(c) || !std::isfinite(f)
            || !std::isfinite(c2)) {
            std::printf("%s: round %d failed\n", name.toUtf8().constData(), round + 1);
            return;
        }
        saves.push_back(s);
        syncs.push_back(cs);
        // The ratio is taken within the round: a 1.2 s save beside a 0.8 s copy gives 1.5. The
        // median of these can differ from the ratio of the two medians printed beside it.
        saveRatios.push_back(s / cs);
        imports.push_back(i);
        copies.push_back(c);
        importRatios.push_back(i / c);
        facades.push_back(f);
        copies2.push_back(c2);
        facadeRatios.push_back(f / c2);
    }
    std::printf("%s: %d channels x %d samples, file %.1f MB; median of %d rounds, each step in a process of its own\n",
                name.toUtf8().constData(), channels, samples, double(QFileInfo(QString::fromStdString(path)).size()) / 1e6,
                rounds);
    printRatio("  save (DataService::saveAsMdf4Format)", median(saves), "cp+sync", median(syncs), median(saveRatios), 0);
    printRatio("  import (XcpData::load)", median(imports), "cp", median(copies), median(importRatios), 0);
    printRatio("  facade (Mdf4DataFile::open)", median(facades), "cp", median(copies2), median(facadeRatios), 0);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Logging is switched off before the step branch below, so this holds for the driver and for
    // each step's process alike.
    Logger::instance()->enableConsoleLogging(false);
    Logger::instance()->enableFileLogging(false);
    // The program starts itself again for each step; a first argument with two dashes marks such a
    // call, while a user's first argument is a channel count.
    if (argc > 1 && std::strncmp(argv[1], "--", 2) == 0)
        return runStep(app.arguments());
    const int channels = argc > 1 ? std::atoi(argv[1]) : 16;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 1000000;
    // The folder, with the saved files and their copies, is removed when main returns.
    QTemporaryDir temporary(argc > 3 ? QString::fromLocal8Bit(argv[3]) + QStringLiteral("/bench_mdf4io_XXXXXX")
                                     : QDir::tempPath() + QStringLiteral("/bench_mdf4io_XXXXXX"));
    // atoi gives 0 for text that is no number; at least one round is run so that the medians have
    // a value to work on.
    const int rounds = argc > 4 ? std::max(std::atoi(argv[4]), 1) : 5;
    run(temporary.path(), QStringLiteral("one_time_base"), channels, samples, false, rounds);
    run(temporary.path(), QStringLiteral("two_time_bases"), channels, samples, true, rounds);
    return 0;
}
