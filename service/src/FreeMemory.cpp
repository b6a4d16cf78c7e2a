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
    // The allocator sets itself up at its first call and gives its main
    // pool to the thread that made it, without counting that thread as a
    // user of the pool. Where that first call is a trim (when another
    // allocator, such as a sanitizer's, serves malloc and the calls above
    // never reach this one), several workers trimming at once would each
    // set it up and each take the pool, and the second of them to end
    // aborts the process. Made here, on the main thread before any other
    // starts, the set-up happens once and on a thread that never ends
    // before the process.
    ::malloc_trim(0);
}

void giveBack() { ::malloc_trim(0); }

} // namespace FreeMemory
