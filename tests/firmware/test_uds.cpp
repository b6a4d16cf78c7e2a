// UdsCommunicator over a real pseudo-terminal whose other side the test
// plays by hand: requests on the wire, replies framed by their service and
// matched against the request, stray and unasked bytes dropped, response
// pending, retries and time-outs, the queue and its exclusive holder.
#include "PtyPair.h"
#include "TestSupport.h"

#include "firmware/UdsCommunicator.h"
#include "foundation/Logger.h"
#include "serialport/SerialPortManager.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Response = UdsCommunicator::UdsResponse;

// Runs the communicator on one end of a pseudo-terminal while the test reads requests and writes
// replies by hand on the other.
class UdsOverPty : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.open());
        ASSERT_TRUE(port.openPort(pty.devicePath(), 115200));
        // A generous wait, so that a slow machine does not cause repeated requests in the tests
        // that are not about time-outs; those set shorter values themselves.
        uds.setRequestTimeout(3000);
        uds.setMaxRetryCount(3);
    }

    // Needs at least one recorded response, so callers first wait for one.
    Response lastResponse() const { return responses.last().first().value<Response>(); }

    PtyPair pty;
    SerialPortManager port;
    // Declared after the port it uses and before the spy that watches it. Members are destroyed in
    // reverse order, so the communicator goes while its port still exists.
    UdsCommunicator uds{&port};
    QSignalSpy responses{&uds, &UdsCommunicator::responseReceived};
};

TEST_F(UdsOverPty, RequestsOnTheWireAndKeysMaskedInTheLog)
{
    QStringList lines;
    QObject logGuard;
    QObject::connect(Logger::instance(), &Logger::messageLogged, &logGuard, [&](const QString& line, LogLevel) { lines << line; });
    uds.requestDownload(0x08000000, 0x1234, 0);
    // After the service and the format byte, 44 announces four address bytes and four size bytes;
    // 0x1234 is therefore padded to 00 00 12 34.
    EXPECT_EQ(pty.read(11).toHex(' '), QByteArray("34 00 44 08 00 00 00 00 00 12 34"));
    ASSERT_TRUE(pty.write(QByteArray::fromHex("74204002")));
    ASSERT_TRUE(testsupport::waitFor([&] { return responses.size() == 1; }));
    // The reply's data leaves out the service byte: 74 20 40 02 arrives as 204002.
    EXPECT_EQ(lastResponse().data.toHex(), QByteArray("204002"));

    uds.securityAccessSendKey(1, QByteArray::fromHex("abcd"));
    EXPECT_EQ(pty.read(4).toHex(), QByteArray("2712abcd"));
    const QString log = lines.join('\n');
    EXPECT_TRUE(log.contains("[UDS] SEND 4 bytes: 27 12 ** **")) << log.toStdString();
    // Looks for the key bytes in either letter case, so that a change in the log's hex style
    // cannot hide a leak.
    EXPECT_FALSE(log.contains("AB CD"));
    EXPECT_FALSE(log.contains("ab cd"));
}

// Each case: one request, the peer's bytes in chunks, and the one reply the
// caller must see (or none).
TEST_F(UdsOverPty, RepliesAreFramedAndMatchedTable)
{
    struct Case
    {
        const char* name;
        quint16 routine;
        QList<QByteArray> chunks;
        QByteArray expected; // the reply seen, hex; empty: none within the marker
    };
    // How long a reply must be depends on the request: 7101ff00 is complete with 4 bytes, while
    // the one for routine 0x0202 needs 4 more for the checksum. Bytes that cannot begin the
    // awaited reply are dropped, and so are whole replies that belong to another service or
    // routine.
    const Case cases[] = {
        {"negative held until its third byte", 0xFF00, {"7f31", "22"}, "7f3122"},
        {"positive split over two reads", 0xFF00, {"7101", "ff00"}, "7101ff00"},
        {"stray bytes before the reply", 0xFF00, {"a500ff", "7101ff00"}, "7101ff00"},
        {"reply to another request first", 0xFF00, {"7605", "62f1804100", "7101ff00"}, "7101ff00"},
        {"pending and final reply in one chunk", 0xFF00, {"7f31787101ff00"}, "7101ff00"},
        {"checksum reply with its four bytes", 0x0202, {"71010202", "cbf43926"}, "71010202cbf43926"},
        {"echo of another routine dropped", 0xFF00, {"7101ff01", "7101ff00"}, "7101ff00"},
    };
    for (const Case& c : cases) {
        // The cases share one communicator and one spy, so replies of the previous case must be
        // cleared first.
        responses.clear();
        QSignalSpy pending(&uds, &UdsCommunicator::responsePending);
        QSignalSpy negatives(&uds, &UdsCommunicator::negativeResponseReceived);
        uds.routineControl(UdsCommunicator::StartRoutine, c.routine);
        // Taking the request off the line proves it is outstanding; bytes that came earlier would
        // be dropped.
        ASSERT_EQ(pty.read(4).size(), 4) << c.name;
        for (const QByteArray& chunk : c.chunks) {
            ASSERT_TRUE(pty.write(QByteArray::fromHex(chunk))) << c.name;
            // Each chunk on its own read: wait until the port took it.
            testsupport::waitFor([&] { return !responses.isEmpty(); }, 30);
        }
        ASSERT_TRUE(testsupport::waitFor([&] { return !responses.isEmpty(); })) << c.name;
        EXPECT_EQ(responses.size(), 1) << c.name;
        const Response r = lastResponse();
        // Puts the reply back into its wire form for the comparison. A positive reply has 0x40
        // added to the service, so 0x31 becomes 0x71; a negative one is 7f, the service and the
        // code.
        const QByteArray seen = r.isPositive ? QByteArray(1, char(r.serviceId + 0x40)) + r.data
                                             : QByteArray::fromHex("7f") + char(r.serviceId) + char(r.nrc);
        EXPECT_EQ(seen.toHex(), QByteArray(c.expected)) << c.name;
        if (!r.isPositive) {
            EXPECT_EQ(r.errorMessage, QStringLiteral("Conditions Not Correct"));
            ASSERT_EQ(negatives.size(), 1);
            // The signal's arguments are the refused service first, then the code.
            EXPECT_EQ(negatives.first().at(0).toInt(), 0x31);
            EXPECT_EQ(negatives.first().at(1).toInt(), 0x22);
        }
        // A pending message is announced by its own signal and is not counted as the response,
        // even when the final reply comes in the same chunk.
        EXPECT_EQ(pending.size(), QByteArray(c.chunks.first()).startsWith("7f3178") ? 1 : 0) << c.name;
        EXPECT_FALSE(uds.isBusy()) << c.name;
    }
}

TEST_F(UdsOverPty, BytesWhileNothingIsOutstandingAreDropped)
{
    ASSERT_TRUE(pty.write(QByteArray::fromHex("7101ff00")));
    QSignalSpy chunks(&port, &SerialPortManager::dataReceived);
    // Waits until the port has delivered the bytes, so they are certainly seen while no request is
    // outstanding.
    ASSERT_TRUE(testsupport::waitFor([&] { return !chunks.isEmpty(); }));
    EXPECT_TRUE(responses.isEmpty());
    uds.routineControl(UdsCommunicator::StartRoutine, 0xFF00);
    ASSERT_EQ(pty.read(4).size(), 4);
    // A negative reply on purpose: had the old positive one been kept, it would be seen here
    // instead.
    ASSERT_TRUE(pty.write(QByteArray::fromHex("7f3172")));
    ASSERT_TRUE(testsupport::waitFor([&] { return !responses.isEmpty(); }));
    EXPECT_EQ(responses.size(), 1);
    EXPECT_EQ(lastResponse().nrc, 0x72) << "the old positive reply did not answer the new request";
}

TEST_F(UdsOverPty, SilentPeerGetsOnePlusRetriesSendsThenTimeout)
{
    uds.setRequestTimeout(100);
    uds.setMaxRetryCount(2);
    QSignalSpy timeouts(&uds, &UdsCommunicator::requestTimedOut);
    const quint64 id = uds.diagnosticSessionControl(UdsCommunicator::ProgrammingSession);
    ASSERT_TRUE(testsupport::waitFor([&] { return !timeouts.isEmpty(); }));
    EXPECT_EQ(timeouts.first().first().toULongLong(), id);
    // Asks for one byte more than the expected 6 (three sends of 2 bytes), so that a fourth send
    // would show up.
    EXPECT_EQ(pty.read(7, 200).toHex(), QByteArray("100210021002"));
    EXPECT_FALSE(uds.isBusy());
}

TEST_F(UdsOverPty, PendingKeepsTheRequestOutstandingUntilPStar)
{
    uds.setRequestTimeout(100);
    // Longer than the 300 ms checked below and far longer than the first wait of 100 ms, so it is
    // clear which of the two is running.
    uds.setP2StarTimeout(600);
    QSignalSpy timeouts(&uds, &UdsCommunicator::requestTimedOut);
    uds.routineControl(UdsCommunicator::StartRoutine, 0xFF00);
    ASSERT_EQ(pty.read(4).size(), 4);
    ASSERT_TRUE(pty.write(QByteArray::fromHex("7f3178")));
    // Well past the first wait, the request still waits (P2*) ...
    EXPECT_FALSE(testsupport::waitFor([&] { return !timeouts.isEmpty(); }, 300));
    EXPECT_TRUE(uds.isBusy());
    // ... and after P2* it ends without a repetition: the server has it.
    ASSERT_TRUE(testsupport::waitFor([&] { return !timeouts.isEmpty(); }));
    // The retry count from the fixture is 3, yet nothing is repeated: once the pending message has
    // come, the retries no longer apply.
    EXPECT_TRUE(pty.read(1, 50).isEmpty());
    EXPECT_TRUE(responses.isEmpty());
}

// A reply the target is still sending is progress: its wait counts from
// the last piece, so a slow line that keeps delivering is not taken for a
// silent one (no time-out, no repetition that would drop the pieces).
TEST_F(UdsOverPty, AReplyStillArrivingIsNoTimeout)
{
    uds.setRequestTimeout(1500);
    uds.setMaxRetryCount(2);
    QSignalSpy timeouts(&uds, &UdsCommunicator::requestTimedOut);
    QSignalSpy arrived(&port, &SerialPortManager::dataReceived);
    QElapsedTimer clock;
    clock.start();
    const quint64 id = uds.routineControl(UdsCommunicator::StartRoutine, 0xFF00);
    ASSERT_EQ(pty.read(4).size(), 4);
    // Three pieces with 600 ms after each add up to 1800 ms, more than the wait of 1500 ms, while
    // no single gap comes near it. A wait counted from the request alone would run out before the
    // last byte.
    for (const char* piece : {"71", "01", "ff"}) {
        ASSERT_TRUE(pty.write(QByteArray::fromHex(piece)));
        const int before = arrived.size();
        ASSERT_TRUE(testsupport::waitFor([&] { return arrived.size() > before; }));
        QTest::qWait(600); // the target's pace: each piece well within the wait, all of them beyond it
    }
    ASSERT_TRUE(pty.write(QByteArray::fromHex("00")));
    // Ends on either outcome, so that a wrong time-out fails quickly in the checks below.
    ASSERT_TRUE(testsupport::waitFor([&] { return !responses.isEmpty() || !timeouts.isEmpty(); }, 5000));
    EXPECT_GT(clock.elapsed(), 1500) << "the reply took longer than the wait";
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(lastResponse().requestId, id);
    EXPECT_EQ(lastResponse().data.toHex(), QByteArray("01ff00"));
    EXPECT_TRUE(timeouts.isEmpty());
    EXPECT_TRUE(pty.read(1, 50).isEmpty()) << "the request was not sent again";
}

TEST_F(UdsOverPty, QueueOrderClosedPortAndExclusiveHolder)
{
    const QObject holder;
    uds.setExclusiveClient(&holder);
    // Queued first but held back: while an exclusive client is set, requests from others stay in
    // the queue and the holder's overtake them.
    const quint64 other = uds.readDataByIdentifier(0xF180);          // another client: waits
    const quint64 own = uds.testerPresent(false, &holder);            // the holder's: goes out
    EXPECT_EQ(pty.read(2).toHex(), QByteArray("3e00"));
    ASSERT_TRUE(pty.write(QByteArray::fromHex("7e00")));
    ASSERT_TRUE(testsupport::waitFor([&] { return responses.size() == 1; }));
    EXPECT_EQ(lastResponse().requestId, own);
    EXPECT_TRUE(pty.read(1, 50).isEmpty()) << "the other client's request waits";
    // Releasing the holder is enough to send the waiting request; no new call is needed.
    uds.setExclusiveClient(nullptr);
    EXPECT_EQ(pty.read(3).toHex(), QByteArray("22f180"));
    // The closing zero byte is added explicitly, because a QByteArray made from a literal leaves
    // out its terminator.
    ASSERT_TRUE(pty.write(QByteArray::fromHex("62f180") + QByteArray("KSBL 1.2.0") + QByteArray(1, '\0')));
    ASSERT_TRUE(testsupport::waitFor([&] { return responses.size() == 2; }));
    EXPECT_EQ(lastResponse().requestId, other);
    // The first two bytes of the data repeat the identifier, so the text begins after them.
    EXPECT_EQ(lastResponse().data.mid(2), QByteArray("KSBL 1.2.0") + QByteArray(1, '\0'));

    port.closePort();
    QSignalSpy errors(&uds, &UdsCommunicator::errorOccurred);
    // On a closed port the request is reported at once, yet it stays in the queue, as the check
    // after re-opening shows.
    uds.readDataByIdentifier(0xF181);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first().first().toString(), QStringLiteral("Serial port not connected"));
    ASSERT_TRUE(port.openPort(pty.devicePath(), 115200));
    // Opening the port alone is not relied on to send; this new request gets the queue moving, and
    // the older one must leave before it.
    uds.readDataByIdentifier(0xF182);
    EXPECT_EQ(pty.read(3).toHex(), QByteArray("22f181")) << "the queued request goes first";
}

TEST(UdsTexts, NegativeResponseCodes)
{
    // The last entry covers a code without a text of its own: the number is put into the message
    // in lower-case hex.
    const QPair<int, const char*> cases[] = {
        {0x10, "General Reject"}, {0x22, "Conditions Not Correct"}, {0x33, "Security Access Denied"},
        {0x35, "Invalid Key"},    {0x73, "Wrong Block Sequence Counter"}, {0x78, "Response Pending"},
        {0x7F, "Service Not Supported In Active Session"}, {0x9A, "Unknown NRC: 0x9a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UdsCommunicator::nrcToString(static_cast<quint8>(c.first)), QString::fromLatin1(c.second)) << c.first;
}

} // namespace
