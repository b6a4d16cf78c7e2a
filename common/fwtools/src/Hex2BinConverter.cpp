#include "fwtools/Hex2BinConverter.h"

#include "fwtools/Crc32.h"
#include "hex2bin/hex2bin.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace {

constexpr int kDefaultTimeoutMs = 60000;

Hex2BinConverter::ConversionResult failure(Hex2BinConverter::ConversionError error, const QString& message)
{
    Hex2BinConverter::ConversionResult result;
    result.error = error;
    result.errorMessage = message;
    return result;
}

QString moduleText(int code, const Hex2BinResult& module)
{
    QString text = QString::fromLatin1(hex2bin_strerror(code));
    if (module.error_line > 0) text += QStringLiteral(" (第 %1 行)").arg(module.error_line);
    return text;
}

// The whole conversion; touches no converter, so a pool thread can run it.
Hex2BinConverter::ConversionResult convertOnPool(const Hex2BinConverter::ConversionConfig& config)
{
    using C = Hex2BinConverter;
    QElapsedTimer clock;
    clock.start();
    if (!QFileInfo::exists(config.inputPath))
        return failure(C::FileError, QStringLiteral("输入文件不存在: %1").arg(config.inputPath));

    Hex2BinResult module{};
    const int parsed = hex2bin_from_file(QFile::encodeName(config.inputPath).constData(), &module);
    if (parsed != HEX2BIN_OK)
        return failure(C::hex2binErrorToConverterError(parsed), QStringLiteral("HEX解析失败: %1").arg(moduleText(parsed, module)));
    if (!module.eof_seen) {
        // A file that stops without its end record may have been cut off:
        // flashing what is there would leave the rest of the firmware missing.
        hex2bin_free(&module);
        return failure(C::InvalidFormat, QStringLiteral("HEX解析失败: 缺少文件结束记录，文件可能不完整"));
    }

    const int saved = hex2bin_save_to_file(&module, QFile::encodeName(config.outputPath).constData());
    if (saved != HEX2BIN_OK) {
        hex2bin_free(&module);
        return failure(C::hex2binErrorToConverterError(saved),
                       QStringLiteral("写入BIN文件失败: %1").arg(QString::fromLatin1(hex2bin_strerror(saved))));
    }

    C::ConversionResult result;
    result.success = true;
    result.outputPath = config.outputPath;
    result.binSize = quint32(module.size);
    result.baseAddress = module.start_addr;
    result.sectionCount = module.section_count;
    if (config.calculateCrc && module.size > 0) result.crc32 = fwtools::crc32(module.data, module.size);
    hex2bin_free(&module);
    result.elapsedMs = clock.elapsed();
    return result;
}

} // namespace

Hex2BinConverter::Hex2BinConverter(QObject* parent)
    : QObject(parent), m_watcher(new QFutureWatcher<ConversionResult>(this)), m_timeout(new QTimer(this))
{
    qRegisterMetaType<ConversionResult>("Hex2BinConverter::ConversionResult");
    qRegisterMetaType<ConversionError>("Hex2BinConverter::ConversionError");
    m_timeout->setSingleShot(true);
    connect(m_watcher, &QFutureWatcherBase::finished, this, &Hex2BinConverter::onConversionFinished);
    connect(m_timeout, &QTimer::timeout, this, &Hex2BinConverter::onTimeout);
}

Hex2BinConverter::~Hex2BinConverter()
{
    // The pool task touches no member; waiting for it keeps its files from
    // being written after the owner has gone.
    m_cancelRequested = true;
    m_watcher->disconnect(this);
    m_watcher->waitForFinished();
}

Hex2BinConverter::ConversionResult Hex2BinConverter::convert(const ConversionConfig& config) const
{
    return convertOnPool(config);
}

void Hex2BinConverter::convertAsync(const ConversionConfig& config)
{
    if (m_running) {
        emit conversionError(InvalidArgument, QStringLiteral("已有转换任务在进行中"));
        return;
    }
    m_running = true;
    m_cancelRequested = false;
    m_config = config;
    emit conversionStarted();
    emit conversionProgress(0, QStringLiteral("开始转换"));
    m_timeout->start(config.timeoutMs > 0 ? config.timeoutMs : kDefaultTimeoutMs);

    const ConversionConfig copy = config;
    m_watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [copy]() {
        try {
            return convertOnPool(copy);
        } catch (const std::exception& e) {
            return failure(UnknownError, QStringLiteral("HEX转换异常: %1").arg(QString::fromLocal8Bit(e.what())));
        } catch (...) {
            return failure(UnknownError, QStringLiteral("HEX转换未知异常"));
        }
    }));
}

void Hex2BinConverter::cancelConversion()
{
    m_cancelRequested = true;
}

void Hex2BinConverter::onConversionFinished()
{
    // A run that timed out has been reported already; its late outcome
    // belongs to nobody.
    if (!m_running) return;
    m_running = false;
    m_timeout->stop();
    const ConversionResult result = m_watcher->result();
    if (result.success)
        emit conversionCompleted(result);
    else
        emit conversionError(result.error, result.errorMessage);
}

void Hex2BinConverter::onTimeout()
{
    if (!m_running) return;
    m_running = false;
    emit conversionError(UnknownError, QStringLiteral("HEX转换超时"));
}

bool Hex2BinConverter::validateHexFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray first = file.readLine(1 << 16).trimmed();
    return !first.isEmpty() && first.startsWith(':');
}

quint32 Hex2BinConverter::calculateCrc32(const QByteArray& data)
{
    return fwtools::crc32(data);
}

quint32 Hex2BinConverter::calculateCrc32(const QString& path)
{
    return fwtools::crc32OfFile(path);
}

quint32 Hex2BinConverter::calculateCrc32Internal(const unsigned char* data, size_t size)
{
    return fwtools::crc32(data, size);
}

QString Hex2BinConverter::errorToString(ConversionError error)
{
    switch (error) {
    case NoError: return QStringLiteral("成功");
    case InvalidArgument: return QStringLiteral("无效参数");
    case MemoryError: return QStringLiteral("内存分配失败");
    case InvalidFormat: return QStringLiteral("HEX格式错误");
    case ChecksumError: return QStringLiteral("校验和错误");
    case FileError: return QStringLiteral("文件操作失败");
    default: return QStringLiteral("未知错误");
    }
}

Hex2BinConverter::ConversionError Hex2BinConverter::hex2binErrorToConverterError(int code)
{
    if (code <= 0 && code >= -5) return ConversionError(-code);
    return UnknownError;
}
