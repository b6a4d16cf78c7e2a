// The memory map that GNU ld writes below "Linker script and memory map":
// output sections at the left margin, input sections indented by one blank
// (the name on a line of its own when it is long, its address, size and
// object on the next), and the global symbols of an input section as
// "0x<address>  <name>" lines below it. A symbol's extent runs to the next
// symbol of its input section or to that section's end; the symbols of code
// sections are the functions.
#include "fwtools/MapFileParser.h"

#include <algorithm>

namespace {

struct InputSection {
    QString name;
    QString outputSection;
    QString object;
    quint32 start = 0;
    quint32 size = 0;
    QList<QPair<quint32, QString>> symbols;
};

const QRegularExpression& outputSectionLine()
{
    static const QRegularExpression re(QStringLiteral("^(\\.\\S+)(?:\\s+0x[0-9a-fA-F]+\\s+0x[0-9a-fA-F]+.*)?\\s*$"));
    return re;
}

const QRegularExpression& inputSectionLine()
{
    static const QRegularExpression re(
        QStringLiteral("^ (\\.\\S+|COMMON)(?:\\s+0x([0-9a-fA-F]+)\\s+0x([0-9a-fA-F]+)\\s+(\\S.*))?\\s*$"));
    return re;
}

const QRegularExpression& wrappedPlacementLine()
{
    static const QRegularExpression re(QStringLiteral("^\\s+0x([0-9a-fA-F]+)\\s+0x([0-9a-fA-F]+)\\s+(\\S.*?)\\s*$"));
    return re;
}

const QRegularExpression& symbolLine()
{
    static const QRegularExpression re(QStringLiteral("^\\s+0x([0-9a-fA-F]+)\\s+([A-Za-z_.$][A-Za-z0-9_.$@]*)\\s*$"));
    return re;
}

QString withoutObjectSuffix(const QString& object)
{
    QString o = object.trimmed();
    if (o.endsWith(QLatin1String(".o)"))) return o.left(o.size() - 3) + QLatin1Char(')');
    if (o.endsWith(QLatin1String(".o"))) o.chop(2);
    return o;
}

bool isCodeSection(const InputSection& s)
{
    return s.name == QLatin1String(".text") || s.name.startsWith(QLatin1String(".text."));
}

} // namespace

void MapFileParser::parseGnuMemoryMap(const QStringList& lines)
{
    int i = 0;
    while (i < lines.size() && !lines[i].contains(QLatin1String("Linker script and memory map"))) ++i;
    if (i == lines.size()) return;

    QString outputSection;
    InputSection current;
    bool open = false;
    QString pendingName; // a long input section name, its placement on the next line

    const auto close = [&]() {
        if (!open) return;
        open = false;
        auto& symbols = current.symbols;
        std::stable_sort(symbols.begin(), symbols.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        const quint64 end = quint64(current.start) + current.size;
        for (int k = 0; k < symbols.size(); ++k) {
            const quint64 next = k + 1 < symbols.size() ? symbols[k + 1].first : end;
            SymbolEntry e;
            e.name = symbols[k].second;
            e.address = symbols[k].first;
            e.size = quint32(next - symbols[k].first);
            e.section = current.outputSection;
            if (isCodeSection(current) && e.size > 0) {
                e.sourceFile = withoutObjectSuffix(current.object);
                e.isFunction = true;
                addFunction(e);
            } else {
                addSymbol(e);
            }
        }
    };
    const auto openSection = [&](const QString& name, quint32 start, quint32 size, const QString& object) {
        close();
        current = InputSection{name, outputSection, object, start, size, {}};
        open = true;
    };

    for (++i; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (!pendingName.isEmpty()) {
            const QRegularExpressionMatch m = wrappedPlacementLine().match(line);
            if (m.hasMatch()) {
                openSection(pendingName, m.captured(1).toUInt(nullptr, 16), m.captured(2).toUInt(nullptr, 16), m.captured(3));
                pendingName.clear();
                continue;
            }
            pendingName.clear();
        }
        if (line.startsWith(QLatin1String("OUTPUT("))) break;
        QRegularExpressionMatch m = outputSectionLine().match(line);
        if (m.hasMatch()) {
            close();
            outputSection = m.captured(1);
            continue;
        }
        m = inputSectionLine().match(line);
        if (m.hasMatch()) {
            close();
            if (m.captured(2).isEmpty())
                pendingName = m.captured(1);
            else
                openSection(m.captured(1), m.captured(2).toUInt(nullptr, 16), m.captured(3).toUInt(nullptr, 16), m.captured(4));
            continue;
        }
        if (line.startsWith(QLatin1String(" *fill*")) || line.startsWith(QLatin1String(" *("))) {
            close();
            continue;
        }
        m = symbolLine().match(line);
        if (m.hasMatch() && open) {
            const quint32 address = m.captured(1).toUInt(nullptr, 16);
            if (address >= current.start && quint64(address) < quint64(current.start) + current.size)
                current.symbols.append({address, m.captured(2)});
        }
    }
    close();
}
