#pragma once
// Helpers shared by the acquisition tests: golden JSON files and a log
// listener.

#include "TestSupport.h"
#include "foundation/Logger.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <functional>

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

using testsupport::withFileSizeLimit;

} // namespace acqtest
