// The main window's connections as one table, each named by what it does and
// checked to be made from its sender's signal to its receiver's own handler;
// and the connections no other test drives, driven here through the window's
// own controls, tree menus and components, with what the user sees checked:
// the recent projects following the project list, the tree's watch node
// following the watch list, the configuration nodes' clicks and edits, the
// waveform mode switch, and a project switch refreshing every window that
// shows project content.
#include "MainWindowCommandSupport.h"
#include "TestSupport.h"
#include "TreeClick.h"
#include "a2l/A2LCompuMethodEngine.h"
#include "a2l/A2LDataConverter.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "analysisengines/AnalysisSession.h"
#include "analysisui/AnalysisOverviewPanel.h"
#include "analysisui/ComparisonSchemePanel.h"
#include "configdialogs/ConfigDetailDialog.h"
#include "data/DataService.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "explorer/DraggableTreeView.h"
#include "explorer/NodeType.h"
#include "explorer/NodeTypeHelper.h"
#include "foundation/ConfigManager.h"
#include "foundation/Logger.h"
#include "mainwindow/ModeSwitchWidget.h"
#include "output/OutputWindow.h"
#include "panels/CoordinateWindow.h"
#include "panels/DetailWindow.h"
#include "panels/ErrorThresholdPanel.h"
#include "panels/MultiVarParamWindow.h"
#include "panels/StatisticsPanel.h"
#include "recorder/PoweronRecorderWindow.h"
#include "recorder/RecorderManager.h"
#include "recorder/RecorderWindow.h"
#include "watch/WatchWindow.h"
#include "waveform/WaveformWidget.h"
#include "xcp/XcpMasterWrapper.h"

#include <QDockWidget>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTextEdit>

#include <functional>
#include <vector>

using commandtest::CommandTest;

// Every connection the window makes between its components and the managers,
// named by what it does, with its exact sender, signal, receiver and handler.
// Cutting a connection with exactly these four ends succeeds only when that
// connection was made; another handler of the same signal and receiver does
// not stand in for it.
struct MainWindowWiringCheck {
    // One row of the table: a sentence for the reader and a closure that takes the connection
    // down. Checking and breaking are the same act here, since Qt can report that a connection
    // existed only by cutting it.
    struct Wire {
        // Serves both as the trace text of a failure and as the row's key, so two rows must not
        // share a wording, even when they describe related connections.
        const char* what;
        // Returns true when a matching connection was there and is now gone. A second call for the
        // same row therefore returns false, and the window it was run on is no longer wired as it
        // was.
        std::function<bool(MainWindow*)> cut;
    };

    // The ends are passed as functions of the window rather than as objects, so the table can be
    // built without a window and each component is looked up only when its row is cut. Signal and
    // Slot are deduced from plain expressions such as &V::dataLoaded, so an overloaded signal or
    // handler cannot be named here without a cast to pick one.
    template <class Sender, class Signal, class Receiver, class Slot>
    static Wire wire(const char* what, Sender* (*sender)(MainWindow*), Signal signal, Receiver* (*receiver)(MainWindow*),
                     Slot slot)
    {
        // Captures by value, because the parameters of wire() are gone when the closure runs.
        // QObject::disconnect matches the exact member function, so a connection made to a lambda
        // that calls the handler is not found and the row returns false. A null sender or receiver
        // also gives false, with a Qt warning, so a component that was never created shows up as a
        // connection not made.
        return {what, [=](MainWindow* w) { return QObject::disconnect(sender(w), signal, receiver(w), slot); }};
    }

    // Returns its argument, so that the window itself can stand as a receiver in the same form as
    // its components.
    static MainWindow* window(MainWindow* w) { return w; }
    // This and the accessors after it read the window's members directly at the time of the cut.
    // Renaming one of those members or changing its type stops the table from compiling instead of
    // dropping a row silently.
    static WaveformWidget* view(MainWindow* w) { return w->m_waveformWidget; }
    static MultiVarParamWindow* table(MainWindow* w) { return w->m_multiVarWindow; }
    static CoordinateWindow* rulers(MainWindow* w) { return w->m_coordinateWindow; }
    static StatisticsPanel* statistics(MainWindow* w) { return w->m_statisticsPanel; }
    static ErrorThresholdPanel* thresholds(MainWindow* w) { return w->m_errorThresholdPanel; }
    static DetailWindow* detail(MainWindow* w) { return w->m_detailWindow; }
    static ResourceExplorer* tree(MainWindow* w) { return w->m_resourceExplorer; }
    static OutputWindow* output(MainWindow* w) { return w->m_outputWindow; }
    static WatchWindow* watch(MainWindow* w) { return w->m_watchWindow; }
    static RecorderWindow* recorder(MainWindow* w) { return w->m_recorderWindow; }
    static RecorderManager* recorderControl(MainWindow* w) { return w->m_recorderManager; }
    static PoweronRecorderWindow* poweron(MainWindow* w) { return w->m_poweronRecorderWindow; }
    static ModeSwitchWidget* modeSwitch(MainWindow* w) { return w->m_modeSwitchWidget; }
    static AnalysisOverviewPanel* overview(MainWindow* w) { return w->m_analysisOverviewPanel; }
    static ComparisonSchemePanel* schemes(MainWindow* w) { return w->m_comparisonSchemePanel; }
    static AnalysisSession* session(MainWindow* w) { return w->m_analysisSession; }
    // The log, the project manager, the mode manager and the link are reached through singletons.
    // They take the unused window parameter only to fit the function pointer type that wire()
    // expects.
    static Logger* logger(MainWindow*) { return Logger::instance(); }
    static ProjectManager* projects(MainWindow*) { return ProjectManager::instance(); }
    static ModeManager* modes(MainWindow*) { return ModeManager::instance(); }
    // The link belongs to the project manager, so it can be null; the test that runs the table
    // asserts it first.
    static XcpMasterWrapper* link(MainWindow*) { return ProjectManager::instance()->xcpMasterWrapper(); }

    // Builds the whole table afresh on every call, without touching a window. A connection added
    // to the window is checked only once it has a row here, and one whose handler is renamed or
    // moved to another receiver needs its row changed with it.
    static std::vector<Wire> wires()
    {
        using W = MainWindow;
        using T = ResourceExplorer;
        using V = WaveformWidget;
        // Several rows share a signal and a receiver and differ only in the handler: dataLoaded
        // goes to feedQuickLocate, onDataLoadedRestoreWorkState and onMainDataShown, all on the
        // window. Each needs its own row, because cutting one leaves the other two in place. Two
        // rows with the same four ends would not work: the first cut takes the connection away and
        // the second finds nothing.
        return {
            wire("the program's log lines reach the output panel", logger, &Logger::messageLogged, output,
                 &OutputWindow::onMessageLogged),

            // The view, the ruler panel, the variable table and the analysis panels.
            wire("the rulers' coordinates reach the ruler panel", view, &V::coordinateChanged, rulers,
                 &CoordinateWindow::updateCoordinates),
            wire("the rulers' readings reach the ruler panel", view, &V::rulerCalculationsChanged, rulers,
                 &CoordinateWindow::updateRulerCalculations),
            wire("the view's channels are listed in the ruler panel", view, &V::waveformVariablesUpdated, rulers,
                 &CoordinateWindow::setVariables),
            wire("the rulers' readings reach the variable table's rows", view, &V::rulerCalculationsChanged, table,
                 &MultiVarParamWindow::updateRulerCalculations),
            wire("the statistics are taken between the rulers", view, &V::rulerCalculationsChanged, window,
                 &W::updateStatisticsRulerRange),
            wire("the view's channels are listed in the statistics panel", view, &V::waveformVariablesUpdated,
                 statistics, &StatisticsPanel::refreshChannelList),
            wire("the view's channels are listed in the threshold panel", view, &V::waveformVariablesUpdated,
                 thresholds, &ErrorThresholdPanel::refreshChannelList),
            wire("a row's check box shows or hides its curve", table, &MultiVarParamWindow::variableSelectionChanged,
                 window, &W::onVariableTableSelectionChanged),
            wire("a row's colour recolours its curve", table, &MultiVarParamWindow::variableColorChanged, view,
                 &V::updateWaveformColor),
            wire("the view keeps a row's colour for its channel", table, &MultiVarParamWindow::variableColorChanged,
                 view, &V::onVariableColorChanged),
            wire("a variable chosen in the ruler panel is chosen in the table", rulers,
                 &CoordinateWindow::variableSelectionChanged, table, &MultiVarParamWindow::variableSelected),
            wire("a variable chosen in the table is chosen in the ruler panel", table,
                 &MultiVarParamWindow::variableSelected, rulers, &CoordinateWindow::setCurrentVariable),
            wire("the view's detail request opens the detail window", view, &V::viewDetailRequested, window,
                 &W::onViewDetailRequested),
            wire("the detail window closes on its own request", detail, &DetailWindow::closeRequested, window,
                 &W::onDetailWindowCloseRequested),
            wire("the detail window's segment is saved by the view", detail, &DetailWindow::saveDataRequested, view,
                 &V::onDetailSaveAnnotationSegmentRequested),
            wire("the quick locate bar follows the view's time range", view, &V::xAxisRangeChanged, window,
                 &W::onWaveformXAxisRangeChanged),
            wire("a loaded data set gives the quick locate bar its totals", view, &V::dataLoaded, window,
                 &W::feedQuickLocate),
            wire("a main data set gets its saved work state back", view, &V::dataLoaded, window,
                 &W::onDataLoadedRestoreWorkState),
            wire("a main data set shows the analysis docks and names itself in the title", view, &V::dataLoaded,
                 window, &W::onMainDataShown),
            wire("the title names no data set once the view lets go of it", view, &V::mainDataIdChanged, window,
                 &W::updateWindowTitleWithData),
            wire("the view's own save request saves what it shows", view, &V::saveDataRequested, view,
                 &V::onSaveDataRequested),
            wire("a segment removed in the view leaves the tree", view, &V::annotationSegmentRemoved, tree,
                 &T::removeAnnotationSegmentNode),

            // The tree's stored data.
            wire("a data set or segment opened from the tree is shown", tree, &T::loadDataRequested, window,
                 &W::onLoadDataRequestedUnified),
            wire("the tree asks which configuration describes a stored data set", tree, &T::setConfigForDataRequested,
                 window, &W::onSetConfigForDataRequested),
            wire("a data set deleted in the tree leaves the view", tree, &T::deleteDataRequested, view,
                 &V::onDeleteDataRequested),
            wire("data sets deleted together in the tree leave the view", tree, &T::deleteDataBatchRequested, view,
                 &V::onDeleteDataBatchRequested),
            wire("a segment deleted in the tree leaves the view", tree, &T::deleteAnnotationSegmentRequested, view,
                 &V::onDeleteAnnotationSegmentRequested),
            wire("external data opened from the tree becomes the main waveform", tree, &T::loadExternalDataRequested,
                 window, &W::onLoadExternalData),
            wire("external data is overlaid from the tree", tree, &T::overlayExternalDataRequested, window,
                 &W::onOverlayExternalData),
            wire("external data replaces the shown sources from the tree", tree, &T::replaceExternalDataRequested,
                 window, &W::onReplaceExternalData),
            wire("closed external data leaves the comparison sources, the service and the project", tree, &T::closeExternalDataRequested, window,
                 &W::onCloseExternalData),
            wire("a project data set is overlaid from the tree", tree, &T::overlayProjectDataRequested, window,
                 &W::onOverlayProjectData),
            wire("a project data set replaces the shown sources from the tree", tree,
                 &T::replaceProjectDataRequested, window, &W::onReplaceProjectData),
            wire("a data set renamed in the tree goes by its new name where it is shown", tree, &T::dataSetRenamed,
                 window, &W::onDataSetRenamed),

            // The tree's files, projects and devices.
            wire("an opened ELF file's symbols reach the window", tree, &T::elfFileOpened, window, &W::onElfFileOpened),
            wire("a variable of the tree joins the watch list", tree, &T::variableAddedToWatch, window,
                 &W::onVariableAddedToWatch),
            wire("the project selector follows the tree's projects", tree, &T::projectListChanged, window,
                 &W::updateProjectComboBox),
            wire("a project's start entry selects it and starts its DAQ", tree, &T::startDaqRequested, window,
                 &W::onTreeStartDaq),
            wire("a project's stop entry selects it and stops its DAQ", tree, &T::stopDaqRequested, window,
                 &W::onTreeStopDaq),
            wire("a project's restart entry selects it and restarts its DAQ", tree, &T::restartDaqRequested, window,
                 &W::onTreeRestartDaq),
            wire("a device node made active is activated and kept in the session", tree, &T::activeDeviceChanged,
                 window, &W::onDeviceNodeActivated),

            // Acquisition configurations and data-analysis configurations in the tree.
            wire("a Scope configuration is activated", tree, &T::scopeConfigActivated, window,
                 &W::onScopeConfigActivated),
            wire("a Recorder configuration is activated", tree, &T::recorderConfigActivated, window,
                 &W::onRecorderConfigActivated),
            wire("a Power-on Recorder configuration is activated", tree, &T::poweronRecorderConfigActivated, window,
                 &W::onPoweronRecorderConfigActivated),
            wire("a clicked Scope configuration is named", tree, &T::scopeConfigSelected, window,
                 &W::onScopeConfigSelected),
            wire("a clicked Recorder configuration is named", tree, &T::recorderConfigSelected, window,
                 &W::onRecorderConfigSelected),
            wire("a clicked Power-on Recorder configuration is named", tree, &T::poweronRecorderConfigSelected, window,
                 &W::onPoweronRecorderConfigSelected),
            wire("an edited Scope configuration reaches the table and the view", tree, &T::scopeConfigUpdated, window,
                 &W::onScopeConfigUpdated),
            wire("an edited Recorder configuration reaches its mode", tree, &T::recorderConfigUpdated, window,
                 &W::onRecorderConfigUpdated),
            wire("an edited Recorder configuration is shown again in the recorder window", tree,
                 &T::recorderConfigUpdated, window, &W::rebindRecorderWindow),
            wire("an edited Power-on Recorder configuration reaches its window", tree, &T::poweronRecorderConfigUpdated,
                 window, &W::onPoweronRecorderConfigUpdated),
            wire("a data-analysis configuration is created", tree, &T::createDataAnalysisConfigRequested, window,
                 &W::onCreateDataAnalysisConfig),
            wire("a data-analysis configuration is edited", tree, &T::editDataAnalysisConfigRequested, window,
                 &W::onEditDataAnalysisConfig),
            wire("a data-analysis configuration is applied", tree, &T::applyDataAnalysisConfigRequested, window,
                 &W::onApplyDataAnalysisConfig),
            wire("a data-analysis configuration is deleted", tree, &T::deleteDataAnalysisConfigRequested, window,
                 &W::onDeleteDataAnalysisConfig),
            wire("a comparison configuration is run", tree, &T::compareDataAnalysisConfigRequested, window,
                 &W::onCompareDataAnalysisConfig),
            wire("a data-analysis configuration is exported", tree, &T::exportDataAnalysisConfigRequested, window,
                 &W::onExportDataAnalysisConfig),
            wire("a data-analysis configuration is imported", tree, &T::importDataAnalysisConfigRequested, window,
                 &W::onImportDataAnalysisConfig),

            // The overview and the comparison schemes.
            wire("the overview's edit button edits the current project's configuration", overview,
                 &AnalysisOverviewPanel::editConfigRequested, window, &W::editAnalysisConfigOfCurrentProject),
            wire("the overview's apply button applies the current project's configuration", overview,
                 &AnalysisOverviewPanel::applyConfigRequested, window, &W::applyAnalysisConfigOfCurrentProject),
            wire("a saved comparison scheme is loaded", schemes, &ComparisonSchemePanel::loadComparisonConfigRequested,
                 window, &W::onLoadComparisonConfig),
            wire("the comparison is saved as a scheme", schemes, &ComparisonSchemePanel::saveComparisonAsConfigRequested,
                 window, &W::onSaveComparisonAsConfig),
            wire("a comparison scheme is deleted", schemes, &ComparisonSchemePanel::deleteComparisonConfigRequested,
                 window, &W::onDeleteComparisonConfig),
            wire("the overview names the main data set on display", session, &AnalysisSession::mainDataChanged, window,
                 &W::refreshAnalysisOverview),
            wire("the scheme list follows the current project", projects, &ProjectManager::currentProjectChanged,
                 window, &W::onComparisonProjectChanged),
            wire("a deleted project's data sets leave the comparison", projects, &ProjectManager::projectListChanged,
                 window, &W::dropSourcesOfGoneData),
            wire("a data set removed from its project leaves the comparison", view, &WaveformWidget::dataSetRemoved,
                 window, &W::dropSourcesOfGoneData),

            // The recorders.
            wire("the tree opens the recorder window", tree, &T::openRecorderWindowRequested, window,
                 &W::showRecorderDock),
            wire("the recorder window starts a recording", recorder, &RecorderWindow::startRecordingRequested, window,
                 &W::onStartRecordingRequested),
            wire("the recorder window stops a recording", recorder, &RecorderWindow::stopRecordingRequested, window,
                 &W::onStopRecordingRequested),
            wire("the recorder window triggers the target", recorder, &RecorderWindow::triggerRecordingRequested,
                 window, &W::onTriggerRecordingRequested),
            wire("a recording is previewed", recorder, &RecorderWindow::previewDataRequested, window,
                 &W::onPreviewRecorderData),
            wire("a recording is saved into the project", recorder, &RecorderWindow::saveDataRequested, window,
                 &W::onSaveRecorderData),
            wire("a recording is deleted", recorder, &RecorderWindow::deleteDataRequested, window,
                 &W::onDeleteRecorderData),
            wire("recordings are deleted together", recorder, &RecorderWindow::deleteDataListRequested, window,
                 &W::onDeleteRecorderDataList),
            wire("the recorder's buffer duration is kept", recorder, &RecorderWindow::bufferDurationChanged, window,
                 &W::onRecorderBufferDurationChanged),
            wire("the tree opens a project's power-on recorder", tree, &T::openPoweronRecorderWindowRequested, window,
                 &W::openPoweronRecorder),
            wire("a power-on record is shown as a waveform", poweron, &PoweronRecorderWindow::analysisRequested, window,
                 &W::onPoweronAnalysisRequested),
            wire("a power-on record is saved into the project", poweron, &PoweronRecorderWindow::saveDataRequested,
                 window, &W::onPoweronSaveRequested),
            wire("a deleted Recorder configuration leaves the recorder window", tree, &T::recorderConfigDeleted, window,
                 &W::onRecorderConfigDeleted),
            wire("a deleted or edited trigger condition is named anew in the recorder window", tree,
                 &T::triggersChanged, window, &W::onProjectTriggersChanged),
            wire("a deleted Power-on Recorder configuration leaves its window", tree,
                 &T::poweronRecorderConfigDeleted, window, &W::onPoweronRecorderConfigDeleted),
            wire("a deleted recording's preview leaves the project and the view", recorder,
                 &RecorderWindow::recordingDeleted, window, &W::onRecordingDeleted),

            // The workspace, the projects and the watch list.
            wire("an opened workspace becomes the current and most recent one", projects,
                 &ProjectManager::workspaceOpened, window, &W::onWorkspaceOpened),
            wire("the recent projects follow the loaded projects", projects, &ProjectManager::projectListChanged,
                 window, &W::updateRecentProjectsMenu),
            wire("the service's data folders follow the loaded projects", projects, &ProjectManager::projectListChanged,
                 window, &W::updateAnalysisDataFolders),
            wire("a project that cannot be loaded is named in the log", projects, &ProjectManager::projectLoadFailed,
                 window, &W::onProjectLoadFailed),
            wire("the newly active device is named in the log", projects, &ProjectManager::activeDeviceChanged, window,
                 &W::logActiveDeviceChange),
            wire("a disconnected device shows in the status bar", projects,
                 &ProjectManager::serialDeviceConnectionChanged, window, &W::onSerialDeviceConnectionChanged),
            wire("the tree's watch node is emptied with the watch list", watch, &WatchWindow::allVariablesCleared,
                 window, &W::onAllWatchVariablesCleared),
            wire("the tree's watch node follows the watch list", watch, &WatchWindow::variablesChanged, window,
                 &W::onWatchVariablesChanged),

            // The waveform mode.
            wire("a completed mode switch shows the mode's docks", modes, &ModeManager::waveformModeChanged, window,
                 &W::onWaveformModeChanged),
            wire("a refused mode switch is named in the log", modes, &ModeManager::waveformModeSwitchFailed, window,
                 &W::onWaveformModeSwitchFailed),
            wire("the tool bar's mode buttons ask for a switch", modeSwitch,
                 &ModeSwitchWidget::waveformModeSwitchRequested, window, &W::onWaveformModeSwitchRequested),

            // The XCP link.
            wire("the window follows every state of the link", link, &XcpMasterWrapper::xcpStateChanged, window,
                 &W::onXcpStateChanged),
            wire("an armed quasi-online run starts when DAQ runs", link, &XcpMasterWrapper::xcpStateChanged, window,
                 &W::onXcpStateForQuasiOnline),
            wire("a lost link is reported", link, &XcpMasterWrapper::connectionLost, window, &W::onConnectionLost),
            wire("a failed connection is reported", link, &XcpMasterWrapper::connectFailed, window,
                 &W::onConnectFailed),
            wire("a DAQ set-up that failed ends the view's run", link, &XcpMasterWrapper::daqSetupFailed,
                 window, &W::onDaqSetupFailed),
            wire("a DAQ set-up failure is told with its reason once known", link,
                 &XcpMasterWrapper::daqSetupFailureTold, window, &W::onDaqSetupFailureTold),
            wire("a connection whose stop of the target's DAQ was not confirmed is told", link,
                 &XcpMasterWrapper::targetDaqMayRun, window, &W::onTargetDaqMayRun),
            wire("the status bar says what the window waits for on the target", link,
                 &XcpMasterWrapper::targetWaitStarted, window, &W::onTargetWaitStarted),
            wire("the status bar lets go of a wait on the target that ended", link,
                 &XcpMasterWrapper::targetWaitEnded, window, &W::onTargetWaitEnded),
            wire("a run the target ended ends the live view", projects, &ProjectManager::projectDaqStatusChanged,
                 window, &W::onProjectDaqStatusChanged),
            wire("the target's answer to the recorder parameters reaches the window", link,
                 &XcpMasterWrapper::recorderInitResponseReceived, window, &W::onRecorderInitResponseReceived),
            wire("every trigger of the target reaches the recorder controller", link,
                 &XcpMasterWrapper::recorderTriggered, recorderControl, &RecorderManager::onRecorderTriggered),
        };
    }
};

namespace {

// The lines the output window shows.
QString shownLog(MainWindow* window) { return window->outputWindow()->logView()->toPlainText(); }
// The output window draws the lines of one turn of the event loop at its end.
bool logShows(MainWindow* window, const QString& text)
{
    // Use this to check that a line has appeared, because reading shownLog() straight after the
    // action can be too early. A plain shownLog() suits the opposite check, that a line is not
    // there before the action. The lambda reads the text again on each call, so lines drawn during
    // the wait are seen.
    return testsupport::waitFor([&] { return shownLog(window).contains(text); }, 5000);
}

// Looks at direct children only and compares the whole text, returning the first match. A null
// parent gives a null result, so the outcome of a project lookup can be passed in unchecked and
// the caller asserts once, on the node it wants.
QStandardItem* childNamed(QStandardItem* parent, const QString& text)
{
    // The null check sits in the loop condition, so a missing parent skips the loop and falls
    // through to the null return.
    for (int row = 0; parent && row < parent->rowCount(); ++row)
        if (parent->child(row)->text() == text) return parent->child(row);
    // Callers must assert the result before using it, since a changed caption in the tree ends up
    // here.
    return nullptr;
}

// The tree node of a configuration instance.
QStandardItem* nodeWithId(QStandardItem* parent, const QString& id)
{
    // Walks the tree depth first, testing a child before its own children, so the search may start
    // at the project node however deep the configuration nodes lie. A null start node yields null.
    for (int row = 0; parent && row < parent->rowCount(); ++row) {
        QStandardItem* child = parent->child(row);
        // The id alone does not decide: the node must also be a configuration instance node, so
        // another kind of node holding the same text under the Id role is passed over.
        if (NodeTypeHelper::isConfigInstanceNode(child) && child->data(ItemRole::Id).toString() == id) return child;
        // Returns only when the subtree held the node; otherwise the loop goes on with the next
        // sibling.
        if (QStandardItem* inner = nodeWithId(child, id)) return inner;
    }
    // Reached at every level whose subtree lacks the id, so null means no match below this parent,
    // and only the outermost null means no match at all.
    return nullptr;
}

// Clicks a node the way a user does, through the view's viewport, so that the signals come from
// the tree's own click handling. It returns void because the ASSERT macros need that. A failed
// assertion ends this helper but not the calling test.
void leftClickNode(ResourceExplorer* explorer, QStandardItem* item)
{
    // Takes the null that nodeWithId() returns for a missing node and turns it into a test
    // failure, so callers can pass the lookup straight in.
    ASSERT_NE(item, nullptr);
    DraggableTreeView* view = explorer->treeView();
    // Opened at once: an animated expansion takes no clicks until it ends.
    const bool animated = view->isAnimated();
    // The previous setting is put back below, before the click, so the view meets the click as the
    // program configured it.
    view->setAnimated(false);
    // Opens every ancestor from the direct parent up to the top level. One closed ancestor would
    // be enough to leave the item without a visible rectangle and so without a point to click. The
    // item itself is not expanded.
    for (QStandardItem* parent = item->parent(); parent; parent = parent->parent()) view->expand(parent->index());
    view->setAnimated(animated);
    // Must come after the expansion and before the rectangle is read: visualRect() is given in
    // viewport coordinates, which scrolling changes.
    view->scrollTo(item->index());
    const QPoint pos = view->visualRect(item->index()).center();
    // Makes sure the point really hits this item. If the item were still hidden or scrolled out,
    // the click would land on another node or on nothing, and the test would later fail for a
    // reason hard to trace.
    ASSERT_EQ(view->indexAt(pos), item->index());
    // Sent to the viewport, since an item view receives its mouse events there and the position is
    // in viewport coordinates.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pos);
    // An expectation only: the caller still goes on to check what the click caused, and this tells
    // whether the selection itself had moved.
    EXPECT_EQ(view->currentIndex(), item->index());
}

using ConnectionTest = CommandTest;

// Every connection of the table is made, each to its own handler. The cuts
// run one after another, so a connection that shares its signal and receiver
// with one cut before it is still found only when it was made itself.
// (Cutting takes the connections down, so the check has a window of its own.)
TEST_F(ConnectionTest, EveryConnectionIsMadeFromItsSignalToItsOwnHandler)
{
    // Each row is cut on this window, which is not used for anything else afterwards.
    open();
    // With a null link every row that has it as sender would come back false. Stopping here gives
    // one clear cause instead of a long list of missing connections.
    ASSERT_NE(ProjectManager::instance()->xcpMasterWrapper(), nullptr) << "the link's connections need the session";
    // Collects the sentences already seen, so that a failure message points to exactly one row.
    QSet<QString> names;
    for (const MainWindowWiringCheck::Wire& wire : MainWindowWiringCheck::wires()) {
        // Adds the row's sentence to any failure inside this turn of the loop, including the one
        // about a repeated name, which does not print it itself.
        SCOPED_TRACE(wire.what);
        EXPECT_FALSE(names.contains(QString::fromUtf8(wire.what))) << "named twice";
        names.insert(QString::fromUtf8(wire.what));
        // An expectation rather than an assertion, so one run reports all missing connections and
        // not just the first.
        EXPECT_TRUE(wire.cut(window.get())) << "not made: " << wire.what;
    }
}

// The File menu's recent projects are rebuilt whenever the project list changes.
TEST_F(ConnectionTest, RecentProjectsFollowTheProjectList)
{
    open();
    // No project file is written at this path. The entry is expected from the stored path alone,
    // and its parts are what the caption is built from.
    const QString file = temp.root() + "/Pump/Pump.project";
    // Changes only the stored list. The menu is not told, which gives the test a state where the
    // list and the menu differ until the next rebuild.
    ConfigManager::instance()->saveRecentProjects({file});
    QMenu* recent = window->recentProjectsMenu();
    ASSERT_NE(recent, nullptr);
    // Finds the entry by the project file kept as the action's data, not by its caption, so the
    // caption itself can be checked. An empty result stands for no entry.
    const auto entryText = [&]() -> QString {
        for (QAction* action : recent->actions())
            if (action->data().toString() == file) return action->text();
        // A null string, which isEmpty() also accepts, so a menu without the entry needs no
        // separate case.
        return QString();
    };
    // Without this the final check could pass for the wrong reason, for example if saving the list
    // already rebuilt the menu.
    ASSERT_TRUE(entryText().isEmpty()) << "nothing rebuilt the menu yet";

    // P2 has nothing to do with the Pump entry. It only makes the project list change, and the
    // entry appears because the rebuild reads the stored list again.
    ASSERT_NE(temp.addProject("P2"), nullptr); // the project manager's list changes
    // For root/Pump/Pump.project the caption is the file's base name followed by its folder in
    // brackets: "Pump (root/Pump)". It is read without a wait, so the rebuild must happen while
    // the project is being added.
    EXPECT_EQ(entryText(), "Pump (" + temp.root() + "/Pump)");
}

// The selected project's "Watch变量" node follows the watch list,
// also when the list is emptied with its own button.
TEST_F(ConnectionTest, TheWatchNodeFollowsTheWatchList)
{
    open();
    // If P1 were not in the tree, childNamed() would return null for the null parent and the
    // assertion below would stop the test.
    QStandardItem* node = childNamed(window->resourceExplorer()->findProjectItem("P1"), "Watch变量");
    ASSERT_NE(node, nullptr);
    WatchWindow* watch = window->watchWindow();
    // Added through the watch window and not through the tree, so the node can gain its rows only
    // by following the list.
    watch->addVariable("g_speed", "0x20000010", "float");
    watch->addVariable("g_torque", "0x20000014", "float");
    // Read directly after the second add, with no turn of the event loop between. A queued
    // connection or a delayed refresh of the node would fail here.
    ASSERT_EQ(node->rowCount(), 2);
    // Row 1 is the second variable added, so the node keeps the order of the list.
    EXPECT_EQ(node->child(1)->text(), "g_torque");

    // The button is found by its caption among the window's children, so a changed caption stops
    // the test at the assertion below.
    QPushButton* clearAll = nullptr;
    for (QPushButton* button : watch->findChildren<QPushButton*>())
        if (button->text() == "清除全部") clearAll = button;
    ASSERT_NE(clearAll, nullptr);
    // click() runs the button's handlers before it returns, so both counts can be checked at once.
    clearAll->click();
    EXPECT_EQ(watch->variableCount(), 0);
    // The list and the node are checked separately: a list that is empty while the node still
    // shows two rows is just the state the connection has to prevent.
    EXPECT_EQ(node->rowCount(), 0);
}

// A click on a configuration node names it in the output window;
// an edit through "编辑配置" reaches the window that shows the configuration.
TEST_F(ConnectionTest, ConfigurationClicksAreShownAndEditsReachTheirWindows)
{
    // The configuration editor offers the project's variables.
    temp.project()->setVariables({{{"path", "g_speed"}, {"address", "0x20000010"}, {"type", "float"}},
                                  {{"path", "g_torque"}, {"address", "0x20000014"}, {"type", "float"}}});
    // The configurations are added to the project's own manager before the window is opened, so
    // the tree already finds them when it builds the project's nodes.
    AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(temp.project());
    // The test keeps this pointer, like the two below, and later changes the instance through it.
    // The edits further down depend on the manager working with the same object that was added.
    ScopeConfigInstance* scope = configs->createDefaultScopeConfigInstance();
    scope->name = "Bench scope";
    ScopeVariable speed;
    speed.symbolName = "g_speed";
    speed.path = "g_speed";
    // Marked visible like g_torque further down, so the two variables differ only in name and the
    // later comparison turns on their order alone.
    speed.isVisible = true;
    scope->variables = {speed};
    ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::Scope, scope));
    RecorderConfigInstance* recorder = configs->createDefaultRecorderConfigInstance();
    recorder->name = "Bench recorder";
    ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::Recorder, recorder));
    PoweronRecorderConfigInstance* poweron = configs->createDefaultPoweronRecorderConfigInstance();
    poweron->name = "Bench power-on";
    ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::PoweronRecorder, poweron));
    // Comes after the three instances are in place. Opened earlier, the window would have had to
    // learn of them in some other way, which is not what this test checks.
    open();
    ResourceExplorer* explorer = window->resourceExplorer();
    // The starting point for every nodeWithId() call below. The configuration nodes are looked up
    // anew by id each time instead of being kept, so the test does not rely on a node surviving an
    // edit.
    QStandardItem* project = explorer->findProjectItem("P1");

    // Pairs the id used to find the node with the exact line its click must write.
    struct Click {
        const QString id;
        const QString line;
    };
    // The line holds the project, the id and the name in brackets. A handler that mixed up the
    // three kinds or passed the wrong instance would give another prefix, id or name.
    const Click clicks[] = {
        {scope->id, "Scope配置选中: P1 - " + scope->id + " (Bench scope)"},
        {recorder->id, "Recorder配置选中: P1 - " + recorder->id + " (Bench recorder)"},
        {poweron->id, "Power-on Recorder配置选中: P1 - " + poweron->id + " (Bench power-on)"},
    };
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.line.toStdString());
        // The line must be absent before the click, or finding it afterwards would prove nothing
        // about the click.
        EXPECT_FALSE(shownLog(window.get()).contains(click.line));
        leftClickNode(explorer, nodeWithId(project, click.id));
        // Waits, because the output window may not have drawn the line yet. On failure the last
        // 600 characters of the log are printed, which is where a wrongly worded line would stand.
        EXPECT_TRUE(logShows(window.get(), click.line)) << shownLog(window.get()).right(600).toStdString();
    }

    // The active Scope configuration, edited: its new variable joins the table.
    driver.chooseMenu("激活配置");
    // The menu choice is handed to the driver before this click opens the context menu, because
    // the menu has to be answered while the click is still being handled. The same order is kept
    // for the dialogs below.
    testsupport::rightClickNode(explorer, nodeWithId(project, scope->id));
    // Checks that the driver has no prepared answer left over. One left here would be spent on the
    // next menu or dialog and make a later step fail in its place.
    ASSERT_TRUE(driver.idle());
    MultiVarParamWindow* table = window->multiVarParamWindow();
    // Fixes the state before the edit: activation has filled the table with the single variable,
    // so g_torque can come only from the step that follows.
    ASSERT_EQ(table->variableOrder(), QStringList{"g_speed"});
    ScopeVariable torque;
    torque.symbolName = "g_torque";
    torque.path = "g_torque";
    torque.isVisible = true;
    // Changes the instance directly, with no signal sent. The table learns of it only when the
    // configuration dialog is accepted.
    scope->variables.append(torque);
    // The edit itself is made by the caller beforehand; this only opens the dialog on the node and
    // accepts it, which makes the tree announce the update. The node's lookup is done inside, so
    // the id is all it needs. A failed assertion leaves only the lambda, and the caller's own
    // checks still run.
    const auto editThroughTheTree = [&](const QString& id) {
        QStandardItem* node = nodeWithId(project, id);
        ASSERT_NE(node, nullptr);
        driver.chooseMenu("编辑配置");
        // Calls accept() through the base class, where it is public whatever access the derived
        // dialog gives it. The function is virtual, so an override in the dialog still runs and
        // its changes are stored.
        driver.onDialog<ConfigDetailDialog>([](ConfigDetailDialog* dialog) { static_cast<QDialog*>(dialog)->accept(); });
        // No box follows: an edited active configuration applies as it is.
        testsupport::rightClickNode(explorer, node);
        ASSERT_TRUE(driver.idle());
    };
    editThroughTheTree(scope->id);
    // Compares the whole list, so the edit has to append g_torque after g_speed without repeating
    // or reordering what was there.
    EXPECT_EQ(table->variableOrder(), (QStringList{"g_speed", "g_torque"}));

    // The recorder window shows the project's recorder settings again after
    // an edit of its active instance.
    ASSERT_TRUE(configs->activateConfigInstance(AcquisitionMode::Recorder, recorder->id));
    RecorderWindow* recorderWindow = window->recorderWindow();
    // The combo box still shows the old duration, held as the item's data. This ties the window to
    // the instance before the value is changed behind its back.
    ASSERT_EQ(recorderWindow->bufferDurationCombo()->currentData().toInt(), recorder->bufferDuration);
    // Has to be a duration the combo box offers, since the check below reads the caption of the
    // selected entry.
    recorder->bufferDuration = 500;
    editThroughTheTree(recorder->id);
    // The window must be bound to the project whose configuration was edited, not merely show the
    // right number.
    EXPECT_EQ(recorderWindow->projectName(), "P1");
    EXPECT_EQ(recorderWindow->bufferDurationCombo()->currentText(), "500ms");

    // The power-on window shows the project's active instance as edited.
    ASSERT_TRUE(configs->activateConfigInstance(AcquisitionMode::PoweronRecorder, poweron->id));
    PoweronRecorderWindow* poweronWindow = window->poweronRecorderWindow();
    // Rules out that the label already held the new name, so the check after the edit can be met
    // only by a refresh.
    EXPECT_FALSE(poweronWindow->configLabel()->text().contains("Renamed power-on"));
    poweron->name = "Renamed power-on";
    editThroughTheTree(poweron->id);
    // The new name must stand directly between the prefix and the first separator, so a label that
    // merely contains it somewhere, or still leads with the old one, does not pass.
    EXPECT_TRUE(poweronWindow->configLabel()->text().startsWith("当前配置: Renamed power-on |"))
        << poweronWindow->configLabel()->text().toStdString();
    // Compares the project object itself, since the label names the configuration and says nothing
    // of the project it belongs to.
    EXPECT_EQ(poweronWindow->project(), temp.project());
}

// The tool bar's mode switch asks the arbiter; a completed switch
// shows the mode's docks, marks its button and is kept in the workspace; a
// refused one is named in the output window and changes nothing.
TEST_F(ConnectionTest, TheModeSwitchFollowsTheArbiter)
{
    open();
    ModeSwitchWidget* modes = window->modeSwitchWidget();
    QPushButton* scopeButton = nullptr;
    QPushButton* recorderButton = nullptr;
    // The buttons are found by caption, so the test presses what the user sees and needs no access
    // to the widget's members.
    for (QPushButton* button : modes->findChildren<QPushButton*>()) {
        if (button->text() == "Scope") scopeButton = button;
        if (button->text() == "Recorder") recorderButton = button;
    }
    // Both pointers are used without further checks from here on, so a missing button must end the
    // test now.
    ASSERT_TRUE(scopeButton && recorderButton);
    QDockWidget* recorderDock = window->dock(MainWindow::DockId::Recorder);
    // The dock has to start hidden, or neither the refused nor the completed switch below could be
    // told apart by it.
    ASSERT_FALSE(recorderDock->isVisible());
    const QString workspaceFile = ProjectManager::instance()->currentWorkspacePath();
    // With no workspace file the saved mode would read as empty each time, and the checks on it
    // would fail without saying why.
    ASSERT_FALSE(workspaceFile.isEmpty());
    // Reads the file from disk on each call, so it shows what was really written and not what the
    // program holds in memory.
    const auto savedMode = [&] {
        QFile file(workspaceFile);
        // An unreadable file gives an empty string. So does broken JSON or a missing key, so each
        // of these fails the comparison instead of ending the test abruptly.
        if (!file.open(QIODevice::ReadOnly)) return QString();
        return QJsonDocument::fromJson(file.readAll()).object().value("lastWaveformMode").toString();
    };

    // Refused while an acquisition runs.
    ModeManager::instance()->notifyAcquisitionStarted();
    // Pressed between the start and the stop notice, so the mode manager receives the request
    // while it counts an acquisition as running.
    recorderButton->click();
    // Sent before the checks, so that a failure among them cannot leave the shared mode manager
    // believing an acquisition still runs.
    ModeManager::instance()->notifyAcquisitionStopped();
    // The 1 is the requested mode, Recorder, written as its number; the reason follows the colon
    // and is left open here.
    EXPECT_TRUE(logShows(window.get(), "[MainWindow] Waveform mode switch to 1 failed: "));
    EXPECT_EQ(ModeManager::instance()->getModeState().mode, WaveformMode::Scope);
    // The click was on the Recorder button, so the mark has to be on Scope again after the
    // refusal. The buttons must follow the mode in force and not the last click.
    EXPECT_TRUE(scopeButton->isChecked());
    EXPECT_FALSE(recorderDock->isVisible());

    // The same click as before, now with no acquisition running, so the notice is the one thing
    // that differs between the refused and the accepted switch.
    recorderButton->click();
    EXPECT_EQ(ModeManager::instance()->getModeState().mode, WaveformMode::Recorder);
    EXPECT_TRUE(recorderButton->isChecked());
    EXPECT_TRUE(recorderDock->isVisible());
    // The workspace stores the mode by name, unlike the log line above with its number. The file
    // is read straight after the click, so it must have been written by then.
    EXPECT_EQ(savedMode(), "Recorder");

    QDockWidget* table = window->dock(MainWindow::DockId::MultiVarParam);
    // Hidden by hand so that the switch back has something to restore. Had it stayed open, its
    // visibility would not show that the switch brings the docks of the Scope mode forward.
    table->hide();
    scopeButton->click();
    EXPECT_TRUE(scopeButton->isChecked());
    EXPECT_TRUE(table->isVisible());
    EXPECT_TRUE(window->dock(MainWindow::DockId::Coordinate)->isVisible());
    // The second write must replace the first, so a value written once and then left alone is
    // caught here.
    EXPECT_EQ(savedMode(), "Scope");
}

// A switch of the current project brings every window that shows project
// content to the new project: the tree's selection, its watch node and data
// nodes, the watch list, the variable table and the emptied view.
TEST_F(ConnectionTest, AProjectSwitchShowsTheNewProjectEverywhere)
{
    Project* p2 = temp.addProject("P2");
    ASSERT_NE(p2, nullptr);
    // The watched variable and the project variable below have different names, so the checks can
    // tell which list each window was filled from.
    p2->setWatchVariables({{{"symbolName", "g_p2speed"}, {"type", "float"}}});
    p2->setVariables({{{"path", "g_p2torque"}, {"address", "0x20000020"}, {"type", "float"}}});
    auto* data = new XcpData(p2, p2->dataManager());
    data->setId("run-2");
    data->setName("run two");
    XcpChannelData channel;
    channel.name = "g_p2torque";
    channel.points = {{0.0, 1.0, QVariant()}, {1.0, 2.0, QVariant()}};
    data->addChannelData("g_p2torque", channel);
    // Creates the folders on the way and also succeeds when they exist. The file can be written
    // only once its folder is there.
    QDir().mkpath(temp.root() + "/P2/Data");
    data->setFilePath(temp.root() + "/P2/Data/run-2.xcpdata");
    // Saved before the data set is handed to the manager, so the project never lists data without
    // a file behind it.
    ASSERT_TRUE(data->save());
    p2->dataManager()->addData(data);
    open();
    // Adds the project's entry for the stored file, under the same id the data set has. That id is
    // what the tree is searched for after the switch.
    p2->addDataNode("run-2", "run two", "run-2.xcpdata");
    ResourceExplorer* explorer = window->resourceExplorer();
    QStandardItem* p2Item = explorer->findProjectItem("P2");
    QStandardItem* watchNode = childNamed(p2Item, "Watch变量");
    ASSERT_NE(watchNode, nullptr);
    // P2 already has a stored watch variable, yet its node is empty while P1 is current. The row
    // found later is therefore a result of the switch and not of opening the window.
    ASSERT_EQ(watchNode->rowCount(), 0);

    // Switches through the project selector, as a user would, so the whole chain behind it runs
    // and not just the project manager's part.
    selector()->setCurrentText("P2");
    // Asserted first: if the current project had not changed, each check below would fail for that
    // one reason.
    ASSERT_EQ(ProjectManager::instance()->currentProjectName(), "P2");
    EXPECT_EQ(explorer->selectedProject(), "P2");
    EXPECT_EQ(window->watchWindow()->projectName(), "P2");
    // The single variable comes from P2's stored watch list, so this shows that the list was
    // replaced by the new project's content and not merely renamed.
    ASSERT_EQ(window->watchWindow()->variableCount(), 1);
    ASSERT_EQ(watchNode->rowCount(), 1);
    EXPECT_EQ(watchNode->child(0)->text(), "g_p2speed");
    EXPECT_NE(explorer->findDataItemById(p2Item, "run-2"), nullptr);
    // Checks for P2's variable without fixing the table's full content, so other rows would not
    // fail the test.
    EXPECT_TRUE(window->multiVarParamWindow()->variableOrder().contains("g_p2torque"));
    // P2 has a stored data set, but switching to the project must not load it: the view stays
    // without a main data set until the user opens one.
    EXPECT_TRUE(window->waveformWidget()->getCurrentMainDataId().isEmpty());
}

// A data set opened from the tree as the main waveform brings back the
// closed analysis docks and names itself in the title.
TEST_F(ConnectionTest, AMainDataSetShowsTheAnalysisDocksAndItsName)
{
    auto* data = new XcpData(temp.project(), temp.project()->dataManager());
    data->setId("run-1");
    // Differs from the id run-1 on purpose for the checks: the id identifies the data set in the
    // view, while the name is what the title shows.
    data->setName("run1");
    XcpChannelData channel;
    channel.name = "g_speed";
    channel.points = {{0.0, 1.0, QVariant()}, {1.0, 2.0, QVariant()}};
    data->addChannelData("g_speed", channel);
    QDir().mkpath(temp.dataDir());
    data->setFilePath(temp.dataDir() + "/run-1.xcpdata");
    // The file must exist before the tree's load entry is used, since the data set is opened by
    // way of its node.
    ASSERT_TRUE(data->save());
    temp.project()->dataManager()->addData(data);
    temp.project()->addDataNode("run-1", "run1", "run-1.xcpdata");
    open();
    ResourceExplorer* explorer = window->resourceExplorer();
    // Builds the data nodes from the manager's data explicitly, so the node exists whether or not
    // opening the window has made it.
    explorer->createDataNodes("P1", temp.project()->dataManager()->getAllData());
    QStandardItem* node = explorer->findDataItemById(explorer->findProjectItem("P1"), "run-1");
    ASSERT_NE(node, nullptr);
    const MainWindow::DockId analysisDocks[] = {MainWindow::DockId::MultiVarParam, MainWindow::DockId::Coordinate};
    // Both docks are closed after the window is up, so finding them visible at the end can be put
    // down to loading the data.
    for (MainWindow::DockId id : analysisDocks) window->dock(id)->close();
    // The title carries no project or data name before the load, although P1 is already the
    // current project.
    EXPECT_EQ(window->windowTitle(), "KeltaStudio");

    driver.chooseMenu("加载");
    testsupport::rightClickNode(explorer, node);
    ASSERT_TRUE(driver.idle());
    // Asserted before the docks and the title, because both follow from the view having taken over
    // the data set.
    ASSERT_EQ(window->waveformWidget()->getCurrentMainDataId(), "run-1");
    // Prints the dock's number on failure, since the loop would otherwise not tell which of the
    // two stayed closed.
    for (MainWindow::DockId id : analysisDocks) EXPECT_TRUE(window->dock(id)->isVisible()) << int(id);
    // Program, project and data set name in this order. The last part is run1, the name, and not
    // run-1, the id checked above.
    EXPECT_EQ(window->windowTitle(), "KeltaStudio - P1 - run1");
}

// The A2L converter starts and stops with the window and logs through the
// program's log: while a window is open the live samples are republished,
// converted where a conversion method is assigned; once it has closed,
// nothing is.
TEST_F(ConnectionTest, TheA2LConverterWorksForTheOpenWindowOnly)
{
    // A linear method with factor 2 and offset 1, so a raw value x becomes 2x + 1. Both numbers
    // matter to the result, so leaving either out gives a different value.
    CompuMethod linear;
    linear.name = "cm_speed";
    linear.type = CompuMethodType::Linear;
    linear.linearA = 2;
    linear.linearB = 1;
    A2LCompuMethodEngine::instance()->registerCompuMethod(linear);
    A2LDataConverter* converter = A2LDataConverter::instance();
    // The assignment is made per project and variable, so the packet below must name P1 for it to
    // apply.
    converter->setVariableCompuMethod("P1", "g_speed", "cm_speed");
    // Attached before the window exists, so the spy counts over all three phases: before, during
    // and after the window's life. The counts below are totals.
    QSignalSpy converted(converter, &A2LDataConverter::convertedBatchDataReceived);
    DataPacket packet;
    packet.projectName = "P1";
    // One point with a conversion method and one without, in the same batch, so a single packet
    // covers both the converted and the unchanged case.
    packet.points = {DataPoint{"g_speed", 1.0, 10.0, 10.0}, DataPoint{"g_other", 1.0, 2.5, 2.5}};
    DataService::instance()->publishDataBatch(packet); // no window yet: delivered at once, to nobody
    // The converter object and its method already exist, so zero shows that having them is not
    // enough: it must first be subscribed to the service.
    EXPECT_EQ(converted.count(), 0);

    open();
    // Read from the test's own capture of the log and not from the output window, so it needs no
    // wait and also works after the window has gone.
    EXPECT_TRUE(log.contains("[A2LDataConverter] Initialized and subscribed to DataService"));
    DataService::instance()->publishDataBatch(packet);
    // One batch in gives one batch out, not one signal per point. The assertion also guards the
    // access to the first recorded signal below.
    ASSERT_EQ(converted.count(), 1);
    const DataPacket out = converted.first().at(0).value<DataPacket>();
    // The point without a method must be passed on as well, since a receiver of the converted
    // batch would otherwise miss that channel.
    ASSERT_EQ(out.points.size(), 2);
    // The raw 10 gives 2 * 10 + 1 = 21. The points keep their order, so index 0 is still g_speed.
    EXPECT_EQ(out.points[0].value, 21.0);
    // g_other has no method assigned, so its value arrives unchanged.
    EXPECT_EQ(out.points[1].value, 2.5);
    // Destroys the window here instead of leaving it to the fixture, because the converter's
    // shutdown has to be observed while the test is still running.
    window.reset();
    EXPECT_TRUE(log.contains("[A2LDataConverter] Shutdown"));
    DataService::instance()->publishDataBatch(packet); // delivered at once, as the one above
    // Still the one batch from the open window. The same packet with the same method assigned adds
    // nothing, so the difference lies in the subscription alone.
    EXPECT_EQ(converted.count(), 1);
    // The converter and the engine are singletons that outlive this test. Without clearing both,
    // the method and its assignment to g_speed of P1 would carry over into later tests in the same
    // process, which use the same names.
    converter->clearCompuMethods();
    A2LCompuMethodEngine::instance()->clear();
}

} // namespace
