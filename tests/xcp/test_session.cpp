// The XCP session without a target: state reports and their signals, the
// library's log lines, conversion of DAQ values, and the protocol thread's
// view of the registry while the GUI thread changes it.
#include "data/DataService.h"
#include "foundation/Logger.h"
#include "PacketSink.h"
#include "xcp/SuperVarManager.h"
#include "TestSupport.h"
#include "data/VariableFormatTable.h"
#include "xcp/XcpMasterWrapper.h"
#include "xcp/XcpModeManager.h"
#include "elfreader/elfreader.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

struct LoggedLine {
    QString text;
    LogLevel level;
};

// Collects what reaches the program's log.
class LogCollector {
public:
    LogCollector()
    {
        // The connection has no context object, so Qt runs the lambda directly on whichever thread
        // emits messageLogged. It captures this, which is why the handle is kept and the
        // destructor disconnects.
        m_connection = QObject::connect(Logger::instance(), &Logger::messageLogged,
                                        [this](const QString& line, LogLevel level) { lines.append({line, level}); });
    }
    ~LogCollector() { QObject::disconnect(m_connection); }
    // Matches the end of a line after a closing bracket, so whatever the logger puts in front is
    // ignored while stray trailing text is not: "port busy " with its blank left on would not
    // match "port busy".
    bool has(const QString& text, LogLevel level) const
    {
        for (const LoggedLine& line : lines) {
            if (line.text.endsWith("] " + text) && line.level == level) return true;
        }
        return false;
    }
    // Counts lines that contain the fragment, whatever their level; a line holding it twice counts
    // once.
    int count(const QString& fragment) const
    {
        int n = 0;
        for (const LoggedLine& line : lines) n += line.text.contains(fragment) ? 1 : 0;
        return n;
    }
    QList<LoggedLine> lines;

private:
    QMetaObject::Connection m_connection;
};

// The mode manager is one object for the whole process, so each test resets it on both sides: a
// mode or link state left by one test would otherwise change which signals the next one sees.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { XcpModeManager::instance()->reset(); }
    void TearDown() override { XcpModeManager::instance()->reset(); }
};

// Feeds state numbers into the session by hand and records three of its signals in one list, so
// the order between different signals is checked as well as their content.
TEST_F(SessionTest, StateReportsDriveConnectionSignalsInOrder)
{
    XcpMasterWrapper session;
    QStringList events;
    QObject::connect(&session, &XcpMasterWrapper::xcpStateChanged, [&](int s) { events << QString("state %1").arg(s); });
    QObject::connect(&session, &XcpMasterWrapper::connectionLost, [&](const QString& r) { events << "lost:" + r; });
    QObject::connect(&session, &XcpMasterWrapper::connectFailed, [&](const QString& r) { events << "failed:" + r; });
    // The mode manager sees only link up and link down: of the five state reports recorded below,
    // the step from 1 to 5 does not count here, which leaves four.
    QSignalSpy linkState(XcpModeManager::instance(), &XcpModeManager::stateChanged);

    session.updateXcpState(0); // equal, nothing pending: nothing happens
    EXPECT_TRUE(events.isEmpty());
    session.updateXcpState(1);
    EXPECT_TRUE(session.isConnected());
    session.updateXcpState(5);
    EXPECT_TRUE(session.isDaqRunning());
    // This line and the next supply the reason for the coming loss: the first says why the link
    // was dropped, the second what the target confirmed. Both must come before the state goes to
    // 0, because the loss is told at that moment.
    XcpMasterWrapper::forwardLibraryLine("[WARNING] xcp master: 3 consecutive ERR responses, forcing disconnect\n");
    XcpMasterWrapper::forwardLibraryLine(
        "[WARNING] xcp master: link given up: DAQ stop confirmed, DISCONNECT confirmed\n");
    session.updateXcpState(0);
    EXPECT_FALSE(session.isConnected());
    // A second connection and loss with no library line in between: its reason has to be empty,
    // which shows that the text of the first loss is not told again.
    session.updateXcpState(1);
    session.updateXcpState(0);
    // Each loss is told before the state 0 that belongs to it, so a listener that reacts to the
    // state already has the reason.
    EXPECT_EQ(events, QStringList({"state 1", "state 5",
                                   "lost:目标机连续3次拒绝命令，已停止其DAQ并断开连接",
                                   "state 0", "state 1", "lost:", "state 0"}));
    EXPECT_EQ(linkState.count(), 4) << "connected and disconnected, twice";
}

// A serial line on which nobody answers: a pseudo-terminal without a peer.
class SilentLine {
public:
    SilentLine()
    {
        // The master end stays open but nobody reads or answers on it, so the port opens normally
        // and the handshake gets no reply. If any of the three set-up calls fails, the path stays
        // empty, and the test asserts on that.
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0) m_path = ptsname(m_master);
    }
    ~SilentLine()
    {
        if (m_master >= 0) ::close(m_master);
    }
    QString path() const { return m_path; }

private:
    int m_master = -1;
    QString m_path;
};

TEST_F(SessionTest, ConnectionAttemptThatEndsWithoutConnectionReportsTheFailure)
{
    XcpMasterWrapper session;
    session.init();
    EXPECT_FALSE(session.connect_uart()) << "no device configured yet";

    SilentLine line;
    ASSERT_FALSE(line.path().isEmpty());
    // Gives the lambdas a receiver on this thread. Signals emitted by another thread are then
    // queued to it, and the event list is touched by this thread only, while waitFor runs.
    QObject context;
    QStringList events;
    QObject::connect(&session, &XcpMasterWrapper::connectFailed, &context,
                     [&](const QString& reason) { events << "failed:" + reason; });
    QObject::connect(&session, &XcpMasterWrapper::xcpStateChanged, &context,
                     [&](int state) { events << QString("state %1").arg(state); });
    // True means only that the attempt was started; how it ended arrives later through the
    // signals.
    ASSERT_TRUE(session.connect_uart(line.path(), 115200, 8, 1, 0, 0));
    EXPECT_EQ(session.getPortName(), line.path());
    // The failure and the state change arrive as two queued signals: both are waited for.
    ASSERT_TRUE(testsupport::waitFor([&] { return events.size() >= 2; }, 30000))
        << "the attempt never ended: " << events.join(" | ").toStdString();
    EXPECT_EQ(events, QStringList({"failed:XCP协议握手超时，设备未响应CONNECT命令", "state 0"}));
    EXPECT_FALSE(session.isConnected());

    // The 70-character name is cut to 63 characters, still terminated, and the empty port leaves
    // the one stored by connect_uart in place.
    session.updateDeviceInfo(QString(70, 'n'), QString(), 9600, 7, 2, 1, 0);
    const XcpDeviceInfo info = session.deviceInfo();
    EXPECT_EQ(std::strlen(info.name), 63u);
    EXPECT_EQ(QString(info.port), line.path()) << "an empty port keeps the stored one";
    EXPECT_EQ(info.baudRate, 9600);
    EXPECT_TRUE(session.disconnect_uart());
}

TEST_F(SessionTest, LibraryLinesAreReleveledByTheirPrefix)
{
    LogCollector log;
    XcpMasterWrapper session; // makes sure the logger exists on this thread
    // The lines come from a plain std::thread, as they would from a library thread, so the path
    // from a foreign thread to the log is covered too.
    std::thread libraryThread([] {
        // Blanks before the prefix and the blank and newline after the text all have to go: the
        // expected entry is exactly "[xcpmaster] port busy", with the level taken from the removed
        // prefix.
        XcpMasterWrapper::forwardLibraryLine("   [WARNING] port busy \n");
        XcpMasterWrapper::forwardLibraryLine("[ERROR] bad frame");
        XcpMasterWrapper::forwardLibraryLine("[DEBUG] rx 3 bytes");
        XcpMasterWrapper::forwardLibraryLine("plain line\r\n");
        XcpMasterWrapper::forwardLibraryLine("    \n");
    });
    libraryThread.join();
    // A line without a known prefix is logged as INFO. It is the last line with text, so waiting
    // for it also covers the three before it.
    ASSERT_TRUE(testsupport::waitFor([&] { return log.has("[xcpmaster] plain line", INFO); }));
    EXPECT_TRUE(log.has("[xcpmaster] port busy", WARNING));
    EXPECT_TRUE(log.has("[xcpmaster] bad frame", ERROR));
    EXPECT_TRUE(log.has("[xcpmaster] rx 3 bytes", DEBUG));
    for (const LoggedLine& line : log.lines) EXPECT_FALSE(line.text.endsWith("[xcpmaster] ")) << "blank lines are dropped";
}

// What the library's lines tell of failed commands and of the link's end,
// in the user's words: refusals of vendor commands by name, a refused
// CONNECT and one answered without its SYNCH, and a link given up with what
// the target confirmed of its stops and its disconnect (only what it
// confirmed is said done).
TEST_F(SessionTest, LibraryLinesAreToldInWordsWithWhatTheTargetConfirmed)
{
    XcpMasterWrapper session;
    struct Case {
        QStringList lines;
        QString failure; // lastCommandFailure, or the connect's reason when `connect`
        QString lost;    // the reason the next loss is told with ("-": none looked at)
        bool connect;
    };
    // These two lines are the shared lead-up of the loss cases: a refused command, then the third
    // refusal in a row that makes the library give up.
    const QString thrice = "[WARNING] xcp master: 3 consecutive ERR responses, forcing disconnect";
    const QString lastStop = "[ERROR] xcp master: received ERR response, cmd=0xDE, err=0x22 (OUT_OF_RANGE)";
    // Expected tail of every loss reason below: the refused command of lastStop, named in words,
    // with its error both translated and in the library's spelling.
    const QString last = "（最后一次：目标机拒绝了 START_STOP_DAQ_LIST 命令：参数超出范围（OUT_OF_RANGE））";
    // The first five cases look at a failed command or connect, the last five at the reason for a
    // loss. In those, a stop that was "not needed" is left out of the text, a refused or
    // unanswered stop adds that the DAQ may still run, and with no "link given up" line at all the
    // text says only that the link was given up.
    const Case cases[] = {
        {{"[ERROR] xcp master: received ERR response, cmd=0xC0 sub=0x09, err=0x22 (OUT_OF_RANGE)"},
         "目标机拒绝了停止录制命令：参数超出范围（OUT_OF_RANGE）", "-", false},
        {{"[ERROR] xcp master: received ERR response, cmd=0xC0 sub=0x0A, err=0x31 (GENERIC)"},
         "目标机拒绝了手动触发命令：目标机一般错误（GENERIC）", "-", false},
        {{"[ERROR] xcp master: received ERR response, cmd=0xFF, err=0x24 (ACCESS_DENIED)"},
         "目标机拒绝了 CONNECT 命令：访问被拒绝（ACCESS_DENIED）", "-", true},
        {{"[WARNING] xcp master: CONNECT answered but SYNCH not: the connect failed"},
         "目标机应答了CONNECT，但未应答SYNCH，连接未能建立", "-", true},
        {{"[WARNING] xcp master: no answer to CONNECT (0xFF)"}, "XCP协议握手超时，设备未响应CONNECT命令", "-", true},
        {{lastStop, thrice, "[WARNING] xcp master: link given up: DAQ stop confirmed, DISCONNECT confirmed"}, QString(),
         "目标机连续3次拒绝命令，已停止其DAQ并断开连接" + last, false},
        {{lastStop, thrice, "[WARNING] xcp master: link given up: DAQ stop not needed, DISCONNECT unanswered"}, QString(),
         "目标机连续3次拒绝命令，目标机未应答断开连接的命令" + last, false},
        {{lastStop, thrice,
          "[WARNING] xcp master: link given up: DAQ stop refused (0x22 OUT_OF_RANGE), DISCONNECT refused"},
         QString(),
         "目标机连续3次拒绝命令，目标机拒绝停止其DAQ（参数超出范围（OUT_OF_RANGE）），其DAQ可能仍在运行，目标机拒绝断开连接" + last,
         false},
        {{lastStop, thrice, "[WARNING] xcp master: link given up: DAQ stop unanswered, DISCONNECT confirmed"}, QString(),
         "目标机连续3次拒绝命令，目标机未应答停止DAQ的命令，其DAQ可能仍在运行，目标机已确认断开连接" + last, false},
        {{lastStop, thrice}, QString(), "目标机连续3次拒绝命令，连接已放弃" + last, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.join(" / ").toStdString());
        // Every case goes through a full connection and loss, and the static failure text is
        // cleared as well, so that what one case reported does not show up in the next.
        session.updateXcpState(1);
        XcpMasterWrapper::clearLastCommandFailure();
        for (const QString& line : c.lines) XcpMasterWrapper::forwardLibraryLine(line.toUtf8().constData());
        if (c.connect) {
            // An empty failure text in a loss case means it is not looked at, not that it must be
            // empty.
            EXPECT_EQ(XcpMasterWrapper::connectFailureReason(), c.failure);
        } else if (!c.failure.isEmpty()) {
            EXPECT_EQ(XcpMasterWrapper::lastCommandFailure(), c.failure);
        }
        if (c.lost != "-") {
            // Read while the session still counts as connected, before the state 0 at the end of
            // the loop reports the loss.
            EXPECT_EQ(XcpMasterWrapper::lastLinkError(), c.lost);
        }
        session.updateXcpState(0);
    }
    // Connected after the loop, so only the line forwarded below can fill the list. The signal
    // arrives within that call, which is why there is no wait before the check.
    QStringList mayRun;
    QObject::connect(&session, &XcpMasterWrapper::targetDaqMayRun, [&](const QString& r) { mayRun << r; });
    XcpMasterWrapper::forwardLibraryLine(
        "[WARNING] xcp master: connected, but the target's DAQ may still run: DAQ stop refused (0x22 OUT_OF_RANGE)");
    EXPECT_EQ(mayRun, QStringList{"连接已建立，但目标机拒绝停止其DAQ（参数超出范围（OUT_OF_RANGE）），其DAQ可能仍在运行"});
}

// The library's own log file is written beside the program's log, not into
// the folder the program was started from.
TEST_F(SessionTest, TheLibrarysLogFileGoesBesideTheProgramLog)
{
    QTemporaryDir logs;
    QTemporaryDir started;
    ASSERT_TRUE(logs.isValid() && started.isValid());
    Logger* logger = Logger::instance();
    // The log path and the working directory belong to the whole process; both are saved here and
    // put back before the checks, so a failed check cannot leave them changed for later tests.
    const QString programLog = logger->logFilePath();
    const QString before = QDir::currentPath();
    // The log folder and the start folder must differ, otherwise the two checks at the end could
    // not tell where the file went.
    ASSERT_TRUE(QDir::setCurrent(started.path()));
    logger->setLogFilePath(logs.filePath("KeltaStudio.log"));
    xcp_master_exit(); // a library started by an earlier session opens its file anew
    {
        // The scope ends the session before the log path and directory are restored, so everything
        // it does happens under the temporary settings.
        XcpMasterWrapper session;
        session.init();
    }
    logger->setLogFilePath(programLog);
    QDir::setCurrent(before);
    EXPECT_TRUE(QFileInfo::exists(logs.filePath("_xcpcore.log")));
    EXPECT_FALSE(QFileInfo::exists(started.filePath("_xcpcore.log")));
}

TEST_F(SessionTest, RefusedTestModeStopIsReportedAndDaqStopWithoutHandleReleasesTheLink)
{
    LogCollector log;
    XcpMasterWrapper session;
    session.init();
    // Accepted without a connection: the started library only has to queue the request. The
    // refused call below must not log the "queued" line, hence the count of exactly one.
    EXPECT_TRUE(session.testModeStop());
    xcp_master_exit(); // the library refuses from now on
    EXPECT_FALSE(session.testModeStop()) << "a refused stop is not a success";
    EXPECT_TRUE(log.has("[XCP] Failed to stop test mode properly", WARNING));
    EXPECT_EQ(log.count("[XCP] Test mode stop queued"), 1);

    // Takes Scope mode directly, with no DAQ set up. Stopping a project that has no handle must
    // still succeed and return the link to Idle, or the mode would stay taken.
    ASSERT_TRUE(XcpModeManager::instance()->requestModeSwitch(XcpMode::Scope, nullptr));
    EXPECT_TRUE(session.daqStop("never started"));
    EXPECT_EQ(XcpModeManager::instance()->currentMode(), XcpMode::Idle);

    EXPECT_FALSE(session.sendUserCmd(0x20)) << "not connected";
    session.updateXcpState(1);
    // The library was shut down above and has to run again before a command can be sent.
    xcp_master_init();
    // The result is left unchecked; the test is about the log line, where the byte appears as two
    // lower-case hex digits, 0x0a.
    session.sendUserCmd(0x0A);
    EXPECT_TRUE(log.has("[XCP] Sending USER_CMD: 0xF1 0x0a", INFO));
    session.updateXcpState(0);
}

// ---- values of one DAQ cycle --------------------------------------------------------

struct Item {
    const char* name; // null: no name
    int size;
    QByteArray bytes;
    int coveredBytes; // what the DAQ fragments carry
};

// Copies the value in the byte order of the machine running the test.
template <typename T> QByteArray bytesOf(T value) { return QByteArray(reinterpret_cast<const char*>(&value), sizeof value); }

// Builds the item list that the receive callback gets. The list holds raw pointers only; storage
// and names own what they point to, so the builder must outlive every callback that uses the list.
// The entries must fit the fixed array in the list.
class CycleBuilder {
public:
    explicit CycleBuilder(const QList<Item>& items)
    {
        for (const Item& entry : items) {
            auto item = std::make_unique<_TXcpVarItem>();
            // Zeroing leaves the fragment count at 0, unused value bytes at 0 and userPtr null,
            // which is how an item without a name is represented.
            std::memset(item.get(), 0, sizeof(_TXcpVarItem));
            item->size = quint16(entry.size);
            std::memcpy(item->value, entry.bytes.constData(), size_t(qMin(8, entry.bytes.size())));
            int left = entry.coveredBytes;
            // Splits the covered bytes into fragments of at most 7 bytes, four at most: 8 bytes
            // become 7 and 1. Covering fewer bytes than the item's size imitates a DAQ list that
            // carries only part of a value.
            while (left > 0 && item->fragCount < 4) {
                const int piece = qMin(left, 7);
                item->frags[item->fragCount++].size = quint8(piece);
                left -= piece;
            }
            if (entry.name) {
                // The string is held through a unique_ptr, so its address in userPtr stays valid
                // when the vector grows.
                names.push_back(std::make_unique<QString>(entry.name));
                item->userPtr = names.back().get();
            }
            list.items[list.count++] = item.get();
            storage.push_back(std::move(item));
        }
    }
    _TXcpVarList list{};
    std::vector<std::unique_ptr<_TXcpVarItem>> storage;
    std::vector<std::unique_ptr<QString>> names;
};

// A bitSize of 0 stands for the whole value; otherwise the bits start at bitOffset, counted from
// the lowest.
VariableFormat formatOf(int size, ValueEncoding encoding, int bitOffset = 0, int bitSize = 0)
{
    VariableFormat format;
    format.size = quint16(size);
    format.encoding = encoding;
    format.bitOffset = quint8(bitOffset);
    format.bitSize = quint8(bitSize);
    return format;
}

TEST_F(SessionTest, EachDaqCycleBecomesOnePacketWithValuesReadByTheVariablesType)
{
    XcpMasterWrapper session;
    // The table is global and looked up by variable name. It must be in place before the cycle is
    // converted, and the test empties it again at the end.
    VariableFormatTable::publish({
        {"s8", formatOf(1, ValueEncoding::Signed)},   {"u8", formatOf(1, ValueEncoding::Unsigned)},
        {"s16", formatOf(2, ValueEncoding::Signed)},  {"u16", formatOf(2, ValueEncoding::Unsigned)},
        {"s32", formatOf(4, ValueEncoding::Signed)},  {"u32", formatOf(4, ValueEncoding::Unsigned)},
        {"f32", formatOf(4, ValueEncoding::Float)},   {"f64", formatOf(8, ValueEncoding::Float)},
        {"s64", formatOf(8, ValueEncoding::Signed)},  {"u64", formatOf(8, ValueEncoding::Unsigned)},
        {"half", formatOf(8, ValueEncoding::Float)},  {"odd", formatOf(3, ValueEncoding::Unsigned)},
        // Bit fields of one word 0x12345A02: their own bits, not the word.
        {"faultCount", formatOf(4, ValueEncoding::Unsigned, 8, 8)},
        {"overVoltage", formatOf(4, ValueEncoding::Unsigned, 1, 1)},
        {"signedField", formatOf(4, ValueEncoding::Signed, 28, 4)},
    });
    CycleBuilder cycle({
        {"s8", 1, bytesOf<qint8>(-1), 1},
        {"u8", 1, bytesOf<quint8>(255), 1},
        {nullptr, 2, bytesOf<quint16>(7), 2},
        {"s16", 2, bytesOf<qint16>(-1234), 2},
        {"u16", 2, bytesOf<quint16>(65535), 2},
        {"s32", 4, bytesOf<qint32>(-1), 4},
        {"u32", 4, bytesOf<quint32>(0xDEADBEEFu), 4},
        {"f32", 4, bytesOf<float>(-1.5f), 4},
        {"f64", 8, bytesOf<double>(3.25), 8},
        {"s64", 8, bytesOf<qint64>(-5), 8},
        {"u64", 8, bytesOf<quint64>(0xFFFFFFFFFFFFFFF0ull), 8},
        {"half", 8, bytesOf<double>(3.25), 4},     // the DAQ list carries only half of it
        {"unknown", 4, bytesOf<qint32>(-1), 4},    // not registered: read unsigned
        {"odd", 3, QByteArray("\x01\x02\x03", 3), 3},
        {"faultCount", 4, bytesOf<quint32>(0x12345A02u), 4},
        {"overVoltage", 4, bytesOf<quint32>(0x12345A02u), 4},
        {"signedField", 4, bytesOf<quint32>(0x92345A02u), 4},
    });
    PacketSink sink;
    // The empty project name takes the packets of every project: both "Motor" and "Next" reach
    // this sink.
    DataService::instance()->subscribeBatchData(QString(), &sink, SLOT(onBatchDataReceived(DataPacket)));
    QString project = "Motor";
    // Converts on a foreign thread, as in use. The packet reaches the sink on this thread only
    // once waitFor handles events, so joining first is not enough.
    std::thread protocolThread([&] { XcpMasterWrapper::xcp_recv_call_back(&cycle.list, &project, nullptr, 0, 5); });
    protocolThread.join();
    ASSERT_TRUE(testsupport::waitFor([&] { return sink.packets.size() == 1; }));

    const DataPacket& packet = sink.packets[0];
    EXPECT_EQ(packet.projectName, "Motor");
    // In item order. faultCount is (0x12345A02 >> 8) & 0xFF = 0x5A = 90; overVoltage is bit 1 of
    // 0x02, so 1; signedField is the top four bits of 0x92345A02, 1001, which is -7 when signed.
    // The half-covered double gives NaN, the unregistered -1 reads as 4294967295, and the 3-byte
    // size gives 0.
    const double expected[] = {-1, 255, 7, -1234, 65535, -1, 3735928559.0, -1.5, 3.25, -5,
                               double(0xFFFFFFFFFFFFFFF0ull), NAN, 4294967295.0, 0, 90, 1, -7};
    ASSERT_EQ(packet.points.size(), int(std::size(expected)));
    // An item without a name is named after its position in the list, counted from 0.
    EXPECT_EQ(packet.points[2].name, "var_2");
    for (int i = 0; i < packet.points.size(); ++i) {
        const DataPoint& point = packet.points[i];
        // NaN compares unequal to everything, itself included, so it needs its own check.
        if (std::isnan(expected[i])) EXPECT_TRUE(std::isnan(point.value)) << point.name.toStdString();
        else EXPECT_DOUBLE_EQ(point.value, expected[i]) << point.name.toStdString();
        // All points of a cycle share one time stamp, in milliseconds since the epoch.
        EXPECT_EQ(point.time, packet.points[0].time);
    }
    EXPECT_NEAR(packet.points[0].time, double(QDateTime::currentMSecsSinceEpoch()), 60000.0);

    // Without a project record or list nothing is published: the valid cycle
    // published after them is the next packet.
    XcpMasterWrapper::xcp_recv_call_back(nullptr, &project, nullptr, 0, 5);
    XcpMasterWrapper::xcp_recv_call_back(&cycle.list, nullptr, nullptr, 0, 5);
    QString next = "Next";
    XcpMasterWrapper::xcp_recv_call_back(&cycle.list, &next, nullptr, 0, 5);
    ASSERT_TRUE(testsupport::waitFor([&] { return sink.packets.size() >= 2; }));
    EXPECT_EQ(sink.packets.size(), 2);
    EXPECT_EQ(sink.packets[1].projectName, "Next");
    // The sink is a local object, so it is unsubscribed before it goes out of scope.
    DataService::instance()->unsubscribeData(&sink);
    VariableFormatTable::publish({});
}

// The protocol thread converts and publishes cycles while the GUI thread adds,
// changes and removes registered variables. Run under ThreadSanitizer too.
TEST_F(SessionTest, ProtocolThreadReadsTheRegistrySafelyWhileItChanges)
{
    XcpMasterWrapper session;
    SuperVarManager* registry = SuperVarManager::instance();
    registry->clear();
    static const char* const names[] = {"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7"};
    _TVarNode nodes[8];
    // The nodes are plain records; zeroing clears every field that the loop does not set.
    std::memset(nodes, 0, sizeof nodes);
    QList<Item> items;
    for (int i = 0; i < 8; ++i) {
        nodes[i].name = names[i];
        nodes[i].size = 2;
        nodes[i].addr = 0x1000u + 2u * i;
        // 0xC000 is chosen because its two readings differ clearly: 49152 unsigned, and (49152 -
        // 65536) / 32768 = -0.5 as signed Q15.
        items.append({names[i], 2, bytesOf<quint16>(0xC000), 2});
    }
    CycleBuilder cycle(items);
    PacketSink sink;
    DataService::instance()->subscribeBatchData(QString(), &sink, SLOT(onBatchDataReceived(DataPacket)));

    std::atomic<bool> stop{false};
    std::atomic<int> published{0};
    QString project = "P";
    // Converts cycles without pause until told to stop. The counter goes up after each call, so
    // once the thread is joined it equals the number of cycles handed over.
    std::thread protocolThread([&] {
        while (!stop.load()) {
            XcpMasterWrapper::xcp_recv_call_back(&cycle.list, &project, nullptr, 0, 5);
            published.fetch_add(1);
        }
    });
    IqFormatConfig iq;
    iq.enabled = true;
    // Each round registers all eight variables, gives the even ones a fixed-point format, then
    // marks them invalid and removes them, as none was restored in between. The next round can
    // therefore add them again, and the reader meets every stage.
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 8; ++i) ASSERT_NE(registry->addSuperVariable({&nodes[i]}, "fake.elf"), nullptr);
        for (int i = 0; i < 8; i += 2) registry->setIqFormat(names[i], iq);
        registry->markVarsInvalidForElfFile("fake.elf");
        registry->removeUnrestoredVarsForElfFile("fake.elf");
        // Delivers the queued packets as they come, so they do not all pile up until the end.
        QCoreApplication::processEvents();
    }
    while (published.load() < 50) QCoreApplication::processEvents();
    // The flag has to be set before the join, or the thread would never finish.
    stop.store(true);
    protocolThread.join();
    // Equality, not a minimum: no cycle may be lost or doubled. The counter is final here because
    // the thread has ended.
    ASSERT_TRUE(testsupport::waitFor([&] { return sink.packets.size() == published.load(); }, 20000));
    for (const DataPacket& packet : sink.packets) {
        ASSERT_EQ(packet.points.size(), 8);
        for (const DataPoint& point : packet.points) {
            // Either unknown (49152 as acquired) or a signed Q15 value (-0.5): never a torn mix.
            EXPECT_TRUE(point.value == 49152.0 || point.value == -0.5) << point.value;
            // The raw value does not depend on the registry: it stays 49152 whether or not the
            // format was applied to the displayed value.
            EXPECT_DOUBLE_EQ(point.rawValue, 49152.0);
        }
    }
    DataService::instance()->unsubscribeData(&sink);
    registry->clear();
}

} // namespace

