// Program load from the real main window against the simulated target over a
// pseudo-terminal: the Cortex-M4 test ELF loaded through the dialog while XCP
// measures (USER_CMD 0x20, the port released, the UDS download, reset, the
// reconnection and DAQ restarted after the unsaved-data question); the same
// with XCP not connected first and auto-connect off; a reconnection that
// never succeeds; the firmware toolbox's download with the ELF reload.
#include "FirmwareUiSupport.h"
#include "MainWindowTargetSupport.h"

#include "firmware/UdsCommunicator.h"
#include "firmwareui/FirmwareDownloadDialog.h"
#include "firmwareui/QuickLoadDialog.h"
#include "firmwareui/RemoteDownloadPage.h"
#include "mainwindow/ProgramLoadLink.h"
#include "output/OutputWindow.h"
#include "waveform/WaveformWidget.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QFileDialog>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTextEdit>

using targettest::WindowOnTarget;

namespace {

class ProgramLoad : public WindowOnTarget {
protected:
    // The simulator again, keeping each downloaded image.
    void restartSimulator()
    {
        sim.stop();
        ASSERT_TRUE(sim.start({"--boot-image", path("received.bin"), "--boot-keys", fwui::BootSim::keysPath()}));
    }
    // A workspace with the project "Motor", the simulator's ELF with two
    // variables in the project, and the simulator as the device.
    void prepareProject()
    {
        openWindow();
        ProjectManager* projects = ProjectManager::instance();
        ASSERT_TRUE(projects->newWorkspace("ws", path("ws/ws.workspace")));
        explorer()->createProject("Motor", path("ws/Motor"));
        ASSERT_TRUE(testsupport::waitFor([&] { return projects->currentProjectName() == "Motor"; }));
        const QStringList names{"g_testS16", "g_testFloat"};
        projects->setElfVariableOrder(elfPath, names);
        driver.onDialog<QFileDialog>([this](QFileDialog* dialog) {
            dialog->selectFile(elfPath);
            static_cast<QDialog*>(dialog)->accept();
        });
        menuEntry(QStringLiteral("文件(&F)"), QStringLiteral("打开ELF文件(&E)"));
        ASSERT_TRUE(driver.idle());
        window->saveWorkState(); // the workspace lists the ELF file, as after any earlier session
        ASSERT_TRUE(projects->elfFiles().contains(elfPath));
        QStandardItem* elfItem = explorer()->findElfFileItem(elfPath);
        ASSERT_NE(elfItem, nullptr);
        for (const QString& name : names) ASSERT_TRUE(explorer()->addVariableToProject(targettest::elfVariable(elfItem, name)));
        explorer()->updateElfFileReference(elfPath);
        addSimulatorDevice();
    }
    // The program-load dialog from the Tools menu, with short waits; with
    // the test's key file and the simulator typed as the port, unless the
    // dialog is to be used as shipped (keys and port found by the program).
    QuickLoadDialog* openLoadDialog(bool asShipped = false)
    {
        menuEntry(QStringLiteral("工具(&T)"), QStringLiteral("程序加载(&L)"));
        auto* dialog = window->findChild<QuickLoadDialog*>();
        EXPECT_NE(dialog, nullptr);
        if (!dialog) return nullptr;
        EXPECT_TRUE(dialog->isVisible());
        window->programLoadLink()->setTimings({50, 300, 50});
        dialog->setTimings({1500, 0});
        auto* uds = dialog->findChild<UdsCommunicator*>();
        uds->setRequestTimeout(3000);
        uds->setMaxRetryCount(1);
        QObject::connect(dialog, &QuickLoadDialog::logMessage, dialog, [this](const QString& l) { loadLog << l; });
        if (asShipped) return dialog;
        dialog->setKeyConfigPath(fwui::BootSim::keysPath());
        for (QComboBox* box : dialog->findChildren<QComboBox*>())
            if (box->findText(QStringLiteral("手动输入")) >= 0) box->setCurrentIndex(box->findText(QStringLiteral("手动输入")));
        dialog->findChild<QLineEdit*>(QStringLiteral("manualPort"))->setText(sim.devicePath());
        return dialog;
    }
    bool loadLogHas(const QString& text) const
    {
        for (const QString& line : loadLog)
            if (line.contains(text)) return true;
        return false;
    }
    QString outputLoadLog() const
    {
        auto* view = window->outputWindow()->findChild<QTextEdit*>(QStringLiteral("loadLogView"));
        return view ? view->toPlainText() : QString();
    }
    void startDaq()
    {
        toolBar(QStringLiteral("开始DAQ"));
        ASSERT_TRUE(testsupport::waitFor([] { return ProjectManager::instance()->xcpMasterWrapper()->isDaqRunning(); }, 20000));
        ASSERT_TRUE(testsupport::waitFor([&] {
            const ChannelSamples* s = window->waveformWidget()->channelSamples(QStringLiteral("g_testS16"));
            return s && s->size() >= 5;
        }, 20000));
    }

    // The target's restarts: into its bootloader (USER_CMD 0x20) and back (the reset).
    int targetRestarts()
    {
        for (const QString& word : sim.command(QStringLiteral("stats")).split(QLatin1Char(' ')))
            if (word.startsWith(QStringLiteral("restarts="))) return word.mid(9).toInt();
        return -1;
    }

    // As scripts/run.sh starts it: the simulator with its shipped key file
    // beside it, both named in the environment.
    void startSimulatorAsTheRunScriptDoes()
    {
        sim.stop();
        ASSERT_TRUE(QFileInfo(shippedKeys).isFile()) << "the build places the simulator's key file beside it";
        ASSERT_TRUE(sim.start({"--boot-image", path("received.bin"), "--boot-keys", shippedKeys}));
        simulatedTarget.set(sim.devicePath());
        simulatedKeys.set(shippedKeys);
    }
    // A new workspace and project with the simulator as the device, connected from the tool bar.
    void connectedWorkspace()
    {
        openWindow();
        ASSERT_TRUE(ProjectManager::instance()->newWorkspace("ws", path("ws/ws.workspace")));
        explorer()->createProject("Motor", path("ws/Motor"));
        addSimulatorDevice();
        connectThroughToolBar();
    }
    // The serial tab chosen and the file typed, as the user does; then "加载".
    void loadThroughTheSerialTab(QuickLoadDialog* dialog, const QString& file)
    {
        auto* tabs = dialog->findChild<QTabWidget*>();
        QTabBar* bar = tabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
        ASSERT_EQ(tabs->tabText(tabs->currentIndex()), QStringLiteral("串口加载 (UDS)"));
        QLineEdit* field = nullptr;
        for (QLineEdit* edit : tabs->currentWidget()->findChildren<QLineEdit*>())
            if (edit->placeholderText() == QStringLiteral("选择BIN/HEX/ELF固件文件...")) field = edit;
        ASSERT_NE(field, nullptr);
        field->clear();
        QTest::keyClicks(field, file);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("serialLoadButton")), Qt::LeftButton);
    }
    QString shownLoadLog(QuickLoadDialog* dialog) const
    {
        return dialog->findChild<QTextEdit*>(QStringLiteral("loadLog"))->toPlainText();
    }
    bool targetInItsApplication() { return sim.command(QStringLiteral("boot state")).contains(QStringLiteral("mode=app")); }

    fwui::Prompts prompts;
    QStringList loadLog;
    const QString shippedKeys = testsupport::binDir() + QStringLiteral("/targetsim_bootloader_keys.ini");
    fwui::EnvironmentVariable simulatedTarget{"KELTA_SIM_TARGET"};
    fwui::EnvironmentVariable simulatedKeys{"KELTA_SIM_BOOT_KEYS"};
};

TEST_F(ProgramLoad, ElfLoadedWhileDaqRunsThenXcpReconnectsAndDaqRestartsAfterTheQuestion)
{
    const QString elf = fwui::firmwareDir() + QStringLiteral("/fw.elf");
    if (!QFileInfo::exists(elf)) GTEST_SKIP() << "no cross-compiled test firmware";
    restartSimulator();
    ASSERT_TRUE(QFile::copy(elf, path("fw/fw.elf")));
    prepareProject();
    connectThroughToolBar();
    startDaq();

    QuickLoadDialog* dialog = openLoadDialog();
    ASSERT_NE(dialog, nullptr);
    QSignalSpy forwarded(window.get(), &MainWindow::loadLogRequested);
    dialog->setFirmwarePath(path("fw/fw.elf"));
    driver.answerBox(QMessageBox::Discard); // the restart's unsaved-data question
    log.clear();
    fwui::buttonNamed(dialog, QStringLiteral("加载"))->click();

    ASSERT_TRUE(testsupport::waitFor([&] { return loadLogHas(QStringLiteral("=== 加载成功 ===")); }, 60000))
        << loadLog.join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[程序加载] 命令已发送，设备将重启进入Bootloader")));
    EXPECT_TRUE(log.contains(QStringLiteral("[程序加载] 断开XCP连接，释放串口")));
    EXPECT_TRUE(log.contains(QStringLiteral("[XCP] Sending USER_CMD: 0xF1 0x20")));
    EXPECT_EQ(targetRestarts(), 2) << "USER_CMD 0xF1 0x20 on the wire once, then the reset";
    const QByteArray bin = fwui::readAll(path("fw/fw.bin"));
    ASSERT_GT(bin.size(), 0x20000);
    EXPECT_EQ(fwui::readAll(path("received.bin")), bin) << "the simulator stored the BIN";

    // The reconnection and the DAQ restart after the question.
    ASSERT_TRUE(testsupport::waitFor([&] { return loadLogHas(QStringLiteral("XCP已连接(")) && !dialog->isReconnecting(); }, 20000));
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains(QStringLiteral("工程 'Motor' 的DAQ重启已发出")); }, 20000))
        << log.lines.filter("XCP").join('\n').toStdString();
    EXPECT_TRUE(driver.idle()) << "the unsaved-data question was asked";
    ASSERT_TRUE(testsupport::waitFor([] { return ProjectManager::instance()->xcpMasterWrapper()->isDaqRunning(); }, 20000));
    EXPECT_EQ(fwui::buttonNamed(dialog, QStringLiteral("加载"))->isEnabled(), true);

    // Every load-log line went to the output window's program-load log.
    EXPECT_EQ(forwarded.size(), loadLog.size());
    EXPECT_TRUE(outputLoadLog().contains(QStringLiteral("=== 加载成功 ===")));
}

TEST_F(ProgramLoad, WithoutXcpTheWindowConnectsForTheLoadAndWithAutoConnectOffStaysDisconnected)
{
    restartSimulator();
    prepareProject();
    QuickLoadDialog* dialog = openLoadDialog();
    ASSERT_NE(dialog, nullptr);
    fwui::buttonNamed<QCheckBox>(dialog, QStringLiteral("加载后自动连接XCP"))->setChecked(false);
    QByteArray image(0x4000 + 77, '\x3c');
    ASSERT_TRUE(fwui::writeAll(path("fw/app.bin"), image));
    dialog->setFirmwarePath(path("fw/app.bin"));
    QSignalSpy reconnect(dialog, &QuickLoadDialog::xcpReconnectRequested);
    fwui::buttonNamed(dialog, QStringLiteral("加载"))->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return loadLogHas(QStringLiteral("=== 加载成功 ===")); }, 60000))
        << loadLog.join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[程序加载] 正在连接XCP: %1 @ 115200...").arg(sim.devicePath())));
    EXPECT_TRUE(log.contains(QStringLiteral("[程序加载] 命令已发送，设备将重启进入Bootloader")));
    EXPECT_EQ(fwui::readAll(path("received.bin")), image);
    EXPECT_EQ(targetRestarts(), 2);
    EXPECT_TRUE(reconnect.isEmpty());
    EXPECT_FALSE(ProjectManager::instance()->xcpMasterWrapper()->isConnected());
    EXPECT_EQ(fwui::buttonNamed(dialog, QStringLiteral("加载"))->text(), QStringLiteral("加载"));
}

TEST_F(ProgramLoad, AReconnectionThatNeverSucceedsGivesUpAfterThreeAttempts)
{
    restartSimulator();
    prepareProject();
    connectThroughToolBar();
    QuickLoadDialog* dialog = openLoadDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(fwui::writeAll(path("fw/app.bin"), QByteArray(300, '\x11')));
    dialog->setFirmwarePath(path("fw/app.bin"));
    // The target falls silent once the load is done.
    QObject::connect(dialog, &QuickLoadDialog::logMessage, dialog, [this](const QString& line) {
        if (line == QStringLiteral("=== 加载成功 ===")) sim.command(QStringLiteral("power off"));
    });
    fwui::buttonNamed(dialog, QStringLiteral("加载"))->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return loadLogHas(QStringLiteral("XCP重连失败，可手动重试或检查设备状态")); }, 60000))
        << loadLog.join('\n').toStdString();
    for (int n = 1; n <= 3; ++n) EXPECT_TRUE(log.contains(QStringLiteral("[XCP重连] 尝试连接 (第%1次)...").arg(n))) << n;
    EXPECT_FALSE(log.contains(QStringLiteral("[XCP重连] 尝试连接 (第4次)...")));
    EXPECT_TRUE(log.contains(QStringLiteral("[XCP重连] 达到最大重试次数，放弃重连")));
    EXPECT_EQ(fwui::buttonNamed(dialog, QStringLiteral("加载"))->text(), QStringLiteral("加载"));
    EXPECT_TRUE(fwui::buttonNamed(dialog, QStringLiteral("加载"))->isEnabled());
}

TEST_F(ProgramLoad, ToolboxDownloadReloadsTheProjectsElfAndIsHandledOncePerDownload)
{
    restartSimulator();
    prepareProject();
    // The project's ELF changes on disk (a new build), then the target is
    // put into its bootloader and the new image downloaded from the toolbox.
    {
        QFile file(elfPath);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(QByteArray(16, '\0'));
    }
    ASSERT_TRUE(sim.command(QStringLiteral("boot enter")).startsWith(QStringLiteral("OK")));
    menuEntry(QStringLiteral("工具(&T)"), QStringLiteral("固件工具箱(&F)"));
    auto* toolbox = window->findChild<FirmwareDownloadDialog*>();
    ASSERT_NE(toolbox, nullptr);
    ASSERT_TRUE(toolbox->isVisible());
    toolbox->setKeyConfigPath(fwui::BootSim::keysPath());
    RemoteDownloadPage* page = toolbox->downloadPage();
    fwui::buttonNamed(page, QStringLiteral("扫描设备"))->click();
    for (QComboBox* box : page->findChildren<QComboBox*>())
        if (box->findText(QStringLiteral("Sim (%1, 115200bps)").arg(sim.devicePath())) >= 0)
            box->setCurrentIndex(box->findText(QStringLiteral("Sim (%1, 115200bps)").arg(sim.devicePath())));
    fwui::buttonNamed(page, QStringLiteral("连接"))->click();
    ASSERT_EQ(page->connectionStatus(), RemoteDownloadPage::Connected);
    QByteArray image(0x1000 * 2 + 5, '\x42');
    ASSERT_TRUE(fwui::writeAll(path("fw/new.bin"), image));
    page->setBinFilePath(path("fw/new.bin"));
    driver.answerBox(QMessageBox::Ok); // "ELF 已自动重载"
    fwui::buttonNamed(page, QStringLiteral("开始下载"))->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return page->connectionStatus() == RemoteDownloadPage::Completed; }, 30000));
    EXPECT_EQ(fwui::readAll(path("received.bin")), image);
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }, 5000));
    EXPECT_TRUE(driver.shown.filter(QStringLiteral("ELF 已自动重载|")).size() == 1) << driver.shown.join("; ").toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[FirmwareDL] ELF firmware.elf 已自动重载以匹配新固件")));
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("固件下载完成，ELF 已刷新: firmware.elf"));

    // Closed and opened again: the same toolbox; the next download is
    // handled once, not once per opening.
    toolbox->close();
    menuEntry(QStringLiteral("工具(&T)"), QStringLiteral("固件工具箱(&F)"));
    EXPECT_EQ(window->findChildren<FirmwareDownloadDialog*>().size(), 1);
    EXPECT_EQ(window->findChild<FirmwareDownloadDialog*>(), toolbox);
    window->statusBar()->clearMessage(); // a message repeated while shown is not shown anew
    QStringList messages;
    QObject::connect(window->statusBar(), &QStatusBar::messageChanged, toolbox,
                     [&](const QString& text) { if (!text.isEmpty()) messages << text; });
    ASSERT_TRUE(sim.command(QStringLiteral("boot enter")).startsWith(QStringLiteral("OK")));
    fwui::buttonNamed(page, QStringLiteral("连接"))->click();
    ASSERT_EQ(page->connectionStatus(), RemoteDownloadPage::Connected);
    fwui::buttonNamed(page, QStringLiteral("开始下载"))->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return page->connectionStatus() == RemoteDownloadPage::Completed; }, 30000));
    EXPECT_EQ(messages, QStringList{QStringLiteral("固件下载完成，ELF 已刷新: firmware.elf")});
}

// Out of the box, as under scripts/run.sh: the simulator runs with the key
// file the build ships beside it, the window finds that file for the
// simulator's device by itself, and a BIN chosen in the serial tab lands in
// the simulator byte for byte. The keys themselves appear in no log.
TEST_F(ProgramLoad, ABinLoadsIntoTheSimulatorWithItsShippedKeys)
{
    startSimulatorAsTheRunScriptDoes();
    connectedWorkspace();
    QuickLoadDialog* dialog = openLoadDialog(true);
    ASSERT_NE(dialog, nullptr);
    QByteArray image(0x4000 + 333, Qt::Uninitialized);
    for (int i = 0; i < image.size(); ++i) image[i] = char((i * 13 + 7) & 0xFF);
    ASSERT_TRUE(fwui::writeAll(path("fw/app.bin"), image));
    loadThroughTheSerialTab(dialog, path("fw/app.bin"));

    ASSERT_TRUE(testsupport::waitFor([&] { return shownLoadLog(dialog).contains(QStringLiteral("=== 加载成功 ===")); }, 60000))
        << shownLoadLog(dialog).toStdString();
    EXPECT_TRUE(prompts.boxes.isEmpty()) << prompts.boxes.join("; ").toStdString();
    EXPECT_TRUE(shownLoadLog(dialog).contains(
        QStringLiteral("目标为模拟目标机，使用模拟引导程序的密钥文件: targetsim_bootloader_keys.ini")));
    EXPECT_EQ(fwui::readAll(path("received.bin")), image) << "the simulator stored the image";
    // The link comes back where the image was loaded, whatever the device list shows.
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return !dialog->isReconnecting() && ProjectManager::instance()->xcpMasterWrapper()->isConnected(); }, 20000))
        << loadLog.join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("程序加载请求XCP重连: %1 @ 115200").arg(sim.devicePath())));
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return window->xcpStatusLabel()->text().contains(QStringLiteral("已连接")); }, 5000))
        << window->xcpStatusLabel()->text().toStdString();
    for (const QString& line : log.lines)
        EXPECT_FALSE(line.contains(QStringLiteral("5a3c"), Qt::CaseInsensitive) ||
                     line.contains(QStringLiteral("a55a"), Qt::CaseInsensitive))
            << line.toStdString();
}

// A load that cannot make a key is refused before the target is sent to its
// bootloader: the target keeps running and the link stays. A load that fails
// inside the bootloader sends the target back to its application, so that
// "连接设备" finds it again.
TEST_F(ProgramLoad, AFailedLoadChecksTheKeysFirstAndResetsTheTargetToItsApplication)
{
    startSimulatorAsTheRunScriptDoes();
    simulatedKeys.unset(); // no key file for the simulator
    connectedWorkspace();
    QuickLoadDialog* dialog = openLoadDialog(true);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(fwui::writeAll(path("fw/app.bin"), QByteArray(0x4000 + 5, '\x5a')));

    loadThroughTheSerialTab(dialog, path("fw/app.bin"));
    EXPECT_EQ(prompts.boxes, QStringList{QStringLiteral("错误|密钥配置文件不存在: %1/bootloader_keys.ini")
                                             .arg(QCoreApplication::applicationDirPath())});
    EXPECT_TRUE(shownLoadLog(dialog).contains(QStringLiteral("加载未开始，目标机未进入Bootloader")));
    // sendUserCmd waits for the target's answer: a restart would be counted by now.
    EXPECT_EQ(targetRestarts(), 0);
    EXPECT_TRUE(targetInItsApplication());
    EXPECT_TRUE(ProjectManager::instance()->xcpMasterWrapper()->isConnected());
    EXPECT_TRUE(window->xcpStatusLabel()->text().contains(QStringLiteral("已连接")));

    // With its keys the load reaches the bootloader, whose erase fails.
    simulatedKeys.set(shippedKeys);
    prompts.boxes.clear();
    ASSERT_TRUE(sim.command(QStringLiteral("boot fault 31 nrc 22")).startsWith(QStringLiteral("OK")));
    loadThroughTheSerialTab(dialog, path("fw/app.bin"));
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return shownLoadLog(dialog).contains(QStringLiteral("目标机已复位，返回应用程序")); }, 60000))
        << shownLoadLog(dialog).toStdString();
    EXPECT_TRUE(shownLoadLog(dialog).contains(QStringLiteral("=== 加载失败 ===")));
    EXPECT_EQ(targetRestarts(), 2) << "into the bootloader and back";
    EXPECT_TRUE(targetInItsApplication());
    EXPECT_TRUE(prompts.boxes.isEmpty()) << prompts.boxes.join("; ").toStdString();
    EXPECT_EQ(fwui::buttonNamed(dialog, QStringLiteral("加载"))->isEnabled(), true);

    // The user connects again from the tool bar and finds the target.
    ASSERT_TRUE(testsupport::waitFor([] { return !ProjectManager::instance()->xcpMasterWrapper()->isConnected(); }, 5000));
    log.clear();
    connectThroughToolBar();
    EXPECT_TRUE(window->xcpStatusLabel()->text().contains(QStringLiteral("已连接")))
        << window->xcpStatusLabel()->text().toStdString();
}

} // namespace
