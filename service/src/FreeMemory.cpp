#include "FreeMemory.h"

#include <malloc.h>

namespace {

// The allocator's own defaults, fixed so that it does not raise them.
constexpr int LARGE_BLOCK_BYTES = 128 * 1024;
constexpr int KEPT_AT_END_BYTES = 128 * 1024;

} // namespace

namespace FreeMemory {

void configure()
{
    ::mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK_BYTES);
    ::mallopt(M_TRIM_THRESHOLD, KEPT_AT_END_BYTES);
}

void giveBack() { ::malloc_trim(0); }

} // namespace FreeMemory
