// The A2L generator: type mapping, limits, identifiers and strings as
// tables; what it writes read back by liba2lcore and checked by a structure
// checker written from the ASAP2 1.71 grammar (which the public A2L files of
// other tools pass too).
#include "a2l/A2LGenerator.h"
#include "a2lcore/a2l_api.h"
#include "A2LStructureChecker.h"
#include "TestSupport.h"
#include "foundation/UserFile.h"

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

using a2lcheck::checkStructure;
using a2lcheck::readText;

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

// An integer's data type has the width of the variable: C's int and long
// are not the same size on every target (long is 8 bytes on a 64-bit host).
TEST(A2LGenerator, IntegerTypesTakeTheWidthOfTheVariable)
{
    A2LGenerator g;
    const struct {
        const char* cType;
        quint32 size;
        const char* a2l;
    } cases[] = {
        {"long", 8, "A_INT64"},         {"unsigned long", 8, "A_UINT64"}, {"int", 2, "SWORD"},
        {"unsigned int", 4, "ULONG"},   {"enum MotorState_e", 4, "SLONG"}, {"_Bool", 1, "UBYTE"},
        {"float", 4, "FLOAT32_IEEE"},   {"double", 8, "FLOAT64_IEEE"},     {"char", 1, "SBYTE"},
        {"unsigned char", 0, "UBYTE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cType);
        EXPECT_EQ(g.dataTypeFor({"v", c.cType, 0x100, c.size}), QString::fromLatin1(c.a2l));
    }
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
        EXPECT_EQ(QString::fromUtf8(cLong), vars[j].name);
        ids << QString::fromUtf8(cName);
    }
    a2l_cleanup();
    // Every name of the module unique, a characteristic's too (ASAP2 names
    // share one namespace): the second g_motor_speedRpm is numbered, and
    // each characteristic is named after its measurement with "_CAL".
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), 2 * vars.size()) << qPrintable(ids.join(' '));
    EXPECT_EQ(ids.mid(0, 4), (QStringList{"g_motor_speedRpm", "g_motor_speedRpm_CAL", "g_motor_speedRpm_2",
                                          "g_motor_speedRpm_2_CAL"}));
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

    // The name taken by a file the caller did not say may go: refused,
    // nothing written, and said so.
    const QString path = dir.filePath("old.a2l");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous");
    old.close();
    g.addElfVariable({"g_x", "int", 0x100, 4});
    EXPECT_FALSE(g.generateA2LFile(path));
    EXPECT_EQ(g.lastWrite().problem, userfile::Problem::Exists);
    EXPECT_EQ(finished.last().at(1).toString(), QStringLiteral("写入A2L文件失败: %1").arg(g.lastWrite().describe()));

    // A disk that fills up during the write (a file-size limit, which holds
    // for root too): the old file stays and the failure says why.
    bool written = true;
    testsupport::withFileSizeLimit(64, [&] { written = g.generateA2LFile(path, userfile::Leave::confirmed()); });
    EXPECT_FALSE(written);
    EXPECT_FALSE(finished.last().at(0).toBool());
    EXPECT_EQ(finished.last().at(1).toString(),
              QStringLiteral("写入A2L文件失败: %1（%2）").arg(userfile::problemText(userfile::Problem::TooLarge), path));
    EXPECT_EQ(readText(path), QStringLiteral("previous"));
}

} // namespace
