// The project file: what a project writes (against a golden file), what a
// tolerant reader makes of it, and that a project file is never lost: a
// damaged one is restored from its backup or left alone, a failed write is
// reported and tried again.
#include "TestSupport.h"
#include "GoldenFile.h"
#include "ProjectTestSupport.h"
#include "foundation/ConfigBackup.h"
#include "hardware/HardwareConfig.h"
#include "hardware/HardwareConfigManager.h"
#include "project/IAcquisitionConfigManager.h"
#include "project/IDataAnalysisConfigManager.h"
#include "project/Project.h"
#include "xcp/SuperVarManager.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace projecttest;

namespace {

// PROJECT_GOLDEN_DIR is a string literal macro, joined to the file name at compile time.
const QString GOLDEN = QStringLiteral(PROJECT_GOLDEN_DIR "/Motor.project");
// A fixed time for the ELF file and the imported source, so that times written to the project file
// are the same in every run.
const QDateTime ELF_TIME(QDate(2024, 5, 6), QTime(7, 8, 9));

class ProjectFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SuperVarManager::instance()->clear();
        elfPath = dir.filePath("fw/firmware.elf");
        // The literal is split because a hex escape takes every hex digit after it: written in one
        // piece, the E of ELF would become part of the escape.
        ASSERT_TRUE(writeBytes(elfPath, "\x7f" "ELF fixed test image"));
        QFile elf(elfPath);
        // setFileTime needs an open file. ReadWrite keeps the bytes just written, while WriteOnly
        // alone would truncate them.
        ASSERT_TRUE(elf.open(QIODevice::ReadWrite));
        ASSERT_TRUE(elf.setFileTime(ELF_TIME, QFileDevice::FileModificationTime));
    }

    // A project holding something of every kind the file stores.
    std::unique_ptr<Project> fullProject(const QString& folder)
    {
        auto project = std::make_unique<Project>("Motor");
        project->setProjectDir(folder);
        project->setHardwareConfigRef({"hw-1", "逆变器 A", folder + "/inverter.hwcfg"});
        // This variable names its ELF by full path, the next one by bare file name. Both mean the
        // same file, and the reader test expects "firmware.elf" for this one too.
        project->addVariable({{"path", "g_motor.speedRpm"}, {"symbolName", ""}, {"size", 4}, {"fileName", elfPath},
                              {"type", "float"}});
        project->addVariable({{"path", "g_busVoltage"}, {"size", 4}, {"elfFileName", "firmware.elf"}});
        // One entry has its iqConfig enabled and the other disabled, so the file covers both
        // forms.
        project->setWatchVariables({{{"path", "g_testS16"}, {"name", "dropped"}, {"type", "int16_t"},
                                     {"address", "0x4010"},
                                     {"iqConfig", QVariantMap{{"enabled", true}, {"qFormat", 15}}}},
                                    {{"path", "g_testU8"}, {"iqConfig", QVariantMap{{"enabled", false}}}}});
        project->setWriteVariableGroups({{{"name", "启动"}, {"values", QVariantList{1, 2}}}});
        project->addDataNode("data-1", "第一次测量", "data-1.xcpdata");
        // The id is made anew for each project, so the golden comparison has to replace it with a
        // marker.
        const QString folderId = project->addDataFolder("九月");
        project->setDataNodeFolder("data-1", folderId);
        project->addExternalDataEntry("handle-1", "/data/outside.csv", QString());
        SourceDataInfo source;
        source.dataId = "src-1";
        source.displayName = "导入";
        source.importedAt = ELF_TIME;
        project->addSourceData(source);
        project->addTriggerConfig({{"id", "trig-1"}, {"name", "过流"}, {"threshold", 12.5}});
        project->setTriggerGroups(QJsonArray{QJsonObject{{"id", "group-1"}, {"logic", "And"}}});
        project->setMultiVarConfig({QVariantMap{{"row", 0}, {"variable", "g_busVoltage"}}});
        return project;
    }

    // Pairs of text that differs from run to run and the marker standing for it in the golden
    // file. The folder id is known only once a project exists, so the golden test appends it
    // itself.
    QList<QPair<QString, QString>> placeholders() const { return {{dir.path(), "@DIR@"}}; }

    QTemporaryDir dir;
    QString elfPath;
};

TEST_F(ProjectFileTest, WritesTheGoldenFile)
{
    auto project = fullProject(dir.filePath("Motor"));
    EXPECT_FALSE(project->isModified()) << "every change was written at once";
    auto substitutions = placeholders();
    substitutions.append({project->dataFolders().at(0).value("id").toString(), "@FOLDER-ID@"});
    EXPECT_TRUE(testsupport::matchesGolden(dir.filePath("Motor/Motor.project"), GOLDEN, substitutions));
}

// The golden file with keys a later version adds and without keys an
// earlier one did not write still loads; sections of neighbours stay as read.
TEST_F(ProjectFileTest, ATolerantReaderLoadsUnknownAndMissingKeys)
{
    QByteArray text = readBytes(GOLDEN);
    // Turns the marker back into this run's folder, the reverse of the substitution made for the
    // golden comparison.
    text.replace("@DIR@", dir.path().toUtf8());
    QJsonObject json = QJsonDocument::fromJson(text).object();
    json.insert("futureSection", QJsonObject{{"x", 1}});
    // This fixture plugs in no acquisition manager, so the project has to carry the section
    // through a load and a save as it was read. The analysis section below is held to the same
    // rule.
    json.insert("acquisitionConfig", QJsonObject{{"currentMode", 1}, {"scopeConfigInstances", QJsonArray{1, 2}}});
    json.insert("dataAnalysisConfigs", QJsonObject{{"configs", QJsonArray{QJsonObject{{"id", "a1"}}}}});
    json.remove("writeVariableGroups");
    json.remove("externalDataFolders");
    json.remove("hardwareConfig");
    // Values taken from a QJsonObject or QJsonArray are copies, so the changed reference has to be
    // put back into the array and the array back into the object.
    QJsonArray refs = json.value("elfFileReferences").toArray();
    QJsonObject ref = refs.at(0).toObject();
    ref.remove("version");
    refs.replace(0, ref);
    refs.append(QJsonObject{{"fileName", ""}});
    json.insert("elfFileReferences", refs);
    const QString folder = dir.filePath("Reader");
    // The file is named after the project, so it has to be Motor.project for the project "Motor"
    // to find it.
    ASSERT_TRUE(writeBytes(folder + "/Motor.project", QJsonDocument(json).toJson()));

    Project project("Motor");
    project.setProjectDir(folder);
    ASSERT_TRUE(project.loadAllData());
    EXPECT_EQ(project.variables().size(), 2);
    EXPECT_EQ(project.variables().at(0).value("elfFileName").toString(), "firmware.elf");
    EXPECT_EQ(project.watchVariables().size(), 2);
    EXPECT_EQ(project.dataNodes().size(), 1);
    EXPECT_EQ(project.triggerConfigs().size(), 1);
    EXPECT_FALSE(project.hasHardwareConfig());
    ASSERT_EQ(project.elfFileReferences().size(), 1) << "a reference without a file name is skipped";
    EXPECT_EQ(project.elfFileReferences().at(0).version, 2) << "an old record is raised to version 2";
    EXPECT_EQ(project.xcpVarList()->count, 0) << "no variable is resolved yet";

    const QJsonObject written = project.saveToJson();
    EXPECT_EQ(written.value("acquisitionConfig"), json.value("acquisitionConfig"));
    EXPECT_EQ(written.value("dataAnalysisConfigs"), json.value("dataAnalysisConfigs"));
    EXPECT_EQ(written.value("elfFileReferences").toArray().at(0).toObject().value("version").toInt(), 2);
    EXPECT_TRUE(written.value("externalDataFolders").toArray().isEmpty());
    // A top-level section the project does not know is tolerated on reading but not written back.
    EXPECT_FALSE(written.contains("futureSection"));
}

TEST_F(ProjectFileTest, ElfReferencesFollowTheVariables)
{
    Project project("Refs");
    project.setProjectDir(dir.filePath("Refs"));
    TElfFileReference stored;
    stored.fileName = "firmware.elf";
    stored.checksum = "kept-as-stored";
    stored.buildId = "build-7";
    project.addElfFileReference(stored);
    TElfFileReference unused;
    unused.fileName = "other.elf";
    project.addElfFileReference(unused);
    // Saving writes just the references that some variable uses, so both stored ones are left out
    // for now.
    EXPECT_TRUE(project.saveToJson().value("elfFileReferences").toArray().isEmpty())
        << "no variable uses a file yet";

    project.addVariable({{"path", "a"}, {"fileName", elfPath}});
    // References are matched by file name alone: this path lies in another folder but shares the
    // entry of the variable before it. Variables a to c thus need two references, firmware.elf and
    // new.elf.
    project.addVariable({{"path", "b"}, {"fileName", "/elsewhere/firmware.elf"}});
    project.addVariable({{"path", "c"}, {"fileName", dir.filePath("new.elf")}});
    project.addVariable({{"path", "d"}});
    const QJsonObject json = project.saveToJson();
    const QJsonArray refs = json.value("elfFileReferences").toArray();
    ASSERT_EQ(refs.size(), 2);
    // The stored checksum is written as it stands, not computed again from the file on disk.
    EXPECT_EQ(refs.at(0).toObject().value("checksum").toString(), "kept-as-stored");
    EXPECT_EQ(refs.at(1).toObject().value("fileName").toString(), "new.elf");
    EXPECT_EQ(refs.at(1).toObject().value("fileSize").toInt(), 0) << "a missing file has no fingerprint";
    EXPECT_EQ(json.value("variables").toArray().at(3).toObject().value("elfFileName").toString(), "firmware.elf")
        << "a variable without a file takes the first reference's";
    // In memory these are firmware.elf and other.elf. The new.elf entry exists in the written JSON
    // only; had it been added here, the count would be 3.
    EXPECT_EQ(project.elfFileReferences().size(), 2) << "the unused reference stays in memory";

    TElfFileReference replacement;
    replacement.fileName = "firmware.elf";
    replacement.fileSize = 99;
    project.addElfFileReference(replacement);
    // The same file name replaces the entry as a whole, so the old checksum and build id are gone,
    // not merged.
    EXPECT_EQ(project.elfFileReferences().at(0), replacement);
    // A reference without a file name is ignored.
    project.addElfFileReference(TElfFileReference{});
    EXPECT_EQ(project.elfFileReferences().size(), 2);

    EXPECT_EQ(Project::calculateElfChecksum(elfPath),
              QString(QCryptographicHash::hash(readBytes(elfPath), QCryptographicHash::Md5).toHex()));
    // A file that cannot be read gives a null string, not the checksum of empty data.
    EXPECT_TRUE(Project::calculateElfChecksum(dir.filePath("none.elf")).isNull());
}

TEST_F(ProjectFileTest, ADamagedFileIsRestoredFromItsBackup)
{
    const QString folder = dir.filePath("Motor");
    fullProject(folder).reset(); // written with every change, the last one as backup
    const QString file = folder + "/Motor.project";
    // The recovery below depends on this backup; the next test shows that without one the load is
    // refused.
    ASSERT_TRUE(QFile::exists(ConfigBackup::bakFilePath(file)));
    ASSERT_TRUE(writeBytes(file, "{ \"name\": \"Motor\", \"variables\": [ {"));

    Project project("Motor");
    project.setProjectDir(folder);
    EXPECT_TRUE(project.loadAllData());
    EXPECT_EQ(project.variables().size(), 2);
    // The trigger is one of the last things fullProject adds, so finding it shows that the backup
    // holds a late state and not an early one.
    EXPECT_EQ(project.triggerConfigs().size(), 1);
}

TEST_F(ProjectFileTest, ADamagedFileWithoutBackupIsRefusedAndNeverOverwritten)
{
    const QString folder = dir.filePath("Broken");
    const QString file = folder + "/Broken.project";
    // Cut off before the closing brackets, so it does not parse although its start looks valid.
    const QByteArray damaged = "{ \"name\": \"Broken\", \"variables\": [ { \"path\": \"g_x\" }";
    ASSERT_TRUE(writeBytes(file, damaged));
    {
        // Lives in its own block so that its destructor has run before the file is compared for
        // the last time.
        Project project("Broken");
        project.setProjectDir(folder);
        QSignalSpy failed(&project, &Project::saveFailed);
        EXPECT_FALSE(project.loadAllData());
        EXPECT_TRUE(project.lastError().contains(file));
        project.addDataFolder("new work");
        EXPECT_FALSE(project.saveAllData());
        // One failure comes from the save that addDataFolder starts and one from saveAllData. The
        // failed load reports through its return value and lastError, not through this signal.
        EXPECT_EQ(failed.count(), 2);
        EXPECT_EQ(readBytes(file), damaged);
    }
    EXPECT_EQ(readBytes(file), damaged) << "not even the destructor's save touches it";
}

TEST_F(ProjectFileTest, AFailedSaveIsReportedAndTheNextChangeTriesAgain)
{
    Project project("Retry");
    project.setProjectDir(dir.filePath("Retry"));
    // Leaves a good file on disk, the state that the failed saves must not damage.
    ASSERT_TRUE(project.saveAllData());
    const QString file = dir.filePath("Retry/Retry.project");
    const QByteArray first = readBytes(file);
    QSignalSpy failed(&project, &Project::saveFailed);
    {
        // Holds for this block only; a project file is longer than 16 bytes, so every save inside
        // it fails.
        testsupport::FileSizeLimit full(16); // the disk is full
        project.addDataFolder("A");
        project.addDataFolder("B");
        project.addDataFolder("C");
        EXPECT_EQ(failed.count(), 3) << "each change is tried and reported";
        // A failed save leaves the project marked as modified, so the changes still count as
        // unsaved.
        EXPECT_TRUE(project.isModified());
        EXPECT_FALSE(project.saveAllData());
    }
    EXPECT_EQ(readBytes(file), first) << "the old file stays whole";

    project.addDataFolder("D");
    EXPECT_FALSE(project.isModified());
    // A, B and C stayed in memory while their saves failed, and the save made for D writes them
    // too.
    EXPECT_EQ(readJson(file).value("dataFolders").toArray().size(), 4) << "the next change writes all of them";
}

// The library deletes its configuration objects when it reloads: the project
// finds its linked configuration again by id instead of keeping a stale
// pointer, and loads one the library does not hold from its file.
TEST_F(ProjectFileTest, TheHardwareLinkSurvivesALibraryReload)
{
    HardwareConfigManager* library = HardwareConfigManager::instance();
    library->setWorkspacePath(dir.filePath("ws"));
    HardwareConfig* inverter = library->createConfig("Inverter", HardwareType::Inverter);
    ASSERT_NE(inverter, nullptr);
    // Copied now because the reload below deletes `inverter`, which must not be used after that.
    const QString id = inverter->id();
    Project project("Hw");
    project.setProjectDir(dir.filePath("Hw"));
    project.setHardwareConfigRef({id, "Inverter", library->configFilePath(id)});
    EXPECT_EQ(project.hardwareConfig(), inverter);
    ASSERT_TRUE(library->loadConfigLibrary());
    HardwareConfig* reloaded = project.hardwareConfig();
    ASSERT_NE(reloaded, nullptr);
    // The link leads to the library's new object, not to a private copy.
    EXPECT_EQ(reloaded, library->getConfig(id));
    EXPECT_EQ(reloaded->name(), "Inverter");

    // Not in the library (another workspace): read from the linked file.
    const QString file = library->configFilePath(id);
    QTemporaryDir other;
    library->setWorkspacePath(other.path());
    HardwareConfig* own = project.hardwareConfig();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->id(), id);
    // No QObject parent, so this object is not one of the library's children and does not go away
    // with them.
    EXPECT_EQ(own->parent(), nullptr);
    project.setHardwareConfigRef({"gone", "Gone", dir.filePath("none.hwcfg")});
    EXPECT_EQ(project.hardwareConfig(), nullptr);
    // Pointing the link elsewhere leaves the previously linked file on disk.
    EXPECT_TRUE(QFile::exists(file));
    // The library is a singleton, so the path is cleared; otherwise later tests would see a
    // temporary folder that is already gone.
    library->setWorkspacePath(QString());
}

TEST_F(ProjectFileTest, FolderRules)
{
    // The working directory belongs to the whole process, so it is kept here and put back at the
    // end for the other tests.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    {
        Project project("A");
        EXPECT_FALSE(project.createProjectDirectory()) << "no folder set";
        const QString expected = QDir(dir.path()).filePath("projects/A");
        // Asking for the folder when none is set makes projects/A under the working directory,
        // although createProjectDirectory has just refused.
        EXPECT_EQ(project.projectDir(), expected);
        EXPECT_TRUE(QFileInfo(expected).isDir());
        QTemporaryDir elsewhere;
        // With another working directory, a default worked out afresh would give a different path.
        ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
        EXPECT_EQ(project.projectDir(), expected) << "the default folder is kept once made";
        project.setProjectDir("relative/B");
        // A relative folder is made absolute against the working directory in force at this
        // moment, which is `elsewhere`.
        EXPECT_EQ(project.projectDir(), QDir(elsewhere.path()).filePath("relative/B"));
        // Leaves `elsewhere` before it is deleted at the end of the block, and gives the next
        // block the base it counts on.
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
    }
    {
        Project escaping("../escape");
        // Called for its side effect: under the default rule the name would give
        // projects/../escape, which is `escape` right below the test folder.
        escaping.projectDir();
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("escape"))) << "no folder is made for a name that leads out";
        EXPECT_FALSE(escaping.saveAllData());
    }
    ASSERT_TRUE(QDir::setCurrent(saved));
    // Checked after the block, so a save attempted by the destructor would be noticed as well.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("escape.project")));
}

} // namespace
