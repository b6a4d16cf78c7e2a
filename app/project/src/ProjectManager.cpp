/*
 * Holds the open workspace together with its projects, and forwards their signals to the rest of
 * the program with project names and paths attached. Opening runs in a fixed order: close the
 * previous workspace, take a lock file, load the workspace, then create, register, connect and
 * load one Project per listed entry. The name-to-project map is the state nearly everything here
 * works on; the current project, the two UI item maps and the workspace's own list have to change
 * along with it. Methods that refuse or fail return false or null, mostly leaving a text for the
 * user in m_lastError.
 */
#include "project/ProjectManager.h"

#include "data/XcpDataManager.h"
#include "foundation/ConfigBackup.h"
#include "foundation/Logger.h"
#include "hardware/HardwareConfigManager.h"
#include "project/NameRules.h"
#include "project/Project.h"
#include "project/Workspace.h"
#include "xcp/XcpMasterWrapper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLockFile>
#include <QPointer>

ProjectManager* ProjectManager::m_instance = nullptr;

// Creates the manager on the first call, so the constructor, including the XCP wrapper's init(),
// runs at that moment. After the destructor has cleared the pointer, another call would build a
// fresh manager.
ProjectManager* ProjectManager::instance()
{
    if (!m_instance) m_instance = new ProjectManager();
    return m_instance;
}

ProjectManager::ProjectManager()
{
    m_xcpMasterWrapper = new XcpMasterWrapper(this);
    // init() runs before the connections below exist, so a signal emitted directly from inside it
    // does not reach these handlers.
    m_xcpMasterWrapper->init();
    // The device record follows the session's real link state.
    connect(m_xcpMasterWrapper, &XcpMasterWrapper::xcpStateChanged, this, [this](int) { onSessionLinkChanged(); });
    // Both signals end in the same handler and their arguments are dropped, so
    // onSessionLinkChanged() has to find out the link state by itself.
    connect(m_xcpMasterWrapper, &XcpMasterWrapper::connectionLost, this, [this](const QString&) { onSessionLinkChanged(); });
    connect(m_xcpMasterWrapper, &XcpMasterWrapper::connectFailed, this, [this](const QString& reason) {
        // A failure counts only while a connection attempt is pending. The flag is cleared before
        // the signal goes out, so a second failure report for the same attempt is ignored, and a
        // slot that starts a new attempt does not have its flag wiped afterwards.
        if (!m_connectPending) return;
        m_connectPending = false;
        Logger::logError(QString("连接串口设备失败: %1 (%2)").arg(m_connectedDeviceName, reason));
        emit serialDeviceConnectionChanged(m_connectedDeviceName, false);
    });
}

ProjectManager::~ProjectManager()
{
    Logger::logInfo("[ProjectManager] ProjectManager destructor started");
    closeWorkspace();
    // closeWorkspace() returns at once when no workspace is open, yet projects can be loaded
    // without one. This call covers those; after a real close it merely finds an empty map.
    deleteAllProjects();
    m_xcpMasterWrapper = nullptr;
    // Guards the shared pointer: destroying some other manager object must not clear the one
    // instance() hands out.
    if (m_instance == this) {
        m_instance = nullptr;
        Logger::logInfo("[ProjectManager] Static instance pointer cleared");
    }
    Logger::logInfo("[ProjectManager] ProjectManager destructor finished");
}

QString ProjectManager::currentProjectName() const
{
    return m_currentProject ? m_currentProject->name() : QString();
}

// Looks the id up in the current project first, so an id that exists in several projects resolves
// to the one being worked on. With projects A, B, C and C current, the search order is C, A, B.
// When nothing is found, *owner keeps its old value, so callers must test the returned pointer and
// not the owner.
XcpData* ProjectManager::findData(const QString& dataId, Project** owner) const
{
    if (dataId.isEmpty()) return nullptr;
    QList<Project*> projects = allProjects();
    if (m_currentProject) {
        projects.removeOne(m_currentProject);
        projects.prepend(m_currentProject);
    }
    for (Project* project : qAsConst(projects)) {
        XcpData* data = project->dataManager()->getData(dataId);
        if (!data) continue;
        if (owner) *owner = project;
        return data;
    }
    return nullptr;
}

// Picks the first folder that exists: the current project's, then the workspace file's, then the
// home folder. The existence checks matter because a project may be listed whose folder is gone.
QString ProjectManager::fileDialogFolder() const
{
    if (m_currentProject && QFileInfo(m_currentProject->projectDir()).isDir())
        return QFileInfo(m_currentProject->projectDir()).absoluteFilePath();
    if (!m_workspacePath.isEmpty() && QFileInfo(m_workspacePath).absoluteDir().exists())
        return QFileInfo(m_workspacePath).absolutePath();
    return QDir::homePath();
}

QString ProjectManager::inFileDialogFolder(const QString& fileName) const
{
    // An absolute fileName comes back unchanged; only a relative one is placed in the dialog
    // folder.
    return QDir(fileDialogFolder()).absoluteFilePath(fileName);
}

void ProjectManager::reportLoadNotice(const QString& notice)
{
    // Callers pass on whatever the load left behind, and an empty text means there was nothing to
    // tell.
    if (notice.isEmpty()) return;
    Logger::logWarning(QString("[ProjectManager] %1").arg(notice));
    emit fileRepairReported(notice);
}

// Returns true when the name is refused, so callers write "if refused, skip or leave". The reason
// is left in m_lastError and in the log.
bool ProjectManager::refuseName(const QString& name, const QString& operation)
{
    QString error;
    if (NameRules::isValidName(name, &error)) return false;
    m_lastError = error;
    Logger::logError(QString("[ProjectManager] %1: invalid name '%2': %3").arg(operation, name, error));
    return true;
}

// ---- ELF file list ---------------------------------------------------------------

void ProjectManager::addElfFile(const QString& path)
{
    // The ELF list lives in the workspace. With none open, the edits here are dropped without an
    // error, and the queries answer with an empty list or false.
    if (m_workspace) m_workspace->addElfFile(path);
}

void ProjectManager::removeElfFile(const QString& path)
{
    if (m_workspace) m_workspace->removeElfFile(path);
}

void ProjectManager::setElfVariableOrder(const QString& elfPath, const QStringList& order)
{
    if (m_workspace) m_workspace->setElfVariableOrder(elfPath, order);
}

QStringList ProjectManager::elfFiles() const { return m_workspace ? m_workspace->elfFiles() : QStringList(); }

bool ProjectManager::containsElfFile(const QString& path) const
{
    return m_workspace && m_workspace->containsElfFile(path);
}

// ---- signals -------------------------------------------------------------------------

void ProjectManager::connectWorkspaceSignals(Workspace* workspace)
{
    connect(workspace, &Workspace::projectAdded, this, &ProjectManager::projectAdded);
    connect(workspace, &Workspace::projectRemoved, this, &ProjectManager::projectRemoved);
    connect(workspace, &Workspace::currentProjectChanged, this, &ProjectManager::currentProjectChanged);
    // The lambda reads m_workspacePath when the signal fires, not when the connection is made, so
    // it follows later path changes.
    connect(workspace, &Workspace::workspaceSaved, this, [this]() { emit workspaceSaved(m_workspacePath); });
    connect(workspace, &Workspace::workspaceLoaded, this, [this]() { emit workspaceOpened(m_workspacePath); });
}

void ProjectManager::connectProjectSignals(Project* project)
{
    // These two slots identify the project through sender(), so they must be reached by a signal
    // from the project itself. Called directly they would find no sender and emit nothing.
    connect(project, &Project::xcpStateChanged, this, &ProjectManager::onProjectXcpStateChanged);
    connect(project, &Project::daqStatusChanged, this, &ProjectManager::onProjectDaqStatusChanged);
    // The guard turns null once the project is destroyed, so the lambda never reads lastError()
    // from a dead object. The signal's own second argument is ignored in favour of that text.
    const QPointer<Project> guard(project);
    connect(project, &Project::saveFailed, this, [this, guard](const QString& name, const QString&) {
        if (guard) emit projectSaveFailed(name, guard->lastError());
    });
    connect(project, &Project::saveRecovered, this, &ProjectManager::projectSaveRecovered);
}

void ProjectManager::onProjectXcpStateChanged(int state)
{
    if (auto* project = qobject_cast<Project*>(sender())) emit projectXcpStateChanged(project->name(), state);
}

void ProjectManager::onProjectDaqStatusChanged(bool running)
{
    if (auto* project = qobject_cast<Project*>(sender())) emit projectDaqStatusChanged(project->name(), running);
}

// ---- workspace ---------------------------------------------------------------------------

QString ProjectManager::lockFilePath(const QString& workspaceFile)
{
    // The path is made absolute first, so a relative and an absolute spelling of one file lead to
    // the same lock: /w/a.workspace gives /w/a.workspace.lock.
    return QFileInfo(workspaceFile).absoluteFilePath() + QStringLiteral(".lock");
}

// Hands the lock to the caller instead of storing it, which lets saveWorkspaceAs() hold the new
// lock while the old one is still in force. True means "go on", not "locked": when no lock file
// can be created, the result is true with an empty lock. False means another holder has it, and
// then *lock is untouched.
bool ProjectManager::lockWorkspace(const QString& filePath, std::unique_ptr<QLockFile>* lock)
{
    // A new workspace's folder is made for its file anyway: the lock goes first.
    const QString folder = QFileInfo(filePath).absolutePath();
    if (!QFileInfo(folder).isDir()) QDir().mkpath(folder);
    auto taken = std::make_unique<QLockFile>(lockFilePath(filePath));
    // Only a lock whose program is gone is stale, however long it was held.
    taken->setStaleLockTime(0);
    // Zero means no waiting: a workspace held elsewhere is reported immediately instead of
    // blocking the window. A second lock object on the same file also fails inside this program,
    // so our own lock must be released before the same file is locked again.
    if (taken->tryLock(0)) {
        *lock = std::move(taken);
        return true;
    }
    if (taken->error() != QLockFile::LockFailedError) {
        // No lock can be made there (a read-only folder, a full disk): the
        // workspace still opens, its own writes say what the disk refuses.
        Logger::logWarning(QString("[ProjectManager] No lock file beside the workspace: %1").arg(lockFilePath(filePath)));
        lock->reset();
        return true;
    }
    // These defaults stay, and show up in the message, if the lock file's contents cannot be read.
    qint64 pid = 0;
    QString host;
    QString program;
    taken->getLockInfo(&pid, &host, &program);
    m_lastError = QStringLiteral("工作区已在另一个程序实例中打开: %1\n（%2，进程 %3，主机 %4）\n\n"
                                 "同一工作区同时只能在一个程序实例中打开，否则两边会互相覆盖对方的修改。"
                                 "请在那个实例中继续工作，或先关闭它。")
                      .arg(QDir::toNativeSeparators(filePath), program)
                      .arg(pid)
                      .arg(host);
    Logger::logError(QString("[ProjectManager] Workspace not opened: %1").arg(m_lastError));
    return false;
}

// A project entry's folder, by the rule the project's file follows (its
// folder, "/", its name and ".project"): the stored path, relative to the
// workspace folder, names the file or the folder. When nothing is there, the
// two places earlier versions used are tried (the workspace folder itself and
// its folder of the project's name), so that a project they listed under the
// wrong path is found again. Failing all, the stored place stands and the
// project reports its file as missing when it loads.
QString ProjectManager::projectFolderFor(const QString& name, const QString& storedPath) const
{
    // Stored paths are resolved against the open workspace, so openWorkspace() has to set
    // m_workspace before it asks for folders. Without a workspace the process's current folder
    // stands in.
    const QDir workspaceDir(m_workspace ? m_workspace->workspaceDir() : QDir::currentPath());
    QString storedFolder;
    if (!storedPath.isEmpty()) {
        const QFileInfo stored(workspaceDir.absoluteFilePath(storedPath));
        // An existing folder names itself; a file names its parent. With workspace /w,
        // "p/a.project" gives /w/p. The suffix test gives the same answer when that file is
        // missing, so its folder can still serve as the final fallback. A missing path without
        // that suffix, such as "old/a", leaves storedFolder empty.
        if (stored.isDir()) storedFolder = stored.absoluteFilePath();
        else if (stored.isFile() || stored.suffix() == QLatin1String("project")) storedFolder = stored.absolutePath();
        if (!storedFolder.isEmpty() && QFileInfo::exists(Project::projectFilePathIn(storedFolder, name)))
            return QDir::cleanPath(storedFolder);
    }
    // The folder of the project's name is tried before the workspace folder, so it wins when both
    // hold a matching file.
    for (const QString& folder : {workspaceDir.filePath(name), workspaceDir.absolutePath()}) {
        if (QFileInfo::exists(Project::projectFilePathIn(folder, name))) {
            // An entry without a stored path has nothing to contradict, so finding it here is not
            // worth a warning.
            if (!storedPath.isEmpty())
                Logger::logWarning(QString("[ProjectManager] Project %1 not at its listed path %2, found in %3")
                                       .arg(name, storedPath, folder));
            return QDir::cleanPath(folder);
        }
    }
    return storedFolder.isEmpty() ? workspaceDir.filePath(name) : QDir::cleanPath(storedFolder);
}

bool ProjectManager::openWorkspace(const QString& filePath)
{
    Logger::logInfo(QString("[ProjectManager] Open workspace: %1").arg(filePath));
    // Closing comes before locking, which frees our own lock and so allows reopening the same
    // file. The price is that a refused or failed open leaves no workspace open at all.
    closeWorkspace();
    if (!lockWorkspace(filePath, &m_workspaceLock)) return false;
    auto* workspace = new Workspace(this);
    if (!workspace->load(filePath)) {
        m_workspaceLock.reset();
        Logger::logError(QString("[ProjectManager] Workspace open failed: %1").arg(filePath));
        // The notice has to be fetched before the workspace is deleted. It takes precedence over
        // the generic text because it says more about what went wrong with the file.
        const QString notice = workspace->takeLoadNotice();
        m_lastError = notice.isEmpty() ? QStringLiteral("无法打开工作区文件: %1").arg(filePath) : notice;
        delete workspace;
        return false;
    }
    reportLoadNotice(workspace->takeLoadNotice());
    // Set before the project loop below, since projectFolderFor() reads the workspace folder
    // through this member.
    m_workspace = workspace;
    m_workspacePath = filePath;
    HardwareConfigManager::instance()->setWorkspacePath(workspace->workspaceDir());
    workspace->ensureResourceDirectoriesExist();
    // Connected only after load(), so signals emitted during the load are not forwarded;
    // workspaceOpened is emitted explicitly at the end, once the projects are in place.
    connectWorkspaceSignals(workspace);

    // The project list is read here directly from the file, after load() has succeeded. A file
    // that yields no such array gives zero entries and the loop does nothing.
    QFile file(filePath);
    QJsonArray entries;
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        file.close();
        entries = document.object().value("projects").toArray();
    }
    for (const QJsonValue& element : entries) {
        const QJsonObject entry = element.toObject();
        const QString name = entry.value("name").toString();
        if (refuseName(name, QStringLiteral("openWorkspace"))) continue;
        // The name is the map key. A second insert would replace the pointer, and the first
        // project could no longer be found by name.
        if (m_projects.contains(name)) {
            Logger::logWarning(QString("[ProjectManager] Project listed twice in workspace, keeping the first: %1").arg(name));
            continue;
        }
        auto* project = new Project(name, this);
        project->setProjectDir(projectFolderFor(name, entry.value("path").toString()));
        m_projects.insert(name, project);
        workspace->addProject(project);
        // Connected before loadAllData(), so state changes and save failures raised while loading
        // are forwarded too.
        connectProjectSignals(project);
        // A failed load does not remove the project: it stays registered and listed, and the
        // failure is only announced. One bad project therefore does not keep the rest of the
        // workspace from opening.
        if (!project->loadAllData()) emit projectLoadFailed(name, project->lastError());
        reportLoadNotice(project->takeLoadNotice());
        Logger::logInfo(QString("[ProjectManager] Project loaded: %1 at %2").arg(name, project->projectDir()));
    }
    if (!workspace->isSaved()) workspace->save();
    emit workspaceOpened(filePath);
    return true;
}

bool ProjectManager::newWorkspace(const QString& name, const QString& filePath, const userfile::Leave& leave)
{
    Logger::logInfo(QString("[ProjectManager] New workspace: %1, File path: %2").arg(name, filePath));
    QString reason;
    // The name must come back from the check unchanged. A difference without a reason is taken as
    // leading or trailing spaces. This runs before closeWorkspace(), so a bad name leaves the open
    // workspace alone, whereas a lock refusal further down comes after it is closed.
    if (NameRules::checkedNewName(name, &reason) != name) {
        m_lastError = reason.isEmpty() ? QStringLiteral("名称前后不能有空格") : reason;
        Logger::logError(QString("[ProjectManager] newWorkspace: invalid name '%1': %2").arg(name, m_lastError));
        return false;
    }
    closeWorkspace();
    if (!lockWorkspace(filePath, &m_workspaceLock)) return false;
    m_workspace = new Workspace(this);
    m_workspace->setName(name);
    m_workspace->setFilePath(filePath, leave);
    m_workspace->ensureResourceDirectoriesExist();
    connectWorkspaceSignals(m_workspace);
    if (!m_workspace->save()) {
        Logger::logError(QString("[ProjectManager] Workspace creation failed: %1").arg(filePath));
        // Read the write error before the delete below, as it belongs to the workspace object.
        m_lastError = m_workspace->lastWrite().describe();
        delete m_workspace;
        m_workspace = nullptr;
        m_workspaceLock.reset();
        return false;
    }
    // Set only once the file is written, so a failed creation never records its path.
    m_workspacePath = filePath;
    HardwareConfigManager::instance()->setWorkspacePath(m_workspace->workspaceDir());
    emit workspaceOpened(filePath);
    Logger::logInfo(QString("[ProjectManager] Workspace file written: %1").arg(filePath));
    return true;
}

// Besides returning the path it creates the folder, so the caller can write there directly.
QString ProjectManager::defaultWorkspacePath() const
{
    const QString path = QDir::homePath() + QStringLiteral("/Documents/KeltaStudio/默认工作区.workspace");
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

bool ProjectManager::saveWorkspace()
{
    if (!m_workspace) {
        Logger::logWarning("[ProjectManager] No workspace open, creating default workspace");
        m_workspace = new Workspace(this);
        m_workspacePath = defaultWorkspacePath();
        m_workspace->setFilePath(m_workspacePath);
        connectWorkspaceSignals(m_workspace);
        // Projects may have been loaded before any workspace existed. They are added before the
        // save so that the new workspace knows them.
        for (Project* project : qAsConst(m_projects)) m_workspace->addProject(project);
    } else if (m_workspace->filePath().isEmpty()) {
        Logger::logWarning("[ProjectManager] Workspace file path is empty, setting default path");
        m_workspacePath = defaultWorkspacePath();
        m_workspace->setFilePath(m_workspacePath);
    }
    const bool saved = m_workspace->save();
    if (saved) {
        emit workspaceSaved(m_workspacePath);
        Logger::logInfo(QString("[ProjectManager] Workspace file and projects written: %1").arg(m_workspacePath));
    } else {
        // Two kinds of failure share one return value: an empty list means the workspace file
        // itself was not written, otherwise the list names the projects that failed.
        const QStringList failed = m_workspace->lastSaveFailures();
        m_lastError = failed.isEmpty() ? QStringLiteral("保存工作区文件失败：%1").arg(m_workspace->lastWrite().describe())
                                       : QStringLiteral("以下项目保存失败: %1").arg(failed.join(QStringLiteral(", ")));
        Logger::logError(QString("[ProjectManager] Workspace save failed: %1").arg(m_workspacePath));
    }
    return saved;
}

// Moves the workspace to another file. False does not always mean it stayed where it was: if the
// workspace file is written but some project is not, the move stands and false is still returned,
// with the failed projects in m_lastError.
bool ProjectManager::saveWorkspaceAs(const QString& filePath, const userfile::Leave& leave)
{
    if (!m_workspace) {
        Logger::logWarning("[ProjectManager] No workspace open");
        return false;
    }
    const QString absolute = QFileInfo(filePath).absoluteFilePath();
    // Saving onto the open file is an ordinary save. Without this branch the lock attempt below
    // would run into the lock this manager already holds.
    if (absolute == QFileInfo(m_workspacePath).absoluteFilePath()) return saveWorkspace();
    // Another instance working on that workspace would write over this one.
    std::unique_ptr<QLockFile> lock;
    if (!lockWorkspace(filePath, &lock)) return false;
    // Kept for the way back: path, name and leave are changed on the live workspace before the
    // outcome of the write is known.
    const QString oldPath = m_workspace->filePath();
    const QString oldName = m_workspace->name();
    const userfile::Leave oldLeave = m_workspace->fileLeave();
    m_workspace->setFilePath(filePath, leave);
    m_workspace->setName(Workspace::baseNameOf(filePath));
    const bool saved = m_workspace->save();
    const userfile::Result written = m_workspace->lastWrite();
    // Decided by the write of the workspace file alone, not by the overall result of save(), since
    // failed projects are no reason to return to the old path. Returning here also drops the local
    // lock on the new file, while the old lock was never given up.
    if (!written.ok()) {
        // The window stays on its own file: later saves write there, never
        // to the path that was refused or failed.
        m_workspace->setFilePath(oldPath, oldLeave);
        m_workspace->setName(oldName);
        m_lastError = QStringLiteral("工作区另存为失败：%1").arg(written.describe());
        Logger::logError(QString("[ProjectManager] Workspace save as failed: %1").arg(written.describe()));
        return false;
    }
    // The move destroys the previous lock object, which releases the old workspace for other
    // instances only now that the new file exists.
    m_workspaceLock = std::move(lock);
    m_workspacePath = filePath;
    emit workspaceSaved(filePath);
    if (!saved) {
        m_lastError = QStringLiteral("以下项目保存失败: %1").arg(m_workspace->lastSaveFailures().join(QStringLiteral(", ")));
        Logger::logError(QString("[ProjectManager] Workspace saved as %1, projects not saved: %2").arg(filePath, m_lastError));
        return false;
    }
    Logger::logInfo(QString("[ProjectManager] Workspace saved as: %1").arg(filePath));
    return true;
}

void ProjectManager::closeWorkspace()
{
    if (!m_workspace) return;
    Logger::logInfo(QString("[ProjectManager] Close workspace: %1").arg(m_workspacePath));
    // The pointer is cleared before deleteAllProjects() sends its signals, so slots that ask for
    // the workspace find none instead of a deleted one.
    delete m_workspace;
    m_workspace = nullptr;
    m_workspacePath.clear();
    deleteAllProjects();
    // Released only after the projects are gone, so no other instance can open the workspace while
    // they are still being torn down.
    m_workspaceLock.reset();
    emit workspaceClosed();
    Logger::logInfo("[ProjectManager] Workspace closed");
}

// ---- projects ------------------------------------------------------------------------------

Project* ProjectManager::createProject(const QString& name, const QString& projectDir)
{
    if (name.isEmpty()) return nullptr;
    QString reason;
    // Same rule as for a new workspace: the name has to pass the check unchanged, and nothing is
    // created before it does.
    if (NameRules::checkedNewName(name, &reason) != name) {
        m_lastError = reason.isEmpty() ? QStringLiteral("名称前后不能有空格") : reason;
        Logger::logError(QString("[ProjectManager] createProject: invalid name '%1': %2").arg(name, m_lastError));
        return nullptr;
    }
    if (m_projects.contains(name)) {
        Logger::logWarning(QString("[ProjectManager] createProject: Project already exists: ") + name);
        m_lastError = QStringLiteral("项目已存在: %1").arg(name);
        return nullptr;
    }
    // A project file already there belongs to a project of some workspace:
    // a new project never writes an empty one over it.
    const QString existing = Project::fileFor(projectDir, name);
    if (QFileInfo::exists(existing)) {
        Logger::logWarning(QString("[ProjectManager] createProject: Project file already exists: %1").arg(existing));
        m_lastError = QStringLiteral("工程文件已存在: %1").arg(existing);
        return nullptr;
    }
    auto* project = new Project(name, this);
    // An empty folder means the project's default folder.
    project->setProjectDir(projectDir.isEmpty() ? project->projectDir() : projectDir);
    // The project is not yet in the map or the workspace at this point, so deleting it is all the
    // cleanup needed.
    if (!project->createProjectDirectory()) {
        Logger::logError(QString("[ProjectManager] Failed to create project directory for: %1").arg(name));
        m_lastError = QStringLiteral("无法创建项目目录: %1").arg(name);
        delete project;
        return nullptr;
    }
    m_projects.insert(name, project);
    if (m_workspace) m_workspace->addProject(project);
    // Connected before the first save, so a failure there reaches listeners as projectSaveFailed.
    // The project is kept and returned even then.
    connectProjectSignals(project);
    project->saveAllData();
    emit projectAdded(name);
    emit projectListChanged();
    Logger::logInfo(QString("[ProjectManager] Project created: %1 at %2").arg(name, project->projectDir()));
    return project;
}

namespace {

// One text per folder, whichever way it was written (links resolved where it exists).
QString comparableFolder(const QString& folder)
{
    const QFileInfo info(folder);
    // The canonical path is empty for a folder that does not exist; then only the text is cleaned,
    // so a missing /w/a/../b compares as /w/b.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

// Tells whether a project other than the named one uses the folder. The files on disk reveal
// projects that are not loaded; the second pass over loaded projects catches those whose file is
// not there yet. Files compare by exact name, so for "a" a file b.project counts as another
// project and a.project does not.
bool ProjectManager::folderHoldsOtherProject(const QString& folder, const QString& name) const
{
    const QString ownFile = name + QStringLiteral(".project");
    const QDir dir(folder);
    for (const QString& file : dir.entryList({QStringLiteral("*.project")}, QDir::Files | QDir::Hidden))
        if (file != ownFile) return true;
    const QString wanted = comparableFolder(folder);
    for (Project* project : m_projects)
        if (project && project->name() != name && comparableFolder(project->projectDir()) == wanted) return true;
    return false;
}

// Returns the chosen folder if it is free, else a subfolder of the project's name, else an empty
// string. If /w holds b.project, a new "a" gets /w/a. An empty choice is also returned as it is,
// and createProject() reads an empty folder as the default one, so callers must tell a refusal
// from an empty choice before passing it on.
QString ProjectManager::folderForNewProject(const QString& name, const QString& chosen) const
{
    if (chosen.isEmpty() || !folderHoldsOtherProject(chosen, name)) return chosen;
    const QString own = QDir(chosen).filePath(name);
    return folderHoldsOtherProject(own, name) ? QString() : own;
}

Project* ProjectManager::loadProject(const QString& filePath)
{
    Logger::logInfo(QString("[ProjectManager] Start loading project: %1").arg(filePath));
    ConfigBackup::RepairReport repair;
    // Runs before the file is opened, so what is parsed below is the content after any repair.
    ConfigBackup::checkAndRepair(filePath, &repair);
    const QString notice = ConfigBackup::describeRepair(QStringLiteral("工程文件"), filePath, repair);
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        Logger::logError(QString("[ProjectManager] Failed to open project file: %1").arg(filePath));
        m_lastError = QStringLiteral("无法打开项目文件: %1").arg(filePath);
        return nullptr;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        Logger::logError(QString("[ProjectManager] Project file format error: %1").arg(filePath));
        // The repair notice, when there is one, explains the broken file better than the generic
        // format error and replaces it.
        m_lastError = notice.isEmpty() ? QStringLiteral("项目文件格式错误: %1").arg(filePath) : notice;
        return nullptr;
    }
    const QJsonObject json = document.object();
    QString name = json.value("name").toString();
    // baseName() stops at the first dot: "a.project" gives "a", and "a.b.project" also gives "a".
    // A file called just ".project" gives an empty name, which the next check rejects.
    if (name.isEmpty()) name = QFileInfo(filePath).baseName();
    if (name.isEmpty()) {
        Logger::logError(QString("[ProjectManager] Project name is empty: %1").arg(filePath));
        m_lastError = QStringLiteral("项目名称为空: %1").arg(filePath);
        return nullptr;
    }
    if (refuseName(name, QStringLiteral("loadProject"))) return nullptr;
    QString folder = json.value("path").toString();
    // A folder stored in the file wins over the place the file was opened from; the latter is used
    // only when none is stored.
    if (folder.isEmpty()) folder = QFileInfo(filePath).absolutePath();
    // This can be checked only now, because the name comes from the file's contents and need not
    // match the file name.
    if (m_projects.contains(name)) {
        Logger::logWarning(QString("[ProjectManager] Project already exists: %1").arg(name));
        m_lastError = QStringLiteral("项目已存在: %1").arg(name);
        return nullptr;
    }
    auto* project = new Project(name, this);
    project->setProjectDir(folder);
    m_projects.insert(name, project);
    Logger::logInfo(QString("[ProjectManager] Created Project: %1").arg(name));
    if (m_workspace) m_workspace->addProject(project);
    // As when opening a workspace, a project whose data fails to load stays registered and is
    // returned; callers learn of it through the signal, not through a null result.
    if (!project->loadAllData()) emit projectLoadFailed(name, project->lastError());
    reportLoadNotice(notice);
    reportLoadNotice(project->takeLoadNotice());
    connectProjectSignals(project);
    emit projectAdded(name);
    emit projectListChanged();
    Logger::logInfo(QString("[ProjectManager] Project read: %1").arg(name));
    return project;
}

bool ProjectManager::deleteProject(const QString& name)
{
    Project* project = m_projects.value(name, nullptr);
    if (!project) return false;
    // Taken out of the map, the workspace and the UI maps before the delete, so no lookup can
    // return the project once it is destroyed.
    m_projects.remove(name);
    if (m_workspace) m_workspace->removeProject(name);
    // The two maps mirror each other, so both directions go together. The item is looked up before
    // its own entry is removed, as it is the key to the other map.
    if (m_projectToUIItem.contains(project)) {
        m_uiItemToProject.remove(m_projectToUIItem.value(project));
        m_projectToUIItem.remove(project);
    }
    const bool wasCurrent = m_currentProject == project;
    delete project;
    if (wasCurrent) {
        m_currentProject = nullptr;
        emit currentProjectChanged(QString());
    }
    emit projectRemoved(name);
    emit projectListChanged();
    return true;
}

// Replaces the project by a new object of the same name and folder, read from its file. Pointers
// to the old object are invalid afterwards; callers must go on with the returned one.
Project* ProjectManager::reloadProject(const QString& name)
{
    Project* old = m_projects.value(name, nullptr);
    if (!old) return nullptr;
    const QString folder = old->projectDir();
    const bool wasCurrent = old == m_currentProject;
    void* item = m_projectToUIItem.value(old, nullptr);
    // Given up first, because the file's contents and not the old object's edits are what the
    // reload should end with.
    old->giveUpUnsavedChanges();
    auto* project = new Project(name, this);
    project->setProjectDir(folder);
    // Inserting under an existing key swaps the pointer in place, so the name stays in the map
    // throughout.
    m_projects.insert(name, project);
    if (m_workspace) m_workspace->replaceProject(project);
    // The UI link is removed and not carried over to the new object. It has to be made again with
    // associateUIItemWithProject().
    m_projectToUIItem.remove(old);
    if (item) m_uiItemToProject.remove(item);
    // Moved to the new object before the old one is deleted, so the current project never points
    // at freed memory.
    if (wasCurrent) m_currentProject = project;
    delete old;
    connectProjectSignals(project);
    if (!project->loadAllData()) emit projectLoadFailed(name, project->lastError());
    reportLoadNotice(project->takeLoadNotice());
    Logger::logInfo(QString("[ProjectManager] Project reloaded from its file: %1").arg(project->projectFilePath()));
    emit projectListChanged();
    // The name is the same as before, but the object behind it is not, so listeners have to fetch
    // it again.
    if (wasCurrent) emit currentProjectChanged(name);
    return project;
}

void ProjectManager::deleteAllProjects()
{
    // The pointers are copied out and every container is emptied before the deletes, so code that
    // runs while the projects are destroyed finds no project here. Both signals go out even when
    // there was nothing to delete.
    const QList<Project*> projects = m_projects.values();
    m_projects.clear();
    m_currentProject = nullptr;
    m_uiItemToProject.clear();
    m_projectToUIItem.clear();
    qDeleteAll(projects);
    emit projectListChanged();
    emit currentProjectChanged(QString());
}

bool ProjectManager::setCurrentProject(const QString& name)
{
    Project* project = m_projects.value(name, nullptr);
    // False covers two cases, an unknown name and a project that is already current; in neither is
    // a signal sent.
    if (!project || project == m_currentProject) return false;
    m_currentProject = project;
    if (m_workspace) m_workspace->setCurrentProject(name);
    emit currentProjectChanged(name);
    return true;
}

bool ProjectManager::handleProjectSelection(const QString& name, void* item, const QList<QVariantMap>& watchVariables)
{
    if (name.isEmpty()) return false;
    // The watch list passed in belongs to the project being left, so it is stored and saved before
    // the switch. This also happens when the selection then turns out to lead nowhere.
    if (m_currentProject) {
        m_currentProject->setWatchVariables(watchVariables);
        m_currentProject->saveAllData();
        Logger::logDebug(QString("[ProjectManager] Saved current project data before switching: %1").arg(m_currentProject->name()));
    }
    Project* project = getProjectByUIItem(item);
    if (!project) project = m_projects.value(name, nullptr);
    if (!project) return false;
    // Selecting the project that is already current stops here: its watch list has been saved, but
    // it is not loaded again and the result is false.
    if (!setCurrentProject(name)) return false;
    // Runs after currentProjectChanged has been sent, so slots called directly by that signal see
    // the project as it was before this load.
    project->loadAllData();
    return true;
}

void ProjectManager::setProjectVariables(const QString& name, const QList<QVariantMap>& variables)
{
    if (Project* project = m_projects.value(name, nullptr)) project->initVariables(variables);
}

// Keeps the link one to one by removing the old partners of both sides first. If item 1 belongs to
// A and item 2 to B, linking item 1 to B drops A's entry and item 2's entry, leaving only item 1
// with B. The item pointer serves purely as a key and is never dereferenced here.
void ProjectManager::associateUIItemWithProject(void* item, Project* project)
{
    if (!item || !project) return;
    if (Project* previous = m_uiItemToProject.value(item, nullptr)) m_projectToUIItem.remove(previous);
    if (m_projectToUIItem.contains(project)) m_uiItemToProject.remove(m_projectToUIItem.value(project));
    m_uiItemToProject.insert(item, project);
    m_projectToUIItem.insert(project, item);
}
