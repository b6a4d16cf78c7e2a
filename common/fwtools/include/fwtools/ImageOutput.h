// The last step of every firmware conversion: the whole image, its CRC-32
// stamped in when asked, put in place in one write through userfile with the
// caller's leave. Until then nothing is written where the user looks: a
// conversion that fails at any step leaves the old file as it was and no
// half-written file behind.
#pragma once

#include "foundation/UserFile.h"

#include <QByteArray>
#include <QString>

namespace fwtools {

struct ImageOutputRequest {
    QString path;
    userfile::Leave leave = userfile::Leave::newFile();
    bool stampCrc = false;     // write the CRC-32 into the image at crcOffset
    quint32 crcOffset = 0x1FFFC;
    bool calculateCrc = true;  // without a stamp: report the image's CRC-32
};

// The request of a conversion's configuration: every converter's config
// names its output, leave and CRC choice alike.
template <typename Config>
ImageOutputRequest imageRequestOf(const Config& config)
{
    ImageOutputRequest request;
    request.path = config.outputPath;
    request.leave = config.outputLeave;
    request.stampCrc = config.stampCrc;
    request.crcOffset = config.crcOffset;
    request.calculateCrc = config.calculateCrc;
    return request;
}

struct ImageOutcome {
    bool ok = false;
    bool writeFailed = false; // the disk refused or failed the write (else the stamp was refused)
    QString error;          // why the image is not in place (Chinese, for the user)
    userfile::Result file;  // the disk's answer to the write
    qint64 size = 0;        // the file's size as written
    quint32 crc32 = 0;      // the CRC-32 stamped in, else the image's (0 when not asked)
    bool crcStamped = false;
};

// Stamps the image when asked and writes it at the request's path.
ImageOutcome placeImage(QByteArray image, const ImageOutputRequest& request);

// "<what>未写入：<reason>（<path>）" for a refused or failed write.
QString notWritten(const QString& what, const userfile::Result& result);

} // namespace fwtools
