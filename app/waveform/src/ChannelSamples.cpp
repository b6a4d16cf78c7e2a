/*
 * Keeps one channel's time and value samples either in a ring of pairs that append() fills or in
 * two adopted arrays that are only read. Each change of storage ends in readRing() or
 * readShared(), which point the shared read pointers and step at the storage in use. A sample's
 * absolute index is m_first plus its logical index; dropping the oldest raises m_first, so the
 * others keep theirs. New content raises m_generation, which makes absolute indices taken earlier
 * void. Block extremes are a cache that valueExtent() fills on demand.
 */
#include "waveform/ChannelSamples.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace {
// Atomic, so stores made on several threads still get distinct serials; counting starts at 1,
// which leaves 0 for "no store".
std::atomic<quint64> g_nextSerial{1};
const double INF = std::numeric_limits<double>::infinity();
} // namespace

ChannelSamples::ChannelSamples() : m_serial(g_nextSerial.fetch_add(1)) { readRing(); }

// A copy is a store of its own: it may change apart from the original.
ChannelSamples::ChannelSamples(const ChannelSamples& other)
    : m_data(other.m_data),
      m_sharedTimes(other.m_sharedTimes),
      m_sharedValues(other.m_sharedValues),
      m_shared(other.m_shared),
      m_capacity(other.m_capacity),
      m_head(other.m_head),
      m_count(other.m_count),
      m_first(other.m_first),
      m_generation(other.m_generation),
      m_serial(g_nextSerial.fetch_add(1))
{
    // The read pointers are set anew, not copied: those of the other store point into its own
    // ring.
    if (m_shared) readShared();
    else readRing();
}

ChannelSamples& ChannelSamples::operator=(const ChannelSamples& other)
{
    if (this == &other) return *this;
    m_data = other.m_data;
    m_sharedTimes = other.m_sharedTimes;
    m_sharedValues = other.m_sharedValues;
    m_shared = other.m_shared;
    m_capacity = other.m_capacity;
    m_head = other.m_head;
    m_count = other.m_count;
    m_first = other.m_first;
    ++m_generation; // other samples under this store's serial
    // Cached extremes are known by block number alone, so old ones would pass for those of the new
    // samples.
    m_blocks.clear();
    if (m_shared) readShared();
    else readRing();
    return *this;
}

// Times and values lie interleaved, so both pointers advance by a whole Sample. Needed after every
// swap or reallocation of m_data, which moves the samples.
void ChannelSamples::readRing()
{
    m_times = m_data.empty() ? nullptr : &m_data.front().t;
    m_values = m_data.empty() ? nullptr : &m_data.front().v;
    m_step = sizeof(Sample) / sizeof(double);
}

void ChannelSamples::readShared()
{
    m_times = m_sharedTimes.constData();
    m_values = m_sharedValues.constData();
    m_step = 1;
}

// Returns the absolute index of the sample dropped to make room, or -1 when none was;
// *droppedValue is written only in the first case. With limit 3 and samples 0 to 2 held, the next
// append returns 0 and m_first becomes 1.
qint64 ChannelSamples::append(double t, double v, int limit, double* droppedValue)
{
    if (limit < 1) limit = 1;
    // Adopted arrays are read, never written: the samples move into a ring
    // of their own first.
    if (m_shared) grow(m_count);
    if (m_count == m_capacity && m_count >= limit) {
        // Full at the limit: the new sample takes the oldest one's place.
        Sample& slot = m_data[size_t(m_head)];
        if (droppedValue) *droppedValue = slot.v;
        slot = {t, v};
        m_head = m_head + 1 == m_capacity ? 0 : m_head + 1;
        return m_first++;
    }
    // Doubles from at least 16 slots but stops at the limit: for a limit of 100 the capacity goes
    // 16, 32, 64, 100.
    if (m_count == m_capacity) grow(std::max(m_count + 1, std::min(std::max(16, 2 * m_capacity), limit)));
    m_data[size_t(physical(m_count))] = {t, v};
    ++m_count;
    // Past this line the ring had free slots although the limit was reached, as after a limit
    // lowered between calls; one sample leaves for the one added.
    if (m_count <= limit) return -1;
    if (droppedValue) *droppedValue = m_data[size_t(m_head)].v;
    m_head = m_head + 1 == m_capacity ? 0 : m_head + 1;
    --m_count;
    return m_first++;
}

void ChannelSamples::assign(const QVector<double>& times, const QVector<double>& values)
{
    const int n = std::min(times.size(), values.size());
    std::vector<Sample> data(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) data[size_t(i)] = {times[i], values[i]};
    replaceData(data);
}

void ChannelSamples::adopt(const QVector<double>& times, const QVector<double>& values)
{
    std::vector<Sample>().swap(m_data);
    m_sharedTimes = times;
    m_sharedValues = values;
    m_shared = true;
    const int n = std::min(times.size(), values.size());
    m_capacity = n;
    m_head = 0;
    m_count = n;
    m_first = 0;
    ++m_generation;
    m_blocks.clear();
    readShared();
}

bool ChannelSamples::sharedArrays(QVector<double>* times, QVector<double>* values) const
{
    // Adopted arrays of unequal length are not handed out: with 5 times and 3 values the count is
    // 3, and times() has to copy the first 3.
    if (!m_shared || m_sharedTimes.size() != m_count || m_sharedValues.size() != m_count) return false;
    if (times) *times = m_sharedTimes;
    if (values) *values = m_sharedValues;
    return true;
}

void ChannelSamples::replaceData(std::vector<Sample>& data)
{
    m_data.swap(data);
    m_sharedTimes = QVector<double>();
    m_sharedValues = QVector<double>();
    m_shared = false;
    m_capacity = int(m_data.size());
    const int n = m_capacity;
    m_head = 0;
    m_count = n;
    m_first = 0;
    ++m_generation;
    m_blocks.clear();
    readRing();
}

void ChannelSamples::clear()
{
    std::vector<Sample>().swap(m_data); // the memory goes with the samples
    m_sharedTimes = QVector<double>();
    m_sharedValues = QVector<double>();
    m_shared = false;
    m_capacity = m_head = m_count = 0;
    m_first = 0;
    ++m_generation;
    m_blocks.clear();
    readRing();
}

// The same samples in a ring of `capacity` slots (from the ring or from the
// adopted arrays); their absolute indices and generation stay.
void ChannelSamples::grow(int capacity)
{
    std::vector<Sample> data(static_cast<size_t>(capacity));
    // time() and value() still read the old storage here, so the swap and the new head must come
    // after the loop. Copying in logical order puts the oldest sample in slot 0.
    for (int i = 0; i < m_count; ++i) data[size_t(i)] = {time(i), value(i)};
    m_data.swap(data);
    m_sharedTimes = QVector<double>();
    m_sharedValues = QVector<double>();
    m_shared = false;
    m_capacity = capacity;
    m_head = 0;
    m_blocks.clear(); // sized anew for the capacity when next asked
    readRing();
}

QVector<double> ChannelSamples::times() const
{
    QVector<double> shared;
    if (sharedArrays(&shared, nullptr)) return shared;
    return times(0, m_count);
}

QVector<double> ChannelSamples::values() const
{
    QVector<double> shared;
    if (sharedArrays(nullptr, &shared)) return shared;
    return values(0, m_count);
}

QVector<double> ChannelSamples::times(int from, int to) const
{
    from = std::max(from, 0);
    to = std::min(to, m_count);
    QVector<double> out(std::max(0, to - from));
    for (int i = from; i < to; ++i) out[i - from] = time(i);
    return out;
}

QVector<double> ChannelSamples::values(int from, int to) const
{
    QVector<double> out;
    appendValues(from, to, out);
    return out;
}

void ChannelSamples::appendValues(int from, int to, QVector<double>& out) const
{
    int at = out.size();
    out.resize(at + std::max(0, std::min(to, m_count) - std::max(from, 0)));
    double* p = out.data();
    forEachValue(from, to, [&](double v) { p[at++] = v; });
}

// Needs ascending times. For times 1, 2, 2, 3 lowerBound(2) is 1 and upperBound(2) is 3, so the
// two enclose the samples equal to 2; m_count means no such sample.
int ChannelSamples::lowerBound(double t) const
{
    int lo = 0, hi = m_count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (time(mid) < t) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

int ChannelSamples::upperBound(double t) const
{
    int lo = 0, hi = m_count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (!(t < time(mid))) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

const ChannelSamples::Extremes& ChannelSamples::blockExtremes(qint64 block) const
{
    if (m_blocks.empty()) {
        // A power of two lets the mask below pick the slot. The 2 extra cover partial blocks at
        // both ends, so blocks held at the same time never share a slot.
        size_t slots = 1;
        while (slots < size_t(m_capacity / BLOCK + 2)) slots *= 2;
        m_blocks.resize(slots);
    }
    Extremes& e = m_blocks[size_t(block) & (m_blocks.size() - 1)];
    if (e.block == block) return e;
    // Samples never change once written: a whole block's extremes hold for
    // as long as the block is kept.
    e = Extremes{block, INF, -INF, false};
    forEachValue(int(block * BLOCK - m_first), int((block + 1) * BLOCK - m_first), [&e](double v) {
        if (!std::isfinite(v)) return;
        e.min = std::min(e.min, v);
        e.max = std::max(e.max, v);
        e.any = true;
    });
    return e;
}

bool ChannelSamples::valueExtent(int from, int to, double& min, double& max) const
{
    from = std::max(from, 0);
    to = std::min(to, m_count);
    double lo = INF, hi = -INF;
    auto raw = [&](int a, int b) {
        forEachValue(a, b, [&](double v) {
            if (!std::isfinite(v)) return;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        });
    };
    // Whole blocks in the middle come from their extremes.
    const qint64 a = m_first + from, b = m_first + to;
    // Rounds the start up and the end down to block borders. If BLOCK were 100, with m_first 50
    // and the range 0 to 400, a is 50 and b is 450: blocks 1 to 3 come from the cache, and logical
    // 0 to 50 and 350 to 400 are read singly.
    const qint64 firstWhole = (a + BLOCK - 1) / BLOCK, endWhole = b / BLOCK;
    if (from < to && firstWhole < endWhole) {
        raw(from, int(firstWhole * BLOCK - m_first));
        for (qint64 k = firstWhole; k < endWhole; ++k) {
            const Extremes& e = blockExtremes(k);
            if (!e.any) continue;
            lo = std::min(lo, e.min);
            hi = std::max(hi, e.max);
        }
        raw(int(endWhole * BLOCK - m_first), to);
    } else {
        raw(from, to);
    }
    // Still crossed only when no finite value was met; min and max then stay untouched.
    if (lo > hi) return false;
    min = lo;
    max = hi;
    return true;
}
