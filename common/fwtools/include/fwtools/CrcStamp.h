// Writing an image's CRC-32 into the image itself, where the bootloader looks
// for it: at a fixed offset of the BIN image, over the bytes before it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace fwtools {

struct CrcStampResult {
    bool ok = false;
    quint32 crc = 0;   // the CRC-32 written
    qint64 size = 0;   // the image's size afterwards
    QString error;     // why nothing was written (Chinese, for the user)
};

// Writes the CRC-32 of the first `offset` bytes of the image, little-endian,
// at `offset`. An image shorter than the offset is filled up to it with 0xFF
// (erased flash). Bytes at the offset that hold anything but 0xFF are
// firmware and are never overwritten: that is refused and the image is left
// as it was. The image is stamped in memory, before it is written anywhere:
// a file on disk is only ever the whole, stamped image.
CrcStampResult stampCrc32(QByteArray& image, quint32 offset);

} // namespace fwtools
