#include "watch/SyncWriteQueue.h"

#include "foundation/Logger.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <QDateTime>

QString SyncWriteReport::summary() const
{
    QStringList lines;
    if (ok()) {
        lines << QStringLiteral("同步写入完成：%1 个变量写入成功").arg(successCount);
        for (const QString& item : written) lines << QStringLiteral("  已写入: %1").arg(item);
        return lines.join('\n');
    }
    lines << QStringLiteral("同步写入失败：%1 个成功，%2 个失败").arg(successCount).arg(failCount);
    lines << QStringLiteral("失败: %1（%2）").arg(failed, failureReason);
    for (const QString& item : written) lines << QStringLiteral("  已写入: %1").arg(item);
    for (const QString& item : notAttempted) lines << QStringLiteral("  未写入: %1").arg(item);
    for (const QString& item : restored) lines << QStringLiteral("  已恢复原值: %1").arg(item);
    for (const QString& item : notRestored) lines << QStringLiteral("  无法恢复原值，目标上保持新值: %1").arg(item);
    return lines.join('\n');
}

SyncWriteQueue::SyncWriteQueue(QObject* parent) : QObject(parent) {}

SyncWriteQueue::~SyncWriteQueue() = default;

XcpMasterWrapper* SyncWriteQueue::session() const
{
    return m_session ? m_session : XcpMasterWrapper::instance();
}

QString SyncWriteQueue::describe(const SyncWriteItem& item)
{
    return QString("%1 @ %2 = %3").arg(item.name, item.address, QString::number(item.value, 'g', 17));
}

void SyncWriteQueue::enqueueWrite(const QString& name, const QString& address, double value, int size)
{
    SyncWriteItem item;
    item.name = name;
    item.address = address;
    item.value = value;
    item.size = size < 1 ? 4 : size;
    WriteTarget target;
    if (writecodec::targetOfVariable(SuperVarManager::instance()->getVar(name), &target, nullptr))
        item.encoding = target.encoding;
    enqueueWrite(item);
}

void SyncWriteQueue::enqueueWrite(const SyncWriteItem& item)
{
    SyncWriteItem queued = item;
    if (queued.size < 1) queued.size = 4;
    queued.timestamp = QDateTime::currentMSecsSinceEpoch();
    queued.written = false;
    queued.oldBytes.clear();
    QMutexLocker lock(&m_mutex);
    m_pendingItems.append(queued);
}

void SyncWriteQueue::processQueue()
{
    if (m_running) {
        Logger::logWarning("[SyncWriteQueue] A run is in progress; the new items wait for the next run");
        return;
    }
    {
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
        m_runSnapshot[i].oldBytes = item.oldBytes;
        m_report.failed = describe(item);
        m_report.failureReason = error;
        m_report.failCount = 1;
        for (int j = i + 1; j < m_runSnapshot.size(); ++j) m_report.notAttempted << describe(m_runSnapshot.at(j));
        emit writeCompleted(item.name, item.address, false);
        rollback();
        break;
    }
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

bool SyncWriteQueue::writeVariableToXCP(SyncWriteItem& item, QString* error)
{
    auto fail = [&](const QString& log, const QString& text) {
        Logger::logWarning(log);
        if (error) *error = text;
        return false;
    };
    Logger::logInfo(QString("[SyncWriteQueue] Writing to XCP - Address: %1, Value: %2, Size: %3")
                        .arg(item.address)
                        .arg(item.value)
                        .arg(item.size));
    XcpMasterWrapper* xcp = session();
    if (!xcp) return fail("[SyncWriteQueue] No XCP wrapper, cannot write", QStringLiteral("XCP未连接"));
    if (!xcp->isConnected()) return fail("[SyncWriteQueue] XCP not connected, cannot write", QStringLiteral("XCP未连接"));
    quint32 address = 0;
    if (!writecodec::parseAddress(item.address, &address) || address == 0)
        return fail(QString("[SyncWriteQueue] Invalid address format: %1").arg(item.address),
                    QStringLiteral("地址无效: %1").arg(item.address));
    const PackedWrite packed = writecodec::pack(item.value, item.size, item.encoding);
    if (!packed.ok)
        return fail(QString("[SyncWriteQueue] Refused write of %1 to 0x%2: %3")
                        .arg(item.name)
                        .arg(address, 8, 16, QChar('0'))
                        .arg(packed.error),
                    packed.error);

    // One write command carries at most six bytes. Two commands would let the
    // target run on a half-written value between them, so a wider variable is
    // refused here, before anything is sent, and said so.
    if (item.size > XCP_MASTER_MAX_RW_SIZE)
        return fail(QString("[SyncWriteQueue] Refused write of %1: %2 bytes, one write carries at most %3")
                        .arg(item.name)
                        .arg(item.size)
                        .arg(XCP_MASTER_MAX_RW_SIZE),
                    QStringLiteral("%1 字节的变量无法一次写入（上限 %2 字节），未发送")
                        .arg(item.size)
                        .arg(XCP_MASTER_MAX_RW_SIZE));

    _TXcpVarItem target{};
    target.address = address;
    target.size = quint16(item.size);
    unsigned char before[XCP_MASTER_MAX_RW_SIZE] = {};
    _TXcpVarItem probe = target;
    if (xcp->upload(&probe, before, (unsigned char)item.size))
        item.oldBytes = QByteArray(reinterpret_cast<const char*>(before), item.size);
    else
        Logger::logWarning(QString("[SyncWriteQueue] Could not read the old value at 0x%1; it cannot be restored")
                               .arg(address, 8, 16, QChar('0')));
    const bool ok = xcp->download(&target, reinterpret_cast<const unsigned char*>(packed.bytes.constData()),
                                  (unsigned char)item.size);
    if (!ok)
        return fail(QString("[SyncWriteQueue] Failed to write to address 0x%1").arg(address, 8, 16, QChar('0')),
                    QStringLiteral("目标未确认写入"));
    Logger::logInfo(QString("[SyncWriteQueue] Successfully wrote to address 0x%1").arg(address, 8, 16, QChar('0')));
    return true;
}

void SyncWriteQueue::rollback()
{
    XcpMasterWrapper* xcp = session();
    for (int i = m_runSnapshot.size() - 1; i >= 0; --i) {
        const SyncWriteItem& item = m_runSnapshot.at(i);
        if (!item.written) continue;
        quint32 address = 0;
        bool restored = false;
        if (!item.oldBytes.isEmpty() && xcp && xcp->isConnected() && writecodec::parseAddress(item.address, &address)) {
            _TXcpVarItem target{};
            target.address = address;
            target.size = quint16(item.oldBytes.size());
            restored = xcp->download(&target, reinterpret_cast<const unsigned char*>(item.oldBytes.constData()),
                                     (unsigned char)item.oldBytes.size());
        }
        const QString text = describe(item);
        if (restored) {
            m_report.restored << text;
            m_report.heldIds.removeOne(item.name);
            Logger::logWarning(QString("[SyncWriteQueue] Rollback variable: %1 address: %2 restored to %3")
                                   .arg(item.name, item.address, QString(item.oldBytes.toHex(' '))));
        } else {
            m_report.notRestored << text;
            Logger::logError(QString("[SyncWriteQueue] Rollback variable: %1 address: %2 value: %3 NOT restored")
                                 .arg(item.name, item.address)
                                 .arg(item.value));
        }
    }
}

void SyncWriteQueue::clearQueue()
{
    QMutexLocker lock(&m_mutex);
    m_pendingItems.clear();
    if (!m_running) m_runSnapshot.clear();
}

int SyncWriteQueue::queueSize() const
{
    QMutexLocker lock(&m_mutex);
    return m_pendingItems.size();
}

bool SyncWriteQueue::isEmpty() const { return queueSize() == 0; }
