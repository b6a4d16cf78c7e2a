// The XCP session end to end against the simulated target over a
// pseudo-terminal: connection and state signals, reads and writes by path
// text from the simulator's own ELF file, pointer resolution by reading the
// pointer from the target, and DAQ cycles published on the data bus.
#include "xcp/AddressResolver.h"
#include "data/DataService.h"
#include "xcp/GlobalVariableManager.h"
#include "foundation/Logger.h"
#include "PacketSink.h"
#include "ParsedElf.h"
#include "xcp/SuperVarManager.h"
#include "TargetSimProcess.h"
#include "TestSupport.h"
#include "xcp/XcpMasterWrapper.h"
#include "xcp/XcpModeManager.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QMutex>
#include <QThread>
#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

class TargetSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SuperVarManager::instance()->clear();
        XcpModeManager::instance()->reset();
        ASSERT_TRUE(sim.start());
        elfPath = QDir(testsupport::binDir()).filePath("targetsim");
        elf = std::make_unique<ParsedElf>(elfPath);
        ASSERT_TRUE(elf->ok()) << "elfreader error " << elf->error();
        index.buildGlobalVariableIndex(elfPath, elf->info());
        ASSERT_EQ(sim.command("freeze on"), "OK");

        session = std::make_unique<XcpMasterWrapper>();
        QObject::connect(session.get(), &XcpMasterWrapper::xcpStateChanged, &context, [this](int s) { states << s; });
        QObject::connect(session.get(), &XcpMasterWrapper::connectionLost, &context,
                         [this](const QString&) { ++lostCount; });
        session->init();
        session->updateDeviceInfo("sim", QString(), 115200, 8, 1, 0, 0);
        ASSERT_TRUE(session->connect_uart(sim.devicePath(), 115200, 8, 1, 0, 0));
        ASSERT_TRUE(testsupport::waitFor([this] { return states.contains(1); }, 15000)) << "no connection";
        EXPECT_TRUE(session->isConnected());
        EXPECT_EQ(XcpModeManager::instance()->currentMode(), XcpMode::Idle);
    }

    void TearDown() override
    {
        if (session) {
            session->disconnect_uart();
            session.reset();
        }
        sim.stop();
        SuperVarManager::instance()->clear();
        XcpModeManager::instance()->reset();
    }

    quint32 symAddress(const QString& name)
    {
        const QStringList reply = sim.command("sym " + name).split(' ');
        return reply.size() == 3 && reply[0] == "OK" ? reply[1].toUInt(nullptr, 16) : 0;
    }
    QByteArray peek(quint32 address, int length)
    {
        const QString reply = sim.command(QString("peek 0x%1 %2").arg(address, 0, 16).arg(length));
        return reply.startsWith("OK ") ? QByteArray::fromHex(reply.mid(3).toLatin1()) : QByteArray();
    }
    // Reads a variable's bytes through the session, in reads of at most 4 bytes.
    QByteArray read(quint32 address, int length)
    {
        QByteArray bytes;
        for (int offset = 0; offset < length; offset += 4) {
            const int piece = qMin(4, length - offset);
            _TXcpVarItem item{};
            item.address = address + quint32(offset);
            item.size = quint16(piece);
            unsigned char buffer[8] = {};
            if (!session->upload(&item, buffer, quint8(piece))) return QByteArray();
            bytes.append(reinterpret_cast<const char*>(buffer), piece);
        }
        return bytes;
    }
    QString framesReceived()
    {
        const QRegularExpressionMatch match = QRegularExpression("frames_received=(\\d+)").match(sim.command("stats"));
        return match.captured(1);
    }
    // Waits until the target's control loop has run `n` more events (1 ms
    // each): the target's own time, also on a loaded machine.
    bool waitTargetEvents(qint64 n)
    {
        auto events = [this] {
            const QRegularExpressionMatch m = QRegularExpression(" events=(\\d+)").match(sim.command("stats"));
            return m.captured(1).toLongLong();
        };
        const qint64 from = events();
        return testsupport::waitFor([&] { return events() >= from + n; }, 20000);
    }
    // Packets of the measurement the sink has, once every packet published
    // so far has reached it: a marker published now arrives behind them.
    int deliveredPackets(PacketSink& sink)
    {
        DataPacket marker;
        marker.projectName = "Motor";
        DataPoint point;
        point.name = "marker";
        marker.points.append(point);
        const int markers = markerCount(sink);
        DataService::instance()->publishDataBatch(marker);
        EXPECT_TRUE(testsupport::waitFor([&] { return markerCount(sink) > markers; }));
        return sink.packets.size() - markerCount(sink);
    }
    static int markerCount(const PacketSink& sink)
    {
        return int(std::count_if(sink.packets.begin(), sink.packets.end(), [](const DataPacket& p) {
            return p.points.size() == 1 && p.points[0].name == "marker";
        }));
    }
    SuperVarNode* variable(const QString& path)
    {
        return SuperVarManager::instance()->ensureVarRegistered(path, elfPath, &index, "Motor");
    }

    TargetSimProcess sim;
    QString elfPath;
    std::unique_ptr<ParsedElf> elf;
    GlobalVariableManager index;
    std::unique_ptr<XcpMasterWrapper> session;
    QObject context;
    QList<int> states;
    int lostCount = 0;
};

double valueOf(SuperVarNode* var, const QByteArray& bytes)
{
    _TXcpVarItem item{};
    item.size = var->xcpItem.size;
    std::memcpy(item.value, bytes.constData(), size_t(qMin(8, bytes.size())));
    return XcpMasterWrapper::decodeItemValue(item, int(var->encoding), false);
}

TEST_F(TargetSessionTest, ReadsAndWritesVariablesByPathText)
{
    struct Case {
        const char* path;
        const char* symbol; // the global the path starts at, for the address check
        double expected;
    };
    const Case cases[] = {
        {"g_testS8", "g_testS8", -1},
        {"g_testU8", "g_testU8", 0xA5},
        {"g_testS16", "g_testS16", -1234},
        {"g_testU16", "g_testU16", 0xBEEF},
        {"g_testS32", "g_testS32", -123456},
        {"g_testU32", "g_testU32", 3735928559.0},
        {"g_testS64", "g_testS64", -5},
        {"g_testFloat", "g_testFloat", -1.5},
        {"g_testDouble", "g_testDouble", 3.25},
        {"g_testArray[6]", "g_testArray", -6},
        {"g_testIq15", "g_testIq15", -16384},
    };
    for (const Case& c : cases) {
        SuperVarNode* var = variable(c.path);
        ASSERT_NE(var, nullptr) << c.path;
        EXPECT_NE(var->xcpItem.address, 0u);
        if (QString(c.path) == c.symbol) {
            EXPECT_EQ(var->xcpItem.address, symAddress(c.symbol)) << c.path;
        }
        const QByteArray bytes = read(var->xcpItem.address, var->xcpItem.size);
        ASSERT_EQ(bytes.size(), int(var->xcpItem.size)) << c.path;
        EXPECT_EQ(bytes, peek(var->xcpItem.address, var->xcpItem.size)) << c.path;
        EXPECT_DOUBLE_EQ(valueOf(var, bytes), c.expected) << c.path;
    }

    // Writes land in the target's memory.
    SuperVarNode* kp = variable("g_motor.speedPi.kp");
    ASSERT_NE(kp, nullptr);
    const float newKp = 0.125f;
    _TXcpVarItem item = kp->xcpItem;
    ASSERT_TRUE(session->download(&item, reinterpret_cast<const unsigned char*>(&newKp), 4));
    EXPECT_EQ(peek(kp->xcpItem.address, 4), QByteArray(reinterpret_cast<const char*>(&newKp), 4));
    EXPECT_DOUBLE_EQ(valueOf(kp, read(kp->xcpItem.address, 4)), 0.125);

    SuperVarNode* element = variable("g_testArray[5]");
    const qint32 newElement = -77;
    item = element->xcpItem;
    ASSERT_TRUE(session->download(&item, reinterpret_cast<const unsigned char*>(&newElement), 4));
    EXPECT_DOUBLE_EQ(valueOf(element, peek(element->xcpItem.address, 4)), -77);
}

TEST_F(TargetSessionTest, ResolvesAMemberBehindAPointerByReadingThePointer)
{
    SuperVarNode* q = variable("g_pMotor->idq.q");
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(q->isPointerPath());
    EXPECT_EQ(q->xcpItem.address, 0u);
    EXPECT_TRUE(SuperVarManager::instance()->hasPendingAddresses("Motor"));
    const QString staticText = SuperVarManager::instance()->resolveStaticAddress("g_motor.idq.q", elfPath, &index);
    ASSERT_FALSE(staticText.isEmpty());
    const quint32 expected = staticText.toUInt(nullptr, 16);

    // While the pointer is null on the target the walk stops at it.
    const quint32 pointerAddress = symAddress("g_pMotor");
    const QString pointerBytes = peek(pointerAddress, 8).toHex();
    ASSERT_EQ(sim.command(QString("poke 0x%1 0000000000000000").arg(pointerAddress, 0, 16)), "OK");
    AddressResolver nullWalk(session.get());
    EXPECT_FALSE(nullWalk.resolve(q));
    EXPECT_EQ(nullWalk.lastError(), "Parent pointer is NULL, memory not allocated yet");
    ASSERT_EQ(sim.command(QString("poke 0x%1 %2").arg(pointerAddress, 0, 16).arg(pointerBytes)), "OK");

    AddressResolver resolver(session.get());
    ASSERT_TRUE(resolver.resolve(q)) << resolver.lastError().toStdString();
    EXPECT_EQ(resolver.resolvedAddress(), expected);
    EXPECT_EQ(q->nodePath[0]->val, symAddress("g_motor")) << "the pointer value is kept in the node";

    const QString before = framesReceived();
    SuperVarNode* direct = variable("g_motor.idq.q");
    AddressResolver staticWalk(session.get());
    ASSERT_TRUE(staticWalk.resolve(direct));
    EXPECT_EQ(staticWalk.resolvedAddress(), expected) << "no pointer on the path: nothing to read";
    AddressResolver again(session.get());
    ASSERT_TRUE(again.resolve(q));
    EXPECT_EQ(again.resolvedAddress(), expected);
    EXPECT_EQ(framesReceived(), before) << "a known pointer is not read again";
}

TEST_F(TargetSessionTest, ALatePointerValueIsNeverTakenByAnotherWalk)
{
    QStringList logLines;
    QObject listener;
    QObject::connect(Logger::instance(), &Logger::messageLogged, &listener,
                     [&](const QString& line, LogLevel) { logLines << line; });
    SuperVarNode* q = variable("g_pMotor->idq.q");
    ASSERT_NE(q, nullptr);
    const quint32 motor = symAddress("g_motor");
    const quint32 pointerAddress = symAddress("g_pMotor");
    const quint32 offset = SuperVarManager::instance()->resolveStaticAddress("g_motor.idq.q", elfPath, &index)
                               .toUInt(nullptr, 16) - motor;

    // The first read is answered late, after its walk gave up...
    ASSERT_EQ(sim.command("delay 400"), "OK");
    AddressResolver impatient(session.get());
    impatient.setPointerTimeoutMs(50);
    EXPECT_FALSE(impatient.resolve(q));
    EXPECT_EQ(impatient.lastError(), "Timeout waiting for pointer value");
    EXPECT_TRUE(impatient.unanswered());
    EXPECT_EQ(q->nodePath[0]->val, 0u);

    // ...while the next walk waits for a read of the pointer's new value.
    const quint32 moved = motor + 0x40;
    QByteArray bytes(8, '\0');
    std::memcpy(bytes.data(), &moved, 4);
    ASSERT_EQ(sim.command(QString("poke 0x%1 %2").arg(pointerAddress, 0, 16).arg(QString(bytes.toHex()))), "OK");
    AddressResolver patient(session.get());
    ASSERT_TRUE(patient.resolve(q)) << patient.lastError().toStdString();
    EXPECT_EQ(q->nodePath[0]->val, moved) << "the late answer carried the old pointer value";
    EXPECT_EQ(patient.resolvedAddress(), moved + offset);
    EXPECT_TRUE(std::any_of(logLines.begin(), logLines.end(),
                            [](const QString& l) { return l.contains("[AddressResolver] Dropped late pointer value"); }));
    sim.command("delay 0");
}

TEST_F(TargetSessionTest, DaqCyclesArePublishedWithTheValuesTheTargetSent)
{
    const QStringList paths = {"g_testS8",   "g_testU8",       "g_testS16",   "g_testU16",  "g_testS32",
                               "g_testU32",  "g_testFloat",    "g_testIq15",  "g_testArray[2]",
                               "g_testDouble", "g_testS64",    "g_motor.speedRpm"};
    const double expected[] = {-1, 0xA5, -1234, 0xBEEF, -123456, 3735928559.0, -1.5, -5.0, -2};
    IqFormatConfig iq;
    iq.enabled = true;
    iq.qFormat = 15;
    iq.physicalBase = 10.0;

    std::vector<std::unique_ptr<_TXcpVarItem>> items;
    std::vector<std::unique_ptr<QString>> names;
    _TXcpVarList list{};
    for (const QString& path : paths) {
        SuperVarNode* var = variable(path);
        ASSERT_NE(var, nullptr) << path.toStdString();
        auto item = std::make_unique<_TXcpVarItem>();
        *item = _TXcpVarItem{};
        item->address = var->xcpItem.address;
        item->size = var->xcpItem.size;
        names.push_back(std::make_unique<QString>(path));
        item->userPtr = names.back().get();
        list.items[list.count++] = item.get();
        items.push_back(std::move(item));
    }
    ASSERT_TRUE(SuperVarManager::instance()->setIqFormat("g_testIq15", iq));
    ASSERT_EQ(sim.command("freeze off"), "OK");

    PacketSink sink;
    DataService::instance()->setIqDisplayMode(IqPhysicalValue);
    DataService::instance()->subscribeBatchData("Motor", &sink, SLOT(onBatchDataReceived(DataPacket)));
    QString project = "Motor"; // the DAQ user record starts with the project name
    _TXcpDaqConfig config{};
    config.dataCallback = &XcpMasterWrapper::xcp_recv_call_back;
    config.userData = &project;
    ASSERT_TRUE(session->daqInit("Motor", &list, &config));
    EXPECT_EQ(XcpModeManager::instance()->currentMode(), XcpMode::Scope);
    ASSERT_TRUE(testsupport::waitFor([&] { return sink.packets.size() >= 5; }, 20000)) << "no DAQ data";
    EXPECT_TRUE(testsupport::waitFor([&] { return session->isDaqRunning(); }, 5000));

    for (const DataPacket& packet : sink.packets) {
        EXPECT_EQ(packet.projectName, "Motor");
        ASSERT_EQ(packet.points.size(), paths.size());
        for (int i = 0; i < int(std::size(expected)); ++i) {
            EXPECT_EQ(packet.points[i].name, paths[i]);
            EXPECT_DOUBLE_EQ(packet.points[i].value, expected[i]) << paths[i].toStdString();
            EXPECT_EQ(packet.points[i].time, packet.points[0].time);
        }
        EXPECT_DOUBLE_EQ(packet.points[7].rawValue, -16384) << "the measured fixed-point integer";
        // 8-byte values, split over two DAQ packets each.
        EXPECT_DOUBLE_EQ(packet.points[9].value, 3.25);
        EXPECT_DOUBLE_EQ(packet.points[10].value, -5);
        EXPECT_TRUE(std::isfinite(packet.points[11].value));
    }
    // Cycles are stamped in milliseconds since the epoch, each above the one before.
    const double wallNow = double(QDateTime::currentMSecsSinceEpoch());
    for (int i = 1; i < sink.packets.size(); ++i)
        EXPECT_GT(sink.packets[i].points[0].time, sink.packets[i - 1].points[0].time) << i;
    EXPECT_NEAR(sink.packets.last().points[0].time, wallNow, 60000.0);

    // Within 50 of the target's events packets come while DAQ runs, and
    // none after the stop.
    const int running = deliveredPackets(sink);
    ASSERT_TRUE(waitTargetEvents(50));
    EXPECT_GT(deliveredPackets(sink), running);
    states.clear(); // the set-up reported 2 on its way already
    ASSERT_TRUE(session->daqStop("Motor"));
    EXPECT_EQ(XcpModeManager::instance()->currentMode(), XcpMode::Idle);
    ASSERT_TRUE(testsupport::waitFor([&] { return states.contains(2); }, 5000));
    EXPECT_TRUE(session->hasDaqHandle("Motor")) << "the handle stays until the next set-up";
    const int settled = deliveredPackets(sink);
    ASSERT_TRUE(waitTargetEvents(50));
    EXPECT_EQ(deliveredPackets(sink), settled) << "no packets after the stop";

    // The next measurement of the project replaces the kept handle.
    ASSERT_TRUE(session->daqInit("Motor", &list, &config));
    EXPECT_TRUE(session->hasDaqHandle("Motor"));
    ASSERT_TRUE(testsupport::waitFor([&] { return sink.packets.size() - markerCount(sink) >= settled + 3; }, 20000));
    EXPECT_DOUBLE_EQ(sink.packets.last().points[0].value, -1);
    EXPECT_DOUBLE_EQ(sink.packets.last().points[9].value, 3.25);
    // The library decodes into this test's list until the target has stopped.
    states.clear();
    ASSERT_TRUE(session->daqStop("Motor"));
    ASSERT_TRUE(testsupport::waitFor([&] { return states.contains(2); }, 5000));
    DataService::instance()->unsubscribeData(&sink);
}

// A DAQ set-up that loses an answer on the line: the session says so (and
// releases the link's Scope mode) instead of waiting; the same set-up again
// restarts the measurement.
TEST_F(TargetSessionTest, FailedDaqSetUpIsReportedAndRestarts)
{
    SuperVarNode* var = variable("g_testS32");
    ASSERT_NE(var, nullptr);
    std::vector<_TXcpVarItem> items(16);
    _TXcpVarList list{};
    for (_TXcpVarItem& item : items) {
        item.address = var->xcpItem.address;
        item.size = var->xcpItem.size;
        list.items[list.count++] = &item;
    }
    PacketSink sink;
    DataService::instance()->subscribeBatchData("Motor", &sink, SLOT(onBatchDataReceived(DataPacket)));
    QString project = "Motor";
    _TXcpDaqConfig config{};
    config.dataCallback = &XcpMasterWrapper::xcp_recv_call_back;
    config.userData = &project;
    QStringList failed;
    QObject::connect(session.get(), &XcpMasterWrapper::daqSetupFailed, &context,
                     [&](const QString& p) { failed << p; });

    ASSERT_EQ(sim.command("drop 1"), "OK");
    ASSERT_TRUE(session->daqInit("Motor", &list, &config));
    ASSERT_TRUE(testsupport::waitFor([&] { return !failed.isEmpty(); }, 15000)) << "the failure was not reported";
    EXPECT_EQ(failed, QStringList{"Motor"});
    EXPECT_EQ(XcpModeManager::instance()->currentMode(), XcpMode::Idle);
    EXPECT_TRUE(sink.packets.isEmpty());

    ASSERT_TRUE(session->daqInit("Motor", &list, &config));
    ASSERT_TRUE(testsupport::waitFor([&] { return sink.packets.size() >= 3; }, 20000)) << "no DAQ data after the restart";
    EXPECT_TRUE(session->isDaqRunning());
    EXPECT_DOUBLE_EQ(sink.packets.last().points[0].value, 4294843840.0) << "g_testS32 = -123456, unsigned";
    EXPECT_EQ(failed.size(), 1);
    // The library decodes into this test's list until the target has stopped.
    states.clear();
    ASSERT_TRUE(session->daqStop("Motor"));
    ASSERT_TRUE(testsupport::waitFor([&] { return states.contains(2); }, 5000));
    DataService::instance()->unsubscribeData(&sink);
}

// libxcpcore writes a read's completion code only when the read fails. The
// session clears it when it queues a read, so that a record used again after
// a refused read reports 0 once its read succeeds.
std::atomic<int> g_readsAnswered{0};

int countAnsweredRead(_TXcpVarItem*, void*)
{
    ++g_readsAnswered;
    return 0;
}

TEST_F(TargetSessionTest, AsynchronousReadOfAReusedRecordReportsSuccessAsZero)
{
    SuperVarNode* var = variable("g_testS16");
    ASSERT_NE(var, nullptr);
    g_readsAnswered = 0;
    _TXcpVarItem item{};
    item.address = 0x10; // outside the target's memory: refused with ACCESS_DENIED
    item.size = 2;
    ASSERT_TRUE(session->uploadAsync(&item, &countAnsweredRead));
    ASSERT_TRUE(testsupport::waitFor([] { return g_readsAnswered == 1; }, 10000));
    EXPECT_EQ(item.status, 0x24u);

    item.address = var->xcpItem.address;
    ASSERT_TRUE(session->uploadAsync(&item, &countAnsweredRead));
    ASSERT_TRUE(testsupport::waitFor([] { return g_readsAnswered == 2; }, 10000));
    EXPECT_EQ(item.status, 0u);
    qint16 value = 0;
    std::memcpy(&value, item.value, sizeof value);
    EXPECT_EQ(value, -1234);
}

TEST_F(TargetSessionTest, DisconnectingEndsTheLinkWithStateReports)
{
    EXPECT_TRUE(session->disconnect_uart());
    EXPECT_FALSE(session->isConnected());
    ASSERT_TRUE(testsupport::waitFor([this] { return lostCount == 1 && states.last() == 0; }, 10000));
    EXPECT_FALSE(session->upload(nullptr, nullptr, 4)) << "no reads without a link";
}

// The power-on recorder's own connection starts on a clean line too: its
// first CONNECT is answered 1.5 s late, after the attempt was given up, and
// the retry that follows is not connected on that late answer; so the
// answer to the configuration that is sent then is the configuration's own,
// not the retry's CONNECT answer still on its way.
TEST_F(TargetSessionTest, ThePoweronFlowsConnectRetryStartsOnACleanLine)
{
    EXPECT_TRUE(session->disconnect_uart());
    ASSERT_TRUE(testsupport::waitFor([this] { return states.last() == 0; }, 10000));
    QMutex mutex;
    QStringList lines;
    const QMetaObject::Connection listener =
        QObject::connect(Logger::instance(), &Logger::messageLogged, [&](const QString& line, LogLevel) {
            QMutexLocker lock(&mutex);
            lines << line;
        });
    const auto logged = [&](const QString& text) {
        QMutexLocker lock(&mutex);
        for (const QString& line : lines)
            if (line.contains(text)) return true;
        return false;
    };
    ASSERT_EQ(sim.command("delay 1500"), "OK");
    ASSERT_TRUE(session->poweronRecorderPrepare(sim.devicePath(), 115200, {symAddress("g_testS16")}, {2}, 1, 1000, 1,
                                                1000, false));
    ASSERT_TRUE(testsupport::waitFor([&] { return logged("XCP协议连接成功") || logged("XCP协议已连接"); }, 20000))
        << "never connected";
    ASSERT_TRUE(testsupport::waitFor([&] { return logged("[PRTP] Upload COMPLETE"); }, 20000)) << "no recording came";
    EXPECT_TRUE(logged("dropped a late answer 0xFF (len=1) while resynchronising")) << "the late answer was not dropped";
    EXPECT_FALSE(logged("dropped an answer that no command awaits"))
        << "an answer was left without its command: another command took it";
    QObject::disconnect(listener);
    ASSERT_EQ(sim.command("delay 0"), "OK");
    session->poweronRecorderAbort();
}

// The log tells the link's steps in the order they happened, also while the
// window's thread is busy: the port is opened before the link is reported up.
TEST_F(TargetSessionTest, TheLogTellsThePortOpenedBeforeTheLinkIsUp)
{
    EXPECT_TRUE(session->disconnect_uart());
    ASSERT_TRUE(testsupport::waitFor([this] { return states.last() == 0; }, 10000));
    QMutex mutex;
    QStringList emitted; // in the order the lines were logged, on whichever thread
    const QMetaObject::Connection listener =
        QObject::connect(Logger::instance(), &Logger::messageLogged, [&](const QString& line, LogLevel) {
            QMutexLocker lock(&mutex);
            emitted << line;
        });
    const auto indexOf = [&](const QString& text) {
        QMutexLocker lock(&mutex);
        for (int i = 0; i < emitted.size(); ++i)
            if (emitted[i].contains(text)) return i;
        return -1;
    };
    ASSERT_TRUE(session->connect_uart(sim.devicePath(), 115200, 8, 1, 0, 0));
    // This thread handles no events until the session has logged the link up.
    QDeadlineTimer deadline(15000);
    while (indexOf("连接状态更新: 已连接") < 0 && !deadline.hasExpired()) QThread::msleep(1);
    ASSERT_TRUE(testsupport::waitFor([this] { return states.last() != 0; }, 15000));
    QObject::disconnect(listener);
    const int opened = indexOf(QString("打开串口: %1 成功").arg(sim.devicePath()));
    const int up = indexOf("连接状态更新: 已连接");
    ASSERT_GE(up, 0);
    EXPECT_GE(opened, 0);
    EXPECT_LT(opened, up) << emitted.join('\n').toStdString();
}

} // namespace
