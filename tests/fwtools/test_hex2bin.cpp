// The HEX parser and converter against srec_cat and objcopy, damaged and
// edge files, the CRC against Python's zlib, and the asynchronous run.
#include "FwToolsTestSupport.h"
#include "TestSupport.h"
#include "fwtools/Crc32.h"
#include "fwtools/CrcStamp.h"
#include "fwtools/Hex2BinConverter.h"
#include "hex2bin/hex2bin.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// One Intel HEX record with its checksum.
QByteArray rec(int type, quint16 address, const QByteArray& data)
{
    // Builds the byte count, the big-endian address, the type and the data, then a checksum that
    // brings the sum of all bytes to 0 modulo 256. For linear(0x0800) the bytes 02 00 00 04 08 00
    // add up to 0x0E, so the checksum is F2 and the line reads :020000040800F2. The count is a
    // single byte, so data may hold at most 255 bytes.
    QByteArray bytes;
    bytes.append(char(data.size()));
    bytes.append(char(address >> 8));
    bytes.append(char(address & 0xFF));
    bytes.append(char(type));
    bytes.append(data);
    int sum = 0;
    for (char c : bytes) sum += quint8(c);
    bytes.append(char((-sum) & 0xFF));
    return ":" + bytes.toHex().toUpper() + "\n";
}

// A type 04 record, which sets the upper 16 bits of the addresses after it. Padding to four digits
// gives two bytes in big-endian order: 0x800 becomes 08 00.
QByteArray linear(quint16 upper)
{
    return rec(4, 0, QByteArray::fromHex(QByteArray::number(upper, 16).rightJustified(4, '0')));
}

const QByteArray kEof = ":00000001FF\n";

// Holds the parser's result without owning it: there is no destructor, so each test calls
// hex2bin_free itself, once for each result. image() makes a copy and must be called before that.
struct Parsed {
    int code = 0;
    Hex2BinResult result{};
    QByteArray image() const { return QByteArray(reinterpret_cast<const char*>(result.data), int(result.size)); }
};

// Parses from a heap copy of exactly the text's size, so that a read past
// its end is caught by the address sanitizer.
Parsed parse(const QByteArray& text)
{
    Parsed p;
    std::vector<char> copy(text.begin(), text.end());
    // data() of an empty vector may be null, so empty input is passed as a valid pointer with
    // length zero.
    p.code = hex2bin_from_data(copy.empty() ? "" : copy.data(), copy.size(), &p.result);
    return p;
}

// A fixed seed gives the same bytes on each run, so a failure can be repeated.
QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (char& c : b) c = char(gen.bounded(256));
    return b;
}

// A text, the code it must fail with, and the line to be reported, counted from 1.
struct DamagedCase {
    const char* name;
    QByteArray text;
    int code;
    int line;
};

TEST(Hex2BinModule, DamagedRecordsFailAndNameTheirLine)
{
    const QByteArray good = rec(0, 0x10, "abcd");
    QByteArray badChecksum = good;
    // Swaps the last checksum digit for a different one, whatever it was. Here the checksum is 62
    // and becomes 60.
    badChecksum[badChecksum.size() - 2] = badChecksum.at(badChecksum.size() - 2) == '0' ? '1' : '0';
    QByteArray nonHex = good;
    // The data digits start at index 9, after the colon and eight header digits, so index 12 is
    // the second digit of the second data byte.
    nonHex[12] = 'G';
    // Cuts the newline, the checksum and the last data byte. The 15 characters left are above the
    // minimum of 11, so the record must fail because its count still promises four bytes.
    const QByteArray shortRecord = good.left(good.size() - 5) + "\n";
    // Starts at 0xFFFFFFFE, so the last two of its four bytes would lie beyond the 32-bit address
    // space.
    const QByteArray crossing = linear(0xFFFF) + rec(0, 0xFFFE, "wxyz") + kEof;
    const DamagedCase cases[] = {
        {"bad checksum", linear(0x0800) + badChecksum + kEof, HEX2BIN_ERR_CHECKSUM, 2},
        {"non-hex digit", linear(0x0800) + good + nonHex + kEof, HEX2BIN_ERR_FORMAT, 3},
        {"short record", shortRecord + kEof, HEX2BIN_ERR_FORMAT, 1},
        {"line without colon", good + "garbage\n" + kEof, HEX2BIN_ERR_FORMAT, 2},
        {"fewer than 11 characters", good + ":0000\n" + kEof, HEX2BIN_ERR_FORMAT, 2},
        {"record crossing 4 GiB", crossing, HEX2BIN_ERR_FORMAT, 2},
        {"linear base of three bytes", rec(4, 0, "abc") + good + kEof, HEX2BIN_ERR_FORMAT, 1},
        {"unknown record type", rec(7, 0, "ab") + kEof, HEX2BIN_ERR_FORMAT, 1},
        {"span beyond the cap", rec(0, 0, "a") + linear(0x2000) + rec(0, 0, "b") + kEof, HEX2BIN_ERR_FORMAT, 3},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = parse(c.text);
        EXPECT_EQ(p.code, c.code);
        EXPECT_EQ(p.result.error_line, c.line);
        // A failed parse hands out no partial image. The result is still passed to hex2bin_free,
        // which therefore has to accept null data.
        EXPECT_EQ(p.result.data, nullptr);
        EXPECT_EQ(p.result.size, 0u);
        hex2bin_free(&p.result);
    }
}

TEST(Hex2BinModule, AddressesRunsAndEdgeFiles)
{
    // 02 and 04 bases; data at the top of the address space ends exactly at 4 GiB.
    Parsed seg = parse(rec(2, 0, QByteArray::fromHex("1000")) + rec(0, 0x30, "xyz") + kEof);
    ASSERT_EQ(seg.code, 0);
    // A type 02 base counts in units of 16 bytes: 0x1000 * 16 + 0x30 = 0x10030.
    EXPECT_EQ(seg.result.start_addr, 0x10030u);
    EXPECT_EQ(seg.image(), QByteArray("xyz"));
    hex2bin_free(&seg.result);

    Parsed top = parse(linear(0xFFFF) + rec(0, 0xFFFC, "abcd") + kEof);
    ASSERT_EQ(top.code, 0);
    // The last byte is at 0xFFFFFFFF and the end, 0xFFFFFFFC + 4, no longer fits 32 bits. This is
    // the accepted neighbour of the case "record crossing 4 GiB".
    EXPECT_EQ(top.result.start_addr, 0xFFFFFFFCu);
    EXPECT_EQ(top.result.size, 4u);
    hex2bin_free(&top.result);

    // Lower-case digits give the same image as upper case.
    const QByteArray text = linear(0x0800) + rec(0, 0, randomBytes(32, 1)) + kEof;
    Parsed upper = parse(text);
    Parsed lower = parse(text.toLower());
    ASSERT_EQ(upper.code, 0);
    ASSERT_EQ(lower.code, 0);
    EXPECT_EQ(upper.image(), lower.image());
    hex2bin_free(&upper.result);
    hex2bin_free(&lower.result);

    // 300 separate runs: all recorded, the image spans every one.
    QByteArray many = linear(0x0800);
    // Two bytes at every sixteenth address leave gaps of 14, so no run touches the next.
    for (int i = 0; i < 300; ++i) many += rec(0, quint16(i * 16), "ab");
    // The record after the end record must be ignored; if it were read, it would add a section and
    // stretch the image beyond 0x4000.
    Parsed runs = parse(many + kEof + rec(0, 0x4000, "after the end"));
    ASSERT_EQ(runs.code, 0);
    EXPECT_EQ(runs.result.section_count, 300);
    EXPECT_EQ(runs.result.start_addr, 0x08000000u);
    // The last run begins at 299 * 16 = 4784 and has two bytes, which makes 4786. Byte 2 is the
    // first one of a gap and reads as erased flash, 0xFF.
    EXPECT_EQ(runs.result.size, 299u * 16 + 2);
    EXPECT_EQ(quint8(runs.result.data[2]), 0xFF);
    EXPECT_EQ(runs.result.sections[299].vma, 0x08000000u + 299 * 16);
    hex2bin_free(&runs.result);

    // Without an end record the open run still counts, and the missing record is reported.
    Parsed noEof = parse(linear(0x0800) + rec(0, 0, "abcd") + rec(0, 4, "efgh"));
    ASSERT_EQ(noEof.code, 0);
    EXPECT_EQ(noEof.result.eof_seen, 0);
    // The second record begins where the first ends, at 4, so both belong to one section. The
    // parser only notes the missing end record; it is the converter that refuses such a file.
    EXPECT_EQ(noEof.result.section_count, 1);
    EXPECT_EQ(noEof.image(), QByteArray("abcdefgh"));
    hex2bin_free(&noEof.result);

    Parsed empty = parse(QByteArray());
    // Empty input is no error at this level either. The converter turns an image without data into
    // a failure, as its "no data" case shows.
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.result.size, 0u);
    EXPECT_STREQ(hex2bin_strerror(-4), "Checksum error");
    EXPECT_STREQ(hex2bin_strerror(-9), "Unknown error");
}

class Hex2BinConverterTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // The test's own files: an output already there may be replaced.
    Hex2BinConverter::ConversionResult convert(const QString& hex, const QString& bin,
                                               const userfile::Leave& leave = userfile::Leave::confirmed())
    {
        // A new converter for each call, so nothing carries over from one conversion to the next.
        Hex2BinConverter converter;
        Hex2BinConverter::ConversionConfig config;
        config.inputPath = hex;
        config.outputPath = bin;
        config.outputLeave = leave;
        return converter.convert(config);
    }
};

TEST_F(Hex2BinConverterTest, SameImageAsSrecCatAndObjcopy)
{
    // Looks for the tools first, so that a missing one is reported by its name. The test then
    // fails and is not skipped.
    for (const char* tool : {"srec_cat", "objcopy", "arm-none-eabi-objcopy"})
        ASSERT_TRUE(fwtest::haveProgram(QString::fromLatin1(tool))) << tool;
    ASSERT_TRUE(fwtest::writeFile(path("a.bin"), randomBytes(40000, 7)));
    ASSERT_TRUE(fwtest::writeFile(path("b.bin"), randomBytes(3000, 8)));
    QString error;
    // The first block ends at 0x08009C40 and the second begins at 0x08010100. That leaves a gap to
    // fill and puts the second block in another 64 KiB window, which needs a base record of its
    // own.
    ASSERT_FALSE(fwtest::run("srec_cat", {path("a.bin"), "-binary", "-offset", "0x08000000", path("b.bin"), "-binary",
                                          "-offset", "0x08010100", "-o", path("srec.hex"), "-intel"},
                             &error).isNull())
        << qPrintable(error);
    ASSERT_FALSE(fwtest::run("arm-none-eabi-objcopy", {"-O", "ihex", fwtest::firmwareDir() + "/fw.elf", path("fw.hex")},
                             &error).isNull())
        << qPrintable(error);

    struct Fixture {
        const char* hex;
        quint32 base;
        int runs;
    };
    for (const Fixture& f : {Fixture{"srec.hex", 0x08000000, 2}, Fixture{"fw.hex", 0x08020000, 1}}) {
        SCOPED_TRACE(f.hex);
        const auto result = convert(path(f.hex), path("ours.bin"));
        ASSERT_TRUE(result.success) << qPrintable(result.errorMessage);
        EXPECT_EQ(result.baseAddress, f.base);
        // The number of runs is a lower bound, since a gap between segments may split an image
        // further.
        EXPECT_GE(result.sectionCount, f.runs);
        ASSERT_FALSE(fwtest::run("objcopy", {"-I", "ihex", "-O", "binary", "--gap-fill", "0xff", path(f.hex),
                                             path("objcopy.bin")}).isNull());
        // srec_cat fills the holes within the file's own range with 0xff, then moves everything
        // down by the base. Without the negative offset its binary output would start at address 0
        // and not at the first byte of the image.
        ASSERT_FALSE(fwtest::run("srec_cat", {"(", path(f.hex), "-intel", "-fill", "0xff", "-over", path(f.hex), "-intel",
                                              ")", "-offset", QStringLiteral("-0x%1").arg(f.base, 0, 16), "-o",
                                              path("srec.bin"), "-binary"}).isNull());
        const QByteArray ours = fwtest::readFile(path("ours.bin"));
        EXPECT_EQ(ours, fwtest::readFile(path("objcopy.bin")));
        EXPECT_EQ(ours, fwtest::readFile(path("srec.bin")));
        EXPECT_EQ(result.binSize, quint32(ours.size()));
    }
}

TEST_F(Hex2BinConverterTest, OneRunOfSixteenKilobytesAndItsCrc)
{
    const QByteArray data = randomBytes(16384, 3);
    QByteArray text = linear(0x0800);
    // 512 records of 32 bytes without a gap must join into one section. The highest offset, 16352,
    // fits the 16-bit address, so one base record is enough.
    for (int off = 0; off < data.size(); off += 32) text += rec(0, quint16(off), data.mid(off, 32));
    ASSERT_TRUE(fwtest::writeFile(path("one.hex"), text + kEof));
    const auto result = convert(path("one.hex"), path("one.bin"));
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.baseAddress, 0x08000000u);
    EXPECT_EQ(result.binSize, 16384u);
    EXPECT_EQ(result.sectionCount, 1);
    EXPECT_EQ(fwtest::readFile(path("one.bin")), data);
    const QByteArray py = fwtest::run("python3", {"-c", "import sys,zlib;print('%08x' % zlib.crc32(open(sys.argv[1],'rb').read()))",
                                                  path("one.bin")});
    // Both sides are written as eight lower-case digits with leading zeros; trimmed() removes the
    // newline that print adds.
    EXPECT_EQ(QStringLiteral("%1").arg(result.crc32, 8, 16, QLatin1Char('0')), QString::fromLatin1(py.trimmed()));
    // 0xCBF43926 is the published check value of CRC-32 for these nine digits.
    EXPECT_EQ(Hex2BinConverter::calculateCrc32(QByteArray("123456789")), 0xCBF43926u);
    EXPECT_EQ(Hex2BinConverter::calculateCrc32(QByteArray()), 0u);
    EXPECT_EQ(Hex2BinConverter::calculateCrc32(path("one.bin")), result.crc32);
}

TEST_F(Hex2BinConverterTest, FailuresNameTheLineAndWriteNothing)
{
    // The helper has leave to replace this file, so its old content survives below only if a
    // failed conversion does not touch it.
    ASSERT_TRUE(fwtest::writeFile(path("out.bin"), "previous image"));
    QByteArray bad = rec(0, 0, "abcd");
    bad[3] = 'Z';
    struct Case {
        const char* name;
        QByteArray text;
        Hex2BinConverter::ConversionError error;
        const char* message;
    };
    // The parser itself accepts the last two texts; it is the converter that refuses them as
    // incomplete or empty.
    const Case cases[] = {
        {"damaged record", linear(0x0800) + bad + kEof, Hex2BinConverter::InvalidFormat, "HEX解析失败: Invalid HEX format (第 2 行)"},
        {"no end record", linear(0x0800) + rec(0, 0, "abcd"), Hex2BinConverter::InvalidFormat,
         "HEX解析失败: 缺少文件结束记录，文件可能不完整"},
        {"no data", kEof, Hex2BinConverter::InvalidFormat, "HEX解析失败: 文件中没有数据记录"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fwtest::writeFile(path("in.hex"), c.text));
        const auto result = convert(path("in.hex"), path("out.bin"));
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.errorMessage, QString::fromUtf8(c.message));
        EXPECT_EQ(result.binSize, 0u);
        EXPECT_EQ(fwtest::readFile(path("out.bin")), QByteArray("previous image"));
    }
    // Written only with the leave to replace what is there, and only an
    // image that begins where the load asks.
    ASSERT_TRUE(fwtest::writeFile(path("in.hex"), linear(0x0800) + rec(0, 0, "abcd") + kEof));
    const auto taken = convert(path("in.hex"), path("out.bin"), userfile::Leave::newFile());
    EXPECT_EQ(taken.error, Hex2BinConverter::WriteError);
    EXPECT_EQ(taken.errorMessage, QStringLiteral("BIN文件未写入：%1").arg(taken.file.describe()));
    EXPECT_EQ(taken.file.problem, userfile::Problem::Exists);
    EXPECT_EQ(fwtest::readFile(path("out.bin")), QByteArray("previous image"));
    // The helper has no parameter for the required base, so this converter is set up by hand. The
    // image starts at 0x08000000 while the load asks for 0x08020000, and new.bin did not exist
    // before, so any write would show.
    Hex2BinConverter converter;
    Hex2BinConverter::ConversionConfig elsewhere;
    elsewhere.inputPath = path("in.hex");
    elsewhere.outputPath = path("new.bin");
    elsewhere.baseAddress = 0x08020000;
    elsewhere.requireBaseAddress = true;
    const auto refused = converter.convert(elsewhere);
    EXPECT_EQ(refused.errorMessage, QStringLiteral("HEX映像起始地址0x08000000与加载起始地址0x08020000不符，拒绝加载"));
    EXPECT_FALSE(QFileInfo::exists(path("new.bin")));
    const auto missing = convert(path("nothing.hex"), path("out.bin"));
    EXPECT_EQ(missing.error, Hex2BinConverter::FileError);
    EXPECT_EQ(missing.errorMessage, QStringLiteral("输入文件不存在: %1").arg(path("nothing.hex")));
    EXPECT_EQ(Hex2BinConverter::hex2binErrorToConverterError(-3), Hex2BinConverter::InvalidFormat);
    EXPECT_EQ(Hex2BinConverter::hex2binErrorToConverterError(-6), Hex2BinConverter::UnknownError);
    EXPECT_FALSE(Hex2BinConverter::validateHexFile(path("nothing.hex")));
    // Blanks and tabs before the first colon do not make a file invalid.
    ASSERT_TRUE(fwtest::writeFile(path("ws.hex"), "  \t" + kEof));
    EXPECT_TRUE(Hex2BinConverter::validateHexFile(path("ws.hex")));
}

TEST_F(Hex2BinConverterTest, AsynchronousRunsReportOnceAndStopTheirTimer)
{
    ASSERT_TRUE(fwtest::writeFile(path("small.hex"), linear(0x0800) + rec(0, 0, "abcd") + kEof));
    Hex2BinConverter converter;
    QSignalSpy completed(&converter, &Hex2BinConverter::conversionCompleted);
    QSignalSpy failed(&converter, &Hex2BinConverter::conversionError);
    Hex2BinConverter::ConversionConfig config;
    config.inputPath = path("small.hex");
    config.outputPath = path("small.bin");
    config.timeoutMs = 60000;
    converter.convertAsync(config);
    // No event is processed between the two calls. The refusal arrives through conversionError and
    // must leave the first run to finish normally.
    converter.convertAsync(config); // refused while the first runs
    ASSERT_TRUE(testsupport::waitFor([&] { return completed.size() == 1; }));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.at(0).at(1).toString(), QStringLiteral("已有转换任务在进行中"));
    EXPECT_FALSE(converter.isConverting());
    // The run is over, so nothing of it may fail a later run.
    for (QTimer* timer : converter.findChildren<QTimer*>()) EXPECT_FALSE(timer->isActive());

    // A run that times out is reported once; its late result is dropped.
    QByteArray big = linear(0x0800);
    const QByteArray chunk = randomBytes(32, 5);
    // 20000 records of 32 bytes make 640000 bytes of data. After each 2048 records, 65536 bytes,
    // the 16-bit address starts again from 0 and a new base record raises the upper half, from
    // 0x0800 to 0x0809.
    for (int i = 0; i < 20000; ++i) {
        if (i % 2048 == 0) big += linear(quint16(0x0800 + i / 2048));
        big += rec(0, quint16((i % 2048) * 32), chunk);
    }
    ASSERT_TRUE(fwtest::writeFile(path("big.hex"), big + kEof));
    config.inputPath = path("big.hex");
    // One millisecond is meant to pass long before a text of about 1.5 MB is converted.
    config.timeoutMs = 1;
    converter.convertAsync(config);
    ASSERT_TRUE(testsupport::waitFor([&] { return failed.size() == 2; }));
    EXPECT_EQ(failed.at(1).at(1).toString(), QStringLiteral("HEX转换超时"));
    // The worker goes on after the timeout. Waiting for the pool first and delivering the queued
    // events second makes sure that its late result had its chance to arrive before the counts are
    // checked.
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(testsupport::deliverQueued());
    EXPECT_EQ(completed.size(), 1);
    EXPECT_EQ(failed.size(), 2);
}

} // namespace

// The CRC-32 written into a BIN image for the bootloader (in memory, before
// the image is written anywhere): over the bytes before the offset,
// little-endian at the offset; an image shorter than the offset filled with
// erased bytes; firmware at the offset never overwritten.
TEST(CrcStamp, WrittenAtTheOffsetOverTheBytesBeforeIt)
{
    // Sixteen bytes, of which the last is 0xFF and so looks erased.
    const QByteArray firmware = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    struct Case {
        const char* what;
        QByteArray image;
        quint32 offset;
        bool written;
        int size; // afterwards
    };
    // With 16 bytes of image and offset 0x20, 16 erased bytes are added and the CRC takes four
    // more, giving 0x24. Offset 14 touches 0xee and must be refused although the three bytes after
    // it count as free. The last offset would ask for an image of nearly 2 GiB.
    const Case cases[] = {
        {"beyond the image: filled up", firmware, 0x20, true, 0x24},
        {"right after the image", firmware, 16, true, 20},
        {"over erased bytes inside", firmware + QByteArray(12, char(0xFF)), 20, true, 28},
        {"over firmware: refused", firmware, 8, false, 16},
        {"half over firmware: refused", firmware, 14, false, 16},
        {"an offset no partition has: refused", firmware, 0x7FFFFFF0, false, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray after = c.image;
        const fwtools::CrcStampResult result = fwtools::stampCrc32(after, c.offset);
        EXPECT_EQ(result.ok, c.written) << result.error.toStdString();
        EXPECT_EQ(result.error.isEmpty(), c.written);
        ASSERT_EQ(after.size(), c.size);
        if (!c.written) {
            EXPECT_EQ(after, c.image) << "left as it was";
            continue;
        }
        EXPECT_EQ(result.size, c.size);
        // Splits the bytes before the offset into those the image had and those filled in. For
        // offset 0x20 that is 16 and 16; for offset 20 inside the longer image it is 20 and none.
        const int kept = std::min(c.image.size(), int(c.offset));
        EXPECT_EQ(after.left(kept), c.image.left(kept));
        EXPECT_EQ(after.mid(kept, int(c.offset) - kept), QByteArray(int(c.offset) - kept, char(0xFF)));
        // Computed over the stamped image, so filled bytes count as well.
        const quint32 crc = fwtools::crc32(after.left(int(c.offset)));
        EXPECT_EQ(result.crc, crc);
        QByteArray stored;
        // Lowest byte first: 0xCBF43926 would be stored as 26 39 F4 CB.
        for (int i = 0; i < 4; ++i) stored.append(char((crc >> (8 * i)) & 0xFF));
        EXPECT_EQ(after.mid(int(c.offset), 4), stored);
    }
}
