// Converts an Intel HEX file into a flat BIN image with a known start
// address, synchronously or on the global thread pool. The image is built
// and checked in memory, its CRC-32 stamped in when asked, and only then
// written, whole, through userfile with the caller's leave: a run that fails,
// times out or is cancelled writes nothing.
#pragma once

#include "foundation/UserFile.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QTimer;

class Hex2BinConverter : public QObject {
    Q_OBJECT
public:
    enum ConversionError {
        NoError = 0,
        InvalidArgument = 1,
        MemoryError = 2,
        InvalidFormat = 3,
        ChecksumError = 4,
        FileError = 5,
        UnknownError = 6,
        WriteError = 7 // the BIN file was refused or failed on the disk: nothing written
    };
    Q_ENUM(ConversionError)

    struct ConversionConfig {
        QString inputPath;
        QString outputPath;
        quint32 baseAddress = 0x08000000; // the image's address comes from the data
        bool requireBaseAddress = false;  // an image that begins elsewhere is refused, nothing written
        bool calculateCrc = true;
        bool stampCrc = false;            // write the CRC-32 into the image at crcOffset
        quint32 crcOffset = 0x1FFFC;
        userfile::Leave outputLeave = userfile::Leave::newFile();
        int timeoutMs = 60000;            // 0 or less: 60000
    };

    struct ConversionResult {
        bool success = false;
        ConversionError error = NoError;
        QString errorMessage;
        QString outputPath;
        quint32 binSize = 0;      // the file's size as written
        quint32 baseAddress = 0;
        quint32 crc32 = 0;        // the CRC-32 stamped in, else the image's (0 when not asked)
        bool crcStamped = false;
        userfile::Result file;    // the disk's answer to the write
        int sectionCount = 0;
        qint64 elapsedMs = 0;
    };

    // Where a run stands, shared with its pool task: a run cancelled or
    // timed out before its write never writes; one already writing ends
    // with what the disk said.
    enum class RunState { Running, Cancelled, Writing };
    using SharedRunState = std::shared_ptr<std::atomic<RunState>>;

    explicit Hex2BinConverter(QObject* parent = nullptr);
    ~Hex2BinConverter() override;

    ConversionResult convert(const ConversionConfig& config) const;
    void convertAsync(const ConversionConfig& config);
    void cancelConversion();
    bool isConverting() const { return m_running; }

    static bool validateHexFile(const QString& path);
    static quint32 calculateCrc32(const QByteArray& data);
    static quint32 calculateCrc32(const QString& path);
    static quint32 calculateCrc32Internal(const unsigned char* data, size_t size);
    static QString errorToString(ConversionError error);
    static ConversionError hex2binErrorToConverterError(int code);

signals:
    void conversionStarted();
    void conversionProgress(int percent, const QString& message);
    void conversionCompleted(const Hex2BinConverter::ConversionResult& result);
    void conversionError(Hex2BinConverter::ConversionError error, const QString& message);

private:
    void onConversionFinished();
    void onTimeout();

    bool m_running = false;
    SharedRunState m_runState;
    ConversionConfig m_config;
    QFutureWatcher<ConversionResult>* m_watcher;
    QTimer* m_timeout;
};

Q_DECLARE_METATYPE(Hex2BinConverter::ConversionResult)
