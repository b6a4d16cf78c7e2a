// The project's DAQ: the C variable list built from the active acquisition
// configuration or from the project's own variables, and the DAQ set-up and
// stop through the XCP session.
#include "project/Project.h"

#include "VarListBlock.h"
#include "elfreader/elfreader.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "project/IAcquisitionConfigManager.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <QSet>

namespace {
// A set-up the library has not reported running by then has failed.
const qint64 SETUP_DEADLINE_MS = 30000;

SuperVarNode* resolvedVar(const QString& key)
{
    SuperVarNode* var = SuperVarManager::instance()->getVar(key);
    return var && var->xcpItem.address != 0 ? var : nullptr;
}
} // namespace

AcquisitionMode Project::currentAcquisitionMode() const
{
    return m_acquisitionConfigManager ? m_acquisitionConfigManager->currentMode() : AcquisitionMode::Watch;
}

void Project::setXcpState(int state)
{
    m_xcpState = state;
    emit xcpStateChanged(state);
}

// ---- the list and what the library holds of it ----------------------------------

bool Project::libraryMayUseList() const
{
    if (!m_libraryBusy) return false;
    if (!m_session) return false; // the library went with its session
    return true;
}

bool Project::isVarListHeldByLibrary() const { return m_libraryList && libraryMayUseList(); }

_TXcpVarList* Project::writableVarList()
{
    if (m_varList == m_libraryList && libraryMayUseList()) {
        // The library may still decode into these items: keep them alive
        // untouched and go on with a copy.
        m_retiredLists.append(m_varList);
        m_varList = varlist::clone(m_varList);
        Logger::logDebug(QString("[Project] %1: variable list is in use by DAQ, changing a copy").arg(m_name));
    }
    return m_varList;
}

void Project::clearVarList() { varlist::releaseItems(writableVarList()); }

void Project::appendItem(const QString& key, quint32 address, quint16 size)
{
    _TXcpVarList* list = writableVarList();
    if (list->count >= MAX_VARIABLES) return;
    list->items[list->count] = varlist::makeItem(key, address, size);
    ++list->count;
}

void Project::releaseRetiredLists()
{
    if (m_retiredLists.contains(m_libraryList)) m_libraryList = nullptr;
    for (_TXcpVarList* list : qAsConst(m_retiredLists)) varlist::destroy(list);
    m_retiredLists.clear();
}

void Project::watchSession(XcpMasterWrapper* session)
{
    if (m_session == session) return;
    if (m_session) disconnect(m_session, nullptr, this, nullptr);
    m_session = session;
    connect(session, &XcpMasterWrapper::xcpStateChanged, this, &Project::onSessionStateChanged);
    // Queued also when the session tells it at once, inside daqInit: the
    // run it ends has begun by then.
    connect(session, &XcpMasterWrapper::daqSetupFailed, this, &Project::onDaqSetupFailed, Qt::QueuedConnection);
}

// A set-up the target refused, or whose answer got lost, ends the run it was
// to start; the link stays, and the library let go of the list.
void Project::onDaqSetupFailed(const QString& project)
{
    if (project != m_name || !m_setupInFlight) return;
    m_setupInFlight = false;
    m_stopBeforeRunning = false;
    m_libraryBusy = false;
    releaseRetiredLists();
    if (m_running) {
        m_running = false;
        Logger::logWarning(QString("[Project] %1: DAQ设置失败，DAQ未启动").arg(m_name));
        emit daqStatusChanged(false);
    }
}

// State reports arrive in order from the protocol thread. The library reads
// the list from the set-up until a report shows DAQ no longer runs after it.
void Project::onSessionStateChanged(int state)
{
    // Without a link no DAQ runs: a run the link's loss ended is over. A run
    // the target ended otherwise (its late answer to a stop, its status after
    // one) is over too: what is shown follows the target.
    if (state == XCP_MASTER_STATE_INACTIVE && m_running) {
        m_running = false;
        Logger::logWarning(QString("[Project] %1: 连接已断开，DAQ已结束").arg(m_name));
        emit daqStatusChanged(false);
    } else if (state != XCP_MASTER_STATE_DAQ_RUNNING && m_running && !m_setupInFlight && m_session
               && !m_session->isDaqRunning()) {
        m_running = false;
        Logger::logWarning(done::say(done::Claim::ProjectDaqEndedOnTarget, done::Heard::Confirmed, {m_name}));
        emit daqStatusChanged(false);
    }
    if (!m_libraryBusy) return;
    if (state == XCP_MASTER_STATE_DAQ_RUNNING) {
        m_setupInFlight = false;
        if (m_stopBeforeRunning && m_session) {
            m_stopBeforeRunning = false;
            Logger::logInfo(QString("[Project] %1: DAQ started after a stop request, stopping it").arg(m_name));
            m_session->daqStop(m_name);
        }
        return;
    }
    if (state != XCP_MASTER_STATE_INACTIVE && m_setupInFlight && m_setupClock.elapsed() < SETUP_DEADLINE_MS)
        return;
    if (state != XCP_MASTER_STATE_INACTIVE && m_running) return; // a state report from another activity
    m_libraryBusy = false;
    m_setupInFlight = false;
    m_stopBeforeRunning = false;
    releaseRetiredLists();
}

void Project::letGoOfLibraryOnDestruction()
{
    // The session makes the library let go of the list before it returns,
    // whatever DAQ packets are still on the line.
    if (m_session) m_session->releaseDaqList(m_name);
    m_libraryBusy = false;
    m_setupInFlight = false;
    releaseRetiredLists();
    varlist::destroy(m_varList);
    m_varList = nullptr;
}

// ---- building the list -------------------------------------------------------------

void Project::initVariables(const QList<QVariantMap>& variables)
{
    if (&variables != &m_variables) m_variables = variables;
    clearVarList();
    updateVarList();
}

void Project::updateVarList()
{
    clearVarList();
    if (m_variables.isEmpty()) return;
    int unresolved = 0;
    for (const QVariantMap& entry : qAsConst(m_variables)) {
        const QString path = entry.value("path").toString();
        SuperVarNode* var = resolvedVar(path);
        if (!var) {
            ++unresolved;
            continue;
        }
        appendItem(path, var->xcpItem.address, quint16(entry.value("size").toUInt()));
    }
    if (unresolved > 0) {
        Logger::logInfo(QString("[Project] %1: %2 variables resolved, %3 unresolved")
                            .arg(m_name)
                            .arg(m_varList->count)
                            .arg(unresolved));
    }
}

void Project::buildFromConfiguration(AcquisitionMode mode)
{
    const bool scope = mode == AcquisitionMode::Scope;
    const QString configName = scope ? QStringLiteral("ScopeConfig") : QStringLiteral("RecorderConfig");
    const QString kind = scope ? QStringLiteral("Scope") : QStringLiteral("Recorder");
    QList<AcquisitionVariableView> variables;
    if (!m_acquisitionConfigManager || !m_acquisitionConfigManager->currentConfigVariables(mode, &variables)) {
        Logger::logWarning(
            QString("[Project] %1 is null for %2, falling back to updateVarList()").arg(configName, m_name));
        updateVarList();
        return;
    }
    if (variables.isEmpty()) {
        Logger::logWarning(
            QString("[Project] No variables in %1 for %2, falling back to updateVarList()").arg(configName, m_name));
        updateVarList();
        return;
    }
    Logger::logDebug(QString("[Project] updateVarListFrom%1: %2 variables in config").arg(configName).arg(variables.size()));
    // The list always shows this configuration: what an earlier one put
    // there is released, also when nothing here can be measured.
    clearVarList();
    int resolvedCount = 0;
    for (const AcquisitionVariableView& variable : qAsConst(variables)) {
        if (resolvedVar(variable.key())) ++resolvedCount;
    }
    if (resolvedCount == 0) {
        Logger::logWarning(QString("[Project] No variables with resolved addresses in %1 for %2").arg(configName, m_name));
        return;
    }
    for (const AcquisitionVariableView& variable : qAsConst(variables)) {
        const QString key = variable.key();
        SuperVarNode* var = resolvedVar(key);
        if (!var) {
            Logger::logWarning(QString("[Project] %1 variable '%2' (symbol: %3) has no resolved address, skipping")
                                   .arg(kind, variable.displayName, key));
            continue;
        }
        const _TVarNode* leaf = var->leafNode;
        const quint16 size = leaf && leaf->type ? leaf->type->size : 4;
        appendItem(key, var->xcpItem.address, size);
        if (!scope) {
            Logger::logDebug(QString("[Project] Recorder variable '%1' (symbol: %2): addr=0x%3, size=%4")
                                 .arg(variable.displayName, key)
                                 .arg(var->xcpItem.address, 8, 16, QChar('0'))
                                 .arg(size));
        }
    }
    const QString done = QString("[Project] Updated varList from %1 with %2 variables").arg(configName).arg(m_varList->count);
    if (scope) Logger::logDebug(done);
    else Logger::logInfo(done);
}

void Project::updateVarListFromScopeConfig() { buildFromConfiguration(AcquisitionMode::Scope); }

void Project::updateVarListFromRecorderConfig() { buildFromConfiguration(AcquisitionMode::Recorder); }

void Project::updateVarListFromAcquisitionConfig()
{
    const AcquisitionMode mode = currentAcquisitionMode();
    Logger::logInfo(QString("[Project] updateVarListFromAcquisitionConfig: mode=%1").arg(int(mode)));
    clearVarList();
    if (mode == AcquisitionMode::Scope) updateVarListFromScopeConfig();
    else if (mode == AcquisitionMode::Recorder) updateVarListFromRecorderConfig();
    else updateVarList();
}

bool Project::hasActiveScopeConfiguration() const
{
    return m_acquisitionConfigManager
           && !m_acquisitionConfigManager->activeConfigInstanceId(AcquisitionMode::Scope).isEmpty();
}

// The variables a DAQ set-up measures are the ones the window shows as
// active: the active Scope configuration's, else the project's own. The list
// is built anew for every set-up, whatever a recording, an address refresh or
// an earlier configuration left in it.
void Project::updateVarListForDaq()
{
    clearVarList();
    if (hasActiveScopeConfiguration()) updateVarListFromScopeConfig();
    else updateVarList();
}

QStringList Project::daqVariableKeys() const
{
    QStringList keys;
    QList<AcquisitionVariableView> configured;
    if (hasActiveScopeConfiguration()
        && m_acquisitionConfigManager->currentConfigVariables(AcquisitionMode::Scope, &configured)
        && !configured.isEmpty()) {
        for (const AcquisitionVariableView& variable : qAsConst(configured)) keys << variable.key();
        return keys;
    }
    for (const QVariantMap& entry : qAsConst(m_variables)) keys << entry.value("path").toString();
    return keys;
}

// The same decisions daqInit takes, in its order, with the list the set-up
// would build: a variable counts when the registry resolves it now.
DaqStartRefusal Project::daqSetUpRefusal(const XcpMasterWrapper* session) const
{
    if (!session) return DaqStartRefusal::NoSession;
    if (currentAcquisitionMode() == AcquisitionMode::Scope && m_acquisitionConfigManager
        && !hasActiveScopeConfiguration())
        return DaqStartRefusal::NoScopeConfiguration;
    for (const QString& key : daqVariableKeys())
        if (resolvedVar(key)) return DaqStartRefusal::None;
    return DaqStartRefusal::NoMeasurableVariable;
}

void Project::updateVarListFromManager()
{
    int resolvedCount = 0;
    bool changed = false;
    for (SuperVarNode* var : SuperVarManager::instance()->getProjectVars(m_name)) {
        if (var->xcpItem.address == 0) continue;
        ++resolvedCount;
        QVariantMap* entry = findItem(m_variables, "path", var->varId);
        if (!entry) continue;
        const QString text = QString("0x%1").arg(var->xcpItem.address, 8, 16, QChar('0'));
        const QString old = entry->value("address").toString();
        if (old == text) continue;
        entry->insert("address", text);
        Logger::logDebug(QString("[Project] Updated variable %1 address from %2 to %3").arg(var->varId, old, text));
        changed = true;
    }
    Logger::logDebug(QString("[Project] updateVarListFromManager: resolvedCount=%1, changed=%2, current m_varList->count=%3")
                         .arg(resolvedCount)
                         .arg(changed ? 1 : 0)
                         .arg(m_varList->count));
    if (resolvedCount == 0) return;
    Logger::logDebug("[Project] updateVarListFromManager: rebuilding varList");
    clearVarList();
    updateVarList();
    if (changed) saveAllData();
}

// ---- DAQ -------------------------------------------------------------------------------

bool Project::daqInit(XcpMasterWrapper* session, void* owner)
{
    Logger::logDebug(QString("[Project] daqInit called for %1, m_varList->count=%2").arg(m_name).arg(m_varList->count));
    auto refuse = [this]() {
        m_running = false;
        m_initialized = false;
        emit daqStatusChanged(false);
        return false;
    };
    const DaqStartRefusal refusal = daqSetUpRefusal(session);
    if (refusal == DaqStartRefusal::NoSession) {
        Logger::logError(QString("[Project] daqInit for %1: no XCP session").arg(m_name));
        return refuse();
    }
    if (!m_daqConfig.dataCallback) {
        delete m_daqUserData;
        m_daqUserData = new DaqUserData{m_name, owner};
        m_daqConfig = _TXcpDaqConfig{};
        m_daqConfig.dataCallback = &XcpMasterWrapper::xcp_recv_call_back;
        m_daqConfig.userData = m_daqUserData;
    }
    if (refusal == DaqStartRefusal::NoScopeConfiguration) {
        Logger::logWarning(QString("[Project] 工程 %1 未激活Scope配置，拒绝启动DAQ").arg(m_name));
        Logger::logWarning("[Project] 提示：请先在资源管理器中双击激活一个Scope配置");
        return refuse();
    }
    SuperVarManager* registry = SuperVarManager::instance();
    if (registry->hasPendingAddresses(m_name)) {
        Logger::logWarning(QString("[Project] 工程 %1 存在未解析地址的变量，这些变量将被剔除。").arg(m_name));
        Logger::logWarning("[Project] 提示：指针路径变量需在XCP连接后，通过右键\"获取地址\"手动解析。");
        QSet<QString> pending;
        for (SuperVarNode* var : registry->getProjectVars(m_name)) {
            if (var->xcpItem.address == 0) pending.insert(var->varId);
        }
        for (const QString& id : registry->getRegisteredVarIds(m_name)) {
            const SuperVarNode* var = registry->getVar(id);
            if (var && var->xcpItem.address == 0) pending.insert(id);
        }
        for (const QString& id : qAsConst(pending)) {
            const SuperVarNode* var = registry->getVar(id);
            if (var && var->isPointerPath())
                Logger::logWarning(QString("[Project] ⚠ 指针路径变量 '%1' 地址未解析（需XCP连接后获取地址）").arg(id));
            else Logger::logWarning(QString("[Project] 变量 '%1' 地址未解析").arg(id));
        }
        Logger::logInfo(QString("[Project] 剔除 %1 个无地址变量，继续启动DAQ").arg(pending.size()));
    }
    // Only variables the registry resolves now reach the list: one whose ELF
    // file went would be measured without its type.
    updateVarListForDaq();
    if (m_varList->count == 0) {
        Logger::logWarning(QString("[Project] 工程 %1 没有已解析地址的采集变量，拒绝启动DAQ").arg(m_name));
        return refuse();
    }
    watchSession(session);
    if (!session->daqInit(m_name, m_varList, &m_daqConfig)) return refuse();
    // The library has let go of every earlier list: it measures this one now.
    releaseRetiredLists();
    m_libraryList = m_varList;
    m_libraryBusy = true;
    m_setupInFlight = true;
    m_stopBeforeRunning = false;
    m_setupClock.start();
    m_running = true;
    m_initialized = true;
    emit daqStatusChanged(true);
    return true;
}

bool Project::daqStop(XcpMasterWrapper* session)
{
    if (!session) return false;
    const bool wasRunning = session->getXcpState() == XCP_MASTER_STATE_DAQ_RUNNING;
    if (!session->daqStop(m_name)) return false;
    m_running = false;
    if (m_libraryBusy) {
        // A stop finds nothing to stop while the set-up is still queued; it is
        // sent again once the set-up reports DAQ running.
        m_stopBeforeRunning = !wasRunning && m_setupInFlight;
        if (!wasRunning && !m_setupInFlight) onSessionStateChanged(session->getXcpState());
    }
    emit daqStatusChanged(false);
    return true;
}
