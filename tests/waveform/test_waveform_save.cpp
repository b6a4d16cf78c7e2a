// Saving from the waveform view into a temporary project: live samples as
// .xcpdata and MDF4 files read back with their absolute times, names that
// never overwrite a recording, automatic mode, and the unsaved-data question
// for every answer and outcome.
#include "StoredTestSupport.h"
#include "datadialogs/SaveDataDialog.h"
#include "data/VariableFormatTable.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

#include <cmath>

namespace {

using storedtest::StoredViewTest;

// Gives an empty array when the file cannot be opened. A SHA-256 digest is 32 bytes even for an
// empty file, so isEmpty() on the result tells a missing file from one without content.
QByteArray digest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// The dialog helpers only queue an answer for the driver. A test calls them before the view method
// that opens the dialog, in the order in which the dialogs will appear.
class SaveTest : public StoredViewTest {
protected:
    // Answers the next save dialog with a name and a format.
    // A name in use is asked about: `takeFreeName` answers 是 to saving under
    // the free name offered.
    void answerSaveDialog(const QString& name, SaveFileFormat format = XCPDATA, bool takeFreeName = false)
    {
        // The lambda copies its arguments because it runs later, when the view opens the dialog
        // and this helper has already returned.
        driver.onDialog<SaveDataDialog>([this, name, format, takeFreeName](SaveDataDialog* dialog) {
            dialog->nameEdit()->setText(name);
            // The index relies on the order of the entries in the format box: XCPDATA first, MDF4
            // second.
            dialog->formatCombo()->setCurrentIndex(format == MDF4 ? 1 : 0);
            // The answer to the question about the name is queued before the click. click() runs
            // the connected slots before it returns, so a box opened there has to find its answer
            // waiting.
            if (takeFreeName) driver.answerNestedBox(QMessageBox::Yes);
            dialog->okButton()->click();
        });
    }
    void cancelSaveDialog()
    {
        driver.onDialog<SaveDataDialog>([](SaveDataDialog* dialog) { dialog->reject(); });
    }
    // Live samples of two channels, the first at 37.5 ms after the base time.
    double feedTwoChannels(int count = 200)
    {
        // Sample i of channel c lies i * 0.5 ms after the first and has the value c * 1000 + i *
        // 0.25. Quarters are exact in binary, so tests can compare values with EXPECT_EQ: sample 7
        // of "Motor.iq" is 1001.75. The returned time is the absolute time of the first sample.
        return feedLive({"Motor.speed", "Motor.iq"}, count, 37.5, 0.5,
                        [](int c, int i) { return c * 1000.0 + i * 0.25; });
    }
};

// Each format makes the full round trip: live samples, save dialog, file, registry, and a new view
// that loads the file by its id. The time returned by the feed is the reference at both ends.
TEST_F(SaveTest, LiveSamplesSavedInBothFormatsLoadBackWithTheirAbsoluteTimes)
{
    for (const SaveFileFormat format : {XCPDATA, MDF4}) {
        SCOPED_TRACE(format == XCPDATA ? "xcpdata" : "mdf4");
        // A new view for each format, in manual mode, so that the samples and the saved state of
        // the first round cannot satisfy the second.
        makeView(false);
        const double first = feedTwoChannels();
        const QString name = format == XCPDATA ? "run_x" : "run_m";
        answerSaveDialog(name, format);
        view->onSaveDataRequested();
        const QString path = temp.dataDir() + "/" + name + (format == XCPDATA ? ".xcpdata" : ".mf4");
        ASSERT_TRUE(QFileInfo::exists(path));
        const QString id = view->getCurrentMainDataId();
        ASSERT_FALSE(id.isEmpty());
        ASSERT_NE(registry()->getData(id), nullptr);
        EXPECT_TRUE(view->isDataSaved());
        EXPECT_FALSE(view->hasUnsavedData());

        // The file itself holds the absolute times.
        XcpData file(nullptr);
        // The file is parsed by a separate XcpData, so the check does not depend on what the
        // registered data set holds in memory.
        ASSERT_TRUE(file.load(path));
        const QVector<XcpDataPoint> points = file.channelData().value("Motor.iq").points;
        ASSERT_EQ(points.size(), 200);
        EXPECT_NEAR(points[7].time, first + 7 * 0.5, 1e-6);
        EXPECT_EQ(points[7].value, 1000.0 + 7 * 0.25);

        // A fresh view shows them again: same values, same absolute times.
        makeView(false);
        // The spy belongs to one view object, so it is made after makeView() has replaced the view
        // and before the load that emits the signal.
        QSignalSpy loaded(view.get(), &WaveformWidget::dataLoaded);
        view->onLoadDataRequested(project()->name(), id, QString());
        ASSERT_EQ(loaded.size(), 1);
        EXPECT_EQ(loaded[0][1].toBool(), true);
        const QVector<double> times = absoluteTimes("Motor.speed");
        const QVector<double> values = view->getValueData().value("Motor.speed");
        ASSERT_EQ(times.size(), 200);
        // The first two samples, one in the middle and the last. For i = 199 the expected time is
        // first + 99.5 ms and the value 49.75, so a lost or shifted tail would show.
        for (int i : {0, 1, 99, 199}) {
            EXPECT_NEAR(times[i], first + i * 0.5, 1e-6) << i;
            EXPECT_EQ(values[i], i * 0.25) << i;
        }
        // The view keeps offsets and adds the base time to get absolute times. Loading moves the
        // first offset to 0 and the base to `first`, so their sum stays the same.
        EXPECT_EQ(view->getTimeData().value("Motor.speed").first(), 0.0) << "starts at zero";
        EXPECT_NEAR(view->baseTimeMs(), first, 1e-6) << "the base time moved with the shift";
    }
}

// The digest is taken after the first save and compared after two more under the same name, so
// changed content would show even if the file still exists.
TEST_F(SaveTest, TwoSavesUnderOneNameGiveTwoFilesAndNeverOverwrite)
{
    feedTwoChannels(20);
    answerSaveDialog("run");
    view->onSaveDataRequested();
    const QString firstPath = temp.dataDir() + "/run.xcpdata";
    const QByteArray before = digest(firstPath);
    ASSERT_FALSE(before.isEmpty());
    const QString firstId = view->getCurrentMainDataId();

    feedTwoChannels(30);
    answerSaveDialog("run", XCPDATA, true);
    view->onSaveDataRequested();
    // Neither the other case nor the other extension frees the name: "run" and "run_1" both count
    // as taken for "RUN", so the next free one is "RUN_2", although no .mf4 file exists yet.
    answerSaveDialog("RUN", MDF4, true);
    view->onSaveDataRequested();
    EXPECT_EQ(digest(firstPath), before) << "the earlier recording is untouched";
    EXPECT_TRUE(QFileInfo::exists(temp.dataDir() + "/run_1.xcpdata"));
    EXPECT_TRUE(QFileInfo::exists(temp.dataDir() + "/RUN_2.mf4")) << "names are compared without regard to case";
    QStringList names;
    for (XcpData* data : registry()->getAllData()) names << data->name();
    // Sorted because the order in which the registry lists its data sets is not part of the test.
    // The sort is case-sensitive, which puts "RUN_2" ahead of the lower-case names.
    names.sort();
    EXPECT_EQ(names, (QStringList{"RUN_2", "run", "run_1"}));
    EXPECT_EQ(registry()->getData(firstId)->filePath(), firstPath);
}

TEST_F(SaveTest, AutomaticModeSavesUnderFreeGeneratedNames)
{
    makeView(true);
    // A recording of an earlier run, whose counter also started at 1.
    QDir().mkpath(temp.dataDir());
    // This file is on disk but not in the registry, and its text is no recording. Only a look into
    // the folder can tell that number 1 is taken.
    QFile earlier(temp.dataDir() + "/test_maindata_1.xcpdata");
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier run");
    earlier.close();

    feedTwoChannels(10);
    // No dialog answer is queued here. True tells the caller that it may go on, and the file
    // checked next shows that the samples were saved first.
    EXPECT_TRUE(view->checkAndHandleUnsavedDaqData()) << "no question in automatic mode";
    EXPECT_TRUE(QFileInfo::exists(temp.dataDir() + "/test_maindata_2.xcpdata"));
    // New samples make the view unsaved again, so the second call has something to write and has
    // to move on to number 3.
    feedTwoChannels(10);
    EXPECT_TRUE(view->checkAndHandleUnsavedDaqData());
    EXPECT_TRUE(QFileInfo::exists(temp.dataDir() + "/test_maindata_3.xcpdata"));
    QFile check(temp.dataDir() + "/test_maindata_1.xcpdata");
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("earlier run"));
}

TEST_F(SaveTest, SamplesArrivingAfterASaveAreUnsavedAgain)
{
    feedTwoChannels(10);
    answerSaveDialog("first");
    view->onSaveDataRequested();
    EXPECT_FALSE(view->hasUnsavedData());
    // The acquisition goes on (resumed without a reset).
    view->startAcquisition(false);
    DataPacket packet;
    packet.projectName = project()->name();
    // The ten samples fed before end 42 ms after the base time (37.5 + 9 * 0.5), so one at 5000 ms
    // comes after them and is appended.
    packet.points.append({"Motor.speed", view->baseTimeMs() + 5000.0, 1.0, 1.0});
    DataService::instance()->publishDataBatch(packet);
    // Waits for the sample instead of assuming that it has arrived when publishDataBatch()
    // returns. The count of 11 also shows that resuming kept the ten saved samples.
    ASSERT_TRUE(testsupport::waitFor([&] { return view->channelSamples("Motor.speed")->size() == 11; }));
    EXPECT_TRUE(view->hasUnsavedData());
    view->stopAcquisition();
}

// The unsaved-data question guarding the view's own actions (loading stored
// data, clearing): live data go only when the user chose so.
TEST_F(SaveTest, UnsavedDataQuestionDropsLiveDataOnlyWhenTheUserChoseSo)
{
    // The stored channel has another name than the live one, so a lookup of "live" cannot find
    // stored samples by mistake.
    const QString stored =
        addDataSet("stored", {storedtest::makeChannel("Motor.speed", 1.7e12, 1.0, 5, [](int i) { return i; })},
                   qint64(1.7e12));
    ASSERT_TRUE(registry()->getData(stored)->loadFullData());

    using storedtest::UnsavedAnswer;
    enum Action { Load, Clear };
    // Numbers the names given to the save dialog across both actions, so that no row runs into the
    // question about a name in use.
    int saves = 0;
    for (const Action action : {Load, Clear}) {
        for (const storedtest::UnsavedRow& row : storedtest::unsavedRows()) {
            SCOPED_TRACE(QString("action %1, auto %2, answer %3").arg(action).arg(row.autoMode).arg(int(row.answer)).toStdString());
            makeView(row.autoMode);
            feedLive({"live"}, 50, 0.0, 1.0, [](int, int i) { return i; });
            // Counted anew in each row, because the data sets saved by earlier rows stay
            // registered.
            const int before = registry()->getAllData().size();
            // The folder is broken after the feed and repaired right after the action, so that
            // only this row's save fails.
            if (row.answer == UnsavedAnswer::SaveFails) storedtest::breakDataFolder(temp.dataDir());
            // For clearing, the menu comes first and the question follows from the chosen entry,
            // so the menu choice is queued ahead of the answers.
            if (action == Clear) driver.chooseMenu(QStringLiteral("清空数据"));
            storedtest::queueUnsavedAnswers(driver, row, QString("saved_%1").arg(++saves));
            if (action == Load) {
                view->onLoadDataRequested(project()->name(), stored, QString());
            } else {
                QWidget* target = view->getPlotView()->eventTargetWidget();
                emit target->customContextMenuRequested(QPoint(300, 300));
            }
            if (row.answer == UnsavedAnswer::SaveFails) storedtest::repairDataFolder(temp.dataDir());
            // An answer still waiting would mean that an expected dialog never opened, which the
            // state checks below might not notice.
            EXPECT_TRUE(driver.idle());

            const bool saved = row.answer == UnsavedAnswer::SaveOk;
            EXPECT_EQ(registry()->getAllData().size(), before + (saved ? 1 : 0));
            // May be null once a load has replaced the live channels, so the pointer is used only
            // in the branches that first assert it.
            const ChannelSamples* live = view->channelSamples("live");
            if (row.proceeds && action == Load) {
                EXPECT_EQ(view->getCurrentMainDataId(), stored);
            } else if (row.proceeds) {
                // Clearing empties the channel; its curve and samples store stay.
                ASSERT_NE(live, nullptr);
                EXPECT_TRUE(live->isEmpty());
            } else {
                ASSERT_NE(live, nullptr);
                EXPECT_EQ(live->size(), 50) << "live data kept";
                EXPECT_TRUE(view->hasUnsavedData());
                EXPECT_NE(view->getCurrentMainDataId(), stored);
            }
        }
    }
}

// ---- the data service's saver, on plot models ------------------------------------------

class SaverTest : public StoredViewTest {
protected:
    // Every y is twice its x, so the right value at any time is known without a table: 250.5 gives
    // 501. This also holds for values interpolated between two samples.
    TPlotModel model(const QMap<QString, QVector<double>>& xs)
    {
        TPlotModel m;
        for (auto it = xs.constBegin(); it != xs.constEnd(); ++it) {
            TPlotChannel channel;
            channel.x = it.value();
            for (double x : it.value()) channel.y.append(x * 2);
            channel.style.color = Qt::green;
            channel.style.visible = true;
            m.channels.insert(it.key(), channel);
        }
        return m;
    }
};

TEST_F(SaverTest, WindowTimesStylesAndUnits)
{
    DataService* service = DataService::instance();
    // The window used below is 100 to 250.5: "a" has two samples in it, one on each edge, "b" has
    // both of its samples inside, and "c" ends long before it starts.
    const TPlotModel m = model({{"a", {100, 250.5, 400}}, {"b", {100, 200}}, {"c", {1, 2}}});
    TWaveformSaveContext context;
    context.units.insert("a", "V");
    const QList<QMap<QString, QVariant>> styles = {
        {{"path", "a"}, {"color", "#ff0000"}, {"isSelected", true}},
        {{"path", "b"}, {"color", QColor(Qt::yellow)}},
    };
    // The fixed-point setting of "a" decides its unit.
    auto formats = *VariableFormatTable::current();
    VariableFormat iq;
    iq.iqFormat.enabled = true;
    iq.iqFormat.physicalUnit = "A";
    auto table = formats;
    table.insert("a", iq);
    VariableFormatTable::publish(table);
    const QString id = service->saveMainWaveformData(project(), "w", 100, 250.5, m, styles, {}, qint64(1.7e12), XCPDATA,
                                                     context);
    // The format table is shared by the whole process. The copy taken earlier is put back before
    // the first assertion, so a failure below cannot leave the changed table to other tests.
    VariableFormatTable::publish(formats);
    ASSERT_FALSE(id.isEmpty());
    const QMap<QString, XcpChannelData> channels = registry()->getData(id)->channelData();
    EXPECT_EQ(channels.keys(), (QStringList{"a", "b"})) << "c has no sample in the window";
    EXPECT_EQ(channels["a"].points.size(), 2) << "both ends of the window are kept";
    // The saver adds the base time to the model's relative times: 1.7e12 + 250.5. A double holds
    // this sum exactly, so no tolerance is needed.
    EXPECT_EQ(channels["a"].points[1].time, 1700000000250.5);
    EXPECT_EQ(channels["a"].color, QColor(Qt::red));
    EXPECT_TRUE(channels["a"].visible);
    EXPECT_EQ(channels["a"].unit, "A");
    EXPECT_EQ(channels["a"].properties.size(), 5);
    EXPECT_EQ(channels["b"].color, QColor(Qt::yellow));
    EXPECT_FALSE(channels["b"].visible) << "no isSelected: hidden";

    // The variable table, when it lists a variable, decides for every channel.
    context = TWaveformSaveContext();
    context.useTableStyles = true;
    context.tableStyles.insert("a", {QColor(Qt::magenta), true, 0});
    const QString second = service->saveMainWaveformData(project(), "w", 0, 1000, m, styles, {}, 0, XCPDATA, context);
    const QMap<QString, XcpChannelData> fromTable = registry()->getData(second)->channelData();
    EXPECT_EQ(fromTable["a"].color, QColor(Qt::magenta));
    // The table lists only "a". "b" then gets blue and is hidden, although the style list passed
    // in the same call gives it yellow.
    EXPECT_EQ(fromTable["b"].color, QColor(Qt::blue));
    EXPECT_FALSE(fromTable["b"].visible);
    EXPECT_EQ(registry()->getData(second)->name(), "w_1");

    // A line drawn across the window with fewer than two samples inside it is
    // written with its values where it meets the window's edges, in both
    // formats: what the window draws of it.
    const TPlotModel lines = model({{"a", {100, 250.5, 400}}, {"across", {0, 1000}}, {"into", {200, 300}}});
    // "across" runs from 0:0 to 1000:2000 and meets the edges at 100:200 and 250.5:501. "into" has
    // its sample 200:400 inside and leaves at 400 + 50.5 / 100 * 200 = 501. It starts inside the
    // window, so it gets no point at the left edge.
    for (const SaveFileFormat format : {XCPDATA, MDF4}) {
        SCOPED_TRACE(format);
        const QString drawn =
            service->saveMainWaveformData(project(), "drawn", 100, 250.5, lines, {}, {}, qint64(1.7e12), format);
        ASSERT_FALSE(drawn.isEmpty());
        XcpData file(nullptr);
        ASSERT_TRUE(file.load(registry()->getData(drawn)->filePath()));
        // Turns points into text such as "100:200", with times relative to the base. arg() prints
        // six significant digits, so tiny rounding differences between the formats do not matter.
        const auto pointsOf = [&](const QString& name) {
            QStringList text;
            for (const XcpDataPoint& p : file.channelData().value(name).points)
                text << QString("%1:%2").arg(p.time - 1.7e12).arg(p.value);
            return text.join(' ');
        };
        EXPECT_EQ(pointsOf("a"), "100:200 250.5:501") << "two samples inside: nothing added";
        EXPECT_EQ(pointsOf("across"), "100:200 250.5:501");
        EXPECT_EQ(pointsOf("into"), "200:400 250.5:501");
    }

    // An empty window saves a data set without channels.
    const QString empty = service->saveMainWaveformData(project(), "empty", 300, 200, m, {}, {}, 0, XCPDATA);
    // The window runs from 300 back to 200, so no sample can lie in it. This still counts as a
    // save and returns an id, unlike a model without channels, which is refused.
    ASSERT_FALSE(empty.isEmpty());
    EXPECT_TRUE(registry()->getData(empty)->channelData().isEmpty());
}

TEST_F(SaverTest, RefusalsDeletesAndSegments)
{
    DataService* service = DataService::instance();
    // One spy covers the whole test. takeLast() removes the entry it checks, so each later check
    // reads the newest error.
    QSignalSpy errors(service, &DataService::errorOccurred);
    const TPlotModel m = model({{"a", {100, 200, 300, 400}}});
    for (const QString& name : {QString("../outside"), QString("a/b"), QString("  ")}) {
        EXPECT_TRUE(service->saveMainWaveformData(project(), name, 0, 1000, m, {}, {}, 0, XCPDATA).isEmpty());
        EXPECT_TRUE(service->saveMainWaveformData(project(), name, 0, 1000, m, {}, {}, 0, MDF4).isEmpty());
    }
    // "../outside" would climb out of the data folder, so the folder above is checked for a file
    // of either format.
    EXPECT_FALSE(QFileInfo::exists(temp.project()->projectDir() + "/outside.xcpdata"));
    EXPECT_FALSE(QFileInfo::exists(temp.project()->projectDir() + "/outside.mf4"));
    // Three names in two formats: each refusal reports exactly one error.
    EXPECT_EQ(errors.size(), 6);
    EXPECT_TRUE(service->saveMainWaveformData(nullptr, "x", 0, 1, m, {}, {}, 0, XCPDATA).isEmpty());
    EXPECT_TRUE(service->saveMainWaveformData(project(), "x", 0, 1, TPlotModel(), {}, {}, 0, XCPDATA).isEmpty());
    EXPECT_EQ(errors.takeLast()[0].toString(), "没有可保存的数据");

    const QString id = service->saveMainWaveformData(project(), "parent", 0, 1000, m, {}, {}, qint64(1.7e12), XCPDATA);
    const QString segment = service->saveAnnotationSegment(project(), "seg", id, QRectF(100, -1, 250, 2), m, {}, {},
                                                           qint64(1.7e12));
    ASSERT_FALSE(segment.isEmpty());
    XcpData reread(nullptr);
    ASSERT_TRUE(reread.load(registry()->getData(id)->filePath()));
    const AnnotationSegment stored = reread.analysisConfig()->getAnnotationSegment(segment);
    // The rectangle is given as x, y, width and height: it starts at 100 and is 250 wide, so the
    // segment ends at 350. The values come from the file read again, so the segment was written by
    // the call itself.
    EXPECT_EQ(stored.startTime, 100.0);
    EXPECT_EQ(stored.endTime, 350.0);
    EXPECT_EQ(stored.visibleChannels, QStringList{"a"});

    const QString mdf = service->saveMainWaveformData(project(), "mdf", 0, 1000, m, {}, {}, qint64(1.7e12), MDF4);
    ASSERT_FALSE(mdf.isEmpty());
    EXPECT_TRUE(service->saveAnnotationSegment(project(), "seg", mdf, QRectF(0, 0, 1, 1), m, {}, {}, 0).isEmpty());
    EXPECT_EQ(errors.takeLast()[0].toString(), "MDF4格式文件不支持标注片段功能，请将数据另存为XCPDATA格式");

    const QString path = registry()->getData(id)->filePath();
    QSignalSpy deleted(service, &DataService::dataDeleted);
    EXPECT_TRUE(service->deleteData(project(), id));
    EXPECT_EQ(deleted.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(path)) << "the file stays";
    // The first delete took the id out of the registry and left the file in place. The second
    // therefore fails on the id, whether or not the file exists.
    EXPECT_FALSE(service->deleteData(project(), id));
    EXPECT_EQ(errors.takeLast()[0].toString(), "数据不存在: " + id);
}

} // namespace
