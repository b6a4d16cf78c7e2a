// The main window's numbered connections as one table (number, sender,
// signal, receiver), each checked to be made from its real sender to its
// receiver; and the connections no other test drives, driven here through
// the window's own controls, tree menus and components, with what the user
// sees checked: the recent projects following the project list, the tree's
// watch node following the watch list, the configuration nodes' clicks and
// edits, the waveform mode switch, and a project switch refreshing every
// window that shows project content.
#include "MainWindowCommandSupport.h"
#include "TestSupport.h"
#include "TreeClick.h"
#include "a2l/A2LCompuMethodEngine.h"
#include "a2l/A2LDataConverter.h"
#include "acquisition/AcquisitionConfigInstance.h"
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
#include <QMetaMethod>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTextEdit>

#include <algorithm>
#include <iterator>

using commandtest::CommandTest;

namespace {

// The objects at either end of a connection.
enum class End {
    Window,
    Waveform,
    MultiVar,
    Coordinate,
    Explorer,
    Logger,
    Detail,
    Projects,
    Poweron,
    Recorder,
    Watch,
    Session,
    Modes,
    ModeSwitch,
    Statistics,
    ErrorThreshold,
    Output,
    RecorderManager,
    Overview,   // built by the analysis-session work
    Comparison, // built by the analysis-session work
};

struct Connection {
    int number;
    End sender;
    const char* signal;
    int arguments; // to tell overloads apart; -1 for any
    End receiver;
    // The work that makes the connection when it is not made in this
    // window yet (its test runs after that work has landed).
    const char* owner;
};

constexpr const char* kMadeHere = nullptr;

// Every numbered connection of the window, in number order.
const Connection kConnections[] = {
    {1, End::Waveform, "coordinateChanged", -1, End::Coordinate, kMadeHere},
    {2, End::Waveform, "rulerCalculationsChanged", -1, End::Coordinate, kMadeHere},
    {3, End::Waveform, "waveformVariablesUpdated", -1, End::Coordinate, kMadeHere},
    {4, End::Waveform, "rulerCalculationsChanged", -1, End::MultiVar, kMadeHere},
    {5, End::Waveform, "rulerCalculationsChanged", -1, End::Window, kMadeHere},
    {6, End::Waveform, "waveformVariablesUpdated", -1, End::Statistics, kMadeHere},
    {7, End::Waveform, "waveformVariablesUpdated", -1, End::ErrorThreshold, kMadeHere},
    {8, End::MultiVar, "variableSelectionChanged", -1, End::Window, kMadeHere},
    {9, End::MultiVar, "variableColorChanged", -1, End::Window, kMadeHere},
    {10, End::Coordinate, "variableSelectionChanged", -1, End::MultiVar, kMadeHere},
    {11, End::MultiVar, "variableSelected", -1, End::Coordinate, kMadeHere},
    {12, End::Explorer, "elfFileOpened", -1, End::Window, kMadeHere},
    {13, End::Logger, "messageLogged", -1, End::Output, kMadeHere},
    {14, End::Explorer, "variableAddedToWatch", 8, End::Window, kMadeHere},
    {15, End::Waveform, "viewDetailRequested", -1, End::Window, kMadeHere},
    {16, End::Waveform, "xAxisRangeChanged", -1, End::Window, kMadeHere},
    {17, End::Waveform, "saveDataRequested", -1, End::Waveform, kMadeHere},
    {18, End::Detail, "closeRequested", -1, End::Window, kMadeHere},
    {19, End::Detail, "saveDataRequested", -1, End::Waveform, kMadeHere},
    {20, End::Projects, "workspaceOpened", -1, End::Window, kMadeHere},
    {21, End::Projects, "projectListChanged", -1, End::Window, kMadeHere},
    {22, End::Explorer, "loadDataRequested", -1, End::Window, kMadeHere},
    {23, End::Waveform, "dataLoaded", -1, End::Window, kMadeHere},
    {24, End::MultiVar, "variableColorChanged", -1, End::Waveform, kMadeHere},
    {25, End::Explorer, "deleteDataRequested", -1, End::Waveform, kMadeHere},
    {26, End::Explorer, "deleteDataBatchRequested", -1, End::Waveform, kMadeHere},
    {27, End::Explorer, "deleteAnnotationSegmentRequested", -1, End::Waveform, kMadeHere},
    {28, End::Explorer, "setConfigForDataRequested", -1, End::Window, kMadeHere},
    {29, End::Explorer, "projectListChanged", -1, End::Window, kMadeHere},
    {30, End::Explorer, "activeDeviceChanged", 2, End::Window, kMadeHere},
    {31, End::Projects, "activeDeviceChanged", 1, End::Window, kMadeHere},
    {32, End::Projects, "serialDeviceConnectionChanged", -1, End::Window, kMadeHere},
    {33, End::Explorer, "startDaqRequested", -1, End::Window, kMadeHere},
    {34, End::Explorer, "stopDaqRequested", -1, End::Window, kMadeHere},
    {35, End::Explorer, "restartDaqRequested", -1, End::Window, kMadeHere},
    {36, End::Explorer, "openRecorderWindowRequested", -1, End::Window, kMadeHere},
    {37, End::Explorer, "openPoweronRecorderWindowRequested", -1, End::Window, kMadeHere},
    {38, End::Poweron, "analysisRequested", -1, End::Window, kMadeHere},
    {39, End::Poweron, "saveDataRequested", -1, End::Window, kMadeHere},
    {40, End::Explorer, "recorderConfigUpdated", -1, End::Window, kMadeHere},
    {41, End::Recorder, "startRecordingRequested", -1, End::Window, kMadeHere},
    {42, End::Recorder, "stopRecordingRequested", -1, End::Window, kMadeHere},
    {43, End::Recorder, "triggerRecordingRequested", -1, End::Window, kMadeHere},
    {44, End::Recorder, "previewDataRequested", -1, End::Window, kMadeHere},
    {45, End::Recorder, "saveDataRequested", -1, End::Window, kMadeHere},
    {46, End::Recorder, "deleteDataRequested", -1, End::Window, kMadeHere},
    {47, End::Recorder, "deleteDataListRequested", -1, End::Window, kMadeHere},
    {48, End::Recorder, "bufferDurationChanged", -1, End::Window, kMadeHere},
    {49, End::Explorer, "scopeConfigActivated", -1, End::Window, kMadeHere},
    {50, End::Explorer, "recorderConfigActivated", -1, End::Window, kMadeHere},
    {51, End::Explorer, "poweronRecorderConfigActivated", -1, End::Window, kMadeHere},
    {52, End::Explorer, "scopeConfigSelected", -1, End::Window, kMadeHere},
    {53, End::Explorer, "recorderConfigSelected", -1, End::Window, kMadeHere},
    {54, End::Explorer, "poweronRecorderConfigSelected", -1, End::Window, kMadeHere},
    {55, End::Explorer, "scopeConfigUpdated", -1, End::Window, kMadeHere},
    {56, End::Explorer, "recorderConfigUpdated", -1, End::Window, kMadeHere},
    {57, End::Explorer, "poweronRecorderConfigUpdated", -1, End::Window, kMadeHere},
    {58, End::Watch, "allVariablesCleared", -1, End::Window, kMadeHere},
    {59, End::Watch, "variablesChanged", -1, End::Window, kMadeHere},
    {60, End::Session, "recorderInitResponseReceived", -1, End::Window, kMadeHere},
    {61, End::Session, "xcpStateChanged", -1, End::Window, kMadeHere},
    {62, End::Session, "connectionLost", -1, End::Window, kMadeHere},
    {63, End::Session, "connectFailed", -1, End::Window, kMadeHere},
    {64, End::Session, "recorderTriggered", -1, End::RecorderManager, kMadeHere},
    {65, End::Modes, "waveformModeChanged", -1, End::Window, kMadeHere},
    {66, End::Modes, "waveformModeSwitchFailed", -1, End::Window, kMadeHere},
    {67, End::ModeSwitch, "waveformModeSwitchRequested", -1, End::Window, kMadeHere},
    {68, End::Explorer, "createDataAnalysisConfigRequested", -1, End::Window, kMadeHere},
    {69, End::Explorer, "editDataAnalysisConfigRequested", -1, End::Window, kMadeHere},
    {70, End::Explorer, "applyDataAnalysisConfigRequested", -1, End::Window, kMadeHere},
    {71, End::Explorer, "deleteDataAnalysisConfigRequested", -1, End::Window, kMadeHere},
    {72, End::Overview, "editConfigRequested", -1, End::Window, kMadeHere},
    {73, End::Overview, "applyConfigRequested", -1, End::Window, kMadeHere},
    {74, End::Comparison, "loadComparisonConfigRequested", -1, End::Window, kMadeHere},
    {75, End::Comparison, "saveComparisonAsConfigRequested", -1, End::Window, kMadeHere},
    {76, End::Comparison, "deleteComparisonConfigRequested", -1, End::Window, kMadeHere},
    {77, End::Explorer, "compareDataAnalysisConfigRequested", -1, End::Window, kMadeHere},
    {78, End::Explorer, "exportDataAnalysisConfigRequested", -1, End::Window, kMadeHere},
    {79, End::Explorer, "importDataAnalysisConfigRequested", -1, End::Window, kMadeHere},
    {80, End::Explorer, "loadExternalDataRequested", -1, End::Window, kMadeHere},
    {81, End::Explorer, "overlayExternalDataRequested", -1, End::Window, kMadeHere},
    {82, End::Explorer, "replaceExternalDataRequested", -1, End::Window, kMadeHere},
    {83, End::Explorer, "closeExternalDataRequested", -1, End::Window, kMadeHere},
    {84, End::Explorer, "overlayProjectDataRequested", -1, End::Window, kMadeHere},
    {85, End::Explorer, "replaceProjectDataRequested", -1, End::Window, kMadeHere},
};
constexpr int kConnectionCount = 85;

QObject* objectOf(MainWindow* window, End end)
{
    switch (end) {
    case End::Window: return window;
    case End::Waveform: return window->waveformWidget();
    case End::MultiVar: return window->multiVarParamWindow();
    case End::Coordinate: return window->coordinateWindow();
    case End::Explorer: return window->resourceExplorer();
    case End::Logger: return Logger::instance();
    case End::Detail: return window->detailWindow();
    case End::Projects: return ProjectManager::instance();
    case End::Poweron: return window->poweronRecorderWindow();
    case End::Recorder: return window->recorderWindow();
    case End::Watch: return window->watchWindow();
    case End::Session: return ProjectManager::instance()->xcpMasterWrapper();
    case End::Modes: return ModeManager::instance();
    case End::ModeSwitch: return window->modeSwitchWidget();
    case End::Statistics: return window->statisticsPanel();
    case End::ErrorThreshold: return window->errorThresholdPanel();
    case End::Output: return window->outputWindow();
    case End::RecorderManager: return window->recorderManager();
    case End::Overview: return window->analysisOverviewPanel();
    case End::Comparison: return window->comparisonSchemePanel();
    }
    return nullptr;
}

QMetaMethod signalOf(const QObject* sender, const char* name, int arguments)
{
    const QMetaObject* meta = sender->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal && method.name() == name &&
            (arguments < 0 || method.parameterCount() == arguments))
            return method;
    }
    return QMetaMethod();
}

// The lines the output window shows.
QString shownLog(MainWindow* window) { return window->outputWindow()->logView()->toPlainText(); }
// The output window draws the lines of one turn of the event loop at its end.
bool logShows(MainWindow* window, const QString& text)
{
    return testsupport::waitFor([&] { return shownLog(window).contains(text); }, 5000);
}

QStandardItem* childNamed(QStandardItem* parent, const QString& text)
{
    for (int row = 0; parent && row < parent->rowCount(); ++row)
        if (parent->child(row)->text() == text) return parent->child(row);
    return nullptr;
}

// The tree node of a configuration instance.
QStandardItem* nodeWithId(QStandardItem* parent, const QString& id)
{
    for (int row = 0; parent && row < parent->rowCount(); ++row) {
        QStandardItem* child = parent->child(row);
        if (NodeTypeHelper::isConfigInstanceNode(child) && child->data(ItemRole::Id).toString() == id) return child;
        if (QStandardItem* inner = nodeWithId(child, id)) return inner;
    }
    return nullptr;
}

void leftClickNode(ResourceExplorer* explorer, QStandardItem* item)
{
    ASSERT_NE(item, nullptr);
    DraggableTreeView* view = explorer->treeView();
    // Opened at once: an animated expansion takes no clicks until it ends.
    const bool animated = view->isAnimated();
    view->setAnimated(false);
    for (QStandardItem* parent = item->parent(); parent; parent = parent->parent()) view->expand(parent->index());
    view->setAnimated(animated);
    view->scrollTo(item->index());
    const QPoint pos = view->visualRect(item->index()).center();
    ASSERT_EQ(view->indexAt(pos), item->index());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pos);
    EXPECT_EQ(view->currentIndex(), item->index());
}

using ConnectionTest = CommandTest;

// The table holds each number once, and every connection made in this
// window leaves its real sender's signal for its receiver. (The check takes
// the connection down, so it runs on a window of its own.)
TEST_F(ConnectionTest, EveryNumberedConnectionIsMadeFromItsSenderToItsReceiver)
{
    QSet<int> numbers;
    for (const Connection& c : kConnections) numbers.insert(c.number);
    ASSERT_EQ(int(std::size(kConnections)), kConnectionCount);
    ASSERT_EQ(numbers.size(), kConnectionCount);
    EXPECT_EQ(*std::min_element(numbers.begin(), numbers.end()), 1);
    EXPECT_EQ(*std::max_element(numbers.begin(), numbers.end()), kConnectionCount);

    open();
    ASSERT_NE(ProjectManager::instance()->xcpMasterWrapper(), nullptr) << "rows 60 to 64 need the session";
    // A signal with several connections to one receiver (rows 40 and 56) is
    // taken down by the first of its rows.
    QSet<QString> takenDown;
    int checked = 0;
    for (const Connection& c : kConnections) {
        if (c.owner) continue;
        SCOPED_TRACE(c.number);
        QObject* sender = objectOf(window.get(), c.sender);
        QObject* receiver = objectOf(window.get(), c.receiver);
        ASSERT_NE(sender, nullptr);
        ASSERT_NE(receiver, nullptr);
        const QMetaMethod signal = signalOf(sender, c.signal, c.arguments);
        ASSERT_TRUE(signal.isValid()) << c.signal;
        const QString key = QStringLiteral("%1/%2/%3").arg(int(c.sender)).arg(QString::fromLatin1(c.signal)).arg(int(c.receiver));
        if (takenDown.contains(key)) continue;
        takenDown.insert(key);
        EXPECT_TRUE(QObject::disconnect(sender, signal, receiver, QMetaMethod()))
            << "connection " << c.number << " (" << c.signal << ") is not made";
        ++checked;
    }
    EXPECT_GE(checked, 60);
}

// 21: the File menu's recent projects are rebuilt whenever the project list changes.
TEST_F(ConnectionTest, Row21RecentProjectsFollowTheProjectList)
{
    open();
    const QString file = temp.root() + "/Pump/Pump.project";
    ConfigManager::instance()->saveRecentProjects({file});
    QMenu* recent = window->recentProjectsMenu();
    ASSERT_NE(recent, nullptr);
    const auto entryText = [&]() -> QString {
        for (QAction* action : recent->actions())
            if (action->data().toString() == file) return action->text();
        return QString();
    };
    ASSERT_TRUE(entryText().isEmpty()) << "nothing rebuilt the menu yet";

    ASSERT_NE(temp.addProject("P2"), nullptr); // the project manager's list changes
    EXPECT_EQ(entryText(), "Pump (" + temp.root() + "/Pump)");
}

// 58 and 59: the selected project's "Watch变量" node follows the watch list,
// also when the list is emptied with its own button.
TEST_F(ConnectionTest, Rows58And59TheWatchNodeFollowsTheWatchList)
{
    open();
    QStandardItem* node = childNamed(window->resourceExplorer()->findProjectItem("P1"), "Watch变量");
    ASSERT_NE(node, nullptr);
    WatchWindow* watch = window->watchWindow();
    watch->addVariable("g_speed", "0x20000010", "float");
    watch->addVariable("g_torque", "0x20000014", "float");
    ASSERT_EQ(node->rowCount(), 2);
    EXPECT_EQ(node->child(1)->text(), "g_torque");

    QPushButton* clearAll = nullptr;
    for (QPushButton* button : watch->findChildren<QPushButton*>())
        if (button->text() == "清除全部") clearAll = button;
    ASSERT_NE(clearAll, nullptr);
    clearAll->click();
    EXPECT_EQ(watch->variableCount(), 0);
    EXPECT_EQ(node->rowCount(), 0);
}

// 52 to 57: a click on a configuration node names it in the output window;
// an edit through "编辑配置" reaches the window that shows the configuration.
TEST_F(ConnectionTest, Rows52To57ConfigurationClicksAreShownAndEditsReachTheirWindows)
{
    // The configuration editor offers the project's variables.
    temp.project()->setVariables({{{"path", "g_speed"}, {"address", "0x20000010"}, {"type", "float"}},
                                  {{"path", "g_torque"}, {"address", "0x20000014"}, {"type", "float"}}});
    AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(temp.project());
    ScopeConfigInstance* scope = configs->createDefaultScopeConfigInstance();
    scope->name = "Bench scope";
    ScopeVariable speed;
    speed.symbolName = "g_speed";
    speed.path = "g_speed";
    speed.isVisible = true;
    scope->variables = {speed};
    ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::Scope, scope));
    RecorderConfigInstance* recorder = configs->createDefaultRecorderConfigInstance();
    recorder->name = "Bench recorder";
    ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::Recorder, recorder));
    PoweronRecorderConfigInstance* poweron = configs->createDefaultPoweronRecorderConfigInstance();
    poweron->name = "Bench power-on";
    ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::PoweronRecorder, poweron));
    open();
    ResourceExplorer* explorer = window->resourceExplorer();
    QStandardItem* project = explorer->findProjectItem("P1");

    struct Click {
        const QString id;
        const QString line;
    };
    const Click clicks[] = {
        {scope->id, "Scope配置选中: P1 - " + scope->id + " (Bench scope)"},
        {recorder->id, "Recorder配置选中: P1 - " + recorder->id + " (Bench recorder)"},
        {poweron->id, "Power-on Recorder配置选中: P1 - " + poweron->id + " (Bench power-on)"},
    };
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.line.toStdString());
        EXPECT_FALSE(shownLog(window.get()).contains(click.line));
        leftClickNode(explorer, nodeWithId(project, click.id));
        EXPECT_TRUE(logShows(window.get(), click.line)) << shownLog(window.get()).right(600).toStdString();
    }

    // The active Scope configuration, edited: its new variable joins the table.
    driver.chooseMenu("激活配置");
    testsupport::rightClickNode(explorer, nodeWithId(project, scope->id));
    ASSERT_TRUE(driver.idle());
    MultiVarParamWindow* table = window->multiVarParamWindow();
    ASSERT_EQ(table->variableOrder(), QStringList{"g_speed"});
    ScopeVariable torque;
    torque.symbolName = "g_torque";
    torque.path = "g_torque";
    torque.isVisible = true;
    scope->variables.append(torque);
    const auto editThroughTheTree = [&](const QString& id) {
        QStandardItem* node = nodeWithId(project, id);
        ASSERT_NE(node, nullptr);
        driver.chooseMenu("编辑配置");
        driver.onDialog<ConfigDetailDialog>([](ConfigDetailDialog* dialog) { static_cast<QDialog*>(dialog)->accept(); });
        // An edited active configuration reminds the user to activate it again.
        if (node->data(ItemRole::State).toBool()) driver.answerBox(QMessageBox::Ok);
        testsupport::rightClickNode(explorer, node);
        ASSERT_TRUE(driver.idle());
    };
    editThroughTheTree(scope->id);
    EXPECT_EQ(table->variableOrder(), (QStringList{"g_speed", "g_torque"}));

    // The recorder window shows the project's recorder settings again after
    // an edit of its active instance.
    ASSERT_TRUE(configs->activateConfigInstance(AcquisitionMode::Recorder, recorder->id));
    RecorderWindow* recorderWindow = window->recorderWindow();
    ASSERT_EQ(recorderWindow->bufferDurationCombo()->currentData().toInt(), recorder->bufferDuration);
    recorder->bufferDuration = 500;
    editThroughTheTree(recorder->id);
    EXPECT_EQ(recorderWindow->projectName(), "P1");
    EXPECT_EQ(recorderWindow->bufferDurationCombo()->currentText(), "500ms");

    // The power-on window shows an edited instance, active or not.
    PoweronRecorderWindow* poweronWindow = window->poweronRecorderWindow();
    EXPECT_FALSE(poweronWindow->configLabel()->text().contains("Renamed power-on"));
    poweron->name = "Renamed power-on";
    editThroughTheTree(poweron->id);
    EXPECT_TRUE(poweronWindow->configLabel()->text().startsWith("当前配置: Renamed power-on |"))
        << poweronWindow->configLabel()->text().toStdString();
    EXPECT_EQ(poweronWindow->project(), temp.project());
}

// 65 to 67: the tool bar's mode switch asks the arbiter; a completed switch
// shows the mode's docks, marks its button and is kept in the workspace; a
// refused one is named in the output window and changes nothing.
TEST_F(ConnectionTest, Rows65To67TheModeSwitchFollowsTheArbiter)
{
    open();
    ModeSwitchWidget* modes = window->modeSwitchWidget();
    QPushButton* scopeButton = nullptr;
    QPushButton* recorderButton = nullptr;
    for (QPushButton* button : modes->findChildren<QPushButton*>()) {
        if (button->text() == "Scope") scopeButton = button;
        if (button->text() == "Recorder") recorderButton = button;
    }
    ASSERT_TRUE(scopeButton && recorderButton);
    QDockWidget* recorderDock = window->dock(MainWindow::DockId::Recorder);
    ASSERT_FALSE(recorderDock->isVisible());
    const QString workspaceFile = ProjectManager::instance()->currentWorkspacePath();
    ASSERT_FALSE(workspaceFile.isEmpty());
    const auto savedMode = [&] {
        QFile file(workspaceFile);
        if (!file.open(QIODevice::ReadOnly)) return QString();
        return QJsonDocument::fromJson(file.readAll()).object().value("lastWaveformMode").toString();
    };

    // Refused while an acquisition runs.
    ModeManager::instance()->notifyAcquisitionStarted();
    recorderButton->click();
    ModeManager::instance()->notifyAcquisitionStopped();
    EXPECT_TRUE(logShows(window.get(), "[MainWindow] Waveform mode switch to 1 failed: "));
    EXPECT_EQ(ModeManager::instance()->getModeState().mode, WaveformMode::Scope);
    EXPECT_TRUE(scopeButton->isChecked());
    EXPECT_FALSE(recorderDock->isVisible());

    recorderButton->click();
    EXPECT_EQ(ModeManager::instance()->getModeState().mode, WaveformMode::Recorder);
    EXPECT_TRUE(recorderButton->isChecked());
    EXPECT_TRUE(recorderDock->isVisible());
    EXPECT_EQ(savedMode(), "Recorder");

    QDockWidget* table = window->dock(MainWindow::DockId::MultiVarParam);
    table->hide();
    scopeButton->click();
    EXPECT_TRUE(scopeButton->isChecked());
    EXPECT_TRUE(table->isVisible());
    EXPECT_TRUE(window->dock(MainWindow::DockId::Coordinate)->isVisible());
    EXPECT_EQ(savedMode(), "Scope");
}

// A switch of the current project brings every window that shows project
// content to the new project: the tree's selection, its watch node and data
// nodes, the watch list, the variable table and the emptied view.
TEST_F(ConnectionTest, AProjectSwitchShowsTheNewProjectEverywhere)
{
    Project* p2 = temp.addProject("P2");
    ASSERT_NE(p2, nullptr);
    p2->setWatchVariables({{{"symbolName", "g_p2speed"}, {"type", "float"}}});
    p2->setVariables({{{"path", "g_p2torque"}, {"address", "0x20000020"}, {"type", "float"}}});
    auto* data = new XcpData(p2, p2->dataManager());
    data->setId("run-2");
    data->setName("run two");
    XcpChannelData channel;
    channel.name = "g_p2torque";
    channel.points = {{0.0, 1.0, QVariant()}, {1.0, 2.0, QVariant()}};
    data->addChannelData("g_p2torque", channel);
    QDir().mkpath(temp.root() + "/P2/Data");
    data->setFilePath(temp.root() + "/P2/Data/run-2.xcpdata");
    ASSERT_TRUE(data->save());
    p2->dataManager()->addData(data);
    open();
    p2->addDataNode("run-2", "run two", "run-2.xcpdata");
    ResourceExplorer* explorer = window->resourceExplorer();
    QStandardItem* p2Item = explorer->findProjectItem("P2");
    QStandardItem* watchNode = childNamed(p2Item, "Watch变量");
    ASSERT_NE(watchNode, nullptr);
    ASSERT_EQ(watchNode->rowCount(), 0);

    selector()->setCurrentText("P2");
    ASSERT_EQ(ProjectManager::instance()->currentProjectName(), "P2");
    EXPECT_EQ(explorer->selectedProject(), "P2");
    EXPECT_EQ(window->watchWindow()->projectName(), "P2");
    ASSERT_EQ(window->watchWindow()->variableCount(), 1);
    ASSERT_EQ(watchNode->rowCount(), 1);
    EXPECT_EQ(watchNode->child(0)->text(), "g_p2speed");
    EXPECT_NE(explorer->findDataItemById(p2Item, "run-2"), nullptr);
    EXPECT_TRUE(window->multiVarParamWindow()->variableOrder().contains("g_p2torque"));
    EXPECT_TRUE(window->waveformWidget()->getCurrentMainDataId().isEmpty());
}

// A data set opened from the tree as the main waveform brings back the
// closed analysis docks and names itself in the title.
TEST_F(ConnectionTest, AMainDataSetShowsTheAnalysisDocksAndItsName)
{
    auto* data = new XcpData(temp.project(), temp.project()->dataManager());
    data->setId("run-1");
    data->setName("run1");
    XcpChannelData channel;
    channel.name = "g_speed";
    channel.points = {{0.0, 1.0, QVariant()}, {1.0, 2.0, QVariant()}};
    data->addChannelData("g_speed", channel);
    QDir().mkpath(temp.dataDir());
    data->setFilePath(temp.dataDir() + "/run-1.xcpdata");
    ASSERT_TRUE(data->save());
    temp.project()->dataManager()->addData(data);
    temp.project()->addDataNode("run-1", "run1", "run-1.xcpdata");
    open();
    ResourceExplorer* explorer = window->resourceExplorer();
    explorer->createDataNodes("P1", temp.project()->dataManager()->getAllData());
    QStandardItem* node = explorer->findDataItemById(explorer->findProjectItem("P1"), "run-1");
    ASSERT_NE(node, nullptr);
    const MainWindow::DockId analysisDocks[] = {MainWindow::DockId::MultiVarParam, MainWindow::DockId::Coordinate};
    for (MainWindow::DockId id : analysisDocks) window->dock(id)->close();
    EXPECT_EQ(window->windowTitle(), "KeltaStudio");

    driver.chooseMenu("加载");
    testsupport::rightClickNode(explorer, node);
    ASSERT_TRUE(driver.idle());
    ASSERT_EQ(window->waveformWidget()->getCurrentMainDataId(), "run-1");
    for (MainWindow::DockId id : analysisDocks) EXPECT_TRUE(window->dock(id)->isVisible()) << int(id);
    EXPECT_EQ(window->windowTitle(), "KeltaStudio - P1 - run1");
}

// The A2L converter starts and stops with the window and logs through the
// program's log: while a window is open the live samples are republished,
// converted where a conversion method is assigned; once it has closed,
// nothing is.
TEST_F(ConnectionTest, TheA2LConverterWorksForTheOpenWindowOnly)
{
    CompuMethod linear;
    linear.name = "cm_speed";
    linear.type = CompuMethodType::Linear;
    linear.linearA = 2;
    linear.linearB = 1;
    A2LCompuMethodEngine::instance()->registerCompuMethod(linear);
    A2LDataConverter* converter = A2LDataConverter::instance();
    converter->setVariableCompuMethod("P1", "g_speed", "cm_speed");
    QSignalSpy converted(converter, &A2LDataConverter::convertedBatchDataReceived);
    DataPacket packet;
    packet.projectName = "P1";
    packet.points = {DataPoint{"g_speed", 1.0, 10.0, 10.0}, DataPoint{"g_other", 1.0, 2.5, 2.5}};
    DataService::instance()->publishDataBatch(packet); // no window yet: delivered at once, to nobody
    EXPECT_EQ(converted.count(), 0);

    open();
    EXPECT_TRUE(log.contains("[A2LDataConverter] Initialized and subscribed to DataService"));
    DataService::instance()->publishDataBatch(packet);
    ASSERT_EQ(converted.count(), 1);
    const DataPacket out = converted.first().at(0).value<DataPacket>();
    ASSERT_EQ(out.points.size(), 2);
    EXPECT_EQ(out.points[0].value, 21.0);
    EXPECT_EQ(out.points[1].value, 2.5);
    window.reset();
    EXPECT_TRUE(log.contains("[A2LDataConverter] Shutdown"));
    DataService::instance()->publishDataBatch(packet); // delivered at once, as the one above
    EXPECT_EQ(converted.count(), 1);
    converter->clearCompuMethods();
    A2LCompuMethodEngine::instance()->clear();
}

} // namespace
