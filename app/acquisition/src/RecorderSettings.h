#pragma once

#include <QJsonObject>

// The stored sample interval of a recorder configuration or instance: the
// default, with a warning naming `owner`, when it is outside the usable range.
qint32 readRecorderSampleInterval(const QJsonObject& json, const char* owner);
