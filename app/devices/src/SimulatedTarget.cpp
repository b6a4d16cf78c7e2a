#include "devices/SimulatedTarget.h"

#include <QFile>

#include <sys/stat.h>

namespace SimulatedTarget {

const char* const ENVIRONMENT_VARIABLE = "KELTA_SIM_TARGET";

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

} // namespace SimulatedTarget
