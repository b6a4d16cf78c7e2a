// The adaptation dock's window over the real plug-in: its curves and rows
// from the plug-in's outputs, a trend of single computations, a result
// series that follows the cursor, the nearest sample to a cursor, clearing,
// and the trend exported as CSV (read back by Debian's python3) through the
// export button with its boxes answered.
#include "DataTestSupport.h"
#include "KeAdaptTestSupport.h"
#include "ModalDriver.h"
#include "PyRun.h"
#include "keadaptui/KeAdaptBatchRun.h"
#include "keadaptui/KeAdaptDeepAnalysisWindow.h"
#include "keadaptui/KeAdaptValuePanel.h"
#include "plot/TKelPlotView.h"

#include <QCheckBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

namespace {

using datatest::LogCapture;
using namespace keadapttest;

QStringList visibleFields(const KeAdaptDeepAnalysisWindow& window)
{
    QTableWidget* table = window.valuePanel()->table();
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r)
        if (!table->isRowHidden(r)) rows << table->item(r, KeAdaptValuePanel::COLUMN_FIELD)->text();
    return rows;
}

// The value column's text of the row whose field is shown as `field`.
QString shownValue(const KeAdaptDeepAnalysisWindow& window, const QString& field)
{
    QTableWidget* table = window.valuePanel()->table();
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, KeAdaptValuePanel::COLUMN_FIELD)->text() == field)
            return table->item(r, KeAdaptValuePanel::COLUMN_VALUE)->text();
    return QStringLiteral("<no row>");
}

class DeepWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(500, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.setPlugin(plugin.adapter());
    }
    void TearDown() override
    {
        EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("; ").toStdString();
        EXPECT_TRUE(driver.idle()) << "answers left unused";
    }

    // One computation of the real plug-in over a few samples whose middle
    // one carries phase current a.
    TAlgorithmResult compute(double a)
    {
        QMap<QString, TSeries> in = recordingInputs(5);
        in["phaseCurrentA"].values[2] = a;
        return plugin.adapter()->execute(in, {});
    }

    PluginService plugin;
    KeAdaptDeepAnalysisWindow window;
    testsupport::ModalDriver driver;
};

TEST_F(DeepWindowTest, ThePluginsOutputsMakeCurvesAndRows)
{
    // Two final values become curves, in the first two colours.
    EXPECT_EQ(window.plotView()->curveNames(), QStringList({"Kp_i", "Ki_i"}));
    ASSERT_EQ(window.trendSeries().size(), 2);
    EXPECT_EQ(window.trendSeries()[0].curve->pen().color(), QColor("#1F77B4"));
    EXPECT_EQ(window.trendSeries()[1].curve->pen().color(), QColor("#FF7F0E"));
    EXPECT_EQ(window.trendSeries()[0].curve->pen().widthF(), 2.0);
    EXPECT_EQ(KeAdaptDeepAnalysisWindow::trendColor(13), QColor("#1F77B4"));
    EXPECT_EQ(KeAdaptDeepAnalysisWindow::trendColor(12), QColor("#98DF8A"));

    // Five rows; the three intermediate ones show once the box is ticked.
    EXPECT_EQ(window.valuePanel()->table()->rowCount(), 5);
    EXPECT_EQ(visibleFields(window), QStringList({"Kp_i", "Ki_i"}));
    QCheckBox* box = window.intermediateCheckBox();
    EXPECT_EQ(box->text(), QStringLiteral("显示中间过程量"));
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    ASSERT_TRUE(box->isChecked());
    EXPECT_EQ(visibleFields(window), QStringList({"Kp_i", "Ki_i", "ωc", "φm", "等效电感"}));

    EXPECT_FALSE(window.exportButton()->isEnabled());
    EXPECT_FALSE(window.isCursorLineVisible());
    EXPECT_EQ(window.plotView()->xRange(), TKelPlotRange({0, 10}));
    EXPECT_EQ(window.plotView()->yRange(0), TKelPlotRange({0, 1}));

    window.setPlugin(nullptr);
    EXPECT_TRUE(window.plotView()->curveNames().isEmpty());
    EXPECT_TRUE(window.trendSeries().isEmpty());
    EXPECT_EQ(window.valuePanel()->table()->rowCount(), 0);
    EXPECT_TRUE(window.valuePanel()->hintLabel()->isVisible());
}

TEST_F(DeepWindowTest, ComputationsAddOnePointEach)
{
    for (int i = 0; i < 3; ++i) window.onResult(compute(i));
    EXPECT_EQ(window.pointCount(), 3);
    EXPECT_EQ(window.plotView()->xRange(), TKelPlotRange({0, 10}));
    EXPECT_TRUE(window.exportButton()->isEnabled());
    for (int i = 3; i < 11; ++i) window.onResult(compute(i));
    EXPECT_EQ(window.pointCount(), 11);
    EXPECT_EQ(window.plotView()->xRange(), TKelPlotRange({0, 12}));
    const KeAdaptDeepAnalysisWindow::TTrendSeries& kp = window.trendSeries().first();
    EXPECT_EQ(kp.x, QVector<double>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(kp.curve->dataCount(), 11);
    EXPECT_EQ(kp.y.last(), compute(10).extra.value("kp_i").toDouble());
    // The table shows the last computation, six significant digits.
    EXPECT_EQ(shownValue(window, "Kp_i"), QString::number(kp.y.last(), 'g', 6));

    // A result without a number for any curve updates the table only.
    TAlgorithmResult text;
    text.success = true;
    text.extra = {{"kp_i", QStringLiteral("未收敛")}, {"phi_m", 44.0}};
    window.onResult(text);
    EXPECT_EQ(window.pointCount(), 11);
    EXPECT_EQ(shownValue(window, "Kp_i"), QStringLiteral("未收敛"));
    EXPECT_EQ(shownValue(window, "φm"), QStringLiteral("44"));

    LogCapture log;
    window.onResult(failedAlgorithmResult("no data"));
    EXPECT_TRUE(log.contains("[KeAdaptWindow] onResult: algorithm failed: no data"));
    EXPECT_EQ(window.pointCount(), 11);
    EXPECT_EQ(shownValue(window, "Kp_i"), QStringLiteral("未收敛"));
}

TEST(KeAdaptDeepWindow, NearestIndexOfACursor)
{
    struct Case {
        QVector<double> times;
        double x;
        int index;
    };
    const Case cases[] = {
        {{0, 10, 20}, 14, 1}, {{0, 10, 20}, 15, 1}, // a tie goes to the earlier sample
        {{0, 10, 20}, 16, 2}, {{0, 10, 20}, -5, 0}, {{0, 10, 20}, 99, 2},
        {{0, 10, 20}, 10, 1}, {{0, 10, 20}, 0, 0},  {{7}, -1, 0},
        {{7}, 100, 0},        {{}, 3, -1},          {{5, 5, 5, 9}, 5, 0}, // equal stamps: the first
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeAdaptDeepAnalysisWindow::findNearestIndex(c.times, c.x), c.index) << c.x;
}

TEST_F(DeepWindowTest, AResultSeriesFollowsTheCursor)
{
    LogCapture log;
    const QMap<QString, QVector<double>> fields = {
        {"kp_i", {1.5, 2.5, 3.5}}, {"phi_m", {44.1, 44.2, 44.3}}, {"extra_field", {7, 8, 9}}};
    window.setResultSeries({0, 10, 20}, fields);
    EXPECT_TRUE(window.isSeriesMode());
    EXPECT_EQ(window.pointCount(), 3);
    EXPECT_TRUE(log.contains("[KeAdaptWindow] setResultSeries: field 'ki_i' not in fieldValues"));
    EXPECT_TRUE(log.contains("[KeAdaptWindow] setResultSeries: points=3, fields=3"));
    EXPECT_EQ(window.trendSeries()[0].x, QVector<double>({0, 10, 20}));
    EXPECT_TRUE(window.trendSeries()[1].y.isEmpty());
    EXPECT_EQ(window.plotView()->xRange(), TKelPlotRange({0, 20}));
    // The cursor starts on the first time stamp.
    EXPECT_TRUE(window.isCursorLineVisible());
    EXPECT_EQ(window.cursorLinePosition(), 0.0);
    EXPECT_EQ(shownValue(window, "Kp_i"), QStringLiteral("1.5"));

    window.onCursorMoved(14);
    EXPECT_EQ(window.cursorLinePosition(), 10.0);
    EXPECT_EQ(shownValue(window, "Kp_i"), QStringLiteral("2.5"));
    EXPECT_EQ(shownValue(window, "Ki_i"), QStringLiteral("--"));
    EXPECT_EQ(shownValue(window, "φm"), QStringLiteral("44.2"));
    window.onCursorMoved(16);
    EXPECT_EQ(shownValue(window, "Kp_i"), QStringLiteral("3.5"));
    EXPECT_EQ(window.cursorLinePosition(), 20.0);

    // An empty series changes nothing.
    window.setResultSeries({}, fields);
    EXPECT_TRUE(log.contains("[KeAdaptWindow] setResultSeries: empty timeStamps"));
    EXPECT_EQ(window.pointCount(), 3);

    // Stamps that are all equal still get an x span to be drawn on.
    window.setResultSeries({49, 49, 49}, fields);
    EXPECT_TRUE(window.plotView()->xRange().isUsable());
    EXPECT_LE(window.plotView()->xRange().lower, 49.0);
    EXPECT_GE(window.plotView()->xRange().upper, 49.0);

    // Clearing goes back to the computation trend.
    window.clearButton()->click();
    EXPECT_FALSE(window.isSeriesMode());
    EXPECT_EQ(window.pointCount(), 0);
    EXPECT_FALSE(window.isCursorLineVisible());
    EXPECT_FALSE(window.exportButton()->isEnabled());
    EXPECT_EQ(window.trendSeries()[0].curve->dataCount(), 0);
    EXPECT_EQ(window.plotView()->xRange(), TKelPlotRange({0, 10}));
    EXPECT_TRUE(log.contains("[KeAdaptWindow] 趋势数据已清空"));
    EXPECT_EQ(shownValue(window, "Kp_i"), QStringLiteral("1.5")); // the first stamp of the last series
    window.onCursorMoved(20); // no series shown: the table stays
    EXPECT_EQ(shownValue(window, "Kp_i"), QStringLiteral("1.5"));
}

// Reads a CSV file with Python's csv module; its rows, header first.
QList<QStringList> readCsvWithPython(const QString& path)
{
    const char* script = "import csv, json, sys\n"
                         "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                         "    print(json.dumps(list(csv.reader(f))))\n";
    QByteArray output;
    EXPECT_TRUE(algotest::runPython(QString::fromLatin1(script), {path}, &output));
    QList<QStringList> rows;
    for (const QJsonValue& row : QJsonDocument::fromJson(output).array()) {
        QStringList cells;
        for (const QJsonValue& cell : row.toArray()) cells << cell.toString();
        rows << cells;
    }
    return rows;
}

TEST_F(DeepWindowTest, TheExportButtonWritesTheTrend)
{
    QTemporaryDir dir;
    QString chosen;
    QStringList asked;
    window.setSaveFileChooser([&](QWidget*, const QString& title, const QString& proposed, const QString& filter) {
        asked << title << proposed << filter;
        return chosen;
    });
    // Right after the plug-in is bound there is nothing to export.
    driver.answerBox(QMessageBox::Ok);
    QMetaObject::invokeMethod(&window, "onExportTrend");
    EXPECT_EQ(driver.shown, QStringList({"导出趋势|当前无趋势数据可导出"}));
    EXPECT_TRUE(asked.isEmpty());

    // A computation trend: time column 0 ... n - 1 counted in "次序".
    for (int i = 0; i < 3; ++i) window.onResult(compute(i));
    chosen = dir.filePath("computations.csv");
    driver.answerBox(QMessageBox::Ok);
    window.exportButton()->click();
    EXPECT_EQ(asked, QStringList({"导出 KeAdapt 趋势数据", "keadapt_trend.csv", "CSV 文件 (*.csv)"}));
    EXPECT_EQ(driver.shown.last(), QStringLiteral("导出成功|已导出 2 个字段、3 个计算点至:\n") + chosen);
    QList<QStringList> rows = readCsvWithPython(chosen);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0], QStringList({"time(次序)", "Kp_i", "Ki_i"}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i + 1][0].toDouble(), i);
        EXPECT_NEAR(rows[i + 1][1].toDouble(), window.trendSeries()[0].y[i], 1e-9);
    }

    // The trend of a batch run over a recording: time stamps in ms.
    const KeAdaptTrend trend = KeAdaptBatchRun::run(&plugin.service, kAlgorithm, recordingInputs(600), {});
    ASSERT_EQ(trend.succeeded, 200);
    window.setResultSeries(trend.times, trend.fields);
    chosen = dir.filePath("keadapt_trend.csv");
    driver.answerBox(QMessageBox::Ok);
    window.exportButton()->click();
    EXPECT_EQ(driver.shown.last(), QStringLiteral("导出成功|已导出 2 个字段、200 个计算点至:\n") + chosen);
    rows = readCsvWithPython(chosen);
    ASSERT_EQ(rows.size(), 201);
    EXPECT_EQ(rows[0], QStringList({"time(ms)", "Kp_i", "Ki_i"}));
    for (int b = 0; b < 200; ++b) {
        ASSERT_EQ(rows[b + 1][0].toDouble(), trend.times[b]);
        ASSERT_NEAR(rows[b + 1][1].toDouble(), trend.fields.value("kp_i")[b], 1e-9 * trend.fields.value("kp_i")[b]);
        ASSERT_NEAR(rows[b + 1][2].toDouble(), trend.fields.value("ki_i")[b], 1e-9 * trend.fields.value("ki_i")[b]);
    }

    // A folder where the file must go: the write fails and says so. A
    // cancelled choice writes nothing and shows nothing.
    chosen = dir.filePath("taken");
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken"));
    driver.answerBox(QMessageBox::Ok);
    window.exportButton()->click();
    EXPECT_EQ(driver.shown.last(), QStringLiteral("导出失败|CSV 文件写入失败：该位置是一个文件夹\n") + chosen);
    chosen.clear();
    window.exportButton()->click();
    EXPECT_EQ(driver.shown.size(), 4);
    EXPECT_EQ(readCsvWithPython(dir.filePath("keadapt_trend.csv")).size(), 201);
    // Given the project's folder, the chooser proposes the file there.
    window.setFileDialogFolder([&] { return dir.path(); });
    asked.clear();
    chosen.clear();
    window.exportButton()->click();
    EXPECT_EQ(asked.value(1), dir.filePath("keadapt_trend.csv"));
}

} // namespace
