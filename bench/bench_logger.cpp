// Prints how many log lines per second the logger writes to its file from
// 1, 2, 4 and 8 threads at once.
#include "foundation/Logger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>
#include <vector>

// The work grows with the thread count: 4 threads log 4 x 50000 = 200000 lines, so a steady
// lines/s figure means a time that rises in proportion.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Declared after dir, so it is destroyed before the temporary folder is removed.
    Logger logger(dir.path());
    logger.enableConsoleLogging(false);
    const int linesPerThread = 50000;
    for (int threads : {1, 2, 4, 8}) {
        QElapsedTimer timer;
        timer.start();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // t is copied because the loop changes it while the thread runs; linesPerThread is a
            // constant and needs no capture.
            workers.emplace_back([&logger, t] {
                for (int i = 0; i < linesPerThread; ++i)
                    logger.log(QStringLiteral("[Bench] thread %1 line %2").arg(t).arg(i), INFO);
            });
        }
        for (auto& w : workers)
            w.join();
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("logger: %d threads, %d lines, %.3f s, %.0f lines/s\n", threads, threads * linesPerThread,
                    seconds, threads * linesPerThread / seconds);
    }
    return 0;
}
