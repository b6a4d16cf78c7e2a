// The A2L file registry on public A2L files of other tools.
#include "a2l/A2LManager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kEcu = QStringLiteral(A2L_TESTDATA_DIR "/domohuhn_example-ecu.a2l");

TEST(A2LRegistry, AddLoadCloseRemoveWithSignals)
{
    A2LManager registry;
    QSignalSpy added(&registry, &A2LManager::a2lFileAdded);
    QSignalSpy loaded(&registry, &A2LManager::a2lFileLoaded);
    QSignalSpy closed(&registry, &A2LManager::a2lFileClosed);
    QSignalSpy removed(&registry, &A2LManager::a2lFileRemoved);
    const QString key = QStringLiteral("domohuhn_example-ecu.a2l");

    ASSERT_TRUE(registry.addA2LFile(kEcu));
    EXPECT_EQ(added.size(), 1);
    EXPECT_EQ(registry.getA2LFileReference(key).checksum.size(), 32);
    EXPECT_FALSE(registry.loadA2LFile(kEcu)); // a full path is not a key
    ASSERT_TRUE(registry.loadA2LFile(key));
    ASSERT_TRUE(registry.loadA2LFile(key)); // parsed once
    EXPECT_EQ(loaded.size(), 1);
    EXPECT_TRUE(loaded.at(0).at(1).toBool());
    const QList<TA2LVariable> all = registry.getAllVariables(key);
    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(registry.getA2LFileReference(key).variableCount, all.size());
    for (const TA2LVariable& v : all) {
        EXPECT_EQ(v.a2lFileName, key);
        EXPECT_TRUE(v.compuMethod.isEmpty());
        EXPECT_FALSE(v.dataType.isEmpty()) << qPrintable(v.name);
    }
    EXPECT_EQ(registry.findVariable(key, all.last().name).address, all.last().address);

    registry.closeA2LFile(key);
    EXPECT_TRUE(registry.getModules(key).isEmpty());
    EXPECT_EQ(registry.getA2LFileReference(key).variableCount, all.size());
    registry.removeA2LFile(key); // closes again on the way
    ASSERT_EQ(closed.size(), 2);
    ASSERT_EQ(removed.size(), 1);
    registry.removeA2LFile(key);
    EXPECT_EQ(removed.size(), 1);
}

TEST(A2LRegistry, OneKeyPerFileNameAndFailedLoadsStayRegistered)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("other");
    ASSERT_TRUE(QFile::copy(kEcu, dir.filePath("other/domohuhn_example-ecu.a2l")));
    QFile broken(dir.filePath("broken.a2l"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("ASAP2_VERSION 1 71\n/begin PROJECT p \"\"\n/begin MODULE m \"\"\n");
    broken.close();

    A2LManager registry;
    ASSERT_TRUE(registry.addA2LFile(kEcu));
    EXPECT_FALSE(registry.addA2LFile(dir.filePath("other/domohuhn_example-ecu.a2l")));
    EXPECT_FALSE(registry.addA2LFile(QString()));
    QSignalSpy loaded(&registry, &A2LManager::a2lFileLoaded);
    ASSERT_TRUE(registry.addA2LFile(broken.fileName()));
    EXPECT_FALSE(registry.loadA2LFile("broken.a2l"));
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_FALSE(loaded.at(0).at(1).toBool());
    EXPECT_TRUE(registry.containsA2LFile("broken.a2l"));
    EXPECT_EQ(registry.a2lFiles(), QStringList({"broken.a2l", "domohuhn_example-ecu.a2l"}));

    const QVariantMap saved = registry.saveToWorkspace();
    A2LManager restored;
    restored.loadFromWorkspace(saved);
    EXPECT_EQ(restored.a2lFiles(), registry.a2lFiles());
    EXPECT_EQ(TA2LFileReference::fromVariantMap({{"version", 0}}).version, 1);
}

} // namespace
