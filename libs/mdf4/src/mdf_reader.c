/* Opening an MDF 4 file: the identification and header blocks, then the
 * chains of data groups, channel groups and channels, and the list of blocks
 * holding each data group's records. Samples are read later (mdf_data.c).
 * A damaged channel or group is kept with the reason it cannot be read; a
 * damaged chain of data groups fails the whole file. */
#include "mdf_internal.h"

#include <errno.h>
#include <stdio.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Structures nested deeper than this are refused (and end link cycles
 * through compositions). */
#define MDF_MAX_NESTING 16
/* Upper bound of the ratio of a zlib stream's inflated to its stored size. */
#define MDF_MAX_ZIP_RATIO 1100u

/* State of one pass over a file's links. One visited set serves all kinds of blocks, so a block
   shared by two parents is refused just like a true cycle. */
typedef struct {
    const MdfSource *src;
    MdfVisited visited;
} Walk;

/* Marks a structural block as visited; -1 with the last error set when it
 * was met before (a link cycle). */
static int visit(Walk *walk, uint64_t offset, const char *what)
{
    int seen = mdf_visit(&walk->visited, offset);
    if (seen == 0)
        return 0;
    if (seen < 0)
        mdf_fail(MDF_LOG_DEBUG, "out of memory");
    else
        mdf_fail(MDF_LOG_DEBUG, "link cycle: the %s block at offset %llu is reached twice", what,
                 (unsigned long long)offset);
    return -1;
}

/* ---- channels ------------------------------------------------------------ */

static int is_integer_type(uint8_t dataType)
{
    /* Relies on the numbering of the MDF_DT_ values: 0 to 3 are the integers, 4 and 5 the floats. */
    return dataType <= MDF_DT_INT_BE;
}

/* Why the value of a stored channel cannot be taken from its record, or null. */
static char *check_value_layout(const MdfReadChannel *rd, const _TMdfChannelGroup *group)
{
    if (rd->dataType > MDF_DT_FLOAT_BE)
        return mdf_format("data type %u (strings, byte arrays, complex numbers, ...) is not supported",
                          rd->dataType);
    if (rd->bitOffset > 7)
        return mdf_format("bit offset %u is not in 0..7", rd->bitOffset);
    /* Both branches bound bitCount to 64, so the byte count computed below cannot wrap. An integer
       must also end within 64 bits of its first byte, counting its bit offset. */
    if (rd->dataType >= MDF_DT_FLOAT_LE) {
        if (rd->bitOffset != 0 || (rd->bitCount != 32 && rd->bitCount != 64))
            return mdf_format("floats of %u bits at bit offset %u are not supported", rd->bitCount,
                              rd->bitOffset);
    } else if (rd->bitCount < 1 || rd->bitCount > 64 || rd->bitOffset + rd->bitCount > 64) {
        return mdf_format("integers of %u bits at bit offset %u are not supported", rd->bitCount,
                          rd->bitOffset);
    }
    /* Bytes touched, rounded up: 12 bits at bit offset 6 end at bit 18, and (18 + 7) / 8 gives 3
       bytes. */
    uint64_t bytes = (rd->bitOffset + rd->bitCount + 7u) / 8u;
    /* Added in 64 bits, since a byteOffset near the 32-bit limit would otherwise wrap and pass the
       check. */
    if ((uint64_t)rd->byteOffset + bytes > group->dataBytes)
        return mdf_format("it lies outside its record (%u bytes)", group->dataBytes);
    return NULL;
}

/* Why a channel's values cannot be read from its group's records, or null. */
static char *check_channel_layout(const MdfReadChannel *rd, const _TMdfChannelGroup *group)
{
    /* Stored channels need a value that fits the record. Virtual ones take nothing from it and
       skip that check, but their invalidation bit is still checked after the switch. */
    switch (rd->cnType) {
    case MDF_CN_FIXED:
    case MDF_CN_MASTER: {
        char *problem = check_value_layout(rd, group);
        if (problem)
            return problem;
        break;
    }
    case MDF_CN_VIRTUAL_MASTER:
    case MDF_CN_VIRTUAL_DATA:
        break; /* the record index */
    case MDF_CN_VLSD: return mdf_format("variable-length channels are not supported");
    case MDF_CN_SYNC: return mdf_format("synchronisation channels are not supported");
    case MDF_CN_MLSD: return mdf_format("maximum-length channels are not supported");
    default: return mdf_format("channel type %u is unknown", rd->cnType);
    }
    /* Bit 17 lies in byte 17 / 8 = 2, so the group needs at least 3 invalidation bytes. */
    if ((rd->flags & MDF_CN_FLAG_INVAL_BIT) && rd->invalBitPos / 8u >= group->invalBytes)
        return mdf_format("its invalidation bit lies outside its record");
    return NULL;
}

/* Builds dotted names for structure members: "a" with member "b" gives "a.b", and a member of that
   gives "a.b.c". A member without a name becomes "a.?". Without a parent the result may be null. */
static char *joined_name(const char *parent, const char *name)
{
    if (!parent)
        return name ? mdf_strdup(name) : NULL;
    return mdf_format("%s.%s", parent, name ? name : "?");
}

static int read_channel_chain(Walk *walk, _TMdfChannelGroup *group, uint64_t first, const char *parent,
                              int depth);

/* Reads one channel block; a structure adds its members instead. -1 when the
 * chain cannot go on (the block itself is unreadable). */
static int read_channel(Walk *walk, _TMdfChannelGroup *group, const MdfBlock *block, const char *parent,
                        int depth)
{
    char *ownName = NULL;
    /* The first problem found is kept and later ones do not replace it. It ends up as the
       channel's error, so the channel stays listed although it cannot be read. */
    char *problem = NULL;
    uint64_t nameLink = mdf_block_link(block, 2);
    if (nameLink) {
        ownName = mdf_read_text(walk->src, nameLink);
        if (!ownName)
            problem = mdf_format("its name cannot be read: %s", mdfGetLastError());
    } else {
        problem = mdf_format("it has no name");
    }
    char *name = joined_name(parent, ownName);
    uint64_t composition = mdf_block_link(block, 1);
    if (composition) {
        MdfBlock inner;
        /* Any block id is accepted and no data is asked for, because the id alone decides what the
           composition is. The block is not marked as visited here: read_channel_chain does that,
           and marking it twice would look like a cycle. */
        if (mdf_block_read(walk->src, composition, NULL, 0, 0, 0, &inner) == 0
            && strcmp(inner.id, "CN") == 0 && depth < MDF_MAX_NESTING) {
            mdf_block_free(&inner);
            /* A structure adds no channel of its own, so a problem with its name is dropped. Its
               members go on with "?" as the parent name. */
            free(problem);
            free(ownName);
            /* A structure: its members are channels of their own. */
            int result = read_channel_chain(walk, group, composition, name ? name : "?", depth + 1);
            free(name);
            return result;
        }
        if (!problem) {
            if (inner.id[0] && strcmp(inner.id, "CA") == 0)
                problem = mdf_format("array channels are not supported");
            else if (depth >= MDF_MAX_NESTING)
                problem = mdf_format("its structure is nested too deeply");
            else if (inner.id[0])
                problem = mdf_format("its composition is a %s block", inner.id);
            else
                problem = mdf_format("its composition cannot be read: %s", mdfGetLastError());
        }
        mdf_block_free(&inner);
    }
    free(ownName);
    /* The channel owns name from here on, even when the call fails, so problem is the one thing
       left to free in that case. */
    _TMdfChannel *channel = mdf_add_channel(group, name);
    if (!channel) {
        free(problem);
        return -1;
    }
    MdfReadChannel *rd = &channel->rd;
    /* The chain reader asked for at least MDF_CN_DATA bytes, so the fixed offsets below lie inside
       the data. */
    const uint8_t *d = block->data;
    rd->cnType = d[0];
    rd->syncType = d[1];
    rd->dataType = d[2];
    rd->bitOffset = d[3];
    rd->byteOffset = (uint32_t)mdf_get_le(d + 4, 4);
    rd->bitCount = (uint32_t)mdf_get_le(d + 8, 4);
    rd->flags = (uint32_t)mdf_get_le(d + 12, 4);
    rd->invalBitPos = (uint32_t)mdf_get_le(d + 16, 4);
    /* Members of a structure count as values even when their type says master, because parent is
       set for them. */
    channel->kind = (rd->cnType == MDF_CN_MASTER || rd->cnType == MDF_CN_VIRTUAL_MASTER) && !parent
                        ? MDF_CHANNEL_MASTER
                        : MDF_CHANNEL_VALUE;
    /* The checks run from cheap to costly and stop at the first problem. The conversion is read
       from the file for a channel that has passed the others. */
    rd->error = problem;
    if (!rd->error)
        rd->error = check_channel_layout(rd, group);
    if (!rd->error) {
        /* Virtual channels yield the record index, so their input counts as integer whatever their
           data type says. */
        int integerInput = is_integer_type(rd->dataType) || rd->cnType == MDF_CN_VIRTUAL_MASTER
                           || rd->cnType == MDF_CN_VIRTUAL_DATA;
        rd->error = mdf_conversion_read(walk->src, mdf_block_link(block, 4), integerInput, &rd->conversion);
    }
    /* The first time master of the group wins. It is recorded even when it has an error, so users
       of group->master must look at rd.error. */
    if (channel->kind == MDF_CHANNEL_MASTER && rd->syncType == MDF_SYNC_TIME && !group->master)
        group->master = channel;
    if (rd->error)
        mdf_log(MDF_LOG_WARNING, "channel \"%s\" cannot be read: %s", name ? name : "?", rd->error);
    /* A channel with an error still returns 0, so that the rest of its chain is read. */
    return 0;
}

static int read_channel_chain(Walk *walk, _TMdfChannelGroup *group, uint64_t first, const char *parent,
                              int depth)
{
    /* Follows the next links until one is 0. Reading a structure comes back here with depth + 1,
       which mutually bounds the recursion of the two functions. */
    for (uint64_t link = first; link;) {
        MdfBlock block;
        if (visit(walk, link, "CN") != 0
            || mdf_block_read(walk->src, link, "CN", MDF_CN_LINKS, MDF_CN_DATA, MDF_CN_DATA, &block) != 0)
            return -1;
        int result = read_channel(walk, group, &block, parent, depth);
        /* The next link must be taken before the block that holds it is freed. */
        link = mdf_block_link(&block, 0);
        mdf_block_free(&block);
        if (result != 0)
            return -1;
    }
    return 0;
}

/* ---- channel groups and data groups -------------------------------------- */

static int read_channel_group(Walk *walk, _TMdfDataGroup *dataGroup, const MdfBlock *block)
{
    _TMdfChannelGroup *group = mdf_add_channel_group(dataGroup);
    if (!group)
        return -1;
    const uint8_t *d = block->data;
    /* These sizes have to be set before the channels are read, since the layout checks compare
       each channel with dataBytes and invalBytes. */
    group->cycleCount = mdf_get_le(d + 8, 8);
    group->flags = (uint16_t)mdf_get_le(d + 16, 2);
    group->dataBytes = (uint32_t)mdf_get_le(d + 24, 4);
    group->invalBytes = (uint32_t)mdf_get_le(d + 28, 4);
    if (group->flags & MDF_CG_FLAG_VLSD)
        return 0; /* holds no channels; the group as a whole is refused */
    return read_channel_chain(walk, group, mdf_block_link(block, 1), NULL, 0);
}

static int add_fragment(_TMdfDataGroup *group, const MdfFragment *fragment)
{
    MdfFragment *grown = mdf_grow(group->fragments, sizeof *grown, group->fragmentCount,
                                  &group->fragmentCapacity);
    if (!grown) {
        mdf_fail(MDF_LOG_DEBUG, "out of memory");
        return -1;
    }
    /* The array may have moved, so the new pointer is stored before anything is written through
       it. */
    group->fragments = grown;
    group->fragments[group->fragmentCount++] = *fragment;
    /* Tested before adding, so that dataLength stays the true sum of the fragments.
       check_data_group relies on it to judge whether the records fit. */
    if (fragment->length > UINT64_MAX - group->dataLength) {
        mdf_fail(MDF_LOG_DEBUG, "the data blocks are too long");
        return -1;
    }
    group->dataLength += fragment->length;
    return 0;
}

/* One DT or DZ block of records. */
static int read_data_block(Walk *walk, _TMdfDataGroup *group, uint64_t link)
{
    MdfBlock block;
    /* Reads at most the 24 bytes that precede compressed data. The records themselves stay in the
       file, and only their place and lengths are noted. */
    if (mdf_block_read(walk->src, link, NULL, 0, 0, MDF_DZ_DATA, &block) != 0)
        return -1;
    /* A block without links at offset 1000 has its data at 1024. For a DZ block the compressed
       bytes then start another 24 bytes on, at 1048. */
    MdfFragment fragment = { .blockOffset = link,
                             .dataOffset = link + MDF_HEADER_SIZE + block.linkCount * 8 };
    int result = 0;
    if (strcmp(block.id, "DT") == 0) {
        /* A plain block yields just the bytes it stores, so both lengths are the same. */
        fragment.storedLength = fragment.length = block.dataLength;
    } else if (strcmp(block.id, "DZ") == 0 && block.dataLength >= MDF_DZ_DATA) {
        const uint8_t *d = block.data;
        fragment.zipped = 1;
        fragment.zipType = d[2];
        fragment.zipParameter = (uint32_t)mdf_get_le(d + 4, 4);
        fragment.length = mdf_get_le(d + 8, 8);
        fragment.storedLength = mdf_get_le(d + 16, 8);
        fragment.dataOffset += MDF_DZ_DATA;
        if (memcmp(d, "DT", 2) != 0) {
            mdf_fail(MDF_LOG_DEBUG, "DZ block at offset %llu holds a \"%.2s\" block, not records",
                     (unsigned long long)link, (const char *)d);
            result = -1;
        } else if (fragment.zipType > 1 || (fragment.zipType == 1 && fragment.zipParameter == 0)) {
            mdf_fail(MDF_LOG_DEBUG, "DZ block at offset %llu: compression %u is unknown",
                     (unsigned long long)link, fragment.zipType);
            result = -1;
        } else if (fragment.storedLength > block.dataLength - MDF_DZ_DATA
                   || fragment.length / MDF_MAX_ZIP_RATIO > fragment.storedLength) {
            mdf_fail(MDF_LOG_DEBUG, "DZ block at offset %llu: its lengths do not fit (%llu stored, %llu inflated)",
                     (unsigned long long)link, (unsigned long long)fragment.storedLength,
                     (unsigned long long)fragment.length);
            result = -1;
        }
    } else {
        mdf_fail(MDF_LOG_DEBUG, "data block at offset %llu is a \"%s\" block, which is not supported",
                 (unsigned long long)link, block.id);
        result = -1;
    }
    mdf_block_free(&block);
    /* A fragment joins the group after all its checks have passed, so a refused block adds nothing
       to dataLength. */
    return result == 0 ? add_fragment(group, &fragment) : -1;
}

/* A chain of DL blocks listing DT or DZ blocks. */
static int read_data_list(Walk *walk, _TMdfDataGroup *group, uint64_t link)
{
    while (link) {
        MdfBlock block;
        if (visit(walk, link, "DL") != 0
            || mdf_block_read(walk->src, link, "DL", 1, MDF_DL_DATA, MDF_DL_DATA, &block) != 0)
            return -1;
        /* Held in 64 bits so that count + 1 below cannot wrap, even for the largest 32-bit count. */
        uint64_t count = mdf_get_le(block.data + 4, 4);
        int result = 0;
        /* Link 0 leads to the next DL block and the data blocks follow it, so a list of 3 blocks
           needs 4 links. */
        if (block.linkCount < count + 1) {
            mdf_fail(MDF_LOG_DEBUG, "DL block at offset %llu lists %llu blocks but has %llu links",
                     (unsigned long long)link, (unsigned long long)count,
                     (unsigned long long)block.linkCount);
            result = -1;
        }
        /* Fragments are added in link order, which makes their order that of the bytes in the
           group's record stream. */
        for (uint64_t i = 0; result == 0 && i < count; i++) {
            if (visit(walk, block.links[1 + i], "data") != 0
                || read_data_block(walk, group, block.links[1 + i]) != 0)
                result = -1;
        }
        link = block.links[0];
        mdf_block_free(&block);
        if (result != 0)
            return -1;
    }
    return 0;
}

static int read_data_links(Walk *walk, _TMdfDataGroup *group, uint64_t link)
{
    /* A group without data is accepted here. check_data_group refuses it later if its record count
       asks for bytes. */
    if (!link)
        return 0;
    MdfBlock block;
    if (mdf_block_read(walk->src, link, NULL, 0, 0, 0, &block) != 0)
        return -1;
    /* The id and first link are copied out so the block can be freed before the real reading
       starts. */
    char id[5];
    memcpy(id, block.id, sizeof id);
    uint64_t first = mdf_block_link(&block, 0);
    mdf_block_free(&block);
    if (strcmp(id, "HL") == 0)
        return visit(walk, link, "HL") == 0 ? read_data_list(walk, group, first) : -1;
    /* Not visited here, unlike the other two cases: read_data_list marks each DL block itself and
       would take this one for a cycle. */
    if (strcmp(id, "DL") == 0)
        return read_data_list(walk, group, link);
    return visit(walk, link, "data") == 0 ? read_data_block(walk, group, link) : -1;
}

/* Why the records of a data group cannot be read, or null. */
static char *check_data_group(_TMdfDataGroup *group, int unfinishedCounts)
{
    if (group->groupCount > 1)
        return mdf_format("it holds %d channel groups in one stream of records (an unsorted file), "
                          "which is not supported",
                          group->groupCount);
    if (group->groupCount == 0)
        return NULL;
    _TMdfChannelGroup *cg = group->groups[0];
    if (cg->flags & MDF_CG_FLAG_VLSD)
        return mdf_format("it holds variable-length records, which are not supported");
    /* Summed in 64 bits, since two 32-bit sizes and the record id could exceed 32 bits. */
    uint64_t recordLength = (uint64_t)group->recordIdSize + cg->dataBytes + cg->invalBytes;
    if (unfinishedCounts && recordLength > 0) {
        /* The writer stopped before it stored the record count. */
        cg->cycleCount = group->dataLength / recordLength;
    }
    /* Guards the product in the next test against overflow. A record length of 0 skips it, and
       such a group passes with any record count. */
    if (recordLength > 0 && cg->cycleCount > UINT64_MAX / recordLength)
        return mdf_format("its record count %llu is impossible", (unsigned long long)cg->cycleCount);
    /* Too few bytes are refused, but surplus bytes after the last record are allowed. */
    if (cg->cycleCount * recordLength > group->dataLength)
        return mdf_format("its data blocks hold %llu bytes, but its %llu records need %llu",
                          (unsigned long long)group->dataLength, (unsigned long long)cg->cycleCount,
                          (unsigned long long)(cg->cycleCount * recordLength));
    return NULL;
}

static int read_data_group(Walk *walk, _TMdfFile *file, const MdfBlock *block, int index)
{
    _TMdfDataGroup *group = mdf_add_data_group(file);
    /* This is the one failure that returns -1 and so fails the whole file. Everything later is
       stored in group->error, and the file still opens with the group marked unreadable. */
    if (!group)
        return -1;
    group->recordIdSize = block->data[0];
    if (group->recordIdSize != 0 && group->recordIdSize != 1 && group->recordIdSize != 2
        && group->recordIdSize != 4 && group->recordIdSize != 8) {
        group->error = mdf_format("record id size %u is not valid", group->recordIdSize);
    }
    /* The loop ends at the last channel group or the first error. Channels already added before an
       error stay in the group. */
    for (uint64_t link = mdf_block_link(block, 1); link && !group->error;) {
        MdfBlock cg;
        if (visit(walk, link, "CG") != 0
            || mdf_block_read(walk->src, link, "CG", MDF_CG_LINKS, MDF_CG_DATA, MDF_CG_DATA, &cg) != 0) {
            group->error = mdf_format("its channel groups cannot be read: %s", mdfGetLastError());
            break;
        }
        if (read_channel_group(walk, group, &cg) != 0)
            group->error = mdf_format("its channels cannot be read: %s", mdfGetLastError());
        link = mdf_block_link(&cg, 0);
        mdf_block_free(&cg);
    }
    /* Data blocks come after the channel groups and before check_data_group, which needs the total
       length of the fragments. */
    if (!group->error && read_data_links(walk, group, mdf_block_link(block, 2)) != 0)
        group->error = mdf_format("its data cannot be read: %s", mdfGetLastError());
    if (!group->error)
        group->error = check_data_group(group, file->unfinished && (file->unfinishedFlags & 0x1u));
    if (group->error)
        mdf_log(MDF_LOG_WARNING, "data group %d cannot be read: %s", index, group->error);
    return 0;
}

/* ---- the file ------------------------------------------------------------- */

static int read_identification(const MdfSource *src, _TMdfFile *file)
{
    uint8_t id[MDF_ID_SIZE];
    /* The least a file can hold is the 64 identification bytes and one 24-byte block header, 88
       bytes in all. */
    if (src->size < MDF_ID_SIZE + MDF_HEADER_SIZE) {
        mdf_fail(MDF_LOG_DEBUG, "the file is too short (%llu bytes) for an MDF file",
                 (unsigned long long)src->size);
        return -1;
    }
    if (mdf_source_read(src, 0, id, sizeof id) != 0)
        return -1;
    if (memcmp(id, "MDF     ", 8) == 0) {
        file->unfinished = 0;
    } else if (memcmp(id, "UnFinMF ", 8) == 0) {
        file->unfinished = 1;
        /* The flags matter for an unfinished file alone. Bit 0 later makes read_data_group derive
           record counts from the data length. */
        file->unfinishedFlags = (uint16_t)mdf_get_le(id + 60, 2);
    } else {
        mdf_fail(MDF_LOG_DEBUG, "it is not an MDF file");
        return -1;
    }
    /* The version is the text of the identification ("4.10" padded with
     * blanks or NULs); its number (id_ver) only where the text tells none. */
    char text[9];
    /* Ends up just past the last character that is neither blank nor NUL, so "4.10" padded to 8
       bytes gives 4. The ninth element leaves room for the terminator. */
    size_t length = 0;
    for (size_t i = 0; i < 8; i++) {
        char c = (char)id[8 + i];
        text[i] = c;
        if (c != ' ' && c != '\0')
            length = i + 1;
    }
    text[length] = '\0';
    unsigned major = 0;
    size_t digits = 0;
    /* At most 8 digits are read, so major cannot overflow. */
    while (digits < length && text[digits] >= '0' && text[digits] <= '9')
        major = major * 10u + (unsigned)(text[digits++] - '0');
    /* The text counts as a version when digits are followed by a dot and nothing but digits:
       "4.10" does, "4.1x" and "410" do not. */
    int textIsVersion = digits > 0 && digits < length && text[digits] == '.';
    for (size_t i = digits + 1; textIsVersion && i < length; i++)
        textIsVersion = text[i] >= '0' && text[i] <= '9';
    if (!textIsVersion) {
        /* For example 410 gives major 4 and the text "4.10", which is also what the error message
           shows. */
        unsigned number = (unsigned)mdf_get_le(id + 28, 2);
        major = number / 100u;
        snprintf(text, sizeof text, "%u.%02u", number / 100u, number % 100u);
    }
    if (major != 4) {
        mdf_fail(MDF_LOG_DEBUG, "MDF version %s is not supported (only 4.x)", text);
        return -1;
    }
    return 0;
}

/* hd_start_time_ns in UTC; hd_time_flags tells a local time (no UTC known),
 * which is taken in this machine's time zone. */
static uint64_t start_time_utc(const MdfBlock *hd)
{
    uint64_t ns = mdf_get_le(hd->data, 8);
    /* Byte 12 holds the flags, so a header with fewer than 13 bytes read cannot tell a local time
       and is taken as UTC. */
    if (hd->dataRead < 13 || !(hd->data[12] & MDF_HD_FLAG_LOCAL_TIME))
        return ns;
    /* The stored count is split into calendar fields as if it were UTC, and mktime then reads
       those fields as local time. In a zone two hours ahead of UTC, a stored 12:00 becomes 10:00
       UTC. */
    time_t seconds = (time_t)(ns / 1000000000u);
    struct tm fields;
    if (!gmtime_r(&seconds, &fields))
        return ns;
    /* A negative value lets mktime find out whether daylight saving time applied on that date. */
    fields.tm_isdst = -1;
    time_t utc = mktime(&fields);
    /* When the time cannot be converted or falls before 1970, the stored value is returned
       unshifted, as the result is unsigned. */
    if (utc == (time_t)-1 || utc < 0)
        return ns;
    /* mktime works in whole seconds, so the nanoseconds within the second are added back. */
    return (uint64_t)utc * 1000000000u + ns % 1000000000u;
}

_TMdfFile *mdf_open_source(const MdfSource *src, const char *path)
{
    _TMdfFile *file = calloc(1, sizeof *file);
    if (!file) {
        mdf_fail(MDF_LOG_DEBUG, "out of memory");
        return NULL;
    }
    file->mode = MDF_MODE_READ;
    /* The source is copied, not the bytes behind it. For a memory source the caller's buffer must
       stay valid as long as the file is in use. */
    file->src = *src;
    file->path = mdf_strdup(path ? path : "");
    /* Shared by all data groups of the file, so a block reached from two groups is caught as well. */
    Walk walk = { .src = &file->src };
    int ok = file->path && read_identification(src, file) == 0;
    MdfBlock hd;
    /* Eight data bytes are required for the start time, and up to 13 are read to include the time
       flags. The block is valid, and has to be freed, only if ok is still set. */
    ok = ok && mdf_block_read(src, MDF_HD_OFFSET, "HD", MDF_HD_LINKS, 8, 13, &hd) == 0;
    if (ok) {
        uint64_t link = hd.links[0];
        file->startTime = start_time_utc(&hd);
        mdf_block_free(&hd);
        while (ok && link) {
            MdfBlock dg;
            /* An unreadable DG block also hides the link to the next one, so the whole open fails
               instead of returning part of the groups. */
            ok = visit(&walk, link, "DG") == 0
                 && mdf_block_read(src, link, "DG", MDF_DG_LINKS, MDF_DG_DATA, MDF_DG_DATA, &dg) == 0;
            if (!ok)
                break;
            ok = read_data_group(&walk, file, &dg, file->groupCount) == 0;
            link = dg.links[0];
            mdf_block_free(&dg);
        }
    }
    mdf_visited_free(&walk.visited);
    if (!ok) {
        /* Cleared so that freeing the half-built file leaves the descriptor alone. mdfOpenFile
           closes it on failure, and a second close could hit a descriptor reused by another
           thread. */
        file->src.fd = -1; /* the caller closes it */
        mdf_file_free(file);
        return NULL;
    }
    if (file->unfinished)
        mdf_log(MDF_LOG_WARNING, "%s was not finalised by its writer; its last records may be missing",
                file->path);
    return file;
}

_TMdfFile *mdf_open_memory(const uint8_t *data, size_t size)
{
    MdfSource src = { .fd = -1, .mem = data, .size = size };
    return mdf_open_source(&src, "(memory)");
}

_TMdfFile *mdfOpenFile(const char *path)
{
    if (!path || !*path) {
        mdf_fail(MDF_LOG_ERROR, "cannot open an MDF file: no path given");
        return NULL;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    /* Only regular files are taken, because every read is by offset and st_size must give the true
       length. */
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = fd < 0 ? errno : EISDIR;
        if (fd >= 0)
            close(fd);
        mdf_fail(MDF_LOG_ERROR, "cannot open %s: %s", path, strerror(err));
        return NULL;
    }
    MdfSource src = { .fd = fd, .size = (uint64_t)st.st_size };
    _TMdfFile *file = mdf_open_source(&src, path);
    if (!file) {
        close(fd);
        /* The reasons found while opening were logged at debug level. Here the last of them is
           repeated as one error with the path in front, which is what mdfGetLastError then
           returns. */
        mdf_fail_context(MDF_LOG_ERROR, "cannot read %s", path);
        return NULL;
    }
    /* On success the descriptor stays with the returned file, since samples are read through it
       later. */
    mdf_log(MDF_LOG_INFO, "opened %s: %d data groups", path, file->groupCount);
    return file;
}
