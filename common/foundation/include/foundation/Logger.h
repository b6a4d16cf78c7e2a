#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class QFile;
class QTextStream;

// A fixed underlying type: levels outside the four names are valid values ("UNKNOWN").
enum LogLevel : int { DEBUG = 0, INFO = 1, WARNING = 2, ERROR = 3 };

// The one log of a program. Every line is "[time] [LEVEL] message"; it goes to
// listeners (messageLogged, before any level test), to the console and to a
// UTF-8 file, each output with its own minimum level. The file rotates at
// 8 MiB into time-stamped files in the "logs" folder of the user's data
// folder ("$XDG_DATA_HOME/KeltaStudio/logs"), a new file for every rotation
// (rotations within one second add "_1", "_2"), of which the 32 newest
// remain; "KeltaStudio.log" itself is never deleted. A message longer than
// 64 Ki characters is cut, so a file ends at most one such line past 8 MiB.
class Logger : public QObject {
    Q_OBJECT
public:
    static Logger* instance();

    static void logDebug(const QString& message);
    static void logInfo(const QString& message);
    static void logWarning(const QString& message);
    static void logError(const QString& message);
    static void logMessage(const QString& message, LogLevel level);

    // A logger that keeps its "logs" folder in the given folder; instance()
    // uses userLogBaseDir(). Tests use this to keep their log files apart.
    explicit Logger(const QString& programDir);
    // "KeltaStudio" in the user's data folder (XDG data home).
    static QString userLogBaseDir();
    ~Logger() override;

    // Makes the one logger write to `logFile` from its first line on, instead
    // of "logs/KeltaStudio.log" beside the program (a program that must write
    // nothing outside its own folders calls this first). False, and nothing
    // changed, once instance() has made the logger.
    static bool createWithLogFile(const QString& logFile);

    void log(const QString& message, LogLevel level);

    void setConsoleLogLevel(LogLevel level);
    void setFileLogLevel(LogLevel level);
    void enableFileLogging(bool enabled);
    void enableConsoleLogging(bool enabled);
    void setLogFilePath(const QString& path);

    LogLevel consoleLogLevel() const { return m_consoleLogLevel; }
    LogLevel fileLogLevel() const { return m_fileLogLevel; }
    QString logFilePath() const;
    QString mainLogFilePath() const { return m_mainLogFilePath; }
    qint64 maxLogFileSize() const { return m_maxLogFileSize; }

    static QString levelToString(LogLevel level);
    static QString formatMessage(const QString& message, LogLevel level);

signals:
    void messageLogged(const QString& line, LogLevel level);

private:
    Logger(const QString& programDir, const QString& logFile);
    static QString getCurrentTimestamp();
    QString logDir() const;
    void ensureLogDirectoryExists();
    void openLogFile();
    void closeLogFile();
    void writeToFile(const QString& line);
    void rotateLogFile();
    QString generateTimestampLogFilePath() const;
    QStringList getLogFiles() const;
    void cleanupOldLogFiles(int keep);

    QString m_programDir;
    std::unique_ptr<QFile> m_logFile;
    std::unique_ptr<QTextStream> m_logStream;
    QString m_logFilePath;
    QString m_mainLogFilePath;
    LogLevel m_consoleLogLevel = INFO;
    LogLevel m_fileLogLevel = DEBUG;
    bool m_fileLoggingEnabled = true;
    bool m_consoleLoggingEnabled = true;
    qint64 m_maxLogFileSize = 8 * 1024 * 1024;

    // Serialises the file: opening, size check, rotation with clean-up, write
    // and flush, so that lines from many threads never mix or tear.
    mutable std::mutex m_fileMutex;

    static Logger* s_instance;
    static std::mutex s_mutex;
};

inline void logDebug(const QString& message) { Logger::logDebug(message); }
inline void logInfo(const QString& message) { Logger::logInfo(message); }
inline void logWarning(const QString& message) { Logger::logWarning(message); }
inline void logError(const QString& message) { Logger::logError(message); }

Q_DECLARE_METATYPE(LogLevel)
