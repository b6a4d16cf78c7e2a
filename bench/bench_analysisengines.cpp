// The workbench's analysis engines:
//  - gain scan time per point over 100,000 samples, for a 121-point grid
//    (and a 10,000-point grid when asked: bench_analysisengines full);
//    goal: at most 10 ms per point;
//  - quasi-online cost per data-bus packet of 50 variables, as the share of
//    one core at 1 kHz; goal: under 5 %;
//  - merge of 2 data sets x 20 channels x 1,000,000 samples; goal: under 2 s.
// Each figure is the median of 5 rounds.
#include "BenchStats.h"
#include "analysis/AlgorithmBroker.h"
#include "analysis/LocalAnalysisService.h"
#include "analysisengines/ComparisonDataMerger.h"
#include "analysisengines/GainScanner.h"
#include "analysisengines/QuasiOnlineEngine.h"
#include "data/DataService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThreadPool>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Process CPU time adds up all threads, so work done in the thread pool counts while idle waiting
// doesn't. A wall clock would not give the share of a core.
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Builds a constant operating point that satisfies the steady-state motor equations: with id = 0
// and iq = 10, ud = -400 * 0.0005 * 10 = -2 and uq = 0.05 * 10 + 400 * 0.01 = 4.5. The mechanical
// speed of 100 times 4 pole pairs matches omegaE = 400, so change these values together.
TGainScanConfig scanConfig(int samples, double step)
{
    TGainScanConfig c;
    c.Rs = 0.05;
    c.Ld = c.Lq = 0.0005;
    c.psiF = 0.01;
    c.polePairs = 4;
    const double omegaE = 400, iq = 10;
    c.ud.fill(-omegaE * c.Lq * iq, samples);
    c.uq.fill(c.Rs * iq + omegaE * c.psiF, samples);
    c.id.fill(0, samples);
    c.iq.fill(iq, samples);
    c.omegaM.fill(100, samples);
    // The angle of the vector (psiF, Lq * iq) = (0.01, 0.005), about 0.464 rad, is the same for
    // each sample.
    c.referenceAngle.fill(std::atan2(c.Lq * iq, c.psiF), samples);
    c.k1Max = c.k2Max = 1000;
    // Counted from 0, a step of 100 up to 1000 gives 11 values per gain and so 121 points; a step
    // of 10.0101 gives 100 values, because the hundredth step would pass 1000.
    c.k1Step = c.k2Step = step;
    return c;
}

// Runs one scan to its end by spinning a local event loop until the finished signal quits it. The
// signal is connected before start so that it can't be missed, and the result is copied out
// because the reference is valid only during the call.
double scanPerPointMs(const TGainScanConfig& config)
{
    GainScanner scanner;
    QEventLoop loop;
    TGainScanResult result;
    QObject::connect(&scanner, &GainScanner::finished, [&](const TGainScanResult& r) {
        result = r;
        loop.quit();
    });
    scanner.setConfig(config);
    QElapsedTimer t;
    t.start();
    scanner.start();
    loop.exec();
    // The lower limit of 1 avoids a division by zero when no point completed; the whole scan time
    // is returned then.
    return double(t.elapsed()) / std::max(1, result.completedPoints);
}

// The offset shifts the time stamps and also names the source, so two data sets differ in both.
// The path is only a label here, as the samples are generated in memory.
TAnalysisDataset bigDataset(int channels, int samples, double offset)
{
    TAnalysisDataset d;
    d.info.source = QStringLiteral("/data/run%1.xcpdata").arg(offset);
    d.info.format = QStringLiteral("xcpdata");
    for (int c = 0; c < channels; ++c) {
        TChannel ch;
        ch.name = QStringLiteral("ch%1").arg(c);
        ch.timeStampsMs.resize(samples);
        ch.values.resize(samples);
        for (int i = 0; i < samples; ++i) {
            ch.timeStampsMs[i] = offset + i;
            ch.values[i] = c + i * 1e-6;
        }
        d.channels << ch;
    }
    return d;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool full = argc > 1 && std::strcmp(argv[1], "full") == 0;
    AlgorithmBroker::instance()->initialize();

    std::vector<double> scan121;
    for (int r = 0; r < 5; ++r) scan121.push_back(scanPerPointMs(scanConfig(100000, 100)));
    // Multiplying by 10 turns milliseconds into percent of the goal: 2.5 ms per point is 25 %.
    std::printf("gain scan, 121 points x 100,000 samples: %.2f ms per point, %.0f%% of the 10 ms goal\n",
                median(scan121), median(scan121) * 10);
    // At the goal of 10 ms per point this grid takes 100 s, hence a single round and only on
    // request.
    if (full) {
        const double perPoint = scanPerPointMs(scanConfig(100000, 10.0101)); // 100 x 100 points
        std::printf("gain scan, 10,000 points x 100,000 samples (one round): %.2f ms per point, %.0f%% of the goal\n",
                    perPoint, perPoint * 10);
    }

    LocalAnalysisService service;
    std::vector<double> shares;
    for (int r = 0; r < 5; ++r) {
        // Each round gets its own engine, so samples buffered in one round don't carry over to the
        // next.
        QuasiOnlineEngine engine(&service);
        QuasiOnlineConfig c;
        c.algorithmId = QStringLiteral("basic_statistics");
        c.inputMapping = {{"input", "var0"}};
        c.triggerPoints = 200;
        engine.configure(c);
        engine.start();
        const int packets = 5000;
        DataPacket p;
        p.projectName = QStringLiteral("P");
        // The packet is built before the CPU clock is read; inside the measured loop only its time
        // stamps change.
        for (int v = 0; v < 50; ++v) p.points.append({QStringLiteral("var%1").arg(v), 0, 1.0, 1.0});
        const double cpu0 = cpuSeconds();
        // Packets are published as fast as possible, not at 1 kHz; the load at that rate is
        // calculated from the CPU time afterwards. Events are processed every 100 packets so that
        // queued work proceeds during the stream.
        for (int i = 0; i < packets; ++i) {
            for (DataPoint& point : p.points) point.time = i;
            DataService::instance()->publishDataBatch(p);
            if (i % 100 == 0) QCoreApplication::processEvents();
        }
        // The order matters: the first call handles pending events, which may start pool jobs, the
        // wait lets those jobs finish, and the second call handles what they posted back. Without
        // the wait, CPU time of unfinished jobs would be missing from this round.
        QCoreApplication::processEvents();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        const double perPacket = (cpuSeconds() - cpu0) / packets;
        // For example, 20 microseconds per packet make 0.02 s of CPU time per second, or 2 %.
        shares.push_back(perPacket * 1000 * 100); // percent of one core at 1000 packets a second
    }
    std::printf("quasi-online, 50 variables at 1 kHz: %.2f%% of one core (bus and runs), goal < 5%%\n", median(shares));

    // Both sets use the channel names ch0 to ch19, and their time ranges overlap: 5000 to
    // 1,004,999 and 9000 to 1,008,999. They are inserted once, outside the timed rounds.
    const TDataHandle a = service.insertDataset(bigDataset(20, 1000000, 5000));
    const TDataHandle b = service.insertDataset(bigDataset(20, 1000000, 9000));
    std::vector<double> merges;
    for (int r = 0; r < 5; ++r) {
        QElapsedTimer t;
        t.start();
        const auto merged = ComparisonDataMerger::merge(&service, {a.id, b.id});
        merges.push_back(t.nsecsElapsed() / 1e9);
        // Two sources of 20 channels must stay apart despite their equal names, so any count other
        // than 40 means the time doesn't describe a full merge.
        if (merged.size() != 40) std::printf("merge gave %d channels\n", int(merged.size()));
    }
    // The factor 50 gives percent of 2 s: a merge of 1.2 s is 60 %.
    std::printf("merge, 2 x 20 channels x 1,000,000 samples: %.2f s, %.0f%% of the 2 s goal\n", median(merges),
                median(merges) * 50);
    return 0;
}
