// The library of hardware configurations in a workspace folder: file names,
// reloading, creating, copying, importing, exporting and deleting, and that
// no operation loses or overwrites a configuration file.
#include "foundation/ConfigBackup.h"
#include "hardware/HardwareComponent.h"
#include "hardware/HardwareConfig.h"
#include "hardware/HardwareConfigManager.h"
#include "hardware/HardwareParameter.h"
#include "hardware/KeyVariableGroup.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Every file below a folder with the MD5 of its content.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    // Keys are paths relative to the folder, so comparing two snapshots reveals added, removed,
    // renamed and altered files alike. The hash serves only to detect changes.
    QMap<QString, QByteArray> files;
    // Hidden files are included, so a leftover whose name starts with a dot would be noticed as
    // well.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files.insert(QDir(folder).relativeFilePath(path), QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5));
    }
    return files;
}

// Each test works on two temporary folders of its own: a workspace that starts without
// configurations and a template folder holding one motor template. The manager is built over the
// templates and then pointed at the workspace, which loads the library, so tests begin with an
// empty list and put files in place themselves.
class HardwareLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(workspace.isValid());
        ASSERT_TRUE(templates.isValid());
        // The template has to be on disk before the manager is given the folder, so that it is
        // found whenever the manager reads it.
        writeTemplate();
        library = std::make_unique<HardwareConfigManager>(templates.path());
        library->setWorkspacePath(workspace.path());
    }

    void writeTemplate()
    {
        HardwareConfig pmsm;
        pmsm.setId("tpl-pmsm");
        pmsm.setName("PMSM 模板");
        pmsm.setHardwareType(HardwareType::Motor);
        // The ELF file and the group below are there to show that a configuration made from a
        // template keeps them, while a duplicate drops both.
        pmsm.setAssociatedElf("motor.elf");
        auto* component = new HardwareComponent;
        component->setName("电机");
        auto* rs = new HardwareParameter;
        rs->setPhysicalName("Rs");
        rs->setValue(0.5);
        component->addParameter(rs);
        pmsm.addComponent(component);
        auto* group = new KeyVariableGroup(&pmsm);
        group->setName("电阻");
        group->setParameterRefs({"Rs"});
        pmsm.addKeyVariableGroup(group);
        ASSERT_TRUE(pmsm.save(QDir(templates.path()).filePath("pmsm.hwcfg"), userfile::Leave::newFile()).ok());
    }

    // The folders are declared before the library, so the manager is destroyed first and its files
    // are removed afterwards.
    QTemporaryDir workspace;
    QTemporaryDir templates;
    std::unique_ptr<HardwareConfigManager> library;
};

TEST_F(HardwareLibraryTest, FileNamesReplaceCharactersFileSystemsRefuse)
{
    const QString folder = workspace.path() + "/.resource/hardware/user_configs/";
    EXPECT_EQ(library->userConfigsPath() + "/", folder);
    EXPECT_EQ(library->generateConfigFilePath("a/b:c"), folder + "a_b_c.hwcfg");
    // Seven characters between x and y are refused, and each becomes one underscore, so runs are
    // not merged.
    EXPECT_EQ(library->generateConfigFilePath("x\\*?\"<>|y"), folder + "x_______y.hwcfg");
    // Leading and trailing blanks are kept as they are.
    EXPECT_EQ(library->generateConfigFilePath(" Motor 1 "), folder + " Motor 1 .hwcfg");
    // The dots stay and only the slash is replaced, which leaves a single file name instead of a
    // path to the parent folder.
    EXPECT_EQ(library->generateConfigFilePath("../up"), folder + ".._up.hwcfg") << "no way out of the folder";
}

TEST_F(HardwareLibraryTest, CreateDuplicateAndTemplatesWriteTheirFiles)
{
    QSignalSpy created(library.get(), &HardwareConfigManager::configCreated);
    HardwareConfig* motor = library->createConfig("Motor: A", HardwareType::Motor);
    ASSERT_NE(motor, nullptr);
    // The colon is replaced, so the file is "Motor_ A.hwcfg" while the configuration keeps its
    // name.
    EXPECT_TRUE(QFile::exists(library->generateConfigFilePath("Motor: A")));
    auto* component = new HardwareComponent;
    component->setName("定子");
    auto* p = new HardwareParameter;
    p->setPhysicalName("Ld");
    component->addParameter(p);
    // From here on the changes to motor exist in memory alone; the file still holds the empty
    // configuration that createConfig wrote.
    motor->addComponent(component);
    motor->addKeyVariableGroup(new KeyVariableGroup(motor));
    motor->setAssociatedElf("fw.elf");

    // The duplicate is made from the object in memory, as its unsaved component shows. It gets an
    // id of its own, but its components and parameters keep theirs, so those ids are not unique
    // across the library. Key variable groups and the ELF file are not carried over.
    HardwareConfig* copy = library->duplicateConfig(motor->id(), "Motor B");
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->id(), motor->id());
    ASSERT_EQ(copy->componentCount(), 1);
    EXPECT_EQ(copy->components().first()->id(), component->id());
    EXPECT_EQ(copy->components().first()->parameters().first()->id(), p->id());
    EXPECT_EQ(copy->keyVariableGroupCount(), 0);
    EXPECT_TRUE(copy->associatedElf().isEmpty());

    ASSERT_EQ(library->getTemplates().size(), 1);
    // Unlike a duplicate, a configuration made from a template keeps the group and the ELF file.
    // Its id is still new.
    HardwareConfig* fromTemplate = library->createConfigFromTemplate("tpl-pmsm", "Motor C");
    ASSERT_NE(fromTemplate, nullptr);
    EXPECT_NE(fromTemplate->id(), "tpl-pmsm");
    EXPECT_EQ(fromTemplate->hardwareType(), HardwareType::Motor);
    EXPECT_EQ(fromTemplate->keyVariableGroupCount(), 1);
    EXPECT_EQ(fromTemplate->associatedElf(), "motor.elf");
    EXPECT_EQ(library->createConfigFromTemplate("no-template", "Motor D"), nullptr);
    // One signal each for the created, the duplicated and the template-based configuration; the
    // unknown template emits none.
    EXPECT_EQ(created.count(), 3);

    // A fresh library over the same folder finds all three, ordered by file name.
    HardwareConfigManager reopened(templates.path());
    // The spy is attached before the workspace is set, because setting it loads the library and
    // emits the signal at once.
    QSignalSpy loaded(&reopened, &HardwareConfigManager::configLibraryLoaded);
    reopened.setWorkspacePath(workspace.path());
    EXPECT_EQ(loaded.count(), 1);
    ASSERT_EQ(reopened.configs().size(), 3);
    // "Motor: A" comes last because its file is "Motor_ A.hwcfg", and the blank in "Motor B" sorts
    // before an underscore.
    EXPECT_EQ(reopened.configs()[0]->name(), "Motor B");
    EXPECT_EQ(reopened.configs()[1]->name(), "Motor C");
    EXPECT_EQ(reopened.configs()[2]->name(), "Motor: A");
    EXPECT_EQ(reopened.getConfig(motor->id())->componentCount(), 0) << "the edit was never saved";
    reopened.setWorkspacePath(workspace.path());
    EXPECT_EQ(loaded.count(), 1) << "the same folder is not reloaded";
}

// A name whose file already exists belongs to another configuration (or to
// a file that failed to load): nothing is created and no file changes.
TEST_F(HardwareLibraryTest, RefusedNamesLeaveEveryFileAsItWas)
{
    HardwareConfig* motor = library->createConfig("Motor", HardwareType::Motor);
    ASSERT_NE(motor, nullptr);
    // The block below closes the file before the snapshot is taken, so its content is already on
    // disk.
    const QString damaged = library->generateConfigFilePath("Damaged");
    {
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ half a file");
    }
    const QString importable = workspace.path() + "/import.hwcfg";
    HardwareConfig other;
    // Differs from the existing "Motor" in case alone, which is enough for the import to be
    // refused.
    other.setName("motor");
    ASSERT_TRUE(other.save(importable, userfile::Leave::newFile()).ok());
    // Taken after the setup is finished, so any later difference comes from one of the attempts.
    const auto before = snapshot(workspace.path());
    const int count = library->configs().size();

    struct Case {
        const char* what;
        // Several of the calls return a pointer, which converts to bool, so a null result counts
        // as a refusal just like false.
        std::function<bool()> attempt;
    };
    // The damaged file is not among the loaded configurations, so creating "Damaged" can be
    // refused only by looking at the disk. The export target lies inside the workspace, so a file
    // written there by mistake would show up in the snapshot.
    const Case cases[] = {
        {"create with an existing name", [&] { return library->createConfig("Motor", HardwareType::Board); }},
        {"create with a name that differs in case", [&] { return library->createConfig("MOTOR", HardwareType::Board); }},
        {"create over a file that failed to load", [&] { return library->createConfig("Damaged", HardwareType::Board); }},
        {"create with an empty name", [&] { return library->createConfig("", HardwareType::Board); }},
        {"create with a name giving the same file", [&] { return library->createConfig("Damaged", HardwareType::Custom); }},
        {"duplicate onto an existing name", [&] { return library->duplicateConfig(motor->id(), "Motor"); }},
        {"duplicate of an unknown id", [&] { return library->duplicateConfig("nope", "Fresh"); }},
        {"template onto an existing name", [&] { return library->createConfigFromTemplate("tpl-pmsm", "Motor"); }},
        {"import of a file named like a configuration", [&] { return library->importConfig(importable); }},
        {"import of a file that does not parse", [&] { return library->importConfig(damaged); }},
        {"export of an unknown id", [&] { return library->exportConfig("nope", workspace.path() + "/out.hwcfg", userfile::Leave::newFile()); }},
        {"delete of an unknown id", [&] { return library->deleteConfig("nope"); }},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.attempt()) << c.what;
        EXPECT_FALSE(library->lastError().isEmpty()) << c.what;
        // Nothing may be added to or removed from the list in memory either.
        EXPECT_EQ(library->configs().size(), count) << c.what;
        EXPECT_EQ(snapshot(workspace.path()), before) << c.what;
    }
}

TEST_F(HardwareLibraryTest, ReloadSkipsAndReportsDamagedFiles)
{
    // Created in the reverse of the expected order, so that the check below shows the order of the
    // reload and not that of creation.
    ASSERT_NE(library->createConfig("beta", HardwareType::Board), nullptr);
    ASSERT_NE(library->createConfig("Alpha", HardwareType::Board), nullptr);
    const QString damaged = library->generateConfigFilePath("gamma");
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not json");
    // Closing writes the buffered text out before the library reads the file.
    file.close();

    // False means that at least one file failed; the readable ones are loaded all the same.
    EXPECT_FALSE(library->loadConfigLibrary());
    EXPECT_EQ(library->lastLoadFailures(), QStringList{damaged});
    ASSERT_EQ(library->configs().size(), 2);
    EXPECT_EQ(library->configs()[0]->name(), "Alpha");
    EXPECT_EQ(library->configs()[1]->name(), "beta");
    EXPECT_TRUE(QFile::exists(damaged)) << "the damaged file stays for repair";

    HardwareConfigManager noWorkspace(templates.path());
    QSignalSpy loaded(&noWorkspace, &HardwareConfigManager::configLibraryLoaded);
    // Without a workspace there is nothing to load, which counts as success but emits no signal.
    EXPECT_TRUE(noWorkspace.loadConfigLibrary());
    EXPECT_EQ(loaded.count(), 0);
    QTemporaryDir empty;
    noWorkspace.setWorkspacePath(empty.path());
    EXPECT_EQ(loaded.count(), 1) << "a missing folder is an empty library";
    EXPECT_TRUE(noWorkspace.configs().isEmpty());
}

TEST_F(HardwareLibraryTest, DeleteRemovesTheFileTheConfigurationCameFrom)
{
    // A file placed in the folder by hand under a name of its own.
    HardwareConfig handMade;
    handMade.setName("Board X");
    // The name differs from the "Board X.hwcfg" that generateConfigFilePath would give, so
    // deleting by the generated name would miss this file.
    const QString handPath = library->userConfigsPath() + "/my board.hwcfg";
    ASSERT_TRUE(handMade.save(handPath, userfile::Leave::newFile()).ok());
    // The file was written without the manager, which learns of it through this reload.
    ASSERT_TRUE(library->loadConfigLibrary());
    ASSERT_NE(library->getConfig(handMade.id()), nullptr);
    EXPECT_EQ(library->configFilePath(handMade.id()), handPath);

    QSignalSpy deleted(library.get(), &HardwareConfigManager::configDeleted);
    EXPECT_TRUE(library->deleteConfig(handMade.id()));
    EXPECT_FALSE(QFile::exists(handPath));
    EXPECT_EQ(deleted.count(), 1);
    // Reloading reads the folder again, so a file left behind would bring the configuration back.
    ASSERT_TRUE(library->loadConfigLibrary());
    EXPECT_EQ(library->getConfig(handMade.id()), nullptr) << "a deleted configuration does not come back";
}

TEST_F(HardwareLibraryTest, AFailedWriteIsReportedAndNothingIsKept)
{
    // The folders are made before the limit applies, so the failure below concerns writing the
    // file.
    ASSERT_TRUE(library->ensureDirectoriesExist());
    // The disk is full: no configuration file can be written.
    {
        // The limit lasts as long as this object lives. Leaving the block lifts it, which is why
        // creating "Kept" afterwards succeeds.
        testsupport::FileSizeLimit full(16);
        EXPECT_EQ(library->createConfig("Blocked", HardwareType::Motor), nullptr);
    }
    EXPECT_TRUE(library->lastError().contains("Blocked"));
    // A configuration that could not be written must not stay in the list, or it would be shown
    // without a file behind it.
    EXPECT_EQ(library->getConfigByName("Blocked"), nullptr);

    HardwareConfig* kept = library->createConfig("Kept", HardwareType::Motor);
    ASSERT_NE(kept, nullptr);
    // Gives the library an edit that is not yet on disk before the save is tried.
    kept->setDescription(QStringLiteral("changed since it was written"));
    {
        testsupport::FileSizeLimit full(16);
        EXPECT_FALSE(library->saveConfigLibrary());
        // The target is the configuration's own file, so the export is attempted over an existing
        // one.
        EXPECT_FALSE(library->exportConfig(kept->id(), library->generateConfigFilePath("Kept"), userfile::Leave::confirmed()));
    }

    const QString exported = workspace.path() + "/exported.hwcfg";
    // After the failed writes the configuration is still in the library and can be exported.
    EXPECT_TRUE(library->exportConfig(kept->id(), exported, userfile::Leave::newFile()));
    HardwareConfig back;
    ASSERT_TRUE(back.load(exported));
    // An export keeps the id, unlike a duplicate.
    EXPECT_EQ(back.id(), kept->id());
}

} // namespace
