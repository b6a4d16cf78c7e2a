/*
 * Gives an image its optional CRC32 and writes it to the user's path, as the shared last step of
 * both converters.
 */
#include "fwtools/ImageOutput.h"

#include "fwtools/Crc32.h"
#include "fwtools/CrcStamp.h"

namespace fwtools {

QString notWritten(const QString& what, const userfile::Result& result)
{
    return QStringLiteral("%1未写入：%2").arg(what, result.describe());
}

// Takes the image by value because stamping changes it. A refused stamp returns before the write
// with writeFailed unset, which is how callers tell it from a disk error. Stamping takes
// precedence over merely calculating.
ImageOutcome placeImage(QByteArray image, const ImageOutputRequest& request)
{
    ImageOutcome outcome;
    if (request.stampCrc) {
        const CrcStampResult stamp = stampCrc32(image, request.crcOffset);
        if (!stamp.ok) {
            outcome.error = QStringLiteral("CRC32未写入: %1").arg(stamp.error);
            return outcome;
        }
        outcome.crc32 = stamp.crc;
        outcome.crcStamped = true;
    } else if (request.calculateCrc) {
        outcome.crc32 = crc32(image);
    }
    outcome.file = userfile::write(request.path, image, request.leave);
    if (!outcome.file.ok()) {
        outcome.writeFailed = true;
        outcome.error = notWritten(QStringLiteral("BIN文件"), outcome.file);
        return outcome;
    }
    outcome.ok = true;
    outcome.size = image.size();
    return outcome;
}

} // namespace fwtools
