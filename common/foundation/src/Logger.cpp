/*
 * Turns messages into timestamped lines and offers each to the messageLogged signal, the console
 * (through qDebug) and a log file. The static log calls share one process-wide object, made on
 * first use or beforehand by createWithLogFile(). Threads take turns at the file under
 * m_fileMutex, which also covers its path and stream. When the open file has reached its size
 * limit, writeToFile() has it closed, a timestamped one opened in the "logs" folder and the oldest
 * surplus files deleted.
 */
#include "foundation/Logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextCodec>
#include <QTextStream>
#include <QtGlobal>

#include <algorithm>

Logger* Logger::s_instance = nullptr;
// Guards the creation of the instance only; the file has a mutex of its own.
std::mutex Logger::s_mutex;

namespace {
const QString kMainLogName = QStringLiteral("KeltaStudio.log");
const QString kSeparator(40, QLatin1Char('='));
// Counts the main log too, if it lies in the "logs" folder.
constexpr int kKeptLogFiles = 32;
// A line is for a reader: anything longer (a whole request body, say) is
// cut, so that one line cannot carry a file far past its size limit.
constexpr int kMaxMessageLength = 64 * 1024;

QString cutToLength(const QString& message)
{
    if (message.size() <= kMaxMessageLength)
        return message;
    int kept = kMaxMessageLength;
    // Cutting between the two halves of a surrogate pair would leave a broken character at the
    // end, so the first half goes too: 65535 units are kept instead of 65536.
    if (message.at(kept - 1).isHighSurrogate())
        --kept;
    return message.left(kept) + QStringLiteral(" …(truncated, %1 characters)").arg(message.size());
}
}

// The constructor runs while s_mutex is held, so nothing in it may log through the static calls:
// they would come back here and lock the mutex again.
Logger* Logger::instance()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_instance) s_instance = new Logger(userLogBaseDir());
    return s_instance;
}

QString Logger::userLogBaseDir()
{
    // The user's data folder ($XDG_DATA_HOME, else ~/.local/share): the
    // program's own folder may be shared, read-only or wiped by a rebuild.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/KeltaStudio");
}

Logger::Logger(const QString& programDir)
    : Logger(programDir, programDir + QStringLiteral("/logs/") + kMainLogName)
{
}

Logger::Logger(const QString& programDir, const QString& logFile)
    : QObject(nullptr), m_programDir(programDir)
{
    // Lets the level travel through queued signal connections, for receivers in other threads.
    qRegisterMetaType<LogLevel>("LogLevel");
    m_mainLogFilePath = logFile;
    m_logFilePath = m_mainLogFilePath;
    std::lock_guard<std::mutex> lock(m_fileMutex);
    openLogFile();
}

// Has to come before the first log call: once an instance exists this changes nothing and returns
// false.
bool Logger::createWithLogFile(const QString& logFile)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_instance)
        return false;
    // Rotated files go beside it, in "logs" of its own folder.
    s_instance = new Logger(QFileInfo(logFile).absolutePath(), logFile);
    return true;
}

Logger::~Logger()
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    closeLogFile();
}

void Logger::logDebug(const QString& message) { instance()->log(message, DEBUG); }
void Logger::logInfo(const QString& message) { instance()->log(message, INFO); }
void Logger::logWarning(const QString& message) { instance()->log(message, WARNING); }
void Logger::logError(const QString& message) { instance()->log(message, ERROR); }
void Logger::logMessage(const QString& message, LogLevel level) { instance()->log(message, level); }

QString Logger::levelToString(LogLevel level)
{
    switch (level) {
    case DEBUG: return QStringLiteral("DEBUG");
    case INFO: return QStringLiteral("INFO");
    case WARNING: return QStringLiteral("WARNING");
    case ERROR: return QStringLiteral("ERROR");
    }
    return QStringLiteral("UNKNOWN");
}

QString Logger::getCurrentTimestamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString Logger::formatMessage(const QString& message, LogLevel level)
{
    // All three arguments at once, so that "%1" inside the message stays as it is.
    return QStringLiteral("[%1] [%2] %3").arg(getCurrentTimestamp(), levelToString(level), message);
}

void Logger::log(const QString& message, LogLevel level)
{
    const QString line = formatMessage(cutToLength(message), level);
    // Emitted for each message, whatever the levels and switches below say, and with neither mutex
    // held.
    emit messageLogged(line, level);

    if (m_consoleLoggingEnabled && static_cast<int>(level) >= static_cast<int>(m_consoleLogLevel))
        qDebug().noquote() << line;

    if (m_fileLoggingEnabled && static_cast<int>(level) >= static_cast<int>(m_fileLogLevel))
        writeToFile(line);
}

void Logger::setConsoleLogLevel(LogLevel level) { m_consoleLogLevel = level; }
void Logger::setFileLogLevel(LogLevel level) { m_fileLogLevel = level; }
void Logger::enableFileLogging(bool enabled) { m_fileLoggingEnabled = enabled; }
void Logger::enableConsoleLogging(bool enabled) { m_consoleLoggingEnabled = enabled; }

QString Logger::logFilePath() const
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    return m_logFilePath;
}

// The main path stays as it was, so a file set here later rotates like any other, into logDir().
void Logger::setLogFilePath(const QString& path)
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    if (path == m_logFilePath)
        return;
    closeLogFile();
    m_logFilePath = path;
    openLogFile();
}

QString Logger::logDir() const
{
    return m_programDir + QStringLiteral("/logs");
}

void Logger::ensureLogDirectoryExists()
{
    const QDir dir = QFileInfo(m_logFilePath).absoluteDir();
    if (!dir.exists())
        QDir().mkpath(dir.absolutePath());
}

// Callers hold m_fileMutex, as for closeLogFile() and rotateLogFile(). On failure both pointers
// stay null and writeToFile() drops its lines.
void Logger::openLogFile()
{
    if (m_logFile)
        return;
    ensureLogDirectoryExists();
    auto file = std::make_unique<QFile>(m_logFilePath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        // Not through log(), which would try to lock m_fileMutex a second time in writeToFile().
        qDebug().noquote() << "Failed to open log file:" << m_logFilePath;
        return;
    }
    m_logFile = std::move(file);
    m_logStream = std::make_unique<QTextStream>(m_logFile.get());
    m_logStream->setCodec(QTextCodec::codecForName("UTF-8"));
    m_logStream->setGenerateByteOrderMark(false);
    *m_logStream << kSeparator << '\n'
                 << "KeltaStudio Log File" << '\n'
                 << "Started at: " << getCurrentTimestamp() << '\n'
                 << kSeparator << '\n';
    m_logStream->flush();
}

void Logger::closeLogFile()
{
    if (m_logStream) {
        m_logStream->flush();
        // The stream goes before the file, because it writes through a plain pointer to it.
        m_logStream.reset();
    }
    if (m_logFile) {
        m_logFile->close();
        m_logFile.reset();
    }
}

void Logger::writeToFile(const QString& line)
{
    // The open-file check is made under the lock too: another thread may be
    // rotating the file at this moment.
    std::lock_guard<std::mutex> lock(m_fileMutex);
    if (!m_logFile || !m_logStream)
        return;
    // A file ends with the line that takes it to its limit; lines are cut
    // long before they could carry it far past.
    if (m_logFile->size() >= m_maxLogFileSize)
        rotateLogFile();
    // Rotation may have failed to open the next file; the line is then lost.
    if (!m_logStream)
        return;
    *m_logStream << line << '\n';
    // Flushing after each line also keeps the size checked above up to date.
    m_logStream->flush();
}

void Logger::rotateLogFile()
{
    closeLogFile();
    const QString newPath = generateTimestampLogFilePath();
    // The main file is measured again on disk after closing. If it has been moved or emptied
    // meanwhile, it is simply opened again; otherwise logging moves on to the new path.
    if (m_logFilePath == m_mainLogFilePath) {
        const QFileInfo main(m_mainLogFilePath);
        if (main.exists() && main.size() >= m_maxLogFileSize)
            m_logFilePath = newPath;
    } else {
        m_logFilePath = newPath;
    }
    openLogFile();
    // Runs after the new file is opened, so that it is counted as well.
    cleanupOldLogFiles(kKeptLogFiles);
}

QString Logger::generateTimestampLogFilePath() const
{
    // Several rotations within one second each get a file of their own
    // ("_1", "_2", ...), so that no file grows past the limit.
    const QString stem = logDir() + QStringLiteral("/KeltaStudio_")
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QString path = stem + QStringLiteral(".log");
    for (int n = 1; QFileInfo::exists(path); ++n)
        path = stem + QStringLiteral("_%1.log").arg(n);
    return path;
}

QStringList Logger::getLogFiles() const
{
    QStringList result;
    const QDir dir(logDir());
    if (!dir.exists())
        return result;
    const QFileInfoList entries = dir.entryInfoList(
        {kMainLogName, QStringLiteral("KeltaStudio_*.log")}, QDir::Files);
    for (const QFileInfo& info : entries)
        result << info.absoluteFilePath();
    return result;
}

void Logger::cleanupOldLogFiles(int keep)
{
    QStringList files = getLogFiles();
    if (keep >= files.size())
        return;
    std::vector<QFileInfo> infos;
    for (const QString& f : files)
        infos.emplace_back(f);
    // Newest first, so the files from index keep onwards are the oldest: with 34 files and keep
    // 32, those at 32 and 33.
    std::stable_sort(infos.begin(), infos.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() > b.lastModified();
    });
    for (size_t i = static_cast<size_t>(keep); i < infos.size(); ++i) {
        const QString path = infos[i].absoluteFilePath();
        // The main log is spared however old it is, so one file more than keep may remain.
        if (!path.endsWith(kMainLogName))
            QFile::remove(path);
    }
}
