#pragma once

#include <QByteArray>
#include <QString>

// Writing a file whole or not at all: the bytes go to a temporary file that
// replaces the target only when all of them reached it. Qt takes a write cut
// short by a full disk for a success, so the temporary file's size is
// compared with what was written before it is committed; on any failure the
// old file stays as it was.
namespace wholefile {

enum class Result { Ok, OpenFailed, WriteFailed };

// `error` (when given) gets the file's error text on a failure.
Result write(const QString& path, const QByteArray& bytes, QString* error = nullptr);

inline bool writeOk(const QString& path, const QByteArray& bytes, QString* error = nullptr)
{
    return write(path, bytes, error) == Result::Ok;
}

} // namespace wholefile
