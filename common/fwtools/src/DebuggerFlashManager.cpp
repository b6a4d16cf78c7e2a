/*
 * Runs one OpenOCD process at a time to program a firmware file and judges how it went. startFlash
 * checks the input, builds the command line and starts the process; the output then goes line by
 * line through parseOutputLine, which sets the flags that outcome weighs against the exit code.
 * Failed checks, a failed start and the process's exit all end in finish, which lets go of the
 * process and emits flashFinished. Cancelling only kills the process, and its result arrives by
 * the same path.
 */
#include "fwtools/DebuggerFlashManager.h"

#include "foundation/Logger.h"
#include "foundation/DoneTexts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

constexpr int kKillWaitMs = 3000;
// The application region ends at 0x08020000 + 0x60000 = 0x08080000 and the bootloader's at
// 0x08010000, so the two do not overlap.
constexpr quint32 kApplicationBase = 0x08020000;
constexpr quint32 kApplicationSize = 0x60000;
constexpr quint32 kBootloaderBase = 0x08000000;
constexpr quint32 kBootloaderSize = 0x10000;

QString hex8(quint32 value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

// Only the last suffix counts, in any letter case: "app.v2.BIN" is a BIN. A BIN carries no
// addresses, so this decides whether a load address is passed and whether the file size is
// checked.
bool isBinFile(const QString& path)
{
    return QFileInfo(path).suffix().toLower() == QLatin1String("bin");
}

} // namespace

DebuggerFlashManager::DebuggerFlashManager(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<FlashResult>("DebuggerFlashManager::FlashResult");
}

DebuggerFlashManager::~DebuggerFlashManager()
{
    if (!m_process) return;
    // Disconnected first, so that killing and waiting cannot run the slots and emit flashFinished
    // during destruction.
    m_process->disconnect(this);
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(kKillWaitMs);
    }
}

QString DebuggerFlashManager::resolveOpenOcdPath(const QString& configured)
{
    // A configured path that does not exist is passed over without a message. The last resort is
    // the bare name, which the process start looks up in PATH.
    const QString trimmed = configured.trimmed();
    if (!trimmed.isEmpty() && QFileInfo::exists(trimmed)) return trimmed;
    const QString bundled = QCoreApplication::applicationDirPath() + QStringLiteral("/tools/openocd/bin/openocd");
    if (QFileInfo::exists(bundled)) return bundled;
    return QStringLiteral("openocd");
}

QString DebuggerFlashManager::interfaceConfigName(DebuggerType type)
{
    switch (type) {
    case StLink: return QStringLiteral("interface/stlink.cfg");
    case JLink: return QStringLiteral("interface/jlink.cfg");
    default: return QStringLiteral("interface/cmsis-dap.cfg");
    }
}

quint32 DebuggerFlashManager::defaultBaseAddress(FlashTarget target)
{
    return target == Application ? kApplicationBase : kBootloaderBase;
}

quint32 DebuggerFlashManager::targetRegionSize(FlashTarget target)
{
    return target == Application ? kApplicationSize : kBootloaderSize;
}

// OpenOCD reads its "-c" commands as Tcl: the path goes inside braces, where
// "[", "$", ";" and blanks are plain characters. Braces and backslashes could
// end that quoting, and a line break ends the command, so such names are
// refused rather than escaped.
QString DebuggerFlashManager::unsafePathReason(const QString& path)
{
    for (const QChar ch : path) {
        if (ch == QLatin1Char('{') || ch == QLatin1Char('}') || ch == QLatin1Char('\\') || ch == QLatin1Char('\n')
            || ch == QLatin1Char('\r') || ch == QChar(0))
            return QStringLiteral("固件路径含有不允许的字符(花括号、反斜杠或换行): %1").arg(path);
    }
    return {};
}

QStringList DebuggerFlashManager::buildArguments(const FlashConfig& config, const QString& scriptsFolder) const
{
    // OpenOCD carries out -f and -c in the order given, so the order matters: the interface and
    // transport must be set before the target file, and the reset comes only after programming.
    QStringList args;
    if (!scriptsFolder.isEmpty()) args << QStringLiteral("-s") << scriptsFolder;
    args << QStringLiteral("-f") << interfaceConfigName(config.debuggerType);
    // OpenOCD's stlink.cfg drives the probe through its high-level adapter,
    // which takes SWD only as "hla_swd"; J-Link takes plain "swd".
    if (config.debuggerType == StLink) args << QStringLiteral("-c") << QStringLiteral("transport select hla_swd");
    if (config.debuggerType == JLink) args << QStringLiteral("-c") << QStringLiteral("transport select swd");
    args << QStringLiteral("-f") << QStringLiteral("target/stm32f4x.cfg");
    args << QStringLiteral("-c") << QStringLiteral("adapter speed 1000");
    const QString quoted = QStringLiteral("{%1}").arg(config.firmwarePath);
    if (isBinFile(config.firmwarePath)) {
        // For the application with baseAddress 0 the command becomes "program {fw.bin} 0x08020000
        // verify". Other formats carry their own addresses, so baseAddress is ignored for them.
        const quint32 address = config.baseAddress != 0 ? config.baseAddress : defaultBaseAddress(config.flashTarget);
        args << QStringLiteral("-c") << QStringLiteral("program %1 0x%2 verify").arg(quoted, hex8(address));
    } else {
        args << QStringLiteral("-c") << QStringLiteral("program %1 verify").arg(quoted);
    }
    if (config.flashTarget == Application && config.eraseStateSector) {
        // OpenOCD erases flash on a halted target, hence the halt. Both %1 marks are replaced,
        // giving "flash erase_sector 0 4 4": bank 0, from sector 4 to sector 4.
        args << QStringLiteral("-c") << QStringLiteral("halt");
        args << QStringLiteral("-c") << QStringLiteral("flash erase_sector 0 %1 %1").arg(4);
    }
    args << QStringLiteral("-c") << QStringLiteral("reset run");
    // Without this OpenOCD would stay running as a server, the process would not exit and no
    // result would come.
    args << QStringLiteral("-c") << QStringLiteral("shutdown");
    return args;
}

void DebuggerFlashManager::startFlash(const FlashConfig& config)
{
    if (m_inProgress) {
        // Sent directly and not through finish, which would detach the process of the run still
        // going on. The listener gets a failed result with exit code -1 while that run continues.
        FlashResult busy;
        busy.message = QStringLiteral("烧写正在进行中");
        emit flashFinished(busy);
        return;
    }
    m_config = config;
    m_inProgress = true;
    // Flags, the error line or half lines left from an earlier run would otherwise count in this
    // run's verdict.
    m_cancelRequested = m_finishedSeen = m_verifiedSeen = false;
    m_lastErrorLine.clear();
    m_stdoutLines.clear();
    m_stderrLines.clear();

    const QString program = resolveOpenOcdPath(config.openocdPath);
    if (program != QLatin1String("openocd") && !QFileInfo::exists(program)) {
        finish(false, false, -1,
               QStringLiteral("未找到openocd.exe: %1\n请将OpenOCD放置于程序目录tools/openocd/bin，或在设置中配置路径").arg(program));
        return;
    }
    const QFileInfo firmware(config.firmwarePath);
    if (!firmware.exists()) {
        finish(false, false, -1, QStringLiteral("固件文件不存在: %1").arg(config.firmwarePath));
        return;
    }
    // buildArguments puts the path between braces without looking at it, so it relies on this
    // check.
    const QString unsafe = unsafePathReason(config.firmwarePath);
    if (!unsafe.isEmpty()) {
        finish(false, false, -1, unsafe);
        return;
    }
    // Only a BIN's file size equals the flash it fills; HEX is text and ELF has headers. The
    // application may take up to 0x60000 = 393216 bytes, that size included.
    if (isBinFile(config.firmwarePath) && quint64(firmware.size()) > targetRegionSize(config.flashTarget)) {
        finish(false, false, -1, QStringLiteral("固件大小 %1 字节超出目标分区容量 %2 字节")
                                     .arg(firmware.size())
                                     .arg(targetRegionSize(config.flashTarget)));
        return;
    }

    // The failures above reach finish with no process, and flashFinished is emitted before
    // startFlash returns.
    m_process = new QProcess(this);
    connect(m_process, &QProcess::readyReadStandardError, this, &DebuggerFlashManager::onReadyReadStandardError);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &DebuggerFlashManager::onReadyReadStandardOutput);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &DebuggerFlashManager::onProcessFinished);
    connect(m_process, &QProcess::errorOccurred, this, &DebuggerFlashManager::onProcessError);

    QString scriptsFolder;
    const QFileInfo programFile(program);
    // The scripts folder is looked for beside the program's own: /x/bin/openocd gives /x/scripts.
    // The bare name has no known folder, so -s is left out and OpenOCD uses its own search path.
    if (program != QLatin1String("openocd") && programFile.isFile()) {
        m_process->setWorkingDirectory(programFile.absolutePath());
        const QString candidate = QDir::cleanPath(programFile.absolutePath() + QStringLiteral("/../scripts"));
        if (QFileInfo(candidate).isDir()) scriptsFolder = candidate;
    }
    const QStringList args = buildArguments(config, scriptsFolder);
    Logger::logInfo(QStringLiteral("[调试器加载] OpenOCD命令: %1 %2").arg(program, args.join(QLatin1Char(' '))));
    // Kept as the last step, after the connections: a start that fails at once can signal from
    // inside this call, and finish then clears m_process.
    m_process->start(program, args, QIODevice::ReadWrite);
}

void DebuggerFlashManager::cancelFlash()
{
    if (!m_process || m_process->state() == QProcess::NotRunning) return;
    Logger::logWarning(QStringLiteral("[调试器加载] 用户取消烧写，终止OpenOCD进程"));
    // kill ends the process as a crash; this flag makes outcome report it as cancelled once
    // onProcessFinished runs.
    m_cancelRequested = true;
    emit flashStageChanged(QStringLiteral("正在取消..."));
    m_process->kill();
}

void DebuggerFlashManager::readLines(fwtools::LineSplitter& splitter, const QByteArray& chunk)
{
    // Decoding whole lines and not chunks keeps a multi-byte character split across two reads
    // intact. Each stream has its own splitter, so a half line of one is not joined to the other.
    for (const QByteArray& line : splitter.feed(chunk)) parseOutputLine(QString::fromUtf8(line));
}

void DebuggerFlashManager::onReadyReadStandardOutput()
{
    if (m_process) readLines(m_stdoutLines, m_process->readAllStandardOutput());
}

void DebuggerFlashManager::onReadyReadStandardError()
{
    if (m_process) readLines(m_stderrLines, m_process->readAllStandardError());
}

void DebuggerFlashManager::parseOutputLine(const QString& raw)
{
    const QString line = raw.trimmed();
    if (line.isEmpty()) return;
    emit flashLog(line);
    // The first match wins, so a line has one effect at most; an unmatched line is only logged.
    if (line.contains(QLatin1String("Programming Started"))) {
        emit flashStageChanged(QStringLiteral("烧写中..."));
    } else if (line.contains(QLatin1String("Programming Finished"))) {
        m_finishedSeen = true;
        emit flashStageChanged(done::say(done::Claim::FwFlashWritten, done::Heard::Confirmed));
    } else if (line.contains(QLatin1String("Verified OK"))) {
        m_verifiedSeen = true;
        emit flashStageChanged(QStringLiteral("校验通过"));
    } else if (line.contains(QLatin1String("Resetting Target"))) {
        emit flashStageChanged(QStringLiteral("设备已复位"));
    } else if (line.startsWith(QLatin1String("Error:"))) {
        // A later error replaces an earlier one. The untranslated line is kept for the final
        // message, while the hint goes only to the stage text.
        m_lastErrorLine = line;
        const QString hint = translateError(line);
        if (!hint.isEmpty()) emit flashStageChanged(hint);
    }
}

QString DebuggerFlashManager::translateError(const QString& errorLine) const
{
    // Letter case is ignored and the checks run in order. "Error: unable to find a matching
    // CMSIS-DAP device" meets the first one; an unknown error gives an empty text, and the stage
    // then stays as it was.
    const auto has = [&errorLine](const char* text) { return errorLine.contains(QLatin1String(text), Qt::CaseInsensitive); };
    if (has("CMSIS-DAP") && has("find"))
        return QStringLiteral("调试器未连接或被其他程序占用(请检查USB连接并关闭Keil等调试会话)");
    if (has("stlink") && has("open failed")) return QStringLiteral("ST-Link未连接或被其他程序占用");
    if (has("DPIDR") || has("examination failed")) return QStringLiteral("目标芯片连接失败(请检查SWD接线与目标板供电)");
    if (has("protected")) return QStringLiteral("芯片处于读保护状态，需先通过STM32CubeProgrammer解除读保护");
    return {};
}

DebuggerFlashManager::FlashResult DebuggerFlashManager::outcome(int exitCode, QProcess::ExitStatus exitStatus) const
{
    FlashResult r;
    r.exitCode = exitCode;
    const bool crashed = exitStatus == QProcess::CrashExit;
    const QString notStarted =
        QStringLiteral("OpenOCD命令执行失败(未进入烧写阶段, 退出码 %1), 请查看加载窗口日志").arg(exitCode);
    // Tested first, because a killed process also counts as crashed and would be reported as an
    // error.
    if (m_cancelRequested) {
        r.cancelled = true;
        r.message = QStringLiteral("用户取消烧写");
    } else if ((exitCode != 0 || crashed) && !m_lastErrorLine.isEmpty()) {
        r.message = m_lastErrorLine;
    } else if (crashed) {
        r.message = QStringLiteral("OpenOCD进程异常终止");
    } else if (exitCode != 0) {
        // With no error line to show, the flags tell how far the run came: not programmed,
        // programmed but not verified, or both done and a bad exit code afterwards.
        r.message = !m_finishedSeen ? notStarted
                    : !m_verifiedSeen ? QStringLiteral("校验未通过")
                                      : QStringLiteral("OpenOCD退出码 %1").arg(exitCode);
    } else if (m_finishedSeen && m_verifiedSeen) {
        r.success = true;
    } else if (!m_lastErrorLine.isEmpty()) {
        r.message = m_lastErrorLine;
    } else {
        r.message = m_finishedSeen ? QStringLiteral("校验未通过") : notStarted;
    }
    return r;
}

void DebuggerFlashManager::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (!m_inProgress || !m_process) return;
    // Output may still be waiting when the process ends. It is read before the flush, which hands
    // out the unfinished last line, and both come before outcome, so that a closing "Verified OK"
    // without a line end still counts.
    readLines(m_stderrLines, m_process->readAllStandardError());
    readLines(m_stdoutLines, m_process->readAllStandardOutput());
    for (const QByteArray& line : m_stderrLines.flush()) parseOutputLine(QString::fromUtf8(line));
    for (const QByteArray& line : m_stdoutLines.flush()) parseOutputLine(QString::fromUtf8(line));
    const FlashResult r = outcome(exitCode, exitStatus);
    finish(r.success, r.cancelled, r.exitCode, r.message);
}

void DebuggerFlashManager::onProcessError(QProcess::ProcessError error)
{
    // Only a failed start comes without a finished signal. A crash or kill brings one too, so
    // ending the run here would lose the output that onProcessFinished still reads.
    if (!m_inProgress || error != QProcess::FailedToStart) return;
    finish(false, false, -1,
           QStringLiteral("OpenOCD启动失败。请确认openocd.exe已正确安装(程序目录tools/openocd/bin或系统PATH)"));
}

void DebuggerFlashManager::finish(bool success, bool cancelled, int exitCode, const QString& message)
{
    // The state is cleared before flashFinished is emitted, so a slot connected to it can start
    // the next run at once.
    m_inProgress = false;
    if (m_process) {
        m_process->disconnect(this);
        // finish often runs inside a signal of this very process, so deletion waits for the event
        // loop; disconnecting keeps late signals of the old process out of the next run.
        m_process->deleteLater();
        m_process = nullptr;
    }
    const QString verdict = cancelled ? QStringLiteral("取消")
                                      : done::say(done::Claim::FwFlashOutcome, success ? done::Heard::Confirmed : done::Heard::Refused);
    Logger::logInfo(QStringLiteral("[调试器加载] 烧写结束: %1 (exitCode=%2)").arg(verdict).arg(exitCode));
    FlashResult result;
    result.success = success;
    result.cancelled = cancelled;
    result.exitCode = exitCode;
    result.message = message;
    emit flashFinished(result);
}
