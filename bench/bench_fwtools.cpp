// The firmware converters' speed and memory:
//  - HEX to BIN of a 1 MiB image at 0x08000000, each round one conversion in a
//    fresh process, alternated with objcopy on the same file (goal: under
//    100 ms and 16 MiB peak memory above an idle process of ours);
//  - CRC-32 in MB/s beside a plain pass that adds up the same memory;
//  - a 10 MB GNU map parsed in a fresh process, and 100,000 address lookups
//    (goal: the lookups within 0.1 s).
//
//   bench_fwtools [rounds]
#include "BenchStats.h"
#include "fwtools/Crc32.h"
#include "fwtools/Hex2BinConverter.h"
#include "fwtools/MapFileParser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Generates a HEX file and a map file, then measures the converters on them, using this same
// executable as its own child. Started with --convert, --idle or --parse-map it does one small job
// and exits; otherwise it is the parent that launches those children and prints medians. Fresh
// processes matter because peak memory is a high-water mark that never falls within a process. The
// conversion child reports its own time through a pipe, while the map parse is timed from outside
// as a whole process. CRC-32 and address lookups are timed in the parent itself.
struct ChildRun {
    double seconds = 0;
    long peakKb = 0;
};

// Runs a program to its end in a fresh process: wall time and peak memory.
ChildRun runChild(const std::vector<std::string>& argv)
{
    // execvp wants a null-terminated array of mutable pointers. They point into the strings of
    // argv, which stay alive for the whole call.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // execvp searches PATH for a name without a slash, which is how objcopy is found.
        execvp(args[0], args.data());
        // Reached only when the exec failed. _exit leaves without flushing the output buffers
        // copied from the parent, which would print its text twice; the status 127 then shows up
        // as a failure below.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the usage of this one child; getrusage for children would give the largest of
    // all those waited for so far. Linux counts ru_maxrss in KiB.
    wait4(pid, &status, 0, &usage);
    ChildRun r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakKb = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "child %s failed\n", args[0]);
    return r;
}

// Builds one Intel HEX line: byte count, address high and low, type, data, checksum. The checksum
// makes all bytes add up to 0 modulo 256. For type 4 with data 08 00 the sum is 0x0E, so the line
// is :020000040800F2. The count is a single byte, which limits data to 255 bytes.
QByteArray record(int type, quint16 address, const QByteArray& data)
{
    QByteArray bytes;
    bytes.append(char(data.size())).append(char(address >> 8)).append(char(address & 0xFF)).append(char(type)).append(data);
    int sum = 0;
    for (char c : bytes) sum += quint8(c);
    bytes.append(char((-sum) & 0xFF));
    return ":" + bytes.toHex().toUpper() + "\n";
}

// Writes random data in records of 32 bytes, so a size that is no multiple of 32 is rounded up. 1
// MiB gives 32768 data records and 16 address records.
void writeHex(const QString& path, int bytes)
{
    QByteArray text;
    QByteArray chunk(32, Qt::Uninitialized);
    for (int off = 0; off < bytes; off += 32) {
        // A data record holds only 16 address bits, so each 64 KiB starts with a type 4 record
        // carrying the upper half. At off = 0x10000 that is 0x0801. The padding turns "801" into
        // "0801", the two full bytes the record needs.
        if (off % 0x10000 == 0) text += record(4, 0, QByteArray::fromHex(QByteArray::number(0x0800 + off / 0x10000, 16).rightJustified(4, '0')));
        for (char& c : chunk) c = char(QRandomGenerator::global()->bounded(256));
        text += record(0, quint16(off & 0xFFFF), chunk);
    }
    text += ":00000001FF\n";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
}

// Writes a linker map whose functions lie back to back from 0x08000000, a hundred to a module,
// with sizes running from 16 to 64 bytes in steps of 8.
void writeMap(const QString& path, int functions)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("Memory Configuration\n\nName Origin Length Attributes\nFLASH 0x08000000 0x00800000 xr\n\n"
            "Linker script and memory map\n\n.text           0x08000000   0x800000\n");
    quint32 address = 0x08000000;
    for (int i = 0; i < functions; ++i) {
        const quint32 size = 16 + (i % 7) * 8;
        // arg replaces every occurrence of its marker, so the number and the address are each
        // passed once though they appear several times.
        f.write(QStringLiteral(" .text.module_function_%1\n                0x%2 0x%3 build/src/module_%4/file_%1.o\n"
                               "                0x%2                module_function_%1\n")
                    .arg(i).arg(address, 8, 16, QLatin1Char('0')).arg(size, 0, 16).arg(i / 100)
                    .toLatin1());
        address += size;
    }
    f.write("OUTPUT(fw.elf elf32-littlearm)\n");
}

// One conversion; prints its own time, so that the figure leaves out the
// start of the process.
int convertOnce(const char* hex, const char* bin)
{
    Hex2BinConverter converter;
    Hex2BinConverter::ConversionConfig config;
    config.inputPath = QString::fromLocal8Bit(hex);
    config.outputPath = QString::fromLocal8Bit(bin);
    QElapsedTimer t;
    t.start();
    const bool ok = converter.convert(config).success;
    // convertInChild reads this line from the pipe and parses the number at its start, so nothing
    // may be printed to standard output before it.
    std::printf("%.6f\n", t.nsecsElapsed() / 1e9);
    return ok ? 0 : 1;
}

// Returns the time the child printed, or 0 without a pipe or any output. The peak is only ever
// raised, so the caller starts it at 0 and gets the maximum over all rounds.
double convertInChild(const std::string& self, const std::string& hex, const std::string& bin, long* peakKb)
{
    int fds[2];
    if (pipe(fds) != 0) return 0;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        execl(self.c_str(), self.c_str(), "--convert", hex.c_str(), bin.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent has to give up its copy of the write end. Otherwise a child that died without
    // printing would leave the read below waiting for an end of file that never comes.
    close(fds[1]);
    // The zeroed buffer is read one byte short of its size, so the text is terminated for atof.
    char text[64] = {};
    const ssize_t n = read(fds[0], text, sizeof text - 1);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    *peakKb = std::max(*peakKb, long(usage.ru_maxrss));
    return n > 0 ? std::atof(text) : 0;
}

// Prints no time: the parent times the whole process through runChild, start included, and learns
// of a failed parse from the exit status.
int parseOnce(const char* map)
{
    MapFileParser parser;
    return parser.parse(QString::fromLocal8Bit(map)) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The child modes have to be handled before the round count is read. A child that fell through
    // would take its option for a number, run five rounds and start children of its own.
    if (argc == 4 && std::strcmp(argv[1], "--convert") == 0) return convertOnce(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--parse-map") == 0) return parseOnce(argv[2]);
    // Exits after building the application object, so the baseline includes loading the program
    // and Qt.
    if (argc == 2 && std::strcmp(argv[1], "--idle") == 0) return 0;
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 5;
    const std::string self = QCoreApplication::applicationFilePath().toStdString();

    QTemporaryDir dir;
    const std::string hex = dir.filePath("image.hex").toStdString();
    writeHex(QString::fromStdString(hex), 1 << 20);
    std::vector<double> ours, objcopy;
    long peak = 0, idle = 0;
    for (int r = 0; r < rounds; ++r) {
        ours.push_back(convertInChild(self, hex, dir.filePath("ours.bin").toStdString(), &peak));
        idle = std::max(idle, runChild({self, "--idle"}).peakKb);
        objcopy.push_back(runChild({"objcopy", "-I", "ihex", "-O", "binary", "--gap-fill", "0xff", hex,
                                    dir.filePath("ref.bin").toStdString()})
                              .seconds);
    }
    std::printf("HEX to BIN, 1 MiB at 0x08000000 (fresh process, the conversion alone): %.1f ms; objcopy's whole run "
                "%.1f ms, ratio %.2f; goal < 100 ms\n",
                median(ours) * 1e3, median(objcopy) * 1e3, median(ours) / median(objcopy));
    std::printf("HEX to BIN peak memory: %.1f MiB above an idle process (%.1f MiB in all); goal <= 16 MiB\n",
                (peak - idle) / 1024.0, peak / 1024.0);

    // Filling 64 MiB touches every page before the first timing, so page faults stay out of both
    // loops.
    std::vector<unsigned char> buffer(64 << 20, 0xA5);
    std::vector<double> crc, scan;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        // The volatile keeps the otherwise unused result, and with it the call, from being
        // optimised away; the sum below is kept the same way.
        volatile quint32 c = fwtools::crc32(buffer.data(), buffer.size());
        (void)c;
        crc.push_back(t.nsecsElapsed() / 1e9);
        t.restart();
        quint64 sum = 0;
        const quint64* words = reinterpret_cast<const quint64*>(buffer.data());
        for (size_t i = 0; i < buffer.size() / 8; ++i) sum += words[i];
        volatile quint64 keep = sum;
        (void)keep;
        scan.push_back(t.nsecsElapsed() / 1e9);
    }
    // The buffer is 64 MiB, and 1.048576 converts MiB to MB: a median of 10 ms prints as 6711
    // MB/s.
    std::printf("CRC-32: %.0f MB/s; a pass adding the words %.0f MB/s; time ratio %.2f\n", 64 / median(crc) * 1.048576,
                64 / median(scan) * 1.048576, median(crc) / median(scan));

    const QString map = dir.filePath("fw.map");
    writeMap(map, 62000);
    std::vector<double> parse;
    for (int r = 0; r < rounds; ++r) parse.push_back(runChild({self, "--parse-map", map.toStdString()}).seconds);
    // The children's results are gone with their processes, so the parent parses the map once
    // more, untimed, for the lookups.
    MapFileParser parser;
    parser.parse(map);
    std::vector<double> lookups;
    int found = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        // The written functions cover about 2.48 MB of the 3.15 MB drawn from, so roughly 79 % of
        // the addresses fall inside one and the rest lie past the last. The random draw is part of
        // the measured time.
        for (int i = 0; i < 100000; ++i)
            found += parser.resolveAddress(0x08000000u + quint32(QRandomGenerator::global()->bounded(0x300000))).found;
        lookups.push_back(t.nsecsElapsed() / 1e9);
    }
    // Against a goal of 100 ms the time in milliseconds is also the percentage: 25 ms prints as 25
    // %. The count of hits is the average per round.
    std::printf("map file %.1f MB, %d functions: parse %.0f ms (fresh process); 100,000 lookups %.1f ms, %.0f%% of "
                "goal 100 ms (%d found)\n",
                QFile(map).size() / 1e6, int(parser.allFunctions().size()), median(parse) * 1e3, median(lookups) * 1e3,
                median(lookups) * 1e3, found / rounds);
    return 0;
}
