// What our writer writes, our reader reads back exactly: channel counts and
// record counts from none to a million, special values, Chinese names, the
// integer and float types, time from the record stamps, several groups at
// once; and the writer's care for files: a save that is not finalised, or
// that fails, never replaces an earlier file, a crash leaves a readable
// file of what was written, and what killed writers leave goes at the next
// save.
#include "MdfTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mdftest;

namespace {

// Nanoseconds, on the same scale as the record stamps passed to mdfSaveSampleRecord. A record
// stamped kStart + 2500000000 therefore reads back with the time 2.5 seconds.
const uint64_t kStart = 1700000000000000000ull;

// A pure function of channel and record, so the expected value is computed again when checking and
// no table has to be kept. Both factors depend on the channel, which makes swapped channels or
// shifted records show up: record 100 of channel 1 is 2 * sin(1) - 100 / 4, about -23.3. Record 0
// is 0 on every channel.
double waveValue(int channel, int64_t record)
{
    return (channel + 1) * std::sin(double(record) * 0.01) - double(record) / (channel + 3);
}

// Compares the stored bytes where == would mislead: 0.0 and -0.0 count as different here, and a
// NaN equals a NaN with the same bits.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The channels count leaves out the time master, so a file written from a Shape reads back with
// channels + 1 channels.
struct Shape {
    int channels;
    int64_t records;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Shape.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Shape& s, std::ostream* os)
{
    *os << s.channels << " channels x " << s.records << " records";
}

class RoundTrip : public ::testing::TestWithParam<Shape> {
protected:
    // GoogleTest builds a new fixture for each test, and QTemporaryDir deletes its folder when
    // destroyed, so no case sees the files of another.
    QTemporaryDir dir;
};

// Writes through writeSimple, reads through readAll and compares bits, so a conversion that loses
// even the last digit on either side fails the test.
TEST_P(RoundTrip, ReadsBackEveryNameTimeAndValue)
{
    const Shape shape = GetParam();
    WriteSpec spec;
    for (int c = 0; c < shape.channels; c++)
        spec.names.push_back("ch" + std::to_string(c));
    spec.records = shape.records;
    spec.value = waveValue;
    std::string path = dir.filePath("shape.mf4").toStdString();
    ASSERT_TRUE(writeSimple(path, spec)) << lastError();

    FileRead r = readAll(path);
    ASSERT_TRUE(r.clean()) << r.error;
    ASSERT_EQ(r.groups.size(), 1u);
    const std::vector<ChannelRead>& channels = r.groups[0].channels;
    // One more than was asked for: the time master comes first, so written channel c is found at
    // index c + 1 below.
    ASSERT_EQ(channels.size(), size_t(shape.channels + 1));
    EXPECT_EQ(channels[0].name, "Time");
    EXPECT_EQ(channels[0].type, MDF_CHANNEL_MASTER);
    // All sizes are asserted before the value loops, which index the vectors without bounds
    // checks. A short channel must end the test here and not be read past its end.
    for (size_t c = 0; c < channels.size(); c++) {
        ASSERT_EQ(channels[c].count, shape.records) << c;
        ASSERT_EQ(channels[c].values.size(), size_t(shape.records)) << c;
    }
    // With no records this loop does not run, and the checks above are the whole test for the 1x0
    // and 100x0 shapes.
    for (int64_t i = 0; i < shape.records; i++) {
        // The expected time is the product i * step, compared bit for bit. A time built by adding
        // the step again and again would drift from it by rounding.
        ASSERT_TRUE(sameBits(channels[0].values[size_t(i)], double(i) * spec.step)) << i;
        for (int c = 0; c < shape.channels; c++) {
            ASSERT_EQ(channels[size_t(c) + 1].name, spec.names[size_t(c)]);
            ASSERT_TRUE(sameBits(channels[size_t(c) + 1].values[size_t(i)], waveValue(c, i)))
                << "channel " << c << " record " << i;
        }
    }
}

// 100 channels x 1,000,000 records (800 MB) is the benchmark's case.
INSTANTIATE_TEST_SUITE_P(Shapes, RoundTrip,
                         ::testing::Values(Shape{ 1, 0 }, Shape{ 1, 1 }, Shape{ 1, 1000000 }, Shape{ 100, 0 },
                                           Shape{ 100, 1 }, Shape{ 100, 1000 }),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and wants them unique. Shape{ 100, 1000 } becomes 100x1000.
                             return std::to_string(info.param.channels) + "x" + std::to_string(info.param.records);
                         });

class MdfWriter : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Returns the string by value. Calling c_str() on the result is good only until the end of the
    // full expression, which is why the tests either keep the string in a variable or pass it on
    // within the same call.
    std::string path(const char* name) { return dir.filePath(name).toStdString(); }
};

TEST_F(MdfWriter, KeepsNegativeHugeTinyInfiniteAndNanValuesAndChineseNames)
{
    // The last value, 2^53 + 1, has no double of its own: the literal is already rounded to
    // 9007199254740992 when compiled, and that is what has to come back. The others are the edges
    // of the double range, both infinities, NaN and the negative zero.
    const std::vector<double> values = { -1.5,
                                         -0.0,
                                         -1e300,
                                         1e308,
                                         DBL_MAX,
                                         -DBL_MAX,
                                         DBL_MIN,
                                         std::numeric_limits<double>::denorm_min(),
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN(),
                                         9007199254740993.0 };
    // Together the names hold UTF-8 characters of one to four bytes. The last one starts with a
    // character outside the basic plane, which takes four bytes in UTF-8 and a surrogate pair in
    // UTF-16.
    const std::vector<std::string> names = { "电机转速", "相电流 Iα/A", "温度（℃）", "𝛼-观测器" };
    std::string file = path("特殊值.mf4");
    WriteSpec spec;
    spec.names = names;
    spec.records = int64_t(values.size());
    // A lambda without captures may still use a static variable, and only such a lambda converts
    // to a plain function pointer. The pointer refers to a local vector, so spec.value must not be
    // called after this test returns.
    static const std::vector<double>* table;
    table = &values;
    // Odd channels store the negated table, so each value is tried with both signs: -0.0 in
    // channel 0 is 0.0 in channel 1.
    spec.value = [](int channel, int64_t record) { return channel % 2 ? -(*table)[size_t(record)] : (*table)[size_t(record)]; };
    ASSERT_TRUE(writeSimple(file, spec)) << lastError();

    FileRead r = readAll(file);
    ASSERT_TRUE(r.clean()) << r.error;
    for (size_t c = 0; c < names.size(); c++) {
        const ChannelRead* ch = r.find(names[c]);
        ASSERT_NE(ch, nullptr) << names[c];
        ASSERT_EQ(ch->values.size(), values.size());
        for (size_t i = 0; i < values.size(); i++) {
            double expected = c % 2 ? -values[i] : values[i];
            // A NaN has only to come back as some NaN; its sign and payload are not compared, so
            // it cannot go through sameBits.
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(ch->values[i]));
            else
                EXPECT_TRUE(sameBits(ch->values[i], expected)) << names[c] << " " << i << ": " << ch->values[i];
        }
    }
}

// Writes three good rows, then offers values out of range and saves once more, so the fourth
// record shows what a channel holds after a refusal.
TEST_F(MdfWriter, StoresIntegerAndFloat32ChannelsAndRefusesValuesTheyCannotHold)
{
    std::string file = path("types.mf4");
    _TMdfFile* f = mdfCreateFile(file.c_str());
    ASSERT_NE(f, nullptr) << lastError();
    _TMdfChannelGroup* cg = mdfCreateChannelGroup(mdfCreateDataGroup(f));
    _TMdfChannel* u = mdfCreateChannel(cg, "u32", MDF_DATA_UINT32);
    _TMdfChannel* s = mdfCreateChannel(cg, "i32", MDF_DATA_INT32);
    _TMdfChannel* f32 = mdfCreateChannel(cg, "f32", MDF_DATA_FLOAT32);
    ASSERT_TRUE(u && s && f32);
    ASSERT_EQ(mdfInitMeasurement(f), 0);
    ASSERT_EQ(mdfStartMeasurement(f, kStart), 0);
    struct Row {
        double u, s, f;
    };
    // The first two rows hold the limits of both integer types. -3.5e38 lies beyond the largest
    // float and becomes -infinity, while 1e-46 lies below the smallest one and becomes 0. In the
    // third row 7.4 is stored as 7 and -7.6 as -8, so integers are rounded to the nearest and not
    // cut off.
    const Row rows[] = { { 0, -2147483648.0, 1.1 }, { 4294967295.0, 2147483647.0, -3.5e38 }, { 7.4, -7.6, 1e-46 } };
    for (const Row& row : rows) {
        EXPECT_EQ(mdfSetChannelValue(u, row.u), 0);
        EXPECT_EQ(mdfSetChannelValue(s, row.s), 0);
        EXPECT_EQ(mdfSetChannelValue(f32, row.f), 0);
        ASSERT_EQ(mdfSaveSampleRecord(f, cg, kStart), 0);
    }
    // Values an integer cannot hold are refused; the channel keeps its last.
    for (double bad : { -1.0, 4294967296.0, std::nan("") })
        EXPECT_NE(mdfSetChannelValue(u, bad), 0) << bad;
    // Belongs to the last value tried, the NaN: it is refused with the same message as a number
    // out of range.
    EXPECT_NE(lastError().find("does not fit"), std::string::npos) << lastError();
    // One more than the largest int32, 2147483647.
    EXPECT_NE(mdfSetChannelValue(s, 2147483648.0), 0);
    // No channel has accepted a new value since the third row, so this record has to repeat it: 7,
    // -8 and 0.
    ASSERT_EQ(mdfSaveSampleRecord(f, cg, kStart), 0);
    ASSERT_EQ(mdfFinalizeMeasurement(f), 0);
    ASSERT_EQ(mdfCloseFile(f), 0);

    FileRead r = readAll(file);
    ASSERT_TRUE(r.clean());
    EXPECT_EQ(r.find("u32")->values, (std::vector<double>{ 0, 4294967295.0, 7, 7 }));
    EXPECT_EQ(r.find("i32")->values, (std::vector<double>{ -2147483648.0, 2147483647.0, -8, -8 }));
    EXPECT_EQ(r.find("f32")->values,
              (std::vector<double>{ double(1.1f), -std::numeric_limits<double>::infinity(), 0.0, 0.0 }));
}

// Covers both sources of time in one file: the first group has only stamps, the second has a
// master that is set for one record and not for the next.
TEST_F(MdfWriter, TakesTimeFromRecordStampsWhereNoMasterValueIsSet)
{
    std::string file = path("stamps.mf4");
    _TMdfFile* f = mdfCreateFile(file.c_str());
    ASSERT_NE(f, nullptr);
    // A group without a master gets one named "time" first in its record.
    _TMdfChannelGroup* plain = mdfCreateChannelGroup(mdfCreateDataGroup(f));
    _TMdfChannel* value = mdfCreateChannel(plain, "v", MDF_DATA_FLOAT64);
    // A group with a master takes the values set, else the stamps.
    _TMdfChannelGroup* timed = mdfCreateChannelGroup(mdfCreateDataGroup(f));
    _TMdfChannel* master = mdfCreateChannel(timed, "Time", MDF_DATA_FLOAT64);
    ASSERT_EQ(mdfSetChannelType(master, MDF_CHANNEL_MASTER), 0);
    ASSERT_EQ(mdfInitMeasurement(f), 0);
    uint64_t start = 0;
    ASSERT_EQ(mdfGetStartTime(f, &start), 0);
    // Initialising already gives the file a start time, which mdfStartMeasurement then replaces
    // with the one passed to it.
    EXPECT_NE(start, kStart); // the time of initialising until the start
    ASSERT_EQ(mdfStartMeasurement(f, kStart), 0);
    ASSERT_EQ(mdfGetStartTime(f, &start), 0);
    EXPECT_EQ(start, kStart);
    // The last stamp lies half a second before the start, so the difference to the start time must
    // be taken as a signed number: the expected time is -0.5, not a huge positive one.
    const int64_t offsetsNs[] = { 0, 1000, 2500000000, -500000000 };
    for (int64_t ns : offsetsNs) {
        mdfSetChannelValue(value, double(ns));
        // The sum is formed in signed arithmetic because ns can be negative, and only the result
        // is turned back into an unsigned stamp.
        ASSERT_EQ(mdfSaveSampleRecord(f, plain, uint64_t(int64_t(kStart) + ns)), 0);
    }
    // A value set on a master counts for one record only. The second save below gets 3.0 from its
    // stamp and not 42 again, unlike an ordinary channel, which keeps its last value.
    ASSERT_EQ(mdfSetChannelValue(master, 42.0), 0);
    ASSERT_EQ(mdfSaveSampleRecord(f, timed, kStart), 0);
    ASSERT_EQ(mdfSaveSampleRecord(f, timed, kStart + 3000000000ull), 0); // not set again: from the stamp
    ASSERT_EQ(mdfStopMeasurement(f, kStart + 4000000000ull), 0);
    ASSERT_EQ(mdfFinalizeMeasurement(f), 0);
    ASSERT_EQ(mdfCloseFile(f), 0);

    FileRead r = readAll(file);
    ASSERT_TRUE(r.clean());
    ASSERT_EQ(r.groups.size(), 2u);
    ASSERT_EQ(r.groups[0].channels.size(), 2u);
    EXPECT_EQ(r.groups[0].channels[0].name, "time");
    EXPECT_EQ(r.groups[0].channels[0].type, MDF_CHANNEL_MASTER);
    // Compared exactly. Dividing 1000 by 1e9 gives the double nearest to 1e-6; multiplying by
    // 1e-9, which is itself rounded, need not give the same bits.
    EXPECT_EQ(r.groups[0].channels[0].values, (std::vector<double>{ 0.0, 1e-6, 2.5, -0.5 }));
    EXPECT_EQ(r.groups[1].channels[0].values, (std::vector<double>{ 42.0, 3.0 }));

    // The times of a value channel are its group's master values, relative
    // to the file's start time.
    EXPECT_EQ(readTimes(file, 0, 1), (std::vector<double>{ 0.0, 1e-6, 2.5, -0.5 }));
    _TMdfFile* read = mdfOpenFile(file.c_str());
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(mdfGetStartTime(read, &start), 0);
    EXPECT_EQ(start, kStart);
    mdfCloseFile(read);
}

// Saves two records of the first group for each one of the second, then checks the values through
// the reader and the block structure in the raw bytes of the file.
TEST_F(MdfWriter, WritesGroupsOfDifferentRatesInterleaved)
{
    // Enough records that both groups flush several chunks in turn, so each
    // group's records lie in several data blocks listed by a DL block.
    std::string file = path("rates.mf4");
    _TMdfFile* f = mdfCreateFile(file.c_str());
    ASSERT_NE(f, nullptr);
    // With the time master added by the writer, a record holds 21 doubles, or 168 bytes. That
    // makes about 5 MB for the fast group and 2.5 MB for the slow one. Fewer channels or records
    // could leave a group in a single data block and fail the check of the lists at the end.
    const int kChannels = 20;
    std::vector<_TMdfChannelGroup*> groups;
    std::vector<std::vector<_TMdfChannel*>> channels(2);
    for (int g = 0; g < 2; g++) {
        groups.push_back(mdfCreateChannelGroup(mdfCreateDataGroup(f)));
        for (int c = 0; c < kChannels; c++) {
            std::string name = "g" + std::to_string(g) + "c" + std::to_string(c);
            channels[size_t(g)].push_back(mdfCreateChannel(groups.back(), name.c_str(), MDF_DATA_FLOAT64));
        }
    }
    ASSERT_EQ(mdfInitMeasurement(f), 0);
    ASSERT_EQ(mdfStartMeasurement(f, kStart), 0);
    const int64_t kFast = 30000;
    for (int64_t i = 0; i < kFast; i++) {
        for (int c = 0; c < kChannels; c++)
            mdfSetChannelValue(channels[0][size_t(c)], waveValue(c, i));
        ASSERT_EQ(mdfSaveSampleRecord(f, groups[0], kStart + uint64_t(i) * 1000000u), 0);
        // Record k of the slow group is saved at i = 2k, so it carries the stamp of 2k
        // milliseconds and the negated wave value of record k.
        if (i % 2 == 0) {
            for (int c = 0; c < kChannels; c++)
                mdfSetChannelValue(channels[1][size_t(c)], -waveValue(c, i / 2));
            ASSERT_EQ(mdfSaveSampleRecord(f, groups[1], kStart + uint64_t(i) * 1000000u), 0);
        }
    }
    ASSERT_EQ(mdfStopMeasurement(f, 0), 0);
    ASSERT_EQ(mdfFinalizeMeasurement(f), 0);
    ASSERT_EQ(mdfCloseFile(f), 0);

    FileRead r = readAll(file);
    ASSERT_TRUE(r.clean());
    ASSERT_EQ(r.groups.size(), 2u);
    for (int g = 0; g < 2; g++) {
        const std::vector<ChannelRead>& ch = r.groups[size_t(g)].channels;
        ASSERT_EQ(ch.size(), size_t(kChannels + 1));
        int64_t records = g == 0 ? kFast : kFast / 2;
        ASSERT_EQ(ch[0].values.size(), size_t(records));
        for (int64_t i = 0; i < records; i++) {
            // Group 0 steps by 1 ms and group 1 by 2 ms, hence the factor g + 1. The product with
            // 1e-3 may differ from the stored time in the last bits, so the comparison allows a
            // few units of rounding.
            ASSERT_DOUBLE_EQ(ch[0].values[size_t(i)], double(i * (g + 1)) * 1e-3) << g << " " << i;
            for (int c = 0; c < kChannels; c++)
                ASSERT_EQ(ch[size_t(c) + 1].values[size_t(i)], g == 0 ? waveValue(c, i) : -waveValue(c, i))
                    << g << " " << c << " " << i;
        }
    }
    // Several data blocks for each group, listed by one DL block.
    std::vector<uint8_t> image = readFile(file);
    // The header block follows the 64 bytes of identification. Its first link leads to the first
    // data group, the first link of each data group to the next one, and a link of 0 ends the
    // chain.
    Block hd = blockAt(image, 64);
    for (uint64_t dg = hd.links[0]; dg; dg = blockAt(image, dg).links[0]) {
        Block list = blockAt(image, blockAt(image, dg).links[2]);
        EXPECT_EQ(list.id, "##DL");
        // The first link of a DL block leads to a further list and the rest to data blocks, so
        // three links mean at least two data blocks.
        EXPECT_GE(list.links.size(), 3u);
    }
}

// The temporary file of a measurement in progress, beside the target.
std::string temporaryOf(const QTemporaryDir& dir)
{
    QStringList temps = QDir(dir.path()).entryList({ "*.tmp" }, QDir::Files);
    // An empty result stands for no temporary file and also for several. A name that is not empty
    // proves there is exactly one.
    return temps.size() == 1 ? dir.filePath(temps[0]).toStdString() : std::string();
}

// Follows one target through three stages: an earlier file in place, a measurement closed without
// being finalised, and a finalised one that takes its place.
TEST_F(MdfWriter, LeavesAReadableUnfinishedFileWhileWritingAndDropsItWhenNotFinalised)
{
    std::string target = path("run.mf4");
    QFile old(QString::fromStdString(target));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an earlier file");
    old.close();

    _TMdfFile* f = mdfCreateFile(target.c_str());
    ASSERT_NE(f, nullptr);
    _TMdfChannelGroup* cg = mdfCreateChannelGroup(mdfCreateDataGroup(f));
    _TMdfChannel* a = mdfCreateChannel(cg, "a", MDF_DATA_FLOAT64);
    ASSERT_EQ(mdfInitMeasurement(f), 0);
    ASSERT_EQ(mdfStartMeasurement(f, kStart), 0);
    const int64_t kRecords = 100000; // 16-byte records: several 1 MiB chunks
    for (int64_t i = 0; i < kRecords; i++) {
        mdfSetChannelValue(a, double(i));
        ASSERT_EQ(mdfSaveSampleRecord(f, cg, kStart + uint64_t(i)), 0);
    }
    std::string temp = temporaryOf(dir);
    ASSERT_FALSE(temp.empty());
    std::vector<uint8_t> image = readFile(temp);
    ASSERT_GE(image.size(), 64u);
    // The first 8 bytes mark a file that is not finalised; a finished MDF file begins with "MDF"
    // and spaces instead.
    EXPECT_EQ(std::string(image.begin(), image.begin() + 8), "UnFinMF ");

    // What a crash now would leave: the chunks written so far, consistent.
    FileRead partial = readAll(temp);
    // The file is read while the writer still has it open, so it has to be consistent between two
    // saves and not only after a close.
    ASSERT_TRUE(partial.clean()) << partial.error;
    const ChannelRead* pa = partial.find("a");
    ASSERT_NE(pa, nullptr);
    EXPECT_GT(pa->count, 0);
    // Both bounds matter. More than 0 shows that records reach the disk before the end; fewer than
    // kRecords shows that the last ones are still held by the writer.
    EXPECT_LT(pa->count, kRecords);
    for (size_t i = 0; i < pa->values.size(); i++)
        ASSERT_EQ(pa->values[i], double(i));

    // Not finalised: the temporary file goes, the earlier file stays.
    EXPECT_EQ(mdfCloseFile(f), 0);
    // Dropping an unfinished measurement is no error: the close before this line returned 0
    // although no target was written.
    EXPECT_TRUE(temporaryOf(dir).empty());
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("an earlier file"));
    old.close();

    // Finalised: the new file replaces it.
    WriteSpec spec;
    spec.names = { "a" };
    spec.records = 3;
    ASSERT_TRUE(writeSimple(target, spec));
    EXPECT_TRUE(readAll(target).clean());
    EXPECT_TRUE(temporaryOf(dir).empty());
}

// Runs body in a child process whose files may grow to limitBytes; returns
// the child's exit code.
int inChildWithFileLimit(rlim_t limitBytes, int (*body)(const char*), const std::string& path)
{
    // The limit is set in a child because it holds for a whole process and, with the hard limit
    // lowered too, an ordinary process could not raise it again.
    pid_t pid = fork();
    if (pid == 0) {
        // By default a write past the limit kills the process with this signal. Ignored, the write
        // fails with an error code, which is how a full disk looks to the writer.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = { limitBytes, limitBytes };
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit skips the exit handlers and does not flush the output buffers copied from the
        // parent, which would otherwise print their content twice.
        _exit(body(path.c_str()));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives 100 plus its number, for instance 111 for signal 11, which
    // keeps crashes apart from the codes 0 to 6 of the body.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Exit codes: 0 the failure was reported at the first failed record and
// every later call failed too; others tell what went wrong.
int writeUntilTheDiskIsFull(const char* path)
{
    // Runs in the child, where a failed GoogleTest assertion would not reach the parent, so each
    // failure has its own exit code instead.
    _TMdfFile* f = mdfCreateFile(path);
    if (!f)
        return 1;
    _TMdfChannelGroup* cg = mdfCreateChannelGroup(mdfCreateDataGroup(f));
    _TMdfChannel* a = mdfCreateChannel(cg, "a", MDF_DATA_FLOAT64);
    if (mdfInitMeasurement(f) != 0 || mdfStartMeasurement(f, kStart) != 0)
        return 2;
    int failedAt = -1;
    // 200000 records of 16 bytes are 3.2 MB, far above the limit of 512 KiB the caller sets. The
    // loop therefore has to meet the failed write; reaching its end gives code 3.
    for (int i = 0; i < 200000 && failedAt < 0; i++) {
        mdfSetChannelValue(a, i);
        if (mdfSaveSampleRecord(f, cg, kStart) != 0)
            failedAt = i;
    }
    if (failedAt < 0)
        return 3;
    // Read before any further call, since the calls below fail too and can replace the message.
    const char* e = mdfGetLastError();
    if (!e || !strstr(e, "writing"))
        return 4;
    if (mdfSaveSampleRecord(f, cg, kStart) == 0 || mdfFinalizeMeasurement(f) == 0)
        return 5;
    mdfCloseFile(f);
    // Looks for the target only after the close, so a file put in place by either the refused
    // finalise or the close is noticed.
    return access(path, F_OK) == 0 ? 6 : 0;
}

TEST_F(MdfWriter, FailsEveryLaterCallAfterAWriteFailsAndWritesNoTarget)
{
    std::string target = path("full.mf4");
    EXPECT_EQ(inChildWithFileLimit(512 * 1024, writeUntilTheDiskIsFull, target), 0);
    // The child has closed its file by now, so a temporary file found here would be one that the
    // failed writer did not remove.
    EXPECT_TRUE(temporaryOf(dir).empty());
}

// Takes one file through its whole life and tries the wrong calls at each stage: while it is
// defined, after initialising, after the start, after the stop and after finalising.
TEST_F(MdfWriter, RefusesCallsOutOfOrderOrWithBadArguments)
{
    std::string file = path("order.mf4");
    _TMdfFile* f = mdfCreateFile(file.c_str());
    ASSERT_NE(f, nullptr);
    _TMdfDataGroup* dg = mdfCreateDataGroup(f);
    _TMdfChannelGroup* cg = mdfCreateChannelGroup(dg);
    _TMdfChannel* i32 = mdfCreateChannel(cg, "i", MDF_DATA_INT32);
    _TMdfChannel* t = mdfCreateChannel(cg, "t", MDF_DATA_FLOAT64);
    ASSERT_TRUE(dg && cg && i32 && t);

    // The call is wrapped in a function so that it runs inside the loop, directly before
    // lastError() is read. Made while the table is built, all calls would be over and only the
    // last message would be left. refused returns true if the call failed as it should.
    struct Case {
        const char* what;
        std::function<bool()> refused;
        const char* error;
    };
    // The byte ff occurs nowhere in UTF-8, and c0 af is the slash written in two bytes instead of
    // one, a form UTF-8 forbids. The lambdas capture by reference and use the handles made above.
    const Case beforeInit[] = {
        { "second channel group", [&] { return mdfCreateChannelGroup(dg) == nullptr; }, "one channel group" },
        { "empty name", [&] { return mdfCreateChannel(cg, "", MDF_DATA_FLOAT64) == nullptr; }, "empty" },
        { "null name", [&] { return mdfCreateChannel(cg, nullptr, MDF_DATA_FLOAT64) == nullptr; }, "empty" },
        { "name not UTF-8", [&] { return mdfCreateChannel(cg, "bad\xff", MDF_DATA_FLOAT64) == nullptr; }, "UTF-8" },
        { "overlong UTF-8", [&] { return mdfCreateChannel(cg, "\xc0\xaf", MDF_DATA_FLOAT64) == nullptr; }, "UTF-8" },
        { "unknown data type", [&] { return mdfCreateChannel(cg, "x", 7) == nullptr; }, "unknown" },
        { "integer master", [&] { return mdfSetChannelType(i32, MDF_CHANNEL_MASTER) != 0; }, "float" },
        { "unknown channel type", [&] { return mdfSetChannelType(t, 5) != 0; }, "unknown" },
        { "record before start", [&] { return mdfSaveSampleRecord(f, cg, 0) != 0; }, "being defined" },
        { "start before init", [&] { return mdfStartMeasurement(f, 0) != 0; }, "being defined" },
        { "finalise before init", [&] { return mdfFinalizeMeasurement(f) != 0; }, "being defined" },
        { "read a group of a file being written", [&] { return mdfReadDataGroup(f, 0) != 0; }, "for writing" },
    };
    for (const Case& c : beforeInit) {
        EXPECT_TRUE(c.refused()) << c.what;
        EXPECT_NE(lastError().find(c.error), std::string::npos) << c.what << ": " << lastError();
    }
    ASSERT_EQ(mdfSetChannelType(t, MDF_CHANNEL_MASTER), 0);
    _TMdfChannel* t2 = mdfCreateChannel(cg, "t2", MDF_DATA_FLOAT64);
    EXPECT_NE(mdfSetChannelType(t2, MDF_CHANNEL_MASTER), 0);
    // A group takes one master only, and the message names the channel that already has that role,
    // here t.
    EXPECT_NE(lastError().find("\"t\""), std::string::npos) << lastError();
    ASSERT_EQ(mdfInitMeasurement(f), 0);
    // Initialising fixes the layout of the records: from here on no channel and no data group can
    // be added.
    EXPECT_EQ(mdfCreateChannel(cg, "late", MDF_DATA_FLOAT64), nullptr);
    EXPECT_NE(lastError().find("initialised"), std::string::npos) << lastError();
    EXPECT_EQ(mdfCreateDataGroup(f), nullptr);
    EXPECT_NE(mdfInitMeasurement(f), 0);
    ASSERT_EQ(mdfStartMeasurement(f, kStart), 0);
    EXPECT_NE(mdfStartMeasurement(f, kStart), 0);

    // A channel group of another file is refused.
    _TMdfFile* other = mdfCreateFile(path("other.mf4").c_str());
    _TMdfChannelGroup* otherGroup = mdfCreateChannelGroup(mdfCreateDataGroup(other));
    EXPECT_NE(mdfSaveSampleRecord(f, otherGroup, kStart), 0);
    EXPECT_NE(lastError().find("another file"), std::string::npos);
    mdfCloseFile(other);

    ASSERT_EQ(mdfSaveSampleRecord(f, cg, kStart), 0);
    ASSERT_EQ(mdfStopMeasurement(f, kStart), 0);
    EXPECT_NE(mdfSaveSampleRecord(f, cg, kStart), 0);
    EXPECT_NE(lastError().find("stopped"), std::string::npos);
    ASSERT_EQ(mdfFinalizeMeasurement(f), 0);
    EXPECT_NE(mdfFinalizeMeasurement(f), 0);
    EXPECT_EQ(mdfCloseFile(f), 0);
    // Exactly one record: the refused saves, with the group of another file and after the stop,
    // have added nothing. The channel never got a value, so it was stored as 0.
    EXPECT_EQ(readAll(file).find("i")->values, std::vector<double>{ 0.0 });

    // Null handles and places that cannot be written.
    EXPECT_EQ(mdfCreateDataGroup(nullptr), nullptr);
    EXPECT_EQ(mdfCreateChannelGroup(nullptr), nullptr);
    EXPECT_EQ(mdfCreateChannel(nullptr, "x", MDF_DATA_FLOAT64), nullptr);
    EXPECT_NE(mdfSetChannelValue(nullptr, 1), 0);
    EXPECT_NE(mdfInitMeasurement(nullptr), 0);
    EXPECT_EQ(mdfCreateFile(nullptr), nullptr);
    // The path of an existing folder is refused at creation, not only when the finished file would
    // be put in place.
    EXPECT_EQ(mdfCreateFile(dir.path().toStdString().c_str()), nullptr);
    EXPECT_NE(lastError().find("folder"), std::string::npos);
    EXPECT_EQ(mdfCreateFile(path("missing/x.mf4").c_str()), nullptr);
    EXPECT_NE(lastError().find("No such file"), std::string::npos) << lastError();
    // Closing a null handle does nothing and counts as success, so cleanup code need not test for
    // it.
    EXPECT_EQ(mdfCloseFile(nullptr), 0);
}

TEST(MdfReaderCalls, RefuseMissingFilesBadHandlesAndIndices)
{
    QTemporaryDir dir;
    EXPECT_EQ(mdfOpenFile(nullptr), nullptr);
    EXPECT_EQ(mdfOpenFile(dir.filePath("missing.mf4").toStdString().c_str()), nullptr);
    EXPECT_NE(lastError().find("No such file"), std::string::npos) << lastError();
    EXPECT_EQ(mdfOpenFile(dir.path().toStdString().c_str()), nullptr);
    std::string text = writeFile(dir, "text.mf4", std::vector<uint8_t>(200, 'x'));
    EXPECT_EQ(mdfOpenFile(text.c_str()), nullptr);
    EXPECT_NE(lastError().find("not an MDF file"), std::string::npos) << lastError();

    // Counts report a bad handle with a negative number, because 0 is a valid count for an empty
    // file or group.
    EXPECT_LT(mdfGetDataGroupCount(nullptr), 0);
    EXPECT_NE(mdfReadDataGroup(nullptr, 0), 0);
    EXPECT_EQ(mdfGetDataGroup(nullptr, 0), nullptr);
    EXPECT_LT(mdfGetChannelGroupCount(nullptr), 0);
    EXPECT_EQ(mdfGetChannelGroup(nullptr, 0), nullptr);
    EXPECT_LT(mdfGetChannelCount(nullptr), 0);
    EXPECT_EQ(mdfGetChannel(nullptr, 0), nullptr);
    EXPECT_EQ(mdfGetChannelName(nullptr), nullptr);
    EXPECT_LT(mdfGetChannelType(nullptr), 0);
    EXPECT_LT(mdfGetChannelSampleCount(nullptr), 0);
    // Starts at 7 so that the 0 expected below must have been written by the failing call itself.
    int64_t n = 7;
    double one = 0;
    EXPECT_NE(mdfReadChannelSamples(nullptr, &one, 1, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_NE(mdfReadChannelTimes(nullptr, &one, 1, &n), 0);

    std::string file = dir.filePath("ok.mf4").toStdString();
    WriteSpec spec;
    spec.names = { "a" };
    spec.records = 2;
    ASSERT_TRUE(writeSimple(file, spec));
    _TMdfFile* f = mdfOpenFile(file.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_NE(mdfReadDataGroup(f, 1), 0);
    EXPECT_NE(mdfReadDataGroup(f, -1), 0);
    EXPECT_EQ(mdfGetDataGroup(f, 1), nullptr);
    _TMdfDataGroup* dg = mdfGetDataGroup(f, 0);
    EXPECT_EQ(mdfGetChannelGroup(dg, 1), nullptr);
    _TMdfChannelGroup* cg = mdfGetChannelGroup(dg, 0);
    // The group has two channels, the time master at 0 and a at 1, so 2 is the first index past
    // the end.
    EXPECT_EQ(mdfGetChannel(cg, 2), nullptr);
    EXPECT_EQ(mdfGetChannel(cg, -1), nullptr);
    _TMdfChannel* a = mdfGetChannel(cg, 1);
    EXPECT_NE(mdfReadChannelSamples(a, nullptr, 2, &n), 0);
    EXPECT_NE(mdfReadChannelSamples(a, &one, -1, &n), 0);
    EXPECT_NE(mdfReadChannelSamples(a, &one, 1, nullptr), 0);
    // A null buffer is accepted with a capacity of 0, since nothing is written to it. With a
    // capacity of 2 it was refused above.
    EXPECT_EQ(mdfReadChannelSamples(a, nullptr, 0, &n), 0);
    EXPECT_EQ(n, 0);
    // Writing calls on a file being read are refused.
    EXPECT_EQ(mdfCreateDataGroup(f), nullptr);
    EXPECT_NE(lastError().find("reading"), std::string::npos);
    EXPECT_NE(mdfSetChannelValue(a, 1.0), 0);
    EXPECT_EQ(mdfCreateChannel(cg, "x", MDF_DATA_FLOAT64), nullptr);
    EXPECT_EQ(mdfCloseFile(f), 0);
}

} // namespace

namespace {

// A process id that no process has any more.
long deadProcessId()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    // The child must be waited for: until then it stays in the process table as a zombie, and its
    // id would still count as that of an existing process.
    waitpid(child, nullptr, 0);
    return long(child);
}

void putFile(const std::string& path, const std::string& content)
{
    QFile file(QString::fromStdString(path));
    // A fatal assertion leaves only this function, which has to return void for it; the caller
    // goes on with its next file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content.data(), qint64(content.size()));
}

} // namespace

// Temporary files that writers killed in the middle of a save left behind go
// when the folder is next written: the unfinished files of processes that are
// gone, nothing else. A save that fails leaves none.
TEST_F(MdfWriter, RemovesTheTemporaryFilesOfDeadWritersAndLeavesNoneAfterAFailedSave)
{
    const long dead = deadProcessId();
    // The parent of the test is certain to be another process than the test itself, and it stands
    // for a foreign writer that is still running.
    const long alive = long(getppid());
    // 16 characters of identification and 48 zero bytes make the 64 bytes of an MDF identification
    // block. The zeros are appended as a string of their own because a literal converted to
    // std::string ends at its first zero.
    const std::string unfinished = std::string("UnFinMF 4.10    ") + std::string(48, '\0');
    struct Left {
        std::string name;
        std::string content;
        bool removed;
    };
    // A file goes only if everything fits: a name ending in process id, dash, number and .tmp, a
    // process that is gone, and content that is empty or marked unfinished. The empty case is a
    // writer killed before its first bytes. Each of the four files that stay breaks one condition:
    // a living process, foreign content, no number, or a number that is not one.
    const std::vector<Left> left = {
        { "run.mf4." + std::to_string(dead) + "-0.tmp", unfinished, true },
        { "早.mf4." + std::to_string(dead) + "-17.tmp", "", true },
        { "busy.mf4." + std::to_string(alive) + "-0.tmp", unfinished, false },
        { "notes." + std::to_string(dead) + "-1.tmp", "someone else's file", false },
        { "run.mf4." + std::to_string(dead) + ".tmp", unfinished, false },
        { "run.mf4." + std::to_string(dead) + "-x.tmp", unfinished, false },
    };
    for (const Left& file : left)
        putFile(path(file.name.c_str()), file.content);

    // A save of this process in progress keeps its own temporary file.
    _TMdfFile* running = mdfCreateFile(path("running.mf4").c_str());
    ASSERT_NE(running, nullptr);
    // This save triggers the clearing of the folder. The running measurement belongs to the same
    // process, so its id is that of a living one and its file must stay.
    ASSERT_TRUE(writeSimple(path("next.mf4"), WriteSpec{ { "a" }, 10 }));
    for (const Left& file : left)
        EXPECT_EQ(QFile::exists(QString::fromStdString(path(file.name.c_str()))), !file.removed) << file.name;
    EXPECT_EQ(QDir(dir.path()).entryList({ "running.mf4.*.tmp" }, QDir::Files).size(), 1);
    mdfCloseFile(running);

    // A save whose file cannot be put in place (a folder took its name).
    QDir(dir.path()).removeRecursively();
    // The folder is made anew and empty, so any temporary file found at the end comes from the
    // failed save.
    ASSERT_TRUE(QDir().mkpath(dir.path()));
    _TMdfFile* f = mdfCreateFile(path("failed.mf4").c_str());
    ASSERT_NE(f, nullptr);
    _TMdfChannelGroup* cg = mdfCreateChannelGroup(mdfCreateDataGroup(f));
    ASSERT_NE(mdfCreateChannel(cg, "v", MDF_DATA_FLOAT64), nullptr);
    ASSERT_EQ(mdfInitMeasurement(f), 0);
    ASSERT_EQ(mdfStartMeasurement(f, kStart), 0);
    ASSERT_EQ(mdfSaveSampleRecord(f, cg, kStart), 0);
    // Made only now because mdfCreateFile refuses a target that is already a folder. With
    // something inside, the folder cannot be replaced by a rename, so finalising fails at its last
    // step, after all the data is written.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("failed.mf4/inside")));
    EXPECT_NE(mdfFinalizeMeasurement(f), 0);
    mdfCloseFile(f);
    EXPECT_TRUE(QDir(dir.path()).entryList({ "*.tmp" }, QDir::Files).isEmpty());
}

// Writers of one file killed at every point of a save: the test kills two
// after they reported a file (somewhere in the next one), and one kills
// itself between finishing its file and putting it in place, which leaves a
// complete temporary file. At the next save in the folder nothing of them is
// left, and the file in place is whole.
TEST_F(MdfWriter, KilledWritersLeaveNoTemporaryFilesAfterTheNextSave)
{
    const std::string target = path("rec.mf4");
    // The writers are a separate program, since killing them at any moment must not take the test
    // process with it.
    const QString program = testsupport::binDir() + QStringLiteral("/mdf_temp_writer");
    struct Run {
        QStringList extra;
        int reported; // files to see before the kill; 0: it kills itself
    } const runs[] = {{{}, 1}, {{}, 2}, {{"--die", "before"}, 0}};
    for (const Run& run : runs) {
        SCOPED_TRACE(run.extra.join(' ').toStdString());
        QByteArray out;
        ASSERT_TRUE(testsupport::killAfterLines(program, QStringList{QString::fromStdString(target)} + run.extra, run.reported, &out))
            << out.constData();
    }
    // Makes sure there is something to clear. If the kills had left no file, the check after the
    // next save would pass without proving anything.
    ASSERT_FALSE(QDir(dir.path()).entryList({"rec.mf4.*.tmp"}, QDir::Files).isEmpty()) << "the kill left its file";

    ASSERT_TRUE(writeSimple(path("next.mf4"), WriteSpec{{"a"}, 10}));
    // Hidden files are listed too, so a temporary file whose name starts with a dot would also be
    // found.
    EXPECT_EQ(QDir(dir.path()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
    const FileRead read = readAll(target);
    EXPECT_TRUE(read.clean()) << read.error;
    ASSERT_NE(read.find("b"), nullptr);
    // The full count shows that the kills left a complete file in place and not the part written
    // by an interrupted save.
    EXPECT_EQ(read.find("b")->count, 100000);
}
