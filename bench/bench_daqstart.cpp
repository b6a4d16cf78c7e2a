// DAQ start against the simulated target (targetsim, beside this program) at
// 921,600 baud: the time from xcp_master_daq_init to the state report "DAQ
// running" (5) for 8, 32 and 128 variables, beside a reference of as many
// memory reads (SHORT_UPLOAD round trips) as the set-up sends commands, timed
// on the same link just before. The set-up's commands wait for each other's
// answers, so the reads are what the set-up costs when each command costs
// its round trip. Printed: the medians of the rounds, the median of the
// rounds' ratios, the bytes both ways and their time on a 921,600-baud line,
// and the goal (128 variables within 0.5 s).
//
// Run by hand: bench_daqstart [rounds, default 5]
#include "BenchStats.h"
#include "BenchTargetSim.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using benchsim::Sim;
using benchsim::StateLog;

namespace {

using Clock = std::chrono::steady_clock;

const double GOAL_SECONDS = 0.5;
const int GOAL_VARIABLES = 128;
const int BAUD = 921600;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int onDaq(_TXcpVarList*, void*, char*, int, int)
{
    return 0;
}

// What the set-up of a list sends: its commands and the bytes of their frames
// both ways (every command is answered by one positive byte), as the list is
// packed into ODTs of 7 bytes.
struct SetupTraffic {
    int commands = 0;
    long bytes = 0;
};

SetupTraffic setupTraffic(const std::vector<_TXcpVarItem>& items)
{
    const int frame = 4; // start byte, length, end byte
    const int answer = 1 + frame;
    int odts = 0, entries = 0, room = 0;
    for (const _TXcpVarItem& item : items) {
        for (int left = item.size; left > 0;) {
            if (room == 0) {
                ++odts;
                room = 7;
            }
            int take = std::min(left, room);
            left -= take;
            room -= take;
            ++entries;
        }
    }
    SetupTraffic t;
    // FREE_DAQ, ALLOC_DAQ, ALLOC_ODT; ALLOC_ODT_ENTRY per ODT; SET_DAQ_PTR and
    // WRITE_DAQ per entry; SET_DAQ_LIST_MODE; START_STOP_DAQ_LIST.
    t.commands = 3 + odts + 2 * entries + 2;
    t.bytes = (1 + 4 + 6) + 6L * odts + (6 + 8) * long(entries) + 8 + 4;
    t.bytes += long(t.commands) * (frame + answer);
    return t;
}

// `count` memory reads of 4 bytes, one after the other; NaN when one failed.
double timeReads(uint32_t address, int count)
{
    _TXcpVarItem item{};
    item.address = address;
    item.size = 4;
    unsigned char buffer[4];
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (xcp_master_upload(&item, buffer, 4) != 1)
            return NAN;
    }
    return secondsSince(start);
}

// One DAQ start of the list, timed to the report of state 5, then stopped
// (not timed); NaN when the set-up did not end in state 5.
double timeDaqStart(_TXcpVarList& list)
{
    _TXcpDaqConfig config{};
    config.dataCallback = onDaq;
    void* handle = nullptr;
    StateLog& log = StateLog::instance();
    size_t from = log.count();
    const auto start = Clock::now();
    if (xcp_master_daq_init(&list, &config, &handle) != 1 || !log.waitFor(XCP_MASTER_STATE_DAQ_RUNNING, from, 120000))
        return NAN;
    const double seconds = secondsSince(start);
    from = log.count();
    xcp_master_daq_stop(handle);
    if (!log.waitFor(XCP_MASTER_STATE_DAQ_STOPPED, from, 10000))
        return NAN;
    return seconds;
}

struct Figure {
    int variables = 0;
    SetupTraffic traffic;
    std::vector<double> starts, reads, ratios;
};

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 5;
    signal(SIGPIPE, SIG_IGN);
    char folder[] = "/tmp/bench_daqstart_XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string simPath = benchsim::selfDir() + "/targetsim";
    Sim sim;
    if (access(simPath.c_str(), X_OK) != 0 || !sim.start(simPath)) {
        std::fprintf(stderr, "targetsim not found or not started beside the program\n");
        return 1;
    }
    xcp_master_init();
    xcp_master_set_state_callback(StateLog::onState, nullptr);
    size_t from = StateLog::instance().count();
    xcp_master_connect_uart_xcp(sim.device.c_str(), BAUD);
    if (!StateLog::instance().waitFor(XCP_MASTER_STATE_CONNECTED, from, 10000)) {
        std::fprintf(stderr, "no connection to targetsim\n");
        sim.stop();
        return 1;
    }
    const uint32_t readAddress = sim.symbol("g_testU32", nullptr);

    std::vector<Figure> figures;
    std::vector<std::vector<_TXcpVarItem>> items;
    std::vector<_TXcpVarList> lists;
    for (int n : { 8, 32, GOAL_VARIABLES }) {
        Figure f;
        f.variables = n;
        items.push_back(benchsim::daqSlices(sim, n));
        f.traffic = setupTraffic(items.back());
        figures.push_back(f);
    }
    lists.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        std::memset(&lists[i], 0, sizeof lists[i]);
        lists[i].count = int(items[i].size());
        for (size_t k = 0; k < items[i].size(); ++k)
            lists[i].items[k] = &items[i][k];
    }

    bool ok = readAddress != 0;
    for (int r = 0; ok && r < rounds; ++r) {
        for (size_t i = 0; ok && i < figures.size(); ++i) {
            Figure& f = figures[i];
            const double read = timeReads(readAddress, f.traffic.commands);
            const double start = timeDaqStart(lists[i]);
            ok = std::isfinite(read) && std::isfinite(start);
            f.reads.push_back(read);
            f.starts.push_back(start);
            f.ratios.push_back(start / read);
        }
    }
    xcp_master_close_uart();
    xcp_master_exit();
    sim.stop();
    if (!ok) {
        std::fprintf(stderr, "a round failed (set-up or read)\n");
        return 1;
    }

    std::printf("DAQ start (xcp_master_daq_init to state 5) against targetsim at %d baud; medians of %d rounds,"
                " each alternated with its reference\n",
                BAUD, rounds);
    for (const Figure& f : figures) {
        const double lineSeconds = double(f.traffic.bytes) * 10.0 / BAUD;
        std::printf("  %3d variables: %3d commands, %5ld bytes both ways (%.3f s on the line)\n", f.variables,
                    f.traffic.commands, f.traffic.bytes, lineSeconds);
        std::printf("    DAQ start %8.3f s   %d reads %8.3f s   ratio %7.2f x", median(f.starts), f.traffic.commands,
                    median(f.reads), median(f.ratios));
        if (f.variables == GOAL_VARIABLES)
            std::printf("   goal <= %.1f s: %s", GOAL_SECONDS, median(f.starts) <= GOAL_SECONDS ? "met" : "NOT met");
        std::printf("\n");
    }
    return 0;
}
