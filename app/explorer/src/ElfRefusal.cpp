/*
 * Reads a file whole, walks its ELF section headers and sorts it into one of four outcomes, which
 * become a yes or no or a sentence for the user. Both public functions go through look(), so each
 * call reads the file again.
 */
#include "ElfRefusal.h"

#include <QFile>
#include <QtEndian>

namespace elfrefusal {

namespace {

enum class Look { Unreadable, NotElf, NoDebugInfo, DebugInfo };

constexpr int IDENT_SIZE = 16;
constexpr char CLASS_64 = 2;
constexpr char BIG_ENDIAN_DATA = 2;

// Reads an unsigned number of 2, 4 or, for any other size, 8 bytes. A position outside the file
// gives 0, which look() treats as a missing header value.
quint64 number(const QByteArray& bytes, qint64 at, int size, bool bigEndian)
{
    if (at < 0 || at + size > bytes.size()) return 0;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + at);
    switch (size) {
    case 2: return bigEndian ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p);
    case 4: return bigEndian ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
    default: return bigEndian ? qFromBigEndian<quint64>(p) : qFromLittleEndian<quint64>(p);
    }
}

// Reads the section headers and looks for ".debug_info" among their names.
Look look(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return Look::Unreadable;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < IDENT_SIZE || !bytes.startsWith("\x7f" "ELF")) return Look::NotElf;
    const bool wide = bytes.at(4) == CLASS_64;
    const bool big = bytes.at(5) == BIG_ENDIAN_DATA;
    const int word = wide ? 8 : 4;
    const qint64 shoff = qint64(number(bytes, wide ? 0x28 : 0x20, word, big));
    // The three 16-bit fields lie side by side, so a 64-bit file has them at 0x3A, 0x3C and 0x3E.
    const qint64 header = wide ? 0x3A : 0x2E; // e_shentsize, e_shnum, e_shstrndx follow
    const int entrySize = int(number(bytes, header, 2, big));
    const int count = int(number(bytes, header + 2, 2, big));
    const int namesIndex = int(number(bytes, header + 4, 2, big));
    if (shoff <= 0 || entrySize <= 0 || count <= 0 || namesIndex >= count) return Look::NoDebugInfo;
    const auto sectionOffset = [&](int index) {
        return qint64(number(bytes, shoff + qint64(index) * entrySize + (wide ? 0x18 : 0x10), word, big));
    };
    const qint64 names = sectionOffset(namesIndex);
    for (int i = 0; i < count; ++i) {
        const qint64 nameAt = names + qint64(number(bytes, shoff + qint64(i) * entrySize, 4, big));
        // A name offset outside the file skips that section only.
        if (nameAt < 0 || nameAt >= bytes.size()) continue;
        // QByteArray ends its data with a zero byte, so the comparison stops even when a name runs
        // to the end of the file.
        if (qstrcmp(bytes.constData() + nameAt, ".debug_info") == 0) return Look::DebugInfo;
    }
    return Look::NoDebugInfo;
}

} // namespace

bool hasDebugInfo(const QString& path) { return look(path) == Look::DebugInfo; }

QString reasonFor(const QString& path)
{
    switch (look(path)) {
    case Look::Unreadable: return QStringLiteral("无法读取该文件");
    case Look::NotElf: return QStringLiteral("不是ELF文件");
    case Look::NoDebugInfo:
        return QStringLiteral("文件不含调试信息（.debug_info），无法读取变量；请选择带调试信息（-g）编译的ELF文件");
    case Look::DebugInfo: break;
    }
    // Reached only when the section is present, so the failure is put down to the symbol reader.
    return QStringLiteral("符号读取工具未能读取该文件的调试信息");
}

} // namespace elfrefusal
