/*
 * Checks Logger through its three outputs: the log file, the console, caught by a Qt message
 * handler, and the messageLogged signal. Tests on the fixture build their own Logger over a
 * temporary folder, log lines and read the files back, while the last test uses the program's
 * single instance with the data folder redirected. To provoke a rotation cheaply, files are
 * resized to around maxLogFileSize() instead of being written full. The reading helpers drop the
 * NUL bytes this leaves and tell message lines from the banner.
 */
#include "foundation/Logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A file that cannot be opened gives the same empty list as an empty file.
QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Files padded by the tests hold NUL bytes before the logger's own lines.
    return QString::fromUtf8(file.readAll().replace('\0', QByteArray())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Message lines start with the bracket of their time stamp and banner lines do not, so the first
// character is enough to separate them.
QStringList bodyLines(const QString& path)
{
    QStringList result;
    for (const QString& line : readLines(path)) {
        if (line.startsWith(QLatin1Char('[')))
            result << line;
    }
    return result;
}

// Each opening that writes a banner adds one such line, so the count shows how often the file was
// opened afresh.
int bannerCount(const QString& path)
{
    return readLines(path).count(QStringLiteral("KeltaStudio Log File"));
}

// Replaces the content with NUL bytes up to the given size; any banner already there is lost. A
// failed ASSERT leaves only this helper, and the calling test goes on.
void fillFile(const QString& path, qint64 size)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(file.resize(size));
}

// Captures what the logger hands to the console.
QStringList g_console;
// Does not pass the text on to the previous handler, so captured lines are not printed. The list
// has no lock: a test that logs from several threads must switch console output off first.
void captureConsole(QtMsgType, const QMessageLogContext&, const QString& text) { g_console << text; }

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Setting KEEP_LOG_DIR to any non-empty value leaves the folder on disk, so the logs of a
        // failed test can be read afterwards.
        dir.setAutoRemove(qEnvironmentVariableIsEmpty("KEEP_LOG_DIR"));
        g_console.clear();
        // Installed before the test body creates its Logger, so messages from the constructor are
        // caught as well.
        previousHandler = qInstallMessageHandler(captureConsole);
    }
    void TearDown() override { qInstallMessageHandler(previousHandler); }
    QString logsDir() const { return dir.path() + QStringLiteral("/logs"); }
    QString mainLog() const { return logsDir() + QStringLiteral("/KeltaStudio.log"); }

    QTemporaryDir dir;
    // Stays null if SetUp stops early; passing null to qInstallMessageHandler restores Qt's
    // default handler, so TearDown works in that case too.
    QtMessageHandler previousHandler = nullptr;
};

} // namespace

TEST_F(LoggerTest, OpensMainFileWithBannerAndWritesFormattedLines)
{
    Logger logger(dir.path());
    QSignalSpy spy(&logger, &Logger::messageLogged);
    // The place markers are part of the message: the logger has to add its prefix without treating
    // them as arguments to fill in.
    logger.log(QStringLiteral("[Test] value %1 and %2 stay"), INFO);

    const QStringList lines = readLines(mainLog());
    // Four banner lines and one message; the fatal check protects the indexing below.
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], QString(40, QLatin1Char('=')));
    EXPECT_EQ(lines[1], QStringLiteral("KeltaStudio Log File"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Started at: ")));
    EXPECT_EQ(lines[3], QString(40, QLatin1Char('=')));

    const QRegularExpression format(
        QStringLiteral(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[INFO\] \[Test\] value %1 and %2 stay$)"));
    EXPECT_TRUE(format.match(lines[4]).hasMatch()) << lines[4].toStdString();

    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toString(), lines[4]) << "the signal carries the whole line";
    EXPECT_EQ(spy[0][1].value<LogLevel>(), INFO);
}

TEST_F(LoggerTest, EachOutputFiltersByItsOwnLevel)
{
    struct Case {
        LogLevel level;
        bool toConsole; // default console level INFO
        bool toFile;    // file level set to WARNING below
        const char* name;
    };
    // Levels compare by number. INFO reaches the console but not the file, whose level is WARNING
    // here; the value 7 lies above all the named levels, so it passes both filters and is labelled
    // UNKNOWN.
    const Case cases[] = {
        {DEBUG, false, false, "DEBUG"},
        {INFO, true, false, "INFO"},
        {WARNING, true, true, "WARNING"},
        {ERROR, true, true, "ERROR"},
        {static_cast<LogLevel>(7), true, true, "UNKNOWN"},
    };
    Logger logger(dir.path());
    logger.setFileLogLevel(WARNING);
    QSignalSpy spy(&logger, &Logger::messageLogged);
    for (const Case& c : cases) {
        g_console.clear();
        // The file keeps growing through the loop, so each case is judged by the lines it adds and
        // not by the total.
        const int before = bodyLines(mainLog()).size();
        logger.log(QStringLiteral("[Test] %1").arg(c.name), c.level);
        EXPECT_EQ(g_console.size(), c.toConsole ? 1 : 0) << c.name;
        EXPECT_EQ(bodyLines(mainLog()).size() - before, c.toFile ? 1 : 0) << c.name;
        EXPECT_TRUE(spy.last()[0].toString().contains(QStringLiteral("[%1] [Test]").arg(c.name))) << c.name;
    }
    EXPECT_EQ(spy.count(), 5) << "every message is signalled before level filtering";

    // The switches win over the levels: an ERROR line, which passed both filters above, now
    // reaches neither output. The signal still fires, which makes the sixth.
    logger.enableConsoleLogging(false);
    logger.enableFileLogging(false);
    g_console.clear();
    logger.log(QStringLiteral("[Test] silent"), ERROR);
    EXPECT_TRUE(g_console.isEmpty());
    EXPECT_FALSE(readLines(mainLog()).join('\n').contains(QStringLiteral("silent")));
    EXPECT_EQ(spy.count(), 6);
}

TEST_F(LoggerTest, RotatesAtEightMebibytesIntoTimeStampedFile)
{
    QDir().mkpath(logsDir());
    Logger logger(dir.path());
    // The size is checked before a line is written. At one byte below the limit the next line
    // still goes into the main file and carries it past the limit, and only the line after that
    // rotates.
    fillFile(mainLog(), logger.maxLogFileSize() - 1);
    logger.log(QStringLiteral("[Test] still main"), INFO); // size was below the limit
    EXPECT_EQ(logger.logFilePath(), mainLog());

    logger.log(QStringLiteral("[Test] first rotated"), INFO);
    const QString rotated = logger.logFilePath();
    EXPECT_NE(rotated, mainLog());
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(/logs/KeltaStudio_\d{8}_\d{6}\.log$)")).match(rotated).hasMatch())
        << rotated.toStdString();
    const QStringList lines = readLines(rotated);
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[1], QStringLiteral("KeltaStudio Log File"));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("[Test] first rotated")));
    // Rotation moves on to a new file and neither renames nor empties the full one.
    EXPECT_TRUE(QFileInfo(mainLog()).size() >= logger.maxLogFileSize()) << "the full main file is left alone";
}

TEST_F(LoggerTest, RotationKeepsThirtyTwoNewestAndNeverDeletesMainFile)
{
    QDir().mkpath(logsDir());
    Logger logger(dir.path());
    // Ten days back, so that even the newest prepared file, 39 minutes after this base, is older
    // than the file the rotation creates.
    const QDateTime base = QDateTime::currentDateTime().addDays(-10);
    // The main file is the oldest of all.
    {
        QFile main(mainLog());
        ASSERT_TRUE(main.open(QIODevice::ReadWrite));
        main.setFileTime(base.addSecs(-3600), QFileDevice::FileModificationTime);
    }
    // Names and modification times rise together, one minute apart: i = 0 gives
    // KeltaStudio_20200100_100000.log, the oldest, and i = 39 gives
    // KeltaStudio_20200103_100039.log, the newest.
    for (int i = 0; i < 40; ++i) {
        const QString path = logsDir() + QStringLiteral("/KeltaStudio_2020010%1_%2.log").arg(i / 10).arg(100000 + i);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.setFileTime(base.addSecs(i * 60), QFileDevice::FileModificationTime);
    }
    // Lies in the same folder but does not match the log name pattern, so the clean-up must pass
    // it over.
    QFile other(logsDir() + QStringLiteral("/unrelated.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();

    // Point the logger at a full file outside the logs folder: the next line
    // rotates, and the rotation continues in the logs folder beside the program.
    const QString outside = dir.path() + QStringLiteral("/elsewhere/service.log");
    QDir().mkpath(QFileInfo(outside).absolutePath());
    fillFile(outside, logger.maxLogFileSize());
    logger.setLogFilePath(outside);
    logger.log(QStringLiteral("[Test] after rotation"), INFO);

    EXPECT_EQ(QFileInfo(logger.logFilePath()).absolutePath(), QFileInfo(logsDir()).absoluteFilePath());
    const QStringList remaining = QDir(logsDir()).entryList({QStringLiteral("KeltaStudio_*.log")}, QDir::Files);
    // The 40 prepared files and the new one make 41, so the nine oldest go and 31 prepared files
    // stay beside the new one. The pattern's underscore keeps the main file out of this count.
    EXPECT_EQ(remaining.size(), 32);
    EXPECT_TRUE(remaining.contains(QFileInfo(logger.logFilePath()).fileName()));
    EXPECT_FALSE(remaining.contains(QStringLiteral("KeltaStudio_20200100_100000.log"))) << "oldest removed";
    EXPECT_TRUE(remaining.contains(QStringLiteral("KeltaStudio_20200103_100039.log"))) << "newest kept";
    EXPECT_TRUE(QFileInfo::exists(mainLog()));
    EXPECT_TRUE(QFileInfo::exists(logsDir() + QStringLiteral("/unrelated.txt")));
}

// A flood of lines rotates many times a second: every rotation starts a
// file of its own (never one that a rotation in the same second filled),
// and an enormous message is cut, so no file grows much past the limit.
TEST_F(LoggerTest, RotationsWithinOneSecondKeepTheSizeLimitAndLongMessagesAreCut)
{
    QDir().mkpath(logsDir());
    Logger logger(dir.path());
    logger.enableConsoleLogging(false);
    const qint64 limit = logger.maxLogFileSize();
    // Full files of this second and the next few, as rotations within them
    // would have left (sparse, so they cost nothing).
    const QDateTime now = QDateTime::currentDateTime();
    // Takes the plain time-stamped names for this second and the next four, so a rotation within
    // that time finds its first choice full and has to add a number to the name.
    for (int s = 0; s < 5; ++s)
        fillFile(logsDir() + QStringLiteral("/KeltaStudio_%1.log").arg(now.addSecs(s).toString("yyyyMMdd_HHmmss")), limit);
    fillFile(mainLog(), limit);
    logger.log(QStringLiteral("[Test] after the full files"), INFO);
    logger.log(QStringLiteral("[Test] long ") + QString(1 << 20, QLatin1Char('y')), INFO);

    const QString current = logger.logFilePath();
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(/logs/KeltaStudio_\d{8}_\d{6}_\d+\.log$)")).match(current).hasMatch())
        << current.toStdString();
    const QStringList lines = bodyLines(current);
    // Both lines are in the same file, so the cut message did not cause another rotation.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("[Test] after the full files")));
    EXPECT_LT(lines[1].size(), 70 * 1024);
    // The reported length is that of the whole message before the cut: 12 characters of "[Test]
    // long " and 1048576 letters, 1048588 in all.
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("(truncated, %1 characters)").arg(12 + (1 << 20)))) << lines[1].right(60).toStdString();
    // The prepared files stand exactly at the limit, so a single byte appended to one of them
    // would fail this check.
    for (const QFileInfo& file : QDir(logsDir()).entryInfoList({QStringLiteral("KeltaStudio*.log")}, QDir::Files))
        EXPECT_LE(file.size(), limit) << file.fileName().toStdString();
}

TEST_F(LoggerTest, SetLogFilePathWithCurrentPathDoesNotReopen)
{
    Logger logger(dir.path());
    logger.setLogFilePath(mainLog());
    // Opening the file a second time would have added a second banner.
    EXPECT_EQ(bannerCount(mainLog()), 1);

    const QString other = dir.path() + QStringLiteral("/other.log");
    logger.setLogFilePath(other);
    logger.log(QStringLiteral("[Test] to other"), INFO);
    EXPECT_EQ(bannerCount(other), 1);
    EXPECT_TRUE(readLines(other).last().endsWith(QStringLiteral("to other")));
    // The main path is fixed by the folder given to the constructor and does not follow
    // setLogFilePath.
    EXPECT_EQ(logger.mainLogFilePath(), mainLog());
}

TEST_F(LoggerTest, UnwritableLogFolderLeavesSignalAndConsoleWorking)
{
    // A plain file where the logs folder should be: the folder cannot be made.
    QFile blocker(logsDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    Logger logger(dir.path());
    EXPECT_TRUE(g_console.join('\n').contains(QStringLiteral("Failed to open log file:")));
    QSignalSpy spy(&logger, &Logger::messageLogged);
    // Drops the constructor's complaint, so that the count below covers the next message alone.
    g_console.clear();
    logger.log(QStringLiteral("[Test] nowhere to write"), ERROR);
    EXPECT_EQ(spy.count(), 1);
    // Exactly one entry: the message itself, with no new complaint about the missing file for each
    // line.
    EXPECT_EQ(g_console.size(), 1);
}

TEST_F(LoggerTest, LinesFromManyThreadsNeverMixAcrossRotations)
{
    QDir().mkpath(logsDir());
    Logger logger(dir.path());
    // Must come before the threads start, because the capturing handler appends to a list without
    // a lock.
    logger.enableConsoleLogging(false);
    // Start close to the limit so that the threads race through a rotation.
    fillFile(mainLog(), logger.maxLogFileSize() - 4096);

    // 8 threads times 1500 lines is 12000 lines of at most 94 bytes, about 1.1 MB. The 4096 bytes
    // left in the main file are used up after some 45 lines, and the rest fits into one rotated
    // file, hence the single rotation expected below.
    constexpr int kThreads = 8;
    constexpr int kLines = 1500;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs; the
        // logger is shared by reference and outlives the joins.
        workers.emplace_back([&logger, t] {
            for (int i = 0; i < kLines; ++i)
                logger.log(QStringLiteral("[Thread] t=%1 i=%2 %3").arg(t).arg(i).arg(QString(40, QLatin1Char('x'))), INFO);
        });
    }
    // All threads must be done before the files are read and before the logger goes out of scope.
    for (auto& w : workers)
        w.join();

    const QRegularExpression line(QStringLiteral(
        R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[INFO\] \[Thread\] t=(\d) i=(\d+) x{40}$)"));
    // The next line number expected from each thread. It carries over from the main file to the
    // rotated one, so the files have to be read in the order they were written.
    std::vector<int> nextIndex(kThreads, 0);
    int total = 0;
    const QStringList rotated = QDir(logsDir()).entryList({QStringLiteral("KeltaStudio_*.log")}, QDir::Files);
    ASSERT_EQ(rotated.size(), 1) << "the threads crossed exactly one rotation";
    for (const QString& name : {QStringLiteral("KeltaStudio.log"), rotated.first()})
    {
        for (const QString& text : bodyLines(logsDir() + QLatin1Char('/') + name)) {
            const auto match = line.match(text);
            ASSERT_TRUE(match.hasMatch()) << "torn or mixed line: " << text.toStdString();
            const int t = match.captured(1).toInt();
            EXPECT_EQ(match.captured(2).toInt(), nextIndex[t]++) << "lines of one thread stay in order";
            ++total;
        }
    }
    // bodyLines skips fragments that do not start with a bracket, so a line lost or torn that way
    // shows up only in this total.
    EXPECT_EQ(total, kThreads * kLines);
}

// The program's one logger writes into the user's data folder, never beside
// the program. (CTest runs each test in a process of its own, so this one
// creates the logger.)
TEST(ProgramLogger, WritesIntoTheUsersDataFolder)
{
    QTemporaryDir data;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // Has to be set before the first call of instance(), since the single logger takes its folder
    // when it is created.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    Logger* logger = Logger::instance();
    const QString expected = data.path() + QStringLiteral("/KeltaStudio/logs/KeltaStudio.log");
    EXPECT_EQ(logger->mainLogFilePath(), expected);
    EXPECT_EQ(logger->logFilePath(), expected);
    // The static call takes no logger, so finding its line in the expected file shows that it goes
    // through the shared instance.
    Logger::logInfo(QStringLiteral("[Test] where the log goes"));
    EXPECT_TRUE(readLines(expected).last().endsWith(QStringLiteral("[INFO] [Test] where the log goes")));
    EXPECT_FALSE(logger->mainLogFilePath().startsWith(QCoreApplication::applicationDirPath()));
    logger->enableFileLogging(false); // the folder goes with the test
    qputenv("XDG_DATA_HOME", saved);
}
