#pragma once

// Runs the xcpdata_writer helper in a child process, and kills it once it has
// written a chosen number of bytes: the kill follows an observed write (the
// kernel's count of bytes the child passed to write calls), never a guess.

#include "TestSupport.h"

#include <QFile>
#include <QProcess>

#include <chrono>
#include <csignal>
#include <sys/types.h>

namespace datatest {

inline QString writerProgram() { return testsupport::binDir() + QStringLiteral("/xcpdata_writer"); }

// Bytes the process has passed to write calls so far; -1 when it is gone.
inline qint64 bytesWritten(qint64 pid)
{
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// Starts the helper with `args` and kills it with SIGKILL as soon as it has
// written at least `threshold` bytes. False when it ended by itself first or
// did not get there within `timeoutMs`.
inline bool runAndKillAfterBytes(const QStringList& args, qint64 threshold, int timeoutMs = 60000)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(writerProgram(), args);
    if (!child.waitForStarted(10000))
        return false;
    const qint64 pid = child.processId();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool reached = false;
    while (std::chrono::steady_clock::now() < deadline) {
        const qint64 written = bytesWritten(pid);
        if (written < 0 || child.state() != QProcess::Running)
            break;
        if (written >= threshold) {
            ::kill(pid_t(pid), SIGKILL);
            reached = true;
            break;
        }
    }
    if (!reached)
        child.kill();
    child.waitForFinished(10000);
    return reached;
}

// Runs the helper to its end; its exit code, or -1 when it did not finish.
inline int runWriter(const QStringList& args, int timeoutMs = 60000, QByteArray* log = nullptr)
{
    QProcess child;
    child.setProcessChannelMode(log ? QProcess::MergedChannels : QProcess::ForwardedErrorChannel);
    child.start(writerProgram(), args);
    const bool finished = child.waitForFinished(timeoutMs);
    if (log)
        *log = child.readAll();
    if (!finished || child.exitStatus() != QProcess::NormalExit)
        return -1;
    return child.exitCode();
}

} // namespace datatest
