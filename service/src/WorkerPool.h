#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The HTTP server's worker threads, which run the requests that may wait
// (on the analysis lock, on a long run). Every worker first gets an
// alternate signal stack, so that a crash report is written even when a
// request overflows its thread's stack.
class WorkerPool {
public:
    explicit WorkerPool(size_t threads);
    ~WorkerPool();

    void enqueue(std::function<void()> task);
    // Ends the threads once the tasks they run have ended; the tasks still
    // queued are dropped unrun (destroyed, which closes what they hold).
    // The number dropped.
    size_t shutdown();

private:
    void work();

    std::vector<std::thread> m_threads;
    std::deque<std::function<void()>> m_tasks;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_shutdown = false;
};
