/*
 * Runs queued tasks first in, first out on a fixed set of threads. One mutex guards the queue and
 * both flags. Shutdown empties the queue under that mutex, then calls the drop callbacks and joins
 * the threads without holding it.
 */
#include "WorkerPool.h"

#include "servicecore/CrashHandler.h"

WorkerPool::WorkerPool(size_t threads)
{
    for (size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::enqueue(std::function<void()> task, std::function<void()> dropped)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(Task{std::move(task), std::move(dropped)});
    }
    m_wake.notify_one();
}

void WorkerPool::stopTaking()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_taking = false;
}

size_t WorkerPool::shutdown()
{
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shutdown = true;
        // Swapped out under the lock, so a task is either taken by a worker or dropped here, not
        // both. A later call, such as the destructor's, finds the queue empty and returns 0.
        dropped.swap(m_tasks);
    }
    m_wake.notify_all();
    const size_t count = dropped.size();
    // Outside the lock: what a task holds may take long to close.
    for (Task& task : dropped) {
        if (task.dropped)
            task.dropped();
    }
    dropped.clear();
    for (std::thread& thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
    return count;
}

void WorkerPool::work()
{
    CrashHandler::prepareThread();
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_shutdown || (m_taking && !m_tasks.empty()); });
            if (m_shutdown)
                return; // what is queued is dropped by shutdown()
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task.run();
    }
}
