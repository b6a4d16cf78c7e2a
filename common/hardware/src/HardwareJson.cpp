/*
 * Small helpers that create identifiers and convert dates and JSON values for the hardware
 * classes, falling back to defaults instead of reporting errors.
 */
#include "HardwareJson.h"

#include <QUuid>

#include <cmath>
#include <limits>

namespace hwjson {

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QString newBracedId() { return QUuid::createUuid().toString(QUuid::WithBraces); }

QString dateTimeText(const QDateTime& time)
{
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) : QString();
}

// Unreadable text, including the empty text written for an invalid time, gives an invalid
// QDateTime.
QDateTime dateTimeFromText(const QString& text) { return QDateTime::fromString(text, Qt::ISODate); }

QString text(const QJsonObject& object, const char* key) { return object.value(QLatin1String(key)).toString(); }

int integer(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble()) return 0;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number) return 0;
    // Checked before the cast, since converting an out-of-range double to int is undefined. So 3.0
    // gives 3, while 2.5 and 2147483648 give 0.
    if (number < double(std::numeric_limits<int>::min()) || number > double(std::numeric_limits<int>::max()))
        return 0;
    return int(number);
}

QJsonObject objectOf(const QJsonValue& value) { return value.isObject() ? value.toObject() : QJsonObject(); }

} // namespace hwjson
