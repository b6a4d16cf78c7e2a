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

    // `task` runs on a worker; `dropped` instead, on the thread that shuts
    // the pool down, when the pool is shut down before a worker took it.
    void enqueue(std::function<void()> task, std::function<void()> dropped);
    // From now on no worker starts a queued task (they wait for shutdown).
    void stopTaking();
    // Ends the threads once the tasks they run have ended; the tasks still
    // queued are dropped unrun (their `dropped` called, then destroyed).
    // The number dropped.
    size_t shutdown();

private:
    struct Task {
        std::function<void()> run;
        std::function<void()> dropped;
    };
    void work();

    std::vector<std::thread> m_threads;
    std::deque<Task> m_tasks;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_shutdown = false;
    bool m_taking = true;
};
