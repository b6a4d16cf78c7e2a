/* Reading several channels of one channel group in one pass over its
 * records. The records come from the file block by block into a buffer of
 * about a cache's size that the file keeps for every later read, and each
 * block is decoded for every channel before the next one is read: the file
 * is read once however many channels are asked for, the bytes of a record
 * are in the cache when its channels are decoded, and no memory the size of
 * the group is taken. A group read into memory before (mdfReadDataGroup) is
 * decoded from there, in the same blocks. */
#include "mdf_internal.h"

#include <stdlib.h>
#include <string.h>

/* Bytes of records decoded at a time: a block and the doubles decoded from
 * it stay in the second-level cache. */
#define MDF_SWEEP_BYTES (128u * 1024u)

/* The group's data bytes as one stream over its data blocks. */
typedef struct {
    _TMdfDataGroup *group;
    int fragment;     /* the block being read */
    uint64_t start;   /* where it starts in the group's data */
    uint64_t offset;  /* bytes of it consumed */
    uint64_t end;     /* where the bytes the read needs end in the group's data */
    int inflatedFragment; /* whose bytes file->inflated holds, or -1 */
} Stream;

/* Makes room for size bytes in a buffer kept by the file. */
static uint8_t *keep_buffer(uint8_t **buffer, size_t *capacity, size_t size)
{
    if (*capacity >= size)
        return *buffer;
    uint8_t *grown = realloc(*buffer, size ? size : 1);
    if (!grown) {
        mdf_fail(MDF_LOG_DEBUG, "out of memory for %zu bytes of records", size);
        return NULL;
    }
    *buffer = grown;
    *capacity = size;
    return grown;
}

static int stream_read(Stream *s, uint8_t *dst, uint64_t length)
{
    _TMdfFile *file = s->group->file;
    while (length > 0) {
        if (s->fragment >= s->group->fragmentCount) {
            mdf_fail(MDF_LOG_DEBUG, "its data blocks end before its records");
            return -1;
        }
        const MdfFragment *fragment = &s->group->fragments[s->fragment];
        uint64_t left = fragment->length - s->offset;
        if (left == 0) {
            s->start += fragment->length;
            s->fragment++;
            s->offset = 0;
            continue;
        }
        uint64_t take = left < length ? left : length;
        if (!fragment->zipped) {
            if (mdf_source_read(&file->src, fragment->dataOffset + s->offset, dst, (size_t)take) != 0)
                return -1;
        } else {
            if (s->inflatedFragment != s->fragment) {
                /* Only as much of the block as the read needs. */
                uint64_t want = s->end - s->start < fragment->length ? s->end - s->start : fragment->length;
                if (want > SIZE_MAX || !keep_buffer(&file->inflated, &file->inflatedCapacity, (size_t)want)
                    || mdf_inflate_fragment(&file->src, fragment, file->inflated, want) != 0)
                    return -1;
                s->inflatedFragment = s->fragment;
            }
            memcpy(dst, file->inflated + s->offset, (size_t)take);
        }
        s->offset += take;
        dst += take;
        length -= take;
    }
    return 0;
}

/* Decodes records [record, record + n) of every channel into its buffer
 * from index `at` on; block points at the first of them. */
static void decode_block(_TMdfChannel *const *channels, double *const *buffers, const int64_t *counts, int channelCount,
                         const uint8_t *block, uint64_t stride, uint64_t record, uint64_t at, uint64_t n)
{
    const _TMdfChannelGroup *cg = channels[0]->group;
    const uint8_t *data = block + cg->dataGroup->recordIdSize;
    for (int i = 0; i < channelCount; i++) {
        if (counts[i] < 0)
            continue;
        const MdfReadChannel *rd = &channels[i]->rd;
        double *out = buffers[i] + at;
        mdf_decode_records(rd, data, stride, record, n, out);
        mdf_conversion_apply(&rd->conversion, out, (size_t)n);
        mdf_apply_invalidation(rd, data + cg->dataBytes, stride, n, out);
    }
}

/* Puts the stream at byte `offset` of the group's data. */
static void stream_seek(Stream *s, uint64_t offset)
{
    while (s->fragment < s->group->fragmentCount && offset >= s->group->fragments[s->fragment].length) {
        offset -= s->group->fragments[s->fragment].length;
        s->start += s->group->fragments[s->fragment].length;
        s->fragment++;
    }
    s->offset = offset;
}

/* Records [from, from + n) of every channel. */
static int sweep(_TMdfChannel *const *channels, double *const *buffers, const int64_t *counts, int channelCount,
                 uint64_t from, uint64_t n)
{
    _TMdfDataGroup *group = channels[0]->group->dataGroup;
    _TMdfFile *file = group->file;
    uint64_t stride = mdf_record_length(group);
    uint64_t perBlock = stride ? MDF_SWEEP_BYTES / stride : n;
    if (perBlock == 0)
        perBlock = 1;
    if (stride == 0 || group->records) {
        /* Records of no bytes (only virtual channels) have no buffer. */
        static const uint8_t noRecords[1];
        const uint8_t *records = group->records ? group->records + from * stride : noRecords;
        for (uint64_t at = 0; at < n; at += perBlock) {
            uint64_t count = n - at < perBlock ? n - at : perBlock;
            decode_block(channels, buffers, counts, channelCount, records + at * stride, stride, from + at, at, count);
        }
        return 0;
    }
    if (perBlock > SIZE_MAX / stride || !keep_buffer(&file->sweep, &file->sweepCapacity, (size_t)(perBlock * stride)))
        return -1;
    Stream stream = { .group = group, .end = (from + n) * stride, .inflatedFragment = -1 };
    stream_seek(&stream, from * stride);
    for (uint64_t at = 0; at < n; at += perBlock) {
        uint64_t count = n - at < perBlock ? n - at : perBlock;
        if (stream_read(&stream, file->sweep, count * stride) != 0)
            return -1;
        decode_block(channels, buffers, counts, channelCount, file->sweep, stride, from + at, at, count);
    }
    return 0;
}

static int group_index(const _TMdfDataGroup *group)
{
    for (int i = 0; i < group->file->groupCount; i++) {
        if (group->file->groups[i] == group)
            return i;
    }
    return -1;
}

int mdfReadChannelsSamples(_TMdfChannel *const *channels, double *const *buffers, int channelCount, int64_t first,
                           int64_t capacity, int64_t *counts)
{
    if (!channels || !buffers || !counts || channelCount <= 0 || capacity < 0 || first < 0) {
        mdf_fail(MDF_LOG_ERROR, "reading channels: null handles or buffers, no channels or a negative capacity "
                                "or first record");
        return -1;
    }
    for (int i = 0; i < channelCount; i++)
        counts[i] = -1;
    for (int i = 0; i < channelCount; i++) {
        if (!channels[i] || channels[i]->group != channels[0]->group) {
            mdf_fail(MDF_LOG_ERROR, "reading channels: a null handle, or channels of different groups");
            return -1;
        }
    }
    _TMdfChannelGroup *cg = channels[0]->group;
    _TMdfDataGroup *group = cg->dataGroup;
    _TMdfFile *file = group->file;
    if (file->mode != MDF_MODE_READ) {
        mdf_fail(MDF_LOG_ERROR, "reading channels: the file is open for writing");
        return -1;
    }
    uint64_t left = cg->cycleCount > (uint64_t)first ? cg->cycleCount - (uint64_t)first : 0;
    uint64_t n = left < (uint64_t)capacity ? left : (uint64_t)capacity;
    int result = 0;
    if (group->error) {
        mdf_fail(MDF_LOG_DEBUG, "%s", group->error);
        result = -1;
    }
    int readable = 0;
    for (int i = 0; result == 0 && i < channelCount; i++) {
        if (buffers[i] && !channels[i]->rd.error) {
            counts[i] = (int64_t)n;
            readable++;
        }
    }
    if (result == 0 && readable > 0 && n > 0) {
        MdfPrefault *prefault = mdf_prefault_start(buffers, counts, channelCount, n);
        result = sweep(channels, buffers, counts, channelCount, (uint64_t)first, n);
        mdf_prefault_finish(prefault);
    }
    if (result != 0) {
        for (int i = 0; i < channelCount; i++)
            counts[i] = -1;
        mdf_fail_context(MDF_LOG_ERROR, "data group %d of %s cannot be read", group_index(group), file->path);
        return -1;
    }
    return 0;
}
