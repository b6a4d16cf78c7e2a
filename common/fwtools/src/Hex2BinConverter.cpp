/*
 * Converts an Intel HEX file to a binary image inside the process, using the hex2bin module.
 * convert() does so on the calling thread and convertAsync() on the global thread pool, both
 * through convertOnPool(). An atomic run state shared with the task starts as Running and moves
 * once, to Writing or to Cancelled; the side that makes the move decides whether the file is
 * written. m_running belongs to the converter alone and tells whether an outcome is still to be
 * reported.
 */
#include "fwtools/Hex2BinConverter.h"

#include "fwtools/Crc32.h"
#include "fwtools/ImageOutput.h"
#include "hex2bin/hex2bin.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>

namespace {

constexpr int kDefaultTimeoutMs = 60000;

Hex2BinConverter::ConversionResult failure(Hex2BinConverter::ConversionError error, const QString& message)
{
    Hex2BinConverter::ConversionResult result;
    result.error = error;
    result.errorMessage = message;
    return result;
}

// The line number is added only when the module supplies one above zero, so errors without a
// position show the plain text.
QString moduleText(int code, const Hex2BinResult& module)
{
    QString text = QString::fromLatin1(hex2bin_strerror(code));
    if (module.error_line > 0) text += QStringLiteral(" (第 %1 行)").arg(module.error_line);
    return text;
}

// Leaves out the "0x", which the message text supplies and toUpper() would spoil: 0x0800abcd gives
// "0800ABCD".
QString hex8(quint32 value) { return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper(); }

// The whole conversion; touches no converter, so a pool thread can run it.
// The file is written last, and only while the run still stands.
Hex2BinConverter::ConversionResult convertOnPool(const Hex2BinConverter::ConversionConfig& config,
                                                 const Hex2BinConverter::SharedRunState& state)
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
    // From here on each return releases the module's data. Only the contents are freed through
    // hex2bin_free; the struct itself lives on the stack.
    const std::unique_ptr<Hex2BinResult, void (*)(Hex2BinResult*)> owned(&module, hex2bin_free);
    if (!module.eof_seen) {
        // A file that stops without its end record may have been cut off:
        // flashing what is there would leave the rest of the firmware missing.
        return failure(C::InvalidFormat, QStringLiteral("HEX解析失败: 缺少文件结束记录，文件可能不完整"));
    }
    // An end record without data would otherwise produce an empty BIN.
    if (module.size == 0) return failure(C::InvalidFormat, QStringLiteral("HEX解析失败: 文件中没有数据记录"));
    // A file starting at 0x08004000 with a required base of 0x08000000 is refused, since its bytes
    // would land 0x4000 too low.
    if (config.requireBaseAddress && module.start_addr != config.baseAddress)
        return failure(C::InvalidArgument, QStringLiteral("HEX映像起始地址0x%1与加载起始地址0x%2不符，拒绝加载")
                                               .arg(hex8(module.start_addr), hex8(config.baseAddress)));

    const fwtools::ImageOutputRequest request = fwtools::imageRequestOf(config);
    C::RunState expected = C::RunState::Running;
    // The last point at which a cancel or time-out can win. If the exchange succeeds, their own
    // exchange from Running fails and the write goes through; if it fails, nothing has been
    // written.
    if (!state->compare_exchange_strong(expected, C::RunState::Writing))
        return failure(C::UnknownError, QStringLiteral("转换已取消"));
    const QByteArray image(reinterpret_cast<const char*>(module.data), int(module.size));
    const fwtools::ImageOutcome placed = fwtools::placeImage(image, request);
    // A failure that is not a write failure comes from the CRC stamp, so it counts as an invalid
    // argument.
    if (!placed.ok) {
        C::ConversionResult result = failure(placed.writeFailed ? C::WriteError : C::InvalidArgument, placed.error);
        result.file = placed.file;
        return result;
    }

    C::ConversionResult result;
    result.success = true;
    result.outputPath = config.outputPath;
    result.binSize = quint32(placed.size);
    // The address comes from the HEX file, not from the configuration.
    result.baseAddress = module.start_addr;
    result.sectionCount = module.section_count;
    result.crc32 = placed.crc32;
    result.crcStamped = placed.crcStamped;
    result.file = placed.file;
    result.elapsedMs = clock.elapsed();
    return result;
}

} // namespace

// The watcher lives in the converter's thread, so onConversionFinished() runs there and m_running
// needs no lock.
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
    // The pool task touches no member; a task not yet writing writes
    // nothing now, and one that is finishes before the owner goes.
    if (m_runState) {
        RunState expected = RunState::Running;
        m_runState->compare_exchange_strong(expected, RunState::Cancelled);
    }
    m_watcher->disconnect(this);
    // Blocks until the task returns. A cancelled task still parses its file first, because it
    // looks at the state only just before writing.
    m_watcher->waitForFinished();
}

// Nobody else holds this run state, so the call cannot be cancelled, and timeoutMs has no effect.
// Unlike convertAsync() it lets exceptions through to the caller.
Hex2BinConverter::ConversionResult Hex2BinConverter::convert(const ConversionConfig& config) const
{
    return convertOnPool(config, std::make_shared<std::atomic<RunState>>(RunState::Running));
}

void Hex2BinConverter::convertAsync(const ConversionConfig& config)
{
    if (m_running) {
        emit conversionError(InvalidArgument, QStringLiteral("已有转换任务在进行中"));
        return;
    }
    m_running = true;
    // Each run gets a new state. A cancelled task may still be running with the old one, and
    // resetting that to Running would let it write after all.
    m_runState = std::make_shared<std::atomic<RunState>>(RunState::Running);
    m_config = config;
    emit conversionStarted();
    emit conversionProgress(0, QStringLiteral("开始转换"));
    m_timeout->start(config.timeoutMs > 0 ? config.timeoutMs : kDefaultTimeoutMs);

    // The task works on copies, because the members may be replaced by the next run while it is
    // still busy.
    const ConversionConfig copy = config;
    const SharedRunState state = m_runState;
    // Setting a new future detaches the watcher from the old one, so the late end of a cancelled
    // run is not taken for the end of this one.
    m_watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [copy, state]() {
        // Exceptions become ordinary failure results, so reading the result in
        // onConversionFinished() does not throw and the run is reported as usual.
        try {
            return convertOnPool(copy, state);
        } catch (const std::exception& e) {
            return failure(UnknownError, QStringLiteral("HEX转换异常: %1").arg(QString::fromLocal8Bit(e.what())));
        } catch (...) {
            return failure(UnknownError, QStringLiteral("HEX转换未知异常"));
        }
    }));
}

// A run not yet writing is cancelled and writes nothing; its end reports nothing.
void Hex2BinConverter::cancelConversion()
{
    if (!m_running || !m_runState) return;
    RunState expected = RunState::Running;
    // No signal is sent on success. If the task is already writing, the exchange fails, nothing
    // changes here, and the run reports its outcome normally.
    if (m_runState->compare_exchange_strong(expected, RunState::Cancelled)) {
        m_running = false;
        m_timeout->stop();
    }
}

void Hex2BinConverter::onConversionFinished()
{
    // A run that timed out has been reported already; its late outcome
    // belongs to nobody.
    if (!m_running) return;
    m_running = false;
    m_timeout->stop();
    // Copied before a signal goes out, since a slot may start another run and so replace the
    // watcher's future.
    const ConversionResult result = m_watcher->result();
    if (result.success)
        emit conversionCompleted(result);
    else
        emit conversionError(result.error, result.errorMessage);
}

// A run that is writing its file when the time is up ends with what the
// disk says: its file is not reported lost while it is being put in place.
void Hex2BinConverter::onTimeout()
{
    if (!m_running) return;
    RunState expected = RunState::Running;
    // When the exchange fails m_running stays true, and the single-shot timer does not fire again,
    // so onConversionFinished() reports the run.
    if (!m_runState->compare_exchange_strong(expected, RunState::Cancelled)) return;
    m_running = false;
    emit conversionError(UnknownError, QStringLiteral("HEX转换超时"));
}

bool Hex2BinConverter::validateHexFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // Looks at the first line only, reading at most 65536 bytes so that a large file without line
    // breaks is not loaded whole. An empty first line fails; the records themselves are checked by
    // the parser.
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
    case WriteError: return QStringLiteral("BIN文件未写入");
    default: return QStringLiteral("未知错误");
    }
}

Hex2BinConverter::ConversionError Hex2BinConverter::hex2binErrorToConverterError(int code)
{
    // Codes 0 to -5 are negated into the enumerator of that value, so -3 becomes
    // ConversionError(3). The enumerators 0 to 5 must therefore keep the module's order; other
    // codes, such as -7, become UnknownError.
    if (code <= 0 && code >= -5) return ConversionError(-code);
    return UnknownError;
}
