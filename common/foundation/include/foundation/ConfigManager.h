#pragma once

#include <QByteArray>
#include <QList>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

// The GUI's store for state that outlives a run but belongs to no workspace or
// project file: window and tree layout, current and recent workspaces and
// projects, log levels and two lists kept as JSON text. A thin typed facade
// over the settings scope "KeltaStudio"/"Config"; every call reads or writes
// the scope at once.
class ConfigManager {
public:
    static ConfigManager* instance();

    void save();
    void load();
    // The store's state after the last save: anything but NoError means
    // the values did not reach the file.
    QSettings::Status status() const { return m_settings.status(); }
    QString fileName() const { return m_settings.fileName(); }

    void saveMainWindowState(const QByteArray& state);
    QByteArray loadMainWindowState();
    void saveMainWindowGeometry(const QByteArray& geometry);
    QByteArray loadMainWindowGeometry();
    void saveSplitterState(const QString& name, const QByteArray& state);
    QByteArray loadSplitterState(const QString& name);
    void saveEditorCursorPosition(const QString& name, int value);
    int loadEditorCursorPosition(const QString& name);
    void saveTreeViewExpandedState(const QString& name, const QStringList& paths);
    QStringList loadTreeViewExpandedState(const QString& name);

    void saveCurrentProject(const QString& project);
    QString loadCurrentProject();
    void saveCurrentWorkspacePath(const QString& path);
    QString loadCurrentWorkspacePath();

    void saveRecentWorkspaces(const QStringList& paths);
    QStringList loadRecentWorkspaces();
    void addRecentWorkspace(const QString& path);
    void saveRecentProjects(const QStringList& paths);
    QStringList loadRecentProjects();
    void addRecentProject(const QString& path);

    void saveConsoleLogLevel(int level);
    int loadConsoleLogLevel();
    void saveFileLogLevel(int level);
    int loadFileLogLevel();

    QStringList loadElfVariableOrder(const QString& elfPath);

    void saveMultiVarConfig(const QList<QVariant>& records);
    QList<QVariant> loadMultiVarConfig();
    void saveProjects(const QList<QVariant>& records);
    QList<QVariant> loadProjects();

    static constexpr int MAX_RECENT_ENTRIES = 10;

private:
    ConfigManager();
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    static QStringList withRecentEntry(QStringList list, const QString& path);

    QSettings m_settings;
};
