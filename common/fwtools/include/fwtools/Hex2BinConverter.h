// Converts an Intel HEX file into a flat BIN image with a known start
// address, synchronously or on the global thread pool.
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>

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
        UnknownError = 6
    };
    Q_ENUM(ConversionError)

    struct ConversionConfig {
        QString inputPath;
        QString outputPath;
        quint32 baseAddress = 0x08000000; // kept with the run; the image's address comes from the data
        bool calculateCrc = true;
        int timeoutMs = 60000;            // 0 or less: 60000
    };

    struct ConversionResult {
        bool success = false;
        ConversionError error = NoError;
        QString errorMessage;
        QString outputPath;
        quint32 binSize = 0;
        quint32 baseAddress = 0;
        quint32 crc32 = 0;
        int sectionCount = 0;
        qint64 elapsedMs = 0;
    };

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
    bool m_cancelRequested = false;
    ConversionConfig m_config;
    QFutureWatcher<ConversionResult>* m_watcher;
    QTimer* m_timeout;
};

Q_DECLARE_METATYPE(Hex2BinConverter::ConversionResult)
