// The ELF conversion: our script on a cross-compiled Cortex-M4 firmware
// against objcopy and the program headers, and the converter's handling of
// scripts that misbehave.
#include "FwToolsTestSupport.h"
#include "TestSupport.h"
#include "fwtools/Elf2BinConverter.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Result = Elf2BinConverter::ConversionResult;

// Gives each test its own directory, converter and signal spies. The spies stay below the
// converter because members are built in declaration order and each spy connects to it.
class Elf2BinTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Elf2BinConverter converter;
    QSignalSpy started{&converter, &Elf2BinConverter::conversionStarted};
    QSignalSpy progress{&converter, &Elf2BinConverter::conversionProgress};
    QSignalSpy completed{&converter, &Elf2BinConverter::conversionCompleted};
    QSignalSpy refused{&converter, &Elf2BinConverter::conversionError};

    QString path(const QString& name) const { return dir.filePath(name); }
    QString elf() const { return fwtest::firmwareDir() + QStringLiteral("/fw.elf"); }

    Elf2BinConverter::ConversionConfig config() const
    {
        Elf2BinConverter::ConversionConfig c;
        c.inputPath = elf();
        c.outputPath = path(QStringLiteral("fw.bin"));
        c.mapPath = path(QStringLiteral("fw.binmap"));
        c.baseAddress = 0x08020000;
        return c;
    }
    // Starts a conversion and waits for one more completion than was there before, so the result
    // of an earlier run is not taken for this one. A refused start emits conversionError and no
    // completion, so it must not be tested through here: the wait would run its full 30 seconds
    // and fail.
    Result runToEnd(const Elf2BinConverter::ConversionConfig& c)
    {
        const int before = completed.size();
        converter.convert(c);
        EXPECT_TRUE(testsupport::waitFor([&] { return completed.size() > before; }, 30000));
        return completed.isEmpty() ? Result{} : completed.last().at(0).value<Result>();
    }
    // A stand-in for the conversion script: a Python program of the test's own.
    void useFakeScript(const QByteArray& body)
    {
        const QString script = path(QStringLiteral("fake_elf2bin.py"));
        // The import line comes first so that the bodies can use these modules directly. A failed
        // ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(fwtest::writeFile(script, "import os, signal, sys, time\n" + body));
        converter.setScriptPath(script);
    }
};

TEST_F(Elf2BinTest, ScriptImageEqualsObjcopyAndTheLoadSegments)
{
    converter.setScriptPath(QStringLiteral(FW_ELF2BIN_SCRIPT));
    const Result r = runToEnd(config());
    ASSERT_TRUE(r.success) << qPrintable(r.errorMessage);
    EXPECT_EQ(r.outputPath, path("fw.bin"));
    EXPECT_EQ(r.mapPath, path("fw.binmap"));
    // objcopy also lays the sections out by load address, and 0xff fills the gaps between them, so
    // the two images can be compared byte for byte. It prints nothing on success, which run
    // returns as empty but not null.
    ASSERT_FALSE(fwtest::run("arm-none-eabi-objcopy", {"-O", "binary", "--gap-fill", "0xff", elf(), path("ref.bin")}).isNull());
    const QByteArray image = fwtest::readFile(path("fw.bin"));
    EXPECT_EQ(image, fwtest::readFile(path("ref.bin")));
    EXPECT_EQ(r.binSize, quint32(image.size()));
    EXPECT_EQ(r.crc32, Elf2BinConverter::calculateCrc32(image));
    EXPECT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().at(0).toInt(), 100);

    // The image spans the load segments by physical address, as readelf lists them;
    // the data segment is loaded in flash although it runs in RAM.
    const QString headers = QString::fromLocal8Bit(fwtest::run("readelf", {"-lW", elf()}));
    // The first number after LOAD is the file offset and is skipped; the captures are the virtual
    // address, the physical address and the size in the file.
    const QRegularExpression load(QStringLiteral("LOAD\\s+0x[0-9a-f]+\\s+0x([0-9a-f]+)\\s+0x([0-9a-f]+)\\s+0x([0-9a-f]+)"));
    quint64 end = 0;
    int segments = 0;
    bool lmaDiffers = false;
    for (auto it = load.globalMatch(headers); it.hasNext(); ++segments) {
        const auto m = it.next();
        const quint64 vaddr = m.captured(1).toULongLong(nullptr, 16), paddr = m.captured(2).toULongLong(nullptr, 16);
        // The size in the file is used, not the size in memory, because zero-initialised data
        // takes no room in the image. The highest end is kept, so the order of the segments does
        // not matter.
        end = qMax(end, paddr + m.captured(3).toULongLong(nullptr, 16));
        lmaDiffers |= vaddr != paddr;
    }
    EXPECT_EQ(segments, 2);
    EXPECT_TRUE(lmaDiffers);
    // The image begins at the configured base, so its length is the distance from there to the end
    // of the last segment.
    EXPECT_EQ(quint64(image.size()), end - 0x08020000);
}

TEST_F(Elf2BinTest, ScriptRefusesWhatItCannotPlace)
{
    converter.setScriptPath(QStringLiteral(FW_ELF2BIN_SCRIPT));
    struct Case {
        const char* name;
        quint32 base;
        quint32 maxSize;
        bool encrypt;
        const char* stderrPart;
    };
    // The first base lies 0x100 above the firmware's start at 0x08020000, which leaves data with
    // no place in the image. The other two keep the right base, so that just the size limit or the
    // encryption can be the cause.
    const Case cases[] = {
        {"data below the base", 0x08020100, 0, false, "below the base address"},
        {"image beyond --max-size", 0x08020000, 64, false, "more than --max-size 64"},
        {"encryption asked", 0x08020000, 0, true, "--encrypt is not supported"},
    };
    // Without a key path the encryption option is not passed at all, as
    // ArgumentsFollowTheConfiguration checks, and the script would have nothing to refuse.
    ASSERT_TRUE(fwtest::writeFile(path("key.bin"), "0123456789abcdef"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = config();
        cfg.baseAddress = c.base;
        cfg.maxSize = c.maxSize;
        cfg.encrypt = c.encrypt;
        cfg.encryptKeyPath = path("key.bin");
        const Result r = runToEnd(cfg);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error, Elf2BinConverter::ConversionFailed);
        EXPECT_TRUE(r.errorMessage.contains(QLatin1String(c.stderrPart))) << qPrintable(r.errorMessage);
        // The cases share one output path, so an image left behind by one of them would also fail
        // those after it.
        EXPECT_FALSE(QFile::exists(path("fw.bin")));
    }
}

TEST_F(Elf2BinTest, ArgumentsFollowTheConfiguration)
{
    auto c = config();
    // A map or encryption switched on without its path adds no argument, and neither does the size
    // limit config() leaves unset.
    c.generateMap = true;
    c.mapPath.clear();
    c.encrypt = true;
    c.encryptKeyPath.clear();
    c.calculateCrc = false;
    EXPECT_EQ(Elf2BinConverter::buildArguments("s.py", c),
              QStringList({"s.py", "--input", elf(), "--output", path("fw.bin"), "--base-addr", "0x08020000"}));
    c = config();
    c.maxSize = 4096;
    // The base is padded to eight lower-case digits: 0xABC becomes 0x00000abc. The map and CRC
    // options appear here without being set, so both are on by default.
    c.baseAddress = 0xABC;
    EXPECT_EQ(Elf2BinConverter::buildArguments("s.py", c),
              QStringList({"s.py", "--input", elf(), "--output", path("fw.bin"), "--base-addr", "0x00000abc", "--max-size",
                           "4096", "--map", path("fw.binmap"), "--crc32"}));
}

TEST_F(Elf2BinTest, MisbehavingScriptsAreReportedOnceEach)
{
    // Finds the output path in the script's own arguments and writes three bytes there, which the
    // success case later checks by size and CRC.
    const QByteArray writesImage = "open(sys.argv[sys.argv.index('--output') + 1], 'wb').write(b'\\x01\\x02\\x03')\n";
    struct Case {
        const char* name;
        QByteArray body;
        int timeoutMs;
        bool success;
        Elf2BinConverter::ConversionError error;
        const char* message;
    };
    // The first body sends "PROGR" and "ESS:40:halfway" in two flushed writes 50 ms apart, so the
    // converter must join pieces until a line is complete. The hang sleeps far longer than its 500
    // ms limit, while the other cases have a minute and end by themselves.
    const Case cases[] = {
        {"progress split over writes",
         writesImage + "sys.stdout.write('PROGR'); sys.stdout.flush(); time.sleep(0.05)\n"
                       "sys.stdout.write('ESS:40:halfway\\nPROGRESS:x\\n'); sys.stdout.flush()\n"
                       "print('OUTPUT:' + sys.argv[sys.argv.index('--output') + 1])\n",
         60000, true, Elf2BinConverter::NoError, "转换成功"},
        {"exit code with a reason", "sys.stderr.write('no room'); sys.exit(3)\n", 60000, false,
         Elf2BinConverter::ConversionFailed, "no room"},
        {"exit code without a reason", "sys.exit(5)\n", 60000, false, Elf2BinConverter::ConversionFailed,
         "转换失败，退出码: 5"},
        {"success without OUTPUT", "print('BIN_SIZE:3')\n", 60000, false, Elf2BinConverter::OutputFileError,
         "转换脚本未报告输出文件"},
        {"OUTPUT naming another file", "print('OUTPUT:/nonexistent/fw.bin')\n", 60000, false,
         Elf2BinConverter::OutputFileError, "转换脚本报告的输出文件不是所请求的文件: /nonexistent/fw.bin"},
        {"hang", "print('PROGRESS:1:start', flush=True)\ntime.sleep(60)\n", 500, false, Elf2BinConverter::Timeout,
         "转换超时"},
        {"crash", "os.kill(os.getpid(), signal.SIGSEGV)\n", 60000, false, Elf2BinConverter::ProcessError,
         "转换进程崩溃"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useFakeScript(c.body);
        // The converter and its spies serve all cases, so the counts checked below hold only if
        // they start from zero.
        progress.clear();
        completed.clear();
        auto cfg = config();
        cfg.timeoutMs = c.timeoutMs;
        cfg.generateMap = false; // the stand-ins write the image only
        const Result r = runToEnd(cfg);
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.errorMessage, QString::fromUtf8(c.message));
        // Whatever the process does after its end was reported, nothing more arrives.
        ASSERT_TRUE(testsupport::deliverQueued());
        EXPECT_EQ(completed.size(), 1);
        EXPECT_FALSE(converter.isConverting());
        if (c.success) {
            // The script reported neither a size nor a CRC, so these values cannot have come from
            // its output.
            EXPECT_EQ(r.binSize, 3u);
            EXPECT_EQ(r.crc32, Elf2BinConverter::calculateCrc32(QByteArray("\x01\x02\x03")));
            // One signal for each PROGRESS line and none added at the end. The line "PROGRESS:x"
            // has no readable number and counts as 0.
            ASSERT_EQ(progress.size(), 2);
            EXPECT_EQ(progress.at(0).at(0).toInt(), 40);
            EXPECT_EQ(progress.at(0).at(1).toString(), QStringLiteral("halfway"));
            EXPECT_EQ(progress.at(1).at(0).toInt(), 0);
        }
    }
}

TEST_F(Elf2BinTest, RefusalsAndCancelComeAsErrors)
{
    // The flushed progress line tells the test that the process is up; the long sleep keeps it
    // running until it is cancelled.
    useFakeScript("print('PROGRESS:1:start', flush=True)\ntime.sleep(60)\n");
    auto c = config();
    c.inputPath = path("missing.elf");
    converter.convert(c);
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.at(0).at(1).toString(), QStringLiteral("输入ELF文件不存在: %1").arg(path("missing.elf")));
    converter.setPythonPath(path("no-python"));
    converter.convert(config());
    EXPECT_EQ(refused.last().at(1).toString(), QStringLiteral("未找到Python解释器"));
    // Clears the wrong interpreter path, so that the runs below find Python again.
    converter.setPythonPath(QString());

    converter.convert(config());
    // Waits until the script is known to run. Otherwise the second convert and the cancel might
    // not meet a live process.
    ASSERT_TRUE(testsupport::waitFor([&] { return !progress.isEmpty(); }));
    converter.convert(config());
    EXPECT_EQ(refused.last().at(1).toString(), QStringLiteral("转换正在进行中"));
    converter.cancelConversion();
    // Checked without waiting, so cancelConversion must emit its error before it returns. The
    // queued events are delivered afterwards to show that the end of the process adds no
    // completion.
    EXPECT_EQ(refused.last().at(1).toString(), QStringLiteral("用户取消转换"));
    ASSERT_TRUE(testsupport::deliverQueued());
    EXPECT_TRUE(completed.isEmpty());
    EXPECT_FALSE(converter.isConverting());

    EXPECT_TRUE(Elf2BinConverter::validateElfFile(elf()));
    // The literal is split because \x takes every hex digit that follows, and the E would become
    // part of the escape. The three bytes are one short of the ELF magic.
    ASSERT_TRUE(fwtest::writeFile(path("short"), "\x7f" "EL"));
    EXPECT_FALSE(Elf2BinConverter::validateElfFile(path("short")));
    EXPECT_FALSE(Elf2BinConverter::findPythonExecutable().isEmpty());
}

} // namespace
