// The map file parser on the GNU map of the cross-compiled firmware, checked
// against nm and addr2line, and on the line forms it reads.
#include "FwToolsTestSupport.h"
#include "fwtools/MapFileParser.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString mapPath()
{
    return fwtest::firmwareDir() + QStringLiteral("/fw.map");
}

QString elfPath()
{
    return fwtest::firmwareDir() + QStringLiteral("/fw.elf");
}

struct NmFunction {
    QString name;
    quint32 address;
    quint32 size;
};

// The sized global functions nm lists: static functions have no line in a
// GNU map, so only those with external linkage are expected there.
QList<NmFunction> nmFunctions()
{
    QList<NmFunction> out;
    const QString text = QString::fromLocal8Bit(fwtest::run("arm-none-eabi-nm", {"-S", elfPath()}));
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.size() == 4 && f[2] == QLatin1String("T"))
            out.append({f[3], f[0].toUInt(nullptr, 16) & ~1u, f[1].toUInt(nullptr, 16)});
    }
    return out;
}

// The function addr2line places an address in. Where no debug line covers
// the address ("??:?") addr2line only names the nearest symbol below it,
// which is not a function containing it: that counts as none.
QString addr2lineFunction(quint32 address)
{
    const QByteArray out = fwtest::run("arm-none-eabi-addr2line", {"-f", "-e", elfPath(), QString::number(address, 16)});
    const QList<QByteArray> lines = out.split('\n');
    if (lines.value(1).startsWith("??:")) return QStringLiteral("??");
    return QString::fromLocal8Bit(lines.value(0)).trimmed();
}

TEST(MapFileParser, FindsEveryFunctionOfTheGnuMap)
{
    MapFileParser parser;
    QSignalSpy done(&parser, &MapFileParser::parseCompleted);
    ASSERT_TRUE(parser.parse(mapPath()));
    ASSERT_EQ(done.size(), 1);
    const QList<NmFunction> expected = nmFunctions();
    ASSERT_GE(expected.size(), 6);
    EXPECT_EQ(done.at(0).at(2).toInt(), expected.size());
    for (const NmFunction& f : expected) {
        SCOPED_TRACE(f.name.toStdString());
        const MapFileParser::SymbolEntry e = parser.findSymbol(f.name);
        EXPECT_TRUE(e.isFunction);
        EXPECT_EQ(e.address, f.address);
        EXPECT_EQ(e.size, f.size);
        EXPECT_EQ(e.section, QStringLiteral(".text"));
    }
    EXPECT_EQ(parser.findSymbol("motor_clamp").sourceFile, fwtest::firmwareDir() + "/motor");
    EXPECT_EQ(parser.findSymbol("g_gain").address, 0x20000004u);
    EXPECT_FALSE(parser.findSymbol("g_gain").isFunction);
    // The memory regions, from the table below its header's blank line.
    ASSERT_EQ(parser.allSections().size(), 2);
    EXPECT_EQ(parser.allSections().at(0).name, QStringLiteral("FLASH"));
    EXPECT_EQ(parser.allSections().at(0).endAddress, 0x08080000u);
    EXPECT_EQ(parser.startAddress(), 0x08020000u);
}

TEST(MapFileParser, ResolvesAddressesAsAddr2lineDoes)
{
    MapFileParser parser;
    ASSERT_TRUE(parser.parse(mapPath()));
    QList<quint32> addresses;
    for (const NmFunction& f : nmFunctions())
        addresses << f.address << f.address + f.size / 2 << f.address + f.size - 1 << f.address + f.size;
    addresses << 0x08020042 /* fill after Default_Handler */ << 0x08020130 /* constants */ << 0x08000000;
    for (quint32 address : addresses) {
        SCOPED_TRACE(MapFileParser::formatAddress(address).toStdString());
        const MapFileParser::CrashInfo info = parser.resolveAddress(address);
        const QString expected = addr2lineFunction(address);
        if (expected == QLatin1String("??")) {
            EXPECT_FALSE(info.found) << qPrintable(info.functionName);
        } else {
            EXPECT_TRUE(info.found);
            EXPECT_EQ(info.functionName, expected);
            EXPECT_EQ(info.offset, address - parser.findSymbol(expected).address);
        }
    }
    EXPECT_EQ(parser.resolveAddress(0x08020130).section, QStringLiteral("FLASH"));
}

TEST(MapFileParser, LineFormsOfTheSimpleLayout)
{
    MapFileParser parser;
    const QString text = QStringLiteral(
        "Memory Configuration\n"
        "FLASH 0x08000000 0x00010000 xr\n"
        "RAM 0x20000000 0x00001000\n"
        "\n"
        "SYMBOL TABLE:\n"
        "0x20000000 0x00000004 g_counter .data main\n"
        "\n"
        "0x20000008 0x00000004 lonely\n"
        ".text 0x08000000 0x100\n"
        "0x08000010 0x00000040 outer src/app/outer.o\n"
        "0x08000020 0x00000010 inner src/app/inner.o\n"
        "0x08000080 0x00000010 single\n");
    ASSERT_TRUE(parser.parseContent(text));
    ASSERT_EQ(parser.allSections().size(), 1); // nothing after the length: no section
    EXPECT_EQ(parser.findSymbol("g_counter").section, QStringLiteral(".data main"));
    EXPECT_EQ(parser.findSymbol("lonely").name, QString());
    EXPECT_EQ(parser.allFunctions().size(), 2);
    const auto inner = parser.resolveAddress(0x08000024);
    EXPECT_TRUE(inner.found);
    EXPECT_EQ(inner.functionName, QStringLiteral("inner")); // the closer start wins
    EXPECT_EQ(inner.offset, 4u);
    EXPECT_EQ(inner.sourceFile, QStringLiteral("src/app/inner"));
    const auto gap = parser.resolveAddress(0x08000090);
    EXPECT_FALSE(gap.found);
    EXPECT_EQ(gap.section, QStringLiteral("FLASH"));

    const struct {
        const char* text;
        quint32 value;
    } addresses[] = {{"0X0800ABCD", 0x0800ABCD}, {"0x0800abcd", 0x0800ABCD}, {" 800abcd ", 0x0800ABCD}, {"xyz", 0}};
    for (const auto& a : addresses) EXPECT_EQ(MapFileParser::parseAddress(a.text), a.value) << a.text;
    EXPECT_EQ(MapFileParser::formatAddress(0x1A), QStringLiteral("0X0000001A"));
    EXPECT_EQ(parser.findSymbols(QStringLiteral("^IN")).size(), 1);
    EXPECT_EQ(parser.findSymbolsInSection(QStringLiteral("TEXT")).size(), 2);

    // An unreadable file changes nothing; a second map leaves nothing of the first.
    QSignalSpy failed(&parser, &MapFileParser::parseError);
    EXPECT_FALSE(parser.parse(QStringLiteral("/nonexistent/fw.map")));
    EXPECT_EQ(failed.size(), 1);
    EXPECT_TRUE(parser.isParsed());
    EXPECT_TRUE(parser.resolveAddress(0x08000024).found);
    ASSERT_TRUE(parser.parseContent(QStringLiteral("Memory Configuration\nRAM 0x20000000 0x00001000 xrw\n")));
    EXPECT_TRUE(parser.allSymbols().isEmpty());
    EXPECT_FALSE(parser.resolveAddress(0x08000024).found);
}

// A text in which no memory region, symbol or function is found is no map
// (a HEX image chosen by mistake, any other text): it is refused with its
// reason, not taken for an empty map that answers every address with "no
// function", and nothing of an earlier map is left to answer from.
TEST(MapFileParser, RefusesWhatIsNoMap)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hexImage = dir.filePath(QStringLiteral("fw.hex"));
    ASSERT_FALSE(fwtest::run("arm-none-eabi-objcopy", {"-O", "ihex", elfPath(), hexImage}).isNull());
    const struct Case {
        const char* what;
        QString path;    // a file to parse, else the text below
        QString text;
    } cases[] = {
        {"a HEX image", hexImage, QString()},
        {"a line of text", QString(), QStringLiteral("nothing here\n")},
        {"an empty text", QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapFileParser parser;
        ASSERT_TRUE(parser.parse(mapPath()));
        const quint32 clamp = parser.findSymbol(QStringLiteral("motor_clamp")).address;
        QSignalSpy failed(&parser, &MapFileParser::parseError);
        QSignalSpy completed(&parser, &MapFileParser::parseCompleted);
        EXPECT_FALSE(c.path.isEmpty() ? parser.parseContent(c.text) : parser.parse(c.path));
        ASSERT_EQ(failed.size(), 1);
        EXPECT_TRUE(failed.at(0).at(0).toString().startsWith(QStringLiteral("不是链接器映射文件")))
            << failed.at(0).at(0).toString().toStdString();
        EXPECT_EQ(parser.lastError(), failed.at(0).at(0).toString());
        ASSERT_EQ(completed.size(), 1);
        EXPECT_FALSE(completed.at(0).at(0).toBool());
        EXPECT_FALSE(parser.isParsed());
        EXPECT_FALSE(parser.resolveAddress(clamp).found);
        EXPECT_TRUE(parser.allSymbols().isEmpty());
    }
}

} // namespace
