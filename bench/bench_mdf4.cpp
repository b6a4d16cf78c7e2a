// Write and read speed of the MDF4 library: 100 float64 channels (and the
// time master) x 1,000,000 records, about 800 MB, beside `cp` of the same
// file. Reads come from the page cache as cp's do.
//
//   bench_mdf4 [channels] [records] [folder]
#include "mdf4/mdfaccess.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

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

// Reads every channel; returns a checksum (so nothing is optimised away),
// NaN on failure.
double read(const std::string& path, double* groupSeconds)
{
    _TMdfFile* file = mdfOpenFile(path.c_str());
    if (!file)
        return NAN;
    auto start = std::chrono::steady_clock::now();
    if (mdfReadDataGroup(file, 0) != 0)
        return NAN;
    *groupSeconds = secondsSince(start);
    _TMdfChannelGroup* cg = mdfGetChannelGroup(mdfGetDataGroup(file, 0), 0);
    double sum = 0;
    std::vector<double> buffer;
    for (int c = 0; c < mdfGetChannelCount(cg); c++) {
        _TMdfChannel* channel = mdfGetChannel(cg, c);
        buffer.resize(size_t(mdfGetChannelSampleCount(channel)));
        int64_t n = 0;
        if (mdfReadChannelSamples(channel, buffer.data(), int64_t(buffer.size()), &n) != 0)
            return NAN;
        sum += buffer[size_t(n) - 1];
    }
    mdfCloseFile(file);
    return sum;
}

double copySeconds(const std::string& from, const std::string& to)
{
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execlp("cp", "cp", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return NAN;
    return secondsSince(start);
}

} // namespace

int main(int argc, char** argv)
{
    int channels = argc > 1 ? std::atoi(argv[1]) : 100;
    long records = argc > 2 ? std::atol(argv[2]) : 1000000;
    std::string folderTemplate = std::string(argc > 3 ? argv[3] : "/tmp") + "/bench_mdf4_XXXXXX";
    char* folder = mkdtemp(&folderTemplate[0]);
    if (!folder) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string path = std::string(folder) + "/bench.mf4";
    std::string copy = std::string(folder) + "/copy.mf4";

    auto start = std::chrono::steady_clock::now();
    if (!write(path, channels, records)) {
        std::fprintf(stderr, "write failed: %s\n", mdfGetLastError());
        return 1;
    }
    double writeSeconds = secondsSince(start);
    struct stat st;
    stat(path.c_str(), &st);
    double mb = double(st.st_size) / 1e6;
    double cpSeconds = copySeconds(path, copy);

    double groupSeconds = 0;
    start = std::chrono::steady_clock::now();
    double sum = read(path, &groupSeconds);
    double readSeconds = secondsSince(start);
    double expected = double(records - 1) * 1e-4;
    for (int c = 0; c < channels; c++)
        expected += double(records - 1) + c;

    std::printf("file: %d float64 channels + time x %ld records = %.1f MB\n", channels, records, mb);
    std::printf("write (create .. finalise): %7.2f s  %8.1f MB/s\n", writeSeconds, mb / writeSeconds);
    std::printf("cp of the same file:        %7.2f s  %8.1f MB/s\n", cpSeconds, mb / cpSeconds);
    std::printf("read group into memory:     %7.2f s  %8.1f MB/s\n", groupSeconds, mb / groupSeconds);
    std::printf("read all (open .. every channel as doubles): %7.2f s  %8.1f MB/s\n", readSeconds, mb / readSeconds);
    std::printf("checksum %s, peak RSS %ld MB\n", sum == expected ? "ok" : "WRONG", peakRssMb());
    unlink(path.c_str());
    unlink(copy.c_str());
    rmdir(folder);
    return sum == expected ? 0 : 1;
}
