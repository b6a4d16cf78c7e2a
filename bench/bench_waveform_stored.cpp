// Stored data in the waveform view: a data set of 16 channels x 1,000,000
// samples saved as .xcpdata, then loaded into the view from its file to the
// first paint of the plot (the registry's read, the view's load, the paint),
// and the cost of adding and deleting an annotation on that data set, each of
// which rewrites the analysis section of the data file.
#include "data/AnalysisConfig.h"
#include "data/DataAnnotation.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "waveform/WaveformWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

namespace {

const int CHANNELS = 16;
const int POINTS = 1000000;
const qint64 BASE = 1700000000000;
const int ANNOTATIONS = 20;

double since(QElapsedTimer& clock)
{
    const double ms = clock.nsecsElapsed() / 1e6;
    clock.restart();
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("HOME", dir.filePath("home").toUtf8());
    ProjectManager* manager = ProjectManager::instance();
    if (!manager->newWorkspace("Bench", dir.filePath("Bench.workspace"))) return 1;
    Project* project = manager->createProject("Bench", dir.filePath("Bench"));
    if (!project || !manager->setCurrentProject("Bench")) return 1;

    QElapsedTimer clock;
    clock.start();
    QString id, path;
    {
        XcpData data(project);
        data.setName("big");
        data.setBaseTime(BASE);
        for (int c = 0; c < CHANNELS; ++c) {
            XcpChannelData channel;
            channel.name = QString("g_motor.ch%1").arg(c);
            channel.color = QColor::fromHsv(c * 22, 200, 200);
            channel.points.resize(POINTS);
            for (int i = 0; i < POINTS; ++i)
                channel.points[i] = {double(BASE) + i * 0.1, std::sin(i * 0.001 * (1 + c % 5)) * (c + 1), QVariant()};
            data.addChannelData(channel.name, channel);
        }
        const double built = since(clock);
        if (!data.save()) return 1;
        id = data.id();
        path = data.filePath();
        std::printf("data set: %d channels x %d samples, file %.1f MiB (built in %.0f ms, saved in %.0f ms)\n",
                    CHANNELS, POINTS, QFileInfo(path).size() / 1048576.0, built, since(clock));
    }
    project->addDataNode(id, "big", "big.xcpdata");
    project->dataManager()->loadAllData(true); // registered from the file's header, as after a start

    WaveformWidget view(false);
    view.resize(1600, 900);
    view.show();
    QApplication::processEvents();
    clock.restart();
    XcpData* data = view.findOrLoadData(project, id);
    if (!data) return 1;
    const double read = since(clock);
    view.loadMainWaveformData(data, id);
    const double shown = since(clock);
    view.getPlotView()->grab(); // the first paint of the plot with the data
    const double painted = since(clock);
    std::printf("load into the view: file read %.0f ms + view load %.0f ms + first paint %.0f ms = %.0f ms\n", read,
                shown, painted, read + shown + painted);

    AnalysisConfig* config = view.mainDataAnalysisConfig();
    if (!config) return 1;
    QStringList ids;
    double addMs = 0.0, deleteMs = 0.0;
    for (int n = 0; n < ANNOTATIONS; ++n) {
        clock.restart();
        // What the view's "添加标注" does once the text is entered.
        const QString annotation = config->addAnnotationPoint(1000.0 * n, QString("note %1").arg(n), Qt::red);
        view.annotations()->addAnnotationWithId(annotation, 1000.0 * n, QString("note %1").arg(n), Qt::red);
        if (!view.persistAnalysisConfig()) return 1;
        addMs += since(clock);
        ids << annotation;
    }
    for (const QString& annotation : ids) {
        clock.restart();
        view.annotations()->removeAnnotation(annotation);
        config->removeAnnotationPoint(annotation);
        if (!view.persistAnalysisConfig()) return 1;
        deleteMs += since(clock);
    }
    std::printf("annotation on this data set: add %.1f ms, delete %.1f ms (mean of %d, each rewriting the "
                "analysis section)\n",
                addMs / ANNOTATIONS, deleteMs / ANNOTATIONS, ANNOTATIONS);
    delete manager;
    return 0;
}
