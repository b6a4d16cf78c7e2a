// What the window keeps of a live run, in the real main window against the
// simulated target, driven through its tool bar, the variable table, the
// view's menu and the recorder's dock: a curve hidden from its row while DAQ
// runs keeps taking its samples and comes back whole; a save of part of the
// run, from the view's menu or from the question (仅保存显示窗口数据),
// leaves the rest asked about; "是" to the recorder's question lets the
// run go for good, and so does "是" to the preview's.
#include "ValuesOnTarget.h"
#include "data/XcpData.h"
#include "datadialogs/SaveDataDialog.h"
#include "analysis/ErrorAnalysis.h"
#include "panels/StatisticsPanel.h"
#include "plot/TKelPlotView.h"
#include "waveform/ChannelSamples.h"

#include <QCheckBox>
#include <QDockWidget>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTableWidget>
#include <QWheelEvent>

#include <functional>

using valuestest::ValuesOnTarget;

namespace {

class KeptRunsOnTarget : public ValuesOnTarget {
protected:
    // The row's check box in the variable table, as a click on it sets it.
    void mark(const QString& name, Qt::CheckState state)
    {
        MultiVarParamWindow* table = window->multiVarParamWindow();
        QTableWidgetItem* box = table->tableWidget()->item(table->findVariableRow(name), MultiVarParamWindow::ColShown);
        ASSERT_NE(box, nullptr) << name.toStdString();
        box->setCheckState(state);
    }
    TKelPlotCurve* curve(const QString& name) const { return view()->getPlotView()->curve(name); }
    // "保存数据" from the view's menu; the dialog gets a name and, when
    // given, a window of the run (ms on the view's time axis).
    void saveFromViewMenu(const QString& name, double start = 0, double end = -1)
    {
        fromViewMenu(QStringLiteral("保存数据"), [=] {
            driver.onDialog<SaveDataDialog>([=](SaveDataDialog* dialog) {
                dialog->nameEdit()->setText(name);
                if (start <= end) {
                    dialog->startSpin()->setValue(start);
                    dialog->endSpin()->setValue(end);
                }
                dialog->okButton()->click();
            });
        });
    }
    // An entry of the view's menu; the windows it opens answered by `answers`.
    void fromViewMenu(const QString& entry, const std::function<void()>& answers = {})
    {
        driver.chooseMenu(entry);
        if (answers) answers();
        emit view()->getPlotView()->eventTargetWidget()->customContextMenuRequested(QPoint(200, 200));
        ASSERT_TRUE(driver.idle()) << entry.toStdString();
    }
    QMap<QString, XcpChannelData> savedChannels(const QString& name) const
    {
        XcpData saved(nullptr);
        EXPECT_TRUE(saved.load(path("ws/Motor/Data/" + name + ".xcpdata"))) << name.toStdString();
        return saved.channelData();
    }
};

// Hidden while DAQ runs, a curve keeps taking the run's samples: ticked
// again it shows every one of them, as many as the curve beside it. A save
// of part of the stopped run writes every channel of that window, the hidden
// one too; 开始DAQ then still asks about the run, also after a save of the
// shown window from its question, until the whole of it is saved.
TEST_F(KeptRunsOnTarget, AHiddenCurveTakesItsSamplesAndAPartlySavedRunIsStillAskedAbout)
{
    const QString shown = "g_testS16";
    const QString hidden = "g_testU32";
    prepare({shown, hidden}, {shown, hidden});
    connectThroughToolBar();
    ASSERT_NO_FATAL_FAILURE(activeScopeConfiguration({shown, hidden}));
    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return samples(hidden) >= 20; }, 20000)) << "no DAQ data";
    const double first = view()->channelSamples(hidden)->firstTime();

    ASSERT_NO_FATAL_FAILURE(mark(hidden, Qt::Unchecked));
    ASSERT_NE(curve(hidden), nullptr);
    EXPECT_FALSE(curve(hidden)->isVisible());
    const int atHiding = samples(hidden);
    ASSERT_TRUE(testsupport::waitFor([&] { return samples(hidden) >= atHiding + 30; }, 20000))
        << "samples keep arriving while hidden";
    EXPECT_EQ(view()->channelSamples(hidden)->firstTime(), first) << "none of them went";
    ASSERT_NO_FATAL_FAILURE(mark(hidden, Qt::Checked));
    EXPECT_TRUE(curve(hidden)->isVisible());
    stopDaq();
    ASSERT_TRUE(testsupport::waitFor([&] { return samples(hidden) == samples(shown); })) << "one sample per cycle";
    ASSERT_TRUE(testsupport::waitFor([&] { return curve(hidden)->dataCount() == samples(hidden); }))
        << "shown again whole";

    // Part of the run saved, the curve hidden again: the window's samples of
    // both channels are written, and the rest is still unsaved.
    ASSERT_NO_FATAL_FAILURE(mark(hidden, Qt::Unchecked));
    const ChannelSamples* run = view()->channelSamples(shown);
    const double quarter = (run->lastTime() - run->firstTime()) / 4;
    const double from = std::floor(run->firstTime() + quarter);
    const double to = std::ceil(run->lastTime() - quarter);
    int inside = 0;
    for (int i = 0; i < run->size(); ++i) inside += run->time(i) >= from && run->time(i) <= to ? 1 : 0;
    ASSERT_NO_FATAL_FAILURE(saveFromViewMenu("part", from, to));
    const QMap<QString, XcpChannelData> part = savedChannels("part");
    EXPECT_EQ(part.value(shown).points.size(), inside);
    EXPECT_EQ(part.value(hidden).points.size(), inside) << "the hidden channel is written too";
    EXPECT_FALSE(part.value(hidden).visible);

    // 开始DAQ asks about the rest. 保存 there with 仅保存显示窗口数据, the
    // view zoomed into the middle of the run: that window is written, and
    // the rest is asked about again: cancelled, nothing starts and the run
    // stays.
    const int all = samples(shown);
    ASSERT_NO_FATAL_FAILURE(fromViewMenu(QStringLiteral("重置视图")));
    QWidget* plot = view()->getPlotView()->eventTargetWidget();
    const QPoint middle(plot->width() / 2, plot->height() / 2);
    QWheelEvent zoom(QPointF(middle), QPointF(plot->mapToGlobal(middle)), QPoint(), QPoint(0, 360), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(plot, &zoom);
    const TKelPlotRange shownSpan = view()->getXAxisRange();
    ASSERT_GT(shownSpan.lower, run->firstTime());
    ASSERT_LT(shownSpan.upper, run->lastTime());
    driver.answerBox(QMessageBox::Save);
    driver.onDialog<SaveDataDialog>([](SaveDataDialog* dialog) {
        dialog->nameEdit()->setText("shown");
        dialog->visibleRangeCheck()->setChecked(true);
        dialog->okButton()->click();
    });
    driver.answerBox(QMessageBox::Cancel);
    toolBar("开始DAQ");
    ASSERT_TRUE(driver.idle()) << "the rest of the run is asked about again";
    EXPECT_FALSE(daqRunning());
    EXPECT_EQ(samples(shown), all);
    EXPECT_EQ(samples(hidden), all);
    const int inWindow = savedChannels("shown").value(shown).points.size();
    EXPECT_GT(inWindow, 0);
    EXPECT_LT(inWindow, all) << "the window, not the run";

    // Saved whole from the question, the run starts anew without another one.
    driver.answerBox(QMessageBox::Save);
    driver.onDialog<SaveDataDialog>([](SaveDataDialog* dialog) {
        dialog->nameEdit()->setText("whole");
        dialog->okButton()->click();
    });
    toolBar("开始DAQ");
    ASSERT_TRUE(driver.idle());
    const QMap<QString, XcpChannelData> whole = savedChannels("whole");
    EXPECT_EQ(whole.value(shown).points.size(), all);
    EXPECT_EQ(whole.value(hidden).points.size(), all);
    ASSERT_TRUE(testsupport::waitFor([&] { return daqRunning(); }, 10000));
    stopDaq();
}

// The channel statistics describe a run once it stops, without 刷新: with
// their dock open through the run and opened after it, on 选段 the figures
// of the run's samples between the rulers, on 全量 those of all of them.
TEST_F(KeptRunsOnTarget, TheChannelStatisticsDescribeAStoppedRunWithoutRefresh)
{
    const QString measured = "g_testS16";
    prepare({measured}, {measured});
    connectThroughToolBar();
    ASSERT_NO_FATAL_FAILURE(activeScopeConfiguration({measured}));
    StatisticsPanel* stats = window->statisticsPanel();
    const auto expected = [&](bool all) {
        const double x1 = view()->rulerX1(), x2 = view()->rulerX2();
        const QVector<double> samples = all ? view()->getValueData().value(measured)
                                            : view()->sampleChannelInRange(measured, std::min(x1, x2), std::max(x1, x2));
        const ErrorStats s = ErrorAnalysis::computeStats(samples);
        QStringList out;
        for (double v : {s.rms, s.max, s.min, s.mean, s.stdDev, s.peakToPeak}) out << QString::number(v, 'f', 4);
        out << QStringLiteral("有效点数: %1 / %1").arg(samples.size());
        return out;
    };
    const auto shown = [&] {
        QStringList out;
        for (int r = 0; r < StatisticsPanel::ROW_COUNT; ++r) out << stats->valueText(StatisticsPanel::Row(r));
        out << stats->countText();
        return out;
    };
    const struct {
        const char* what;
        bool openedBefore;
        bool all;
    } cases[] = {
        {"选段, the dock open through the run", true, false},
        {"选段, the dock opened after the run", false, false},
        {"全量, the dock open through the run", true, true},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDockWidget* dock = window->dock(MainWindow::DockId::Statistics);
        if (dock->isVisible()) menuEntry("视图(&V)", "通道统计(&S)");
        ASSERT_FALSE(dock->isVisible());
        if (c.openedBefore) menuEntry("视图(&V)", "通道统计(&S)");
        (c.all ? stats->allButton() : stats->rangeButton())->click();
        if (!first) driver.answerBox(QMessageBox::Discard); // the run before is not kept
        first = false;
        toolBar("开始DAQ");
        ASSERT_TRUE(driver.idle());
        ASSERT_TRUE(testsupport::waitFor([&] { return samples(measured) >= 40; }, 20000)) << "no DAQ data";
        stopDaq();
        if (!c.openedBefore) menuEntry("视图(&V)", "通道统计(&S)");
        ASSERT_TRUE(dock->isVisible());
        ASSERT_EQ(stats->currentChannel(), measured);
        // The last cycles of the run still reach the view after the stop.
        EXPECT_TRUE(testsupport::waitFor([&] { return shown() == expected(c.all); }, 5000))
            << shown().join(", ").toStdString() << " | " << expected(c.all).join(", ").toStdString();
        EXPECT_NE(stats->countText(), "有效点数: 0 / 0");
    }
}

// "否" to the recorder start's question keeps the unsaved run; "是" lets it
// go once the recording starts: it is no longer shown, and a switch of the
// project asks nothing. A preview of the recording over a newer unsaved run
// asks once, and "是" replaces the run without asking again.
TEST_F(KeptRunsOnTarget, YesToARecordingOrAPreviewLetsTheUnsavedRunGo)
{
    const QString measured = "g_testS16";
    prepare({measured}, {measured});
    connectThroughToolBar();
    ASSERT_NO_FATAL_FAILURE(activeScopeConfiguration({measured}));
    const auto liveRun = [&] {
        toolBar("开始DAQ");
        ASSERT_TRUE(testsupport::waitFor([&] { return samples(measured) >= 10; }, 20000)) << "no DAQ data";
        stopDaq();
        ASSERT_TRUE(view()->hasUnsavedData());
    };
    // The run's figures: the variable table's ruler readings, read while it
    // runs, and, its dock opened from the View menu on 全量, the channel
    // statistics of all its samples.
    MultiVarParamWindow* table = window->multiVarParamWindow();
    StatisticsPanel* stats = window->statisticsPanel();
    const auto reading = [&] {
        const QTableWidgetItem* cell = table->tableWidget()->item(table->findVariableRow(measured), MultiVarParamWindow::ColY1);
        return cell ? cell->text() : QString();
    };
    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return samples(measured) >= 10 && reading().startsWith("-1234"); }, 20000))
        << "no DAQ data, or the table shows none of it: " << reading().toStdString();
    stopDaq();
    ASSERT_TRUE(view()->hasUnsavedData());
    const int kept = samples(measured);
    menuEntry("视图(&V)", "通道统计(&S)");
    stats->allButton()->click();
    ASSERT_EQ(stats->valueText(StatisticsPanel::RowMean), "-1234.0000") << "the statistics show the run";
    ASSERT_EQ(reading(), "-1234.00") << "the table shows the run";
    ASSERT_NE(activeRecorderConfiguration({measured}), nullptr);
    RecorderWindow* recorder = window->recorderWindow();
    RecorderManager* manager = window->recorderManager();

    driver.answerBox(QMessageBox::No);
    recorder->startButton()->click();
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown.last(),
              QStringLiteral("未保存的数据|当前有未保存的波形数据，是否继续启动录制？\n选择\"是\"将丢弃未保存数据并启动录制。"));
    EXPECT_EQ(samples(measured), kept) << "否 keeps the run";

    driver.answerBox(QMessageBox::Yes);
    ASSERT_TRUE(startRecorder());
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(samples(measured), 0) << "是 lets the run go";
    EXPECT_EQ(reading(), "--") << "the table still reads the run let go";
    EXPECT_EQ(stats->valueText(StatisticsPanel::RowMean), "--") << "the statistics still describe the run let go";
    recorder->triggerButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager->tempDataManager()->getTempDataList().size() == 1; }, 20000));
    recorder->stopButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager->state() == RecorderManagerState::Idle; }));

    // Another project and back: nothing is asked (a question would be unexpected).
    explorer()->createProject("Other", path("ws/Other"));
    window->projectComboBox()->setCurrentText("Other");
    ASSERT_TRUE(testsupport::waitFor([] { return ProjectManager::instance()->currentProjectName() == "Other"; }));
    window->projectComboBox()->setCurrentText("Motor");
    ASSERT_TRUE(testsupport::waitFor([] { return ProjectManager::instance()->currentProjectName() == "Motor"; }));
    EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("; ").toStdString();

    // A newer run, then the recording previewed over it: one question.
    QTest::mouseClick(window->modeSwitchWidget()->scopeButton(), Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(liveRun());
    driver.answerBox(QMessageBox::Yes);
    recorder->dataTable()->selectRow(0);
    recorder->previewButton()->click();
    ASSERT_TRUE(driver.idle());
    EXPECT_TRUE(driver.shown.last().startsWith(QStringLiteral("未保存的数据|当前波形图上有未保存的数据，预览将替换当前数据。")))
        << driver.shown.last().toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return view()->getCurrentMainDataId().startsWith("temp_preview_"); }));
    EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("; ").toStdString();
}

} // namespace
