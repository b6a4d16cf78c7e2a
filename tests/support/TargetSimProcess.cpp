/*
 * Drives a child process over its standard input and output, one text line each way, with blocking
 * waits that need no running event loop. start comes first and learns the device from the first
 * line printed; command then writes a line and takes the next one read as its reply. Both go
 * through readLine, which keeps surplus bytes in m_pending for the next call.
 */
#include "TargetSimProcess.h"

#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>

TargetSimProcess::~TargetSimProcess()
{
    stop();
}

bool TargetSimProcess::start(const QStringList& extraArgs)
{
    stop();
    // Bytes left from an earlier run would be taken for the new run's first line.
    m_pending.clear();
    m_devicePath.clear();
    m_process.setProgram(QDir(testsupport::binDir()).filePath(m_programName));
    m_process.setArguments(extraArgs);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(10000))
        return false;
    QString line;
    if (!readLine(line, 10000) || !line.startsWith(QLatin1String("DEVICE "))) {
        stop();
        return false;
    }
    m_devicePath = line.mid(7).trimmed();
    return !m_devicePath.isEmpty();
}

QString TargetSimProcess::command(const QString& line, int timeoutMs)
{
    if (!isRunning())
        return QString();
    m_process.write(line.toUtf8() + '\n');
    m_process.waitForBytesWritten(timeoutMs);
    QString reply;
    if (!readLine(reply, timeoutMs))
        return QString();
    return reply;
}

void TargetSimProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.write("quit\n");
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

bool TargetSimProcess::readLine(QString& line, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        m_pending += m_process.readAllStandardOutput();
        int end = m_pending.indexOf('\n');
        if (end >= 0) {
            line = QString::fromUtf8(m_pending.left(end)).trimmed();
            m_pending.remove(0, end + 1);
            return true;
        }
        // Worked out anew each round, so a line arriving in pieces shares one limit: 5000 with
        // 1200 elapsed waits at most 3800 more.
        qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0 || m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForReadyRead(static_cast<int>(left));
    }
}
