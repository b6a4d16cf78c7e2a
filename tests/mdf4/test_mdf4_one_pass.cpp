// Reading many channels in one pass over the records (mdfReadChannelsSamples)
// gives what reading them one by one gives: over many blocks of records, with
// records split between data blocks, from zipped blocks, from a group held in
// memory, cut to a capacity; a channel it cannot read or leaves out fails on
// its own, a group it cannot read fails the call.
#include "MdfTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/mman.h>

using namespace mdftest;

namespace {

enum : uint8_t { UintLe = 0, IntBe = 3, FloatLe = 4 };

// Enough records of 13 bytes for many blocks of the one-pass read: a uint8
// counter, a float64 and a big-endian int32, and every 7th record's value
// marked invalid (bit 0 of the 14th byte).
const int RECORDS = 40000;
const uint32_t RECORD_BYTES = 14;

std::vector<uint8_t> manyRecords()
{
    Bytes b;
    for (int i = 0; i < RECORDS; i++) {
        const int32_t v = -1000 * i;
        b.u8(uint64_t(i)).f64(i * 0.25 - 7).u8(uint32_t(v) >> 24).u8(uint32_t(v) >> 16).u8(uint32_t(v) >> 8).u8(uint32_t(v));
        b.u8(i % 7 == 0 ? 1 : 0);
    }
    return b.v;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t to)
{
    return std::vector<uint8_t>(v.begin() + long(from), v.begin() + long(to));
}

struct Channels {
    _TMdfFile* file = nullptr;
    std::vector<_TMdfChannel*> handles;
    explicit Channels(const std::string& path) : file(mdfOpenFile(path.c_str()))
    {
        _TMdfChannelGroup* cg = mdfGetChannelGroup(mdfGetDataGroup(file, 0), 0);
        for (int i = 0; i < mdfGetChannelCount(cg); i++)
            handles.push_back(mdfGetChannel(cg, i));
    }
    ~Channels() { mdfCloseFile(file); }

    // Every channel in one pass; the values of a failed channel are empty.
    std::vector<std::vector<double>> onePass(int64_t capacity, int* status, std::vector<int64_t>* countsOut = nullptr,
                                             const std::vector<bool>& leaveOut = {}, int64_t first = 0)
    {
        std::vector<std::vector<double>> values(handles.size(), std::vector<double>(size_t(capacity) + 1, -1.0));
        std::vector<double*> buffers;
        for (size_t i = 0; i < handles.size(); i++)
            buffers.push_back(i < leaveOut.size() && leaveOut[i] ? nullptr : values[i].data());
        std::vector<int64_t> counts(handles.size(), 99);
        *status = mdfReadChannelsSamples(handles.data(), buffers.data(), int(handles.size()), first, capacity, counts.data());
        for (size_t i = 0; i < handles.size(); i++) {
            EXPECT_EQ(values[i][size_t(capacity)], -1.0) << "nothing written past the capacity";
            values[i].resize(counts[i] < 0 ? 0 : size_t(counts[i]));
        }
        if (countsOut)
            *countsOut = counts;
        return values;
    }
};

class OnePass : public ::testing::TestWithParam<int> {
protected:
    QTemporaryDir dir;
};

// 0: one DT; 1: a list of DTs split inside records; 2: a list of a
// transposed DZ, a DT and a deflated DZ.
std::string build(const QTemporaryDir& dir, int storage)
{
    MdfImage image;
    const std::vector<uint8_t> records = manyRecords();
    const size_t size = records.size();
    uint64_t data = 0;
    if (storage == 0) {
        data = image.add("DT", {}, records);
    } else if (storage == 1) {
        const size_t a = 100003, b = 333337;
        data = addList(image, { image.add("DT", {}, slice(records, 0, a)), image.add("DT", {}, slice(records, a, b)),
                                image.add("DT", {}, slice(records, b, size)) },
                       { 0, a, b });
    } else {
        const size_t a = 140000, b = 300001;
        data = addList(image, { addZipped(image, slice(records, 0, a), 1, RECORD_BYTES),
                                image.add("DT", {}, slice(records, a, b)), addZipped(image, slice(records, b, size), 0, 0) },
                       { 0, a, b });
    }
    ChannelSpec y{ "y", IntBe, 9, 32 };
    y.flags = 0x2; // invalidation bit
    y.invalBitPos = 0;
    ChannelSpec array{ "array", UintLe, 0, 8 };
    array.composition = image.add("CA", { 0 }, Bytes().u8(0).u8(0).u16(1).u32(0).u64(8).u64(2).v);
    addGroup(image, { { "n", UintLe, 0, 8 }, { "x", FloatLe, 1, 64 }, y, array }, RECORDS, RECORD_BYTES - 1, data, 1);
    return writeFile(dir, "many.mf4", image.bytes);
}

TEST_P(OnePass, ReadsWhatSingleChannelReadsRead)
{
    const std::string path = build(dir, GetParam());
    const FileRead single = readAll(path);
    ASSERT_TRUE(single.opened) << single.error;
    ASSERT_EQ(single.groups.at(0).status, 0) << single.groups[0].error;
    ASSERT_EQ(single.find("y")->values.size(), size_t(RECORDS));
    EXPECT_TRUE(std::isnan(single.find("y")->values[7]));
    EXPECT_EQ(single.find("y")->values[8], -8000.0);

    Channels streamed(path);
    int status = -1;
    std::vector<int64_t> counts;
    std::vector<std::vector<double>> values = streamed.onePass(RECORDS, &status, &counts);
    ASSERT_EQ(status, 0) << lastError();
    EXPECT_EQ(counts, (std::vector<int64_t>{ RECORDS, RECORDS, RECORDS, -1 })) << "the array channel fails alone";
    for (size_t i = 0; i < 3; i++) {
        const std::vector<double>& expected = single.groups[0].channels[i].values;
        ASSERT_EQ(values[i].size(), expected.size()) << i;
        EXPECT_EQ(std::memcmp(values[i].data(), expected.data(), expected.size() * sizeof(double)), 0) << i;
    }

    // Window by window into the same buffers, the last window short.
    std::vector<std::vector<double>> joined(3);
    for (int64_t first = 0; first < RECORDS + 777; first += 7777) {
        values = streamed.onePass(7777, &status, &counts, {}, first);
        ASSERT_EQ(status, 0) << lastError();
        EXPECT_EQ(counts[0], std::max<int64_t>(std::min<int64_t>(7777, RECORDS - first), 0)) << first;
        for (size_t i = 0; i < 3; i++)
            joined[i].insert(joined[i].end(), values[i].begin(), values[i].end());
    }
    for (size_t i = 0; i < 3; i++) {
        ASSERT_EQ(joined[i].size(), size_t(RECORDS));
        EXPECT_EQ(std::memcmp(joined[i].data(), single.groups[0].channels[i].values.data(), RECORDS * sizeof(double)), 0);
    }

    // Cut to a capacity, one channel left out; then from the group held in
    // memory, where the same values come.
    values = streamed.onePass(12345, &status, &counts, { false, true, false, false });
    ASSERT_EQ(status, 0) << lastError();
    EXPECT_EQ(counts, (std::vector<int64_t>{ 12345, -1, 12345, -1 }));
    ASSERT_EQ(values[2].size(), 12345u);
    EXPECT_EQ(std::memcmp(values[2].data(), single.find("y")->values.data(), 12345 * sizeof(double)), 0);
    ASSERT_EQ(mdfReadDataGroup(streamed.file, 0), 0);
    values = streamed.onePass(RECORDS, &status, &counts);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(values[0], single.find("n")->values);
    EXPECT_EQ(values[1], single.find("x")->values);
    values = streamed.onePass(3, &status, &counts, {}, RECORDS - 2);
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(values[1], (std::vector<double>{ (RECORDS - 2) * 0.25 - 7, (RECORDS - 1) * 0.25 - 7 }));
}

INSTANTIATE_TEST_SUITE_P(Storages, OnePass, ::testing::Values(0, 1, 2));

// A read whose arrays are too large for the caches has their pages made
// ready beside the decoding. Its arrays are fresh memory, placed off page
// boundaries with guard bytes between them: every sample comes as a
// channel read gives it (invalid ones included) and no guard byte changes.
TEST(OnePassRead, ALargeReadFillsFreshArraysPlacedAnywhere)
{
    const size_t records = 200000;
    Bytes b;
    for (size_t i = 0; i < records; i++)
        b.f64(double(i) * 0.5 - 3).u16(i * 7).u8(i % 11 == 0 ? 1 : 0);
    MdfImage image;
    ChannelSpec n{ "n", UintLe, 8, 16 };
    n.flags = 0x2; // invalidation bit
    addGroup(image, { { "x", FloatLe, 0, 64 }, n }, records, 10, image.add("DT", {}, b.v), 1);
    QTemporaryDir dir;
    const std::string path = writeFile(dir, "large.mf4", image.bytes);
    const FileRead single = readAll(path);
    ASSERT_TRUE(single.opened) << single.error;
    ASSERT_EQ(single.find("n")->values.size(), records);
    ASSERT_TRUE(std::isnan(single.find("n")->values[11]));

    // 24 arrays of 1.6 MB each, the first 3 doubles into the mapping, 1001
    // guard doubles apart.
    const size_t arrays = 24, guard = 1001, stretch = records + guard;
    const size_t bytes = (8 + arrays * stretch) * sizeof(double);
    void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    double* base = static_cast<double*>(mapping) + 3;
    Channels channels(path);
    std::vector<_TMdfChannel*> handles;
    std::vector<double*> buffers;
    for (size_t a = 0; a < arrays; a++) {
        handles.push_back(channels.handles[a % 2]);
        buffers.push_back(base + a * stretch);
        std::fill(buffers.back() + records, buffers.back() + stretch, -5.0);
    }
    std::vector<int64_t> counts(arrays);
    ASSERT_EQ(mdfReadChannelsSamples(handles.data(), buffers.data(), int(arrays), 0, int64_t(records), counts.data()), 0)
        << lastError();
    for (size_t a = 0; a < arrays; a++) {
        SCOPED_TRACE(a);
        EXPECT_EQ(counts[a], int64_t(records));
        const std::vector<double>& expected = single.groups[0].channels[a % 2].values;
        EXPECT_EQ(std::memcmp(buffers[a], expected.data(), records * sizeof(double)), 0);
        EXPECT_TRUE(std::all_of(buffers[a] + records, buffers[a] + stretch, [](double v) { return v == -5.0; }));
    }
    munmap(mapping, bytes);
}

TEST(OnePassRead, RefusesAGroupItCannotReadAndMixedGroups)
{
    QTemporaryDir dir;
    MdfImage image;
    // Fewer data bytes than the records need, then a good group.
    addGroup(image, { { "short_data", UintLe, 0, 16 } }, 3, 2, image.add("DT", {}, { 1, 2 }));
    addGroup(image, { { "good", UintLe, 0, 8 } }, 2, 1, image.add("DT", {}, { 4, 5 }));
    _TMdfFile* file = mdfOpenFile(writeFile(dir, "bad.mf4", image.bytes).c_str());
    ASSERT_NE(file, nullptr);
    _TMdfChannel* bad = mdfGetChannel(mdfGetChannelGroup(mdfGetDataGroup(file, 0), 0), 0);
    _TMdfChannel* good = mdfGetChannel(mdfGetChannelGroup(mdfGetDataGroup(file, 1), 0), 0);
    double values[4] = {};
    double* buffers[2] = { values, values + 2 };
    int64_t counts[2] = { 7, 7 };
    EXPECT_EQ(mdfReadChannelsSamples(&bad, buffers, 1, 0, 2, counts), -1);
    EXPECT_EQ(counts[0], -1);
    EXPECT_NE(lastError().find("data group 0"), std::string::npos) << lastError();
    EXPECT_NE(lastError().find("need 6"), std::string::npos) << lastError();

    _TMdfChannel* mixed[2] = { good, bad };
    EXPECT_EQ(mdfReadChannelsSamples(mixed, buffers, 2, 0, 2, counts), -1);
    EXPECT_NE(lastError().find("different groups"), std::string::npos) << lastError();
    ASSERT_EQ(mdfReadChannelsSamples(&good, buffers, 1, 0, 2, counts), 0) << lastError();
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(values[0], 4);
    EXPECT_EQ(values[1], 5);
    EXPECT_EQ(mdfGetTimeChannel(mdfGetChannelGroup(mdfGetDataGroup(file, 1), 0)), nullptr) << "no time master";
    mdfCloseFile(file);
}

} // namespace
