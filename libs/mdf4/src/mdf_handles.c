/* The handles of a file: adding and releasing data groups, channel groups
 * and channels, for the reader and the writer alike. */
#include "mdf_internal.h"

#include <stdlib.h>
#include <unistd.h>

/* Builds and releases the tree of data groups, channel groups and channels. Each add function
   allocates a zeroed node, appends it to its parent's growing array and sets the pointer back to
   the parent, which owns it from then on. Nodes are not released one by one: mdf_file_free takes
   down the whole tree, children before parents. */
_TMdfDataGroup *mdf_add_data_group(_TMdfFile *file)
{
    _TMdfDataGroup *group = calloc(1, sizeof *group);
    int result = -1;
    if (group)
        MDF_PUSH(file->groups, file->groupCount, file->groupCapacity, group, result);
    if (result != 0) {
        free(group);
        mdf_fail(MDF_LOG_DEBUG, "out of memory");
        return NULL;
    }
    group->file = file;
    return group;
}

_TMdfChannelGroup *mdf_add_channel_group(_TMdfDataGroup *dataGroup)
{
    _TMdfChannelGroup *group = calloc(1, sizeof *group);
    int result = -1;
    if (group)
        MDF_PUSH(dataGroup->groups, dataGroup->groupCount, dataGroup->groupCapacity, group, result);
    /* The result is still -1 if the allocation failed and nothing was pushed, so this one test
       covers both failures. */
    if (result != 0) {
        free(group);
        mdf_fail(MDF_LOG_DEBUG, "out of memory");
        return NULL;
    }
    group->dataGroup = dataGroup;
    return group;
}

/* Takes over the name in every case, freeing it on failure, so the caller must not touch it after
   a NULL result. */
_TMdfChannel *mdf_add_channel(_TMdfChannelGroup *group, char *name)
{
    _TMdfChannel *channel = calloc(1, sizeof *channel);
    int result = -1;
    if (channel)
        MDF_PUSH(group->channels, group->channelCount, group->channelCapacity, channel, result);
    if (result != 0) {
        free(channel);
        free(name);
        mdf_fail(MDF_LOG_DEBUG, "out of memory");
        return NULL;
    }
    channel->group = group;
    channel->name = name;
    channel->kind = MDF_CHANNEL_VALUE;
    return channel;
}

static void channel_free(_TMdfChannel *channel)
{
    if (!channel)
        return;
    free(channel->name);
    free(channel->rd.error);
    mdf_conversion_free(&channel->rd.conversion);
    free(channel);
}

static void channel_group_free(_TMdfChannelGroup *group)
{
    if (!group)
        return;
    for (int i = 0; i < group->channelCount; i++)
        channel_free(group->channels[i]);
    free(group->channels);
    free(group->chunk);
    free(group);
}

static void data_group_free(_TMdfDataGroup *group)
{
    if (!group)
        return;
    for (int i = 0; i < group->groupCount; i++)
        channel_group_free(group->groups[i]);
    free(group->groups);
    free(group->fragments);
    free(group->records);
    free(group->error);
    free(group);
}

/* Needs a non-null file, but copes with one only partly filled in, since empty lists and null
   pointers are skipped. */
void mdf_file_free(_TMdfFile *file)
{
    for (int i = 0; i < file->groupCount; i++)
        data_group_free(file->groups[i]);
    free(file->groups);
    /* A negative descriptor means there is none to close, as with a memory image, which is not
       freed here. A zeroed file would have descriptor 0, so fd must be set before this can run. */
    if (file->src.fd >= 0)
        close(file->src.fd);
    free(file->path);
    free(file->sweep);
    free(file->inflated);
    free(file);
}
