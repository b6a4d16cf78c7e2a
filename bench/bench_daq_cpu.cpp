// The whole program's CPU while a user watches live DAQ: the real
// KeltaStudio on a virtual display (Xvfb), connected to the simulated target
// over a pseudo-terminal, measuring 6 variables at 125 cycles a second (the
// target's 1 kHz event, the library's prescaler of 8) with the waveform view,
// the watch list and the variable table shown. The program's CPU time, all
// its threads, is read from /proc/<pid>/stat over a fixed span of DAQ; each
// round alternates with the same span of the same window idle (connected,
// DAQ stopped) as reference. Goal: at most 3 % of one core during DAQ.
//
// The workspace (project, the simulator's program as its ELF file, the six
// variables in the project and the watch list, the simulator as the serial
// device) is made first by this program through the window's own classes,
// offscreen; KeltaStudio then opens it as a user's last session and is
// driven from the keyboard through its menus (xdotool): "工具" / "连接设备",
// then "采集" / "开始采集" and "停止采集" in every round.
//
//   bench_daq_cpu [--app-bin DIR] [--display :N] [--seconds S] [--rounds N]
//
// --app-bin: the folder of the KeltaStudio (and targetsim) to measure, by
// default this program's own; --display: the virtual display to start (":88"
// unless given); --seconds: the span of each measurement (10); --rounds (5).
// Needs Xvfb, xdotool and xdpyinfo (packages xvfb, xdotool, x11-utils).
#include "BenchStats.h"
#include "acquisition/ProjectBinding.h"
#include "explorer/NodeType.h"
#include "explorer/ResourceExplorer.h"
#include "foundation/Logger.h"
#include "mainwindow/MainWindow.h"
#include "project/ProjectManager.h"
#include "project/SerialDeviceConfig.h"
#include "project/Workspace.h"
#include "watch/WatchWindow.h"
#include "xcp/ModeManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardItem>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

const double GOAL_PERCENT = 3.0;
const int WARM_UP_MS = 3000;
// Top-level globals of the simulated firmware that its control loop changes.
const QStringList VARIABLES = {"g_busVoltage", "g_dcLinkEnergy", "g_boardTemperature",
                               "g_tickCount",  "g_iqRefIq24",    "g_vBusIq15"};
const QString PROJECT = QStringLiteral("Motor");

struct Options {
    QString appBin;
    QString display = QStringLiteral(":88");
    int seconds = 10;
    int rounds = 5;
};

bool fail(const QString& what)
{
    std::fprintf(stderr, "bench_daq_cpu: %s\n", qPrintable(what));
    return false;
}

// Runs a short command to its end; its standard output, empty on failure.
QString run(const QString& program, const QStringList& args, int timeoutMs = 20000)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(timeoutMs) || process.exitCode() != 0) return QString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// ---- the simulated target -----------------------------------------------------------------

class Simulator {
public:
    bool start(const QString& program)
    {
        m_process.start(program, QStringList());
        if (!m_process.waitForStarted(10000)) return fail("targetsim did not start");
        QString line;
        while (!line.startsWith(QLatin1String("DEVICE "))) {
            if (!m_process.canReadLine() && !m_process.waitForReadyRead(10000)) return fail("no DEVICE line");
            line = QString::fromUtf8(m_process.readLine()).trimmed();
        }
        m_device = line.mid(7);
        return true;
    }
    QString device() const { return m_device; }
    // The simulator's count of DAQ packets sent so far; -1 when not known.
    qint64 dtosSent()
    {
        m_process.write("stats\n");
        QString reply;
        while (!reply.startsWith(QLatin1String("OK"))) {
            if (!m_process.canReadLine() && !m_process.waitForReadyRead(5000)) return -1;
            reply = QString::fromUtf8(m_process.readLine()).trimmed();
        }
        for (const QString& field : reply.split(QLatin1Char(' ')))
            if (field.startsWith(QLatin1String("dtos_sent="))) return field.mid(10).toLongLong();
        return -1;
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.write("quit\n");
        if (!m_process.waitForFinished(3000)) m_process.kill();
        m_process.waitForFinished(3000);
    }

private:
    QProcess m_process;
    QString m_device;
};

// ---- the workspace, made through the window's classes -------------------------------------------

bool prepareWorkspace(const QString& root, const QString& elfPath, const QString& device, QString* workspaceFile)
{
    auto* window = new MainWindow(false, QString());
    Logger::instance()->setConsoleLogLevel(LogLevel::WARNING);
    window->setProcessStarter([](const QString&, const QStringList&) { return false; });
    window->setQuitter([] {});
    window->show();
    QCoreApplication::processEvents();
    ProjectManager* projects = ProjectManager::instance();
    ResourceExplorer* explorer = window->resourceExplorer();
    *workspaceFile = root + QStringLiteral("/work/bench.workspace");
    if (!projects->newWorkspace(QStringLiteral("bench"), *workspaceFile)) return fail("no workspace");
    explorer->createProject(PROJECT, root + QStringLiteral("/work/") + PROJECT);
    QCoreApplication::processEvents();
    if (projects->currentProjectName() != PROJECT && !projects->setCurrentProject(PROJECT)) return fail("no project");
    QCoreApplication::processEvents();

    projects->setElfVariableOrder(elfPath, VARIABLES);
    explorer->openElfFile(elfPath);
    QStandardItem* elf = explorer->findElfFileItem(elfPath);
    if (!elf) return fail("the ELF file was not opened");
    explorer->loadElfFileForItem(elf);
    elf = explorer->findElfFileItem(elfPath);
    if (!elf || elf->rowCount() == 0) return fail("the ELF file's symbols were not read");
    for (const QString& name : VARIABLES) {
        QStandardItem* found = nullptr;
        for (int row = 0; elf && row < elf->rowCount() && !found; ++row) {
            QStandardItem* item = elf->child(row);
            if (item->data(ItemRole::Path).toString() == name || item->text() == name ||
                item->text().startsWith(name + QLatin1Char(' ')))
                found = item;
        }
        if (!found || !explorer->addVariableToProject(found)) return fail("variable not added: " + name);
    }
    for (const QVariantMap& v : explorer->getProjectVariables(PROJECT))
        window->watchWindow()->addVariable(v.value("path").toString(), v.value("address").toString(),
                                           v.value("type").toString());
    if (window->watchWindow()->variableCount() != VARIABLES.size()) return fail("watch list incomplete");

    SerialDeviceConfig sim;
    sim.name = QStringLiteral("Sim");
    sim.port = device;
    projects->currentWorkspace()->setTargetMachineConfigs({sim.toVariantMap()});
    explorer->loadTargetMachineConfigs();

    window->resize(MainWindow::DEFAULT_WIDTH, MainWindow::DEFAULT_HEIGHT);
    window->close(); // saves the session as a user's last one
    delete window;
    delete ProjectManager::instance();
    return true;
}

// ---- the program on the virtual display ---------------------------------------------------------

class Program {
public:
    Program(const Options& options, const QString& logFile) : m_options(options), m_logFile(logFile) {}
    ~Program() { stop(); }

    bool start(const QString& workspaceFile)
    {
        if (run(QStringLiteral("xdpyinfo"), {QStringLiteral("-display"), m_options.display}).isEmpty()) {
            m_xvfb.start(QStringLiteral("Xvfb"),
                         {m_options.display, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1920x1080x24")});
            if (!m_xvfb.waitForStarted(5000)) return fail("Xvfb did not start");
            if (!waitFor([&] { return !run(QStringLiteral("xdpyinfo"), {"-display", m_options.display}).isEmpty(); }, 10000))
                return fail("the virtual display did not come up");
        }
        qputenv("DISPLAY", m_options.display.toUtf8()); // for xdotool
        m_logStart = QFileInfo(m_logFile).size();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_options.display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_app.setProcessEnvironment(env);
        // Its log lines are read from its log file.
        m_app.setStandardOutputFile(QProcess::nullDevice());
        m_app.setStandardErrorFile(QProcess::nullDevice());
        m_app.start(m_options.appBin + QStringLiteral("/KeltaStudio"), {QStringLiteral("-w"), workspaceFile});
        if (!m_app.waitForStarted(10000)) return fail("KeltaStudio did not start");
        if (!waitForLog(QStringLiteral("✓ 视图及项目数据加载完成"), 60000)) return fail("the session was not restored");
        m_window = run(QStringLiteral("xdotool"),
                       {"search", "--sync", "--onlyvisible", "--pid", QString::number(m_app.processId()), "--name",
                        "KeltaStudio"})
                       .split(QLatin1Char('\n'))
                       .value(0);
        if (m_window.isEmpty()) return fail("no window of KeltaStudio on the display");
        // The window's default size, whatever the offscreen session kept.
        xdotool({"windowsize", "--sync", m_window, QString::number(MainWindow::DEFAULT_WIDTH),
                 QString::number(MainWindow::DEFAULT_HEIGHT)});
        xdotool({"windowfocus", "--sync", m_window});
        xdotool({"mousemove", "--window", m_window, "800", "450"});
        return true;
    }

    // Through the Tools menu.
    bool connectDevice()
    {
        keys({"alt+t", "c"});
        return waitForLog(QStringLiteral("XCP 状态: 已连接"), 30000) || fail("not connected");
    }
    // Through the Acquisition menu, reached from the File menu (its mnemonic
    // is the Analysis menu's too).
    bool startDaq()
    {
        keys({"alt+f", "Right", "s"});
        letEarlierRunGo();
        return waitForLog(QStringLiteral("XCP 状态: DAQ运行中"), 30000) || fail("DAQ did not start");
    }
    // A start after a stop begins a new run, and the window first asks
    // whether to save the run it shows ("保存数据": 保存, 丢弃, 取消); the
    // benchmark lets it go (丢弃, the button after the default one). The
    // first start asks nothing: the question is then waited for in vain for
    // a moment, before the measured span.
    void letEarlierRunGo()
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 2000) {
            const QString box = run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "保存数据"})
                                    .split(QLatin1Char('\n'))
                                    .value(0);
            if (!box.isEmpty()) {
                xdotool({"windowfocus", "--sync", box});
                keys({"Tab", "space"});
                // Without a window manager the closed box leaves the keyboard
                // focus nowhere: the menus are reached through the window.
                xdotool({"windowfocus", "--sync", m_window});
                return;
            }
            QThread::msleep(100);
        }
    }
    bool stopDaq()
    {
        keys({"alt+f", "Right", "t"});
        return waitForLog(QStringLiteral("DAQ已停止"), 30000) || fail("DAQ did not stop");
    }

    // CPU time of every thread of the program so far, in ms.
    double cpuMs() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_app.processId()));
        if (!stat.open(QIODevice::ReadOnly)) return -1;
        const QByteArray text = stat.readAll();
        // Fields after the command name (which may hold blanks) start at ") ".
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble(); // utime, stime
        return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }
    bool isRunning() const { return m_app.state() == QProcess::Running; }

    void stop()
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(5000);
        }
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            if (!m_xvfb.waitForFinished(5000)) m_xvfb.kill();
        }
    }

private:
    template <class F>
    static bool waitFor(F condition, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > timeoutMs) return false;
            QThread::msleep(100);
        }
        return true;
    }
    // Waits for a log line written after the last one waited for.
    bool waitForLog(const QString& text, int timeoutMs)
    {
        return waitFor(
            [&] {
                QFile log(m_logFile);
                if (!log.open(QIODevice::ReadOnly) || !log.seek(m_logStart)) return false;
                const QString tail = QString::fromUtf8(log.readAll());
                const int at = tail.indexOf(text);
                if (at < 0) return false;
                m_logStart += tail.left(at + text.size()).toUtf8().size();
                return true;
            },
            timeoutMs);
    }
    void xdotool(const QStringList& args) { run(QStringLiteral("xdotool"), args); }
    void keys(const QStringList& sequence)
    {
        for (const QString& key : sequence) {
            xdotool({"key", key});
            QThread::msleep(300);
        }
    }

    const Options& m_options;
    QString m_logFile;
    qint64 m_logStart = 0;
    QProcess m_xvfb;
    QProcess m_app;
    QString m_window;
};

// Percent of one core the program used over the next `seconds`.
double cpuPercentOver(const Program& program, int seconds)
{
    const double before = program.cpuMs();
    QElapsedTimer clock;
    clock.start();
    QThread::msleep(seconds * 1000);
    const double after = program.cpuMs();
    return (after - before) / double(clock.elapsed()) * 100.0;
}

Options parse(const QStringList& args)
{
    Options options;
    options.appBin = QCoreApplication::applicationDirPath();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--app-bin") options.appBin = QFileInfo(args[i + 1]).absoluteFilePath();
        else if (args[i] == "--display") options.display = args[i + 1];
        else if (args[i] == "--seconds") options.seconds = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--rounds") options.rounds = std::max(1, args[i + 1].toInt());
    }
    return options;
}

} // namespace

int main(int argc, char* argv[])
{
    QTemporaryDir dir;
    for (const char* folder : {"home", "data", "config", "run", "fw"}) QDir().mkpath(dir.filePath(folder));
    QFile::setPermissions(dir.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", dir.filePath("home").toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", dir.filePath("run").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen"); // this program's own window, while it makes the workspace
    // The window's debug console lines are not this program's output.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg) std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QApplication app(argc, argv);
    const Options options = parse(app.arguments());

    const QString elfPath = dir.filePath("fw/firmware.elf");
    if (!QFile::copy(options.appBin + "/targetsim", elfPath) ||
        !QFile::copy(options.appBin + "/targetsim.buildid", dir.filePath("fw/firmware.buildid"))) {
        fail("no targetsim in " + options.appBin);
        return 1;
    }
    Simulator sim;
    if (!sim.start(options.appBin + "/targetsim")) return 1;

    AcquisitionProjectBinding::install();
    ModeManager::instance()->requestWaveformModeSwitch(WaveformMode::Scope);
    QString workspaceFile;
    if (!prepareWorkspace(dir.path(), elfPath, sim.device(), &workspaceFile)) return 1;

    Program program(options, dir.filePath("data/KeltaStudio/logs/KeltaStudio.log"));
    if (!program.start(workspaceFile) || !program.connectDevice()) return 1;
    std::printf("KeltaStudio (%s) on %s, %d variables at 125 cycles/s, %d s spans, %d rounds\n",
                qPrintable(options.appBin), qPrintable(options.display), int(VARIABLES.size()), options.seconds,
                options.rounds);
    std::fflush(stdout);

    std::vector<double> daq, idle, dtoRate;
    for (int round = 0; round < options.rounds; ++round) {
        if (!program.startDaq()) return 1;
        QThread::msleep(WARM_UP_MS);
        const qint64 dtosBefore = sim.dtosSent();
        QElapsedTimer clock;
        clock.start();
        daq.push_back(cpuPercentOver(program, options.seconds));
        dtoRate.push_back(double(sim.dtosSent() - dtosBefore) * 1000.0 / double(clock.elapsed()));
        if (!program.stopDaq()) return 1;
        QThread::msleep(WARM_UP_MS);
        idle.push_back(cpuPercentOver(program, options.seconds));
        std::printf("  round %d: DAQ %5.2f %%  idle %5.2f %%  (%.0f DAQ packets/s from the target)\n", round + 1,
                    daq.back(), idle.back(), dtoRate.back());
        std::fflush(stdout);
        if (!program.isRunning()) {
            fail("KeltaStudio ended");
            return 1;
        }
    }
    const double daqMedian = median(daq), idleMedian = median(idle);
    std::printf("window during DAQ       %6.2f %% of a core   goal %4.1f %%  ratio to goal %.2f\n", daqMedian,
                GOAL_PERCENT, daqMedian / GOAL_PERCENT);
    std::printf("  reference, idle window %5.2f %% of a core   DAQ above idle %.2f %%  ratio %.2f\n", idleMedian,
                daqMedian - idleMedian, idleMedian > 0 ? daqMedian / idleMedian : 0.0);
    std::fflush(stdout);
    program.stop();
    sim.stop();
    return 0;
}
