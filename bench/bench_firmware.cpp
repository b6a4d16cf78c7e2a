// Figures of the firmware download over a pseudo-terminal against the
// simulated target's bootloader (targetsim, beside this program):
//  - a 384 KiB download in 0x1000-byte blocks with the bootloader pacing its
//    answers at 115200 and at 921600 baud: achieved data rate against the
//    line rate (goal at 921600: at least 90 %);
//  - the same download unpaced: the round trip of one block;
//  - CRC-32 throughput of the transfer manager against a bytewise table
//    loop (the reference), alternated.
// Run by hand: bench_firmware [rounds, default 5]
#include "BenchStats.h"

#include "firmware/FirmwareTransferManager.h"
#include "firmware/UdsCommunicator.h"
#include "foundation/Logger.h"
#include "serialport/SerialPortManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

// Downloads one generated image to a targetsim child process through a single serial port, UDS
// communicator and transfer manager, then times two CRC-32 routines in memory. The child has to
// start first, because its opening line names the device that the port then opens. Every round
// puts the child back into its bootloader and sets the pace over its control lines, after which
// downloadOnce runs the transfer and clocks the data phase from the manager's signals. The first
// failed round ends the program with the bootloader's own state printed. Medians over the rounds
// give the figures.
constexpr int IMAGE_SIZE = 384 * 1024;
constexpr quint32 BLOCK_SIZE = 0x1000;

// The simulator as a child process with its control lines.
class Simulator
{
public:
    bool start(const QStringList& args)
    {
        m_process.setProgram(QDir(QCoreApplication::applicationDirPath()).filePath("targetsim"));
        m_process.setArguments(args);
        m_process.start();
        QString line;
        // The first line has to be "DEVICE " and a path; mid(7) cuts off those seven characters.
        // readLine trims the line, so a bare "DEVICE " loses its space and counts as a failed
        // start.
        if (!m_process.waitForStarted(10000) || !readLine(line) || !line.startsWith("DEVICE "))
            return false;
        m_device = line.mid(7);
        return true;
    }
    // Sends one control line and waits for one line back, which keeps commands and replies paired.
    // Without a line within readLine's ten seconds the result is an empty string.
    QString command(const QString& line)
    {
        m_process.write(line.toUtf8() + '\n');
        QString reply;
        readLine(reply);
        return reply;
    }
    void stop()
    {
        // The child gets the quit command and the end of its input, then five seconds to leave by
        // itself before it is killed.
        m_process.write("quit\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    QString device() const { return m_device; }

private:
    // Polls in slices of 100 ms because no event loop runs here, and gives up after ten seconds.
    // On failure the line is left untouched.
    bool readLine(QString& line)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine() && timer.elapsed() < 10000)
            m_process.waitForReadyRead(100);
        if (!m_process.canReadLine())
            return false;
        line = QString::fromUtf8(m_process.readLine()).trimmed();
        return true;
    }

    QProcess m_process;
    QString m_device;
};

struct Round
{
    bool ok = false;
    double dataSeconds = 0; // first block sent to last block acknowledged
    int blocks = 0;
    QString message;
};

// Runs one transfer to its end and returns its result. It blocks, but keeps handling events, and
// the handlers below write straight into its local variables.
Round downloadOnce(FirmwareTransferManager& manager, const QByteArray& image)
{
    Round round;
    QElapsedTimer clock;
    bool finished = false;
    qint64 dataStart = -1;
    qint64 dataEnd = -1;
    // The manager outlives this call, so the connections are tied to this object and end with it.
    // Otherwise the next round's signals would reach handlers whose captured variables are gone.
    // It is declared after those variables and is therefore destroyed before them.
    QObject context;
    QObject::connect(&manager, &FirmwareTransferManager::stateChanged, &context,
                     [&](FirmwareTransferManager::TransferState state) {
                         // Only the first entry into the data state sets the start, so the
                         // handshake before it stays out of the figure.
                         if (state == FirmwareTransferManager::TransferringData && dataStart < 0)
                             dataStart = clock.nsecsElapsed();
                         if (state == FirmwareTransferManager::ExitingTransfer)
                             dataEnd = clock.nsecsElapsed();
                     });
    QObject::connect(&manager, &FirmwareTransferManager::transferCompleted, &context,
                     [&](const FirmwareTransferManager::TransferResult& result) {
                         finished = true;
                         round.ok = result.success;
                         round.blocks = static_cast<int>(result.blocksTransferred);
                         round.message = result.message;
                     });
    // The handlers read this clock, so it has to run before startTransfer can emit a state change.
    clock.start();
    if (!manager.startTransfer(image, 0x08000000))
        return round;
    // The program never enters app.exec(), so events are handled here until the completion handler
    // sets the flag.
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    // Nanoseconds to seconds. The value means something only for a successful transfer, which
    // passed both states; main looks at ok before using it.
    round.dataSeconds = (dataEnd - dataStart) / 1e9;
    return round;
}

// Table-driven CRC-32 taking one byte per step. The table is built on the first call, which falls
// into the first timed reference run; the median keeps that one run from deciding the figure.
quint32 tableCrc(const QByteArray& data)
{
    static quint32 table[256];
    static bool made = false;
    if (!made) {
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            table[i] = c;
        }
        made = true;
    }
    quint32 crc = 0xFFFFFFFFu;
    for (char byte : data)
        crc = table[(crc ^ static_cast<quint8>(byte)) & 0xFF] ^ (crc >> 8);
    // The final inversion undoes the initial all-ones value for empty data, whose CRC is thus 0.
    return ~crc;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The per-block log lines are part of the cost, but not on a console.
    Logger::instance()->enableConsoleLogging(false);
    Logger::instance()->enableFileLogging(false);
    // An argument that is no number, zero or negative gives one round.
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 5;
    QTemporaryDir dir;
    const QString keys = dir.filePath("keys.ini");
    {
        // The inner scope closes the file, and so flushes it, before the simulator and the manager
        // are given its path. Both get the same file, so both sides work from the same key
        // settings.
        QFile file(keys);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("[algorithm1]\nshift=3\nmask=0x5A3C\naddend=0x1234\ndefaultKey=0xA55A\n");
    }
    QByteArray image(IMAGE_SIZE, '\0');
    // The product wraps modulo 2^32 and its top byte is kept, which gives varied but repeatable
    // content: bytes 0, 1 and 2 are 0x00, 0x9E and 0x3C.
    for (int i = 0; i < IMAGE_SIZE; ++i)
        image[i] = static_cast<char>((i * 2654435761u) >> 24);

    Simulator sim;
    // The two extra bytes leave room for the service id and the sequence counter, which UDS counts
    // in a transfer block's length. Blocks of 0x1000 data bytes therefore need a limit of 0x1002.
    if (!sim.start({"--boot", "--boot-keys", keys, "--boot-max-block", QString::number(BLOCK_SIZE + 2), "--boot-image",
                    dir.filePath("image.bin")})) {
        std::fprintf(stderr, "bench_firmware: targetsim did not start\n");
        return 1;
    }
    // The communicator and the manager hold pointers to the port, so it is declared first and
    // destroyed last of the three.
    SerialPortManager port;
    UdsCommunicator uds(&port);
    FirmwareTransferManager manager;
    manager.setSerialPortManager(&port);
    manager.setUdsCommunicator(&uds);
    FirmwareTransferManager::TransferConfig config;
    config.blockSize = BLOCK_SIZE;
    config.keyConfigPath = keys;
    manager.setTransferConfig(config);

    std::printf("firmware download, %d KiB in 0x%X-byte blocks, median of %d rounds\n", IMAGE_SIZE / 1024, BLOCK_SIZE, rounds);
    for (int baud : {115200, 921600, 0}) {
        // A pace of 0 means unpaced, but the port still needs a real rate, so it is opened at
        // 921600.
        if (!port.openPort(sim.device(), baud ? baud : 921600))
            return 1;
        std::vector<double> seconds;
        for (int r = 0; r < rounds; ++r) {
            sim.command("boot enter"); // the last round's reset left it
            sim.command(QStringLiteral("boot pace %1").arg(baud));
            const Round round = downloadOnce(manager, image);
            if (!round.ok) {
                std::fprintf(stderr, "bench_firmware: download failed at %d baud after %d blocks: %s\n", baud, round.blocks,
                             qPrintable(round.message));
                std::fprintf(stderr, "round %d, bootloader: %s\n", r, qPrintable(sim.command("boot state")));
                sim.stop();
                return 1;
            }
            seconds.push_back(round.dataSeconds);
        }
        const double s = median(seconds);
        if (baud) {
            // A byte takes ten bits on the line with its start and stop bits: 921600 baud carry
            // 92160 B/s, so the 393216-byte image needs at least 4.27 s, and at 115200 about 34 s
            // per round.
            const double lineRate = baud / 10.0;
            const double achieved = IMAGE_SIZE / s;
            std::printf("  paced %7d baud: %8.0f B/s of %8.0f B/s line rate = %5.1f %%%s\n", baud, achieved, lineRate,
                        100.0 * achieved / lineRate, baud == 921600 ? "   (goal >= 90 %)" : "");
        } else {
            // The divisor is the number of blocks, rounded up so that a partial last block would
            // count: (393216 + 4095) / 4096 = 96.
            std::printf("  unpaced:           %8.0f B/s, block round trip %.3f ms\n", IMAGE_SIZE / s,
                        1000.0 * s / ((IMAGE_SIZE + BLOCK_SIZE - 1) / BLOCK_SIZE));
        }
        port.closePort();
    }
    sim.stop();

    // CRC-32: the manager's against the bytewise table loop, alternated.
    const QByteArray data = image.repeated(8); // 3 MiB
    std::vector<double> ours, reference;
    // Adding each result to a volatile keeps the compiler from dropping the timed calls as unused.
    volatile quint32 sink = 0;
    for (int r = 0; r < qMax(5, rounds); ++r) {
        QElapsedTimer t;
        t.start();
        sink = sink + FirmwareTransferManager::calculateCrc32(data);
        ours.push_back(t.nsecsElapsed() / 1e9);
        t.restart();
        sink = sink + tableCrc(data);
        reference.push_back(t.nsecsElapsed() / 1e9);
    }
    const double mb = data.size() / 1e6;
    // The ratio is reference time over the manager's time, so a value above 1 means the manager's
    // routine is the faster one.
    std::printf("CRC-32: %8.1f MB/s, bytewise table %8.1f MB/s, ratio %.2f\n", mb / median(ours), mb / median(reference),
                median(reference) / median(ours));
    return 0;
}
