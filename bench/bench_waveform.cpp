// The waveform view's CPU cost per second of live data: 16, 128 and 1024
// channels at 1 kHz, past the 25,000-sample window, in full and sliding
// display mode. Packets are published on the real data bus by a producer
// thread (as the XCP protocol thread does), 150 cycles per repaint tick; the
// GUI thread's CPU time for receiving them and for the tick is the view's
// cost. The plot is painted at 1920 x 1080 after every tick; painting is the
// plot engine's and is reported apart: the median of the frames' wall-clock
// times (the painter may share work with a second thread, so the time a user
// waits is the wall clock's), and the painting thread's own CPU time, beside
// the goal (128 curves < 10 ms, 1,024 < 50 ms a frame), each frame
// alternated with its reference, the same frame painted again (nothing new:
// the curves' columns are taken from their memo, so it is the drawing alone).
#include "data/DataService.h"
#include "project/ProjectManager.h"
#include "plot/TKelWavePlot.h"
#include "waveform/WaveformWidget.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include "BenchStats.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

const int RATE_HZ = 1000;
const int TICK_CYCLES = 150; // one repaint tick every 150 ms of data
const int WINDOW = 25000;

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double wallMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class Feed {
public:
    Feed(WaveformWidget& view, int channels) : m_view(view)
    {
        for (int c = 0; c < channels; ++c) m_names << QString("g_motor.ch%1").arg(c);
    }
    const QStringList& names() const { return m_names; }

    // Publishes `cycles` cycles from another thread and lets the GUI thread
    // receive them; returns the GUI thread's CPU time for receiving.
    double run(int cycles)
    {
        std::thread producer([this, cycles] {
            for (int i = 0; i < cycles; ++i, ++m_cycle) {
                DataPacket packet;
                packet.projectName = "Bench";
                packet.points.reserve(m_names.size());
                const double time = m_view.getBaseTime() + m_cycle * (1000.0 / RATE_HZ);
                for (int c = 0; c < m_names.size(); ++c) {
                    const double v = std::sin(m_cycle * 0.002 * (1 + c % 7)) * (c + 1) + ((m_cycle * 7919 + c) % 13) * 0.01;
                    packet.points.append({m_names[c], time, v, v});
                }
                DataService::instance()->publishDataBatch(packet);
            }
        });
        producer.join();
        const double start = threadCpuMs();
        const ChannelSamples* last = nullptr;
        while (!last || last->endIndex() < m_cycle) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            last = m_view.channelSamples(m_names.last());
        }
        return threadCpuMs() - start;
    }

private:
    WaveformWidget& m_view;
    QStringList m_names;
    qint64 m_cycle = 0;
};

bool g_paint = true;

void measure(int channels, int displayMode)
{
    WaveformWidget view(false);
    view.resize(1920, 1080);
    view.show();
    QCoreApplication::processEvents();
    Feed feed(view, channels);
    for (const QString& name : feed.names()) view.addWaveform(name, QString(), QColor::fromHsv((name.size() * 37) % 360, 200, 200));
    view.setDisplayMode(displayMode);
    view.startAcquisition(true);
    // The ticks run when this program calls them, not by the clock: they
    // would otherwise fire while packets are received and count there.
    for (QTimer* timer : view.findChildren<QTimer*>()) timer->stop();

    // Past the window first: 30 s of data.
    for (int done = 0; done < WINDOW + 5000; done += 1000) {
        feed.run(1000);
        QMetaObject::invokeMethod(&view, "repaintPlot");
    }
    // The plot paints only when asked below, so that painting is timed apart.
    auto* plot = dynamic_cast<TKelWavePlot*>(view.getPlotView());
    plot->setUpdatesEnabled(false);
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    auto paintFrame = [&] {
        QPainter painter(&image);
        plot->renderPlot(painter, image.size());
    };
    paintFrame(); // the curves' levels of detail exist from here on

    const int seconds = 10;
    double ingest = 0, ticks = 0;
    std::vector<double> paints, repaints, paintCpu;
    int frames = 0;
    for (int t = 0; t < seconds * RATE_HZ / TICK_CYCLES; ++t) {
        ingest += feed.run(TICK_CYCLES);
        double start = threadCpuMs();
        QMetaObject::invokeMethod(&view, "repaintPlot");
        ticks += threadCpuMs() - start;
        ++frames;
        if (g_paint) {
            start = wallMs();
            const double cpu = threadCpuMs();
            paintFrame();
            paints.push_back(wallMs() - start);
            paintCpu.push_back(threadCpuMs() - cpu);
            start = wallMs();
            paintFrame();
            repaints.push_back(wallMs() - start);
        }
    }
    const double dataSeconds = double(frames * TICK_CYCLES) / RATE_HZ;
    const double viewPercent = (ingest + ticks) / dataSeconds / 10.0;
    const double goal = channels >= 1024 ? 50.0 : channels >= 128 ? 10.0 : 0.0;
    const double paint = median(paints);
    std::printf("%5d channels  %-8s  ingest %7.1f ms/s  ticks %6.1f ms/s  view %5.1f %% of a core   "
                "paint %6.1f ms a frame (median of %zu)",
                channels, displayMode ? "sliding" : "full", ingest / dataSeconds, ticks / dataSeconds, viewPercent,
                paint, paints.size());
    if (goal > 0)
        std::printf(" = %.2f x the goal of %.0f ms: %s", paint / goal, goal, paint <= goal ? "met" : "NOT met");
    if (g_paint)
        std::printf("; painting thread's CPU %.1f ms", median(paintCpu));
    if (g_paint)
        std::printf("; reference (the same frame again) %.1f ms, ratio %.2f", median(repaints),
                    median(repaints) > 0 ? paint / median(repaints) : 0.0);
    std::printf("; %zu samples kept per channel\n", size_t(view.channelSamples(feed.names().first())->size()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    ProjectManager* manager = ProjectManager::instance();
    if (!manager->newWorkspace("Bench", dir.filePath("Bench.workspace")) || !manager->createProject("Bench", dir.filePath("Bench")) ||
        !manager->setCurrentProject("Bench")) {
        std::fprintf(stderr, "no project\n");
        return 1;
    }
    std::printf("Waveform view, live data at %d Hz, a repaint tick every %d cycles, after %d samples per channel\n",
                RATE_HZ, TICK_CYCLES, WINDOW + 5000);
    // Optional arguments: one channel count, one display mode (0 full, 1
    // sliding), and "nopaint" to leave out the painting.
    const QStringList args = app.arguments();
    g_paint = !args.contains("nopaint");
    for (int channels : {16, 128, 1024}) {
        if (args.size() > 1 && args[1].toInt() != channels) continue;
        for (int mode : {0, 1}) {
            if (args.size() > 2 && args[2].toInt() != mode) continue;
            measure(channels, mode);
        }
    }
    delete manager;
    return 0;
}
