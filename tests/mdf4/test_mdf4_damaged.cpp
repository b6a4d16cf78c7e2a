// Damaged and truncated files: whatever the damage, the reader ends with a
// clear error (one the user reads in Chinese) or reads exactly what the
// intact file holds (damage in a field it does not use), and never crashes,
// hangs or reads out of bounds (the test build runs under AddressSanitizer).
#include "MdfTestSupport.h"
#include "data/Mdf4Messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <zlib.h>

using namespace mdftest;

namespace {

// The content of a read, for comparing a damaged file with the intact one.
std::string summary(const FileRead& r)
{
    std::string s = r.opened ? "open" : "closed";
    for (const GroupRead& g : r.groups) {
        s += "|group " + std::to_string(g.status);
        for (const ChannelRead& c : g.channels) {
            s += ";" + c.name + " " + std::to_string(c.type) + " " + std::to_string(c.count) + " "
                 + std::to_string(c.status) + ":";
            for (double v : c.values) {
                uint64_t bits;
                std::memcpy(&bits, &v, sizeof bits);
                s += std::to_string(bits) + ",";
            }
        }
    }
    return s;
}

// Whether the library's text for a failure has its form in the user's
// words (a text without one is given with a lead and the English after it).
bool saidInChinese(const std::string& error)
{
    const QString chinese = Mdf4Messages::toChinese(QString::fromStdString(error));
    const bool known = !chinese.startsWith(QStringLiteral("MDF 文件读写出错"));
    if (!known)
        ADD_FAILURE() << "no Chinese form of: " << error;
    return known;
}

// Whether a read that is not clean says why, in the user's words too.
bool failsClearly(const FileRead& r)
{
    if (!r.opened)
        return !r.error.empty() && saidInChinese(r.error);
    bool failed = false;
    for (const GroupRead& g : r.groups) {
        if (g.status != 0) {
            failed = true;
            if (g.error.empty() || !saidInChinese(g.error))
                return false;
        }
        for (const ChannelRead& c : g.channels) {
            if (c.status != 0) {
                failed = true;
                if (c.error.empty() || !saidInChinese(c.error))
                    return false;
            }
        }
    }
    return failed;
}

// A small file of ours: two groups, names, units, a few records.
std::vector<uint8_t> smallFile(const QTemporaryDir& dir)
{
    std::string path = dir.filePath("small.mf4").toStdString();
    _TMdfFile* f = mdfCreateFile(path.c_str());
    _TMdfChannelGroup* a = mdfCreateChannelGroup(mdfCreateDataGroup(f));
    _TMdfChannel* t = mdfCreateChannel(a, "Time", MDF_DATA_FLOAT64);
    mdfSetChannelType(t, MDF_CHANNEL_MASTER);
    _TMdfChannel* v = mdfCreateChannel(a, "电压", MDF_DATA_FLOAT64);
    _TMdfChannelGroup* b = mdfCreateChannelGroup(mdfCreateDataGroup(f));
    _TMdfChannel* n = mdfCreateChannel(b, "n", MDF_DATA_INT32);
    mdfInitMeasurement(f);
    mdfStartMeasurement(f, 1000);
    for (int i = 0; i < 4; i++) {
        mdfSetChannelValue(t, i);
        mdfSetChannelValue(v, i * 1.5);
        mdfSetChannelValue(n, -i);
        mdfSaveSampleRecord(f, a, 0);
        mdfSaveSampleRecord(f, b, 0);
    }
    EXPECT_EQ(mdfFinalizeMeasurement(f), 0);
    mdfCloseFile(f);
    return readFile(path);
}

class DamagedFile : public ::testing::Test {
protected:
    FileRead read(const std::vector<uint8_t>& bytes) { return readAll(writeFile(dir, "damaged.mf4", bytes)); }


    // Counts the damaged reads that failed and those that read the intact content.
    void expectErrorOrIntact(const std::vector<uint8_t>& damaged, const std::string& intact, const std::string& what)
    {
        FileRead r = read(damaged);
        if (summary(r) == intact) {
            unchanged++;
            return;
        }
        EXPECT_TRUE(failsClearly(r)) << what << ": read something else without an error";
        failed++;
    }

    int failed = 0;
    int unchanged = 0;

    QTemporaryDir dir;
};

TEST_F(DamagedFile, EveryPrefixOfASmallFileFailsWithAReason)
{
    std::vector<uint8_t> whole = smallFile(dir);
    ASSERT_TRUE(read(whole).clean());
    for (size_t n = 0; n < whole.size(); n++) {
        FileRead r = read(std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)));
        ASSERT_TRUE(failsClearly(r)) << "prefix of " << n << " of " << whole.size() << " bytes";
    }
}

TEST_F(DamagedFile, EveryPrefixOfAZippedFileFromAnotherToolFailsWithAReason)
{
    std::vector<uint8_t> whole = readFile(std::string(MDF4_TESTDATA_DIR) + "/peak_all_datatypes_test.mf4");
    ASSERT_GT(whole.size(), 1000u);
    std::string intact = summary(read(whole));
    for (size_t n = 0; n < whole.size(); n += 3) {
        FileRead r = read(std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)));
        // The blocks of this file's last group lie at its end; a cut there
        // costs only that group.
        ASSERT_TRUE(failsClearly(r)) << "prefix of " << n << " bytes";
    }
    EXPECT_FALSE(intact.empty());
}

TEST_F(DamagedFile, FlippedLinksFailWithAReasonOrChangeNothing)
{
    std::vector<uint8_t> whole = smallFile(dir);
    std::string intact = summary(read(whole));
    MdfImage image;
    // The links the reader follows; the others (comments, units, sources,
    // history) it never reads, so damage there changes nothing.
    const std::map<std::string, std::vector<size_t>> followed = {
        { "##HD", { 0 } }, { "##DG", { 0, 1, 2 } }, { "##CG", { 0, 1 } }, { "##CN", { 0, 1, 2, 4 } }
    };
    for (const auto& [at, block] : blocksFrom(whole, 64)) {
        for (size_t i = 0; i < block.links.size(); i++) {
            auto uses = followed.find(block.id);
            bool used = uses != followed.end()
                        && std::find(uses->second.begin(), uses->second.end(), i) != uses->second.end();
            const uint64_t targets[] = { whole.size() + 64, whole.size() - 8, block.links[i] + 8, at, 3, 64 };
            for (uint64_t target : targets) {
                if (target == block.links[i])
                    continue;
                image.bytes = whole;
                image.setLink(at, int(i), target);
                std::string what = block.id + " at " + std::to_string(at) + " link " + std::to_string(i);
                FileRead r = read(image.bytes);
                if (used)
                    EXPECT_TRUE(failsClearly(r)) << what << " -> " << target;
                else
                    EXPECT_EQ(summary(r), intact) << what << " -> " << target;
            }
        }
    }
}

TEST_F(DamagedFile, BlockLengthsPastTheEndOrTooShortFailWithAReasonOrChangeNothing)
{
    std::vector<uint8_t> whole = smallFile(dir);
    std::string intact = summary(read(whole));
    MdfImage image;
    for (const auto& [at, block] : blocksFrom(whole, 64)) {
        const uint64_t lengths[] = { whole.size() - at + 1, ~0ull, 0, 23, 24 + 8 * block.links.size() - 1,
                                     block.length - 1 };
        for (uint64_t length : lengths) {
            image.bytes = whole;
            image.setU64(at + 8, length);
            expectErrorOrIntact(image.bytes, intact, block.id + " at " + std::to_string(at) + " length " + std::to_string(length));
        }
        image.bytes = whole;
        image.setU64(at + 16, ~0ull >> 3); // link count
        expectErrorOrIntact(image.bytes, intact, block.id + " at " + std::to_string(at) + " link count");
    }
    EXPECT_GT(failed, unchanged) << failed << " failed, " << unchanged << " unchanged";
}

TEST_F(DamagedFile, LinkCyclesAreRefused)
{
    std::vector<uint8_t> whole = smallFile(dir);
    MdfImage image;
    image.bytes = whole;
    uint64_t dg = image.link(64, 0);
    uint64_t cg = image.link(dg, 1);
    uint64_t cn = image.link(cg, 1);
    struct Cycle {
        const char* what;
        uint64_t block;
        int link;
        uint64_t target;
        bool opens;
    };
    const Cycle cycles[] = {
        { "data group to itself", dg, 0, dg, false },
        { "second data group back to the first", image.link(dg, 0), 0, dg, false },
        { "channel group to itself", cg, 0, cg, true },
        { "channel to itself", cn, 0, cn, true },
        { "channel to the first through the second", image.link(cn, 0), 0, cn, true },
        { "structure of itself", cn, 1, cn, true },
        { "data of a group is its own block", dg, 2, dg, true },
    };
    for (const Cycle& c : cycles) {
        image.bytes = whole;
        image.setLink(c.block, c.link, c.target);
        FileRead r = read(image.bytes);
        ASSERT_EQ(r.opened, c.opens) << c.what << ": " << r.error;
        std::string error = c.opens ? r.groups.at(0).error : r.error;
        EXPECT_NE(error.find("link cycle"), std::string::npos) << c.what << ": " << error;
    }
    // A list of data blocks that lists itself next.
    MdfImage listed;
    uint64_t dt = listed.add("DT", {}, { 1, 2 });
    uint64_t dl = addList(listed, { dt }, { 0 });
    listed.setLink(dl, 0, dl);
    addGroup(listed, { { "v", 0, 0, 8 } }, 2, 1, dl);
    FileRead r = read(listed.bytes);
    ASSERT_TRUE(r.opened);
    EXPECT_NE(r.groups[0].error.find("link cycle"), std::string::npos) << r.groups[0].error;
}

TEST_F(DamagedFile, BrokenZippedBlocksAndImpossibleCountsFailTheirGroup)
{
    std::vector<uint8_t> plain(64, 7);
    struct Case {
        const char* what;
        void (*damage)(MdfImage&, uint64_t dz);
        const char* error;
    };
    const Case cases[] = {
        { "stream garbled", [](MdfImage& m, uint64_t dz) { m.bytes[dz + 24 + 24 + 4] ^= 0xFF; }, "inflated" },
        { "inflates to less than it says", [](MdfImage& m, uint64_t dz) { m.setU64(dz + 24 + 8, 80); }, "" },
        { "says it inflates a thousandfold more", [](MdfImage& m, uint64_t dz) { m.setU64(dz + 24 + 8, 1ull << 40); }, "do not fit" },
        { "stored length past its block", [](MdfImage& m, uint64_t dz) { m.setU64(dz + 24 + 16, 1000); }, "do not fit" },
        { "unknown compression", [](MdfImage& m, uint64_t dz) { m.bytes[dz + 24 + 2] = 9; }, "compression" },
        { "transposed by zero columns", [](MdfImage& m, uint64_t dz) { m.bytes[dz + 24 + 2] = 1; }, "compression" },
        { "zips something else than records", [](MdfImage& m, uint64_t dz) { m.bytes[dz + 24] = 'S'; }, "not records" },
    };
    for (const Case& c : cases) {
        MdfImage image;
        uint64_t dz = addZipped(image, plain, 0, 0);
        addGroup(image, { { "v", 0, 0, 8 } }, 64, 1, dz);
        c.damage(image, dz);
        FileRead r = read(image.bytes);
        ASSERT_TRUE(r.opened) << c.what;
        EXPECT_TRUE(failsClearly(r)) << c.what;
        std::string error = r.groups.at(0).error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }

    // Record counts no data can back: refused before anything is allocated.
    for (uint64_t cycles : { 1ull << 40, ~0ull / 2 }) {
        MdfImage image;
        addGroup(image, { { "v", 0, 0, 8 } }, cycles, 3, image.add("DT", {}, { 1, 2, 3 }));
        FileRead r = read(image.bytes);
        EXPECT_NE(r.groups.at(0).status, 0);
        EXPECT_FALSE(r.groups[0].error.empty());
    }
    // More records than the interface counts (records of no bytes).
    MdfImage image;
    ChannelSpec index{ "index", 0, 0, 0 };
    index.cnType = 6;
    addGroup(image, { index }, 3000000000ull, 0, 0);
    FileRead r = read(image.bytes);
    ASSERT_TRUE(r.opened);
    EXPECT_LT(r.groups[0].channels.at(0).count, 0);
}

// Bytes of the process's peak resident memory since the last reset; the
// reset makes the current resident memory the peak.
long peakResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

bool resetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

// A DZ block of `records` 8-byte counters followed by `tail` zero bytes no
// record uses, deflated as a stream so that the test itself never holds the
// inflated bytes (transposed by the 8 bytes of a record when zipType is 1).
uint64_t addLongZipped(MdfImage& image, uint64_t records, uint64_t tail, uint8_t zipType)
{
    uint64_t length = records * 8 + tail;
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    std::vector<uint8_t> zipped;
    std::vector<uint8_t> out(1 << 16);
    auto put = [&](const std::vector<uint8_t>& in, int flush) {
        z.next_in = const_cast<uint8_t*>(in.data());
        z.avail_in = uInt(in.size());
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            zipped.insert(zipped.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0);
    };
    std::vector<uint8_t> zeros(1 << 20, 0);
    auto putZeros = [&](uint64_t n) {
        for (; n >= zeros.size(); n -= zeros.size())
            put(zeros, Z_NO_FLUSH);
        put(std::vector<uint8_t>(size_t(n), 0), Z_NO_FLUSH);
    };
    if (zipType == 0) {
        Bytes counters;
        for (uint64_t r = 0; r < records; r++)
            counters.u64(r);
        put(counters.v, Z_NO_FLUSH);
        putZeros(tail);
    } else {
        uint64_t rows = length / 8;
        for (int c = 0; c < 8; c++) {
            std::vector<uint8_t> column;
            for (uint64_t r = 0; r < records; r++)
                column.push_back(uint8_t(r >> (8 * c)));
            put(column, Z_NO_FLUSH);
            putZeros(rows - records);
        }
    }
    put({}, Z_FINISH);
    deflateEnd(&z);
    Bytes d;
    d.u8('D').u8('T').u8(zipType).u8(0).u32(zipType ? 8 : 0).u64(length).u64(zipped.size()).raw(zipped);
    return image.add("DZ", {}, d.v);
}

// A block may claim about a thousand times its stored size: a file of a
// few hundred kilobytes whose block claims 192 MiB more than the group's
// 1000 records is read without taking memory for the bytes no record uses,
// whether the records are read all at once or swept channel by channel.
TEST_F(DamagedFile, ABlockClaimingFarMoreThanItsRecordsTakesNoMemoryForTheRest)
{
    const uint64_t records = 1000;
    const uint64_t tail = 192ull << 20;
    for (uint8_t zipType : { 0, 1 }) {
        MdfImage image;
        addGroup(image, { { "n", 0, 0, 64 } }, records, 8, addLongZipped(image, records, tail, zipType));
        ASSERT_LT(image.bytes.size(), 1u << 20);
        std::string path = writeFile(dir, "claims.mf4", image.bytes);
        for (bool wholeGroup : { true, false }) {
            SCOPED_TRACE(std::string(zipType ? "transposed, " : "deflated, ") + (wholeGroup ? "group" : "sweep"));
            _TMdfFile* file = mdfOpenFile(path.c_str());
            ASSERT_NE(file, nullptr) << lastError();
            _TMdfChannel* n = mdfGetChannel(mdfGetChannelGroup(mdfGetDataGroup(file, 0), 0), 0);
            std::vector<double> values(records);
            double* buffer = values.data();
            int64_t count = -1;
            ASSERT_TRUE(resetPeakResident());
            long before = peakResidentKb();
            if (wholeGroup) {
                ASSERT_EQ(mdfReadDataGroup(file, 0), 0) << lastError();
            }
            ASSERT_EQ(mdfReadChannelsSamples(&n, &buffer, 1, 0, int64_t(records), &count), 0) << lastError();
            long grown = peakResidentKb() - before;
            mdfCloseFile(file);
            EXPECT_EQ(count, int64_t(records));
            EXPECT_EQ(values.front(), 0);
            EXPECT_EQ(values.back(), double(records - 1));
            EXPECT_LT(grown, 32 * 1024) << "kB of peak memory taken for a read of 8000 bytes of records";
        }
    }
}

} // namespace

// The library's texts in the user's words, with what they carried: the
// numbers, names and paths, and a text nested in another.
TEST(Mdf4Messages, LibraryTextsInTheUsersWords)
{
    const struct {
        const char* library;
        const char* chinese;
    } cases[] = {
        {"cannot read /d/a.mf4: it is not an MDF file", "/d/a.mf4：不是 MDF 文件"},
        {"cannot read /d/a.mf4: MDF version 3.30 is not supported (only 4.x)", "/d/a.mf4：不支持 MDF 版本 3.30（只读取 4.x 版本）"},
        {"cannot read /d/a.mf4: expected a HD block at offset 64, found \"\"",
         "/d/a.mf4：文件结构损坏：偏移 64 处应为 HD 块，实为 \"\""},
        {"data group 1 of /d/a: b.mf4 cannot be read: its data cannot be read: DZ block at offset 900: compression 7 is unknown",
         "/d/a: b.mf4：数据组 1 无法读取：数据无法读取：偏移 900 处的 DZ 块：未知的压缩方式 7"},
        {"channel \"u[V]\" cannot be read: data type 7 (strings, byte arrays, complex numbers, ...) is not supported",
         "通道 \"u[V]\" 无法读取：不支持数据类型 7（字符串、字节数组、复数等）"},
        {"writing /d/x.mf4 failed: No space left on device", "写入 /d/x.mf4 失败：磁盘已满"},
        {"something new", "MDF 文件读写出错：something new"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Mdf4Messages::toChinese(QString::fromUtf8(c.library)).toStdString(), c.chinese) << c.library;
}
