// Parse speed and peak memory of the A2L parser on a generated description
// of about 50 MB: 100,000 MEASUREMENTs and 20,000 CHARACTERISTICs with
// conversions, record layouts, an A2ML description and IF_DATA in every
// object. Each round parses the file once in a fresh process (this program
// started again with --parse-once) and runs `wc -w` on the same file as the
// reference; the figures are medians over the rounds. Goals: at least
// 300 MB/s, and memory within 2 times the file size.
//
//   bench_a2lcore [measurements] [characteristics] [rounds]
//   bench_a2lcore --write <file>       (only writes the generated file)
#include "BenchStats.h"
#include "a2lcore/a2l_api.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Generates an A2L file and times its parse against `wc -w`, with the program playing two roles.
// The parent writes the file under /tmp and in each round runs `wc` and then its own executable
// with --parse-once, both through runChild. The child parses once and prints three numbers that
// come back through a pipe, so the print format in parseOnce and the scan format in main must
// agree. A failed round ends the run with exit code 1; otherwise the medians follow the last
// round. Finally the parent parses a freshly written file itself and times listing its objects.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A field of /proc/self/status in KiB: "VmHWM:" the peak resident memory
// since the last reset, "VmRSS:" the resident memory now.
long statusKb(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0)
            kb = std::strtol(line + n, nullptr, 10);
    std::fclose(f);
    return kb;
}

// Starts a new peak at the current resident size (Linux 4.0 and later).
bool resetPeakRss()
{
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    // The write is buffered, so a refusal by the kernel may show up only at fclose. Both results
    // count, and the file is closed even when fputs failed.
    bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// A raw string, so the quotes need no escaping; writeFile inserts it through %s, so it is not read
// as a format. The IF_DATA blocks written below follow these declarations in order: PROTOCOL_LAYER
// takes eight uint (0x104, six times 2000, 0), one uchar (248) and one uint (1024), then the enum
// names. A change here needs the matching change there.
const char* kA2ml = R"a2l(    /begin A2ML
      struct Protocol_Layer { uint; uint; uint; uint; uint; uint; uint; uint; uchar; uint;
        enum { "BYTE_ORDER_MSB_LAST" = 0, "BYTE_ORDER_MSB_FIRST" = 1 };
        enum { "ADDRESS_GRANULARITY_BYTE" = 1, "ADDRESS_GRANULARITY_WORD" = 2 };
        taggedstruct { ("OPTIONAL_CMD" enum { "GET_ID" = 0xFA, "UPLOAD" = 0xF5, "DOWNLOAD" = 0xF0 })*; };
      };
      taggedunion Daq_Event {
        "FIXED_EVENT_LIST" taggedstruct { ("EVENT" uint)*; };
        "VARIABLE" taggedstruct {
          block "AVAILABLE_EVENT_LIST" taggedstruct { ("EVENT" uint)*; };
          block "DEFAULT_EVENT_LIST" taggedstruct { ("EVENT" uint)*; };
        };
      };
      taggedstruct Common_Parameters {
        block "PROTOCOL_LAYER" struct Protocol_Layer;
        block "DAQ_EVENT" taggedunion Daq_Event;
      };
      block "IF_DATA" taggedunion if_data {
        "XCP" struct { taggedstruct Common_Parameters; };
        "CANAPE_EXT" struct { int; taggedstruct { "LINK_MAP" struct { char[256]; long; uint; uint; long; uint; uint; uint; };
                                                   "DISPLAY" struct { long; double; double; }; }; };
      };
    /end A2ML
)a2l";

// Writes the definitions first and then the objects that name them: 400 conversions, two record
// layouts for each of the 8 data types, the measurements, the characteristics. The content depends
// on the two counts alone, so a second call with the same counts writes the same text. An existing
// file is overwritten.
bool writeFile(const std::string& path, int measurements, int characteristics)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    std::fprintf(f, "ASAP2_VERSION 1 71\n/begin PROJECT bench \"generated benchmark project\"\n");
    std::fprintf(f, "  /begin HEADER \"benchmark\" VERSION \"1.0\" PROJECT_NO B1 /end HEADER\n");
    std::fprintf(f, "  /begin MODULE ECU \"engine control unit\"\n%s", kA2ml);
    std::fprintf(f, "    /begin MOD_COMMON \"\" BYTE_ORDER MSB_LAST ALIGNMENT_BYTE 1 ALIGNMENT_WORD 2 /end MOD_COMMON\n");
    std::fprintf(f, "    /begin MOD_PAR \"\"\n      VERSION \"1.0\"\n      SYSTEM_CONSTANT \"CLK\" \"8000000\"\n"
                    "      /begin MEMORY_SEGMENT cal \"\" DATA FLASH INTERN 0x80000000 0x100000 -1 -1 -1 -1 -1 /end MEMORY_SEGMENT\n"
                    "    /end MOD_PAR\n");
    std::fprintf(f, "    /begin IF_DATA XCP\n      /begin PROTOCOL_LAYER 0x104 2000 2000 2000 2000 2000 2000 0 248 1024"
                    " BYTE_ORDER_MSB_LAST ADDRESS_GRANULARITY_BYTE OPTIONAL_CMD GET_ID OPTIONAL_CMD UPLOAD /end PROTOCOL_LAYER\n"
                    "    /end IF_DATA\n");
    static const char* types[] = { "UBYTE", "SBYTE", "UWORD", "SWORD", "ULONG", "SLONG", "FLOAT32_IEEE", "FLOAT64_IEEE" };
    const int methods = 400;
    // The remainder of i by 4 picks the kind: 3 a verbal table with its COMPU_VTAB, 2 a rational
    // function, 0 and 1 a linear one. That makes 100 tables, 100 rational and 200 linear methods.
    // Percent signs are doubled so that fprintf writes one, as in "%8.3".
    for (int i = 0; i < methods; i++) {
        if (i % 4 == 3) {
            std::fprintf(f, "    /begin COMPU_METHOD CM.tab%d \"table %d\" TAB_VERB \"%%4.0\" \"\" COMPU_TAB_REF CV.tab%d /end COMPU_METHOD\n", i, i, i);
            std::fprintf(f, "    /begin COMPU_VTAB CV.tab%d \"\" TAB_VERB 4 0 \"off\" 1 \"on\" 2 \"error\" 3 \"n/a\" DEFAULT_VALUE \"?\" /end COMPU_VTAB\n", i);
        } else if (i % 4 == 2) {
            std::fprintf(f, "    /begin COMPU_METHOD CM.rat%d \"rational %d\" RAT_FUNC \"%%8.3\" \"Nm\" COEFFS 0 1 0 0 0 %d /end COMPU_METHOD\n", i, i, i + 1);
        } else {
            std::fprintf(f, "    /begin COMPU_METHOD CM.lin%d \"linear %d\" LINEAR \"%%6.2\" \"rpm\" COEFFS_LINEAR 0.%d -%d /end COMPU_METHOD\n", i, i, i + 1, i);
        }
    }
    // Maps an object number to the name of a conversion written above, and must split by 4 exactly
    // as that loop does, or objects would name methods that do not exist. Example: 406 % 400 = 6
    // and 6 % 4 = 2, giving CM.rat6.
    auto method = [](int i) {
        int m = i % methods;
        return std::string(m % 4 == 3 ? "CM.tab" : m % 4 == 2 ? "CM.rat" : "CM.lin") + std::to_string(m);
    };
    for (int t = 0; t < 8; t++) {
        std::fprintf(f, "    /begin RECORD_LAYOUT RL.%s FNC_VALUES 1 %s ROW_DIR DIRECT /end RECORD_LAYOUT\n", types[t], types[t]);
        std::fprintf(f, "    /begin RECORD_LAYOUT RL.curve.%s AXIS_PTS_X 1 UWORD INDEX_INCR DIRECT FNC_VALUES 2 %s COLUMN_DIR DIRECT /end RECORD_LAYOUT\n",
                     types[t], types[t]);
    }
    // Addresses step by 4 from 0x20000000, computed unsigned so that a large count wraps instead
    // of overflowing an int. Number 10 is ctl.sig000010, type UWORD (10 % 8 = 2), conversion
    // CM.rat10, address 0x20000028.
    for (int i = 0; i < measurements; i++) {
        std::fprintf(f,
                     "    /begin MEASUREMENT ctl.sig%06d \"Controller signal %d of the motor control\" %s %s 1 0.01 -32768 32767.5\n"
                     "      ECU_ADDRESS 0x%08X\n      ECU_ADDRESS_EXTENSION 0\n      FORMAT \"%%8.3\"\n      PHYS_UNIT \"A\"\n"
                     "      SYMBOL_LINK \"ctl.sig%06d\" 0\n"
                     "      /begin IF_DATA XCP /begin DAQ_EVENT VARIABLE /begin DEFAULT_EVENT_LIST EVENT 0x%X /end DEFAULT_EVENT_LIST /end DAQ_EVENT /end IF_DATA\n"
                     "    /end MEASUREMENT\n",
                     i, i, types[i % 8], method(i).c_str(), 0x20000000u + static_cast<unsigned>(i) * 4, i, i % 8);
    }
    // Each third object is a curve and uses the RL.curve layout, which also describes the axis
    // points. Number 9 is a CURVE with RL.curve.SBYTE, number 10 a VALUE with RL.UWORD.
    for (int i = 0; i < characteristics; i++) {
        bool curve = i % 3 == 0;
        std::fprintf(f, "    /begin CHARACTERISTIC cal.par%06d \"Calibration parameter %d\" %s 0x%08X RL.%s%s 0 %s -1000 1000\n",
                     i, i, curve ? "CURVE" : "VALUE", 0x80000000u + static_cast<unsigned>(i) * 16, curve ? "curve." : "",
                     types[i % 8], method(i).c_str());
        // The axis names a measurement as its input. The remainder keeps that number among those
        // written, and max(1, ...) avoids a division by zero when there are no measurements.
        if (curve)
            std::fprintf(f, "      /begin AXIS_DESCR STD_AXIS ctl.sig%06d NO_COMPU_METHOD 8 0 8000 FORMAT \"%%6.0\" /end AXIS_DESCR\n",
                         i % std::max(1, measurements));
        std::fprintf(f, "      FORMAT \"%%8.3\"\n      EXTENDED_LIMITS -2000 2000\n      SYMBOL_LINK \"cal.par%06d\" 0\n"
                        "      /begin IF_DATA CANAPE_EXT 100 LINK_MAP \"cal.par%06d\" 0x%08X 0 0 0 1 0x87 0 DISPLAY 0 -1000 1000 /end IF_DATA\n"
                        "    /end CHARACTERISTIC\n",
                     i, i, 0x80000000u + static_cast<unsigned>(i) * 16);
    }
    std::fprintf(f, "  /end MODULE\n/end PROJECT\n");
    // fclose writes out what is still buffered, so a failure at that point is reported to the
    // caller.
    return std::fclose(f) == 0;
}

// The child's part: one parse of `path` in this fresh process; prints
// "seconds peakKb rc" on standard output.
int parseOnce(const char* path)
{
    std::fflush(stdout);
    // The real standard output is kept under a second descriptor while stdout points to /dev/null.
    // The flush before it keeps earlier text from ending up there.
    int savedStdout = dup(STDOUT_FILENO);
    // The parser prints its notes to standard output; keep them out of the figures.
    FILE* devNull = std::freopen("/dev/null", "w", stdout);
    // The peak is reset right before the parse and the resident size then taken as the base, so
    // the figure is the growth caused by the parse and not the size of the process. Without a
    // reset the peak could stem from earlier work, so -1 is reported instead.
    bool peakReset = resetPeakRss();
    long baseKb = statusKb("VmRSS:");
    auto start = std::chrono::steady_clock::now();
    int rc = a2l_parse_file(path);
    double s = secondsSince(start);
    long peakKb = peakReset ? statusKb("VmHWM:") - baseKb : -1;
    // Text still buffered by the parser must go to /dev/null before the descriptor is switched
    // back, or it would precede the figures and break the parent's sscanf.
    std::fflush(stdout);
    if (devNull)
        dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    std::printf("%.6f %ld %d\n", s, peakKb, rc);
    return rc == 0 ? 0 : 1;
}

// Runs argv as a child process with its standard output in `out` (when
// given, else discarded); its wall time in seconds, or -1 when it failed.
double runChild(const std::vector<std::string>& args, std::string* out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit leaves the stdio buffers copied from the parent unflushed; exit would print their
        // content a second time.
        _exit(127);
    }
    // The parent must close its own write end, or read would never see the end of the output and
    // the loop would hang.
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    std::string text;
    // The pipe is drained before waitpid, even when the caller wants no text: a child that fills
    // the pipe would block and never exit.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double s = secondsSince(start);
    if (out)
        *out = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

// readlink writes no terminator, hence the byte kept free for it. On failure the path is empty,
// execv fails on it and the round is reported as failed.
std::string selfPath()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    buf[n] = '\0';
    return buf;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--parse-once") == 0)
        return parseOnce(argv[2]);
    // The generated file alone, to look at or to profile a parse of it.
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0)
        return writeFile(argv[2], 100000, 20000) ? 0 : 1;
    int measurements = argc > 1 ? std::atoi(argv[1]) : 100000;
    int characteristics = argc > 2 ? std::atoi(argv[2]) : 20000;
    // Fewer than 5 rounds are raised to 5: an argument of 3 gives 5, one of 9 stays 9.
    int rounds = argc > 3 ? std::max(5, std::atoi(argv[3])) : 5;

    // A writable array, because mkstemps replaces the X characters in place; 4 is the length of
    // the suffix ".a2l". The descriptor is closed at once, since writeFile opens the file again by
    // name.
    char path[] = "/tmp/bench_a2lcore-XXXXXX.a2l";
    int fd = mkstemps(path, 4);
    if (fd < 0) {
        std::perror("mkstemps");
        return 1;
    }
    close(fd);
    auto start = std::chrono::steady_clock::now();
    if (!writeFile(path, measurements, characteristics)) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    FILE* sizeProbe = std::fopen(path, "rb");
    std::fseek(sizeProbe, 0, SEEK_END);
    double megabytes = static_cast<double>(std::ftell(sizeProbe)) / 1e6;
    std::fclose(sizeProbe);
    std::printf("generated %.1f MB (%d MEASUREMENTs, %d CHARACTERISTICs) in %.2f s\n", megabytes, measurements,
                characteristics, secondsSince(start));

    const std::string self = selfPath();
    const std::string wc = access("/usr/bin/wc", X_OK) == 0 ? "/usr/bin/wc" : "/bin/wc";
    std::vector<double> parseS, wcS, ratios, memory;
    for (int r = 0; r < rounds; r++) {
        double w = runChild({ wc, "-w", path }, nullptr);
        std::string out;
        // The whole time serves just as a failure check. The parse time used is s, taken inside
        // the child, so starting the process is not part of it.
        double whole = runChild({ self, "--parse-once", path }, &out);
        double s = 0;
        long peakKb = 0;
        int rc = 1;
        // w <= 0 covers both a failed `wc` (-1) and a zero that could not be divided by below.
        if (whole < 0 || std::sscanf(out.c_str(), "%lf %ld %d", &s, &peakKb, &rc) != 3 || rc != 0 || w <= 0) {
            std::printf("round %d failed (parse result %d)\n", r + 1, rc);
            unlink(path);
            return 1;
        }
        parseS.push_back(s);
        wcS.push_back(w);
        ratios.push_back(s / w);
        // Converts KiB to units of 1e6 bytes, the unit of megabytes. Example: 102400 KiB are 100
        // MiB or 104.9 MB, which is 2.10 times a 50 MB file.
        memory.push_back(peakKb / 1024.0 * 1.048576 / megabytes);
    }
    unlink(path);
    // Above 1 the speed goal is met: 50 MB in 0.125 s are 400 MB/s, or 1.33 times the goal.
    double parse = median(parseS);
    std::printf("parse, one in a fresh process: median %.3f s = %.0f MB/s = %.2f x the goal (goal: at least 300 MB/s;"
                " %d rounds)\n",
                parse, megabytes / parse, megabytes / parse / 300.0, rounds);
    std::printf("reference `wc -w` of the file: median %.3f s; parse takes %.2f x its time (median of the rounds'"
                " ratios)\n",
                median(wcS), median(ratios));
    std::printf("peak memory of a parse: %.2f x the file (median; goal: at most 2 x)\n", median(memory));

    // Everything the workbench reads after a parse: each variable's details.
    std::fflush(stdout);
    int savedStdout = dup(STDOUT_FILENO);
    FILE* devNull = std::freopen("/dev/null", "w", stdout);
    if (!writeFile(path, measurements, characteristics))
        return 1;
    int rc = a2l_parse_file(path);
    unlink(path);
    start = std::chrono::steady_clock::now();
    long listed = 0;
    // After a failed parse rc keeps the loop from running and 0 variables are listed. Each call
    // that returns 0 adds one, so the default file gives at most 120,000. The count functions are
    // called on every pass and belong to the measured time.
    for (int m = 0; rc == 0 && m < a2l_get_module_count(); m++) {
        char name[256], longName[256], dataType[A2L_DATATYPE_BUF_LEN], unit[64];
        uint32_t address;
        for (int i = 0; i < a2l_get_measurement_count(m); i++)
            listed += a2l_get_measurement_info(m, i, name, 256, longName, 256, &address, dataType, unit, 64) == 0;
        for (int i = 0; i < a2l_get_characteristic_count(m); i++)
            listed += a2l_get_characteristic_info(m, i, name, 256, longName, 256, &address, dataType, unit, 64) == 0;
    }
    double querySeconds = secondsSince(start);
    std::fflush(stdout);
    if (devNull)
        dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    std::printf("queries: %ld variables listed in %.3f s\n", listed, querySeconds);
    a2l_cleanup();
    return 0;
}
