// The adaptation dock in the real main window: its two menu entries, an
// adaptation configuration applied from the algorithm dialog to a recording
// opened from the tree (the batch run's trend shown in the dock, which then
// follows the waveform view's cursor), and the outcomes of runs that cannot
// compute or only partly, as a table.
#include "MainWindowCommandSupport.h"
#include "TestSupport.h"
#include "TreeClick.h"
#include "WaveformTestSupport.h"
#include "algorithms/AlgorithmApplyDialog.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "keadaptui/KeAdaptDeepAnalysisWindow.h"
#include "keadaptui/KeAdaptValuePanel.h"
#include "plot/TKelPlotView.h"
#include "project/ProjectManager.h"
#include "waveform/WaveformWidget.h"

#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <cmath>
#include <functional>
#include <limits>

using commandtest::CommandTest;

namespace {

const qint64 kBase = 1700000000000LL;
const int kSamples = 1000; // 1 ms apart: 200 batches of 50 samples, 5 apart
const QString kAlgorithm = QStringLiteral("keadapt.current_loop_pi");

// Phase current A grows by 0.01 A a sample, B and C stay 0, the bus holds
// 48 V: the gains of a batch follow from its middle sample's index.
double currentA(int index) { return index * 0.01; }
double kpAtSample(int index)
{
    const double load = std::sqrt(currentA(index) * currentA(index)) / 10.0;
    const double inductanceMh = 0.005 * 1000 * (1 - 0.3 * load);
    return 2 * M_PI * 2000 * inductanceMh / 1000;
}

QAction* menuEntry(MainWindow* window, const QString& menu, const QString& text)
{
    for (QAction* top : window->menuBar()->actions()) {
        if (top->text() != menu || !top->menu()) continue;
        for (QAction* action : top->menu()->actions())
            if (action->text() == text) return action;
    }
    return nullptr;
}

QString shownValue(KeAdaptDeepAnalysisWindow* window, const QString& field)
{
    QTableWidget* table = window->valuePanel()->table();
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, KeAdaptValuePanel::COLUMN_FIELD)->text() == field)
            return table->item(r, KeAdaptValuePanel::COLUMN_VALUE)->text();
    return QStringLiteral("<no row>");
}

int pixelsOfColour(const QImage& image, const QColor& colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - colour.red()) < 24 && std::abs(p.green() - colour.green()) < 24 &&
                std::abs(p.blue() - colour.blue()) < 24)
                ++count;
        }
    return count;
}

class KeAdaptWindowTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        writeRecording();
    }

    // "run-1": the phase currents and the bus voltage of a drive.
    void writeRecording()
    {
        auto* data = new XcpData(temp.project(), temp.project()->dataManager());
        data->setId("run-1");
        data->setName("run");
        data->setBaseTime(kBase);
        const std::pair<const char*, std::function<double(int)>> channels[] = {
            {"Ia", currentA}, {"Ib", [](int) { return 0.0; }}, {"Ic", [](int) { return 0.0; }},
            {"Udc", [](int) { return 48.0; }}};
        for (const auto& c : channels) {
            XcpChannelData channel;
            channel.name = c.first;
            channel.color = Qt::darkGreen;
            for (int i = 0; i < kSamples; ++i) channel.points.append({double(kBase + i), c.second(i), {}});
            data->addChannelData(channel.name, channel);
        }
        ASSERT_TRUE(temp.addSavedDataSet(data));
    }

    // Opens the recording by a double click on its node in the tree.
    void openRecording()
    {
        ResourceExplorer* explorer = window->resourceExplorer();
        explorer->createDataNodes("P1", temp.project()->dataManager()->getAllData());
        testsupport::doubleClickNode(explorer, explorer->findDataItemById(explorer->findProjectItem("P1"), "run-1"));
        ASSERT_TRUE(testsupport::waitFor([this] { return window->waveformWidget()->getCurrentMainDataId() == "run-1"; }));
    }

    // Applies the adaptation algorithm to the shown data from "分析 → 算法应用"
    // under a configuration of that name; the inputs the dialog mapped.
    QStringList applyFromDialog(const QString& configName)
    {
        QAction* apply = menuEntry(window.get(), "分析(&A)", "算法应用(&A)...");
        EXPECT_NE(apply, nullptr);
        if (!apply) return {};
        QStringList mapped;
        driver.onDialog<AlgorithmApplyDialog>([&](AlgorithmApplyDialog* dialog) {
            ASSERT_TRUE(dialog->selectAlgorithmById(kAlgorithm));
            QTableWidget* inputs = dialog->inputMappingTable();
            for (int r = 0; r < inputs->rowCount(); ++r)
                if (auto* chooser = qobject_cast<QComboBox*>(inputs->cellWidget(r, 1))) mapped << chooser->currentText();
            dialog->configNameEdit()->setText(configName);
            dialog->applyButton()->click();
            dialog->closeButton()->click();
        });
        apply->trigger();
        EXPECT_TRUE(driver.idle());
        return mapped;
    }

    KeAdaptDeepAnalysisWindow* deepWindow() const { return window->keAdaptDeepAnalysisWindow(); }
    QDockWidget* keAdaptDock() const { return window->dock(MainWindow::DockId::KeAdaptDeepAnalysis); }
};

TEST_F(KeAdaptWindowTest, MenuEntriesShowTheDock)
{
    open();
    QDockWidget* dock = keAdaptDock();
    ASSERT_NE(dock, nullptr);
    ASSERT_NE(deepWindow(), nullptr);
    EXPECT_TRUE(dock->isAncestorOf(deepWindow()));
    EXPECT_FALSE(dock->isVisible());
    // The plug-in's outputs are known before any run: two curves, five rows.
    EXPECT_EQ(deepWindow()->plotView()->curveNames(), QStringList({"Kp_i", "Ki_i"}));
    EXPECT_EQ(deepWindow()->valuePanel()->table()->rowCount(), 5);

    QAction* analysis = menuEntry(window.get(), "分析(&A)", "KeAdapt 深度分析(&E)...");
    QAction* view = menuEntry(window.get(), "视图(&V)", "KeAdapt 深度分析(&U)");
    ASSERT_TRUE(analysis && view);
    ASSERT_TRUE(analysis->isEnabled());
    ASSERT_TRUE(view->isEnabled());
    EXPECT_FALSE(view->isChecked());

    analysis->trigger();
    EXPECT_TRUE(dock->isVisible());
    EXPECT_TRUE(deepWindow()->isVisible()) << "raised over the tabs it shares";
    EXPECT_TRUE(view->isChecked());
    EXPECT_TRUE(deepWindow()->valuePanel()->table()->isVisible());

    view->trigger(); // the View entry hides it
    EXPECT_FALSE(dock->isVisible());
    window->dock(MainWindow::DockId::Coordinate)->raise();
    view->trigger(); // and shows it in front of its group
    EXPECT_TRUE(dock->isVisible());
    EXPECT_TRUE(deepWindow()->isVisible());
    analysis->trigger(); // already shown: stays
    EXPECT_TRUE(dock->isVisible());
}

TEST_F(KeAdaptWindowTest, AnAppliedConfigurationShowsItsTrendOverTheRecording)
{
    open();
    openRecording();
    ASSERT_EQ(window->waveformWidget()->getChannelNames(), QStringList({"Ia", "Ib", "Ic", "Udc"}));
    EXPECT_FALSE(keAdaptDock()->isVisible());

    const QStringList mapped = applyFromDialog("电流环 工况1");
    EXPECT_EQ(mapped.mid(0, 4), QStringList({"Ia", "Ib", "Ic", "Udc"}));

    // The dock came to the front with the run's trend.
    EXPECT_TRUE(keAdaptDock()->isVisible());
    EXPECT_TRUE(deepWindow()->isVisible());
    EXPECT_TRUE(menuEntry(window.get(), "视图(&V)", "KeAdapt 深度分析(&U)")->isChecked());
    EXPECT_TRUE(log.contains("[MainWindow] KeAdapt applied: config=电流环 工况1, batches=200 (ok), fails=0, fields=5"));
    EXPECT_EQ(window->lastApplyStatus(), MainWindow::ApplyStatus::Success);
    EXPECT_TRUE(window->lastApplyMatchWarning().isEmpty());
    EXPECT_TRUE(window->lastApplyTime().isValid());
    EXPECT_TRUE(deepWindow()->isSeriesMode());
    EXPECT_EQ(deepWindow()->pointCount(), 200);
    // First batch: samples 0 ... 49, stamped with the last, computed from the middle one.
    EXPECT_EQ(deepWindow()->cursorLinePosition(), 49.0);
    EXPECT_EQ(shownValue(deepWindow(), "Kp_i"), QString::number(kpAtSample(25), 'g', 6));
    EXPECT_EQ(deepWindow()->plotView()->xRange(), TKelPlotRange({49, 999}));
    EXPECT_TRUE(deepWindow()->exportButton()->isEnabled());
    // The trend curve is drawn in its colour.
    EXPECT_GT(pixelsOfColour(deepWindow()->plotView()->grab().toImage(), QColor("#1F77B4")), 100);

    // The dock follows the waveform view's cursor: the batch nearest to 500 ms
    // ends at 499 (samples 450 ... 499).
    WaveformWidget* view = window->waveformWidget();
    view->grab(); // laid out, so that pixels map to times
    waveformtest::moveTo(*view, waveformtest::pixelOf(*view, 500.2, currentA(500)));
    ASSERT_TRUE(testsupport::waitFor([&] { return deepWindow()->cursorLinePosition() == 499.0; }));
    EXPECT_EQ(shownValue(deepWindow(), "Kp_i"), QString::number(kpAtSample(475), 'g', 6));
}

// The trend and the values computed from one project's recording go when
// another project is chosen in the tool bar's selector: the dock shows an
// empty trend on its computation axis until a run of that project.
TEST_F(KeAdaptWindowTest, AnotherProjectStartsWithAnEmptyTrend)
{
    temp.addProject("P2");
    open();
    openRecording();
    applyFromDialog("电流环 工况1");
    ASSERT_TRUE(deepWindow()->isSeriesMode());
    ASSERT_EQ(deepWindow()->pointCount(), 200);
    const QColor trendColour("#1F77B4");
    const int drawn = pixelsOfColour(deepWindow()->plotView()->grab().toImage(), trendColour);
    ASSERT_GT(drawn, 100);
    ASSERT_EQ(shownValue(deepWindow(), "Kp_i"), QString::number(kpAtSample(25), 'g', 6));

    log.clear();
    selector()->setCurrentText("P2");
    ASSERT_EQ(ProjectManager::instance()->currentProjectName(), "P2");
    EXPECT_FALSE(deepWindow()->isSeriesMode());
    EXPECT_EQ(deepWindow()->pointCount(), 0);
    for (const auto& series : deepWindow()->trendSeries()) {
        EXPECT_TRUE(series.x.isEmpty()) << series.key.toStdString();
        EXPECT_EQ(series.curve->dataCount(), 0) << series.key.toStdString();
    }
    EXPECT_EQ(deepWindow()->plotView()->xRange(), TKelPlotRange({0, 10}));
    EXPECT_FALSE(deepWindow()->isCursorLineVisible());
    EXPECT_FALSE(deepWindow()->exportButton()->isEnabled());
    EXPECT_EQ(shownValue(deepWindow(), "Kp_i"), "--");
    EXPECT_LT(pixelsOfColour(deepWindow()->plotView()->grab().toImage(), trendColour), drawn / 4);
    EXPECT_TRUE(log.contains("[KeAdaptWindow] 趋势数据已清空"));
}

TEST_F(KeAdaptWindowTest, OutcomesOfRunsThatCannotComputeOrOnlyPartly)
{
    open();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QVector<double> a(400), zero(400, 0.0), bus(400, 48.0);
    for (int i = 0; i < 400; ++i) a[i] = currentA(i);
    QVector<double> gap = a;
    gap[0] = nan; // in the first batch only
    const QMap<QString, QString> all = {
        {"phaseCurrentA", "Ia"}, {"phaseCurrentB", "Ib"}, {"phaseCurrentC", "Ic"}, {"busVoltage", "Udc"}};
    QMap<QString, QString> withAbsent = all;
    withAbsent.insert("speed", "n_rotor");
    const QMap<QString, QVector<double>> recording = {{"Ia", a}, {"Ib", zero}, {"Ic", zero}, {"Udc", bus}};
    QMap<QString, QVector<double>> withGap = recording;
    withGap["Ia"] = gap;
    QMap<QString, QVector<double>> emptied = recording;
    emptied["Ia"].clear();

    struct Case {
        const char* what;
        QMap<QString, QString> mappings;
        QMap<QString, QVector<double>> data;
        const char* box;     // "title|text", or empty
        const char* logLine; // a line the run logs
        MainWindow::ApplyStatus status;
        const char* matchWarning; // null: not set by this run
        int trendPoints; // shown in the dock after the run; -1: the earlier trend stays
    };
    const Case cases[] = {
        {"no waveform data", all, {}, "KeAdapt|当前无波形数据，请先加载数据后再应用 KeAdapt 算法",
         "[MainWindow] KeAdapt apply skipped: no waveform data (config=cfg)", MainWindow::ApplyStatus::Failure, nullptr,
         -1},
        {"no input matched", {{"phaseCurrentA", "nope"}}, recording, "",
         "[MainWindow] KeAdapt 全部输入未匹配，配置: cfg，缺失: phaseCurrentA → nope",
         MainWindow::ApplyStatus::Failure, "⚠️ 全部 1 个输入未匹配，无法计算", -1},
        {"no input mapped", {}, recording, "", "[MainWindow] KeAdapt 全部输入未匹配，配置: cfg，缺失: （无映射）",
         MainWindow::ApplyStatus::Failure, "⚠️ 全部 0 个输入未匹配，无法计算", -1},
        {"one input absent", withAbsent, recording, "",
         "[MainWindow] KeAdapt input 'speed' mapped to 'n_rotor' not found in data, skipped",
         MainWindow::ApplyStatus::Success, "⚠️ 1 个输入未匹配，已跳过", 200},
        {"a gap in the first batch", all, withGap, "",
         "[MainWindow] KeAdapt applied: config=cfg, batches=199 (ok), fails=1, fields=5",
         MainWindow::ApplyStatus::PartialFailure, "", 199},
        {"a required input unmapped", {{"busVoltage", "Udc"}}, recording,
         "KeAdapt 计算失败|所有批次计算均失败（共 200 批），请检查输入数据与参数配置",
         "[MainWindow] KeAdapt all batches failed: config=cfg, fails=200", MainWindow::ApplyStatus::Failure, "", -1},
        {"a mapped channel without samples", all, emptied, "KeAdapt|输入数据为空，无法计算", "",
         MainWindow::ApplyStatus::Failure, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier trend of 7 points, to see whether a run replaced it.
        deepWindow()->setResultSeries({1, 2, 3, 4, 5, 6, 7}, {{"kp_i", {1, 2, 3, 4, 5, 6, 7}}});
        keAdaptDock()->hide();
        log.clear();
        driver.shown.clear();
        if (*c.box) driver.answerBox(QMessageBox::Ok);
        DataAnalysisConfig config;
        config.name = "cfg";
        config.algorithmId = kAlgorithm;
        config.inputMappings = c.mappings;
        const QDateTime before = QDateTime::currentDateTime();
        window->runKeAdaptAndForward(config, c.data);
        EXPECT_TRUE(driver.idle());
        EXPECT_EQ(driver.shown, *c.box ? QStringList{QString::fromUtf8(c.box)} : QStringList());
        if (*c.logLine) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.logLine))) << log.lines.join('\n').toStdString();
        }
        EXPECT_EQ(window->lastApplyStatus(), c.status);
        EXPECT_GE(window->lastApplyTime(), before);
        if (c.matchWarning) {
            EXPECT_EQ(window->lastApplyMatchWarning(), QString::fromUtf8(c.matchWarning));
        }
        EXPECT_EQ(deepWindow()->pointCount(), c.trendPoints < 0 ? 7 : c.trendPoints);
        EXPECT_EQ(keAdaptDock()->isVisible(), c.trendPoints >= 0);
    }
}

} // namespace
