/*
 * Builds the platform's file name of a shared library and its absolute path in a folder, and finds
 * the folder of the running program.
 */
#include "analysis/LibraryPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace LibraryPath {

QString fileName(const QString& baseName)
{
#if defined(Q_OS_WIN)
    return baseName + QStringLiteral(".dll");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("lib") + baseName + QStringLiteral(".dylib");
#else
    return QStringLiteral("lib") + baseName + QStringLiteral(".so");
#endif
}

QString inFolder(const QString& folder, const QString& baseName)
{
    // Made absolute first; on Linux the folder "/opt/app" and the base name "x" give
    // "/opt/app/libx.so".
    return QDir(QFileInfo(folder).absoluteFilePath()).filePath(fileName(baseName));
}

QString programFolder()
{
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    // Without an application object (a plain tool) the running file tells.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

} // namespace LibraryPath
