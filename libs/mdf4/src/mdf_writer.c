/* Writing an MDF 4.10 file: one sorted channel group per data group, a time
 * master channel in seconds per group, records appended in chunks.
 *
 * The file is written under a temporary name beside its target. While the
 * measurement runs it says "UnFinMF ", and after every chunk it is a
 * consistent file of the records written so far (each group's first data
 * block and record count are kept up to date), so what a crash leaves behind
 * can still be read. Finalising lists every group's data blocks, stores the
 * record counts, says "MDF     " and renames the file to its target. */
#include "mdf_internal.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Records of a group collected before they go to the file. */
#define MDF_WRITE_CHUNK (1024u * 1024u)
/* The value must stay exactly eight bytes, five letters and three blanks here, because it is
   copied and compared with a fixed length of 8. is_writer_temporary also recognises a finished
   temporary file by it, so files left under an old value are no longer removed once it changes. */
#define MDF_PROGRAM_ID "Kelta   "
#define MDF_TOOL_VERSION "0.1"

/* The values are bit positions for IN and expect_state. A file moves from defining to initialised,
   started, stopped and finalised. Finalising is also accepted straight from initialised or
   started. No call here allows MDF_WRITE_FAILED, so a file in that state can only be closed. */
typedef enum {
    MDF_WRITE_DEFINING,
    MDF_WRITE_INITIALISED,
    MDF_WRITE_STARTED,
    MDF_WRITE_STOPPED,
    MDF_WRITE_FINALISED,
    MDF_WRITE_FAILED
} MdfWriteState;

/* Belongs to one file handle opened for writing. mdfCreateFile allocates it and mdf_writer_close
   frees it together with tempPath. */
struct MdfWriter {
    int fd;
    char *tempPath;
    MdfWriteState state;
    uint64_t startTime;
    uint64_t stopTime;
    /* Records can leave this at any byte, so a new block begins at the next multiple of 8, while
       more records for the open group go exactly here. */
    uint64_t end;                /* end of the file */
    /* Null until the first flush and again after a data list is written. While it names a group,
       that group's records can be appended and its block length raised. Any other group has to
       begin a block of its own. */
    _TMdfDataGroup *openGroup;   /* whose data block is the last block of the file */
};

/* The text completes the message of expect_state and the warning of mdf_writer_close, so each one
   reads as a reason after a colon or in brackets. */
static const char *state_name(MdfWriteState state)
{
    switch (state) {
    case MDF_WRITE_DEFINING: return "the layout is being defined";
    case MDF_WRITE_INITIALISED: return "the measurement is initialised but not started";
    case MDF_WRITE_STARTED: return "the measurement is running";
    case MDF_WRITE_STOPPED: return "the measurement is stopped";
    case MDF_WRITE_FINALISED: return "the file is finalised";
    default: return "an earlier write failed";
    }
}

/* The writer of a file handle, or null with the last error set. */
static MdfWriter *writer_of(_TMdfFile *file, const char *call)
{
    if (!file || file->mode != MDF_MODE_WRITE) {
        mdf_fail(MDF_LOG_ERROR, "%s: %s", call, file ? "the file is open for reading" : "a null file handle");
        return NULL;
    }
    /* Callers test this result before they call expect_state, which reads file->writer without a
       check of its own. */
    return file->writer;
}

/* Here allowed is a set of states, one bit each. With the state MDF_WRITE_STARTED, which is 2, the
   bit tested is 1 << 2 = 4, so a call that passes IN(MDF_WRITE_STARTED) goes on. */
static int expect_state(_TMdfFile *file, const char *call, int allowed)
{
    MdfWriteState state = file->writer->state;
    if (allowed & (1 << state))
        return 0;
    mdf_fail(MDF_LOG_ERROR, "%s %s: %s", call, file->path, state_name(state));
    return -1;
}

/* States are combined with |. Finalising allows 1, 2 and 3, which gives 2 | 4 | 8 = 14. */
#define IN(state) (1 << (state))

/* ---- file output ---------------------------------------------------------- */

static int write_at(_TMdfFile *file, uint64_t offset, const void *data, size_t length)
{
    const uint8_t *p = data;
    /* pwrite may take fewer bytes than asked, so the loop goes on with the rest. It writes at a
       given offset and leaves the file position alone, which lets links, lengths and counts be
       patched in earlier blocks between appends. */
    while (length > 0) {
        ssize_t n = pwrite(file->writer->fd, p, length, (off_t)offset);
        if (n < 0 && errno == EINTR)
            continue;
        /* A result of 0 counts as a failure too, since repeating it could loop for ever. The state
           set here makes later calls that check the state refuse the file, so callers just pass -1
           on. */
        if (n <= 0) {
            file->writer->state = MDF_WRITE_FAILED;
            mdf_fail(MDF_LOG_ERROR, "writing %s failed: %s", file->writer->tempPath,
                     n < 0 ? strerror(errno) : "nothing written");
            return -1;
        }
        p += n;
        offset += (uint64_t)n;
        length -= (size_t)n;
    }
    return 0;
}

/* Hands the records just written to the disk now, while the next ones are
 * collected, so that the sync of the finished file waits only for the last
 * of them (and the page cache does not fill with the whole file first). A
 * file system that cannot do it leaves everything to that sync. */
static void start_writeback(MdfWriter *w, uint64_t offset, size_t length)
{
#ifdef SYNC_FILE_RANGE_WRITE
    (void)sync_file_range(w->fd, (off_t)offset, (off_t)length, SYNC_FILE_RANGE_WRITE);
#else
    (void)w;
    (void)offset;
    (void)length;
#endif
}

static int write_u64(_TMdfFile *file, uint64_t offset, uint64_t value)
{
    uint8_t bytes[8];
    mdf_put_le(bytes, value, 8);
    return write_at(file, offset, bytes, sizeof bytes);
}

/* Offsets of fields inside the blocks written here. */
static uint64_t link_at(uint64_t block, unsigned index)
{
    /* Links are 8 bytes each and follow the block header directly. Index 2 of a data group block,
       16 bytes after its header, is the link to its data, which flush_group and write_data_list
       fill in. */
    return block + MDF_HEADER_SIZE + 8u * index;
}
/* The start time is the first data field after the links of the header block. It must match the
   place where write_layout puts the provisional time, because mdfStartMeasurement overwrites that
   one. */
#define MDF_HD_START_TIME (MDF_HD_OFFSET + MDF_HEADER_SIZE + 8u * MDF_HD_LINKS)
/* The record count lies 8 bytes into the data part of the channel group block. The zeroed image of
   write_layout leaves it 0 until flush_group or finalising stores a number. */
#define MDF_CG_CYCLES(cg) ((cg) + MDF_HEADER_SIZE + 8u * MDF_CG_LINKS + 8u)

/* ---- creating the layout ------------------------------------------------- */

/* Whether text is well-formed UTF-8 (other tools expect it in names). */
static int is_utf8(const unsigned char *s)
{
    while (*s) {
        /* n is the number of continuation bytes that the lead byte announces, and 4 marks a byte
           that cannot lead, such as a stray 0x80. The leads 0xC0 and 0xC1 are refused as well,
           since they could only encode ASCII in two bytes. */
        unsigned n = *s < 0x80 ? 0 : (*s & 0xE0) == 0xC0 ? 1 : (*s & 0xF0) == 0xE0 ? 2 : (*s & 0xF8) == 0xF0 ? 3 : 4;
        if (n == 4 || (n == 1 && *s < 0xC2))
            return 0;
        /* The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for n of 1, 2 or 3.
           For the bytes C3 A9, cp starts as 3 and becomes 3 << 6 | 0x29 = 0xE9. */
        unsigned cp = n == 0 ? *s : *s & (0x3Fu >> n);
        for (unsigned i = 1; i <= n; i++) {
            /* The terminating zero fails this test too, so a sequence cut off by the end of the
               text is refused before anything behind it is read. */
            if ((s[i] & 0xC0) != 0x80)
                return 0;
            cp = (cp << 6) | (s[i] & 0x3Fu);
        }
        /* Refuses code points written with more bytes than they need, the surrogates D800 to DFFF,
           and values above 10FFFF. E0 80 80, for example, decodes to 0 and is below 0x800. */
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return 0;
        s += n + 1;
    }
    return 1;
}

/* ---- temporary files of earlier writers ---------------------------------- */

/* The folder of a path, to be freed; "." for a bare name. */
static char *folder_of(const char *path)
{
    /* For "/x" the slash is the first character and one byte is kept, which gives "/"; "a/b" gives
       "a". The result is null when memory runs out, so callers test it. */
    const char *slash = strrchr(path, '/');
    return slash ? strndup(path, slash == path ? 1 : (size_t)(slash - path)) : mdf_strdup(".");
}

/* The writer's process id in a temporary name "<target>.<pid>-<n>.tmp", or -1. */
static long temporary_owner(const char *name)
{
    /* The name is read from its end, because the target's own name may contain dots, dashes and
       digits. In "a.mf4.1234-0.tmp" the counter is "0" and the process id before the dash is 1234.
       The shortest match, "x.1-0.tmp", has 9 characters. */
    size_t length = strlen(name);
    if (length < 9 || strcmp(name + length - 4, ".tmp") != 0)
        return -1;
    const char *counterEnd = name + length - 4;
    const char *counter = counterEnd;
    while (counter > name && isdigit((unsigned char)counter[-1]))
        counter--;
    if (counter == counterEnd || counter - name < 3 || counter[-1] != '-')
        return -1;
    const char *pidEnd = counter - 1;
    const char *pid = pidEnd;
    while (pid > name && isdigit((unsigned char)pid[-1]))
        pid--;
    /* At least one character of a target name must stand before the dot. No more than nine digits
       are taken, so the number fits a 32-bit long; strtol then stops at the dash. */
    if (pid == pidEnd || pid - name < 2 || pid[-1] != '.' || pidEnd - pid > 9)
        return -1;
    return strtol(pid, NULL, 10);
}

/* Whether no process of that id runs any more (a process of another user
 * that runs still counts as running). */
static int process_gone(long pid)
{
    /* Signal 0 is not delivered and only asks whether the process exists. The id must be positive,
       as kill takes 0 and negative numbers for groups of processes. */
    return pid > 0 && pid <= INT_MAX && kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}

/* Whether a file in the folder is a temporary file of this writer: empty
 * (its writer died before the header), saying "UnFinMF " (died while
 * writing), or finished by this writer ("MDF     " and its program id: died
 * between finishing the file and putting it in place). */
static int is_writer_temporary(int folder, const char *name)
{
    /* With O_NOFOLLOW a symbolic link is not opened in place of the file itself, and with
       O_NONBLOCK opening a named pipe does not wait for a writer. Anything that is not a regular
       file is then turned down by the fstat test. */
    int fd = openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct stat st;
    char id[24];
    int ours = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (st.st_size == 0) {
            ours = 1;
        } else {
            ssize_t n = read(fd, id, sizeof id);
            /* For an unfinished file the first 8 bytes are enough. A finished one needs all 24:
               the program id in bytes 16 to 23 tells this writer's files from MDF files written by
               other tools. */
            ours = (n >= 8 && memcmp(id, "UnFinMF ", 8) == 0)
                   || (n == (ssize_t)sizeof id && memcmp(id, "MDF     ", 8) == 0 && memcmp(id + 16, MDF_PROGRAM_ID, 8) == 0);
        }
    }
    close(fd);
    return ours;
}

/* Removes what writers that died (a crash, a kill) left in the folder of
 * `path`: their temporary files are never put in place by anyone, finished
 * or not. Files of running writers, of this process and anything that is
 * not a temporary file of this writer stay. */
static void remove_stale_temporaries(const char *path)
{
    char *folder = folder_of(path);
    DIR *dir = folder ? opendir(folder) : NULL;
    /* Cleaning up is optional, so a folder that cannot be opened is passed over silently. If it
       does not exist, creating the temporary file fails afterwards and reports it. */
    if (!dir) {
        free(folder);
        return;
    }
    const long self = (long)getpid();
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        const long owner = temporary_owner(entry->d_name);
        /* The tests run from cheap to costly, and a file is opened only when its name fits and its
           process is gone. The target part of the name is not compared, so leftovers of other
           targets in this folder are removed as well. */
        if (owner < 0 || owner == self || !process_gone(owner) || !is_writer_temporary(dirfd(dir), entry->d_name))
            continue;
        if (unlinkat(dirfd(dir), entry->d_name, 0) == 0)
            mdf_log(MDF_LOG_INFO, "removed %s/%s, left by process %ld", folder, entry->d_name, owner);
        else
            mdf_log(MDF_LOG_WARNING, "cannot remove %s/%s, left by process %ld: %s", folder, entry->d_name, owner,
                    strerror(errno));
    }
    closedir(dir);
    free(folder);
}

/* A file already at path keeps its content while the new one is written, because the data goes to
   a temporary file and finalising renames that over it. The handle returned must be given back
   through mdf_writer_close, which also ends a file that was not finalised. */
_TMdfFile *mdfCreateFile(const char *path)
{
    if (!path || !*path) {
        mdf_fail(MDF_LOG_ERROR, "cannot create an MDF file: no path given");
        return NULL;
    }
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        mdf_fail(MDF_LOG_ERROR, "cannot create %s: a folder or device of that name exists", path);
        return NULL;
    }
    remove_stale_temporaries(path);
    _TMdfFile *file = calloc(1, sizeof *file);
    MdfWriter *writer = calloc(1, sizeof *writer);
    /* The extra 48 bytes hold the suffix at its longest: a dot, 20 characters of process id, a
       dash, 10 digits of counter, ".tmp" and the terminator make 37. */
    size_t tempSize = strlen(path) + 48;
    char *tempPath = malloc(tempSize);
    int fd = -1;
    if (file && writer && tempPath && (file->path = mdf_strdup(path))) {
        /* Shared by all files of the process and atomic, so files created for one target in
           several threads get different names. */
        static _Atomic unsigned counter;
        /* The loop runs only while errno is EEXIST, so it is set here to let the first attempt
           through. A name that is taken leads to the next counter value, up to 100 times, and any
           other error ends the loop and is reported. */
        errno = EEXIST;
        for (int attempt = 0; attempt < 100 && fd < 0 && errno == EEXIST; attempt++) {
            snprintf(tempPath, tempSize, "%s.%ld-%u.tmp", path, (long)getpid(), counter++);
            fd = open(tempPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        }
        if (fd < 0)
            mdf_fail(MDF_LOG_ERROR, "cannot create %s (as %s): %s", path, tempPath, strerror(errno));
    } else {
        mdf_fail(MDF_LOG_ERROR, "cannot create %s: out of memory", path);
    }
    /* Both kinds of failure end here, with any of the allocations possibly null. That is harmless
       for free, but file->path can be read only when file exists. */
    if (fd < 0) {
        if (file)
            free(file->path);
        free(file);
        free(writer);
        free(tempPath);
        return NULL;
    }
    file->mode = MDF_MODE_WRITE;
    /* The zero left by calloc would be a valid descriptor number, so -1 marks that there is no
       source to read from. */
    file->src.fd = -1;
    file->writer = writer;
    writer->fd = fd;
    writer->tempPath = tempPath;
    writer->state = MDF_WRITE_DEFINING;
    mdf_log(MDF_LOG_INFO, "writing %s", path);
    return file;
}

_TMdfDataGroup *mdfCreateDataGroup(_TMdfFile *file)
{
    /* Groups and channels can be added only before mdfInitMeasurement, which fixes every block's
       place in the file and every channel's place in the record. */
    if (!writer_of(file, "create data group") || expect_state(file, "create data group in", IN(MDF_WRITE_DEFINING)))
        return NULL;
    _TMdfDataGroup *group = mdf_add_data_group(file);
    if (!group)
        mdf_fail_context(MDF_LOG_ERROR, "create data group");
    return group;
}

_TMdfChannelGroup *mdfCreateChannelGroup(_TMdfDataGroup *dataGroup)
{
    if (!dataGroup || !writer_of(dataGroup->file, "create channel group")
        || expect_state(dataGroup->file, "create channel group in", IN(MDF_WRITE_DEFINING)))
        return NULL;
    if (dataGroup->groupCount > 0) {
        /* Sorted files, which every reader handles: one time base per data group. */
        mdf_fail(MDF_LOG_ERROR, "create channel group: a data group holds one channel group; "
                                "create a data group for each");
        return NULL;
    }
    _TMdfChannelGroup *group = mdf_add_channel_group(dataGroup);
    if (!group)
        mdf_fail_context(MDF_LOG_ERROR, "create channel group");
    return group;
}

static uint32_t size_of_type(int dataType)
{
    return dataType == MDF_DATA_FLOAT64 ? 8u : 4u;
}

static _TMdfChannel *new_channel(_TMdfChannelGroup *group, const char *name, int dataType)
{
    char *copy = mdf_strdup(name);
    _TMdfChannel *channel = copy ? mdf_add_channel(group, copy) : NULL;
    if (!channel) {
        mdf_fail(MDF_LOG_ERROR, "create channel \"%s\": out of memory", name);
        return NULL;
    }
    channel->wr.dataType = dataType;
    channel->wr.size = size_of_type(dataType);
    /* A record saved before a float channel got its first value holds NaN there, which cannot be
       taken for a measurement. Integers have no such value and start at 0. The comparison needs
       the float types to be numbered after the integer types. */
    channel->wr.value = dataType >= MDF_DATA_FLOAT32 ? NAN : 0.0;
    return channel;
}

_TMdfChannel *mdfCreateChannel(_TMdfChannelGroup *channelGroup, const char *name, int dataType)
{
    if (!channelGroup || !writer_of(channelGroup->dataGroup->file, "create channel")
        || expect_state(channelGroup->dataGroup->file, "create channel in", IN(MDF_WRITE_DEFINING)))
        return NULL;
    if (!name || !*name || !is_utf8((const unsigned char *)name)) {
        mdf_fail(MDF_LOG_ERROR, "create channel: the name is %s", !name || !*name ? "empty" : "not UTF-8 text");
        return NULL;
    }
    /* This range also protects put_channel, which uses the data type as an index into a table of
       four entries. */
    if (dataType < MDF_DATA_UINT32 || dataType > MDF_DATA_FLOAT64) {
        mdf_fail(MDF_LOG_ERROR, "create channel \"%s\": data type %d is unknown", name, dataType);
        return NULL;
    }
    return new_channel(channelGroup, name, dataType);
}

/* Keeps group->master and the channel's kind in step: at most one channel of a group is the
   master. Setting the same master twice is accepted, but another channel can take over only after
   the first was set back to MDF_CHANNEL_VALUE. A group without a master gets one in
   prepare_groups. */
int mdfSetChannelType(_TMdfChannel *channel, int channelType)
{
    if (!channel || !writer_of(channel->group->dataGroup->file, "set channel type")
        || expect_state(channel->group->dataGroup->file, "set channel type in", IN(MDF_WRITE_DEFINING)))
        return -1;
    _TMdfChannelGroup *group = channel->group;
    if (channelType == MDF_CHANNEL_VALUE) {
        if (group->master == channel)
            group->master = NULL;
        channel->kind = MDF_CHANNEL_VALUE;
        return 0;
    }
    if (channelType != MDF_CHANNEL_MASTER) {
        mdf_fail(MDF_LOG_ERROR, "set channel type of \"%s\": type %d is unknown", channel->name, channelType);
        return -1;
    }
    if (channel->wr.dataType < MDF_DATA_FLOAT32) {
        mdf_fail(MDF_LOG_ERROR, "set channel type of \"%s\": a master channel holds seconds as a float",
                 channel->name);
        return -1;
    }
    if (group->master && group->master != channel) {
        mdf_fail(MDF_LOG_ERROR, "set channel type of \"%s\": the group's master channel is \"%s\"",
                 channel->name, group->master->name);
        return -1;
    }
    group->master = channel;
    channel->kind = MDF_CHANNEL_MASTER;
    return 0;
}

/* ---- writing the layout --------------------------------------------------- */

static const char *fh_comment(void)
{
    /* write_layout calls this once to reserve the space and once to fill it, so the text must be
       the same both times. */
    return "<FHcomment xmlns=\"http://www.asam.net/mdf/v4\"><TX>created</TX>"
           "<tool_id>KeltaStudio</tool_id><tool_vendor>KeltaStudio</tool_vendor>"
           "<tool_version>" MDF_TOOL_VERSION "</tool_version></FHcomment>";
}

static uint64_t text_block_size(const char *text)
{
    /* The terminator is counted before rounding up to a multiple of 8: "s" needs 2 bytes and takes
       8 after the header, while a text of 8 characters needs 9 and takes 16. */
    return MDF_HEADER_SIZE + mdf_align8(strlen(text) + 1);
}

static uint64_t block_size(unsigned links, unsigned data)
{
    return MDF_HEADER_SIZE + 8u * links + data;
}

/* Gives every group a master channel and lays out the records. */
static int prepare_groups(_TMdfFile *file)
{
    for (int g = 0; g < file->groupCount; g++) {
        for (int c = 0; c < file->groups[g]->groupCount; c++) {
            _TMdfChannelGroup *cg = file->groups[g]->groups[c];
            if (!cg->master) {
                /* The record time stamps must reach the file. */
                _TMdfChannel *time = new_channel(cg, "time", MDF_DATA_FLOAT64);
                if (!time)
                    return -1;
                /* new_channel appended the time channel, so the others are moved up by one, over
                   its old place, to free index 0. The time then comes first both in the file's
                   channel list and in the record. */
                memmove(cg->channels + 1, cg->channels, (size_t)(cg->channelCount - 1) * sizeof *cg->channels);
                cg->channels[0] = time;
                time->kind = MDF_CHANNEL_MASTER;
                cg->master = time;
            }
            /* Fields follow each other without padding. A float64 time, a uint32 and a float64 get
               the offsets 0, 8 and 12 and a record of 20 bytes. Fields may therefore be unaligned,
               which put_value handles by writing bytes. */
            uint32_t offset = 0;
            for (int i = 0; i < cg->channelCount; i++) {
                cg->channels[i]->wr.recordOffset = offset;
                offset += cg->channels[i]->wr.size;
            }
            cg->recordLength = offset;
            /* The buffer holds whole records: 1048576 / 20 gives 52428 records, or 1048560 bytes.
               A record longer than the chunk size still gets room for one. The division cannot be
               by zero, because every group has a master channel by now. */
            uint32_t records = MDF_WRITE_CHUNK / offset ? MDF_WRITE_CHUNK / offset : 1;
            cg->chunkCapacity = (size_t)records * offset;
            cg->chunk = malloc(cg->chunkCapacity);
            if (!cg->chunk) {
                mdf_fail(MDF_LOG_ERROR, "initialise %s: out of memory", file->path);
                return -1;
            }
        }
    }
    return 0;
}

/* The length counts the header itself. The four bytes after the id are not written, so the image
   must be zeroed beforehand. */
static uint8_t *put_header(uint8_t *image, uint64_t offset, const char *id, uint64_t length, uint64_t links)
{
    uint8_t *b = image + offset;
    memcpy(b, "##", 2);
    memcpy(b + 2, id, 2);
    mdf_put_le(b + 8, length, 8);
    mdf_put_le(b + 16, links, 8);
    return b + MDF_HEADER_SIZE; /* the links */
}

static void put_text(uint8_t *image, uint64_t offset, const char *id, const char *text)
{
    uint8_t *d = put_header(image, offset, id, text_block_size(text), 0);
    memcpy(d, text, strlen(text)); /* the rest is zero */
}

static uint64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

/* Bytes not set here must already be zero, as they are in both callers' buffers. The version
   stands there twice, as text and as the number 410. */
static void put_identification(uint8_t *id, int finished)
{
    memcpy(id, finished ? "MDF     " : "UnFinMF ", 8);
    memcpy(id + 8, "4.10    ", 8);
    memcpy(id + 16, MDF_PROGRAM_ID, 8);
    mdf_put_le(id + 28, 410, 2);
}

/* Channel block followed by its name (and unit) text blocks. */
static uint64_t put_channel(uint8_t *image, uint64_t at, const _TMdfChannel *channel, uint64_t next)
{
    /* Indexed by the channel's data type, so the entries must keep the order of the MDF_DATA_
       constants. */
    static const uint8_t cnDataType[] = { MDF_DT_UINT_LE, MDF_DT_INT_LE, MDF_DT_FLOAT_LE, MDF_DT_FLOAT_LE };
    int master = channel->kind == MDF_CHANNEL_MASTER;
    uint64_t nameAt = at + block_size(MDF_CN_LINKS, MDF_CN_DATA);
    uint64_t unitAt = nameAt + text_block_size(channel->name);
    uint8_t *l = put_header(image, at, "CN", block_size(MDF_CN_LINKS, MDF_CN_DATA), MDF_CN_LINKS);
    /* The byte offsets 0, 16 and 48 are links 0, 2 and 6: next channel, name and unit. A link of 0
       means there is none, which is how the last channel and channels without a unit are written. */
    mdf_put_le(l + 0, next, 8);
    mdf_put_le(l + 16, nameAt, 8);
    mdf_put_le(l + 48, master ? unitAt : 0, 8);
    uint8_t *d = l + 8u * MDF_CN_LINKS;
    d[0] = master ? MDF_CN_MASTER : MDF_CN_FIXED;
    d[1] = master ? MDF_SYNC_TIME : MDF_SYNC_NONE;
    d[2] = cnDataType[channel->wr.dataType];
    mdf_put_le(d + 4, channel->wr.recordOffset, 4);
    /* The block gives the size in bits, so 4 bytes are stored as 32. */
    mdf_put_le(d + 8, channel->wr.size * 8u, 4);
    put_text(image, nameAt, "TX", channel->name);
    if (master)
        put_text(image, unitAt, "TX", "s");
    return unitAt + (master ? text_block_size("s") : 0);
}

static uint64_t channel_blocks_size(const _TMdfChannel *channel)
{
    /* Must add up to exactly what put_channel writes, since write_layout places the next block
       right behind this size. */
    return block_size(MDF_CN_LINKS, MDF_CN_DATA) + text_block_size(channel->name)
           + (channel->kind == MDF_CHANNEL_MASTER ? text_block_size("s") : 0);
}

/* Every block before the data: identification, header, history, groups and
 * channels, laid out one after another. */
static int write_layout(_TMdfFile *file)
{
    /* Works in two passes. The first gives each block its offset, and the second fills the image,
       because blocks link forward to others whose place must be known by then. The offsets stay in
       the group structures, where later patches of data links and record counts find them. */
    uint64_t fhAt = MDF_HD_OFFSET + block_size(MDF_HD_LINKS, MDF_HD_DATA);
    uint64_t mdAt = fhAt + block_size(MDF_FH_LINKS, MDF_FH_DATA);
    uint64_t size = mdAt + text_block_size(fh_comment());
    for (int g = 0; g < file->groupCount; g++) {
        _TMdfDataGroup *dg = file->groups[g];
        dg->blockOffset = size;
        size += block_size(MDF_DG_LINKS, MDF_DG_DATA);
        for (int c = 0; c < dg->groupCount; c++) {
            _TMdfChannelGroup *cg = dg->groups[c];
            cg->blockOffset = size;
            size += block_size(MDF_CG_LINKS, MDF_CG_DATA);
            for (int i = 0; i < cg->channelCount; i++) {
                cg->channels[i]->wr.blockOffset = size;
                size += channel_blocks_size(cg->channels[i]);
            }
        }
    }
    /* Zeroed memory supplies the null links, the record counts of 0, the padding and the
       terminators that the code below does not write. */
    uint8_t *image = calloc(1, (size_t)size);
    if (!image) {
        mdf_fail(MDF_LOG_ERROR, "initialise %s: out of memory", file->path);
        return -1;
    }
    put_identification(image, 0);
    uint8_t *l = put_header(image, MDF_HD_OFFSET, "HD", block_size(MDF_HD_LINKS, MDF_HD_DATA), MDF_HD_LINKS);
    mdf_put_le(l + 0, file->groupCount ? file->groups[0]->blockOffset : 0, 8);
    mdf_put_le(l + 8, fhAt, 8);
    /* The start time until the measurement starts. */
    file->startTime = now_ns();
    mdf_put_le(l + 8u * MDF_HD_LINKS, file->startTime, 8);
    l = put_header(image, fhAt, "FH", block_size(MDF_FH_LINKS, MDF_FH_DATA), MDF_FH_LINKS);
    mdf_put_le(l + 8, mdAt, 8);
    mdf_put_le(l + 8u * MDF_FH_LINKS, now_ns(), 8);
    put_text(image, mdAt, "MD", fh_comment());
    for (int g = 0; g < file->groupCount; g++) {
        _TMdfDataGroup *dg = file->groups[g];
        l = put_header(image, dg->blockOffset, "DG", block_size(MDF_DG_LINKS, MDF_DG_DATA), MDF_DG_LINKS);
        mdf_put_le(l + 0, g + 1 < file->groupCount ? file->groups[g + 1]->blockOffset : 0, 8);
        mdf_put_le(l + 8, dg->groupCount ? dg->groups[0]->blockOffset : 0, 8);
        for (int c = 0; c < dg->groupCount; c++) {
            _TMdfChannelGroup *cg = dg->groups[c];
            l = put_header(image, cg->blockOffset, "CG", block_size(MDF_CG_LINKS, MDF_CG_DATA), MDF_CG_LINKS);
            mdf_put_le(l + 8, cg->channelCount ? cg->channels[0]->wr.blockOffset : 0, 8);
            uint8_t *d = l + 8u * MDF_CG_LINKS;
            mdf_put_le(d + 24, cg->recordLength, 4);
            for (int i = 0; i < cg->channelCount; i++) {
                uint64_t next = i + 1 < cg->channelCount ? cg->channels[i + 1]->wr.blockOffset : 0;
                put_channel(image, cg->channels[i]->wr.blockOffset, cg->channels[i], next);
            }
        }
    }
    int result = write_at(file, 0, image, (size_t)size);
    free(image);
    file->writer->end = size;
    return result;
}

int mdfInitMeasurement(_TMdfFile *file)
{
    if (!writer_of(file, "initialise measurement")
        || expect_state(file, "initialise measurement of", IN(MDF_WRITE_DEFINING)))
        return -1;
    if (prepare_groups(file) != 0 || write_layout(file) != 0) {
        /* prepare_groups reports a failure without changing the state. Setting it here rules out a
           second attempt on groups that are already partly prepared. */
        file->writer->state = MDF_WRITE_FAILED;
        return -1;
    }
    file->writer->state = MDF_WRITE_INITIALISED;
    return 0;
}

int mdfStartMeasurement(_TMdfFile *file, uint64_t startTime)
{
    if (!writer_of(file, "start measurement")
        || expect_state(file, "start measurement of", IN(MDF_WRITE_INITIALISED)))
        return -1;
    /* The state changes only after the time is in the file. From then on startTime is also the
       zero point of the seconds that mdfSaveSampleRecord computes. */
    if (write_u64(file, MDF_HD_START_TIME, startTime) != 0)
        return -1;
    file->writer->startTime = startTime;
    file->startTime = startTime;
    file->writer->state = MDF_WRITE_STARTED;
    return 0;
}

/* ---- records --------------------------------------------------------------- */

int mdfSetChannelValue(_TMdfChannel *channel, double value)
{
    /* The value stays in the channel and goes into each later record until it is replaced; nothing
       is written here. */
    if (!channel || !writer_of(channel->group->dataGroup->file, "set channel value"))
        return -1;
    MdfWriteChannel *wr = &channel->wr;
    if (wr->dataType == MDF_DATA_UINT32 || wr->dataType == MDF_DATA_INT32) {
        double lowest = wr->dataType == MDF_DATA_UINT32 ? 0.0 : -2147483648.0;
        double highest = wr->dataType == MDF_DATA_UINT32 ? 4294967295.0 : 2147483647.0;
        /* Halves round away from zero, so 2.5 is stored as 3. For an unsigned channel -0.4 becomes
           0 and fits, while -0.5 becomes -1 and is refused. */
        double rounded = round(value);
        /* Written as a negated range test so that NaN, for which both comparisons are false, is
           refused too. This check lets put_value cast to an integer without overflow. */
        if (!(rounded >= lowest && rounded <= highest)) {
            mdf_fail(MDF_LOG_ERROR, "set value of \"%s\": %g does not fit its integer type", channel->name, value);
            return -1;
        }
        value = rounded;
    }
    wr->value = value;
    wr->valueSet = 1;
    return 0;
}

/* Appends group's collected records to the file. The group's data block is
 * extended when it is the last block of the file, else a new one begins. */
static int flush_group(_TMdfFile *file, _TMdfChannelGroup *cg)
{
    MdfWriter *w = file->writer;
    _TMdfDataGroup *dg = cg->dataGroup;
    if (cg->chunkUsed == 0)
        return 0;
    /* Another group's block, or none, is last in the file. For groups A and B flushed in the order
       A, A, B, A, the second flush extends A's block and the fourth gives A a second one. */
    if (w->openGroup != dg) {
        uint64_t at = mdf_align8(w->end);
        MdfFragment fragment = { .blockOffset = at, .dataOffset = at + MDF_HEADER_SIZE };
        MdfFragment *grown = mdf_grow(dg->fragments, sizeof *grown, dg->fragmentCount, &dg->fragmentCapacity);
        if (!grown) {
            w->state = MDF_WRITE_FAILED;
            mdf_fail(MDF_LOG_ERROR, "writing %s: out of memory", file->path);
            return -1;
        }
        dg->fragments = grown;
        dg->fragments[dg->fragmentCount++] = fragment;
        uint8_t header[MDF_HEADER_SIZE] = { 0 };
        put_header(header, 0, "DT", MDF_HEADER_SIZE, 0);
        if (write_at(file, at, header, sizeof header) != 0)
            return -1;
        /* Only the first data block is linked directly from the data group. Later ones are kept in
           fragments and become reachable when finalising writes the data list. */
        if (dg->fragmentCount == 1 && write_u64(file, link_at(dg->blockOffset, 2), at) != 0)
            return -1;
        w->end = at + MDF_HEADER_SIZE;
        w->openGroup = dg;
    }
    MdfFragment *last = &dg->fragments[dg->fragmentCount - 1];
    /* The records are written first, then the block length and then the record count. A process
       that dies in between leaves a length and a count that cover no records missing from the
       file. */
    if (write_at(file, w->end, cg->chunk, cg->chunkUsed) != 0)
        return -1;
    start_writeback(w, w->end, cg->chunkUsed);
    w->end += cg->chunkUsed;
    last->length += cg->chunkUsed;
    cg->chunkUsed = 0;
    /* The length field lies 8 bytes into the block, where put_header put it, and includes the
       header. After flushes of 100 and 50 bytes it is the header size plus 150. */
    if (write_u64(file, last->blockOffset + 8, MDF_HEADER_SIZE + last->length) != 0)
        return -1;
    /* While the group has one data block, its record count can follow it. */
    if (dg->fragmentCount == 1 && write_u64(file, MDF_CG_CYCLES(cg->blockOffset), last->length / cg->recordLength) != 0)
        return -1;
    return 0;
}

static void put_value(uint8_t *p, int dataType, double value)
{
    switch (dataType) {
    case MDF_DATA_UINT32: mdf_put_le(p, (uint32_t)value, 4); break;
    /* A negative double cannot be converted to an unsigned type directly, as the result is
       undefined. Through int32_t, -1 becomes FFFFFFFF. */
    case MDF_DATA_INT32: mdf_put_le(p, (uint32_t)(int32_t)value, 4); break;
    case MDF_DATA_FLOAT32: {
        float f = (float)value;
        uint32_t bits;
        memcpy(&bits, &f, sizeof bits);
        mdf_put_le(p, bits, 4);
        break;
    }
    default: {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        memcpy(p, &value, sizeof value);
#else
        uint64_t bits;
        memcpy(&bits, &value, sizeof bits);
        mdf_put_le(p, bits, 8);
#endif
        break;
    }
    }
}

/* The stamps are unsigned, so the smaller is subtracted from the larger and the sign added
   afterwards. A stamp 1500000000 ns after the start gives 1.5, and one 250000000 ns before it
   gives -0.25. */
static double seconds_between(uint64_t start, uint64_t stamp)
{
    /* Dividing rounds once: whole nanoseconds give the nearest double. */
    return stamp >= start ? (double)(stamp - start) / 1e9 : -((double)(start - stamp) / 1e9);
}

int mdfSaveSampleRecord(_TMdfFile *file, _TMdfChannelGroup *channelGroup, uint64_t timeStamp)
{
    if (!writer_of(file, "save record") || expect_state(file, "save record in", IN(MDF_WRITE_STARTED)))
        return -1;
    if (!channelGroup || channelGroup->dataGroup->file != file) {
        mdf_fail(MDF_LOG_ERROR, "save record in %s: the channel group belongs to another file", file->path);
        return -1;
    }
    _TMdfChannelGroup *cg = channelGroup;
    /* A flush that succeeds empties the chunk, which has room for at least one record, so the new
       record fits afterwards. If it fails, the record is not added. */
    if (cg->chunkUsed + cg->recordLength > cg->chunkCapacity && flush_group(file, cg) != 0)
        return -1;
    uint8_t *record = cg->chunk + cg->chunkUsed;
    for (int i = 0; i < cg->channelCount; i++) {
        _TMdfChannel *channel = cg->channels[i];
        double value = channel->wr.value;
        if (channel->kind == MDF_CHANNEL_MASTER) {
            /* A time set with mdfSetChannelValue counts for one record and is then dropped, so the
               next record uses its time stamp again unless a new time is set. Other channels
               repeat their last value. */
            if (!channel->wr.valueSet)
                value = seconds_between(file->writer->startTime, timeStamp);
            channel->wr.valueSet = 0;
        }
        put_value(record + channel->wr.recordOffset, channel->wr.dataType, value);
    }
    cg->chunkUsed += cg->recordLength;
    /* Counts records still waiting in the chunk as well, so it can be ahead of the count in the
       file until finalising stores it. */
    cg->cycleCount++;
    return 0;
}

int mdfStopMeasurement(_TMdfFile *file, uint64_t stopTime)
{
    if (!writer_of(file, "stop measurement") || expect_state(file, "stop measurement of", IN(MDF_WRITE_STARTED)))
        return -1;
    /* Records still in the chunks are not written here; finalising flushes them. */
    file->writer->stopTime = stopTime;
    file->writer->state = MDF_WRITE_STOPPED;
    return 0;
}

/* ---- finalising ------------------------------------------------------------ */

/* A DL block listing the group's data blocks, when it has more than one. */
static int write_data_list(_TMdfFile *file, _TMdfDataGroup *dg)
{
    MdfWriter *w = file->writer;
    uint64_t n = (uint64_t)dg->fragmentCount;
    /* The block has n + 1 links, the first of which stays 0 because no further list follows. After
       them come the fixed data part and one 8-byte offset for each data block. */
    uint64_t size = MDF_HEADER_SIZE + 8u * (n + 1) + MDF_DL_DATA + 8u * n;
    uint8_t *block = calloc(1, (size_t)size);
    if (!block) {
        w->state = MDF_WRITE_FAILED;
        mdf_fail(MDF_LOG_ERROR, "finalise %s: out of memory", file->path);
        return -1;
    }
    uint8_t *l = put_header(block, 0, "DL", size, n + 1);
    uint8_t *d = l + 8u * (n + 1);
    mdf_put_le(d + 4, n, 4);
    uint64_t offset = 0;
    /* Each offset is the number of record bytes before that block, without headers. Blocks of 100,
       60 and 40 bytes get 0, 100 and 160. */
    for (uint64_t i = 0; i < n; i++) {
        mdf_put_le(l + 8u * (i + 1), dg->fragments[i].blockOffset, 8);
        mdf_put_le(d + MDF_DL_DATA + 8u * i, offset, 8);
        offset += dg->fragments[i].length;
    }
    uint64_t at = mdf_align8(w->end);
    int result = write_at(file, at, block, (size_t)size);
    free(block);
    /* The data group's link is moved from its first data block to the list only after the list has
       been written, so it does not point at a block that is not there yet. */
    if (result != 0 || write_u64(file, link_at(dg->blockOffset, 2), at) != 0)
        return -1;
    w->end = at + size;
    w->openGroup = NULL;
    return 0;
}

static int sync_folder_of(const char *path)
{
    /* A rename is lasting only once the folder that holds the name is on disk, so the folder
       itself is synchronised. */
    char *folder = folder_of(path);
    int fd = folder ? open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    free(folder);
    if (fd < 0)
        return -1;
    int result = fsync(fd);
    close(fd);
    return result;
}

int mdfFinalizeMeasurement(_TMdfFile *file)
{
    if (!writer_of(file, "finalise measurement")
        || expect_state(file, "finalise measurement of",
                        IN(MDF_WRITE_INITIALISED) | IN(MDF_WRITE_STARTED) | IN(MDF_WRITE_STOPPED)))
        return -1;
    MdfWriter *w = file->writer;
    uint64_t records = 0;
    for (int g = 0; g < file->groupCount; g++) {
        _TMdfDataGroup *dg = file->groups[g];
        for (int c = 0; c < dg->groupCount; c++) {
            _TMdfChannelGroup *cg = dg->groups[c];
            if (flush_group(file, cg) != 0)
                return -1;
            /* Replaces the count of the first data block, which is all that flush_group keeps up
               to date, with the number of all records. */
            if (write_u64(file, MDF_CG_CYCLES(cg->blockOffset), cg->cycleCount) != 0)
                return -1;
            records += cg->cycleCount;
        }
    }
    /* The lists come in a loop of their own, after every group is flushed, because a flush can
       still add a data block that the list must contain. */
    for (int g = 0; g < file->groupCount; g++) {
        if (file->groups[g]->fragmentCount > 1 && write_data_list(file, file->groups[g]) != 0)
            return -1;
    }
    /* The finished mark is written after all blocks, links and counts, so an error or a crash
       before this point leaves the file marked as unfinished. */
    uint8_t id[MDF_ID_SIZE] = { 0 };
    put_identification(id, 1);
    if (write_at(file, 0, id, sizeof id) != 0)
        return -1;
    /* The content is synchronised before the rename, so the target's name is not given to a file
       whose data may still be missing from the disk. rename replaces an existing target in one
       step. */
    if (fsync(w->fd) != 0 || rename(w->tempPath, file->path) != 0) {
        w->state = MDF_WRITE_FAILED;
        mdf_fail(MDF_LOG_ERROR, "finalise measurement: %s cannot be put in place: %s", file->path, strerror(errno));
        return -1;
    }
    w->state = MDF_WRITE_FINALISED;
    /* The file already has its final name, so a failure here is only logged and the call still
       succeeds. */
    if (sync_folder_of(file->path) != 0)
        mdf_log(MDF_LOG_WARNING, "the folder of %s could not be synchronised: %s", file->path, strerror(errno));
    mdf_log(MDF_LOG_INFO, "wrote %s: %d data groups, %llu records", file->path, file->groupCount,
            (unsigned long long)records);
    return 0;
}

int mdf_writer_close(_TMdfFile *file)
{
    MdfWriter *w = file->writer;
    int result = 0;
    /* A failed close matters only for a finalised file, since any other is deleted just below. */
    if (w->fd >= 0 && close(w->fd) != 0 && w->state == MDF_WRITE_FINALISED) {
        result = -1;
        mdf_fail(MDF_LOG_ERROR, "closing %s failed: %s", file->path, strerror(errno));
    }
    /* Closing without finalising discards the measurement: the temporary file is removed, and a
       file that was at the target path stays as it was. */
    if (w->state != MDF_WRITE_FINALISED) {
        unlink(w->tempPath);
        mdf_log(MDF_LOG_WARNING, "%s was not finalised (%s) and is not written", file->path, state_name(w->state));
    }
    free(w->tempPath);
    free(w);
    file->writer = NULL;
    /* The handle is released here whatever the result, so the caller must not use file again even
       after -1. */
    mdf_file_free(file);
    return result;
}
