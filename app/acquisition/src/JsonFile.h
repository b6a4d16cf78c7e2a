#pragma once

#include "foundation/UserFile.h"

#include <QJsonObject>
#include <QString>

// Exported configuration files: plain indented UTF-8 JSON in a file the user
// chose, written through userfile: a file there is replaced only with the
// caller's leave, and only once the new text was written completely, so a
// full disk never leaves half a file.
namespace jsonfile {

userfile::Result writeIndented(const QString& filePath, const QJsonObject& object, const userfile::Leave& leave);

enum class ReadResult { Ok, OpenFailed, NotJsonObject };
// `detail` receives the parser's reason for NotJsonObject.
ReadResult readObject(const QString& filePath, QJsonObject& object, QString* detail);

} // namespace jsonfile
