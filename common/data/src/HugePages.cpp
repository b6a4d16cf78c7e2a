#include "data/HugePages.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace hugepages {

namespace {

// Arrays of fewer bytes in all are sized on the calling thread: starting
// threads costs more than they save.
constexpr size_t PARALLEL_ABOVE = size_t(32) << 20;
constexpr unsigned MAX_THREADS = 6;

} // namespace

void resizeAll(QVector<QVector<double>>& arrays, const QVector<int>& counts)
{
    const int n = std::min(arrays.size(), counts.size());
    size_t bytes = 0;
    for (int i = 0; i < n; ++i)
        bytes += size_t(std::max(counts[i], 0)) * sizeof(double);
    // Detached here, on this thread: the workers each touch their own
    // elements only, never the outer array's sharing.
    QVector<double>* const out = arrays.data();
    std::atomic<int> next{0};
    const auto work = [&] {
        for (int i = next++; i < n; i = next++) {
            if (counts[i] > 0) {
                reserve(out[i], counts[i]);
                out[i].resize(counts[i]);
            }
        }
    };
    const unsigned threads = bytes > PARALLEL_ABOVE ? std::min(std::thread::hardware_concurrency(), MAX_THREADS) : 1;
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers)
        helper.join();
}

} // namespace hugepages
