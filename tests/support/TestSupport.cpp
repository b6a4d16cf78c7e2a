/*
 * Gives tests bounded waits and provoked failures. waitFor polls a condition while it runs the
 * event loop, and deliverQueued builds on it with a marker of its own; killAfterLines instead
 * blocks on a child process and its output. FileSizeLimit changes state of the whole process, and
 * its destructor lifts the limit before it resets the signal.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>

namespace testsupport {

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

bool deliverQueued(int timeoutMs)
{
    // If the wait times out, destroying the context drops the pending call, so its reference to
    // delivered is not used after the return.
    QObject context;
    bool delivered = false;
    QMetaObject::invokeMethod(&context, [&delivered] { delivered = true; }, Qt::QueuedConnection);
    return waitFor([&delivered] { return delivered; }, timeoutMs);
}

bool killAfterLines(const QString& program, const QStringList& arguments, int lines, QByteArray* out, int timeoutMs)
{
    QProcess child;
    child.start(program, arguments);
    if (!child.waitForStarted(10000))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (lines > 0 && out->count('\n') < lines && timer.elapsed() < timeoutMs && child.state() == QProcess::Running) {
        child.waitForReadyRead(100);
        *out += child.readAllStandardOutput();
    }
    const bool printed = out->count('\n') >= lines;
    if (lines > 0 && printed)
        child.kill();
    // At least one second is granted even when reading used up the time: 60000 with 59800 elapsed
    // gives 1000, not 200.
    const bool ended = child.waitForFinished(int(std::max<qint64>(1000, timeoutMs - timer.elapsed())));
    // ended stays false, so death by this kill does not count as success.
    if (!ended)
        child.kill();
    child.waitForFinished(10000);
    *out += child.readAllStandardOutput();
    return printed && ended && child.exitStatus() == QProcess::CrashExit;
}

QString binDir()
{
    return QCoreApplication::applicationDirPath();
}

} // namespace testsupport

namespace testsupport {

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    m_old = qint64(limit.rlim_cur);
    // Only the soft limit changes, as an unprivileged process may raise it again up to the hard
    // one.
    limit.rlim_cur = rlim_t(bytes);
    std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(m_old);
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_DFL);
}

} // namespace testsupport
