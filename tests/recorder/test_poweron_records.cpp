// Power-on record files and their decoding: values by type and size, sample
// times, many variables, the file layout read by an independent reader
// (python3's struct), files without a layout, names that never replace a
// record, and damaged files among good ones.
#include "recorder/PoweronRecords.h"

#include "data/XcpData.h"
#include "TempProject.h"
#include "project/Project.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// 2026-01-01 08:00:00 UTC: when the test's records came in.
constexpr qint64 kRecordedAt = 1767254400000;

// The address defaults to 0 because the decoding tests depend only on name, size and type; the
// record file test passes real addresses, since it checks them in the stored layout.
PoweronVarEntry var(const QString& name, quint8 size, const QString& type, quint32 address = 0)
{
    PoweronVarEntry v;
    v.name = name;
    v.size = size;
    v.type = type;
    v.address = address;
    return v;
}

// Copies the value's bytes in the host's own memory order, so the result is little-endian only on
// a little-endian machine: 1000 becomes E8 03 00 00 there. The constructor with a length makes a
// deep copy, so the bytes outlive the parameter.
QByteArray le32(quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); }

class PoweronRecordsTest : public ::testing::Test {
protected:
    testsupport::TempProject temp;
    // A channel that does not exist yields a default entry with no points, so callers assert the
    // size before they index.
    QVector<XcpDataPoint> points(XcpData* data, const QString& channel) { return data->channelData().value(channel).points; }
};

// Exact comparison of doubles is sound here: a double holds every 32-bit integer exactly, and
// -2.25 has an exact float form.
TEST_F(PoweronRecordsTest, DecodesEachSizeAndTypeAtItsTime)
{
    ASSERT_TRUE(temp.ok());
    struct Case {
        const char* what;
        PoweronVarEntry entry;
        QByteArray bytes;
        double expected;
    };
    float f = -2.25f;
    QByteArray floatBytes(4, 0);
    std::memcpy(floatBytes.data(), &f, 4);
    // Bytes are least significant first: EF BE AD DE is 0xDEADBEEF, or 3735928559. The same FF FF
    // is expected as -1 or 65535, so the type name, not the size, must decide the sign; a name the
    // decoder does not know counts as unsigned.
    const QList<Case> cases = {
        {"int16 FF FF", var("a", 2, "int16_t"), QByteArray::fromHex("ffff"), -1},
        {"uint16 FF FF", var("a", 2, "uint16_t"), QByteArray::fromHex("ffff"), 65535},
        {"uint8 FF", var("a", 1, "uint8_t"), QByteArray::fromHex("ff"), 255},
        {"int8 FF", var("a", 1, "int8_t"), QByteArray::fromHex("ff"), -1},
        {"int32 80000000", var("a", 4, "int32_t"), QByteArray::fromHex("00000080"), -2147483648.0},
        {"uint32 DEADBEEF", var("a", 4, "uint32_t"), QByteArray::fromHex("efbeadde"), 3735928559.0},
        {"float -2.25", var("a", 4, "float"), floatBytes, -2.25},
        {"unknown type reads unsigned", var("a", 2, "Motor_t"), QByteArray::fromHex("ffff"), 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<XcpData> data(PoweronDecoder::build(c.bytes, "x", temp.project(), {c.entry}, 500, kRecordedAt));
        ASSERT_TRUE(data);
        ASSERT_EQ(points(data.get(), "a").size(), 1);
        EXPECT_EQ(points(data.get(), "a")[0].value, c.expected);
    }

    // Sizes 2, 4, 1 (7 bytes a sample) over 15 bytes: two samples, the last byte ignored.
    const QList<PoweronVarEntry> three = {var("s16", 2, "int16_t"), var("s32", 4, "int32_t"), var("u8", 1, "uint8_t")};
    // First sample: FE FF is -2, FF FF FF FF is -1, 07 is 7. Second sample: 02 00 is 2, 00 00 00
    // 80 is -2147483648, FF is 255. The final AA would start a third sample that is not complete.
    const QByteArray bytes = QByteArray::fromHex("feff" "ffffffff" "07" "0200" "00000080" "ff" "aa");
    // Point times are in milliseconds, so 500 µs puts the second sample at 0.5. A period of 0 must
    // not put all samples at the same time: the decoder then steps by 1.0.
    for (quint16 period : {quint16(500), quint16(0)}) {
        SCOPED_TRACE(period);
        std::unique_ptr<XcpData> data(PoweronDecoder::build(bytes, "x", temp.project(), three, period, kRecordedAt));
        ASSERT_TRUE(data);
        EXPECT_EQ(data->baseTime(), kRecordedAt) << "the first sample lies at the time the record came in";
        const auto s32 = points(data.get(), "s32");
        ASSERT_EQ(s32.size(), 2);
        EXPECT_EQ(points(data.get(), "s16")[0].value, -2);
        EXPECT_EQ(s32[0].value, -1);
        EXPECT_EQ(points(data.get(), "u8")[0].value, 7);
        EXPECT_EQ(points(data.get(), "s16")[1].value, 2);
        EXPECT_EQ(s32[1].value, -2147483648.0);
        EXPECT_EQ(points(data.get(), "u8")[1].value, 255);
        EXPECT_EQ(s32[0].time, 0.0);
        EXPECT_EQ(s32[1].time, period ? 0.5 : 1.0);
    }
    // Five bytes do not fill one 7-byte sample, so there is no data set at all rather than an
    // empty one. A null project and empty input give the same result.
    std::unique_ptr<XcpData> tooShort(PoweronDecoder::build(bytes.left(5), "x", temp.project(), three, 500, kRecordedAt));
    EXPECT_FALSE(tooShort);
    EXPECT_FALSE(PoweronDecoder::build(bytes, "x", nullptr, three, 500, kRecordedAt));
    EXPECT_FALSE(PoweronDecoder::build(QByteArray(), "x", temp.project(), three, 500, kRecordedAt));
}

// 64 four-byte variables make a 256-byte sample: counted in 8 bits it would
// be 0, and every read would land in the wrong place.
TEST_F(PoweronRecordsTest, ManyVariablesKeepTheirPlaceInTheSample)
{
    ASSERT_TRUE(temp.ok());
    QList<PoweronVarEntry> vars;
    QByteArray bytes;
    // Each value names its own place, as v stays below 1000: sample 2 of variable 63 is 2063 and
    // lies at byte 2 * 256 + 63 * 4 = 764. A read at a wrong offset therefore shows up as a wrong
    // value.
    for (int sample = 0; sample < 3; ++sample)
        for (int v = 0; v < 64; ++v) bytes += le32(quint32(sample * 1000 + v));
    for (int v = 0; v < 64; ++v) vars << var(QString("v%1").arg(v), 4, "uint32_t");
    EXPECT_EQ(PoweronDecoder::sampleSize(vars), 256);
    std::unique_ptr<XcpData> data(PoweronDecoder::build(bytes, "x", temp.project(), vars, 1000, kRecordedAt));
    ASSERT_TRUE(data);
    // The first, second and last variable, at offsets 0, 4 and 252 within the sample.
    for (int v : {0, 1, 63}) {
        const auto p = points(data.get(), QString("v%1").arg(v));
        ASSERT_EQ(p.size(), 3);
        for (int sample = 0; sample < 3; ++sample) EXPECT_EQ(p[sample].value, sample * 1000 + v);
    }
}

// The file as another program reads it: python3's struct, big-endian, the
// four fields, the data, then the layout block, and for an upload that ended
// early the block that says so with the size announced.
TEST_F(PoweronRecordsTest, RecordFileBytesAsAnIndependentReaderSeesThem)
{
    // The second case stores 5 bytes of 9 announced. Its tail starts with a space because the
    // script joins its output with spaces; a whole record has no such block, so its tail is empty.
    struct Case {
        const char* what;
        bool incomplete;
        quint32 expected;
        const char* tail; // what the reader prints after the layout
    } const cases[] = {{"whole", false, 0, ""}, {"ended early", true, 9, " KPIC 9"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        PoweronRecDataRecord record;
        record.captureTime = QDateTime::fromMSecsSinceEpoch(1765700000123LL);
        record.data = QByteArray::fromHex("0102030405");
        record.dataSize = 5;
        record.hasLayout = true;
        record.periodUs = 250;
        record.layout = {var("g_speed", 2, "int16_t", 0x20000010), var("温度", 1, "uint8_t", 0x20000020)};
        record.incomplete = c.incomplete;
        record.expectedSize = c.expected;
        QString error;
        ASSERT_TRUE(PoweronRecordStore::save(dir.path(), record, &error)) << error.toStdString();
        // Built only after the save, because save may change record.name.
        const QString path = QDir(dir.path()).filePath(record.name + ".bin");
        // The '>' format has no padding, so the fixed part is 8 + 2 + 4 + 4 = 18 bytes, the last
        // four being the data's length. With 5 data bytes the layout block starts at 23 and its
        // first entry at 33. Strings carry their length in bytes, not characters: "g_speed" is 14.
        // The last assert rejects any bytes left over.
        const char* script = R"(
import struct, sys
b = open(sys.argv[1], 'rb').read()
t, n, size, length = struct.unpack_from('>qhiI', b, 0)
data = b[18:18 + length]
at = 18 + length
assert b[at:at + 4] == b'KPLY', b[at:at + 4]
version, period, count = struct.unpack_from('>HHH', b, at + 4)
at += 10
def qstring(at):
    (l,) = struct.unpack_from('>I', b, at)
    return b[at + 4:at + 4 + l].decode('utf-16-be'), at + 4 + l
out = [str(t), str(n), str(size), data.hex(), str(version), str(period), str(count)]
for i in range(count):
    name, at = qstring(at)
    typ, at = qstring(at)
    s, addr = struct.unpack_from('>BI', b, at)
    at += 5
    out.append('%s|%s|%d|%08x' % (name, typ, s, addr))
if at < len(b):
    assert b[at:at + 4] == b'KPIC', b[at:at + 4]
    (expected,) = struct.unpack_from('>I', b, at + 4)
    out += ['KPIC', str(expected)]
    at += 8
assert at == len(b), (at, len(b))
print(' '.join(out))
)";
        QProcess python;
        python.start(PYTHON3, {"-c", script, path});
        ASSERT_TRUE(python.waitForFinished(20000));
        // A failed assert in the script ends python with a non-zero code, and its traceback on
        // stderr becomes the failure message.
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
                  QString("1765700000123 0 5 0102030405 1 250 2 g_speed|int16_t|2|20000010 温度|uint8_t|1|20000020") +
                      QString::fromUtf8(c.tail));

        // Reading back with the store alone would miss a mistake shared by its writer and reader;
        // the script above pins the bytes, this part pins the reader.
        PoweronRecDataRecord back;
        ASSERT_TRUE(PoweronRecordStore::read(path, back));
        EXPECT_EQ(back.data, record.data);
        EXPECT_TRUE(back.hasLayout);
        EXPECT_EQ(back.periodUs, 250);
        ASSERT_EQ(back.layout.size(), 2);
        EXPECT_EQ(back.layout[1].name, "温度");
        EXPECT_EQ(back.layout[0].address, 0x20000010u);
        EXPECT_EQ(back.captureTime, record.captureTime);
        EXPECT_EQ(back.incomplete, c.incomplete);
        EXPECT_EQ(back.expectedSize, c.expected);
    }
}

TEST_F(PoweronRecordsTest, FolderLoadsOldAndNewRecordsAndSkipsDamagedOnes)
{
    QTemporaryDir dir;
    // A file as written before records kept their layout: the four fields only.
    {
        QFile file(QDir(dir.path()).filePath("poweron_20250101_080000.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QDataStream out(&file);
        // A fixed stream version keeps these bytes the same whichever Qt builds the test.
        out.setVersion(19);
        // The casts set the field widths: 8 + 2 + 4 bytes, then a 4-byte length and "abc", 21
        // bytes in all.
        out << qint64(1000) << qint16(0) << qint32(3) << QByteArray("abc");
    }
    const QDateTime now = QDateTime::fromString("20251214_081500", "yyyyMMdd_HHmmss");
    PoweronRecDataRecord first;
    first.captureTime = now;
    first.data = "first";
    first.dataSize = 5;
    first.hasLayout = true;
    first.layout = {var("a", 1, "uint8_t")};
    PoweronRecDataRecord second = first;
    second.data = "second";
    second.dataSize = 6;
    first.name = PoweronRecordStore::uniqueName(dir.path(), now);
    ASSERT_TRUE(PoweronRecordStore::save(dir.path(), first, nullptr));
    second.name = first.name; // the same second: the second upload must not replace the first
    ASSERT_TRUE(PoweronRecordStore::save(dir.path(), second, nullptr));
    EXPECT_NE(second.name, first.name);
    // A file cut after 12 bytes.
    {
        // The first two fields take 10 of the 12 bytes, leaving 2 for the 4-byte size, so reading
        // fails inside the fixed part.
        QFile file(QDir(dir.path()).filePath("poweron_20250101_090000.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(12, '\0'));
    }
    QStringList warnings;
    const QList<PoweronRecDataRecord> records = PoweronRecordStore::load(dir.path(), &warnings);
    EXPECT_EQ(warnings, QStringList{"poweron_20250101_090000.bin"});
    ASSERT_EQ(records.size(), 3);
    // Both uploads have the same capture time, so time alone cannot put the second one first.
    EXPECT_EQ(records[0].data, "second") << "newest first";
    EXPECT_EQ(records[1].data, "first");
    EXPECT_EQ(records[2].data, "abc");
    EXPECT_FALSE(records[2].hasLayout);
    EXPECT_TRUE(records[0].hasLayout);
    EXPECT_TRUE(PoweronRecordStore::remove(dir.path(), records[1].name));
    // The file is already gone, so a second removal reports failure. The damaged file stays in the
    // folder but is not counted, which leaves two records.
    EXPECT_FALSE(PoweronRecordStore::remove(dir.path(), records[1].name));
    EXPECT_EQ(PoweronRecordStore::load(dir.path(), nullptr).size(), 2);
}

TEST_F(PoweronRecordsTest, RecordThatCannotBeWrittenIsReported)
{
    QTemporaryDir dir;
    const QString blocked = QDir(dir.path()).filePath("blocked");
    QFile file(blocked);
    // A plain file in the path stops the folder from being created even for root, whom a read-only
    // folder would not stop.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)); // a file where the folder should be
    file.close();
    PoweronRecDataRecord record;
    record.captureTime = QDateTime::currentDateTime();
    record.data = "x";
    QString error;
    EXPECT_FALSE(PoweronRecordStore::save(QDir(blocked).filePath("sub"), record, &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
