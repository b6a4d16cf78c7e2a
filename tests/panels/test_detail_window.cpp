// The detail window on the offscreen platform: the nearest-sample rule, the
// ranges it fills in, the crosshair and its tooltip as tables of cases, the
// lock, clearing, and arrays of unequal length kept at their common length
// (run under AddressSanitizer: no read past either array).
#include "TestSupport.h"
#include "panels/DetailWindow.h"
#include "plot/TKelPlotView.h"
#include "waveform/WaveformTooltip.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using Series = QMap<QString, QVector<double>>;

std::unique_ptr<DetailWindow> shownWindow()
{
    auto w = std::make_unique<DetailWindow>();
    w->resize(800, 400);
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    return w;
}

void send(DetailWindow& w, QEvent::Type type, const QPointF& pos, Qt::MouseButton button = Qt::NoButton)
{
    QWidget* target = w.plotView()->eventTargetWidget();
    QMouseEvent event(type, pos, target->mapToGlobal(pos.toPoint()), button,
                      type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::MouseButtons(),
                      Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// Moves the mouse to plot x (at the plot's vertical middle).
void hover(DetailWindow& w, double x)
{
    TKelPlotView* plot = w.plotView();
    const double yMid = (plot->yRange(0).lower + plot->yRange(0).upper) / 2;
    send(w, QEvent::MouseMove, QPointF(plot->xToPixel(x), plot->yToPixel(yMid, 0)));
}

TEST(DetailWindow, NearestSample)
{
    const QVector<double> times = {0, 10, 20, 30};
    const struct {
        double t;
        int index;
    } cases[] = {{-5, 0}, {0, 0}, {4.9, 0}, {5, 1}, {5.1, 1}, {14, 1}, {15, 2}, {29, 3}, {30, 3}, {99, 3}};
    for (const auto& c : cases) EXPECT_EQ(DetailWindow::nearestSampleIndex(times, c.t), c.index) << c.t;
    EXPECT_EQ(DetailWindow::nearestSampleIndex({7}, -100), 0);
    EXPECT_EQ(DetailWindow::nearestSampleIndex({7}, 100), 0);
}

TEST(DetailWindow, RangesItFillsIn)
{
    struct Case {
        Series times, values;
        double yMin, yMax;
        TKelPlotRange x, y;
        const char* label;
    };
    const Case cases[] = {
        // No channel with samples: the clicked time ± 250 ms and the given y window.
        {{}, {}, -3, 3, {250, 750}, {-3, 3}, "相对时间范围: 250.000ms - 750.000ms"},
        {{{"a", {}}}, {{"a", {}}}, -1, 1, {250, 750}, {-1, 1}, "相对时间范围: 250.000ms - 750.000ms"},
        // One sample: at least 1 ms of pad; a flat small value ± 0.05.
        {{{"a", {100}}}, {{"a", {2}}}, 0, 0, {99, 101}, {1.95, 2.05}, "相对时间范围: 99.000ms - 101.000ms"},
        // A flat large value: ± 0.5 %.
        {{{"a", {100}}}, {{"a", {-400}}}, 0, 0, {99, 101}, {-402, -398}, nullptr},
        // Two channels: 5 % of the spans.
        {{{"a", {0, 100}}, {"b", {50, 200}}}, {{"a", {1, 3}}, {"b", {5, -5}}}, 0, 0, {-10, 210}, {-5.5, 5.5},
         "相对时间范围: -10.000ms - 210.000ms"},
    };
    for (const Case& c : cases) {
        DetailWindow w;
        w.setDetailData(c.times, c.values, {}, 500, 0, 0, c.yMin, c.yMax, 1000);
        double x1, x2, y1, y2;
        w.getCurrentViewRange(x1, x2, y1, y2);
        EXPECT_NEAR(x1, c.x.lower, 1e-9);
        EXPECT_NEAR(x2, c.x.upper, 1e-9);
        EXPECT_NEAR(y1, c.y.lower, 1e-9);
        EXPECT_NEAR(y2, c.y.upper, 1e-9);
        if (c.label) EXPECT_EQ(w.rangeText(), c.label);
    }
}

TEST(DetailWindow, ContentBaseTimeAndClearing)
{
    DetailWindow w;
    EXPECT_EQ(w.rangeText(), "时间范围: 0.000s - 1.000s");
    w.setDetailData({{"a", {5, 6}}, {"b", {3, 4}}, {"c", {1}}}, {{"a", {1, 2}}, {"b", {3, 4}}},
                    {{"a", QColor(Qt::red)}}, 0, 0, 0, 0, 1, 0);
    EXPECT_EQ(w.getTimeData().keys(), (QStringList{"a", "b"})) << "a channel without values is left out";
    EXPECT_EQ(w.getColorMap().value("b"), QColor(Qt::blue)) << "no colour: blue";
    EXPECT_DOUBLE_EQ(w.baseTime(), 1) << "base time 0: the earliest first time";
    EXPECT_EQ(w.plotView()->curveNames(), (QStringList{"a", "b"}));
    // A second call with fewer channels replaces everything.
    w.setDetailData({{"b", {3}}}, {{"b", {9}}}, {}, 0, 0, 0, 0, 1, 1700000000000LL);
    EXPECT_EQ(w.plotView()->curveNames(), QStringList{"b"});
    EXPECT_EQ(w.getColorMap().keys(), QStringList{"b"});
    EXPECT_DOUBLE_EQ(w.baseTime(), 1700000000000.0);
    w.clearDetailData();
    EXPECT_TRUE(w.getTimeData().isEmpty());
    EXPECT_TRUE(w.plotView()->curveNames().isEmpty());
    EXPECT_DOUBLE_EQ(w.baseTime(), 0);
    EXPECT_EQ(w.rangeText(), "相对时间范围: --");
    QSignalSpy closing(&w, &DetailWindow::closeRequested);
    QTest::mouseClick(w.closeButton(), Qt::LeftButton);
    EXPECT_EQ(closing.count(), 1);
}

TEST(DetailWindow, UnequalArraysKeepTheirCommonLength)
{
    auto w = shownWindow();
    QVector<double> times, shortValues, longValues;
    for (int i = 0; i < 1000; ++i) times.append(i);
    for (int i = 0; i < 10; ++i) shortValues.append(i * 2.0);
    for (int i = 0; i < 20; ++i) longValues.append(-i);
    w->setDetailData({{"a", times}, {"b", times.mid(0, 5)}}, {{"a", shortValues}, {"b", longValues}}, {}, 0, 0, 0,
                     0, 1, 1);
    EXPECT_EQ(w->getTimeData().value("a").size(), 10);
    EXPECT_EQ(w->getValueData().value("a").size(), 10);
    EXPECT_EQ(w->getTimeData().value("b").size(), 5);
    EXPECT_EQ(w->getValueData().value("b").size(), 5);
    // Hovering anywhere reads only samples both arrays hold.
    for (double x : {-1.0, 4.0, 9.0, 9.4}) hover(*w, x);
    EXPECT_TRUE(w->isCrosshairVisible());
    EXPECT_LE(w->crosshairPosition().x(), 9.0);
}

TEST(DetailWindow, CrosshairAndTooltip)
{
    auto w = shownWindow();
    // "a" every 25 ms far off in value, "b" every 10 ms, "c" without a colour.
    const Series times = {{"a", {0, 25, 50}}, {"b", {0, 10, 20, 30, 40}}, {"c", {0, 40}}};
    const Series values = {{"a", {100, 200, 300}}, {"b", {1, 2, 3, 4, 5}}, {"c", {2.5, 2.5}}};
    w->setDetailData(times, values, {{"a", QColor("#00ff00")}, {"b", QColor("#ff0000")}}, 0, 0, 0, 0, 1, 1000);
    TKelPlotView* plot = w->plotView();
    plot->setXRange({0, 50});
    plot->setYRange({0, 10}, 0);
    // Red, and the blue of a channel without a colour, as they read on the readout's box.
    const QString b = "<span style='color: " + WaveformTooltip::rowColor(QColor("#ff0000")).name() + "'>b: %1</span>";
    const QString c = "<span style='color: " + WaveformTooltip::rowColor(QColor("#0000ff")).name() + "'>c: 2.5000</span>";
    struct Case {
        double mouseX;
        bool shown;
        double at; // the crosshair's time
        double value;
        QString rows; // the tooltip's rows
    };
    // "a" comes first by name but lies outside the y range: passed over. The
    // reach of a row is 1/50 of the visible 50 ms: 1 ms.
    const Case cases[] = {
        {11, true, 10, 2, b.arg("2.0000")},
        {16, true, 20, 3, b.arg("3.0000")},
        {24, true, 20, 3, b.arg("3.0000")},
        {39.5, true, 40, 5, b.arg("5.0000") + "<br>" + c},
        {49, true, 40, 5, b.arg("5.0000") + "<br>" + c}, // after the last sample of "b"
        {60, false, 0, 0, QString()},                   // outside the x range
    };
    for (const Case& k : cases) {
        hover(*w, k.mouseX);
        EXPECT_EQ(w->isCrosshairVisible(), k.shown) << k.mouseX;
        EXPECT_EQ(w->tooltip()->isVisible(), k.shown) << k.mouseX;
        if (!k.shown) continue;
        EXPECT_DOUBLE_EQ(w->crosshairPosition().x(), k.at) << k.mouseX;
        EXPECT_DOUBLE_EQ(w->crosshairPosition().y(), k.value) << k.mouseX;
        EXPECT_EQ(w->tooltip()->rowsText(), k.rows) << k.mouseX;
        EXPECT_TRUE(w->tooltip()->timeText().startsWith(QString("相对时间: %1 ms").arg(k.at, 0, 'f', 2)))
            << w->tooltip()->timeText().toStdString();
    }
    // The absolute time is the base time plus the relative one.
    hover(*w, 11);
    EXPECT_TRUE(w->tooltip()->timeText().endsWith(QDateTime::fromMSecsSinceEpoch(1010).toString("yyyy-MM-dd hh:mm:ss.zzz")));
    // No channel in the y range: hidden.
    plot->setYRange({50, 60}, 0);
    hover(*w, 20);
    EXPECT_FALSE(w->isCrosshairVisible());
}

TEST(DetailWindow, LeftClickLocks)
{
    auto w = shownWindow();
    w->setDetailData({{"a", {0, 10, 20}}}, {{"a", {1, 2, 3}}}, {}, 0, 0, 0, 0, 1, 1);
    TKelPlotView* plot = w->plotView();
    plot->setXRange({0, 20});
    plot->setYRange({0, 4}, 0);
    hover(*w, 10);
    ASSERT_DOUBLE_EQ(w->crosshairPosition().x(), 10);
    const QPointF somewhere(plot->xToPixel(10), plot->yToPixel(2, 0));
    send(*w, QEvent::MouseButtonPress, somewhere, Qt::LeftButton);
    send(*w, QEvent::MouseButtonRelease, somewhere, Qt::LeftButton);
    EXPECT_TRUE(w->isLocked());
    hover(*w, 20);
    EXPECT_DOUBLE_EQ(w->crosshairPosition().x(), 10) << "locked: the crosshair stays";
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(plot->eventTargetWidget(), &leave);
    EXPECT_TRUE(w->isCrosshairVisible());
    // A right click does not unlock; the next left click does, and the crosshair follows again.
    send(*w, QEvent::MouseButtonPress, somewhere, Qt::RightButton);
    EXPECT_TRUE(w->isLocked());
    send(*w, QEvent::MouseButtonPress, somewhere, Qt::LeftButton);
    send(*w, QEvent::MouseButtonRelease, somewhere, Qt::LeftButton);
    EXPECT_FALSE(w->isLocked());
    hover(*w, 20);
    EXPECT_DOUBLE_EQ(w->crosshairPosition().x(), 20);
    QCoreApplication::sendEvent(plot->eventTargetWidget(), &leave);
    EXPECT_FALSE(w->isCrosshairVisible());
}

} // namespace
