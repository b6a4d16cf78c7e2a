/*
 * Writes a batch of variables to the target over XCP as one run that stops at the first failure
 * and puts back what it had written. enqueueWrite() collects items under a mutex; processQueue()
 * takes them all as a snapshot and sends them in order through writeVariableToXCP(), where
 * bytesToWrite() reads the old bytes and builds the new ones. On a failure rollback() sends the
 * old bytes back. These steps share m_report, which records the outcome, the variables whose bytes
 * are known and those to be read again, and goes out with runReported().
 */
#include "watch/SyncWriteQueue.h"

#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <QDateTime>

QString SyncWriteReport::summary() const
{
    QStringList lines;
    auto writtenLines = [&] {
        for (const QString& item : written)
            lines << done::say(done::Claim::WatchSyncWriteItem, done::Heard::Confirmed, {item});
    };
    if (ok()) {
        lines << done::say(done::Claim::WatchSyncWriteRun, done::Heard::Confirmed, {QString::number(successCount)});
        writtenLines();
        return lines.join('\n');
    }
    // A write the target never answered is not a refusal: what it holds is not known.
    lines << done::say(done::Claim::WatchSyncWriteRun, failureUnanswered ? done::Heard::NoAnswer : done::Heard::Refused,
                       {QString::number(successCount), QString::number(failCount)});
    // Both texts go into one arg() call, so a percent sign in a name or reason is not taken for a
    // marker.
    lines << QStringLiteral("失败: %1（%2）").arg(failed, failureReason);
    writtenLines();
    for (const QString& item : notAttempted) lines << QStringLiteral("  未写入: %1").arg(item);
    for (const QString& item : restored) lines << QStringLiteral("  已恢复原值: %1").arg(item);
    for (const QString& item : notRestored) lines << QStringLiteral("  未能恢复原值: %1").arg(item);
    return lines.join('\n');
}

namespace {
// The bytes one DOWNLOAD command carries (an 8-byte command packet).
const int ONE_COMMAND_BYTES = 6;
} // namespace

SyncWriteQueue::SyncWriteQueue(QObject* parent) : QObject(parent) {}

SyncWriteQueue::~SyncWriteQueue() = default;

XcpMasterWrapper* SyncWriteQueue::session() const
{
    return m_session ? m_session : XcpMasterWrapper::instance();
}

QString SyncWriteQueue::describe(const SyncWriteItem& item)
{
    const QString value = item.valueText.isEmpty() ? item.sent.text() : item.valueText;
    return QString("%1 @ %2 = %3").arg(item.name, item.address, value);
}

// Places the bytes where they lie in the variable: one byte 0x05 at offset 2 becomes 0x50000 in
// bits, and bytes not covered stay 0. When there are no bytes, or they reach past the eighth and
// would not fit 64 bits, the variable is listed as unknown instead.
void SyncWriteQueue::noteHeld(const SyncWriteItem& item, const QByteArray& bytes)
{
    if (bytes.isEmpty() || item.oldOffset + bytes.size() > 8) {
        m_report.unknownIds << item.name;
        return;
    }
    SyncWriteReport::Held held;
    held.id = item.name;
    held.size = item.size;
    for (int i = 0; i < bytes.size(); ++i) held.bits |= quint64(quint8(bytes[i])) << (8 * (item.oldOffset + i));
    m_report.held.append(held);
}

void SyncWriteQueue::enqueueWrite(const QString& name, const QString& address, double value, int size)
{
    SyncWriteItem item;
    item.name = name;
    item.address = address;
    item.value = value;
    item.size = size < 1 ? 4 : size;
    item.sent = WriteValue::ofDouble(value);
    // A variable whose target can be worked out gets its encoding and bit field from there;
    // otherwise the item keeps its default encoding and bit layout.
    WriteTarget target;
    if (writecodec::targetOfVariable(SuperVarManager::instance()->getVar(name), &target, nullptr)) {
        item.encoding = target.sentEncoding();
        item.bitOffset = target.bitOffset;
        item.bitSize = target.bitSize;
    }
    enqueueWrite(item);
}

void SyncWriteQueue::enqueueWrite(const SyncWriteItem& item)
{
    SyncWriteItem queued = item;
    if (queued.size < 1) queued.size = 4;
    queued.timestamp = QDateTime::currentMSecsSinceEpoch();
    // State left from an earlier run is cleared. If the new write failed before any download, an
    // old downloadTried with old bytes could make processQueue() take it for half written, and
    // rollback() would send bytes from the earlier run.
    queued.written = false;
    queued.oldBytes.clear();
    queued.newBytes.clear();
    queued.oldOffset = 0;
    queued.downloadTried = false;
    // An item queued by value alone (a double) is sent as that value.
    if (!queued.sent.integer) queued.sent = WriteValue::ofDouble(queued.value);
    QMutexLocker lock(&m_mutex);
    m_pendingItems.append(queued);
}

// With A, B and C queued and B failing, A is put back, C is reported as not attempted, and
// successCount stays 1. Items queued during a run, for example from a writeCompleted() slot, stay
// pending; the end of the run does not start another one.
void SyncWriteQueue::processQueue()
{
    if (m_running) {
        Logger::logWarning("[SyncWriteQueue] A run is in progress; the new items wait for the next run");
        return;
    }
    {
        // The lock covers only the hand-over. It is not held while writing, so a slot called
        // during the run can queue items without blocking on it.
        QMutexLocker lock(&m_mutex);
        m_runSnapshot = m_pendingItems;
        m_pendingItems.clear();
    }
    m_running = true;
    m_report = SyncWriteReport();
    for (int i = 0; i < m_runSnapshot.size(); ++i) {
        SyncWriteItem item = m_runSnapshot.at(i);
        QString error;
        if (writeVariableToXCP(item, &error)) {
            item.written = true;
            m_runSnapshot[i] = item;
            m_report.written << describe(item);
            m_report.heldIds << item.name;
            ++m_report.successCount;
            emit writeCompleted(item.name, item.address, true);
            continue;
        }
        // item is a copy and rollback() works on the snapshot, so the bytes of the failed write
        // are copied back too.
        m_runSnapshot[i].oldBytes = item.oldBytes;
        m_runSnapshot[i].oldOffset = item.oldOffset;
        m_runSnapshot[i].newBytes = item.newBytes;
        // A value wider than one command went out in two: the first may
        // have been taken when the second failed, leaving the variable half
        // new. It is put back with the others.
        if (item.downloadTried && item.newBytes.size() > ONE_COMMAND_BYTES && !item.oldBytes.isEmpty())
            m_runSnapshot[i].written = true;
        // A write that failed may have changed part of its bytes (a value
        // sent in two commands): the target is read again.
        m_report.unknownIds << item.name;
        m_report.failed = describe(item);
        m_report.failureReason = error;
        m_report.failureUnanswered = item.unanswered;
        m_report.failCount = 1;
        for (int j = i + 1; j < m_runSnapshot.size(); ++j) m_report.notAttempted << describe(m_runSnapshot.at(j));
        emit writeCompleted(item.name, item.address, false);
        rollback();
        break;
    }
    // What is still in heldIds holds its new bytes. Variables that rollback() restored, or got no
    // answer for, have left that list, so they are not noted with a value they may no longer hold.
    for (const SyncWriteItem& item : qAsConst(m_runSnapshot))
        if (item.written && m_report.heldIds.contains(item.name)) noteHeld(item, item.newBytes);
    // The report is copied and m_running cleared before the signals, so a slot may call
    // processQueue() again; that run resets m_report without touching the report being sent.
    const SyncWriteReport report = m_report;
    {
        QMutexLocker lock(&m_mutex);
        m_runSnapshot.clear();
    }
    m_running = false;
    Logger::logMessage(QString("[SyncWriteQueue] %1").arg(report.summary()), report.ok() ? INFO : WARNING);
    emit queueProcessed(report.successCount, report.failCount);
    emit runReported(report);
}

// Returns false with a reason for the user in error. The checks before downloadTried is set, from
// the connection to bytesToWrite(), fail with nothing written to the target, so processQueue() has
// nothing of this item to put back.
bool SyncWriteQueue::writeVariableToXCP(SyncWriteItem& item, QString* error)
{
    auto fail = [&](const QString& log, const QString& text) {
        Logger::logWarning(log);
        if (error) *error = text;
        return false;
    };
    // The value sent with every digit (a raw integer such as -2147483648 is no -2.14748e+09).
    WriteValue sent = item.sent.integer ? item.sent : WriteValue::ofDouble(item.value);
    sent.literal.clear();
    Logger::logInfo(QString("[SyncWriteQueue] Writing to XCP - Address: %1, Value: %2, Size: %3")
                        .arg(item.address, sent.text())
                        .arg(item.size));
    XcpMasterWrapper* xcp = session();
    if (!xcp) return fail("[SyncWriteQueue] No XCP wrapper, cannot write", QStringLiteral("XCP未连接"));
    if (!xcp->isConnected()) return fail("[SyncWriteQueue] XCP not connected, cannot write", QStringLiteral("XCP未连接"));
    quint32 address = 0;
    if (!writecodec::parseAddress(item.address, &address) || address == 0)
        return fail(QString("[SyncWriteQueue] Invalid address format: %1").arg(item.address),
                    QStringLiteral("地址无效: %1").arg(item.address));
    QString reason;
    if (!bytesToWrite(xcp, address, item, &reason))
        return fail(QString("[SyncWriteQueue] Refused write of %1 to 0x%2: %3")
                        .arg(item.name)
                        .arg(address, 8, 16, QChar('0'))
                        .arg(reason),
                    reason);
    // The offset moves the write to the first byte that changes: a field in byte 1 of a variable
    // at 0x1000 is written at 0x1001.
    _TXcpVarItem target{};
    target.address = address + quint32(item.oldOffset);
    target.size = quint16(item.newBytes.size());
    item.downloadTried = true;
    item.unanswered = false;
    const bool ok = xcp->download(&target, reinterpret_cast<const unsigned char*>(item.newBytes.constData()),
                                  (unsigned char)item.newBytes.size());
    const QString hex = QString("%1").arg(address, 8, 16, QChar('0'));
    if (!ok) {
        item.unanswered = target.status == XCP_MASTER_STATUS_NO_ANSWER;
        return fail(done::say(done::Claim::WatchSyncWriteAddress,
                              item.unanswered ? done::Heard::NoAnswer : done::Heard::Refused, {hex}),
                    writecodec::downloadFailureText(target.status));
    }
    Logger::logInfo(done::say(done::Claim::WatchSyncWriteAddress, done::Heard::Confirmed, {hex}));
    return true;
}

// Fills oldBytes and newBytes for the same span starting at oldOffset, so that the write and a
// later restore go to the same place. It only reads from the target; false means the item must not
// be written.
bool SyncWriteQueue::bytesToWrite(XcpMasterWrapper* xcp, quint32 address, SyncWriteItem& item, QString* error)
{
    item.oldOffset = 0;
    item.oldBytes.clear();
    item.newBytes.clear();
    quint64 fieldBits = 0;
    int count = item.size;
    bool whole = true;
    if (item.bitSize > 0) {
        // Only the bytes that hold the field's bits are written, and in them
        // only its bits change: the other fields of the word stay as the
        // target holds them, read just before.
        if (item.encoding != WriteEncoding::Signed && item.encoding != WriteEncoding::Unsigned) {
            *error = QStringLiteral("位域的类型未知，拒绝写入");
            return false;
        }
        if (!writecodec::packBitField(item.sent, item.bitSize, item.encoding == WriteEncoding::Signed, &fieldBits,
                                      error))
            return false;
        writecodec::bitFieldBytes(item.bitOffset, item.bitSize, &item.oldOffset, &count, &whole);
        // A 4-byte item whose field needed two bytes from offset 3 would end at 5 and overwrite
        // what follows it, so it is refused.
        if (count > XCP_MASTER_MAX_RW_SIZE || item.oldOffset + count > item.size) {
            *error = QStringLiteral("位域超出其存储单元，拒绝写入");
            return false;
        }
    } else {
        const PackedWrite packed = writecodec::pack(item.sent, item.size, item.encoding);
        if (!packed.ok) {
            *error = packed.error;
            return false;
        }
        item.newBytes = packed.bytes;
    }
    // The old bytes are read for plain values as well, since rollback() needs them. A failed read
    // does not stop such a write; it leaves oldBytes empty, and the value cannot be put back.
    unsigned char before[XCP_MASTER_MAX_RW_SIZE] = {};
    _TXcpVarItem probe{};
    probe.address = address + quint32(item.oldOffset);
    probe.size = quint16(count);
    if (xcp->upload(&probe, before, (unsigned char)count))
        item.oldBytes = QByteArray(reinterpret_cast<const char*>(before), count);
    else
        Logger::logWarning(QString("[SyncWriteQueue] Could not read the old value at 0x%1; it cannot be restored")
                               .arg(probe.address, 8, 16, QChar('0')));
    if (item.bitSize > 0) {
        // A field that fills its bytes completely has no neighbours to keep and is written even if
        // the read failed.
        if (!whole && item.oldBytes.isEmpty()) {
            *error = QStringLiteral("无法读取位域所在的字节，其它位未知，未写入");
            return false;
        }
        item.newBytes = writecodec::mergeBitField(whole ? QByteArray() : item.oldBytes, item.bitOffset,
                                                  item.bitSize, fieldBits);
        if (item.newBytes.size() != count) {
            *error = QStringLiteral("位域无法组成写入字节，拒绝写入");
            return false;
        }
    }
    return true;
}

// Goes backwards so that a variable written twice in one run ends at its first value: with 1
// overwritten by 2 and then 3, the second item restores 2 and the first restores 1. An item that
// cannot be restored does not stop the rest.
void SyncWriteQueue::rollback()
{
    XcpMasterWrapper* xcp = session();
    for (int i = m_runSnapshot.size() - 1; i >= 0; --i) {
        const SyncWriteItem& item = m_runSnapshot.at(i);
        if (!item.written) continue;
        quint32 address = 0;
        bool restored = false;
        _TXcpVarItem target{};
        target.status = XCP_MASTER_STATUS_NO_ANSWER; // a restore never sent had no answer
        if (!item.oldBytes.isEmpty() && xcp && xcp->isConnected() && writecodec::parseAddress(item.address, &address)) {
            target.address = address + quint32(item.oldOffset);
            target.size = quint16(item.oldBytes.size());
            restored = xcp->download(&target, reinterpret_cast<const unsigned char*>(item.oldBytes.constData()),
                                     (unsigned char)item.oldBytes.size());
        }
        if (restored) {
            // Said with the value put back, not the one that was undone.
            const QString old = writecodec::valueTextOf(item.oldBytes, item.oldOffset, item.encoding, item.bitOffset,
                                                        item.bitSize);
            m_report.restored << QStringLiteral("%1 @ %2 = %3（撤销写入的 %4）")
                                     .arg(item.name, item.address,
                                          old.isEmpty() ? QString(item.oldBytes.toHex(' ')) : old,
                                          item.valueText.isEmpty() ? item.sent.text() : item.valueText);
            // The old bytes are noted here, and leaving heldIds keeps processQueue() from noting
            // the new ones as well.
            m_report.heldIds.removeOne(item.name);
            noteHeld(item, item.oldBytes);
            Logger::logWarning(QString("[SyncWriteQueue] Rollback variable: %1 address: %2 restored to %3")
                                   .arg(item.name, item.address, QString(item.oldBytes.toHex(' '))));
        } else {
            // Said with what is known: the target confirmed the new value;
            // whether it holds it still is known only when it answered the
            // restore (a refusal). Without an answer (a lost link, a target
            // that reset) what it holds is not known, and it is read again.
            const QString written = item.valueText.isEmpty() ? item.sent.text() : item.valueText;
            QString known;
            // The first two cases leave heldIds as it is, so a confirmed new value is still
            // reported as held; only an unanswered restore moves the name to unknownIds.
            if (item.oldBytes.isEmpty()) {
                known = QStringLiteral("写入前未能读取原值；目标已确认写入 %1").arg(written);
            } else if (target.status != 0 && target.status != XCP_MASTER_STATUS_NO_ANSWER) {
                known = QStringLiteral("%1；目标仍保持写入的 %2").arg(writecodec::downloadFailureText(target.status), written);
            } else {
                known = QStringLiteral("恢复没有应答，目标上现在的值未知（目标曾确认写入 %1）").arg(written);
                m_report.heldIds.removeOne(item.name);
                if (!m_report.unknownIds.contains(item.name)) m_report.unknownIds << item.name;
            }
            m_report.notRestored << QStringLiteral("%1 @ %2（%3）").arg(item.name, item.address, known);
            Logger::logError(QString("[SyncWriteQueue] Rollback variable: %1 address: %2 value: %3 NOT restored: %4")
                                 .arg(item.name, item.address, written, known));
        }
    }
}

void SyncWriteQueue::clearQueue()
{
    QMutexLocker lock(&m_mutex);
    m_pendingItems.clear();
    // During a run the snapshot stays, because processQueue() and rollback() still index it.
    if (!m_running) m_runSnapshot.clear();
}

int SyncWriteQueue::queueSize() const
{
    QMutexLocker lock(&m_mutex);
    // Counts only waiting items; those of a run in progress have already been taken out.
    return m_pendingItems.size();
}

bool SyncWriteQueue::isEmpty() const { return queueSize() == 0; }
