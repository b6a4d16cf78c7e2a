/*
 * Builds a workspace and a project inside a temporary folder. The constructor redirects the home,
 * data and settings paths before it asks for the ProjectManager singleton, so a manager first
 * created there finds the temporary ones; the destructor deletes the manager before it restores
 * the variables. Data sets are saved through the project made here, which stays null when the
 * workspace cannot be created.
 */
#include "TempProject.h"

#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "project/Project.h"
#include "project/ProjectManager.h"

#include <QDir>
#include <QSettings>

namespace testsupport {

TempProject::TempProject(const QString& projectName)
    : m_savedHome(qgetenv("HOME")), m_savedXdgData(qgetenv("XDG_DATA_HOME"))
{
    QDir().mkpath(home());
    QDir().mkpath(m_dir.filePath(QStringLiteral("xdg-data")));
    qputenv("HOME", home().toUtf8());
    qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("xdg-data")).toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("config")));
    QDir().mkpath(m_dir.filePath(QStringLiteral("ws")));
    ProjectManager* manager = ProjectManager::instance();
    if (!manager->newWorkspace(QStringLiteral("ws"), m_dir.filePath(QStringLiteral("ws/ws.workspace")))) return;
    m_project = manager->createProject(projectName, m_dir.filePath(projectName));
    if (m_project) manager->setCurrentProject(projectName);
}

TempProject::~TempProject()
{
    delete ProjectManager::instance();
    qputenv("HOME", m_savedHome);
    // qgetenv gives an empty array for an unset variable too, so an empty value is put back as
    // unset.
    if (m_savedXdgData.isEmpty()) qunsetenv("XDG_DATA_HOME");
    else qputenv("XDG_DATA_HOME", m_savedXdgData);
}

QString TempProject::dataDir() const
{
    return m_project ? m_project->projectDir() + QStringLiteral("/Data") : QString();
}

bool TempProject::addSavedDataSet(XcpData* data)
{
    const QString fileName = data->id() + QStringLiteral(".xcpdata");
    data->analysisConfig();
    QDir().mkpath(dataDir());
    data->setFilePath(dataDir() + QLatin1Char('/') + fileName);
    // Leaving here keeps a data set whose file was not written out of both the data manager and
    // the project's nodes.
    if (!data->save()) return false;
    m_project->dataManager()->addData(data);
    m_project->addDataNode(data->id(), data->name(), fileName);
    return true;
}

QString TempProject::home() const { return m_dir.filePath(QStringLiteral("home")); }

QString TempProject::trashFilesDir() const { return m_dir.filePath(QStringLiteral("xdg-data/Trash/files")); }

Project* TempProject::addProject(const QString& name)
{
    return ProjectManager::instance()->createProject(name, m_dir.filePath(name));
}

} // namespace testsupport
