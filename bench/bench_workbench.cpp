// The offline analysis windows over the in-process service (offscreen, Release):
//  1. A page of the dataset table over 10 channels x 1,000,000 samples: from
//     setting the source to the filled first page of 1000 rows, once with
//     one time array shared by all channels (as recordings and CSV files
//     have them) and once with a time array of its own per channel (shifted
//     by a fraction of a sample, so every row time is distinct). Reference:
//     the same page over 10 channels x 1,000 samples. Goal: under 0.5 s.
//  2. The compare window with 4 data sets x 8 channels x 1,000,000 points:
//     from setting the sources to the painted window, and the peak resident
//     memory it took above what the service holds. Reference: 4 x 8 x 10,000
//     points. Goals: under 2 s, and at most 1.5 times the data's size (each
//     point a time and a value) in memory above the service's.
// Rounds alternate with their references; the medians of 5 rounds each
// (of the memory, the largest peak).
//
//   bench_workbench
#include "BenchStats.h"
#include "analysis/LocalAnalysisService.h"
#include "data/AnalysisDataset.h"
#include "workbench/CompareWindow.h"
#include "workbench/DatasetTableView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const int ROUNDS = 5;
const int TABLE_CHANNELS = 10;
const int TABLE_SAMPLES = 1000000;
const int REFERENCE_SAMPLES = 1000;
const double TABLE_GOAL_MS = 500.0;
const int COMPARE_SETS = 4;
const int COMPARE_CHANNELS = 8;
const int COMPARE_POINTS = 1000000;
const int COMPARE_REFERENCE_POINTS = 10000;
const double COMPARE_GOAL_MS = 2000.0;
const double COMPARE_MEMORY_GOAL = 1.5; // times the data

long statusKb(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0) kb = std::strtol(line + n, nullptr, 10);
    std::fclose(f);
    return kb;
}

bool resetPeakRss()
{
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// A data set of `channels` channels of `samples` samples 0.1 ms apart; with
// ownTimes each channel's times are shifted by c / channels of a sample.
QString insertDataSet(LocalAnalysisService& service, int channels, int samples, bool ownTimes, int seed)
{
    TAnalysisDataset dataset;
    dataset.info.source = QStringLiteral("/bench/set%1.xcpdata").arg(seed);
    dataset.info.format = QStringLiteral("xcpdata");
    dataset.info.channelCount = channels;
    dataset.info.pointCount = samples;
    QVector<double> shared(samples);
    for (int i = 0; i < samples; ++i) shared[i] = i * 0.1;
    for (int c = 0; c < channels; ++c) {
        TChannel channel;
        channel.name = QStringLiteral("ch%1").arg(c);
        channel.dataType = QStringLiteral("float64");
        channel.timeStampsMs = shared;
        if (ownTimes) {
            channel.timeStampsMs.detach();
            for (double& t : channel.timeStampsMs) t += 0.1 * c / channels;
        }
        channel.values.resize(samples);
        for (int i = 0; i < samples; ++i) channel.values[i] = std::sin(i * 0.001 + c + seed) * (c + 1);
        dataset.channels << channel;
    }
    return service.insertDataset(dataset).id;
}

double timeTablePage(DatasetTableView& table, const QString& id)
{
    QElapsedTimer timer;
    timer.start();
    table.setComparisonSources({id});
    const double ms = timer.nsecsElapsed() / 1e6;
    if (table.rowCount() != DatasetTableView::ROW_LIMIT_STEP)
        std::fprintf(stderr, "unexpected page of %d rows\n", table.rowCount());
    table.setComparisonSources({});
    return ms;
}

struct CompareFigures {
    double ms = 0.0;
    long peakKb = -1;
};

CompareFigures timeCompare(CompareWindow& window, const QList<QString>& ids)
{
    const bool peakReset = resetPeakRss();
    const long baseKb = statusKb("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    window.setComparisonSources(ids);
    window.repaint();
    CompareFigures figures;
    figures.ms = timer.nsecsElapsed() / 1e6;
    figures.peakKb = peakReset ? statusKb("VmHWM:") - baseKb : -1;
    if (window.widgetCount() != ids.size()) std::fprintf(stderr, "only %d views\n", window.widgetCount());
    window.setComparisonSources({});
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    LocalAnalysisService service;

    std::printf("Dataset table page: %d channels x %d samples (offscreen)\n", TABLE_CHANNELS, TABLE_SAMPLES);
    const QString sharedId = insertDataSet(service, TABLE_CHANNELS, TABLE_SAMPLES, false, 1);
    const QString ownId = insertDataSet(service, TABLE_CHANNELS, TABLE_SAMPLES, true, 2);
    const QString smallId = insertDataSet(service, TABLE_CHANNELS, REFERENCE_SAMPLES, true, 3);
    DatasetTableView table(&service);
    table.show();
    if (!QTest::qWaitForWindowExposed(&table)) {
        std::fprintf(stderr, "the table was never shown\n");
        return 1;
    }
    std::vector<double> shared, own, reference;
    for (int round = 0; round < ROUNDS; ++round) {
        shared.push_back(timeTablePage(table, sharedId));
        reference.push_back(timeTablePage(table, smallId));
        own.push_back(timeTablePage(table, ownId));
    }
    const double ref = median(reference);
    std::printf("table page, shared time stamps   %8.2f ms   goal %6.1f ms  ratio to goal %.2f\n", median(shared),
                TABLE_GOAL_MS, median(shared) / TABLE_GOAL_MS);
    std::printf("table page, own time stamps      %8.2f ms   goal %6.1f ms  ratio to goal %.2f\n", median(own),
                TABLE_GOAL_MS, median(own) / TABLE_GOAL_MS);
    std::printf("  reference (%d samples per channel) %8.2f ms   ratios %.2f / %.2f\n", REFERENCE_SAMPLES, ref,
                median(shared) / ref, median(own) / ref);
    table.hide();
    for (const QString& id : {sharedId, ownId, smallId}) service.closeData(TDataHandle{id});

    std::printf("Compare window: %d data sets x %d channels x %d points (offscreen)\n", COMPARE_SETS,
                COMPARE_CHANNELS, COMPARE_POINTS);
    QList<QString> big, small;
    for (int k = 0; k < COMPARE_SETS; ++k) {
        big << insertDataSet(service, COMPARE_CHANNELS, COMPARE_POINTS, false, 10 + k);
        small << insertDataSet(service, COMPARE_CHANNELS, COMPARE_REFERENCE_POINTS, false, 20 + k);
    }
    CompareWindow window(&service);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was never shown\n");
        return 1;
    }
    std::vector<double> bigMs, smallMs, bigPeak;
    for (int round = 0; round < ROUNDS; ++round) {
        const CompareFigures b = timeCompare(window, big);
        bigMs.push_back(b.ms);
        bigPeak.push_back(double(b.peakKb));
        smallMs.push_back(timeCompare(window, small).ms);
    }
    const double dataMiB = double(COMPARE_SETS) * COMPARE_CHANNELS * COMPARE_POINTS * 2 * sizeof(double) / 1048576.0;
    // The most a showing took: later rounds reuse memory that the allocator
    // kept resident from the first, so their peaks read near nothing.
    const double peakMiB = *std::max_element(bigPeak.begin(), bigPeak.end()) / 1024.0;
    std::printf("compare window to shown          %8.2f ms   goal %6.1f ms  ratio to goal %.2f\n", median(bigMs),
                COMPARE_GOAL_MS, median(bigMs) / COMPARE_GOAL_MS);
    std::printf("  reference (%d points)       %8.2f ms   ratio %.2f\n", COMPARE_REFERENCE_POINTS, median(smallMs),
                median(bigMs) / median(smallMs));
    std::printf("compare window peak memory       %8.1f MiB above the service's data (%.1f MiB of data; the largest "
                "of the rounds)  %.2f x the data, goal %.1f x  ratio to goal %.2f\n",
                peakMiB, dataMiB, peakMiB / dataMiB, COMPARE_MEMORY_GOAL, peakMiB / dataMiB / COMPARE_MEMORY_GOAL);
    return 0;
}
