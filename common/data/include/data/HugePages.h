#pragma once

// Large arrays that a loader fills right after taking them ask the kernel for
// huge pages. Memory fresh from the kernel costs a page fault per 4 KiB page
// when it is first written, which is dear on virtual machines (tens of
// microseconds under load); a huge page covers 512 of them. The advice is
// only a hint: where the kernel has no huge pages to give, nothing changes.

#include <QVector>

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace hugepages {

// Advises huge pages for the whole 2 MiB pages inside [data, data + bytes).
inline void advise(const void* data, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t HUGE_PAGE = uintptr_t(2) << 20;
    const uintptr_t begin = (uintptr_t(data) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t end = (uintptr_t(data) + bytes) & ~(HUGE_PAGE - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Makes the pages of [data, data + bytes) present and writable in one call
// to the kernel, huge ones where it gives them: a buffer about to be filled
// whole (a request body) then takes no page fault per page as it is
// written. Where the kernel cannot, the pages come at their first write as
// before.
inline void prefault(void* data, size_t bytes)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr uintptr_t PAGE = 4096;
    const uintptr_t begin = (uintptr_t(data) + PAGE - 1) & ~(PAGE - 1);
    const uintptr_t end = (uintptr_t(data) + bytes) & ~(PAGE - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Reserves room for n elements and advises huge pages for it before any of
// it is written.
template <typename T>
void reserve(QVector<T>& vector, int n)
{
    vector.reserve(n);
    advise(vector.constData(), size_t(vector.capacity()) * sizeof(T));
}

// Sizes each array to its count of zeros (none where the count is 0), in
// huge pages. The kernel clears every fresh page when it is first written,
// which for hundreds of megabytes takes longer than reading them from a
// file (far longer on a virtual machine whose host took the memory back):
// large arrays are sized on several threads at once.
void resizeAll(QVector<QVector<double>>& arrays, const QVector<int>& counts);

} // namespace hugepages
