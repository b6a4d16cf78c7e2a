#include "waveform/ChannelSamples.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace {
std::atomic<quint64> g_nextSerial{1};
const double INF = std::numeric_limits<double>::infinity();
} // namespace

ChannelSamples::ChannelSamples() : m_serial(g_nextSerial.fetch_add(1)) {}

qint64 ChannelSamples::append(double t, double v, int limit, double* droppedValue)
{
    if (limit < 1) limit = 1;
    qint64 dropped = -1;
    if (m_count == m_capacity && m_count >= limit) {
        // Full at the limit: the new sample takes the oldest one's place.
        dropped = m_first;
        if (droppedValue) *droppedValue = m_v[m_head];
        m_t[m_head] = t;
        m_v[m_head] = v;
        m_head = m_head + 1 == m_capacity ? 0 : m_head + 1;
        ++m_first;
    } else {
        if (m_count == m_capacity) grow(std::max(m_count + 1, std::min(std::max(16, 2 * m_capacity), limit)));
        const int p = physical(m_count);
        m_t[p] = t;
        m_v[p] = v;
        ++m_count;
        if (m_count > limit) {
            dropped = m_first;
            if (droppedValue) *droppedValue = m_v[m_head];
            m_head = m_head + 1 == m_capacity ? 0 : m_head + 1;
            --m_count;
            ++m_first;
        }
    }
    foldIntoBlock(m_first + m_count - 1, v);
    return dropped;
}

void ChannelSamples::assign(const QVector<double>& times, const QVector<double>& values)
{
    const int n = std::min(times.size(), values.size());
    m_t = times.mid(0, n);
    m_v = values.mid(0, n);
    m_capacity = n;
    m_head = 0;
    m_count = n;
    m_first = 0;
    ++m_generation;
    rebuildBlocks();
}

void ChannelSamples::clear()
{
    m_t.clear();
    m_v.clear();
    m_capacity = m_head = m_count = 0;
    m_first = 0;
    ++m_generation;
    rebuildBlocks();
}

void ChannelSamples::grow(int capacity)
{
    QVector<double> t(capacity), v(capacity);
    forEachTimeSpan(0, m_count, [&, at = 0](const double* p, int n) mutable {
        std::copy(p, p + n, t.data() + at);
        at += n;
    });
    forEachValueSpan(0, m_count, [&, at = 0](const double* p, int n) mutable {
        std::copy(p, p + n, v.data() + at);
        at += n;
    });
    m_t.swap(t);
    m_v.swap(v);
    m_capacity = capacity;
    m_head = 0;
    rebuildBlocks();
}

void ChannelSamples::rebuildBlocks()
{
    m_blockCapacity = m_capacity / BLOCK + 2;
    m_blockMin.fill(INF, m_blockCapacity);
    m_blockMax.fill(-INF, m_blockCapacity);
    for (int i = 0; i < m_count; ++i) foldIntoBlock(m_first + i, value(i));
}

void ChannelSamples::foldIntoBlock(qint64 absolute, double v)
{
    const int slot = blockSlot(absolute / BLOCK);
    if (absolute % BLOCK == 0) {
        m_blockMin[slot] = INF;
        m_blockMax[slot] = -INF;
    }
    if (!std::isfinite(v)) return;
    if (v < m_blockMin[slot]) m_blockMin[slot] = v;
    if (v > m_blockMax[slot]) m_blockMax[slot] = v;
}

QVector<double> ChannelSamples::times() const { return times(0, m_count); }

QVector<double> ChannelSamples::values() const { return values(0, m_count); }

namespace {
void appendSpan(QVector<double>& out, const double* p, int n)
{
    const int at = out.size();
    out.resize(at + n);
    std::copy(p, p + n, out.data() + at);
}
} // namespace

QVector<double> ChannelSamples::times(int from, int to) const
{
    QVector<double> out;
    out.reserve(std::max(0, std::min(to, m_count) - std::max(from, 0)));
    forEachTimeSpan(from, to, [&out](const double* p, int n) { appendSpan(out, p, n); });
    return out;
}

QVector<double> ChannelSamples::values(int from, int to) const
{
    QVector<double> out;
    out.reserve(std::max(0, std::min(to, m_count) - std::max(from, 0)));
    appendValues(from, to, out);
    return out;
}

void ChannelSamples::appendValues(int from, int to, QVector<double>& out) const
{
    forEachValueSpan(from, to, [&out](const double* p, int n) { appendSpan(out, p, n); });
}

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

bool ChannelSamples::valueExtent(int from, int to, double& min, double& max) const
{
    from = std::max(from, 0);
    to = std::min(to, m_count);
    double lo = INF, hi = -INF;
    auto raw = [&](int a, int b) {
        forEachValueSpan(a, b, [&](const double* p, int n) {
            for (int i = 0; i < n; ++i) {
                const double v = p[i];
                if (!std::isfinite(v)) continue;
                if (v < lo) lo = v;
                if (v > hi) hi = v;
            }
        });
    };
    // Whole blocks in the middle come from their extremes; a block is whole
    // only when none of its samples has been dropped.
    const qint64 a = m_first + from, b = m_first + to;
    const qint64 firstWhole = std::max((a + BLOCK - 1) / BLOCK, (m_first + BLOCK - 1) / BLOCK);
    const qint64 endWhole = b / BLOCK;
    if (from < to && firstWhole < endWhole) {
        raw(from, int(firstWhole * BLOCK - m_first));
        for (qint64 k = firstWhole; k < endWhole; ++k) {
            const int slot = blockSlot(k);
            lo = std::min(lo, m_blockMin[slot]);
            hi = std::max(hi, m_blockMax[slot]);
        }
        raw(int(endWhole * BLOCK - m_first), to);
    } else {
        raw(from, to);
    }
    if (lo > hi) return false;
    min = lo;
    max = hi;
    return true;
}
