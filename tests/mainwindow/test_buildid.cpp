// The firmware build-id check against the simulated target: the check the
// connection schedules itself (once per connection, again after a new one,
// also when the link came up again before a check ran or a loss was read late),
// then a table of the project's ELF references against the firmware: match,
// mismatch, a failed read, no id beside the ELF, and no symbol in the ELF.
#include "MainWindowTargetSupport.h"
#include "project/Project.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

using targettest::WindowOnTarget;

namespace {

QString buildIdOfSidecar(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(file.readAll()).object().value("buildId").toString();
}

TEST_F(WindowOnTarget, BuildIdCheckOncePerConnectionAndItsOutcomes)
{
    const QString firmwareId = buildIdOfSidecar(path("fw/firmware.buildid"));
    ASSERT_FALSE(firmwareId.isEmpty());
    openWindow();
    ProjectManager* projects = ProjectManager::instance();
    ASSERT_TRUE(projects->newWorkspace("ws", path("ws/ws.workspace")));
    explorer()->createProject("Motor", path("ws/Motor"));
    ASSERT_TRUE(testsupport::waitFor([&] { return projects->currentProjectName() == "Motor"; }));
    explorer()->openElfFile(elfPath);
    explorer()->loadElfFileForItem(explorer()->findElfFileItem(elfPath));
    explorer()->updateElfFileReference(elfPath);
    Project* project = projects->currentProject();
    ASSERT_EQ(project->elfFileReferences().size(), 1);
    ASSERT_EQ(project->elfFileReferences()[0].buildId, firmwareId) << "read from the side file";
    addSimulatorDevice();

    // The connection's own check, 500 ms after the link came up; DAQ-less
    // state changes that follow do not schedule another.
    const QString matched = "[BuildId] host 与设备 build-id 匹配: " + firmwareId;
    connectThroughToolBar();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains(matched); }, 10000));
    EXPECT_EQ(window->statusBar()->currentMessage(), "固件版本匹配: " + firmwareId);
    EXPECT_EQ(log.lines.filter("[BuildId] host=").size(), 1);
    // A new connection checks again.
    window->onDisconnectDevice();
    EXPECT_TRUE(log.contains("成功断开设备连接"));
    EXPECT_EQ(window->xcpStatusLabel()->property("status").toString(), "disconnected");
    connectThroughToolBar();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.lines.filter("[BuildId] host=").size() == 2; }, 10000));

    // Each connection is checked once, also when the link was lost and up
    // again before the check of the last one ran, and when the loss is read
    // only once the new link is up (a state report handled late). Counted
    // behind a marker that fires after every check scheduled by then.
    XcpMasterWrapper* session = projects->xcpMasterWrapper();
    auto checksAfterTheMarker = [&] {
        bool marker = false;
        QTimer::singleShot(MainWindow::BUILD_ID_CHECK_DELAY_MS, window.get(), [&] { marker = true; });
        EXPECT_TRUE(testsupport::waitFor([&] { return marker; }, 10000));
        return log.lines.filter("[BuildId] host=").size();
    };
    auto reconnect = [&](bool lossSeenFirst) {
        toolBar("断开连接");
        if (lossSeenFirst) {
            EXPECT_TRUE(testsupport::waitFor([&] { return log.contains("XCP 状态: 未连接"); }, 10000));
        }
        toolBar("连接设备");
        if (!lossSeenFirst) {
            // Nothing of the loss is handled before the new link is up.
            QElapsedTimer clock;
            clock.start();
            while (!session->isConnected() && clock.elapsed() < 10000) QThread::msleep(5);
        }
        log.clear();
        EXPECT_TRUE(testsupport::waitFor([&] { return log.contains("XCP 状态: 已连接"); }, 10000));
    };
    enum Reconnection { BeforeItsCheck, LossReadLate };
    for (const Reconnection row : {BeforeItsCheck, LossReadLate}) {
        SCOPED_TRACE(int(row));
        log.clear();
        if (row == BeforeItsCheck) reconnect(true); // a connection whose check is still to come
        reconnect(row == BeforeItsCheck);
        EXPECT_EQ(checksAfterTheMarker(), 1) << log.lines.filter("[BuildId]").join("\n").toStdString();
        EXPECT_TRUE(log.contains(matched));
    }

    const QString address = sim.command("sym g_elfBuildId").section(' ', 1, 1);
    ASSERT_TRUE(address.startsWith("0x"));
    const QString otherId = "targetsim-fw-9.9.9";
    TElfFileReference withId = project->elfFileReferences()[0];
    TElfFileReference withoutId = withId;
    withoutId.buildId.clear();
    TElfFileReference elsewhere = withId;
    elsewhere.fileName = "other.elf";
    elsewhere.originalPath = path("fw/other.elf");
    enum Row { Match, Mismatch, ReadFails, NoIdBesideTheElf, NoSymbolInTheElf };
    struct Case {
        Row row;
        TElfFileReference reference;
        QStringList logged;
        QString box;
    };
    const QString skipped = "[BuildId] 所有 ELF 均无 buildId，跳过校验（旧版固件或缺少 sidecar）";
    const Case cases[] = {
        {Match, withId, {matched}, QString()},
        {Mismatch, withId,
         {QString("[BuildId] 不匹配！host=%1, device=%2 (ELF=firmware.elf)").arg(firmwareId, otherId)},
         "ELF/固件版本不匹配"},
        {ReadFails, withId,
         {QString("[BuildId] 读取设备 g_elfBuildId 失败（addr=0x%1），跳过校验")
              .arg(address.mid(2).toUInt(nullptr, 16), 8, 16, QChar('0')),
          skipped},
         QString()},
        {NoIdBesideTheElf, withoutId, {"[BuildId] ELF firmware.elf 无 buildId（缺少 sidecar），跳过", skipped},
         QString()},
        {NoSymbolInTheElf, elsewhere, {"[BuildId] 未在 ELF other.elf 中找到 g_elfBuildId 符号，跳过校验", skipped},
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.row));
        project->addElfFileReference(c.reference);
        if (c.row == NoSymbolInTheElf) {
            // Beside the firmware's file without an id: the other file is
            // visited, and its symbol is not among the loaded ones.
            ASSERT_EQ(project->elfFileReferences().size(), 2);
        }
        if (c.row == Mismatch) {
            const QByteArray text = otherId.toUtf8().leftJustified(32, '\0');
            ASSERT_EQ(sim.command(QString("poke %1 %2").arg(address, QString::fromLatin1(text.toHex()))), "OK");
        }
        if (c.row == ReadFails) {
            // The target refuses reads (out of range), whichever upload command comes.
            ASSERT_EQ(sim.command("err F4 22"), "OK");
            ASSERT_EQ(sim.command("err F5 22"), "OK");
        }
        if (!c.box.isEmpty()) driver.answerBox(QMessageBox::Ok);
        log.clear();
        driver.shown.clear();
        window->verifyBuildId();
        sim.command("err off");
        for (const QString& line : c.logged) EXPECT_TRUE(log.contains(line)) << line.toStdString();
        if (c.box.isEmpty()) {
            EXPECT_TRUE(driver.shown.isEmpty());
        } else {
            ASSERT_EQ(driver.shown.size(), 1);
            EXPECT_TRUE(driver.shown[0].startsWith(c.box + "|检测到 host ELF 与设备固件版本不匹配："));
            EXPECT_TRUE(driver.shown[0].contains("Device Build ID: " + otherId));
        }
        if (c.row == Mismatch) {
            const QByteArray text = firmwareId.toUtf8().leftJustified(32, '\0');
            sim.command(QString("poke %1 %2").arg(address, QString::fromLatin1(text.toHex())));
        }
    }
    EXPECT_TRUE(ProjectManager::instance()->xcpMasterWrapper()->isConnected()) << "nothing of it touches the link";

    // Disconnecting by hand after the refused read is no lost link: no box
    // gives that old refusal as the reason. The loss is reported to the
    // window queued, before the disconnect returns: a marker queued after it
    // runs once the window has handled it (a box would have been shown by then).
    log.clear();
    driver.shown.clear();
    toolBar("断开连接");
    bool lossHandled = false;
    QMetaObject::invokeMethod(window.get(), [&] { lossHandled = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(testsupport::waitFor([&] { return lossHandled && log.contains("XCP 状态: 未连接"); }, 10000));
    EXPECT_TRUE(driver.shown.isEmpty()) << driver.shown.join("; ").toStdString();
    EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("; ").toStdString();
}

} // namespace
