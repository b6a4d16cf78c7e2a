// The statistics panel over a real waveform view: its figures against
// Debian's numpy on the same CSV (NaN and infinities present), for the whole
// channel and between the rulers, with the in-process analysis service and
// without one; the edge cases of empty windows, single samples and channel
// refreshes; a ruler move reported once per curve is worked out once.
#include "TestSupport.h"
#include "analysis/LocalAnalysisService.h"
#include "panels/StatisticsPanel.h"
#include "waveform/WaveformWidget.h"

#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using Row = StatisticsPanel::Row;

// numpy's figures of the finite samples of each window ([lo, hi], or the
// whole channel for lo > hi), each as "rms max min mean std ptp finite total"
// with 4 decimals, one line per window.
const char kNumpyScript[] = R"(
import sys
import numpy as np
d = np.genfromtxt(sys.argv[1], delimiter=',')
t, v = d[:, 0], d[:, 1]
for w in sys.argv[2:]:
    lo, hi = (float(x) for x in w.split(':'))
    sel = v if lo > hi else v[(t >= lo) & (t <= hi)]
    f = sel[np.isfinite(sel)]
    figures = (np.sqrt(np.mean(f * f)), f.max(), f.min(), f.mean(), f.std(ddof=1), np.ptp(f))
    print(' '.join('%.4f' % x for x in figures), len(f), len(sel))
)";

struct Channel {
    QVector<double> times, values;
};

// 3000 samples 0.5 ms apart around an offset, with NaN and infinities.
Channel makeSignal()
{
    Channel c;
    for (int i = 0; i < 3000; ++i) {
        c.times.append(i * 0.5);
        double v = 12.5 + 3.0 * std::sin(i * 0.0137) + 0.25 * std::cos(i * 0.31) - i * 1e-4;
        if (i % 97 == 5) v = std::numeric_limits<double>::quiet_NaN();
        if (i % 401 == 7) v = std::numeric_limits<double>::infinity();
        if (i % 503 == 11) v = -std::numeric_limits<double>::infinity();
        c.values.append(v);
    }
    return c;
}

QStringList numpyFigures(const Channel& c, const QStringList& windows)
{
    QTemporaryDir dir;
    const QString csv = dir.filePath("signal.csv");
    QFile file(csv);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    QTextStream out(&file);
    for (int i = 0; i < c.times.size(); ++i)
        out << QString::number(c.times[i], 'g', 17) << ',' << QString::number(c.values[i], 'g', 17) << '\n';
    out.flush();
    file.close();
    QProcess python;
    python.start("/usr/bin/python3", QStringList{"-c", kNumpyScript, csv} + windows);
    EXPECT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// What the panel shows, in numpy's line form.
QString panelFigures(const StatisticsPanel& panel)
{
    QStringList parts;
    for (int r = 0; r < StatisticsPanel::ROW_COUNT; ++r) parts << panel.valueText(Row(r));
    QString counts = panel.countText();
    counts.remove("有效点数: ").replace(" / ", " ");
    return parts.join(' ') + ' ' + counts;
}

std::unique_ptr<WaveformWidget> viewWith(const QMap<QString, Channel>& channels)
{
    auto view = std::make_unique<WaveformWidget>(false);
    for (auto it = channels.constBegin(); it != channels.constEnd(); ++it) {
        view->addWaveform(it.key(), QString(), Qt::red);
        view->setWaveformData(it.key(), it->times, it->values);
    }
    return view;
}

TEST(StatisticsPanel, FiguresMatchNumpyWithAndWithoutTheService)
{
    const Channel signal = makeSignal();
    const QStringList expected = numpyFigures(signal, {"1:0", "100:250", "1000:1200.25"});
    ASSERT_EQ(expected.size(), 3);
    EXPECT_TRUE(expected[0].endsWith(" 3000")) << "the whole channel";
    auto view = viewWith({{"sig", signal}});
    LocalAnalysisService service;
    for (IAnalysisService* used : {static_cast<IAnalysisService*>(&service), static_cast<IAnalysisService*>(nullptr)}) {
        SCOPED_TRACE(used ? "with the service" : "without a service");
        StatisticsPanel panel(view.get());
        panel.setAnalysisService(used);
        panel.show();
        ASSERT_EQ(panel.currentChannel(), "sig");
        // Rulers reported backwards: the range is sorted and shown.
        panel.updateRulerRange(250.0, 100.0);
        EXPECT_EQ(panel.rangeText(), "[X1=100.0, X2=250.0]");
        EXPECT_EQ(panelFigures(panel), expected[1]);
        panel.updateRulerRange(1200.25, 1000);
        EXPECT_EQ(panelFigures(panel), expected[2]);
        QTest::mouseClick(panel.allButton(), Qt::LeftButton);
        ASSERT_FALSE(panel.rangeMode());
        EXPECT_EQ(panelFigures(panel), expected[0]);
    }
}

TEST(StatisticsPanel, EdgeCases)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto view = viewWith({{"a", {{0, 10, 20}, {1, nan, 3}}}, {"b", {{0, 10}, {-2, -2}}}});
    LocalAnalysisService service;
    for (IAnalysisService* used : {static_cast<IAnalysisService*>(&service), static_cast<IAnalysisService*>(nullptr)}) {
        SCOPED_TRACE(used ? "with the service" : "without a service");
        StatisticsPanel panel(view.get());
        panel.setAnalysisService(used);
        // Before any ruler report the range is [0, 0]: the samples at 0.
        panel.recalculate();
        EXPECT_EQ(panelFigures(panel), "1.0000 1.0000 1.0000 1.0000 0.0000 0.0000 1 1");
        // A range without samples, and one with only a NaN.
        panel.updateRulerRange(30, 40);
        EXPECT_EQ(panelFigures(panel), "-- -- -- -- -- -- 0 0");
        panel.updateRulerRange(5, 15);
        EXPECT_EQ(panelFigures(panel), "-- -- -- -- -- -- 0 1");
        panel.updateRulerRange(0, 20);
        EXPECT_EQ(panelFigures(panel), "2.2361 3.0000 1.0000 2.0000 1.4142 2.0000 2 3");
        // A single finite sample: no spread, RMS its magnitude.
        panel.channelComboBox()->setCurrentText("b");
        panel.updateRulerRange(-1, 5);
        EXPECT_EQ(panelFigures(panel), "2.0000 -2.0000 -2.0000 -2.0000 0.0000 0.0000 1 1");
    }
    // No channel at all.
    WaveformWidget empty(false);
    StatisticsPanel none(&empty);
    EXPECT_EQ(none.channelComboBox()->count(), 0);
    EXPECT_EQ(panelFigures(none), "-- -- -- -- -- -- 0 0");
}

TEST(StatisticsPanel, ModesAndChannelRefresh)
{
    auto view = viewWith({{"b", {{0, 100, 200}, {1, 2, 3}}}, {"c", {{0, 100, 200}, {5, 5, 5}}}});
    StatisticsPanel panel(view.get());
    panel.show();
    EXPECT_EQ(panel.currentChannel(), "b");
    QTest::mouseClick(panel.allButton(), Qt::LeftButton);
    EXPECT_EQ(panel.valueText(Row::RowMax), "3.0000");
    // Ruler reports in "全量" update the label only.
    const int before = panel.calculationCount();
    panel.updateRulerRange(150, 50);
    EXPECT_EQ(panel.rangeText(), "[X1=50.0, X2=150.0]");
    EXPECT_EQ(panel.calculationCount(), before);
    EXPECT_EQ(panel.valueText(Row::RowMax), "3.0000");
    // "选段" works with the last reported range.
    QTest::mouseClick(panel.rangeButton(), Qt::LeftButton);
    EXPECT_EQ(panel.valueText(Row::RowMax), "2.0000");

    // A refresh keeps a channel that is still there, else takes the first by name.
    panel.channelComboBox()->setCurrentText("c");
    view->addWaveform("a", QString(), Qt::blue);
    view->setWaveformData("a", {0, 100}, {9, 9});
    panel.refreshChannelList();
    EXPECT_EQ(panel.channelComboBox()->count(), 3);
    EXPECT_EQ(panel.currentChannel(), "c");
    view->removeWaveform("c");
    panel.refreshChannelList();
    EXPECT_EQ(panel.currentChannel(), "a");
    EXPECT_EQ(panel.valueText(Row::RowMean), "9.0000");
}

TEST(StatisticsPanel, OneRulerMoveIsWorkedOutOnce)
{
    auto view = viewWith({{"a", {{0, 10, 20, 30}, {1, 2, 3, 4}}}, {"b", {{0, 10}, {0, 0}}}});
    StatisticsPanel panel(view.get());
    panel.updateRulerRange(0, 40);
    const int first = panel.calculationCount();
    // The view reports a move once per curve.
    for (int curve = 0; curve < 16; ++curve) panel.updateRulerRange(0, 40);
    EXPECT_EQ(panel.calculationCount(), first);
    // New samples with the same rulers are worked out again: it would be seen.
    view->updateWaveformData("a", view->baseTimeMs() + 35, 100);
    ASSERT_EQ(view->channelSamples("a")->size(), 5);
    panel.updateRulerRange(0, 40);
    EXPECT_EQ(panel.calculationCount(), first + 1);
    EXPECT_EQ(panel.valueText(Row::RowMax), "100.0000");
    panel.updateRulerRange(0, 10);
    EXPECT_EQ(panel.calculationCount(), first + 2);
}

} // namespace
