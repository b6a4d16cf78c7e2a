// Polling through asynchronous reads, the failure count of polling cycles,
// the interval rule, and the display of polled values and DAQ samples.
#include "watch/WatchWindow.h"

#include "PollRequests.h"
#include "data/DataService.h"
#include "elfreader/elfreader.h"
#include "foundation/Logger.h"
#include "foundation/ProgressWait.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "watch/WatchValueFormat.h"
#include "windowfit/BeatTimer.h"
#include "xcp/SuperVarManager.h"
#include "xcp/UploadProgress.h"
#include "xcp/XcpMasterWrapper.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QTimer>
#include <QTreeWidget>

bool WatchWindow::isDaqConnected() const
{
    // The window acts on the link once it has been told of it (the session
    // reports its state through a queued signal) and while the session still
    // holds it: a command never runs ahead of what the window shows.
    XcpMasterWrapper* xcp = session();
    return m_xcpConnected && xcp && xcp->isConnected();
}

bool WatchWindow::isPolling() const { return m_autoRefreshTimer->isActive(); }

int WatchWindow::calculateDynamicRefreshRate() const { return watchformat::refreshIntervalFor(m_variableItems.size()); }

void WatchWindow::updateRefreshRate()
{
    const int interval = calculateDynamicRefreshRate();
    if (interval == m_autoRefreshIntervalMs) return;
    m_autoRefreshIntervalMs = interval;
    if (m_autoRefreshTimer->isActive()) m_autoRefreshTimer->start(interval);
}

void WatchWindow::setAutoRefreshEnabled(bool enabled) { m_autoRefreshCheckBox->setChecked(enabled); }

bool WatchWindow::isAutoRefreshEnabled() const { return m_autoRefreshCheckBox->isChecked(); }

void WatchWindow::setAutoRefreshInterval(int ms)
{
    m_autoRefreshIntervalMs = ms;
    if (m_autoRefreshTimer->isActive()) m_autoRefreshTimer->start(ms);
}

void WatchWindow::updateVariableValue(int index, const QString& value)
{
    if (index < 0 || index >= m_variableItems.size()) return;
    m_variableItems.at(index)->setText(1, value);
}

void WatchWindow::refresh() { m_variableTree->viewport()->update(); }

void WatchWindow::onAutoRefreshToggled(bool checked)
{
    if (!checked) {
        m_autoRefreshTimer->stop();
        m_cycleInProgress = false;
        if (m_pollCycleWait) m_pollCycleWait->stop();
        m_consecutiveFailedCycles = 0;
        return;
    }
    if (isDaqConnected()) {
        m_autoRefreshTimer->start(m_autoRefreshIntervalMs);
        m_consecutiveFailedCycles = 0;
        // Polling runs again: its stop and the missing link are no longer so.
        if (warningText().startsWith(QStringLiteral("自动刷新已停止")) || warningText() == QStringLiteral("DAQ未连接，请先连接设备"))
            hideWarning();
        return;
    }
    Logger::logWarning("[WatchWindow] DAQ未连接，无法启用自动刷新");
    showWarning("DAQ未连接，请先连接设备");
    m_autoRefreshCheckBox->setChecked(false);
}

void WatchWindow::onAutoRefreshTimer()
{
    XcpMasterWrapper* xcp = session();
    if (xcp && xcp->isDaqRunning()) {
        m_autoRefreshTimer->stop();
        showWarning("⚠️ DAQ采集运行中，Watch自动刷新已暂停");
        return;
    }
    if (m_consecutiveFailedCycles > 2) {
        const int failed = m_consecutiveFailedCycles;
        m_autoRefreshCheckBox->setChecked(false);
        showWarning(QString("自动刷新已停止：连续%1次读取失败").arg(failed));
        m_cycleInProgress = false;
        if (m_pollCycleWait) m_pollCycleWait->stop();
        m_consecutiveFailedCycles = 0;
        return;
    }
    if (m_cycleInProgress) return;
    m_cycleRequestCount = m_cycleFailureCount = m_cycleResponseCount = m_cycleUnansweredCount = 0;
    m_cycleInProgress = true;
    // The pass waits for its reads from the last sign of progress: reads
    // queued behind an upload the target is still sending are not lost.
    armPollCycleWait();
    m_pollCycleWait->start();
    refreshAllVariables();
    if (m_cycleRequestCount == 0) checkCycle();
}

void WatchWindow::armPollCycleWait()
{
    XcpMasterWrapper* xcp = session();
    if (m_pollCycleWait && m_pollCycleWaitSession == xcp) return;
    const int timeoutMs = m_pollCycleWait ? m_pollCycleWait->timeoutMs()
                                          : ProgressWait::entry(ProgressWait::Kind::WatchPollCycle).timeoutMs;
    delete m_pollCycleWait;
    m_pollCycleWait = new ProgressWait(ProgressWait::Kind::WatchPollCycle, this);
    m_pollCycleWait->setTimeoutMs(timeoutMs);
    connect(m_pollCycleWait, &ProgressWait::expired, this, &WatchWindow::checkCycle);
    uploadprogress::feed(xcp, m_pollCycleWait);
    m_pollCycleWaitSession = xcp;
}

void WatchWindow::checkCycle()
{
    if (!m_cycleInProgress) return;
    if (m_pollCycleWait) m_pollCycleWait->stop();
    const int requested = m_cycleRequestCount;
    const int failures = m_cycleFailureCount;
    const int responses = m_cycleResponseCount;
    if (requested > 0 && (responses == 0 || failures >= requested)) {
        ++m_consecutiveFailedCycles;
        m_cycleInProgress = false;
        if (m_autoRefreshTimer->isActive()) pauseAfterFailedCycle();
        return;
    }
    if (failures == 0 && responses > 0) m_consecutiveFailedCycles = 0;
    m_cycleInProgress = false;
}

void WatchWindow::endCycleWhenAllBack()
{
    if (m_cycleInProgress && m_cycleRequestCount > 0
        && m_cycleResponseCount + m_cycleUnansweredCount >= m_cycleRequestCount)
        checkCycle();
}

void WatchWindow::pauseAfterFailedCycle()
{
    m_autoRefreshTimer->stop();
    QTimer::singleShot(1000, this, [this]() {
        if (m_autoRefreshCheckBox->isChecked()) m_autoRefreshTimer->start(m_autoRefreshIntervalMs);
    });
}

void WatchWindow::onManualRefreshClicked()
{
    if (!isDaqConnected()) {
        Logger::logWarning("[WatchWindow] DAQ未连接，无法刷新");
        showWarning("DAQ未连接，请先连接设备");
        return;
    }
    XcpMasterWrapper* xcp = session();
    if (xcp && xcp->isDaqRunning()) {
        Logger::logWarning("[WatchWindow] DAQ采集运行中，禁止手动刷新操作");
        showWarning("⚠️ DAQ采集运行中，Watch刷新/写入已暂停");
        return;
    }
    refreshAllVariables();
}

static bool hasValidAddress(const QString& address) { return !address.isEmpty() && address != "0x00000000"; }

void WatchWindow::refreshAllVariables()
{
    XcpMasterWrapper* xcp = session();
    if (!xcp) {
        Logger::logWarning("[WatchWindow] XcpMasterWrapper is null");
        return;
    }
    if (!xcp->isConnected()) {
        Logger::logWarning("[WatchWindow] XCP not connected, cannot refresh");
        return;
    }
    if (m_variableItems.isEmpty()) return;
    m_cycleRequestCount = m_cycleFailureCount = m_cycleResponseCount = 0;
    // A copy: a request may not change the rows, but the list must not be
    // walked while something else does.
    const QList<QTreeWidgetItem*> rows = m_variableItems;
    for (QTreeWidgetItem* row : rows) {
        const QString id = row->data(0, VarIdRole).toString();
        const QString address = row->data(0, AddressRole).toString();
        if (hasValidAddress(address)) refreshSingleVariable(id, address);
        else
            Logger::logDebug(
                QString("[WatchWindow] Variable '%1' has no valid address (addr=%2), skipping").arg(id, address));
        if (row->data(0, ExpandedRole).toBool() && row->data(0, ChildrenLoadedRole).toBool() && row->childCount() > 0)
            refreshChildVariables(row);
    }
}

void WatchWindow::refreshChildVariables(QTreeWidgetItem* item)
{
    if (!item || !isDaqConnected()) return;
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        if (child->data(0, IsComplexRole).toBool()) {
            if (child->data(0, ExpandedRole).toBool() && child->data(0, ChildrenLoadedRole).toBool()
                && child->childCount() > 0)
                refreshChildVariables(child);
            continue;
        }
        const QString address = child->data(0, AddressRole).toString();
        if (hasValidAddress(address)) refreshSingleVariable(child->data(0, VarIdRole).toString(), address);
    }
}

void WatchWindow::refreshSingleVariable(const QString& varId, const QString& address)
{
    QTreeWidgetItem* row = findRow(varId);
    SuperVarNode* var = SuperVarManager::instance()->getVar(varId);
    // Complex variables are not read; only real requests count for the
    // cycle, so a list of structures alone cannot fail its cycles.
    if (row && (var ? var->isComplex() : row->data(0, IsComplexRole).toBool())) {
        row->setText(1, "{...}");
        return;
    }
    if (!row && var && var->isComplex()) return;
    XcpMasterWrapper* xcp = session();
    if (!xcp || !xcp->isConnected()) {
        Logger::logWarning("[WatchWindow] Cannot refresh: XCP not connected");
        return;
    }
    quint32 target = 0;
    if (!writecodec::parseAddress(address, &target)) {
        Logger::logWarning(QString("[WatchWindow] Invalid address format: %1").arg(address));
        return;
    }
    pollrequests::setReceiver(this);
    int size = 4;
    if (row) size = row->data(0, SizeRole).toInt() < 1 ? 4 : row->data(0, SizeRole).toInt();
    else if (var) size = var->xcpItem.size ? var->xcpItem.size : 4;
    _TXcpVarItem* item = pollrequests::create(varId, target, quint16(size));
    // A read the library refuses (a variable wider than one read) never went
    // out: it is not counted, so it cannot make a cycle look failed and stop
    // the polling of a target that answers.
    if (!xcp->uploadAsync(item, &WatchWindow::xcp_upload_callback)) {
        Logger::logWarning(QString("[WatchWindow] Failed to request async upload for %1").arg(varId));
        pollrequests::cancel(item);
        if (row) markValueUnread(row, QStringLiteral("读取请求未能发出"));
        return;
    }
    ++m_cycleRequestCount;
}

int WatchWindow::xcp_upload_callback(_TXcpVarItem* item, void*)
{
    pollrequests::Result result;
    if (!pollrequests::complete(item, &result)) return 0;
    // A read the library gave up without an answer (its time-out, a dropped
    // link) is handed over too: its row is marked as not read this time.
    pollrequests::postToReceiver(result);
    return 0;
}

const char* const WatchWindow::UNREAD_VALUE_TIP = "本次未读到（%1）：此为之前读取的值，不是目标现在的值";

void WatchWindow::markValueUnread(QTreeWidgetItem* row, const QString& reason)
{
    const QSignalBlocker blocker(m_variableTree);
    if (row->text(1).isEmpty()) row->setText(1, QStringLiteral("--"));
    row->setData(0, StaleRole, true);
    row->setForeground(1, QBrush(m_staleColor));
    row->setToolTip(1, QString::fromUtf8(UNREAD_VALUE_TIP).arg(reason));
}

void WatchWindow::onVariableValueReceived(const QString& varName, quint64 rawValue, int varSize, bool hasError,
                                          uint32_t errCode)
{
    if (hasError && errCode == XCP_MASTER_STATUS_NO_ANSWER) {
        // Not an answer: a cycle without answers counts as failed, and the
        // value shown is the one read before, marked so. A read given up with
        // a link already seen lost leaves the row's mark of that loss, which
        // says more of the value than an unanswered read.
        if (!m_xcpConnected) return;
        if (QTreeWidgetItem* row = findRow(varName)) markValueUnread(row, QStringLiteral("没有应答"));
        ++m_cycleUnansweredCount;
        endCycleWhenAllBack();
        return;
    }
    ++m_cycleResponseCount;
    if (hasError) ++m_cycleFailureCount;
    if (m_cycleInProgress && m_pollCycleWait) m_pollCycleWait->progress(); // the target answered
    endCycleWhenAllBack();
    // A poll answers after the run it follows: no sample of that run may
    // replace what it read.
    m_daqPending.remove(varName);
    m_polledAfterDaq.insert(varName);
    QTreeWidgetItem* row = findRow(varName);
    if (!row) return;
    if (hasError) {
        const QSignalBlocker blocker(m_variableTree);
        markValueFresh(row);
        row->setText(1, "--");
        row->setForeground(1, QBrush(m_errorColor));
        row->setToolTip(1, QStringLiteral("目标拒绝读取（错误码 0x%1）").arg(errCode, 2, 16, QChar('0')));
        return;
    }
    if (SuperVarNode* var = SuperVarManager::instance()->getVar(varName))
        if (var->leafNode) var->leafNode->val = quint32(rawValue); // a pointer's target address
    showTargetValue(row, varName, rawValue, varSize);
}

QString WatchWindow::heldValueText(const QTreeWidgetItem* row, const QString& varName, quint64 rawValue,
                                   int varSize) const
{
    SuperVarNode* var = SuperVarManager::instance()->getVar(varName);
    // A member row is decoded by its own type, as a watched variable is.
    SuperVarNode member;
    const SuperVarNode* decoded = rowVariable(varName, &member);
    const watchformat::ValueClass valueClass = watchformat::classify(
        decoded, row->data(0, TypeNameRole).toString(), row->data(0, IsPointerRole).toBool());
    if (decoded && decoded->isBitField()) {
        // Its own bits of the word, never the whole word.
        const bool isSigned = valueClass == watchformat::ValueClass::Signed;
        return watchformat::bitFieldText(valueClass,
                                         bitFieldValue(rawValue, decoded->bitOffset, decoded->bitSize, isSigned));
    }
    if (var && var->iqFormat.enabled)
        return watchformat::polledIqText(var->iqFormat, rawValue, var->xcpItem.size,
                                         int(DataService::instance()->iqDisplayMode()));
    return watchformat::polledText(valueClass, rawValue, varSize);
}

void WatchWindow::showTargetValue(QTreeWidgetItem* row, const QString& varName, quint64 rawValue, int varSize)
{
    const QString text = heldValueText(row, varName, rawValue, varSize);
    const QSignalBlocker blocker(m_variableTree);
    markValueFresh(row);
    row->setText(1, text);
    fitValueColumn(text);
    row->setForeground(1, QBrush(m_textColor));
}

void WatchWindow::onBatchDataReceived(const DataPacket& packet)
{
    Project* project = currentProject();
    if (!project || project->name() != packet.projectName) return;
    // Only the latest sample of each variable is kept; it is shown at most
    // every 150 ms: a 1 kHz stream is not readable faster, and the tree is
    // repainted once per batch of updates.
    XcpMasterWrapper* xcp = session();
    const bool running = xcp && xcp->isDaqRunning();
    if (running) m_polledAfterDaq.clear();
    for (const DataPoint& point : packet.points)
        if (running || !m_polledAfterDaq.contains(point.name)) m_daqPending.insert(point.name, point);
    if (!m_daqPending.isEmpty() && !m_daqFlushTimer->isActive()) m_daqFlushTimer->start();
}

void WatchWindow::onDaqFlush()
{
    if (m_daqPending.isEmpty()) {
        m_daqFlushTimer->stop(); // the stream has stopped: no more ticks until it comes back
        return;
    }
    // Matched on the variable id: the shown name of a parameter row differs.
    QHash<QString, QTreeWidgetItem*> rows;
    rows.reserve(m_variableItems.size());
    for (QTreeWidgetItem* row : qAsConst(m_variableItems)) rows.insert(row->data(0, VarIdRole).toString(), row);
    const int mode = int(DataService::instance()->iqDisplayMode());
    SuperVarManager* registry = SuperVarManager::instance();
    // One repaint for the whole batch instead of one change notice per row:
    // the view reads the texts when it paints.
    const QSignalBlocker blocker(m_variableTree);
    const QSignalBlocker modelBlocker(m_variableTree->model());
    const int valueWidth = m_variableTree->columnWidth(1);
    QList<QTreeWidgetItem*> changed;
    for (auto it = m_daqPending.constBegin(); it != m_daqPending.constEnd(); ++it) {
        QTreeWidgetItem* row = rows.value(it.key(), nullptr);
        if (!row || row->data(0, UnresolvedRole).isValid()) continue;
        const SuperVarNode* var = registry->getVar(it.key());
        QString text;
        if (var ? var->isComplex() : row->data(0, IsComplexRole).toBool()) {
            // A structure or an array has no one value: shown as a poll shows it.
            text = QStringLiteral("{...}");
        } else if (it.value().byteCount > 0) {
            // From the bytes the target sent, as a poll of it shows them.
            text = heldValueText(row, it.key(), it.value().bytes, it.value().byteCount);
        } else {
            const IqFormatConfig* iq = var && var->iqFormat.enabled ? &var->iqFormat : nullptr;
            const watchformat::ValueClass valueClass = watchformat::classify(
                var, row->data(0, TypeNameRole).toString(), row->data(0, IsPointerRole).toBool());
            text = watchformat::daqText(it.value(), iq, mode, valueClass, var ? int(var->xcpItem.size) : 4);
        }
        const bool wasStale = row->data(0, StaleRole).toBool();
        markValueFresh(row);
        fitValueColumn(text);
        if (row->text(1) == text && !wasStale) continue;
        row->setText(1, text);
        changed.append(row);
    }
    m_daqPending.clear();
    if (changed.isEmpty()) return;
    // Only the value cells whose text or colour changed are painted again
    // (the whole column when it widened: the columns right of it move).
    const QHeaderView* header = m_variableTree->header();
    const QRect column(header->sectionViewportPosition(1), 0, header->sectionSize(1),
                       m_variableTree->viewport()->height());
    if (m_variableTree->columnWidth(1) != valueWidth) {
        m_variableTree->viewport()->update(column);
        return;
    }
    QRegion cells;
    for (QTreeWidgetItem* row : qAsConst(changed)) cells += m_variableTree->visualItemRect(row) & column;
    m_variableTree->viewport()->update(cells);
}

void WatchWindow::onRealtimeDataReceived(const QString& projectName, const QString& varName, double, double value)
{
    Project* project = currentProject();
    if (!project || project->name() != projectName) return;
    for (QTreeWidgetItem* row : qAsConst(m_variableItems)) {
        if (row->text(0) == varName) {
            row->setText(1, watchformat::fullNumber(value));
            return;
        }
    }
}
