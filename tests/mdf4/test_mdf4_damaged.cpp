// Damaged and truncated files: whatever the damage, the reader ends with a
// clear error or reads exactly what the intact file holds (damage in a field
// it does not use), and never crashes, hangs or reads out of bounds (the
// test build runs under AddressSanitizer).
#include "MdfTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <map>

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

// Whether a read that is not clean says why.
bool failsClearly(const FileRead& r)
{
    if (!r.opened)
        return !r.error.empty();
    bool failed = false;
    for (const GroupRead& g : r.groups) {
        if (g.status != 0) {
            failed = true;
            if (g.error.empty())
                return false;
        }
        for (const ChannelRead& c : g.channels) {
            if (c.status != 0) {
                failed = true;
                if (c.error.empty())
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

} // namespace
