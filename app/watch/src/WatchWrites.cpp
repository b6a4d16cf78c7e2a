// The write column: values typed into it are checked against the variable's
// confirmed type, size, address and fixed-point setting, cached, and sent in
// order by "同步写入", which sends only values edited since they were last
// written (the column shows which). A value that the variable cannot hold is
// refused, never truncated or wrapped, and a variable whose facts changed
// after the value was typed is not written.
#include "watch/WatchWindow.h"
#include "watch/WatchValueFormat.h"

#include "data/DataService.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "watch/NumericDelegate.h"
#include "watch/SyncWriteQueue.h"
#include "watch/WriteVariableGroup.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <QColor>
#include <QFont>
#include <QMessageBox>
#include <QTreeWidget>

#include <algorithm>

namespace {

const char* const WRITTEN_VALUE_COLOR = "#9e9e9e";

// Forgets what was reported about one variable's write ("id（reason）").
void forgetSkipped(QStringList& skipped, const QString& id)
{
    const QString prefix = id + QStringLiteral("（");
    skipped.erase(std::remove_if(skipped.begin(), skipped.end(),
                                 [&prefix](const QString& entry) { return entry.startsWith(prefix); }),
                  skipped.end());
}

// How the write column tells a value still to be written from one already
// written: only the first is sent by "同步写入".
enum class WriteCellState { Empty, Pending, Written };

// `form`: the form a fixed-point value is written in, named in the tip (empty for other variables).
void showWriteCellState(QTreeWidgetItem* row, WriteCellState state, const QString& form)
{
    QFont font = row->font(3);
    font.setBold(state == WriteCellState::Pending);
    row->setFont(3, font);
    switch (state) {
    case WriteCellState::Pending:
        row->setData(3, Qt::ForegroundRole, QVariant());
        row->setToolTip(3, form.isEmpty() ? QStringLiteral("待写入：下次「同步写入」时发送")
                                          : QStringLiteral("待写入（按%1）：下次「同步写入」时发送").arg(form));
        break;
    case WriteCellState::Written:
        row->setForeground(3, QColor(WRITTEN_VALUE_COLOR));
        // Set only for a value the target confirmed and still holds after the run.
        row->setToolTip(3, done::say(done::Claim::WatchWriteCellWritten, done::Heard::Confirmed));
        break;
    case WriteCellState::Empty:
        row->setData(3, Qt::ForegroundRole, QVariant());
        row->setToolTip(3, QString());
        break;
    }
}

} // namespace

void WatchWindow::markWriteCell(const QString& id, bool pending)
{
    QTreeWidgetItem* row = findRow(id);
    if (!row) return;
    // A change of the cell's look is not a new value.
    const QSignalBlocker blocker(m_variableTree);
    const WriteCellState state = row->text(3).trimmed().isEmpty() ? WriteCellState::Empty
                                 : pending                         ? WriteCellState::Pending
                                                                   : WriteCellState::Written;
    const auto pendingWrite = m_pendingWrites.constFind(id);
    const bool fixedPoint = pendingWrite != m_pendingWrites.constEnd() && pendingWrite->target.iqFormat.enabled
                            && pendingWrite->target.bitSize == 0;
    showWriteCellState(row, state, fixedPoint ? iqFormName(pendingWrite->form) : QString());
}

void WatchWindow::restatePendingWrites(IqForm form)
{
    for (auto it = m_pendingWrites.begin(); it != m_pendingWrites.end(); ++it) {
        PendingWrite& pending = it.value();
        if (!pending.target.iqFormat.enabled || pending.target.bitSize != 0 || pending.form == form) continue;
        // The same raw integer in the form the column shows now: the cell
        // shows the value in the form it is read in, and writes what it did.
        const WriteConversion before = writecodec::convertTypedValue(pending.typed, pending.target, pending.form);
        if (!before.ok) continue;
        const QString text = writecodec::iqTextOf(pending.target.iqFormat, before.sent, form);
        WriteValue restated;
        if (!writecodec::parseValue(text, &restated, nullptr)) continue;
        const WriteConversion after = writecodec::convertTypedValue(restated, pending.target, form);
        // A value the new form cannot give exactly keeps its form, named in the cell's tip.
        if (!after.ok || after.sent != before.sent) continue;
        Logger::logInfo(QString("[WatchWindow] Pending write of %1 shown as %2 %3 (was %4 %5)")
                            .arg(it.key(), iqFormName(form), text, iqFormName(pending.form), pending.typed.text()));
        pending.typed = restated;
        pending.form = form;
        if (QTreeWidgetItem* row = findRow(it.key())) {
            const QSignalBlocker blocker(m_variableTree);
            row->setText(3, text);
        }
    }
    for (auto it = m_pendingWrites.constBegin(); it != m_pendingWrites.constEnd(); ++it) markWriteCell(it.key(), true);
}

bool WatchWindow::checkWriteTarget(const QString& id, WriteTarget* target, QString* error) const
{
    const QTreeWidgetItem* row = findRow(id);
    if (!row) {
        *error = QStringLiteral("变量不在监视列表中");
        return false;
    }
    // A member of a watched structure or an element of a watched array is
    // confirmed through the ELF's type tree, like a variable of its own.
    SuperVarNode member;
    const SuperVarNode* var = rowVariable(id, &member);
    if (!var) {
        *error = QStringLiteral("变量不在ELF符号中，地址未经确认，拒绝写入");
        return false;
    }
    if (!writecodec::targetOfVariable(var, target, error)) return false;
    quint32 shown = 0;
    const QString shownText = row->data(0, AddressRole).toString();
    if (!writecodec::parseAddress(shownText, &shown) || shown != target->address) {
        *error = QStringLiteral("显示的地址 %1 与ELF符号地址 %2 不一致，拒绝写入")
                     .arg(shownText, writecodec::addressText(target->address));
        return false;
    }
    return true;
}

void WatchWindow::refuseWrite(const QString& id, const QString& reason)
{
    Logger::logWarning(QString("[WatchWindow] Write value refused for %1: %2").arg(id, reason));
    showRefusal(id, QStringLiteral("写入值被拒绝: %1 — %2").arg(id, reason));
    // Kept for the next "同步写入": its report says which typed values were
    // not written, long after this notice may have gone.
    forgetSkipped(m_lastSkipped, id);
    m_lastSkipped << QStringLiteral("%1（%2）").arg(id, reason);
    m_writeValueCache.remove(id);
    m_pendingWrites.remove(id);
    if (QTreeWidgetItem* row = findRow(id)) {
        const QSignalBlocker blocker(m_variableTree);
        row->setText(3, QString());
    }
    markWriteCell(id, false);
}

void WatchWindow::onItemChanged(QTreeWidgetItem* item, int column)
{
    if (!item || column != 3) return;
    const QString id = rowId(item);
    const QString text = item->text(3).trimmed();
    if (text.isEmpty()) {
        m_writeValueCache.remove(id);
        m_pendingWrites.remove(id);
        forgetSkipped(m_lastSkipped, id);
        markWriteCell(id, false);
        withdrawWriteNotices(id);
        Logger::logDebug(QString("[WatchWindow] Write value cleared for: %1").arg(id));
        return;
    }
    WriteValue value;
    QString reason;
    if (writecodec::parseValue(text, &value, &reason)) {
        onWriteValueTyped(id, value);
        return;
    }
    Logger::logWarning(QString("[WatchWindow] Invalid write value: %1 for %2").arg(text, id));
    showRefusal(id, QStringLiteral("写入值未接受: %1 — %2").arg(id, reason));
    item->setText(3, QString());
}

void WatchWindow::onWriteColumnChanged(const QString& varName, double value)
{
    onWriteValueTyped(varName, WriteValue::ofDouble(value));
}

IqForm WatchWindow::shownIqForm()
{
    switch (DataService::instance()->iqDisplayMode()) {
    case IqPhysicalValue: return IqForm::Physical;
    case IqPerUnitValue: return IqForm::PerUnit;
    case IqRawValue: return IqForm::Raw;
    }
    return IqForm::Physical;
}

void WatchWindow::onWriteValueTyped(const QString& varName, const WriteValue& value)
{
    WriteTarget target;
    QString error;
    if (!checkWriteTarget(varName, &target, &error)) {
        refuseWrite(varName, error);
        return;
    }
    // A fixed-point value is read in the form the value column shows.
    const IqForm form = shownIqForm();
    if (target.iqFormat.enabled && form == IqForm::Physical) {
        const double low = target.iqFormat.lowestPhysicalValue(target.size);
        const double high = target.iqFormat.highestPhysicalValue(target.size);
        if (value.real < low || value.real > high)
            // Both ends in full: the top of the range is no round number.
            Logger::logWarning(QString("[WatchWindow] Physical value %1 out of IQ range for %2 (range: %3 ~ %4)")
                                   .arg(value.text(), varName, WriteValue::ofDouble(low).text(),
                                        WriteValue::ofDouble(high).text()));
    }
    const WriteConversion conversion = writecodec::convertTypedValue(value, target, form);
    if (!conversion.ok) {
        refuseWrite(varName, conversion.error);
        return;
    }
    if (m_pendingWrites.contains(varName) && m_pendingWrites.value(varName).typed == value
        && m_pendingWrites.value(varName).target == target && m_pendingWrites.value(varName).form == form)
        return; // the same value again (the editor and the cell both report it)
    m_writeValueCache.insert(varName, conversion.value);
    m_pendingWrites.insert(varName, PendingWrite{value, conversion.value, target, form});
    markWriteCell(varName, true);
    forgetSkipped(m_lastSkipped, varName); // a refused value was typed again, and fits
    // The row's refusal and the last run's report no longer hold.
    withdrawWriteNotices(varName);
    if (target.iqFormat.enabled)
        Logger::logDebug(QString("[WatchWindow] IQ write: %1 physical=%2 -> iq=%3")
                             .arg(varName, value.text(), conversion.sent.text()));
    // The groups holding the variable take the value as typed, with the form
    // it was typed in: they write it as this cell would.
    const QStringList groups = m_writeGroupManager->getGroupsForVariable(varName);
    for (const QString& group : groups)
        m_writeGroupManager->updateGroupVariableValue(group, varName, GroupValue::of(value.text(), form));
    if (!groups.isEmpty()) {
        updateGroupTreeWidget();
        saveWriteVariableGroupsToProject();
    }
    Logger::logDebug(QString("[WatchWindow] Write value cached: %1 = %2").arg(varName, value.text()));
}

bool WatchWindow::queueConfirmedWrite(const QString& id, const WriteValue& typed, const WriteTarget* confirmed,
                                      QString* error, IqForm form)
{
    const QTreeWidgetItem* row = findRow(id);
    const QString address = row ? row->data(0, AddressRole).toString() : QString();
    if (address.isEmpty() || address == "0x00000000") {
        Logger::logWarning(QString("[WatchWindow] No address for variable: %1").arg(id));
        *error = QStringLiteral("地址未解析");
        return false;
    }
    WriteTarget now;
    if (!checkWriteTarget(id, &now, error)) return false;
    if (confirmed && now != *confirmed) {
        *error = QStringLiteral("变量的类型、大小、地址或IQ格式在输入写入值后已改变，请重新输入");
        return false;
    }
    const WriteConversion conversion = writecodec::convertTypedValue(typed, now, form);
    if (!conversion.ok) {
        *error = conversion.error;
        return false;
    }
    SyncWriteItem item;
    item.name = id;
    item.address = writecodec::addressText(now.address);
    item.value = conversion.value;
    item.sent = conversion.sent;
    item.size = now.size;
    item.encoding = now.sentEncoding();
    item.bitOffset = now.bitOffset;
    item.bitSize = now.bitSize;
    item.valueText = writecodec::writtenText(typed, conversion, now, form);
    m_syncWriteQueue->enqueueWrite(item);
    return true;
}

void WatchWindow::onSyncWriteClicked()
{
    // Every refusal is told, not only logged: the user pressed the button.
    if (!isDaqConnected()) {
        Logger::logWarning("[WatchWindow] DAQ not connected, cannot sync write");
        showMessage(this, QMessageBox::Warning, "警告", "DAQ未连接，无法同步写入");
        return;
    }
    XcpMasterWrapper* xcp = session();
    if (xcp && xcp->isDaqRunning()) {
        Logger::logWarning("[WatchWindow] DAQ采集运行中，禁止同步写入操作");
        showWarning("⚠️ DAQ采集运行中，Watch刷新/写入已暂停");
        return;
    }
    // Only values edited since they were last written are sent: a value
    // written before is never sent again by a later write of other rows.
    if (m_writeValueCache.isEmpty()) {
        Logger::logInfo("[WatchWindow] No variables to write");
        if (!m_lastSkipped.isEmpty()) {
            showReport(QStringLiteral("没有写入任何变量:\n%1").arg(m_lastSkipped.join('\n')));
            m_lastSkipped.clear();
        } else {
            showMessage(this, QMessageBox::Information, "提示", "没有需要写入的变量，请先在「写入」列输入新的数值");
        }
        return;
    }
    if (m_syncWriteQueue->isRunning()) return;
    Logger::logInfo(QString("[WatchWindow] Sync writing %1 variables").arg(m_writeValueCache.size()));
    m_syncWriteQueue->clearQueue(); // m_lastSkipped keeps the values refused when typed
    const QMap<QString, PendingWrite> pending = m_pendingWrites;
    for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
        QString error;
        if (!queueConfirmedWrite(it.key(), it.value().typed, &it.value().target, &error, it.value().form)) {
            if (error != QStringLiteral("地址未解析"))
                Logger::logWarning(QString("[WatchWindow] Write of %1 refused: %2").arg(it.key(), error));
            m_lastSkipped << QStringLiteral("%1（%2）").arg(it.key(), error);
        }
    }
    if (m_syncWriteQueue->isEmpty()) {
        showReport(QStringLiteral("没有写入任何变量:\n%1").arg(m_lastSkipped.join('\n')));
        m_lastSkipped.clear();
        return;
    }
    m_columnWriteRun = true;
    m_syncWriteQueue->processQueue();
    m_columnWriteRun = false;
}

void WatchWindow::onWriteCompleted(const QString& varName, const QString& address, bool success)
{
    if (!success) {
        Logger::logWarning(done::say(done::Claim::WatchWriteItemLog, done::Heard::Refused, {varName, address}));
        return;
    }
    // The value column is set from what the run leaves on the target once
    // it has ended (a failed run may put this value back).
    Logger::logInfo(done::say(done::Claim::WatchWriteItemLog, done::Heard::Confirmed, {varName, address}));
}

void WatchWindow::onSyncWriteQueueProcessed(int successCount, int failCount)
{
    const QStringList counts{QString::number(successCount), QString::number(failCount)};
    if (failCount != 0)
        Logger::logWarning(done::say(done::Claim::WatchSyncWriteRunLog, done::Heard::Refused, counts));
    else
        Logger::logInfo(done::say(done::Claim::WatchSyncWriteRunLog, done::Heard::Confirmed, counts));
}

void WatchWindow::onSyncWriteReported(const SyncWriteReport& report)
{
    // What each attempted variable now holds on the target, as a read of it
    // would show it: the new value, or the old one a failed run put back.
    // A variable whose bytes are not known (the write that failed) is read.
    for (const SyncWriteReport::Held& held : report.held)
        if (QTreeWidgetItem* row = findRow(held.id)) showTargetValue(row, held.id, held.bits, held.size);
    // Until its read answers (never, on a lost link), the value shown is no
    // longer known to be the target's.
    for (const QString& id : report.unknownIds) {
        QTreeWidgetItem* row = findRow(id);
        if (!row) continue;
        markValueUnread(row, QStringLiteral("写入未完成，目标上的值未知"));
        refreshSingleVariable(id, row->data(0, AddressRole).toString());
    }
    if (m_columnWriteRun) {
        // A value the target now holds is written; one that a failed run put
        // back is still to be written.
        for (const QString& id : report.heldIds) {
            m_writeValueCache.remove(id);
            m_pendingWrites.remove(id);
            markWriteCell(id, false);
        }
    }
    QString text = report.summary();
    if (!m_lastSkipped.isEmpty())
        text += QStringLiteral("\n未写入（已拒绝）:\n  %1").arg(m_lastSkipped.join(QStringLiteral("\n  ")));
    m_lastSkipped.clear();
    if (report.ok() && text == report.summary()) {
        withdrawWriteNotices();
        return;
    }
    showReport(text);
    if (!report.ok()) showMessage(this, QMessageBox::Warning, "同步写入失败", text);
}
