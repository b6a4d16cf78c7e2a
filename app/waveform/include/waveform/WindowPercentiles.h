#pragma once

#include "plot/KelPlotTypes.h"
#include "waveform/ChannelSamples.h"

#include <QHash>
#include <QVector>

#include <memory>

// The percentile range (PercentileRange) of the values of several channels
// inside per-channel index windows, kept up to date as the windows move: the
// live view asks for it on every repaint tick, and copying and ordering every
// value each time would cost far more than the data that arrived since.
//
// Between two questions only the samples that entered or left a window are
// looked at. The two tails of the order (the smallest and the largest values
// with a margin past the percentile ranks) are kept ordered; the values in
// between are only counted. A tail that has become too short is refilled
// with one pass over the windows.
class WindowPercentiles {
public:
    WindowPercentiles();
    ~WindowPercentiles();

    struct Window {
        const ChannelSamples* samples = nullptr;
        int from = 0; // logical indices [from, to) of the samples
        int to = 0;
    };

    // Takes these windows as the content (channels not listed leave it).
    void setWindows(const QVector<Window>& windows);
    // A sample that a channel dropped from its front, before it is gone.
    void onDropped(const ChannelSamples& samples, qint64 absoluteIndex, double value);
    // The same through the channel's slot (slotOf, taken after setWindows),
    // for callers that drop samples of many channels at kHz rates.
    void onDropped(int slot, const ChannelSamples& samples, qint64 absoluteIndex, double value);
    // The slot of a channel among the windows; -1 when it has none.
    int slotOf(const ChannelSamples& samples) const { return m_slots.value(samples.serial(), -1); }
    // The percentile range of the finite values inside the windows.
    TKelPlotRange range();
    void clear();

    qint64 count() const { return m_count; }
    // Passes over whole windows since construction (tests and diagnostics).
    int refills() const { return m_refills; }

private:
    struct Key {
        double value;
        quint64 id; // channel and absolute index: equal values stay distinct
        bool operator<(const Key& o) const { return value < o.value || (value == o.value && id < o.id); }
        bool operator>(const Key& o) const { return o < *this; }
    };
    struct Member {
        const ChannelSamples* samples = nullptr;
        quint64 serial = 0;
        quint64 generation = 0;
        qint64 begin = 0; // absolute indices counted
        qint64 end = 0;
    };

    static Key keyOf(const ChannelSamples& samples, qint64 absoluteIndex, double value);
    void addRange(const ChannelSamples& samples, qint64 begin, qint64 end);
    void removeRange(const ChannelSamples& samples, qint64 begin, qint64 end);
    void add(const Key& key);
    void remove(const Key& key);
    void reset(const QVector<Window>& windows);
    struct Tail;
    template <class Before>
    void refill(Tail& tail, const Key* bound, size_t need, Before before);
    static qint64 margin(qint64 needed);

    QVector<Member> m_members;
    QHash<quint64, int> m_slots; // member index by ChannelSamples::serial
    std::unique_ptr<Tail> m_low;  // the m_low->size() smallest values, in order
    std::unique_ptr<Tail> m_high; // the m_high->size() largest values, in order
    qint64 m_count = 0;   // finite values inside the windows
    int m_refills = 0;
};
