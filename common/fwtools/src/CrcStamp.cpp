/*
 * Checks the offset and the slot before changing anything, then pads the image, computes the CRC
 * and stores it.
 */
#include "fwtools/CrcStamp.h"

#include "fwtools/Crc32.h"

namespace fwtools {

namespace {

constexpr int CRC_BYTES = 4;
constexpr char ERASED = char(0xFF);
// Above any flash partition the target has: a typing error, not an offset.
constexpr quint32 MAX_OFFSET = 64u * 1024u * 1024u;

QString hex8(quint32 value) { return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper(); }

} // namespace

CrcStampResult stampCrc32(QByteArray& image, quint32 offset)
{
    CrcStampResult result;
    if (offset > MAX_OFFSET) {
        result.error = QStringLiteral("CRC32偏移0x%1超出固件分区范围").arg(hex8(offset));
        return result;
    }
    const qint64 end = qint64(offset) + CRC_BYTES;
    if (image.size() > qint64(offset)) {
        // An image that ends inside the slot gives fewer than four bytes here, hence the
        // comparison with the slot's own size.
        const QByteArray slot = image.mid(int(offset), CRC_BYTES);
        if (slot.count(ERASED) != slot.size()) {
            result.error = QStringLiteral("BIN文件在偏移0x%1处已有固件数据，CRC32不能覆盖它").arg(hex8(offset));
            return result;
        }
    }
    // Padding reaches the slot's end: with offset 0x100 a 10-byte image grows to 260 bytes, and
    // the 0xFF filler before the slot counts in the CRC.
    if (image.size() < end) image.append(QByteArray(int(end - image.size()), ERASED));
    const quint32 crc = crc32(reinterpret_cast<const unsigned char*>(image.constData()), offset);
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < CRC_BYTES; ++i) image[int(offset) + i] = char((crc >> (8 * i)) & 0xFF);
    result.ok = true;
    result.crc = crc;
    result.size = image.size();
    return result;
}

} // namespace fwtools
