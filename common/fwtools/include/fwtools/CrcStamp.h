// Writing an image's CRC-32 into the image itself, where the bootloader looks
// for it: at a fixed offset of the BIN file, over the bytes before it.
#pragma once

#include <QString>
#include <QtGlobal>

namespace fwtools {

struct CrcStampResult {
    bool ok = false;
    quint32 crc = 0;   // the CRC-32 written
    qint64 size = 0;   // the image's size afterwards
    QString error;     // why nothing was written (Chinese, for the user)
};

// Writes the CRC-32 of the first `offset` bytes of the BIN file, little-endian,
// at `offset`. An image shorter than the offset is filled up to it with 0xFF
// (erased flash). Bytes at the offset that hold anything but 0xFF are
// firmware and are never overwritten: that is refused and the file is left
// as it was. The file is replaced whole or not at all.
CrcStampResult stampCrc32(const QString& binPath, quint32 offset);

} // namespace fwtools
