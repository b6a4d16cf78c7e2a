// Prints what painting costs in the plot engine, into a 1920 x 1080 image:
// one curve of 10,000,000 samples (first paint, repaint of an unchanged view,
// zoom and pan steps, and the raw decimation of every sample for
// comparison), and 16 live curves of 25,000 samples with data appended
// between paints. Goals: repaint of the large curve <= 16 ms, each zoom or
// pan step <= 50 ms, on one core (run it under taskset -c N).
#include "plot/KelDecimate.h"
#include "plot/TKelWaveCurve.h"
#include "plot/TKelWavePlot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// Times a plot by rendering it into an image, without showing a window. Canvas turns one rendering
// into milliseconds, TStats gathers the figures and report prints a line for them. largeCurve
// takes one plot through a fixed order of states, where a series starts from the range and
// sampling mode left by the one before, so moving a block changes what it measures. liveCurves
// alternates appending samples with painting and times the two apart.
const QSize IMAGE_SIZE(1920, 1080);

class Canvas {
public:
    // Keeps only a reference, so the plot has to outlive the canvas. One image serves all paints,
    // which leaves its allocation out of the timings.
    explicit Canvas(TKelWavePlot& plot) : m_plot(plot), m_image(IMAGE_SIZE, QImage::Format_ARGB32_Premultiplied) {}

    // Milliseconds for one complete rendering.
    double paint()
    {
        QElapsedTimer timer;
        timer.start();
        QPainter painter(&m_image);
        m_plot.renderPlot(painter, IMAGE_SIZE);
        // Ended before the clock is read, so that whatever the painter still has to finish counts.
        painter.end();
        return timer.nsecsElapsed() / 1e6;
    }

private:
    TKelWavePlot& m_plot;
    QImage m_image;
};

struct TStats {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    // Sorts in place, so the order of arrival is lost, and takes the element at size / 2: the 26th
    // smallest of 50 values, the third of 5.
    double median()
    {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0.0 : ms[ms.size() / 2];
    }
    double max() const { return ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()); }
    double mean() const
    {
        double sum = 0;
        for (double v : ms)
            sum += v;
        return ms.empty() ? 0.0 : sum / ms.size();
    }
};

// Works on a copy, so the sorting in median() does not reach the caller. The goal is judged by the
// slowest paint: a single zoom step of 51 ms among 80 misses a goal of 50. A goal of 0 prints no
// verdict.
void report(const char* what, TStats stats, double goal)
{
    const double worst = stats.max();
    std::printf("%-46s median %8.2f ms  mean %8.2f ms  max %8.2f ms  (%zu)%s\n", what, stats.median(), stats.mean(),
                worst, stats.ms.size(), goal > 0 ? (worst <= goal ? "  goal met" : "  GOAL MISSED") : "");
}

void largeCurve()
{
    const int n = 10000000;
    QVector<double> x(n), y(n);
    // The fixed seed repeats the same noise on each run, so runs can be compared.
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 0.2);
    for (int i = 0; i < n; ++i) {
        x[i] = i * 0.1; // 10 kHz in milliseconds
        y[i] = std::sin(i * 2e-5) * 5 + noise(random);
    }
    // The product fits an int: 393,075,403 at k = 49. k = 1 puts +40 at index 8,021,947 and k = 2
    // puts -40 at 6,043,894, well clear of the sine's 5 and inside the y range of 50.
    for (int k = 0; k < 50; ++k) // one-sample spikes that must survive
        y[(k * 7919 * 1013) % n] = (k % 2 ? 40 : -40);

    TKelWavePlot plot;
    plot.resize(IMAGE_SIZE);
    TKelPlotCurve* curve = plot.addCurve(QStringLiteral("large"), 0);
    curve->setData(x, y);
    curve->setAdaptiveSampling(true);
    const TKelPlotRange full{x.first(), x.last()};
    plot.setXRange(full);
    plot.setYRange({-50, 50}, 0);
    Canvas canvas(plot);

    std::printf("one curve of %d samples, %dx%d image\n", n, IMAGE_SIZE.width(), IMAGE_SIZE.height());
    TStats first;
    first.add(canvas.paint());
    report("first paint (builds the levels)", first, 0);
    std::printf("%-46s %.1f MiB\n", "render caches", plot.renderCacheBytes() / 1048576.0);

    TStats repaint;
    for (int i = 0; i < 50; ++i)
        repaint.add(canvas.paint());
    report("repaint, same range (memo hit)", repaint, 16);

    // The raw path: every visible sample reduced again for each paint.
    const int columns = int(plot.plotRect().width());
    TStats raw;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        const KelDecimate::TColumnResult result = KelDecimate::decimate(x, y, full.lower, full.upper, columns);
        const double decimateMs = timer.nsecsElapsed() / 1e6;
        if (result.columns != columns)
            std::printf("unexpected column count %d\n", result.columns);
        // The view has not changed, so this paint costs what the repaint above does; the
        // reduction's time is added to it.
        raw.add(decimateMs + canvas.paint());
    }
    report("raw path (decimate all samples + paint)", raw, 0);

    curve->setAdaptiveSampling(false);
    TStats thinned;
    for (int i = 0; i < 5; ++i)
        thinned.add(canvas.paint());
    report("no adaptive sampling (every n-th sample)", thinned, 0);
    curve->setAdaptiveSampling(true);

    // Zoom in and out around a point (wheel notches of 0.85), memo missing each step.
    TStats zoom;
    const double centre = full.lower + (full.upper - full.lower) * 0.37;
    TKelPlotRange range = full;
    for (int step = 0; step < 80; ++step) {
        const double factor = step < 40 ? 0.85 : 1 / 0.85;
        // Scaling both edges about the centre keeps that point in place on the screen. The first
        // step turns about 0..1,000,000 into 55,500..905,500; 40 steps leave some 1,500 ms, or
        // 15,000 samples, and the 40 inverse steps lead back to the full range.
        range = {centre - (centre - range.lower) * factor, centre + (range.upper - centre) * factor};
        plot.setXRange(range);
        zoom.add(canvas.paint());
    }
    report("zoom step (40 in, 40 out)", zoom, 50);

    TStats pan;
    // The window is about 250,000 ms wide and moves 12,500 ms a step, so the 60 steps end just at
    // the last sample.
    range = {full.lower, full.lower + (full.upper - full.lower) / 4};
    for (int step = 0; step < 60; ++step) {
        const double shift = (range.upper - range.lower) * 0.05;
        range = {range.lower + shift, range.upper + shift};
        plot.setXRange(range);
        pan.add(canvas.paint());
    }
    report("pan step (a quarter of the data, 5% a step)", pan, 50);
}

void liveCurves()
{
    const int curves = 16, kept = 25000, perFrame = 150; // 1 kHz, a repaint every 150 ms
    TKelWavePlot plot;
    plot.resize(IMAGE_SIZE);
    std::vector<TKelPlotCurve*> all;
    for (int c = 0; c < curves; ++c) {
        TKelPlotCurve* curve = plot.addCurve(QStringLiteral("ch%1").arg(c), 0);
        curve->setAdaptiveSampling(true);
        curve->setPen(QPen(QColor::fromHsv(c * 22, 255, 200), 1));
        all.push_back(curve);
    }
    plot.setYRange({-20, 20}, 0);
    plot.setLegendVisible(true);
    Canvas canvas(plot);
    double t = 0;
    // Advances the shared clock t by 1 ms a sample for all curves, then drops what has grown too
    // old: after the first 150 extra samples t is 25,150 and the cut lies at 150.
    auto append = [&](int samples) {
        for (int i = 0; i < samples; ++i, t += 1.0) {
            for (int c = 0; c < curves; ++c)
                all[c]->addData(t, std::sin(t * 0.01 + c) * (c + 1));
        }
        for (TKelPlotCurve* curve : all)
            curve->removeDataBefore(t - kept);
    };
    append(kept);
    std::printf("\n%d live curves of %d samples, %d samples appended per curve between paints\n", curves, kept,
                perFrame);
    // Both windows are worked out once, at t = 25,000. Only their widths are used below, because t
    // moves on with each frame.
    for (const TKelPlotRange window : {TKelPlotRange{t - 10000, t}, TKelPlotRange{t - kept, t}}) {
        TStats frames;
        TStats appends;
        for (int frame = 0; frame < 100; ++frame) {
            QElapsedTimer timer;
            timer.start();
            append(perFrame);
            appends.add(timer.nsecsElapsed() / 1e6);
            const double span = window.upper - window.lower;
            // Keeps the right edge at the newest time; it runs after the append time is taken and
            // before the paint's clock starts.
            plot.setXRange({t - span, t});
            frames.add(canvas.paint());
        }
        const bool sliding = window.upper - window.lower < kept;
        report(sliding ? "paint, last 10000 ms window" : "paint, all 25000 samples", frames, 0);
        report("  appending between those paints", appends, 0);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    // Has to come before the QApplication, which picks its platform when constructed. A platform
    // set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    largeCurve();
    liveCurves();
    return 0;
}
