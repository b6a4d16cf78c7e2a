// FirmwareTransferManager against the simulated target's bootloader (a
// separate process on a real pseudo-terminal): downloads of several sizes
// and block sizes, with and without the checksum step; the stored image is
// the file byte for byte and its CRC agrees with Python's zlib; pause,
// resume and cancel; a start refused while a transfer runs; other clients
// wait for the transfer.
#include "BootTarget.h"
#include "TestSupport.h"

#include "foundation/Logger.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using FTM = FirmwareTransferManager;

// A run's recorded states are compared with this whole list, so a missing, repeated or misplaced
// state fails the test just as a wrong one does.
const QList<FTM::TransferState> kWithVerify{FTM::Connecting, FTM::EnteringProgrammingSession,
    FTM::SecurityAccessRequestingSeed, FTM::SecurityAccessSendingKey, FTM::ErasingFlash, FTM::RequestingDownload,
    FTM::TransferringData, FTM::ExitingTransfer, FTM::Verifying, FTM::SwitchingPartition, FTM::Resetting, FTM::Completed};

// Derives the shorter sequence from kWithVerify so the two cannot drift apart. Turning the
// checksum step off also drops the partition switch, so 10 of the 12 states remain and Resetting
// follows ExitingTransfer directly.
QList<FTM::TransferState> withoutVerify()
{
    QList<FTM::TransferState> states = kWithVerify;
    states.removeAll(FTM::Verifying);
    states.removeAll(FTM::SwitchingPartition);
    return states;
}

// Block counters as the target must accept them: they start at 1, run to 255 and wrap to 1, not to
// 0. For 300 blocks, index 254 gives 255, index 255 gives 1 again, and the last, index 299, gives
// 1 + 44 = 45.
QList<int> countersFor(int blocks)
{
    QList<int> counters;
    for (int i = 0; i < blocks; ++i)
        counters << 1 + i % 255;
    return counters;
}

TEST(FirmwareTransfer, DownloadsTable)
{
    // simMaxBlock counts two bytes more than the data a block can carry, so the size in use is the
    // smaller of blockSize and simMaxBlock - 2. blocks is the image size divided by that, rounded
    // up: 0x2000 bytes with a limit of 0x802 go out as 4 blocks of 0x800.
    struct Case
    {
        const char* name;
        int size;
        quint32 blockSize;
        int simMaxBlock;
        bool verify;
        int blocks;
    };
    const Case cases[] = {
        {"one byte", 1, 0x1000, 0x1002, true, 1},
        {"0x4001 in 0x4000 blocks", 0x4001, 0x4000, 0x4002, false, 2},
        {"300 blocks, counter 255 -> 1", 300 * 0x100, 0x100, 0x102, true, 300},
        {"384 KiB in 0x1000 blocks", 384 * 1024, 0x1000, 0x1002, true, 96},
        {"device allows more: 0x1000 stays", 3 * 0x1000 + 5, 0x1000, 0x4002, false, 4},
        {"device allows less: 0x1000 lowered to 0x800", 0x2000, 0x1000, 0x802, true, 4},
    };
    // Each target lives for one iteration, while the outside CRC check runs after the loop, so the
    // stored images are copied to a directory that outlives them.
    QTemporaryDir keptImages;
    QStringList storedPaths;
    QList<quint32> expectedCrcs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BootTarget target;
        ASSERT_TRUE(target.start({"--boot-max-block", QString::number(c.simMaxBlock)}));
        // Read, change and write back, so that the fields the case does not name keep the values
        // the target was set up with.
        FTM::TransferConfig config = target.manager->transferConfig();
        config.blockSize = c.blockSize;
        config.verifyAfterTransfer = c.verify;
        target.manager->setTransferConfig(config);
        // Both spies must exist before the download starts, or the first states would be missing
        // from the comparison.
        QSignalSpy states(target.manager.get(), &FTM::stateChanged);
        QSignalSpy verified(target.manager.get(), &FTM::verificationCompleted);
        const QByteArray image = testImage(c.size, c.size);

        const FTM::TransferResult result = target.download(image);
        EXPECT_TRUE(result.success) << result.message.toStdString();
        EXPECT_EQ(result.message, QStringLiteral("传输完成"));
        EXPECT_EQ(result.bytesTransferred, static_cast<quint32>(c.size));
        EXPECT_EQ(result.blocksTransferred, static_cast<quint32>(c.blocks));
        EXPECT_EQ(statesOf(states), c.verify ? kWithVerify : withoutVerify());
        EXPECT_EQ(verified.size(), c.verify ? 1 : 0);
        // The counters come from the target's side: a block lost, repeated or out of order shows
        // up here even if the manager's own totals look right.
        EXPECT_EQ(target.acceptedCounters(), countersFor(c.blocks));
        const QByteArray stored = target.storedImage();
        // Compared inside EXPECT_TRUE so that a mismatch prints a size instead of dumping up to
        // 384 KiB of image.
        EXPECT_TRUE(stored == image) << "stored " << stored.size() << " bytes";
        // The number of paths kept so far makes each name unique; QFile::copy fails if the
        // destination already exists.
        const QString copy = keptImages.filePath(QStringLiteral("image%1.bin").arg(storedPaths.size()));
        ASSERT_TRUE(QFile::copy(target.imagePath(), copy));
        storedPaths << copy;
        expectedCrcs << FTM::calculateCrc32(image);
        // The negotiated size is written back into the manager's configuration: with a limit of
        // 0x802, 0x1000 reads back as 0x800, while a limit of 0x4002 leaves 0x1000 alone. The
        // device can lower the size but not raise it.
        EXPECT_EQ(target.manager->transferConfig().blockSize, qMin<quint32>(c.blockSize, c.simMaxBlock - 2));
    }
    // The stored images' CRCs by an outside yardstick, in one interpreter run.
    EXPECT_EQ(pythonCrc32(storedPaths), expectedCrcs);
}

TEST(FirmwareTransfer, CrcHelpers)
{
    // 0xCBF43926 is the well-known check value of CRC-32 over these nine digits.
    EXPECT_EQ(FTM::calculateCrc32(QByteArray("123456789")), 0xCBF43926u);
    EXPECT_EQ(FTM::calculateCrc32(QByteArray()), 0u);
    // The continuing form takes and returns the raw register. The caller supplies the all-ones
    // start value and inverts the final result, two steps the one-shot function does itself. Split
    // as 4 + 5 digits, the result must equal the one-shot value.
    quint32 reg = 0xFFFFFFFFu;
    reg = FTM::calculateCrc32Continue(QByteArray("1234"), reg);
    reg = FTM::calculateCrc32Continue(QByteArray("56789"), reg);
    EXPECT_EQ(~reg, 0xCBF43926u);
    // An empty piece returns the register unchanged, so a zero-length read in a chunked
    // calculation does no harm.
    EXPECT_EQ(FTM::calculateCrc32Continue(QByteArray(), 0x1234u), 0x1234u);
}

// Sets up a 12-block transfer and counts block writes as they leave the port, which lets a test
// pause or cancel while a chosen block is in flight.
class TransferControl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // 0x402 leaves room for exactly 0x400 data bytes, so the block size set below is not
        // lowered and the image makes 12 full blocks.
        ASSERT_TRUE(target.start({"--boot-max-block", "0x402"}));
        FTM::TransferConfig config = target.manager->transferConfig();
        config.blockSize = 0x400;
        target.manager->setTransferConfig(config);
        // The big writes of the blocks, counted as they leave.
        QObject::connect(target.port.get(), &SerialPortManager::dataSent, [this](qint64 n) {
            // A block write carries 1024 data bytes, while control requests are short (a download
            // request is 11 bytes), so 100 separates the two.
            if (n > 100)
                ++blocksSent;
        });
    }

    BootTarget target;
    // Updated by the slot connected in SetUp. Qt calls slots in the order they were connected, so
    // a test's own dataSent slot sees a count that already includes the current block.
    int blocksSent = 0;
    const QByteArray image = testImage(12 * 0x400, 7);
};

TEST_F(TransferControl, PauseHoldsTheNextBlockResumeSendsItWithItsCounter)
{
    // Created before the start, so the completion signal cannot be missed.
    QSignalSpy done(target.manager.get(), &FTM::transferCompleted);
    bool paused = false;
    QObject::connect(target.port.get(), &SerialPortManager::dataSent, [&](qint64 n) {
        // The fixture has already counted this write, so 3 means that block 3 has just left and
        // its answer is still outstanding.
        if (n > 100 && blocksSent == 3 && !paused) {
            paused = true;
            target.manager->pauseTransfer(); // block 3 is in flight
        }
    });
    // The start returns as soon as the transfer is accepted; the outcome comes later through
    // transferCompleted.
    ASSERT_TRUE(target.manager->startTransfer(image, 0x08000000));
    // Block 3's answer arrives and is taken; nothing follows it.
    ASSERT_TRUE(testsupport::waitFor([&] { return target.manager->progress().currentBlock == 3; }, 20000));
    // An idle communicator with an empty queue shows that block 4 was held back by the manager,
    // not merely left waiting behind another request.
    EXPECT_FALSE(target.uds->isBusy());
    EXPECT_EQ(target.uds->queuedRequests(), 0);
    EXPECT_EQ(target.acceptedCounters(), countersFor(3));
    EXPECT_EQ(blocksSent, 3);

    target.manager->resumeTransfer();
    ASSERT_TRUE(testsupport::waitFor([&] { return !done.isEmpty(); }, 30000));
    EXPECT_TRUE(done.first().first().value<FTM::TransferResult>().success);
    // The pause must not disturb the sequence: the first block after the resume carries counter 4,
    // and block 3 is not sent again.
    EXPECT_EQ(target.acceptedCounters(), countersFor(12)) << "every block once, in order, with its counter";
    EXPECT_EQ(target.storedImage(), image);
}

TEST_F(TransferControl, CancelSendsNothingMore)
{
    QSignalSpy done(target.manager.get(), &FTM::transferCompleted);
    QSignalSpy errors(target.manager.get(), &FTM::errorOccurred);
    QObject::connect(target.port.get(), &SerialPortManager::dataSent, [&](qint64 n) {
        // The cancel happens inside the port's own dataSent signal, right after block 4 left. The
        // isTransferring check keeps a finished or cancelled transfer from being cancelled again.
        if (n > 100 && blocksSent == 4 && target.manager->isTransferring())
            target.manager->cancelTransfer();
    });
    ASSERT_TRUE(target.manager->startTransfer(image, 0x08000000));
    ASSERT_TRUE(testsupport::waitFor([&] { return !done.isEmpty(); }, 20000));
    const auto result = done.first().first().value<FTM::TransferResult>();
    // A cancel ends through transferCompleted with its own error code, but it is not reported by
    // errorOccurred, and the state goes back to Idle instead of Error.
    EXPECT_EQ(result.error, FTM::UserCancelled);
    EXPECT_EQ(result.message, QStringLiteral("用户取消传输"));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(target.manager->state(), FTM::Idle);

    // A marker request behind the cancelled transfer: once it is answered,
    // anything the transfer still had queued would have gone out before it.
    QSignalSpy replies(target.uds.get(), &UdsCommunicator::responseReceived);
    const quint64 marker = target.uds->readDataByIdentifier(0xF180);
    ASSERT_TRUE(testsupport::waitFor([&] {
        // Matched by request id, because some other reply, such as a late one to block 4, must not
        // be taken for the marker's.
        return !replies.isEmpty() && replies.last().first().value<UdsCommunicator::UdsResponse>().requestId == marker;
    }, 10000));
    // Block 4 was already on the wire when the cancel came, so the target accepts it; the counters
    // end at 4, not 3.
    EXPECT_EQ(target.acceptedCounters(), countersFor(4));
    EXPECT_EQ(blocksSent, 4);
    // The target still has its download open: cancelling sends no closing request or reset.
    EXPECT_EQ(target.bootState("downloading"), 1);
}

TEST_F(TransferControl, StartRefusedWhileRunningAndOtherClientsWait)
{
    QSignalSpy done(target.manager.get(), &FTM::transferCompleted);
    QSignalSpy states(target.manager.get(), &FTM::stateChanged);
    QSignalSpy otherEnd(target.uds.get(), &UdsCommunicator::requestTimedOut);
    QStringList sends;
    // Context object of the logger connection. The logger outlives this test, so the connection
    // has to end with the test; being declared after sends, this object is destroyed before the
    // list the slot writes to.
    QObject logGuard;
    QObject::connect(Logger::instance(), &Logger::messageLogged, &logGuard, [&](const QString& line, LogLevel) {
        const int at = line.indexOf("[UDS] SEND ");
        // Keeps the first three bytes of the request as text: a line ending in "4 bytes: 27 12 **
        // **" gives "27 12 **". A two-byte request is shorter and is kept whole as "11 01".
        if (at >= 0)
            sends << line.mid(line.indexOf(": ", at) + 2, 8);
    });
    // The other client's request will get no answer, so a short wait lets it time out within the
    // test's limit.
    target.uds->setRequestTimeout(1000);
    bool tried = false;
    QObject::connect(target.manager.get(), &FTM::stateChanged, [&](FTM::TransferState s) {
        // Both attempts are made from inside the state change, while the transfer is certainly
        // running, and the flag limits them to the first such change.
        if (s == FTM::TransferringData && !tried) {
            tried = true;
            EXPECT_FALSE(target.manager->startTransfer(testImage(10), 0x08000000));
            target.uds->readDataByIdentifier(0xF182); // another client
        }
    });
    ASSERT_TRUE(target.manager->startTransfer(image, 0x08000000));
    ASSERT_TRUE(testsupport::waitFor([&] { return !done.isEmpty(); }, 30000));
    EXPECT_TRUE(done.first().first().value<FTM::TransferResult>().success);
    // The refused second start must leave the running transfer's state alone as well as its data.
    EXPECT_FALSE(statesOf(states).contains(FTM::Error));
    EXPECT_EQ(target.storedImage(), image);
    // The other client's request went out after the transfer's last one (the
    // target then runs its application again and does not answer it).
    ASSERT_TRUE(testsupport::waitFor([&] { return !otherEnd.isEmpty(); }, 10000));
    // Must come before last(), which may not be called on an empty list.
    ASSERT_GE(sends.size(), 2);
    EXPECT_EQ(sends.last(), QStringLiteral("22 F1 82"));
    EXPECT_EQ(sends.filter("22 F1 82").size(), 2) << "sent and repeated once, both after the transfer";
    // indexOf finds the first entry that matches as a whole. The reset request standing directly
    // before the first read proves that nothing came between them.
    EXPECT_EQ(sends.indexOf("11 01"), sends.indexOf("22 F1 82") - 1);
}

TEST(FirmwareTransfer, StartFromFile)
{
    BootTarget target;
    ASSERT_TRUE(target.start());
    QTemporaryDir dir;
    QSignalSpy errors(target.manager.get(), &FTM::errorOccurred);
    EXPECT_FALSE(target.manager->startTransfer(dir.filePath("missing.bin")));
    QFile empty(dir.filePath("empty.bin"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_FALSE(target.manager->startTransfer(empty.fileName()));
    // Both refusals must have been reported, one signal each, before the entries are read by index
    // below.
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors.at(0).at(0).value<FTM::TransferError>(), FTM::FileError);
    EXPECT_EQ(errors.at(0).at(1).toString(), QStringLiteral("无法打开固件文件: %1").arg(dir.filePath("missing.bin")));
    EXPECT_EQ(errors.at(1).at(1).toString(), QStringLiteral("固件文件为空"));

    const QByteArray image = testImage(5000, 9);
    QFile file(dir.filePath("app.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(image);
    // Closing flushes the buffered bytes; without it the CRC and the transfer could read a shorter
    // file.
    file.close();
    // The overload taking a path must agree with the one taking the bytes.
    EXPECT_EQ(FTM::calculateCrc32(file.fileName()), FTM::calculateCrc32(image));
    QSignalSpy done(target.manager.get(), &FTM::transferCompleted);
    ASSERT_TRUE(target.manager->startTransfer(file.fileName()));
    ASSERT_TRUE(testsupport::waitFor([&] { return !done.isEmpty(); }, 30000));
    EXPECT_TRUE(done.first().first().value<FTM::TransferResult>().success);
    EXPECT_EQ(target.storedImage(), image);
}

// The start is refused before anything reaches the wire: it returns false, reports one error with
// the fitting code, and the bootloader's request count stays at 0.
TEST(FirmwareTransfer, RefusedStarts)
{
    struct Case
    {
        const char* name;
        int algorithm;
        QString keyPath;
        bool openPort;
        FTM::TransferError error;
    };
    const Case cases[] = {
        {"unknown key algorithm", 7, KELTA_BOOT_KEYS, true, FTM::SecurityAccessFailed},
        {"missing key file", 1, "/nonexistent/keys.ini", true, FTM::SecurityAccessFailed},
        {"port closed", 1, KELTA_BOOT_KEYS, false, FTM::SerialPortError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BootTarget target;
        ASSERT_TRUE(target.start());
        // The target is started with its port open, so this case has to close it again.
        if (!c.openPort)
            target.port->closePort();
        FTM::TransferConfig config = target.manager->transferConfig();
        config.keyAlgorithm = c.algorithm;
        config.keyConfigPath = c.keyPath;
        target.manager->setTransferConfig(config);
        QSignalSpy errors(target.manager.get(), &FTM::errorOccurred);
        EXPECT_FALSE(target.manager->startTransfer(testImage(100), 0x08000000));
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors.first().first().value<FTM::TransferError>(), c.error);
        EXPECT_EQ(target.bootState("requests"), 0) << "nothing was sent";
    }
}

} // namespace
