// The program-load dialog's serial load against the simulated target's
// bootloader over a pseudo-terminal: a BIN and the Cortex-M4 test ELF loaded
// through the dialog's own buttons (the test answers the main window's part
// of the hand-over through the dialog's signals), the failure table, "中断"
// in every stage, the reconnection reports and the settings.
#include "FirmwareUiSupport.h"
#include "TextFits.h"
#include "theme/ThemeManager.h"

#include "firmware/UdsCommunicator.h"
#include "firmwareui/QuickLoadDialog.h"
#include "serialport/SerialPortManager.h"

#include <QCheckBox>
#include <QProcess>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <memory>

using namespace fwui;

namespace {

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 256) & 0xFF);
    return bytes;
}

} // namespace

class QuickLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        makeDialog();
    }

    void makeDialog()
    {
        dialog = std::make_unique<QuickLoadDialog>();
        dialog->setTimings({50, 0});
        dialog->setKeyConfigPath(BootSim::keysPath());
        uds = dialog->findChild<UdsCommunicator*>();
        uds->setRequestTimeout(1500);
        uds->setMaxRetryCount(0);
        log.clear();
        QObject::connect(dialog.get(), &QuickLoadDialog::logMessage, dialog.get(),
                         [this](const QString& line) { log << line; });
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QPushButton* loadButton() const { return dialog->findChild<QPushButton*>(QStringLiteral("serialLoadButton")); }
    QComboBox* deviceList() const
    {
        for (QComboBox* box : dialog->findChildren<QComboBox*>())
            if (box->findText(QStringLiteral("手动输入")) >= 0) return box;
        return nullptr;
    }
    QComboBox* comboWith(const QString& text) const
    {
        for (QComboBox* box : dialog->findChildren<QComboBox*>())
            if (box->findText(text) >= 0) return box;
        return nullptr;
    }
    QComboBox* baudCombo() const { return comboWith(QStringLiteral("921600")); }
    // The manual entry with a typed port.
    void typePort(const QString& port)
    {
        deviceList()->setCurrentIndex(deviceList()->findText(QStringLiteral("手动输入")));
        dialog->findChild<QLineEdit*>(QStringLiteral("manualPort"))->setText(port);
    }
    bool logHas(const QString& text) const
    {
        for (const QString& line : log)
            if (line.contains(text)) return true;
        return false;
    }
    bool waitLog(const QString& text, int ms = 20000)
    {
        return testsupport::waitFor([&] { return logHas(text); }, ms);
    }
    // Acts as the main window: a connect request finds the target (already
    // in its bootloader) at once; the bootloader request needs nothing more.
    void answerConnectRequests()
    {
        QObject::connect(dialog.get(), &QuickLoadDialog::xcpConnectForLoadRequested, dialog.get(),
                         [this](const QString& port, int) { dialog->setXcpConnected(true, port); });
    }

    Prompts prompts;
    SettingsHome settings;
    BootSim target;
    std::unique_ptr<QuickLoadDialog> dialog;
    UdsCommunicator* uds = nullptr;
    QStringList log;

private:
    QTemporaryDir m_dir;
};

TEST_F(QuickLoadTest, BinLoadedWithoutXcpAsksForTheLinkThenDownloadsAndAsksForTheReconnection)
{
    ASSERT_TRUE(target.start());
    const QByteArray image = pattern(0x4000 * 2 + 100);
    ASSERT_TRUE(writeAll(path("app.bin"), image));
    dialog->setFirmwarePath(path("app.bin"));
    typePort(target.sim.devicePath());
    QSignalSpy connectAsked(dialog.get(), &QuickLoadDialog::xcpConnectForLoadRequested);
    QSignalSpy bootAsked(dialog.get(), &QuickLoadDialog::enterBootloaderRequested);
    QSignalSpy reconnectAsked(dialog.get(), &QuickLoadDialog::xcpReconnectRequested);
    answerConnectRequests();

    loadButton()->click();
    EXPECT_EQ(loadButton()->text(), QStringLiteral("中断"));
    ASSERT_TRUE(waitLog(QStringLiteral("=== 加载成功 ===")));
    ASSERT_EQ(connectAsked.size(), 1);
    EXPECT_EQ(connectAsked.first().at(0).toString(), target.sim.devicePath());
    EXPECT_EQ(connectAsked.first().at(1).toInt(), 115200);
    ASSERT_EQ(bootAsked.size(), 1);
    EXPECT_EQ(bootAsked.first().first().toString(), target.sim.devicePath());
    EXPECT_EQ(target.storedImage(), image);
    EXPECT_TRUE(logHas(QStringLiteral("已传输: %1 字节").arg(image.size())));
    EXPECT_TRUE(logHas(QStringLiteral("传输中 ████████████████████ 100%")));

    // The reconnection: asked once with the device list's port; the button
    // waits for the main window's report.
    ASSERT_TRUE(reconnectAsked.wait(5000) || reconnectAsked.size() == 1);
    EXPECT_EQ(reconnectAsked.first().at(0).toString(), target.sim.devicePath());
    EXPECT_EQ(loadButton()->text(), QStringLiteral("重连中..."));
    EXPECT_FALSE(loadButton()->isEnabled());
    dialog->setReconnectFinished(false);
    EXPECT_TRUE(logHas(QStringLiteral("XCP重连失败，可手动重试或检查设备状态")));
    EXPECT_EQ(loadButton()->text(), QStringLiteral("加载"));
    EXPECT_TRUE(loadButton()->isEnabled());
    // A second report without a pending reconnection changes nothing.
    const int lines = log.size();
    dialog->setReconnectFinished(true);
    EXPECT_EQ(log.size(), lines);
}

TEST_F(QuickLoadTest, ElfIsConvertedByOurScriptAndTheBinSentAfterTheQuestionAboutTheOldBin)
{
    const QString elf = firmwareDir() + QStringLiteral("/fw.elf");
    if (!QFileInfo::exists(elf)) GTEST_SKIP() << "no cross-compiled test firmware";
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(QFile::copy(elf, path("fw.elf")));
    ASSERT_TRUE(writeAll(path("fw.bin"), "old"));
    ASSERT_TRUE(QFile::setPermissions(path("fw.bin"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    const QFile::Permissions modeBefore = QFile::permissions(path("fw.bin"));
    dialog->setFirmwarePath(path("fw.elf"));
    typePort(target.sim.devicePath());
    buttonNamed<QCheckBox>(dialog.get(), QStringLiteral("加载后自动连接XCP"))->setChecked(false); // no reconnection
    answerConnectRequests();

    // Refused replacement: nothing converted, nothing sent.
    prompts.answers.push_back(QMessageBox::No);
    loadButton()->click();
    EXPECT_EQ(prompts.boxes.value(0), QStringLiteral("文件已存在|文件已存在：\n%1\n\n是否替换它？").arg(path("fw.bin")));
    EXPECT_EQ(readAll(path("fw.bin")), QByteArray("old"));
    EXPECT_EQ(loadButton()->text(), QStringLiteral("加载"));

    loadButton()->click(); // Yes
    ASSERT_TRUE(waitLog(QStringLiteral("=== 加载成功 ===")));
    EXPECT_TRUE(logHas(QStringLiteral("正在转换ELF文件...")));
    EXPECT_TRUE(logHas(QStringLiteral("ELF转换成功")));
    const QByteArray bin = readAll(path("fw.bin"));
    ASSERT_GT(bin.size(), 0x20000) << "placed from 0x08000000, the code at 0x08020000";
    EXPECT_EQ(target.storedImage(), bin);
    EXPECT_EQ(QFile::permissions(path("fw.bin")), modeBefore) << "the replaced file keeps its permissions";
    EXPECT_EQ(QDir(path("")).entryList(QDir::Files | QDir::Hidden), (QStringList{"fw.bin", "fw.elf"}));
    EXPECT_EQ(loadButton()->text(), QStringLiteral("加载"));
    EXPECT_TRUE(loadButton()->isEnabled());
}

TEST_F(QuickLoadTest, HexImageThatDoesNotStartAtTheLoadAddressIsRefusedNamingBoth)
{
    // One data record at 0x08020000.
    ASSERT_TRUE(writeAll(path("app.hex"), ":020000040802F0\n:0400000001020304F2\n:00000001FF\n"));
    dialog->setFirmwarePath(path("app.hex"));
    typePort(QStringLiteral("/dev/null"));
    QSignalSpy connectAsked(dialog.get(), &QuickLoadDialog::xcpConnectForLoadRequested);
    loadButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return !prompts.boxes.isEmpty(); }, 10000));
    EXPECT_EQ(prompts.boxes.first(),
              QStringLiteral("转换失败|HEX文件转换失败:\nHEX映像起始地址0x08020000与加载起始地址0x08000000不符，拒绝加载"));
    // Refused before anything was written: no success told first, no BIN left beside the HEX.
    EXPECT_FALSE(logHas(QStringLiteral("HEX转换成功")));
    EXPECT_FALSE(logHas(QStringLiteral("BIN大小")));
    EXPECT_FALSE(QFileInfo::exists(path("app.bin")));
    EXPECT_TRUE(connectAsked.isEmpty());
    EXPECT_FALSE(dialog->isLoading());
    EXPECT_EQ(loadButton()->text(), QStringLiteral("加载"));
}

// What the user sees when a load cannot start or fails on the way.
TEST_F(QuickLoadTest, FailureTable)
{
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(writeAll(path("app.bin"), pattern(300)));
    struct Case {
        const char* name;
        QString file;
        QString port;
        QString fault; // a bootloader fault script line
        QString box;   // the warning shown, or empty
        QString line;  // a load-log line that must appear, or empty
        QString end;   // after a failure in the bootloader: the line of the target's reset
    };
    const QString dev = target.sim.devicePath();
    const Case cases[] = {
        {"no file", QString(), dev, QString(), QStringLiteral("错误|请先选择固件文件"), QString(), QString()},
        {"missing file", path("none.bin"), dev, QString(), QStringLiteral("错误|固件文件不存在: %1").arg(path("none.bin")),
         QString(), QString()},
        {"no device", path("app.bin"), QString(), QString(), QStringLiteral("错误|请选择有效的目标设备"), QString(),
         QString()},
        {"port will not open", path("app.bin"), path("no-such-tty"), QString(), QString(),
         QStringLiteral("串口打开失败: "), QString()},
        {"bootloader silent", path("app.bin"), dev, QStringLiteral("boot fault any silent"), QString(),
         QStringLiteral("=== 加载失败 ==="), QStringLiteral("目标机复位无应答，请手动复位目标机")},
        // Last: the reset sends the target back to its application.
        {"negative response", path("app.bin"), dev, QStringLiteral("boot fault 10 nrc 22"), QString(),
         QStringLiteral("=== 加载失败 ==="), QStringLiteral("目标机已复位，返回应用程序")},
    };
    answerConnectRequests();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target.sim.command(QStringLiteral("boot fault clear"));
        if (!c.fault.isEmpty()) {
            ASSERT_TRUE(target.sim.command(c.fault).startsWith(QStringLiteral("OK")));
        }
        prompts.boxes.clear();
        log.clear();
        dialog->setXcpConnected(false, QString()); // as after the previous load's link went down
        dialog->setFirmwarePath(c.file);
        typePort(c.port);
        loadButton()->click();
        if (!c.line.isEmpty()) {
            ASSERT_TRUE(waitLog(c.line));
        }
        if (!c.end.isEmpty()) {
            ASSERT_TRUE(waitLog(c.end)) << log.join('\n').toStdString();
        }
        if (!c.box.isEmpty()) {
            EXPECT_EQ(prompts.boxes, QStringList{c.box});
        } else {
            EXPECT_TRUE(prompts.boxes.isEmpty()) << prompts.boxes.join("; ").toStdString();
        }
        EXPECT_FALSE(dialog->isLoading());
        EXPECT_EQ(dialog->stage(), QuickLoadDialog::LoadStage::Idle);
        EXPECT_EQ(loadButton()->text(), QStringLiteral("加载"));
        EXPECT_FALSE(dialog->findChild<SerialPortManager*>()->isConnected()) << "the port is given back";
    }
}

// Before the target is touched the dialog checks the port, the keys for that
// port and the image. The simulated bootloader's shipped key file, named by
// the environment as scripts/run.sh does, serves the simulated target's own
// device only; another device never gets it.
TEST_F(QuickLoadTest, KeysAndImageAreCheckedBeforeTheTargetIsTouched)
{
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(writeAll(path("app.bin"), pattern(300)));
    ASSERT_TRUE(writeAll(path("empty.bin"), QByteArray()));
    const QString shippedKeys = testsupport::binDir() + QStringLiteral("/targetsim_bootloader_keys.ini");
    ASSERT_TRUE(QFileInfo(shippedKeys).isFile()) << "the build places the simulator's key file beside it";
    EnvironmentVariable simulated("KELTA_SIM_TARGET");
    EnvironmentVariable simulatedKeys("KELTA_SIM_BOOT_KEYS");
    simulated.set(target.sim.devicePath());
    dialog->setKeyConfigPath(QString()); // chosen per load, as in the program
    const QString noKeys = QStringLiteral("错误|密钥配置文件不存在: %1/bootloader_keys.ini")
                               .arg(QCoreApplication::applicationDirPath());
    struct Case {
        const char* name;
        bool keysNamed; // the environment names the simulator's key file
        QString port;
        QString file;
        QString box; // the refusal; empty: the load goes on and asks for the link
    };
    const QString dev = target.sim.devicePath();
    const Case cases[] = {
        {"another device gets no simulator keys", true, QStringLiteral("/dev/null"), path("app.bin"), noKeys},
        {"the simulator without its key file", false, dev, path("app.bin"), noKeys},
        {"an empty image", true, dev, path("empty.bin"), QStringLiteral("错误|固件文件为空")},
        {"the simulator's device with its keys", true, dev, path("app.bin"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.keysNamed) simulatedKeys.set(shippedKeys);
        else simulatedKeys.unset();
        prompts.boxes.clear();
        log.clear();
        dialog->setFirmwarePath(c.file);
        typePort(c.port);
        QSignalSpy connectAsked(dialog.get(), &QuickLoadDialog::xcpConnectForLoadRequested);
        QSignalSpy bootAsked(dialog.get(), &QuickLoadDialog::enterBootloaderRequested);
        loadButton()->click();
        if (c.box.isEmpty()) {
            // What a refusal would have stopped: the load asks for the link.
            EXPECT_TRUE(prompts.boxes.isEmpty()) << prompts.boxes.join("; ").toStdString();
            EXPECT_EQ(connectAsked.size(), 1);
            EXPECT_TRUE(logHas(QStringLiteral("目标为模拟目标机，使用模拟引导程序的密钥文件: targetsim_bootloader_keys.ini")));
            loadButton()->click(); // "中断"
        } else {
            EXPECT_EQ(prompts.boxes, QStringList{c.box});
            EXPECT_TRUE(connectAsked.isEmpty());
            EXPECT_TRUE(logHas(QStringLiteral("加载未开始，目标机未进入Bootloader")));
        }
        EXPECT_TRUE(bootAsked.isEmpty());
        EXPECT_EQ(dialog->stage(), QuickLoadDialog::LoadStage::Idle);
        EXPECT_EQ(loadButton()->text(), QStringLiteral("加载"));
    }
}

// "中断" ends the load in every stage; nothing of it goes on afterwards.
TEST_F(QuickLoadTest, AbortEndsTheLoadInEveryStage)
{
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(writeAll(path("app.bin"), pattern(0x4000 * 4)));
    dialog->setFirmwarePath(path("app.bin"));
    typePort(target.sim.devicePath());
    QSignalSpy bootAsked(dialog.get(), &QuickLoadDialog::enterBootloaderRequested);

    // Waiting for XCP: a late connection report starts nothing.
    loadButton()->click();
    ASSERT_EQ(dialog->stage(), QuickLoadDialog::LoadStage::WaitingForXcp);
    loadButton()->click();
    EXPECT_EQ(dialog->stage(), QuickLoadDialog::LoadStage::Idle);
    EXPECT_TRUE(logHas(QStringLiteral("加载已中断")));
    dialog->setXcpConnected(true, target.sim.devicePath());
    EXPECT_TRUE(bootAsked.isEmpty());

    // The bootloader wait: the timer is stopped, the port never opened.
    dialog->setTimings({60000, 0});
    loadButton()->click();
    ASSERT_EQ(bootAsked.size(), 1);
    ASSERT_EQ(dialog->stage(), QuickLoadDialog::LoadStage::BootloaderWait);
    loadButton()->click();
    EXPECT_EQ(dialog->stage(), QuickLoadDialog::LoadStage::Idle);
    EXPECT_FALSE(dialog->isLoading());

    // Transferring: the transfer stops with "用户取消传输", no reconnection.
    dialog->setTimings({10, 0});
    QSignalSpy reconnectAsked(dialog.get(), &QuickLoadDialog::xcpReconnectRequested);
    QObject::connect(dialog.get(), &QuickLoadDialog::logMessage, dialog.get(), [this](const QString& line) {
        if (line.startsWith(QStringLiteral("传输中")) && dialog->stage() == QuickLoadDialog::LoadStage::Transferring)
            loadButton()->click();
    });
    log.clear();
    loadButton()->click();
    ASSERT_TRUE(waitLog(QStringLiteral("错误: 用户取消传输")));
    EXPECT_TRUE(logHas(QStringLiteral("=== 加载失败 ===")));
    // The target does not stay in its bootloader.
    ASSERT_TRUE(waitLog(QStringLiteral("目标机已复位，返回应用程序")));
    EXPECT_TRUE(target.sim.command(QStringLiteral("boot state")).contains(QStringLiteral("mode=app")));
    EXPECT_FALSE(dialog->isLoading());
    EXPECT_EQ(loadButton()->text(), QStringLiteral("加载"));
    EXPECT_TRUE(reconnectAsked.isEmpty());
    EXPECT_TRUE(target.storedImage().isEmpty());
}

TEST_F(QuickLoadTest, AbortDuringTheConversionEndsTheLoad)
{
    const QString elf = firmwareDir() + QStringLiteral("/fw.elf");
    if (!QFileInfo::exists(elf)) GTEST_SKIP() << "no cross-compiled test firmware";
    ASSERT_TRUE(QFile::copy(elf, path("fw.elf")));
    dialog->setFirmwarePath(path("fw.elf"));
    typePort(QStringLiteral("/dev/null"));
    QSignalSpy connectAsked(dialog.get(), &QuickLoadDialog::xcpConnectForLoadRequested);
    loadButton()->click();
    ASSERT_EQ(dialog->stage(), QuickLoadDialog::LoadStage::Converting);
    EXPECT_EQ(loadButton()->text(), QStringLiteral("中断"));
    loadButton()->click();
    EXPECT_EQ(dialog->stage(), QuickLoadDialog::LoadStage::Idle);
    EXPECT_TRUE(logHas(QStringLiteral("加载已中断")));
    // A conversion started afterwards runs to its end: the first left nothing behind.
    loadButton()->click();
    ASSERT_TRUE(connectAsked.wait(20000));
    EXPECT_EQ(connectAsked.size(), 1);
}

TEST_F(QuickLoadTest, FailedConnectionForTheLoadEndsItAndAReconnectionReportRestoresTheButton)
{
    ASSERT_TRUE(writeAll(path("app.bin"), pattern(10)));
    dialog->setFirmwarePath(path("app.bin"));
    typePort(QStringLiteral("/dev/null"));
    loadButton()->click();
    dialog->setXcpConnected(false, QString());
    EXPECT_TRUE(logHas(QStringLiteral("XCP连接失败, 无法自动进入Bootloader")));
    EXPECT_FALSE(dialog->isLoading());
    EXPECT_EQ(loadButton()->text(), QStringLiteral("加载"));
}

// The settings round-trip through the program's own file, as Python's
// configparser reads it.
TEST_F(QuickLoadTest, SettingsRoundTripReadByConfigParser)
{
    dialog->setFirmwarePath(QStringLiteral("/fw/app.hex"));
    baudCombo()->setCurrentIndex(baudCombo()->findData(921600));
    typePort(QStringLiteral("/dev/ttyX"));
    comboWith(QStringLiteral("kelboot → 0x08000000"))->setCurrentIndex(1);
    dialog.reset();

    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral("import configparser,sys\n"
                                                       "c=configparser.ConfigParser()\n"
                                                       "c.read(sys.argv[1])\n"
                                                       "for s in ('QuickLoad','DebuggerFlash'):\n"
                                                       "  for k in sorted(c[s]): print(s+'/'+k+'='+c[s][k])\n"),
                  settings.file()});
    ASSERT_TRUE(python.waitForFinished(20000));
    const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.contains(QStringLiteral("QuickLoad/lastfilepath=/fw/app.hex"))) << lines.join(' ').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("QuickLoad/lastbaudrate=921600")));
    EXPECT_TRUE(lines.contains(QStringLiteral("QuickLoad/lastdeviceport=")));
    EXPECT_TRUE(lines.contains(QStringLiteral("DebuggerFlash/flashtarget=1")));
    EXPECT_TRUE(lines.contains(QStringLiteral("DebuggerFlash/erasestatesector=false")));
    EXPECT_TRUE(lines.contains(QStringLiteral("DebuggerFlash/debuggertype=0")));

    // Read back by a new dialog: the bootloader target with its erase option off and disabled.
    makeDialog();
    EXPECT_EQ(comboWith(QStringLiteral("kelboot → 0x08000000"))->currentIndex(), 1);
    auto* erase = buttonNamed<QCheckBox>(dialog.get(), QStringLiteral("烧写后擦除分区状态区 (0x08010000)"));
    EXPECT_FALSE(erase->isChecked());
    EXPECT_FALSE(erase->isEnabled());
    EXPECT_EQ(editWithPlaceholder(dialog.get(), QStringLiteral("选择BIN/HEX/ELF固件文件..."))->text(),
              QStringLiteral("/fw/app.hex"));
    EXPECT_EQ(baudCombo()->currentData().toInt(), 921600);
}

// The serial tab under the program's style sheet with the simulated target
// named by a path as long as the runner's: the device, the baud rate and the
// hint are shown whole, and the dialog still fits a 1366 x 768 screen.
TEST_F(QuickLoadTest, TheSerialTabShowsALongPortAndTheBaudRateWhole)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("run"))));
    const QString link = path(QStringLiteral("run/kelta-target"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), link)); // a terminal-like device the list accepts
    const QByteArray saved = qgetenv("KELTA_SIM_TARGET");
    qputenv("KELTA_SIM_TARGET", link.toUtf8());
    // The program sets its style sheet before any dialog is made.
    const testsupport::ScopedAppStyleSheet themed(ThemeManager::instance()->getStyleSheet());
    makeDialog();
    if (saved.isNull())
        qunsetenv("KELTA_SIM_TARGET");
    else
        qputenv("KELTA_SIM_TARGET", saved);
    ASSERT_EQ(deviceList()->currentData().toString(), link);

    auto* tabs = dialog->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentIndex(tabs->count() - 1);
    ASSERT_EQ(tabs->tabText(tabs->currentIndex()), QStringLiteral("串口加载 (UDS)"));
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(testsupport::cutCombos(dialog.get()).join("; ").toStdString(), "");
    EXPECT_EQ(testsupport::cutTexts(dialog.get()).join("; ").toStdString(), "");
    EXPECT_LE(dialog->width(), 1366);
}
