/* Reading blocks from a file or a memory image, with every length and link
 * checked against the file's size before it is used. */
#include "mdf_internal.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Metadata blocks are small; a text longer than this is damage, not a name. */
#define MDF_MAX_TEXT 65536u

/* Turns file offsets into checked blocks. mdf_source_read copies an exact byte range from a memory
   image (when fd is negative) or a descriptor, or fails. mdf_block_read uses it to split a block
   into links and data, which the caller releases with mdf_block_free, and mdf_read_text turns such
   a block into a string. The visited set stands apart: it remembers offsets, so that code
   following links can tell when one comes up again. */
int mdf_source_read(const MdfSource *src, uint64_t offset, void *dst, size_t length)
{
    /* Written as a subtraction because offset + length could wrap around. With a size of 100,
       offset 90 and length 20, the test is 20 > 10 and the read is refused. */
    if (offset > src->size || length > src->size - offset) {
        mdf_fail(MDF_LOG_DEBUG, "offset %llu + %zu bytes lies past the end of the file (%llu bytes)",
                 (unsigned long long)offset, length, (unsigned long long)src->size);
        return -1;
    }
    if (src->fd < 0) {
        memcpy(dst, src->mem + offset, length);
        return 0;
    }
    uint8_t *out = dst;
    while (length > 0) {
        ssize_t n = pread(src->fd, out, length, (off_t)offset);
        /* A signal that interrupts the call is no failure, so the same range is asked for again.
           pread may also deliver fewer bytes than requested, which is why the loop moves on by n. */
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            mdf_fail(MDF_LOG_DEBUG, "reading %zu bytes at offset %llu failed: %s", length,
                     (unsigned long long)offset, n < 0 ? strerror(errno) : "unexpected end of file");
            return -1;
        }
        out += n;
        offset += (uint64_t)n;
        length -= (size_t)n;
    }
    return 0;
}

/* On success the block owns its links and data until mdf_block_free; on failure there is nothing
   to release. A null id accepts any block type. At most maxData bytes are read, while dataLength
   still gives the full length stated by the header. */
int mdf_block_read(const MdfSource *src, uint64_t offset, const char *id, uint64_t minLinks,
                   uint64_t minData, uint64_t maxData, MdfBlock *block)
{
    memset(block, 0, sizeof *block);
    uint8_t header[MDF_HEADER_SIZE];
    /* The lower bound also turns away the null link 0, so callers with an optional link must test
       for it first. */
    if (offset < MDF_ID_SIZE || offset > src->size || src->size - offset < MDF_HEADER_SIZE) {
        mdf_fail(MDF_LOG_DEBUG, "link to %s block at offset %llu lies outside the file (%llu bytes)",
                 id ? id : "a", (unsigned long long)offset, (unsigned long long)src->size);
        return -1;
    }
    if (mdf_source_read(src, offset, header, sizeof header) != 0)
        return -1;
    if (header[0] != '#' || header[1] != '#' || (id && memcmp(header + 2, id, 2) != 0)) {
        mdf_fail(MDF_LOG_DEBUG, "expected a %s block at offset %llu, found \"%.4s\"", id ? id : "",
                 (unsigned long long)offset, (const char *)header);
        return -1;
    }
    memcpy(block->id, header + 2, 2);
    block->offset = offset;
    block->length = mdf_get_le(header + 8, 8);
    block->linkCount = mdf_get_le(header + 16, 8);
    const char *name = block->id;
    if (block->length < MDF_HEADER_SIZE || block->length > src->size - offset) {
        mdf_fail(MDF_LOG_DEBUG, "%s block at offset %llu: its length %llu runs past the end of the file",
                 name, (unsigned long long)offset, (unsigned long long)block->length);
        return -1;
    }
    uint64_t room = block->length - MDF_HEADER_SIZE;
    /* Dividing the room keeps a huge link count from overflowing a multiplication. With 64 bytes
       after the header up to 8 links fit, and 6 links leave 64 - 48 = 16 data bytes. */
    if (block->linkCount > room / 8) {
        mdf_fail(MDF_LOG_DEBUG, "%s block at offset %llu: %llu links do not fit its length %llu", name,
                 (unsigned long long)offset, (unsigned long long)block->linkCount,
                 (unsigned long long)block->length);
        return -1;
    }
    block->dataLength = room - block->linkCount * 8;
    if (block->linkCount < minLinks || block->dataLength < minData) {
        mdf_fail(MDF_LOG_DEBUG, "%s block at offset %llu is too short (%llu links, %llu data bytes)", name,
                 (unsigned long long)offset, (unsigned long long)block->linkCount,
                 (unsigned long long)block->dataLength);
        return -1;
    }
    block->dataRead = block->dataLength < maxData ? block->dataLength : maxData;
    size_t linkBytes = (size_t)block->linkCount * 8;
    /* One buffer takes links and data in a single read. The extra byte is for the closing zero,
       and it also keeps the size above 0, so that a null result can only mean a lack of memory. */
    uint8_t *raw = malloc(linkBytes + (size_t)block->dataRead + 1);
    block->links = block->linkCount ? malloc(linkBytes) : NULL;
    if (!raw || (block->linkCount && !block->links)) {
        free(raw);
        mdf_block_free(block);
        mdf_fail(MDF_LOG_DEBUG, "out of memory reading the %s block at offset %llu", name,
                 (unsigned long long)offset);
        return -1;
    }
    if (mdf_source_read(src, offset + MDF_HEADER_SIZE, raw, linkBytes + (size_t)block->dataRead) != 0) {
        free(raw);
        mdf_block_free(block);
        return -1;
    }
    for (uint64_t i = 0; i < block->linkCount; i++)
        block->links[i] = mdf_get_le(raw + i * 8, 8);
    /* The links have been decoded by now, so the data can slide down over them. The two areas may
       overlap, hence memmove. */
    memmove(raw, raw + linkBytes, (size_t)block->dataRead);
    raw[block->dataRead] = 0;
    block->data = raw;
    return 0;
}

/* Clearing the pointers makes a second call harmless. The offset, lengths and link count stay, and
   mdf_conversion_read still uses the link count afterwards, but mdf_block_link must not be called
   any more. */
void mdf_block_free(MdfBlock *block)
{
    free(block->links);
    free(block->data);
    block->links = NULL;
    block->data = NULL;
}

/* A link past the end of the list reads as 0, the same as an empty link, so optional trailing
   links need no count check. */
uint64_t mdf_block_link(const MdfBlock *block, uint64_t index)
{
    return index < block->linkCount ? block->links[index] : 0;
}

/* The caller owns the returned string. A text longer than MDF_MAX_TEXT is cut there, not refused. */
char *mdf_read_text(const MdfSource *src, uint64_t offset)
{
    MdfBlock block;
    if (mdf_block_read(src, offset, "TX", 0, 0, MDF_MAX_TEXT, &block) != 0)
        return NULL;
    /* The data is zero-terminated by mdf_block_read; the text ends at its
     * first zero byte. */
    char *text = mdf_strdup((const char *)block.data);
    mdf_block_free(&block);
    if (!text)
        mdf_fail(MDF_LOG_DEBUG, "out of memory reading a text");
    return text;
}

/* The mask works only while capacity is a power of two. Mixing the bits first keeps offsets with
   equal low bits from crowding into the same slots. */
static size_t slot_of(uint64_t key, size_t capacity)
{
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return (size_t)key & (capacity - 1);
}

/* Returns 1 when the offset was already there, 0 when it has just been added, and -1 when memory
   runs out, which leaves the set as it was. */
int mdf_visit(MdfVisited *visited, uint64_t offset)
{
    /* At most half the slots are ever filled, so each probing loop is sure to reach an empty one.
       With 32 of 64 slots taken, (32 + 1) * 2 = 66 exceeds 64 and the table doubles to 128. */
    if ((visited->count + 1) * 2 > visited->capacity) {
        size_t capacity = visited->capacity ? visited->capacity * 2 : 64;
        uint64_t *slots = calloc(capacity, sizeof *slots);
        if (!slots)
            return -1;
        for (size_t i = 0; i < visited->capacity; i++) {
            uint64_t key = visited->slots[i];
            if (!key)
                continue;
            /* A key's slot depends on the capacity, so the keys have to be placed anew and cannot
               be copied across. */
            size_t s = slot_of(key, capacity);
            while (slots[s])
                s = (s + 1) & (capacity - 1);
            slots[s] = key;
        }
        free(visited->slots);
        visited->slots = slots;
        visited->capacity = capacity;
    }
    /* Offsets are never 0 (the identification block lies there). */
    size_t s = slot_of(offset, visited->capacity);
    while (visited->slots[s]) {
        if (visited->slots[s] == offset)
            return 1;
        s = (s + 1) & (visited->capacity - 1);
    }
    visited->slots[s] = offset;
    visited->count++;
    return 0;
}

void mdf_visited_free(MdfVisited *visited)
{
    free(visited->slots);
    memset(visited, 0, sizeof *visited);
}
