/*
 * Keeps the table of waits with their time-outs, and runs one wait that expires when no sign of
 * progress has come for that long. The owner calls start(), then progress() at each sign and
 * stop() at the end; expired() is emitted if the quiet lasts too long. Progress just resets an
 * elapsed clock, and the single-shot timer compares against that clock when it fires.
 */
#include "foundation/ProgressWait.h"

const QVector<ProgressWait::Entry>& ProgressWait::entries()
{
    // Built once, at the first call, so references into it stay valid. The last text of a row
    // tells what counts as progress for that wait; nothing here enforces it, since it is the owner
    // that calls progress().
    static const QVector<Entry> table = {
        {Kind::UdsReply, QStringLiteral("UDS应答"), 5000,
         QStringLiteral("the request leaving (the wait starts then), each piece of its reply the bootloader is still "
                        "sending, and a response-pending answer (7F sid 78), after which P2* (5 s; 12 s while the "
                        "flash is erased) is the time-out; the communicator's request time-out replaces the 5 s")},
        {Kind::FirmwareRollback, QStringLiteral("固件回滚应答"), 30000,
         QStringLiteral("the rollback request's response-pending answers (7F 31 78), each counting again from "
                        "itself; beyond the communicator's own UDS reply waits and retries")},
        {Kind::IsoTpFlowControl, QStringLiteral("ISO-TP流控制帧"), 1000,
         QStringLiteral("the first frame or a block's last consecutive frame leaving (the wait starts then), and "
                        "each flow control frame that asks to wait (FC status 1); flowControlTimeoutMs replaces "
                        "the 1 s")},
        {Kind::IsoTpConsecutiveFrame, QStringLiteral("ISO-TP连续帧"), 1000,
         QStringLiteral("the first frame and each consecutive frame of the message being received; "
                        "consecutiveFrameTimeoutMs replaces the 1 s")},
        {Kind::RecorderCapture, QStringLiteral("Recorder: 触发后等待录制上传"), 5000,
         QStringLiteral("目标机仍在录制触发后的采样（其间不发送任何帧）；上传的每个字节")},
        {Kind::RecorderParams, QStringLiteral("Recorder: 等待参数应答 (SET_RECORDER_PARAMS)"), 6000,
         QStringLiteral("应答本身（设置参数时目标机不发送其他帧）")},
        {Kind::PoweronStage, QStringLiteral("Power-on: 等待阶段命令应答（配置、预录制配置、开始上传）"), 5000,
         QStringLiteral("目标机的状态帧")},
        {Kind::PoweronRecording, QStringLiteral("Power-on: 等待目标机录制结束"), 5000,
         QStringLiteral("录制时长本身（录制时目标机不发送）另加该时间；目标机的状态帧")},
        {Kind::PoweronUpload, QStringLiteral("Power-on: 等待上传数据"), 10000,
         QStringLiteral("上传的每个字节；目标机的状态帧")},
        {Kind::PointerRead, QStringLiteral("读取指针值（获取地址、展开指针）"), 5000,
         QStringLiteral("the read leaving (the wait starts then), and each frame of a Recorder or Power-on upload "
                        "the target is still sending ahead of it (its received share growing); the answer, a "
                        "refusal or the library giving the read up ends it")},
        {Kind::WatchPollCycle, QStringLiteral("Watch自动刷新：等待一轮读取的应答"), 3000,
         QStringLiteral("the pass's reads leaving (the wait starts then), each answer to one of them (a value or a "
                        "refusal), and each frame of a Recorder or Power-on upload the target is still sending "
                        "ahead of them (its received share growing); the pass ends when every read has come back "
                        "(answered, refused or given up by the library)")},
    };
    return table;
}

const ProgressWait::Entry& ProgressWait::entry(Kind kind)
{
    // Looks a row up by its kind, so the order of rows is free, but a new Kind needs a row: the
    // end of this loop is declared unreachable.
    for (const Entry& e : entries()) {
        if (e.kind == kind)
            return e;
    }
    Q_UNREACHABLE();
}

ProgressWait::ProgressWait(Kind kind, QObject* parent)
    : QObject(parent), m_kind(kind), m_timeoutMs(entry(kind).timeoutMs)
{
    m_check.setSingleShot(true);
    connect(&m_check, &QTimer::timeout, this, &ProgressWait::onCheck);
}

void ProgressWait::start()
{
    m_active = true;
    m_sinceProgress.start();
    m_check.start(m_timeoutMs);
}

void ProgressWait::progress()
{
    // Ignored after stop() or expiry, so a late answer can't revive a finished wait.
    if (m_active)
        m_sinceProgress.restart();
}

void ProgressWait::stop()
{
    m_active = false;
    m_check.stop();
}

qint64 ProgressWait::sinceProgressMs() const
{
    return m_active ? m_sinceProgress.elapsed() : 0;
}

void ProgressWait::setTimeoutMs(int ms)
{
    m_timeoutMs = ms;
    // The new time-out counts from the last progress, not from now: 3000 ms into a wait, a change
    // from 5000 to 12000 leaves 9000 ms. If that time is already over, 0 makes the timer fire at
    // the next turn of the event loop.
    if (m_active)
        m_check.start(int(qMax<qint64>(0, m_timeoutMs - m_sinceProgress.elapsed())));
}

// The timer is not restarted for every sign of progress: when it fires it
// looks at how long ago the last one was and waits for the rest.
void ProgressWait::onCheck()
{
    if (!m_active)
        return;
    const qint64 quiet = m_sinceProgress.elapsed();
    if (quiet < m_timeoutMs) {
        // With 5000 ms and progress at 2000, the timer fires at 5000, finds 3000 ms of quiet and
        // waits 2000 more, expiring at 7000.
        m_check.start(int(m_timeoutMs - quiet));
        return;
    }
    // Cleared before the signal, so that a slot may call start() again at once.
    m_active = false;
    emit expired();
}
