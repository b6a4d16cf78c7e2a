#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace fwtest {

// Runs a program to its end; returns its standard output, or a null array
// when it could not run or ended with a non-zero code (the reason in `error`).
QByteArray run(const QString& program, const QStringList& args, QString* error = nullptr, int timeoutMs = 60000);
QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& bytes);
QString firmwareDir();
bool haveProgram(const QString& name);

} // namespace fwtest
