// Stored data compared in the real main window over its in-process analysis
// service: CSV files opened as external data of the project "P1" (in two
// folders, one name with two dots) and a recorded data set of the project,
// loaded, overlaid, replaced and closed through the tree's own menus; the
// comparison-scheme dock lists the sources, the view shows the merged
// channels under the label the view reports, and an open compare window and
// sample table follow a closed source (closed once); a project data set is
// registered with the service once and again after its handle was closed,
// and the overview dock names it with its sample rate and shows the outcome
// of a configuration applied from the tree. Schemes are saved, loaded and deleted
// through the dock's buttons and read back from the project file on disk, and
// find their project data sets again after a restart.
// "查看细节" cuts the samples around the click from every visible channel.
// Over an overlay the formula dialog offers only names a formula can read.
#include "MainWindowCommandSupport.h"
#include "TestSupport.h"
#include "TreeClick.h"
#include "PromptLog.h"
#include "RecordingSupport.h"
#include "algorithms/AlgorithmApplyDialog.h"
#include "algorithms/FormulaConfigDialog.h"
#include "analysis/LocalAnalysisService.h"
#include "analysisengines/AnalysisSession.h"
#include "analysisui/AnalysisOverviewPanel.h"
#include "analysisui/ComparisonSchemePanel.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "explorer/DraggableTreeView.h"
#include "explorer/NodeType.h"
#include "explorer/NodeTypeHelper.h"
#include "panels/DetailWindow.h"
#include "panels/MultiVarParamWindow.h"
#include "panels/QuickLocateWidget.h"
#include "panels/StatisticsPanel.h"
#include "plot/TKelPlotView.h"
#include "waveform/WaveformWidget.h"
#include "workbench/CompareWindow.h"
#include "workbench/DatasetTableView.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpModeManager.h"

#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>

using commandtest::CommandTest;
using recordingtest::addRecording;
using recordingtest::numbered;

namespace {

const qint64 kBase = 1700000000000LL;

QStandardItem* childWhere(QStandardItem* parent, const std::function<bool(QStandardItem*)>& wanted)
{
    for (int row = 0; parent && row < parent->rowCount(); ++row) {
        if (wanted(parent->child(row))) return parent->child(row);
        if (QStandardItem* inner = childWhere(parent->child(row), wanted)) return inner;
    }
    return nullptr;
}

QStringList rowsOf(const QListWidget* list)
{
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
    return rows;
}

// A CSV file as the program writes them: a time column, then the channels.
void writeCsv(const QString& path, const QStringList& channels, int rows, double t0, double offset)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QStringList header{"time(ms)"};
    for (const QString& c : channels) header << c + "(V)";
    QByteArray text = header.join(',').toUtf8() + "\n";
    for (int i = 0; i < rows; ++i) {
        QStringList cells{QString::number(t0 + 10.0 * i)};
        for (int c = 0; c < channels.size(); ++c) cells << QString::number(offset + c * 100 + i);
        text += cells.join(',').toUtf8() + "\n";
    }
    ASSERT_EQ(file.write(text), text.size());
}

class ComparisonWindowTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        folder = temp.root() + "/bench";
        paths = QStringList{folder + "/a.csv", folder + "/other/b.csv", folder + "/data.v2.csv"};
        writeCsv(paths[0], {"speed", "current"}, 20, 500, 0);
        writeCsv(paths[1], {"speed", "current"}, 30, 0, 1000);
        writeCsv(paths[2], {"speed"}, 40, 250, 2000);
    }

    // What the import of the tree does: each file opened in the service and
    // listed as external data of the project.
    void openExternalFiles()
    {
        LocalAnalysisService* service = window->localAnalysisService();
        for (const QString& path : paths) {
            const TDataHandle handle = service->loadData(path, TLoadOptions());
            ASSERT_FALSE(handle.id.isEmpty()) << path.toStdString();
            temp.project()->addExternalDataEntry(handle.id, path, QString());
            handles << handle.id;
        }
        window->resourceExplorer()->refreshExternalDataNodes("P1");
    }

    // "run-1" (name "run"): two channels of 1000 samples 1 ms apart and one of 50.
    void writeProjectDataSet(bool withShort = false)
    {
        auto* data = new XcpData(temp.project(), temp.project()->dataManager());
        data->setId("run-1");
        data->setName("run");
        data->setBaseTime(kBase);
        for (const char* name : {"alpha", "beta"})
            data->addChannelData(name, storedtest::makeChannel(name, kBase, 1, 1000, [](int i) { return i % 97; }));
        if (withShort)
            data->addChannelData("short", storedtest::makeChannel("short", kBase + 400, 1, 50, [](int i) { return i; }));
        data->analysisConfig();
        QDir().mkpath(temp.dataDir());
        data->setFilePath(temp.dataDir() + "/run-1.xcpdata");
        ASSERT_TRUE(data->save());
        temp.project()->dataManager()->addData(data);
        temp.project()->addDataNode("run-1", "run", "run-1.xcpdata");
        window->resourceExplorer()->createDataNodes("P1", temp.project()->dataManager()->getAllData());
    }

    QStandardItem* externalNode(int index)
    {
        const QString handle = handles.value(index);
        return childWhere(window->resourceExplorer()->findProjectItem("P1"), [&](QStandardItem* item) {
            return NodeTypeHelper::isType(item, NodeType::ExternalDataInstance) && item->data(ItemRole::Id) == handle;
        });
    }
    QStandardItem* projectDataNode()
    {
        return window->resourceExplorer()->findDataItemById(window->resourceExplorer()->findProjectItem("P1"), "run-1");
    }
    // The entry of the node's menu; `box`: the answer to the box it opens.
    void chooseOnNode(QStandardItem* node, const QString& entry, int box = -1)
    {
        ASSERT_NE(node, nullptr) << entry.toStdString();
        driver.chooseMenu(entry);
        if (box >= 0) driver.answerBox(box);
        testsupport::rightClickNode(window->resourceExplorer(), node);
        ASSERT_TRUE(driver.idle()) << entry.toStdString();
        ASSERT_TRUE(driver.menuEntries.contains(entry)) << "entry disabled or missing: "
                                                       << driver.menuEntries.join(", ").toStdString();
    }
    void doubleClick(QStandardItem* node)
    {
        DraggableTreeView* tree = window->resourceExplorer()->treeView();
        for (QStandardItem* p = node->parent(); p; p = p->parent()) tree->expand(p->index());
        // The expanded rows are laid out before the view scrolls to the node.
        QCoreApplication::processEvents();
        tree->scrollTo(node->index());
        const QPoint pos = tree->visualRect(node->index()).center();
        ASSERT_TRUE(tree->viewport()->rect().contains(pos)) << node->text().toStdString();
        // While a node opens the tree takes no click, as a user sees: a click
        // once it is open selects the node.
        ASSERT_TRUE(testsupport::waitFor([&] {
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, pos);
            return tree->currentIndex() == node->index();
        }));
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, pos);
    }
    void viewMenu(const QString& entry)
    {
        for (QAction* top : window->menuBar()->actions())
            if (top->text() == "视图(&V)")
                for (QAction* action : top->menu()->actions())
                    if (action->text() == entry) {
                        ASSERT_TRUE(action->isEnabled()) << entry.toStdString();
                        return action->trigger();
                    }
        ADD_FAILURE() << "no entry " << entry.toStdString();
    }
    QJsonArray schemesOnDisk() const
    {
        QFile file(temp.project()->projectFilePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject configs = QJsonDocument::fromJson(file.readAll()).object().value("dataAnalysisConfigs").toObject();
        QJsonArray schemes;
        for (const QJsonValue& v : configs.value("configs").toArray())
            if (!v.toObject().value("comparisonDatasets").toArray().isEmpty()) schemes << v;
        return schemes;
    }

    // The program closes and starts again over the same workspace files,
    // with "P1" current: nothing is open in the new window's service.
    void restart()
    {
        ASSERT_TRUE(window->close());
        window.reset();
        delete ProjectManager::instance();
        SuperVarManager::instance()->clear();
        XcpModeManager::instance()->reset();
        ASSERT_TRUE(ProjectManager::instance()->openWorkspace(temp.root() + "/ws/ws.workspace"));
        ASSERT_TRUE(ProjectManager::instance()->setCurrentProject("P1"));
        open();
    }

    QString folder;
    QStringList paths;
    QStringList handles;
};

// Each step through the tree's menus, and what it leaves on screen.
TEST_F(ComparisonWindowTest, TreeMenusLoadOverlayReplaceAndCloseSources)
{
    open();
    openExternalFiles();
    writeProjectDataSet();
    WaveformWidget* view = window->waveformWidget();
    ComparisonSchemePanel* panel = window->comparisonSchemePanel();
    ASSERT_NE(panel, nullptr);
    QDockWidget* schemeDock = window->dock(MainWindow::DockId::ComparisonScheme);
    ASSERT_TRUE(schemeDock && schemeDock->widget() == panel);
    EXPECT_FALSE(schemeDock->isVisible());
    EXPECT_EQ(rowsOf(panel->sourceList()), QStringList{"无对比源"});
    QSignalSpy loaded(view, &WaveformWidget::dataLoaded);
    const QString &a = handles[0], &b = handles[1], &c = handles[2];
    QString p; // the project data set's handle, once registered

    struct Step {
        const char* what;
        std::function<void()> act;
        std::function<QStringList()> label; // the handles the view's label names
        QStringList rows;
        QStringList channels;
        std::function<void()> check = [] {};
    };
    // The compare window and the sample table, opened from the analysis menu,
    // show the sources of the moment: the closed file's view and table entry go.
    const auto openAnalysisWindows = [&] {
        for (const char* entry : {"并列对比窗口(&C)...", "列表对比窗口(&L)..."}) {
            QAction* action = commandtest::menuEntry(window.get(), "分析(&A)", entry);
            ASSERT_NE(action, nullptr) << entry;
            action->trigger();
        }
        ASSERT_TRUE(window->compareWindow() && window->compareWindow()->isVisible());
        ASSERT_TRUE(window->datasetTableView() && window->datasetTableView()->isVisible());
        ASSERT_EQ(window->compareWindow()->widgetCount(), 4);
    };
    const auto tableEntries = [&] {
        QStringList entries;
        QComboBox* combo = window->datasetTableView()->datasetCombo();
        for (int i = 0; i < combo->count(); ++i) entries << combo->itemText(i);
        return entries;
    };
    const QList<Step> steps = {
        {"load a", [&] { chooseOnNode(externalNode(0), "加载到波形"); }, [&] { return QStringList{a}; }, {"1. a"},
         {"current", "speed"}},
        {"overlay b", [&] { chooseOnNode(externalNode(1), "叠加到对比"); }, [&] { return QStringList{a, b}; },
         {"1. a", "2. b"}, {"[a] current", "[a] speed", "[b] current", "[b] speed"}},
        {"overlay the two-dot file", [&] { chooseOnNode(externalNode(2), "叠加到对比"); },
         [&] { return QStringList{a, b, c}; }, {"1. a", "2. b", "3. data"},
         {"[a] current", "[a] speed", "[b] current", "[b] speed", "[data] speed"}},
        {"overlay b again", [&] { chooseOnNode(externalNode(1), "叠加到对比"); },
         [&] { return QStringList{a, b, c}; }, {"1. a", "2. b", "3. data"},
         {"[a] current", "[a] speed", "[b] current", "[b] speed", "[data] speed"}},
        {"overlay the project data set",
         [&] {
             chooseOnNode(projectDataNode(), "叠加到对比");
             p = window->projectDataHandles().value("run-1");
         },
         [&] { return QStringList{a, b, c, p}; }, {"1. a", "2. b", "3. data", "4. run"},
         {"[a] current", "[a] speed", "[b] current", "[b] speed", "[data] speed", "[run] alpha", "[run] beta"}},
        {"close b",
         [&] {
             openAnalysisWindows();
             chooseOnNode(externalNode(1), "关闭数据");
         },
         [&] { return QStringList{a, c, p}; }, {"1. a", "2. data", "3. run"},
         {"[a] current", "[a] speed", "[data] speed", "[run] alpha", "[run] beta"},
         [&] {
             EXPECT_EQ(window->compareWindow()->widgetCount(), 3);
             EXPECT_TRUE(window->compareWindow()->hintText().startsWith("对比源: 3 个"))
                 << window->compareWindow()->hintText().toStdString();
             EXPECT_EQ(tableEntries(), (QStringList{"a", "data", "run"}));
             // Closed once: the project's entry was there to remove.
             EXPECT_TRUE(log.contains("[Project] Removed external data entry: handle=" + b));
             EXPECT_FALSE(log.contains("removeExternalDataEntry: handle " + b + " not found"));
         }},
        {"replace by the two-dot file", [&] { chooseOnNode(externalNode(2), "替换为唯一波形"); },
         [&] { return QStringList{c}; }, {"1. data"}, {"speed"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        loaded.clear();
        step.act();
        ASSERT_FALSE(loaded.isEmpty()) << "the view was not loaded";
        EXPECT_EQ(loaded.last().at(0).toString(), step.label().join('+'));
        EXPECT_EQ(window->analysisSession()->comparisonSourceIds(), step.label());
        EXPECT_EQ(rowsOf(panel->sourceList()), step.rows);
        EXPECT_EQ(view->getChannelNames(), step.channels);
        step.check();
    }
    EXPECT_TRUE(log.contains("[MainWindow] 叠加到对比: " + paths[1] + " (当前对比源数=3)")) << "the repeated overlay";
    // The overlays showed the analysis docks.
    EXPECT_TRUE(schemeDock->isVisible());
    EXPECT_TRUE(window->dock(MainWindow::DockId::AnalysisOverview)->isVisible());
    // The closed file left the service, the project and the tree.
    EXPECT_TRUE(window->localAnalysisService()->getDatasetInfo(TDataHandle{b}).id.isEmpty());
    EXPECT_EQ(externalNode(1), nullptr);
    for (const QVariantMap& entry : temp.project()->externalDataEntries()) EXPECT_NE(entry.value("handleId"), b);

    // The two-dot file alone, shifted to start at 0: its samples as written.
    EXPECT_EQ(view->getTimeData().value("speed").mid(0, 3), (QVector<double>{0, 10, 20}));
    EXPECT_EQ(view->getValueData().value("speed").mid(0, 3), (QVector<double>{2000, 2001, 2002}));

    // Closing a file that is not shown leaves the view alone; closing the last
    // source empties the curves and the dock shows its placeholder.
    loaded.clear();
    chooseOnNode(externalNode(0), "关闭数据");
    EXPECT_EQ(view->getTimeData().value("speed").size(), 40);
    EXPECT_EQ(rowsOf(panel->sourceList()), QStringList{"1. data"});
    chooseOnNode(externalNode(2), "关闭数据");
    EXPECT_TRUE(loaded.isEmpty());
    EXPECT_EQ(view->getChannelNames(), QStringList{"speed"});
    EXPECT_TRUE(view->getTimeData().value("speed").isEmpty());
    EXPECT_EQ(rowsOf(panel->sourceList()), QStringList{"无对比源"});
    EXPECT_EQ(panel->comparisonSourceCount(), 0);
    // The compare window and the sample table show no closed data set either.
    EXPECT_EQ(window->compareWindow()->widgetCount(), 0);
    EXPECT_TRUE(window->compareWindow()->hintText().startsWith("对比源: 0 个"))
        << window->compareWindow()->hintText().toStdString();
    EXPECT_TRUE(tableEntries().isEmpty()) << tableEntries().join(", ").toStdString();
}

// Unsaved live data is not replaced by stored data without the user's
// answer: Cancel keeps it, Discard lets the file in. The live run ended the
// comparison of what was shown before it: an overlay then compares nothing
// but the new file.
TEST_F(ComparisonWindowTest, StoredDataWaitsForTheAnswerAboutUnsavedLiveData)
{
    open();
    openExternalFiles();
    selector()->setCurrentText("P1");
    WaveformWidget* view = window->waveformWidget();
    struct Step {
        const char* entry;
        int node;
        QStringList sources, channels; // after Discard
    };
    const QList<Step> steps = {
        {"加载到波形", 0, {handles[0]}, {"current", "speed"}},
        {"叠加到对比", 1, {handles[1]}, {"current", "speed"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.entry);
        view->clearAllWaveforms();
        storedtest::feedLive(*view, "P1", {"live"}, 30, 0.0, 1.0, [](int, int i) { return i; });
        ASSERT_TRUE(view->hasUnsavedData());
        EXPECT_TRUE(window->analysisSession()->comparisonSourceIds().isEmpty());
        chooseOnNode(externalNode(step.node), step.entry, QMessageBox::Cancel);
        EXPECT_EQ(view->getChannelNames(), QStringList{"live"});
        EXPECT_EQ(view->channelSamples("live")->size(), 30);
        EXPECT_TRUE(window->analysisSession()->comparisonSourceIds().isEmpty());
        chooseOnNode(externalNode(step.node), step.entry, QMessageBox::Discard);
        EXPECT_EQ(view->getChannelNames(), step.channels);
        EXPECT_EQ(window->analysisSession()->comparisonSourceIds(), step.sources);
    }
}

// A double click registers the project data set once; after its handle was
// closed in the service the next one registers it again. The overview dock
// names the main data set shown with the rate of its samples, and the
// outcome of a configuration applied to it.
TEST_F(ComparisonWindowTest, ProjectDataSetRegisteredOnceAndAgainAfterItsHandleClosed)
{
    open();
    writeProjectDataSet();
    LocalAnalysisService* service = window->localAnalysisService();
    const int before = service->datasetCount();
    doubleClick(projectDataNode());
    ASSERT_TRUE(testsupport::waitFor([&] { return window->projectDataHandles().contains("run-1"); }));
    const QString first = window->projectDataHandles().value("run-1");
    EXPECT_EQ(window->waveformWidget()->getCurrentMainDataId(), "run-1") << "its annotations are bound";
    doubleClick(projectDataNode());
    EXPECT_EQ(service->datasetCount(), before + 1);
    EXPECT_EQ(window->projectDataHandles().value("run-1"), first);
    EXPECT_EQ(window->analysisSession()->comparisonSourceIds(), QStringList{first});

    viewMenu("数据分析概览(&A)");
    AnalysisOverviewPanel* overview = window->analysisOverviewPanel();
    ASSERT_TRUE(window->dock(MainWindow::DockId::AnalysisOverview)->isAncestorOf(overview));
    EXPECT_FALSE(overview->isPlaceholderShown());
    // 1000 samples 1 ms apart: the rate of the data, not 0.
    EXPECT_EQ(overview->dataSourceText(), "run (1000点@1000.0Hz, 2通道)");
    EXPECT_EQ(overview->rowText(AnalysisOverviewPanel::RowConfig), "-");
    EXPECT_EQ(overview->rowText(AnalysisOverviewPanel::RowStatus), "未执行");

    service->closeData(TDataHandle{first});
    doubleClick(projectDataNode());
    const QString second = window->projectDataHandles().value("run-1");
    EXPECT_FALSE(second.isEmpty());
    EXPECT_NE(second, first);
    EXPECT_EQ(service->datasetCount(), before + 1);
    EXPECT_EQ(window->waveformWidget()->getChannelNames(), (QStringList{"alpha", "beta"}));

    // A configuration applied from the tree: the overview shows how its run went.
    DataAnalysisConfigManager* configs = AcquisitionProjectBinding::dataAnalysisConfigManager(temp.project());
    DataAnalysisConfig filter;
    filter.name = "滤波";
    filter.algorithmId = "low_pass_filter";
    filter.outputPrefix = "lp_";
    filter.inputMappings = {{"input", "alpha"}};
    filter.outputs = {{"output", true}};
    filter.parameters = {{"cutoff_freq", 50.0}, {"sample_rate", 1000.0}};
    filter.id = configs->createConfig(filter.name, filter.algorithmId);
    ASSERT_TRUE(configs->updateConfig(filter.id, filter));
    window->resourceExplorer()->refreshDataAnalysisConfigNodes("P1");
    QStandardItem* filterNode = childWhere(window->resourceExplorer()->findProjectItem("P1"),
                                           [](QStandardItem* item) { return item->text() == "滤波"; });
    chooseOnNode(filterNode, "应用配置");
    EXPECT_EQ(overview->rowText(AnalysisOverviewPanel::RowConfig), "滤波");
    // Its sign is drawn by the label's fonts, not as an empty box.
    const QLabel* status = overview->valueLabel(AnalysisOverviewPanel::RowStatus);
    EXPECT_TRUE(status->text().endsWith(" 计算成功")) << status->text().toStdString();
    const QFontMetrics metrics(status->font());
    for (uint ch : status->text().toUcs4()) EXPECT_TRUE(ch == ' ' || metrics.inFontUcs4(ch)) << std::hex << ch;
    EXPECT_NE(overview->rowText(AnalysisOverviewPanel::RowExecutedAt), "-");
}

// Saved through the dock: on disk at once; loaded against the files open in
// the service: a reference matches the same path, else the same file name,
// never a mere tail of another name; deleted: gone from disk too.
TEST_F(ComparisonWindowTest, SchemesSavedLoadedByWholeNamesAndDeletedOnDisk)
{
    open();
    openExternalFiles();
    ComparisonSchemePanel* panel = window->comparisonSchemePanel();
    chooseOnNode(externalNode(0), "加载到波形");
    chooseOnNode(externalNode(2), "叠加到对比");

    driver.enterText("  基线对比  ");
    driver.answerBox(QMessageBox::Ok);
    QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(driver.idle());
    EXPECT_TRUE(driver.shown.contains("保存对比方案|对比方案 '基线对比' 已保存\n数据集数: 2"))
        << driver.shown.join("; ").toStdString();
    QJsonArray onDisk = schemesOnDisk();
    ASSERT_EQ(onDisk.size(), 1);
    const QJsonObject saved = onDisk.first().toObject();
    EXPECT_EQ(saved.value("name").toString(), "基线对比");
    const QJsonArray refs = saved.value("comparisonDatasets").toArray();
    ASSERT_EQ(refs.size(), 2);
    EXPECT_EQ(refs[0].toObject().value("filePath").toString(), paths[0]);
    EXPECT_EQ(refs[1].toObject().value("name").toString(), "data");
    EXPECT_EQ(refs[1].toObject().value("type").toString(), "external");
    EXPECT_EQ(panel->comparisonConfigCount(), 1);

    DataAnalysisConfigManager* configs = AcquisitionProjectBinding::dataAnalysisConfigManager(temp.project());
    struct Case {
        const char* what;
        QString reference;
        QStringList rows; // the dock's sources after loading
    };
    const QList<Case> cases = {
        {"same path", paths[0], {"1. a"}},
        {"same file in another folder", "/elsewhere/b.csv", {"1. b"}},
        {"a tail of another name only", "2.csv", {"无对比源"}},
        {"a tail of a name with two dots", "v2.csv", {"无对比源"}},
        {"two dots, other folder", "/elsewhere/data.v2.csv", {"1. data"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString id = configs->createComparisonConfig(c.what, {{"ref", c.reference, "external"}}, {}, "overlay");
        ASSERT_FALSE(id.isEmpty());
        panel->schemeComboBox()->setCurrentIndex(panel->schemeComboBox()->findData(id));
        driver.shown.clear();
        driver.answerBox(QMessageBox::Ok);
        QTest::mouseClick(panel->loadButton(), Qt::LeftButton);
        ASSERT_TRUE(driver.idle());
        const bool found = c.rows.first() != "无对比源";
        QString text = QString("加载对比方案|对比方案 '%1' 已加载\n匹配数据集: %2 个").arg(c.what).arg(found ? 1 : 0);
        if (!found) text += "\n以下数据集未找到，需手动加载:\n  - ref";
        EXPECT_EQ(driver.shown, QStringList{text});
        EXPECT_EQ(rowsOf(panel->sourceList()), c.rows);
    }

    // The saved scheme again: both of its files, in its order.
    panel->schemeComboBox()->setCurrentIndex(0);
    driver.answerBox(QMessageBox::Ok);
    QTest::mouseClick(panel->loadButton(), Qt::LeftButton);
    EXPECT_EQ(rowsOf(panel->sourceList()), (QStringList{"1. a", "2. data"}));

    // "No" keeps it; "Yes" deletes it from the project file.
    panel->schemeComboBox()->setCurrentIndex(0);
    driver.answerBox(QMessageBox::No);
    QTest::mouseClick(panel->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(schemesOnDisk().size(), 1);
    driver.answerBox(QMessageBox::Yes);
    QTest::mouseClick(panel->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(driver.idle());
    onDisk = schemesOnDisk();
    EXPECT_EQ(onDisk.size(), cases.size()) << "only the test's own schemes are left";
    for (const QJsonValue& v : onDisk) EXPECT_NE(v.toObject().value("name").toString(), "基线对比");
    EXPECT_EQ(panel->comparisonConfigCount(), cases.size());
    EXPECT_EQ(rowsOf(panel->sourceList()), (QStringList{"1. a", "2. data"})) << "deleting leaves the sources";
}

// A scheme finds its data sets after a restart, when none of them is open:
// those of its own project and of another by project and id (saved so in
// the project file), a data set of an older scheme by its name where that
// names one data set of the project; a data set that is gone, and a name two
// data sets share, are listed as not found. Loaded from the dock and applied
// from the tree.
TEST_F(ComparisonWindowTest, ASchemeFindsItsDataSetsAfterARestart)
{
    Project* other = temp.addProject("P2");
    ASSERT_NE(other, nullptr);
    open();
    const QStringList channels = numbered("ch", 3);
    addRecording(temp.project(), temp.dataDir(), "run-1", "run1", kBase, channels);
    addRecording(temp.project(), temp.dataDir(), "run-2", "run2", kBase, channels, 50);
    addRecording(temp.project(), temp.dataDir(), "dup-1", "dup", kBase, channels);
    addRecording(temp.project(), temp.dataDir(), "dup-2", "dup", kBase, channels);
    addRecording(other, other->projectDir() + "/Data", "p2run-1", "p2run", kBase, channels);
    ResourceExplorer* tree = window->resourceExplorer();
    tree->createDataNodes("P1", temp.project()->dataManager()->getAllData());
    tree->createDataNodes("P2", other->dataManager()->getAllData());
    const auto dataNode = [this](const QString& project, const QString& id) {
        return window->resourceExplorer()->findDataItemById(window->resourceExplorer()->findProjectItem(project), id);
    };
    doubleClick(dataNode("P1", "run-1"));
    ASSERT_TRUE(testsupport::waitFor([&] { return window->waveformWidget()->getCurrentMainDataId() == "run-1"; }));
    chooseOnNode(dataNode("P1", "run-2"), "叠加到对比");
    chooseOnNode(dataNode("P2", "p2run-1"), "叠加到对比");
    driver.enterText("S1");
    driver.answerBox(QMessageBox::Ok);
    QTest::mouseClick(window->comparisonSchemePanel()->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(driver.idle());
    const QJsonArray refs = schemesOnDisk().first().toObject().value("comparisonDatasets").toArray();
    ASSERT_EQ(refs.size(), 3);
    const auto text = [](const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); };
    EXPECT_EQ(text(refs[2].toObject()), text({{"name", "p2run"}, {"filePath", "p2run"}, {"type", "project"},
                                              {"projectName", "P2"}, {"dataId", "p2run-1"}}));
    // A scheme of an older version names its project data sets by their
    // names; "lost" names a data set the project no longer has.
    DataAnalysisConfigManager* configs = AcquisitionProjectBinding::dataAnalysisConfigManager(temp.project());
    const ComparisonDatasetRef lost = ComparisonDatasetRef::fromJson(QJsonObject{
        {"name", "lost"}, {"filePath", "lost"}, {"type", "project"}, {"projectName", "P1"}, {"dataId", "lost-1"}});
    ASSERT_FALSE(
        configs->createComparisonConfig("S2", {{"run2", "run2", "project"}, {"dup", "dup", "project"}, lost}, {}, "overlay")
            .isEmpty());
    temp.project()->markModified();

    restart();
    ComparisonSchemePanel* panel = window->comparisonSchemePanel();
    ASSERT_EQ(panel->comparisonConfigCount(), 2);
    const auto fromDock = [&](const QString& name) {
        panel->schemeComboBox()->setCurrentIndex(panel->schemeComboBox()->findText(name));
        driver.answerBox(QMessageBox::Ok);
        QTest::mouseClick(panel->loadButton(), Qt::LeftButton);
    };
    const auto fromTree = [&](const QString& name) {
        QStandardItem* node = childWhere(window->resourceExplorer()->findProjectItem("P1"),
                                         [&](QStandardItem* item) { return item->text() == name; });
        chooseOnNode(node, "应用配置", QMessageBox::Ok);
    };
    QStringList overlaid;
    for (const QString& source : {"run1", "run2", "p2run"})
        for (const QString& channel : channels) overlaid << QString("[%1] %2").arg(source, channel);
    overlaid.sort();
    struct Case {
        QString scheme;
        std::function<void(const QString&)> apply;
        QString box;
        QStringList rows;     // the dock's sources
        QStringList channels; // the view's
    };
    const QList<Case> cases = {
        {"S1", fromDock, "加载对比方案|对比方案 'S1' 已加载\n匹配数据集: 3 个", {"1. run1", "2. run2", "3. p2run"},
         overlaid},
        {"S2", fromTree,
         "加载对比方案|对比方案 'S2' 已加载\n匹配数据集: 1 个\n以下数据集未找到，需手动加载:\n  - dup\n  - lost",
         {"1. run2"}, channels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme.toStdString());
        driver.shown.clear();
        c.apply(c.scheme);
        ASSERT_TRUE(driver.idle());
        EXPECT_EQ(driver.shown, QStringList{c.box});
        EXPECT_EQ(rowsOf(panel->sourceList()), c.rows);
        EXPECT_EQ(window->waveformWidget()->getChannelNames(), c.channels);
    }
}

// The title and the statistics dock's ruler range follow the data on show:
// a project data set is named in the title and the range is that of the
// rulers over it; after a scheme is loaded over another file, and after a
// switch to a project that shows nothing, neither keeps the earlier set's.
TEST_F(ComparisonWindowTest, TitleAndRulerRangeFollowTheDataShown)
{
    temp.addProject("P2");
    open();
    openExternalFiles();
    writeProjectDataSet();
    StatisticsPanel* stats = window->statisticsPanel();
    WaveformWidget* view = window->waveformWidget();
    const auto rulerRange = [&] {
        return QString("[X1=%1, X2=%2]").arg(view->rulerX1(), 0, 'f', 1).arg(view->rulerX2(), 0, 'f', 1);
    };

    doubleClick(projectDataNode());
    ASSERT_TRUE(testsupport::waitFor([&] { return view->getCurrentMainDataId() == "run-1"; }));
    EXPECT_EQ(window->windowTitle(), "KeltaStudio - P1 - run");
    viewMenu("通道统计(&S)");
    ASSERT_TRUE(stats->isVisible());
    const QString runRange = stats->rangeText();
    EXPECT_EQ(runRange, rulerRange());

    DataAnalysisConfigManager* configs = AcquisitionProjectBinding::dataAnalysisConfigManager(temp.project());
    const QString scheme = configs->createComparisonConfig("台架对比", {{"b", paths[1], "external"}}, {}, "overlay");
    ASSERT_FALSE(scheme.isEmpty());
    ComparisonSchemePanel* panel = window->comparisonSchemePanel();
    panel->schemeComboBox()->setCurrentIndex(panel->schemeComboBox()->findData(scheme));
    driver.answerBox(QMessageBox::Ok);
    QTest::mouseClick(panel->loadButton(), Qt::LeftButton);
    ASSERT_TRUE(driver.idle());
    ASSERT_EQ(view->getChannelNames(), (QStringList{"current", "speed"}));
    EXPECT_EQ(window->windowTitle(), "KeltaStudio - P1") << "the scheme's file is no data set of the project";
    EXPECT_EQ(stats->rangeText(), rulerRange());
    EXPECT_NE(stats->rangeText(), runRange);

    doubleClick(projectDataNode());
    ASSERT_TRUE(testsupport::waitFor([&] { return view->getCurrentMainDataId() == "run-1"; }));
    EXPECT_EQ(window->windowTitle(), "KeltaStudio - P1 - run");
    selector()->setCurrentText("P2");
    ASSERT_EQ(ProjectManager::instance()->currentProjectName(), "P2");
    ASSERT_TRUE(view->getChannelNames().isEmpty());
    EXPECT_EQ(window->windowTitle(), "KeltaStudio - P2");
    EXPECT_EQ(stats->rangeText(), "[X1=--, X2=--]");
    selector()->setCurrentText("P1");
    EXPECT_EQ(window->windowTitle(), "KeltaStudio - P1");
}

// "查看细节" at a time: the samples around the nearest one of each visible
// channel, cut at the channel's ends; a hidden channel gives nothing.
TEST_F(ComparisonWindowTest, DetailCutAroundTheClickOfEveryVisibleChannel)
{
    open();
    writeProjectDataSet(true);
    doubleClick(projectDataNode());
    WaveformWidget* view = window->waveformWidget();
    ASSERT_TRUE(testsupport::waitFor([&] { return view->getChannelNames().size() == 3; }));
    view->setWaveformVisible("beta", false);
    TKelPlotView* plot = view->getPlotView();
    DetailWindow* detail = window->detailWindow();
    const QVector<double> alpha = view->getTimeData().value("alpha");
    const QVector<double> shortTimes = view->getTimeData().value("short");
    ASSERT_EQ(alpha.size(), 1000);
    ASSERT_EQ(shortTimes.size(), 50);

    struct Case {
        const char* what;
        double time;
        int first, count; // of alpha's samples; -1: around the nearest sample of the clicked pixel
    };
    const QList<Case> cases = {
        {"middle", alpha[500] + 0.2, -1, 201},
        {"after the last sample", alpha.last() + 40, 899, 101},
        {"before the first sample", alpha.first() - 40, 0, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plot->setXRange({alpha.first() - 100, alpha.last() + 100});
        const QPoint pos(qRound(plot->xToPixel(c.time)), qRound(plot->yToPixel(50, 0)));
        const int first = c.first >= 0 ? c.first : DetailWindow::nearestSampleIndex(alpha, plot->pixelToX(pos.x())) - 100;
        driver.chooseMenu("查看细节");
        emit plot->eventTargetWidget()->customContextMenuRequested(pos);
        ASSERT_TRUE(driver.idle());
        ASSERT_TRUE(detail->isVisible());
        const QMap<QString, QVector<double>> times = detail->getTimeData();
        EXPECT_EQ(times.keys(), (QStringList{"alpha", "short"})) << "the hidden channel is left out";
        EXPECT_EQ(times.value("alpha"), alpha.mid(first, c.count));
        EXPECT_EQ(detail->getValueData().value("alpha"), view->getValueData().value("alpha").mid(first, c.count));
        EXPECT_EQ(times.value("short"), shortTimes) << "a channel of at most 101 samples gives all of them";
    }
}

} // namespace

// Channel mappings are made over one source: with two sources shown, a new
// configuration first asks to go back to the first one alone, named by its
// file ("a", never its handle). No keeps both and opens nothing; Yes shows
// the first source alone, then the dialog.
TEST_F(ComparisonWindowTest, AConfigurationIsMadeOverOneSourceOnly)
{
    open();
    openExternalFiles();
    chooseOnNode(externalNode(0), "加载到波形");
    chooseOnNode(externalNode(1), "叠加到对比");
    ASSERT_EQ(window->analysisSession()->comparisonSourceCount(), 2);
    QStandardItem* configs = childWhere(window->resourceExplorer()->findProjectItem("P1"),
                                        [](QStandardItem* item) { return item->text() == "数据分析配置"; });
    ASSERT_NE(configs, nullptr);
    const QString question = QStringLiteral("新建算法配置 — 多源对比模式|当前处于多数据对比模式（2 个源）。\n"
                                            "算法配置的通道映射只能在单数据模式下创建/编辑，\n"
                                            "否则通道名会包含 [源名] 前缀导致配置不可移植。\n\n"
                                            "是否切换到主数据源（%1）？")
                                 .arg("a");

    chooseOnNode(configs, "新建配置", QMessageBox::No);
    EXPECT_TRUE(driver.shown.contains(question)) << driver.shown.join("\n").toStdString();
    EXPECT_EQ(window->analysisSession()->comparisonSourceCount(), 2);
    EXPECT_TRUE(log.contains("[MainWindow] 用户取消新建算法配置（多源对比模式）"));

    driver.shown.clear();
    driver.chooseMenu("新建配置");
    driver.answerBox(QMessageBox::Yes);
    QStringList offered;
    driver.onDialog<AlgorithmApplyDialog>([&](AlgorithmApplyDialog* dialog) {
        offered = window->waveformWidget()->getChannelNames();
        dialog->closeButton()->click();
    });
    testsupport::rightClickNode(window->resourceExplorer(), configs);
    ASSERT_TRUE(driver.idle());
    EXPECT_TRUE(driver.shown.contains(question));
    EXPECT_EQ(window->analysisSession()->comparisonSourceIds(), QStringList{handles[0]});
    EXPECT_EQ(offered, (QStringList{"current", "speed"})) << "the dialog opened over the first source alone";
}

// Over an overlay the formula dialog offers what a formula can name: no
// channel of a compared source ("[a] speed"), which the formula engine
// cannot read, but the project's variables, each of which validates.
TEST_F(ComparisonWindowTest, TheFormulaDialogOffersOnlyNamesAFormulaReads)
{
    temp.project()->setVariables({{{"name", "g_busVoltage"}}, {{"name", "g_motor.theta"}}, {{"name", "g_table[2]"}}});
    open();
    selector()->setCurrentText("P1");
    openExternalFiles();
    chooseOnNode(externalNode(0), "加载到波形");
    chooseOnNode(externalNode(1), "叠加到对比");
    ASSERT_TRUE(window->waveformWidget()->getChannelNames().contains("[a] speed"));
    algotest::PromptLog prompts;
    QString offered;
    QMap<QString, QString> validated; // formula -> the box its 验证 showed
    driver.onDialog<FormulaConfigDialog>([&](FormulaConfigDialog* dialog) {
        offered = dialog->variablesLabel()->text();
        dialog->button("添加公式")->click();
        dialog->nameEdit()->setText("f");
        // What the view shows but a formula cannot read is refused, as a user would see.
        QStringList tried = offered.section(QStringLiteral(": "), 1).split(QStringLiteral(", "));
        tried << QStringLiteral("[a] speed");
        for (const QString& name : tried) {
            prompts.warnings.clear();
            prompts.informations.clear();
            dialog->formulaEdit()->setPlainText(name);
            dialog->button("验证")->click();
            validated.insert(name, (prompts.informations + prompts.warnings).join(QStringLiteral("; ")));
        }
        dialog->button("取消")->click();
    });
    window->findChild<QAction*>("actionFormula")->trigger();
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(offered, QStringLiteral("可用变量: g_busVoltage, g_motor.theta"));
    const QMap<QString, QString> expected = {{"g_busVoltage", "验证|公式语法正确"},
                                             {"g_motor.theta", "验证|公式语法正确"},
                                             {"[a] speed", "验证|公式错误: 无法识别的字符: ["}};
    EXPECT_EQ(validated, expected);
}

namespace {

// A data set of the project: one channel of `samples` samples.
void writeDataSetOf(Project* project, const QString& id, const QString& name, int samples = 200)
{
    auto* data = new XcpData(project, project->dataManager());
    data->setId(id);
    data->setName(name);
    data->setBaseTime(kBase);
    data->addChannelData("torque", storedtest::makeChannel("torque", kBase, 1, samples, [](int i) { return i % 11; }));
    data->analysisConfig();
    const QString folder = project->projectDir() + "/Data";
    QDir().mkpath(folder);
    data->setFilePath(folder + "/" + id + ".xcpdata");
    ASSERT_TRUE(data->save());
    project->dataManager()->addData(data);
    project->addDataNode(id, name, id + ".xcpdata");
}

} // namespace

// A deleted project takes its data sets out of the comparison: neither the
// scheme dock nor the compare window opened afterwards shows them, and the
// view no longer draws them, nor does the quick locate bar page them; a data
// set of a project that stays is kept.
TEST_F(ComparisonWindowTest, ADeletedProjectsDataSetsLeaveTheComparison)
{
    Project* p2 = temp.addProject("P2");
    temp.addProject("P3");
    Project* p4 = temp.addProject("P4");
    ASSERT_NE(p2, nullptr);
    ASSERT_NE(p4, nullptr);
    writeDataSetOf(p2, "p2run-1", "p2run");
    writeDataSetOf(p4, "long-1", "long", 12000); // paged by the quick locate bar
    open();
    writeProjectDataSet();
    window->resourceExplorer()->createDataNodes("P2", p2->dataManager()->getAllData());
    window->resourceExplorer()->createDataNodes("P4", p4->dataManager()->getAllData());
    WaveformWidget* view = window->waveformWidget();
    ComparisonSchemePanel* panel = window->comparisonSchemePanel();
    QuickLocateWidget* pages = window->quickLocateWidget();
    const auto deleteProject = [&](const QString& name) {
        driver.chooseMenu("删除工程");
        driver.answerBox(QMessageBox::Yes);
        testsupport::rightClickNode(window->resourceExplorer(), window->resourceExplorer()->findProjectItem(name));
        ASSERT_TRUE(driver.idle());
        ASSERT_EQ(ProjectManager::instance()->getProject(name), nullptr);
    };
    const auto openCompareWindow = [&] {
        QAction* action = commandtest::menuEntry(window.get(), "分析(&A)", "并列对比窗口(&C)...");
        ASSERT_NE(action, nullptr);
        action->trigger();
        ASSERT_TRUE(window->compareWindow() && window->compareWindow()->isVisible());
    };
    struct Case {
        const char* what;
        std::function<void()> show; // what is on display before the deletion
        QString deleted;
        int sources;          // afterwards
        QStringList rows;     // the scheme dock's sources
        QStringList channels; // the view's
    };
    const QList<Case> cases = {
        {"another project's data set overlaid on this one's",
         [&] {
             chooseOnNode(projectDataNode(), "替换为唯一波形");
             QStandardItem* node = window->resourceExplorer()->findDataItemById(
                 window->resourceExplorer()->findProjectItem("P2"), "p2run-1");
             chooseOnNode(node, "叠加到对比");
             ASSERT_EQ(rowsOf(panel->sourceList()), (QStringList{"1. run", "2. p2run"}));
         },
         "P2", 1, {"1. run"}, {"alpha", "beta"}},
        {"another project's data set shown alone",
         [&] {
             doubleClick(window->resourceExplorer()->findDataItemById(
                 window->resourceExplorer()->findProjectItem("P4"), "long-1"));
             ASSERT_TRUE(testsupport::waitFor([&] { return view->getCurrentMainDataId() == "long-1"; }));
             ASSERT_EQ(pages->pageCountLabel()->text(), "/ 8");
         },
         "P4", 0, {"无对比源"}, {"torque"}},
        {"the current project's data set shown alone",
         [&] {
             doubleClick(projectDataNode());
             ASSERT_TRUE(testsupport::waitFor([&] { return view->getCurrentMainDataId() == "run-1"; }));
             ASSERT_EQ(rowsOf(panel->sourceList()), QStringList{"1. run"});
         },
         "P1", 0, {"无对比源"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.show();
        deleteProject(c.deleted);
        EXPECT_EQ(rowsOf(panel->sourceList()), c.rows);
        EXPECT_EQ(window->analysisSession()->comparisonSourceCount(), c.sources);
        EXPECT_EQ(view->getChannelNames(), c.channels);
        EXPECT_EQ(pages->pageCountLabel()->text(), "/ 1");
        EXPECT_FALSE(pages->nextButton()->isEnabled());
        openCompareWindow();
        EXPECT_EQ(window->compareWindow()->widgetCount(), c.sources);
        window->compareWindow()->close();
    }
    EXPECT_EQ(ProjectManager::instance()->currentProjectName(), "P3");
}

// Wherever a recording is shown from, the readout's absolute time is the time
// it was recorded, as in its own project: double-clicked, overlaid, loaded
// with a scheme, and a data set of another project, which is drawn whole
// (all its channels, though the table listed some of them) and named with its
// project in the title; and in the compare window, each view that of its own
// recording.
TEST_F(ComparisonWindowTest, TheReadoutShowsWhenTheShownRecordingWasRecorded)
{
    Project* other = temp.addProject("P2");
    ASSERT_NE(other, nullptr);
    open();
    const qint64 hour = 3600000;
    const qint64 otherBase = kBase + 24 * hour + 4321;
    addRecording(temp.project(), temp.dataDir(), "run-1", "run", kBase, numbered("ch", 6));
    addRecording(temp.project(), temp.dataDir(), "run-2", "second", kBase + hour, numbered("ch", 6), 50);
    // A file of an older version: its samples count from its base time.
    addRecording(other, other->projectDir() + "/Data", "frun-1", "frun", otherBase, numbered("ch", 11), 0, true);
    ResourceExplorer* tree = window->resourceExplorer();
    tree->createDataNodes("P1", temp.project()->dataManager()->getAllData());
    tree->createDataNodes("P2", other->dataManager()->getAllData());
    const auto dataNode = [tree](const QString& project, const QString& id) {
        return tree->findDataItemById(tree->findProjectItem(project), id);
    };
    WaveformWidget* view = window->waveformWidget();
    ComparisonSchemePanel* panel = window->comparisonSchemePanel();
    DataAnalysisConfigManager* configs = AcquisitionProjectBinding::dataAnalysisConfigManager(temp.project());
    const auto loadScheme = [&] {
        const QString id = configs->createComparisonConfig("回放", {{"second", "second", "project"}}, {}, "overlay");
        ASSERT_FALSE(id.isEmpty());
        panel->schemeComboBox()->setCurrentIndex(panel->schemeComboBox()->findData(id));
        driver.answerBox(QMessageBox::Ok);
        QTest::mouseClick(panel->loadButton(), Qt::LeftButton);
        ASSERT_TRUE(driver.idle());
    };

    struct Case {
        const char* what;
        std::function<void()> show;
        qint64 recorded; // when the first sample shown was taken
        QString channel; // a curve the readout is read over
        QStringList curves;
        QString title;
    };
    QStringList overlaid;
    for (const QString& name : numbered("ch", 6)) overlaid << "[run] " + name << "[second] " + name;
    overlaid.sort();
    const QList<Case> cases = {
        {"its own project's recording, double-clicked", [&] { doubleClick(dataNode("P1", "run-1")); }, kBase, "ch03",
         numbered("ch", 6), "KeltaStudio - P1 - run"},
        {"a second recording overlaid", [&] { chooseOnNode(dataNode("P1", "run-2"), "叠加到对比"); }, kBase,
         "[run] ch03", overlaid, "KeltaStudio - P1"},
        {"a scheme of the second recording loaded", loadScheme, kBase + hour, "ch03", numbered("ch", 6),
         "KeltaStudio - P1"},
        {"another project's recording, double-clicked", [&] { doubleClick(dataNode("P2", "frun-1")); }, otherBase,
         "ch10", numbered("ch", 11), "KeltaStudio - P1 - frun (P2)"},
    };
    QSignalSpy loaded(view, &WaveformWidget::dataLoaded);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        loaded.clear();
        log.clear();
        c.show();
        ASSERT_TRUE(testsupport::waitFor([&] { return !loaded.isEmpty(); }));
        EXPECT_EQ(view->getChannelNames(), c.curves);
        EXPECT_EQ(window->windowTitle(), c.title);
        const recordingtest::Readout readout = recordingtest::readoutOver(view, c.channel, c.recorded);
        EXPECT_LE(std::abs(readout.shown - readout.expected), 1)
            << QDateTime::fromMSecsSinceEpoch(readout.shown).toString(Qt::ISODateWithMs).toStdString() << " for "
            << QDateTime::fromMSecsSinceEpoch(readout.expected).toString(Qt::ISODateWithMs).toStdString();
        EXPECT_FALSE(log.contains("baseTime invalid"));
    }

    // The compare window, opened from its menu over the three recordings:
    // each view reads when its own recording was made.
    chooseOnNode(dataNode("P1", "run-1"), "叠加到对比");
    chooseOnNode(dataNode("P1", "run-2"), "叠加到对比");
    log.clear();
    QAction* compareEntry = commandtest::menuEntry(window.get(), "分析(&A)", "并列对比窗口(&C)...");
    ASSERT_NE(compareEntry, nullptr);
    compareEntry->trigger();
    CompareWindow* compare = window->compareWindow();
    ASSERT_NE(compare, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(compare));
    const QList<WaveformWidget*> views = compare->views();
    ASSERT_EQ(views.size(), 3);
    const struct {
        const char* title;
        qint64 recorded;
        const char* channel;
    } shown[] = {{"frun  (11 通道, 400 点)", otherBase, "ch10"},
                 {"run  (6 通道, 400 点)", kBase, "ch03"},
                 {"second  (6 通道, 400 点)", kBase + hour, "ch03"}};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(shown[k].title);
        EXPECT_EQ(qobject_cast<QGroupBox*>(views.at(k)->parentWidget())->title(), shown[k].title);
        // Scrolled into sight, as the user scrolls to read it.
        qobject_cast<QScrollArea*>(compare->centralWidget())->ensureWidgetVisible(views.at(k)->parentWidget(), 0, 0);
        waveformtest::target(*views.at(k))->repaint();
        const recordingtest::Readout readout = recordingtest::readoutOver(views.at(k), shown[k].channel, shown[k].recorded);
        EXPECT_LE(std::abs(readout.shown - readout.expected), 1)
            << QDateTime::fromMSecsSinceEpoch(readout.shown).toString(Qt::ISODateWithMs).toStdString() << " for "
            << QDateTime::fromMSecsSinceEpoch(readout.expected).toString(Qt::ISODateWithMs).toStdString();
    }
    EXPECT_FALSE(log.contains("baseTime invalid"));
}

// Every curve is a row of the variable table, ticked while it is drawn, its
// swatch in the curve's colour, and no two curves share a colour: a formula
// over the shown recording as well as the recorded variables, and two
// recordings of the same variables overlaid (more curves than the palette
// has colours).
TEST_F(ComparisonWindowTest, EveryCurveIsARowInAColourOfItsOwn)
{
    open();
    const QStringList channels = numbered("v", 8);
    // Recorded with the colours the table gave the variables: the same in both.
    for (const char* id : {"run-a", "run-b"}) {
        XcpData* data = addRecording(temp.project(), temp.dataDir(), id, id, kBase, channels, id[4] == 'b' ? 50 : 0);
        for (int c = 0; c < channels.size(); ++c) {
            XcpChannelData channel = data->channelData().value(channels[c]);
            channel.color = MultiVarParamWindow::palette().at(c);
            data->addChannelData(channels[c], channel);
        }
        ASSERT_TRUE(data->save());
    }
    window->resourceExplorer()->createDataNodes("P1", temp.project()->dataManager()->getAllData());
    const auto node = [&](const QString& id) {
        return window->resourceExplorer()->findDataItemById(window->resourceExplorer()->findProjectItem("P1"), id);
    };
    WaveformWidget* view = window->waveformWidget();
    MultiVarParamWindow* table = window->multiVarParamWindow();
    if (!table->isVisible()) viewMenu("多变量图形分析(&M)");
    ASSERT_TRUE(testsupport::waitFor([&] { return table->isVisible(); }));
    const auto expectRowsShowTheCurves = [&](int curves) {
        const QMap<QString, TPlotChannelStyle> styles = view->getChannelStyles();
        EXPECT_EQ(styles.size(), curves);
        QMap<QString, QString> drawnBy; // colour -> curve
        for (auto it = styles.cbegin(); it != styles.cend(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            const QString colour = it->color.name();
            EXPECT_FALSE(drawnBy.contains(colour))
                << "shares " << colour.toStdString() << " with " << drawnBy.value(colour).toStdString();
            drawnBy.insert(colour, it.key());
            EXPECT_TRUE(table->isVariableSelected(it.key())) << "drawn, but its box is unticked";
            EXPECT_EQ(recordingtest::swatchShown(table, it.key()).name(), colour);
            EXPECT_GT(recordingtest::curvePixels(view, it.key(), it->color), 60) << "not drawn where its samples lie";
        }
    };

    doubleClick(node("run-a"));
    ASSERT_TRUE(testsupport::waitFor([&] { return view->getCurrentMainDataId() == "run-a"; }));
    ASSERT_NO_FATAL_FAILURE(recordingtest::addFormula(driver, window.get(), "twice", "v03 * 0.5"));
    ASSERT_TRUE(view->hasWaveform("twice"));
    {
        SCOPED_TRACE("a formula over the recording");
        expectRowsShowTheCurves(9);
    }

    chooseOnNode(node("run-b"), "叠加到对比");
    {
        SCOPED_TRACE("two recordings overlaid");
        expectRowsShowTheCurves(16);
    }
}
