#pragma once

#include "foundation/Logger.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <limits>

// Tolerant readers of configuration JSON: a missing key or a value of another
// JSON type gives the default. A number counts as a whole number only when it
// has no fraction and fits 32 bits. A value the file holds that cannot be
// used (of another type, or out of its range) is named in the log with the
// default that replaces it, so that a hand edit that did not take is found.
namespace jsonread {

// The value as the file writes it.
inline QString shown(const QJsonValue& v)
{
    const QByteArray text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

inline void noteReplaced(const char* key, const QJsonValue& v, const QString& fallback)
{
    Logger::logWarning(QStringLiteral("[配置] \"%1\" 的值 %2 无效，已改用默认值 %3")
                           .arg(QLatin1String(key), shown(v), fallback));
}

// Present and meant: a missing key and null stand for "not set".
inline bool given(const QJsonValue& v) { return !v.isUndefined() && !v.isNull(); }

inline QString text(const QJsonObject& o, const char* key, const QString& fallback = QString())
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString()) return v.toString();
    if (given(v)) noteReplaced(key, v, QStringLiteral("\"%1\"").arg(fallback));
    return fallback;
}

inline bool flag(const QJsonObject& o, const char* key, bool fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isBool()) return v.toBool();
    if (given(v)) noteReplaced(key, v, fallback ? QStringLiteral("true") : QStringLiteral("false"));
    return fallback;
}

// A whole number within [low, high].
inline qint32 int32(const QJsonObject& o, const char* key, qint32 fallback,
                    qint32 low = std::numeric_limits<qint32>::min(), qint32 high = std::numeric_limits<qint32>::max())
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!given(v)) return fallback;
    const double d = v.isDouble() ? v.toDouble() : std::numeric_limits<double>::quiet_NaN();
    if (!v.isDouble() || std::trunc(d) != d || d < double(low) || d > double(high)) {
        noteReplaced(key, v, QString::number(fallback));
        return fallback;
    }
    return qint32(d);
}

inline double number(const QJsonObject& o, const char* key, double fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isDouble()) return v.toDouble();
    if (given(v)) noteReplaced(key, v, QString::number(fallback));
    return fallback;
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
