#pragma once

// The simulated target (targetsim, beside the benchmark) as a child process
// for the XCP benchmarks: its control lines, its symbols, the library's
// state reports, and DAQ variables cut from the firmware's globals.

#include "xcpcore/xcp_master.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace benchsim {

inline std::string selfDir()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    buf[n] = '\0';
    std::string p(buf);
    return p.substr(0, p.rfind('/'));
}

// The library's state reports, in order; the state callback records them.
class StateLog {
public:
    static StateLog& instance()
    {
        static StateLog log;
        return log;
    }
    static void onState(int state, void*)
    {
        StateLog& log = instance();
        std::lock_guard<std::mutex> lock(log.m_mutex);
        log.m_states.push_back(state);
        log.m_cv.notify_all();
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_states.size();
    }
    // Waits until `state` is reported from report number `from` on.
    bool waitFor(int state, size_t from, int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            return std::find(m_states.begin() + long(std::min(from, m_states.size())), m_states.end(), state)
                   != m_states.end();
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<int> m_states;
};

struct Sim {
    pid_t pid = -1;
    FILE* in = nullptr;  // its control input
    FILE* out = nullptr; // its replies
    std::string device;

    bool start(const std::string& path)
    {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in = fdopen(toChild[1], "w");
        out = fdopen(fromChild[0], "r");
        char line[512];
        if (!fgets(line, sizeof line, out) || std::strncmp(line, "DEVICE ", 7) != 0)
            return false;
        device = line + 7;
        device.erase(device.find_last_not_of("\r\n") + 1);
        return true;
    }

    std::string command(const std::string& line)
    {
        std::fprintf(in, "%s\n", line.c_str());
        std::fflush(in);
        char reply[65536];
        if (!fgets(reply, sizeof reply, out))
            return {};
        std::string r(reply);
        r.erase(r.find_last_not_of("\r\n") + 1);
        return r;
    }

    uint32_t symbol(const std::string& name, int* size)
    {
        std::string r = command("sym " + name);
        unsigned long addr = 0;
        int sz = 0;
        if (std::sscanf(r.c_str(), "OK %lx %d", &addr, &sz) != 2)
            return 0;
        if (size)
            *size = sz;
        return uint32_t(addr);
    }

    void stop()
    {
        if (in) {
            std::fprintf(in, "quit\n");
            std::fclose(in);
            in = nullptr;
        }
        if (pid > 0) {
            int status;
            waitpid(pid, &status, 0);
            pid = -1;
        }
        if (out) {
            std::fclose(out);
            out = nullptr;
        }
    }
};

// Firmware globals cut into `count` consecutive slices of 4, 2, 1, 2, 4, 1,
// 2, 2 bytes in turn (shorter where a global ends; from the first global
// again when all are used): mixed sizes that keep 512 items within the 192
// ODTs a list may use.
inline std::vector<_TXcpVarItem> daqSlices(Sim& sim, int count)
{
    static const char* const names[] = { "g_motor", "g_adcSamples", "g_currentHistory", "g_testArray",
                                         "g_busVoltage", "g_dcLinkEnergy", "g_tickCount", "g_positionCounts",
                                         "g_testU64", "g_testDouble" };
    static const int pattern[] = { 4, 2, 1, 2, 4, 1, 2, 2 };
    std::vector<std::pair<uint32_t, int>> globals;
    for (const char* name : names) {
        int size = 0;
        uint32_t address = sim.symbol(name, &size);
        if (address && size > 0)
            globals.emplace_back(address, size);
    }
    std::vector<_TXcpVarItem> items(static_cast<size_t>(count));
    size_t g = 0;
    int at = 0;
    for (int i = 0; i < count && !globals.empty(); ++i) {
        if (at >= globals[g].second) {
            g = (g + 1) % globals.size();
            at = 0;
        }
        int size = std::min(pattern[i % 8], globals[g].second - at);
        items[size_t(i)].address = globals[g].first + uint32_t(at);
        items[size_t(i)].size = uint16_t(size);
        at += size;
    }
    return items;
}

} // namespace benchsim
