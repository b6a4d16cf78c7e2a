// The start-up logic of scripts/run.sh (scripts/with-target.sh) on a machine
// without serial hardware: the simulated target runs beside the program, the
// device dialog offers it and it answers a connection; it stops when the
// program exits or crashes, and outlives a killed launcher only as long as
// the program does.
#include "ExplorerTestSupport.h"

#include "TestSupport.h"
#include "devices/SerialDeviceConfigDialog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <QRegularExpression>

#include <csignal>
#include <unistd.h>
#include <sys/types.h>

namespace {

const int START_TIMEOUT_MS = 60000;
const int STOP_TIMEOUT_MS = 15000;

// Simulators whose command line names this link.
QList<qint64> simulatorsFor(const QString& link)
{
    QList<qint64> pids;
    QDirIterator processes("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        const QString folder = processes.next();
        bool number = false;
        const qint64 pid = QFileInfo(folder).fileName().toLongLong(&number);
        if (!number) continue;
        QFile cmdline(folder + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (args.size() >= 3 && args.at(0).endsWith("targetsim") && args.at(2) == link.toLocal8Bit()) pids << pid;
    }
    return pids;
}

bool processAlive(qint64 pid) { return QFileInfo::exists(QString("/proc/%1").arg(pid)); }

struct Ending {
    const char* name;
    const char* control;      // the file that ends the program: "exit" or "crash"
    bool launcherKilledFirst; // the script dies before the program
    int scriptStatus;         // the script's exit code when it ends by itself
};

class RunScriptTest : public ::testing::TestWithParam<Ending> {};

TEST_P(RunScriptTest, TheSimulatedTargetIsOfferedAndStopsWithTheProgram)
{
    const Ending ending = GetParam();
    QTemporaryDir runtime;
    QTemporaryDir control;
    ASSERT_TRUE(runtime.isValid() && control.isValid());
    const QString link = QDir(runtime.path()).filePath("kelta-target");

    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::SeparateChannels);
    script.start(QString(KELTA_SOURCE_DIR) + "/scripts/with-target.sh",
                 {testsupport::binDir(), QDir(testsupport::binDir()).filePath("device_dialog_probe"), control.path()});
    ASSERT_TRUE(script.waitForStarted(10000));

    QStringList lines;
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            while (script.canReadLine()) lines << QString::fromUtf8(script.readLine()).trimmed();
            return !lines.filter("CONNECTED").isEmpty() || script.state() == QProcess::NotRunning;
        },
        START_TIMEOUT_MS))
        << "no answer from the probe; stderr: " << script.readAllStandardError().toStdString();

    // Offered in the dialog, first, as the simulated target; and it answers.
    const QStringList ports = lines.filter(QRegularExpression("^PORT "));
    ASSERT_FALSE(ports.isEmpty()) << lines.join("\n").toStdString();
    EXPECT_EQ(ports.first(), QString("PORT %1 (%2)\t%1").arg(link, SerialDeviceConfigDialog::SIMULATED_TARGET_TEXT));
    EXPECT_TRUE(lines.contains("CONNECTED " + link)) << lines.join("\n").toStdString();
    const QStringList pidLines = lines.filter(QRegularExpression("^PID "));
    ASSERT_EQ(pidLines.size(), 1);
    const qint64 programPid = pidLines.first().mid(4).toLongLong();

    // Running beside the program, on the stable link in the runtime folder.
    const QList<qint64> simulators = simulatorsFor(link);
    ASSERT_EQ(simulators.size(), 1);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(link).symLinkTarget().startsWith("/dev/pts/"));

    if (ending.launcherKilledFirst) {
        ASSERT_EQ(::kill(pid_t(script.processId()), SIGKILL), 0);
        ASSERT_TRUE(script.waitForFinished(STOP_TIMEOUT_MS));
        // The program still holds the simulator's input: the simulator stays
        // for the program and answers its next connection.
        QFile reconnect(QDir(control.path()).filePath("reconnect"));
        ASSERT_TRUE(reconnect.open(QIODevice::WriteOnly));
        reconnect.close();
        const QDir answers(control.path());
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return answers.exists("reconnected") || answers.exists("not-reconnected"); }, START_TIMEOUT_MS));
        EXPECT_TRUE(answers.exists("reconnected"));
        EXPECT_EQ(simulatorsFor(link), simulators);
        EXPECT_TRUE(processAlive(programPid));
    }

    QFile order(QDir(control.path()).filePath(ending.control));
    ASSERT_TRUE(order.open(QIODevice::WriteOnly));
    order.close();
    EXPECT_TRUE(testsupport::waitFor([&] { return !processAlive(programPid); }, STOP_TIMEOUT_MS));
    if (!ending.launcherKilledFirst) {
        ASSERT_TRUE(script.waitForFinished(STOP_TIMEOUT_MS));
        EXPECT_EQ(script.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(script.exitCode(), ending.scriptStatus) << script.readAllStandardError().toStdString();
    }
    EXPECT_TRUE(testsupport::waitFor([&] { return simulatorsFor(link).isEmpty(); }, STOP_TIMEOUT_MS))
        << "the simulated target outlived the program";
    EXPECT_FALSE(processAlive(simulators.first()));
    EXPECT_FALSE(QFileInfo(link).isSymLink()) << "the link goes with the simulator";
}

INSTANTIATE_TEST_SUITE_P(Endings, RunScriptTest,
                         ::testing::Values(Ending{"ProgramExits", "exit", false, 0},
                                           Ending{"ProgramCrashes", "crash", false, 128 + SIGKILL},
                                           Ending{"LauncherKilledFirst", "exit", true, 0}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// Without a usable XDG_RUNTIME_DIR the link goes into a folder of the user's
// own in the temporary folder, made private; a folder there that is a link,
// or that belongs to someone else, is refused.
struct Fallback {
    const char* name;
    const char* prepare; // shell lines run in the temporary folder first
    bool accepted;
};

class RunScriptFallbackTest : public ::testing::TestWithParam<Fallback> {};

TEST_P(RunScriptFallbackTest, TheLinkFolderIsPrivate)
{
    const Fallback fallback = GetParam();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString folder = QDir(tmp.path()).filePath(QString("kelta-%1").arg(::getuid()));
    QProcess prepare;
    prepare.setWorkingDirectory(tmp.path());
    prepare.start("/bin/sh", {"-c", QString(fallback.prepare).arg(folder)});
    ASSERT_TRUE(prepare.waitForFinished(10000));
    ASSERT_EQ(prepare.exitCode(), 0) << prepare.readAllStandardError().toStdString();

    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("XDG_RUNTIME_DIR");
    env.insert("TMPDIR", tmp.path());
    script.setProcessEnvironment(env);
    script.start(QString(KELTA_SOURCE_DIR) + "/scripts/with-target.sh",
                 {testsupport::binDir(), "/bin/sh", "-c", "test -c \"$KELTA_SIM_TARGET\" && echo \"$KELTA_SIM_TARGET\""});
    ASSERT_TRUE(script.waitForFinished(30000));
    const QString stderrText = QString::fromUtf8(script.readAllStandardError());
    if (!fallback.accepted) {
        EXPECT_NE(script.exitCode(), 0);
        EXPECT_TRUE(stderrText.contains("is not a private folder")) << stderrText.toStdString();
        return;
    }
    EXPECT_EQ(script.exitCode(), 0) << stderrText.toStdString();
    EXPECT_EQ(QString::fromUtf8(script.readAllStandardOutput()).trimmed(), folder + "/kelta-target");
    EXPECT_EQ(QFile::permissions(folder) & 0x7077, QFileDevice::Permissions(0x7000)) << "rwx for the owner only";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RunScriptFallbackTest,
    ::testing::Values(Fallback{"Absent", "test ! -e %1", true}, Fallback{"OpenToOthers", "mkdir -m 0777 %1", true},
                      Fallback{"ALink", "mkdir elsewhere && ln -s \"$PWD/elsewhere\" %1", false},
                      Fallback{"SomeoneElses", "mkdir -m 0700 %1 && chown 65534 %1", false}),
    [](const ::testing::TestParamInfo<Fallback>& info) { return std::string(info.param.name); });

} // namespace
