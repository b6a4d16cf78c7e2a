// SWD flashing through OpenOCD: the command line, Debian's real OpenOCD
// without a probe, OpenOCD with a dummy adapter, and stand-ins for outcomes a
// probe would give.
#include "FwToolsTestSupport.h"
#include "TestSupport.h"
#include "fwtools/DebuggerFlashManager.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Config = DebuggerFlashManager::FlashConfig;
using Result = DebuggerFlashManager::FlashResult;

// Each test gets a new fixture, so the spies start empty and the folder holds only what that test
// writes. A test fills in a FlashConfig, hands it to flash(), and compares the returned result
// with the texts that the log and stage spies gathered on the way.
class OpenOcdTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    DebuggerFlashManager manager;
    // The spies are initialised from manager's address, so they have to stay declared after it.
    // Being members, they listen before any run starts and no signal is missed.
    QSignalSpy finished{&manager, &DebuggerFlashManager::flashFinished};
    QSignalSpy log{&manager, &DebuggerFlashManager::flashLog};
    QSignalSpy stages{&manager, &DebuggerFlashManager::flashStageChanged};

    QString path(const QString& name) const { return dir.filePath(name); }
    // The content is a plain filler byte. What the tests vary is the size and the name.
    QString firmware(const QString& name, int size)
    {
        const QString p = path(name);
        EXPECT_TRUE(fwtest::writeFile(p, QByteArray(size, '\x5a')));
        return p;
    }
    // Runs one flash to its end and returns the payload of the newest flashFinished signal. It
    // waits for the signal count to grow instead of waiting for a new signal after the call,
    // because startFlash can emit flashFinished before it returns, as it does when a run is
    // already in progress.
    Result flash(const Config& c, int timeoutMs = 60000)
    {
        const int before = finished.size();
        manager.startFlash(c);
        EXPECT_TRUE(testsupport::waitFor([&] { return finished.size() > before; }, timeoutMs));
        return finished.isEmpty() ? Result{} : finished.last().at(0).value<Result>();
    }
    QStringList logged() const
    {
        QStringList lines;
        for (const auto& args : log) lines << args.at(0).toString();
        return lines;
    }
    // An OpenOCD of the test's own: a shell script in <dir>/fake/bin.
    QString fakeOpenOcd(const QByteArray& body)
    {
        QDir(dir.path()).mkpath("fake/bin");
        const QString p = path("fake/bin/openocd");
        EXPECT_TRUE(fwtest::writeFile(p, "#!/bin/sh\n" + body));
        QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return p;
    }
    // Debian's OpenOCD reached through <dir>/dummy/bin, whose scripts folder
    // holds an interface file that selects the dummy adapter.
    QString dummyAdapterOpenOcd()
    {
        QDir(dir.path()).mkpath("dummy/bin");
        QDir(dir.path()).mkpath("dummy/scripts/interface");
        // The file name is the one buildArguments passes for CmsisDap, so the dummy takes that
        // probe's place. No target file is written here: target/stm32f4x.cfg has to come from
        // OpenOCD's own script folders.
        EXPECT_TRUE(fwtest::writeFile(path("dummy/scripts/interface/cmsis-dap.cfg"), "adapter driver dummy\n"));
        // QFile::link takes the existing file first and the link second, and fails if the link is
        // already there, so this helper works once per test.
        EXPECT_TRUE(QFile::link(QStandardPaths::findExecutable("openocd"), path("dummy/bin/openocd")));
        return path("dummy/bin/openocd");
    }
};

// Starts no process. Whole lists are compared, so the order counts too: OpenOCD handles its -f and
// -c options in sequence, and the probe and target must be configured before the program command.
TEST_F(OpenOcdTest, ArgumentsPerProbeTargetAndFile)
{
    Config c;
    c.firmwarePath = "/fw/app.bin";
    struct Case {
        const char* name;
        DebuggerFlashManager::DebuggerType probe;
        DebuggerFlashManager::FlashTarget target;
        const char* file;
        quint32 base;
        bool erase;
        QStringList expected;
    };
    const QStringList tail{"-c", "reset run", "-c", "shutdown"};
    // A base of 0 means the target's default, 0x08020000 for the application and 0x08000000 for
    // the bootloader; 0x08040000 is taken as given. The upper-case .BIN still gets an address,
    // while the HEX case drops its base. The erase flag is set for the bootloader as well, but
    // only the application case expects the halt and erase_sector commands.
    const Case cases[] = {
        {"CMSIS-DAP, application BIN at its default", DebuggerFlashManager::CmsisDap, DebuggerFlashManager::Application,
         "/fw/app.bin", 0, false,
         QStringList{"-s", "/ocd/scripts", "-f", "interface/cmsis-dap.cfg", "-f", "target/stm32f4x.cfg", "-c",
                     "adapter speed 1000", "-c", "program {/fw/app.bin} 0x08020000 verify"} + tail},
        {"ST-Link, bootloader BIN", DebuggerFlashManager::StLink, DebuggerFlashManager::Bootloader, "/fw/boot.BIN", 0, true,
         QStringList{"-s", "/ocd/scripts", "-f", "interface/stlink.cfg", "-c", "transport select hla_swd", "-f",
                     "target/stm32f4x.cfg", "-c", "adapter speed 1000", "-c", "program {/fw/boot.BIN} 0x08000000 verify"}
             + tail},
        {"J-Link, BIN at a given address, state sector erased", DebuggerFlashManager::JLink,
         DebuggerFlashManager::Application, "/fw/my app.bin", 0x08040000, true,
         QStringList{"-s", "/ocd/scripts", "-f", "interface/jlink.cfg", "-c", "transport select swd", "-f",
                     "target/stm32f4x.cfg", "-c", "adapter speed 1000", "-c",
                     "program {/fw/my app.bin} 0x08040000 verify", "-c", "halt", "-c", "flash erase_sector 0 4 4"}
             + tail},
        {"HEX carries its own addresses", DebuggerFlashManager::CmsisDap, DebuggerFlashManager::Application,
         "/fw/app[1];$x.hex", 0x08040000, false,
         QStringList{"-s", "/ocd/scripts", "-f", "interface/cmsis-dap.cfg", "-f", "target/stm32f4x.cfg", "-c",
                     "adapter speed 1000", "-c", "program {/fw/app[1];$x.hex} verify"} + tail},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The same config serves all cases, so each field that differs between them is set again
        // in every round.
        c.debuggerType = k.probe;
        c.flashTarget = k.target;
        c.firmwarePath = QString::fromUtf8(k.file);
        c.baseAddress = k.base;
        c.eraseStateSector = k.erase;
        EXPECT_EQ(manager.buildArguments(c, "/ocd/scripts"), k.expected);
    }
    // 0x60000 is 393216 bytes, the limit that the next test probes from both sides.
    EXPECT_EQ(DebuggerFlashManager::targetRegionSize(DebuggerFlashManager::Application), 0x60000u);
    // A path of blanks counts as not set and gives the bare program name.
    EXPECT_EQ(DebuggerFlashManager::resolveOpenOcdPath("  "), QStringLiteral("openocd"));
}

TEST_F(OpenOcdTest, RefusalsBeforeOpenOcdRuns)
{
    Config c;
    c.openocdPath = fakeOpenOcd("echo 'Programming Finished'; echo 'Verified OK'\n");
    struct Case {
        const char* name;
        QString file;
        DebuggerFlashManager::FlashTarget target;
        bool accepted;
        QString message;
    };
    // The size limit is inclusive: 393216 bytes pass and 393217 are refused.
    const QString exact = firmware("exact.bin", 0x60000);
    const QString over = firmware("over.bin", 0x60001);
    // The path is placed between braces in the program command, where a brace or a backslash in
    // the name could upset the quoting. These two files are just 16 bytes long, so their size is
    // not what gets them refused.
    const QString braces = firmware("a{b}.bin", 16);
    const QString backslash = firmware("a\\b.bin", 16);
    const Case cases[] = {
        {"missing file", path("none.bin"), DebuggerFlashManager::Application, false,
         QStringLiteral("固件文件不存在: %1").arg(path("none.bin"))},
        {"partition size exactly", exact, DebuggerFlashManager::Application, true, QString()},
        {"one byte over", over, DebuggerFlashManager::Application, false,
         QStringLiteral("固件大小 %1 字节超出目标分区容量 %2 字节").arg(0x60001).arg(0x60000)},
        {"braces in the name", braces, DebuggerFlashManager::Bootloader, false,
         QStringLiteral("固件路径含有不允许的字符(花括号、反斜杠或换行): %1").arg(braces)},
        {"backslash in the name", backslash, DebuggerFlashManager::Bootloader, false,
         QStringLiteral("固件路径含有不允许的字符(花括号、反斜杠或换行): %1").arg(backslash)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.firmwarePath = k.file;
        c.flashTarget = k.target;
        const Result r = flash(c);
        EXPECT_EQ(r.success, k.accepted);
        EXPECT_EQ(r.message, k.message);
        // An exit code of -1 marks a result for which no process ran.
        EXPECT_EQ(r.exitCode, k.accepted ? 0 : -1);
    }
    c.openocdPath = path("fake/bin/missing-openocd");
    c.firmwarePath = exact;
    EXPECT_FALSE(flash(c).success); // falls back to "openocd" on the search path, found by name
}

TEST_F(OpenOcdTest, StandInOutcomes)
{
    Config c;
    c.firmwarePath = firmware("app.bin", 64);
    struct Case {
        const char* name;
        QByteArray body;
        bool success;
        int exitCode;
        QString message;
    };
    // The first script splits "Programming Finished" over two writes and mixes CR LF, a lone CR
    // and an empty line. Exit code 0 is not enough for success, since verification must be
    // reported too. An error line on stderr becomes the message; without one, and without a
    // programming start, the message names the exit code. In the last script $$ is the shell's own
    // process id, so it kills itself.
    const Case cases[] = {
        {"programmed and verified", "printf 'Programming Started\\r\\nProgramming Fini'; sleep 0.05\n"
                                    "printf 'shed\\rVerified OK\\n\\nResetting Target\\n'\n",
         true, 0, QString()},
        {"finished without verify", "echo 'Programming Started'; echo 'Programming Finished'\n", false, 0,
         QStringLiteral("校验未通过")},
        {"error line and exit 1", "echo 'Error: unable to find a matching CMSIS-DAP device' >&2; exit 1\n", false, 1,
         QStringLiteral("Error: unable to find a matching CMSIS-DAP device")},
        {"exit 1 before programming", "exit 1\n", false, 1,
         QStringLiteral("OpenOCD命令执行失败(未进入烧写阶段, 退出码 1), 请查看加载窗口日志")},
        {"exit 0 with nothing done", "true\n", false, 0,
         QStringLiteral("OpenOCD命令执行失败(未进入烧写阶段, 退出码 0), 请查看加载窗口日志")},
        {"killed", "kill -9 $$\n", false, 9, QStringLiteral("OpenOCD进程异常终止")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.openocdPath = fakeOpenOcd(k.body);
        // The log is cleared so that the line check below sees this run alone. The finished spy
        // can keep its entries because flash() counts from where it stands.
        log.clear();
        const Result r = flash(c);
        EXPECT_EQ(r.success, k.success);
        EXPECT_EQ(r.message, k.message);
        // 9 only marks the killed case: QProcess gives no meaningful exit code for a process that
        // crashed.
        if (k.exitCode != 9) {
            EXPECT_EQ(r.exitCode, k.exitCode);
        }
        if (k.success) {
            // Four lines are expected: the split one joined again, the empty one dropped.
            EXPECT_EQ(logged(), QStringList({"Programming Started", "Programming Finished", "Verified OK", "Resetting Target"}));
        }
    }
    // A second request while one runs is answered on its own; cancel ends the first.
    c.openocdPath = fakeOpenOcd("echo 'Programming Started'\nexec sleep 30\n");
    // Clearing makes index 0 the refusal and index 1 the cancelled run.
    finished.clear();
    manager.startFlash(c);
    // The script's first line in the log proves that the process is running before the second
    // request is made.
    ASSERT_TRUE(testsupport::waitFor([&] { return logged().contains("Programming Started"); }));
    manager.startFlash(c);
    // There is no wait here because the refusal is emitted inside startFlash itself.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).value<Result>().message, QStringLiteral("烧写正在进行中"));
    // The script used exec, so sleep took over the shell's process. Ending that one process leaves
    // no child behind to hold the output pipes open.
    manager.cancelFlash();
    ASSERT_TRUE(testsupport::waitFor([&] { return finished.size() == 2; }));
    const Result cancelled = finished.at(1).at(0).value<Result>();
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.message, QStringLiteral("用户取消烧写"));
    EXPECT_FALSE(manager.isFlashing());
}

// Needs openocd installed and no matching probe attached to the machine.
TEST_F(OpenOcdTest, DebianOpenOcdWithoutAProbe)
{
    ASSERT_TRUE(fwtest::haveProgram("openocd"));
    Config c;
    c.firmwarePath = firmware("app.bin", 64);
    c.openocdPath = QStandardPaths::findExecutable("openocd");
    const Result r = flash(c);
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.message.startsWith("Error:")) << qPrintable(r.message);
    QStringList stageTexts;
    for (const auto& args : stages) stageTexts << args.at(0).toString();
    // The stage list may hold other texts as well, so the test looks for this one instead of
    // comparing the list.
    EXPECT_TRUE(stageTexts.contains(QStringLiteral("调试器未连接或被其他程序占用(请检查USB连接并关闭Keil等调试会话)")))
        << qPrintable(stageTexts.join('|'));

    // With the dummy adapter OpenOCD gets as far as the program command and fails there.
    c.openocdPath = dummyAdapterOpenOcd();
    const Result dummy = flash(c);
    EXPECT_FALSE(dummy.success);
    EXPECT_TRUE(dummy.message.startsWith("Error:")) << qPrintable(dummy.message);
    EXPECT_TRUE(logged().join('\n').contains("in procedure 'program'"));
}

TEST_F(OpenOcdTest, FileNamesRunNoCommands)
{
    ASSERT_TRUE(fwtest::haveProgram("openocd"));
    const QString name = firmware("a[echo INJECTED];$x.bin", 64);
    Config c;
    c.firmwarePath = name;
    c.openocdPath = dummyAdapterOpenOcd();

    // Unquoted, OpenOCD's Tcl would run the bracketed command: the marker shows it.
    QProcess raw;
    // OpenOCD writes its log to stderr, so both channels are merged for the search below.
    raw.setProcessChannelMode(QProcess::MergedChannels);
    // This run is the control: it shows that the marker does appear when the name is unquoted. The
    // file need not exist, because Tcl replaces the bracketed part before program sees its
    // arguments.
    raw.start(c.openocdPath, {"-s", path("dummy/scripts"), "-f", "interface/cmsis-dap.cfg", "-f", "target/stm32f4x.cfg",
                              "-c", QStringLiteral("program %1 0x08020000 verify").arg(path("a[echo INJECTED].bin"))});
    ASSERT_TRUE(raw.waitForFinished(60000));
    ASSERT_TRUE(raw.readAll().contains("INJECTED"));

    const Result r = flash(c);
    EXPECT_FALSE(r.success);
    // An empty log would pass the check for a missing marker without proving anything.
    ASSERT_FALSE(log.isEmpty());
    EXPECT_FALSE(logged().join('\n').contains("INJECTED"));
    // Shows that the run got as far as the program command, so the name really was handed to Tcl.
    EXPECT_TRUE(logged().join('\n').contains("in procedure 'program'"));
}

} // namespace
