#include "TargetWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

namespace targetwait {

namespace {
int g_depth = 0; // main thread only
} // namespace

bool active() { return g_depth > 0; }

int run(const std::function<int()>& call)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return call();
    struct Shared {
        std::atomic<bool> done{false};
        int result = 0;
    };
    auto shared = std::make_shared<Shared>();
    QEventLoop loop;
    QPointer<QEventLoop> guard(&loop);
    ++g_depth;
    std::thread worker([shared, call, guard] {
        shared->result = call();
        shared->done.store(true);
        // Queued to the loop's thread: the loop quits once it runs, also
        // when the call ended before the loop began.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard] {
                if (guard) guard->quit();
            },
            Qt::QueuedConnection);
    });
    // Queued calls, repaints and the window system's events go on; user
    // input and timers wait for the call's end, so that no command of the
    // user and no timed step of a feature (a re-arm, a poll) begins in the
    // middle of the one that waits.
    while (!shared->done.load()) loop.exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::X11ExcludeTimers);
    worker.join();
    --g_depth;
    return shared->result;
}

} // namespace targetwait
