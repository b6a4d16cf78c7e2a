#include "StopSignals.h"

#include <csignal>
#include <pthread.h>

namespace {

sigset_t stopSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);  // the terminal or session that started it went away
    sigaddset(&set, SIGQUIT); // Ctrl-\ on its terminal
    return set;
}

} // namespace

StopSignals::StopSignals()
{
    const sigset_t set = stopSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::~StopSignals() { endWatch(); }

void StopSignals::watch(std::function<void()> stop)
{
    if (m_thread.joinable())
        return;
    m_stop = std::move(stop);
    m_thread = std::thread([this] { wait(); });
}

void StopSignals::endWatch()
{
    if (!m_thread.joinable())
        return;
    m_ending = true;
    // Directed at the waiting thread, which has it blocked: its sigwait
    // takes it, sees the watch ending and returns.
    ::pthread_kill(m_thread.native_handle(), SIGTERM);
    m_thread.join();
}

void StopSignals::wait()
{
    const sigset_t set = stopSet();
    int signal = 0;
    if (::sigwait(&set, &signal) != 0 || m_ending)
        return;
    m_received = signal;
    m_stop();
}
