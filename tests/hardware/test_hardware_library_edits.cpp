// Editing a configuration of the library in place, adding one made outside
// it, and importing a file whose id the library holds: a rename writes the
// new file before it removes the old one, a failed write changes nothing,
// and no two configurations share a file or an id.
#include "TestSupport.h"
#include "hardware/HardwareComponent.h"
#include "hardware/HardwareConfig.h"
#include "hardware/HardwareConfigManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// A file that cannot be opened gives an empty array, while even an empty file gives a 16-byte
// digest. A comparison with a digest taken earlier from an existing file therefore fails both when
// the content changed and when the file is gone.
QByteArray md5Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5);
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own temporary
// directory and its own manager, and no configuration carries over from one test to the next.
class HardwareLibraryEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp and GoogleTest skips the test body, so no test runs with
        // a null library.
        ASSERT_TRUE(workspace.isValid());
        library = std::make_unique<HardwareConfigManager>(workspace.filePath("no-templates"));
        library->setWorkspacePath(workspace.path());
    }

    // An edited copy of a library configuration, as the editor makes it.
    std::unique_ptr<HardwareConfig> copyOf(const HardwareConfig* config)
    {
        // The copy is a separate object, so a test can change it freely and still see in the
        // library's own object whether updateConfig() took the changes over.
        auto copy = std::make_unique<HardwareConfig>();
        copy->copyFrom(*config);
        return copy;
    }

    // Members are destroyed in reverse order of declaration: the manager goes first, while its
    // directory still exists, and the directory is removed after it.
    QTemporaryDir workspace;
    std::unique_ptr<HardwareConfigManager> library;
};

TEST_F(HardwareLibraryEditTest, RenameWritesTheNewFileAndRemovesTheOld)
{
    HardwareConfig* config = library->createConfig("Motor A", HardwareType::Motor);
    ASSERT_NE(config, nullptr);
    const QString oldPath = library->generateConfigFilePath("Motor A");
    auto edited = copyOf(config);
    edited->setName("Motor B");
    // Besides the name, the edit raises the component count from 0 to 1, so the checks below can
    // tell a full update from a mere rename.
    edited->addComponent(new HardwareComponent);
    // The id picks the configuration to change and the copy supplies the new content. The pointer
    // from createConfig() stays in use afterwards, so the update has to change that object and not
    // put another in its place.
    ASSERT_TRUE(library->updateConfig(config->id(), *edited)) << library->lastError().toStdString();
    EXPECT_FALSE(QFile::exists(oldPath));
    const QString newPath = library->generateConfigFilePath("Motor B");
    EXPECT_EQ(library->configFilePath(config->id()), newPath);
    EXPECT_EQ(config->name(), "Motor B");
    EXPECT_EQ(config->componentCount(), 1);
    // A second object reads the file from disk, so these checks do not depend on what the manager
    // holds in memory. The id has to survive the rename.
    HardwareConfig reread;
    ASSERT_TRUE(reread.load(newPath));
    EXPECT_EQ(reread.id(), config->id());
    EXPECT_EQ(reread.componentCount(), 1);
    // The reload goes by what is on disk. It comes last because it rebuilds the list, and config
    // is not used after it.
    ASSERT_TRUE(library->loadConfigLibrary());
    EXPECT_EQ(library->configs().size(), 1);
}

TEST_F(HardwareLibraryEditTest, AFailedRenameLeavesTheOldFileAndTheObject)
{
    HardwareConfig* config = library->createConfig("Motor A", HardwareType::Motor);
    ASSERT_NE(config, nullptr);
    const QString oldPath = library->generateConfigFilePath("Motor A");
    const QByteArray before = md5Of(oldPath);
    auto edited = copyOf(config);
    edited->setName("Motor B");
    edited->addComponent(new HardwareComponent);
    {
        // The limit lasts as long as this object, so the inner braces confine it to the one update
        // that has to fail.
        testsupport::FileSizeLimit full(16); // the disk is full
        EXPECT_FALSE(library->updateConfig(config->id(), *edited));
    }
    // The message has to name the configuration under its new name, the one that could not be
    // written.
    EXPECT_TRUE(library->lastError().contains("Motor B"));
    // The old file must be byte for byte the same and the object must still have its old name, no
    // components and its old path. That holds only if the new file is written before anything else
    // is touched.
    EXPECT_EQ(md5Of(oldPath), before);
    EXPECT_FALSE(QFile::exists(library->generateConfigFilePath("Motor B")));
    EXPECT_EQ(config->name(), "Motor A");
    EXPECT_EQ(config->componentCount(), 0);
    EXPECT_EQ(library->configFilePath(config->id()), oldPath);
}

TEST_F(HardwareLibraryEditTest, ANameWhoseFileAnotherConfigurationUsesIsRefused)
{
    HardwareConfig* a = library->createConfig("Motor A", HardwareType::Motor);
    HardwareConfig* b = library->createConfig("a_b", HardwareType::Motor);
    ASSERT_TRUE(a && b);
    const QByteArray fileB = md5Of(library->generateConfigFilePath("a_b"));
    // All four names are expected to meet the file of "a_b": the first is equal, the second
    // differs in case, and the last two hold a character that a file name cannot carry everywhere.
    // Comparing the configuration names alone would let the last two through.
    for (const QString& clash : {QString("a_b"), QString("A_B"), QString("a/b"), QString("a:b")}) {
        // Each round starts from a new copy of a, so a refused name does not leak into the next
        // round.
        auto edited = copyOf(a);
        edited->setName(clash);
        EXPECT_FALSE(library->updateConfig(a->id(), *edited)) << clash.toStdString();
        EXPECT_EQ(a->name(), "Motor A");
    }
    EXPECT_EQ(md5Of(library->generateConfigFilePath("a_b")), fileB);
    // A configuration's own file must not count as a clash, or nothing could be saved again under
    // an unchanged name.
    auto same = copyOf(a);
    same->setDescription("saved again under its own name");
    EXPECT_TRUE(library->updateConfig(a->id(), *same));
    EXPECT_EQ(a->description(), "saved again under its own name");
}

TEST_F(HardwareLibraryEditTest, ImportingAFileWhoseIdTheLibraryHoldsGivesANewId)
{
    HardwareConfig* original = library->createConfig("Motor A", HardwareType::Motor);
    ASSERT_NE(original, nullptr);
    // Loading the library's own file gives the twin the same id as the original. The name is
    // changed next, so that the id is the one thing left to conflict.
    HardwareConfig twin;
    ASSERT_TRUE(twin.load(library->generateConfigFilePath("Motor A")));
    twin.setName("Motor A copy");
    // This path lies directly in the workspace directory, yet the reload below expects two
    // configurations, the original and the imported one, so this file must not be counted as a
    // third.
    const QString outside = workspace.filePath("twin.hwcfg");
    ASSERT_TRUE(twin.save(outside, userfile::Leave::newFile()).ok());
    ASSERT_TRUE(library->importConfig(outside)) << library->lastError().toStdString();
    HardwareConfig* imported = library->getConfigByName("Motor A copy");
    ASSERT_NE(imported, nullptr);
    EXPECT_NE(imported->id(), original->id());
    // The newcomer gets the new id; the original keeps both its id and its object, so pointers and
    // references to it stay good.
    EXPECT_EQ(library->getConfig(original->id()), original);
    // After a reload the ids come from the files, so this also shows that the new id was written
    // out and not just set in memory.
    ASSERT_TRUE(library->loadConfigLibrary());
    ASSERT_EQ(library->configs().size(), 2);
    EXPECT_NE(library->configs()[0]->id(), library->configs()[1]->id());
}

TEST_F(HardwareLibraryEditTest, AddConfigTakesANewConfigurationOrLeavesItToTheCaller)
{
    auto made = std::make_unique<HardwareConfig>();
    made->setName("Inverter 1");
    made->setHardwareType(HardwareType::Board);
    // The unique_ptr still owns the object during the call and releases it only after success.
    // From then on the library is its parent and deletes it; without the release it would be
    // deleted twice.
    ASSERT_TRUE(library->addConfig(made.get()));
    HardwareConfig* owned = made.release();
    EXPECT_EQ(owned->parent(), library.get());
    EXPECT_EQ(library->getConfig(owned->id()), owned);
    EXPECT_TRUE(QFile::exists(library->generateConfigFilePath("Inverter 1")));

    auto clash = std::make_unique<HardwareConfig>();
    clash->setName("Inverter 1");
    // On refusal the object must stay without a parent, because the unique_ptr still owns it and
    // deletes it at the end of the test.
    EXPECT_FALSE(library->addConfig(clash.get()));
    EXPECT_EQ(clash->parent(), nullptr);
    EXPECT_EQ(library->configs().size(), 1);

    ASSERT_TRUE(library->loadConfigLibrary());
    ASSERT_EQ(library->configs().size(), 1);
    // The type was set before adding, so finding Board after a reload shows that it went through
    // the file.
    EXPECT_EQ(library->configs().first()->hardwareType(), HardwareType::Board);
}

TEST_F(HardwareLibraryEditTest, DeletedConfigurationsStayGoneAfterAReload)
{
    HardwareConfig* config = library->createConfig("Motor A", HardwareType::Motor);
    ASSERT_NE(config, nullptr);
    auto edited = copyOf(config);
    edited->setName("Motor Renamed");
    // Renaming first means that the deletion has to find the file under its present name, not the
    // one it was created with. A file left under either name could bring the configuration back on
    // the reload.
    ASSERT_TRUE(library->updateConfig(config->id(), *edited));
    // The id is copied because config must not be used once deleteConfig() has succeeded.
    const QString id = config->id();
    ASSERT_TRUE(library->deleteConfig(id));
    ASSERT_TRUE(library->loadConfigLibrary());
    EXPECT_EQ(library->getConfig(id), nullptr);
    EXPECT_TRUE(library->configs().isEmpty());
}

} // namespace

namespace {

// A configuration's file changed on disk after the library wrote it (another
// instance of the program, the user): saving the library, editing the
// configuration in place, renaming it and deleting it each leave that file
// as it is and say why, naming it. Saving a library nothing changed in
// writes nothing.
TEST_F(HardwareLibraryEditTest, AFileChangedOnDiskIsNeitherWrittenOverNorRemoved)
{
    HardwareConfig* config = library->createConfig("Motor A", HardwareType::Motor);
    ASSERT_NE(config, nullptr);
    const QString path = library->generateConfigFilePath("Motor A");
    // The stamp is taken before the save, so an equal stamp afterwards shows that the save left
    // the file alone.
    const userfile::Stamp written = userfile::stampOf(path);
    ASSERT_TRUE(library->saveConfigLibrary());
    EXPECT_EQ(userfile::stampOf(path), written) << "nothing changed: nothing written";

    // This stands in for the other writer: a separate object with a longer description, saved
    // without going through the manager, so the manager's record of the file no longer fits.
    HardwareConfig other;
    other.setName("Motor A");
    other.setDescription("edited elsewhere, longer than before");
    QFile::remove(path);
    ASSERT_TRUE(other.save(path, userfile::Leave::newFile()).ok());
    const QByteArray theirs = md5Of(path);

    struct Step {
        const char* name;
        std::function<bool()> run;
    };
    // The steps share config and run in this order. Each has to fail and leave the object alive,
    // since the next one uses it again; the rename comes last because it does write a new file.
    const QList<Step> steps{
        {"save the library", [&] {
             // The library's own object is changed so that there is something to save. With no
             // change, saveConfigLibrary() succeeds without writing, as checked above.
             config->setDescription("changed here");
             return library->saveConfigLibrary();
         }},
        {"edit in place", [&] {
             auto edited = copyOf(config);
             edited->setDescription("edited here");
             return library->updateConfig(config->id(), *edited);
         }},
        {"delete", [&] { return library->deleteConfig(config->id()); }},
        // The new file is written; the old one, changed on disk, stays.
        {"rename", [&] {
             auto edited = copyOf(config);
             edited->setName("Motor B");
             // The step is true only if the update succeeds and the old file is gone, so it counts
             // as failed even when the update itself returns true but leaves that file in place.
             return library->updateConfig(config->id(), *edited) && !QFile::exists(path);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_FALSE(step.run());
        EXPECT_TRUE(library->lastError().contains("文件在读取之后已在磁盘上被修改")) << library->lastError().toStdString();
        EXPECT_TRUE(library->lastError().contains(path)) << library->lastError().toStdString();
        EXPECT_EQ(md5Of(path), theirs);
    }
}

} // namespace
