/* Private records and helpers shared by the reader and the writer. */
#ifndef KELTA_MDF4_INTERNAL_H
#define KELTA_MDF4_INTERNAL_H

#include "mdf4/mdfaccess.h"

#include <stddef.h>
#include <stdint.h>

/* ---- block layout (ASAM MDF 4.1) -------------------------------------- */

#define MDF_ID_SIZE 64u
#define MDF_HEADER_SIZE 24u /* "##XX", reserved, length, link count */
#define MDF_HD_OFFSET 64u

/* Link and data sizes of the blocks the library writes or requires. */
#define MDF_HD_LINKS 6u
#define MDF_HD_DATA 32u
#define MDF_FH_LINKS 2u
#define MDF_FH_DATA 16u
#define MDF_DG_LINKS 4u
#define MDF_DG_DATA 8u
#define MDF_CG_LINKS 6u
#define MDF_CG_DATA 32u
#define MDF_CN_LINKS 8u
#define MDF_CN_DATA 72u
#define MDF_CC_LINKS 4u
#define MDF_CC_DATA 24u /* before the cc_val array */
#define MDF_DL_DATA 8u  /* before the equal length or the offsets */
#define MDF_DZ_DATA 24u /* before the compressed bytes */
#define MDF_HL_DATA 8u

/* Channel types (cn_type). */
enum {
    MDF_CN_FIXED = 0,
    MDF_CN_VLSD = 1,
    MDF_CN_MASTER = 2,
    MDF_CN_VIRTUAL_MASTER = 3,
    MDF_CN_SYNC = 4,
    MDF_CN_MLSD = 5,
    MDF_CN_VIRTUAL_DATA = 6
};

/* Data types (cn_data_type). */
enum {
    MDF_DT_UINT_LE = 0,
    MDF_DT_UINT_BE = 1,
    MDF_DT_INT_LE = 2,
    MDF_DT_INT_BE = 3,
    MDF_DT_FLOAT_LE = 4,
    MDF_DT_FLOAT_BE = 5
};

enum { MDF_SYNC_NONE = 0, MDF_SYNC_TIME = 1 };

/* Conversion types (cc_type). */
enum {
    MDF_CC_IDENTITY = 0,
    MDF_CC_LINEAR = 1,
    MDF_CC_RATIONAL = 2,
    MDF_CC_ALGEBRAIC = 3,
    MDF_CC_TABLE_INTERP = 4,
    MDF_CC_TABLE = 5,
    MDF_CC_RANGE = 6
};

#define MDF_CN_FLAG_ALL_INVALID 0x1u
#define MDF_CN_FLAG_INVAL_BIT 0x2u
#define MDF_CG_FLAG_VLSD 0x1u
#define MDF_DL_FLAG_EQUAL_LENGTH 0x1u
#define MDF_HD_FLAG_LOCAL_TIME 0x1u

/* ---- little helpers ------------------------------------------------------ */

static inline uint64_t mdf_get_le(const uint8_t *p, unsigned bytes)
{
    uint64_t v = 0;
    for (unsigned i = bytes; i-- > 0;)
        v = (v << 8) | p[i];
    return v;
}

static inline uint64_t mdf_get_be(const uint8_t *p, unsigned bytes)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes; i++)
        v = (v << 8) | p[i];
    return v;
}

static inline void mdf_put_le(uint8_t *p, uint64_t v, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; i++, v >>= 8)
        p[i] = (uint8_t)v;
}

static inline uint64_t mdf_align8(uint64_t v)
{
    return (v + 7u) & ~(uint64_t)7u;
}

char *mdf_strdup(const char *text);

/* ---- errors and log (mdf_log.c) ----------------------------------------- */

/* Records the failure as the thread's last error and logs it at the level. */
void mdf_fail(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void mdf_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* Puts a formatted context in front of the last error and logs the result. */
void mdf_fail_context(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* A heap copy of a formatted text (for errors kept on a channel or group). */
char *mdf_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* ---- byte source of a file being read (mdf_blocks.c) ------------------- */

typedef struct {
    int fd;             /* -1 when reading from memory */
    const uint8_t *mem; /* the whole file when reading from memory */
    uint64_t size;
} MdfSource;

/* Reads length bytes at offset; 0 on success, else the last error is set. */
int mdf_source_read(const MdfSource *src, uint64_t offset, void *dst, size_t length);

/* A block as read: its header, links and (the first part of) its data. */
typedef struct {
    char id[5];
    uint64_t offset;
    uint64_t length;
    uint64_t linkCount;
    uint64_t *links;
    uint8_t *data;       /* the first dataRead bytes of the data section */
    uint64_t dataLength; /* length of the whole data section */
    uint64_t dataRead;
} MdfBlock;

/* Reads the block at offset, which must carry the id ("DG", "CN", ...; null
 * for any), at least minLinks links and minData bytes of data; reads at most
 * maxData bytes of its data. 0 on success, else the last error is set. */
int mdf_block_read(const MdfSource *src, uint64_t offset, const char *id, uint64_t minLinks,
                   uint64_t minData, uint64_t maxData, MdfBlock *block);
void mdf_block_free(MdfBlock *block);
/* The link at index, or 0 when the block has fewer links. */
uint64_t mdf_block_link(const MdfBlock *block, uint64_t index);
/* The text of a TX block (null-terminated copy); null with the last error set
 * on failure. */
char *mdf_read_text(const MdfSource *src, uint64_t offset);

/* Set of block offsets already visited, to refuse link cycles. */
typedef struct {
    uint64_t *slots;
    size_t capacity;
    size_t count;
} MdfVisited;

/* 0 when offset is new (and now recorded), 1 when it was seen, -1 when out of
 * memory. */
int mdf_visit(MdfVisited *visited, uint64_t offset);
void mdf_visited_free(MdfVisited *visited);

/* ---- conversions (mdf_convert.c) ---------------------------------------- */

typedef struct {
    int type;         /* MDF_CC_ */
    double *values;   /* cc_val */
    uint32_t count;
    int integerInput; /* raw values are integers (ranges include their upper end) */
} MdfConversion;

/* Reads the conversion at offset (0: identity). On failure returns a heap
 * text telling why the channel cannot be read, else null. */
char *mdf_conversion_read(const MdfSource *src, uint64_t offset, int integerInput,
                          MdfConversion *conversion);
void mdf_conversion_apply(const MdfConversion *conversion, double *values, size_t count);
void mdf_conversion_free(MdfConversion *conversion);

/* ---- handles ------------------------------------------------------------- */

typedef enum { MDF_MODE_READ, MDF_MODE_WRITE } MdfMode;

/* What a channel is in a file being read. */
typedef struct {
    uint8_t cnType;
    uint8_t syncType;
    uint8_t dataType;
    uint8_t bitOffset;
    uint32_t byteOffset;
    uint32_t bitCount;
    uint32_t flags;
    uint32_t invalBitPos;
    MdfConversion conversion;
    char *error; /* why the channel cannot be read; null when it can */
} MdfReadChannel;

/* What a channel is in a file being written. */
typedef struct {
    int dataType;       /* MDF_DATA_ */
    uint32_t recordOffset;
    uint32_t size;
    double value;
    int valueSet;       /* set since the last record (master channel) */
    uint64_t blockOffset;
} MdfWriteChannel;

struct _TMdfChannel {
    _TMdfChannelGroup *group;
    char *name;
    int kind; /* MDF_CHANNEL_ */
    MdfReadChannel rd;
    MdfWriteChannel wr;
};

struct _TMdfChannelGroup {
    _TMdfDataGroup *dataGroup;
    _TMdfChannel **channels;
    int channelCount;
    int channelCapacity;
    uint64_t cycleCount;
    uint32_t dataBytes;
    uint32_t invalBytes;
    uint16_t flags;
    _TMdfChannel *master; /* the time master channel, or null */
    /* writing */
    uint64_t blockOffset;
    uint32_t recordLength;
    uint8_t *chunk;       /* records not yet written to the file */
    size_t chunkUsed;
    size_t chunkCapacity;
};

/* One block holding part of a data group's records. */
typedef struct {
    uint64_t blockOffset;
    uint64_t dataOffset; /* file offset of the stored bytes */
    uint64_t storedLength;
    uint64_t length;     /* bytes it yields */
    int zipped;
    uint8_t zipType;
    uint32_t zipParameter;
} MdfFragment;

struct _TMdfDataGroup {
    _TMdfFile *file;
    _TMdfChannelGroup **groups;
    int groupCount;
    int groupCapacity;
    uint8_t recordIdSize;
    MdfFragment *fragments;
    int fragmentCount;
    int fragmentCapacity;
    uint64_t dataLength;   /* bytes all fragments yield */
    uint8_t *records;      /* the records once read */
    int loaded;
    char *error;           /* why the group cannot be read; null when it can */
    /* writing */
    uint64_t blockOffset;
};

typedef struct MdfWriter MdfWriter;

struct _TMdfFile {
    MdfMode mode;
    MdfSource src;
    char *path;
    _TMdfDataGroup **groups;
    int groupCount;
    int groupCapacity;
    uint16_t unfinishedFlags;
    int unfinished;
    uint64_t startTime; /* nanoseconds since 1970 UTC */
    MdfWriter *writer;
    /* reading: buffers kept for every channel read of the file */
    uint8_t *sweep;        /* a block of records */
    size_t sweepCapacity;
    uint8_t *inflated;     /* a DZ block, inflated */
    size_t inflatedCapacity;
};

/* Makes room for one more element: returns the (possibly moved) array, or
 * null when out of memory (the old array stays valid). */
void *mdf_grow(void *array, size_t elementSize, int count, int *capacity);

/* Appends item to array (a pointer to its first element); result becomes 0,
 * or -1 when out of memory. */
#define MDF_PUSH(array, count, capacity, item, result)                              \
    do {                                                                            \
        void *grown_ = mdf_grow((array), sizeof *(array), (count), &(capacity));    \
        if (grown_) {                                                               \
            (array) = grown_;                                                       \
            (array)[(count)++] = (item);                                            \
            (result) = 0;                                                           \
        } else {                                                                    \
            (result) = -1;                                                          \
        }                                                                           \
    } while (0)

/* Handles (mdf_handles.c): null with the last error set when out of memory.
 * A channel takes over name (also when it fails). */
_TMdfDataGroup *mdf_add_data_group(_TMdfFile *file);
_TMdfChannelGroup *mdf_add_channel_group(_TMdfDataGroup *dataGroup);
_TMdfChannel *mdf_add_channel(_TMdfChannelGroup *group, char *name);

/* Reader (mdf_reader.c, mdf_data.c, mdf_sweep.c). */
_TMdfFile *mdf_open_source(const MdfSource *src, const char *path);
int mdf_group_load(_TMdfDataGroup *group);
/* Bytes of one record of a group that can be read (record id, data,
 * invalidation bytes). */
uint64_t mdf_record_length(const _TMdfDataGroup *group);
/* Inflates the first `want` bytes of one DZ block's records into out (the
 * whole block when want is its length or more), taking no memory the size
 * of the block (mdf_inflate.c). */
int mdf_inflate_fragment(const MdfSource *src, const MdfFragment *fragment, uint8_t *out, uint64_t want);
/* Raw values of n records from record index `first` on; records points at
 * the first one's data bytes (past its record id), stride apart. */
void mdf_decode_records(const MdfReadChannel *rd, const uint8_t *records, uint64_t stride, uint64_t first,
                        uint64_t n, double *out);
/* NaN for the samples the record's invalidation bits mark. */
void mdf_apply_invalidation(const MdfReadChannel *rd, const uint8_t *invalBytes, uint64_t stride, uint64_t n,
                            double *out);
int mdf_channel_read(_TMdfChannel *channel, double *buffer, int64_t capacity, int64_t *count);
/* Helpers making the pages of a large read's arrays ready while it decodes
 * (mdf_prefault.c): null when the read is small or no helper can run.
 * finish stops and joins them; both take null. */
typedef struct MdfPrefault MdfPrefault;
MdfPrefault *mdf_prefault_start(double *const *buffers, const int64_t *counts, int channelCount, uint64_t n);
void mdf_prefault_finish(MdfPrefault *job);
/* Releases a file handle and everything obtained through it. */
void mdf_file_free(_TMdfFile *file);

/* Writer (mdf_writer.c). */
int mdf_writer_close(_TMdfFile *file);

/* Opens a file image held in memory (used by the fuzz target). */
_TMdfFile *mdf_open_memory(const uint8_t *data, size_t size);

#endif
