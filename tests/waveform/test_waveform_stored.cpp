// Stored data in the waveform view over a temporary project: loading with the
// base time and "start at zero", the channels drawn, overlays, annotation
// segments cut and reopened, and deleting data sets and segments (files to
// the trash of a temporary home).
#include "StoredTestSupport.h"
#include "data/DataAnnotation.h"
#include "datadialogs/SaveDataDialog.h"
#include "plot/TKelWaveCurve.h"

#include <QDir>
#include <QTemporaryDir>
#include <QFile>
#include <QFileInfo>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QSignalSpy>

#include <cmath>

namespace {

using storedtest::makeChannel;
using storedtest::StoredViewTest;

const qint64 BASE = 1700000000000;

class LoadTest : public StoredViewTest {};

// The data set goes through its file and a fresh registration before the view sees it, so
// channels, visibility and annotations have to come from disk.
TEST_F(LoadTest, ShowsTheDataSetStartingAtZeroWithItsAnnotations)
{
    // "speed" starts 250 ms after the base and "torque" at 300 ms. The earliest start becomes
    // zero, so "torque" has to begin at 50 and the base time has to move on by 250.
    const QString id = addDataSet("run",
                                  {makeChannel("speed", BASE + 250.0, 10.0, 100, [](int i) { return i; }),
                                   makeChannel("torque", BASE + 300.0, 10.0, 50, [](int i) { return -i; }),
                                   makeChannel("Time", BASE + 250.0, 10.0, 100, [](int i) { return i; }),
                                   makeChannel("hidden", BASE + 250.0, 10.0, 10, [](int i) { return i; }, Qt::red, false)},
                                  BASE);
    XcpData* data = registry()->getData(id);
    data->analysisConfig()->addAnnotationPoint(40.0, "peak", Qt::red);
    data->analysisConfig()->addAnnotationPoint(80.0, "drop", Qt::red);
    // Annotations added to the configuration live in memory until this call writes them into the
    // data file. Without it the reload below would bring back none.
    ASSERT_TRUE(data->saveAnalysisConfig());
    registry()->loadAllData(true); // registered again from the files, as after a restart

    QSignalSpy loaded(view.get(), &WaveformWidget::dataLoaded);
    view->onLoadDataRequested(project()->name(), id, QString());
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(view->getCurrentMainDataId(), id);
    // Cold start: every visible channel but "Time" is drawn; every channel
    // is listed, the hidden one unticked, so that it can be shown.
    EXPECT_EQ(view->getChannelNames(), (QStringList{"speed", "torque"}));
    EXPECT_EQ(table.added, (QStringList{"hidden", "speed", "torque"}));
    EXPECT_FALSE(table.isVariableSelected("hidden"));
    EXPECT_TRUE(table.isVariableSelected("speed"));
    EXPECT_EQ(view->getTimeData().value("speed").first(), 0.0);
    EXPECT_EQ(view->getTimeData().value("torque").first(), 50.0);
    EXPECT_EQ(view->baseTimeMs(), double(BASE + 250)) << "the base time moves with the shift";
    EXPECT_TRUE(view->getTimeData().contains("hidden")) << "every channel keeps its arrays";
    EXPECT_EQ(view->annotations()->count(), 2);
    EXPECT_EQ(view->annotationMarkCount(), 4) << "a line and a label each";
    EXPECT_EQ(detail.clearCount, 1);
    EXPECT_FALSE(detail.visible);
    EXPECT_NE(view->mainDataAnalysisConfig(), nullptr);

    // Asking for the id already shown returns without a second dataLoaded signal, so listeners do
    // not rebuild their state for nothing.
    view->onLoadDataRequested(project()->name(), id, QString());
    EXPECT_EQ(loaded.size(), 1) << "the shown data set is not loaded again";

    // Another project: nothing of this data set stays bound.
    view->updateProjectData("Other");
    EXPECT_EQ(view->mainDataAnalysisConfig(), nullptr);
    EXPECT_TRUE(view->getCurrentMainDataId().isEmpty());
    EXPECT_EQ(view->annotationMarkCount(), 0);
}

TEST_F(LoadTest, BaseTimesOfOlderFilesAndMissingBases)
{
    // Each row pairs a stored base time with the time of the first sample. Whether a time is
    // relative cannot be read from the base alone: 20.0 beside BASE means BASE + 20, while BASE +
    // 20.0 beside the same base is already absolute and must not be added twice.
    const struct {
        const char* what;
        qint64 base;
        double first;
        double expectedBase;
    } rows[] = {
        {"absolute times", BASE, BASE + 20.0, BASE + 20.0},
        {"relative times beside an absolute base", BASE, 20.0, BASE + 20.0},
        {"relative times from zero", BASE, 0.0, BASE},
        {"no base time", 0, BASE + 5.0, BASE + 5.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new view for each row, so that the base time of the row before cannot pass for the
        // expected one.
        makeView(false);
        const QString id = addDataSet(QString("b%1").arg(qAbs(row.first)),
                                      {makeChannel("x", row.first, 1.0, 10, [](int i) { return i; })}, row.base);
        view->onLoadDataRequested(project()->name(), id, QString());
        EXPECT_EQ(view->baseTimeMs(), row.expectedBase);
        // The samples are 1 ms apart and the first is moved to zero, so index 3 reads 3.0 in every
        // row. value() gives 0.0 for an index that does not exist, so a short array fails the
        // check instead of crashing the test.
        EXPECT_EQ(view->getTimeData().value("x").value(3), 3.0);
    }
}

TEST_F(LoadTest, SelectionMultiSourceAndRefusals)
{
    // The table has a selected row before the load, unlike the cold start above, where the
    // visibility stored with each channel decides. Only "b" is drawn, and the dark yellow of its
    // row wins over the red stored in the file.
    table.rows.insert("b", {Qt::darkYellow, true});
    const QString id = addDataSet("sel",
                                  {makeChannel("a", BASE, 1.0, 5, [](int i) { return i; }),
                                   makeChannel("b", BASE, 1.0, 5, [](int i) { return i; }, Qt::red)},
                                  BASE);
    view->onLoadDataRequested(project()->name(), id, QString());
    EXPECT_EQ(view->getChannelNames(), QStringList{"b"}) << "the table's selection is kept";
    EXPECT_EQ(view->getChannelStyles().value("b").color, QColor(Qt::darkYellow));

    makeView(false);
    QMap<QString, XcpChannelData> merged;
    merged.insert("[A] speed", makeChannel("[A] speed", BASE, 1.0, 5, [](int i) { return i; }));
    merged.insert("[B] speed", makeChannel("[B] speed", BASE, 1.0, 5, [](int i) { return i; }));
    merged.insert("Time", makeChannel("Time", BASE, 1.0, 5, [](int i) { return i; }));
    view->loadData(merged, true, BASE);
    EXPECT_EQ(view->getChannelNames(), (QStringList{"[A] speed", "[B] speed"})) << "never Time";

    // The log is emptied so that the messages found below come from these requests: a wrong
    // project, an unknown id and a data set without channels.
    log.clear();
    view->onLoadDataRequested("Other", id, QString());
    EXPECT_TRUE(log.contains("[WaveformWidget] 请先切换到对应工程"));
    view->onLoadDataRequested(project()->name(), "{no-such-id}", QString());
    EXPECT_TRUE(log.contains("[WaveformWidget] 未找到对应的数据文件"));
    const QString empty = addDataSet("empty", {}, BASE);
    view->onLoadDataRequested(project()->name(), empty, QString());
    EXPECT_TRUE(log.contains("[WaveformWidget] 数据文件为空"));
    EXPECT_EQ(view->getChannelNames().size(), 2) << "an empty data set leaves the view as it was";
}

// Stored samples handed over as arrays reach the channels and the curves
// without a copy; reloaded, the arrays that stayed keep the levels of detail
// the plot built from them. The same data as point records show the same
// samples; arrays that need the base time taken off are shifted once per
// array, however many channels share it.
TEST_F(LoadTest, ArraysAreSharedToTheCurvesAndAReloadKeepsTheirLevels)
{
    const int n = 20000; // far more samples than pixel columns: painted from levels
    // QVector shares its buffer between copies until one of them is written to. Comparing
    // constData() addresses therefore shows whether samples were copied on their way to the curve.
    QVector<double> times(n), speed(n), torque(n);
    for (int i = 0; i < n; ++i) {
        times[i] = i * 0.5;
        speed[i] = std::sin(i * 0.01) * 100;
        torque[i] = i % 7;
    }
    // Assigning the vectors passes on their buffers, not the samples, so the addresses of `times`,
    // `speed` and `torque` stay valid for the comparisons below.
    auto channel = [](const QString& name, const QVector<double>& t, const QVector<double>& v) {
        XcpChannelArrays c;
        c.name = name;
        c.color = Qt::darkGreen;
        c.times = t;
        c.values = v;
        return c;
    };
    QMap<QString, XcpChannelArrays> merged;
    merged.insert("[A] speed", channel("[A] speed", times, speed));
    merged.insert("[B] torque", channel("[B] torque", times, torque));
    // With a base time of 0 and times that start at zero there is nothing to take off, so the
    // arrays can be passed through unchanged.
    view->loadData(merged, true, 0);
    ASSERT_EQ(view->getChannelNames(), (QStringList{"[A] speed", "[B] torque"}));
    EXPECT_EQ(view->channelSamples("[A] speed")->times().constData(), times.constData());
    EXPECT_EQ(view->getValueData().value("[A] speed").constData(), speed.constData());
    auto curveOf = [this](const QString& name) {
        // Gives null both when there is no curve of that name and when it is of another type, so
        // the first use is guarded by an assertion.
        return dynamic_cast<TKelWaveCurve*>(view->getPlotView()->curve(name));
    };
    ASSERT_NE(curveOf("[A] speed"), nullptr);
    EXPECT_EQ(curveOf("[A] speed")->xData().constData(), times.constData()) << "the curve shares them too";
    EXPECT_EQ(curveOf("[B] torque")->yData().constData(), torque.constData());
    // Painting is what builds the levels, so the widget is rendered once before they are checked.
    view->getPlotView()->grab(); // the levels are built for the paint
    ASSERT_FALSE(curveOf("[A] speed")->lodLevels().isEmpty());

    // A third source overlaid: the two that stay are not built again.
    QVector<double> third = speed;
    // Until this write `third` shares the buffer of `speed`. The write gives it one of its own, so
    // the levels built for "[A] speed" cannot serve it.
    third[0] = -1.0; // an array of its own
    merged.insert("[C] speed", channel("[C] speed", times, third));
    view->loadData(merged, true, 0);
    ASSERT_EQ(view->getChannelNames().size(), 3);
    // Nothing has been painted since the reload, so levels found here can only have been carried
    // over from the earlier curve.
    EXPECT_FALSE(curveOf("[A] speed")->lodLevels().isEmpty()) << "taken from the removed curve";
    EXPECT_FALSE(curveOf("[B] torque")->lodLevels().isEmpty());
    EXPECT_TRUE(curveOf("[C] speed")->lodLevels().isEmpty()) << "built at its first paint";
    const QImage shared = view->getPlotView()->grab().toImage();

    // The same data as point records: the same samples, the same picture.
    QMap<QString, XcpChannelData> records;
    // Point records hold time and value together, so the view has to build arrays from them. The
    // checks below therefore compare contents and the painted picture, not addresses.
    for (auto it = merged.constBegin(); it != merged.constEnd(); ++it) records.insert(it.key(), toChannelData(*it));
    makeView(false);
    view->loadData(records, true, 0);
    for (const QString& name : merged.keys()) {
        EXPECT_EQ(view->getTimeData().value(name), merged[name].times) << name.toStdString();
        EXPECT_EQ(view->getValueData().value(name), merged[name].values) << name.toStdString();
    }
    EXPECT_EQ(view->getPlotView()->grab().toImage(), shared);

    // Absolute times: one shifted array for the channels that share one.
    QVector<double> absolute = times;
    // Looping by non-const reference detaches `absolute` from `times` first, so `times` keeps its
    // zero-based values and can serve as the expected result.
    for (double& t : absolute) t += BASE;
    merged.clear();
    merged.insert("speed", channel("speed", absolute, speed));
    merged.insert("torque", channel("torque", absolute, torque));
    makeView(false);
    view->loadData(merged, true, BASE);
    const QVector<double> shifted = view->channelSamples("speed")->times();
    // Exact comparison works because every time is a multiple of 0.5: a double near 1.7e12 still
    // holds such steps exactly, so adding and then subtracting BASE loses nothing.
    EXPECT_EQ(shifted, times);
    EXPECT_NE(shifted.constData(), absolute.constData());
    // Both channels came in with the same array, so they have to end up with the same shifted one.
    // A shift made separately for each channel would give equal values at two addresses.
    EXPECT_EQ(view->channelSamples("torque")->times().constData(), shifted.constData());
    EXPECT_EQ(view->baseTimeMs(), double(BASE));
}

TEST_F(LoadTest, AFileOfTheDataFolderIsRegisteredByItsId)
{
    const QString id = addDataSet("named", {makeChannel("a", BASE, 1.0, 5, [](int i) { return i; })}, BASE);
    XcpData* data = registry()->getData(id);
    // The file is named after the id and not registered.
    QFile::rename(data->filePath(), temp.dataDir() + "/" + id + "_copy.xcpdata");
    // The path is read from `data` before the data set is taken out of the registry, and the
    // pointer is not used afterwards. The id is now known only from the start of the file's name.
    registry()->removeData(id);
    view->onLoadDataRequested(project()->name(), id, QString());
    // The request for an unregistered id found the file by its name, registered it and went on to
    // show it, all in one call.
    ASSERT_NE(registry()->getData(id), nullptr);
    EXPECT_EQ(view->getCurrentMainDataId(), id);
    EXPECT_EQ(view->getChannelNames(), QStringList{"a"});
}

// The shown data set read again from its file has a new configuration: the
// view binds that one and annotates into it. A reload that fails leaves the
// data set without one, and the next annotation stays in the view.
TEST_F(LoadTest, AReloadOfTheShownDataSetBindsItsNewConfiguration)
{
    const QString id = addDataSet("reloaded", {makeChannel("a", BASE, 10.0, 50, [](int i) { return i; })}, BASE);
    view->onLoadDataRequested(project()->name(), id, QString());
    XcpData* data = registry()->getData(id);
    ASSERT_EQ(view->mainDataAnalysisConfig(), data->analysisConfig());
    // Kept as a copy because the file is moved away later and has to be put back under the same
    // name.
    const QString path = data->filePath();

    // The reload goes through the service and not through the view, so the view has to learn of it
    // by itself and replace the pointer it holds.
    ASSERT_TRUE(DataService::instance()->loadData(project(), id, QString()));
    ASSERT_NE(view->mainDataAnalysisConfig(), nullptr);
    EXPECT_EQ(view->mainDataAnalysisConfig(), data->analysisConfig());
    // The text is queued first because onAddAnnotationRequested() asks for it in a dialog before
    // it adds the annotation.
    driver.enterText("after reload");
    view->onAddAnnotationRequested(100.0);
    // Reading the file with a second object shows that the note reached the disk through the new
    // configuration, not just the view's own list.
    XcpData reread(nullptr);
    ASSERT_TRUE(reread.load(path));
    ASSERT_EQ(reread.analysisConfig()->getAllAnnotationPoints().size(), 1);
    EXPECT_EQ(reread.analysisConfig()->getAllAnnotationPoints()[0].description, "after reload");

    // With the file gone the load fails while the data set stays registered, which is the state in
    // which the view must hold null and not the old configuration.
    ASSERT_TRUE(QFile::rename(path, path + ".moved"));
    EXPECT_FALSE(DataService::instance()->loadData(project(), id, QString()));
    EXPECT_EQ(view->mainDataAnalysisConfig(), nullptr);
    driver.enterText("kept in the view");
    view->onAddAnnotationRequested(200.0);
    EXPECT_TRUE(driver.idle());
    // The view has both notes and the file only the first, as the reread below confirms once the
    // file is back in place.
    EXPECT_EQ(view->annotations()->count(), 2);
    ASSERT_TRUE(QFile::rename(path + ".moved", path));
    ASSERT_TRUE(reread.load(path));
    EXPECT_EQ(reread.analysisConfig()->getAllAnnotationPoints().size(), 1);
}

TEST_F(LoadTest, OverlaysNeverTakeOverMainCurves)
{
    const QString main = addDataSet("main", {makeChannel("speed", BASE, 1.0, 50, [](int i) { return i; })}, BASE);
    view->onLoadDataRequested(project()->name(), main, QString());
    TKelPlotCurve* mainCurve = view->getPlotView()->curve("speed");
    // The address is kept to prove that the overlay of the same name leaves this very curve in the
    // plot and does not replace it by an equal one.
    ASSERT_NE(mainCurve, nullptr);

    QMap<QString, XcpChannelData> overlay;
    // The overlay has 25 samples against the 50 of the main curve, so the counts tell the two
    // apart. The name is taken in the plot, so the overlay gets a prefix, while "other" is free
    // and keeps its name.
    overlay.insert("speed", makeChannel("speed", 0.0, 2.0, 25, [](int i) { return 100 + i; }, Qt::green));
    // The channel is marked invisible and has no valid colour. Its curve is still created, only
    // hidden.
    overlay.insert("other", makeChannel("other", 0.0, 2.0, 25, [](int i) { return i; }, QColor(), false));
    view->loadOverlayData(overlay);
    EXPECT_TRUE(view->hasOverlayData());
    EXPECT_EQ(view->overlayCurveNames(), (QStringList{"[叠加] speed", "other"}));
    EXPECT_EQ(view->getPlotView()->curve("speed"), mainCurve);
    EXPECT_EQ(view->getPlotView()->curve("speed")->dataCount(), 50);
    EXPECT_EQ(view->getPlotView()->curve("[叠加] speed")->dataCount(), 25);
    EXPECT_FALSE(view->getPlotView()->curve("other")->isVisible());
    EXPECT_EQ(view->getChannelNames(), QStringList{"speed"}) << "overlays are no channels";

    view->clearOverlayWaveforms();
    EXPECT_FALSE(view->hasOverlayData());
    EXPECT_NE(view->getPlotView()->curve("speed"), nullptr);
    view->loadOverlayData(overlay);
    // Clearing everything also has to forget the overlays. If their curves stayed listed, the next
    // clearOverlayWaveforms() would reach for curves that are already gone.
    view->clearAllWaveforms();
    EXPECT_FALSE(view->hasOverlayData());
    view->clearOverlayWaveforms(); // nothing stale is reached
}

// ---- annotation segments -----------------------------------------------------------------

class SegmentTest : public StoredViewTest {
protected:
    // Saves a data set of two channels with samples every 10 ms from 0 to 990, and a segment from
    // 100 to 300 ms that names "a" and a channel the data set lacks. The segment's id goes out
    // through `segmentId`, which must not be null.
    QString parentWithSegment(QString* segmentId, qint64 segmentBase = BASE)
    {
        const QString id = addDataSet("parent",
                                      {makeChannel("a", BASE, 10.0, 100, [](int i) { return i; }),
                                       makeChannel("b", BASE, 10.0, 100, [](int i) { return -i; })},
                                      BASE);
        XcpData* data = registry()->getData(id);
        AnalysisConfig* config = data->analysisConfig();
        *segmentId = config->addAnnotationSegment("cut", 100.0, 300.0, QRectF(100, -5, 200, 10), {"a", "missing"},
                                                  segmentBase);
        // An older file's segment may carry no base time.
        AnnotationSegment segment = config->getAnnotationSegment(*segmentId);
        // The base time is set once more on the stored segment, so that a 0 passed by a test
        // really ends up in the file.
        segment.baseTime = segmentBase;
        config->updateAnnotationSegment(*segmentId, segment);
        EXPECT_TRUE(data->saveAnalysisConfig());
        return id;
    }
};

// A segment is requested with its own id and that of its data set. The view first makes the parent
// the main data set, then cuts the range out of it for the detail window.
TEST_F(SegmentTest, OpeningASegmentLoadsItsDataSetAndFillsTheDetailWindow)
{
    QString segment;
    const QString parent = parentWithSegment(&segment);
    QSignalSpy loaded(view.get(), &WaveformWidget::dataLoaded);
    view->onLoadDataRequested(project()->name(), segment, parent);
    EXPECT_EQ(loaded.size(), 1) << "the parent became the main data set";
    EXPECT_EQ(view->getCurrentMainDataId(), parent);
    ASSERT_EQ(detail.setCount, 1);
    EXPECT_TRUE(detail.visible);
    EXPECT_EQ(detail.times.keys(), QStringList{"a"}) << "a missing channel is skipped";
    EXPECT_EQ(detail.times["a"].first(), 100.0) << "the window's ends are included";
    EXPECT_EQ(detail.times["a"].last(), 300.0);
    // Samples every 10 ms from 100 to 300 with both ends included: 200 / 10 + 1 = 21. Leaving out
    // one end would give 20.
    EXPECT_EQ(detail.times["a"].size(), 21);
    // The middle of the range, (100 + 300) / 2, and its full width, 300 - 100, happen to be the
    // same number here.
    EXPECT_EQ(detail.center, 200.0);
    EXPECT_EQ(detail.span, 200.0);
    EXPECT_EQ(detail.baseTimeValue, double(BASE));

    // Again, with the parent shown: no new load.
    view->onLoadDataRequested(project()->name(), segment, parent);
    // The parent is already shown, so it is not loaded again, but the detail window is still
    // filled a second time.
    EXPECT_EQ(loaded.size(), 1);
    EXPECT_EQ(detail.setCount, 2);
    log.clear();
    view->onLoadDataRequested(project()->name(), "seg_99", parent);
    EXPECT_TRUE(log.contains("[WaveformWidget] 未找到对应的标注片段数据"));
}

TEST_F(SegmentTest, ASegmentWithoutBaseTimeUsesItsDataSets)
{
    QString segment;
    const QString parent = parentWithSegment(&segment, 0);
    view->onLoadDataRequested(project()->name(), segment, parent);
    EXPECT_TRUE(log.contains("[SegmentLoad] Segment baseTime invalid, fallback to parent baseTime="));
    // The same 21 samples as for a segment with a base time, so the fallback selects the same
    // range of the parent.
    EXPECT_EQ(detail.times.value("a").size(), 21);
}

// Follows one segment through its life. The steps build on each other: the id from the save signal
// is used to reopen and to delete it, and the file is read again after each change.
TEST_F(SegmentTest, ACutSegmentIsSavedAnnotatedReopenedAndDeleted)
{
    const QString parent = addDataSet("parent", {makeChannel("a", BASE, 10.0, 100, [](int i) { return i; })}, BASE);
    view->onLoadDataRequested(project()->name(), parent, QString());
    // The detail window shows 200 to 400 ms of the main data.
    detail.rangeX1 = 200.0;
    detail.rangeX2 = 400.0;
    detail.baseTimeValue = view->baseTimeMs();
    // Only three samples are put into the detail window, fewer than the parent has in this range.
    // This makes it visible later whether a segment keeps samples or only its range.
    detail.times.insert("a", {200, 300, 400});
    detail.values.insert("a", {20, 30, 40});
    QSignalSpy saved(view.get(), &WaveformWidget::annotationSegmentSaved);
    driver.onDialog<SaveDataDialog>([](SaveDataDialog* dialog) {
        dialog->nameEdit()->setText("burst");
        dialog->okButton()->click();
    });
    view->onDetailSaveAnnotationSegmentRequested();
    ASSERT_EQ(saved.size(), 1);
    // The signal carries the segment's name at index 1, its own id at 2 and the id of its data set
    // at 3.
    const QString segment = saved[0][2].toString();
    EXPECT_EQ(saved[0][1].toString(), "burst");
    EXPECT_EQ(saved[0][3].toString(), parent);

    // Annotated in the main view, written into the file.
    driver.enterText("marker");
    view->onAddAnnotationRequested(250.0);
    XcpData reread(nullptr);
    ASSERT_TRUE(reread.load(registry()->getData(parent)->filePath()));
    // The note was saved after the segment and into the same file, so this also checks that the
    // second write did not drop the first.
    EXPECT_EQ(reread.analysisConfig()->getAnnotationSegment(segment).name, "burst");
    ASSERT_EQ(reread.analysisConfig()->getAllAnnotationPoints().size(), 1);
    EXPECT_EQ(reread.analysisConfig()->getAllAnnotationPoints()[0].description, "marker");

    // Reopened from a fresh view.
    makeView(false);
    view->onLoadDataRequested(project()->name(), segment, parent);
    // All 21 samples from 200 to 400 come back, not the three that were in the detail window at
    // the save: reopening cuts the range from the parent's data again.
    EXPECT_EQ(detail.times.value("a").size(), 21);
    EXPECT_EQ(view->annotations()->count(), 1);

    // Deleted: gone from the file; a second delete reports that nothing was there.
    QSignalSpy removed(view.get(), &WaveformWidget::annotationSegmentRemoved);
    log.clear();
    view->onDeleteAnnotationSegmentRequested(project()->name(), parent, segment);
    EXPECT_TRUE(log.contains("[WaveformWidget] 标注片段删除成功: burst"));
    ASSERT_TRUE(reread.load(registry()->getData(parent)->filePath()));
    // Looking up an id that is not there gives a segment with an empty id, so this is the test for
    // absence.
    EXPECT_TRUE(reread.analysisConfig()->getAnnotationSegment(segment).id.isEmpty());
    log.clear();
    // The second request finds nothing to delete and logs that, but still emits the removal
    // signal, so that a tree showing an outdated node can drop it.
    view->onDeleteAnnotationSegmentRequested(project()->name(), parent, segment);
    EXPECT_FALSE(log.contains("标注片段删除成功"));
    EXPECT_TRUE(log.contains("[WaveformWidget] 标注片段不存在: " + segment));
    EXPECT_EQ(removed.size(), 2) << "the tree node goes either way";
}

// When the file cannot be written, the deletion must not take effect anywhere: no signal, no
// success message, and the segment still in the configuration in memory.
TEST_F(SegmentTest, ASegmentTheFileCannotLoseStays)
{
    QString segment;
    const QString parent = parentWithSegment(&segment);
    const QString path = registry()->getData(parent)->filePath();
    // The data file cannot be rewritten: a folder stands in its place.
    QFile::rename(path, path + ".moved");
    QDir().mkpath(path);
    QSignalSpy removed(view.get(), &WaveformWidget::annotationSegmentRemoved);
    // The error box is modal, so its answer has to be queued before the request that leads to it.
    driver.answerBox(QMessageBox::Ok);
    view->onDeleteAnnotationSegmentRequested(project()->name(), parent, segment);
    // Asserted first because last() must not be called on an empty list.
    ASSERT_FALSE(driver.shown.isEmpty());
    EXPECT_TRUE(driver.shown.last().startsWith("保存失败|分析配置未保存：" + userfile::problemText(userfile::Problem::IsFolder)))
        << driver.shown.last().toStdString();
    EXPECT_FALSE(log.contains("标注片段删除成功"));
    EXPECT_EQ(removed.size(), 0);
    EXPECT_EQ(registry()->getData(parent)->analysisConfig()->getAnnotationSegment(segment).name, "cut");
    // rmdir() removes only an empty folder. Once it is gone, the data file can go back to its old
    // name.
    QDir().rmdir(path);
    QFile::rename(path + ".moved", path);
}

// ---- deleting data sets ------------------------------------------------------------------

class DeleteTest : public StoredViewTest {
protected:
    // Answers the confirmation: the trash box ticked or not, then Yes or No.
    void answerConfirmation(bool trash, bool yes = true, QStringList* shownNames = nullptr)
    {
        // Copying the captures is needed because the dialog opens after this helper has returned.
        // `shownNames` is copied as a pointer, so the caller's list has to live until the dialog
        // is answered.
        driver.onDialog<QDialog>([=](QDialog* dialog) {
            if (shownNames) {
                for (QLabel* label : dialog->findChildren<QLabel*>()) *shownNames << label->text();
            }
            // findChild() without a name gives the first match, so this relies on the tick box for
            // the trash being the first one in the dialog.
            dialog->findChild<QCheckBox*>()->setChecked(trash);
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            buttons->button(yes ? QDialogButtonBox::Yes : QDialogButtonBox::No)->click();
        });
    }
    QString trashed(const QString& fileName) const { return temp.trashFilesDir() + "/" + fileName; }
};

TEST_F(DeleteTest, TheShownDataSetGoesToTheTrashAndTheViewEmpties)
{
    const QString id = addDataSet("gone", {makeChannel("a", BASE, 1.0, 10, [](int i) { return i; })}, BASE);
    const QString path = registry()->getData(id)->filePath();
    view->onLoadDataRequested(project()->name(), id, QString());
    ASSERT_EQ(view->getCurrentMainDataId(), id);
    QSignalSpy removed(view.get(), &WaveformWidget::dataSetRemoved);

    // The trash box is ticked but the answer is No, so the tick alone must not move or remove
    // anything.
    answerConfirmation(true, false);
    view->onDeleteDataRequested(project()->name(), id);
    EXPECT_NE(registry()->getData(id), nullptr) << "No changes nothing";

    answerConfirmation(true);
    view->onDeleteDataRequested(project()->name(), id);
    EXPECT_EQ(registry()->getData(id), nullptr);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(QFileInfo::exists(trashed("gone.xcpdata")));
    // A trashed file has a partner in the "info" folder beside "files", named after it with
    // .trashinfo added. Desktop programs read it to restore the file to its old place.
    EXPECT_TRUE(QFileInfo::exists(temp.trashFilesDir() + "/../info/gone.xcpdata.trashinfo"));
    EXPECT_TRUE(log.contains("[WaveformWidget] 数据已从工程中移除，文件已移至回收站: gone"));
    EXPECT_EQ(removed.size(), 1);
    EXPECT_TRUE(view->getChannelNames().isEmpty());
    EXPECT_TRUE(view->getCurrentMainDataId().isEmpty());
    EXPECT_EQ(view->mainDataAnalysisConfig(), nullptr);
    // The project keeps its own list of data nodes, so the id has to disappear there as well as
    // from the registry.
    for (const QVariantMap& node : project()->dataNodes()) EXPECT_NE(node.value("id").toString(), id);

    // Nothing left to annotate into: the note stays in the view only.
    driver.enterText("after");
    // The configuration of the deleted data set is gone, so the note must be added without
    // reaching for it.
    view->onAddAnnotationRequested(1.0);
    EXPECT_EQ(view->annotations()->count(), 1);
}

TEST_F(DeleteTest, KeptAndMissingFilesAreReportedAsTheyAre)
{
    const QString kept = addDataSet("kept", {makeChannel("a", BASE, 1.0, 3, [](int i) { return i; })}, BASE);
    const QString missing = addDataSet("missing", {makeChannel("a", BASE, 1.0, 3, [](int i) { return i; })}, BASE);
    const QString keptPath = registry()->getData(kept)->filePath();
    // The file is deleted behind the registry's back: the data set stays registered and points to
    // nothing.
    QFile::remove(registry()->getData(missing)->filePath());

    answerConfirmation(false);
    view->onDeleteDataRequested(project()->name(), kept);
    EXPECT_TRUE(QFileInfo::exists(keptPath));
    EXPECT_TRUE(log.contains("[WaveformWidget] 数据已从工程中移除: kept (实体文件保留)"));

    answerConfirmation(true);
    view->onDeleteDataRequested(project()->name(), missing);
    EXPECT_EQ(registry()->getData(missing), nullptr);
    // The data set is removed although the box was ticked and there was no file to move. The
    // message must say so and not claim a move.
    EXPECT_FALSE(log.contains("文件已移至回收站: missing")) << "no file was moved";
    EXPECT_TRUE(log.contains("文件不存在，未移至回收站: missing"));
}

// A home without a trash folder: the trash is made as the freedesktop rules
// ask (private, with "files" and "info"), nothing is written into the folder
// the program runs in, and the user reads one line that says what happened.
// Where no trash can be made, the file stays and the user is told so.
TEST_F(DeleteTest, AHomeWithoutATrashGetsOneOrKeepsTheFile)
{
    // From "files" two levels up: past "Trash" to the folder that contains it. cleanPath() works
    // on the text alone, so the result is valid even while these folders do not exist.
    const QString dataHome = QDir::cleanPath(temp.trashFilesDir() + "/../..");
    QTemporaryDir runFolder;
    const QString savedCurrent = QDir::currentPath();
    // With an empty folder as the current one, a trash path that is relative by mistake would
    // leave something behind there, where the checks below find it.
    ASSERT_TRUE(QDir::setCurrent(runFolder.path()));
    // The lines a user sees (above debug) about what became of a data set's file.
    auto userLines = [&](const QString& name, const QString& id) {
        // Collects lines that name the data set by name or id and contain the word for file,
        // without debug lines. Counting them shows whether the user is told once or several times.
        QStringList shown;
        for (const QString& line : log.lines)
            if (!line.contains("[DEBUG]") && (line.contains(name) || line.contains(id)) && line.contains("文件"))
                shown << line;
        return shown;
    };

    // No data folder at all.
    ASSERT_TRUE(QDir(dataHome).removeRecursively());
    const QString moved = addDataSet("moved", {makeChannel("a", BASE, 1.0, 3, [](int i) { return i; })}, BASE);
    const QString movedPath = registry()->getData(moved)->filePath();
    // Emptied after the data set was made, so that lines from creating it do not count as messages
    // about the deletion.
    log.clear();
    answerConfirmation(true);
    view->onDeleteDataRequested(project()->name(), moved);
    EXPECT_FALSE(QFileInfo::exists(movedPath));
    EXPECT_TRUE(QFileInfo::exists(trashed("moved.xcpdata")));
    EXPECT_TRUE(QFileInfo::exists(dataHome + "/Trash/info/moved.xcpdata.trashinfo"));
    // The flags can also hold the rights of the current user, so owner, group and others are
    // picked out by masks and the value is not compared as a whole.
    const QFile::Permissions trashMode = QFileInfo(dataHome + "/Trash").permissions();
    EXPECT_EQ(trashMode & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(trashMode & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                           QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions()) << "private to the user";
    // Hidden entries are included, as a folder whose name starts with a dot would otherwise go
    // unnoticed.
    EXPECT_TRUE(QDir(runFolder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << "nothing written where the program runs";
    const QStringList shown = userLines("moved", moved);
    ASSERT_EQ(shown.size(), 1) << shown.join("\n").toStdString();
    EXPECT_TRUE(shown[0].endsWith("[WaveformWidget] 数据已从工程中移除，文件已移至回收站: moved"));

    // A trash that cannot be made (a file where its folder belongs).
    ASSERT_TRUE(QDir(dataHome).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(dataHome));
    // A plain file named "Trash" keeps a folder of that name from being created, which makes the
    // move fail without touching any permissions.
    QFile blocker(dataHome + "/Trash");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString kept = addDataSet("kept", {makeChannel("a", BASE, 1.0, 3, [](int i) { return i; })}, BASE);
    const QString keptPath = registry()->getData(kept)->filePath();
    log.clear();
    answerConfirmation(true);
    view->onDeleteDataRequested(project()->name(), kept);
    EXPECT_TRUE(QFileInfo::exists(keptPath)) << "the file stays where it was";
    // The failed move does not hold up the removal: the data set leaves the project, its file
    // stays, and the log reports both.
    EXPECT_EQ(registry()->getData(kept), nullptr);
    EXPECT_TRUE(log.contains("[WaveformWidget] 无法将文件移至回收站: " + keptPath));
    EXPECT_TRUE(log.contains("[WaveformWidget] 数据已从工程中移除: kept (实体文件保留)"));
    EXPECT_FALSE(log.contains("文件已移至回收站: kept"));
    EXPECT_TRUE(QDir(runFolder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    // The current folder belongs to the whole process, so it is set back before `runFolder`
    // deletes its directory at the end of the test.
    QDir::setCurrent(savedCurrent);
}

// Seven ids are asked for: five sets with files, "set5" without one, and an unknown id. Six data
// sets are removed and five files moved, so the two counts cannot be confused.
TEST_F(DeleteTest, ABatchListsFiveNamesAndCountsWhatReallyMoved)
{
    QStringList ids;
    for (int i = 0; i < 6; ++i)
        ids << addDataSet(QString("set%1").arg(i), {makeChannel("a", BASE, 1.0, 3, [](int i) { return i; })}, BASE);
    QFile::remove(registry()->getData(ids[5])->filePath());
    // One of the sets to be deleted is on show, so the batch also has to empty the view.
    view->onLoadDataRequested(project()->name(), ids[2], QString());
    QStringList labels;
    answerConfirmation(true, true, &labels);
    view->onDeleteDataBatchRequested(project()->name(), ids + QStringList{"{unknown}"});
    EXPECT_TRUE(labels.contains("确定要从工程中移除 7 个数据吗？"));
    // The dialog names five sets and stands in three dots for the rest, while the count in its
    // question covers the whole request, including the unknown id.
    EXPECT_TRUE(labels.contains("set0\nset1\nset2\nset3\nset4\n..."));
    EXPECT_TRUE(registry()->getAllData().isEmpty());
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(QFileInfo::exists(trashed(QString("set%1.xcpdata").arg(i))));
    // The 6 counts data sets removed, not files moved: "set5" is among them although its file was
    // gone. Only the id that was not found is listed.
    EXPECT_TRUE(log.contains("[WaveformWidget] 部分数据移除成功 (6/7): {unknown}"));
    EXPECT_TRUE(log.contains("[WaveformWidget] Cleared current data display after batch deletion"));
    EXPECT_TRUE(view->getChannelNames().isEmpty());

    // A batch of one uses the single question with the name.
    const QString one = addDataSet("solo", {makeChannel("a", BASE, 1.0, 3, [](int i) { return i; })}, BASE);
    labels.clear();
    answerConfirmation(false, true, &labels);
    // The question names the single data set, but the result is still logged in the wording of a
    // batch, with a count of 1.
    view->onDeleteDataBatchRequested(project()->name(), {one});
    EXPECT_TRUE(labels.contains("确定要从工程中移除数据 \"solo\" 吗？"));
    EXPECT_TRUE(log.contains("[WaveformWidget] 已从工程中移除 1 个数据 (实体文件保留)"));
}

} // namespace
