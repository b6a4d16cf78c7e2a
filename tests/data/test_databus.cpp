// The live data bus: the fixed-point display transform, delivery to
// subscribers on the GUI thread from another thread, and unsubscription.
#include "data/DataService.h"
#include "TestSupport.h"
#include "data/VariableFormatTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

class PacketSink : public QObject {
    Q_OBJECT
public:
    QList<DataPacket> packets;
    QList<QString> samples;
public slots:
    void onBatchDataReceived(const DataPacket& packet) { packets.append(packet); }
    void onDataReceived(const QString& project, const QString& var, double, double) { samples.append(project + "/" + var); }
};

VariableFormat iqFormat(int size, bool isSigned, int q, double base)
{
    VariableFormat format;
    format.size = quint16(size);
    format.iqFormat.enabled = true;
    format.iqFormat.isSigned = isSigned;
    format.iqFormat.qFormat = q;
    format.iqFormat.physicalBase = base;
    return format;
}

DataPacket packetOf(const QString& name, double value)
{
    DataPacket packet;
    packet.projectName = "P";
    packet.points.append(DataPoint{name, 1000.0, value, value});
    return packet;
}

class DataBusTest : public ::testing::Test {
protected:
    void SetUp() override { DataService::instance()->setIqDisplayMode(IqPhysicalValue); }
    void TearDown() override { VariableFormatTable::publish({}); }
};

struct TransformCase {
    const char* what;
    VariableFormat format;
    IqDisplayMode mode;
    double acquired;
    double expected;
};

TEST_F(DataBusTest, DisplayTransformFollowsTheVariablesFixedPointSetting)
{
    VariableFormat plain;
    plain.size = 2;
    VariableFormat iqButDisabled = iqFormat(2, true, 15, 10.0);
    iqButDisabled.iqFormat.enabled = false;
    const TransformCase cases[] = {
        {"signed Q15 base 10, physical", iqFormat(2, true, 15, 10.0), IqPhysicalValue, 65535, -0.00030517578125},
        {"signed Q15 base 10, per unit", iqFormat(2, true, 15, 10.0), IqPerUnitValue, 65535, -0.000030517578125},
        {"signed Q15 base 10, raw", iqFormat(2, true, 15, 10.0), IqRawValue, 65535, 65535},
        {"unsigned Q15 base 10, physical", iqFormat(2, false, 15, 10.0), IqPhysicalValue, 65535, 19.99969482421875},
        {"Q0 base 1 gives the integer part", iqFormat(2, true, 0, 1.0), IqPhysicalValue, 1234.75, 1234},
        {"signed byte 200 is -56", iqFormat(1, true, 0, 1.0), IqPhysicalValue, 200, -56},
        {"size 0 narrows as 32 bits", iqFormat(0, true, 0, 1.0), IqPhysicalValue, 4294967295.0, -1},
        {"8-byte values are not narrowed", iqFormat(8, true, 0, 1.0), IqPhysicalValue, 4294967295.0, 4294967295.0},
        {"fractions truncate toward zero", iqFormat(4, true, 1, 1.0), IqPerUnitValue, 3.9, 1.5},
        {"negative fractions truncate toward zero", iqFormat(4, true, 1, 1.0), IqPerUnitValue, -3.9, -1.5},
        {"disabled setting passes through", iqButDisabled, IqPhysicalValue, 65535, 65535},
        {"no setting passes through", plain, IqPhysicalValue, 65535, 65535},
    };
    for (const TransformCase& c : cases) {
        VariableFormatTable::publish({{"v", c.format}});
        DataPacket packet = packetOf("v", c.acquired);
        DataService::applyDisplayTransform(packet, c.mode);
        EXPECT_DOUBLE_EQ(packet.points[0].value, c.expected) << c.what;
        EXPECT_DOUBLE_EQ(packet.points[0].rawValue, c.acquired) << c.what;
    }
}

TEST_F(DataBusTest, PacketsReachSubscribersOnTheirThreadAndThePublishersPacketStaysUnchanged)
{
    VariableFormatTable::publish({{"iq", iqFormat(2, true, 15, 1.0)}});
    PacketSink sink;
    DataService::instance()->subscribeBatchData("other project", &sink, SLOT(onBatchDataReceived(DataPacket)));

    DataPacket sent;
    sent.projectName = "P";
    sent.points.append(DataPoint{"iq", 5.0, 49152, 49152});       // 0xC000 in Q15: -0.5
    sent.points.append(DataPoint{"unknown", 5.0, 7.25, 7.25});
    DataPacket empty;
    empty.projectName = "E";
    std::thread protocolThread([&] {
        DataService::instance()->publishDataBatch(sent);
        DataService::instance()->publishDataBatch(empty);
    });
    protocolThread.join();
    EXPECT_TRUE(sink.packets.isEmpty()) << "delivery is queued to the subscriber's thread";
    ASSERT_TRUE(testsupport::waitFor([&] { return sink.packets.size() == 2; }));

    const DataPacket& got = sink.packets[0];
    EXPECT_EQ(got.projectName, "P");
    ASSERT_EQ(got.points.size(), 2);
    EXPECT_DOUBLE_EQ(got.points[0].value, -0.5);
    EXPECT_DOUBLE_EQ(got.points[0].rawValue, 49152);
    EXPECT_DOUBLE_EQ(got.points[1].value, 7.25);
    EXPECT_DOUBLE_EQ(sent.points[0].value, 49152) << "the caller's packet is not transformed";
    EXPECT_EQ(sink.packets[1].projectName, "E");
    EXPECT_TRUE(sink.packets[1].points.isEmpty());
    DataService::instance()->unsubscribeData(&sink);
}

TEST_F(DataBusTest, ModeChangesAffectOnlyLaterPacketsAndUnsubscribeEndsBothKindsOfDelivery)
{
    VariableFormatTable::publish({{"iq", iqFormat(2, true, 15, 2.0)}});
    PacketSink sink;
    DataService* bus = DataService::instance();
    bus->subscribeBatchData(QString(), &sink, SLOT(onBatchDataReceived(DataPacket)));
    bus->subscribeData("P", "iq", &sink, SLOT(onDataReceived(QString, QString, double, double)));

    bus->publishDataBatch(packetOf("iq", 16384));
    bus->setIqDisplayMode(IqRawValue);
    bus->publishDataBatch(packetOf("iq", 16384));
    bus->publishData("P", "iq", 1.0, 2.0);
    ASSERT_TRUE(testsupport::waitFor([&] { return sink.packets.size() == 2 && sink.samples.size() == 1; }));
    EXPECT_DOUBLE_EQ(sink.packets[0].points[0].value, 1.0); // 0.5 per unit x base 2
    EXPECT_DOUBLE_EQ(sink.packets[1].points[0].value, 16384);
    EXPECT_EQ(sink.samples[0], "P/iq");

    bus->unsubscribeData(&sink);
    bus->publishDataBatch(packetOf("iq", 1));
    bus->publishData("P", "iq", 1.0, 2.0);
    // A subscriber that stays gets its deliveries queued behind those the
    // first one would have had: once it has its last, nothing more comes.
    PacketSink marker;
    bus->subscribeBatchData(QString(), &marker, SLOT(onBatchDataReceived(DataPacket)));
    bus->subscribeData("P", "iq", &marker, SLOT(onDataReceived(QString, QString, double, double)));
    bus->publishDataBatch(packetOf("iq", 2));
    bus->publishData("P", "iq", 1.0, 2.0);
    ASSERT_TRUE(testsupport::waitFor([&] {
        return !marker.packets.isEmpty() && marker.packets.last().points[0].value == 2 && marker.samples.size() == 1;
    }));
    EXPECT_EQ(sink.packets.size(), 2);
    EXPECT_EQ(sink.samples.size(), 1);
    bus->unsubscribeData(&marker);
}

// The protocol thread publishes a packet every few milliseconds and reports
// state changes through the same event queue of the GUI thread. Every
// subscriber gets every packet in order, each packet arrives before a report
// the protocol thread made after publishing it and none after it, and the
// GUI thread gets one queued call per packet, not one per packet and
// subscriber.
TEST_F(DataBusTest, PacketsFromAnotherThreadKeepTheirPlaceAmongItsReportsWithOneCallPerPacket)
{
    struct EventCounter : QObject {
        int metaCalls = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::MetaCall) ++metaCalls;
            return false;
        }
    };
    PacketSink first, second;
    EventCounter counter;
    first.installEventFilter(&counter);
    second.installEventFilter(&counter);
    DataService* bus = DataService::instance();
    bus->subscribeBatchData(QString(), &first, SLOT(onBatchDataReceived(DataPacket)));
    bus->subscribeBatchData(QString(), &second, SLOT(onBatchDataReceived(DataPacket)));
    QObject reportReceiver;
    const int PACKETS = 200;
    const int REPORT_AFTER = 120;
    int seenAtReport = -1;
    std::thread protocolThread([&] {
        for (int i = 0; i < PACKETS; ++i) {
            bus->publishDataBatch(packetOf("v", i));
            if (i + 1 == REPORT_AFTER)
                QMetaObject::invokeMethod(
                    &reportReceiver, [&] { seenAtReport = first.packets.size(); }, Qt::QueuedConnection);
        }
    });
    protocolThread.join();
    ASSERT_TRUE(testsupport::waitFor([&] { return first.packets.size() == PACKETS && second.packets.size() == PACKETS; }));
    EXPECT_EQ(seenAtReport, REPORT_AFTER) << "packets published before the report, and none after it, arrived first";
    for (int i = 0; i < PACKETS; ++i) {
        EXPECT_DOUBLE_EQ(first.packets[i].points[0].value, i);
        EXPECT_DOUBLE_EQ(second.packets[i].points[0].value, i);
    }
    EXPECT_EQ(counter.metaCalls, 0) << "no queued call per packet and subscriber";

    // Published on the GUI thread behind a packet still in flight: it arrives
    // after it, never inside the publishing call.
    std::thread([&] { bus->publishDataBatch(packetOf("v", PACKETS)); }).join();
    bus->publishDataBatch(packetOf("v", PACKETS + 1));
    EXPECT_EQ(first.packets.size(), PACKETS) << "subscribers never run inside the publishing call";
    ASSERT_TRUE(testsupport::waitFor([&] { return first.packets.size() == PACKETS + 2; }));
    EXPECT_DOUBLE_EQ(first.packets[PACKETS].points[0].value, PACKETS);
    EXPECT_DOUBLE_EQ(first.packets[PACKETS + 1].points[0].value, PACKETS + 1);
    bus->unsubscribeData(&first);
    bus->unsubscribeData(&second);
}

// A live stream's cycles: those that follow a hand-over closely travel
// together (far fewer queued calls than cycles), every cycle is still emitted
// on its own and in order, a report posted after flushStream() sees every
// cycle before it, a packet published the ordinary way comes after the
// waiting cycles, and the last cycles of a stream arrive with nothing after
// them.
TEST_F(DataBusTest, StreamCyclesTravelTogetherInOrderAndNoneIsLeftBehind)
{
    struct HandOverCounter : QObject {
        std::atomic<int> calls{0};
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::MetaCall) ++calls;
            return false;
        }
    };
    DataService* bus = DataService::instance();
    PacketSink sink;
    bus->subscribeBatchData(QString(), &sink, SLOT(onBatchDataReceived(DataPacket)));
    HandOverCounter counter;
    bus->installEventFilter(&counter);
    QObject reportReceiver;
    const int CYCLES = 200;
    const int REPORT_AFTER = 120;
    int seenAtReport = -1;
    QElapsedTimer publishing;
    qint64 publishingMs = 0;
    std::thread protocolThread([&] {
        publishing.start();
        for (int i = 0; i < CYCLES; ++i) {
            bus->publishStreamBatch(packetOf("v", i));
            if (i + 1 == REPORT_AFTER) {
                bus->flushStream();
                QMetaObject::invokeMethod(
                    &reportReceiver, [&] { seenAtReport = sink.packets.size(); }, Qt::QueuedConnection);
            }
        }
        publishingMs = publishing.elapsed();
    });
    protocolThread.join();
    // Nothing flushes the last cycles: the sweep brings them.
    ASSERT_TRUE(testsupport::waitFor([&] { return sink.packets.size() == CYCLES; }));
    EXPECT_EQ(seenAtReport, REPORT_AFTER) << "the cycles before the report, and none after it, came first";
    for (int i = 0; i < CYCLES; ++i) EXPECT_DOUBLE_EQ(sink.packets[i].points[0].value, i);
    // One hand-over when the stream starts, one per interval it ran, the
    // flush before the report and the sweep at its end: not one per cycle.
    const int mostHandOvers = 3 + int(publishingMs / DataService::STREAM_HANDOVER_MS);
    EXPECT_LE(counter.calls.load(), mostHandOvers) << publishingMs << " ms of publishing";
    EXPECT_LT(counter.calls.load(), CYCLES / 4);

    // A packet published the ordinary way takes the waiting cycles ahead of it.
    std::thread([&] {
        bus->publishStreamBatch(packetOf("v", CYCLES));
        bus->publishStreamBatch(packetOf("v", CYCLES + 1));
        bus->publishDataBatch(packetOf("marker", CYCLES + 2));
    }).join();
    ASSERT_TRUE(testsupport::waitFor([&] { return sink.packets.size() == CYCLES + 3; }));
    for (int i = CYCLES; i < CYCLES + 3; ++i) EXPECT_DOUBLE_EQ(sink.packets[i].points[0].value, i);
    bus->removeEventFilter(&counter);
    bus->unsubscribeData(&sink);
}

} // namespace

#include "test_databus.moc"
