/*
 * Puts the current time in front of log messages and writes byte counts as readable sizes in steps
 * of 1024, so 1536 becomes "1.5 KB".
 */
#include "firmwareui/FirmwareLog.h"

#include <QTime>

namespace FirmwareLog {

QString stamped(const QString& message)
{
    // One arg call fills both places, so a "%1" inside message stays as it is.
    return QStringLiteral("[%1] %2").arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")), message);
}

QString formatSize(quint64 bytes)
{
    if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1048576) return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    if (bytes < 1073741824ull) return QStringLiteral("%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', 2);
    return QStringLiteral("%1 GB").arg(double(bytes) / 1073741824.0, 0, 'f', 2);
}

} // namespace FirmwareLog
