// Our reader on files built block by block here, for what our writer never
// writes but other tools do: big-endian and bit-packed integers, conversions,
// data in lists, zipped and transposed blocks, record ids, invalidation bits,
// virtual masters; and groups or channels it refuses on their own.
#include "MdfTestSupport.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>

using namespace mdftest;

namespace {

// Data type codes of a channel: even ones are little-endian, odd ones big-endian. The enum is
// unscoped, so a name goes into a ChannelSpec without a cast.
enum : uint8_t { UintLe = 0, UintBe = 1, IntLe = 2, IntBe = 3, FloatLe = 4, FloatBe = 5 };

// Takes the bits as an integer and shifts the most significant byte out first, so the result does
// not depend on the byte order of the machine: -2.5 gives C0 04 and six zero bytes.
std::vector<uint8_t> beDouble(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    std::vector<uint8_t> out;
    for (int i = 7; i >= 0; i--)
        out.push_back(uint8_t(bits >> (8 * i)));
    return out;
}

class CraftedFile : public ::testing::Test {
protected:
    // Uses one file name for each image of a test. A test that needs the path again, as the
    // virtual master one does, writes its file itself.
    FileRead read(const MdfImage& image) { return readAll(writeFile(dir, "crafted.mf4", image.bytes)); }
    QTemporaryDir dir;
};

TEST_F(CraftedFile, DecodesByteOrdersBitFieldsAndSigns)
{
    struct Case {
        ChannelSpec spec;
        double expected;
    };
    // A spec gives name, type, byte offset, bit count and, if not 0, the bit offset. "u12le_bit4"
    // starts at byte 4, where 50 AB reads as 0xAB50; shifted right by 4 it is 0xAB5. As a signed
    // 12-bit number its top bit is set, hence 0xAB5 - 4096 = -1355.
    const std::vector<Case> cases = {
        { { "u16be", UintBe, 0, 16 }, 0x1234 },
        { { "i16be", IntBe, 2, 16 }, -2 },
        { { "u12le_bit4", UintLe, 4, 12, 4 }, 0xAB5 },
        { { "i12le_bit4", IntLe, 4, 12, 4 }, 0xAB5 - 4096 },
        { { "i3_bit5", IntLe, 6, 3, 5 }, -1 },
        { { "f64be", FloatBe, 8, 64 }, -2.5 },
        { { "i64le_min", IntLe, 16, 64 }, -9223372036854775808.0 },
        { { "u64le_max", UintLe, 24, 64 }, 18446744073709551615.0 },
        { { "flag_bit7", UintLe, 32, 1, 7 }, 1 },
        { { "u12be_bit4", UintBe, 33, 12, 4 }, 0xAB5 },
        { { "i32be", IntBe, 35, 32 }, -123456789 },
        { { "f32be", FloatBe, 39, 32 }, 1.5 },
    };
    // Byte offsets here must match the specs above: eight single bytes, the float64 at 8, the
    // 64-bit integers at 16 and 24, the flag byte at 32, the bit-packed pair at 33, the int32 at
    // 35 and the float32 at 39.
    Bytes record;
    record.u8(0x12).u8(0x34).u8(0xFF).u8(0xFE).u8(0x50).u8(0xAB).u8(0xE0).u8(0);
    record.raw(beDouble(-2.5)).u64(0x8000000000000000ull).u64(~0ull).u8(0x80);
    record.u8(0xAB).u8(0x50);
    // Converted to unsigned first, so the shifts below bring down plain bits, without a sign.
    uint32_t i32 = uint32_t(-123456789);
    record.u8(i32 >> 24).u8(i32 >> 16).u8(i32 >> 8).u8(i32);
    record.u8(0x3F).u8(0xC0).u8(0).u8(0);
    // Taken before the second record is appended, so it is the length of one record, 43 bytes, and
    // not of both.
    const uint32_t size = uint32_t(record.v.size());
    record.zeros(size); // a second record of zeros

    MdfImage image;
    std::vector<ChannelSpec> specs;
    for (const Case& c : cases)
        specs.push_back(c.spec);
    // The data block is added before the group because the group needs its offset to link to it.
    uint64_t dt = image.add("DT", {}, record.v);
    addGroup(image, specs, 2, size, dt);
    FileRead r = read(image);
    ASSERT_TRUE(r.clean()) << r.error;
    for (const Case& c : cases) {
        const ChannelRead* ch = r.find(c.spec.name);
        ASSERT_NE(ch, nullptr) << c.spec.name;
        ASSERT_EQ(ch->values.size(), 2u);
        // Exact comparison works even for the largest uint64: both the value read and the literal
        // round to 2^64 as doubles.
        EXPECT_EQ(ch->values[0], c.expected) << c.spec.name;
        EXPECT_EQ(ch->values[1], 0.0) << c.spec.name;
    }
}

TEST_F(CraftedFile, AppliesNumericConversionsAndRefusesOthersPerChannel)
{
    MdfImage image;
    struct Case {
        const char* name;
        uint8_t type;
        std::vector<double> values;
        std::vector<double> expected; // for raw 0..5; empty: refused
        // Picks which copy of the raw number the channel reads: the uint8 or the float64. Range
        // tables treat the two differently.
        bool floatInput = false;
    };
    // "linear" is 10 + 2x and "rational" is x squared over 1. The tables hold key and value pairs:
    // "interpolated" gives 25 for 1 and stays at 100 beyond its last key 4, and "nearest" gives a
    // tie, 2 between keys 1 and 3, to the lower key. Ranges are lower limit, upper limit, value,
    // with the default 99 last; the upper limit 1 belongs to its range for integers but not for
    // floats.
    const std::vector<Case> cases = {
        { "identity", 0, {}, { 0, 1, 2, 3, 4, 5 } },
        { "linear", 1, { 10, 2 }, { 10, 12, 14, 16, 18, 20 } },
        { "rational", 2, { 1, 0, 0, 0, 0, 1 }, { 0, 1, 4, 9, 16, 25 } },
        { "interpolated", 4, { 0, 0, 4, 100 }, { 0, 25, 50, 75, 100, 100 } },
        { "nearest", 5, { 1, 10, 3, 30 }, { 10, 10, 10, 30, 30, 30 } },
        { "ranges_int", 6, { 0, 1, -1, 2, 3, -2, 99 }, { -1, -1, -2, -2, 99, 99 } },
        { "ranges_float", 6, { 0, 1, -1, 2, 3, -2, 99 }, { -1, 99, -2, 99, 99, 99 }, true },
        { "algebraic", 3, {}, {} },
        { "value_to_text", 7, {}, {} },
        { "bad_table", 4, { 4, 0, 0, 1 }, {} },
        { "nan_key", 5, { NAN, 1 }, {} }, // found by the fuzz target
        { "short_linear", 1, { 1 }, {} },
    };
    std::vector<ChannelSpec> specs;
    for (const Case& c : cases) {
        // A record is 9 bytes: the uint8 at offset 0 and the float64 of the same number at offset
        // 1.
        ChannelSpec s{ c.name, c.floatInput ? FloatLe : UintLe, c.floatInput ? 1u : 0u, c.floatInput ? 64u : 8u };
        s.conversion = addConversion(image, c.type, c.values);
        specs.push_back(s);
    }
    Bytes records;
    for (int x = 0; x <= 5; x++)
        records.u8(x).f64(x);
    addGroup(image, specs, 6, 9, image.add("DT", {}, records.v));
    FileRead r = read(image);
    // Only the opening is asserted for the whole file, as five of the channels are meant to fail.
    ASSERT_TRUE(r.opened) << r.error;
    EXPECT_EQ(r.groups[0].status, 0) << "refused channels do not refuse their group";
    for (const Case& c : cases) {
        const ChannelRead* ch = r.find(c.name);
        ASSERT_NE(ch, nullptr) << c.name;
        // Refused are the two types without numeric parameters (3 and 7), a table whose keys fall
        // from 4 to 0, a key that is NaN, and a linear conversion with one parameter instead of
        // two. The error must name both the channel and the conversion.
        if (c.expected.empty()) {
            EXPECT_NE(ch->status, 0) << c.name;
            EXPECT_NE(ch->error.find(c.name), std::string::npos) << ch->error;
            EXPECT_NE(ch->error.find("conversion"), std::string::npos) << ch->error;
        } else {
            EXPECT_EQ(ch->status, 0) << c.name << ": " << ch->error;
            EXPECT_EQ(ch->values, c.expected) << c.name;
        }
    }
}

// The records of the storage test: 7 records of 13 bytes (a uint8 counter, a
// float64 and a big-endian int32).
std::vector<uint8_t> storageRecords()
{
    Bytes b;
    for (int i = 0; i < 7; i++) {
        // Negative from the second record on, so the sign must survive the byte order: -1000 is
        // stored as FF FF FC 18.
        int32_t v = -1000 * i;
        b.u8(uint64_t(i)).f64(i * 0.25).u8(uint32_t(v) >> 24).u8(uint32_t(v) >> 16).u8(uint32_t(v) >> 8).u8(uint32_t(v));
    }
    return b.v;
}

// Copies the half-open range from..to; the caller keeps from <= to <= v.size().
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t to)
{
    return std::vector<uint8_t>(v.begin() + long(from), v.begin() + long(to));
}

// The bytes followed by n more that no record uses.
std::vector<uint8_t> withTail(std::vector<uint8_t> bytes, size_t n)
{
    // The tail varies from byte to byte (A5, A4, A7, ...), so it does not pass for more records of
    // the series.
    for (size_t i = 0; i < n; i++)
        bytes.push_back(uint8_t(0xA5 ^ i));
    return bytes;
}

// One way to store the record bytes. build adds the blocks to the image and returns the offset of
// the one the data group links to; being a plain function pointer, it takes only lambdas without
// captures.
struct Storage {
    const char* name;
    uint64_t (*build)(MdfImage&, const std::vector<uint8_t>&);
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Storage;
// without it a failure would show the struct as raw bytes.
void PrintTo(const Storage& s, std::ostream* os)
{
    *os << s.name;
}

// Each build gets the same 91 bytes (7 records of 13), so one test body can check them all. The
// last two arguments of addZipped are the zip type (1 transposes before deflating) and the number
// of columns, here the record size.
const Storage kStorages[] = {
    { "one_DT", [](MdfImage& m, const std::vector<uint8_t>& d) { return m.add("DT", {}, d); } },
    { "DL_of_DTs_split_inside_a_record",
      [](MdfImage& m, const std::vector<uint8_t>& d) {
          // Records start at multiples of 13, so the cut at 20 falls inside record 1 and the cut
          // at 50 inside record 3; both must be joined across blocks.
          uint64_t a = m.add("DT", {}, slice(d, 0, 20));
          uint64_t b = m.add("DT", {}, slice(d, 20, 50));
          uint64_t c = m.add("DT", {}, slice(d, 50, d.size()));
          // The second list gives where each block's bytes start in the joined data, not offsets
          // in the file.
          return addList(m, { a, b, c }, { 0, 20, 50 });
      } },
    { "DZ_deflate", [](MdfImage& m, const std::vector<uint8_t>& d) { return addZipped(m, d, 0, 0); } },
    { "DZ_transposed", [](MdfImage& m, const std::vector<uint8_t>& d) { return addZipped(m, d, 1, 13); } },
    // More columns than bytes: nothing is transposed (and nothing looped over).
    { "DZ_transposed_by_more_columns_than_bytes",
      [](MdfImage& m, const std::vector<uint8_t>& d) { return addZipped(m, d, 1, 4000000000u); } },
    // Blocks holding more bytes than the group's records: only the records are read.
    { "DZ_holding_more_than_its_records",
      [](MdfImage& m, const std::vector<uint8_t>& d) { return addZipped(m, withTail(d, 1000), 0, 0); } },
    { "DZ_transposed_holding_more_than_its_records",
      [](MdfImage& m, const std::vector<uint8_t>& d) { return addZipped(m, withTail(d, 13 * 40 + 5), 1, 13); } },
    { "DL_of_transposed_DZ_with_a_part_record_and_DT",
      [](MdfImage& m, const std::vector<uint8_t>& d) {
          // Record 3 covers bytes 39 to 51: its first 6 come from this zipped block and its last 7
          // from the plain one after it.
          uint64_t a = addZipped(m, slice(d, 0, 45), 1, 13); // 3 rows and 6 bytes left as they are
          uint64_t b = m.add("DT", {}, slice(d, 45, d.size()));
          return addList(m, { a, b }, { 0, 45 });
      } },
    { "HL_of_chained_DLs_of_DZ",
      [](MdfImage& m, const std::vector<uint8_t>& d) {
          // Byte 39 is the end of record 2, so this chain is cut between records.
          uint64_t a = addZipped(m, slice(d, 0, 39), 1, 13);
          uint64_t b = addZipped(m, slice(d, 39, d.size()), 0, 0);
          uint64_t second = addList(m, { b }, { 39 });
          uint64_t first = addList(m, { a }, { 0 });
          // Link 0 of a list block is the next list; until it is set, the first list ends the
          // chain and only three records are reachable.
          m.setLink(first, 0, second);
          // The header says zip type 1, yet the block in the second list is only deflated, so the
          // values come out right only if each DZ block's own type decides.
          return m.add("HL", { first }, Bytes().u16(0).u8(1).zeros(5).v);
      } },
};

class StoredRecords : public ::testing::TestWithParam<Storage> {
protected:
    QTemporaryDir dir;
};

TEST_P(StoredRecords, ReadTheSameValues)
{
    MdfImage image;
    std::vector<uint8_t> records = storageRecords();
    uint64_t data = GetParam().build(image, records);
    addGroup(image, { { "n", UintLe, 0, 8 }, { "x", FloatLe, 1, 64 }, { "y", IntBe, 9, 32 } }, 7, 13, data);
    FileRead r = readAll(writeFile(dir, "stored.mf4", image.bytes));
    // A file that did not open may have no groups, so the group's error is looked up only when
    // there is one.
    ASSERT_TRUE(r.clean()) << r.error << (r.groups.empty() ? "" : r.groups[0].error);
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(r.find("n")->values.at(size_t(i)), i);
        EXPECT_EQ(r.find("x")->values.at(size_t(i)), i * 0.25);
        EXPECT_EQ(r.find("y")->values.at(size_t(i)), -1000.0 * i);
    }
}

// The names become part of the test names, so those in kStorages must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Blocks, StoredRecords, ::testing::ValuesIn(kStorages),
                         [](const ::testing::TestParamInfo<Storage>& info) { return std::string(info.param.name); });

TEST_F(CraftedFile, SkipsRecordIdsAndMarksInvalidSamplesAsNan)
{
    MdfImage image;
    // Record: id byte, uint16 value, invalidation byte.
    Bytes records;
    // Bit 0 of the last byte of a record marks its sample, so samples 1 and 3 are invalid.
    const uint8_t invalid[] = { 0, 1, 0, 1 };
    for (int i = 0; i < 4; i++)
        records.u8(1).u16(100 + i).u8(invalid[i]);
    ChannelSpec partly{ "partly_invalid", UintLe, 0, 16 };
    partly.flags = 0x2; // invalidation bit valid
    partly.invalBitPos = 0;
    // Reads the same bytes as the channel above but sets no flag, so the invalidation bits do not
    // concern it and 101 and 103 come through.
    ChannelSpec never{ "never_invalid", UintLe, 0, 16 };
    ChannelSpec all{ "all_invalid", UintLe, 0, 16 };
    // Flag 0x1 makes each sample invalid, whatever the invalidation byte holds.
    all.flags = 0x1;
    // The data size is 2 although a record takes 4 bytes in the block: the id before and the
    // invalidation byte after are not counted, and channel offsets start behind the id.
    addGroup(image, { partly, never, all }, 4, 2, image.add("DT", {}, records.v), 1, 1);
    FileRead r = read(image);
    ASSERT_TRUE(r.clean()) << r.error;
    const std::vector<double>& p = r.find("partly_invalid")->values;
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0], 100);
    EXPECT_TRUE(std::isnan(p[1]));
    EXPECT_EQ(p[2], 102);
    EXPECT_TRUE(std::isnan(p[3]));
    EXPECT_EQ(r.find("never_invalid")->values, (std::vector<double>{ 100, 101, 102, 103 }));
    for (double v : r.find("all_invalid")->values)
        EXPECT_TRUE(std::isnan(v));
}

TEST_F(CraftedFile, ReadsVirtualMasterTimesThroughTheirConversion)
{
    MdfImage image;
    // No bits: the value is not stored but made from the record index.
    ChannelSpec time{ "t", UintLe, 0, 0 };
    time.cnType = 3; // virtual master: the record index
    time.syncType = 1;
    // Linear, 0 + 0.01 * index, which gives 0, 0.01 and 0.02.
    time.conversion = addConversion(image, 1, { 0, 0.01 });
    Bytes records;
    // The stored numbers 0, 7 and 14 differ from the indexes, so times taken from the record bytes
    // would show.
    for (int i = 0; i < 3; i++)
        records.u16(7 * i);
    addGroup(image, { time, { "v", UintLe, 0, 16 } }, 3, 2, image.add("DT", {}, records.v));
    std::string path = writeFile(dir, "virtual.mf4", image.bytes);
    FileRead r = readAll(path);
    ASSERT_TRUE(r.clean()) << r.error;
    // The virtual master is reported as an ordinary master, so callers need not tell the two
    // apart.
    EXPECT_EQ(r.groups[0].channels[0].type, MDF_CHANNEL_MASTER);
    EXPECT_EQ(r.find("t")->values, (std::vector<double>{ 0, 0.01, 0.02 }));

    EXPECT_EQ(readTimes(path, 0, 1), (std::vector<double>{ 0, 0.01, 0.02 }));
}

TEST_F(CraftedFile, ReadsVirtualChannelsOfRecordsWithoutBytes)
{
    // Found by the fuzz target: records of no bytes have no buffer, and an
    // invalidation bit outside the record must be refused for virtual
    // channels as for stored ones.
    MdfImage image;
    ChannelSpec index{ "index", UintLe, 0, 0 };
    // Type 6 is virtual data: the record index as a value, without being a master.
    index.cnType = 6;
    ChannelSpec flagged = index;
    flagged.name = "flagged";
    flagged.flags = 0x2;
    flagged.invalBitPos = 100;
    // Three records of no bytes need no data, so the data link is 0.
    addGroup(image, { index, flagged }, 3, 0, 0);
    FileRead r = read(image);
    ASSERT_TRUE(r.opened) << r.error;
    EXPECT_EQ(r.find("index")->values, (std::vector<double>{ 0, 1, 2 }));
    EXPECT_NE(r.find("flagged")->error.find("invalidation bit lies outside"), std::string::npos)
        << r.find("flagged")->error;
}

TEST_F(CraftedFile, RefusesUnreadableGroupsAndChannelsOnTheirOwn)
{
    MdfImage image;
    // One 4-byte record, not two: the channel covers its first two bytes and gives 5, and the 6 is
    // never a sample.
    Bytes one;
    one.u16(5).u16(6);
    // A good group first.
    addGroup(image, { { "good", UintLe, 0, 16 } }, 1, 4, image.add("DT", {}, one.v));
    // Two channel groups in one data group: an unsorted file.
    GroupOffsets unsorted = addGroup(image, { { "unsorted_a", UintLe, 0, 8 } }, 1, 1, image.add("DT", {}, { 1, 1 }), 0, 1);
    std::vector<uint64_t> second = addChannels(image, { { "unsorted_b", UintLe, 0, 8 } });
    uint64_t cg2 = image.add("CG", { 0, second[0], 0, 0, 0, 0 }, Bytes().u64(2).u64(1).u16(0).u16(0).zeros(4).u32(1).u32(0).v);
    // Link 0 of a channel group is the next one, so this puts both under the same data group.
    image.setLink(unsorted.cg, 0, cg2);
    // Fewer data bytes than the records need.
    addGroup(image, { { "short_data", UintLe, 0, 16 } }, 3, 2, image.add("DT", {}, { 1, 2 }));
    // Channels it cannot read beside one it can.
    ChannelSpec array{ "array", UintLe, 0, 8 };
    array.composition = image.add("CA", { 0 }, Bytes().u8(0).u8(0).u16(1).u32(0).u64(8).u64(2).v);
    // A bit count whose sum with the bit offset wraps round to a small one
    // (found by the fuzz target).
    ChannelSpec wrapping{ "wrapping", UintLe, 0, 0xFFFFFFFEu, 3 };
    // "outside" needs bytes 2 and 3 of a record that ends at byte 2; "fine" reads byte 1, the 8.
    addGroup(image, { array, { "outside", UintLe, 2, 16 }, { "fine", UintLe, 1, 8 }, wrapping, { "", UintLe, 0, 8 } },
             1, 3, image.add("DT", {}, { 9, 8, 7 }));
    FileRead r = read(image);
    ASSERT_TRUE(r.opened) << r.error;
    ASSERT_EQ(r.groups.size(), 4u);
    EXPECT_EQ(r.groups[0].status, 0);
    EXPECT_EQ(r.find("good")->values, (std::vector<double>{ 5 }));

    EXPECT_NE(r.groups[1].status, 0);
    EXPECT_NE(r.groups[1].error.find("unsorted"), std::string::npos) << r.groups[1].error;
    // The channels of both channel groups appear under the one data group.
    ASSERT_EQ(r.groups[1].channels.size(), 2u) << "its channels are still listed";
    EXPECT_NE(r.find("unsorted_b")->status, 0);

    EXPECT_NE(r.groups[2].status, 0);
    // 3 records of 2 bytes need 6 bytes and the block has 2. The count is still reported as the
    // file states it, beside the failed status.
    EXPECT_NE(r.groups[2].error.find("need 6"), std::string::npos) << r.groups[2].error;
    EXPECT_EQ(r.find("short_data")->count, 3);
    EXPECT_NE(r.find("short_data")->status, 0);

    EXPECT_EQ(r.groups[3].status, 0);
    EXPECT_NE(r.find("array")->error.find("array channels are not supported"), std::string::npos);
    EXPECT_NE(r.find("outside")->error.find("outside its record"), std::string::npos);
    EXPECT_EQ(r.find("fine")->values, (std::vector<double>{ 8 }));
    EXPECT_NE(r.find("wrapping")->error.find("integers of 4294967294 bits"), std::string::npos)
        << r.find("wrapping")->error;
    // Without a name it is taken by its place, the last of the specs.
    const ChannelRead& unnamed = r.groups[3].channels.back();
    EXPECT_TRUE(unnamed.name.empty());
    EXPECT_NE(unnamed.error.find("no name"), std::string::npos) << unnamed.error;
}

TEST_F(CraftedFile, RefusesOtherVersionsAndCountsRecordsOfAnUnfinishedFile)
{
    MdfImage mdf3("MDF     ", "3.30    ", 330);
    FileRead old = read(mdf3);
    EXPECT_FALSE(old.opened);
    EXPECT_NE(old.error.find("3.30"), std::string::npos) << old.error;

    // Another writer stopped before it stored the record count.
    MdfImage unfinished("UnFinMF ", "4.11    ", 411, 0x1);
    // The stored count is 0 and the file is marked unfinished, so the count must come from the
    // data: 6 bytes over 2 a record is 3.
    Bytes records;
    records.u16(1).u16(2).u16(3);
    addGroup(unfinished, { { "v", UintLe, 0, 16 } }, 0, 2, unfinished.add("DT", {}, records.v));
    FileRead r = read(unfinished);
    ASSERT_TRUE(r.clean()) << r.error;
    EXPECT_EQ(r.find("v")->values, (std::vector<double>{ 1, 2, 3 }));
}

// The start time of the header block: UTC as stored, with or without valid
// zone offsets; a file that knows only its local time is read in this
// machine's zone (here UTC+8).
TEST_F(CraftedFile, ReadsTheStartTimeInUtc)
{
    struct Case {
        uint8_t timeFlags;
        int16_t zoneMinutes;
        uint64_t expected;
    };
    // Nanoseconds since 1970. A double could not hold all these digits, so the time has to stay an
    // integer throughout.
    const uint64_t stored = 1700000000123456789ull;
    const Case cases[] = {
        { 0x0, 0, stored },
        { 0x2, 480, stored }, // offsets valid: the stamp is UTC still
        { 0x1, 0, stored - 8ull * 3600 * 1000000000ull },
    };
    const QByteArray oldZone = qgetenv("TZ");
    // POSIX zone strings count westward, so -8 means eight hours ahead of UTC.
    qputenv("TZ", "CST-8");
    // Makes the C library take up the changed variable; needed again after it is put back.
    tzset();
    for (const Case& c : cases) {
        MdfImage image;
        // The time follows the 24-byte block header and six 8-byte links; the zone offset is 8
        // bytes after it and the time flags 12.
        image.setU64(image.hd() + 24 + 6 * 8, stored);
        // Low byte first: 480 minutes is 0x01E0, stored as E0 01.
        image.bytes[image.hd() + 24 + 6 * 8 + 8] = uint8_t(c.zoneMinutes & 0xff);
        image.bytes[image.hd() + 24 + 6 * 8 + 9] = uint8_t(uint16_t(c.zoneMinutes) >> 8);
        image.bytes[image.hd() + 24 + 6 * 8 + 12] = c.timeFlags;
        _TMdfFile* file = mdfOpenFile(writeFile(dir, "start.mf4", image.bytes).c_str());
        ASSERT_NE(file, nullptr) << lastError();
        uint64_t start = 0;
        EXPECT_EQ(mdfGetStartTime(file, &start), 0);
        EXPECT_EQ(start, c.expected) << "flags " << int(c.timeFlags);
        mdfCloseFile(file);
    }
    // A null array means the variable was not set at all, which differs from set but empty, so it
    // is removed again rather than set to nothing.
    if (oldZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldZone);
    tzset();
    // A null file must give an error status, not a crash.
    EXPECT_NE(mdfGetStartTime(nullptr, nullptr), 0);
}

} // namespace
