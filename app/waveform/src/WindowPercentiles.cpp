#include "waveform/WindowPercentiles.h"

#include "waveform/ChannelSamples.h"
#include "waveform/PercentileRange.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <queue>
#include <vector>

namespace {
const int INDEX_BITS = 40; // 2^40 samples: 35 years of a 1 kHz channel
}

WindowPercentiles::Key WindowPercentiles::keyOf(const ChannelSamples& samples, qint64 absoluteIndex, double value)
{
    // +0.0 for -0.0, so that equal values differ only by their id.
    return {value + 0.0, (samples.serial() << INDEX_BITS) | (quint64(absoluteIndex) & ((quint64(1) << INDEX_BITS) - 1))};
}

void WindowPercentiles::clear()
{
    m_members.clear();
    m_slots.clear();
    m_low.clear();
    m_high.clear();
    m_count = 0;
}

void WindowPercentiles::add(const Key& key)
{
    // A tail takes a value only where it keeps being the smallest (largest)
    // values: below its largest member, or when it holds every value.
    if (m_low.size() == size_t(m_count) || (!m_low.empty() && key < *m_low.rbegin())) m_low.insert(key);
    if (m_high.size() == size_t(m_count) || (!m_high.empty() && *m_high.begin() < key)) m_high.insert(key);
    ++m_count;
}

void WindowPercentiles::remove(const Key& key)
{
    if (!m_low.empty() && !(*m_low.rbegin() < key)) m_low.erase(key);
    if (!m_high.empty() && !(key < *m_high.begin())) m_high.erase(key);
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
    m_low.clear();
    m_high.clear();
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
void WindowPercentiles::refill(std::set<Key>& tail, const Key* bound, size_t need, Before before)
{
    ++m_refills;
    std::priority_queue<Key, std::vector<Key>, Before> heap(before); // the last one taken on top
    for (const Member& m : qAsConst(m_members)) {
        const ChannelSamples& s = *m.samples;
        for (qint64 a = m.begin; a < m.end; ++a) {
            const double v = s.value(int(a - s.firstIndex()));
            if (!std::isfinite(v)) continue;
            const Key k = keyOf(s, a, v);
            if (bound && !before(*bound, k)) continue;
            if (heap.size() < need) {
                heap.push(k);
            } else if (before(k, heap.top())) {
                heap.pop();
                heap.push(k);
            }
        }
    }
    for (; !heap.empty(); heap.pop()) tail.insert(heap.top());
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
    if (qint64(m_low.size()) < lowNeed) {
        const Key last = m_low.empty() ? Key{} : *m_low.rbegin();
        refill(m_low, m_low.empty() ? nullptr : &last, size_t(std::min(n, lowNeed + lowMargin)) - m_low.size(),
               std::less<Key>());
    }
    if (qint64(m_high.size()) < highNeed) {
        const Key last = m_high.empty() ? Key{} : *m_high.begin();
        refill(m_high, m_high.empty() ? nullptr : &last, size_t(std::min(n, highNeed + highMargin)) - m_high.size(),
               std::greater<Key>());
    }
    while (qint64(m_low.size()) > lowNeed + 2 * lowMargin) m_low.erase(std::prev(m_low.end()));
    while (qint64(m_high.size()) > highNeed + 2 * highMargin) m_high.erase(m_high.begin());

    if (n == 1) return PercentileRange::ofSingle(m_low.begin()->value);
    auto low = m_low.rbegin();
    std::advance(low, qint64(m_low.size()) - lowNeed);
    auto high = m_high.begin();
    std::advance(high, qint64(m_high.size()) - highNeed);
    return PercentileRange::fromRanks(m_low.begin()->value, m_high.rbegin()->value, low->value, high->value);
}
