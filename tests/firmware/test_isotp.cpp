// IsoTpLayer: two layers back to back over joined pseudo-terminals, and one
// layer against frames written by hand on the other side of its device.
#include "PtyPair.h"
#include "TestSupport.h"

#include "firmware/IsoTpLayer.h"
#include "firmware/UdsCommunicator.h"
#include "serialport/SerialPortManager.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Byte i is i * 7 + 3 modulo 256, starting 03, 0a, 11. As 7 is odd, values repeat only after 256
// bytes, so a lost or swapped frame changes the message.
QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

// Members are destroyed in reverse order, so the layers go before the ports they point to, and the
// ports before the bridge that carries them.
class BackToBack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bridge.open());
        ASSERT_TRUE(portA.openPort(bridge.firstPath(), 921600));
        ASSERT_TRUE(portB.openPort(bridge.secondPath(), 921600));
        TIsoTpConfig fast;
        // No pause between consecutive frames keeps the 4095-byte case quick, while the two-second
        // waits leave room for a slow machine.
        fast.stMin = 0;
        fast.flowControlTimeoutMs = 2000;
        fast.consecutiveFrameTimeoutMs = 2000;
        a.setConfig(fast);
        b.setConfig(fast);
    }

    PtyBridge bridge;
    SerialPortManager portA;
    SerialPortManager portB;
    IsoTpLayer a{&portA};
    IsoTpLayer b{&portB};
};

TEST_F(BackToBack, MessagesOfEveryFrameShapeArriveWhole)
{
    struct Case
    {
        int length;
        int receiverBlockSize;
    };
    // Single frame, first+one consecutive, several blocks, sequence numbers
    // past 15, and the longest message.
    const Case cases[] = {{1, 8}, {7, 8}, {8, 8}, {20, 8}, {200, 2}, {200, 0}, {4095, 8}};
    // A first frame carries 7 bytes here and each consecutive frame up to 7 more. So 8 bytes need
    // one consecutive frame, 200 need 28 (193 / 7 rounded up), which takes the 4-bit sequence
    // number past 15, and 4095 need exactly 584. Block size 2 splits the 28 into 14 blocks; 0 asks
    // for no further flow control.
    for (const Case& c : cases) {
        // Block size is set on b because the receiver announces it in its flow control frame.
        TIsoTpConfig config = b.config();
        config.blockSize = c.receiverBlockSize;
        b.setConfig(config);
        QSignalSpy received(&b, &IsoTpLayer::messageReceived);
        QSignalSpy errors(&a, &IsoTpLayer::errorOccurred);
        const QByteArray message = pattern(c.length);
        ASSERT_TRUE(a.sendMessage(message)) << c.length;
        ASSERT_TRUE(testsupport::waitFor([&] { return !received.isEmpty(); }, 10000)) << c.length;
        EXPECT_EQ(received.first().first().toByteArray(), message) << c.length;
        EXPECT_TRUE(errors.isEmpty()) << c.length;
        // The message can reach b before a has finished its own bookkeeping, and the next case
        // needs both layers idle.
        ASSERT_TRUE(testsupport::waitFor([&] { return !a.isBusy() && !b.isBusy(); })) << c.length;
    }
}

TEST_F(BackToBack, RefusedMessages)
{
    QSignalSpy errors(&a, &IsoTpLayer::errorOccurred);
    // The length field of a first frame has 12 bits, so 4095 (0xfff) is the longest length it can
    // hold. Both refusals are reported before sendMessage() returns, as no event loop runs before
    // the count is checked.
    EXPECT_FALSE(a.sendMessage(pattern(4096)));
    EXPECT_FALSE(a.sendMessage(QByteArray()));
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors.at(0).first().toString(), QStringLiteral("数据长度 4096 超过ISO-TP最大支持长度 4095"));
    EXPECT_EQ(errors.at(1).first().toString(), QStringLiteral("发送消息为空"));
}

TEST_F(BackToBack, SilentReceiverEndsTheSendAfterTheFlowControlWait)
{
    b.setEnabled(false); // hears nothing, answers nothing
    TIsoTpConfig config = a.config();
    config.flowControlTimeoutMs = 100;
    a.setConfig(config);
    QSignalSpy errors(&a, &IsoTpLayer::errorOccurred);
    // 30 bytes do not fit a single frame, so the layer sends the first frame and stays busy
    // waiting for a flow control that never comes.
    ASSERT_TRUE(a.sendMessage(pattern(30)));
    EXPECT_TRUE(a.isBusy());
    ASSERT_TRUE(testsupport::waitFor([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors.first().first().toString(), QStringLiteral("等待流控制帧(FC)超时"));
    EXPECT_FALSE(a.isBusy());
}

// One layer; the test plays the other side of its device by hand.
class OneLayer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.open());
        ASSERT_TRUE(port.openPort(pty.devicePath(), 921600));
        TIsoTpConfig config;
        config.flowControlTimeoutMs = 3000;
        layer.setConfig(config);
    }

    PtyPair pty;
    SerialPortManager port;
    IsoTpLayer layer{&port};
};

TEST_F(OneLayer, SingleAndFirstFramesOnTheWire)
{
    ASSERT_TRUE(layer.sendMessage(pattern(7)));
    // Length byte 07 and 7 data bytes make 8 on the wire. A single frame needs no answer, so the
    // layer is free at once.
    EXPECT_EQ(pty.read(8).toHex(), QByteArray("07") + pattern(7).toHex());
    EXPECT_FALSE(layer.isBusy());

    ASSERT_TRUE(layer.sendMessage(pattern(8)));
    EXPECT_EQ(pty.read(9).toHex(), QByteArray("1008") + pattern(7).toHex());
    EXPECT_TRUE(layer.isBusy());
    // 30 00 00 means continue, with no block limit and no separation time. The one byte left is 7
    // * 7 + 3 = 52, so the last frame reads 21 34.
    ASSERT_TRUE(pty.write(QByteArray::fromHex("300000")));
    EXPECT_EQ(pty.read(2).toHex(), QByteArray("21") + pattern(8).mid(7).toHex());
    ASSERT_TRUE(testsupport::waitFor([&] { return !layer.isBusy(); }));
}

TEST_F(OneLayer, ReceivedFirstFrameIsAnsweredWithFlowControlAndCompleted)
{
    QSignalSpy received(&layer, &IsoTpLayer::messageReceived);
    const QByteArray message = pattern(20);
    // 0x14 announces 20 bytes, which arrive as 7 + 7 + 6. The sizes passed to QByteArray fix how
    // many header bytes are taken.
    ASSERT_TRUE(pty.write(QByteArray("\x10\x14", 2) + message.left(7)));
    // The answer shows the layer's default settings, as the fixture changes only a timeout:
    // continue, block size 8, separation time 5.
    EXPECT_EQ(pty.read(3).toHex(), QByteArray("300805"));
    // Both consecutive frames go out in one write and the last is unpadded, so the layer must find
    // the frame borders from the length still due.
    ASSERT_TRUE(pty.write(QByteArray("\x21", 1) + message.mid(7, 7) + QByteArray("\x22", 1) + message.mid(14)));
    ASSERT_TRUE(testsupport::waitFor([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received.first().first().toByteArray(), message);
}

TEST_F(OneLayer, ReceiveErrorsTable)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QString error;
    };
    // The high half of the first byte is the frame type, so 45 is type 4. In the first row a valid
    // first frame opens a reception that expects sequence 1, and 23 brings 3.
    const Case cases[] = {
        {"wrong sequence", QByteArray::fromHex("101400010203040506" "2300010203040506"), "连续帧序列号不匹配，期望: 1，实际: 3"},
        {"unknown type", QByteArray::fromHex("45"), "未知的ISO-TP帧类型: 0x4"},
        {"empty single frame", QByteArray::fromHex("00"), "单帧数据长度为0"},
        {"empty first frame", QByteArray::fromHex("1000"), "首帧总数据长度为0"},
        {"stray consecutive", QByteArray::fromHex("2100010203040506"), "未在接收状态，忽略连续帧"},
    };
    for (const Case& c : cases) {
        QSignalSpy errors(&layer, &IsoTpLayer::errorOccurred);
        ASSERT_TRUE(pty.write(c.bytes)) << c.name;
        ASSERT_TRUE(testsupport::waitFor([&] { return !errors.isEmpty(); })) << c.name;
        EXPECT_EQ(errors.first().first().toString(), c.error) << c.name;
        // The count is far more than can come, so the read simply collects what is there for about
        // a millisecond.
        pty.read(1 << 16, 1); // drop our flow-control frames
        // Some cases leave unread bytes or a half-done reception, which would spoil the next one.
        layer.clearInternalBuffer();
    }
}

TEST_F(OneLayer, FlowStatusWaitHoldsAndOverflowAbortsTheSend)
{
    QSignalSpy errors(&layer, &IsoTpLayer::errorOccurred);
    const QByteArray message = pattern(10);
    ASSERT_TRUE(layer.sendMessage(message));
    ASSERT_EQ(pty.read(9).toHex(), (QByteArray("100a") + message.left(7).toHex()));
    ASSERT_TRUE(pty.write(QByteArray::fromHex("310000"))); // wait: nothing may follow
    // Bytes are handled in order, so the error raised by the marker proves that the wait frame
    // before it has been processed. Only then does silence on the wire mean anything.
    ASSERT_TRUE(pty.write(QByteArray::fromHex("7f")));     // marker behind it: an unknown frame
    ASSERT_TRUE(testsupport::waitFor([&] { return !errors.isEmpty(); }));
    EXPECT_TRUE(pty.read(1, 50).isEmpty()) << "no consecutive frame after a wait status";
    EXPECT_TRUE(layer.isBusy());
    ASSERT_TRUE(pty.write(QByteArray::fromHex("300000"))); // continue
    // Of the 10 bytes, 3 are left after the first frame, which with the header 21 makes 4.
    EXPECT_EQ(pty.read(4).toHex(), QByteArray("21") + message.mid(7).toHex());
    ASSERT_TRUE(testsupport::waitFor([&] { return !layer.isBusy(); }));

    // The marker's error must go, or the next wait would end at once and the wrong text would be
    // compared.
    errors.clear();
    ASSERT_TRUE(layer.sendMessage(message));
    ASSERT_EQ(pty.read(9).size(), 9);
    ASSERT_TRUE(pty.write(QByteArray::fromHex("320000"))); // overflow
    ASSERT_TRUE(testsupport::waitFor([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors.first().first().toString(), QStringLiteral("接收方缓冲区溢出(FC=2)，发送中止"));
    EXPECT_FALSE(layer.isBusy());
}

TEST_F(OneLayer, DisabledLayerDiscardsBytes)
{
    QSignalSpy received(&layer, &IsoTpLayer::messageReceived);
    QSignalSpy chunks(&port, &SerialPortManager::dataReceived);
    layer.setEnabled(false);
    ASSERT_TRUE(pty.write(QByteArray::fromHex("03010203")));
    // The port must have delivered the bytes before the layer is enabled again; otherwise they
    // could arrive afterwards and count as a normal message.
    ASSERT_TRUE(testsupport::waitFor([&] { return !chunks.isEmpty(); }));
    layer.setEnabled(true);
    ASSERT_TRUE(pty.write(QByteArray::fromHex("0199")));
    ASSERT_TRUE(testsupport::waitFor([&] { return !received.isEmpty(); }));
    ASSERT_EQ(received.size(), 1) << "the bytes heard while disabled were not kept";
    EXPECT_EQ(received.first().first().toByteArray().toHex(), QByteArray("99"));
}

// The communicator in ISO-TP mode: a request of many frames and its reply
// of many frames, through a peer layer on the other device.
TEST(IsoTpCommunicator, RequestAndReplyInSegments)
{
    PtyBridge bridge;
    ASSERT_TRUE(bridge.open());
    SerialPortManager ours;
    SerialPortManager theirs;
    ASSERT_TRUE(ours.openPort(bridge.firstPath(), 921600));
    ASSERT_TRUE(theirs.openPort(bridge.secondPath(), 921600));
    UdsCommunicator uds(&ours);
    uds.setTransportMode(UdsCommunicator::IsoTp);
    ASSERT_TRUE(uds.isoTpLayer()->isEnabled());
    IsoTpLayer peer(&theirs);
    QByteArray heard;
    QObject::connect(&peer, &IsoTpLayer::messageReceived, [&](const QByteArray& message) {
        heard = message;
        // A positive reply is the request's service plus 0x40, so 36 is answered with 76, followed
        // by the block counter copied from the request. These two bytes fit one frame.
        peer.sendMessage(QByteArray::fromHex("76") + message.mid(1, 1)); // single frame
    });
    QSignalSpy replies(&uds, &UdsCommunicator::responseReceived);
    const QByteArray block = pattern(100);
    const quint64 id = uds.transferData(5, block);
    ASSERT_TRUE(testsupport::waitFor([&] { return !replies.isEmpty(); }, 10000));
    // Service 36 and counter 05 precede the 100 data bytes. The 102 bytes travel as a first frame
    // with 7 and 14 consecutive frames with the other 95.
    EXPECT_EQ(heard, QByteArray::fromHex("3605") + block);
    const auto reply = replies.first().first().value<UdsCommunicator::UdsResponse>();
    EXPECT_TRUE(reply.isPositive);
    EXPECT_EQ(reply.requestId, id);
    // The reply's data holds only what follows the service byte, here the counter.
    EXPECT_EQ(reply.data.toHex(), QByteArray("05"));
}

} // namespace
