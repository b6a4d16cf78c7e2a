/*
 * Gives the tests thin helpers around child processes and plain files. A failure shows in the
 * returned value and nothing is thrown: run keeps null for failure, while readFile returns an
 * empty array both for an empty file and for one it cannot open.
 */
#include "FwToolsTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace fwtest {

QByteArray run(const QString& program, const QStringList& args, QString* error, int timeoutMs)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error) *error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QLatin1String(": ")
                            + QString::fromLocal8Bit(p.readAllStandardError());
        return {};
    }
    QByteArray out = p.readAllStandardOutput();
    // Callers test isNull() for failure, so a program that succeeds silently, as objcopy does,
    // must give an empty array that is not null.
    if (out.isNull()) out = QByteArray("");
    return out;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QString firmwareDir()
{
    return QStringLiteral(FW_TEST_FIRMWARE_DIR);
}

bool haveProgram(const QString& name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

} // namespace fwtest
