/*
 * Works out which addresses a firmware image would write and whether they fit a flash region.
 * hexRanges and elfRanges turn a file into half-open [start, end) ranges, or return false with the
 * reason in error; outsideRegion then compares such a list with a region. Ends are 64-bit, so a
 * range reaching the top of the 32-bit space does not wrap to 0.
 */
#include "firmwareui/FirmwareImageCheck.h"

#include "hex2bin/hex2bin.h"

#include <QFile>

namespace FirmwareImageCheck {

namespace {

constexpr quint32 kPtLoad = 1;

// Takes the most significant byte first, walking backwards for little-endian: 00 00 02 08 gives
// 0x08020000. The caller must have checked that the bytes lie inside data.
quint64 readUnsigned(const QByteArray& data, qint64 offset, int size, bool bigEndian)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i) {
        const quint64 byte = quint8(data.at(int(offset + (bigEndian ? i : size - 1 - i))));
        value = (value << 8) | byte;
    }
    return value;
}

} // namespace

QString hex8(quint64 value) { return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')); }

bool hexRanges(const QString& path, QList<Range>& ranges, QString& error)
{
    ranges.clear();
    Hex2BinResult result{};
    const int code = hex2bin_from_file(QFile::encodeName(path).constData(), &result);
    if (code != HEX2BIN_OK) {
        error = QString::fromUtf8(hex2bin_strerror(code));
        if (result.error_line > 0) error += QStringLiteral(" (line %1)").arg(result.error_line);
        hex2bin_free(&result);
        return false;
    }
    for (int i = 0; i < result.section_count; ++i)
        ranges.append({result.sections[i].lma, quint64(result.sections[i].lma) + result.sections[i].size});
    hex2bin_free(&result);
    return true;
}

bool elfRanges(const QString& path, QList<Range>& ranges, QString& error)
{
    ranges.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    const QByteArray data = file.readAll();
    if (data.size() < 52 || !data.startsWith("\x7f" "ELF")) {
        error = QStringLiteral("not an ELF file");
        return false;
    }
    const bool is64 = data.at(4) == 2;
    const bool bigEndian = data.at(5) == 2;
    const int word = is64 ? 8 : 4;
    if (is64 && data.size() < 64) {
        error = QStringLiteral("ELF header cut short");
        return false;
    }
    const quint64 phoff = readUnsigned(data, is64 ? 32 : 28, word, bigEndian);
    const quint64 phentsize = readUnsigned(data, is64 ? 54 : 42, 2, bigEndian);
    const quint64 phnum = readUnsigned(data, is64 ? 56 : 44, 2, bigEndian);
    const quint64 minEntry = is64 ? 56 : 32;
    // phoff is bounded first so that the subtraction cannot wrap. With 1000 bytes, phoff 52 and 40
    // entries of 32, 1280 exceeds 948 and the file is refused.
    if (phnum > 0 && (phentsize < minEntry || phoff > quint64(data.size()) ||
                      phnum * phentsize > quint64(data.size()) - phoff)) {
        error = QStringLiteral("program headers lie outside the file");
        return false;
    }
    for (quint64 i = 0; i < phnum; ++i) {
        const qint64 at = qint64(phoff + i * phentsize);
        if (readUnsigned(data, at, 4, bigEndian) != kPtLoad) continue;
        // The physical address is where the bytes are stored; initialised data may run at another,
        // virtual one.
        const quint64 paddr = readUnsigned(data, at + (is64 ? 24 : 12), word, bigEndian);
        const quint64 filesz = readUnsigned(data, at + (is64 ? 32 : 16), word, bigEndian);
        if (filesz == 0) continue;
        ranges.append({quint32(paddr), paddr + filesz});
        // The cast alone would turn 0x108020000 into 0x08020000, a plausible flash address, so
        // start is pinned to the top instead.
        if (paddr > 0xFFFFFFFFull) ranges.last().start = 0xFFFFFFFFu;
    }
    return true;
}

// Names the first range that does not fit; an empty result means none was found, which is also the
// answer for an empty list.
QString outsideRegion(const QList<Range>& ranges, quint32 regionStart, quint64 regionEnd)
{
    for (const Range& range : ranges) {
        if (range.start >= regionStart && range.end <= regionEnd) continue;
        return QStringLiteral("固件数据[0x%1, 0x%2)超出目标分区范围[0x%3, 0x%4)")
            .arg(hex8(range.start), hex8(range.end), hex8(regionStart), hex8(regionEnd));
    }
    return QString();
}

} // namespace FirmwareImageCheck
