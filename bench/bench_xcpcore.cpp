// Figures of the XCP master library over a pseudo-terminal:
//  - the receive framer's throughput over randomly chunked input, against
//    what a 921,600-baud line delivers;
//  - the library's CPU while connected and idle (goal below 0.5 % of a
//    core), memory read round trip, and DAQ cycles per second, CPU share and
//    CPU time per cycle above idle for 16, 128 and 512 variables (goal below
//    1 % of a core for 128 variables at 125 cycles/s), against the simulated
//    target (targetsim, beside this program; skipped when it is missing);
//    every CPU figure is the median of five rounds;
//  - time and CPU cost of a full 1 MiB target-recorder upload and of a
//    power-on recorder upload, streamed by a scripted peer on its own pty.
// Run by hand: bench_xcpcore [seconds per round, default 1]
#include "BenchStats.h"
#include "BenchTargetSim.h"
#include "xcp_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <poll.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

double cpuSeconds(int who)
{
    struct rusage ru;
    getrusage(who, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
           + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// CPU time of this process's threads as the scheduler counts it (in
// nanoseconds, not in timer ticks): a thread that wakes for a few
// microseconds now and then is measured as that, not as whole ticks.
double threadsCpuSeconds()
{
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return cpuSeconds(RUSAGE_SELF);
    double total = 0;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::string path = std::string("/proc/self/task/") + e->d_name + "/schedstat";
        FILE* f = std::fopen(path.c_str(), "r");
        unsigned long long ns = 0;
        if (f && std::fscanf(f, "%llu", &ns) == 1)
            total += double(ns) / 1e9;
        if (f)
            std::fclose(f);
    }
    closedir(dir);
    return total;
}

using benchsim::Sim;

bool waitState(int state, size_t from, int ms)
{
    return benchsim::StateLog::instance().waitFor(state, from, ms);
}

size_t stateCount()
{
    return benchsim::StateLog::instance().count();
}

std::atomic<uint64_t> g_cycles{ 0 };
double g_roundSeconds = 1.0;
const int kRounds = 5;
// The library's CPU share while connected without DAQ (percent of a core),
// measured before the DAQ figures; the per-cycle cost is counted above it.
double g_idleShare = 0.0;

int onDaq(_TXcpVarList*, void*, char*, int, int)
{
    g_cycles++;
    return 0;
}

uint64_t simStat(Sim& sim, const char* key)
{
    std::string r = sim.command("stats");
    std::string k = std::string(" ") + key + "=";
    size_t at = r.find(k);
    return at == std::string::npos ? 0 : std::strtoull(r.c_str() + at + k.size(), nullptr, 10);
}

struct DaqFigure {
    int periodUs = 0;
    double cyclesPerS = 0, cpuPerCycleUs = 0, cpuShare = 0, packetsPerS = 0, heldBackPerS = 0;
    uint64_t heldBack = 0;
};

// Runs the running DAQ list for `secs` with the target's event every
// `periodUs` and measures what the library decoded and what it cost.
DaqFigure measureDaqOnce(Sim& sim, double secs)
{
    DaqFigure f;
    uint64_t held0 = simStat(sim, "dtos_dropped");
    uint64_t sent0 = simStat(sim, "dtos_sent");
    uint64_t c0 = g_cycles;
    double cpu0 = threadsCpuSeconds();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(secs));
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = threadsCpuSeconds() - cpu0;
    uint64_t cycles = g_cycles - c0;
    f.cyclesPerS = double(cycles) / s;
    f.cpuShare = 100.0 * cpu / s;
    // CPU per cycle above what the connected, idle library costs anyway.
    double above = std::max(0.0, cpu - g_idleShare / 100.0 * s);
    f.cpuPerCycleUs = cycles ? 1e6 * above / double(cycles) : 0.0;
    f.packetsPerS = double(simStat(sim, "dtos_sent") - sent0) / s;
    f.heldBack = simStat(sim, "dtos_dropped") - held0;
    f.heldBackPerS = double(f.heldBack) / s;
    return f;
}

void setPeriod(Sim& sim, int periodUs)
{
    sim.command("period " + std::to_string(periodUs));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// The median of kRounds rounds at one pace; `heldBack` is the sum of all
// rounds, so that a pace at which any packet was held back shows.
DaqFigure measureDaq(Sim& sim, int periodUs)
{
    setPeriod(sim, periodUs);
    std::vector<DaqFigure> rounds;
    for (int r = 0; r < kRounds; ++r)
        rounds.push_back(measureDaqOnce(sim, g_roundSeconds));
    auto field = [&](double DaqFigure::*m) {
        std::vector<double> v;
        for (const DaqFigure& f : rounds)
            v.push_back(f.*m);
        return median(v);
    };
    DaqFigure f;
    f.periodUs = periodUs;
    f.cyclesPerS = field(&DaqFigure::cyclesPerS);
    f.cpuPerCycleUs = field(&DaqFigure::cpuPerCycleUs);
    f.cpuShare = field(&DaqFigure::cpuShare);
    f.packetsPerS = field(&DaqFigure::packetsPerS);
    for (const DaqFigure& r : rounds)
        f.heldBack += r.heldBack;
    f.heldBackPerS = field(&DaqFigure::heldBackPerS);
    return f;
}

void printDaq(const char* what, const DaqFigure& f)
{
    std::printf("  %-11s event every %4d us: %8.1f cycles/s decoded, CPU %5.2f %% of one core, %6.1f us CPU per cycle"
                " above idle (target sent %.0f packets/s, held back %llu)\n",
                what, f.periodUs, f.cyclesPerS, f.cpuShare, f.cpuPerCycleUs, f.packetsPerS,
                static_cast<unsigned long long>(f.heldBack));
}

// Decoded cycles per second and CPU for `n` variables: at the target's
// normal pace (an event per ms, a cycle every 8 events: 125 cycles/s) and at
// its top rate, the fastest pace at which the target held back no packet in
// any round (its output is bounded by its own loop and the line).
void benchDaq(Sim& sim, int n)
{
    std::vector<_TXcpVarItem> items = benchsim::daqSlices(sim, n);
    static _TXcpVarList list;
    std::memset(&list, 0, sizeof list);
    int bytes = 0;
    for (int i = 0; i < n; ++i) {
        list.items[i] = &items[size_t(i)];
        bytes += items[size_t(i)].size;
    }
    list.count = n;
    _TXcpDaqConfig cfg{};
    cfg.dataCallback = onDaq;
    void* handle = nullptr;
    size_t from = stateCount();
    sim.command("period 1000");
    auto setup0 = Clock::now();
    if (xcp_master_daq_init(&list, &cfg, &handle) != 1 || !waitState(5, from, 120000)) {
        std::printf("DAQ of %d variables: set-up failed, skipped\n", n);
        return;
    }
    double setupS = std::chrono::duration<double>(Clock::now() - setup0).count();
    std::printf("DAQ of %d variables (%d bytes, %d DAQ packets per cycle), set-up %.1f s:\n", n, bytes,
                (bytes + 6) / 7, setupS);
    DaqFigure normal = measureDaq(sim, 1000);
    printDaq("normal pace", normal);
    if (n == 128)
        std::printf("  normal pace CPU: %.2f %% of one core = %.2f x the goal (goal: below 1 %%)\n", normal.cpuShare,
                    normal.cpuShare / 1.0);
    // Faster paces while a probe round holds nothing back; the figure is
    // taken again at a slower pace if its own rounds held any packet back.
    std::vector<int> clean{ 1000 };
    for (int period : { 500, 250, 125, 64, 32, 16, 10 }) {
        setPeriod(sim, period);
        if (measureDaqOnce(sim, g_roundSeconds).heldBack > 0)
            break;
        clean.push_back(period);
    }
    DaqFigure top;
    while (!clean.empty()) {
        top = measureDaq(sim, clean.back());
        if (top.heldBack == 0)
            break;
        clean.pop_back();
    }
    if (top.heldBack == 0)
        printDaq("top rate", top);
    else
        std::printf("  top rate: the target held packets back at every pace\n");
    sim.command("period 1000");
    from = stateCount();
    xcp_master_daq_stop(handle);
    waitState(2, from, 5000);
}

// The library's CPU while connected to the target and idle (no DAQ, no
// reads): median of kRounds rounds.
void benchIdle()
{
    std::vector<double> shares;
    for (int r = 0; r < kRounds; ++r) {
        double cpu0 = threadsCpuSeconds();
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(g_roundSeconds));
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        shares.push_back(100.0 * (threadsCpuSeconds() - cpu0) / s);
    }
    g_idleShare = median(shares);
    std::printf("connected, idle: CPU %.3f %% of one core (median of %d rounds of %.1f s) = %.2f x the goal"
                " (goal: below 0.5 %%)\n",
                g_idleShare, kRounds, g_roundSeconds, g_idleShare / 0.5);
}

// The receive framer alone: frames of a DAQ stream (12-byte DTO frames with
// now and then an answer or a longer vendor frame) fed in random chunks of 1
// to 1024 bytes, as serial reads deliver them.
void benchFramer()
{
    std::mt19937 rng(7);
    Bytes stream;
    while (stream.size() < (8u << 20)) {
        int kind = int(rng() % 100);
        size_t len = kind < 90 ? 8 : kind < 97 ? 1 + rng() % 8 : 64 + rng() % 256;
        stream.push_back(0xAA);
        stream.push_back(uint8_t(len >> 8));
        stream.push_back(uint8_t(len));
        stream.push_back(uint8_t(rng() % 0xC0));
        for (size_t i = 1; i < len; ++i)
            stream.push_back(uint8_t(rng()));
        stream.push_back(0x55);
    }
    std::vector<size_t> chunks;
    for (size_t at = 0; at < stream.size();) {
        size_t n = std::min<size_t>(1 + rng() % 1024, stream.size() - at);
        chunks.push_back(n);
        at += n;
    }
    static XcpFramer framer;
    static unsigned long packets;
    xcp_framer_init(&framer, [](const uint8_t*, int, void*) { packets++; }, nullptr);
    const int rounds = 8;
    double cpu0 = cpuSeconds(RUSAGE_THREAD);
    auto t0 = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        size_t at = 0;
        for (size_t n : chunks) {
            xcp_framer_feed(&framer, stream.data() + at, n, 0);
            at += n;
        }
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = cpuSeconds(RUSAGE_THREAD) - cpu0;
    double total = double(stream.size()) * rounds;
    double mbps = total / secs / 1e6;
    const double line = 92160.0; // 921,600 baud, 10 bits per byte
    std::printf("framer: %.1f MB in random chunks of 1-1024 bytes, %lu packets: %.0f MB/s (CPU %.3f s)\n",
                total / 1e6, packets, mbps, cpu);
    std::printf("framer vs a 921,600-baud line (92,160 bytes/s): %.0f times faster, %.4f %% of one core\n",
                total / secs / line, 100.0 * line / (total / cpu));
}

void benchAgainstSim()
{
    std::string simPath = benchsim::selfDir() + "/targetsim";
    if (access(simPath.c_str(), X_OK) != 0) {
        std::printf("targetsim not found beside the program: read latency and DAQ throughput skipped\n");
        return;
    }
    Sim sim;
    if (!sim.start(simPath)) {
        std::printf("targetsim did not start: skipped\n");
        return;
    }
    size_t from = stateCount();
    xcp_master_connect_uart_xcp(sim.device.c_str(), 115200);
    if (!waitState(1, from, 5000)) {
        std::printf("no connection to targetsim: skipped\n");
        sim.stop();
        return;
    }
    benchIdle();
    sim.command("freeze on");

    // Memory read round trip.
    _TXcpVarItem item{};
    item.address = sim.symbol("g_testU32", nullptr);
    item.size = 4;
    const int reads = 500;
    std::vector<double> us;
    for (int i = 0; i < reads; ++i) {
        unsigned char buf[4];
        auto t0 = Clock::now();
        if (xcp_master_upload(&item, buf, 4) != 1)
            continue;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        double sum = 0;
        for (double v : us)
            sum += v;
        std::printf("memory read round trip (4 bytes, %zu reads): mean %.0f us, median %.0f us, p99 %.0f us\n",
                    us.size(), sum / double(us.size()), us[us.size() / 2], us[us.size() * 99 / 100]);
    }

    sim.command("freeze off");
    for (int n : { 16, 128, 512 })
        benchDaq(sim, n);
    xcp_master_close_uart();
    sim.stop();
}

// ---- recorder uploads from a scripted peer ----

struct Pty {
    int fd = -1;
    std::string path;
    bool open()
    {
        fd = posix_openpt(O_RDWR | O_NOCTTY);
        char name[128];
        if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0)
            return false;
        path = name;
        return true;
    }
    void writeAll(const Bytes& b)
    {
        size_t done = 0;
        while (done < b.size()) {
            ssize_t n = write(fd, b.data() + done, b.size() - done);
            if (n > 0)
                done += size_t(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
        }
    }
    // Skips to the next frame the master sends and returns its payload.
    Bytes readPacket(int timeoutMs)
    {
        Bytes acc;
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            struct pollfd p = { fd, POLLIN, 0 };
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            uint8_t buf[512];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0)
                acc.insert(acc.end(), buf, buf + n);
            while (!acc.empty() && acc[0] != 0xAA)
                acc.erase(acc.begin());
            if (acc.size() >= 3) {
                size_t len = (size_t(acc[1]) << 8) | acc[2];
                if (acc.size() >= len + 4)
                    return Bytes(acc.begin() + 3, acc.begin() + 3 + long(len));
            }
        }
        return {};
    }
};

Bytes frame(const Bytes& payload)
{
    Bytes f;
    f.reserve(payload.size() + 4);
    f.push_back(0xAA);
    f.push_back(uint8_t(payload.size() >> 8));
    f.push_back(uint8_t(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    f.push_back(0x55);
    return f;
}

void putBe32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

// Streams `total` bytes as vendor data frames of `chunk` payload bytes;
// returns the CPU seconds the streaming thread used itself.
double streamUpload(Pty& pty, uint8_t frameCode, uint32_t total, size_t chunk, const Bytes& tail)
{
    double cpu0 = cpuSeconds(RUSAGE_THREAD);
    Bytes burst;
    for (uint32_t sent = 0; sent < total;) {
        size_t n = std::min<size_t>(chunk, total - sent);
        Bytes p{ 0xC0, frameCode };
        for (size_t i = 0; i < n; ++i)
            p.push_back(uint8_t(sent + i));
        Bytes f = frame(p);
        burst.insert(burst.end(), f.begin(), f.end());
        sent += uint32_t(n);
        if (burst.size() > 16384) {
            pty.writeAll(burst);
            burst.clear();
        }
    }
    burst.insert(burst.end(), tail.begin(), tail.end());
    pty.writeAll(burst);
    return cpuSeconds(RUSAGE_THREAD) - cpu0;
}

void benchUploads()
{
    Pty pty;
    if (!pty.open()) {
        std::printf("no pseudo-terminal: upload figures skipped\n");
        return;
    }
    size_t from = stateCount();
    xcp_master_connect_uart_xcp(pty.path.c_str(), 921600);
    pty.readPacket(2000);
    pty.writeAll(frame({ 0xFF }));
    if (!waitState(1, from, 5000)) {
        std::printf("no connection over the pty: upload figures skipped\n");
        return;
    }

    // Target recorder: 1 MiB in 256-byte frames, then the final status.
    const uint32_t total = XCP_MASTER_RECORDER_BUFFER_SIZE;
    _TXcpVarItem v{};
    v.address = 0x1000;
    v.size = 4;
    _TXcpVarList list{};
    list.count = 1;
    list.items[0] = &v;
    xcp_master_recorder_mode_init();
    xcp_master_recorder_mode_set_params(1000, 1000, 100, 100, &list);
    pty.readPacket(2000);
    pty.writeAll(frame({ 0xFF }));
    xcp_master_recorder_mode_start();
    pty.readPacket(2000);
    pty.writeAll(frame({ 0xFF }));
    Bytes status{ 0xC0, 0xD3, 5 };
    putBe32(status, total / 4);
    putBe32(status, total);
    putBe32(status, 0);
    double cpu0 = cpuSeconds(RUSAGE_SELF);
    auto t0 = Clock::now();
    double peerCpu = 0;
    std::thread peer([&] { peerCpu = streamUpload(pty, 0xD2, total, 256, frame(status)); });
    while (!xcp_master_recorder_mode_is_upload_complete() && !xcp_master_recorder_mode_is_upload_failed()
           && Clock::now() - t0 < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    peer.join();
    double cpu = cpuSeconds(RUSAGE_SELF) - cpu0 - peerCpu;
    uint32_t got = 0;
    xcp_master_recorder_mode_get_data_buffer(&got);
    std::printf("recorder upload of %u bytes: %s, %.3f s, %.1f MiB/s, library CPU %.3f s\n", got,
                xcp_master_recorder_mode_is_upload_complete() ? "complete" : "NOT complete", secs,
                double(got) / secs / 1048576.0, cpu);

    // Power-on recorder: 2 MiB (the buffer grows past its first 1 MiB).
    const uint32_t poTotal = 2u * 1024u * 1024u;
    xcp_master_poweron_init();
    xcp_master_poweron_start_upload();
    pty.readPacket(2000);
    pty.writeAll(frame({ 0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0, 0 }));
    Bytes po{ 0xC0, 0xD1, 4, 0xFF, 0xFF };
    putBe32(po, poTotal);
    po.push_back(0x01);
    po.push_back(0xF4);
    cpu0 = cpuSeconds(RUSAGE_SELF);
    t0 = Clock::now();
    peer = std::thread([&] { peerCpu = streamUpload(pty, 0xD0, poTotal, 256, frame(po)); });
    while (xcp_master_poweron_get_state() == XCP_POWERON_UPLOADING && Clock::now() - t0 < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    secs = std::chrono::duration<double>(Clock::now() - t0).count();
    peer.join();
    cpu = cpuSeconds(RUSAGE_SELF) - cpu0 - peerCpu;
    uint32_t poLen = 0;
    xcp_master_poweron_get_data_buffer(&poLen);
    std::printf("power-on upload of %u bytes: %s, %.3f s, %.1f MiB/s, library CPU %.3f s\n", poLen,
                xcp_master_poweron_get_state() == XCP_POWERON_COMPLETE ? "complete" : "NOT complete", secs,
                double(poLen) / secs / 1048576.0, cpu);
    xcp_master_poweron_deinit();
    xcp_master_close_uart();
    close(pty.fd);
}

} // namespace

int main(int argc, char** argv)
{
    g_roundSeconds = argc > 1 ? std::max(0.2, std::atof(argv[1])) : 1.0;
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/bench_xcpcore_XXXXXX";
    if (mkdtemp(tmpl) && chdir(tmpl) == 0) {
        // the library's log file lands here, not in the caller's folder
    }
    xcp_master_init();
    xcp_master_set_state_callback(benchsim::StateLog::onState, nullptr);
    benchFramer();
    benchAgainstSim();
    benchUploads();
    xcp_master_exit();
    return 0;
}
