// Address resolution of project variables reached through pointers, against
// the simulated target over a pseudo-terminal: one variable from its menu,
// all pending ones with the progress dialog (also cancelled), and the ELF
// file closed or rebuilt while the resolution waits for the target.
#include "ExplorerTestSupport.h"

#include "TargetSimProcess.h"
#include "TestSupport.h"
#include "explorer/VariableItemHelper.h"
#include "elfreader/elfreader.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "xcp/SuperVarManager.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QTimer>

#include <functional>
#include <memory>

using namespace explorertest;

namespace {

const QString POLE_PAIRS = QStringLiteral("g_pMotor->params.polePairs");
const QString PHASE_A = QStringLiteral("g_pMotor->iabc.a");

// Runs `action` from the event loop as soon as a log line with `text` is
// written (once): the moment the target has the request, however long the
// menu and the dialogs before it took.
void whenLogged(QObject* context, const QString& text, std::function<void()> action)
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(Logger::instance(), &Logger::messageLogged, context,
                                   [context, text, connection, action](const QString& line) {
                                       if (!line.contains(text)) return;
                                       QObject::disconnect(*connection);
                                       QTimer::singleShot(0, context, action);
                                   });
}

class TargetTest : public ExplorerFixture {
protected:
    void SetUp() override
    {
        ExplorerFixture::SetUp();
        ASSERT_TRUE(sim.start());
        ASSERT_TRUE(copyOver(simulatorElf(), elfPath));
        newWorkspace();
        ASSERT_NE(makeProject("Motor"), nullptr);
        explorer->setSelectedProject("Motor");
        file = loadElf(elfPath, {"g_pMotor", "g_motor"});
        ASSERT_NE(file, nullptr);
        QStandardItem* pointer = child(file, "g_pMotor");
        expand(pointer);
        for (const char* member : {"params", "iabc"}) expand(child(pointer, member));
        addThroughMenu(child(child(pointer, "params"), "polePairs"), "添加到工程");
        addThroughMenu(child(child(pointer, "iabc"), "a"), "添加到工程");
        ASSERT_NE(projectVariable("Motor", POLE_PAIRS), nullptr);
        EXPECT_EQ(registeredAddress(POLE_PAIRS), 0u) << "behind a pointer: unknown until read";
    }

    void TearDown() override
    {
        ExplorerFixture::TearDown();
        sim.stop();
    }

    void connectTarget()
    {
        SerialDeviceConfig device;
        device.name = "Sim";
        device.port = sim.devicePath();
        ASSERT_TRUE(ProjectManager::instance()->activateSerialDevice(device));
        ASSERT_TRUE(testsupport::waitFor([] { return ProjectManager::instance()->isSerialDeviceConnected("Sim"); }, 15000));
    }

    // Where a member of g_motor lies, as the target itself reports g_motor
    // and the ELF file the offset within it.
    quint32 expectedAddress(const char* group, const char* member)
    {
        const QStringList reply = sim.command("sym g_motor").split(' ');
        EXPECT_EQ(reply.value(0), "OK");
        QStandardItem* motor = child(file, "g_motor");
        expand(motor);
        expand(child(motor, group));
        const quint32 base = VariableItemHelper::getVarNodePtr(motor)->addr;
        const quint32 offset = VariableItemHelper::getVarNodePtr(child(child(motor, group), member))->addr - base;
        return reply.value(1).toUInt(nullptr, 16) + offset;
    }

    TargetSimProcess sim;
    QStandardItem* file = nullptr;
};

TEST_F(TargetTest, APointerReachedMemberIsResolvedFromItsMenu)
{
    // Without a link nothing is read.
    LogCapture log;
    driver->chooseMenu("获取地址");
    rightClick(projectVariable("Motor", POLE_PAIRS));
    EXPECT_TRUE(log.contains("[ResourceExplorer] handleGetVariableAddress: XCP not connected"));

    connectTarget();
    QSignalSpy resolved(SuperVarManager::instance(), &SuperVarManager::addressResolved);
    driver->chooseMenu("获取地址");
    rightClick(projectVariable("Motor", POLE_PAIRS));
    const quint32 expected = expectedAddress("params", "polePairs");
    EXPECT_EQ(registeredAddress(POLE_PAIRS), expected);
    ASSERT_EQ(resolved.count(), 1);
    EXPECT_EQ(resolved.at(0).at(0).toString(), POLE_PAIRS);
    EXPECT_EQ(resolved.at(0).at(1).toUInt(), expected);
    EXPECT_EQ(QApplication::clipboard()->text(), QString("0x%1").arg(expected, 8, 16, QChar('0')));
    // The target agrees: the bytes there are the firmware's pole pairs.
    const QString bytes = sim.command(QString("peek 0x%1 2").arg(expected, 0, 16));
    EXPECT_EQ(bytes, "OK 0400");
}

TEST_F(TargetTest, AllPendingAddressesAreResolvedWithProgressAndCanBeCancelled)
{
    connectTarget();
    // Cancelled while the first variable waits: that one's outcome alone.
    ASSERT_EQ(sim.command("delay 300"), "OK");
    driver->onProgress = [](QWidget* progress) {
        QTimer::singleShot(50, progress, [progress] { static_cast<QProgressDialog*>(progress)->cancel(); });
    };
    driver->chooseMenu("获取全部地址");
    driver->answerBox(QMessageBox::Ok);
    rightClick(variablesRoot("Motor"));
    EXPECT_EQ(driver->shown.last(), "批量获取地址|批量地址解析完成！\n\n成功: 1\n失败: 0\nNULL指针: 0");

    driver->onProgress = nullptr;
    ASSERT_EQ(sim.command("delay 0"), "OK");
    driver->chooseMenu("获取全部地址");
    driver->answerBox(QMessageBox::Ok);
    rightClick(variablesRoot("Motor"));
    EXPECT_EQ(driver->shown.last(), "批量获取地址|批量地址解析完成！\n\n成功: 1\n失败: 0\nNULL指针: 0")
        << "the one left";
    EXPECT_EQ(registeredAddress(POLE_PAIRS), expectedAddress("params", "polePairs"));
    EXPECT_EQ(registeredAddress(PHASE_A), expectedAddress("iabc", "a"));

    driver->chooseMenu("获取全部地址");
    driver->answerBox(QMessageBox::Ok);
    rightClick(variablesRoot("Motor"));
    EXPECT_EQ(driver->shown.last(), "获取地址|所有变量地址已解析完成，没有待解析的变量。");
}

// The user deletes the project variable while its address is read from the
// target. The registered variable outlives its project node (other windows
// may hold it), so the answer still goes to it, found again by its id; the
// deleted node is never touched.
TEST_F(TargetTest, AProjectVariableDeletedDuringTheWaitIsNotTouched)
{
    connectTarget();
    QSignalSpy resolved(SuperVarManager::instance(), &SuperVarManager::addressResolved);
    LogCapture log;
    ASSERT_EQ(sim.command("delay 800"), "OK");
    // Deleted as soon as the read of the pointer has gone out.
    bool deletedDuringWait = false;
    whenLogged(explorer.get(), "Requesting pointer value", [&] {
        const bool pending = !log.contains("Got pointer value");
        deletedDuringWait = explorer->deleteVariableFromProject(projectVariable("Motor", POLE_PAIRS)) && pending;
    });
    driver->chooseMenu("获取地址");
    driver->answerBox(QMessageBox::Yes);
    rightClick(projectVariable("Motor", POLE_PAIRS));
    EXPECT_TRUE(deletedDuringWait) << "the variable went while the read was pending";
    EXPECT_TRUE(log.contains("Got pointer value")) << "the answer did come";
    EXPECT_EQ(projectVariable("Motor", POLE_PAIRS), nullptr);
    EXPECT_TRUE(record("Motor", POLE_PAIRS).isEmpty());
    EXPECT_FALSE(SuperVarManager::instance()->isVarInProject(POLE_PAIRS, "Motor"));
    ASSERT_EQ(resolved.count(), 1);
    EXPECT_EQ(registeredAddress(POLE_PAIRS), expectedAddress("params", "polePairs"));
    EXPECT_NE(VariableItemHelper::getSuperVarNodePtr(projectVariable("Motor", PHASE_A)), nullptr) << "the other stays";
}

// The resolution waits for the target in a local event loop; meanwhile the
// user closes the ELF file (or it is reloaded after a download). The result
// then belongs to nothing and is dropped; nothing reads the released parse.
TEST_F(TargetTest, TheElfFileClosedOrRebuiltDuringTheWaitDropsTheResult)
{
    connectTarget();
    QSignalSpy resolved(SuperVarManager::instance(), &SuperVarManager::addressResolved);
    LogCapture log;
    QApplication::clipboard()->setText("untouched");
    ASSERT_EQ(sim.command("delay 800"), "OK");
    bool closedDuringWait = false;
    whenLogged(explorer.get(), "Requesting pointer value", [&] {
        closedDuringWait = !log.contains("Got pointer value");
        explorer->closeElfFileForItem(elfNode(elfPath));
    });
    driver->chooseMenu("获取地址");
    rightClick(projectVariable("Motor", POLE_PAIRS));
    EXPECT_TRUE(closedDuringWait) << "the file went while the read was pending";
    EXPECT_TRUE(log.contains("Got pointer value")) << "the answer did come";
    EXPECT_TRUE(log.contains("was removed or rebuilt while its address was being resolved"));
    EXPECT_EQ(resolved.count(), 0);
    EXPECT_EQ(QApplication::clipboard()->text(), "untouched");
    EXPECT_EQ(SuperVarManager::instance()->getVar(POLE_PAIRS), nullptr);

    // Loaded again, then rebuilt while a batch waits: the moved build's
    // layout is not the one that was walked, so nothing is kept from it.
    ASSERT_EQ(sim.command("delay 0"), "OK");
    explorer->loadElfFileForItem(elfNode(elfPath));
    ASSERT_NE(VariableItemHelper::getSuperVarNodePtr(projectVariable("Motor", POLE_PAIRS)), nullptr) << "bound again";
    ASSERT_EQ(sim.command("delay 800"), "OK");
    log.lines.clear();
    bool rebuiltDuringWait = false;
    whenLogged(explorer.get(), "Requesting pointer value", [&] {
        rebuiltDuringWait = !log.contains("Got pointer value");
        ASSERT_TRUE(copyOver(movedSimulatorElf(), elfPath));
        explorer->reloadElfFileForItem(elfNode(elfPath));
    });
    driver->chooseMenu("获取全部地址");
    driver->answerBox(QMessageBox::Ok);
    rightClick(variablesRoot("Motor"));
    EXPECT_TRUE(rebuiltDuringWait) << "the file was rebuilt while the read was pending";
    EXPECT_TRUE(log.contains("was removed or rebuilt while its address was being resolved"));
    EXPECT_TRUE(driver->shown.last().startsWith("批量获取地址|批量地址解析完成！")) << driver->shown.last().toStdString();
    EXPECT_FALSE(driver->shown.last().contains("失败: 0")) << "the dropped result counts as failed";
    EXPECT_NE(VariableItemHelper::getSuperVarNodePtr(projectVariable("Motor", POLE_PAIRS)), nullptr)
        << "bound to the rebuilt file";
}

// 获取地址 on variables reached through a pointer reads the pointer from the
// target: from the ELF tree (three at once) and from the project's variable
// of a direct member. Without a link, or when a read fails, the user is told
// which ones and why, and nothing is copied in their place.
TEST_F(TargetTest, PointerPathsGiveTheirAddressesOrSayWhyNot)
{
    QStandardItem* pointer = child(file, "g_pMotor");
    const QList<QStandardItem*> members{child(child(pointer, "params"), "polePairs"), child(child(pointer, "iabc"), "a"),
                                        child(pointer, "theta")};
    for (QStandardItem* member : members) ASSERT_NE(member, nullptr);
    QApplication::clipboard()->setText("untouched");
    select(members);
    driver->chooseMenu("获取地址 (3个)");
    driver->answerBox(QMessageBox::Ok);
    rightClick(members.last());
    ASSERT_TRUE(driver->idle());
    ASSERT_FALSE(driver->shown.isEmpty());
    EXPECT_TRUE(driver->shown.last().startsWith("获取地址失败|")) << driver->shown.last().toStdString();
    EXPECT_TRUE(driver->shown.last().contains("g_pMotor->theta")) << driver->shown.last().toStdString();
    EXPECT_EQ(QApplication::clipboard()->text(), "untouched");

    connectTarget();
    const quint32 base = sim.command("sym g_motor").split(' ').value(1).toUInt(nullptr, 16);
    QStandardItem* motor = child(file, "g_motor");
    expand(motor);
    const quint32 theta = base + VariableItemHelper::getVarNodePtr(child(motor, "theta"))->addr
                          - VariableItemHelper::getVarNodePtr(motor)->addr;
    const QStringList expected{QString("0x%1").arg(expectedAddress("params", "polePairs"), 8, 16, QChar('0')),
                               QString("0x%1").arg(expectedAddress("iabc", "a"), 8, 16, QChar('0')),
                               QString("0x%1").arg(theta, 8, 16, QChar('0'))};
    LogCapture log;
    select(members);
    driver->chooseMenu("获取地址 (3个)");
    rightClick(members.last());
    ASSERT_TRUE(driver->idle());
    EXPECT_EQ(QApplication::clipboard()->text(), expected.join("\n"));
    EXPECT_TRUE(log.contains("已拷贝 3 个变量地址到剪贴板"));

    // The project's variable of a direct member of the pointed-to structure.
    select({members.last()});
    addThroughMenu(members.last(), "添加到工程");
    QApplication::clipboard()->setText("untouched");
    driver->chooseMenu("获取地址");
    rightClick(projectVariable("Motor", "g_pMotor->theta"));
    ASSERT_TRUE(driver->idle());
    EXPECT_EQ(QApplication::clipboard()->text(), expected.last());
    EXPECT_EQ(registeredAddress("g_pMotor->theta"), theta);

    // A read the target does not answer: said, with the variable, and nothing copied.
    QApplication::clipboard()->setText("untouched");
    SuperVarManager::instance()->getVar("g_pMotor->theta")->xcpItem.address = 0;
    for (_TVarNode* node : SuperVarManager::instance()->getVar("g_pMotor->theta")->nodePath) node->val = 0;
    ASSERT_EQ(sim.command("err F4 24"), "OK");
    driver->chooseMenu("获取地址");
    driver->answerBox(QMessageBox::Ok);
    rightClick(projectVariable("Motor", "g_pMotor->theta"));
    ASSERT_EQ(sim.command("err off"), "OK");
    ASSERT_TRUE(driver->idle());
    EXPECT_TRUE(driver->shown.last().startsWith("获取地址失败|")) << driver->shown.last().toStdString();
    EXPECT_TRUE(driver->shown.last().contains("g_pMotor->theta")) << driver->shown.last().toStdString();
    EXPECT_EQ(QApplication::clipboard()->text(), "untouched");
}

} // namespace
