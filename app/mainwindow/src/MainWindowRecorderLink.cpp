// The triggered recorder and the link: what the target records and watches
// on its own stays under the program's control. A manual start leaves the
// target's trigger monitoring off, a start that fails takes back what it
// sent, and before the link closes (leaving the program, switching the
// workspace, the disconnect command, a device deleted or another connected,
// a program load) the armed recorder and its monitoring are stopped on the
// target, or it is said plainly that they could not be. A new connection
// stops whatever an earlier one (or an earlier program) left armed.
#include "mainwindow/MainWindow.h"

#include "foundation/Logger.h"
#include "mainwindow/ProgramLoadLink.h"
#include "project/ProjectManager.h"
#include "recorder/RecorderManager.h"
#include "recorder/RecorderWindow.h"
#include "xcp/XcpMasterWrapper.h"

#include <QMessageBox>

namespace {
const QString kTag = QStringLiteral("[MainWindow] ");
} // namespace

bool MainWindow::switchOffTargetTrigger(const QString& projectName, QString* problem)
{
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    if (session && session->triggerDisable(projectName)) return true;
    *problem = QStringLiteral("目标机未确认禁用触发监测（%1）")
                   .arg(session ? session->lastRecorderFailure() : QStringLiteral("XCP主站未初始化"));
    logWarning(kTag + *problem);
    return false;
}

void MainWindow::abandonRecorderStart(const QString& projectName)
{
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    if (!session) return;
    if (!session->recorderStop(projectName))
        logWarning(kTag + QStringLiteral("目标机未确认停止Recorder（%1）: %2").arg(session->lastRecorderFailure(), projectName));
    if (!session->triggerDisable(projectName))
        logWarning(kTag + QStringLiteral("目标机的触发监测未能禁用（%1）: %2").arg(session->lastRecorderFailure(), projectName));
}

void MainWindow::onLinkClosing()
{
    const QString armed = armedRecorderProjectName();
    if (armed.isEmpty()) return;
    logInfo(kTag + QStringLiteral("断开连接前停止工程 '%1' 的Recorder").arg(armed));
    if (!m_recorderManager->stopRecording(armed))
        logWarning(kTag + QStringLiteral("断开连接前未能在目标机上停止工程 '%1' 的Recorder，目标机可能仍在录制").arg(armed));
}

// A new connection starts from what the target is: a recording armed on an
// earlier connection is over, and the target's recorder is stopped with its
// trigger monitoring, since a program that ended without stopping it, or a
// link lost while it was armed, may have left it recording and uploading to
// a window that knows nothing of it. Done at once, before the connection is
// reported, so nothing started on it meanwhile can be stopped by it.
void MainWindow::resetRecorderForConnection(quint64 connection)
{
    if (connection == m_recorderResetConnection) return;
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    if (!session || !session->isConnected()) return;
    m_recorderResetConnection = connection;
    if (poweronFlowRuns() || (m_programLoad && m_programLoad->handlesLink())) return;
    if (m_recorderManager) m_recorderManager->onNewConnection();
    if (session->recorderResetTarget()) return;
    const QString text = QStringLiteral("目标机未确认停止Recorder，目标机可能仍在录制");
    logWarning(kTag + text);
    if (m_recorderWindow) m_recorderWindow->showError(text);
}

bool MainWindow::stopRecorderBeforeLeaving(const QString& action)
{
    const QString armed = armedRecorderProjectName();
    if (armed.isEmpty()) return true;
    logInfo(kTag + QStringLiteral("%1前停止工程 '%2' 的Recorder").arg(action, armed));
    if (m_recorderManager->isProcessingTrigger()) {
        recorderMessage(QStringLiteral("无法%1").arg(action),
                        QStringLiteral("工程 '%1' 的Recorder正在上传数据，请等待上传完成后再%2。").arg(armed, action));
        return false;
    }
    if (m_recorderManager->stopRecording(armed)) return true;
    const QString text =
        QStringLiteral("工程 '%1' 的Recorder未能在目标机上停止，目标机可能仍在录制。\n\n仍要%2吗？").arg(armed, action);
    logWarning(kTag + text);
    if (!showsMessages()) return true;
    return QMessageBox::warning(this, QStringLiteral("停止失败"), text, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
}
