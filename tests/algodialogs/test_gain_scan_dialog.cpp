// The gain scan dialog with the real scanner and observer library on the
// steady state of a PMSM simulated here in python3-numpy (independently of
// the algorithm library), with its known flux angle; a test-only scan
// function for exact point sequences and the cancel. Every wait is on the
// scanner's finished signal or a point count, never on time.
#include "PromptLog.h"
#include "PyRun.h"
#include "TestSupport.h"
#include "algorithms/ContourPlotWidget.h"
#include "algorithms/GainScanDialog.h"
#include "plot/TKelPlotView.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTableWidget>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using algotest::PromptLog;

// Rs, Ld = Lq, psiF, pole pairs and sample time of the simulated motor.
const MotorParams kMotor{0.05, 0.0005, 0.0005, 0.01, 4};
// In seconds. The simulated channels are constant, so this matters to the observer and not to the
// script.
constexpr double kSampleTime = 1e-4;

// Channels of a PMSM in steady state in its rotor frame, id = 0, iq = 10 A,
// 100 rad/s, computed by numpy from the machine equations; the actual angle
// is the stator flux angle atan2(Lq iq, Ld id + psiF).
QMap<QString, QVector<double>> simulatedPmsm(int samples)
{
    // The constants repeat those of kMotor and must be changed together with them. With we = 4 *
    // 100 = 400 rad/s the channels hold ud = -400 * 0.0005 * 10 = -2 V, uq = 0.5 + 4 = 4.5 V and
    // theta = atan2(0.005, 0.01), about 0.464 rad.
    const QString script = QStringLiteral(
        "import json, sys\n"
        "import numpy as np\n"
        "n = int(sys.argv[1])\n"
        "Rs, L, psi, p = 0.05, 0.0005, 0.01, 4\n"
        "i_d, i_q, wm = np.zeros(n), np.full(n, 10.0), np.full(n, 100.0)\n"
        "we = p * wm\n"
        "ud = Rs * i_d - we * L * i_q\n"
        "uq = Rs * i_q + we * (L * i_d + psi)\n"
        "theta = np.arctan2(L * i_q, L * i_d + psi)\n"
        "out = {'Ud_ref': ud, 'uq': uq, 'Id': i_d, 'iq_meas': i_q, 'speed': wm, 'theta_enc': theta}\n"
        "print(json.dumps({k: v.tolist() for k, v in out.items()}))\n");
    QByteArray printed;
    // ASSERT_TRUE cannot be used in a function that returns a value. If the script fails, the test
    // goes on with whatever was printed, and a caller has to check the size of the map.
    EXPECT_TRUE(algotest::runPython(script, {QString::number(samples)}, &printed));
    QMap<QString, QVector<double>> channels;
    const QJsonObject object = QJsonDocument::fromJson(printed).object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        QVector<double> values;
        for (const QJsonValue& v : it.value().toArray()) values << v.toDouble();
        channels.insert(it.key(), values);
    }
    return channels;
}

// The names stand in the order of the dialog's six channel boxes, so the list serves both as the
// available channels and as the expected preselection.
const QStringList kPmsmOrder = {"Ud_ref", "uq", "Id", "iq_meas", "speed", "theta_enc"};

// The six boxes are minimum, maximum and step of K1, then the same of K2, with both minimums at 0.
// A range of 0 to 1000 in steps of 100 gives 1000 / 100 + 1 = 11 values.
void setRanges(GainScanDialog& dialog, double k1Max, double k1Step, double k2Max, double k2Step)
{
    const double values[] = {0, k1Max, k1Step, 0, k2Max, k2Step};
    for (int i = 0; i < 6; ++i) dialog.rangeBox(i)->setValue(values[i]);
}

// The spy is connected before the click so that a short scan cannot finish unseen. The 120000 ms
// are an upper bound; after a timeout the failure is recorded and the last result is still
// returned.
TGainScanResult runScan(GainScanDialog& dialog)
{
    QSignalSpy finished(dialog.scanner(), &GainScanner::finished);
    dialog.startButton()->click();
    EXPECT_TRUE(testsupport::waitFor([&] { return !finished.isEmpty(); }, 120000));
    return dialog.lastResult();
}

TEST(GainScanDialog, GridCountsAndTheirColours)
{
    PromptLog prompts;
    GainScanDialog dialog;
    struct Case {
        double k1Max, k1Step, k2Max, k2Step;
        const char* k1, *k2, *total, *colour;
    };
    // Both ends count, so 1 in steps of 0.01 gives 101 values, and 101 * 11 = 1111. A maximum
    // below the minimum gives 0 values and a total of 0. The colour depends on the total alone.
    const Case cases[] = {
        {1, 0.1, 1, 0.1, "11", "11", "121", "blue"},
        {1, 0.01, 1, 0.1, "101", "11", "1111", "orange"},
        {1, 0.001, 1, 0.001, "1001", "1001", "1002001", "red"},
        {-1, 0.1, 1, 0.1, "0", "11", "0", "blue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        setRanges(dialog, c.k1Max, c.k1Step, c.k2Max, c.k2Step);
        EXPECT_EQ(dialog.k1CountLabel()->text(), QString(c.k1));
        EXPECT_EQ(dialog.k2CountLabel()->text(), QString(c.k2));
        EXPECT_EQ(dialog.totalCountLabel()->text(), QString(c.total));
        EXPECT_EQ(dialog.totalCountLabel()->styleSheet(),
                  QStringLiteral("font-weight: bold; color: %1;").arg(QString(c.colour)));
    }
    // The grid is still the empty one of the last case, yet the warning is about the channels:
    // their absence is reported first.
    dialog.startButton()->click();
    EXPECT_EQ(prompts.warnings, QStringList{"错误|无通道数据，请先在主窗口加载波形数据"});
    dialog.setChannelData({{"a", {1, 2}}});
    dialog.setAvailableChannels({"a"});
    // 1001 * 1001 = 1002001 points exceed the limit of 10000, so the start is refused before the
    // scanner runs and the status stays as it was.
    setRanges(dialog, 1, 0.001, 1, 0.001);
    prompts.warnings.clear();
    dialog.startButton()->click();
    EXPECT_EQ(prompts.warnings,
              QStringList{"配置无效|扫描点数过多（1002001），请增大步长或缩小范围（上限 10000）"});
    EXPECT_FALSE(dialog.scanner()->isRunning());
    EXPECT_EQ(dialog.statusLabel()->text(), QStringLiteral("就绪"));
}

TEST(GainScanDialog, ChannelPreselectionAsATable)
{
    GainScanDialog dialog;
    struct Case {
        QStringList channels;
        QStringList expected;
    };
    // Boxes that find no fitting name fall back to the first channel, hence six times "a". In the
    // last case "rotor_rpm" is taken for the speed and "Theta" for the angle, while the third box
    // shows "valid" and not "ID_x".
    const Case cases[] = {
        {kPmsmOrder, kPmsmOrder},
        {{"a", "b"}, {"a", "a", "a", "a", "a", "a"}},
        {{"valid", "ID_x", "rotor_rpm", "Theta"}, {"valid", "valid", "valid", "valid", "rotor_rpm", "Theta"}},
    };
    for (const Case& c : cases) {
        // One dialog serves all cases, so a choice left over from the list before would show up
        // here.
        dialog.setAvailableChannels(c.channels);
        QStringList chosen;
        for (int box = 0; box < 6; ++box) chosen << dialog.channelBox(box)->currentText();
        EXPECT_EQ(chosen, c.expected) << c.channels.join(",").toStdString();
    }
}

TEST(GainScanDialog, ScanOfTheSimulatedPmsmFindsASmallAngleError)
{
    PromptLog prompts;
    const QMap<QString, QVector<double>> data = simulatedPmsm(4000);
    // An empty or partial map means that the script failed; scanning it would give misleading
    // errors further down.
    ASSERT_EQ(data.size(), 6);
    GainScanDialog dialog;
    dialog.setAvailableChannels(kPmsmOrder);
    dialog.setChannelData(data);
    dialog.setMotorParameters(kMotor, kSampleTime);
    // 11 values for each gain, 121 points in all, well under the limit.
    setRanges(dialog, 1000, 100, 1000, 100);
    // Connected before the first press of the apply button, so that the press without a selection
    // is observed too.
    QSignalSpy applied(&dialog, &GainScanDialog::applyGainsRequested);

    const TGainScanResult result = runScan(dialog);
    ASSERT_EQ(result.totalPoints, 121);
    EXPECT_FALSE(result.cancelled);
    ASSERT_EQ(result.topPoints.size(), 5);
    EXPECT_LT(result.topPoints.first().metric, 5.0); // degrees
    EXPECT_GT(result.metricGrid[0][0], 10.0);        // an uncorrected observer does not follow
    EXPECT_EQ(dialog.statusLabel()->text(), QStringLiteral("已完成  发散点: 0/121"));
    EXPECT_EQ(dialog.progressBar()->value(), 100);
    EXPECT_TRUE(dialog.applyButton()->isEnabled());
    EXPECT_TRUE(dialog.startButton()->isEnabled());
    EXPECT_FALSE(dialog.stopButton()->isEnabled());

    QTableWidget* top = dialog.topTable();
    ASSERT_EQ(top->rowCount(), 5);
    EXPECT_EQ(top->item(0, 0)->text(), QStringLiteral("1"));
    // The table rounds for display: gains to four decimals, the metric to six significant digits.
    // The texts are therefore built from the result in the same formats.
    EXPECT_EQ(top->item(0, 1)->text(), QString::number(result.topPoints[0].k1, 'f', 4));
    EXPECT_EQ(top->item(0, 3)->text(), QString::number(result.topPoints[0].metric, 'g', 6));
    EXPECT_EQ(top->item(4, 4)->text(), QStringLiteral("正常"));
    // The map holds the result, five marks with labels above the dots.
    TKelPlotColorMap* map = dialog.contourPlot()->colorMapForTest();
    // The first index belongs to K1 and the second to K2, in the map as in the grid, so this is
    // the point K1 = 500, K2 = 300. Unequal indices would reveal swapped axes.
    EXPECT_EQ(map->cell(5, 3), result.metricGrid[5][3]);
    // Five points with a dot and a label each.
    EXPECT_EQ(dialog.contourPlot()->markItems().size(), 10);

    dialog.applyButton()->click();
    EXPECT_EQ(prompts.informations, QStringList{"提示|请先在 Top 5 列表中选择一行"});
    EXPECT_TRUE(applied.isEmpty());
    // A row in the middle shows that the selection decides which gains are sent, and not the best
    // rank.
    top->selectRow(2);
    dialog.applyButton()->click();
    ASSERT_EQ(applied.size(), 1);
    // Compared as full doubles with the result, not with the rounded texts of the table.
    EXPECT_EQ(applied.first().at(0).toDouble(), result.topPoints[2].k1);
    EXPECT_EQ(applied.first().at(1).toDouble(), result.topPoints[2].k2);
}

// Two scans that recommend nothing: a motor the observer library refuses
// (no stator resistance), where every pair diverges, and channels that hold
// no physical samples (NaN), where the observer holds its angle and nothing
// can be compared, so no pair is ranked although none diverged.
TEST(GainScanDialog, ScansWithoutRecommendation)
{
    struct Case {
        const char* what;
        double rs;
        bool nanChannels;
        int diverged;
        const char* status;
    };
    const Case cases[] = {
        {"refused motor", 0.0, false, 9,
         "已完成  发散点: 9/9  — 全部发散，请检查通道映射/电机参数/数据是否为真实 PMSM 工况"},
        {"nonsense channels", kMotor.rs, true, 0, "已完成  发散点: 0/9"},
    };
    // One short simulation is shared; each case works on its own copy, so the NaN fill does not
    // reach the other.
    const QMap<QString, QVector<double>> pmsm = simulatedPmsm(200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMap<QString, QVector<double>> data = pmsm;
        if (c.nanChannels)
            for (auto it = data.begin(); it != data.end(); ++it) it->fill(std::nan(""));
        GainScanDialog dialog;
        dialog.setAvailableChannels(kPmsmOrder);
        dialog.setChannelData(data);
        // The motor differs from kMotor in rs alone, so the refusal in the first case comes from
        // rs = 0.
        MotorParams motor = kMotor;
        motor.rs = c.rs;
        dialog.setMotorParameters(motor, kSampleTime);
        // The values 0, 500 and 1000 for both gains give 3 * 3 = 9 points.
        setRanges(dialog, 1000, 500, 1000, 500);
        const TGainScanResult result = runScan(dialog);
        ASSERT_EQ(result.totalPoints, 9);
        EXPECT_EQ(result.divergedPoints, c.diverged);
        EXPECT_TRUE(result.topPoints.isEmpty());
        EXPECT_FALSE(dialog.applyButton()->isEnabled());
        EXPECT_EQ(dialog.statusLabel()->text(), QString::fromUtf8(c.status));
        QTableWidget* top = dialog.topTable();
        // Without recommendations the table is not left empty: a single row holds the message
        // across its five columns.
        ASSERT_EQ(top->rowCount(), 1);
        EXPECT_EQ(top->columnSpan(0, 0), 5);
        EXPECT_EQ(top->item(0, 0)->text(), QStringLiteral("无可用推荐（所有扫描点均发散）"));
        // The centre of the 3 x 3 grid has no value in either case, whether the pair diverged or
        // could not be compared.
        EXPECT_TRUE(std::isnan(dialog.contourPlot()->colorMapForTest()->cell(1, 1)));
    }
}

TEST(GainScanDialog, CancelMidScanWithAnExactPointSequence)
{
    GainScanDialog dialog;
    dialog.setAvailableChannels(kPmsmOrder);
    QMap<QString, QVector<double>> data;
    // The samples merely let the scan start; the scan function set below ignores them.
    for (const QString& name : kPmsmOrder) data.insert(name, QVector<double>(10, 1.0));
    dialog.setChannelData(data);
    // Starts with no permits, so acquire() blocks until the test calls release(). The scan
    // function holds this and calls by reference, so both must outlive the scan, which the wait
    // for finished sees to.
    QSemaphore release;
    int calls = 0;
    dialog.scanner()->setScanFunction([&](double k1, double k2, const TGainScanConfig&) {
        // Call six is K1 = 0, K2 = 0.5. Holding it there fixes how far the scan has come when the
        // stop is pressed, however fast the machine is.
        if (++calls == 6) release.acquire(); // held until the test pressed "停止"
        // Returns the metric and whether the pair diverged. The metric encodes the point, so a
        // value in a wrong cell is noticed. The exact comparison with 0.2 holds because 2 * 0.1 is
        // the same double.
        return std::make_pair(k1 * 10 + k2, k2 == 0.2);
    });
    QSignalSpy points(dialog.scanner(), &GainScanner::pointCompleted);
    QSignalSpy finished(dialog.scanner(), &GainScanner::finished);
    dialog.startButton()->click();
    EXPECT_EQ(dialog.statusLabel()->text().left(3), QStringLiteral("扫描中")); // or already progress
    EXPECT_FALSE(dialog.startButton()->isEnabled());
    EXPECT_FALSE(dialog.rangeBox(0)->isEnabled());
    EXPECT_FALSE(dialog.channelBox(5)->isEnabled());
    // Five reported points mean that the sixth call is blocked or about to block; the scan cannot
    // get past it.
    ASSERT_TRUE(testsupport::waitFor([&] { return points.size() == 5; }));
    // The stop must come before release(), or the scan could run on beyond the sixth point.
    dialog.stopButton()->click();
    EXPECT_EQ(dialog.statusLabel()->text(), QStringLiteral("正在停止..."));
    release.release();
    ASSERT_TRUE(testsupport::waitFor([&] { return !finished.isEmpty(); }));

    const TGainScanResult& result = dialog.lastResult();
    EXPECT_TRUE(result.cancelled);
    // The held point is still finished and counted; the stop takes effect after it.
    EXPECT_EQ(result.completedPoints, 6);
    EXPECT_TRUE(dialog.statusLabel()->text().startsWith(QStringLiteral("已取消  发散点: 1/121")));
    // K2 runs inside K1: the six points are (0, 0) .. (0, 0.5), (0, 0.2) diverged.
    TKelPlotColorMap* map = dialog.contourPlot()->colorMapForTest();
    // Cells after the stop and the diverged one at j = 2 stay NaN. The small tolerance allows for
    // grid values such as 3 * 0.1, which is not exactly the double 0.3.
    for (int j = 0; j < 11; ++j) {
        SCOPED_TRACE(j);
        const double cell = map->cell(0, j);
        if (j < 6 && j != 2)
            EXPECT_NEAR(cell, j * 0.1, 1e-12);
        else
            EXPECT_TRUE(std::isnan(cell));
    }
    EXPECT_TRUE(std::isnan(map->cell(1, 0)));
    // Six computed points less the diverged one leave exactly five to rank.
    ASSERT_EQ(result.topPoints.size(), 5);
    for (const auto& point : result.topPoints) EXPECT_EQ(point.k1, 0.0); // only pairs computed before the stop
    // A cancelled scan still offers what it has found.
    EXPECT_TRUE(dialog.applyButton()->isEnabled());
    EXPECT_TRUE(dialog.startButton()->isEnabled());
}

TEST(GainScanDialog, ClosingCancelsARunningScan)
{
    auto* dialog = new GainScanDialog;
    QMap<QString, QVector<double>> data;
    for (const QString& name : kPmsmOrder) data.insert(name, QVector<double>(10, 1.0));
    dialog->setAvailableChannels(kPmsmOrder);
    dialog->setChannelData(data);
    QSemaphore release;
    int calls = 0;
    dialog->scanner()->setScanFunction([&](double, double, const TGainScanConfig&) {
        // The first point completes and the second is held, so the scan is certain to be running
        // when the dialog closes.
        if (++calls == 2) release.acquire();
        return std::make_pair(1.0, false);
    });
    QSignalSpy points(dialog->scanner(), &GainScanner::pointCompleted);
    QSignalSpy finished(dialog->scanner(), &GainScanner::finished);
    dialog->show();
    dialog->startButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return points.size() == 1; }));
    // close() must return without waiting for the scan: the held call is released on the next
    // line, so a waiting close would hang the test.
    dialog->close();
    release.release();
    ASSERT_TRUE(testsupport::waitFor([&] { return !finished.isEmpty(); }));
    EXPECT_TRUE(dialog->lastResult().cancelled);
    // An upper bound is enough here; it shows that the grid was not scanned to its end.
    EXPECT_LT(dialog->lastResult().completedPoints, 121);
    // Deleted after finished has arrived, since the scanner and its result are reached through the
    // dialog until then.
    delete dialog;
}

} // namespace
