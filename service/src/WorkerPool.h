#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The HTTP server's worker threads. Like the library's own pool, but every
// worker first gets an alternate signal stack, so that a crash report is
// written even when a request overflows its thread's stack.
class WorkerPool : public httplib::TaskQueue {
public:
    explicit WorkerPool(size_t threads);
    ~WorkerPool() override;

    void enqueue(std::function<void()> task) override;
    void shutdown() override;

private:
    void work();

    std::vector<std::thread> m_threads;
    std::deque<std::function<void()>> m_tasks;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_shutdown = false;
};
