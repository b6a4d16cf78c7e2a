#pragma once

#include "ShellTestSupport.h"
#include "mainwindow/MainWindow.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "theme/ThemeManager.h"
#include "xcp/ModeManager.h"

#include <QDir>
#include <QFileInfo>

namespace shelltest {

// Each main-window test starts from empty settings, no open workspace, the
// light theme and the Scope mode, in a folder of its own (what the window
// makes without a workspace goes below the current folder).
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedCurrent = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        clearSettings();
        ProjectManager::instance()->closeWorkspace();
        ThemeManager::instance()->setTheme(ThemeType::Light);
        ModeManager::instance()->requestWaveformModeSwitch(WaveformMode::Scope);
    }
    void TearDown() override
    {
        cancelModalWatches();
        ProjectManager::instance()->closeWorkspace();
        delete ProjectManager::instance(); // no project of this test is met by the next one
        ThemeManager::instance()->setTheme(ThemeType::Light);
        QDir::setCurrent(m_savedCurrent);
    }

    // A saved workspace file in the test's folder; nothing stays open.
    QString makeWorkspace(const QString& name)
    {
        const QString path = m_dir.filePath(name + QStringLiteral("/") + name + QStringLiteral(".workspace"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(ProjectManager::instance()->newWorkspace(name, path));
        ProjectManager::instance()->closeWorkspace();
        return path;
    }

    // The same with one project that keeps the given watch list.
    QString makeWorkspaceWithProject(const QString& name, const QString& projectName,
                                     const QList<QVariantMap>& watchVariables)
    {
        const QString path = m_dir.filePath(name + QStringLiteral("/") + name + QStringLiteral(".workspace"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        ProjectManager* manager = ProjectManager::instance();
        EXPECT_TRUE(manager->newWorkspace(name, path));
        Project* project = manager->createProject(projectName, QFileInfo(path).absolutePath() + "/" + projectName);
        EXPECT_NE(project, nullptr);
        if (project) project->setWatchVariables(watchVariables);
        EXPECT_TRUE(manager->saveWorkspace());
        manager->closeWorkspace();
        return path;
    }

    QTemporaryDir m_dir;
    QString m_savedCurrent;
};

} // namespace shelltest
