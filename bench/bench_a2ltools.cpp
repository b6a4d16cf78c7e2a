// The A2L tools (Release, offscreen): the viewer filled with a generated
// file of 50,000 variables and searched, the live converter at 100
// variables x 1 kHz, and the generator writing 20,000 variables. Each
// figure is the median of the rounds, timed alternately with a reference in
// the same run: reading the file's text (fill), a bare case-insensitive scan
// of the names (search), copying the packets unchanged (converter) and
// writing the same bytes with a plain file write (generator).
// Goals: fill under 1 s, a search under 100 ms, the converter under 5 % of
// one core, generation under 1 s.
#include "BenchStats.h"

#include "a2l/A2LCompuMethodEngine.h"
#include "a2l/A2LDataConverter.h"
#include "a2l/A2LGenerator.h"
#include "a2l/A2LManager.h"
#include "a2ldialogs/A2LViewer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTabWidget>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Measures three A2L tools one after another, each against a simpler piece of work done in the
// same round. Each bench function collects one time per round for the tool and for its reference
// in two vectors, which are reduced to medians and to the median of the pairwise ratios. Generator
// and viewer work on files in one temporary folder and are timed by wall clock; the converter
// works in memory and is timed by the CPU time of the calling thread.
constexpr int ROUNDS = 5;

double secondsOf(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e9; }

// Counts CPU time of the calling thread alone: waiting adds nothing, and neither does work done on
// other threads.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Both tables are indexed by i % 6 and must stay in step. Addresses are 8 apart, so even the
// widest type does not overlap its neighbour. Example: 250 becomes g_motor.block2.var250, a double
// of 8 bytes at 0x200007D0.
QList<TElfVariableInfo> variables(int count)
{
    static const char* const types[] = {"float", "uint16_t", "int32_t", "unsigned char", "double", "int16_t"};
    static const quint32 sizes[] = {4, 2, 4, 1, 8, 2};
    QList<TElfVariableInfo> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.append({QStringLiteral("g_motor.block%1.var%2").arg(i / 100).arg(i), QString::fromLatin1(types[i % 6]),
                     quint32(0x20000000 + 8 * i), sizes[i % 6]});
    return list;
}

// Both vectors need the same length, since entry i of one is divided by entry i of the other. A
// goal factor below 1 means the goal is met: 0.5 s against 1.0 s prints 500.0 ms = 0.50 x.
void printFigure(const char* what, const std::vector<double>& seconds, const std::vector<double>& reference,
                 double goalSeconds, const char* referenceName)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < seconds.size(); ++i) ratios.push_back(seconds[i] / reference[i]);
    std::printf("%s: median %.1f ms = %.2f x the goal (goal: under %.0f ms); %.1f x %s (median %.1f ms)\n", what,
                median(seconds) * 1e3, median(seconds) / goalSeconds, goalSeconds * 1e3, median(ratios), referenceName,
                median(reference) * 1e3);
}

void benchGenerator(const QString& folder)
{
    A2LGenerator generator;
    A2LGenerationConfig config;
    config.generateCharacteristics = true;
    generator.setConfig(config);
    generator.addElfVariables(variables(20000));
    std::vector<double> generate, plain;
    // The variables are added once, outside the timing, so a round measures generateA2LFile alone.
    // Reading the result back is not timed either; the reference covers opening, writing and
    // closing a file of the same bytes.
    for (int round = 0; round < ROUNDS; ++round) {
        QElapsedTimer timer;
        timer.start();
        generator.generateA2LFile(folder + "/gen.a2l");
        generate.push_back(secondsOf(timer));
        QFile in(folder + "/gen.a2l");
        in.open(QIODevice::ReadOnly);
        const QByteArray bytes = in.readAll();
        timer.restart();
        QFile out(folder + "/plain.a2l");
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        out.close();
        plain.push_back(secondsOf(timer));
    }
    printFigure("generator, 20,000 variables (MEASUREMENT and CHARACTERISTIC)", generate, plain, 1.0,
                "a plain write of its bytes");
}

void benchViewer(const QString& folder)
{
    A2LGenerator generator;
    generator.addElfVariables(variables(50000));
    const QString path = folder + "/viewer.a2l";
    generator.generateA2LFile(path);
    A2LManager* registry = A2LManager::instance();
    // The manager is given the full path once; after that the file is addressed by its bare name,
    // which must match the last part of the path.
    registry->addA2LFile(path);
    registry->loadA2LFile("viewer.a2l");
    const QList<TA2LVariable> all = registry->getAllVariables("viewer.a2l");
    std::vector<double> fill, read, search, scan;
    for (int round = 0; round < ROUNDS; ++round) {
        // A new viewer in each round makes every fill start from an empty one. Creating and
        // showing it stays outside the timing.
        A2LViewer viewer;
        viewer.show();
        QElapsedTimer timer;
        timer.start();
        viewer.loadA2LFile("viewer.a2l");
        // Handles the events already queued by the load, so that they count towards the fill.
        QCoreApplication::processEvents();
        fill.push_back(secondsOf(timer));
        timer.restart();
        QFile file(path);
        file.open(QIODevice::ReadOnly | QIODevice::Text);
        const QString text = QString::fromUtf8(file.readAll());
        // Using the text gives the read a visible result; an empty text would add a whole second
        // to the figure.
        read.push_back(secondsOf(timer) + (text.isEmpty() ? 1 : 0));

        // Done in the first round alone and between the timed parts, so it enters neither the fill
        // nor the search figure. Tab 1 is made current again before the search.
        if (round == 0) {
            timer.restart();
            viewer.tabs()->setCurrentIndex(2);
            QCoreApplication::processEvents();
            std::printf("viewer: the raw text of the file (%.1f MB) shown on its tab in %.0f ms (no goal)\n",
                        double(QFileInfo(path).size()) / 1e6, secondsOf(timer) * 1e3);
            viewer.tabs()->setCurrentIndex(1);
        }

        // Upper case against names with "var", so a match depends on ignoring case. In round 0
        // VAR40 fits the numbers 40, 400 to 409, 4000 to 4099 and 40000 to 40999: 1 + 10 + 100 +
        // 1000 = 1,111 names.
        const QString needle = QStringLiteral("VAR4%1").arg(round); // about 1,100 matches
        timer.restart();
        viewer.searchEdit()->setText(needle);
        QCoreApplication::processEvents();
        search.push_back(secondsOf(timer));
        timer.restart();
        int matches = 0;
        for (const TA2LVariable& v : all)
            matches += v.name.contains(needle, Qt::CaseInsensitive) || v.longName.contains(needle, Qt::CaseInsensitive);
        // matches is never negative, so nothing is added; the term makes the figure depend on the
        // loop, which keeps the scan from being dropped as unused.
        scan.push_back(secondsOf(timer) + (matches < 0 ? 1 : 0));
        if (round == 0)
            std::printf("viewer: %d variables, %d rows after the search (%d matches)\n", int(all.size()),
                        viewer.tableView()->rowCount(), matches);
    }
    printFigure("viewer filled with 50,000 variables", fill, read, 1.0, "reading the file's text");
    printFigure("viewer search", search, scan, 0.1, "a bare scan of the names");
    registry->clear();
}

void benchConverter()
{
    A2LCompuMethodEngine* engine = A2LCompuMethodEngine::instance();
    A2LDataConverter* converter = A2LDataConverter::instance();
    DataPacket packet;
    packet.projectName = QStringLiteral("Bench");
    // Gives each of the 100 variables a linear method of its own. The mapping is stored under the
    // same project and variable names that the packet carries.
    for (int i = 0; i < 100; ++i) {
        CompuMethod m;
        m.name = QStringLiteral("cm_%1").arg(i);
        m.type = CompuMethodType::Linear;
        m.linearA = 1.0 + i;
        m.linearB = 0.5;
        engine->registerCompuMethod(m);
        const QString name = QStringLiteral("ctrl.var%1").arg(i);
        converter->setVariableCompuMethod(packet.projectName, name, m.name);
        DataPoint point;
        point.name = name;
        packet.points.append(point);
    }
    int delivered = 0;
    // Connected without a context object, so the lambda runs directly in the emitting thread. With
    // one signal per packet the count ends at 5 x 1000 = 5000.
    QObject::connect(converter, &A2LDataConverter::convertedBatchDataReceived, [&](const DataPacket&) { ++delivered; });
    std::vector<double> convert, copy;
    for (int round = 0; round < ROUNDS; ++round) {
        const double start = threadCpuSeconds();
        for (int p = 0; p < 1000; ++p) { // one second of the stream
            // Both fields are set anew for each packet, so a conversion starts from fresh numbers.
            // This loop is part of the measured time.
            for (int i = 0; i < 100; ++i) packet.points[i].value = packet.points[i].rawValue = p + i;
            converter->onBatchDataReceived(packet);
        }
        convert.push_back(threadCpuSeconds() - start);
        const double copyStart = threadCpuSeconds();
        double sum = 0;
        for (int p = 0; p < 1000; ++p) {
            DataPacket out = packet;
            // Writing through the non-const loop forces a real copy of the points, which Qt
            // containers otherwise share. The reference therefore covers the copy plus one
            // multiplication and one addition per point.
            for (DataPoint& point : out.points) point.value = point.rawValue * 2.0 + 0.5;
            sum += out.points.last().value;
        }
        copy.push_back(threadCpuSeconds() - copyStart + (sum < 0 ? 1 : 0));
    }
    std::vector<double> ratios;
    for (size_t i = 0; i < convert.size(); ++i) ratios.push_back(convert[i] / copy[i]);
    // A round stands for one second of the stream, so its CPU seconds are directly the share of a
    // core: 0.03 s are 3 %, or 0.60 x the goal.
    std::printf("converter, 100 variables x 1 kHz: median %.2f %% of one core = %.2f x the goal (goal: under 5 %%); "
                "%.1f x copying the packets (median %.2f %%); %d packets delivered\n",
                median(convert) * 100.0, median(convert) * 100.0 / 5.0, median(ratios), median(copy) * 100.0,
                delivered);
}

} // namespace

int main(int argc, char** argv)
{
    // Both variables must be set before QApplication is constructed, since it picks the platform
    // plugin there; offscreen lets the viewer run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QApplication app(argc, argv);
    // Removes the folder with the generated files when main returns, so it has to outlive the
    // bench calls.
    QTemporaryDir dir;
    benchGenerator(dir.path());
    benchViewer(dir.path());
    benchConverter();
    return 0;
}
