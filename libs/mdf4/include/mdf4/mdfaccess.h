/*
 * mdf4: reads and writes ASAM MDF 4 measurement files (".mf4").
 *
 * Reading: sorted data groups with fixed-length records; unsigned and signed
 * integers (1 to 64 bits, at any bit offset) and IEEE floats (32 and 64 bits)
 * in little- or big-endian byte order; identity, linear, rational and numeric
 * table conversions; invalidation bits (an invalid sample reads as NaN);
 * members of structures (named "parent.member"); data stored in DT, DZ
 * (zlib, also transposed), DL and HL blocks. A channel or group the library
 * cannot read is still listed and fails on its own with an error text; the
 * rest of the file reads.
 *
 * Writing: MDF 4.10, one channel group per data group (sorted), one master
 * channel per group holding the time in seconds, values as IEEE floats or
 * 32-bit integers. The file is written under a temporary name beside the
 * target ("UnFinMF " while the measurement runs) and takes the target's name
 * only when the measurement is finalised ("MDF     "), so a failed or
 * abandoned save never damages an earlier file of that name.
 *
 * Handles are opaque pointers; every handle obtained through a file handle is
 * valid until that file is closed. Counts and indices are signed 32-bit.
 * Functions returning int return 0 for success unless stated otherwise; on a
 * failure the text of mdfGetLastError tells why. One file handle is used by
 * one thread at a time; the last error is kept per thread.
 */
#ifndef KELTA_MDF4_MDFACCESS_H
#define KELTA_MDF4_MDFACCESS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(MDF4_BUILD)
#    define MDF4_API __declspec(dllexport)
#  else
#    define MDF4_API __declspec(dllimport)
#  endif
#else
#  define MDF4_API __attribute__((visibility("default")))
#endif

typedef struct _TMdfFile _TMdfFile;
typedef struct _TMdfDataGroup _TMdfDataGroup;
typedef struct _TMdfChannelGroup _TMdfChannelGroup;
typedef struct _TMdfChannel _TMdfChannel;

/* Levels handed to the log callback. */
#define MDF_LOG_DEBUG 0
#define MDF_LOG_INFO 1
#define MDF_LOG_WARNING 2
#define MDF_LOG_ERROR 3

/* Value types of a written channel (mdfCreateChannel). */
#define MDF_DATA_UINT32 0
#define MDF_DATA_INT32 1
#define MDF_DATA_FLOAT32 2
#define MDF_DATA_FLOAT64 3

/* Channel kinds (mdfSetChannelType, mdfGetChannelType). */
#define MDF_CHANNEL_MASTER 0
#define MDF_CHANNEL_VALUE 1

/* ---- logging ------------------------------------------------------------ */

/* Receives the library's messages (UTF-8) with one of the MDF_LOG_ levels.
 * It runs on the calling thread, inside the library's calls. */
typedef void (*MdfLogCallback)(int level, const char *text);

/* Installs the callback for every later message; null switches logging off. */
MDF4_API void mdfSetLogCallback(MdfLogCallback callback);

/* The text of the last failure on this thread, or null when there was none.
 * Valid until the next call into the library on this thread. */
MDF4_API const char *mdfGetLastError(void);

/* ---- reading ------------------------------------------------------------ */

/* Opens an MDF 4 file (path in UTF-8) and reads its structure; samples are
 * read only when asked for. Null when the file is missing or is no readable
 * MDF 4 file. */
MDF4_API _TMdfFile *mdfOpenFile(const char *path);

/* Number of data groups; negative on failure. */
MDF4_API int mdfGetDataGroupCount(_TMdfFile *file);

/* The file's start time in *startTime: nanoseconds since 1970-01-01 00:00
 * UTC (a file that gives only its local time is read in this machine's time
 * zone). For a file being written, the time given to mdfStartMeasurement, or
 * the time of mdfInitMeasurement before that. 0 on success. */
MDF4_API int mdfGetStartTime(_TMdfFile *file, uint64_t *startTime);

/* Reads the samples of one data group into memory. 0 on success (also for a
 * group without records). The channel reads below read a group on demand as
 * well; calling this first tells which groups cannot be read. */
MDF4_API int mdfReadDataGroup(_TMdfFile *file, int index);

/* A data group, or null for a bad index. */
MDF4_API _TMdfDataGroup *mdfGetDataGroup(_TMdfFile *file, int index);

/* Number of channel groups of a data group; negative on failure. */
MDF4_API int mdfGetChannelGroupCount(_TMdfDataGroup *dataGroup);

/* A channel group, or null for a bad index. */
MDF4_API _TMdfChannelGroup *mdfGetChannelGroup(_TMdfDataGroup *dataGroup, int index);

/* Number of channels of a channel group; negative on failure. */
MDF4_API int mdfGetChannelCount(_TMdfChannelGroup *channelGroup);

/* A channel, or null for a bad index. */
MDF4_API _TMdfChannel *mdfGetChannel(_TMdfChannelGroup *channelGroup, int index);

/* The channel's name (UTF-8), owned by the file; null when it has none. */
MDF4_API const char *mdfGetChannelName(_TMdfChannel *channel);

/* MDF_CHANNEL_MASTER for the group's master (time) channel, else
 * MDF_CHANNEL_VALUE; negative on failure. */
MDF4_API int mdfGetChannelType(_TMdfChannel *channel);

/* Number of samples (records of the channel's group); negative on failure. */
MDF4_API int mdfGetChannelSampleCount(_TMdfChannel *channel);

/* Converts the channel's samples to doubles (physical values, NaN for an
 * invalid sample) into buffer, in record order, at most capacity of them;
 * *count receives how many were written. 0 on success. */
MDF4_API int mdfReadChannelSamples(_TMdfChannel *channel, double *buffer, int64_t capacity,
                                   int64_t *count);

/* Like mdfReadChannelSamples, but writes the time of each sample: the values
 * of the group's time master channel (seconds in a file that follows the
 * standard). Fails when the group has no time master channel. */
MDF4_API int mdfReadChannelTimes(_TMdfChannel *channel, double *buffer, int64_t capacity,
                                 int64_t *count);

/* Reads several channels of one channel group (all of the same group) in
 * one pass over its records: buffers[i] receives the samples of channels[i]
 * from record `first` on, at most capacity of them, as mdfReadChannelSamples
 * gives them, and counts[i] how many. The records are read from the file
 * block by block through a buffer the file keeps, and each block is decoded
 * for every channel before the next; the group is never held whole in
 * memory (a group read with mdfReadDataGroup is decoded from memory). A
 * reader that keeps no samples reads a group window by window into buffers
 * of its own that it reuses. A null buffer leaves its channel out; a channel
 * left out or that cannot be read gets counts[i] = -1 and leaves the others
 * to be read (mdfReadChannelSamples tells why). 0 on success; -1 when the
 * group's records cannot be read (every count -1, the last error tells why)
 * or the arguments are wrong. */
MDF4_API int mdfReadChannelsSamples(_TMdfChannel *const *channels, double *const *buffers, int channelCount,
                                    int64_t first, int64_t capacity, int64_t *counts);

/* The channel whose values mdfReadChannelTimes gives for the channels of the
 * group (its time master channel), or null when it has none. */
MDF4_API _TMdfChannel *mdfGetTimeChannel(_TMdfChannelGroup *channelGroup);

/* Closes a file opened for reading or writing and releases everything
 * obtained through it. A file being written that was not finalised is
 * dropped: its temporary file is removed and the target stays as it was. 0 on
 * success; a null handle does nothing. */
MDF4_API int mdfCloseFile(_TMdfFile *file);

/* ---- writing ------------------------------------------------------------ */
/*
 * Order of calls: mdfCreateFile; mdfCreateDataGroup, mdfCreateChannelGroup and
 * mdfCreateChannel (with mdfSetChannelType) for the layout; mdfInitMeasurement
 * fixes the layout; mdfStartMeasurement; per record mdfSetChannelValue for its
 * channels and mdfSaveSampleRecord; mdfStopMeasurement; mdfFinalizeMeasurement
 * puts the file in place; mdfCloseFile.
 *
 * Time stamps are nanoseconds since 1970-01-01 00:00 UTC. The start time
 * becomes the file's start time. The master channel holds seconds relative to
 * it: the value set for the record with mdfSetChannelValue, or, when none was
 * set, (record time stamp - start time stamp) / 1e9. A channel group created
 * without a master channel gets one named "time" when the measurement is
 * initialised. A value channel keeps its last set value (NaN, or 0 for an
 * integer channel, before the first).
 */

/* Starts a new file for the path (UTF-8); its folder must exist. */
MDF4_API _TMdfFile *mdfCreateFile(const char *path);

/* A new data group of a file being written; null on failure. */
MDF4_API _TMdfDataGroup *mdfCreateDataGroup(_TMdfFile *file);

/* The channel group of a new data group (one per data group); null on
 * failure. */
MDF4_API _TMdfChannelGroup *mdfCreateChannelGroup(_TMdfDataGroup *dataGroup);

/* A new value channel at the end of the group's record, of one of the
 * MDF_DATA_ types; name in UTF-8, not empty. Null on failure. */
MDF4_API _TMdfChannel *mdfCreateChannel(_TMdfChannelGroup *channelGroup, const char *name,
                                        int dataType);

/* Makes a channel the group's master channel (a float channel holding the
 * time in seconds; one per group) or a value channel again. */
MDF4_API int mdfSetChannelType(_TMdfChannel *channel, int channelType);

/* Fixes the layout and writes it to the file. */
MDF4_API int mdfInitMeasurement(_TMdfFile *file);

/* Sets the start time stamp; records can be saved from now on. */
MDF4_API int mdfStartMeasurement(_TMdfFile *file, uint64_t startTime);

/* Sets the value the channel takes in its group's next record. An integer
 * channel refuses a value it cannot hold (NaN, out of range) and keeps the
 * one it had. */
MDF4_API int mdfSetChannelValue(_TMdfChannel *channel, double value);

/* Appends one record of the channel group with its channels' current values.
 * A failure to write leaves the file failed: every later write fails too. */
MDF4_API int mdfSaveSampleRecord(_TMdfFile *file, _TMdfChannelGroup *channelGroup,
                                 uint64_t timeStamp);

/* Ends the recording; no record is accepted afterwards. */
MDF4_API int mdfStopMeasurement(_TMdfFile *file, uint64_t stopTime);

/* Writes the last records and the record counts, marks the file finished and
 * moves it to its target path, replacing an earlier file there. */
MDF4_API int mdfFinalizeMeasurement(_TMdfFile *file);

#ifdef __cplusplus
}
#endif

#endif
