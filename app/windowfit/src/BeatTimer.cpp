#include "windowfit/BeatTimer.h"

#include <QtGlobal>

#include <chrono>

namespace WindowFit {

namespace {

// The ticks are Qt's coarse timers: their deadlines are whole milliseconds,
// and a repeating one started within 5 % of its period from a beat is drawn
// onto it. A delay of 20 ms or less would make a precise timer instead,
// whose deadline keeps the fraction of a millisecond it was started at.
constexpr int kShortestCoarseDelayMs = 21;

qint64 monotonicNowMs()
{
    // Qt's timers count on the same clock (CLOCK_MONOTONIC).
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// How far a tick may be from its beat and still count as on it.
int onBeatToleranceMs(int period) { return qMax(1, period / 20); }

} // namespace

BeatTimer::BeatTimer(int periodMs, QObject* parent) : QObject(parent), m_period(qMax(1, periodMs))
{
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &BeatTimer::onTick);
}

int BeatTimer::msToNextBeat(qint64 nowMs, int periodMs, int minimumMs)
{
    const int phase = int(nowMs % periodMs);
    int delay = periodMs - phase;
    while (delay < minimumMs) delay += periodMs;
    return delay;
}

void BeatTimer::start() { armForNextBeat(); }

void BeatTimer::stop()
{
    m_timer.stop();
    m_repeatingOnBeat = false;
}

void BeatTimer::armForNextBeat()
{
    m_repeatingOnBeat = false;
    m_timer.start(msToNextBeat(monotonicNowMs(), m_period, kShortestCoarseDelayMs));
}

void BeatTimer::onTick()
{
    const int phase = int(monotonicNowMs() % m_period);
    const int offBeat = qMin(phase, m_period - phase);
    if (offBeat > onBeatToleranceMs(m_period)) {
        armForNextBeat();
    } else if (!m_repeatingOnBeat) {
        // From a tick on the beat, a period later is the next beat.
        m_timer.start(m_period);
        m_repeatingOnBeat = true;
    }
    emit timeout();
}

} // namespace WindowFit
