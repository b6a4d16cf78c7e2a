/*
 * Converts an ELF file to a binary image by running a Python script as a child process. convert()
 * makes its checks, gives the script a temporary folder and returns at once; the process and timer
 * signals carry the run from there. Standard output feeds both the progress signal and the final
 * verdict, and on a clean exit placeOutputs() writes the results to the user's paths. m_running
 * marks a run whose end is still to be reported, so whichever of finish, failed start, time-out or
 * cancel comes first clears it and the later ones stay silent.
 */
#include "fwtools/Elf2BinConverter.h"

#include "foundation/Logger.h"
#include "fwtools/Crc32.h"
#include "fwtools/ImageOutput.h"
#include "foundation/DoneTexts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Used when the configured time-out is zero or negative. It limits the silence between progress
// lines, not the whole run, since each progress line restarts the timer.
constexpr int kDefaultTimeoutMs = 60000;
// Upper limit for blocking the calling thread after a kill, in stopProcess() and in the
// destructor.
constexpr int kKillWaitMs = 3000;

// Pads to eight digits so that addresses have one width: 0x8000000 becomes "0x08000000".
QString hex8(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

} // namespace

Elf2BinConverter::Elf2BinConverter(QObject* parent)
    : QObject(parent), m_process(new QProcess(this)), m_timeout(new QTimer(this))
{
    // Queued connections look argument types up by name, so both are registered under the
    // qualified names.
    qRegisterMetaType<ConversionResult>("Elf2BinConverter::ConversionResult");
    qRegisterMetaType<ConversionError>("Elf2BinConverter::ConversionError");
    m_timeout->setSingleShot(true);
    connect(m_timeout, &QTimer::timeout, this, &Elf2BinConverter::onTimeout);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &Elf2BinConverter::onProcessFinished);
    // A process that cannot be started emits no finished signal; without this connection such a
    // run would end only by time-out.
    connect(m_process, &QProcess::errorOccurred, this, &Elf2BinConverter::onProcessError);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &Elf2BinConverter::onProcessReadyReadStandardOutput);
    connect(m_process, &QProcess::readyReadStandardError, this, &Elf2BinConverter::onProcessReadyReadStandardError);
}

// Disconnecting comes first because waitForFinished() can emit finished from within the call, and
// the slots must not run on an object that is being destroyed.
Elf2BinConverter::~Elf2BinConverter()
{
    // The temporary folder goes with the converter, after its script.
    m_process->disconnect(this);
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(kKillWaitMs);
    }
}

// On this system the interpreter is "python3", or "python" where only that
// name exists.
QString Elf2BinConverter::findPythonExecutable()
{
    for (const char* name : {"python3", "python"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty() && QFileInfo::exists(found)) return found;
    }
    return {};
}

// Tries the scripts folder beside the executable, then the one beside its parent folder; the first
// hit wins. cleanPath() resolves the dots, so "/opt/app/bin/../scripts/elf2bin.py" becomes
// "/opt/app/scripts/elf2bin.py". An empty result makes convert() report ScriptNotFound.
QString Elf2BinConverter::findConversionScript() const
{
    const QString appDir = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {appDir + QStringLiteral("/scripts/elf2bin.py"),
                                     appDir + QStringLiteral("/../scripts/elf2bin.py")}) {
        if (QFileInfo::exists(candidate)) return QDir::cleanPath(candidate);
    }
    return {};
}

// Each option and value is a list element of its own, so paths with blanks need no quoting.
// convert() passes a copy of the configuration whose output paths already point into the temporary
// folder.
QStringList Elf2BinConverter::buildArguments(const QString& scriptPath, const ConversionConfig& config)
{
    QStringList args{scriptPath,
                     QStringLiteral("--input"), config.inputPath,
                     QStringLiteral("--output"), config.outputPath,
                     QStringLiteral("--base-addr"), hex8(config.baseAddress)};
    // Zero means no limit is passed on. The size goes out in decimal, the base address above in
    // hexadecimal.
    if (config.maxSize != 0) args << QStringLiteral("--max-size") << QString::number(config.maxSize);
    // placeOutputs() tests the same two conditions before it looks for a map; change both
    // together, or it will expect a file the script was never asked for.
    if (config.generateMap && !config.mapPath.isEmpty()) args << QStringLiteral("--map") << config.mapPath;
    if (config.calculateCrc) args << QStringLiteral("--crc32");
    if (config.encrypt && !config.encryptKeyPath.isEmpty()) args << QStringLiteral("--encrypt") << config.encryptKeyPath;
    return args;
}

// A refused call emits conversionError without a conversionStarted before it. Once
// conversionStarted is out, the outcome comes through conversionCompleted, except for a cancel,
// which is told by conversionError.
void Elf2BinConverter::convert(const ConversionConfig& config)
{
    // The process, the buffers and the folder exist once per converter, so a second call is
    // refused and the run in progress goes on undisturbed.
    if (m_running) {
        emit conversionError(ProcessError, QStringLiteral("转换正在进行中"));
        return;
    }
    if (!QFileInfo::exists(config.inputPath)) {
        emit conversionError(InputFileNotFound, QStringLiteral("输入ELF文件不存在: %1").arg(config.inputPath));
        return;
    }
    const QString python = m_pythonPath.isEmpty() ? findPythonExecutable() : m_pythonPath;
    if (python.isEmpty() || !QFileInfo::exists(python)) {
        emit conversionError(PythonNotFound, QStringLiteral("未找到Python解释器"));
        return;
    }
    // A script found once is remembered for later runs, but its existence is checked again on each
    // call because the file can disappear in between.
    if (m_scriptPath.isEmpty()) m_scriptPath = findConversionScript();
    if (m_scriptPath.isEmpty() || !QFileInfo::exists(m_scriptPath)) {
        emit conversionError(ScriptNotFound, QStringLiteral("未找到转换脚本"));
        return;
    }

    // The script writes into a folder of the run's own, never where the
    // user looks: the files are put in place once the whole run succeeded.
    m_workDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kelta-elf2bin-XXXXXX"));
    if (!m_workDir->isValid()) {
        // The reason is copied before the reset, which destroys the object that holds it.
        const QString reason = m_workDir->errorString();
        m_workDir.reset();
        emit conversionError(OutputFileError, QStringLiteral("无法创建临时文件夹: %1").arg(reason));
        return;
    }

    // Set before conversionStarted goes out, so a slot that calls convert() from that signal is
    // refused.
    m_running = true;
    // Keeps the user's own paths for placeOutputs(); only the copy named work below carries the
    // temporary ones.
    m_config = config;
    m_startMs = QDateTime::currentMSecsSinceEpoch();
    m_stdout.clear();
    m_stderr.clear();
    // Drops an unfinished line of the previous run, which would otherwise be glued to the first
    // line of this one.
    m_progressLines.clear();
    emit conversionStarted();

    ConversionConfig work = config;
    work.outputPath = workFile("image.bin");
    work.mapPath = config.mapPath.isEmpty() ? QString() : workFile("image.map");
    const QStringList args = buildArguments(m_scriptPath, work);
    Logger::logDebug(QStringLiteral("ELF2BIN: python=%1 script=%2 args=%3")
                         .arg(python, m_scriptPath, args.join(QLatin1Char(' '))));
    m_process->setProgram(python);
    m_process->setArguments(args);
    m_process->setWorkingDirectory(QFileInfo(m_scriptPath).absolutePath());
    // The timer starts before the process because a failed start can be reported from within
    // start(); complete() then stops the timer, which would otherwise be started after the run had
    // ended.
    m_timeout->start(config.timeoutMs > 0 ? config.timeoutMs : kDefaultTimeoutMs);
    m_process->start(QIODevice::ReadWrite);
}

// Ends the script of a run that is already reported, so that its end, when
// it comes, reports nothing more and the process is free for the next run.
void Elf2BinConverter::stopProcess()
{
    // Cleared before the kill: the wait below can deliver finished from within, and
    // onProcessFinished() must then find no run to report.
    m_running = false;
    m_timeout->stop();
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(kKillWaitMs);
    }
    // The folder goes after the wait, so that the script is not still writing into it.
    m_workDir.reset();
}

void Elf2BinConverter::cancelConversion()
{
    if (!m_running) return;
    stopProcess();
    // Emitted last, when the process and folder are dealt with, so a slot may start the next run
    // from here.
    emit conversionError(ProcessError, QStringLiteral("用户取消转换"));
}

// Reports through conversionCompleted with the error Timeout, unlike a cancel. The elapsed time is
// taken after stopProcess() and so includes the wait for the killed process.
void Elf2BinConverter::onTimeout()
{
    if (!m_running) return;
    stopProcess();
    ConversionResult result;
    result.error = Timeout;
    result.errorMessage = QStringLiteral("转换超时");
    result.elapsedMs = QDateTime::currentMSecsSinceEpoch() - m_startMs;
    emit conversionCompleted(result);
}

void Elf2BinConverter::onProcessReadyReadStandardOutput()
{
    // Read even when no run is active, so that late bytes of an ended run are discarded here.
    const QByteArray chunk = m_process->readAllStandardOutput();
    if (!m_running) return;
    m_stdout.append(chunk);
    // Chunks can break anywhere in a line; the splitter holds back the unfinished tail until the
    // rest arrives. m_stdout keeps the full text for resultOfCleanExit().
    for (const QByteArray& raw : m_progressLines.feed(chunk)) {
        const QString line = QString::fromLocal8Bit(raw);
        if (!line.startsWith(QLatin1String("PROGRESS:"))) continue;
        // The script is still working: its time-out counts from here.
        m_timeout->start(m_config.timeoutMs > 0 ? m_config.timeoutMs : kDefaultTimeoutMs);
        // "PROGRESS:40:Linking" leaves "40:Linking", giving 40 and "Linking"; "PROGRESS:40" gives
        // 40 and an empty text. A percentage that is no number is sent as 0, and numbers are
        // passed on without a range check.
        const QString rest = line.mid(9).trimmed();
        const int colon = rest.indexOf(QLatin1Char(':'));
        bool ok = false;
        const int percent = (colon < 0 ? rest : rest.left(colon)).trimmed().toInt(&ok);
        emit conversionProgress(ok ? percent : 0, colon < 0 ? QString() : rest.mid(colon + 1));
    }
}

void Elf2BinConverter::onProcessReadyReadStandardError()
{
    const QByteArray chunk = m_process->readAllStandardError();
    if (m_running) m_stderr.append(chunk);
}

// Gives an empty path when no run folder exists, so callers must finish their work before the
// folder is reset.
QString Elf2BinConverter::workFile(const char* name) const
{
    return m_workDir ? m_workDir->filePath(QString::fromLatin1(name)) : QString();
}

// Exit code 0 alone does not count as success: the script must also name its output file. If a key
// is printed twice, the last one counts.
Elf2BinConverter::ConversionResult Elf2BinConverter::resultOfCleanExit() const
{
    ConversionResult result;
    bool outputReported = false;
    QString reportedOutput;
    QString reportedSize;
    // Splits the complete text rather than using the progress splitter, so a last line without a
    // line break is seen too.
    const QStringList lines = QString::fromLocal8Bit(m_stdout).split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.endsWith(QLatin1Char('\r')) ? raw.chopped(1) : raw;
        if (line.startsWith(QLatin1String("BIN_SIZE:"))) {
            reportedSize = line.mid(9).trimmed();
        } else if (line.startsWith(QLatin1String("OUTPUT:"))) {
            reportedOutput = line.mid(7).trimmed();
            outputReported = true;
        }
    }
    // A script that ends with 0 but names no image, or another image than
    // the one asked for, has not converted anything: there is nothing to
    // put in place or to download.
    if (!outputReported || reportedOutput.isEmpty()) {
        result.error = OutputFileError;
        result.errorMessage = QStringLiteral("转换脚本未报告输出文件");
        return result;
    }
    // Plain text comparison: the script has to echo the path given with --output exactly, since
    // another spelling of the same file is refused.
    if (reportedOutput != workFile("image.bin")) {
        result.error = OutputFileError;
        result.errorMessage = QStringLiteral("转换脚本报告的输出文件不是所请求的文件: %1").arg(reportedOutput);
        return result;
    }
    return placeOutputs(reportedSize);
}

// The script's image, stamped when asked, and its map go where the user
// asked, each with its leave; both leaves are checked before either is
// written, so a refusal writes nothing.
Elf2BinConverter::ConversionResult Elf2BinConverter::placeOutputs(const QString& reportedBinSize) const
{
    ConversionResult result;
    // Preset for the early returns below; failed writes replace it with WriteError, and only the
    // end of the method sets NoError.
    result.error = OutputFileError;
    QFile image(workFile("image.bin"));
    if (!image.open(QIODevice::ReadOnly)) {
        result.errorMessage = QStringLiteral("转换脚本未写出BIN映像");
        return result;
    }
    const QByteArray bytes = image.readAll();
    // A missing size skips this check. "1024" against an image of 1000 bytes is refused, and text
    // that is no number reads as 0, which fits only an empty image.
    if (!reportedBinSize.isEmpty() && reportedBinSize.toLongLong() != bytes.size()) {
        result.errorMessage = QStringLiteral("转换脚本报告的BIN大小%1与映像的%2字节不符").arg(reportedBinSize).arg(bytes.size());
        return result;
    }
    const bool withMap = m_config.generateMap && !m_config.mapPath.isEmpty();
    QByteArray mapBytes;
    if (withMap) {
        QFile map(workFile("image.map"));
        if (!map.open(QIODevice::ReadOnly)) {
            result.errorMessage = QStringLiteral("转换脚本未写出映射文件");
            return result;
        }
        // The map is read before the image is placed, so a missing map fails the run while the
        // user's files are still untouched.
        mapBytes = map.readAll();
        const userfile::Result free = userfile::check(m_config.mapPath, m_config.mapLeave);
        if (!free.ok()) {
            result.error = WriteError;
            result.file = free;
            result.errorMessage = fwtools::notWritten(QStringLiteral("映射文件"), free);
            return result;
        }
    }
    const fwtools::ImageOutputRequest request = fwtools::imageRequestOf(m_config);
    const fwtools::ImageOutcome placed = fwtools::placeImage(bytes, request);
    result.file = placed.file;
    if (!placed.ok) {
        if (placed.writeFailed) result.error = WriteError; // else the stamp was refused: nothing written
        result.errorMessage = placed.error;
        return result;
    }
    // Filled in as soon as the image is on disk, so a map failure below still tells the caller
    // which BIN was written.
    result.outputPath = m_config.outputPath;
    result.binSize = quint32(placed.size);
    result.crc32 = placed.crc32;
    result.crcStamped = placed.crcStamped;
    if (withMap) {
        // The map is written after the image. If this fails the BIN stays in place, and the
        // message says both that it was written and that the map was not.
        const userfile::Result map = userfile::write(m_config.mapPath, mapBytes, m_config.mapLeave);
        if (!map.ok()) {
            result.error = WriteError;
            result.file = map;
            result.errorMessage = done::say(done::Claim::FwBinWritten, done::Heard::Confirmed, {m_config.outputPath}) +
                                  QStringLiteral("，但") + fwtools::notWritten(QStringLiteral("映射文件"), map);
            return result;
        }
        result.mapPath = m_config.mapPath;
    }
    result.success = true;
    result.error = NoError;
    result.errorMessage = done::say(done::Claim::FwConverted, done::Heard::Confirmed);
    return result;
}

// The script's reason: a write it could not make is told in the user's
// words ("磁盘已满"), anything else as the script wrote it.
QString Elf2BinConverter::failureOfExit(int exitCode) const
{
    const QString stderrText = QString::fromLocal8Bit(m_stderr).trimmed();
    // With the multiline option the anchors match at each line, so a line "WRITE_ERROR:28" is
    // found among other output and 28 is captured as the errno value.
    static const QRegularExpression writeError(QStringLiteral("^WRITE_ERROR:(\\d+)$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = writeError.match(stderrText);
    if (m.hasMatch())
        return QStringLiteral("临时文件写入失败：%1")
            .arg(userfile::problemText(userfile::problemOfErrno(m.captured(1).toInt())));
    // Without such a line the whole error text is shown, and the exit code only when the script
    // wrote nothing.
    return stderrText.isEmpty() ? QStringLiteral("转换失败，退出码: %1").arg(exitCode) : stderrText;
}

// Both channels are drained first, because the verdict rests on the collected output and the last
// bytes may not have been read yet.
void Elf2BinConverter::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    onProcessReadyReadStandardOutput();
    onProcessReadyReadStandardError();
    if (!m_running) return; // cancelled or timed out: reported already
    ConversionResult result;
    // Tested before the exit code, which has no meaning after a crash.
    if (exitStatus == QProcess::CrashExit) {
        result.error = ProcessError;
        result.errorMessage = QStringLiteral("转换进程崩溃");
    } else if (exitCode != 0) {
        // Looser than the pattern in failureOfExit(): "WRITE_ERROR:abc" gives WriteError here, but
        // the message is then the script's raw text.
        result.error = m_stderr.contains("WRITE_ERROR:") ? WriteError : ConversionFailed;
        result.errorMessage = failureOfExit(exitCode);
    } else {
        result = resultOfCleanExit();
    }
    complete(result);
}

void Elf2BinConverter::onProcessError(QProcess::ProcessError error)
{
    // A crash or a kill ends in `finished` as well, which reports the run;
    // only a process that never started has no end to wait for.
    if (!m_running || error != QProcess::FailedToStart) return;
    ConversionResult result;
    result.error = PythonNotFound;
    result.errorMessage = QStringLiteral("无法启动Python进程");
    complete(result);
}

// Ends runs that finished or never started. State, timer and folder are cleared before the signal,
// so a slot can call convert() directly; the outputs have been copied out of the folder by then.
void Elf2BinConverter::complete(ConversionResult result)
{
    m_running = false;
    m_timeout->stop();
    m_workDir.reset();
    result.elapsedMs = QDateTime::currentMSecsSinceEpoch() - m_startMs;
    emit conversionCompleted(result);
}

bool Elf2BinConverter::validateElfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // The literal is split because E is a hexadecimal digit and would be read as part of the \x7f
    // escape. A file shorter than four bytes yields a shorter array and fails the comparison.
    return file.read(4) == QByteArray("\x7f" "ELF", 4);
}

quint32 Elf2BinConverter::calculateCrc32(const QByteArray& data)
{
    return fwtools::crc32(data);
}

quint32 Elf2BinConverter::calculateCrc32(const QString& path)
{
    return fwtools::crc32OfFile(path);
}

QString Elf2BinConverter::errorToString(ConversionError error)
{
    switch (error) {
    case NoError: return QStringLiteral("无错误");
    case PythonNotFound: return QStringLiteral("未找到Python解释器");
    case ScriptNotFound: return QStringLiteral("未找到转换脚本");
    case InputFileNotFound: return QStringLiteral("输入文件不存在");
    case OutputFileError: return QStringLiteral("输出文件错误");
    case ConversionFailed: return QStringLiteral("转换失败");
    case InvalidElfFile: return QStringLiteral("无效的ELF文件");
    case Timeout: return QStringLiteral("转换超时");
    case ProcessError: return QStringLiteral("进程错误");
    case WriteError: return QStringLiteral("文件未写入");
    default: return QStringLiteral("未知错误");
    }
}
