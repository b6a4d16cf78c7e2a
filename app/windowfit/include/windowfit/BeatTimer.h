#pragma once

#include <QObject>
#include <QTimer>

namespace WindowFit {

// A repeating timer whose ticks fall on a beat shared by every BeatTimer of
// the same period: the multiples of the period on the monotonic clock.
// Live panels that refresh on such timers change in the same pass of the
// event loop, so the window paints and flushes its backing store once for
// all of them instead of once for each. A tick that comes late (a busy
// event loop) is followed by one on the next beat, not one a period later.
// GUI thread only.
class BeatTimer : public QObject {
    Q_OBJECT
public:
    BeatTimer(int periodMs, QObject* parent);

    // Ticks from the next beat on (a beat too close to keep is skipped);
    // restarts a running timer.
    void start();
    void stop();
    bool isActive() const { return m_timer.isActive(); }

    // How far the next beat is from `nowMs` on the monotonic clock, in
    // milliseconds: at least `minimumMs`, at most a period more.
    static int msToNextBeat(qint64 nowMs, int periodMs, int minimumMs);

signals:
    void timeout();

private:
    void onTick();
    void armForNextBeat();

    QTimer m_timer;
    int m_period;
    bool m_repeatingOnBeat = false;
};

} // namespace WindowFit
