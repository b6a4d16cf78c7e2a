#include "waveform/WindowPercentiles.h"

#include "SortedBlocks.h"
#include "waveform/ChannelSamples.h"
#include "waveform/PercentileRange.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <vector>

namespace {
const int INDEX_BITS = 40; // 2^40 samples: 35 years of a 1 kHz channel
}

struct WindowPercentiles::Tail : SortedBlocks<Key> {};

WindowPercentiles::WindowPercentiles() : m_low(new Tail), m_high(new Tail) {}

WindowPercentiles::~WindowPercentiles() = default;

WindowPercentiles::Key WindowPercentiles::keyOf(const ChannelSamples& samples, qint64 absoluteIndex, double value)
{
    // +0.0 for -0.0, so that equal values differ only by their id.
    return {value + 0.0, (samples.serial() << INDEX_BITS) | (quint64(absoluteIndex) & ((quint64(1) << INDEX_BITS) - 1))};
}

void WindowPercentiles::clear()
{
    m_members.clear();
    m_slots.clear();
    m_low->clear();
    m_high->clear();
    m_count = 0;
}

void WindowPercentiles::add(const Key& key)
{
    // A tail takes a value only where it keeps being the smallest (largest)
    // values: below its largest member, or when it holds every value.
    if (m_low->size() == size_t(m_count) || (!m_low->empty() && key < m_low->back())) m_low->insert(key);
    if (m_high->size() == size_t(m_count) || (!m_high->empty() && m_high->front() < key)) m_high->insert(key);
    ++m_count;
}

void WindowPercentiles::remove(const Key& key)
{
    if (!m_low->empty() && !(m_low->back() < key)) m_low->erase(key);
    if (!m_high->empty() && !(key < m_high->front())) m_high->erase(key);
    --m_count;
}

void WindowPercentiles::addRange(const ChannelSamples& samples, qint64 begin, qint64 end)
{
    for (qint64 a = begin; a < end; ++a) {
        const double v = samples.value(int(a - samples.firstIndex()));
        if (std::isfinite(v)) add(keyOf(samples, a, v));
    }
}

void WindowPercentiles::removeRange(const ChannelSamples& samples, qint64 begin, qint64 end)
{
    for (qint64 a = begin; a < end; ++a) {
        const double v = samples.value(int(a - samples.firstIndex()));
        if (std::isfinite(v)) remove(keyOf(samples, a, v));
    }
}

void WindowPercentiles::onDropped(const ChannelSamples& samples, qint64 absoluteIndex, double value)
{
    onDropped(slotOf(samples), samples, absoluteIndex, value);
}

void WindowPercentiles::onDropped(int slot, const ChannelSamples& samples, qint64 absoluteIndex, double value)
{
    if (slot < 0 || slot >= m_members.size()) return;
    Member& m = m_members[slot];
    if (m.serial != samples.serial() || m.generation != samples.generation()) return;
    if (absoluteIndex >= m.begin && absoluteIndex < m.end) {
        // Samples leave from the front, one by one: this one is the first counted.
        if (std::isfinite(value)) remove(keyOf(samples, absoluteIndex, value));
        m.begin = absoluteIndex + 1;
    } else if (absoluteIndex >= m.end) {
        m.begin = m.end = absoluteIndex + 1;
    }
}

void WindowPercentiles::reset(const QVector<Window>& windows)
{
    m_members.clear();
    m_slots.clear();
    m_low->clear();
    m_high->clear();
    m_count = 0;
    for (const Window& w : windows) {
        const int from = std::clamp(w.from, 0, w.samples->size()), to = std::clamp(w.to, from, w.samples->size());
        Member m{w.samples, w.samples->serial(), w.samples->generation(), w.samples->firstIndex() + from,
                 w.samples->firstIndex() + to};
        w.samples->forEachValue(from, to, [this](double v) { m_count += std::isfinite(v) ? 1 : 0; });
        m_slots.insert(m.serial, m_members.size());
        m_members.append(m);
    }
}

void WindowPercentiles::setWindows(const QVector<Window>& windows)
{
    // Anything but windows moving over unchanged channels starts anew: a
    // channel that left, was replaced, or lost counted samples unannounced.
    bool incremental = windows.size() == m_members.size();
    for (const Window& w : windows) {
        const int slot = slotOf(*w.samples);
        const Member* m = slot >= 0 ? &m_members[slot] : nullptr;
        if (!incremental || !m || m->samples != w.samples || m->generation != w.samples->generation() ||
            m->begin < w.samples->firstIndex()) {
            incremental = false;
            break;
        }
    }
    if (!incremental) {
        reset(windows);
        return;
    }
    for (const Window& w : windows) {
        Member& m = m_members[slotOf(*w.samples)];
        const ChannelSamples& s = *w.samples;
        const qint64 nb = s.firstIndex() + std::max(0, w.from), ne = s.firstIndex() + std::min(w.to, s.size());
        // Old minus new leaves, new minus old enters.
        removeRange(s, m.begin, std::min(m.end, nb));
        removeRange(s, std::max(m.begin, ne), m.end);
        if (ne > nb) {
            addRange(s, nb, std::min(ne, m.begin));
            addRange(s, std::max(nb, m.end), ne);
        }
        m.begin = nb;
        m.end = std::max(nb, ne);
    }
}

// Wide enough that the usual coming and going between two ticks needs no
// refill, narrow enough that stepping from the tail's end to the rank is short.
qint64 WindowPercentiles::margin(qint64 needed) { return std::clamp<qint64>(needed / 8, 256, 4096); }

// Adds to a tail the `need` first values, in the order of `before`, that
// come after `bound` (the tail's last value; none for an empty tail), by one
// pass over the windows with a bounded heap.
template <class Before>
void WindowPercentiles::refill(Tail& tail, const Key* bound, size_t need, Before before)
{
    ++m_refills;
    std::vector<Key> heap; // the last one taken on top
    heap.reserve(need);
    for (const Member& m : qAsConst(m_members)) {
        const ChannelSamples& s = *m.samples;
        for (qint64 a = m.begin; a < m.end; ++a) {
            const double v = s.value(int(a - s.firstIndex()));
            if (!std::isfinite(v)) continue;
            const Key k = keyOf(s, a, v);
            if (bound && !before(*bound, k)) continue;
            if (heap.size() < need) {
                heap.push_back(k);
                std::push_heap(heap.begin(), heap.end(), before);
            } else if (before(k, heap.front())) {
                std::pop_heap(heap.begin(), heap.end(), before);
                heap.back() = k;
                std::push_heap(heap.begin(), heap.end(), before);
            }
        }
    }
    // All of them lie beyond the tail's end: they go in as one run.
    std::sort(heap.begin(), heap.end());
    tail.insertRun(heap);
}

TKelPlotRange WindowPercentiles::range()
{
    const qint64 n = m_count;
    if (n <= 0) return PercentileRange::ofNone();
    // The low tail must reach the lower rank, the high tail the upper one,
    // each with a margin so that small moves need no refill.
    const qint64 lowRank = PercentileRange::lowerRank(n), highRank = PercentileRange::upperRank(n);
    const qint64 lowNeed = lowRank + 1, highNeed = n - highRank;
    const qint64 lowMargin = margin(lowNeed), highMargin = margin(highNeed);
    Tail& lowTail = *m_low;
    Tail& highTail = *m_high;
    if (qint64(lowTail.size()) < lowNeed) {
        const Key last = lowTail.empty() ? Key{} : lowTail.back();
        refill(lowTail, lowTail.empty() ? nullptr : &last, size_t(std::min(n, lowNeed + lowMargin)) - lowTail.size(),
               std::less<Key>());
    }
    if (qint64(highTail.size()) < highNeed) {
        const Key last = highTail.empty() ? Key{} : highTail.front();
        refill(highTail, highTail.empty() ? nullptr : &last,
               size_t(std::min(n, highNeed + highMargin)) - highTail.size(),
               std::greater<Key>());
    }
    if (qint64(lowTail.size()) > lowNeed + 2 * lowMargin)
        lowTail.eraseBack(lowTail.size() - size_t(lowNeed + 2 * lowMargin));
    if (qint64(highTail.size()) > highNeed + 2 * highMargin)
        highTail.eraseFront(highTail.size() - size_t(highNeed + 2 * highMargin));

    if (n == 1) return PercentileRange::ofSingle(lowTail.front().value);
    const Key& low = lowTail.at(size_t(lowNeed - 1));
    const Key& high = highTail.at(highTail.size() - size_t(highNeed));
    return PercentileRange::fromRanks(lowTail.front().value, highTail.back().value, low.value, high.value);
}
