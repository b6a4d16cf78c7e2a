/* Library frame and small utilities. */
#include "kealgorithm/kealgorithm.h"

#include <string.h>

/* Holds the version text, the init and exit calls, which have nothing to set up or release, and
   small helpers for powers of two and double arrays. */
static const char KE_VERSION_TEXT[] = "1.0.0.0";

int32_t ke_algorithm_init(void) { return KE_OK; }

void ke_algorithm_exit(void) {}

int32_t ke_algorithm_get_version(char* buffer, uint32_t length)
{
    if (!buffer || length == 0) return KE_ERR_NULL;
    size_t copy = strlen(KE_VERSION_TEXT);
    /* A short buffer gets a truncated but terminated text: length 4 yields "1.0". */
    if (copy > length - 1) copy = length - 1;
    memcpy(buffer, KE_VERSION_TEXT, copy);
    buffer[copy] = '\0';
    return KE_OK;
}

int32_t ke_algorithm_set_log_callback(KeLogCallback callback)
{
    (void)callback; /* the library never logs */
    return KE_OK;
}

uint32_t ke_util_next_power_of_two(uint32_t n)
{
    if (n == 0) return 1;
    /* Subtracting 1 first keeps exact powers unchanged: 8 becomes 7 and returns 8, while 9 becomes
       8, fills to 15 and returns 16. */
    uint32_t v = n - 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1; /* wraps to 0 above 2^31 */
}

int32_t ke_util_is_power_of_two(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

void ke_util_array_copy(const double* source, double* destination, uint32_t n)
{
    /* memmove permits overlapping ranges. */
    if (source && destination && n > 0) memmove(destination, source, (size_t)n * sizeof(double));
}

void ke_util_array_fill(double* array, uint32_t n, double value)
{
    if (!array) return;
    for (uint32_t i = 0; i < n; ++i) array[i] = value;
}
