// Prints what a report of 20 data sets x 50 channels (2,000 samples each)
// with a 1920 x 1080 snapshot of the waveform view costs (run in Release,
// offscreen):
// - collecting the statistics through the in-process analysis service,
//   beside only reading the same channels from it;
// - rendering the HTML report (comparison template, the snapshot encoded as
//   PNG and Base64 inside), beside encoding the snapshot alone; goal: the
//   render under 1 s;
// - rendering it again with the snapshot already encoded, as the report
//   dialog's preview does, and the Markdown report.
// Each figure is the median of five rounds alternated with its reference.
#include "BenchStats.h"
#include "analysis/LocalAnalysisService.h"
#include "reports/ReportGenerator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kDatasets = 20;
constexpr int kChannels = 50;
constexpr int kSamples = 2000;
constexpr int kRounds = 5;
constexpr double kRenderGoalMs = 1000.0;

QStringList fillService(LocalAnalysisService& service)
{
    QStringList handles;
    for (int d = 0; d < kDatasets; ++d) {
        TAnalysisDataset dataset;
        dataset.info.source = QStringLiteral("/data/run_%1.mf4").arg(d);
        dataset.info.format = QStringLiteral("mf4");
        for (int c = 0; c < kChannels; ++c) {
            TChannel channel;
            channel.name = QStringLiteral("signal_%1").arg(c, 2, 10, QLatin1Char('0'));
            channel.unit = c % 2 ? QStringLiteral("A") : QStringLiteral("V");
            channel.timeStampsMs.resize(kSamples);
            channel.values.resize(kSamples);
            for (int i = 0; i < kSamples; ++i) {
                channel.timeStampsMs[i] = i;
                channel.values[i] = (c + 1) * std::sin(i * 0.01 * (d + 1)) + 0.1 * c;
            }
            dataset.channels.append(channel);
        }
        dataset.info.channelCount = kChannels;
        dataset.info.pointCount = kSamples;
        handles << service.insertDataset(dataset).id;
    }
    return handles;
}

// A screen of curves on a light background, as a grab of the view looks.
QImage snapshot()
{
    QImage image(1920, 1080, QImage::Format_ARGB32);
    image.fill(QColor(250, 250, 250));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int c = 0; c < 8; ++c) {
        QPainterPath path;
        for (int x = 0; x < 1920; ++x) {
            const double y = 540 + 400 * std::sin(x * 0.01 * (c + 1)) * std::cos(x * 0.0013);
            if (x == 0) path.moveTo(x, y);
            else path.lineTo(x, y);
        }
        painter.setPen(QPen(QColor::fromHsv(c * 45, 220, 200), 1.5));
        painter.drawPath(path);
    }
    return image;
}

double timeMs(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

void report(const char* what, const std::vector<double>& a, const char* referenceName, const std::vector<double>& b,
            double goalMs = 0)
{
    const double ma = median(a), mb = median(b);
    std::printf("%-52s %8.1f ms  (%s %7.1f ms, ratio %5.2f)", what, ma, referenceName, mb, mb > 0 ? ma / mb : 0.0);
    if (goalMs > 0) std::printf("  goal < %.0f ms: %s", goalMs, ma < goalMs ? "met" : "MISSED");
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    LocalAnalysisService service;
    const QStringList handles = fillService(service);

    std::vector<double> collect, read;
    QList<DatasetStats> stats;
    volatile double sink = 0;
    for (int r = 0; r < kRounds; ++r) {
        collect.push_back(timeMs([&] { stats = ReportGenerator::collectDatasetStats(&service, handles); }));
        read.push_back(timeMs([&] {
            for (const QString& h : handles)
                for (const TChannelInfo& channel : service.getChannelList(TDataHandle{h}))
                    sink = sink + service.getChannelData(TDataHandle{h}, channel.name, TTimeRange{}).values.size();
        }));
    }
    report("statistics of 20 x 50 channels", collect, "reading alone", read);

    ReportContext context;
    context.projectName = QStringLiteral("bench");
    context.title = QStringLiteral("对比报告");
    context.reportTemplate = AlgorithmComparison;
    context.generatedAt = QDateTime::currentDateTime();
    context.datasets = stats;
    context.snapshot = snapshot();
    std::vector<double> render, encode, preview, markdown;
    QString html, uri;
    for (int r = 0; r < kRounds; ++r) {
        render.push_back(timeMs([&] { html = ReportGenerator::generateHtml(context); }));
        encode.push_back(timeMs([&] { uri = ReportGenerator::imageToBase64Public(context.snapshot); }));
    }
    report("HTML report with a 1920 x 1080 snapshot", render, "encoding alone", encode, kRenderGoalMs);
    ReportContext prepared = context;
    prepared.snapshotDataUri = uri;
    for (int r = 0; r < kRounds; ++r) {
        preview.push_back(timeMs([&] { html = ReportGenerator::generateHtml(prepared); }));
        markdown.push_back(timeMs([&] { sink = sink + ReportGenerator::generateMarkdown(prepared).size(); }));
    }
    report("HTML report, snapshot encoded before (preview)", preview, "Markdown report", markdown);
    std::printf("HTML size %.1f MiB, snapshot URI %.1f MiB\n", html.toUtf8().size() / 1048576.0,
                uri.size() / 1048576.0);
    return sink < 0 ? 1 : 0;
}
