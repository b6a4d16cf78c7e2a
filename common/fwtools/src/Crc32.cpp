/*
 * Runs zlib's CRC-32 over a memory block, or over a file read in 1 MiB pieces so that it is never
 * held whole in memory.
 */
#include "fwtools/Crc32.h"

#include <QFile>

#include <zlib.h>

#include <limits>

namespace fwtools {

quint32 crc32(const unsigned char* data, size_t size)
{
    uLong crc = ::crc32(0L, Z_NULL, 0);
    while (size > 0) {
        // zlib takes the length as uInt, which can be narrower than size_t; the running value
        // carries over, so pieces give the same CRC as one call.
        const uInt chunk = size > std::numeric_limits<uInt>::max() ? std::numeric_limits<uInt>::max() : uInt(size);
        crc = ::crc32(crc, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return quint32(crc);
}

quint32 crc32(const QByteArray& data)
{
    return crc32(reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
}

quint32 crc32OfFile(const QString& path, bool* ok)
{
    QFile file(path);
    if (ok) *ok = false;
    if (!file.open(QIODevice::ReadOnly)) return 0;
    uLong crc = ::crc32(0L, Z_NULL, 0);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        // An empty file also gives 0, so only ok tells a failed read from a real CRC.
        if (n < 0) return 0;
        if (n == 0) break;
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(buffer.constData()), uInt(n));
    }
    if (ok) *ok = true;
    return quint32(crc);
}

} // namespace fwtools
