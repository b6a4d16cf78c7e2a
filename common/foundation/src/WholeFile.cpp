#include "foundation/WholeFile.h"

#include <QSaveFile>

namespace wholefile {

Result write(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return Result::OpenFailed;
    }
    if (file.write(bytes) != bytes.size() || !file.flush() || file.size() != bytes.size()) {
        if (error) *error = file.errorString();
        file.cancelWriting();
        return Result::WriteFailed;
    }
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return Result::WriteFailed;
    }
    return Result::Ok;
}

} // namespace wholefile
