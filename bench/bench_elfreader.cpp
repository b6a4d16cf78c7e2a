// Dump and load times and peak memory of the ELF symbol reader on a generated
// firmware of about 20,000 globals and 5,000 structure types. The dump's CPU
// time is set against `readelf --debug-dump=info` of the same file, the two
// run in turn in fresh processes; the figure is the median of the rounds'
// ratios (goal: at most 0.5).
//
//   bench_elfreader [globals] [structs] [rounds]
//
// Needs gcc on PATH (and readelf for the reference); finds symdumper beside
// itself.
#include "BenchStats.h"
#include "elfreader/elfreader.h"
#include "elfreader_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Wall-clock time, so waiting for a child process counts; runChild reports CPU time separately.
// The steady clock is not moved by changes to the system time.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Resolves the running binary through /proc, so symdumper is found whatever the working directory
// is. If the link can't be read, it falls back to the current directory.
std::string selfDir()
{
    char buf[4096];
    // readlink writes no terminator, hence the byte held back here and the explicit '\0' below.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return ".";
    buf[n] = '\0';
    std::string path(buf);
    return path.substr(0, path.rfind('/'));
}

bool writeSource(const std::string &path, int globals, int structs)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    std::fprintf(f, "#include <stdint.h>\n");
    for (int s = 0; s < structs; s++) {
        // Every structure points at the one before it and S0 at itself, so the types form one long
        // chain that the reader has to follow.
        std::fprintf(f, "typedef struct S%d { float kp; float ki; int32_t lim[4]; uint16_t flags; struct S%d *prev; } S%d_t;\n",
                     s, s > 0 ? s - 1 : 0, s);
    }
    for (int g = 0; g < globals; g++) {
        // Needs structs >= 1. With 5,000 structures, g = 5002 gives s = 2 and case 2, so the line
        // is "S2_t g_var5002[3];".
        int s = g % structs;
        switch (g % 4) {
        case 0: std::fprintf(f, "S%d_t g_var%d;\n", s, g); break;
        case 1: std::fprintf(f, "float g_var%d;\n", g); break;
        case 2: std::fprintf(f, "S%d_t g_var%d[3];\n", s, g); break;
        default: std::fprintf(f, "uint32_t g_var%d = %d;\n", g, g); break;
        }
    }
    std::fprintf(f, "int main(void) { return 0; }\n");
    // Much of the text may still be buffered here, so a full disk can first show up in fclose; its
    // result decides success.
    return std::fclose(f) == 0;
}

// Runs argv (its standard output to /dev/null when `quiet`); its exit code,
// its peak memory and the CPU seconds (user and system) it used.
int runChild(const char *const argv[], long *peakKb, double *cpuSeconds = nullptr, bool quiet = false)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (quiet) {
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0)
                dup2(null, STDOUT_FILENO);
        }
        // A name without a slash, such as gcc or readelf, is looked up on PATH; the symdumper path
        // has one and is used as it stands.
        execvp(argv[0], const_cast<char *const *>(argv));
        // Reached only when exec fails. _exit skips the parent's stdio buffers, which fork copied
        // and exit would print a second time; 127 reaches the caller as an ordinary non-zero code.
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    // wait4 reports the usage of this one child and the descendants it waited for, so earlier
    // children don't add to the figures as they would with RUSAGE_CHILDREN.
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid)
        return -1;
    if (peakKb)
        *peakKb = ru.ru_maxrss;
    // User and system time are added field by field: 1.2 s and 0.3 s give 1 + 0 seconds plus
    // 500,000 microseconds, which is 1.5.
    if (cpuSeconds)
        *cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
                      + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    // A child killed by a signal has no exit code and yields -1, so the callers' test against 0
    // covers crashes too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A high-water mark in KiB (Linux) that never falls, so two readings differ only if the work
// between them exceeded the earlier peak.
long selfPeakKb()
{
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
{
    const int globals = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int structs = argc > 2 ? std::atoi(argv[2]) : 5000;
    // At least five rounds are run; a smaller or non-numeric argument is raised to 5.
    const int rounds = argc > 3 ? std::max(5, std::atoi(argv[3])) : 5;
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/bench_elfreader_XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    const std::string src = dir + "/firmware.c", elf = dir + "/firmware.elf", syd = dir + "/firmware.syd";
    if (!writeSource(src, globals, structs))
        return 1;

    auto t0 = std::chrono::steady_clock::now();
    const char *cc[] = { "gcc", "-g", "-O0", "-no-pie", src.c_str(), "-o", elf.c_str(), nullptr };
    if (runChild(cc, nullptr) != 0) {
        std::fprintf(stderr, "gcc failed\n");
        return 1;
    }
    struct stat st {};
    stat(elf.c_str(), &st);
    std::printf("generated ELF: %d globals, %d structure types, %.1f MiB, compiled in %.2f s\n", globals, structs,
                st.st_size / 1048576.0, secondsSince(t0));

    const std::string tool = selfDir() + "/symdumper";
    long toolPeak = 0;
    t0 = std::chrono::steady_clock::now();
    const char *dump[] = { tool.c_str(), elf.c_str(), "-o", syd.c_str(), nullptr };
    // This first dump gives the wall time and peak memory, and it leaves the SYD file that the
    // load step below reads.
    if (runChild(dump, &toolPeak) != 0) {
        std::fprintf(stderr, "symdumper failed\n");
        return 1;
    }
    const double dumpSeconds = secondsSince(t0);
    stat(syd.c_str(), &st);
    std::printf("dump:   %.3f s, peak memory of symdumper %.1f MiB, SYD text %.1f MiB\n", dumpSeconds,
                toolPeak / 1024.0, st.st_size / 1048576.0);

    // The dump's CPU against readelf's on the same file, in turn.
    const char *readelf[] = { "readelf", "--debug-dump=info", elf.c_str(), nullptr };
    std::vector<double> dumpCpu, readelfCpu, ratios;
    for (int r = 0; r < rounds; r++) {
        double d = 0, ref = 0;
        // A round counts only if both programs succeed and readelf used measurable CPU time, since
        // ref is the divisor. The first failure ends the loop, and the rounds already recorded are
        // still reported.
        if (runChild(dump, nullptr, &d) != 0 || runChild(readelf, nullptr, &ref, true) != 0 || ref <= 0) {
            std::printf("dump vs readelf: round %d failed (is readelf on PATH?), skipped\n", r + 1);
            break;
        }
        dumpCpu.push_back(d);
        readelfCpu.push_back(ref);
        ratios.push_back(d / ref);
    }
    if (!ratios.empty())
        std::printf("dump CPU: median %.3f s; readelf --debug-dump=info %.3f s; ratio %.2f x readelf (median of %zu"
                    " rounds; goal: at most 0.5 x)\n",
                    median(dumpCpu), median(readelfCpu), median(ratios), ratios.size());

    // Taken before the load, because the peak can't be reset afterwards.
    const long before = selfPeakKb();
    _TDwarfInfo info{};
    t0 = std::chrono::steady_clock::now();
    int rc = syd_loader_load_file(syd.c_str(), &info);
    const double loadSeconds = secondsSince(t0);
    if (rc != 0) {
        std::fprintf(stderr, "load failed: %d\n", rc);
        return 1;
    }
    std::printf("load:   %.3f s, %u types, %u variables, peak memory of this process %.1f MiB (%.1f MiB before)\n",
                loadSeconds, info.typeCount, info.varCount, selfPeakKb() / 1024.0, before / 1024.0);

    t0 = std::chrono::steady_clock::now();
    size_t nodes = 0;
    // Globals are linked by next, the members of one node by sibling. A node is expanded before
    // its child pointer is read, and the children themselves are not expanded, so nodes counts a
    // single level.
    for (_TVarNode *v = info.pVarList; v; v = v->next) {
        dw_var_expand_var_node(v);
        for (_TVarNode *c = v->child; c; c = c->sibling)
            nodes++;
    }
    std::printf("expand: %.3f s for one level below every global (%zu nodes)\n", secondsSince(t0), nodes);
    t0 = std::chrono::steady_clock::now();
    syd_loader_free_tree(&info);
    std::printf("free:   %.3f s\n", secondsSince(t0));

    // The last argument overwrites an inherited value, so the parse below is pointed at the same
    // symdumper as the dump above.
    setenv("KELTA_SYMDUMPER_PATH", tool.c_str(), 1);
    // elf is an absolute path and still resolves after this; files created relative to the working
    // directory go away with it at the end.
    if (chdir(dir.c_str()) != 0)
        return 1;
    _TElfParseContext *ctx = elf_parse_create_context();
    uint32_t code = 0;
    t0 = std::chrono::steady_clock::now();
    rc = elf_parse_file_ex(elf.c_str(), ctx, &code);
    std::printf("parse:  %.3f s end to end through elf_parse_file_ex (result %d)\n", secondsSince(t0), rc);
    elf_parse_free_ex(ctx, &code);

    // The path comes from the fixed template plus mkdtemp's letters, so the single quotes are
    // enough for the shell.
    const std::string cleanup = "rm -rf '" + dir + "'";
    if (std::system(cleanup.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    return 0;
}
