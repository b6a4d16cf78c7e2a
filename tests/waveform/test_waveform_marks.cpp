// Marks over the waveform view and its menu: threshold lines (0 included) and
// exceedance highlights found in the rendered pixels, annotations kept with
// the data set, the context menu, line styles, curve clicks and screenshots
// checked as PNG files.
#include "StoredTestSupport.h"
#include "data/DataAnnotation.h"
#include "datadialogs/ScreenshotDialog.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>

#include <cmath>

namespace {

using storedtest::StoredViewTest;

// Accepts shades near pure red, so slightly blended line edges still count, while the dark green
// of the test curve does not.
bool isRed(QRgb p) { return qRed(p) > 190 && qGreen(p) < 80 && qBlue(p) < 80; }

// Fixture for marks that are looked for in the rendered image. The helpers turn data coordinates
// into pixels and search there for red, so a test must first have set the axis ranges, as showSine
// does.
class MarksTest : public StoredViewTest {
protected:
    // 20 samples of one channel in a fixed window: x 0..19, y = 1.5 sin.
    void showSine()
    {
        // The curve is dark green so that any red found in the image must come from a mark.
        view->addWaveform("ch", QString(), Qt::darkGreen);
        for (int i = 0; i < 20; ++i) {
            times.append(i);
            values.append(1.5 * std::sin(i * 0.5));
        }
        view->setWaveformData("ch", times, values);
        // Fixed ranges with a margin around the data: x runs to one unit beyond the samples on
        // both sides, and y leaves room above the amplitude of 1.5. Every sample therefore lies
        // inside the plot.
        view->getPlotView()->setXRange({-1.0, 20.0});
        view->getPlotView()->setYRange({-2.0, 2.0}, 0);
        view->replot();
    }
    QImage render() const
    {
        TKelPlotView* plot = view->getPlotView();
        // Rendered at the plot's own size and scale 1, so positions from pixel() can index the
        // image directly.
        return plot->toImage(plot->width(), plot->height(), 1.0);
    }
    QPoint pixel(double x, double y) const
    {
        TKelPlotView* plot = view->getPlotView();
        return QPoint(qRound(plot->xToPixel(x)), qRound(plot->yToPixel(y, 0)));
    }
    // Red pixels on the row of a value, over the plot's x span.
    int redOnRow(const QImage& image, double y) const
    {
        // Counts columns, not pixels: a column counts once if any of the three rows around the
        // value is red. The extra rows absorb a rounding difference of one pixel, and the break
        // keeps a thick line from counting twice.
        int red = 0;
        const int row = pixel(0, y).y();
        for (int x = pixel(0, 0).x(); x < pixel(19, 0).x(); ++x) {
            for (int dy = -1; dy <= 1; ++dy)
                if (isRed(image.pixel(x, row + dy))) {
                    ++red;
                    break;
                }
        }
        return red;
    }
    bool redNear(const QImage& image, double x, double y) const
    {
        // Searches the 3 by 3 pixels around the point, so the point must lie at least one pixel
        // inside the image.
        const QPoint p = pixel(x, y);
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (isRed(image.pixel(p.x() + dx, p.y() + dy))) return true;
        return false;
    }
    void rightClick(const QPoint& pos)
    {
        // Emits the signal of the plot's event widget directly, which opens the menu without a
        // real mouse event. The position is in that widget's coordinates.
        emit view->getPlotView()->eventTargetWidget()->customContextMenuRequested(pos);
    }

    // Kept as members because the highlight tests pass the same arrays that the curve was filled
    // with.
    QVector<double> times, values;
};

// Each call replaces the lines of its own channel only. Both the line count and the rendered rows
// are checked, so a line that is recorded but not drawn would be noticed.
TEST_F(MarksTest, ThresholdLinesAreDrawnForEveryFiniteValueZeroIncluded)
{
    showSine();
    QImage image = render();
    // The curve crosses this row, but in green. The check makes sure that the red found later
    // comes from the threshold line.
    ASSERT_LT(redOnRow(image, 0.0), 5) << "nothing red on the zero row before";

    view->setThresholdLines("ch", 1.0, 0.0);
    EXPECT_EQ(view->thresholdLineCount("ch"), 2) << "0 is a threshold";
    image = render();
    EXPECT_GT(redOnRow(image, 0.0), 50) << "the line at 0 is drawn";
    EXPECT_GT(redOnRow(image, 1.0), 50);

    // NO_THRESHOLD leaves out one side. A separate marker is needed because 0 is a real threshold
    // value.
    view->setThresholdLines("ch", 1.0, WaveformWidget::NO_THRESHOLD);
    EXPECT_EQ(view->thresholdLineCount("ch"), 1);
    EXPECT_LT(redOnRow(render(), 0.0), 5) << "replaced: no line at 0 any more";
    view->setThresholdLines("other", -1.0, WaveformWidget::NO_THRESHOLD);
    view->setThresholdLines("ch", 2.0, -2.0);
    EXPECT_EQ(view->thresholdLineCount("ch"), 2);
    EXPECT_EQ(view->thresholdLineCount("other"), 1) << "other channels keep theirs";
    view->clearThresholdVisuals("ch");
    EXPECT_EQ(view->thresholdLineCount("ch"), 0);
}

// Checks first in the image, then by curve names and sizes. Consecutive indices are joined into
// one run, and each run becomes a curve of its own.
TEST_F(MarksTest, ExceedancesAreHighlightedWhereTheDataExceed)
{
    showSine();
    QList<int> exceed;
    // With y = 1.5 sin(0.5 i) the indices above 1 in magnitude are 2 to 4, 8 to 11 and 15 to 17.
    // Sample 2 gives 1.26 and is in, sample 5 gives 0.90 and is out.
    for (int i = 0; i < values.size(); ++i)
        if (std::abs(values[i]) > 1.0) exceed << i;
    ASSERT_GT(exceed.size(), 3);
    const int inside = 0; // sin(0) = 0
    ASSERT_FALSE(exceed.contains(inside));
    ASSERT_FALSE(redNear(render(), times[exceed[0]], values[exceed[0]]));

    view->highlightExceedances("ch", times, values, exceed);
    const QImage image = render();
    for (int i : exceed) EXPECT_TRUE(redNear(image, times[i], values[i])) << "sample " << i;
    EXPECT_FALSE(redNear(image, times[inside], values[inside]));
    // Highlights are curves in the plot, but they must not appear among the view's channels.
    EXPECT_FALSE(view->getChannelNames().contains(view->highlightCurveNames("ch").value(0))) << "no channel";

    // Indices 3 to 5 form the first run with 3 samples, 9 and 10 the second.
    view->highlightExceedances("ch", times, values, {3, 4, 5, 9, 10});
    EXPECT_EQ(view->highlightCurveNames("ch"), (QStringList{"highlight_ch_0", "highlight_ch_1"}));
    EXPECT_EQ(view->getPlotView()->curve("highlight_ch_0")->dataCount(), 3);
    // A run continues only when the next index is one higher. 4 after 5 is not, so a second run
    // begins.
    view->highlightExceedances("ch", times, values, {5, 4});
    EXPECT_EQ(view->getPlotView()->curve("highlight_ch_1")->dataCount(), 1) << "an unsorted list: one-sample runs";
    // The arrays end at index 19, so 20 and 21 are dropped and the run keeps 2 samples.
    view->highlightExceedances("ch", times, values, {18, 19, 20, 21});
    EXPECT_EQ(view->getPlotView()->curve("highlight_ch_0")->dataCount(), 2) << "ends at the arrays' end";
}

// The view keeps lists of its mark curves beside the plot. Clearing has to empty both, or a later
// clear would reach for curves that no longer exist.
TEST_F(MarksTest, ClearingTheViewForgetsItsMarksSafely)
{
    showSine();
    view->setThresholdLines("ch", 1.0, -1.0);
    view->highlightExceedances("ch", times, values, {1, 2, 3});
    view->clearAllWaveforms();
    EXPECT_TRUE(view->highlightCurveNames("ch").isEmpty()) << "the lists go with the curves";
    EXPECT_TRUE(view->getPlotView()->curveNames().isEmpty());
    // Later clears and new highlights never reach a removed curve (ASan watches).
    view->clearThresholdVisuals("ch");
    view->highlightExceedances("ch", times, values, {1, 2});
    // Indices 1 and 2 form one run; any other size would mean that names from before the clearing
    // were left in the list.
    EXPECT_EQ(view->highlightCurveNames("ch").size(), 1);
    view->clearThresholdVisuals("ch");
    EXPECT_EQ(view->thresholdLineCount("ch"), 0);
}

// The dialogs are modal, so each answer is prepared before the call that opens its dialog. One
// answer serves one dialog, in the order given.
TEST_F(MarksTest, AnnotationsAreAddedAndDeletedThroughTheirDialogs)
{
    showSine();
    driver.enterText(QString(), false);
    view->onAddAnnotationRequested(5.0);
    driver.enterText(QString());
    view->onAddAnnotationRequested(5.0);
    EXPECT_EQ(view->annotations()->count(), 0) << "cancelled or empty: nothing";
    // Text of spaces only is accepted, unlike empty text, so it makes up one of the two
    // annotations counted below.
    driver.enterText("  ");
    view->onAddAnnotationRequested(5.0);
    driver.enterText("peak");
    view->onAddAnnotationRequested(7.5);
    EXPECT_EQ(view->annotations()->count(), 2);
    // Each annotation has two marks in the plot: 4 for two of them, and 2 once one is deleted.
    EXPECT_EQ(view->annotationMarkCount(), 4);
    EXPECT_TRUE(log.contains("[WaveformWidget] Added annotation: peak at time 7.5 (no config)"));
    // Only "peak" at 7.5 lies within the tolerance of 1.0, as the other annotation is 2.5 away.
    const QString id = view->annotations()->findAnnotationNearTime(7.5, 1.0);

    // Answering No comes first, to show that the annotation survives until the question is
    // confirmed.
    driver.answerBox(QMessageBox::No);
    view->onDeleteAnnotationRequested(id);
    EXPECT_EQ(view->annotations()->count(), 2);
    driver.answerBox(QMessageBox::Yes);
    view->onDeleteAnnotationRequested(id);
    EXPECT_EQ(view->annotations()->count(), 1);
    EXPECT_EQ(view->annotationMarkCount(), 2);
    EXPECT_EQ(driver.shown.last(), "删除标注|确定要删除标注 \"peak\" 吗?");
}

// Adding an annotation to such a data set must show a message and change neither the annotation
// list nor the file, which is compared byte by byte.
TEST_F(MarksTest, AnMdf4DataSetRefusesAnnotations)
{
    TPlotModel model;
    model.channels["a"].x = {0, 1, 2};
    model.channels["a"].y = {1, 2, 3};
    const QString id = DataService::instance()->saveMainWaveformData(project(), "mdf", 0, 2, model, {}, {},
                                                                     qint64(1700000000000), MDF4);
    ASSERT_FALSE(id.isEmpty());
    view->onLoadDataRequested(project()->name(), id, QString());
    ASSERT_EQ(view->getCurrentMainDataId(), id);
    // Read inside a lambda so that the QFile is closed at its end and does not hold the data file
    // open while the view is asked for the annotation.
    const QByteArray before = [&] {
        QFile f(registry()->getData(id)->filePath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    driver.answerBox(QMessageBox::Ok);
    view->onAddAnnotationRequested(1.0);
    EXPECT_TRUE(driver.shown.last().startsWith("提示|MDF格式数据不支持标注点功能。"));
    EXPECT_EQ(view->annotations()->count(), 0);
    QFile after(registry()->getData(id)->filePath());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
}

// The menu is built for the position clicked: a curve under the pointer enables the line styles,
// and an annotation nearby adds the delete entry.
TEST_F(MarksTest, ContextMenuEntriesFollowThePointer)
{
    showSine();
    QSignalSpy detailAsked(view.get(), &WaveformWidget::viewDetailRequested);
    driver.chooseMenu("查看细节");
    // At x = 5 the curve is at about 0.9, so a click at 1.9 is well away from it and the line
    // style entry stays disabled.
    rightClick(pixel(5.0, 1.9));
    EXPECT_TRUE(driver.menuEntries.contains("线型设置 [disabled]")) << driver.menuEntries.join(", ").toStdString();
    EXPECT_TRUE(driver.menuEntries.contains("返回上一视图 [disabled]"));
    EXPECT_TRUE(driver.menuEntries.contains("智能范围优化（裁剪极值） [checked]"));
    EXPECT_FALSE(driver.menuEntries.contains("删除标注"));
    ASSERT_EQ(detailAsked.size(), 1);
    // The click position was rounded to whole pixels, so the time comes back only approximately.
    EXPECT_NEAR(detailAsked[0][0].toDouble(), 5.0, 0.1);
    EXPECT_EQ(detailAsked[0][2].toInt(), 201);

    // On the curve: its style can be chosen, and the menu shows it.
    const QPoint onCurve = pixel(times[4], values[4]);
    // Makes sure that the click will hit the curve; otherwise the style entries would be disabled
    // for another reason.
    ASSERT_NE(view->getPlotView()->curveAt(onCurve), nullptr);
    driver.chooseMenu("虚线");
    rightClick(onCurve);
    // The entries were recorded as the menu opened, before the choice took effect. The solid line
    // is therefore still checked here, and the dashed one only in the next menu.
    EXPECT_TRUE(driver.menuEntries.contains("实线 [checked]"));
    EXPECT_EQ(view->getWaveformStyle("ch").lineStyle, Qt::DashLine);
    driver.chooseMenu(QString());
    rightClick(onCurve);
    EXPECT_TRUE(driver.menuEntries.contains("虚线 [checked]"));

    // Near an annotation (under 100 ms) it can be deleted; far from it not.
    view->getPlotView()->setXRange({0.0, 2000.0});
    view->annotations()->addAnnotation(1000.0, "mark", Qt::red);
    driver.chooseMenu(QString());
    // 40 ms from the mark at 1000, within the limit of 100; the second click at 1160 is 160 ms
    // away.
    rightClick(pixel(1040.0, 0.0));
    EXPECT_TRUE(driver.menuEntries.contains("删除标注"));
    driver.chooseMenu(QString());
    rightClick(pixel(1160.0, 0.0));
    EXPECT_FALSE(driver.menuEntries.contains("删除标注"));
}

TEST_F(MarksTest, LineStylesCurveClicksAndDisplayNames)
{
    // The match looks at parts of the name, not at whole words: "test_value" is dashed because it
    // contains "est_". "IdEst" has no underscore beside its "Est" and stays solid.
    const struct {
        const char* name;
        Qt::PenStyle style;
    } names[] = {{"Id_est", Qt::DashLine},      {"est_speed", Qt::DashLine},  {"IdEst", Qt::SolidLine},
                 {"angleError", Qt::DashDotLine}, {"err_sum", Qt::DashDotLine}, {"test_value", Qt::DashLine}};
    for (const auto& row : names) EXPECT_EQ(WaveformWidget::inferDefaultLineStyle(row.name), row.style) << row.name;

    view->addWaveform("Speed", "motor.speed", Qt::darkGreen);
    EXPECT_EQ(view->getDisplayNameToSymbolNameMap().value("Speed"), "motor.speed");
    TKelPlotCurve* curve = view->getPlotView()->curve("Speed");
    // Sets a colour and width that differ from what the view uses, so the width of 1.1 checked
    // below must come from setWaveformStyle.
    curve->setPen(QPen(QColor(Qt::magenta), 3.0));
    view->setWaveformStyle("Speed", Qt::DotLine);
    EXPECT_EQ(curve->pen().style(), Qt::DotLine);
    EXPECT_EQ(curve->pen().widthF(), 1.1);
    QMap<QString, WaveformWidget::TWaveformStyle> styles;
    styles["Speed"] = {QColor(Qt::cyan), Qt::DashDotLine, 2.0};
    // There is no curve of this name: restoring has to cope with styles for channels that do not
    // exist in the view.
    styles["Later"] = {QColor(Qt::red), Qt::DotLine, 0.0};
    view->restoreWaveformStyles(styles);
    EXPECT_EQ(curve->pen().color(), QColor(Qt::cyan));
    EXPECT_EQ(curve->pen().style(), Qt::DashDotLine);
    EXPECT_EQ(view->getChannelStyles().value("Speed").color, QColor(Qt::cyan));

    // The x values are deliberately unsorted. The signal must carry the true extremes, 1 to 3 for
    // x and -4 to 10 for y, and not the first and last samples.
    view->setWaveformData("Speed", {3, 1, 2}, {10, -4, 7});
    QSignalSpy extremes(view.get(), &WaveformWidget::coordinateChanged);
    // Imitates a click on the curve. The curve is really selected before the signal goes out, so
    // the last check shows that the view has taken the selection back.
    curve->setSelected(true);
    emit view->getPlotView()->curveSelectionChanged("Speed", true);
    ASSERT_EQ(extremes.size(), 1);
    EXPECT_EQ(extremes[0], (QList<QVariant>{1.0, 3.0, -4.0, 10.0}));
    EXPECT_FALSE(curve->isSelected()) << "the view keeps no selection";
}

// The PNG's size in pixels, read by python3 from the file's header.
QSize pngSize(const QString& path)
{
    // Reads the file without Qt, so the check does not depend on the library that wrote it. A
    // wrong signature fails the assertion in the script, the exit code is then not 0, and the
    // empty size returned matches no expected size.
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c", "import struct,sys; d=open(sys.argv[1],'rb').read(24); "
                        "assert d[:8]==b'\\x89PNG\\r\\n\\x1a\\n'; print(*struct.unpack('>II', d[16:24]))",
                  path});
    if (!python.waitForFinished(30000) || python.exitCode() != 0) return {};
    // The script prints width and height separated by a space and ends with a line break, which
    // trimmed() removes from the second number.
    const QStringList parts = QString::fromUtf8(python.readAllStandardOutput()).split(' ');
    return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].trimmed().toInt()) : QSize();
}

// Exports with each scale setting and compares the file's pixel size with the size on screen. It
// then takes the same path from the context menu through the dialog.
TEST_F(MarksTest, ScreenshotsAtScaleOneTwoAndFour)
{
    showSine();
    const QSize shown = view->getPlotView()->size();
    // The scale option is an index and not the factor itself: 0, 1 and 2 stand for 1, 2 and 4
    // times the size.
    const struct {
        int scale;
        int factor;
        int background;
    } rows[] = {{0, 1, 0}, {1, 2, 2}, {2, 4, 1}};
    for (const auto& row : rows) {
        WaveformWidget::TScreenshotOptions options;
        options.scale = row.scale;
        options.background = row.background;
        options.filePath = temp.root() + QString("/shot%1.png").arg(row.factor);
        ASSERT_TRUE(view->exportScreenshot(options).ok());
        EXPECT_EQ(pngSize(options.filePath), shown * row.factor) << row.factor;
        const QImage image(options.filePath);
        if (row.background == 0) {
            EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::white));
        }
        // Background 2 is transparent, so the corner pixel has an alpha of 0.
        if (row.background == 2) {
            EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
        }
        // The export uses another background than the view. Rendering again after each one shows
        // that the view's own grey was restored.
        EXPECT_EQ(render().pixelColor(1, 1), QColor(240, 240, 240)) << "the view's background is back";
    }
    WaveformWidget::TScreenshotOptions none;
    // Without a file path the export has to report an error.
    EXPECT_FALSE(view->exportScreenshot(none).ok());

    // From the menu, through the dialog.
    QSignalSpy status(view.get(), &WaveformWidget::statusMessageChanged);
    const QString path = temp.root() + "/menu.png";
    // The menu choice and the dialog's handler are both set up before the click, because the click
    // returns only after the menu and the dialog have closed.
    driver.chooseMenu("导出截图...");
    driver.onDialog<ScreenshotDialog>([path](ScreenshotDialog* dialog) {
        dialog->setDefaultFilePath(path);
        dialog->accept();
    });
    rightClick(QPoint(300, 300));
    EXPECT_EQ(pngSize(path), shown * 2) << "2x proposed";
    ASSERT_FALSE(status.isEmpty());
    EXPECT_EQ(status.last()[0].toString(), "截图已保存");
}

} // namespace
