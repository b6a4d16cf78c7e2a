/* Inflating DZ blocks piece by piece. A DZ block may say it holds far more
 * bytes than its group's records need (a damaged or hostile file can claim
 * about a thousand times its stored size), so only the bytes asked for are
 * kept: the stored bytes are read and inflated a piece at a time, and no
 * buffer the size of the whole block is ever taken. */
#include "mdf_internal.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

/* Bytes read from the file, and inflated, at a time. */
#define MDF_INFLATE_PIECE (64u * 1024u)

/* Where the inflated bytes of a block go: the first `want` bytes of the
 * block's records, untransposed when the block was stored by columns. */
typedef struct {
    uint8_t *out;
    uint64_t want;
    uint64_t rows;    /* of a transposed block; 0 when stored as is */
    uint64_t columns;
} Sink;

static void sink_put(const Sink *sink, uint64_t at, const uint8_t *bytes, uint64_t n)
{
    uint64_t grid = sink->rows * sink->columns;
    while (n > 0) {
        if (at >= grid) {
            /* Past the transposed rows the bytes are stored as they are. */
            if (at < sink->want)
                memcpy(sink->out + at, bytes, (size_t)(n < sink->want - at ? n : sink->want - at));
            return;
        }
        uint64_t column = at / sink->rows;
        uint64_t row = at % sink->rows;
        uint64_t run = n < sink->rows - row ? n : sink->rows - row;
        for (uint64_t i = 0; i < run; i++) {
            uint64_t to = (row + i) * sink->columns + column;
            if (to >= sink->want)
                break; /* later rows of this column land further on */
            sink->out[to] = bytes[i];
        }
        bytes += run;
        at += run;
        n -= run;
    }
}

static int inflate_failed(const MdfFragment *fragment, const char *why)
{
    mdf_fail(MDF_LOG_DEBUG, "DZ block at offset %llu cannot be inflated: %s",
             (unsigned long long)fragment->blockOffset, why);
    return -1;
}

/* Feeds the inflater the next piece of stored bytes when it has none left. */
static int feed(const MdfSource *src, const MdfFragment *fragment, z_stream *z, uint8_t *in, uint64_t *readAt)
{
    if (z->avail_in > 0 || *readAt >= fragment->storedLength)
        return 0;
    uint64_t left = fragment->storedLength - *readAt;
    size_t n = left < MDF_INFLATE_PIECE ? (size_t)left : MDF_INFLATE_PIECE;
    if (mdf_source_read(src, fragment->dataOffset + *readAt, in, n) != 0)
        return -1;
    *readAt += n;
    z->next_in = in;
    z->avail_in = (uInt)n;
    return 0;
}

static int inflate_pieces(const MdfSource *src, const MdfFragment *fragment, const Sink *sink, z_stream *z,
                          uint8_t *in, uint8_t *piece)
{
    /* A block stored as is can stop once the bytes asked for are out; a
     * transposed one has bytes of every column all through it. Inflated in
     * full, the block must yield exactly the length it says. */
    uint64_t stopAt = sink->rows ? fragment->length : sink->want;
    uint64_t produced = 0;
    uint64_t readAt = 0;
    for (;;) {
        if (feed(src, fragment, z, in, &readAt) != 0)
            return -1;
        /* Bytes stored as is go straight to their place; transposed ones,
         * and any past the bytes asked for, through the piece buffer. */
        int direct = !sink->rows && produced < sink->want;
        uint64_t room = direct ? sink->want - produced : MDF_INFLATE_PIECE;
        if (room > (1u << 30))
            room = 1u << 30;
        z->next_out = direct ? sink->out + produced : piece;
        z->avail_out = (uInt)room;
        int result = inflate(z, Z_NO_FLUSH);
        uint64_t n = room - z->avail_out;
        if (produced + n > fragment->length)
            return inflate_failed(fragment, "it is longer than it says");
        if (!direct)
            sink_put(sink, produced, piece, n);
        produced += n;
        if (result == Z_STREAM_END)
            return produced == fragment->length ? 0 : inflate_failed(fragment, "it is shorter than it says");
        if (produced >= stopAt && stopAt < fragment->length)
            return 0;
        if (result == Z_BUF_ERROR && n == 0 && readAt >= fragment->storedLength && z->avail_in == 0)
            return inflate_failed(fragment, "its stored bytes end early");
        if (result != Z_OK && result != Z_BUF_ERROR)
            return inflate_failed(fragment, z->msg ? z->msg : zError(result));
    }
}

int mdf_inflate_fragment(const MdfSource *src, const MdfFragment *fragment, uint8_t *out, uint64_t want)
{
    if (want > fragment->length)
        want = fragment->length;
    Sink sink = { .out = out, .want = want };
    if (fragment->zipType == 1 && fragment->zipParameter > 0 && fragment->length / fragment->zipParameter > 0) {
        sink.columns = fragment->zipParameter;
        sink.rows = fragment->length / sink.columns;
    }
    uint8_t *buffers = malloc(2 * (size_t)MDF_INFLATE_PIECE);
    if (!buffers) {
        mdf_fail(MDF_LOG_DEBUG, "out of memory inflating the DZ block at offset %llu",
                 (unsigned long long)fragment->blockOffset);
        return -1;
    }
    z_stream z;
    memset(&z, 0, sizeof z);
    int result;
    if (inflateInit(&z) != Z_OK) {
        result = inflate_failed(fragment, "the inflater cannot start");
    } else {
        result = inflate_pieces(src, fragment, &sink, &z, buffers, buffers + MDF_INFLATE_PIECE);
        inflateEnd(&z);
    }
    free(buffers);
    return result;
}
