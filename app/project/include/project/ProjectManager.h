#pragma once

#include "project/ProjectRecords.h"
#include "project/SerialDeviceConfig.h"
#include "foundation/UserFile.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QLockFile;
class Project;
class Workspace;
class XcpData;
class XcpMasterWrapper;

// The one owner of the open workspace, the loaded projects, the shared XCP
// session and the serial device connected through it. Reports what happened
// through signals and log lines; operations that can fail return a result and
// keep a user-facing lastError().
class ProjectManager : public QObject {
    Q_OBJECT
public:
    static ProjectManager* instance();
    ~ProjectManager() override;

    Workspace* currentWorkspace() const { return m_workspace; }
    QString currentWorkspacePath() const { return m_workspacePath; }
    bool isWorkspaceOpen() const { return m_workspace != nullptr; }
    Project* getProject(const QString& name) const { return m_projects.value(name, nullptr); }
    QList<Project*> allProjects() const { return m_projects.values(); }
    int projectCount() const { return m_projects.size(); }
    Project* currentProject() const { return m_currentProject; }
    QString currentProjectName() const;
    // The data set of that id in whichever project holds it (the current
    // project looked at first) and, in `owner`, that project; null when no
    // project holds it.
    XcpData* findData(const QString& dataId, Project** owner = nullptr) const;
    // Where file dialogs start and files without a chosen folder go: the
    // current project's folder, else the open workspace's folder, else the
    // user's home folder; never the folder the program was started from.
    QString fileDialogFolder() const;
    // A file name placed in that folder (an absolute path is kept as it is).
    QString inFileDialogFolder(const QString& fileName) const;
    XcpMasterWrapper* xcpMasterWrapper() const { return m_xcpMasterWrapper; }
    Project* getProjectByUIItem(void* item) const { return m_uiItemToProject.value(item, nullptr); }
    QString lastError() const { return m_lastError; }

    void addElfFile(const QString& path);
    void removeElfFile(const QString& path);
    void setElfVariableOrder(const QString& elfPath, const QStringList& order);
    QStringList elfFiles() const;
    bool containsElfFile(const QString& path) const;

    // The lock file beside a workspace file: while one instance of the
    // program has the workspace open, another is refused it (each would write
    // over the other's changes). A lock left by a program that is gone is
    // taken over.
    static QString lockFilePath(const QString& workspaceFile);

    // A new workspace written at `filePath`: a file there is replaced only
    // with the user's yes (`leave` confirmed); false with lastError (the
    // disk's reason) when it was not written.
    bool newWorkspace(const QString& name, const QString& filePath,
                      const userfile::Leave& leave = userfile::Leave::newFile());
    bool openWorkspace(const QString& filePath);
    bool saveWorkspace();
    // Saves the projects and writes the workspace to `filePath` with the
    // leave given (a file there is replaced only when the user said yes).
    // The window goes on with the new file only once it was written; else it
    // stays on the file it had, and later saves write there.
    bool saveWorkspaceAs(const QString& filePath, const userfile::Leave& leave);
    void closeWorkspace();

    Project* createProject(const QString& name, const QString& projectDir = QString());
    // The folder for a new project `name` made in the folder `chosen`: that
    // folder, unless another project already lives there (a project file of
    // another name, or a loaded project's folder), since the projects of one
    // folder share its data folder; then the folder named after the new
    // project inside it. Empty when that one is taken too. An empty choice
    // stays empty (the project's own default folder). Stored projects keep
    // the folders their files name.
    QString folderForNewProject(const QString& name, const QString& chosen) const;
    Project* loadProject(const QString& filePath);
    bool deleteProject(const QString& name);
    // Replaces the loaded project by what its file on disk holds now; the
    // object's own unsaved changes are given up. The new object, or null
    // when no project has that name.
    Project* reloadProject(const QString& name);
    void deleteAllProjects();
    bool setCurrentProject(const QString& name);
    bool handleProjectSelection(const QString& name, void* item, const QList<QVariantMap>& watchVariables);
    void setProjectVariables(const QString& name, const QList<QVariantMap>& variables);
    void associateUIItemWithProject(void* item, Project* project);

    // DAQ of a project through the shared session.
    bool startProjectDaq(const QString& name, void* owner);
    bool restartProjectDaq(const QString& name, void* owner);
    // What would refuse that start now, for a reason no answer of the user
    // changes; decided without changing anything, so that a caller can tell
    // the refusal before it asks the user to give anything up for the start.
    DaqStartRefusal daqStartRefusal(const QString& name, DaqStartKind kind) const;
    bool stopProjectDaq(const QString& name);
    // The project whose DAQ runs on the shared link; empty when none does.
    QString daqRunningProjectName() const;

    // The serial device of the one XCP link. A device counts as connected
    // only while the session's link is really up; connecting returns once the
    // attempt has started, and serialDeviceConnectionChanged(name, true)
    // follows when the target has answered.
    bool connectSerialDevice(const SerialDeviceConfig& config);
    bool disconnectSerialDevice(const QString& name);
    bool activateSerialDevice(const SerialDeviceConfig& config);
    QString currentSerialDevice() const { return m_connectedDeviceName; }
    bool isSerialDeviceConnected(const QString& name) const;
    bool stopTestConnection();

signals:
    void projectAdded(const QString& name);
    void projectRemoved(const QString& name);
    void projectListChanged();
    void currentProjectChanged(const QString& name);
    void projectXcpStateChanged(const QString& name, int state);
    void projectDaqStatusChanged(const QString& name, bool running);
    void workspaceOpened(const QString& filePath);
    void workspaceClosed();
    void workspaceSaved(const QString& filePath);
    void serialDeviceConnectionChanged(const QString& name, bool connected);
    void activeDeviceChanged(const QString& name);
    // A project's file exists but could be neither read nor restored; the
    // project stays listed and its file is never written over.
    void projectLoadFailed(const QString& name, const QString& message);
    // A workspace or project file held a mistake: what it was (line and
    // column), what was loaded instead and where the user's text was kept,
    // or that the file was left as it is.
    void fileRepairReported(const QString& message);
    // A change or save of a loaded project was not written to its file:
    // `message` says why, naming the file (a file changed or gone on disk
    // is not written over).
    void projectSaveFailed(const QString& name, const QString& message);
    // A project's save went through after failed ones.
    void projectSaveRecovered(const QString& name);

private slots:
    void onProjectXcpStateChanged(int state);
    void onProjectDaqStatusChanged(bool running);

private:
    ProjectManager();
    void connectWorkspaceSignals(Workspace* workspace);
    void connectProjectSignals(Project* project);
    bool refuseName(const QString& name, const QString& operation);
    // Takes the lock of the workspace file; false, with lastError naming the
    // instance that holds it, when another one has it open.
    bool lockWorkspace(const QString& filePath, std::unique_ptr<QLockFile>* lock);
    void reportLoadNotice(const QString& notice);
    bool folderHoldsOtherProject(const QString& folder, const QString& name) const;
    QString defaultWorkspacePath() const;
    QString projectFolderFor(const QString& name, const QString& storedPath) const;
    void onSessionLinkChanged();
    void setDeviceConnected(bool connected);
    Project* projectForDaq(const QString& name, DaqStartKind kind) const;

    static ProjectManager* m_instance;
    Workspace* m_workspace = nullptr;
    QString m_workspacePath;
    QMap<QString, Project*> m_projects;
    Project* m_currentProject = nullptr;
    QMap<void*, Project*> m_uiItemToProject;
    QMap<Project*, void*> m_projectToUIItem;
    XcpMasterWrapper* m_xcpMasterWrapper = nullptr;
    QString m_connectedDeviceName;
    bool m_deviceConnected = false;
    bool m_connectPending = false; // an attempt for m_connectedDeviceName has started
    QString m_lastError;
    std::unique_ptr<QLockFile> m_workspaceLock;
};
