/*
 * Keeps a service's connection details in a small JSON file and loads them back. Writing sends the
 * toJson result to a uniquely named temporary file beside the target and renames it into place, so
 * a reader finds either the previous complete file or the new one. Reading lets ServiceFolder
 * check type, owner and mode first, then parses the text and fills the structure through fromJson.
 * A step that fails returns false and leaves a text in *error.
 */
#include "servicelink/Handshake.h"

#include "servicelink/PrivateFile.h"
#include "servicelink/ServiceFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

namespace Handshake {

QJsonObject toJson(const TServiceHandshake& handshake)
{
    QJsonObject json;
    // JSON numbers are doubles here, which hold whole numbers exactly up to 2^53.
    json.insert(QStringLiteral("pid"), double(handshake.pid));
    json.insert(QStringLiteral("port"), handshake.port);
    json.insert(QStringLiteral("version"), handshake.version);
    json.insert(QStringLiteral("api_version"), handshake.apiVersion);
    json.insert(QStringLiteral("start_ts"), handshake.startTs);
    json.insert(QStringLiteral("token"), handshake.token);
    json.insert(QStringLiteral("transfer_dir"), handshake.transferDir);
    return json;
}

TServiceHandshake fromJson(const QJsonObject& json)
{
    TServiceHandshake handshake;
    const QJsonValue pid = json.value(QStringLiteral("pid"));
    // The range is tested before the cast, since converting a double that does not fit qint64 is
    // undefined. A pid of -1 or a quoted "12" leaves the field at its default.
    if (pid.isDouble() && pid.toDouble() >= 0 && pid.toDouble() < 9.0e15)
        handshake.pid = qint64(pid.toDouble());
    const QJsonValue port = json.value(QStringLiteral("port"));
    if (port.isDouble())
        handshake.port = port.toInt(0);
    // A missing or non-string value becomes an empty string, so fromJson cannot fail and callers
    // must judge the fields.
    handshake.version = json.value(QStringLiteral("version")).toString();
    handshake.apiVersion = json.value(QStringLiteral("api_version")).toString();
    handshake.startTs = json.value(QStringLiteral("start_ts")).toString();
    handshake.token = json.value(QStringLiteral("token")).toString();
    handshake.transferDir = json.value(QStringLiteral("transfer_dir")).toString();
    return handshake;
}

bool write(const QString& path, const TServiceHandshake& handshake, QString* error)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create folder %1").arg(folder);
        return false;
    }
    // The same folder means the same file system, which rename needs to replace the target in one
    // step.
    const QString temporary = folder + QStringLiteral("/.") + target.fileName() + QLatin1Char('.') +
                              QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".tmp");
    const QByteArray bytes = QJsonDocument(toJson(handshake)).toJson(QJsonDocument::Compact);
    QString reason;
    if (!PrivateFile::writeNew(temporary, bytes, PrivateFile::Sync::Yes, &reason)) {
        *error = QStringLiteral("cannot write %1: %2").arg(temporary, reason);
        return false;
    }
    const QByteArray temporaryName = QFile::encodeName(temporary);
    if (::rename(temporaryName.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, systemError());
        ::unlink(temporaryName.constData());
        return false;
    }
    return true;
}

bool read(const QString& path, TServiceHandshake* handshake, QString* error)
{
    if (!ServiceFolder::isPrivateFile(path, error))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    // At most 64 KiB is read; a longer object is cut off and then refused as invalid JSON.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(64 * 1024), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("%1 is not a JSON object").arg(path);
        return false;
    }
    *handshake = fromJson(document.object());
    return true;
}

} // namespace Handshake
