// Write and read speed of the MDF4 library: 100 float64 channels (and the
// time master) x 1,000,000 records, about 800 MB, beside `cp` of the same
// file. Each round, in a process of its own: the write (create .. finalise,
// which makes the file durable) beside `cp` of the file followed by `sync`
// of the copy; opening the file and reading every channel in one pass (from
// the page cache as cp reads), window by window into reused buffers, beside
// `cp`; the same read into arrays of every sample, beside `cp`, and as its
// floor the same arrays written without any file.
//
// What fresh arrays cost depends on where their memory comes from, and the
// read into arrays and its floor are timed under the same two conditions:
// memory another process has just freed (the kernel hands it out at once,
// as on a desktop), and memory left unused for a few seconds before (a
// virtual machine that reports free memory to its host has given it back by
// then, and every first write to it costs the host a fault as well). A
// process that takes the same arrays and frees them (untimed) makes the
// first; a pause makes the second. Printed: the medians and the median of
// the rounds' ratios, beside the goals (write <= 1.5 x cp + sync, reads
// <= 3 x cp).
//
//   bench_mdf4 [channels] [records] [folder] [rounds]
#include "BenchProcess.h"
#include "BenchStats.h"
#include "data/HugePages.h"
#include "mdf4/mdfaccess.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace benchprocess;

namespace {

const double WRITE_GOAL = 1.5;
const double READ_GOAL = 3.0;
// Longer than a virtual machine waits before it reports freed memory to its
// host (2 s on Linux).
const auto IDLE_MEMORY_PAUSE = std::chrono::seconds(3);

long peakRssMb()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

bool write(const std::string& path, int channels, long records)
{
    _TMdfFile* file = mdfCreateFile(path.c_str());
    if (!file)
        return false;
    _TMdfChannelGroup* cg = mdfCreateChannelGroup(mdfCreateDataGroup(file));
    _TMdfChannel* time = mdfCreateChannel(cg, "Time", MDF_DATA_FLOAT64);
    mdfSetChannelType(time, MDF_CHANNEL_MASTER);
    std::vector<_TMdfChannel*> values;
    for (int c = 0; c < channels; c++)
        values.push_back(mdfCreateChannel(cg, ("channel_" + std::to_string(c)).c_str(), MDF_DATA_FLOAT64));
    bool ok = mdfInitMeasurement(file) == 0 && mdfStartMeasurement(file, 1700000000000000000ull) == 0;
    for (long r = 0; ok && r < records; r++) {
        mdfSetChannelValue(time, double(r) * 1e-4);
        for (int c = 0; c < channels; c++)
            mdfSetChannelValue(values[size_t(c)], double(r) + c);
        ok = mdfSaveSampleRecord(file, cg, 0) == 0;
    }
    ok = ok && mdfStopMeasurement(file, 0) == 0 && mdfFinalizeMeasurement(file) == 0;
    return mdfCloseFile(file) == 0 && ok;
}

// Records a reader that keeps no samples reads at a time.
const int64_t WINDOW = 8192;

// Arrays of `count` samples each, made as a data set's import makes the
// arrays it keeps: memory fresh from the kernel, in huge pages, sized (and
// so cleared) before anything is read into them.
QVector<QVector<double>> importArrays(int arrays, long count)
{
    QVector<QVector<double>> made(arrays);
    hugepages::resizeAll(made, QVector<int>(arrays, int(count)));
    return made;
}

// The floor of a read into arrays: the same arrays written in the same order
// (a stretch of records of every channel in turn), without any file. Returns
// the sum of every array's last value.
double fillArrays(int channels, long records)
{
    QVector<QVector<double>> made = importArrays(channels + 1, records);
    std::vector<double*> arrays;
    for (QVector<double>& a : made)
        arrays.push_back(a.data());
    const long stretch = 162; // the records of one 128 KiB block of this file
    for (long first = 0; first < records; first += stretch) {
        const long end = std::min(records, first + stretch);
        for (double* a : arrays) {
            for (long r = first; r < end; r++)
                a[r] = double(r);
        }
    }
    double sum = 0;
    for (double* a : arrays)
        sum += a[records - 1];
    return sum;
}

// Opens the file and reads every channel of its first group in one pass:
// window by window into buffers reused for each window, or (whole) at once
// into arrays of every sample, as a data set's import keeps them. Returns the
// sum of every channel's last value (NaN on failure).
double read(const std::string& path, bool whole)
{
    _TMdfFile* file = mdfOpenFile(path.c_str());
    if (!file)
        return NAN;
    _TMdfChannelGroup* cg = mdfGetChannelGroup(mdfGetDataGroup(file, 0), 0);
    const int channels = mdfGetChannelCount(cg);
    const int64_t samples = mdfGetChannelSampleCount(mdfGetChannel(cg, 0));
    const int64_t window = whole ? samples : std::min(WINDOW, samples);
    std::vector<_TMdfChannel*> handles;
    std::vector<double*> pointers;
    QVector<QVector<double>> arrays = importArrays(channels, long(window));
    for (int c = 0; c < channels; c++) {
        handles.push_back(mdfGetChannel(cg, c));
        pointers.push_back(arrays[c].data());
    }
    std::vector<int64_t> counts(static_cast<size_t>(channels));
    double sum = 0;
    for (int64_t first = 0; first < samples && !std::isnan(sum); first += window) {
        if (mdfReadChannelsSamples(handles.data(), pointers.data(), channels, first, window, counts.data()) != 0)
            sum = NAN;
        else if (first + counts[0] == samples) {
            for (int c = 0; c < channels; c++)
                sum += pointers[size_t(c)][counts[size_t(c)] - 1];
        }
    }
    mdfCloseFile(file);
    return sum;
}

double expectedSum(int channels, long records)
{
    double expected = double(records - 1) * 1e-4;
    for (int c = 0; c < channels; c++)
        expected += double(records - 1) + c;
    return expected;
}

// The steps run in a process of their own: print their seconds last.
int runStep(int argc, char** argv)
{
    const std::string step = argv[1];
    const std::string path = argv[2];
    const auto start = std::chrono::steady_clock::now();
    if (step == "--write" && argc == 5) {
        if (!write(path, std::atoi(argv[3]), std::atol(argv[4]))) {
            std::fprintf(stderr, "write failed: %s\n", mdfGetLastError());
            return 1;
        }
    } else if ((step == "--read" || step == "--read-whole") && argc == 5) {
        const double sum = read(path, step == "--read-whole");
        if (sum != expectedSum(std::atoi(argv[3]), std::atol(argv[4]))) {
            std::fprintf(stderr, "read failed or wrong: %s\n", mdfGetLastError() ? mdfGetLastError() : "wrong sum");
            return 1;
        }
    } else if (step == "--fill-arrays" && argc == 5) {
        if (fillArrays(std::atoi(argv[3]), std::atol(argv[4])) != double(std::atoi(argv[3]) + 1) * double(std::atol(argv[4]) - 1))
            return 1;
    } else {
        return 2;
    }
    const double seconds = secondsSince(start);
    std::printf("peak RSS %ld MB\n%.6f\n", peakRssMb(), seconds);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strncmp(argv[1], "--", 2) == 0)
        return runStep(argc, argv);
    const int channels = argc > 1 ? std::atoi(argv[1]) : 100;
    const long records = argc > 2 ? std::atol(argv[2]) : 1000000;
    std::string folderTemplate = std::string(argc > 3 ? argv[3] : "/tmp") + "/bench_mdf4_XXXXXX";
    const int rounds = argc > 4 ? std::max(std::atoi(argv[4]), 1) : 5;
    char* folder = mkdtemp(&folderTemplate[0]);
    if (!folder) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = std::string(folder) + "/bench.mf4";
    const std::string copy = std::string(folder) + "/copy.mf4";
    const std::string channelArg = std::to_string(channels);
    const std::string recordArg = std::to_string(records);

    // The read into arrays and its floor under one memory condition.
    struct FreshArrays {
        std::vector<double> reads, copies, ratios, fills;
    };
    FreshArrays freed, idle;
    std::vector<double> writes, copiesSynced, writeRatios, reads, copies, readRatios;
    const std::vector<std::string> fillStep = {"--fill-arrays", path, channelArg, recordArg};
    const std::vector<std::string> wholeStep = {"--read-whole", path, channelArg, recordArg};
    const auto freeFirst = [&] { return timeInFreshProcess(fillStep); };
    const auto idleFirst = [&] {
        std::this_thread::sleep_for(IDLE_MEMORY_PAUSE);
        return 0.0;
    };
    // Times the read into arrays (beside cp) and the arrays alone, each
    // after `prepare`; false when a step failed.
    const auto timeFreshArrays = [&](FreshArrays& figures, const std::function<double()>& prepare) {
        const double p1 = prepare();
        const double rw = timeInFreshProcess(wholeStep);
        const double c = copySeconds(path, copy, false);
        const double p2 = prepare();
        const double fill = timeInFreshProcess(fillStep);
        figures.reads.push_back(rw);
        figures.copies.push_back(c);
        figures.ratios.push_back(rw / c);
        figures.fills.push_back(fill);
        return std::isfinite(p1) && std::isfinite(p2) && std::isfinite(rw) && std::isfinite(c) && std::isfinite(fill);
    };
    double mb = 0;
    bool ok = true;
    for (int round = 0; ok && round < rounds; round++) {
        const double w = timeInFreshProcess({"--write", path, channelArg, recordArg});
        struct stat st;
        mb = stat(path.c_str(), &st) == 0 ? double(st.st_size) / 1e6 : 0;
        const double cs = copySeconds(path, copy, true);
        const double r = timeInFreshProcess({"--read", path, channelArg, recordArg});
        const double c = copySeconds(path, copy, false);
        ok = std::isfinite(w) && std::isfinite(cs) && std::isfinite(r) && std::isfinite(c);
        ok = ok && timeFreshArrays(freed, freeFirst);
        ok = ok && timeFreshArrays(idle, idleFirst);
        writes.push_back(w);
        copiesSynced.push_back(cs);
        writeRatios.push_back(w / cs);
        reads.push_back(r);
        copies.push_back(c);
        readRatios.push_back(r / c);
        if (ok) {
            std::printf("round %d: write %.3f s, cp+sync %.3f s; read %.3f s, cp %.3f s; into arrays of memory just freed"
                        " %.3f s, cp %.3f s, arrays alone %.3f s; of memory left idle %.3f s, cp %.3f s, arrays alone"
                        " %.3f s\n",
                        round + 1, w, cs, r, c, freed.reads.back(), freed.copies.back(), freed.fills.back(),
                        idle.reads.back(), idle.copies.back(), idle.fills.back());
            std::fflush(stdout);
        }
    }
    unlink(path.c_str());
    rmdir(folder);
    if (!ok) {
        std::fprintf(stderr, "a round failed\n");
        return 1;
    }
    std::printf("file: %d float64 channels + time x %ld records = %.1f MB; median of %d rounds, each step in a "
                "process of its own\n",
                channels, records, mb, rounds);
    printRatio("write, made durable", median(writes), "cp+sync", median(copiesSynced), median(writeRatios), WRITE_GOAL);
    printRatio("open and read every channel", median(reads), "cp", median(copies), median(readRatios), READ_GOAL);
    std::printf("  (window by window, %lld records, into buffers reused for each window)\n", (long long)WINDOW);
    std::printf("  ... into arrays of every sample, what a data set's import pays (the arrays are memory fresh from the"
                " kernel):\n");
    printRatio("  memory another process just freed", median(freed.reads), "cp", median(freed.copies),
               median(freed.ratios), READ_GOAL);
    printRatio("  memory left idle for 3 s", median(idle.reads), "cp", median(idle.copies), median(idle.ratios),
               READ_GOAL);
    std::printf("  the same arrays written without a file (what their fresh memory costs here, median): %.3f s of memory"
                " just freed, %.3f s of memory left idle\n",
                median(freed.fills), median(idle.fills));
    return 0;
}
