// What the service holds beside its stores, over real HTTP: a data set's
// channels within the samples a channel may hold.
#include "MdfTestSupport.h"
#include "ServiceTestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace servicetest;

namespace {

// An MDF4 file of one channel `name` of `records` float64 samples with a
// float64 time channel, all zero: one deflated block of 65,536 records,
// listed as often as the records need (`records` a multiple of it), so the
// file stays a few kilobytes whatever it holds.
bool writeLargeMdf4(const QString& path, const std::string& name, uint64_t records)
{
    constexpr uint64_t BLOCK_RECORDS = 65536;
    constexpr uint32_t RECORD_BYTES = 16;
    mdftest::MdfImage image;
    mdftest::ChannelSpec time{"t", 4, 0, 64};
    time.cnType = 2; // master
    time.syncType = 1;
    const mdftest::ChannelSpec value{name, 4, 8, 64};
    const uint64_t block = mdftest::addZipped(image, std::vector<uint8_t>(BLOCK_RECORDS * RECORD_BYTES, 0), 0, 0);
    std::vector<uint64_t> blocks, offsets;
    for (uint64_t at = 0; at < records; at += BLOCK_RECORDS) {
        blocks.push_back(block);
        offsets.push_back(at * RECORD_BYTES);
    }
    mdftest::addGroup(image, {time, value}, records, RECORD_BYTES, mdftest::addList(image, blocks, offsets));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(reinterpret_cast<const char*>(image.bytes.data()), qint64(image.bytes.size())) == qint64(image.bytes.size());
}

} // namespace

// A channel may hold at most 10,000,000 samples. An MDF4 file whose
// channel holds more (a real one of 16.8 million samples, 256 MiB, as well
// as one whose small compressed block claims 167.8 million) is refused
// with 507, naming the channel and the limit, not answered as a failure of
// the service; nothing is loaded, and the same layout with fewer samples
// loads.
TEST(ServiceBounds, AChannelOfMoreSamplesThanAChannelMayHoldIsNamedWithTheLimit)
{
    Sandbox sandbox;
    ServiceRunner service(sandbox);
    QString why;
    ASSERT_TRUE(service.start(&why)) << qPrintable(why);
    struct Case {
        const char* file;
        uint64_t samples;
        int status;
    };
    const Case cases[] = {
        {"fits.mf4", 65536, 200},
        {"real.mf4", 16777216, 507},
        {"claiming.mf4", 167772160, 507},
    };
    int loaded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = sandbox.dataDir() + "/" + c.file;
        ASSERT_TRUE(writeLargeMdf4(path, "speed", c.samples));
        ASSERT_LT(QFileInfo(path).size(), 128 * 1024);
        const Reply reply = service.post("/api/v1/datasets", object({{"uri", path}}));
        EXPECT_EQ(reply.status, c.status) << reply.body.constData();
        if (c.status == 200) {
            ++loaded;
            EXPECT_EQ(service.get("/api/v1/datasets/" + reply.data().value("dataset_id").toString())
                          .data().value("point_count").toInt(), int(c.samples));
        } else {
            EXPECT_EQ(reply.errorCode(), QStringLiteral("LIMIT_EXCEEDED"));
            EXPECT_TRUE(reply.errorMessage().contains("speed") && reply.errorMessage().contains("10000000"))
                << qPrintable(reply.errorMessage());
            EXPECT_EQ(reply.errorDetail(),
                      QStringLiteral("channel=speed samples=%1 limit=10000000 uri=%2").arg(c.samples).arg(path));
        }
        EXPECT_EQ(service.healthCount("dataset_count"), loaded);
    }
}

