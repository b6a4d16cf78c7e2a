#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Reading and writing rules shared by the four classes of a ".hwcfg" file:
// values of the wrong JSON type read as defaults, never as failures.
namespace hwjson {

// A fresh identifier: a UUID text without braces (36 characters).
QString newId();
// A fresh identifier of a key-variable group: with braces (38 characters).
QString newBracedId();

// Local date and time to the second, no zone; the empty text when invalid.
QString dateTimeText(const QDateTime& time);
QDateTime dateTimeFromText(const QString& text);

QString text(const QJsonObject& object, const char* key);
// An integral JSON number; absent, fractional or not a number gives 0.
int integer(const QJsonObject& object, const char* key);
// The element of an array as an object; anything else is an empty object.
QJsonObject objectOf(const QJsonValue& value);

} // namespace hwjson
