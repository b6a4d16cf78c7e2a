// The watch window against the simulated target over a pseudo-terminal,
// offscreen: polled values of the simulator (negative, float, fixed point),
// typed values written and read back with peek, a group written through the
// queue, a write the target refuses stopping the run with a report of what was
// written, a silent target stopping the polling, the link going down and up,
// and the hint for an empty list going with its first row.
#include "PollRequests.h"
#include "TargetSimProcess.h"
#include "WatchTestSupport.h"
#include "elfreader/elfreader.h"
#include "foundation/Logger.h"
#include "foundation/ProgressWait.h"
#include "watch/SyncWriteQueue.h"
#include "watch/WatchWindow.h"
#include "watch/WriteVariableGroup.h"
#include "xcp/XcpMasterWrapper.h"

#include <QCheckBox>
#include <QMap>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>

using namespace watchtest;

namespace {

class WatchTargetTest : public WatchProjectFixture {
protected:
    void SetUp() override
    {
        WatchProjectFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(sim.start());
        session = manager->xcpMasterWrapper();
        ASSERT_NE(session, nullptr);
        for (const char* path :
             {"g_testS16", "g_testFloat", "g_testIq15", "g_testU8", "g_testS32", "g_testU32", "g_testDouble", "g_testU16"})
            registerVar(path);
        window = new WatchWindow;
        window->setGlobalVariableManager(&index);
        window->setProjectName("Motor");
        device.name = "Sim";
        device.port = sim.devicePath();
    }
    void TearDown() override
    {
        delete window;
        WatchProjectFixture::TearDown();
        sim.stop();
    }

    void connectDevice()
    {
        ASSERT_TRUE(manager->activateSerialDevice(device));
        ASSERT_TRUE(testsupport::waitFor([&] { return manager->isSerialDeviceConnected("Sim"); }, 15000));
        ASSERT_TRUE(testsupport::waitFor([&] { return window->isDaqConnected(); }, 5000));
    }

    QString peek(const QString& id, int size)
    {
        const QString reply = sim.command(QString("peek %1 %2").arg(SuperVarManager::instance()->getVar(id)->xcpItem.address).arg(size));
        return reply.startsWith("OK ") ? reply.mid(3).remove(' ').toLower() : reply;
    }

    void type(const QString& id, const QString& text) { window->findRow(id)->setText(3, text); }

    TargetSimProcess sim;
    XcpMasterWrapper* session = nullptr;
    WatchWindow* window = nullptr;
    SerialDeviceConfig device;
};

TEST_F(WatchTargetTest, PollingShowsTheSimulatorsValues)
{
    IqFormatConfig q15;
    q15.enabled = true;
    q15.physicalUnit = "A";
    SuperVarManager::instance()->setIqFormat("g_testIq15", q15);
    for (const char* id : {"g_testS16", "g_testFloat", "g_testIq15", "g_testU32"}) window->addVariable(id, "", "");
    window->setAutoRefreshEnabled(true);
    EXPECT_FALSE(window->isAutoRefreshEnabled()) << "not while the link is down";
    EXPECT_EQ(window->warningText(), "DAQ未连接，请先连接设备");
    connectDevice();
    window->setAutoRefreshEnabled(true);
    ASSERT_TRUE(window->isPolling());
    // Each row is filled by its own asynchronous read: wait until every one
    // has been answered, then compare them all.
    const QMap<QString, QString> expected{{"g_testIq15", "-0.500 A"},
                                          {"g_testS16", "-1234"},
                                          {"g_testFloat", "-1.5"},
                                          {"g_testU32", "3735928559"}};
    const auto allShown = [&] {
        for (auto it = expected.begin(); it != expected.end(); ++it)
            if (window->getVariableValue(it.key()) != it.value()) return false;
        return true;
    };
    testsupport::waitFor(allShown, 10000);
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(window->getVariableValue(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(window->consecutiveFailedCycles(), 0);
}

TEST_F(WatchTargetTest, TypedValuesAreWrittenAndReadBack)
{
    IqFormatConfig q15;
    q15.enabled = true;
    SuperVarManager::instance()->setIqFormat("g_testIq15", q15);
    for (const char* id : {"g_testS16", "g_testFloat", "g_testIq15", "g_testU8"}) window->addVariable(id, "", "");
    connectDevice();
    type("g_testS16", "-2");
    type("g_testFloat", "2.5");
    type("g_testIq15", "0.25");
    type("g_testU8", "300"); // refused at once: never sent as 0x2c
    EXPECT_EQ(window->writeValueCache().size(), 3);
    const QString u8Before = peek("g_testU8", 1);
    QSignalSpy processed(window->syncWriteQueue(), &SyncWriteQueue::queueProcessed);
    QMetaObject::invokeMethod(window, "onSyncWriteClicked");
    ASSERT_EQ(processed.count(), 1);
    EXPECT_EQ(processed.first().at(0).toInt(), 3);
    EXPECT_EQ(processed.first().at(1).toInt(), 0);
    EXPECT_EQ(peek("g_testS16", 2), "feff");
    EXPECT_EQ(peek("g_testFloat", 4), "00002040");
    EXPECT_EQ(peek("g_testIq15", 4), "00200000");
    EXPECT_EQ(peek("g_testU8", 1), u8Before);
    EXPECT_EQ(window->getVariableValue("g_testS16"), "-2") << "shown as the target holds it";

    // A new value typed, then the fixed-point setting changes: the value
    // means something else now and is not sent.
    type("g_testIq15", "0.5");
    IqFormatConfig q12 = q15;
    q12.qFormat = 12;
    SuperVarManager::instance()->setIqFormat("g_testIq15", q12);
    sim.command(QString("poke %1 00000000").arg(SuperVarManager::instance()->getVar("g_testIq15")->xcpItem.address));
    QMetaObject::invokeMethod(window, "onSyncWriteClicked");
    EXPECT_EQ(peek("g_testIq15", 4), "00000000");
    EXPECT_TRUE(window->warningText().contains("g_testIq15")) << window->warningText().toStdString();
}

// A value the variable cannot hold is refused where the user sees it, and
// the next "同步写入" reports it beside what it wrote: the writes' own state
// changes and their success no longer wipe the refusal away.
TEST_F(WatchTargetTest, ARefusedValueIsReportedWithTheNextSyncWrite)
{
    window->addVariable("g_testU16", "", "");
    window->addVariable("g_testS16", "", "");
    connectDevice();
    const QString before = peek("g_testU16", 2);
    type("g_testU16", "70000");
    EXPECT_TRUE(window->isWarningShown());
    EXPECT_TRUE(window->warningText().startsWith("写入值被拒绝: g_testU16")) << window->warningText().toStdString();
    type("g_testS16", "-2");
    ASSERT_EQ(window->writeValueCache().size(), 1);

    QSignalSpy processed(window->syncWriteQueue(), &SyncWriteQueue::queueProcessed);
    QMetaObject::invokeMethod(window, "onSyncWriteClicked");
    ASSERT_TRUE(processed.count() == 1 || processed.wait(10000));
    EXPECT_EQ(peek("g_testS16", 2), "feff") << "the value that fits was written";
    EXPECT_EQ(peek("g_testU16", 2), before) << "the refused one was not";
    EXPECT_TRUE(window->isWarningShown());
    EXPECT_TRUE(window->warningText().contains("未写入（已拒绝）")) << window->warningText().toStdString();
    EXPECT_TRUE(window->warningText().contains("g_testU16（值 70000 超出")) << window->warningText().toStdString();

    // Reported once; a corrected value is written and nothing is left over.
    type("g_testU16", "7");
    QMetaObject::invokeMethod(window, "onSyncWriteClicked");
    ASSERT_TRUE(processed.count() == 2 || processed.wait(10000));
    EXPECT_EQ(peek("g_testU16", 2), "0700");
    EXPECT_FALSE(window->isWarningShown() && window->warningText().contains("70000"));
}

// A variable wider than one command carries is written whole, in the
// commands the link takes, and shown as the target holds it.
TEST_F(WatchTargetTest, AVariableWiderThanOneCommandIsWrittenWhole)
{
    window->addVariable("g_testDouble", "", "");
    connectDevice();
    ASSERT_EQ(peek("g_testDouble", 8), "0000000000000a40"); // 3.25
    type("g_testDouble", "1.5");
    ASSERT_EQ(window->writeValueCache().size(), 1);
    QMetaObject::invokeMethod(window, "onSyncWriteClicked");
    const SyncWriteReport report = window->syncWriteQueue()->lastReport();
    EXPECT_EQ(report.failCount, 0) << report.summary().toStdString();
    EXPECT_EQ(report.successCount, 1);
    EXPECT_EQ(peek("g_testDouble", 8), "000000000000f83f");
    EXPECT_EQ(window->getVariableValue("g_testDouble"), "1.5");
}

TEST_F(WatchTargetTest, GroupIsWrittenThroughTheQueue)
{
    IqFormatConfig q15;
    q15.enabled = true;
    SuperVarManager::instance()->setIqFormat("g_testIq15", q15);
    for (const char* id : {"g_testIq15", "g_testU8", "g_testS32"}) window->addVariable(id, "", "");
    connectDevice();
    const QString s32Before = peek("g_testS32", 4);
    window->loadWriteVariableGroupsConfig(
        {{{"name", "Cal"},
          {"variables", QStringList{"g_testIq15", "g_testU8", "g_testS32", "g_absent"}},
          {"writeValues", QVariantMap{{"g_testIq15", 0.5}, {"g_testU8", 7}, {"g_absent", 1}}}}});
    window->groupTree()->setCurrentItem(window->groupTree()->topLevelItem(0)->child(1));
    QSignalSpy processed(window->syncWriteQueue(), &SyncWriteQueue::queueProcessed);
    QMetaObject::invokeMethod(window, "onSyncWriteGroupClicked");
    ASSERT_EQ(processed.count(), 1);
    EXPECT_EQ(processed.first().at(0).toInt(), 2);
    EXPECT_EQ(peek("g_testIq15", 4), "00400000");
    EXPECT_EQ(peek("g_testU8", 1), "07");
    EXPECT_EQ(peek("g_testS32", 4), s32Before) << "a member without a value is not written as 0";
    EXPECT_TRUE(window->warningText().contains("g_testS32"));
    EXPECT_TRUE(window->warningText().contains("g_absent"));
}

TEST_F(WatchTargetTest, RefusedWriteStopsTheRunAndTheReportNamesWhatWasWritten)
{
    for (const char* id : {"g_testS16", "g_testS32", "g_testU8"}) window->addVariable(id, "", "");
    connectDevice();
    const QString s32Before = peek("g_testS32", 4);
    const QString u8Before = peek("g_testU8", 1);
    type("g_testS16", "100");
    type("g_testS32", "200");
    type("g_testU8", "3");
    // The target starts refusing writes right after the first one succeeded.
    // The queue holds no lock while it tells of a write: a listener may ask it.
    int pendingSeen = -1;
    QObject::connect(window->syncWriteQueue(), &SyncWriteQueue::writeCompleted, window,
                     [this, &pendingSeen](const QString&, const QString&, bool ok) {
                         pendingSeen = window->syncWriteQueue()->queueSize();
                         if (ok) sim.command("err F0 24");
                     });
    ModalCloser closer;
    QMetaObject::invokeMethod(window, "onSyncWriteClicked");
    const SyncWriteReport report = window->syncWriteQueue()->lastReport();
    EXPECT_EQ(pendingSeen, 0);
    EXPECT_EQ(report.successCount, 1);
    EXPECT_EQ(report.failCount, 1);
    ASSERT_EQ(report.written.size(), 1);
    EXPECT_TRUE(report.written[0].startsWith("g_testS16"));
    EXPECT_TRUE(report.failed.startsWith("g_testS32"));
    ASSERT_EQ(report.notAttempted.size(), 1);
    EXPECT_TRUE(report.notAttempted[0].startsWith("g_testU8"));
    EXPECT_EQ(report.notRestored.size(), 1) << "the target refuses the restore as well";
    ASSERT_TRUE(testsupport::waitFor([&] { return !closer.texts.isEmpty(); }, 5000));
    EXPECT_TRUE(closer.texts[0].contains("已写入: g_testS16"));
    EXPECT_TRUE(closer.texts[0].contains("未写入: g_testU8"));
    EXPECT_TRUE(window->warningText().contains("失败: g_testS32"));
    sim.command("err off");
    EXPECT_EQ(peek("g_testS16", 2), "6400");
    EXPECT_EQ(peek("g_testS32", 4), s32Before);
    EXPECT_EQ(peek("g_testU8", 1), u8Before);
}

TEST_F(WatchTargetTest, FailedRunPutsBackWhatItWrote)
{
    window->addVariable("g_testS16", "", "");
    connectDevice();
    const QString before = peek("g_testS16", 2);
    SyncWriteQueue queue;
    SyncWriteItem good;
    good.name = "g_testS16";
    good.address = addressTextOf("g_testS16");
    good.value = 77;
    good.size = 2;
    good.encoding = WriteEncoding::Signed;
    queue.enqueueWrite(good);
    SyncWriteItem outside = good;
    outside.name = "outside";
    outside.address = "0x00000010"; // no memory there: the target denies the write
    queue.enqueueWrite(outside);
    queue.processQueue();
    const SyncWriteReport report = queue.lastReport();
    EXPECT_EQ(report.failCount, 1);
    EXPECT_EQ(report.restored.size(), 1) << report.summary().toStdString();
    EXPECT_EQ(peek("g_testS16", 2), before);
}

TEST_F(WatchTargetTest, SilentTargetCountsFailedCyclesAndStopsPolling)
{
    window->addVariable("g_testS16", "", "");
    window->addVariable("g_testU8", "", "");
    connectDevice();
    window->setAutoRefreshEnabled(true);
    ASSERT_TRUE(testsupport::waitFor([&] { return window->getVariableValue("g_testS16") == "-1234"; }, 10000));
    sim.command("drop 100000");
    ASSERT_TRUE(testsupport::waitFor([&] { return window->consecutiveFailedCycles() >= 1; }, 15000))
        << "an unanswered cycle counts as failed";
    ASSERT_TRUE(testsupport::waitFor([&] { return !window->isAutoRefreshEnabled(); }, 30000));
    EXPECT_FALSE(window->isPolling());
    if (session->isConnected()) {
        EXPECT_EQ(window->warningText(), "自动刷新已停止：连续3次读取失败");
    }
    // The target answers nothing any more: the link check drops the link.
    // The records of the reads that were never answered are freed when the
    // library gives each read up (its time-out, the link dropped with the
    // reads queued), with no later answer needed: they leaked when none came.
    ASSERT_TRUE(testsupport::waitFor([&] { return !session->isConnected(); }, 30000)) << "the loss was not found";
    EXPECT_TRUE(testsupport::waitFor([] { return pollrequests::outstanding() == 0; }, 5000))
        << pollrequests::outstanding() << " records left";
    sim.command("drop 0");
    connectDevice();
    QMetaObject::invokeMethod(window, "onManualRefreshClicked");
    EXPECT_TRUE(testsupport::waitFor([&] { return window->getVariableValue("g_testS16") == "-1234"; }, 10000));
    EXPECT_TRUE(testsupport::waitFor([] { return pollrequests::outstanding() == 0; }, 10000))
        << pollrequests::outstanding() << " records left";
}

// A polling pass waits for its reads from the last sign of progress, not
// from when it began: answers that keep coming, each a little late, take the
// pass together well past its time-out without failing it; a target that
// answers nothing lets the wait expire and the pass counts as failed.
TEST_F(WatchTargetTest, APollingPassWaitsFromItsLastAnswer)
{
    const QStringList ids{"g_testS16", "g_testU8", "g_testS32", "g_testU32", "g_testU16", "g_testFloat"};
    for (const QString& id : ids) window->addVariable(id, "", "");
    connectDevice();
    window->setAutoRefreshEnabled(true);
    ASSERT_TRUE(testsupport::waitFor([&] { return window->getVariableValue("g_testS16") == "-1234"; }, 10000));
    ProgressWait* wait = window->pollCycleWait();
    ASSERT_NE(wait, nullptr);
    QSignalSpy expired(wait, &ProgressWait::expired);

    // Every answer 300 ms late: a pass of six reads takes about 1.8 s, over
    // its 1 s time-out, and each answer comes within it.
    wait->setTimeoutMs(1000);
    ASSERT_EQ(sim.command("delay 300"), "OK");
    const quint32 address = SuperVarManager::instance()->getVar("g_testS16")->xcpItem.address;
    ASSERT_EQ(sim.command(QString("poke %1 3930").arg(address)), "OK");
    ASSERT_TRUE(testsupport::waitFor([&] { return window->getVariableValue("g_testS16") == "12345"; }, 20000));
    // One more whole pass after the one that read the new value.
    ASSERT_EQ(sim.command(QString("poke %1 2efb").arg(address)), "OK");
    ASSERT_TRUE(testsupport::waitFor([&] { return window->getVariableValue("g_testS16") == "-1234"; }, 20000));
    EXPECT_EQ(expired.count(), 0) << "a wait that answers kept feeding expired";
    EXPECT_EQ(window->consecutiveFailedCycles(), 0);
    EXPECT_TRUE(window->isAutoRefreshEnabled());

    // Answers later than the time-out: nothing arrives within it, the wait
    // expires and the pass is counted failed (before the library gives the
    // reads up, 1 s after each was sent).
    wait->setTimeoutMs(400);
    ASSERT_EQ(sim.command("delay 3000"), "OK");
    EXPECT_TRUE(testsupport::waitFor([&] { return expired.count() > 0; }, 15000)) << "the wait never expired";
    EXPECT_TRUE(testsupport::waitFor([&] { return window->consecutiveFailedCycles() >= 1; }, 5000));
    window->setAutoRefreshEnabled(false);
    sim.command("delay 0");
}

// A structure row is shown as "{...}" and reads nothing: a list of structures
// alone has no reads that could fail, so its polling never stops (a failing
// list stops before its fourth pass, as the test above shows).
TEST_F(WatchTargetTest, AListOfStructuresAloneKeepsPolling)
{
    SuperVarNode* motor = registerVar("g_motor");
    ASSERT_NE(motor, nullptr);
    ASSERT_TRUE(motor->isComplex());
    window->addVariable("g_motor", "", "");
    connectDevice();
    QTreeWidgetItem* row = window->findRow("g_motor");
    ASSERT_NE(row, nullptr);
    window->setAutoRefreshEnabled(true);
    // The window learns of the connection by a queued report.
    ASSERT_TRUE(testsupport::waitFor([&] { return window->isPolling(); }, 10000));
    for (int pass = 0; pass < 5; ++pass) {
        row->setText(1, QString());
        ASSERT_TRUE(testsupport::waitFor([&] { return row->text(1) == "{...}"; }, 10000)) << "pass " << pass;
    }
    EXPECT_TRUE(window->isPolling());
    EXPECT_TRUE(window->isAutoRefreshEnabled());
    EXPECT_EQ(window->consecutiveFailedCycles(), 0);
    EXPECT_FALSE(window->warningText().contains("自动刷新已停止"));
}

// 8-byte variables are polled whole, in the reads the link carries, and
// shown exactly: a 64-bit integer with every digit, a double as it reads back.
TEST_F(WatchTargetTest, EightByteVariablesArePolledWhole)
{
    registerVar("g_testU64");
    registerVar("g_testS64");
    for (const char* id : {"g_testDouble", "g_testU64", "g_testS64"}) window->addVariable(id, "", "");
    connectDevice();
    window->setAutoRefreshEnabled(true);
    ASSERT_TRUE(window->isPolling());
    ASSERT_TRUE(testsupport::waitFor([&] {
        return window->getVariableValue("g_testDouble") == "3.25"
               && window->getVariableValue("g_testU64") == "81985529216486895"
               && window->getVariableValue("g_testS64") == "-5";
    }, 10000)) << window->getVariableValue("g_testU64").toStdString();
    EXPECT_TRUE(window->isPolling());
    EXPECT_EQ(window->consecutiveFailedCycles(), 0);
}

// Resolving an address through a pointer waits for the pointer's read in a
// nested event loop. A row removed meanwhile, here the one whose pointer is
// being read, is never touched again, and the run goes on with the others.
TEST_F(WatchTargetTest, ARowRemovedWhileItsPointerIsReadIsNotTouched)
{
    const QStringList paths{"g_pMotor->idq.q", "g_pMotor->idq.d"};
    for (const QString& path : paths) {
        registerVar(path);
        window->addVariable(path, "", "");
    }
    connectDevice();
    const quint32 expected =
        SuperVarManager::instance()->resolveStaticAddress("g_motor.idq.d", elfPath, &index).toUInt(nullptr, 16);
    ASSERT_NE(expected, 0u);
    const QList<QTreeWidgetItem*> rows{window->findRow(paths[0]), window->findRow(paths[1])};
    // The first event the run lets through (its progress) queues the removal
    // for the next one: the wait for the first pointer read.
    QTimer::singleShot(0, window, [this, paths] {
        QTimer::singleShot(0, window, [this, paths] { window->removeVariable(window->getVariableIndex(paths[0])); });
    });
    ModalCloser closer;
    window->onGetVariableAddress(rows);
    EXPECT_EQ(window->variableCount(), 1);
    EXPECT_EQ(window->findRow(paths[0]), nullptr);
    EXPECT_EQ(window->getVariableAddress(paths[1]).toUInt(nullptr, 16), expected);
    ASSERT_TRUE(testsupport::waitFor([&] { return !closer.texts.isEmpty(); }, 5000));
    EXPECT_TRUE(closer.texts[0].contains("批量获取地址完成")) << closer.texts[0].toStdString();
}

// A pointer whose first read gets no answer: its row says why and stays
// closed; the next expansion reads it again and shows the members' values.
// 获取地址 of a pointer path whose read the target refuses says why too.
TEST_F(WatchTargetTest, APointerReadThatFailsIsSaidAndTriedAgain)
{
    registerVar("g_pMotor");
    window->addVariable("g_pMotor", "", "");
    connectDevice();
    QTreeWidgetItem* row = window->findRow("g_pMotor");
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(sim.command("drop 1"), "OK");
    row->setExpanded(true);
    EXPECT_FALSE(row->isExpanded());
    EXPECT_TRUE(window->warningText().contains("无法展开 g_pMotor")) << window->warningText().toStdString();
    EXPECT_TRUE(window->warningText().contains("没有应答")) << window->warningText().toStdString();

    row->setExpanded(true);
    ASSERT_TRUE(row->isExpanded());
    QTreeWidgetItem* pairs = nullptr;
    QTreeWidgetItem* params = window->findRow("g_pMotor->params");
    ASSERT_NE(params, nullptr);
    params->setExpanded(true);
    pairs = window->findRow("g_pMotor->params.polePairs");
    ASSERT_NE(pairs, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return pairs->text(1) == "4"; }, 10000)) << pairs->text(1).toStdString();

    const QString path = "g_pMotor->theta";
    registerVar(path);
    window->addVariable(path, "", "");
    // The pointer is read again (its value known from the expansion is forgotten).
    for (_TVarNode* node : SuperVarManager::instance()->getVar(path)->nodePath) node->val = 0;
    ASSERT_EQ(sim.command("err F4 24"), "OK");
    ModalCloser closer;
    window->onGetVariableAddress({window->findRow(path)});
    ASSERT_EQ(sim.command("err off"), "OK");
    ASSERT_TRUE(testsupport::waitFor([&] { return !closer.texts.isEmpty(); }, 5000));
    EXPECT_TRUE(closer.texts[0].contains(path)) << closer.texts[0].toStdString();
    EXPECT_TRUE(closer.texts[0].contains("0x24")) << closer.texts[0].toStdString();
}

// While the project is in Recorder mode the target's recorder owns the link:
// polling pauses with a notice, and comes back when the mode is left.
TEST_F(WatchTargetTest, RecorderModePausesPollingUntilItIsLeft)
{
    window->addVariable("g_testS16", "", "");
    connectDevice();
    window->setAutoRefreshEnabled(true);
    ASSERT_TRUE(testsupport::waitFor([&] { return window->getVariableValue("g_testS16") == "-1234"; }, 10000));

    emit project->acquisitionModeChanged(AcquisitionMode::Watch, AcquisitionMode::Recorder);
    EXPECT_FALSE(window->isPolling());
    EXPECT_FALSE(window->isAutoRefreshEnabled());
    EXPECT_FALSE(window->variableTree()->isEnabled());
    EXPECT_EQ(window->getVariableValue("g_testS16"), "--");
    EXPECT_EQ(window->warningText(), "⚠️ Recorder 模式运行中，Watch 窗口暂停刷新");

    sim.command(QString("poke %1 0900").arg(SuperVarManager::instance()->getVar("g_testS16")->xcpItem.address));
    emit project->acquisitionModeChanged(AcquisitionMode::Recorder, AcquisitionMode::Watch);
    EXPECT_TRUE(window->isAutoRefreshEnabled());
    EXPECT_TRUE(window->variableTree()->isEnabled());
    ASSERT_TRUE(testsupport::waitFor([&] { return window->getVariableValue("g_testS16") == "9"; }, 10000));
}

TEST_F(WatchTargetTest, LinkGoingDownAndUp)
{
    window->addVariable("g_testS16", "", "");
    connectDevice();
    window->setAutoRefreshEnabled(true);
    ASSERT_TRUE(testsupport::waitFor([&] { return window->getVariableValue("g_testS16") == "-1234"; }, 10000));
    ASSERT_TRUE(manager->disconnectSerialDevice("Sim"));
    ASSERT_TRUE(testsupport::waitFor([&] { return !window->isAutoRefreshEnabled(); }, 10000));
    EXPECT_FALSE(window->isPolling());
    QMetaObject::invokeMethod(window, "onManualRefreshClicked");
    EXPECT_EQ(window->warningText(), "DAQ未连接，请先连接设备");

    sim.command(QString("poke %1 0900").arg(SuperVarManager::instance()->getVar("g_testS16")->xcpItem.address));
    connectDevice();
    EXPECT_FALSE(window->isPolling()) << "connecting does not start polling by itself";
    window->setAutoRefreshEnabled(true);
    ASSERT_TRUE(testsupport::waitFor([&] { return window->getVariableValue("g_testS16") == "9"; }, 10000));
}

// The hint an empty list gets on connecting goes with the first row added,
// and a hint of another kind stays.
TEST_F(WatchTargetTest, TheHintForAnEmptyListGoesWithItsFirstRow)
{
    connectDevice();
    ASSERT_TRUE(window->isWarningShown());
    ASSERT_EQ(window->warningText(), "请添加变量到 Watch 窗口");
    window->addVariable("g_testS16", "", "");
    EXPECT_FALSE(window->isWarningShown()) << window->warningText().toStdString();
    ASSERT_TRUE(manager->disconnectSerialDevice("Sim"));
    ASSERT_TRUE(testsupport::waitFor([&] { return !window->isDaqConnected(); }, 10000));
    QMetaObject::invokeMethod(window, "onManualRefreshClicked");
    ASSERT_EQ(window->warningText(), "DAQ未连接，请先连接设备");
    window->addVariable("g_testFloat", "", "");
    EXPECT_TRUE(window->isWarningShown());
    EXPECT_EQ(window->warningText(), "DAQ未连接，请先连接设备");
}

// Members of a watched structure and elements of a watched array, read from
// the target: each is decoded by its own type (float, a signed fixed-point
// typedef, int16 elements, a plain char) and labelled by name or "[index]".
class WatchMemberTest : public WatchTargetTest {
protected:
    // Expands the row and returns it; the member rows are made on expansion.
    QTreeWidgetItem* expand(const QString& id)
    {
        QTreeWidgetItem* row = window->findRow(id);
        EXPECT_NE(row, nullptr) << id.toStdString();
        if (row) row->setExpanded(true);
        return row;
    }
    quint32 addressOf(const QString& path)
    {
        return SuperVarManager::instance()->resolveStaticAddress(path, elfPath, &index).toUInt(nullptr, 16);
    }
    void poke(const QString& path, const QString& hex)
    {
        ASSERT_EQ(sim.command(QString("poke %1 %2").arg(addressOf(path)).arg(hex)), "OK") << path.toStdString();
    }
    QString peekAt(const QString& path, int size)
    {
        const QString reply = sim.command(QString("peek %1 %2").arg(addressOf(path)).arg(size));
        return reply.startsWith("OK ") ? reply.mid(3).remove(' ').toLower() : reply;
    }
    QString shown(const QString& id) const
    {
        const QTreeWidgetItem* row = window->findRow(id);
        return row ? row->text(1) : QStringLiteral("<no row>");
    }
    // Waits until every row shows its expected text; false after the deadline.
    bool showsAll(const QMap<QString, QString>& expected)
    {
        return testsupport::waitFor(
            [&] {
                for (auto it = expected.begin(); it != expected.end(); ++it)
                    if (shown(it.key()) != it.value()) return false;
                return true;
            },
            10000);
    }
    void openStructures()
    {
        for (const char* id : {"g_motor", "g_elfBuildId"}) {
            ASSERT_NE(registerVar(id), nullptr);
            window->addVariable(id, "", "");
        }
        // The control loop stands still: the members keep the values poked into them.
        ASSERT_EQ(sim.command("freeze on"), "OK");
        connectDevice();
        expand("g_motor");
        expand("g_motor.pi");
        expand("g_motor.pi[1]");
        expand("g_motor.adcRaw");
        expand("g_motor.params");
        expand("g_elfBuildId");
    }
};

TEST_F(WatchMemberTest, MembersAndElementsShowTheirOwnTypesValues)
{
    openStructures();
    QTreeWidgetItem* pi = window->findRow("g_motor.pi");
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(pi->childCount(), 2);
    EXPECT_EQ(pi->child(0)->text(0), "[0]");
    EXPECT_EQ(pi->child(1)->text(0), "[1]");
    EXPECT_EQ(window->findRow("g_elfBuildId")->child(3)->text(0), "[3]");

    poke("g_motor.iqIq15", "a098fdff");    // -157536, an int32 typedef
    poke("g_motor.adcRaw[1]", "fbff");     // -5, int16_t
    poke("g_motor.adcRaw[2]", "0008");     // 2048
    poke("g_elfBuildId[0]", "fb");         // -5, plain char
    window->setAutoRefreshEnabled(true);
    const QMap<QString, QString> expected{{"g_motor.pi[1].kp", "1.2"},
                                          {"g_motor.params.rs", "0.5"},
                                          {"g_motor.iqIq15", "-157536"},
                                          {"g_motor.adcRaw[1]", "-5"},
                                          {"g_motor.adcRaw[2]", "2048"},
                                          {"g_elfBuildId[0]", "-5"}};
    showsAll(expected);
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(shown(it.key()), it.value()) << it.key().toStdString();
}

// A member's address is confirmed through the ELF's type tree (base address
// plus member offset) and the member is written like a variable; a plain
// char takes back the negative value it shows.
TEST_F(WatchMemberTest, MembersAndElementsAreWrittenAtTheirConfirmedAddresses)
{
    openStructures();
    const QString kpBefore = peekAt("g_motor.pi[0].kp", 4);
    poke("g_motor.adcRaw[0]", "0008"); // 2048
    type("g_motor.pi[1].kp", "2.5");
    type("g_motor.adcRaw[2]", "-7");
    type("g_elfBuildId[1]", "-5");
    type("g_motor.adcRaw[0]", "40000"); // refused at once: outside int16
    EXPECT_TRUE(window->warningText().contains("g_motor.adcRaw[0]")) << window->warningText().toStdString();
    ASSERT_EQ(window->writeValueCache().size(), 3) << window->warningText().toStdString();
    QSignalSpy processed(window->syncWriteQueue(), &SyncWriteQueue::queueProcessed);
    QMetaObject::invokeMethod(window, "onSyncWriteClicked");
    ASSERT_TRUE(testsupport::waitFor([&] { return processed.count() == 1; }, 10000));
    EXPECT_EQ(processed.first().at(0).toInt(), 3) << window->warningText().toStdString();
    EXPECT_EQ(processed.first().at(1).toInt(), 0);
    EXPECT_EQ(peekAt("g_motor.pi[1].kp", 4), "00002040");
    EXPECT_EQ(peekAt("g_motor.adcRaw[2]", 2), "f9ff");
    EXPECT_EQ(peekAt("g_elfBuildId[1]", 1), "fb");
    EXPECT_EQ(peekAt("g_motor.adcRaw[0]", 2), "0008") << "2048, untouched";
    EXPECT_EQ(peekAt("g_motor.pi[0].kp", 4), kpBefore) << "the neighbour element is untouched";
}

// After the link is lost the last values stay, marked as read before the
// loss; the next value read clears the mark. Once through a disconnect and a
// new connection, then with the target gone from the line.
TEST_F(WatchMemberTest, ValuesAreMarkedStaleWhenTheLinkIsLost)
{
    window->addVariable("g_testS16", "", "");
    openStructures();
    const auto pollUntilShown = [&] {
        window->setAutoRefreshEnabled(true);
        return showsAll({{"g_testS16", "-1234"}, {"g_motor.pi[1].kp", "1.2"}});
    };
    // A read that failed before the loss was seen shows "--", not a value.
    const auto expectStale = [&](const char* when) {
        for (const char* id : {"g_testS16", "g_motor.pi[1].kp"}) {
            const QTreeWidgetItem* row = window->findRow(id);
            if (row->text(1) == "--") continue;
            EXPECT_TRUE(window->isValueStale(id)) << when << ": " << id;
            EXPECT_EQ(row->toolTip(1), QString::fromUtf8(WatchWindow::STALE_VALUE_TIP)) << when << ": " << id;
            EXPECT_NE(row->foreground(1).color(), QColor(Qt::black)) << when << ": " << id << " is greyed";
            EXPECT_FALSE(row->text(1).isEmpty()) << when << ": " << id << " keeps its last value";
        }
    };
    ASSERT_TRUE(pollUntilShown()) << shown("g_testS16").toStdString() << " / " << shown("g_motor.pi[1].kp").toStdString();
    EXPECT_FALSE(window->isValueStale("g_testS16")) << "fresh while the link is up";
    EXPECT_FALSE(window->isValueStale("g_motor.pi[1].kp"));

    ASSERT_TRUE(manager->disconnectSerialDevice("Sim"));
    ASSERT_TRUE(testsupport::waitFor([&] { return window->isValueStale("g_testS16"); }, 10000));
    expectStale("disconnected");
    connectDevice();
    ASSERT_TRUE(pollUntilShown());
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return !window->isValueStale("g_motor.pi[1].kp") && !window->isValueStale("g_testS16"); }, 10000));
    EXPECT_EQ(window->findRow("g_testS16")->toolTip(1), QString());

    sim.stop(); // the target leaves the line
    ASSERT_TRUE(testsupport::waitFor([&] { return !session->isConnected(); }, 30000)) << "the loss is not seen";
    ASSERT_TRUE(testsupport::waitFor([&] { return window->isValueStale("g_testS16"); }, 5000));
    expectStale("link lost");
}

} // namespace
