// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF) that every firmware image check uses.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fwtools {

quint32 crc32(const unsigned char* data, size_t size);
quint32 crc32(const QByteArray& data);
// CRC-32 of a whole file; `ok` (when given) tells whether it could be read.
quint32 crc32OfFile(const QString& path, bool* ok = nullptr);

} // namespace fwtools
