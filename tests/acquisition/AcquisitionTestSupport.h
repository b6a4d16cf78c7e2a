#pragma once
// Helpers shared by the acquisition tests: golden JSON files and a log
// listener.

#include "foundation/Logger.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace acqtest {

inline QJsonObject golden(const QString& name)
{
    QFile file(QStringLiteral(ACQ_GOLDEN_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly)) return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

inline QString compact(const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// Collects the messages the logger hands out while it lives.
class LogCapture : public QObject {
public:
    LogCapture()
    {
        connect(Logger::instance(), &Logger::messageLogged, this,
                [this](const QString& line, LogLevel) { lines << line; });
    }
    bool contains(const QString& text) const
    {
        for (const QString& l : lines) {
            if (l.contains(text)) return true;
        }
        return false;
    }
    int count(const QString& text) const
    {
        int n = 0;
        for (const QString& l : lines) n += l.contains(text) ? 1 : 0;
        return n;
    }
    QStringList lines;
};

// Runs `write` while this process may not write files beyond `bytes`: a
// write that runs out of room after its file was opened, as on a full disk.
inline bool withFileSizeLimit(rlim_t bytes, const std::function<bool()>& write)
{
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = bytes;
    std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    const bool result = write();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
    return result;
}

} // namespace acqtest
