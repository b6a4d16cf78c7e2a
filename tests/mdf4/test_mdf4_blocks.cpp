// The bytes our writer puts on disk, block by block, against the ASAM MDF 4.1
// layout: identification, header, file history, data and channel groups,
// channels, texts, data blocks and data lists; their links, lengths and
// 8-byte alignment; and the unfinished file while a measurement runs.
#include "MdfTestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <map>
#include <set>

using namespace mdftest;

namespace {

// Nanoseconds. The digits below a second make the exact check of the header's start time fail if
// the value is rounded to seconds or passed through a double, whose steps are 256 at this size.
const uint64_t kStart = 1700000000123456789ull;
const int kRecords = 5;

// Returns the text up to its first zero byte and checks that the rest of the block is zero. The
// checks are not fatal: a block that cannot be parsed has no data, so it fails them and gives an
// empty string.
std::string textOf(const std::vector<uint8_t>& image, uint64_t offset)
{
    Block b = blockAt(image, offset);
    EXPECT_TRUE(b.id == "##TX" || b.id == "##MD") << b.id;
    EXPECT_EQ(b.length % 8, 0u) << "text block length";
    auto end = std::find(b.data.begin(), b.data.end(), 0);
    EXPECT_NE(end, b.data.end()) << "text not zero-terminated";
    for (auto it = end; it != b.data.end(); ++it)
        EXPECT_EQ(*it, 0) << "padding after the text";
    return std::string(b.data.begin(), end);
}

// Every block reachable from the header through links: aligned, inside the
// file, not overlapping, and every link lands on a block's start.
std::map<uint64_t, Block> reachableBlocks(const std::vector<uint8_t>& image)
{
    // 64 is the HD block's offset, right after the identification block. The map is ordered by
    // offset, which the overlap check below needs.
    std::map<uint64_t, Block> blocks = blocksFrom(image, 64);
    for (const auto& [at, b] : blocks) {
        EXPECT_EQ(at % 8, 0u) << "block at " << at << " is not 8-byte aligned";
        EXPECT_EQ(b.id.substr(0, 2), "##") << "block at " << at;
    }
    uint64_t end = 64;
    for (const auto& [at, b] : blocks) {
        // A block may start after the end of the one before, because padding can lie between them:
        // five 20-byte records make a DT block of 24 + 100 = 124 bytes, 4 short of the next
        // multiple of 8.
        EXPECT_GE(at, end) << b.id << " at " << at << " overlaps the block before it";
        end = at + b.length;
    }
    // Ends at the last reachable block, so an unlinked block or padding at the end of the file
    // would fail here.
    EXPECT_EQ(end, image.size()) << "bytes after the last block";
    return blocks;
}

// Writes a small file anew for each test, in its own temporary directory, and keeps its bytes in
// image. The first group has its own master channel and the second has none, so both ways of
// getting a time channel are covered. A fatal failure in SetUp keeps the test body from running.
class WrittenFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.filePath("blocks.mf4").toStdString();
        _TMdfFile* f = mdfCreateFile(path.c_str());
        ASSERT_NE(f, nullptr);
        _TMdfChannelGroup* first = mdfCreateChannelGroup(mdfCreateDataGroup(f));
        _TMdfChannel* time = mdfCreateChannel(first, "Time", MDF_DATA_FLOAT64);
        ASSERT_EQ(mdfSetChannelType(time, MDF_CHANNEL_MASTER), 0);
        _TMdfChannel* speed = mdfCreateChannel(first, "转速", MDF_DATA_FLOAT64);
        _TMdfChannel* count = mdfCreateChannel(first, "count", MDF_DATA_INT32);
        _TMdfChannelGroup* second = mdfCreateChannelGroup(mdfCreateDataGroup(f));
        _TMdfChannel* slow = mdfCreateChannel(second, "slow", MDF_DATA_FLOAT32);
        ASSERT_EQ(mdfInitMeasurement(f), 0);
        ASSERT_EQ(mdfStartMeasurement(f, kStart), 0);
        for (int i = 0; i < kRecords; i++) {
            mdfSetChannelValue(time, i * 0.5);
            // Multiples of 0.25, like those of 0.5 above, are exact in binary, so the tests can
            // compare the stored doubles for equality.
            mdfSetChannelValue(speed, -1000.25 * i);
            mdfSetChannelValue(count, -i);
            ASSERT_EQ(mdfSaveSampleRecord(f, first, kStart), 0);
        }
        // One record of a group without a master channel: its stamp, 2 s after the start, is the
        // sole source of its time.
        mdfSetChannelValue(slow, 2.5f);
        ASSERT_EQ(mdfSaveSampleRecord(f, second, kStart + 2000000000ull), 0);
        ASSERT_EQ(mdfStopMeasurement(f, kStart + 3000000000ull), 0);
        ASSERT_EQ(mdfFinalizeMeasurement(f), 0);
        ASSERT_EQ(mdfCloseFile(f), 0);
        image = readFile(path);
        ASSERT_GT(image.size(), 64u);
    }

    QTemporaryDir dir;
    std::string path;
    std::vector<uint8_t> image;
};

TEST_F(WrittenFile, IdentificationBlockSaysFinishedMdf410)
{
    EXPECT_EQ(std::string(image.begin(), image.begin() + 8), "MDF     ");
    EXPECT_EQ(std::string(image.begin() + 8, image.begin() + 16), "4.10    ");
    std::string program(image.begin() + 16, image.begin() + 24);
    EXPECT_NE(program, std::string(8, ' '));
    // Little-endian, and the shift binds tighter than the or: 0x9A | 0x01 << 8 is 410.
    EXPECT_EQ(image[28] | image[29] << 8, 410);
    // Bytes 60 to 63 hold the flags of an unfinished file, so they must be zero once the file is
    // finalized.
    for (int i : { 24, 25, 26, 27, 60, 61, 62, 63 })
        EXPECT_EQ(image[size_t(i)], 0) << "byte " << i;
}

TEST_F(WrittenFile, HeaderAndFileHistoryFollowTheLayout)
{
    Block hd = blockAt(image, 64);
    EXPECT_EQ(hd.id, "##HD");
    // 24 header bytes, 6 links of 8 bytes and 32 data bytes make 104.
    EXPECT_EQ(hd.length, 104u);
    ASSERT_EQ(hd.links.size(), 6u);
    EXPECT_EQ(blockAt(image, hd.links[0]).id, "##DG");
    for (int i : { 2, 3, 4 })
        EXPECT_EQ(hd.links[size_t(i)], 0u) << "hd link " << i;
    ASSERT_EQ(hd.data.size(), 32u);
    EXPECT_EQ(hd.u(0, 8), kStart) << "start time in ns";
    EXPECT_EQ(hd.u(8, 2), 0u);  // time zone offset
    EXPECT_EQ(hd.u(10, 2), 0u); // daylight saving offset
    EXPECT_EQ(hd.u(12, 1), 0u); // UTC, no offsets given

    Block fh = blockAt(image, hd.links[1]);
    EXPECT_EQ(fh.id, "##FH");
    EXPECT_EQ(fh.length, 56u);
    ASSERT_EQ(fh.links.size(), 2u);
    EXPECT_EQ(fh.links[0], 0u);
    // The history entry carries the real time of writing, unlike the fixed start time in the
    // header, so it is compared with the clock, give or take an hour.
    double now = double(std::time(nullptr));
    EXPECT_NEAR(double(fh.u(0, 8)) / 1e9, now, 3600.0) << "file history time";
    std::string comment = textOf(image, fh.links[1]);
    // textOf accepts both TX and MD blocks; the comment has to be MD, as it holds XML.
    EXPECT_EQ(blockAt(image, fh.links[1]).id, "##MD");
    // rfind with position 0 tries the start of the string alone, which makes this a test for a
    // prefix.
    EXPECT_EQ(comment.rfind("<FHcomment xmlns=\"http://www.asam.net/mdf/v4\">", 0), 0u) << comment;
    EXPECT_NE(comment.find("<tool_id>"), std::string::npos);
    EXPECT_NE(comment.find("</FHcomment>"), std::string::npos);
}

// What one channel block must hold. A null unit means that the unit link must be 0.
struct ChannelLayout {
    const char* name;
    uint8_t cnType, sync, dataType;
    uint32_t byteOffset, bitCount;
    const char* unit;
};

TEST_F(WrittenFile, GroupsAndChannelsFollowTheLayout)
{
    // Byte offsets run on from channel to channel: 0, 8 and 16 with a last field of 4 bytes give
    // records of 20 bytes, and 0 and 8 give 12. The fixture never creates the second group's
    // "time" channel; the library puts it first because the group has no master.
    const std::vector<std::vector<ChannelLayout>> expected = {
        { { "Time", 2, 1, 4, 0, 64, "s" }, { "转速", 0, 0, 4, 8, 64, nullptr }, { "count", 0, 0, 2, 16, 32, nullptr } },
        { { "time", 2, 1, 4, 0, 64, "s" }, { "slow", 0, 0, 4, 8, 32, nullptr } },
    };
    const uint64_t cycles[] = { kRecords, 1 };
    const uint32_t recordBytes[] = { 20, 12 };
    Block hd = blockAt(image, 64);
    uint64_t dgAt = hd.links[0];
    for (size_t g = 0; g < expected.size(); g++) {
        // Fatal, because offset 0 would otherwise be parsed as a block. The check after the loop
        // catches a chain that is too long.
        ASSERT_NE(dgAt, 0u) << "group " << g;
        Block dg = blockAt(image, dgAt);
        EXPECT_EQ(dg.id, "##DG");
        EXPECT_EQ(dg.length, 64u);
        ASSERT_EQ(dg.links.size(), 4u);
        EXPECT_EQ(dg.u(0, 1), 0u) << "record id size";
        EXPECT_EQ(dg.links[3], 0u);

        Block cg = blockAt(image, dg.links[1]);
        EXPECT_EQ(cg.id, "##CG");
        // 24 header bytes, 6 links and 32 data bytes. In the same way a DG block has 24 + 32 + 8 =
        // 64 bytes and a CN block 24 + 64 + 72 = 160.
        EXPECT_EQ(cg.length, 104u);
        ASSERT_EQ(cg.links.size(), 6u);
        EXPECT_EQ(cg.links[0], 0u) << "one channel group per data group";
        EXPECT_EQ(cg.u(0, 8), 0u) << "record id";
        EXPECT_EQ(cg.u(8, 8), cycles[g]) << "cycle count";
        EXPECT_EQ(cg.u(16, 2), 0u) << "flags";
        EXPECT_EQ(cg.u(24, 4), recordBytes[g]) << "data bytes";
        EXPECT_EQ(cg.u(28, 4), 0u) << "invalidation bytes";

        // Walks the channel chain through link 0 in step with the expected list, so the order of
        // the channels is checked as well as their fields.
        uint64_t cnAt = cg.links[1];
        for (const ChannelLayout& e : expected[g]) {
            ASSERT_NE(cnAt, 0u) << e.name;
            Block cn = blockAt(image, cnAt);
            EXPECT_EQ(cn.id, "##CN");
            EXPECT_EQ(cn.length, 160u);
            ASSERT_EQ(cn.links.size(), 8u);
            EXPECT_EQ(textOf(image, cn.links[2]), e.name);
            EXPECT_EQ(cn.links[1], 0u) << "composition";
            EXPECT_EQ(cn.links[4], 0u) << "conversion: identity";
            EXPECT_EQ(cn.links[5], 0u) << "signal data";
            if (e.unit)
                EXPECT_EQ(textOf(image, cn.links[6]), e.unit);
            else
                EXPECT_EQ(cn.links[6], 0u);
            EXPECT_EQ(cn.u(0, 1), e.cnType) << e.name;
            EXPECT_EQ(cn.u(1, 1), e.sync) << e.name;
            EXPECT_EQ(cn.u(2, 1), e.dataType) << e.name;
            EXPECT_EQ(cn.u(3, 1), 0u) << "bit offset";
            EXPECT_EQ(cn.u(4, 4), e.byteOffset) << e.name;
            EXPECT_EQ(cn.u(8, 4), e.bitCount) << e.name;
            EXPECT_EQ(cn.u(12, 4), 0u) << "flags";
            cnAt = cn.links[0];
        }
        EXPECT_EQ(cnAt, 0u) << "more channels than expected";

        Block dt = blockAt(image, dg.links[2]);
        EXPECT_EQ(dt.id, "##DT");
        EXPECT_TRUE(dt.links.empty());
        // 5 * 20 = 100 bytes in the first group and 1 * 12 = 12 in the second, with no padding
        // counted in the block's length.
        EXPECT_EQ(dt.data.size(), cycles[g] * recordBytes[g]);
        dgAt = dg.links[0];
    }
    EXPECT_EQ(dgAt, 0u) << "more groups than expected";
}

TEST_F(WrittenFile, DataBlocksHoldLittleEndianRecords)
{
    Block dg = blockAt(image, blockAt(image, 64).links[0]);
    Block dt = blockAt(image, dg.links[2]);
    for (int i = 0; i < kRecords; i++) {
        // Records follow each other without gaps. Record 2 starts at byte 40 and holds 1.0,
        // -2000.5 and -2.
        size_t at = size_t(i) * 20;
        EXPECT_EQ(dt.f64(at), i * 0.5);
        EXPECT_EQ(dt.f64(at + 8), -1000.25 * i);
        // u() returns the four bytes unsigned, and the cast brings the sign back: 0xFFFFFFFF
        // becomes -1.
        EXPECT_EQ(int32_t(dt.u(at + 16, 4)), -i);
    }
    // The second group's time comes from its record stamp: 2 s after start.
    Block dt2 = blockAt(image, blockAt(image, dg.links[0]).links[2]);
    EXPECT_EQ(dt2.f64(0), 2.0);
    float slow;
    // The value is a 4-byte float, so its bits are copied into a float; Block::f64 would read 8
    // bytes.
    uint32_t bits = uint32_t(dt2.u(8, 4));
    std::memcpy(&slow, &bits, sizeof slow);
    EXPECT_EQ(slow, 2.5f);
}

TEST_F(WrittenFile, EveryBlockIsAlignedReachedAtItsStartAndAlone)
{
    std::map<uint64_t, Block> blocks = reachableBlocks(image);
    std::multiset<std::string> ids;
    for (const auto& [at, b] : blocks)
        ids.insert(b.id);
    EXPECT_EQ(ids.count("##HD"), 1u);
    EXPECT_EQ(ids.count("##FH"), 1u);
    EXPECT_EQ(ids.count("##DG"), 2u);
    EXPECT_EQ(ids.count("##CG"), 2u);
    EXPECT_EQ(ids.count("##CN"), 5u);
    EXPECT_EQ(ids.count("##DT"), 2u);
    // Blocks are counted by offset, so a shared text would count once. Seven means that each of
    // the two time channels has its own "s" block. The history comment is an MD block and is not
    // among them.
    EXPECT_EQ(ids.count("##TX"), 7u); // five names and two units
}

TEST(WrittenFileLayout, EmptyMeasurementHasNoDataBlockAndManyChunksAreListed)
{
    QTemporaryDir dir;
    // No records: the group links no data block and counts none.
    std::string empty = dir.filePath("empty.mf4").toStdString();
    ASSERT_TRUE(writeSimple(empty, WriteSpec{ { "a" }, 0, 0.001, nullptr }));
    std::vector<uint8_t> image = readFile(empty);
    reachableBlocks(image);
    Block dg = blockAt(image, blockAt(image, 64).links[0]);
    EXPECT_EQ(dg.links[2], 0u);
    EXPECT_EQ(blockAt(image, dg.links[1]).u(8, 8), 0u);

    // Two groups written in turn: each group's data blocks in a DL block,
    // with the offset of each block's records in the group's data.
    std::string path = dir.filePath("list.mf4").toStdString();
    _TMdfFile* f = mdfCreateFile(path.c_str());
    _TMdfChannelGroup* a = mdfCreateChannelGroup(mdfCreateDataGroup(f));
    _TMdfChannelGroup* b = mdfCreateChannelGroup(mdfCreateDataGroup(f));
    // 15 channels and the time channel the library adds make 16 * 8 = 128 bytes per record.
    for (int c = 0; c < 15; c++) {
        mdfCreateChannel(a, ("a" + std::to_string(c)).c_str(), MDF_DATA_FLOAT64);
        mdfCreateChannel(b, ("b" + std::to_string(c)).c_str(), MDF_DATA_FLOAT64);
    }
    ASSERT_EQ(mdfInitMeasurement(f), 0);
    ASSERT_EQ(mdfStartMeasurement(f, kStart), 0);
    const int kEach = 20000; // 128-byte records: about 2.5 MB per group
    // Saving to the groups alternately is what splits their data: the test of a single group below
    // finds all its records in one block. No channel values are set, as just counts, sizes and
    // links are checked.
    for (int i = 0; i < kEach; i++) {
        ASSERT_EQ(mdfSaveSampleRecord(f, a, kStart + uint64_t(i)), 0);
        ASSERT_EQ(mdfSaveSampleRecord(f, b, kStart + uint64_t(i)), 0);
    }
    // No mdfStopMeasurement comes first, so finalizing alone must leave complete counts and lists.
    ASSERT_EQ(mdfFinalizeMeasurement(f), 0);
    ASSERT_EQ(mdfCloseFile(f), 0);
    image = readFile(path);
    reachableBlocks(image);
    for (uint64_t dgAt = blockAt(image, 64).links[0]; dgAt; dgAt = blockAt(image, dgAt).links[0]) {
        Block group = blockAt(image, dgAt);
        EXPECT_EQ(blockAt(image, group.links[1]).u(8, 8), uint64_t(kEach));
        Block dl = blockAt(image, group.links[2]);
        ASSERT_EQ(dl.id, "##DL");
        // The link to a next list and at least two data blocks; with fewer the offsets below would
        // prove little.
        ASSERT_GE(dl.links.size(), 3u);
        EXPECT_EQ(dl.links[0], 0u) << "one DL block";
        uint64_t n = dl.links.size() - 1;
        EXPECT_EQ(dl.u(0, 1), 0u) << "flags: offsets follow";
        EXPECT_EQ(dl.u(4, 4), n);
        // One flag byte, three more bytes and a 4-byte count, then one 8-byte offset for each data
        // block.
        ASSERT_EQ(dl.data.size(), 8 + 8 * n);
        uint64_t offset = 0;
        for (uint64_t i = 0; i < n; i++) {
            // Each stored offset must equal the data bytes of the blocks before it, so the first
            // is 0. After the last block the sum must be 20000 * 128 = 2560000.
            EXPECT_EQ(dl.u(8 + 8 * size_t(i), 8), offset) << i;
            Block dt = blockAt(image, dl.links[1 + i]);
            EXPECT_EQ(dt.id, "##DT");
            EXPECT_EQ(dt.data.size() % 128, 0u) << "whole records in each block";
            offset += dt.data.size();
        }
        EXPECT_EQ(offset, uint64_t(kEach) * 128);
    }
}

TEST(WrittenFileLayout, UnfinishedFileIsConsistentWhileTheMeasurementRuns)
{
    QTemporaryDir dir;
    std::string path = dir.filePath("running.mf4").toStdString();
    _TMdfFile* f = mdfCreateFile(path.c_str());
    _TMdfChannelGroup* cg = mdfCreateChannelGroup(mdfCreateDataGroup(f));
    mdfCreateChannel(cg, "v", MDF_DATA_FLOAT64);
    ASSERT_EQ(mdfInitMeasurement(f), 0);
    ASSERT_EQ(mdfStartMeasurement(f, kStart), 0);
    // Hides the file's constant of the same name. 3200000 bytes less three chunks of 1048576 leave
    // 54272 bytes, or 3392 records, that do not fill a chunk.
    const int kRecords = 200000; // 16-byte records: three full 1 MiB chunks
    for (int i = 0; i < kRecords; i++)
        ASSERT_EQ(mdfSaveSampleRecord(f, cg, kStart), 0);
    // While the measurement runs, the data is in a temporary file beside the target, and the
    // target's own name must not exist yet.
    QStringList temps = QDir(dir.path()).entryList({ "*.tmp" }, QDir::Files);
    ASSERT_EQ(temps.size(), 1);
    EXPECT_TRUE(temps[0].startsWith("running.mf4."));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
    std::vector<uint8_t> image = readFile(dir.filePath(temps[0]).toStdString());
    EXPECT_EQ(std::string(image.begin(), image.begin() + 8), "UnFinMF ");
    EXPECT_EQ(image[60] | image[61] << 8, 0) << "nothing to repair: counts and lengths are kept current";
    // The file is read while the writer still has it open, so links, lengths and the end of the
    // file must already agree.
    reachableBlocks(image);
    Block dg = blockAt(image, blockAt(image, 64).links[0]);
    Block cgBlock = blockAt(image, dg.links[1]);
    Block dt = blockAt(image, dg.links[2]);
    // Some records have reached the disk and the rest have not. The stored count must match the
    // data block exactly, at 16 bytes a record, for a reader to use what is there.
    uint64_t flushed = cgBlock.u(8, 8);
    EXPECT_GT(flushed, 0u);
    EXPECT_LT(flushed, uint64_t(kRecords));
    EXPECT_EQ(dt.data.size(), flushed * 16);
    ASSERT_EQ(mdfFinalizeMeasurement(f), 0);
    ASSERT_EQ(mdfCloseFile(f), 0);
    EXPECT_TRUE(QDir(dir.path()).entryList({ "*.tmp" }, QDir::Files).isEmpty());
    // Read again under the final name, since the old bytes came from the temporary file. The
    // blocks are looked up anew as well, and the count must now include the records that had not
    // been written before.
    image = readFile(path);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 8), "MDF     ");
    dg = blockAt(image, blockAt(image, 64).links[0]);
    EXPECT_EQ(blockAt(image, dg.links[1]).u(8, 8), uint64_t(kRecords));
    EXPECT_EQ(blockAt(image, dg.links[2]).data.size(), uint64_t(kRecords) * 16);
}

} // namespace
