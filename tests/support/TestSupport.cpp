#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QThread>

#include <algorithm>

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
    const bool ended = child.waitForFinished(int(std::max<qint64>(1000, timeoutMs - timer.elapsed())));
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
