#include "xcp/CycleClock.h"

#include <QDateTime>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

CycleClock::CycleClock()
    : CycleClock([] { return QDateTime::currentMSecsSinceEpoch(); },
                 [] {
                     return std::int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
                 })
{
}

CycleClock::CycleClock(WallSource wall, SteadySource steady) : m_wall(std::move(wall)), m_steady(std::move(steady)) {}

CycleClock& CycleClock::session()
{
    static CycleClock clock;
    return clock;
}

double CycleClock::stamp()
{
    // The first caller reads both clocks once; every later stamp is the wall
    // time of that moment plus the monotonic time elapsed since.
    if (!m_anchored.load(std::memory_order_acquire)) {
        int expected = 0;
        if (m_anchoring.compare_exchange_strong(expected, 1)) {
            m_steadyAnchorNs = m_steady();
            m_wallAnchorMs = double(m_wall());
            m_anchored.store(true, std::memory_order_release);
        } else {
            while (!m_anchored.load(std::memory_order_acquire)) std::this_thread::yield();
        }
    }
    const double elapsedMs = double(m_steady() - m_steadyAnchorNs) / 1e6;
    double now = m_wallAnchorMs + elapsedMs;
    // Two cycles closer together than the resolution of the double (about a
    // quarter of a microsecond at today's epoch values) still get two stamps.
    double last = m_last.load(std::memory_order_relaxed);
    for (;;) {
        const double next = now > last ? now : std::nextafter(last, std::numeric_limits<double>::infinity());
        if (m_last.compare_exchange_weak(last, next, std::memory_order_relaxed)) return next;
    }
}
