/*
 * Writes a JSON object as indented text through userfile::write, and reads a file back while
 * telling an open failure from content that is not a JSON object.
 */
#include "JsonFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

namespace jsonfile {

userfile::Result writeIndented(const QString& filePath, const QJsonObject& object, const userfile::Leave& leave)
{
    return userfile::write(filePath, QJsonDocument(object).toJson(QJsonDocument::Indented), leave);
}

ReadResult readObject(const QString& filePath, QJsonObject& object, QString* detail)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        if (detail) *detail = file.errorString();
        return ReadResult::OpenFailed;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // A file holding [1] parses without error yet is refused, with "not a JSON object" as detail.
    // The caller's object is assigned only on success.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (detail)
            *detail = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                    : QStringLiteral("not a JSON object");
        return ReadResult::NotJsonObject;
    }
    object = document.object();
    return ReadResult::Ok;
}

} // namespace jsonfile
