// Figures of the session's variable model and data bus:
//  - build time of the global variable index and search latency, on an ELF
//    file of about 20,000 globals (given, or generated and compiled with gcc);
//  - data-bus throughput: points per second from a protocol thread through the
//    receive callback and the bus to a subscriber on the GUI thread, for 16,
//    128 and 512 variables per DAQ cycle.
//
//   bench_session [elf-file]
#include "BenchGlobalsElf.h"
#include "BenchStats.h"
#include "data/DataService.h"
#include "xcp/GlobalVariableManager.h"
#include "foundation/Logger.h"
#include "data/VariableFormatTable.h"
#include "xcp/XcpMasterWrapper.h"
#include "elfreader/elfreader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

const int GENERATED_GLOBALS = 20000;

// Takes the values by copy, so sorting leaves the caller's list in its order. The result is an
// element of the list, not an interpolation: for 200 values and p = 0.95 the index is 190, the
// 191st smallest.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // The empty check comes first because size() - 1 would wrap around on an empty list; min()
    // keeps p = 1.0 on the last element.
    return values.empty() ? 0.0 : values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Parses the file once, then times the index builds and the searches separately on that one parse
// result.
void benchIndex(const QString& elfPath)
{
    _TElfParseContext* context = elf_parse_create_context();
    uint32_t error = 0;
    QElapsedTimer timer;
    timer.start();
    if (!context || elf_parse_file_ex(QFile::encodeName(elfPath).constData(), context, &error) != 1) {
        std::printf("parse of %s failed (error %u)\n", qPrintable(elfPath), error);
        return;
    }
    std::printf("ELF %s: %u variables, parsed in %.0f ms\n", qPrintable(elfPath), context->dwarfInfo.varCount,
                double(timer.nsecsElapsed()) / 1e6);

    GlobalVariableManager index;
    std::vector<double> buildMs;
    // All five builds go into the same manager, and the searches below run on what it holds
    // afterwards.
    for (int round = 0; round < 5; ++round) {
        timer.restart();
        index.buildGlobalVariableIndex(elfPath, &context->dwarfInfo);
        buildMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("index build: median %.1f ms, best %.1f ms over 5 builds (%d records)\n", median(buildMs),
                *std::min_element(buildMs.begin(), buildMs.end()), index.getTotalVariableCount(elfPath));

    struct Query {
        const char* text;
        const char* what;
    };
    // Fixed label for the printout. With an ELF file given by the user it may not fit, and the
    // hits column shows what really matched.
    const Query queries[] = {
        {"m", "1-letter prefix"},           {"motor_signal1", "long prefix"},
        {"signal19999", "substring, 1 hit"}, {"ctl9", "subsequence"},
        {"zzzz", "no hit (full scan)"},      {"diag_signal4", "prefix, many hits"},
    };
    std::printf("search latency (limit 100, 200 runs each):\n");
    for (const Query& query : queries) {
        std::vector<double> us;
        int hits = 0;
        for (int run = 0; run < 200; ++run) {
            timer.restart();
            hits = index.searchGlobalVariables(elfPath, query.text, 100).size();
            us.push_back(double(timer.nsecsElapsed()) / 1e3);
        }
        std::printf("  %-14s %-20s %3d hits  median %8.1f us  p95 %8.1f us\n", query.text, query.what, hits,
                    median(us), percentile(us, 0.95));
    }
    // The index is dropped while the parse context it was built from still exists.
    index.clearFileIndex(elfPath);
    elf_parse_free_ex(context, &error);
}

// Counts what the bus delivers. The counters are atomic because the protocol thread reads packets
// while the slot advances it.
class Subscriber : public QObject {
    Q_OBJECT
public:
    std::atomic<long long> points{0};
    std::atomic<int> packets{0};
public slots:
    // Found by its text signature, so a change of name or parameter must be repeated in the SLOT()
    // of benchBus.
    void onBatchDataReceived(const DataPacket& packet)
    {
        // Added before packets, so once the packet count reaches the target the point total is
        // complete too.
        points += packet.points.size();
        ++packets;
    }
};

void benchBus(int variables)
{
    VariableFormatTable::Map formats;
    // Owns the items; the list holds bare pointers to them and each item points to its name.
    // Separate allocations keep those addresses valid while the vectors grow, and both must
    // outlive the protocol thread.
    std::vector<std::unique_ptr<_TXcpVarItem>> items;
    std::vector<std::unique_ptr<QString>> names;
    _TXcpVarList list{};
    for (int i = 0; i < variables; ++i) {
        names.push_back(std::make_unique<QString>(QString("motor.axis[%1].signal").arg(i)));
        auto item = std::make_unique<_TXcpVarItem>();
        std::memset(item.get(), 0, sizeof(_TXcpVarItem));
        item->userPtr = names.back().get();
        item->size = 4;
        item->fragCount = 1;
        item->frags[0].size = 4;
        // Gives each variable its own value, from 0 down to -511000 for the last of 512, well
        // within 32 bits.
        const qint32 raw = -1000 * i;
        std::memcpy(item->value, &raw, 4);
        VariableFormat format;
        format.size = 4;
        format.encoding = ValueEncoding::Signed;
        format.iqFormat.enabled = (i % 2) == 0; // half of them shown as fixed-point values
        formats.insert(*names.back(), format);
        list.items[list.count++] = item.get();
        items.push_back(std::move(item));
    }
    // Published before the thread starts, so the formats are in place for the first callback.
    VariableFormatTable::publish(formats);

    Subscriber subscriber;
    DataService::instance()->subscribeBatchData(QString(), &subscriber, SLOT(onBatchDataReceived(DataPacket)));
    // Keeps the total near two million points: 125000 cycles for 16 variables, 15625 for 128, 3906
    // for 512. The floor of 2000 takes effect only above 1000 variables.
    const int cycles = std::max(2000, 2000000 / variables);
    const int inFlightLimit = 256; // the protocol thread never runs more than this ahead of the GUI thread
    QString project = "bench";
    QElapsedTimer timer;
    timer.start();
    // Plays the protocol thread. Waiting for the subscriber bounds the undelivered packets, so the
    // rate is that of the whole path and not of publishing alone.
    std::thread protocolThread([&] {
        for (int c = 0; c < cycles; ++c) {
            while (c - subscriber.packets.load() > inFlightLimit) std::this_thread::yield();
            XcpMasterWrapper::xcp_recv_call_back(&list, &project, nullptr, 0, 5);
        }
    });
    while (subscriber.packets.load() < cycles) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Read once the last packet has arrived, before the join, so ending the thread is not counted.
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // Must precede the end of this scope: the thread uses these locals by reference, and
    // destroying an unjoined std::thread terminates the program.
    protocolThread.join();
    DataService::instance()->unsubscribeData(&subscriber);
    std::printf("data bus, %3d variables: %7d cycles in %.2f s = %9.0f cycles/s, %11.0f points/s\n", variables, cycles,
                seconds, cycles / seconds, double(subscriber.points.load()) / seconds);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Logger::instance()->setConsoleLogLevel(ERROR);
    Logger::instance()->setFileLogLevel(ERROR);
    // Lives until main returns, because its destructor deletes the folder with the generated ELF
    // file.
    QTemporaryDir dir;
    QString elfPath = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (elfPath.isEmpty()) {
        QElapsedTimer timer;
        timer.start();
        if (!dir.isValid() || !generateGlobalsElf(dir.path(), GENERATED_GLOBALS, elfPath)) {
            std::printf("could not generate the ELF file (gcc needed)\n");
            return 1;
        }
        std::printf("generated an ELF file of %d globals in %.1f s\n", GENERATED_GLOBALS,
                    double(timer.elapsed()) / 1000.0);
    }
    benchIndex(elfPath);

    // Makes sure the bus exists on the main thread before a protocol thread can reach it.
    DataService::instance();
    XcpMasterWrapper session; // the receive callback publishes only while a session exists
    for (int variables : {16, 128, 512}) benchBus(variables);
    return 0;
}

#include "bench_session.moc"
