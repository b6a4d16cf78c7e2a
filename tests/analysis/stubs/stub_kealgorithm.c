/* Stand-ins for the signal-algorithm library, built with different
 * definitions: without the statistics, without the FFT, with a failing
 * init, and one whose init is slow and counts its calls. */
#include "kealgorithm/kealgorithm.h"

#include <time.h>

static int g_initCalls;

KE_ALGORITHM_API int32_t ke_algorithm_init(void)
{
    ++g_initCalls;
#ifdef STUB_SLOW_INIT
    /* long enough for racing callers to meet inside */
    const struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, NULL);
#endif
#ifdef STUB_INIT_FAILS
    return 1;
#else
    return KE_OK;
#endif
}

KE_ALGORITHM_API int32_t stub_init_calls(void) { return g_initCalls; }

KE_ALGORITHM_API int32_t ke_algorithm_get_version(char* buffer, uint32_t length)
{
    const char text[] = "9.9-stub";
    uint32_t i = 0;
    for (; i + 1 < length && text[i]; ++i) buffer[i] = text[i];
    buffer[i] = '\0';
    return KE_OK;
}

#ifndef STUB_WITHOUT_STATS
KE_ALGORITHM_API int32_t ke_stats_calculate(const double* x, uint32_t n, double* out)
{
    for (int i = 0; i < KE_STAT_COUNT; ++i) out[i] = n ? x[0] : 0.0;
    return KE_OK;
}
#endif

KE_ALGORITHM_API uint32_t ke_util_next_power_of_two(uint32_t n) { return n == 0 ? 1 : n; }
