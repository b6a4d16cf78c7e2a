#pragma once

#include <QJsonObject>
#include <QString>

// The hand-shake file through which a started service tells its supervisor
// where and how to reach it. One compact JSON object:
//   "pid", "port", "version", "api_version", "start_ts" (ISO 8601 local time
//   to the second), "token" (the access token of every request) and
//   "transfer_dir" (the service's own folder of reply files).
// It holds a secret, so it is written only as a private file (0600).
struct TServiceHandshake {
    qint64 pid = 0;
    int port = 0;
    QString version;
    QString apiVersion;
    QString startTs;
    QString token;
    QString transferDir;
};

namespace Handshake {

QJsonObject toJson(const TServiceHandshake& handshake);
// Readers never fail: a missing member or one of the wrong type reads as
// the default.
TServiceHandshake fromJson(const QJsonObject& json);

// Writes the file whole or not at all: its folder is created when missing,
// the bytes go to a private temporary file beside it (mode 0600), are
// flushed to disk and renamed into place, so a reader never sees a partial
// file. False with the reason when any step fails (the temporary file is
// removed then).
bool write(const QString& path, const TServiceHandshake& handshake, QString* error);

// Reads a hand-shake file that is a private regular file of this user and a
// JSON object; false with the reason otherwise.
bool read(const QString& path, TServiceHandshake* handshake, QString* error);

} // namespace Handshake
