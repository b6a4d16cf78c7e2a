/* Fuzz target of the MDF4 reader: any bytes must be opened or refused, and
 * every group and channel of an opened file read or refused, without a crash,
 * a leak or a hang.
 *   short run:  fuzz_mdf4_reader -runs=100000 -seed_inputs=<seeds>
 *   by hand:    fuzz_mdf4_reader -max_total_time=600 <corpus folder> <seed folder> */
#include "mdf_internal.h"

#include <stddef.h>
#include <stdint.h>

/* Samples read per channel: enough to decode every kind of record. */
#define FUZZ_MAX_SAMPLES 4096
/* Channels read together in one pass. */
#define FUZZ_MAX_CHANNELS 32

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static double samples[FUZZ_MAX_SAMPLES];
    static double many[FUZZ_MAX_CHANNELS][FUZZ_MAX_SAMPLES];
    _TMdfFile *file = mdf_open_memory(data, size);
    if (!file)
        return 0;
    int groups = mdfGetDataGroupCount(file);
    for (int g = 0; g < groups; g++) {
        /* Every channel in one pass, streamed from the file image first. */
        _TMdfDataGroup *streamed = mdfGetDataGroup(file, g);
        for (int c = 0; c < mdfGetChannelGroupCount(streamed); c++) {
            _TMdfChannelGroup *cg = mdfGetChannelGroup(streamed, c);
            _TMdfChannel *handles[FUZZ_MAX_CHANNELS];
            double *buffers[FUZZ_MAX_CHANNELS];
            int64_t counts[FUZZ_MAX_CHANNELS];
            int n = 0;
            for (int i = 0; i < mdfGetChannelCount(cg) && n < FUZZ_MAX_CHANNELS; i++, n++) {
                handles[n] = mdfGetChannel(cg, i);
                buffers[n] = i % 5 == 4 ? NULL : many[n]; /* some left out */
            }
            if (n > 0) {
                (void)mdfReadChannelsSamples(handles, buffers, n, 0, FUZZ_MAX_SAMPLES, counts);
                (void)mdfReadChannelsSamples(handles, buffers, n, 3, 5, counts); /* a window */
            }
            (void)mdfGetTimeChannel(cg);
        }
        (void)mdfReadDataGroup(file, g);
        _TMdfDataGroup *dg = mdfGetDataGroup(file, g);
        int channelGroups = mdfGetChannelGroupCount(dg);
        for (int c = 0; c < channelGroups; c++) {
            _TMdfChannelGroup *cg = mdfGetChannelGroup(dg, c);
            int channels = mdfGetChannelCount(cg);
            for (int i = 0; i < channels; i++) {
                _TMdfChannel *channel = mdfGetChannel(cg, i);
                int64_t n = 0;
                (void)mdfGetChannelName(channel);
                (void)mdfGetChannelType(channel);
                (void)mdfGetChannelSampleCount(channel);
                (void)mdfReadChannelSamples(channel, samples, FUZZ_MAX_SAMPLES, &n);
                (void)mdfReadChannelTimes(channel, samples, FUZZ_MAX_SAMPLES, &n);
            }
        }
    }
    mdfCloseFile(file);
    return 0;
}
