// SerialPortManager over real pseudo-terminals: the status and signals of a
// failed open, a re-open, a peer that goes away and writes on a closed port;
// a write whose bytes cannot leave is a failure, not a success; the write
// wait grows with the byte count and falls with the baud rate.
#include "PtyPair.h"
#include "TargetSimProcess.h"
#include "TestSupport.h"

#include "foundation/Logger.h"
#include "serialport/SerialPortManager.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Status = SerialPortManager::ConnectionStatus;

// Every signal of the manager, in order, as short words.
class SignalLog : public QObject
{
public:
    explicit SignalLog(SerialPortManager& port)
    {
        connect(&port, &SerialPortManager::connected, this, [this] { events << "connected"; });
        connect(&port, &SerialPortManager::disconnected, this, [this] { events << "disconnected"; });
        connect(&port, &SerialPortManager::connectionError, this, [this](const QString&) { events << "connectionError"; });
        connect(&port, &SerialPortManager::statusChanged, this,
                [this](Status status) { events << QStringLiteral("status%1").arg(static_cast<int>(status)); });
        connect(&port, &SerialPortManager::dataSent, this, [this](qint64 n) { events << QStringLiteral("sent%1").arg(n); });
    }
    QStringList events;
};

TEST(SerialPortManager, OpenFailureThenSuccessThenReopenAndClose)
{
    SerialPortManager port;
    SignalLog log(port);
    EXPECT_FALSE(port.openPort("/dev/pts/kelta-no-such-port", 115200));
    EXPECT_EQ(port.status(), SerialPortManager::Error);
    EXPECT_FALSE(port.lastError().isEmpty());
    EXPECT_EQ(log.events, QStringList({"status1", "status3", "connectionError"}));

    log.events.clear();
    port.closePort(); // closed: nothing at all
    EXPECT_TRUE(log.events.isEmpty());
    EXPECT_EQ(port.status(), SerialPortManager::Error);

    PtyPair pty;
    ASSERT_TRUE(pty.open());
    ASSERT_TRUE(port.openPort(pty.devicePath(), 9600));
    EXPECT_TRUE(port.lastError().isEmpty()) << "a successful open empties the last error";
    EXPECT_EQ(port.baudRate(), 9600);
    EXPECT_EQ(log.events, QStringList({"status1", "status2", "connected"}));

    log.events.clear();
    ASSERT_TRUE(port.openPort(pty.devicePath(), 57600)); // re-open: no disconnected()
    EXPECT_EQ(port.baudRate(), 57600);
    EXPECT_EQ(log.events, QStringList({"status1", "status2", "connected"}));

    log.events.clear();
    port.closePort();
    EXPECT_EQ(log.events, QStringList({"status0", "disconnected"}));
}

TEST(SerialPortManager, WritesOnClosedPortAndEmptyWritesFail)
{
    SerialPortManager port;
    SignalLog log(port);
    EXPECT_EQ(port.write(QByteArray("\x10\x02", 2)), -1);
    EXPECT_EQ(port.lastError(), QStringLiteral("串口未打开"));

    PtyPair pty;
    ASSERT_TRUE(pty.open());
    ASSERT_TRUE(port.openPort(pty.devicePath(), 115200));
    log.events.clear();
    EXPECT_EQ(port.write(QByteArray()), 0);
    EXPECT_TRUE(log.events.isEmpty()) << "no dataSent for an empty write";

    EXPECT_EQ(port.write(QByteArray("\x10\x02", 2)), 2);
    EXPECT_EQ(log.events, QStringList({"sent2"}));
    EXPECT_EQ(pty.read(2), QByteArray("\x10\x02", 2));
}

TEST(SerialPortManager, ReceivedChunksArriveBySignal)
{
    PtyPair pty;
    ASSERT_TRUE(pty.open());
    SerialPortManager port;
    ASSERT_TRUE(port.openPort(pty.devicePath(), 115200));
    QByteArray got;
    QObject::connect(&port, &SerialPortManager::dataReceived, [&](const QByteArray& data) { got += data; });
    ASSERT_TRUE(pty.write(QByteArray("\x50\x02\x00\x32\x01\xF4", 6)));
    ASSERT_TRUE(testsupport::waitFor([&] { return got.size() >= 6; }));
    EXPECT_EQ(got, QByteArray("\x50\x02\x00\x32\x01\xF4", 6));
}

// The simulated target ends: the device goes away under the open port.
TEST(SerialPortManager, PeerThatGoesAwayEndsDisconnected)
{
    TargetSimProcess sim;
    ASSERT_TRUE(sim.start());
    SerialPortManager port;
    ASSERT_TRUE(port.openPort(sim.devicePath(), 115200));
    SignalLog log(port);
    sim.stop();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.events.contains("disconnected"); }, 10000))
        << log.events.join(' ').toStdString();
    EXPECT_EQ(log.events, QStringList({"status3", "connectionError", "status0", "disconnected"}));
    EXPECT_FALSE(port.isConnected());
    EXPECT_FALSE(port.lastError().isEmpty());
}

// Nobody reads the other side: the bytes cannot leave, and the write says so
// within its wait instead of reporting them sent.
TEST(SerialPortManager, WriteThatCannotDrainIsReportedAsFailure)
{
    PtyPair pty;
    ASSERT_TRUE(pty.open());
    SerialPortManager port;
    port.setWriteWait({100, 0});
    ASSERT_TRUE(port.openPort(pty.devicePath(), 921600));
    SignalLog log(port);
    QStringList warnings;
    QObject logGuard;
    QObject::connect(Logger::instance(), &Logger::messageLogged, &logGuard, [&](const QString& line, LogLevel level) {
        if (level == WARNING)
            warnings << line;
    });
    const QByteArray big(1 << 20, '\x36');
    EXPECT_EQ(port.write(big), -1);
    EXPECT_TRUE(port.lastError().startsWith(QStringLiteral("写入超时"))) << port.lastError().toStdString();
    EXPECT_TRUE(log.events.isEmpty()) << "no dataSent for bytes that did not leave";
    EXPECT_TRUE(warnings.join('\n').contains("waitForBytesWritten超时"));
}

TEST(SerialPortManager, WriteWaitScalesWithBytesAndBaudRate)
{
    PtyPair pty;
    ASSERT_TRUE(pty.open());
    SerialPortManager port;
    struct Case
    {
        int baud;
        qint64 bytes;
        SerialPortManager::WriteWait wait;
        int expectedMs;
    };
    const Case cases[] = {
        {57600, 16384, {0, 100}, 2845},    // 16 KiB at 57600: 2.8 s of line time
        {57600, 16384, {2000, 150}, 6267}, // the default margin and headroom
        {921600, 16384, {0, 100}, 178},
        {115200, 2, {50, 100}, 51},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(port.openPort(pty.devicePath(), c.baud));
        port.setWriteWait(c.wait);
        EXPECT_EQ(port.writeWaitMs(c.bytes), c.expectedMs) << c.baud << " " << c.bytes;
    }
}

} // namespace
