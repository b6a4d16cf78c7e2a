// The Analysis menu's offline analysis windows: the analysis workbench, the
// side-by-side compare window and the dataset table view. Each is made on
// first use with this window as parent and the in-process analysis service
// (where the compared data sets live), then shown again on every use;
// closing one only hides it. They go before the service does.
#include "mainwindow/MainWindow.h"

#include "analysis/LocalAnalysisService.h"
#include "analysisengines/AnalysisSession.h"
#include "foundation/Logger.h"
#include "project/ProjectManager.h"
#include "workbench/AnalysisWorkbench.h"
#include "workbench/CompareWindow.h"
#include "workbench/DatasetTableView.h"

#include <QAction>
#include <QMenuBar>

#include <algorithm>

namespace {

QAction* menuEntry(const QMenuBar* bar, const char* text)
{
    const QList<QAction*> actions = bar->findChildren<QAction*>();
    const QString wanted = QString::fromUtf8(text);
    const auto it = std::find_if(actions.begin(), actions.end(), [&](const QAction* a) { return a->text() == wanted; });
    return it == actions.end() ? nullptr : *it;
}

void present(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

void MainWindow::connectWorkbenchCommands()
{
    const std::pair<const char*, void (MainWindow::*)()> entries[] = {
        {"打开分析工作台(&W)", &MainWindow::onOpenAnalysisWorkbench},
        {"并列对比窗口(&C)...", &MainWindow::onOpenCompareWindow},
        {"列表对比窗口(&L)...", &MainWindow::onOpenDatasetTableView},
    };
    for (const auto& [text, command] : entries)
        if (QAction* entry = menuEntry(menuBar(), text)) connect(entry, &QAction::triggered, this, command);
}

// The data sets being compared. Until the main window keeps an analysis
// session with its comparison sources, these are the data sets the
// in-process service holds, in the service's order.
QList<QString> MainWindow::comparisonSourcesForWindows() const
{
    return m_analysisSession ? m_analysisSession->comparisonSourceIds() : QList<QString>();
}

void MainWindow::showSchemeInItsWindow(bool table)
{
    QWidget* window = nullptr;
    if (table && m_datasetTableView) {
        m_datasetTableView->setComparisonSources(comparisonSourcesForWindows());
        window = m_datasetTableView;
    } else if (!table && m_compareWindow) {
        m_compareWindow->setComparisonSources(comparisonSourcesForWindows());
        window = m_compareWindow;
    }
    if (!window) return;
    window->show();
    window->raise();
}

void MainWindow::onOpenAnalysisWorkbench()
{
    if (!m_localAnalysisService) {
        logWarning(QStringLiteral("MainWindow::onOpenAnalysisWorkbench: analysis service unavailable"));
        return;
    }
    if (!m_analysisWorkbench) {
        m_analysisWorkbench = new AnalysisWorkbench(m_localAnalysisService, this);
        m_analysisWorkbench->setFileDialogFolder([] { return ProjectManager::instance()->fileDialogFolder(); });
        logInfo(QStringLiteral("MainWindow: AnalysisWorkbench created"));
    }
    present(m_analysisWorkbench);
}

void MainWindow::onOpenCompareWindow()
{
    if (!m_localAnalysisService) {
        logWarning(QStringLiteral("MainWindow::onOpenCompareWindow: analysis service unavailable"));
        return;
    }
    if (!m_compareWindow) {
        m_compareWindow = new CompareWindow(m_localAnalysisService, this);
        connect(m_compareWindow, &QObject::destroyed, this, [this] { m_compareWindow = nullptr; });
        logInfo(QStringLiteral("MainWindow: CompareWindow created"));
    }
    m_compareWindow->setComparisonSources(comparisonSourcesForWindows());
    present(m_compareWindow);
}

void MainWindow::onOpenDatasetTableView()
{
    if (!m_localAnalysisService) {
        logWarning(QStringLiteral("MainWindow::onOpenDatasetTableView: analysis service unavailable"));
        return;
    }
    if (!m_datasetTableView) {
        m_datasetTableView = new DatasetTableView(m_localAnalysisService, this);
        connect(m_datasetTableView, &QObject::destroyed, this, [this] { m_datasetTableView = nullptr; });
        logInfo(QStringLiteral("MainWindow: DatasetTableView created"));
    }
    m_datasetTableView->setComparisonSources(comparisonSourcesForWindows());
    present(m_datasetTableView);
}

void MainWindow::syncCompareWindowIfVisible()
{
    if (m_compareWindow && m_compareWindow->isVisible())
        m_compareWindow->setComparisonSources(comparisonSourcesForWindows());
}

void MainWindow::syncDatasetTableViewIfVisible()
{
    if (m_datasetTableView && m_datasetTableView->isVisible())
        m_datasetTableView->setComparisonSources(comparisonSourcesForWindows());
}

void MainWindow::deleteAnalysisWindows()
{
    delete m_analysisWorkbench;
    m_analysisWorkbench = nullptr;
    delete m_compareWindow; // its destroyed handler clears the pointer too
    m_compareWindow = nullptr;
    delete m_datasetTableView;
    m_datasetTableView = nullptr;
}
