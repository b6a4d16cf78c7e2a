#pragma once

#include <QJsonObject>
#include <QString>

// Exported configuration files: plain indented UTF-8 JSON in a file the user
// chose. The text goes to a temporary file that replaces the old file only
// once it was written completely, so a full disk never leaves half a file.
namespace jsonfile {

enum class WriteResult { Ok, OpenFailed, WriteFailed };
// `detail` receives the system's reason on failure.
WriteResult writeIndented(const QString& filePath, const QJsonObject& object, QString* detail);

enum class ReadResult { Ok, OpenFailed, NotJsonObject };
// `detail` receives the parser's reason for NotJsonObject.
ReadResult readObject(const QString& filePath, QJsonObject& object, QString* detail);

} // namespace jsonfile
