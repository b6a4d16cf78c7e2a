// Converts a firmware ELF file into a flat BIN image by running the
// conversion script "elf2bin.py" under a Python interpreter, following its
// progress lines and reading its summary lines into a result. The script
// writes into a temporary folder of the run's own; once it has succeeded the
// image (its CRC-32 stamped in when asked) and the map are put in place
// through userfile with the caller's leaves. A run that fails at any step
// leaves the user's files as they were and nothing half-written behind.
#pragma once

#include "foundation/UserFile.h"
#include "fwtools/LineSplitter.h"

#include <QObject>
#include <QProcess>
#include <QString>

#include <memory>

class QTemporaryDir;
class QTimer;

class Elf2BinConverter : public QObject {
    Q_OBJECT
public:
    enum ConversionError {
        NoError = 0,
        PythonNotFound = 1,
        ScriptNotFound = 2,
        InputFileNotFound = 3,
        OutputFileError = 4,
        ConversionFailed = 5,
        InvalidElfFile = 6,
        Timeout = 7,
        ProcessError = 8,
        WriteError = 9 // a file was refused or failed on the disk (told with its reason)
    };
    Q_ENUM(ConversionError)

    struct ConversionConfig {
        QString inputPath;
        QString outputPath;
        QString mapPath;
        quint32 baseAddress = 0x08000000;
        quint32 maxSize = 0;      // 0: no limit
        bool generateMap = true;
        bool calculateCrc = true;
        bool stampCrc = false;    // write the CRC-32 into the image at crcOffset
        quint32 crcOffset = 0x1FFFC;
        bool encrypt = false;
        QString encryptKeyPath;
        userfile::Leave outputLeave = userfile::Leave::newFile();
        userfile::Leave mapLeave = userfile::Leave::newFile();
        int timeoutMs = 60000;    // 0 or less: 60000; counted from the script's last progress line
    };

    struct ConversionResult {
        bool success = false;
        ConversionError error = NoError;
        QString errorMessage;
        QString outputPath;
        QString mapPath;          // the map written; empty when none was
        quint32 binSize = 0;      // the file's size as written
        quint32 crc32 = 0;        // the CRC-32 stamped in, else the image's (0 when not asked)
        bool crcStamped = false;
        userfile::Result file;    // the disk's answer to the image's write
        qint64 elapsedMs = 0;
    };

    explicit Elf2BinConverter(QObject* parent = nullptr);
    ~Elf2BinConverter() override;

    void setPythonPath(const QString& path) { m_pythonPath = path; }
    QString pythonPath() const { return m_pythonPath; }
    void setScriptPath(const QString& path) { m_scriptPath = path; }
    QString scriptPath() const { return m_scriptPath; }

    static QString findPythonExecutable();
    QString findConversionScript() const;

    void convert(const ConversionConfig& config);
    void convertAsync(const ConversionConfig& config) { convert(config); }
    void cancelConversion();
    bool isConverting() const { return m_running; }

    static bool validateElfFile(const QString& path);
    static quint32 calculateCrc32(const QByteArray& data);
    static quint32 calculateCrc32(const QString& path);
    static QString errorToString(ConversionError error);
    static QStringList buildArguments(const QString& scriptPath, const ConversionConfig& config);

signals:
    void conversionStarted();
    void conversionProgress(int percent, const QString& message);
    void conversionCompleted(const Elf2BinConverter::ConversionResult& result);
    void conversionError(Elf2BinConverter::ConversionError error, const QString& message);

private slots:
    void onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onProcessError(QProcess::ProcessError error);
    void onProcessReadyReadStandardOutput();
    void onProcessReadyReadStandardError();

private:
    void onTimeout();
    void stopProcess();
    ConversionResult resultOfCleanExit() const;
    ConversionResult placeOutputs(const QString& reportedBinSize) const;
    QString failureOfExit(int exitCode) const;
    QString workFile(const char* name) const;
    void complete(ConversionResult result);

    QString m_pythonPath;
    QString m_scriptPath;
    QProcess* m_process;
    QTimer* m_timeout;
    bool m_running = false;
    ConversionConfig m_config;
    std::unique_ptr<QTemporaryDir> m_workDir; // the script's output until it is put in place
    qint64 m_startMs = 0;
    QByteArray m_stdout;
    QByteArray m_stderr;
    fwtools::LineSplitter m_progressLines;
};

Q_DECLARE_METATYPE(Elf2BinConverter::ConversionResult)
