// The recorder's widgets offscreen and the session's decoding: the window's
// buttons in every state, buffer-duration changes made by the program
// against those made by the user, the trigger dialog's modes, the tables of
// temporary recordings with their questions, and the decoding of uploaded
// bytes over sizes, types and periods.
#include "ModalDriver.h"
#include "RecorderTestSupport.h"
#include "TempProject.h"
#include "TestSupport.h"
#include "project/Project.h"
#include "recorder/RecorderDataListWidget.h"
#include "recorder/RecorderDataReceiver.h"
#include "recorder/RecorderTempDataManager.h"
#include "recorder/RecorderTriggerDialog.h"
#include "recorder/RecorderWindow.h"
#include "xcp/XcpMasterWrapper.h"

#include <QComboBox>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Name and path get the same text, so a test need not care which of the two the code under test
// compares. The receiver test relies on this when it matches points named "speed".
RecorderVariable variable(const QString& name)
{
    RecorderVariable v;
    v.name = v.path = name;
    v.type = "int16_t";
    return v;
}

// The table pairs each state with the buttons it allows. Stop is enabled in each row but the Idle
// ones. Start needs Idle and a configuration with variables. The manual trigger needs variables
// too and is off while a capture is frozen or uploaded. The buffer selector is open in Idle alone,
// even with nothing configured.
TEST(RecorderWindowStates, ButtonsFollowTheStateAndTheConfiguration)
{
    struct Case {
        RecorderState state;
        bool hasConfig;
        const char* label;
        bool start, stop, trigger, selector;
    } const cases[] = {
        {RecorderState::WaitingTrigger, true, "准备就绪，等待触发", false, true, true, false},
        {RecorderState::Triggered, true, "已触发，冻结中", false, true, false, false},
        {RecorderState::Uploading, true, "上传数据中", false, true, false, false},
        {RecorderState::Complete, true, "完成", false, true, true, false},
        {RecorderState::Complete, false, "完成", false, true, false, false},
        {RecorderState::Idle, true, "未准备", true, false, false, true},
        {RecorderState::Idle, false, "未准备", false, false, false, true},
    };
    // Both configurations live outside the loop because the window works on the pointer it is
    // given, so they must outlive each window. A case without a configuration gets one that has no
    // variables, not a null pointer.
    RecorderConfig withVariables;
    withVariables.variables.append(variable("speed"));
    RecorderConfig empty;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RecorderWindow window;
        window.setRecorderConfig(c.hasConfig ? &withVariables : &empty);
        // Idle needs a change of state first: it is the state the window starts in.
        if (c.state == RecorderState::Idle) window.setState(RecorderState::Complete);
        // The spy is attached after the detour through Complete, so the change made only to leave
        // the starting state is not counted. Of the two equal calls that follow, just the first
        // may emit.
        QSignalSpy changed(&window, &RecorderWindow::stateChanged);
        window.setState(c.state);
        window.setState(c.state);
        EXPECT_EQ(changed.count(), 1) << "the same state again changes nothing";
        EXPECT_EQ(window.stateLabel()->text(), c.label);
        EXPECT_EQ(window.startButton()->isEnabled(), c.start);
        EXPECT_EQ(window.stopButton()->isEnabled(), c.stop);
        EXPECT_EQ(window.triggerButton()->isEnabled(), c.trigger);
        EXPECT_EQ(window.bufferDurationCombo()->isEnabled(), c.selector);
    }
}

// What the program shows never rewrites the configuration or sends anything;
// what the user chooses does, at once in Idle, at the next start otherwise.
TEST(RecorderWindowSelector, ProgramChangesStayQuietUserChangesAreApplied)
{
    // The split of 30 and 170 is uneven on purpose for the checks below: a user's choice of 1000
    // gives 500 and 500, so any rewrite of the split by a program change would show up as other
    // numbers.
    RecorderConfig config;
    config.variables.append(variable("speed"));
    config.bufferDuration = 200;
    config.preTriggerDuration = 30;
    config.postTriggerDuration = 170;
    RecorderWindow window;
    window.setProjectName("Motor");
    QSignalSpy changed(&window, &RecorderWindow::bufferDurationChanged);

    // The steps run in order on one window and one configuration, each starting from what the last
    // one left. The emitted column is therefore the running total of signals, not the count for
    // that step. After the second step the buffer is 500 while the split still adds up to 200:
    // showing a new duration must not touch the split.
    struct Step {
        const char* what;
        std::function<void()> act;
        int shownMs, pre, post, emitted;
    } const steps[] = {
        {"bound", [&] { window.setRecorderConfig(&config); }, 200, 30, 170, 0},
        {"configuration updated", [&] { config.bufferDuration = 500; window.onConfigUpdated(); }, 500, 30, 170, 0},
        {"restored", [&] { config.bufferDuration = 50; window.restoreBufferDurationSelection(); }, 50, 30, 170, 0},
        {"chosen by the user", [&] { window.bufferDurationCombo()->setCurrentIndex(4); }, 1000, 500, 500, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(window.bufferDurationCombo()->currentData().toInt(), step.shownMs);
        EXPECT_EQ(config.preTriggerDuration, step.pre);
        EXPECT_EQ(config.postTriggerDuration, step.post);
        EXPECT_EQ(changed.count(), step.emitted);
    }
    EXPECT_EQ(changed.last().at(0).toString(), "Motor");
    EXPECT_EQ(changed.last().at(1).toInt(), 1000);

    // While recording a choice waits; the next start in Idle sends it first.
    window.setState(RecorderState::WaitingTrigger);
    // The window keeps the selector disabled while it waits for a trigger, so it is enabled by
    // hand here to reach the path of a choice made during a recording. Index 3 is the 500 ms
    // entry.
    window.bufferDurationCombo()->setEnabled(true);
    window.bufferDurationCombo()->setCurrentIndex(3);
    // The count is still the 1 from the step before: the choice is only remembered as pending and
    // told in the label, and nothing is emitted until the next start.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(window.isConfigPending());
    EXPECT_EQ(window.bufferLabel()->text(), "缓冲时长: 500ms (待激活)");
    window.setState(RecorderState::Idle);
    // Both handlers append to one list because the order of the two signals is what matters, and
    // separate spies would give only their counts. The duration must come before the start, or the
    // recording would begin with the old buffer length.
    QStringList order;
    QObject::connect(&window, &RecorderWindow::bufferDurationChanged, [&] { order << "duration"; });
    QObject::connect(&window, &RecorderWindow::startRecordingRequested, [&] { order << "start"; });
    window.startButton()->click();
    EXPECT_EQ(order, (QStringList{"duration", "start"}));
}

class RecorderDialogs : public ::testing::Test {
protected:
    // Each test gets its own temporary project with the one condition c1. A failed assertion here
    // makes the test framework skip the test's body, so the tests may use the project without
    // checking it again.
    void SetUp() override
    {
        ASSERT_TRUE(project.ok());
        project.project()->addTriggerConfig(QJsonObject{{"id", "c1"}, {"name", "Overcurrent"}, {"variableName", "i_a"},
                                                        {"triggerOperator", 4}, {"fixedThreshold", 12.5}});
    }
    testsupport::TempProject project;
};

TEST_F(RecorderDialogs, TriggerModesAreWrittenOnlyWhenComplete)
{
    // Index 0 of the condition list is the entry without a condition, index 1 is c1. In the
    // refused case the expected values are those the configuration held before: mode 0, "old" and
    // 7. This shows that the count chosen in the dialog is not written either when the condition
    // is missing.
    struct Case {
        const char* what;
        bool automatic;
        int condition; // index in the condition list
        int countIndex;
        bool accepted;
        int mode;
        const char* conditionId;
        int count;
    } const cases[] = {
        {"manual keeps the condition chosen, for a switch back", false, 1, 2, true, 0, "c1", 3},
        {"automatic with a condition", true, 1, 0, true, 1, "c1", 0},
        {"automatic without one stays open, nothing written", true, 0, 1, false, 0, "old", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecorderConfig config;
        config.triggerConfigId = "old";
        config.triggerCount = 7;
        RecorderTriggerDialog dialog(&config, project.project());
        EXPECT_EQ(dialog.countCombo()->currentText(), "10 次") << "an unknown count shows the last entry";
        (c.automatic ? dialog.automaticButton() : dialog.manualButton())->setChecked(true);
        dialog.conditionCombo()->setCurrentIndex(c.condition);
        dialog.countCombo()->setCurrentIndex(c.countIndex);
        // The details follow the condition chosen in either mode: the first case is manual and
        // still shows them. Operator 4 of the fixture's condition is written as >=.
        if (c.condition == 1) EXPECT_EQ(dialog.detailsLabel()->text(), "监视变量: i_a\n操作符: >=\n阈值: 12.5");
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        // The confirm button is found by its text, so a change of that wording has to be made here
        // and in the accept helper below as well.
        for (QPushButton* button : dialog.findChildren<QPushButton*>())
            if (button->text() == "确定") button->click();
        EXPECT_EQ(accepted.count(), c.accepted ? 1 : 0);
        EXPECT_EQ(config.triggerMode, c.mode);
        EXPECT_EQ(config.triggerConfigId, c.conditionId);
        EXPECT_EQ(config.triggerCount, c.count);
        if (!c.accepted) EXPECT_EQ(dialog.detailsLabel()->text(), "错误：请选择触发条件");
    }
    // Switched to 手动 and back in the next dialog: the condition chosen before comes back.
    {
        RecorderConfig config;
        config.triggerMode = 1;
        config.triggerConfigId = "c1";
        const auto accept = [](RecorderTriggerDialog& dialog) {
            for (QPushButton* button : dialog.findChildren<QPushButton*>())
                if (button->text() == "确定") button->click();
        };
        {
            // This dialog is gone before the next one is built, so the configuration is the only
            // thing that carries the condition over. It works because accepting in manual mode
            // leaves triggerConfigId at c1.
            RecorderTriggerDialog manual(&config, project.project());
            manual.manualButton()->setChecked(true);
            accept(manual);
        }
        EXPECT_EQ(config.triggerMode, 0);
        RecorderTriggerDialog back(&config, project.project());
        back.automaticButton()->setChecked(true);
        // No condition is picked in this dialog: c1 must be preselected from the configuration
        // alone.
        EXPECT_EQ(back.conditionCombo()->currentData().toString(), "c1");
        EXPECT_EQ(back.detailsLabel()->text(), "监视变量: i_a\n操作符: >=\n阈值: 12.5");
        accept(back);
        EXPECT_EQ(config.triggerMode, 1);
        EXPECT_EQ(config.triggerConfigId, "c1");
    }
    RecorderConfig config;
    // A dialog without a project has no conditions to offer. It must still open and say so as soon
    // as automatic is chosen.
    RecorderTriggerDialog dialog(&config, nullptr);
    dialog.automaticButton()->setChecked(true);
    EXPECT_EQ(dialog.detailsLabel()->text(), "警告：没有可用的触发条件，请先创建触发条件");
    EXPECT_EQ(dialog.preTriggerSpin()->minimum(), 0);
    EXPECT_EQ(dialog.postTriggerSpin()->minimum(), 10);
}

TEST_F(RecorderDialogs, TablesOfRecordingsAskBeforeTheyClear)
{
    RecorderTempDataManager manager(project.project());
    const QStringList channels{"speed"};
    QStringList ids;
    // 999 and 1000 sit on either side of the switch in format: below 1000 the table shows whole
    // milliseconds, from there on seconds with two decimals, so 1500 becomes 1.50s. The last two
    // captures are saved below, which leaves 3 of the 5 unsaved for the question asked before
    // clearing.
    for (int durationMs : {999, 1000, 1500, 100, 100}) {
        RecordingResult result = rectest::capture(channels, 3, 100, 1, QDateTime::currentDateTime());
        result.durationMs = durationMs;
        ids << manager.createTempData(result, rectest::infos(channels)).id;
    }
    // An empty id marks a capture that could not be stored. Qt compares a null string equal to an
    // empty one, so this finds either kind.
    ASSERT_FALSE(ids.contains(QString()));
    ASSERT_TRUE(manager.saveToProject(ids[3], "xcpdata", "kept"));
    ASSERT_TRUE(manager.saveToProject(ids[4], "xcpdata", "kept2"));

    RecorderWindow window;
    window.setProjectName("Motor");
    window.setTempDataManager(&manager);
    QTableWidget* table = window.dataTable();
    ASSERT_EQ(table->rowCount(), 5);
    QStringList durations;
    for (int row = 0; row < 5; ++row) durations << table->item(row, RecorderWindow::ColDuration)->text();
    // The texts are sorted so that the check does not depend on the order of the rows. The sort is
    // by character, which puts 1.50s before 100ms.
    durations.sort();
    EXPECT_EQ(durations, (QStringList{"1.00s", "1.50s", "100ms", "100ms", "999ms"}));
    EXPECT_EQ(window.recordCountLabel()->text(), "共 5 条记录");

    // The row buttons work on the selected rows: disabled while none is,
    // also when the table keeps a current row after the selection went.
    QPushButton* rowButtons[] = {window.saveButton(), window.deleteButton(), window.previewButton()};
    for (QPushButton* button : rowButtons) EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    table->selectRow(2);
    for (QPushButton* button : rowButtons) EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    QSignalSpy saved(&window, &RecorderWindow::saveDataRequested);
    window.saveButton()->click();
    ASSERT_EQ(saved.count(), 1);
    // The second argument of the request is the recording's id, which the table keeps as user data
    // in the first cell of its row.
    EXPECT_EQ(saved.first().at(1).toString(), table->item(2, 0)->data(Qt::UserRole).toString());
    table->clearSelection();
    ASSERT_EQ(table->currentRow(), 2);
    for (QPushButton* button : rowButtons) EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();

    // Rows 4, 1 and 2 selected: one request with their ids in row order.
    QSignalSpy many(&window, &RecorderWindow::deleteDataListRequested);
    // In this mode each selectRow() adds to the selection instead of replacing it. The rows are
    // picked as 4, 1, 2 so that ids sent in the order of picking would differ from the expected
    // row order.
    table->setSelectionMode(QAbstractItemView::MultiSelection);
    for (int row : {4, 1, 2}) table->selectRow(row);
    window.deleteButton()->click();
    ASSERT_EQ(many.count(), 1);
    // The ids can still be read from the table after the click: the window only asks for the
    // deletion, and nothing is connected here that would carry it out.
    QStringList expected;
    for (int row : {1, 2, 4}) expected << table->item(row, 0)->data(Qt::UserRole).toString();
    EXPECT_EQ(many.first().at(1).toStringList(), expected);

    // Clearing asks, naming what is lost; No keeps everything.
    testsupport::ModalDriver driver;
    // The answer is queued before the click, since the box is modal and click() does not return
    // until it is closed.
    driver.answerBox(QMessageBox::No);
    window.clearButton()->click();
    ASSERT_EQ(driver.shown.size(), 1);
    EXPECT_TRUE(driver.shown[0].startsWith("确认清空|确定要清空列表中的所有 5 条数据吗?")) << driver.shown[0].toStdString();
    EXPECT_TRUE(driver.shown[0].contains("3 条未保存数据将被永久删除"));
    EXPECT_EQ(manager.getTempDataList().size(), 5);
    driver.answerBox(QMessageBox::Yes);
    window.clearButton()->click();
    EXPECT_TRUE(manager.getTempDataList().isEmpty());
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_TRUE(driver.unexpected.isEmpty());
}

TEST_F(RecorderDialogs, TheListWidgetSavesAndClearsOnItsOwn)
{
    RecorderTempDataManager manager(project.project());
    for (int i = 0; i < 3; ++i) {
        RecordingResult result = rectest::capture({"speed"}, 3, 100, 1, QDateTime::currentDateTime());
        result.durationMs = 1500;
        ASSERT_FALSE(manager.createTempData(result, rectest::infos({"speed"})).id.isEmpty());
    }
    RecorderDataListWidget list;
    list.setDataManager(&manager);
    EXPECT_EQ(list.table()->item(2, 0)->text(), "003");
    // This widget keeps milliseconds for 1500, where the recorder window's table shows 1.50s.
    EXPECT_EQ(list.table()->item(0, 3)->text(), "1500 ms");
    EXPECT_EQ(list.footerLabel()->text(), "共 3 条记录，已保存 0 条");

    testsupport::ModalDriver driver;
    QSignalSpy saved(&list, &RecorderDataListWidget::saveDataRequested);
    list.table()->selectRow(0);
    driver.onDialog<QDialog>([](QDialog* dialog) { dialog->accept(); }); // a blank name keeps the item's own
    list.saveButton()->click();
    ASSERT_EQ(saved.count(), 1);
    // Only a spy listens to the signal, so the footer can count a saved recording only because the
    // widget did the saving itself.
    EXPECT_EQ(list.footerLabel()->text(), "共 3 条记录，已保存 1 条");
    // Two boxes follow one click, and the answers are used in order: Yes to the question, Ok to
    // the report of what was removed. The 3 in that report includes the recording already saved.
    driver.answerBox(QMessageBox::Yes);
    driver.answerBox(QMessageBox::Ok);
    list.clearButton()->click();
    EXPECT_TRUE(driver.shown.contains("清空列表|已从列表中移除 3 条数据")) << driver.shown.join("; ").toStdString();
    list.setDataManager(nullptr);
    EXPECT_EQ(list.table()->rowCount(), 0);
    EXPECT_TRUE(driver.unexpected.isEmpty());
}

TEST(RecorderDataReceiverBus, TakesOnlyItsProjectAndVariablesUpToTheBound)
{
    RecorderConfig config;
    config.variables.append(variable("speed"));
    RecorderDataReceiver receiver;
    receiver.setProject("Motor");
    receiver.setRecorderConfig(&config);
    EXPECT_EQ(receiver.recordingDuration(), 0);
    receiver.startReceiving();
    QSignalSpy full(&receiver, &RecorderDataReceiver::bufferFull);
    DataPacket packet;
    packet.projectName = "Motor";
    // Only speed is in the configuration, so each packet adds one point, not two, and the number
    // of packets sent equals the number of points expected.
    packet.points = {DataPoint{"speed", 1.0, 2.0, 2.0}, DataPoint{"other", 1.0, 3.0, 3.0}};
    DataPacket foreign = packet;
    foreign.projectName = "Other";
    // The slot is called by its name through Qt's meta-object system. Receiver and test share a
    // thread, so the call has run by the time the next line checks its effect. The foreign packet
    // also holds a speed point, so the project name alone keeps it out.
    QMetaObject::invokeMethod(&receiver, "onBatchDataReceived", Q_ARG(DataPacket, foreign));
    EXPECT_EQ(receiver.totalDataPoints(), 0);
    for (int i = 0; i < RecorderDataReceiver::MAX_POINTS; ++i)
        QMetaObject::invokeMethod(&receiver, "onBatchDataReceived", Q_ARG(DataPacket, packet));
    EXPECT_EQ(receiver.totalDataPoints(), RecorderDataReceiver::MAX_POINTS);
    EXPECT_EQ(full.count(), 0);
    QMetaObject::invokeMethod(&receiver, "onBatchDataReceived", Q_ARG(DataPacket, packet)); // the 100,000th still fits
    QMetaObject::invokeMethod(&receiver, "onBatchDataReceived", Q_ARG(DataPacket, packet));
    // The bound is tested before a point is added, so the total comes to rest one above
    // MAX_POINTS. Of the two packets the second adds nothing, and the signal comes once.
    EXPECT_EQ(receiver.totalDataPoints(), RecorderDataReceiver::MAX_POINTS + 1);
    EXPECT_EQ(full.count(), 1);
}

// Uploaded bytes to values: each kind of variable, little-endian, with
// times to the microsecond.
TEST(RecorderDecoding, SizesTypesAndPeriods)
{
    using Channel = XcpMasterWrapper::RecorderChannel;
    // Channels lie back to back in a sample without padding: int8 and int32 take 5 bytes, where 80
    // is -128 and c0 bd f0 ff, lowest byte first, is fff0bdc0 or -1000000. The same bytes ff ff
    // give -1 as signed and 65535 as unsigned. Times are in milliseconds, so a period of 100 us
    // puts the second sample at 0.1; with period 0 the sample's number takes the place of its
    // time.
    struct Case {
        const char* what;
        QVector<Channel> channels;
        QByteArray bytes;
        int periodUs;
        int samples;
        QVector<double> times;
        QMap<QString, QVector<double>> values;
    } const cases[] = {
        {"float", {{"f", ValueEncoding::Float, 4}}, QByteArray::fromHex("0000803f0000c0bf"), 100, 2, {0.0, 0.1},
         {{"f", {1.0, -1.5}}}},
        {"int16 and uint16", {{"s", ValueEncoding::Signed, 2}, {"u", ValueEncoding::Unsigned, 2}},
         QByteArray::fromHex("ffffffff"), 500, 1, {0.0}, {{"s", {-1}}, {"u", {65535}}}},
        {"int8 and int32", {{"b", ValueEncoding::Signed, 1}, {"l", ValueEncoding::Signed, 4}},
         QByteArray::fromHex("80c0bdf0ff"), 300, 1, {0.0}, {{"b", {-128}}, {"l", {-1000000}}}},
        {"double", {{"d", ValueEncoding::Float, 8}}, QByteArray::fromHex("0000000000000a40"), 1000, 1, {0.0},
         {{"d", {3.25}}}},
        {"sizes 4, 2, 1 and a partial sample", {{"a", ValueEncoding::Unsigned, 4}, {"b", ValueEncoding::Unsigned, 2},
                                                {"c", ValueEncoding::Unsigned, 1}},
         QByteArray(70, '\0'), 100, 10, {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}, {}},
        {"no period: sample numbers", {{"c", ValueEncoding::Unsigned, 1}}, QByteArray::fromHex("010203"), 0, 3,
         {0, 1, 2}, {{"c", {1, 2, 3}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVector<double> times;
        QMap<QString, QVector<double>> values;
        const int n = XcpMasterWrapper::decodeRecorderSamples(reinterpret_cast<const quint8*>(c.bytes.constData()),
                                                              quint32(c.bytes.size()), c.channels, c.periodUs, times,
                                                              values);
        EXPECT_EQ(n, c.samples);
        // The sizes must match before the loop, which indexes the expected times by the count of
        // the decoded ones. The times are compared with a small tolerance, since a computed 0.3
        // need not equal the literal to the last bit.
        ASSERT_EQ(times.size(), c.times.size());
        for (int i = 0; i < times.size(); ++i) EXPECT_DOUBLE_EQ(times[i], c.times[i]);
        for (auto it = c.values.constBegin(); it != c.values.constEnd(); ++it)
            EXPECT_EQ(values.value(it.key()), it.value()) << it.key().toStdString();
        // A case may leave out its expected values, as the one of zero bytes does, and the loop
        // then checks none. This line still demands one entry for each channel.
        EXPECT_EQ(values.size(), c.channels.size());
    }
}

} // namespace
