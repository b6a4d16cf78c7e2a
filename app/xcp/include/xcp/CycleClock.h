#pragma once

#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <functional>

// The time stamp of a received DAQ cycle: milliseconds since the epoch, as
// stored measurements expect, but advancing by the monotonic clock from the
// wall-clock time read once at the first stamp. Resolution is well below a
// millisecond, every stamp is above the one before (cycles received within one
// millisecond stay apart), and a step of the wall clock (a manual change, a
// time-server correction) neither stops nor reverses the stamps.
class CycleClock {
public:
    using WallSource = std::function<qint64()>;      // milliseconds since the epoch
    using SteadySource = std::function<std::int64_t()>; // nanoseconds, monotonic

    // The system's clocks.
    CycleClock();
    // Given clocks, so that the behaviour can be shown with clocks that step.
    CycleClock(WallSource wall, SteadySource steady);

    // The stamp of a cycle received now; callable from any thread.
    double stamp();

    // The clock the XCP session stamps its DAQ cycles with.
    static CycleClock& session();

private:
    WallSource m_wall;
    SteadySource m_steady;
    std::atomic<bool> m_anchored{false};
    std::atomic<int> m_anchoring{0};
    double m_wallAnchorMs = 0.0;
    std::int64_t m_steadyAnchorNs = 0;
    std::atomic<double> m_last{0.0};
};
