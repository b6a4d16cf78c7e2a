/*
 * Reads an MDF4 file into a flat list of channels by walking its data groups, channel groups and
 * channels, leaving out the masters. Samples and times are copied into each record, so the result
 * outlives the open file. A failed open ends the call, while a failed channel only marks its own
 * record and the walk goes on.
 */
#include "Mdf4Channels.h"

#include "mdf4/mdfaccess.h"

#include <memory>

namespace {

QString lastMdfError()
{
    const char* text = mdfGetLastError();
    return text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
}

struct FileCloser {
    void operator()(_TMdfFile* file) const { mdfCloseFile(file); }
};

bool readChannel(_TMdfChannel* channel, Mdf4ChannelRead& read)
{
    const int count = mdfGetChannelSampleCount(channel);
    // A negative count is a failure, but zero is a valid empty channel: it skips both reads and
    // still returns true.
    if (count < 0) {
        read.error = lastMdfError();
        return false;
    }
    read.values.resize(count);
    read.timeStampsMs.resize(count);
    int64_t valuesRead = 0;
    int64_t timesRead = 0;
    if (count > 0 && (mdfReadChannelSamples(channel, read.values.data(), count, &valuesRead) != 0 ||
                      mdfReadChannelTimes(channel, read.timeStampsMs.data(), count, &timesRead) != 0)) {
        read.error = lastMdfError();
        // The values may already be filled when reading the times fails, so both vectors are
        // dropped.
        read.values.clear();
        read.timeStampsMs.clear();
        return false;
    }
    read.values.resize(int(valuesRead));
    read.timeStampsMs.resize(int(timesRead));
    // Seconds become milliseconds, so 0.25 ends as 250.
    for (double& t : read.timeStampsMs)
        t *= 1000.0;
    return true;
}

} // namespace

bool readMdf4Channels(const QString& path, QVector<Mdf4ChannelRead>& channels, QString& error)
{
    channels.clear();
    // The deleter closes the file on every return after a successful open.
    std::unique_ptr<_TMdfFile, FileCloser> file(mdfOpenFile(path.toUtf8().constData()));
    if (!file) {
        error = lastMdfError();
        return false;
    }
    const int groups = mdfGetDataGroupCount(file.get());
    for (int g = 0; g < groups; ++g) {
        _TMdfDataGroup* dataGroup = mdfGetDataGroup(file.get(), g);
        const int channelGroups = mdfGetChannelGroupCount(dataGroup);
        for (int cg = 0; cg < channelGroups; ++cg) {
            _TMdfChannelGroup* channelGroup = mdfGetChannelGroup(dataGroup, cg);
            const int count = mdfGetChannelCount(channelGroup);
            for (int c = 0; c < count; ++c) {
                _TMdfChannel* channel = mdfGetChannel(channelGroup, c);
                if (!channel || mdfGetChannelType(channel) == MDF_CHANNEL_MASTER)
                    continue;
                Mdf4ChannelRead read;
                const char* name = mdfGetChannelName(channel);
                read.name = name ? QString::fromUtf8(name) : QStringLiteral("group%1.channel%2").arg(g).arg(c);
                read.ok = readChannel(channel, read);
                channels.append(read);
            }
        }
    }
    return true;
}
