// The program binary itself: its command line and what an offscreen start shows.
#include "ShellTestSupport.h"
#include "mainwindow/ApplicationSetup.h"
#include "mainwindow/MainWindow.h"
#include "project/ProjectManager.h"
#include "theme/FontSetup.h"
#include "theme/ThemeManager.h"

#include <QFile>
#include <QProcess>
#include <QStyle>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new shelltest::IsolatedSettings);

// Runs KeltaStudio with its own home, settings and current folders.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(m_dir.filePath(QStringLiteral("home/.config")));
        // Fontconfig keeps a cache allocation until exit on purpose.
        QFile suppressions(m_dir.filePath(QStringLiteral("lsan.supp")));
        ASSERT_TRUE(suppressions.open(QIODevice::WriteOnly));
        suppressions.write("leak:libfontconfig\nleak:libQt5Gui\nleak:libQt5Widgets\nleak:libQt5Core.so.5\n");
        suppressions.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("home/.config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("home/.local/share")));
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   QStringLiteral("print_suppressions=0:suppressions=") + suppressions.fileName());
        m_process.setProcessEnvironment(env);
        // What it makes without a workspace goes below its current folder.
        m_process.setWorkingDirectory(m_dir.path());
        m_process.setProgram(testsupport::binDir() + QStringLiteral("/KeltaStudio"));
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_stderr += QString::fromUtf8(m_process.readAllStandardError()); });
    }
    void TearDown() override
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Runs to the end; returns the exit code (-1 when it did not end).
    int runToEnd(const QStringList& arguments)
    {
        m_process.setArguments(arguments);
        m_process.start();
        if (!m_process.waitForFinished(60000)) return -1;
        m_stdout = QString::fromUtf8(m_process.readAllStandardOutput());
        m_stderr += QString::fromUtf8(m_process.readAllStandardError());
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    // Starts it and waits until its log shows every text, in order.
    bool startAndWaitFor(const QStringList& arguments, const QStringList& texts)
    {
        m_process.setArguments(arguments);
        m_process.start();
        return testsupport::waitFor(
            [&] {
                int from = 0;
                for (const QString& text : texts) {
                    from = m_stderr.indexOf(text, from);
                    if (from < 0) return false;
                }
                return true;
            },
            60000);
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_stdout;
    QString m_stderr;
};

TEST_F(ProgramTest, HelpAndVersionPrintAndEndWithSuccess)
{
    ASSERT_EQ(runToEnd({QStringLiteral("--help")}), 0) << m_stderr.toStdString();
    for (const char* text : {"Kelta Studio", "-a, --auto", "Run in automatic mode without user interaction",
                             "-w, --workspace <path>", "Open the specified workspace on startup", "-v, --version"})
        EXPECT_TRUE(m_stdout.contains(QLatin1String(text))) << text;
    EXPECT_FALSE(m_stderr.contains(QStringLiteral("[MainWindow]"))) << "no window was built";

    m_stderr.clear();
    ASSERT_EQ(runToEnd({QStringLiteral("--version")}), 0);
    EXPECT_EQ(m_stdout, QStringLiteral("KeltaStudio " KELTA_VERSION "\n"));
    EXPECT_NE(QStringLiteral(KELTA_VERSION), QString()) << "the project's version";
    EXPECT_FALSE(m_stderr.contains(QStringLiteral("[MainWindow]")));
}

TEST_F(ProgramTest, BadOptionsEndWithAFailureAndAMessage)
{
    const struct {
        QStringList arguments;
        const char* message;
    } rows[] = {{{"--bogus"}, "Unknown option 'bogus'."},
                {{"-x"}, "Unknown option 'x'."},
                {{"-w"}, "Missing value after '-w'."},
                {{"--workspace"}, "Missing value after '--workspace'."}};
    for (const auto& row : rows) {
        m_stderr.clear();
        const int code = runToEnd(row.arguments);
        EXPECT_NE(code, 0) << row.message;
        EXPECT_NE(code, -1) << row.message;
        EXPECT_TRUE(m_stderr.contains(QLatin1String(row.message))) << m_stderr.toStdString();
        EXPECT_FALSE(m_stderr.contains(QStringLiteral("[MainWindow]")));
    }
}

TEST_F(ProgramTest, AFreshStartShowsTheWelcomeDialog)
{
    ASSERT_TRUE(startAndWaitFor({}, {QStringLiteral("[MainWindow] Log settings loaded"),
                                     QStringLiteral("[MainWindow] 显示欢迎对话框")}))
        << m_stderr.toStdString();
    EXPECT_FALSE(m_stderr.contains(QStringLiteral("工作区加载成功")));
    // Its log goes to the user's data folder.
    QFile log(m_dir.filePath(QStringLiteral("home/.local/share/KeltaStudio/logs/KeltaStudio.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("[MainWindow] 显示欢迎对话框")));
}

TEST_F(ProgramTest, WorkspaceOptionOpensThatWorkspace)
{
    const QString path = m_dir.filePath(QStringLiteral("ws/工作区.workspace"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(ProjectManager::instance()->newWorkspace(QStringLiteral("工作区"), path));
    ProjectManager::instance()->closeWorkspace();
    for (const QString& option : {QStringLiteral("-w"), QStringLiteral("--workspace")}) {
        SCOPED_TRACE(option.toStdString());
        m_stderr.clear();
        ASSERT_TRUE(startAndWaitFor({option, path}, {QStringLiteral("从命令行参数加载工作区: ") + path,
                                                     QStringLiteral("工作区加载成功: ") + path}))
            << m_stderr.toStdString();
        EXPECT_FALSE(m_stderr.contains(QStringLiteral("显示欢迎对话框")));
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

TEST_F(ProgramTest, AutomaticModeStartsWithoutTheWelcomeDialog)
{
    for (const QString& option : {QStringLiteral("-a"), QStringLiteral("--auto")}) {
        SCOPED_TRACE(option.toStdString());
        m_stderr.clear();
        ASSERT_TRUE(startAndWaitFor({option}, {QStringLiteral("自动模式已启动，由 UITestHandler 驱动 UI 测试"),
                                               QStringLiteral("自动模式：跳过欢迎对话框")}))
            << m_stderr.toStdString();
        EXPECT_FALSE(m_stderr.contains(QStringLiteral("显示欢迎对话框")));
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

TEST_F(ProgramTest, AutomaticModeEndsItselfAtItsLimit)
{
    QProcessEnvironment env = m_process.processEnvironment();
    env.insert(QString::fromLatin1(MainWindow::AUTO_MODE_LIMIT_ENV), QStringLiteral("1500"));
    m_process.setProcessEnvironment(env);
    ASSERT_EQ(runToEnd({QStringLiteral("--auto")}), 0) << m_stderr.toStdString();
    const int started = m_stderr.indexOf(QStringLiteral("自动模式已启动，由 UITestHandler 驱动 UI 测试"));
    const int limit = m_stderr.indexOf(QStringLiteral("自动模式超时，程序将在3秒后自动退出"));
    EXPECT_GE(started, 0) << m_stderr.toStdString();
    EXPECT_GT(limit, started) << m_stderr.toStdString();
    EXPECT_EQ(MainWindow::autoModeLimitMs(), MainWindow::AUTO_MODE_LIMIT_MS) << "fifteen minutes unless overridden";
}

// A process whose standard error is a descriptor of the test's own (a
// pipe end), put in place in the child before the program starts.
class OutputOnDescriptor : public QProcess {
public:
    int descriptor = -1;

protected:
    void setupChildProcess() override { ::dup2(descriptor, STDERR_FILENO); }
};

// The program's log also goes to its standard error. Whatever becomes of
// that pipe, the program goes on to its normal end (here the automatic
// mode's limit): a reader that went away costs lines (the program ignores
// SIGPIPE; started as from a shell, since QProcess has its children ignore
// it), and so does a full pipe that is never read, which never holds the
// window or its exit up. The log file keeps every line.
TEST_F(ProgramTest, ItsErrorOutputClosedOrNeverReadHoldsNothingUp)
{
    enum class Reader { Gone, NeverReads };
    for (const Reader reader : {Reader::Gone, Reader::NeverReads}) {
        SCOPED_TRACE(reader == Reader::Gone ? "the reader gone" : "a full pipe never read");
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        if (reader == Reader::Gone) {
            ::close(ends[0]);
            ends[0] = -1;
        } else {
            // Filled by the test until it takes no more, then blocking again,
            // as the pipe of a parent that stopped reading is.
            ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
            const QByteArray block(4096, 'x');
            while (::write(ends[1], block.constData(), size_t(block.size())) == block.size()) {
            }
            ASSERT_EQ(errno, EAGAIN) << "the pipe is full";
            ASSERT_EQ(::fcntl(ends[1], F_SETFL, 0), 0);
        }
        const QString log = m_dir.filePath(QStringLiteral("home/.local/share/KeltaStudio/logs/KeltaStudio.log"));
        QFile::remove(log);
        OutputOnDescriptor program;
        program.descriptor = ends[1];
        QProcessEnvironment environment = m_process.processEnvironment();
        environment.insert(QString::fromLatin1(MainWindow::AUTO_MODE_LIMIT_ENV), QStringLiteral("1"));
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(m_process.workingDirectory());
        program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        program.start(QStringLiteral("/usr/bin/env"),
                      {QStringLiteral("--default-signal=PIPE"), m_process.program(), QStringLiteral("--auto")});
        EXPECT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "exit code " << program.exitCode();
        EXPECT_EQ(program.exitCode(), 0);
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains(QStringLiteral("自动模式超时，程序将在3秒后自动退出")));
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(10000);
        }
        ::close(ends[1]);
        if (ends[0] >= 0)
            ::close(ends[0]);
    }
}

// What the program prepares before its window, seen in this process.
TEST(ApplicationSetupTest, FontStyleThemeMetaTypesNamesAndIcon)
{
    ThemeManager::instance()->setTheme(ThemeType::EyeCare);
    ApplicationSetup::prepare(*qApp);
    EXPECT_EQ(QApplication::font().pointSize(), 9);
    EXPECT_EQ(QApplication::font().families().value(0), FontSetup::sansFamily());
    EXPECT_EQ(QApplication::font().families().value(1), FontSetup::cjkFamily());
    EXPECT_EQ(qApp->styleSheet(), ThemeManager::instance()->getStyleSheet());
    // Under the sheet lies the chosen widget style.
    qApp->setStyleSheet(QString());
    EXPECT_EQ(QApplication::style()->objectName(), QStringLiteral("fusion"));
    EXPECT_NE(QMetaType::type("DataPoint"), QMetaType::UnknownType);
    EXPECT_NE(QMetaType::type("DataPacket"), QMetaType::UnknownType);
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Vorlan"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("KeltaStudio"));
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_FALSE(QApplication::windowIcon().availableSizes().isEmpty());
    ThemeManager::instance()->setTheme(ThemeType::Light);
}

} // namespace
