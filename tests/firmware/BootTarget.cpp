/*
 * Runs firmware downloads against a simulated bootloader and reads back what it received. The
 * simulator has to run before the port can open, since it supplies the device path. Downloads then
 * go through the manager, while the query methods ask the simulator directly by text command or
 * read its image file. The free functions supply repeatable images, outside checksums and the
 * recorded states for comparison.
 */
#include "BootTarget.h"

#include "TestSupport.h"

#include <QFile>
#include <QProcess>

BootTarget::BootTarget()
{
    makeChain();
}

BootTarget::~BootTarget()
{
    // Users go before what they point to: the manager holds the communicator and the port, and the
    // communicator holds the port. makeChain() clears an old chain in the same order.
    manager.reset();
    uds.reset();
    port.reset();
    sim.stop();
}

void BootTarget::makeChain()
{
    manager.reset();
    uds.reset();
    port.reset();
    port = std::make_unique<SerialPortManager>();
    uds = std::make_unique<UdsCommunicator>(port.get());
    uds->setRequestTimeout(4000);
    uds->setMaxRetryCount(1);
    manager = std::make_unique<FirmwareTransferManager>();
    manager->setSerialPortManager(port.get());
    manager->setUdsCommunicator(uds.get());
    FirmwareTransferManager::TransferConfig config;
    config.keyConfigPath = QStringLiteral(KELTA_BOOT_KEYS);
    manager->setTransferConfig(config);
}

bool BootTarget::start(const QStringList& extraArgs)
{
    QStringList args{"--boot", "--boot-image", imagePath(), "--boot-keys", QStringLiteral(KELTA_BOOT_KEYS)};
    if (!sim.start(args + extraArgs))
        return false;
    return port->openPort(sim.devicePath(), 115200);
}

bool BootTarget::restart(const QStringList& extraArgs)
{
    // Copied by value, because makeChain() destroys this manager and gives the new one only the
    // key path. Request timeout and retry count return to 4000 and 1, and pointers or spies on the
    // old chain are no longer valid.
    const auto config = manager->transferConfig();
    sim.stop();
    makeChain();
    manager->setTransferConfig(config);
    return start(extraArgs);
}

QByteArray BootTarget::storedImage() const
{
    QFile file(imagePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 BootTarget::bootState(const QString& key)
{
    const QStringList words = sim.command("boot state").split(' ');
    for (const QString& word : words) {
        // The "=" is part of the match, so key "len" does not pick up "length=3". Base 0 accepts
        // prefixes: "0x10" gives 16. A key that is absent gives -1.
        if (word.startsWith(key + "="))
            return word.mid(key.size() + 1).toLongLong(nullptr, 0);
    }
    return -1;
}

QList<int> BootTarget::acceptedCounters()
{
    const QString reply = sim.command("boot blocks");
    QList<int> counters;
    // Everything after " c=" is taken as the list, so " c=1,2,3" gives 1, 2, 3 and a bare " c="
    // gives none.
    const int at = reply.indexOf(" c=");
    if (at < 0)
        return counters;
    for (const QString& part : reply.mid(at + 3).split(',', Qt::SkipEmptyParts))
        counters << part.toInt();
    return counters;
}

FirmwareTransferManager::TransferResult BootTarget::download(const QByteArray& image, int timeoutMs)
{
    // The spy is attached before the start so that a transfer ending inside startTransfer() is
    // still seen. A refused start and a timeout both return a default-constructed result.
    QSignalSpy done(manager.get(), &FirmwareTransferManager::transferCompleted);
    if (!manager->startTransfer(image, 0x08000000))
        return FirmwareTransferManager::TransferResult();
    if (done.isEmpty())
        testsupport::waitFor([&] { return !done.isEmpty(); }, timeoutMs);
    if (done.isEmpty())
        return FirmwareTransferManager::TransferResult();
    return done.first().first().value<FirmwareTransferManager::TransferResult>();
}

QByteArray testImage(int size, int seed)
{
    QByteArray image(size, '\0');
    quint32 x = 0x9E3779B9u * static_cast<quint32>(seed);
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods. The same size and seed give the same image.
        image[i] = static_cast<char>(x >> 24);
    }
    return image;
}

QList<quint32> pythonCrc32(const QStringList& paths)
{
    QProcess python;
    python.start("python3", QStringList{"-S", "-c",
                                        "import sys, zlib\nfor p in sys.argv[1:]: print(zlib.crc32(open(p, 'rb').read()))"}
                                + paths);
    QList<quint32> crcs;
    // A Python that cannot start or runs past 30 seconds gives an empty list; otherwise the
    // numbers follow the order of the paths.
    if (!python.waitForFinished(30000))
        return crcs;
    for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            crcs << line.trimmed().toUInt();
    }
    return crcs;
}

QList<FirmwareTransferManager::TransferState> statesOf(const QSignalSpy& spy)
{
    QList<FirmwareTransferManager::TransferState> states;
    for (const QList<QVariant>& args : spy)
        states << args.first().value<FirmwareTransferManager::TransferState>();
    return states;
}
