// Our reader on the public MDF4 files written by other tools (see the README
// of the test data): every channel its blocks allow is read with the values
// an independent decoding of the files gives; what it cannot read fails on
// its own with a reason, and the rest of the file still reads.
#include "MdfTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <set>

using namespace mdftest;

namespace {

std::string dataFile(const char* name)
{
    return std::string(MDF4_TESTDATA_DIR) + "/" + name;
}

struct Expected {
    const char* name;
    int count;
    double first;
    double last;
    double sum;
};

struct PublicFile {
    const char* file;
    std::vector<int> channelsPerGroup;
    std::vector<Expected> readable;
    std::set<std::string> unreadable; // listed, but fail with a reason
};

// Values from an independent decoding of the files' records (Python/numpy).
// Structure members are listed as "parent.member"; the structures themselves
// are containers and not listed. The README counts 59 channels for
// mf4_rust_demo: that count includes the structure containers.
const PublicFile kFiles[] = {
    { "peak_simple.mf4",
      { 10 },
      {
          // The master channel holds nanoseconds although its unit says s, as
          // the README warns: the reader gives what the file stores.
          { "time", 563, 0, 10001313500, 2810879414900 },
          { "abs_time", 563, 1.6860829453357773e+18, 1.6860829553370908e+18, 9.4926470103492212e+20 },
          { "acc_x", 563, 112, 112, 63040 },
          { "acc_y", 563, 1024, 1024, 570960 },
          { "acc_z", 563, 48, 64, 36464 },
          { "light", 563, 0, 0, 0 },
          { "temp", 563, 28, 28, 15764 },
          { "comp_x", 563, 1446300, 1445600, 814650800 },
          { "comp_y", 563, 577700, 578500, 325609400 },
          { "comp_z", 563, 51900, 51100, 28913400 },
      },
      {} },
    { "peak_all_datatypes_test.mf4",
      { 3, 9, 3, 2 },
      {
          { "int8_data", 2, -2, 4, 2 },
          { "uint8_data", 2, 2, 4, 6 },
          { "int16_data", 2, -2, 4, 2 },
          { "uint16_data", 2, 2, 4, 6 },
          { "int32_data", 2, -2, 4, 2 },
          { "uint32_data", 2, 2, 4, 6 },
          { "int64_data", 2, -2, 4, 2 },
          { "uint64_data", 2, 2, 4, 6 },
          { "float32_data", 2, 1.1000000238418579, 1.2000000476837158, 2.3000000715255737 },
          { "float64_data", 2, 2.1000000000000001, 2.2000000000000002, 4.3000000000000007 },
      },
      { "complex64_data", "complex128_data", "string_data" } },
    { "peak_asammdf_dimensional_demo.mf4",
      { 11 },
      {
          { "time", 100, 0, 99, 4950 },
          { "Channel_no_conversion", 100, 1, 1, 100 },
          { "Channel_linear_conversion", 100, 1.5, 1.5, 150 },
          { "Channel_rational_conversion", 100, 3.5, 3.5, 350 },
          { "Channel_tabular", 100, 0, -19, -950 },
          { "Channel_value_range_to_value", 100, 0, 19, 950 },
      },
      { "Channel_algebraic", "Channel_string", "Channel_bytearay", "Channel_value_to_text",
        "Channel_value_range_to_text" } },
    { "mf4_rust_demo.mf4",
      { 11, 37 },
      {
          { "Channel_linear_conversion", 100, 1.5, 1.5, 150 },
          { "Channel_rational_conversion", 100, 3.5, 3.5, 350 },
          { "Channel_tabular", 100, 0, -19, -950 },
          { "Channel_value_range_to_value", 100, 0, 19, 950 },
          { "Channel_structure_composition.struct_channel_0", 100, 10, 10, 1000 },
          { "Channel_structure_composition.struct_channel_3", 100, 40, 40, 4000 },
          { "Channel_structure_composition.struct_channel_4", 100, -10, -10, -1000 },
          { "Channel_structure_composition.struct_channel_7", 100, -40, -40, -4000 },
          { "Nested_structures.level11.level21.level31.level41", 100, 41, 41, 4100 },
          { "Nested_structures.level11.level22.level33.level44", 100, 44, 44, 4400 },
      },
      { "Channel_algebraic", "Channel_string", "Channel_bytearay", "Channel_value_to_text",
        "Channel_value_range_to_text", "Channel_lookup_with_axis", "channel_axis_1", "channel_axis_2",
        "Channel_lookup_with_default_axis" } },
};

void PrintTo(const PublicFile& f, std::ostream* os)
{
    *os << f.file;
}

class PublicMdfFiles : public ::testing::TestWithParam<PublicFile> {};

TEST_P(PublicMdfFiles, ReadsEveryChannelItsBlocksAllow)
{
    const PublicFile& f = GetParam();
    FileRead r = readAll(dataFile(f.file));
    ASSERT_TRUE(r.opened) << r.error;
    ASSERT_EQ(r.groups.size(), f.channelsPerGroup.size());
    size_t readable = 0;
    for (size_t g = 0; g < r.groups.size(); g++) {
        const GroupRead& group = r.groups[g];
        EXPECT_EQ(group.status, 0) << group.error;
        ASSERT_EQ(group.channels.size(), size_t(f.channelsPerGroup[g])) << "group " << g;
        // Every group of these files starts with its time master.
        EXPECT_EQ(group.channels.front().name, "time");
        EXPECT_EQ(group.channels.front().type, MDF_CHANNEL_MASTER);
        for (const ChannelRead& c : group.channels) {
            EXPECT_FALSE(c.name.empty());
            EXPECT_GT(c.count, 0) << c.name;
            bool failing = f.unreadable.count(c.name) > 0;
            EXPECT_EQ(c.status != 0, failing) << c.name << ": " << c.error;
            if (failing) {
                EXPECT_NE(c.error.find(c.name), std::string::npos) << c.error;
                EXPECT_NE(c.error.find("not supported"), std::string::npos) << c.error;
                EXPECT_TRUE(c.values.empty());
            } else {
                EXPECT_EQ(c.values.size(), size_t(c.count)) << c.name;
                readable++;
            }
            if (c.name != "time") {
                EXPECT_EQ(c.type, MDF_CHANNEL_VALUE) << c.name;
            }
        }
    }
    size_t listed = 0;
    for (int n : f.channelsPerGroup)
        listed += size_t(n);
    EXPECT_EQ(readable + f.unreadable.size(), listed);
    for (const Expected& e : f.readable) {
        const ChannelRead* c = r.find(e.name);
        ASSERT_NE(c, nullptr) << e.name;
        ASSERT_EQ(c->count, e.count) << e.name;
        ASSERT_EQ(c->values.size(), size_t(e.count)) << e.name;
        EXPECT_DOUBLE_EQ(c->values.front(), e.first) << e.name;
        EXPECT_DOUBLE_EQ(c->values.back(), e.last) << e.name;
        EXPECT_DOUBLE_EQ(std::accumulate(c->values.begin(), c->values.end(), 0.0), e.sum) << e.name;
    }
}

INSTANTIATE_TEST_SUITE_P(TestData, PublicMdfFiles, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<PublicFile>& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// The README's own figures for peak_simple.mf4, and the time of each sample
// through the group's master channel.
TEST(PublicMdfFile, PeakSimpleHas563SamplesOf10ChannelsAndItsMasterTimes)
{
    _TMdfFile* file = mdfOpenFile(dataFile("peak_simple.mf4").c_str());
    ASSERT_NE(file, nullptr) << lastError();
    ASSERT_EQ(mdfGetDataGroupCount(file), 1);
    ASSERT_EQ(mdfReadDataGroup(file, 0), 0);
    _TMdfChannelGroup* cg = mdfGetChannelGroup(mdfGetDataGroup(file, 0), 0);
    ASSERT_EQ(mdfGetChannelCount(cg), 10);
    _TMdfChannel* accZ = mdfGetChannel(cg, 4);
    ASSERT_STREQ(mdfGetChannelName(accZ), "acc_z");
    ASSERT_EQ(mdfGetChannelSampleCount(accZ), 563);
    std::vector<double> times(563);
    int64_t n = 0;
    ASSERT_EQ(mdfReadChannelTimes(accZ, times.data(), 563, &n), 0) << lastError();
    ASSERT_EQ(n, 563);
    EXPECT_EQ(times[0], 0.0);
    EXPECT_EQ(times[1], 17905500.0); // nanoseconds, as stored
    EXPECT_EQ(times[562], 10001313500.0);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    // A smaller buffer takes the first samples only, and says so.
    std::vector<double> some(3);
    ASSERT_EQ(mdfReadChannelSamples(accZ, some.data(), 3, &n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(some[0], 48.0);
    EXPECT_EQ(some[1], 64.0);
    EXPECT_EQ(mdfCloseFile(file), 0);
}

} // namespace
