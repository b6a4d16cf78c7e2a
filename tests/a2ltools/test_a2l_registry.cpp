// The A2L file registry on public A2L files of other tools.
#include "a2l/A2LCompuMethodEngine.h"
#include "a2l/A2LManager.h"
#include "foundation/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVector>

#include <gtest/gtest.h>

namespace {

// The folder comes in as a string literal macro that the compiler joins with the file name, so the
// path is fixed when the tests are built.
const QString kEcu = QStringLiteral(A2L_TESTDATA_DIR "/domohuhn_example-ecu.a2l");

// Takes one file through its whole life. The order of the calls matters, because the expected
// signal counts add up from step to step.
TEST(A2LRegistry, AddLoadCloseRemoveWithSignals)
{
    A2LManager registry;
    // A QSignalSpy records just what is emitted after it was made, so all four stand before the
    // first registry call.
    QSignalSpy added(&registry, &A2LManager::a2lFileAdded);
    QSignalSpy loaded(&registry, &A2LManager::a2lFileLoaded);
    QSignalSpy closed(&registry, &A2LManager::a2lFileClosed);
    QSignalSpy removed(&registry, &A2LManager::a2lFileRemoved);
    const QString key = QStringLiteral("domohuhn_example-ecu.a2l");

    ASSERT_TRUE(registry.addA2LFile(kEcu));
    EXPECT_EQ(added.size(), 1);
    // The reference and its checksum exist as soon as the file is added, before anything is
    // loaded.
    EXPECT_EQ(registry.getA2LFileReference(key).checksum.size(), 32);
    EXPECT_FALSE(registry.loadA2LFile(kEcu)); // a full path is not a key
    ASSERT_TRUE(registry.loadA2LFile(key));
    ASSERT_TRUE(registry.loadA2LFile(key)); // parsed once
    // The second load returned true but emitted nothing more, so the count stays at 1. Argument 1
    // of the signal is the success flag; a failed load sends false there.
    EXPECT_EQ(loaded.size(), 1);
    EXPECT_TRUE(loaded.at(0).at(1).toBool());
    const QList<TA2LVariable> all = registry.getAllVariables(key);
    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(registry.getA2LFileReference(key).variableCount, all.size());
    for (const TA2LVariable& v : all) {
        EXPECT_EQ(v.a2lFileName, key);
        EXPECT_TRUE(v.compuMethod.startsWith("CONVERSION_")) << qPrintable(v.name); // the file's methods
        EXPECT_FALSE(v.dataType.isEmpty()) << qPrintable(v.name);
    }
    // The last variable is looked up rather than the first, so a lookup that simply returned the
    // first entry would not pass in a file with several variables.
    EXPECT_EQ(registry.findVariable(key, all.last().name).address, all.last().address);

    // Closing drops the modules but keeps the reference, including the variable count that the
    // load found.
    registry.closeA2LFile(key);
    EXPECT_TRUE(registry.getModules(key).isEmpty());
    EXPECT_EQ(registry.getA2LFileReference(key).variableCount, all.size());
    registry.removeA2LFile(key); // closes again on the way
    ASSERT_EQ(closed.size(), 2);
    ASSERT_EQ(removed.size(), 1);
    // The key is gone by now, so this call emits nothing and the count of removals stays at 1.
    registry.removeA2LFile(key);
    EXPECT_EQ(removed.size(), 1);
}

// Each variable carries the name of the conversion method its file gives
// it, and the engine computes the file's methods by that name, raw value to
// physical value, as the file defines them (a rational function gives the
// internal value from the physical one); what it cannot compute stays
// unknown to it.
TEST(A2LRegistry, VariablesCarryTheirFilesConversionMethod)
{
    // The engine is one object shared by the whole process. It is emptied before and after the
    // test so that methods of other tests cannot answer here, nor these methods there.
    A2LCompuMethodEngine* engine = A2LCompuMethodEngine::instance();
    engine->clear();
    A2LManager registry;
    ASSERT_TRUE(registry.addA2LFile(QStringLiteral(A2L_CONVERSIONS_FILE)));
    ASSERT_TRUE(registry.loadA2LFile(QStringLiteral("conversions.a2l")));
    ASSERT_TRUE(registry.addA2LFile(QStringLiteral(A2L_TESTDATA_DIR "/xcplite_a2l_test_expected.a2l")));
    ASSERT_TRUE(registry.loadA2LFile(QStringLiteral("xcplite_a2l_test_expected.a2l")));
    // The points pin each formula down. CM_VOLT goes from -10 at raw 0 to 40 at raw 100, which is
    // 0.5 * raw - 10. CM_RAT fits raw = 10 * physical + 2. CM_TAB rises by 20 per raw step from 5
    // to 15 and by 10 from 15 to 30, so no single line would pass. A method of type Unknown has no
    // points, and its inner loop does not run.
    const struct Case {
        const char* file;
        const char* variable;
        const char* method;
        CompuMethodType type;
        QVector<QPair<double, double>> conversions; // raw, physical
    } cases[] = {
        {"conversions.a2l", "u_volt", "CM_VOLT", CompuMethodType::Linear, {{100, 40}, {0, -10}}},
        {"conversions.a2l", "i_rat", "CM_RAT", CompuMethodType::RatFunc, {{102, 10}, {2, 0}}},
        {"conversions.a2l", "q_quad", "CM_QUAD", CompuMethodType::Unknown, {}},
        {"conversions.a2l", "t_tab", "CM_TAB", CompuMethodType::TabIntp, {{5, 50}, {15, 250}, {30, 400}}},
        {"conversions.a2l", "s_verb", "CM_VERB", CompuMethodType::Unknown, {}},
        {"conversions.a2l", "n_none", "NO_COMPU_METHOD", CompuMethodType::Unknown, {}},
        {"conversions.a2l", "l_lost", "CM_NOWHERE", CompuMethodType::Unknown, {}},
        {"xcplite_a2l_test_expected.a2l", "uint16", "conv.linear_conversion", CompuMethodType::Linear, {{100, 150}}},
        {"xcplite_a2l_test_expected.a2l", "uint8", "conv.enum_conversion", CompuMethodType::Unknown, {}},
    };
    // Both files were loaded before this loop, so the methods of the second must not push out
    // those of the first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        const TA2LVariable v = registry.findVariable(QString::fromUtf8(c.file), QString::fromUtf8(c.variable));
        // The name is checked first: if the lookup failed, the assertion ends the test before the
        // other fields are compared.
        ASSERT_EQ(v.name.toStdString(), c.variable);
        EXPECT_EQ(v.compuMethod.toStdString(), c.method);
        EXPECT_EQ(int(engine->getCompuMethodType(v.compuMethod)), int(c.type));
        for (const auto& conversion : c.conversions)
            EXPECT_DOUBLE_EQ(engine->convertToPhysical(v.compuMethod, conversion.first), conversion.second)
                << conversion.first;
    }
    engine->clear();
}

TEST(A2LRegistry, OneKeyPerFileNameAndFailedLoadsStayRegistered)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("other");
    // The copy has the same file name in another folder, which is what makes the two collide in
    // the registry.
    ASSERT_TRUE(QFile::copy(kEcu, dir.filePath("other/domohuhn_example-ecu.a2l")));
    QFile broken(dir.filePath("broken.a2l"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // PROJECT and MODULE are opened but not closed, so the parser has to fail on this text.
    broken.write("ASAP2_VERSION 1 71\n/begin PROJECT p \"\"\n/begin MODULE m \"\"\n");
    // Closing flushes the text to disk before the registry opens the file by its path.
    broken.close();

    A2LManager registry;
    ASSERT_TRUE(registry.addA2LFile(kEcu));
    EXPECT_FALSE(registry.addA2LFile(dir.filePath("other/domohuhn_example-ecu.a2l")));
    EXPECT_FALSE(registry.addA2LFile(QString()));
    QSignalSpy loaded(&registry, &A2LManager::a2lFileLoaded);
    ASSERT_TRUE(registry.addA2LFile(broken.fileName()));
    EXPECT_FALSE(registry.loadA2LFile("broken.a2l"));
    // A failed load is announced too, with false as its flag, and the file keeps its place in the
    // registry.
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_FALSE(loaded.at(0).at(1).toBool());
    EXPECT_TRUE(registry.containsA2LFile("broken.a2l"));
    // broken.a2l was added second but is expected first, so the list does not follow the order of
    // adding.
    EXPECT_EQ(registry.a2lFiles(), QStringList({"broken.a2l", "domohuhn_example-ecu.a2l"}));

    const QVariantMap saved = registry.saveToWorkspace();
    A2LManager restored;
    restored.loadFromWorkspace(saved);
    EXPECT_EQ(restored.a2lFiles(), registry.a2lFiles());
    // A saved version of 0 is read back as 1.
    EXPECT_EQ(TA2LFileReference::fromVariantMap({{"version", 0}}).version, 1);
}

// A file that repeats a name (a MEASUREMENT and a CHARACTERISTIC of one
// name, or two of a kind) is loaded, with a warning naming the repeats; the
// public files of other tools, whose names are unique, load without one.
TEST(A2LRegistry, ALoadedFileThatRepeatsANameIsWarnedOf)
{
    QTemporaryDir dir;
    QFile repeating(dir.filePath("repeating.a2l"));
    ASSERT_TRUE(repeating.open(QIODevice::WriteOnly));
    // torque is measured twice, and speed is both a MEASUREMENT and a CHARACTERISTIC, which makes
    // two repeated names; gain occurs once and must not be named. The second torque comes before
    // the second speed, the same order as in the expected warning.
    repeating.write("ASAP2_VERSION 1 71\n/begin PROJECT p \"\"\n/begin MODULE m \"\"\n"
                    "/begin MEASUREMENT speed \"\" UWORD NO_COMPU_METHOD 1 0 0 65535 ECU_ADDRESS 0x100 /end MEASUREMENT\n"
                    "/begin MEASUREMENT torque \"\" UWORD NO_COMPU_METHOD 1 0 0 65535 ECU_ADDRESS 0x102 /end MEASUREMENT\n"
                    "/begin MEASUREMENT torque \"\" UWORD NO_COMPU_METHOD 1 0 0 65535 ECU_ADDRESS 0x104 /end MEASUREMENT\n"
                    "/begin CHARACTERISTIC speed \"\" VALUE 0x100 RL 0 NO_COMPU_METHOD 0 65535 /end CHARACTERISTIC\n"
                    "/begin CHARACTERISTIC gain \"\" VALUE 0x200 RL 0 NO_COMPU_METHOD 0 65535 /end CHARACTERISTIC\n"
                    "/begin RECORD_LAYOUT RL FNC_VALUES 1 UWORD COLUMN_DIR DIRECT /end RECORD_LAYOUT\n"
                    "/end MODULE\n/end PROJECT\n");
    repeating.close();

    struct Case {
        QString path;
        QString warning; // empty: none
    };
    const Case cases[] = {
        {repeating.fileName(), QStringLiteral("[A2L] repeating.a2l 的模块 m 中有 2 个名称重复（ASAP2 要求名称唯一，其他工具可能拒绝此文件）: torque, speed")},
        {kEcu, QString()},
        {QStringLiteral(A2L_TESTDATA_DIR "/xcplite_a2l_test_expected.a2l"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        A2LManager registry;
        // The logger is shared while the spy is made anew in each round, so a warning from one
        // case is not counted in the next.
        QSignalSpy logged(Logger::instance(), &Logger::messageLogged);
        ASSERT_TRUE(registry.addA2LFile(c.path));
        ASSERT_TRUE(registry.loadA2LFile(QFileInfo(c.path).fileName()));
        QStringList warnings;
        for (const QList<QVariant>& line : logged)
            if (line.at(0).toString().contains(QStringLiteral("名称重复"))) warnings << line.at(0).toString();
        if (c.warning.isEmpty()) {
            EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
        } else {
            // The end of the line is compared, which leaves room for whatever the logger puts in
            // front of the message.
            ASSERT_EQ(warnings.size(), 1);
            EXPECT_TRUE(warnings.first().endsWith(c.warning)) << qPrintable(warnings.first());
        }
    }
}

} // namespace
