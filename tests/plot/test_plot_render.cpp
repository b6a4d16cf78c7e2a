// Rendering offscreen, probed pixel by pixel: curves on every drawing path,
// gaps, grid, legend, items, colour map, images and a PDF print, and the
// coalesced repaint.
#include "PlotTestSupport.h"
#include "TestSupport.h"
#include "plot/TKelWaveCurve.h"

#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using plottest::LogLines;
using plottest::makePlot;
using plottest::anyInked;
using plottest::inked;
using plottest::near;
using plottest::rowsWith;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();
const QColor RED(255, 0, 0);
const QColor GRID(200, 200, 200);

// 800 x 600 with the plot rectangle (56, 8, 732, 560) and ranges {0, 10}.
std::unique_ptr<TKelWavePlot> tenByTen()
{
    auto plot = makePlot(800, 600);
    plot->setXRange({0, 10});
    plot->setYRange({0, 10}, 0);
    return plot;
}

TKelPlotCurve* redCurve(TKelWavePlot* plot, const QString& name, double width = 1.0)
{
    TKelPlotCurve* curve = plot->addCurve(name, 0);
    curve->setPen(QPen(RED, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    return curve;
}

// Rows with curve colour over every column of the plot rectangle.
QList<int> redRowsInPlot(const QImage& image, int x0 = 57, int x1 = 787)
{
    QList<int> rows;
    for (int x = x0; x <= x1; ++x)
        rows += rowsWith(image, x, RED, 8, 568);
    std::sort(rows.begin(), rows.end());
    return rows;
}

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

TEST(TKelWavePlotRender, PointByPointCurveReachesItsMinimumAndMaximumPixels)
{
    auto plot = tenByTen();
    redCurve(plot.get(), "tri")->setData({0, 5, 10}, {2, 8, 2});
    const QList<int> rows = redRowsInPlot(plot->toImage(800, 600, 1));
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_NEAR(rows.first(), plot->yToPixel(8, 0), 2); // 120
    EXPECT_NEAR(rows.last(), plot->yToPixel(2, 0), 2);  // 456
}

TEST(TKelWavePlotRender, LevelOfDetailKeepsOneSampleSpikesOfAMillionPoints)
{
    auto plot = makePlot(800, 600);
    const int n = 1000000;
    QVector<double> x(n), y(n, 0.0);
    for (int i = 0; i < n; ++i)
        x[i] = i;
    y[500000] = 9;
    y[700001] = -9;
    TKelPlotCurve* curve = redCurve(plot.get(), "big");
    curve->setData(x, y);
    curve->setAdaptiveSampling(true);
    plot->setXRange({0, n - 1.0});
    plot->setYRange({-10, 10}, 0);
    const QImage image = plot->toImage(800, 600, 1);
    for (int spike : {500000, 700001}) {
        const int px = int(plot->xToPixel(spike));
        const int py = int(plot->yToPixel(y[spike], 0));
        EXPECT_TRUE(anyInked(image, QRect(px - 2, py - 2, 5, 5), RED)) << spike;
    }
    // The flat zero line is drawn across the plot, and nothing between it
    // and the spikes' tips elsewhere.
    EXPECT_FALSE(rowsWith(image, 200, RED, 8, 568).isEmpty());
    EXPECT_TRUE(rowsWith(image, 200, RED, 8, int(plot->yToPixel(1, 0))).isEmpty());
    auto* wave = static_cast<TKelWaveCurve*>(curve);
    EXPECT_FALSE(wave->lodLevels().isEmpty()); // drawn through the levels
    EXPECT_GT(plot->renderCacheBytes(), 0);

    // A repaint of the same range reuses the memo; new data do not.
    const quint64 builds = wave->columnCacheBuilds();
    plot->toImage(800, 600, 1);
    EXPECT_EQ(wave->columnCacheBuilds(), builds);
    curve->addData(n, 0);
    plot->toImage(800, 600, 1);
    EXPECT_EQ(wave->columnCacheBuilds(), builds + 1);
}

TEST(TKelWavePlotRender, LineStylesMarkersAndSegmentsBeyondTheSamples)
{
    auto plot = tenByTen();
    TKelPlotCurve* curve = redCurve(plot.get(), "s");
    curve->setData({0, 5, 10}, {2, 8, 2});
    const int atQuarter = int(plot->xToPixel(2.5));
    const double low = plot->yToPixel(2, 0), middle = plot->yToPixel(5, 0), high = plot->yToPixel(8, 0);

    curve->setLineStyle(EKelLineStyle::StepLeft); // level of the left sample, then vertical
    QList<int> rows = rowsWith(plot->toImage(800, 600, 1), atQuarter, RED, 8, 568);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_NEAR(rows.first(), low, 2);
    EXPECT_NEAR(rows.last(), low, 2);

    curve->setLineStyle(EKelLineStyle::StepRight); // vertical first, then the right sample's level
    rows = rowsWith(plot->toImage(800, 600, 1), atQuarter, RED, 8, 568);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_NEAR(rows.first(), high, 2);

    curve->setLineStyle(EKelLineStyle::Line);
    rows = rowsWith(plot->toImage(800, 600, 1), atQuarter, RED, 8, 568);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_NEAR(rows.first(), middle, 2);

    curve->setLineStyle(EKelLineStyle::None); // markers only
    curve->setScatterStyle(EKelScatterStyle::Circle);
    QImage image = plot->toImage(800, 600, 1);
    EXPECT_TRUE(rowsWith(image, atQuarter, RED, 8, 568).isEmpty());
    EXPECT_TRUE(anyInked(image, QRect(int(plot->xToPixel(5)) - 2, int(high) - 2, 5, 5), RED));

    // Zoomed in between two samples, the segment joining them still crosses the plot.
    curve->setLineStyle(EKelLineStyle::Line);
    curve->setScatterStyle(EKelScatterStyle::None);
    plot->setXRange({6, 9});
    image = plot->toImage(800, 600, 1);
    rows = rowsWith(image, 400, RED, 8, 568);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_NEAR(rows.first(), plot->yToPixel(8 - 6 * (plot->pixelToX(400) - 5) / 5, 0), 2);
}

TEST(TKelWavePlotRender, NaNSamplesAreGapsAndInfinitiesReachTheEdge)
{
    auto plot = tenByTen();
    QVector<double> x, y;
    for (int i = 0; i <= 100; ++i) {
        x.append(i * 0.1);
        y.append(i >= 40 && i <= 60 ? NaN : 5.0);
    }
    TKelPlotCurve* curve = redCurve(plot.get(), "gap");
    curve->setData(x, y);
    QImage image = plot->toImage(800, 600, 1);
    EXPECT_FALSE(rowsWith(image, int(plot->xToPixel(2)), RED, 8, 568).isEmpty());
    EXPECT_TRUE(redRowsInPlot(image, int(plot->xToPixel(4.1)), int(plot->xToPixel(5.9))).isEmpty());
    EXPECT_FALSE(rowsWith(image, int(plot->xToPixel(8)), RED, 8, 568).isEmpty());

    // The same through the decimated path (more samples than columns).
    QVector<double> manyX, manyY;
    for (int i = 0; i < 20000; ++i) {
        manyX.append(i * 0.0005);
        manyY.append(i >= 8000 && i < 12000 ? NaN : 5.0);
    }
    curve->setData(manyX, manyY);
    curve->setAdaptiveSampling(true);
    image = plot->toImage(800, 600, 1);
    EXPECT_TRUE(redRowsInPlot(image, int(plot->xToPixel(4.1)), int(plot->xToPixel(5.9))).isEmpty());
    EXPECT_FALSE(rowsWith(image, int(plot->xToPixel(3)), RED, 8, 568).isEmpty());

    // An infinite sample is a gap on the point-by-point path, and reaches the
    // edge as a bar of its own column on the decimated path.
    curve->setAdaptiveSampling(false);
    curve->setData({0, 4, 5, 6, 10}, {1, 1, INF, 1, 1});
    image = plot->toImage(800, 600, 1);
    EXPECT_FALSE(rowsWith(image, int(plot->xToPixel(2)), RED, 8, 568).isEmpty());
    EXPECT_TRUE(redRowsInPlot(image, int(plot->xToPixel(4.1)), int(plot->xToPixel(5.9))).isEmpty());
    manyY.fill(1.0);
    manyY[10000] = INF; // at x = 5
    curve->setData(manyX, manyY);
    curve->setAdaptiveSampling(true);
    image = plot->toImage(800, 600, 1);
    const QList<int> rows = redRowsInPlot(image, int(plot->xToPixel(5)) - 1, int(plot->xToPixel(5)) + 1);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_LE(rows.first(), 10);
}

TEST(TKelWavePlotRender, SelectedCurveIsDrawnWider)
{
    auto plot = tenByTen();
    TKelPlotCurve* curve = redCurve(plot.get(), "sel", 2.0);
    curve->setData({0, 10}, {5, 5});
    const int plain = rowsWith(plot->toImage(800, 600, 1), 400, RED, 8, 568, 0.1).size();
    curve->setSelected(true); // 1.5 x 2 + 0.5 = 3.5 pixels
    const int selected = rowsWith(plot->toImage(800, 600, 1), 400, RED, 8, 568, 0.1).size();
    EXPECT_GE(plain, 2);
    EXPECT_GE(selected, plain + 1);
    EXPECT_LE(selected, 5);
    curve->setSelectedPen(QPen(Qt::blue, 1));
    EXPECT_FALSE(rowsWith(plot->toImage(800, 600, 1), 400, QColor(Qt::blue), 8, 568).isEmpty());
}

TEST(TKelWavePlotRender, GridLinesSitOnTheTicks)
{
    auto plot = tenByTen();
    const QImage image = plot->toImage(800, 600, 1);
    auto gridNear = [&](double px, int row) { return anyInked(image, QRect(int(px) - 1, row, 3, 1), GRID, 0.5); };
    for (int k = 1; k < 10; ++k) // x ticks on a step of 1
        EXPECT_TRUE(gridNear(plot->xToPixel(k), 300)) << k;
    EXPECT_FALSE(gridNear(plot->xToPixel(3.5), 300));
    for (int k = 2; k < 10; k += 2) { // y ticks of axis 0 on a step of 2
        const int row = int(plot->yToPixel(k, 0));
        EXPECT_TRUE(anyInked(image, QRect(300, row - 1, 1, 3), GRID, 0.5)) << k;
    }
    EXPECT_FALSE(anyInked(image, QRect(300, int(plot->yToPixel(3, 0)), 1, 1), GRID, 0.5));
    // Tick labels in black left of the plot, beside the y ticks.
    EXPECT_TRUE(anyInked(image, QRect(20, int(plot->yToPixel(4, 0)) - 6, 30, 12), Qt::black, 0.5));
}

TEST(TKelWavePlotRender, LegendListsTheCurvesTopRight)
{
    auto plot = tenByTen();
    plot->setGridPen(QPen(Qt::white)); // nothing else blue-ish in that corner
    TKelPlotCurve* curve = plot->addCurve(QStringLiteral("Ia"), 0);
    curve->setPen(QPen(Qt::blue, 2));
    plot->addCurve(QStringLiteral("Ib_with_a_longer_name"), 0)->setVisible(false);
    const QRect corner(500, 8, 288, 60);
    EXPECT_FALSE(anyInked(plot->toImage(800, 600, 1), corner, Qt::blue));
    plot->setLegendVisible(true);
    const QImage image = plot->toImage(800, 600, 1);
    EXPECT_TRUE(anyInked(image, corner, Qt::blue));
    // The box outline 4 pixels inside the plot's top-right corner (788, 8).
    EXPECT_TRUE(anyInked(image, QRect(783, 11, 3, 3), GRID, 0.4));
    EXPECT_FALSE(anyInked(image, QRect(786, 9, 2, 2), GRID, 0.4));

    // A mark drawn as a curve (an exceedance highlight) is no legend entry;
    // named there, its red sample line would be in the corner.
    TKelPlotCurve* mark = plot->addCurve(QStringLiteral("highlight_Ia_0"), 0);
    mark->setPen(QPen(Qt::red, 2.5));
    EXPECT_TRUE(anyInked(plot->toImage(800, 600, 1), corner, Qt::red));
    mark->setShownInLegend(false);
    EXPECT_FALSE(anyInked(plot->toImage(800, 600, 1), corner, Qt::red));
    EXPECT_TRUE(anyInked(plot->toImage(800, 600, 1), corner, Qt::blue));
}

// A legend names each curve whole when its box holds the name: short names
// (a CSV file's "iq", "id", whose advance ends a fraction into a pixel),
// the widest name the box was sized for, names in several scripts, at the
// screen's resolution and in a print's. Only a name wider than the plot's
// room is elided, in the middle.
TEST(TKelWavePlotRender, LegendNamesAreWholeWhereTheBoxHoldsThem)
{
    const struct {
        const char* what;
        QStringList names;
        int width;
        double scale;
    } cases[] = {
        {"short CSV names", {"iq", "id", "u", "i"}, 800, 1},
        {"short names with units", {"u[V]", "i [A]", "ω"}, 800, 1},
        {"the widest name among short ones", {"ui", "Ia"}, 800, 1},
        {"a long widest name", {"Ia", "Speed_rpm", "g_motor.theta_electrical"}, 800, 1},
        {"Chinese names", {"电压", "母线电流_采样值"}, 800, 1},
        {"printed at twice the resolution", {"iq", "id", "Speed_rpm"}, 800, 2},
    };
    // Hinted and unhinted: an unhinted font advances by fractions of a
    // pixel, as on most desktops.
    for (const QFont::HintingPreference hinting : {QFont::PreferDefaultHinting, QFont::PreferNoHinting})
        for (const auto& c : cases) {
            auto plot = tenByTen();
            QFont font = plot->font();
            font.setHintingPreference(hinting);
            plot->setFont(font);
            plot->setLegendVisible(true);
            for (const QString& name : c.names) plot->addCurve(name, 0)->setData({0, 10}, {1, 2});
            plot->toImage(c.width, 600, c.scale);
            EXPECT_EQ(plot->legendTexts(), c.names) << c.what << (hinting == QFont::PreferNoHinting ? ", unhinted" : "");
        }
    // Wider than the plot: elided in the middle, both ends kept.
    auto narrow = makePlot(160, 200);
    narrow->setLegendVisible(true);
    const QString longName = QStringLiteral("Motor_A_phase_current_measured_by_the_shunt");
    narrow->addCurve(longName, 0)->setData({0, 10}, {1, 2});
    narrow->toImage(160, 200, 1);
    ASSERT_EQ(narrow->legendTexts().size(), 1);
    const QString drawn = narrow->legendTexts().first();
    EXPECT_NE(drawn, longName);
    EXPECT_TRUE(drawn.startsWith("Mot") && drawn.endsWith("unt") && drawn.contains(QChar(0x2026))) << qPrintable(drawn);
}

// A legend of more curves than the plot's height holds stays inside the
// plot: it continues in a further column, and when the width is used up too
// a last row counts the rest. Curves without samples: their colour is inked
// by the legend only.
TEST(TKelWavePlotRender, ALegendLongerThanThePlotIsHeightWrapsIntoColumns)
{
    const struct {
        int width;
        int curves;
        bool allShown;
    } cases[] = {{800, 12, true}, {800, 4, true}, {150, 24, false}};
    for (const auto& c : cases) {
        auto plot = makePlot(c.width, 110);
        plot->setXRange({0, 10});
        plot->setYRange({0, 10}, 0);
        plot->setGridPen(QPen(Qt::white));
        plot->setLegendVisible(true);
        QList<QColor> colours;
        for (int i = 0; i < c.curves; ++i) {
            colours << QColor::fromHsv(i * 359 / c.curves, 255, 255);
            plot->addCurve(QStringLiteral("g_motor.channel_%1").arg(i), 0)->setPen(QPen(colours.last(), 2));
        }
        const QImage image = plot->toImage(c.width, 110, 1);
        const QRect inside = plot->plotRect().toRect();
        const QRect below(0, inside.bottom() + 1, c.width, 110 - inside.bottom() - 1);
        const auto drawnIn = [&image](const QRect& area, const QColor& colour) {
            for (int y = std::max(area.top(), 0); y <= std::min(area.bottom(), image.height() - 1); ++y)
                for (int x = std::max(area.left(), 0); x <= std::min(area.right(), image.width() - 1); ++x)
                    if (near(image.pixel(x, y), colour, 40)) return true;
            return false;
        };
        int seen = 0;
        for (const QColor& colour : colours) {
            EXPECT_FALSE(drawnIn(below, colour)) << c.width << " " << qPrintable(colour.name());
            seen += drawnIn(inside, colour) ? 1 : 0;
        }
        if (c.allShown)
            EXPECT_EQ(seen, c.curves) << c.width;
        else
            EXPECT_GT(seen, 0) << c.width;
    }
}

TEST(TKelWavePlotRender, ItemsAreDrawnWhereTheirCoordinatesSay)
{
    auto plot = tenByTen();
    plot->setGridPen(QPen(Qt::white));
    TKelPlotItem* rect = plot->addItem(EKelItemType::Rect);
    rect->setRect(QRectF(2, 5, 3, -3)); // negative height: normalised
    rect->setPen(Qt::darkGreen, 1, Qt::SolidLine);
    rect->setBrush(Qt::green);
    TKelPlotItem* line = plot->addItem(EKelItemType::Line);
    line->setPosition(0.5, EKelCoordType::AxisRatio, 0, EKelCoordType::Plot);
    line->setPen(Qt::magenta, 1, Qt::SolidLine);
    TKelPlotItem* arrow = plot->addItem(EKelItemType::Arrow);
    arrow->setPosition(7, EKelCoordType::Plot, 9, EKelCoordType::Plot);
    arrow->setEndPoint(9, EKelCoordType::Plot, 7, EKelCoordType::Plot);
    arrow->setPen(Qt::blue, 1, Qt::SolidLine);
    arrow->setBrush(Qt::blue);
    TKelPlotItem* hidden = plot->addItem(EKelItemType::Line);
    hidden->setPosition(0, EKelCoordType::Plot, 1, EKelCoordType::Plot);
    hidden->setOrientation(EKelItemOrientation::Horizontal);
    hidden->setPen(Qt::cyan, 3, Qt::SolidLine);
    hidden->setVisible(false);

    const QImage image = plot->toImage(800, 600, 1);
    EXPECT_TRUE(near(image.pixel(int(plot->xToPixel(3.5)), int(plot->yToPixel(3.5, 0))), QColor(Qt::green), 10));
    EXPECT_FALSE(near(image.pixel(int(plot->xToPixel(5.5)), int(plot->yToPixel(3.5, 0))), QColor(Qt::green), 10));
    const int middle = 56 + 366; // the middle of the plot rectangle, top to bottom
    EXPECT_FALSE(rowsWith(image, middle, QColor(Qt::magenta), 10, 20).isEmpty());
    EXPECT_FALSE(rowsWith(image, middle, QColor(Qt::magenta), 555, 566).isEmpty());
    // The arrow head fills a few pixels right at its end point.
    const QPoint tip(int(plot->xToPixel(9)), int(plot->yToPixel(7, 0)));
    int headPixels = 0;
    for (int y = tip.y() - 8; y <= tip.y() + 2; ++y)
        for (int x = tip.x() - 8; x <= tip.x() + 2; ++x)
            headPixels += inked(image.pixel(x, y), QColor(Qt::blue), 0.6) ? 1 : 0;
    EXPECT_GE(headPixels, 12);
    EXPECT_TRUE(rowsWith(image, 300, QColor(Qt::cyan), 8, 568).isEmpty());

    // After setEndPoint a line is a segment: the middle column is clear far from it.
    line->setEndPoint(0.5, EKelCoordType::AxisRatio, 5, EKelCoordType::Plot);
    EXPECT_TRUE(rowsWith(plot->toImage(800, 600, 1), middle, QColor(Qt::magenta), 10, 20).isEmpty());
}

TEST(TKelWavePlotRender, ColourMapCellsAndScaleBar)
{
    auto plot = tenByTen();
    plot->setGridPen(QPen(Qt::white));
    TKelPlotColorMap* map = plot->colorMap();
    map->setGridSize(2, 1);
    map->setXRange({0, 10});
    map->setYRange({0, 10});
    map->setCell(0, 0, 0.0);
    map->setCell(1, 0, 1.0);
    plot->setColorScaleVisible(true);
    plot->setColorScaleLabel(QStringLiteral("增益"));
    plot->layoutPlot({800, 600});
    const QImage image = plot->toImage(800, 600, 1);
    const int row = 300;
    EXPECT_TRUE(near(image.pixel(int(plot->xToPixel(2.5)), row), QColor(0, 0, 100), 10));
    EXPECT_TRUE(near(image.pixel(int(plot->xToPixel(7.5)), row), QColor(100, 0, 0), 10));
    // The bar right of the plot: high values (dark red) on top, low (dark blue) below.
    const int barX = int(plot->plotRect().right()) + 11;
    EXPECT_TRUE(near(image.pixel(barX, int(plot->plotRect().top()) + 3), QColor(100, 0, 0), 40));
    EXPECT_TRUE(near(image.pixel(barX, int(plot->plotRect().bottom()) - 3), QColor(0, 0, 100), 40));

    // The scale's labels read apart however narrow the range is.
    struct Case {
        double lo, hi;
        QStringList labels;
    };
    const Case cases[] = {
        {0, 100, {"0", "25", "50", "75", "100"}},
        {103.81, 103.85, {"103.81", "103.82", "103.83", "103.84", "103.85"}},
        {-0.0125, 0.0125, {"-0.0125", "-0.00625", "0", "0.00625", "0.0125"}},
        {7, 7, {"7", "7", "7", "7", "7"}},
    };
    for (const Case& c : cases) EXPECT_EQ(TKelWavePlot::colorScaleLabels(c.lo, c.hi), c.labels) << c.lo;
}

TEST(TKelWavePlotRender, ImageSizeScaleAndBackground)
{
    auto plot = tenByTen();
    const QImage image = plot->toImage(300, 200, 2);
    EXPECT_EQ(image.size(), QSize(600, 400));
    EXPECT_EQ(image.devicePixelRatio(), 2.0);
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(image.pixel(1, 1), qRgb(255, 255, 255));

    plot->setBackground(QColor(0, 0, 0, 0));
    const QImage clear = plot->toImage(300, 200, 1);
    EXPECT_EQ(qAlpha(clear.pixel(1, 1)), 0);
    plot->setBackground(QColor(10, 20, 30));
    EXPECT_EQ(plot->toImage(0, -5, 4).size(), QSize(1, 1));
    EXPECT_EQ(plot->toImage(40, 30, 4).pixel(0, 0), qRgb(10, 20, 30));

    // The widget's own layout survives an image of another size.
    EXPECT_EQ(plot->plotRect(), QRectF(56, 8, 732, 560));

    LogLines log;
    EXPECT_EQ(plot->toImage(100, 100, NaN).size(), QSize(100, 100));
    EXPECT_TRUE(plot->toImage(100000, 100000, 4).isNull());
    EXPECT_EQ(log.warnings.size(), 2);
}

TEST(TKelWavePlotRender, PrintsToAPdfFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("plot.pdf"));
    auto plot = tenByTen();
    plot->setAxisLabel(EKelAxisId::X, 0, QStringLiteral("Relative time ms"));
    redCurve(plot.get(), "c")->setData({0, 5, 10}, {1, 9, 1});
    // Layout margins and pens are in device pixels, fonts in points: a printer
    // at screen resolution gives the proportions of the screen.
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    // The label is laid out at once: the widget's rectangle leaves it its row.
    EXPECT_EQ(plot->plotRect(), QRectF(56, 8, 732, 544));
    plot->print(&printer);
    EXPECT_EQ(plot->plotRect(), QRectF(56, 8, 732, 544)); // the widget layout stays

    const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
    ASSERT_FALSE(pdfinfo.isEmpty()) << "poppler-utils is in scripts/packages.txt";
    QProcess info;
    info.start(pdfinfo, {path});
    ASSERT_TRUE(info.waitForFinished(30000));
    EXPECT_EQ(info.exitCode(), 0) << info.readAllStandardError().constData();
    const QString text = QString::fromUtf8(info.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\b")))) << text.toStdString();

    QProcess words;
    words.start(QStandardPaths::findExecutable(QStringLiteral("pdftotext")), {path, QStringLiteral("-")});
    ASSERT_TRUE(words.waitForFinished(30000));
    EXPECT_TRUE(QString::fromUtf8(words.readAllStandardOutput()).contains(QStringLiteral("Relative time ms")));

    LogLines log;
    plot->print(nullptr);
    EXPECT_EQ(log.countWarnings(QStringLiteral("[TKelWavePlot] QPrinter 未就绪，print 被忽略")), 1);
    QPrinter nowhere(QPrinter::ScreenResolution);
    nowhere.setOutputFormat(QPrinter::PdfFormat);
    nowhere.setOutputFileName(dir.filePath(QStringLiteral("missing/folder/plot.pdf")));
    plot->print(&nowhere);
    EXPECT_EQ(log.countWarnings(QStringLiteral("print 未完成")), 1);
}

TEST(TKelWavePlotRender, DataChangesRepaintAtMostOnceAFrame)
{
    auto plot = tenByTen();
    PaintCounter counter;
    plot->installEventFilter(&counter);
    plot->show();
    ASSERT_TRUE(testsupport::waitFor([&] { return counter.paints > 0; }));
    ASSERT_TRUE(testsupport::waitFor([&] { return !plot->isReplotPending(); }));
    QCoreApplication::processEvents();
    counter.paints = 0;

    TKelPlotCurve* curve = plot->addCurve(QStringLiteral("live"), 0);
    for (int i = 0; i < 10000; ++i)
        curve->addData(i * 1e-3, std::sin(i * 1e-2));
    EXPECT_TRUE(plot->isReplotPending());
    EXPECT_EQ(counter.paints, 0);
    ASSERT_TRUE(testsupport::waitFor([&] { return counter.paints > 0; }));
    EXPECT_EQ(counter.paints, 1);
    EXPECT_FALSE(plot->isReplotPending()); // nothing more is on its way

    curve->addData(100, 0); // and the next change is seen again
    ASSERT_TRUE(testsupport::waitFor([&] { return counter.paints > 1; }));
    EXPECT_EQ(counter.paints, 2);
}

// A paint shows every change made before it: the coalesced repaint that
// was still on its way for them is not painted again after it.
TEST(TKelWavePlotRender, APaintTakesThePendingRepaintAlong)
{
    auto plot = tenByTen();
    PaintCounter counter;
    plot->installEventFilter(&counter);
    plot->show();
    ASSERT_TRUE(testsupport::waitFor([&] { return counter.paints > 0 && !plot->isReplotPending(); }));
    TKelPlotCurve* curve = plot->addCurve(QStringLiteral("live"), 0);
    curve->addData(1, 1);
    ASSERT_TRUE(plot->isReplotPending());
    counter.paints = 0;
    plot->repaint(); // painted at once, as a tick that replots does
    EXPECT_EQ(counter.paints, 1);
    EXPECT_FALSE(plot->isReplotPending());
    // The next change is painted once: had the first repaint still been on
    // its way, it would have come first and been counted too.
    curve->addData(2, 2);
    ASSERT_TRUE(testsupport::waitFor([&] { return counter.paints > 1; }));
    EXPECT_FALSE(plot->isReplotPending());
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 2);
}

// Many dense curves crossing one another drawn together: every pixel shows
// the curve drawn last of those that reach it, exactly as the curves' own
// pictures laid over one another in their order. Thin curves only (written
// column by column), thin and thick ones (curve by curve), and so many wide
// waves that whole columns are covered before the last curves are reached;
// and so many thin curves on a wide plot that the painting shares the
// columns (and the curves' column extremes) with other threads, chunk by
// chunk.
TEST(TKelWavePlotRender, DenseCurvesTogetherEqualTheirPicturesLaidInOrder)
{
    struct Case {
        const char* name;
        int curves;
        int thickEvery; // every this many-th curve 3 pixels wide; 0: none
        double amplitude; // of curve c: (1 + c % 4) times this
        int width;
        int samples;
    };
    const Case cases[] = {
        {"thin and thick", 12, 5, 1.0, 800, 40000},
        {"thin only", 12, 0, 1.0, 800, 40000},
        {"columns covered whole", 40, 0, 2.0, 800, 40000},
        {"shared with other threads", 100, 0, 1.5, 1800, 4000},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const int n = tc.samples;
        QVector<double> x(n);
        for (int i = 0; i < n; ++i)
            x[i] = i * 10.0 / n;
        auto makeCurves = [&](TKelWavePlot* plot, int only) {
            plot->setBackground(Qt::transparent);
            plot->setGridPen(QPen(Qt::NoPen));
            for (int c = 0; c < tc.curves; ++c) {
                QVector<double> y(n);
                for (int i = 0; i < n; ++i)
                    y[i] = 5 + tc.amplitude * (1 + c % 4) * std::sin(i * 20.0 / n * (1 + c % 3) * (1 + c / 12) + c) +
                           ((i * 7919 + c) % 11) * 0.02;
                TKelPlotCurve* curve = plot->addCurve(QStringLiteral("c%1").arg(c), 0);
                const bool thick = tc.thickEvery > 0 && c % tc.thickEvery == tc.thickEvery - 1;
                curve->setPen(QPen(QColor::fromHsv(c * 30 % 360, 255, 120 + c % 5 * 30), thick ? 3 : 1));
                curve->setAdaptiveSampling(true);
                curve->setData(x, y);
                curve->setVisible(only < 0 || only == c);
            }
        };
        auto together = tenByTen();
        makeCurves(together.get(), -1);
        const QImage all = together->toImage(tc.width, 600, 1).convertToFormat(QImage::Format_ARGB32_Premultiplied);

        QImage laid(all.size(), QImage::Format_ARGB32_Premultiplied);
        laid.fill(Qt::transparent);
        QPainter painter(&laid);
        auto alone = tenByTen();
        makeCurves(alone.get(), 0);
        for (int c = 0; c < tc.curves; ++c) {
            for (int k = 0; k < tc.curves; ++k)
                alone->curve(QStringLiteral("c%1").arg(k))->setVisible(k == c);
            painter.drawImage(0, 0, alone->toImage(tc.width, 600, 1));
        }
        painter.end();
        // Inside the plot rectangle, right of the y axis's tick marks (whose
        // antialiased edges add up when the pictures are laid over each other).
        const int right = tc.width - 12;
        int differing = 0, transparent = 0;
        for (int py = 8; py < 568; ++py)
            for (int px = 57; px < right; ++px) {
                differing += all.pixel(px, py) != laid.pixel(px, py) ? 1 : 0;
                transparent += qAlpha(all.pixel(px, py)) == 0 ? 1 : 0;
            }
        EXPECT_EQ(differing, 0);
        EXPECT_LT(transparent, (right - 57) * 560) << "the curves are drawn";
    }
}

// Dense curves (more samples than columns) are one span of pixels per
// column, in the pen's colour without antialiasing, joined column to column,
// and in curve order with the curves drawn point by point; a pen that is not
// opaque draws the same spans through the painter.
TEST(TKelWavePlotRender, DenseCurvesAreOneUnblendedSpanPerColumnInCurveOrder)
{
    const QColor blue(0, 0, 255);
    const int n = 50000;
    QVector<double> x(n), y(n);
    for (int i = 0; i < n; ++i) {
        x[i] = i * 10.0 / n;
        y[i] = 5 + 4 * std::sin(i * 0.0003); // a slow wave: a few pixels a column
    }
    auto addWave = [&](TKelWavePlot* plot) {
        TKelPlotCurve* wave = redCurve(plot, "wave");
        wave->setData(x, y);
        wave->setAdaptiveSampling(true);
        return wave;
    };
    auto addLine = [&](TKelWavePlot* plot) {
        TKelPlotCurve* line = plot->addCurve("line", 0); // point by point
        line->setPen(QPen(blue, 3));
        line->setData({0, 10}, {5, 5});
    };

    auto plot = tenByTen();
    TKelPlotCurve* wave = addWave(plot.get());
    const QImage image = plot->toImage(800, 600, 1);
    int columnsWithRed = 0;
    for (int px = 60; px < 780; ++px) {
        QList<int> rows;
        for (int py = 8; py < 568; ++py) {
            const QRgb pixel = image.pixel(px, py);
            if (pixel == RED.rgb())
                rows.append(py);
            else if (qRed(pixel) > qBlue(pixel) + 40)
                ADD_FAILURE() << "blended red at " << px << "," << py << ": " << std::hex << pixel;
        }
        if (rows.isEmpty())
            continue;
        ++columnsWithRed;
        // One unbroken span, reaching the wave's value at that column.
        EXPECT_EQ(rows.last() - rows.first() + 1, rows.size()) << "column " << px;
        const double value = 5 + 4 * std::sin(plot->pixelToX(px + 0.5) * n / 10.0 * 0.0003);
        EXPECT_NEAR((rows.first() + rows.last()) / 2.0, plot->yToPixel(value, 0), 4) << "column " << px;
    }
    EXPECT_GT(columnsWithRed, 700);

    // A pen seen through: drawn through the painter, still one line a column.
    wave->setPen(QPen(QColor(255, 0, 0, 128), 1));
    EXPECT_FALSE(rowsWith(plot->toImage(800, 600, 1), 400, QColor(255, 128, 128), 8, 568, 0.1).isEmpty());

    // Where the wave crosses a line drawn point by point, the curve added
    // later lies on top.
    const QRect crossing(int(plot->xToPixel(10.0 * M_PI / 0.0003 / n)) - 1, int(plot->yToPixel(5, 0)) - 1, 3, 3);
    auto lineLast = tenByTen();
    addWave(lineLast.get());
    addLine(lineLast.get());
    EXPECT_TRUE(anyInked(lineLast->toImage(800, 600, 1), crossing, blue, 0.9));
    auto waveLast = tenByTen();
    addLine(waveLast.get());
    addWave(waveLast.get());
    EXPECT_TRUE(anyInked(waveLast->toImage(800, 600, 1), crossing, RED, 0.9));
}

// Nanosecond time stamps (about 1.7e18) on the y axis and 13-digit
// milliseconds on the x axis of a narrow plot: the y labels keep the axis
// band narrow, and every x label is drawn whole, apart from its neighbours.
TEST(TKelWavePlotRender, HugeValuesKeepShortLabelsThatNeverOverlap)
{
    const int width = 700, height = 260;
    auto plot = makePlot(width, height);
    plot->setXRange({0, 9.5e12});
    plot->setYRange({0, 1.7e18}, 0);
    plot->layoutPlot(QSize(width, height));
    EXPECT_LE(plot->plotRect().left(), 70);

    const QImage image = plot->toImage(width, height, 1);
    const QList<QRectF> rects = plot->xTickLabelRects();
    ASSERT_GE(rects.size(), 3);
    const int top = int(rects.first().top()), bandHeight = int(std::ceil(rects.first().height()));
    for (int i = 0; i < rects.size(); ++i) {
        EXPECT_TRUE(anyInked(image, rects[i].toAlignedRect(), Qt::black, 0.5)) << i;
        if (i == 0)
            continue;
        const int gapLeft = int(std::ceil(rects[i - 1].right())) + 1, gapRight = int(std::floor(rects[i].left())) - 1;
        ASSERT_LT(gapLeft, gapRight) << i;
        EXPECT_FALSE(anyInked(image, QRect(gapLeft, top, gapRight - gapLeft + 1, bandHeight), Qt::black, 0.2)) << i;
    }
}

// A label on the last tick, at the plot's right end, is wider than the margin
// beside the plot: it moves left to end at the widget's edge, and is left out
// when it would then crowd the label before it. Nothing is drawn past the
// edge, and the labels kept stay apart.
TEST(TKelWavePlotRender, LastXLabelStaysInsideTheWidget)
{
    struct Case {
        double upper;
        bool shown;
    };
    const int width = 700, height = 200;
    for (const Case& c : {Case{2e6, true}, Case{1.6e6, false}}) {
        SCOPED_TRACE(c.upper);
        auto plot = makePlot(width, height);
        plot->setXRange({0, c.upper});
        plot->setYRange({0, 10}, 0);
        const QImage image = plot->toImage(width, height, 1);
        const QList<QRectF> rects = plot->xTickLabelRects();
        ASSERT_GE(rects.size(), 3);
        const QRectF& before = rects[rects.size() - 2];
        const QRectF& last = rects.last();
        const int top = int(before.top()), bandHeight = int(std::ceil(before.height()));
        if (c.shown) {
            ASSERT_FALSE(last.isNull());
            // Centred on its tick it would have run past the edge.
            EXPECT_GT(plot->xToPixel(c.upper) + last.width() / 2, width);
            EXPECT_LE(last.right(), width);
            EXPECT_TRUE(anyInked(image, last.toAlignedRect(), Qt::black, 0.5));
            // Its last glyph is drawn whole, just inside the edge.
            EXPECT_TRUE(anyInked(image, QRect(width - 8, top, 8, bandHeight), Qt::black, 0.5));
            const int gapLeft = int(std::ceil(before.right())) + 1, gapRight = int(std::floor(last.left())) - 1;
            ASSERT_LT(gapLeft, gapRight);
            EXPECT_FALSE(anyInked(image, QRect(gapLeft, top, gapRight - gapLeft + 1, bandHeight), Qt::black, 0.2));
        } else {
            EXPECT_TRUE(last.isNull());
            EXPECT_TRUE(anyInked(image, before.toAlignedRect(), Qt::black, 0.5));
            const int gapLeft = int(std::ceil(before.right())) + 1;
            EXPECT_FALSE(anyInked(image, QRect(gapLeft, top, width - gapLeft, bandHeight), Qt::black, 0.2))
                << "the left-out label is drawn";
        }
    }
}

// Label and legend widths are kept from frame to frame: a plot that measured
// its texts in one font, and then more x labels than are kept, draws in
// another font exactly the picture a new plot with that font draws.
TEST(TKelWavePlotRender, KeptTextWidthsFollowTheFontAndTheLabels)
{
    const int width = 640, height = 360;
    const QString longName = QStringLiteral("Motor_A_phase_current_measured_").repeated(5);
    auto configure = [&](TKelWavePlot& plot) {
        plot.setYRange({-2, 12}, 0);
        plot.setAxisLabel(EKelAxisId::Y, 0, QStringLiteral("电压 / V"));
        plot.setAxisLabel(EKelAxisId::X, 0, QStringLiteral("相对时间 (ms)"));
        plot.setLegendVisible(true);
        const QStringList names{QStringLiteral("Ia"), QStringLiteral("Speed_rpm"), longName};
        for (int i = 0; i < names.size(); ++i)
            plot.addCurve(names[i], 0)->setData({0, 10, 20}, {double(i), 5.0 + i, 2.0 * i});
    };
    auto used = makePlot(width, height);
    configure(*used);
    used->setXRange({0, 10});
    const QImage firstFont = used->toImage(width, height, 1);
    for (int i = 1; i <= 1500; ++i) { // thousands of labels, more than are kept
        used->setXRange({i * 1000.37, i * 1000.37 + 7.3});
        ASSERT_FALSE(used->xTickLabelRects().isEmpty());
    }
    const QFont original = used->font();
    QFont other = original;
    other.setPointSizeF(other.pointSizeF() + 4);
    other.setBold(true); // the legend's own size stays: bold widens its names
    used->setFont(other);
    used->setXRange({0, 20});
    auto fresh = makePlot(width, height);
    configure(*fresh);
    fresh->setFont(other);
    fresh->setXRange({0, 20});
    const QImage expected = fresh->toImage(width, height, 1);
    const QImage drawn = used->toImage(width, height, 1);
    EXPECT_TRUE(drawn == expected) << "kept widths of the first font were used";
    // Back in its first font it draws its first picture, which the change of
    // font does alter.
    used->setFont(original);
    used->setXRange({0, 10});
    EXPECT_TRUE(used->toImage(width, height, 1) == firstFont);
    EXPECT_FALSE(firstFont == expected);
}

// Dense curves written straight into the image a painter paints into are
// the very pixels drawing them through the painter gives (as it does into
// an image of bytes in another order): a whole picture and a picture of some
// parts of the widget only, with curves running over every edge of the plot
// rectangle.
TEST(TKelWavePlotRender, DenseCurvesWrittenIntoAnImageEqualThemDrawnThroughThePainter)
{
    const int width = 640, height = 360, n = 30000;
    auto plot = makePlot(width, height);
    plot->setXRange({0, 10});
    plot->setYRange({-1234.5, 12345.6}, 0);
    QVector<double> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = -0.5 + i * 11.0 / n; // beyond the left and right edges
    for (int c = 0; c < 5; ++c) {
        QVector<double> y(n);
        for (int i = 0; i < n; ++i) // the widest beyond the top and bottom edges
            y[i] = 5500 + (3000 + 2000 * c) * std::sin(i * 0.0002 * (1 + c) + c) + (i * 7919 % 13) * 8.0;
        TKelPlotCurve* curve = plot->addCurve(QStringLiteral("c%1").arg(c), 0);
        curve->setPen(QPen(QColor::fromHsv(c * 70, 255, 200), 1));
        curve->setAdaptiveSampling(true);
        curve->setData(x, y);
    }
    auto render = [&](QImage::Format format, const QRegion& parts) {
        QImage image(width, height, format);
        image.fill(Qt::green);
        plot->render(&image, QPoint(), parts);
        return image.convertToFormat(QImage::Format_RGB32);
    };
    const QRegion whole(0, 0, width, height);
    const QImage written = render(QImage::Format_ARGB32_Premultiplied, whole);
    EXPECT_TRUE(written == render(QImage::Format_RGBA8888_Premultiplied, whole));
    const QRegion parts = QRegion(100, 50, 200, 150) + QRegion(420, 0, 220, 360) + QRegion(0, 300, 640, 60);
    const QImage partWritten = render(QImage::Format_ARGB32_Premultiplied, parts);
    EXPECT_TRUE(partWritten == render(QImage::Format_RGBA8888_Premultiplied, parts));
    // Outside the parts nothing is painted; inside, the curves are.
    EXPECT_EQ(partWritten.pixel(50, 20), QColor(Qt::green).rgb());
    EXPECT_TRUE(partWritten.copy(100, 50, 200, 150) == written.copy(100, 50, 200, 150));
    int curvePixels = 0;
    for (int py = 50; py < 200; ++py)
        for (int px = 100; px < 300; ++px)
            curvePixels += QColor(written.pixel(px, py)).saturation() > 200 ? 1 : 0;
    EXPECT_GT(curvePixels, 200) << "the curves are drawn in the parts compared";
}
