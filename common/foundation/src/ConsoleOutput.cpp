#include "foundation/ConsoleOutput.h"

#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

// What may wait for the console at most: a reader that keeps up, however
// slowly, loses nothing; one that never reads costs this much memory.
constexpr qint64 QUEUE_LIMIT_BYTES = 4 * 1024 * 1024;
// At exit, the lines still queued are written as long as the console takes
// some within this time.
constexpr std::chrono::milliseconds EXIT_FLUSH_PROGRESS{1000};

// The lines on their way to standard error and the thread that writes them
// (the only one that ever waits for the console). Process-wide like
// standard error itself; never destroyed, since a line may come while the
// program exits.
struct Console {
    std::mutex mutex;
    std::condition_variable queued;  // a line was queued
    std::condition_variable written; // the writer took lines out or wrote them
    std::deque<QByteArray> lines;
    qint64 queuedBytes = 0;
    qint64 dropped = 0;   // lines refused since the last one queued
    bool writing = false; // the writer holds lines it has not written yet
    quint64 progress = 0; // counts every write that took bytes
    bool started = false;
};

Console& console()
{
    static Console* const state = new Console;
    return *state;
}

// Writes all of `bytes` to standard error, waiting as long as it takes;
// a console that fails (its reader gone) loses them.
void writeAll(Console& c, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
        std::lock_guard<std::mutex> lock(c.mutex);
        ++c.progress;
        c.written.notify_all();
    }
}

void writeLoop(Console& c)
{
    for (;;) {
        QByteArray batch;
        {
            std::unique_lock<std::mutex> lock(c.mutex);
            c.writing = false;
            c.written.notify_all();
            c.queued.wait(lock, [&] { return !c.lines.empty(); });
            while (!c.lines.empty()) {
                batch += c.lines.front();
                c.lines.pop_front();
            }
            c.queuedBytes = 0;
            c.writing = true;
        }
        writeAll(c, batch);
    }
}

// At exit: what is queued goes out while the console takes it; a console
// that takes nothing for a while is given up.
void flushAtExit()
{
    Console& c = console();
    std::unique_lock<std::mutex> lock(c.mutex);
    quint64 seen = c.progress;
    while (!c.lines.empty() || c.writing) {
        if (!c.written.wait_for(lock, EXIT_FLUSH_PROGRESS, [&] { return c.progress != seen || (c.lines.empty() && !c.writing); }))
            return;
        seen = c.progress;
    }
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    ConsoleOutput::writeLine(qFormatLogMessage(type, context, message).toLocal8Bit());
    if (type == QtFatalMsg)
        flushAtExit(); // the program ends right after this line
}

} // namespace

namespace ConsoleOutput {

void install()
{
    qInstallMessageHandler(handleMessage);
    std::atexit(flushAtExit);
}

bool writeLine(const QByteArray& line)
{
    Console& c = console();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.started) {
        c.started = true;
        std::thread([&c] { writeLoop(c); }).detach();
    }
    if (c.queuedBytes + line.size() + 1 > QUEUE_LIMIT_BYTES) {
        ++c.dropped;
        return false;
    }
    if (c.dropped > 0) {
        const QByteArray note =
            QStringLiteral("[console] 控制台输出受阻，此处 %1 行未输出（日志文件中完整保留）\n").arg(c.dropped).toUtf8();
        c.lines.push_back(note);
        c.queuedBytes += note.size();
        c.dropped = 0;
    }
    c.lines.push_back(line + '\n');
    c.queuedBytes += line.size() + 1;
    c.queued.notify_one();
    return true;
}

} // namespace ConsoleOutput
