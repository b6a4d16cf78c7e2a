#pragma once

#include <QVector>
#include <QtGlobal>

#include <algorithm>
#include <vector>

// The samples of one channel of the waveform view, in arrival order: times
// (ms relative to the view's base time) and values. A ring buffer, so that a
// live channel that keeps only its newest samples drops the oldest one
// without moving the others, with the finite extremes of every block of
// BLOCK samples, so that ranges over long windows read blocks, not samples.
//
// Stored data is taken as the arrays it comes in (adopt): they are shared,
// not copied, and read in place until a live sample is appended, which first
// copies them into a ring of the channel's own.
//
// Indices are logical, 0 being the oldest sample held. Each sample also has
// an absolute index: its number since the channel was made or last assigned,
// which does not change when older samples are dropped.
class ChannelSamples {
public:
    static const int BLOCK = 64;

    ChannelSamples();
    ChannelSamples(const ChannelSamples& other);
    ChannelSamples& operator=(const ChannelSamples& other);

    int size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    double time(int i) const { return m_times[size_t(physical(i)) * m_step]; }
    double value(int i) const { return m_values[size_t(physical(i)) * m_step]; }
    double firstTime() const { return time(0); }
    double lastTime() const { return time(m_count - 1); }
    // Absolute index of logical index 0, and one past the newest sample.
    qint64 firstIndex() const { return m_first; }
    qint64 endIndex() const { return m_first + m_count; }
    // Changes with every assign, adopt and clear: absolute indices of
    // different generations name different samples.
    quint64 generation() const { return m_generation; }
    // Unique among all channel stores of the process.
    quint64 serial() const { return m_serial; }

    // Appends a sample; when the channel then holds more than `limit`
    // samples, the oldest one is dropped and its absolute index returned (its
    // value in *droppedValue); otherwise -1.
    qint64 append(double t, double v, int limit, double* droppedValue = nullptr);
    void assign(const QVector<double>& times, const QVector<double>& values);
    // Replaces the samples by the first n = min(sizes) pairs of the arrays,
    // sharing them: nothing is copied while the channel only reads them.
    void adopt(const QVector<double>& times, const QVector<double>& values);
    // The arrays adopted, while the channel still reads them whole; false
    // for a channel that keeps its samples in a ring of its own.
    bool sharedArrays(QVector<double>* times, QVector<double>* values) const;
    // Replaces the samples by n samples, sample(i, time&, value&) giving the
    // i-th: a stored series goes in with one write per sample, without
    // arrays of its times and values on the way.
    template <class F>
    void assignWith(int n, F sample)
    {
        // Reserved, not sized: sizing would zero every sample before it is written.
        std::vector<Sample> data;
        data.reserve(static_cast<size_t>(std::max(n, 0)));
        for (int i = 0; i < n; ++i) {
            Sample next;
            sample(i, next.t, next.v);
            data.push_back(next);
        }
        replaceData(data);
    }
    void clear();

    // All samples; the adopted arrays themselves when the channel reads them.
    QVector<double> times() const;
    QVector<double> values() const;
    // Copies of the logical range [from, to).
    QVector<double> times(int from, int to) const;
    QVector<double> values(int from, int to) const;
    // Appends the values of the logical range [from, to) to `out`.
    void appendValues(int from, int to, QVector<double>& out) const;

    // First logical index whose time is not less than / greater than t
    // (size() when none); the times are taken to ascend.
    int lowerBound(double t) const;
    int upperBound(double t) const;

    // The smallest and largest finite value of the logical range [from, to);
    // false when it holds none. Whole blocks are read from their extremes,
    // worked out once when first asked for.
    bool valueExtent(int from, int to, double& min, double& max) const;

    // Calls f(double value) for the logical range [from, to), in order.
    template <class F>
    void forEachValue(int from, int to, F f) const
    {
        from = std::max(from, 0);
        to = std::min(to, m_count);
        const double* values = m_values;
        const size_t step = m_step;
        for (int i = from, p = from < to ? physical(from) : 0; i < to; ++i) {
            f(values[size_t(p) * step]);
            if (++p == m_capacity) p = 0;
        }
    }

    // Calls f(const double* first, int count, int step) for the values of the
    // logical range [from, to) where they lie, `step` doubles apart: at most
    // two runs, since a ring wraps once.
    template <class F>
    void forEachValueRun(int from, int to, F f) const
    {
        from = std::max(from, 0);
        to = std::min(to, m_count);
        if (from >= to) return;
        const int p = physical(from);
        const int first = std::min(to - from, m_capacity - p);
        f(m_values + size_t(p) * m_step, first, int(m_step));
        if (first < to - from) f(m_values, to - from - first, int(m_step));
    }

private:
    // A sample's time and value side by side: one cache line per write.
    struct Sample {
        double t;
        double v;
    };
    // The extremes of the block `block` (absolute indices [block * BLOCK,
    // (block + 1) * BLOCK)), valid while `block` matches.
    struct Extremes {
        qint64 block = -1;
        double min = 0.0;
        double max = 0.0;
        bool any = false;
    };

    int physical(int i) const
    {
        const int p = m_head + i;
        return p >= m_capacity ? p - m_capacity : p;
    }
    void grow(int capacity);
    void replaceData(std::vector<Sample>& data);
    // Points the readers at the ring, or at the adopted arrays.
    void readRing();
    void readShared();
    const Extremes& blockExtremes(qint64 block) const;

    // A plain array: a live append writes one sample and reads nothing else
    // of the store (no shared-data header to check), which matters when a
    // thousand channels each take a sample every millisecond.
    std::vector<Sample> m_data;
    // Adopted arrays (empty while the samples are in the ring).
    QVector<double> m_sharedTimes;
    QVector<double> m_sharedValues;
    bool m_shared = false;
    // Where time(i) and value(i) read: element physical(i) * m_step.
    const double* m_times = nullptr;
    const double* m_values = nullptr;
    size_t m_step = 2;
    int m_capacity = 0;
    int m_head = 0;
    int m_count = 0;
    qint64 m_first = 0;
    quint64 m_generation = 0;
    quint64 m_serial = 0;
    mutable std::vector<Extremes> m_blocks; // a power of two of slots, by block number
};
