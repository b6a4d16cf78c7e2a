#include "devices/SimulatedTarget.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace SimulatedTarget {

const char* const ENVIRONMENT_VARIABLE = "KELTA_SIM_TARGET";
const char* const BOOT_KEYS_VARIABLE = "KELTA_SIM_BOOT_KEYS";

QString devicePath()
{
    const QString path = QString::fromLocal8Bit(qgetenv(ENVIRONMENT_VARIABLE)).trimmed();
    if (path.isEmpty()) return QString();
    // A link left behind by a simulator that died may point at nothing, or
    // at something that is no terminal: only a live device is offered.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISCHR(info.st_mode)) return QString();
    return path;
}

bool isDevice(const QString& port)
{
    const QString device = devicePath();
    if (device.isEmpty() || port.trimmed().isEmpty()) return false;
    const QString resolved = QFileInfo(device).canonicalFilePath();
    return !resolved.isEmpty() && QFileInfo(port.trimmed()).canonicalFilePath() == resolved;
}

QString bootKeysPath()
{
    const QString path = QString::fromLocal8Bit(qgetenv(BOOT_KEYS_VARIABLE)).trimmed();
    return !path.isEmpty() && QFileInfo(path).isFile() ? QFileInfo(path).absoluteFilePath() : QString();
}

} // namespace SimulatedTarget
