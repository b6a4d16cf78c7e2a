#include "JsonFile.h"
#include "foundation/WholeFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

namespace jsonfile {

WriteResult writeIndented(const QString& filePath, const QJsonObject& object, QString* detail)
{
    switch (wholefile::write(filePath, QJsonDocument(object).toJson(QJsonDocument::Indented), detail)) {
    case wholefile::Result::OpenFailed: return WriteResult::OpenFailed;
    case wholefile::Result::WriteFailed: return WriteResult::WriteFailed;
    case wholefile::Result::Ok: break;
    }
    return WriteResult::Ok;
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
