#pragma once

#include "foundation/UserFile.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class Project;

// The user's unit of work: its projects (not owned), the ELF and A2L files
// they share, the serial devices and the state of the resource tree and the
// views, read and written as one JSON workspace file. Any change marks the
// workspace unsaved; a save writes every project first, then the file.
//
// The file is the program's own document: it is written only with the leave
// of the file as read or last written here, so a workspace file changed on
// disk since (another program, the user) is never written over, and a new
// path takes no file that is there unless the user said yes.
class Workspace : public QObject {
    Q_OBJECT
public:
    explicit Workspace(QObject* parent = nullptr);

    QString name() const { return m_name; }
    QString filePath() const { return m_filePath; }
    QString workspaceDir() const { return m_workspaceDir; }
    bool isSaved() const { return m_saved; }
    QList<Project*> projects() const { return m_projects.values(); }
    Project* getProject(const QString& name) const { return m_projects.value(name, nullptr); }
    QString currentProject() const { return m_currentProject; }
    QStringList elfFiles() const { return m_elfFiles; }
    bool containsElfFile(const QString& path) const { return m_elfFiles.contains(path); }
    QStringList elfVariableOrder(const QString& elfPath) const { return m_elfVariableOrders.value(elfPath); }
    QStringList a2lFiles() const { return m_a2lFiles; }
    QList<QVariantMap> targetMachineConfigs() const { return m_deviceConfigs; }
    QString activeDeviceName() const { return m_activeDeviceName; }
    QStringList expandedNodes() const { return m_expandedNodes; }
    QString lastImportPath() const { return m_lastImportPath; }
    QString lastWaveformMode() const { return m_lastWaveformMode; }
    // Projects of the last save that could not be saved (their names).
    QStringList lastSaveFailures() const { return m_saveFailures; }

    void setName(const QString& name);
    // A new path for the file, with the leave for writing there (by default
    // none to replace a file that is there). The same path keeps its leave.
    void setFilePath(const QString& path, const userfile::Leave& leave = userfile::Leave::newFile());
    // The leave the next write of the file has.
    userfile::Leave fileLeave() const { return m_fileLeave; }
    // The disk's answer to the last write of the file.
    const userfile::Result& lastWrite() const { return m_lastWrite; }
    bool addProject(Project* project);
    bool removeProject(const QString& name);
    // Puts another object in the place of the project of its name (a
    // project read again from its file); no change to the workspace.
    bool replaceProject(Project* project);
    bool setCurrentProject(const QString& name);
    void addElfFile(const QString& path);
    void removeElfFile(const QString& path);
    void setElfVariableOrder(const QString& elfPath, const QStringList& order);
    void setTargetMachineConfigs(const QList<QVariantMap>& configs);
    void setActiveDeviceName(const QString& name);
    void setExpandedNodes(const QStringList& nodes);
    void setLastImportPath(const QString& path);
    void setLastWaveformMode(const QString& mode);

    // Saves every project, then writes the workspace file crash-safely. True
    // only when the file and every project were written; the file is written
    // even when a project was not.
    bool save();
    // Writes the workspace file alone (its projects' list, devices, state),
    // not the projects' own files.
    bool writeFile();
    // Reads a workspace file (restored from its backup first when damaged);
    // false, with the workspace unchanged, when it is unreadable or not a JSON object.
    bool load(const QString& path);
    // What the last load found wrong with the file and did about it, for the
    // user; empty when it was sound. Handed out once.
    QString takeLoadNotice();
    void ensureResourceDirectoriesExist();

    // The base name of a workspace file (its name up to the first dot).
    static QString baseNameOf(const QString& path);
    // A name the file can carry: not empty, no NUL, unchanged through UTF-8.
    static bool isUsableName(const QString& name);

signals:
    void projectAdded(const QString& name);
    void projectRemoved(const QString& name);
    void currentProjectChanged(const QString& name);
    void workspaceSaved();
    void workspaceLoaded();
    void elfFileAdded(const QString& path);
    void elfFileRemoved(const QString& path);
    void elfFilesChanged();

private:
    void changed() { m_saved = false; }
    QString projectEntryPath(const Project* project) const;

    QString m_name;
    QString m_filePath;
    QString m_workspaceDir;
    QMap<QString, Project*> m_projects;
    QString m_currentProject;
    bool m_saved = true;
    QStringList m_elfFiles;
    QMap<QString, QStringList> m_elfVariableOrders;
    QMap<QString, QVariantList> m_userAddedElfVariables;
    QStringList m_a2lFiles;
    QList<QVariantMap> m_deviceConfigs;
    QString m_activeDeviceName;
    QStringList m_expandedNodes;
    QString m_lastImportPath;
    QString m_lastWaveformMode;
    QStringList m_saveFailures;
    QString m_loadNotice;
    userfile::Leave m_fileLeave = userfile::Leave::newFile();
    userfile::Result m_lastWrite;
    bool m_backedUp = false; // the file as read was kept as a time-stamped backup
};
