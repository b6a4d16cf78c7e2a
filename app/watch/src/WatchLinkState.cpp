// Following the XCP link and the project's acquisition mode, and filling an
// empty list from a stored data set.
#include "watch/WatchWindow.h"

#include "foundation/Logger.h"
#include "foundation/ProgressWait.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

namespace {

// The warnings the link and DAQ state put up (and take down again).
bool isLinkStateWarning(const QString& text)
{
    return text.startsWith(QStringLiteral("⚠️")) || text == QStringLiteral("DAQ未连接，请先连接设备")
           || text == QString::fromUtf8(WatchWindow::ADD_VARIABLES_HINT);
}

} // namespace

void WatchWindow::onXcpStateChanged(int xcpState)
{
    const bool connected = xcpState != 0;
    XcpMasterWrapper* xcp = session();
    bool daqRunning = false;
    if (xcp) {
        daqRunning = xcp->isDaqRunning();
        m_refreshButton->setEnabled(!daqRunning);
        m_syncWriteButton->setEnabled(!daqRunning);
        m_syncWriteGroupButton->setEnabled(!daqRunning);
        if (daqRunning) {
            m_polledAfterDaq.clear();
            m_autoRefreshTimer->stop();
            showWarning("⚠️ DAQ采集运行中，Watch刷新/写入已暂停");
            if (connected == m_xcpConnected) return;
        }
    } else {
        m_refreshButton->setEnabled(true);
        m_syncWriteButton->setEnabled(true);
        m_syncWriteGroupButton->setEnabled(true);
    }
    if (!daqRunning && connected == m_xcpConnected) {
        if (!connected) return;
        // The session reports its state with nearly every command: only a
        // warning about the link or DAQ goes, never what the user was told
        // about a value (a refused write).
        if (isLinkStateWarning(warningText())) hideWarning();
        if (m_autoRefreshCheckBox->isChecked() && !m_variableItems.isEmpty() && !m_autoRefreshTimer->isActive()) {
            m_cycleInProgress = false;
            if (m_pollCycleWait) m_pollCycleWait->stop();
            m_consecutiveFailedCycles = 0;
            updateRefreshRate();
            m_autoRefreshTimer->start(m_autoRefreshIntervalMs);
        }
        return;
    }
    m_xcpConnected = connected;
    if (connected) {
        if (m_autoRefreshCheckBox->isChecked() && !m_variableItems.isEmpty()) {
            if (!daqRunning) updateRefreshRate();
        } else if (m_variableItems.isEmpty()) {
            showWarning(QString::fromUtf8(ADD_VARIABLES_HINT));
        } else if (!daqRunning && m_noticeKind == NoticeKind::State) {
            hideWarning();
        }
        return;
    }
    m_autoRefreshCheckBox->setChecked(false);
    m_cycleInProgress = false;
    if (m_pollCycleWait) m_pollCycleWait->stop();
    m_consecutiveFailedCycles = 0;
    // What the user was told about a value or a write run still holds.
    if (m_noticeKind == NoticeKind::State) hideWarning();
    markValuesStale();
}

const char* const WatchWindow::ADD_VARIABLES_HINT = "请添加变量到 Watch 窗口";

const char* const WatchWindow::STALE_VALUE_TIP = "连接已断开：此为断开前最后读取的值";

// The last values stay visible after the link is lost, greyed and marked,
// so nobody takes them for what the target holds now.
void WatchWindow::markValuesStale()
{
    const QSignalBlocker blocker(m_variableTree);
    std::function<void(QTreeWidgetItem*)> mark = [&](QTreeWidgetItem* row) {
        const QString text = row->text(1);
        if (!text.isEmpty() && text != QLatin1String("{...}") && text != QLatin1String("--")) {
            row->setData(0, StaleRole, true);
            row->setForeground(1, QBrush(m_staleColor));
            row->setToolTip(1, QString::fromUtf8(STALE_VALUE_TIP));
        }
        for (int i = 0; i < row->childCount(); ++i) mark(row->child(i));
    };
    for (QTreeWidgetItem* row : qAsConst(m_variableItems)) mark(row);
}

void WatchWindow::markValueFresh(QTreeWidgetItem* row)
{
    // What the tip said of an earlier value (a refused read) no longer holds.
    if (!row->toolTip(1).isEmpty()) row->setToolTip(1, QString());
    if (!row->data(0, StaleRole).toBool()) return;
    row->setData(0, StaleRole, false);
    row->setForeground(1, QBrush(m_textColor));
}

bool WatchWindow::isValueStale(const QString& varId) const
{
    const QTreeWidgetItem* row = findRow(varId);
    return row && row->data(0, StaleRole).toBool();
}

void WatchWindow::onAcquisitionModeChanged(AcquisitionMode oldMode, AcquisitionMode newMode)
{
    m_currentAcquisitionMode = newMode;
    if (newMode == AcquisitionMode::Recorder) {
        m_autoRefreshCheckBox->setChecked(false);
        showWarning("⚠️ Recorder 模式运行中，Watch 窗口暂停刷新");
        m_variableTree->setEnabled(false);
        const QSignalBlocker blocker(m_variableTree);
        for (QTreeWidgetItem* row : qAsConst(m_variableItems)) {
            row->setForeground(1, QBrush(Qt::gray));
            row->setText(1, "--");
        }
        return;
    }
    if (oldMode == AcquisitionMode::Recorder) {
        if (m_noticeKind == NoticeKind::State) hideWarning();
        m_variableTree->setEnabled(true);
        if (m_xcpConnected && !m_variableItems.isEmpty()) {
            m_autoRefreshCheckBox->setChecked(true);
            updateRefreshRate();
        }
    }
}

void WatchWindow::applyChannelState(const QMap<QString, WatchChannelState>& channels)
{
    // Only a list that is empty fills: rows whose ELF file is away are
    // still listed.
    if (!m_variableItems.isEmpty()) return;
    Logger::logInfo("[WatchWindow] 冷启动场景：自动添加历史数据中的变量到Watch窗口");
    // The rows filled are the project's watch list like any other: stored
    // once, after the last of them.
    ++m_loadDepth;
    for (auto it = channels.constBegin(); it != channels.constEnd(); ++it) {
        if (!it.value().visible) continue;
        const QString& name = it.key();
        if (SuperVarNode* var = SuperVarManager::instance()->getVar(name)) {
            addVariable(name, writecodec::addressText(var->xcpItem.address), var->getTypeName(), it.value().color,
                        QString(), 0, QString());
            Logger::logInfo(QString("[WatchWindow] 冷启动添加变量: %1").arg(name));
        } else {
            addVariable(name, "0x00000000", QString(), it.value().color, QString(), 0, QString());
            Logger::logInfo(QString("[WatchWindow] 冷启动添加变量(无SuperVar信息): %1").arg(name));
        }
    }
    --m_loadDepth;
    if (!m_variableItems.isEmpty()) saveWatchVariablesToProject();
}
