// The transfer against a bootloader that misbehaves on purpose (the
// simulator's fault script): every negative code at its step, response
// pending with a late reply or none, a silent bootloader, split replies,
// stray bytes and unasked replies, a target that hangs up or restarts into
// its application mid-transfer. Never a success that did not happen.
#include "BootTarget.h"
#include "TestSupport.h"

#include "foundation/Logger.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using FTM = FirmwareTransferManager;

TEST(FirmwareTransferFaults, NegativeRepliesTable)
{
    struct Case
    {
        const char* name;
        // Starts with the leading bytes of the request to act on, in hex, followed by the
        // misbehaviour. "skip 2" lets two matching requests through first, so "36 nrc 73 skip 2"
        // strikes at the third block.
        QString fault; // "boot fault ..." arguments
        FTM::TransferError error;
        QString message;
        int requests; // requests the bootloader heard; 0: not checked
    };
    // The checked counts show what is repeated. Session, seed, key and erase make 4, so an erase
    // that was answered with pending is not sent again. A refused seed ends after 2. Four rejected
    // keys make 9: one session request plus four pairs of seed and key.
    const Case cases[] = {
        {"0x78, then a late reply", "3101ff00 pending 800", FTM::None, "传输完成", 0},
        {"0x78, then nothing", "3101ff00 pendingsilent", FTM::TimeoutError, "通信超时", 4},
        {"0x33 on the seed", "2711 nrc 33", FTM::SecurityAccessFailed, "安全访问失败", 2},
        {"0x35, fourth rejection", "2712 nrc 35", FTM::SecurityAccessFailed, "安全访问失败", 9},
        {"0x73 mid-image", "36 nrc 73 skip 2", FTM::TransferDataFailed, "块序列计数器错误: NRC=0x73", 0},
        {"0x22 while erasing", "3101ff00 nrc 22", FTM::EraseFailed, "Flash擦除失败: NRC=0x22", 0},
        {"0x9a on a block", "36 nrc 9a", FTM::CommunicationError, "收到否定响应: SID=0x36, NRC=0x9a", 0},
        {"0x70 on the download", "34 nrc 70", FTM::DownloadRequestFailed, "下载请求被拒绝", 0},
        {"0x22 on the download", "34 nrc 22", FTM::DownloadRequestFailed, "条件不满足", 0},
        {"0x72 on a block", "36 nrc 72 skip 1", FTM::TransferDataFailed, "编程失败", 0},
        {"0x22 on the partition switch", "3101ff01 nrc 22", FTM::PartitionSwitchFailed, "分区切换失败: NRC=0x22", 0},
        {"0x31 on the checksum", "31010202 nrc 31", FTM::CommunicationError, "收到否定响应: SID=0x31, NRC=0x31", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BootTarget target;
        ASSERT_TRUE(target.start({"--boot-max-block", "0x402"}));
        ASSERT_EQ(target.command("boot fault " + c.fault), "OK");
        target.uds->setRequestTimeout(400); // the late reply comes after this: only P2* lets it in
        FTM::TransferConfig config = target.manager->transferConfig();
        config.blockSize = 0x400;
        // The erase has its own wait after a pending reply. 4000 ms leaves room for the reply that
        // comes 800 ms later, while 300 ms lets the case without a reply end quickly.
        config.erasePendingTimeout = c.error == FTM::TimeoutError ? 300 : 4000;
        target.manager->setTransferConfig(config);
        QSignalSpy errors(target.manager.get(), &FTM::errorOccurred);
        // Five full blocks, enough for the faults that skip one or two blocks to strike in the
        // middle of the image.
        const FTM::TransferResult result = target.download(testImage(5 * 0x400));
        // TransferError::None marks the one case that must succeed; the result, the final state
        // and the number of error signals all follow from it.
        EXPECT_EQ(result.success, c.error == FTM::None);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(target.manager->state(), c.error == FTM::None ? FTM::Completed : FTM::Error);
        EXPECT_EQ(errors.size(), c.error == FTM::None ? 0 : 1);
        if (c.requests > 0)
            EXPECT_EQ(target.bootState("requests"), c.requests);
    }
}

// Unlike a request answered with pending, one that gets no reply at all is repeated: one send plus
// three retries make 4. The count also shows that no later step was tried after the first one
// failed.
TEST(FirmwareTransferFaults, SilentBootloaderGetsOnePlusRetriesSends)
{
    BootTarget target;
    ASSERT_TRUE(target.start());
    ASSERT_EQ(target.command("boot fault 10 silent"), "OK");
    target.uds->setRequestTimeout(150);
    target.uds->setMaxRetryCount(3);
    const FTM::TransferResult result = target.download(testImage(100));
    EXPECT_EQ(result.error, FTM::TimeoutError);
    EXPECT_EQ(result.message, QStringLiteral("通信超时"));
    EXPECT_EQ(target.bootState("requests"), 4);
}

TEST(FirmwareTransferFaults, SplitRepliesStrayBytesAndUnaskedRepliesSkipNothing)
{
    BootTarget target;
    ASSERT_TRUE(target.start({"--boot-max-block", "0x402"}));
    // The faults are loaded together before the transfer. 76ee is a block reply with a counter
    // this image never reaches, and 62f1804b00 answers a read the transfer did not make; taking
    // either for the real reply would break the sequence.
    for (const char* fault : {"36 unasked 76ee skip 1 times 3", "36 stray a5ff00 skip 4 times 3",
                              "36 unasked 62f1804b00 skip 8 times 1", "any split 5"}) {
        ASSERT_EQ(target.command(QString("boot fault ") + fault), "OK") << fault;
    }
    FTM::TransferConfig config = target.manager->transferConfig();
    config.blockSize = 0x400;
    target.manager->setTransferConfig(config);
    // Twelve full blocks and one of 3 bytes, so the shortened last block passes through the same
    // disturbed line.
    const QByteArray image = testImage(12 * 0x400 + 3, 11);
    const FTM::TransferResult result = target.download(image);
    EXPECT_TRUE(result.success) << result.message.toStdString();
    QList<int> expected;
    for (int i = 1; i <= 13; ++i)
        expected << i;
    EXPECT_EQ(target.acceptedCounters(), expected);
    EXPECT_EQ(target.storedImage(), image);
}

TEST(FirmwareTransferFaults, NoKeyInTheLog)
{
    // Collected from before the target starts, so that anything logged during its setup is covered
    // too.
    QStringList lines;
    QObject logGuard;
    QObject::connect(Logger::instance(), &Logger::messageLogged, &logGuard, [&](const QString& line, LogLevel) { lines << line; });
    BootTarget target;
    ASSERT_TRUE(target.start());
    const FTM::TransferResult result = target.download(testImage(64));
    ASSERT_TRUE(result.success) << result.message.toStdString();
    const QStringList sends = lines.filter("[UDS] SEND 4 bytes: 27 12");
    // Exactly one such line must exist; otherwise the masking check below would have nothing to
    // look at.
    ASSERT_EQ(sends.size(), 1);
    // The service and sub-function stay readable, and each of the two key bytes is replaced by a
    // pair of stars.
    EXPECT_TRUE(sends.first().endsWith("27 12 ** **")) << sends.first().toStdString();
}

// The target hangs up, or restarts into its application, in the middle of
// the image: a failure, never success; a new start then completes.
TEST(FirmwareTransferFaults, ResetMidTransfer)
{
    struct Case
    {
        const char* name;
        const char* fault;
        // More than one error can be right: after a hang-up, either the lost port or the missing
        // reply may be noticed first.
        QList<FTM::TransferError> allowed;
    };
    const Case cases[] = {
        {"hang-up", "36 hangup skip 3", {FTM::SerialPortError, FTM::TimeoutError}},
        {"back to the application", "36 reset skip 3 times 1", {FTM::TimeoutError}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BootTarget target;
        ASSERT_TRUE(target.start({"--boot-max-block", "0x402"}));
        ASSERT_EQ(target.command(QString("boot fault ") + c.fault), "OK");
        target.uds->setRequestTimeout(300);
        FTM::TransferConfig config = target.manager->transferConfig();
        config.blockSize = 0x400;
        target.manager->setTransferConfig(config);
        const QByteArray image = testImage(8 * 0x400, 3);
        const FTM::TransferResult failed = target.download(image);
        EXPECT_FALSE(failed.success);
        if (!QString(c.fault).contains("hangup"))
            EXPECT_TRUE(target.sim.command("boot state").startsWith("OK mode=app ")) << "the target runs its application";
        EXPECT_TRUE(c.allowed.contains(failed.error)) << failed.error << " " << failed.message.toStdString();
        // Three blocks were answered before the fault struck, and the failed result must report
        // those and no more.
        EXPECT_EQ(failed.blocksTransferred, 3u);

        if (QString(c.fault).contains("hangup")) {
            // The old process must be gone before a new one is started in its place.
            ASSERT_TRUE(testsupport::waitFor([&] { return !target.sim.isRunning(); }, 10000));
            ASSERT_TRUE(target.restart({"--boot-max-block", "0x402"}));
        } else {
            // The application answers XCP again: back into the bootloader
            // with CONNECT and USER_CMD 0x20, as the main window does.
            const qint64 restarts = target.sim.command("stats").section("restarts=", 1).section(' ', 0, 0).toLongLong();
            // Two frames of 6 bytes each in a single write, hence 12.
            ASSERT_EQ(target.port->write(QByteArray::fromHex("aa0002ff0055aa0002f12055")), 12);
            ASSERT_TRUE(testsupport::waitFor([&] {
                return target.sim.command("stats").section("restarts=", 1).section(' ', 0, 0).toLongLong() > restarts;
            }, 10000));
        }
        // The same image again from the start: a failed transfer must leave nothing behind that
        // blocks or shortens the next one.
        const FTM::TransferResult retried = target.download(image);
        EXPECT_TRUE(retried.success) << retried.message.toStdString();
        EXPECT_EQ(target.storedImage(), image);
    }
}

// Port errors reach the transfer; events outside a transfer change nothing.
TEST(FirmwareTransferFaults, EventsOutsideATransferAreIgnored)
{
    BootTarget target;
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(target.download(testImage(32)).success);
    ASSERT_EQ(target.command("boot enter"), "OK"); // the reset left it; back for the next request
    // These spies are created after the finished download, so they record just what happens
    // outside a transfer.
    QSignalSpy errors(target.manager.get(), &FTM::errorOccurred);
    QSignalSpy states(target.manager.get(), &FTM::stateChanged);
    ASSERT_EQ(target.command("boot fault 22 nrc 31"), "OK");
    QSignalSpy replies(target.uds.get(), &UdsCommunicator::responseReceived);
    // A request made directly on the communicator and refused by the fault above. The manager
    // shares that communicator but must not take the refusal for its own.
    target.uds->readDataByIdentifier(0xF180);
    ASSERT_TRUE(testsupport::waitFor([&] { return !replies.isEmpty(); }));
    EXPECT_EQ(replies.first().first().value<UdsCommunicator::UdsResponse>().nrc, 0x31);
    // A port that closes with no transfer running must not turn the completed state into an error.
    target.port->closePort();
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(states.isEmpty());
    EXPECT_EQ(target.manager->state(), FTM::Completed);
}

} // namespace
