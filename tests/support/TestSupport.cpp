#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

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

QString binDir()
{
    return QCoreApplication::applicationDirPath();
}

} // namespace testsupport
