/*
 * Reads the text of a linker map into tables of memory regions, symbols and functions, then tells
 * which function or region an address falls in. parse and parseContent both end in parseText,
 * which empties the object, runs the passes over the same lines and builds the sorted function
 * index last. resolveAddress needs that index and m_parsed, so it names a function after a
 * successful parse. The find methods read the name and address tables, which hold the functions
 * too.
 */
#include "fwtools/MapFileParser.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>

// The passes read the captures by number. A region line gives name, start and length, with white
// space required after the length. A symbol line gives address, size, name and the rest of the
// line. A function line is alike but needs ".o" after the name, and the fourth capture leaves that
// ending out.
MapFileParser::MapFileParser(QObject* parent)
    : QObject(parent),
      m_sectionPattern(QStringLiteral("\\s*(\\S+)\\s+0x([0-9a-fA-F]+)\\s+0x([0-9a-fA-F]+)\\s+.*")),
      m_symbolPattern(QStringLiteral("\\s*0x([0-9a-fA-F]+)\\s+0x([0-9a-fA-F]+)\\s+(\\S+)\\s+(.+)")),
      m_functionPattern(QStringLiteral("\\s*0x([0-9a-fA-F]+)\\s+0x([0-9a-fA-F]+)\\s+(\\S+)\\s+(.+)\\.o"))
{
}

bool MapFileParser::parse(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // Here parseError comes without parseCompleted, and the tables of an earlier parse stay,
        // because clear first runs in parseText.
        m_lastError = QStringLiteral("无法打开映射文件: %1").arg(path);
        emit parseError(m_lastError);
        return false;
    }
    QTextStream stream(&file);
    // Lets a UTF-16 or UTF-32 byte order mark choose the decoding.
    stream.setAutoDetectUnicode(true);
    return parseText(stream.readAll(), path);
}

bool MapFileParser::parseContent(const QString& text) { return parseText(text, QString()); }

// A text without one memory region, symbol or function is no linker map (a
// HEX image, a log): it is refused rather than taken for an empty map that
// answers every address with "no function".
bool MapFileParser::parseText(const QString& text, const QString& path)
{
    clear();
    const QStringList lines = text.split(QLatin1Char('\n'));
    parseSections(lines);
    parseSymbols(lines);
    // Runs after parseSymbols so that its entry, with source file and isFunction, takes precedence
    // over a symbol entry of the same address or name.
    parseFunctions(lines);
    parseGnuMemoryMap(lines);
    if (m_sections.isEmpty() && m_byAddress.isEmpty() && m_functions.isEmpty()) {
        // clear wipes m_lastError as well, so the message has to be set after it.
        clear();
        m_lastError = path.isEmpty() ? QStringLiteral("不是链接器映射文件：未找到内存区域、符号或函数")
                                     : QStringLiteral("不是链接器映射文件：未找到内存区域、符号或函数: %1").arg(path);
        emit parseError(m_lastError);
        emit parseCompleted(false, 0, 0);
        return false;
    }
    // The index stores positions in m_functions, so it is built after the last pass that reads the
    // lines.
    buildFunctionIndex();
    m_parsed = true;
    // The first count is the size of the address table, in which functions are included.
    emit parseCompleted(true, m_byAddress.size(), m_functions.size());
    return true;
}

// The memory-region table. GNU ld puts a blank line between the header and
// the table, so blank lines right after the header are passed over; the
// first blank line after a table row ends the table.
void MapFileParser::parseSections(const QStringList& lines)
{
    bool on = false;
    bool rowSeen = false;
    for (const QString& line : lines) {
        if (!on) {
            on = line.contains(QLatin1String("Memory Configuration"))
                 || line.contains(QLatin1String("Linker script and memory map"));
            continue;
        }
        if (line.trimmed().isEmpty()) {
            if (rowSeen) return;
            continue;
        }
        // Set before the match: the column titles count as a row too, although the pattern skips
        // them.
        rowSeen = true;
        const QRegularExpressionMatch m = m_sectionPattern.match(line);
        if (!m.hasMatch()) continue;
        SectionEntry s;
        s.name = m.captured(1);
        s.startAddress = m.captured(2).toUInt(nullptr, 16);
        s.size = m.captured(3).toUInt(nullptr, 16);
        // The end is exclusive: start 0x08000000 with size 0x80000 ends at 0x08080000, which is
        // the first address outside the region.
        s.endAddress = s.startAddress + s.size;
        m_sections.append(s);
        if (m_startAddress == 0 || m_startAddress > s.startAddress) m_startAddress = s.startAddress;
        if (m_endAddress < s.endAddress) m_endAddress = s.endAddress;
    }
}

// Once the heading is seen the pass stays on to the end of the text, and lines of another shape
// are skipped. The line "0x08000100 0x20 main .text" gives address 0x08000100, size 0x20, name
// "main" and section ".text".
void MapFileParser::parseSymbols(const QStringList& lines)
{
    bool on = false;
    for (const QString& line : lines) {
        if (!on) {
            on = line.contains(QLatin1String("SYMBOL TABLE:")) || line.contains(QLatin1String("Allocating common symbols"));
            continue;
        }
        if (line.trimmed().isEmpty()) continue;
        const QRegularExpressionMatch m = m_symbolPattern.match(line);
        if (!m.hasMatch()) continue;
        SymbolEntry e;
        e.address = m.captured(1).toUInt(nullptr, 16);
        e.size = m.captured(2).toUInt(nullptr, 16);
        e.name = m.captured(3);
        e.section = m.captured(4).trimmed();
        addSymbol(e);
    }
}

void MapFileParser::parseFunctions(const QStringList& lines)
{
    bool on = false;
    for (const QString& line : lines) {
        // Unlike the other headings, the line that switches this pass on is itself matched, since
        // it can already hold a function.
        if (!on) on = line.contains(QLatin1String(".text")) && line.contains(QLatin1String("0x"));
        if (!on) continue;
        const QRegularExpressionMatch m = m_functionPattern.match(line);
        if (!m.hasMatch()) continue;
        SymbolEntry e;
        e.address = m.captured(1).toUInt(nullptr, 16);
        e.size = m.captured(2).toUInt(nullptr, 16);
        e.name = m.captured(3);
        // The capture runs to the last ".o" in the line and excludes it: "0x08000100 0x20 main
        // src/app.o" gives "src/app".
        e.sourceFile = m.captured(4).trimmed();
        e.section = QStringLiteral(".text");
        e.isFunction = true;
        addFunction(e);
    }
}

void MapFileParser::buildFunctionIndex()
{
    m_functionIndex.clear();
    m_maxEndUpTo.clear();
    m_functionIndex.reserve(m_functions.size());
    for (int i = 0; i < m_functions.size(); ++i) {
        const SymbolEntry& f = m_functions[i];
        // Added in 64 bits so that a function near the top of the address space does not wrap:
        // 0xFFFFFF00 + 0x200 gives 0x100000100.
        m_functionIndex.append({f.address, quint64(f.address) + f.size, i});
    }
    std::sort(m_functionIndex.begin(), m_functionIndex.end(), [](const IndexedFunction& a, const IndexedFunction& b) {
        // Ties are ordered by place in the file, which resolveAddress relies on when several
        // functions share a start.
        return a.start != b.start ? a.start < b.start : a.position < b.position;
    });
    quint64 maxEnd = 0;
    // Entry i holds the largest end among functions 0 to i of the sorted index. It tells a
    // backward search when no earlier function can reach an address.
    for (const IndexedFunction& f : m_functionIndex) m_maxEndUpTo.append(maxEnd = qMax(maxEnd, f.end));
}

// When an address or name comes twice, lookups by that key return the entry inserted last.
void MapFileParser::addSymbol(const SymbolEntry& entry)
{
    m_byAddress.insert(entry.address, entry);
    m_byName.insert(entry.name, entry);
}

void MapFileParser::addFunction(const SymbolEntry& entry)
{
    m_functions.append(entry);
    addSymbol(entry);
}

MapFileParser::CrashInfo MapFileParser::resolveAddress(unsigned int address) const
{
    CrashInfo info;
    info.address = address;
    // Without functions the result carries just the address; the regions are not searched either.
    if (!m_parsed || m_functions.isEmpty()) return info;
    // The containing function with the largest start has the smallest
    // offset; among equal starts the earliest in the file wins.
    auto it = std::upper_bound(m_functionIndex.cbegin(), m_functionIndex.cend(), address,
                               [](quint32 a, const IndexedFunction& f) { return a < f.start; });
    const SymbolEntry* best = nullptr;
    quint32 bestOffset = 0;
    // Starts at the last function that begins at or before the address and walks back, because a
    // long function can enclose later, shorter ones. With A at 0x100-0x200 and B at 0x120-0x130,
    // address 0x150 misses B but lies in A, at offset 0x50.
    for (int i = int(it - m_functionIndex.cbegin()) - 1; i >= 0 && m_maxEndUpTo[i] > address; --i) {
        const IndexedFunction& f = m_functionIndex[i];
        // After a hit, the walk goes on through functions with the same start, so that the
        // earliest in the file replaces it, and stops at a smaller start.
        if (best && f.start != best->address) break;
        if (address < f.end) {
            best = &m_functions[f.position];
            bestOffset = address - f.start;
        }
    }
    if (best) {
        info.found = true;
        info.functionName = best->name;
        info.sourceFile = best->sourceFile;
        info.offset = bestOffset;
        info.section = best->section;
        return info;
    }
    // No function contains the address: the first region around it supplies the section name, and
    // found is left as it was.
    for (const SectionEntry& s : m_sections) {
        if (address >= s.startAddress && address < s.endAddress) {
            info.section = s.name;
            break;
        }
    }
    return info;
}

// Text that parseAddress cannot read is resolved as address 0.
MapFileParser::CrashInfo MapFileParser::resolveAddress(const QString& address) const
{
    return resolveAddress(parseAddress(address));
}

MapFileParser::SymbolEntry MapFileParser::findSymbol(const QString& name) const
{
    return m_byName.value(name);
}

// Matches an entry's exact start and gives a default entry otherwise; for an address inside a
// function use resolveAddress.
MapFileParser::SymbolEntry MapFileParser::findSymbolByAddress(unsigned int address) const
{
    return m_byAddress.value(address);
}

QList<MapFileParser::SymbolEntry> MapFileParser::findSymbols(const QString& pattern) const
{
    // The pattern may match anywhere in the name, so an empty one returns every entry; one that
    // does not compile matches nothing.
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    QList<SymbolEntry> found;
    for (const SymbolEntry& e : m_byName)
        if (re.match(e.name).hasMatch()) found.append(e);
    return found;
}

QList<MapFileParser::SymbolEntry> MapFileParser::findSymbolsInSection(const QString& section) const
{
    const QString wanted = normalizeSectionName(section);
    QList<SymbolEntry> found;
    for (const SymbolEntry& e : m_byAddress)
        if (normalizeSectionName(e.section) == wanted) found.append(e);
    return found;
}

QString MapFileParser::normalizeSectionName(const QString& name) const
{
    // Case and one leading dot are ignored, so ".text", "text" and ".TEXT" are the same section.
    QString n = name.toLower();
    if (n.startsWith(QLatin1Char('.'))) n.remove(0, 1);
    return n;
}

QString MapFileParser::formatAddress(unsigned int address)
{
    return QStringLiteral("0x%1").arg(address, 8, 16, QLatin1Char('0')).toUpper();
}

quint32 MapFileParser::parseAddress(const QString& text)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) t = t.mid(2);
    bool ok = false;
    const quint32 value = t.toUInt(&ok, 16);
    // Text that is not hexadecimal or exceeds 32 bits gives 0, just as the text "0" does.
    return ok ? value : 0;
}

void MapFileParser::clear()
{
    m_parsed = false;
    m_lastError.clear();
    m_byAddress.clear();
    m_byName.clear();
    m_functions.clear();
    // Cleared together with m_functions, since its positions point into that list.
    m_functionIndex.clear();
    m_maxEndUpTo.clear();
    m_sections.clear();
    m_startAddress = 0;
    m_endAddress = 0;
}
