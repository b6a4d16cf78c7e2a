/*
 * Hands the bytes to userfile and folds its detailed answer into three results: written, failed
 * while writing, or not opened. On failure the reason is copied out when the caller passed a place
 * for it.
 */
#include "foundation/WholeFile.h"

#include "foundation/UserFile.h"

namespace wholefile {

Result write(const QString& path, const QByteArray& bytes, QString* error)
{
    const userfile::Result result = userfile::write(path, bytes, userfile::Leave::confirmed());
    if (result.ok())
        return Result::Ok;
    if (error)
        *error = result.reason();
    switch (result.problem) {
    case userfile::Problem::DiskFull:
    case userfile::Problem::TooLarge:
    case userfile::Problem::Other: return Result::WriteFailed;
    default: return Result::OpenFailed; // the file could not be made at all
    }
}

} // namespace wholefile
