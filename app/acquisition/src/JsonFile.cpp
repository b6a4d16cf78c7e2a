#include "JsonFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

namespace jsonfile {

WriteResult writeIndented(const QString& filePath, const QJsonObject& object, QString* detail)
{
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        if (detail) *detail = file.errorString();
        return WriteResult::OpenFailed;
    }
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // A full disk can cut the write short while QSaveFile still commits:
    // the bytes on disk are compared with what was written.
    if (file.write(text) != text.size() || !file.flush() || file.size() != text.size()) {
        if (detail) *detail = file.errorString();
        file.cancelWriting();
        return WriteResult::WriteFailed;
    }
    if (!file.commit()) {
        if (detail) *detail = file.errorString();
        return WriteResult::WriteFailed;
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
