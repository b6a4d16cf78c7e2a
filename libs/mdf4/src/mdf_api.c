/* The navigation calls shared by files being read and files being written,
 * and closing. */
#include "mdf_internal.h"

#include <limits.h>
#include <stddef.h>

/* Hands out counts, handles and properties from the tree under a file handle: data groups, their
   channel groups, and the channels in those. Callers walk it from the top down, each count being
   the bound for the index passed to the getter below it. The handles are pointers into that tree,
   and closing a file opened for reading frees them all. Bad arguments are logged through mdf_fail
   and answered with -1 or NULL. */
int mdfGetDataGroupCount(_TMdfFile *file)
{
    if (!file) {
        mdf_fail(MDF_LOG_ERROR, "data group count: a null file handle");
        return -1;
    }
    return file->groupCount;
}

int mdfGetStartTime(_TMdfFile *file, uint64_t *startTime)
{
    if (!file || !startTime) {
        mdf_fail(MDF_LOG_ERROR, "start time: a null %s", file ? "result pointer" : "file handle");
        return -1;
    }
    *startTime = file->startTime;
    return 0;
}

_TMdfDataGroup *mdfGetDataGroup(_TMdfFile *file, int index)
{
    if (!file || index < 0 || index >= file->groupCount) {
        mdf_fail(MDF_LOG_ERROR, "data group %d does not exist", index);
        return NULL;
    }
    return file->groups[index];
}

/* Optional before reading channels, because mdf_channel_read loads the group itself. Once a load
   has succeeded, further calls cost nothing and return 0. */
int mdfReadDataGroup(_TMdfFile *file, int index)
{
    _TMdfDataGroup *group = mdfGetDataGroup(file, index);
    if (!group)
        return -1;
    if (file->mode != MDF_MODE_READ) {
        mdf_fail(MDF_LOG_ERROR, "data group %d: the file is open for writing", index);
        return -1;
    }
    if (mdf_group_load(group) != 0) {
        mdf_fail_context(MDF_LOG_ERROR, "data group %d of %s cannot be read", index, file->path);
        return -1;
    }
    return 0;
}

int mdfGetChannelGroupCount(_TMdfDataGroup *dataGroup)
{
    if (!dataGroup) {
        mdf_fail(MDF_LOG_ERROR, "channel group count: a null data group handle");
        return -1;
    }
    return dataGroup->groupCount;
}

_TMdfChannelGroup *mdfGetChannelGroup(_TMdfDataGroup *dataGroup, int index)
{
    if (!dataGroup || index < 0 || index >= dataGroup->groupCount) {
        mdf_fail(MDF_LOG_ERROR, "channel group %d does not exist", index);
        return NULL;
    }
    return dataGroup->groups[index];
}

int mdfGetChannelCount(_TMdfChannelGroup *channelGroup)
{
    if (!channelGroup) {
        mdf_fail(MDF_LOG_ERROR, "channel count: a null channel group handle");
        return -1;
    }
    return channelGroup->channelCount;
}

_TMdfChannel *mdfGetChannel(_TMdfChannelGroup *channelGroup, int index)
{
    if (!channelGroup || index < 0 || index >= channelGroup->channelCount) {
        mdf_fail(MDF_LOG_ERROR, "channel %d does not exist", index);
        return NULL;
    }
    return channelGroup->channels[index];
}

/* The string belongs to the channel and goes away with it. NULL stands for a null handle as well
   as for a channel without a name. */
const char *mdfGetChannelName(_TMdfChannel *channel)
{
    if (!channel) {
        mdf_fail(MDF_LOG_ERROR, "channel name: a null channel handle");
        return NULL;
    }
    if (!channel->name)
        mdf_fail(MDF_LOG_ERROR, "the channel has no name: %s", channel->rd.error ? channel->rd.error : "");
    return channel->name;
}

int mdfGetChannelType(_TMdfChannel *channel)
{
    if (!channel) {
        mdf_fail(MDF_LOG_ERROR, "channel type: a null channel handle");
        return -1;
    }
    return channel->kind;
}

int mdfGetChannelSampleCount(_TMdfChannel *channel)
{
    if (!channel) {
        mdf_fail(MDF_LOG_ERROR, "sample count: a null channel handle");
        return -1;
    }
    uint64_t count = channel->group->cycleCount;
    /* The cycle count has 64 bits and the result is an int, so 3,000,000,000 cycles cannot be
       returned and give -1 instead of a wrapped number. */
    if (count > INT_MAX) {
        mdf_fail(MDF_LOG_ERROR, "channel \"%s\" has %llu samples, more than this interface can count",
                 channel->name ? channel->name : "?", (unsigned long long)count);
        return -1;
    }
    return (int)count;
}

/* A null handle counts as already closed. For a file being written the result of mdf_writer_close
   is passed on, so callers should check it. */
int mdfCloseFile(_TMdfFile *file)
{
    if (!file)
        return 0;
    if (file->mode == MDF_MODE_WRITE)
        return mdf_writer_close(file);
    mdf_file_free(file);
    return 0;
}

/* NULL without a log entry means that the file is being written or that the group has no master;
   only a null handle is logged. */
_TMdfChannel *mdfGetTimeChannel(_TMdfChannelGroup *channelGroup)
{
    if (!channelGroup) {
        mdf_fail(MDF_LOG_ERROR, "time channel: a null channel group handle");
        return NULL;
    }
    if (channelGroup->dataGroup->file->mode != MDF_MODE_READ)
        return NULL;
    return channelGroup->master;
}
