/* Fresh memory made ready beside a large read. The arrays a large read fills
 * are often memory fresh from the kernel, which clears every page when it is
 * first written: on a virtual machine that costs more than decoding the
 * samples. Helper threads ask the kernel for the pages of the arrays ahead of
 * the read, in the order the read writes them, so that the clearing runs on
 * other cores while the read decodes. Only pages wholly inside an array are
 * asked for, and asking changes no byte of them; where the kernel cannot do
 * it (or no thread can be started), the read faults its pages in itself. */
#include "mdf_internal.h"

#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/mman.h>
#if !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23
#endif
#define MDF_CAN_PREFAULT 1
#else
#define MDF_CAN_PREFAULT 0
#endif

/* Arrays of fewer bytes than this in all are filled without helpers: they
 * take less time than starting a thread saves. */
#define MDF_PREFAULT_ABOVE ((uint64_t)32u << 20)
/* Bytes asked for in one step: a huge page of one array. */
#define MDF_PREFAULT_STEP ((uintptr_t)2u << 20)
#define MDF_PREFAULT_THREADS 6

struct MdfPrefault {
    double *const *buffers;
    int channelCount;
    uint64_t bytes;      /* of each array */
    uint64_t stretches;  /* steps of the largest array */
    uint64_t stepCount;  /* stretches * channelCount */
    atomic_ullong next;  /* next step: stretch * channelCount + channel */
    atomic_int stop;
    uintptr_t page;
    pthread_t threads[MDF_PREFAULT_THREADS];
    int threadCount;
};

#if MDF_CAN_PREFAULT
/* Asks for the whole pages of stretch `stretch` of array `channel`; -1 when
 * the kernel cannot be asked at all. */
static int prefault_step(const MdfPrefault *job, uint64_t stretch, int channel)
{
    const double *buffer = job->buffers[channel];
    if (!buffer)
        return 0;
    uintptr_t first = (uintptr_t)buffer;
    uintptr_t last = first + (uintptr_t)job->bytes;
    uintptr_t begin = (first & ~(MDF_PREFAULT_STEP - 1)) + (uintptr_t)stretch * MDF_PREFAULT_STEP;
    uintptr_t end = begin + MDF_PREFAULT_STEP;
    begin = begin < first ? first : begin;
    end = end > last ? last : end;
    begin = (begin + job->page - 1) & ~(job->page - 1);
    end &= ~(job->page - 1);
    if (end <= begin)
        return 0;
    if (madvise((void *)begin, end - begin, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
        return -1;
    return 0;
}

static void *prefault_run(void *argument)
{
    MdfPrefault *job = argument;
    while (!atomic_load_explicit(&job->stop, memory_order_relaxed)) {
        uint64_t step = atomic_fetch_add_explicit(&job->next, 1, memory_order_relaxed);
        if (step >= job->stepCount)
            break;
        if (prefault_step(job, step / (uint64_t)job->channelCount, (int)(step % (uint64_t)job->channelCount)) != 0)
            atomic_store_explicit(&job->stop, 1, memory_order_relaxed);
    }
    return NULL;
}
#endif

MdfPrefault *mdf_prefault_start(double *const *buffers, const int64_t *counts, int channelCount, uint64_t n)
{
#if MDF_CAN_PREFAULT
    int arrays = 0;
    for (int i = 0; i < channelCount; i++)
        arrays += counts[i] >= 0 && buffers[i];
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    long page = sysconf(_SC_PAGESIZE);
    if (arrays == 0 || n > UINT64_MAX / sizeof(double) / (uint64_t)arrays
        || n * sizeof(double) * (uint64_t)arrays <= MDF_PREFAULT_ABOVE || cores < 2 || page <= 0)
        return NULL;
    MdfPrefault *job = calloc(1, sizeof *job);
    double **kept = calloc((size_t)channelCount, sizeof *kept);
    if (!job || !kept) {
        free(job);
        free(kept);
        return NULL;
    }
    for (int i = 0; i < channelCount; i++)
        kept[i] = counts[i] >= 0 ? buffers[i] : NULL;
    job->buffers = kept;
    job->channelCount = channelCount;
    job->bytes = n * sizeof(double);
    /* One stretch more than the array's size covers an array that starts
     * inside a huge page. */
    job->stretches = (job->bytes + MDF_PREFAULT_STEP - 1) / MDF_PREFAULT_STEP + 1;
    job->stepCount = job->stretches * (uint64_t)channelCount;
    job->page = (uintptr_t)page;
    atomic_init(&job->next, 0);
    atomic_init(&job->stop, 0);
    int wanted = cores - 1 < MDF_PREFAULT_THREADS ? (int)cores - 1 : MDF_PREFAULT_THREADS;
    for (int i = 0; i < wanted; i++) {
        if (pthread_create(&job->threads[job->threadCount], NULL, prefault_run, job) != 0)
            break;
        job->threadCount++;
    }
    if (job->threadCount == 0) {
        free(kept);
        free(job);
        return NULL;
    }
    return job;
#else
    (void)buffers;
    (void)counts;
    (void)channelCount;
    (void)n;
    return NULL;
#endif
}

void mdf_prefault_finish(MdfPrefault *job)
{
    if (!job)
        return;
#if MDF_CAN_PREFAULT
    atomic_store_explicit(&job->stop, 1, memory_order_relaxed);
    for (int i = 0; i < job->threadCount; i++)
        pthread_join(job->threads[i], NULL);
#endif
    free((void *)job->buffers);
    free(job);
}
