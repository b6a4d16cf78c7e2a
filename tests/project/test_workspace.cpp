// Workspaces and the project life cycle through ProjectManager: real files in
// temporary folders, the workspace file against a golden file, signal order,
// refused names, and a tolerant workspace reader.
#include "GoldenFile.h"
#include "ProjectTestSupport.h"
#include "foundation/ConfigBackup.h"
#include "hardware/HardwareConfigManager.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "project/Workspace.h"
#include "xcp/SuperVarManager.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace projecttest;

namespace {

// The folder comes from a macro set by the build, so the test finds the golden file from any
// working directory. The golden file holds @ROOT@ where a real workspace file holds the temporary
// root folder, which differs from run to run.
const QString GOLDEN = QStringLiteral(PROJECT_GOLDEN_DIR "/Bench.workspace");

// Every signal of the manager, in the order they came.
class SignalLog : public QObject {
public:
    // Each connection names this object as its context, so destroying the log ends them all. The
    // lambdas need no slots, which is why the class does without Q_OBJECT. A signal that is not
    // connected here goes unnoticed by the tests that compare whole lists.
    explicit SignalLog(ProjectManager* manager)
    {
        // The path argument is dropped because it lies in a temporary folder; the expected lists
        // can then be fixed texts. Signals about a project keep the project's name instead.
        connect(manager, &ProjectManager::workspaceOpened, this, [this](const QString&) { add("workspaceOpened"); });
        connect(manager, &ProjectManager::workspaceClosed, this, [this]() { add("workspaceClosed"); });
        connect(manager, &ProjectManager::workspaceSaved, this, [this](const QString&) { add("workspaceSaved"); });
        connect(manager, &ProjectManager::projectAdded, this, [this](const QString& n) { add("projectAdded " + n); });
        connect(manager, &ProjectManager::projectRemoved, this, [this](const QString& n) { add("projectRemoved " + n); });
        connect(manager, &ProjectManager::projectListChanged, this, [this]() { add("projectListChanged"); });
        connect(manager, &ProjectManager::currentProjectChanged, this,
                [this](const QString& n) { add("currentProjectChanged " + n); });
        connect(manager, &ProjectManager::projectLoadFailed, this,
                [this](const QString& n, const QString&) { add("projectLoadFailed " + n); });
    }
    // Hands over the lines and empties the log, so the next call returns only what came since this
    // one. Tests also call it just to discard the signals of their preparation.
    QStringList take()
    {
        const QStringList result = lines;
        lines.clear();
        return result;
    }

private:
    // Trimming matters for signals sent with an empty name: "currentProjectChanged " followed by
    // nothing becomes "currentProjectChanged", the form the expected lists use when no project is
    // current any more.
    void add(const QString& line) { lines << line.trimmed(); }
    QStringList lines;
};

// Adds a signal log and the path of a workspace file to the base fixture. No workspace is open
// after SetUp; a test calls buildWorkspace() or makes its own.
class WorkspaceTest : public ProjectManagerTest {
protected:
    void SetUp() override
    {
        ProjectManagerTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function. Without this check
        // the log would be connected to a manager that may not be there.
        if (HasFatalFailure()) return;
        log = std::make_unique<SignalLog>(manager);
        workspaceFile = root.filePath("ws/Bench.workspace");
        QDir().mkpath(root.filePath("ws"));
    }
    void TearDown() override
    {
        // The log goes before the base fixture is taken down, so its connections have ended by
        // then. Left to the member's destructor, it would outlive the base TearDown.
        log.reset();
        ProjectManagerTest::TearDown();
    }

    // Two projects with ELF references, variables and a watch list.
    void buildWorkspace()
    {
        // The name differs from the file's base name "Bench", so a reopened workspace shows
        // whether its name was read from the file or made up from the path. The non-ASCII text
        // checks the encoding on the way.
        ASSERT_TRUE(manager->newWorkspace("测试台", workspaceFile));
        const QString wsDir = root.filePath("ws");
        // Every value is derived from the project's name: "Motor" gets motor.elf, build-Motor,
        // g_motor and g_watch_motor. Data that ended up in the wrong project would therefore show
        // after reopening.
        for (const QString name : {"Motor", "Pump"}) {
            Project* project = manager->createProject(name, wsDir + "/" + name);
            ASSERT_NE(project, nullptr);
            TElfFileReference ref;
            ref.fileName = name.toLower() + ".elf";
            ref.buildId = "build-" + name;
            project->addElfFileReference(ref);
            project->addVariable({{"path", "g_" + name.toLower()}, {"size", 4}, {"elfFileName", ref.fileName}});
            project->setWatchVariables({{{"path", "g_watch_" + name.toLower()}, {"type", "float"}}});
        }
        Workspace* workspace = manager->currentWorkspace();
        // Only the path is recorded; the fixture creates no such ELF file.
        workspace->addElfFile(wsDir + "/fw/motor.elf");
        workspace->setElfVariableOrder(wsDir + "/fw/motor.elf", {"g_motor", "g_pump"});
        workspace->setTargetMachineConfigs({{{"name", "COM3"}, {"port", "/dev/ttyUSB0"}, {"baudRate", 115200},
                                             {"dataBits", 8}, {"stopBits", 1}, {"parity", 0}, {"flowControl", 0},
                                             {"usageFlags", 7}}});
        // This is the name of the configuration above, not its port. The two differ on purpose of
        // the checks: "COM3" against "/dev/ttyUSB0".
        workspace->setActiveDeviceName("COM3");
        workspace->setExpandedNodes({"Motor", "Motor/ELF"});
        ASSERT_TRUE(manager->saveWorkspace());
    }

    std::unique_ptr<SignalLog> log;
    QString workspaceFile;
};

// Checks the saved file first and then what a reopening makes of it, so an error in writing can be
// told from one in reading.
TEST_F(WorkspaceTest, CreateSaveCloseAndReopenTwoProjects)
{
    buildWorkspace();
    EXPECT_TRUE(testsupport::matchesGolden(workspaceFile, GOLDEN, {{root.path(), "@ROOT@"}}));
    EXPECT_TRUE(QFileInfo(root.filePath("ws/.resource/hardware/user_configs")).isDir());
    EXPECT_EQ(HardwareConfigManager::instance()->workspacePath(), root.filePath("ws"));

    // Closing drops the projects from memory, so everything checked after the reopening must have
    // come from disk.
    manager->closeWorkspace();
    EXPECT_EQ(manager->projectCount(), 0);
    EXPECT_FALSE(manager->isWorkspaceOpen());

    // Opened from another working directory: relative project paths belong
    // to the workspace folder.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir().mkpath(root.filePath("home")));
    ASSERT_TRUE(QDir::setCurrent(root.filePath("home")));
    ASSERT_TRUE(manager->openWorkspace(workspaceFile));
    // The working directory belongs to the whole process; without this line later tests would
    // start in "home".
    QDir::setCurrent(saved);
    ASSERT_EQ(manager->projectCount(), 2);
    for (const QString name : {"Motor", "Pump"}) {
        Project* project = manager->getProject(name);
        ASSERT_NE(project, nullptr);
        // A path resolved against the working directory would give home/Motor here instead of
        // ws/Motor.
        EXPECT_EQ(project->projectDir(), root.filePath("ws/" + name));
        ASSERT_EQ(project->variables().size(), 1);
        EXPECT_EQ(project->variables().at(0).value("path").toString(), "g_" + name.toLower());
        ASSERT_EQ(project->watchVariables().size(), 1);
        EXPECT_EQ(project->watchVariables().at(0).value("path").toString(), "g_watch_" + name.toLower());
        ASSERT_EQ(project->elfFileReferences().size(), 1);
        EXPECT_EQ(project->elfFileReferences().at(0).buildId, "build-" + name);
    }
    Workspace* workspace = manager->currentWorkspace();
    EXPECT_EQ(workspace->name(), "测试台");
    EXPECT_EQ(workspace->elfFiles(), QStringList{root.filePath("ws/fw/motor.elf")});
    EXPECT_EQ(workspace->activeDeviceName(), "COM3");
    EXPECT_EQ(workspace->targetMachineConfigs().at(0).value("port").toString(), "/dev/ttyUSB0");
    // Reading a complete file leaves nothing to write back, unlike a file without a name, which
    // loads as unsaved.
    EXPECT_TRUE(workspace->isSaved());
}

// The steps share one manager and each builds on the state the one before left, so moving or
// removing a step changes what later ones expect. Lists are compared whole: a missing, additional
// or reordered signal fails the step.
TEST_F(WorkspaceTest, LifeCycleSignalsComeInOrder)
{
    struct Step {
        const char* what;
        std::function<void()> action;
        QStringList expected;
    };
    const QString wsDir = root.filePath("ws");
    // Repeated entries are meant literally: creating A reports "projectAdded A" twice, so a
    // listener must bear being called again. Closing sends no projectRemoved, only
    // projectListChanged and a current project without a name. Opening reports the projects before
    // workspaceOpened and does not report the current one; the selection of B does that. Deleting
    // B makes A current first. B can still be loaded from its file afterwards, and a second load
    // of it sends nothing.
    const Step steps[] = {
        {"new workspace", [&] { manager->newWorkspace("Bench", workspaceFile); }, {"workspaceSaved", "workspaceOpened"}},
        {"create first project", [&] { manager->createProject("A", wsDir + "/A"); },
         {"currentProjectChanged A", "projectAdded A", "projectAdded A", "projectListChanged"}},
        {"create second project", [&] { manager->createProject("B", wsDir + "/B"); },
         {"projectAdded B", "projectAdded B", "projectListChanged"}},
        {"make B current", [&] { manager->setCurrentProject("B"); },
         {"currentProjectChanged B", "currentProjectChanged B"}},
        {"save", [&] { manager->saveWorkspace(); }, {"workspaceSaved", "workspaceSaved"}},
        {"close", [&] { manager->closeWorkspace(); },
         {"projectListChanged", "currentProjectChanged", "workspaceClosed"}},
        {"open", [&] { manager->openWorkspace(workspaceFile); },
         {"projectAdded A", "projectAdded B", "workspaceSaved", "workspaceOpened"}},
        {"select B (already the workspace's current one)", [&] { manager->handleProjectSelection("B", nullptr, {}); },
         {"currentProjectChanged B"}},
        {"delete the current project", [&] { manager->deleteProject("B"); },
         {"currentProjectChanged A", "projectRemoved B", "currentProjectChanged", "projectRemoved B",
          "projectListChanged"}},
        {"load a project file", [&] { manager->loadProject(wsDir + "/B/B.project"); },
         {"projectAdded B", "projectAdded B", "projectListChanged"}},
        {"load it again", [&] { manager->loadProject(wsDir + "/B/B.project"); }, {}},
        {"create an existing name", [&] { manager->createProject("A", wsDir + "/A"); }, {}},
        {"close", [&] { manager->closeWorkspace(); },
         {"projectListChanged", "currentProjectChanged", "workspaceClosed"}},
        {"close again", [&] { manager->closeWorkspace(); }, {}},
    };
    for (const Step& step : steps) {
        // The log is emptied after each action, so a step sees only its own signals. EXPECT lets
        // the later steps run after a mismatch.
        step.action();
        EXPECT_EQ(log->take(), step.expected) << step.what;
    }
}

// Names become file and folder names: each refused input leaves the disk as it was.
TEST_F(WorkspaceTest, RefusedNamesChangeNothingOnDisk)
{
    buildWorkspace();
    const QString wsDir = root.filePath("ws");
    // The path itself is harmless; the bad name stands inside the file, so the refusal has to come
    // from checking what was read.
    ASSERT_TRUE(writeBytes(root.filePath("evil/Evil.project"), R"({"name": "../../escaped", "version": "1.0"})"));
    QJsonObject hostile = readJson(workspaceFile);
    // The first entry has no path, only a name that leads out of the folder. The second is an
    // ordinary one, to show that a refused entry does not cost the others their place.
    hostile.insert("projects", QJsonArray{QJsonObject{{"name", "../outside"}, {"path", ""}},
                                          QJsonObject{{"name", "Motor"}, {"path", "Motor/Motor.project"}}});
    ASSERT_TRUE(writeBytes(root.filePath("hostile/Hostile.workspace"), QJsonDocument(hostile).toJson()));
    log->take();
    // Taken after both prepared files are written, since they would otherwise count as changes.
    // Each attempt is compared with this same state.
    const auto before = snapshot(root.path());

    // An attempt returns true when the manager accepted the name, so every case must give false.
    const struct {
        const char* what;
        std::function<bool()> attempt;
    } cases[] = {
        {"project name with a slash", [&] { return manager->createProject("a/b", wsDir) != nullptr; }},
        {"project name with a backslash", [&] { return manager->createProject("a\\b", wsDir) != nullptr; }},
        {"project name ..", [&] { return manager->createProject("..", wsDir) != nullptr; }},
        {"project name leading up", [&] { return manager->createProject("../up", QString()) != nullptr; }},
        {"project name with a control character", [&] { return manager->createProject(QString("a\nb"), wsDir) != nullptr; }},
        {"project name only blanks", [&] { return manager->createProject("  ", wsDir) != nullptr; }},
        {"project file naming its project ../../escaped",
         [&] { return manager->loadProject(root.filePath("evil/Evil.project")) != nullptr; }},
        {"workspace name leading up", [&] { return manager->newWorkspace("../ws", root.filePath("x.workspace")); }},
        {"workspace name with a slash", [&] { return manager->newWorkspace("a/b", root.filePath("y.workspace")); }},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.attempt()) << c.what;
        EXPECT_FALSE(manager->lastError().isEmpty()) << c.what;
        EXPECT_EQ(snapshot(root.path()), before) << c.what;
        // Motor and Pump from buildWorkspace() are still the only projects.
        EXPECT_EQ(manager->projectCount(), 2) << c.what;
    }
    EXPECT_TRUE(log->take().isEmpty());

    // A workspace file listing a hostile name opens without that project.
    manager->closeWorkspace();
    ASSERT_TRUE(manager->openWorkspace(root.filePath("hostile/Hostile.workspace")));
    // The one left is Motor. It is listed although no Motor/Motor.project was written below the
    // "hostile" folder.
    EXPECT_EQ(manager->allProjects().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(root.filePath("outside")));
    // Seen from the workspace's own folder, "../outside" is the same place as the path checked
    // above.
    EXPECT_FALSE(QFileInfo::exists(root.filePath("hostile/../outside")));
}

TEST_F(WorkspaceTest, ADamagedProjectIsListedButNeverOverwritten)
{
    buildWorkspace();
    manager->closeWorkspace();
    const QString motorFile = root.filePath("ws/Motor/Motor.project");
    // With the backup gone, nothing but the damaged file is left to load Motor from.
    QFile::remove(ConfigBackup::bakFilePath(motorFile));
    // The text breaks off inside the variables array, so it is not valid JSON even though the name
    // can be read by eye.
    const QByteArray damaged = "{\"name\": \"Motor\", \"variables\": [";
    ASSERT_TRUE(writeBytes(motorFile, damaged));
    log->take();
    ASSERT_TRUE(manager->openWorkspace(workspaceFile));
    EXPECT_TRUE(log->take().contains("projectLoadFailed Motor"));
    ASSERT_NE(manager->getProject("Motor"), nullptr);
    // One project that cannot be written makes the whole save report failure, and the error names
    // it. The workspace itself had opened with Motor in it.
    EXPECT_FALSE(manager->saveWorkspace());
    EXPECT_TRUE(manager->lastError().contains("Motor"));
    manager->closeWorkspace();
    // Compared byte by byte after both a save and a close, the two moments at which an empty Motor
    // could have replaced the file.
    EXPECT_EQ(readBytes(motorFile), damaged);
    EXPECT_EQ(readJson(workspaceFile).value("projects").toArray().size(), 2) << "the project stays listed";
}

// A project's file lives in its folder under its name, and the workspace
// lists that very file: a project made in the workspace folder itself comes
// back, one listed by earlier versions under "<name>/<name>.project" while its
// file lies in the workspace folder is found there, and one whose file has
// gone is reported and never replaced by an empty file.
TEST_F(WorkspaceTest, TheWorkspaceListsWhereEachProjectFileIs)
{
    // Three projects share one folder and are told apart by file name alone. Flat stays as it was
    // saved, Legacy gets an outdated list entry and Gone loses its file.
    const QString wsDir = root.filePath("ws");
    ASSERT_TRUE(manager->newWorkspace("测试台", workspaceFile));
    for (const QString name : {"Flat", "Legacy", "Gone"}) {
        Project* project = manager->createProject(name, wsDir);
        ASSERT_NE(project, nullptr);
        // The watch variable marks the real content: a project opened empty in place of its file
        // would have none.
        project->setWatchVariables({{{"path", "g_" + name.toLower()}, {"type", "float"}}});
    }
    ASSERT_TRUE(manager->saveWorkspace());
    QJsonObject json = readJson(workspaceFile);
    QJsonArray entries = json.value("projects").toArray();
    ASSERT_EQ(entries.size(), 3);
    // The path is relative to the workspace folder, with no subfolder because the project was made
    // in that folder itself.
    EXPECT_EQ(entries.at(0).toObject().value("path").toString(), "Flat.project");
    // As earlier versions wrote the list.
    for (int i = 0; i < entries.size(); ++i) {
        // Entries are looked up by name because the list is not in the order of creation: Gone,
        // made last, is written before Legacy.
        const QString name = entries.at(i).toObject().value("name").toString();
        if (name != "Legacy") continue;
        entries.replace(i, QJsonObject{{"name", name}, {"path", name + "/" + name + ".project"}});
    }
    // QJsonArray is a value, so the edited copy has to be put back into the object.
    json.insert("projects", entries);
    manager->closeWorkspace();
    // Written only after the close, so that the edited list is what the next opening reads.
    ASSERT_TRUE(writeBytes(workspaceFile, QJsonDocument(json).toJson()));
    const QString goneFile = wsDir + "/Gone.project";
    ASSERT_TRUE(QFile::remove(goneFile));
    // The result is not checked, as there may be no backup to remove. If one stayed, the project's
    // content would not be wholly gone.
    QFile::remove(ConfigBackup::bakFilePath(goneFile));

    log->take();
    ASSERT_TRUE(manager->openWorkspace(workspaceFile));
    EXPECT_TRUE(log->take().contains("projectLoadFailed Gone"));
    for (const QString name : {"Flat", "Legacy"}) {
        Project* project = manager->getProject(name);
        ASSERT_NE(project, nullptr) << name.toStdString();
        // For Legacy this is the place where the file was found, not the listed
        // Legacy/Legacy.project.
        EXPECT_EQ(project->projectFilePath(), wsDir + "/" + name + ".project");
        ASSERT_EQ(project->watchVariables().size(), 1) << name.toStdString();
        EXPECT_FALSE(project->isFileMissing());
    }
    Project* gone = manager->getProject("Gone");
    ASSERT_NE(gone, nullptr);
    // The project exists as an object that knows its file is missing, and its error gives the path
    // that was looked for.
    EXPECT_TRUE(gone->isFileMissing());
    EXPECT_TRUE(gone->lastError().contains(goneFile)) << gone->lastError().toStdString();
    EXPECT_FALSE(manager->saveWorkspace()) << "the missing project is not written";
    manager->closeWorkspace();
    EXPECT_FALSE(QFileInfo::exists(goneFile));
    // The second place is the one the older list form would give, so an empty file must not turn
    // up there either.
    EXPECT_FALSE(QFileInfo::exists(wsDir + "/Gone/Gone.project"));
    QStringList listed;
    for (const QJsonValue& entry : readJson(workspaceFile).value("projects").toArray())
        listed << entry.toObject().value("path").toString();
    // Although the save reported failure, the list is up to date: Legacy's entry now gives the
    // real place and Gone keeps its own.
    EXPECT_EQ(listed, (QStringList{"Flat.project", "Gone.project", "Legacy.project"}));
}

// Uses a Workspace directly, without the manager, so only reading and writing the file are tested
// and no project is loaded.
TEST_F(WorkspaceTest, ATolerantReaderTakesDefaults)
{
    // Each key strays from the usual form: no name, a current project that is not listed, ELF
    // files as plain text, as an object and with an empty path, a number among the devices, a
    // second device list under another key, and an unknown key.
    QJsonObject json{{"version", "2.0"},
                     {"currentProject", "Ghost"},
                     {"elfFiles", QJsonArray{"/plain/string.elf", QJsonObject{{"originalPath", "/obj.elf"}},
                                             QJsonObject{{"originalPath", ""}}}},
                     {"devices", QJsonArray{QJsonObject{{"name", "D1"}}, 5}},
                     {"targetMachineConfigs", QJsonArray{QJsonObject{{"name", "ignored"}}}},
                     {"expandedNodes", QJsonArray{"", "a"}},
                     {"somethingNew", true}};
    ASSERT_TRUE(writeBytes(root.filePath("t/Tolerant.v2.workspace"), QJsonDocument(json).toJson()));
    Workspace workspace;
    ASSERT_TRUE(workspace.load(root.filePath("t/Tolerant.v2.workspace")));
    // The base name ends at the first dot, so "Tolerant.v2.workspace" gives "Tolerant" and not
    // "Tolerant.v2".
    EXPECT_EQ(workspace.name(), "Tolerant") << "no name: the file's base name";
    EXPECT_FALSE(workspace.isSaved()) << "so that the next save writes the name";
    EXPECT_EQ(workspace.currentProject(), "Ghost");
    // The entry with the empty path is dropped, which leaves two of three.
    EXPECT_EQ(workspace.elfFiles(), (QStringList{"/plain/string.elf", "/obj.elf"}));
    // The two are D1 and the number 5, which still takes a place in the list. The entry "ignored"
    // is not added, since "devices" is present.
    ASSERT_EQ(workspace.targetMachineConfigs().size(), 2);
    const QVariantMap device = workspace.targetMachineConfigs().at(0);
    EXPECT_EQ(device.value("baudRate").toInt(), 0);
    EXPECT_EQ(device.value("dataBits").toInt(), 8);
    EXPECT_EQ(device.value("stopBits").toInt(), 1);
    EXPECT_EQ(device.value("usageFlags").toInt(), 7) << "a file of an older version: all uses";
    EXPECT_EQ(device.value("lastUsedFor").toString(), "");
    // Unlike an empty ELF path, an empty node is kept.
    EXPECT_EQ(workspace.expandedNodes(), (QStringList{"", "a"}));

    EXPECT_FALSE(workspace.load(root.filePath("t/missing.workspace")));
    // This is valid JSON, but its root is an array instead of an object, so parsing alone does not
    // catch it.
    ASSERT_TRUE(writeBytes(root.filePath("t/bad.workspace"), "[1,2]"));
    EXPECT_FALSE(workspace.load(root.filePath("t/bad.workspace")));
    EXPECT_EQ(workspace.name(), "Tolerant") << "a failed load changes nothing";

    workspace.setFilePath(root.filePath("t/Out.workspace"));
    // With an empty name, saving falls back on the file's base name: Out.workspace gets the name
    // "Out".
    workspace.setName("");
    ASSERT_TRUE(workspace.save());
    const QJsonObject written = readJson(root.filePath("t/Out.workspace"));
    EXPECT_EQ(written.value("name").toString(), "Out");
    // Values that were never set are left out of the file rather than written empty.
    EXPECT_FALSE(written.contains("activeDeviceName"));
    EXPECT_FALSE(written.contains("lastImportPath"));
    EXPECT_TRUE(written.contains("expandedNodes"));
}

TEST_F(WorkspaceTest, SavingWithoutWorkspaceMakesTheDefaultOne)
{
    // Both projects are made while no workspace is open, each in a folder outside the later
    // workspace's folder.
    ASSERT_NE(manager->createProject("One", root.filePath("loose/One")), nullptr);
    ASSERT_NE(manager->createProject("Two", root.filePath("loose/Two")), nullptr);
    ASSERT_TRUE(manager->saveWorkspace());
    // The expected place is below the temporary root, so the test holds only if the home folder in
    // use is root/home.
    const QString expected = root.filePath("home/Documents/KeltaStudio/默认工作区.workspace");
    EXPECT_EQ(manager->currentWorkspacePath(), expected);
    const QJsonArray projects = readJson(expected).value("projects").toArray();
    ASSERT_EQ(projects.size(), 2);
    EXPECT_EQ(projects.at(0).toObject().value("name").toString(), "One");
    // The default name is also stored inside the file and equals its base name.
    EXPECT_EQ(readJson(expected).value("name").toString(), "默认工作区");
}

} // namespace
