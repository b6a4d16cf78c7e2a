// What the window shows and keeps, offscreen in the real main window against
// the simulated target over a pseudo-terminal, driven through its tool bar,
// tree, docks and typed values: a power-on recording of real32_t variables
// shown and saved as floats with its size; the tool bar's mode switch taking
// the active configuration of its mode; a synchronous write sending only the
// values edited since they were written; the search dialog adding every
// variable it lists as picked, and searched members still listed after a
// restart; a discarded run gone from the view and every new run starting at
// 0 ms; a capture saved as .xcpdata and as MDF4 kept as two entries that each
// open their own file; a live formula as long as its source and drawn again
// from the saved run, and one deleted before a run neither in the run nor in
// its file.
#include "RecordingSupport.h"
#include "ValuesOnTarget.h"
#include "WaveformTestSupport.h"
#include "algorithms/DialogPrompter.h"
#include "algorithms/FormulaConfigDialog.h"
#include "data/DataService.h"
#include "datadialogs/SaveDataDialog.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "explorer/VariableItemHelper.h"
#include "plot/TKelPlotView.h"
#include "recorder/PoweronRecorderWindow.h"
#include "recorder/PoweronRecords.h"
#include "recorder/RecorderTempDataManager.h"
#include "watch/SyncWriteQueue.h"
#include "watch/WatchWindow.h"
#include "xcp/CycleClock.h"
#include "waveform/WaveformTooltip.h"
#include "xcpsearch/GlobalVariableSearchDialog.h"

#include <QComboBox>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTreeWidget>

using valuestest::floatBytes;
using valuestest::ValuesOnTarget;

namespace {

// Variables behind typedefs (real32_t is float) in a power-on recording:
// shown (each curve in a colour of its own, also beside a variable the
// table listed before) and saved as the floats the target holds, beside a
// float declared as such; the dock tells how many samples and bytes arrived.
TEST_F(ValuesOnTarget, APowerOnRecordingReadsTypedefsByTheirBaseType)
{
    const QStringList recorded{"g_testFloat", "g_speedRefRpm", "g_motor.theta"};
    prepare({"g_testFloat", "g_speedRefRpm", "g_motor"}, recorded);
    // The variable table already lists one of them (a Scope configuration's).
    ASSERT_NO_FATAL_FAILURE(activeScopeConfiguration({"g_testFloat"}));
    ASSERT_EQ(sim.command("power off"), "OK");
    auto* instance = qobject_cast<PoweronRecorderConfigInstance*>(newConfiguration("Power-on Recorder配置"));
    ASSERT_NE(instance, nullptr);
    instance->durationMs = 50;
    instance->samplePeriodUs = 500;
    for (const QVariantMap& record : explorer()->getProjectVariables("Motor")) {
        PoweronRecorderVariable v;
        v.path = v.name = v.symbolName = record.value("path").toString();
        v.type = record.value("type").toString(); // as the ELF names it: "real32_t"
        v.size = quint8(record.value("size").toUInt());
        v.address = record.value("address").toString();
        instance->variables.append(v);
    }
    ASSERT_EQ(instance->variables.size(), 3);
    EXPECT_EQ(instance->variables[1].type, "real32_t");
    activate("Power-on Recorder配置", instance->id);
    PoweronRecorderWindow* recorder = window->poweronRecorderWindow();
    ASSERT_TRUE(window->dock(MainWindow::DockId::PoweronRecorder)->isVisible());
    PoweronTimings timings;
    timings.retryMs = 20;
    timings.statusCheckMs = 50;
    ProjectManager::instance()->xcpMasterWrapper()->setPoweronTimings(timings);

    QTest::mouseClick(recorder->prepareButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder->connectCountLabel()->text().toInt() >= 2; }, 10000));
    ASSERT_EQ(sim.command("power on"), "OK");
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder->state() == 8 && recorder->dataTable()->rowCount() == 1; },
                                     20000))
        << recorder->detailLabel()->text().toStdString();
    const QString dump = sim.command("por dump");
    ASSERT_TRUE(dump.startsWith("OK ")) << dump.toStdString();
    const int bytes = QByteArray::fromHex(dump.mid(3).toLatin1()).size();
    ASSERT_GT(bytes, 0);
    EXPECT_EQ(recorder->sampleCountLabel()->text(), QString::number(bytes / 12));
    EXPECT_EQ(recorder->dataSizeLabel()->text(), QString("%1 bytes").arg(bytes));
    EXPECT_EQ(recorder->dataTable()->item(0, 2)->text(), QString::number(bytes / 12));

    // The record is kept as if it had come in hours ago (an earlier session's
    // file), so that its time and the time it is shown and saved differ.
    const QString recordDir = PoweronRecordStore::dataDir(project()->projectDir());
    const QList<PoweronRecDataRecord> kept = PoweronRecordStore::load(recordDir, nullptr);
    ASSERT_EQ(kept.size(), 1);
    PoweronRecDataRecord earlier = kept.first();
    ASSERT_TRUE(PoweronRecordStore::remove(recordDir, earlier.name));
    earlier.captureTime = earlier.captureTime.addSecs(-5 * 3600);
    earlier.name = PoweronRecordStore::uniqueName(recordDir, earlier.captureTime);
    QString error;
    ASSERT_TRUE(PoweronRecordStore::save(recordDir, earlier, &error)) << error.toStdString();
    activate("Power-on Recorder配置", instance->id); // the dock reads its records again
    ASSERT_EQ(recorder->dataTable()->rowCount(), 1);
    ASSERT_EQ(recorder->dataTable()->item(0, 1)->text(), earlier.captureTime.toString("yyyy-MM-dd HH:mm:ss"));

    // Shown as a waveform by a double click on its row.
    QTableWidget* table = recorder->dataTable();
    const QPoint cell = table->visualItemRect(table->item(0, 1)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell);
    ASSERT_TRUE(testsupport::waitFor([&] { return samples("g_speedRefRpm") == bytes / 12; }, 10000));
    auto expectFloats = [](const QString& name, const QVector<double>& values, const char* where) {
        SCOPED_TRACE(QString("%1 %2").arg(name, where).toStdString());
        ASSERT_FALSE(values.isEmpty());
        for (double v : values) {
            if (name == "g_speedRefRpm") ASSERT_EQ(v, 1500.0);
            else if (name == "g_testFloat") ASSERT_EQ(v, -1.5);
            else ASSERT_TRUE(v >= 0.0 && v < 6.3) << v << " is no electrical angle";
        }
    };
    for (const QString& name : recorded) expectFloats(name, view()->getValueData().value(name), "shown");
    expectDistinctColours("the power-on view");

    // Saved into the project: the file holds the same floats.
    driver.chooseMenu("保存到工程");
    driver.onDialog<QDialog>([](QDialog* dialog) {
        dialog->findChild<QLineEdit*>()->setText("上电");
        dialog->accept();
    });
    emit table->customContextMenuRequested(cell);
    ASSERT_TRUE(driver.idle());
    const QDir data(path("ws/Motor/Data"));
    const QStringList files = data.entryList({"*.xcpdata"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    XcpData saved;
    ASSERT_TRUE(saved.load(data.filePath(files[0])));
    for (const QString& name : recorded) {
        QVector<double> values;
        for (const XcpDataPoint& point : saved.channelData().value(name).points) values << point.value;
        expectFloats(name, values, "saved");
    }

    // Loaded from the project's tree, the readout over its first samples
    // tells the time the record came in, as the dock's list shows it, not
    // the time it was shown or saved.
    const QDateTime received = QDateTime::fromString(table->item(0, 1)->text(), "yyyy-MM-dd HH:mm:ss");
    ASSERT_TRUE(received.isValid()) << table->item(0, 1)->text().toStdString();
    QStandardItem* dataRoot = projectChild("数据");
    ASSERT_NE(dataRoot, nullptr);
    ASSERT_EQ(dataRoot->rowCount(), 1);
    const QString id = dataRoot->child(0)->data(ItemRole::Id).toString();
    treeMenu(dataRoot->child(0), QStringLiteral("加载"));
    ASSERT_TRUE(testsupport::waitFor([&] { return view()->getCurrentMainDataId() == id; }));
    const ChannelSamples* speed = view()->channelSamples("g_speedRefRpm");
    ASSERT_NE(speed, nullptr);
    ASSERT_GT(speed->size(), 10);
    view()->getPlotView()->setXRange({speed->time(0) - 1.0, speed->time(speed->size() - 1) + 1.0});
    view()->getPlotView()->setYRange({0.0, 3000.0}, 0);
    waveformtest::moveTo(*view(), waveformtest::pixelOf(*view(), speed->time(5), 1500.0));
    ASSERT_TRUE(view()->tooltip()->isVisible());
    const QString shown = view()->tooltip()->timeText().section('\n', 1, 1);
    ASSERT_TRUE(shown.startsWith("绝对时间: ")) << shown.toStdString();
    const QDateTime absolute = QDateTime::fromString(shown.mid(6), "yyyy-MM-dd hh:mm:ss.zzz");
    ASSERT_TRUE(absolute.isValid()) << shown.toStdString();
    EXPECT_GE(received.msecsTo(absolute), 0) << shown.toStdString();
    EXPECT_LT(received.msecsTo(absolute), 2000) << shown.toStdString();
}

// After a Scope and then a Recorder configuration were activated and a
// recording ran, the tool bar's "Scope" takes the active Scope
// configuration: DAQ measures it, and every curve of the table gets data.
TEST_F(ValuesOnTarget, TheModeSwitchTakesTheActiveConfigurationOfItsMode)
{
    const QStringList scoped{"g_testS16", "g_testU8", "g_testFloat"};
    const QStringList recordedVars{"g_testS32", "g_testU16"};
    prepare(scoped + recordedVars, scoped + recordedVars);
    connectThroughToolBar();
    auto* scope = qobject_cast<ScopeConfigInstance*>(newConfiguration("Scope配置"));
    ASSERT_NE(scope, nullptr);
    scope->variables = variablesOf<ScopeVariable>(scoped);
    for (ScopeVariable& v : scope->variables) v.isVisible = true;
    activate("Scope配置", scope->id);
    ASSERT_NE(activeRecorderConfiguration(recordedVars), nullptr);
    ASSERT_EQ(ModeManager::instance()->getModeState().mode, WaveformMode::Recorder);

    // A recording runs and stops in Recorder mode.
    RecorderWindow* recorder = window->recorderWindow();
    ASSERT_TRUE(startRecorder());
    recorder->stopButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return window->recorderManager()->state() == RecorderManagerState::Idle; }));

    QTest::mouseClick(window->modeSwitchWidget()->scopeButton(), Qt::LeftButton);
    ASSERT_EQ(ModeManager::instance()->getModeState().mode, WaveformMode::Scope);
    EXPECT_TRUE(window->modeSwitchWidget()->scopeButton()->isChecked());
    log.clear();
    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return daqRunning(); }, 20000));
    EXPECT_TRUE(log.contains("[Project] daqInit called for Motor, m_varList->count=3"));
    MultiVarParamWindow* table = window->multiVarParamWindow();
    EXPECT_EQ(table->variableOrder(), scoped) << "the legend lists the Scope configuration";
    for (const QString& name : scoped) EXPECT_TRUE(view()->hasWaveform(name)) << name.toStdString();
    const bool allDrawn = testsupport::waitFor(
        [&] {
            for (const QString& name : table->variableOrder())
                if (samples(name) < 5) return false;
            return true;
        },
        20000);
    EXPECT_TRUE(allDrawn) << "every curve of the table gets data";
    for (const QString& name : recordedVars) EXPECT_FALSE(view()->hasWaveform(name)) << name.toStdString();
    stopDaq();
}

// "同步写入" writes what was typed since the last write, never a value
// written before: the target may have moved on since. The write column shows
// which values are still to be written (bold) and which are written (grey).
TEST_F(ValuesOnTarget, ASyncWriteSendsOnlyTheValuesEditedSinceTheirLastWrite)
{
    // Values the firmware's control loop only reads.
    const QStringList calibrated{"g_speedRefRpm", "g_testFloat", "g_motor.pi[0].kp"};
    prepare({"g_speedRefRpm", "g_testFloat", "g_motor"}, calibrated);
    ASSERT_NO_FATAL_FAILURE(addToWatch(calibrated));
    WatchWindow* watch = window->watchWindow();
    ASSERT_EQ(watch->variableCount(), 3);
    QPushButton* syncWrite = watchButton("同步写入");
    ASSERT_NE(syncWrite, nullptr);
    QSignalSpy processed(watch->syncWriteQueue(), &SyncWriteQueue::queueProcessed);
    // Without the link nothing can be written, and the user is told so.
    driver.answerBox(QMessageBox::Ok);
    syncWrite->click();
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown.last(), "警告|DAQ未连接，无法同步写入");
    connectThroughToolBar();

    // Typed into the write cell's editor, confirmed with Enter.
    auto type = [&](const QString& id, const QString& text) { ASSERT_NO_FATAL_FAILURE(typeWriteValue(id, text)); };
    auto pending = [&](const QString& id) {
        QTreeWidgetItem* row = watch->findRow(id);
        return row->font(3).bold() && row->foreground(3).color() != QColor("#9e9e9e");
    };

    type("g_speedRefRpm", "2000");
    EXPECT_TRUE(pending("g_speedRefRpm"));
    syncWrite->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return processed.count() == 1; }, 10000));
    EXPECT_EQ(processed.last().at(0).toInt(), 1);
    EXPECT_EQ(peek("g_speedRefRpm", 4), floatBytes(2000.0f));
    EXPECT_FALSE(pending("g_speedRefRpm")) << "shown as written";
    EXPECT_EQ(watch->findRow("g_speedRefRpm")->text(3), "2000") << "the written value stays in view";

    // The firmware (or another tool) moves the value on; later values of
    // other rows must leave it alone.
    const QString where = sim.command("sym g_speedRefRpm").split(' ').value(1);
    ASSERT_EQ(sim.command("poke " + where + " 00 80 bb 44"), "OK"); // 1500.0f
    type("g_testFloat", "3.25");
    type("g_motor.pi[0].kp", "2.5");
    EXPECT_TRUE(pending("g_testFloat"));
    EXPECT_TRUE(pending("g_motor.pi[0].kp"));
    EXPECT_FALSE(pending("g_speedRefRpm"));
    syncWrite->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return processed.count() == 2; }, 10000));
    EXPECT_EQ(processed.last().at(0).toInt(), 2) << "only the two edited values";
    EXPECT_EQ(peek("g_testFloat", 4), floatBytes(3.25f));
    EXPECT_EQ(peekAt(SuperVarManager::instance()->getVar("g_motor.pi[0].kp")->xcpItem.address, 4), floatBytes(2.5f));
    EXPECT_EQ(peek("g_speedRefRpm", 4), floatBytes(1500.0f)) << "2000 was not written again";
    for (const QString& name : calibrated) EXPECT_FALSE(pending(name)) << name.toStdString();

    // Nothing typed since: nothing is sent, and the user is told why.
    driver.answerBox(QMessageBox::Ok);
    syncWrite->click();
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown.last(), "提示|没有需要写入的变量，请先在「写入」列输入新的数值");
    EXPECT_EQ(processed.count(), 2);

    // Typed again, the same value is a new value and is written.
    type("g_speedRefRpm", "2000");
    EXPECT_TRUE(pending("g_speedRefRpm"));
    syncWrite->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return processed.count() == 3; }, 10000));
    EXPECT_EQ(processed.last().at(0).toInt(), 1);
    EXPECT_EQ(peek("g_speedRefRpm", 4), floatBytes(2000.0f));
}

// Picks of three searches in "查找全局变量" all reach the ELF file's
// node; the members among them are still listed after a restart, with the
// top-level variables, in the workspace's variable order.
TEST_F(ValuesOnTarget, EverySearchPickIsAddedAndSearchedMembersSurviveARestart)
{
    prepare({}, {});
    ASSERT_EQ(elfNode()->rowCount(), 0);
    const QStringList picked{"g_testS16", "g_testU8", "g_testFloat", "g_motor.speedRpm", "g_motor.pi[1].kp",
                             "g_speedRefRpm"};
    QStringList listed;
    driver.chooseMenu(QStringLiteral("查找全局变量"));
    driver.onDialog<GlobalVariableSearchDialog>([&](GlobalVariableSearchDialog* dialog) {
        QTreeWidget* results = nullptr;
        QTreeWidget* selected = nullptr;
        for (QTreeWidget* tree : dialog->findChildren<QTreeWidget*>())
            (tree->columnCount() == 3 ? results : selected) = tree;
        auto row = [&](const QString& name) {
            const QList<QTreeWidgetItem*> rows = results->findItems(name, Qt::MatchExactly | Qt::MatchRecursive, 0);
            return rows.isEmpty() ? nullptr : rows.first();
        };
        // Typed over the last search; the results list `shows` once the
        // search for the whole text has run.
        auto search = [&](const QString& text, const QString& shows) {
            QSignalSpy searched(explorer()->globalVariableManager(), &GlobalVariableManager::searchCompleted);
            auto* edit = dialog->findChild<QLineEdit*>();
            edit->selectAll();
            QTest::keyClicks(edit, text);
            EXPECT_TRUE(testsupport::waitFor([&] {
                for (const QList<QVariant>& args : searched)
                    if (args.at(0).toString() == text) return true;
                return false;
            })) << text.toStdString();
            EXPECT_NE(row(shows), nullptr) << text.toStdString();
        };
        auto tick = [&](const QString& name) {
            QTreeWidgetItem* item = row(name);
            EXPECT_NE(item, nullptr) << name.toStdString();
            if (item) item->setCheckState(0, Qt::Checked);
        };
        search("g_test", "g_testS16");
        for (const QString& name : picked.mid(0, 3)) tick(name);
        search("g_motor", "g_motor");
        row("g_motor")->setExpanded(true);
        tick("g_motor.speedRpm");
        row("g_motor.pi")->setExpanded(true);
        row("g_motor.pi[1]")->setExpanded(true);
        tick("g_motor.pi[1].kp");
        search("g_speedRef", "g_speedRefRpm");
        tick("g_speedRefRpm");
        for (int i = 0; i < selected->topLevelItemCount(); ++i) listed << selected->topLevelItem(i)->text(0);
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == "确定") button->click();
    });
    testsupport::rightClickNode(explorer(), elfNode());
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(listed, picked) << "the dialog's own list";
    auto shown = [this] {
        QStringList paths;
        for (int row = 0; row < elfNode()->rowCount(); ++row) paths << elfNode()->child(row)->data(ItemRole::Path).toString();
        return paths;
    };
    QStringList added = shown();
    added.sort();
    QStringList expected = picked;
    expected.sort();
    EXPECT_EQ(added, expected) << "every listed variable is added";
    const QStringList before = shown();

    restart();
    EXPECT_EQ(shown(), before) << "members are kept like top-level variables";
    QStandardItem* kp = targettest::elfVariable(elfNode(), "g_motor.pi[1].kp");
    ASSERT_NE(kp, nullptr);
    EXPECT_NE(VariableItemHelper::getVarNodePtr(kp), nullptr) << "bound to the ELF's member";
    ASSERT_TRUE(window->close());
    QFile file(workspaceFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray order =
        QJsonDocument::fromJson(file.readAll()).object().value("elfVariableOrders").toObject().value(elfPath).toArray();
    EXPECT_EQ(order.size(), 6);
}

// A run the user discards leaves the view at once, and a start after a
// stop is a new run: asked about first when unsaved, drawn from 0 ms.
TEST_F(ValuesOnTarget, ADiscardedRunLeavesTheViewAndEveryNewRunStartsAtZero)
{
    const QString measured = "g_testS16";
    prepare({measured}, {measured});
    connectThroughToolBar();
    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return samples(measured) >= 10; }, 20000)) << "no DAQ data";
    stopDaq();

    struct Start {
        const char* how;
        std::function<void()> run;
    };
    const Start starts[] = {
        {"采集 → 重启采集", [this] { menuEntry("采集(&D)", "重启采集(&R)"); }},
        {"tool bar 开始DAQ", [this] { toolBar("开始DAQ"); }},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.how);
        ASSERT_TRUE(view()->hasUnsavedData());
        driver.answerBox(QMessageBox::Discard);
        QElapsedTimer sinceStart;
        sinceStart.start();
        start.run();
        EXPECT_TRUE(driver.idle()) << "the unsaved run was asked about";
        EXPECT_EQ(samples(measured), 0) << "the discarded run is gone";
        EXPECT_EQ(view()->getPlotView()->curve(measured)->dataCount(), 0);
        ASSERT_TRUE(testsupport::waitFor([&] { return samples(measured) >= 10; }, 20000)) << "no DAQ data";
        const double first = view()->channelSamples(measured)->firstTime();
        EXPECT_GE(first, 0.0);
        EXPECT_LE(first, double(sinceStart.elapsed() + 1)) << "the new run starts at 0 ms, not after the pause";
        stopDaq();
    }
}

// One capture, previewed with each curve in a colour of its own, saved as
// .xcpdata and as MDF4 under one name: two entries of the project's data,
// each opening its own file, also after a restart.
TEST_F(ValuesOnTarget, ACaptureSavedInBothFormatsIsTwoEntriesThatOpenTheirOwnFiles)
{
    const QStringList recordedVars{"g_testS16", "g_testFloat"};
    prepare(recordedVars, recordedVars);
    connectThroughToolBar();
    // The variable table already lists one of them (a Scope configuration's).
    ASSERT_NO_FATAL_FAILURE(activeScopeConfiguration({"g_testFloat"}));
    ASSERT_NE(activeRecorderConfiguration(recordedVars), nullptr);
    RecorderWindow* recorder = window->recorderWindow();
    RecorderManager* manager = window->recorderManager();
    ASSERT_TRUE(startRecorder());
    recorder->triggerButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager->tempDataManager()->getTempDataList().size() == 1; }, 20000));
    for (int format : {0, 1}) {
        recorder->dataTable()->selectRow(0);
        driver.onDialog<QDialog>([format](QDialog* dialog) {
            dialog->findChild<QLineEdit*>("recorderSaveName")->setText("capture");
            dialog->findChild<QComboBox*>("recorderSaveFormat")->setCurrentIndex(format);
            dialog->accept();
        });
        recorder->saveButton()->click();
        ASSERT_TRUE(driver.idle());
    }
    recorder->stopButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager->state() == RecorderManagerState::Idle; }));
    // Back in Scope mode, the table lists the Scope configuration again; the
    // capture previewed from the recorder's dock shows each variable in a
    // colour of its own.
    QTest::mouseClick(window->modeSwitchWidget()->scopeButton(), Qt::LeftButton);
    ASSERT_EQ(window->multiVarParamWindow()->getAllVariableNames(), QStringList{"g_testFloat"});
    recorder->dataTable()->selectRow(0);
    recorder->previewButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return view()->getCurrentMainDataId().startsWith("temp_preview_"); }));
    expectDistinctColours("the recorder preview");
    ASSERT_TRUE(QFile::exists(path("ws/Motor/Data/capture.xcpdata")));
    ASSERT_TRUE(QFile::exists(path("ws/Motor/Data/capture.mf4")));

    auto checkEntries = [this](const char* when) {
        SCOPED_TRACE(when);
        QStandardItem* dataRoot = projectChild("数据");
        ASSERT_NE(dataRoot, nullptr);
        ASSERT_EQ(dataRoot->rowCount(), 2) << "one entry per saved file";
        QStringList suffixes;
        for (int row = 0; row < 2; ++row) {
            QStandardItem* entry = dataRoot->child(row);
            const QString id = entry->data(ItemRole::Id).toString();
            treeMenu(entry, QStringLiteral("加载"));
            ASSERT_TRUE(testsupport::waitFor([&] { return view()->getCurrentMainDataId() == id; }))
                << "entry " << row << " opened " << view()->getCurrentMainDataId().toStdString();
            XcpData* data = project()->dataManager()->getData(id);
            ASSERT_NE(data, nullptr);
            suffixes << QFileInfo(data->filePath()).suffix();
            EXPECT_GT(samples("g_testS16"), 0);
        }
        suffixes.sort();
        EXPECT_EQ(suffixes, (QStringList{"mf4", "xcpdata"})) << "each entry opens its own file";
    };
    checkEntries("saved");
    restart();
    checkEntries("after a restart");
}

// A formula over a measured variable, accepted before DAQ starts, gets one
// sample for every sample of its source over the whole run, also for the
// cycles that reach the window after the stop; saved with the run, it is
// drawn again, in its colour, when the data set is opened from the tree, also
// after a restart.
TEST_F(ValuesOnTarget, ALiveFormulaKeepsEverySampleOfItsSourceAndIsDrawnAgainFromTheSavedRun)
{
    const QString measured = "g_testS16";
    prepare({measured}, {measured});
    connectThroughToolBar();
    driver.onDialog<FormulaConfigDialog>([](FormulaConfigDialog* dialog) {
        dialog->button("添加公式")->click();
        dialog->nameEdit()->setText("twice");
        dialog->formulaEdit()->setPlainText("g_testS16 * 2");
        dialog->button("确定")->click();
    });
    window->findChild<QAction*>("actionFormula")->trigger();
    ASSERT_TRUE(driver.idle());

    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return samples(measured) >= 200; }, 30000)) << "no DAQ data";
    stopDaq();
    // A cycle still on its way to the window when 停止DAQ was pressed, as the
    // target's last cycles often are: the view takes it after the stop. It is
    // stamped by the session's clock, after every cycle of the run, as the
    // last cycle is: the view's newest sample may be older than cycles still
    // waiting on the bus.
    DataService::instance()->publishStreamBatch(
        {QStringLiteral("Motor"), {{measured, CycleClock::session().stamp(), 7.0, 7.0}}});
    // Every cycle published before the marker has reached the window when it arrives.
    QObject marker;
    bool markerSeen = false;
    QObject::connect(DataService::instance(), &DataService::batchDataReceived, &marker,
                     [&](const DataPacket& packet) { markerSeen = markerSeen || packet.projectName == "marker"; });
    DataService::instance()->flushStream();
    DataService::instance()->publishDataBatch({QStringLiteral("marker"), {}});
    ASSERT_TRUE(testsupport::waitFor([&] { return markerSeen; }));
    ASSERT_GE(samples(measured), 201);
    EXPECT_EQ(samples("twice"), samples(measured)) << "a formula sample for every sample of its source";
    const int count = samples("twice");
    const QColor drawn = view()->getChannelStyles().value("twice").color;

    const QString id = recordingtest::saveShownData(driver, view(), "run");
    ASSERT_FALSE(id.isEmpty());

    auto openedAgain = [&](const char* when) {
        SCOPED_TRACE(when);
        QStandardItem* entry = explorer()->findDataItemById(explorer()->findProjectItem("Motor"), id);
        ASSERT_NE(entry, nullptr);
        treeMenu(entry, QStringLiteral("加载"));
        ASSERT_TRUE(testsupport::waitFor([&] { return view()->getCurrentMainDataId() == id; }));
        TKelPlotCurve* curve = view()->getPlotView()->curve("twice");
        ASSERT_NE(curve, nullptr) << "the saved formula channel is drawn";
        EXPECT_TRUE(curve->isVisible());
        EXPECT_EQ(curve->pen().color(), drawn);
        EXPECT_EQ(samples("twice"), count);
        EXPECT_TRUE(window->multiVarParamWindow()->isVariableSelected("twice"));
    };
    openedAgain("opened after the save");
    restart();
    openedAgain("opened after a restart");
}

// A formula deleted in the formula dialog before a run is neither computed
// nor drawn in the run, nor saved with it, while the formula kept beside it
// is; during the run a formula cannot take the name of a measured variable,
// whose curve holds the target's values only, in the view and in the file.
TEST_F(ValuesOnTarget, AFormulaDeletedBeforeARunIsNeitherInTheRunNorInItsFile)
{
    const QString measured = "g_testS16";
    const QString bus = "g_busVoltage";
    prepare({measured, bus}, {measured, bus});
    connectThroughToolBar();
    QStringList boxes;
    DialogPrompter::setBoxHandler([&boxes](QWidget*, DialogPrompter::BoxKind, const QString& title,
                                           const QString& text) { boxes << title + "|" + text; });
    struct Seam {
        ~Seam() { DialogPrompter::setBoxHandler({}); }
    } seam;
    const auto formulas = [this](std::function<void(FormulaConfigDialog*)> action) {
        driver.onDialog<FormulaConfigDialog>(std::move(action));
        window->findChild<QAction*>("actionFormula")->trigger();
        ASSERT_TRUE(driver.idle());
    };
    formulas([](FormulaConfigDialog* dialog) {
        for (const char* name : {"twice", "thrice"}) {
            dialog->button("添加公式")->click();
            dialog->nameEdit()->setText(name);
            dialog->formulaEdit()->setPlainText(QString("g_testS16 * %1").arg(name == QString("twice") ? 2 : 3));
        }
        dialog->button("确定")->click();
    });
    formulas([](FormulaConfigDialog* dialog) {
        // Listed as they were entered.
        ASSERT_EQ(dialog->formulaTable()->rowCount(), 2);
        EXPECT_EQ(dialog->formulaTable()->item(1, 0)->text(), "thrice");
        dialog->formulaTable()->selectRow(0);
        ASSERT_EQ(dialog->nameEdit()->text(), "twice");
        dialog->findChild<QPushButton*>("removeFormula")->click();
        dialog->button("确定")->click();
    });
    EXPECT_TRUE(log.contains("已应用 1 个公式"));

    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return samples(measured) >= 200 && samples(bus) >= 200; }, 30000))
        << "no DAQ data";
    formulas([](FormulaConfigDialog* dialog) {
        dialog->button("添加公式")->click();
        dialog->nameEdit()->setText("g_busVoltage");
        dialog->formulaEdit()->setPlainText("g_testS16 + 1");
        dialog->button("确定")->click();
        EXPECT_TRUE(dialog->isVisible());
        dialog->button("取消")->click();
    });
    EXPECT_EQ(boxes, QStringList{"验证|g_busVoltage 是已显示或测量的通道，请使用其他名称"});
    ASSERT_TRUE(testsupport::waitFor([&] { return samples(bus) >= 400; }, 30000));
    stopDaq();
    EXPECT_GT(samples("thrice"), 0) << "the formula kept is computed in the run";
    EXPECT_FALSE(view()->hasWaveform("twice"));
    EXPECT_EQ(samples("twice"), 0);
    const ChannelSamples* busSamples = view()->channelSamples(bus);
    ASSERT_NE(busSamples, nullptr);
    // The target's bus voltage swings by 0.5 V around 48 V; the refused
    // formula would have given g_testS16 + 1, -1233.
    const auto targetsVoltage = [](double value) { return value > 47.4 && value < 48.6; };
    for (int i = 0; i < busSamples->size(); ++i)
        ASSERT_TRUE(targetsVoltage(busSamples->value(i))) << "sample " << i << ": " << busSamples->value(i);

    const QString id = recordingtest::saveShownData(driver, view(), "run");
    ASSERT_FALSE(id.isEmpty());
    const QMap<QString, XcpChannelData> channels = recordingtest::channelsOnDisk(project(), id);
    EXPECT_EQ(channels.keys(), (QStringList{bus, measured, "thrice"}));
    ASSERT_EQ(channels.value(bus).points.size(), busSamples->size());
    for (const XcpDataPoint& point : channels.value(bus).points) ASSERT_TRUE(targetsVoltage(point.value)) << point.value;
}

} // namespace
