#pragma once

#include <QByteArray>
#include <QString>

// Files that only this user may read: the hand-shake file with its access
// token and the service's reply files.
namespace PrivateFile {

// Whether the bytes are flushed to the disk before the file is closed: a
// file that is renamed into place afterwards must be whole after a crash.
enum class Sync { No, Yes };

// Creates path as a new file of mode 0600 holding bytes: never over an
// existing file and never through a link. False with the reason when any
// step fails, and then no file is left behind.
bool writeNew(const QString& path, const QByteArray& bytes, Sync sync, QString* reason);

} // namespace PrivateFile
