/* Reading a data group's records into memory (DT blocks, zlib-compressed DZ
 * blocks, lists of them) and turning a channel's raw values into doubles. */
#include "mdf_internal.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

/* Loads a data group's records into one buffer and decodes channels from it. mdf_channel_read
   leads the way: it has mdf_group_load fill the buffer, then extracts raw values, converts them
   and finally blanks the invalid ones. These steps share one stride, the record length, made up of
   the record id, data bytes and invalidation bytes of the first channel group, so the group must
   have one. The buffer stays with the data group and serves later reads of its other channels. */
uint64_t mdf_record_length(const _TMdfDataGroup *group)
{
    const _TMdfChannelGroup *cg = group->groups[0];
    return (uint64_t)group->recordIdSize + cg->dataBytes + cg->invalBytes;
}

int mdf_group_load(_TMdfDataGroup *group)
{
    /* The flag decides, not the records pointer, because a group without record bytes is loaded
       with a null buffer. */
    if (group->loaded)
        return 0;
    if (group->error) {
        mdf_fail(MDF_LOG_DEBUG, "%s", group->error);
        return -1;
    }
    if (group->groupCount == 0 || group->groups[0]->cycleCount == 0) {
        group->loaded = 1;
        return 0;
    }
    uint64_t need = group->groups[0]->cycleCount * mdf_record_length(group);
    if (need > SIZE_MAX) {
        mdf_fail(MDF_LOG_DEBUG, "its records (%llu bytes) do not fit in memory", (unsigned long long)need);
        return -1;
    }
    uint8_t *records = need ? malloc((size_t)need) : NULL;
    if (need && !records) {
        mdf_fail(MDF_LOG_DEBUG, "out of memory for its records (%llu bytes)", (unsigned long long)need);
        return -1;
    }
    const MdfSource *src = &group->file->src;
    uint64_t filled = 0;
    for (int i = 0; i < group->fragmentCount && filled < need; i++) {
        const MdfFragment *fragment = &group->fragments[i];
        /* Fragments are laid end to end and the last one is cut to what the records need: for 1000
           bytes and two fragments of 600, the loop takes 600 and then 400. */
        uint64_t take = fragment->length < need - filled ? fragment->length : need - filled;
        int result;
        if (!fragment->zipped) {
            result = mdf_source_read(src, fragment->dataOffset, records + filled, (size_t)take);
        } else {
            result = mdf_inflate_fragment(src, fragment, records + filled, take);
        }
        if (result != 0) {
            /* Nothing is kept of a partial load, and loaded stays 0, so a later call starts again
               from the first fragment. */
            free(records);
            return -1;
        }
        filled += take;
    }
    group->records = records;
    group->loaded = 1;
    return 0;
}

/* ---- decoding ----------------------------------------------------------- */

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define MDF_HOST_LE 1
#else
#define MDF_HOST_LE 0
#endif

/* A bit count other than 64 is decoded as a 4-byte float. The values are copied with memcpy
   because a record may place them at any alignment; when file and host are both little-endian, the
   byte-by-byte assembly is skipped. */
static void decode_floats(const MdfReadChannel *rd, int bigEndian, const uint8_t *p, uint64_t stride, uint64_t n,
                          double *out)
{
    if (rd->bitCount == 64) {
        if (!bigEndian && MDF_HOST_LE) {
            for (uint64_t i = 0; i < n; i++, p += stride)
                memcpy(&out[i], p, sizeof(double));
            return;
        }
        for (uint64_t i = 0; i < n; i++, p += stride) {
            uint64_t bits = bigEndian ? mdf_get_be(p, 8) : mdf_get_le(p, 8);
            double v;
            memcpy(&v, &bits, sizeof v);
            out[i] = v;
        }
        return;
    }
    for (uint64_t i = 0; i < n; i++, p += stride) {
        uint32_t bits;
        if (!bigEndian && MDF_HOST_LE)
            memcpy(&bits, p, sizeof bits);
        else
            bits = (uint32_t)(bigEndian ? mdf_get_be(p, 4) : mdf_get_le(p, 4));
        float v;
        memcpy(&v, &bits, sizeof v);
        out[i] = v;
    }
}

/* Raw values of n records from record index `first` on; records points at
 * the first one's data bytes (past its record id). */
void mdf_decode_records(const MdfReadChannel *rd, const uint8_t *records, uint64_t stride, uint64_t first,
                        uint64_t n, double *out)
{
    const uint8_t *p = records + rd->byteOffset;
    /* Virtual channels have no stored bytes; their raw value is the record index. The conversion
       makes something useful of it: with offset 0 and factor 0.5, record 3 becomes 1.5. */
    if (rd->cnType == MDF_CN_VIRTUAL_MASTER || rd->cnType == MDF_CN_VIRTUAL_DATA) {
        for (uint64_t i = 0; i < n; i++)
            out[i] = (double)(first + i);
        return;
    }
    int bigEndian = rd->dataType == MDF_DT_UINT_BE || rd->dataType == MDF_DT_INT_BE
                    || rd->dataType == MDF_DT_FLOAT_BE;
    if (rd->dataType == MDF_DT_FLOAT_LE || rd->dataType == MDF_DT_FLOAT_BE) {
        decode_floats(rd, bigEndian, p, stride, n, out);
        return;
    }
    /* Counts the bytes the value touches, including the bits before it. Bit offset 4 with 10 bits
       gives (4 + 10 + 7) / 8 = 2 bytes. */
    unsigned bytes = (rd->bitOffset + rd->bitCount + 7u) / 8u;
    /* Shifting a 64-bit number by 64 is undefined in C, so the full width has its own case. The
       sign bit below needs a bit count of at least 1. */
    uint64_t mask = rd->bitCount >= 64 ? UINT64_MAX : (((uint64_t)1 << rd->bitCount) - 1);
    uint64_t sign = (uint64_t)1 << (rd->bitCount - 1);
    int isSigned = rd->dataType == MDF_DT_INT_LE || rd->dataType == MDF_DT_INT_BE;
    for (uint64_t i = 0; i < n; i++, p += stride) {
        uint64_t raw = bigEndian ? mdf_get_be(p, bytes) : mdf_get_le(p, bytes);
        raw = (raw >> rd->bitOffset) & mask;
        /* For 4 bits holding 1101, the inverted bits are 0010, plus 1 is 3, and the result is -3.
           Negating after the change to double also handles the lowest 64-bit value, which has no
           positive counterpart as an integer. */
        if (isSigned && (raw & sign)) {
            /* Two's complement of bitCount bits, widened. */
            out[i] = -(double)((~raw & mask) + 1);
        } else {
            /* A double holds integers exactly up to 2^53; larger raw values are rounded. */
            out[i] = (double)raw;
        }
    }
}

/* Invalid samples become NaN and are not dropped, so sample i still belongs to record i and its
   time. The flag for a wholly invalid channel takes precedence over the bits in the records. */
void mdf_apply_invalidation(const MdfReadChannel *rd, const uint8_t *invalBytes, uint64_t stride, uint64_t n,
                            double *out)
{
    if (rd->flags & MDF_CN_FLAG_ALL_INVALID) {
        for (uint64_t i = 0; i < n; i++)
            out[i] = NAN;
        return;
    }
    if (!(rd->flags & MDF_CN_FLAG_INVAL_BIT))
        return;
    /* Bit position 10 is byte 1, bit 2, so the mask is 4. */
    const uint8_t *p = invalBytes + rd->invalBitPos / 8u;
    uint8_t bit = (uint8_t)(1u << (rd->invalBitPos % 8u));
    for (uint64_t i = 0; i < n; i++, p += stride) {
        if (*p & bit)
            out[i] = NAN;
    }
}

/* Delivers the first samples up to the capacity or the cycle count, whichever is smaller; there is
   no way to start further on. The count is cleared first, so it reads 0 after a failure. A
   capacity of 0 may come with a null buffer and still loads the group. */
int mdf_channel_read(_TMdfChannel *channel, double *buffer, int64_t capacity, int64_t *count)
{
    if (count)
        *count = 0;
    if (!channel || !count || capacity < 0 || (capacity > 0 && !buffer)) {
        mdf_fail(MDF_LOG_ERROR, "reading samples: a null handle or buffer, or a negative capacity");
        return -1;
    }
    _TMdfChannelGroup *cg = channel->group;
    _TMdfDataGroup *group = cg->dataGroup;
    const char *name = channel->name ? channel->name : "?";
    if (group->file->mode != MDF_MODE_READ) {
        mdf_fail(MDF_LOG_ERROR, "channel \"%s\": the file is open for writing", name);
        return -1;
    }
    if (group->error) {
        mdf_fail(MDF_LOG_ERROR, "channel \"%s\": its data group cannot be read: %s", name, group->error);
        return -1;
    }
    if (channel->rd.error) {
        mdf_fail(MDF_LOG_ERROR, "channel \"%s\" cannot be read: %s", name, channel->rd.error);
        return -1;
    }
    if (mdf_group_load(group) != 0) {
        mdf_fail_context(MDF_LOG_ERROR, "channel \"%s\": its data group cannot be read", name);
        return -1;
    }
    uint64_t n = cg->cycleCount < (uint64_t)capacity ? cg->cycleCount : (uint64_t)capacity;
    if (n == 0)
        return 0;
    uint64_t stride = mdf_record_length(group);
    /* Records of no bytes (only virtual channels) have no buffer. */
    static const uint8_t noRecords[1];
    /* The record id is skipped because a channel's byte offset counts from the first data byte. */
    const uint8_t *data = group->records ? group->records + group->recordIdSize : noRecords;
    mdf_decode_records(&channel->rd, data, stride, 0, n, buffer);
    mdf_conversion_apply(&channel->rd.conversion, buffer, (size_t)n);
    /* Has to come after the conversion: a range table would turn the NaN of an invalid sample into
       its default value. The invalidation bytes follow the data bytes in each record. */
    mdf_apply_invalidation(&channel->rd, data + cg->dataBytes, stride, n, buffer);
    *count = (int64_t)n;
    return 0;
}

int mdfReadChannelSamples(_TMdfChannel *channel, double *buffer, int64_t capacity, int64_t *count)
{
    return mdf_channel_read(channel, buffer, capacity, count);
}

/* Reads the group's master channel by the same path as any other channel, so with equal capacities
   time i and sample i come from the same record. */
int mdfReadChannelTimes(_TMdfChannel *channel, double *buffer, int64_t capacity, int64_t *count)
{
    if (count)
        *count = 0;
    if (!channel) {
        mdf_fail(MDF_LOG_ERROR, "reading times: a null channel handle");
        return -1;
    }
    _TMdfChannel *master = channel->group->master;
    if (!master || channel->group->dataGroup->file->mode != MDF_MODE_READ) {
        mdf_fail(MDF_LOG_ERROR, "channel \"%s\": its group has no time master channel",
                 channel->name ? channel->name : "?");
        return -1;
    }
    return mdf_channel_read(master, buffer, capacity, count);
}
