#pragma once

// The main window over a temporary workspace with the project "P1", the
// modal windows it opens answered from a queue, its log, and its workspace
// switch caught before it starts a process or quits.
#include "ModalDriver.h"
#include "StoredTestSupport.h"
#include "TempProject.h"
#include "TestSupport.h"
#include "acquisition/ProjectBinding.h"
#include "data/XcpDataManager.h"
#include "explorer/DraggableTreeView.h"
#include "explorer/ResourceExplorer.h"
#include "mainwindow/MainWindow.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "theme/ThemeManager.h"
#include "waveform/WaveformWidget.h"
#include "workstate/WorkStateManager.h"
#include "xcp/ModeManager.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace commandtest {

// Projects made after this own real acquisition configurations, as in the program.
struct AcquisitionInstalled {
    AcquisitionInstalled() { AcquisitionProjectBinding::install(); }
};

// The entry of a top-level menu of the window, by their texts; null when missing.
inline QAction* menuEntry(MainWindow* window, const QString& menu, const QString& entry)
{
    for (QAction* top : window->menuBar()->actions()) {
        if (top->text() != menu || !top->menu()) continue;
        for (QAction* action : top->menu()->actions())
            if (action->text() == entry) return action;
    }
    return nullptr;
}

// The dark theme chosen in the window's 视图 menu as the user does; the
// light theme is set again when the object goes (the theme is the
// process's, the next test's too).
class DarkThemeFromMenu {
public:
    explicit DarkThemeFromMenu(MainWindow* window)
    {
        for (QAction* top : window->menuBar()->actions())
            if (top->text() == QStringLiteral("视图(&V)") && top->menu())
                for (QAction* action : top->menu()->findChildren<QAction*>())
                    if (action->text() == QStringLiteral("深色主题(&D)")) action->trigger();
    }
    ~DarkThemeFromMenu()
    {
        ThemeManager::instance()->setTheme(ThemeType::Light);
        qApp->setStyleSheet(ThemeManager::instance()->getStyleSheet());
    }
    DarkThemeFromMenu(const DarkThemeFromMenu&) = delete;
    DarkThemeFromMenu& operator=(const DarkThemeFromMenu&) = delete;
};

// Shows a data set of the project in the waveform view as the user does: a
// double click on its node in the tree, then waits until the view shows it.
inline void openDataNode(MainWindow* window, Project* project, const QString& dataId)
{
    ResourceExplorer* explorer = window->resourceExplorer();
    explorer->createDataNodes(project->name(), project->dataManager()->getAllData());
    QStandardItem* node = explorer->findDataItemById(explorer->findProjectItem(project->name()), dataId);
    ASSERT_NE(node, nullptr);
    DraggableTreeView* tree = explorer->treeView();
    for (QStandardItem* p = node->parent(); p; p = p->parent()) tree->expand(p->index());
    tree->scrollTo(node->index());
    const QPoint pos = tree->visualRect(node->index()).center();
    QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, pos);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, pos);
    ASSERT_TRUE(testsupport::waitFor([&] { return window->waveformWidget()->getCurrentMainDataId() == dataId; }));
}

struct StartedProcess {
    QString program;
    QStringList arguments;
};

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.ok());
        ModeManager::instance()->requestWaveformModeSwitch(WaveformMode::Scope);
    }
    void TearDown() override
    {
        window.reset();
        // Each test is a program of its own in a home of its own, but the
        // work state stays with the process once read: the next test's
        // window would restore the ranges and styles this one's stored for
        // its project "P1" and data set.
        delete WorkStateManager::instance();
        EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("; ").toStdString();
        EXPECT_TRUE(driver.idle()) << "answers left unused";
    }

    // The window, shown, with the workspace's projects in its selector.
    void open(bool autoMode = false)
    {
        window.reset();
        window = std::make_unique<MainWindow>(autoMode, QString());
        window->setProcessStarter([this](const QString& program, const QStringList& arguments) {
            started.append({program, arguments});
            return startSucceeds;
        });
        window->setQuitter([this] { ++quits; });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The workspace was opened before the window: its tree takes the projects now.
        for (Project* project : ProjectManager::instance()->allProjects())
            window->resourceExplorer()->addExistingProject(project);
        window->updateProjectComboBox();
    }
    QComboBox* selector() const { return window->projectComboBox(); }

    AcquisitionInstalled acquisitionInstalled;
    testsupport::TempProject temp{QStringLiteral("P1")};
    testsupport::ModalDriver driver;
    storedtest::LogLines log;
    std::unique_ptr<MainWindow> window;
    QList<StartedProcess> started;
    bool startSucceeds = true;
    int quits = 0;
};

} // namespace commandtest
