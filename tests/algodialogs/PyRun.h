#pragma once

// Runs a short script under Debian's python3 and waits for it to end.
#include <QProcess>
#include <QString>
#include <QStringList>

namespace algotest {

// True when the script ran and exited with 0; its standard output in `output`.
inline bool runPython(const QString& script, const QStringList& arguments = {}, QByteArray* output = nullptr)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{"-c", script} + arguments);
    if (!python.waitForFinished(60000)) return false;
    if (output) *output = python.readAllStandardOutput();
    return python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

} // namespace algotest
