#pragma once

#include "TargetSimProcess.h"

#include "firmware/FirmwareTransferManager.h"
#include "firmware/UdsCommunicator.h"
#include "serialport/SerialPortManager.h"

#include <QByteArray>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The simulated target started in its bootloader, and the download chain of
// the program over a real pseudo-terminal: port manager, communicator and
// transfer manager, with short waits for the tests.
class BootTarget
{
public:
    BootTarget();
    ~BootTarget();

    // Starts the simulator (--boot plus `extraArgs`) and opens the port.
    bool start(const QStringList& extraArgs = {});
    // Opens a new chain on a new simulator (after a hang-up).
    bool restart(const QStringList& extraArgs = {});

    QString imagePath() const { return m_dir.filePath("received.bin"); }
    QByteArray storedImage() const;
    // One "key=value" of "boot state".
    qint64 bootState(const QString& key);
    QString command(const QString& line) { return sim.command(line); }
    // The counters of the blocks the bootloader accepted, in order.
    QList<int> acceptedCounters();

    // Runs a transfer of `image` and waits for its end; the result.
    FirmwareTransferManager::TransferResult download(const QByteArray& image, int timeoutMs = 60000);

    TargetSimProcess sim;
    std::unique_ptr<SerialPortManager> port;
    std::unique_ptr<UdsCommunicator> uds;
    std::unique_ptr<FirmwareTransferManager> manager;

private:
    void makeChain();
    QTemporaryDir m_dir;
};

// A test image: a pattern that differs in every block.
QByteArray testImage(int size, int seed = 1);
// CRC-32 of files as Python's zlib computes it (an outside yardstick).
QList<quint32> pythonCrc32(const QStringList& paths);
// Records the states a manager passes through.
QList<FirmwareTransferManager::TransferState> statesOf(const QSignalSpy& spy);
