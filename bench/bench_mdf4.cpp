// Write and read speed of the MDF4 library: 100 float64 channels (and the
// time master) x 1,000,000 records, about 800 MB, beside `cp` of the same
// file. Each round, in a process of its own: the write (create .. finalise,
// which makes the file durable) beside `cp` of the file followed by `sync`
// of the copy; opening the file and reading every channel in one pass (from
// the page cache as cp reads), window by window into reused buffers, beside
// `cp`; the same read into arrays of every sample, beside `cp`, and as its
// floor the same arrays written without any file. Printed: the
// medians and the median of the rounds' ratios, beside the goals (write <=
// 1.5 x cp + sync, both reads <= 3 x cp).
//
//   bench_mdf4 [channels] [records] [folder] [rounds]
#include "BenchProcess.h"
#include "BenchStats.h"
#include "mdf4/mdfaccess.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace benchprocess;

namespace {

const double WRITE_GOAL = 1.5;
const double READ_GOAL = 3.0;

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

// An array of `bytes` fresh from the kernel, in huge pages. Fresh memory is
// dear here (a page fault costs tens of microseconds): each array starts on
// a huge page, so that none of it falls back to small pages (an array that
// starts anywhere has up to 2 MiB of them at each end). Null on failure.
double* hugeArray(size_t bytes)
{
    const size_t huge = size_t(2) << 20;
    const size_t span = (bytes + huge - 1) & ~(huge - 1);
    void* mapping = mmap(nullptr, span + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    void* buffer = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(mapping) + huge - 1) & ~(huge - 1));
    madvise(buffer, span, MADV_HUGEPAGE);
    return static_cast<double*>(buffer);
}

// The floor of a read into arrays: the same arrays written in the same order
// (a stretch of records of every channel in turn), without any file. Returns
// the sum of every array's last value.
double fillArrays(int channels, long records)
{
    std::vector<double*> arrays;
    for (int c = 0; c <= channels; c++) {
        arrays.push_back(hugeArray(size_t(records) * sizeof(double)));
        if (!arrays.back())
            return NAN;
    }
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
    const size_t bytes = size_t(window) * sizeof(double);
    for (int c = 0; c < channels; c++) {
        handles.push_back(mdfGetChannel(cg, c));
        double* buffer = hugeArray(bytes);
        if (!buffer)
            return NAN;
        pointers.push_back(buffer);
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

    std::vector<double> fills, writes, copiesSynced, writeRatios, reads, copies, readRatios, wholeReads, copies2, wholeRatios;
    double mb = 0;
    bool ok = true;
    for (int round = 0; ok && round < rounds; round++) {
        const double w = timeInFreshProcess({"--write", path, channelArg, recordArg});
        struct stat st;
        mb = stat(path.c_str(), &st) == 0 ? double(st.st_size) / 1e6 : 0;
        const double cs = copySeconds(path, copy, true);
        const double r = timeInFreshProcess({"--read", path, channelArg, recordArg});
        const double c = copySeconds(path, copy, false);
        const double rw = timeInFreshProcess({"--read-whole", path, channelArg, recordArg});
        const double c2 = copySeconds(path, copy, false);
        const double fill = timeInFreshProcess({"--fill-arrays", path, channelArg, recordArg});
        fills.push_back(fill);
        ok = std::isfinite(fill) && std::isfinite(w) && std::isfinite(cs) && std::isfinite(r) && std::isfinite(c) && std::isfinite(rw)
             && std::isfinite(c2);
        wholeReads.push_back(rw);
        copies2.push_back(c2);
        wholeRatios.push_back(rw / c2);
        writes.push_back(w);
        copiesSynced.push_back(cs);
        writeRatios.push_back(w / cs);
        reads.push_back(r);
        copies.push_back(c);
        readRatios.push_back(r / c);
        std::printf("round %d: write %.3f s, cp+sync %.3f s; read %.3f s, cp %.3f s; read into arrays %.3f s, cp %.3f s;"
                    " arrays alone %.3f s\n",
                    round + 1, w, cs, r, c, rw, c2, fill);
        std::fflush(stdout);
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
    printRatio("  ... into arrays of every sample", median(wholeReads), "cp", median(copies2), median(wholeRatios), READ_GOAL);
    std::printf("  (what a data set's import pays: the arrays are memory fresh from the kernel)\n");
    std::printf("  the same arrays written without a file: %.3f s (median), what their fresh memory costs here\n",
                median(fills));
    return 0;
}
