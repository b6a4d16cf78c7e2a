// The A2L generator: type mapping, limits, identifiers and strings as
// tables; what it writes read back by liba2lcore and checked by a structure
// checker written from the ASAP2 1.71 grammar (which the public A2L files of
// other tools pass too).
#include "a2l/A2LGenerator.h"
#include "a2lcore/a2l_api.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// ---- a structure checker from the ASAP2 grammar ---------------------------

struct Token {
    enum Kind { Ident, String, Number, Begin, End } kind;
    QString text;
};

// Splits ASAP2 text into tokens; comments dropped, strings unescaped.
bool tokenize(const QString& text, QList<Token>& out, QString& error)
{
    int i = 0;
    const int n = text.size();
    while (i < n) {
        const QChar c = text[i];
        if (c.isSpace()) { ++i; continue; }
        if (text.midRef(i, 2) == QLatin1String("/*")) {
            const int end = text.indexOf(QLatin1String("*/"), i + 2);
            if (end < 0) return error = "unterminated comment", false;
            i = end + 2;
            continue;
        }
        if (text.midRef(i, 2) == QLatin1String("//")) {
            while (i < n && text[i] != '\n') ++i;
            continue;
        }
        if (c == '"') {
            QString s;
            ++i;
            bool closed = false;
            while (i < n) {
                if (text[i] == '\\' && i + 1 < n) { s += text[i + 1]; i += 2; continue; }
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') { s += '"'; i += 2; continue; } // "" inside a string
                    closed = true;
                    ++i;
                    break;
                }
                s += text[i++];
            }
            if (!closed) return error = "unterminated string", false;
            out.append({Token::String, s});
            continue;
        }
        int j = i;
        while (j < n && !text[j].isSpace() && text[j] != '"') ++j;
        const QString word = text.mid(i, j - i);
        i = j;
        if (word == QLatin1String("/begin")) out.append({Token::Begin, word});
        else if (word == QLatin1String("/end")) out.append({Token::End, word});
        else {
            bool isNumber = false;
            word.toDouble(&isNumber);
            if (!isNumber && word.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) word.mid(2).toULongLong(&isNumber, 16);
            out.append({isNumber ? Token::Number : Token::Ident, word});
        }
    }
    return true;
}

enum class Kind { Ident, String, UInt, Float, DataType, CharType, ConvType };

bool matches(const Token& t, Kind k)
{
    static const QStringList dataTypes{"UBYTE", "SBYTE", "UWORD", "SWORD", "ULONG", "SLONG", "A_UINT64",
                                       "A_INT64", "FLOAT16_IEEE", "FLOAT32_IEEE", "FLOAT64_IEEE"};
    switch (k) {
    case Kind::Ident: return t.kind == Token::Ident && QRegularExpression("^[A-Za-z_][A-Za-z0-9_.\\[\\]]*$").match(t.text).hasMatch();
    case Kind::String: return t.kind == Token::String;
    case Kind::UInt: return t.kind == Token::Number && !t.text.startsWith('-') && !t.text.contains('.');
    case Kind::Float: return t.kind == Token::Number;
    case Kind::DataType: return t.kind == Token::Ident && dataTypes.contains(t.text);
    case Kind::CharType:
        return t.kind == Token::Ident && QStringList{"VALUE", "CURVE", "MAP", "CUBOID", "CUBE_4", "CUBE_5", "VAL_BLK", "ASCII"}.contains(t.text);
    case Kind::ConvType:
        return t.kind == Token::Ident && QStringList{"IDENTICAL", "FORM", "LINEAR", "RAT_FUNC", "TAB_INTP", "TAB_NOINTP", "TAB_VERB"}.contains(t.text);
    }
    return false;
}

// Balanced /begin and /end, and the positional parameters of the blocks
// whose layout the ASAP2 1.71 standard fixes, in order and of their kinds.
QString checkStructure(const QString& text)
{
    QList<Token> tokens;
    QString error;
    if (!tokenize(text, tokens, error)) return error;
    const QMap<QString, QList<Kind>> positional{
        {"PROJECT", {Kind::Ident, Kind::String}},
        {"HEADER", {Kind::String}},
        {"MODULE", {Kind::Ident, Kind::String}},
        {"MEASUREMENT", {Kind::Ident, Kind::String, Kind::DataType, Kind::Ident, Kind::UInt, Kind::Float, Kind::Float, Kind::Float}},
        {"CHARACTERISTIC", {Kind::Ident, Kind::String, Kind::CharType, Kind::UInt, Kind::Ident, Kind::Float, Kind::Ident, Kind::Float, Kind::Float}},
        {"COMPU_METHOD", {Kind::Ident, Kind::String, Kind::ConvType, Kind::String, Kind::String}},
        {"RECORD_LAYOUT", {Kind::Ident}},
    };
    QStringList stack;
    for (int i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == Token::Begin) {
            if (i + 1 >= tokens.size() || tokens[i + 1].kind != Token::Ident) return "a /begin without a block name";
            const QString block = tokens[++i].text;
            stack << block;
            for (Kind k : positional.value(block)) {
                if (++i >= tokens.size() || !matches(tokens[i], k))
                    return QStringLiteral("%1: parameter '%2' is not of its kind").arg(block, i < tokens.size() ? tokens[i].text : "<end>");
            }
        } else if (tokens[i].kind == Token::End) {
            if (i + 1 >= tokens.size() || stack.isEmpty() || tokens[i + 1].text != stack.last())
                return QStringLiteral("/end %1 does not close %2").arg(i + 1 < tokens.size() ? tokens[i + 1].text : "", stack.value(stack.size() - 1));
            stack.removeLast();
            ++i;
        }
    }
    return stack.isEmpty() ? QString() : QStringLiteral("%1 not closed").arg(stack.last());
}

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(A2LStructureChecker, PublicFilesOfOtherToolsPass)
{
    for (const QString& name : QDir(QStringLiteral(A2L_TESTDATA_DIR)).entryList({"*.a2l"})) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(checkStructure(readText(QStringLiteral(A2L_TESTDATA_DIR "/") + name)), QString());
    }
    // ... and it does see the faults of a misordered entry.
    EXPECT_FALSE(checkStructure("/begin MEASUREMENT m \"\" UWORD 0x1000 CM 0 0 0 0 /end MEASUREMENT").isEmpty());
    EXPECT_FALSE(checkStructure("/begin MODULE m \"\"").isEmpty());
}

// ---- the generator -----------------------------------------------------------

TEST(A2LGenerator, TypesLimitsAndNames)
{
    A2LGenerator g;
    struct TypeCase {
        const char* cType;
        quint32 size;
        const char* a2l;
        const char* limits;
    };
    const TypeCase cases[] = {
        {"float", 4, "FLOAT32_IEEE", "-1E38 1E38"},
        {"unsigned short", 2, "UWORD", "0 65535"},
        {"char", 1, "SBYTE", "-128 127"},
        {"uint16_t", 2, "UWORD", "0 65535"},
        {"volatile const uint32_t", 4, "ULONG", "0 4294967295"},
        {"int8_t", 1, "SBYTE", "-128 127"},
        {"volatile unsigned short", 2, "UWORD", "0 65535"},
        {"long long", 8, "A_INT64", "-9223372036854775808 9223372036854775807"},
        {"unsigned long long", 8, "A_UINT64", "0 18446744073709551615"},
        {"uint64_t", 8, "A_UINT64", "0 18446744073709551615"},
        {"int", 2, "SLONG", "-32768 32767"},
        {"MotorState", 0, "SLONG", "-2147483648 2147483647"},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.cType);
        const QString t = g.convertElfTypeToA2L(c.cType);
        EXPECT_EQ(t, QString::fromLatin1(c.a2l));
        EXPECT_EQ(A2LGenerator::limitsFor(t, c.size), QString::fromLatin1(c.limits));
    }
    EXPECT_EQ(A2LGenerator::formatAddress(0x1000), QStringLiteral("0X00001000"));
    EXPECT_EQ(A2LGenerator::normalizeIdentifier("data.x[2]"), QStringLiteral("data_x_2_"));
    EXPECT_EQ(A2LGenerator::normalizeIdentifier("1st.module"), QStringLiteral("_1st_module"));
    EXPECT_EQ(A2LGenerator::quoted("a\"b\\c"), QStringLiteral("\"a\\\"b\\\\c\""));

    A2LGenerationConfig config;
    config.variablePrefixFilter = QStringLiteral("g_");
    g.setConfig(config);
    g.addElfVariable({"G_speed", "float", 0, 4});
    EXPECT_EQ(g.variableCount(), 0);
}

TEST(A2LGenerator, WrittenFileReadsBackAsMeant)
{
    QTemporaryDir dir;
    A2LGenerator g;
    A2LGenerationConfig config;
    config.generateCharacteristics = true;
    config.moduleName = QStringLiteral("1st.module");
    g.setConfig(config);
    const QList<TElfVariableInfo> vars = {
        {"g_motor.speedRpm", "float", 0x20000010, 4},
        {"g_motor_speedRpm", "unsigned short", 0x20000020, 2}, // normalises like the first
        {"g_count", "uint16_t", 0x20000030, 2},
        {"g_temp", "int8_t", 0x20000034, 1},
        {"g_say\"hi\\there", "int", 0x20000040, 4},
        {QStringLiteral("g_电机"), "unsigned long long", 0x20000050, 8},
    };
    g.addElfVariables(vars);
    QSignalSpy finished(&g, &A2LGenerator::generationFinished);
    const QString path = dir.filePath("out.a2l");
    ASSERT_TRUE(g.generateA2LFile(path));
    ASSERT_TRUE(finished.last().at(0).toBool());
    const QString text = readText(path);
    EXPECT_FALSE(text.endsWith('\n'));
    EXPECT_EQ(checkStructure(text), QString());

    ASSERT_EQ(a2l_parse_file(QFile::encodeName(path).constData()), 0);
    ASSERT_EQ(a2l_get_module_count(), 1);
    ASSERT_EQ(a2l_get_measurement_count(0), vars.size());
    ASSERT_EQ(a2l_get_characteristic_count(0), vars.size());
    QStringList ids;
    for (int j = 0; j < vars.size(); ++j) {
        char name[256] = {}, longName[512] = {}, dataType[64] = {}, unit[64] = {};
        uint32_t address = 0;
        ASSERT_EQ(a2l_get_measurement_info(0, j, name, sizeof name, longName, sizeof longName, &address, dataType, unit, sizeof unit), 0);
        EXPECT_EQ(QString::fromUtf8(longName), vars[j].name);
        EXPECT_EQ(address, vars[j].address);
        EXPECT_EQ(QString::fromLatin1(dataType), g.convertElfTypeToA2L(vars[j].type));
        ids << QString::fromUtf8(name);
        char cName[256] = {}, cLong[512] = {}, cType[64] = {}, cUnit[64] = {};
        uint32_t cAddress = 0;
        ASSERT_EQ(a2l_get_characteristic_info(0, j, cName, sizeof cName, cLong, sizeof cLong, &cAddress, cType, cUnit, sizeof cUnit), 0);
        EXPECT_EQ(cAddress, vars[j].address);
        EXPECT_EQ(QString::fromLatin1(cType), g.convertElfTypeToA2L(vars[j].type));
    }
    a2l_cleanup();
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), vars.size()); // identifiers unique
    EXPECT_TRUE(text.contains("0 18446744073709551615"));
    EXPECT_TRUE(text.contains("/begin MODULE _1st_module \"1st.module\""));
}

TEST(A2LGenerator, FailuresKeepAnExistingFile)
{
    QTemporaryDir dir;
    A2LGenerator g;
    QSignalSpy warning(&g, &A2LGenerator::generationWarning);
    QSignalSpy finished(&g, &A2LGenerator::generationFinished);
    EXPECT_FALSE(g.generateA2LFile(dir.filePath("none.a2l")));
    EXPECT_EQ(warning.last().at(0).toString(), QStringLiteral("没有ELF变量可生成A2L文件"));
    EXPECT_EQ(finished.last().at(1).toString(), QStringLiteral("生成A2L内容失败"));
    EXPECT_FALSE(QFile::exists(dir.filePath("none.a2l")));

    // A disk that fills up during the write (a file-size limit, which holds
    // for root too): the old file stays and the failure is reported.
    const QString path = dir.filePath("old.a2l");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous");
    old.close();
    g.addElfVariable({"g_x", "int", 0x100, 4});
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool written = g.generateA2LFile(path);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(written);
    EXPECT_FALSE(finished.last().at(0).toBool());
    EXPECT_EQ(readText(path), QStringLiteral("previous"));
}

} // namespace
