#pragma once

#include <atomic>
#include <functional>
#include <thread>

// SIGTERM (what a supervisor sends to stop the service), SIGINT (Ctrl-C),
// SIGHUP (its terminal or session gone) and SIGQUIT (Ctrl-\) as a request
// to stop: the service then ends as after its listen loop,
// removing its transfer folder and giving up its lock, instead of dying
// with its reply files left behind. No signal handler runs: the signals are
// blocked in every thread from the start, and one thread of this object
// takes them with sigwait and calls the stop as ordinary code. A signal
// that comes before the watch starts waits (pending) and is taken at once
// when it starts.
class StopSignals {
public:
    // Blocks the signals in the calling thread; every thread it starts
    // afterwards inherits the mask. Made first in the program, before any
    // thread is started.
    StopSignals();
    // Ends the watch. The signals stay blocked: one that comes later, while
    // the program ends anyway, cannot cut its clean-up short.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Starts the thread that waits; `stop` runs on it once, at the first
    // signal (it must be safe to call from another thread).
    void watch(std::function<void()> stop);
    // Ends the thread that waits (joined); `stop` is not called after it
    // returns.
    void endWatch();
    // The signal that asked to stop, 0 when none did.
    int received() const { return m_received; }

private:
    void wait();

    std::function<void()> m_stop;
    std::thread m_thread;
    std::atomic<bool> m_ending{false};
    std::atomic<int> m_received{0};
};
