#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <limits>

// Tolerant readers of configuration JSON: a missing key or a value of another
// JSON type gives the default. A number counts as a whole number only when it
// has no fraction and fits 32 bits.
namespace jsonread {

inline QString text(const QJsonObject& o, const char* key, const QString& fallback = QString())
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

inline bool flag(const QJsonObject& o, const char* key, bool fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isBool() ? v.toBool() : fallback;
}

inline qint32 int32(const QJsonObject& o, const char* key, qint32 fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble()) return fallback;
    const double d = v.toDouble();
    if (std::trunc(d) != d || d < double(std::numeric_limits<qint32>::min())
        || d > double(std::numeric_limits<qint32>::max()))
        return fallback;
    return qint32(d);
}

inline double number(const QJsonObject& o, const char* key, double fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isDouble() ? v.toDouble() : fallback;
}

inline QJsonObject object(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toObject();
}

inline QJsonArray array(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toArray(); }

// Local date and time to the second, without fraction or zone suffix; an
// unset time is the empty text.
inline QString isoTime(const QDateTime& t)
{
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) : QString();
}

inline QDateTime parseIsoTime(const QString& s)
{
    if (s.isEmpty()) return QDateTime();
    const QDateTime t = QDateTime::fromString(s, Qt::ISODate);
    return t.isValid() ? t.toLocalTime() : QDateTime();
}

} // namespace jsonread
