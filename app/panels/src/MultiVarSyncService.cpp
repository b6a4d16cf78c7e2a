// Filling the variable table from configurations, the project and analysis contexts.
#include "panels/MultiVarSyncService.h"

#include "acquisition/AcquisitionConfig.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/AcquisitionConfigManager.h"
#include "acquisition/ProjectBinding.h"
#include "foundation/Logger.h"
#include "panels/AnalysisContext.h"
#include "panels/MultiVarParamWindow.h"
#include "project/Project.h"
#include "waveform/WaveformWidget.h"
#include "xcp/SuperVarManager.h"

namespace {

// The row is listed under the display name and keeps the key as its symbol name. The key, not the
// display name, is used to look up the address.
void addConfiguredRow(MultiVarParamWindow* window, const AcquisitionVariable& variable)
{
    const QString key = variable.key();
    window->addVariable(variable.getDisplayName(), key, MultiVarSyncService::getRuntimeAddress(key, variable.address),
                        variable.color, variable.isVisible);
}

void addContextRow(MultiVarParamWindow* window, const ContextVariable& variable)
{
    // A context variable without an address stays without one: no lookup is made, and the table
    // shows dashes.
    const QString address =
        variable.address.isEmpty() ? QString() : MultiVarSyncService::getRuntimeAddress(variable.name, variable.address);
    window->addVariable(variable.name, variable.name, address, variable.color, variable.isVisible);
}

// Rows for the configured variables not yet listed under their display name
// or key; the keep list gets both.
template <typename Variable>
void addMissing(MultiVarSyncService* service, MultiVarParamWindow* window, const QList<Variable>& variables,
                QStringList& keep)
{
    for (const Variable& variable : variables) {
        const QString key = variable.key();
        const QString display = variable.getDisplayName();
        // Both names are noted even for variables already listed, because removeObsoleteVariables
        // later drops the rows that match nothing in this list.
        keep << key << display;
        if (!service->isVariableExists(window, display, key)) addConfiguredRow(window, variable);
    }
}

// Adds what is new (at the end, in order) and removes what went; rows that
// stay keep their colour, mark, values and place.
template <typename Item, typename NameOf, typename Add>
void syncIncrementally(MultiVarParamWindow* window, const QList<Item>& items, NameOf nameOf, Add add)
{
    // A snapshot from before any change. With rows A and B and items B and C, C is appended and A
    // removed, leaving B and C. Rows added in the loop are not in the snapshot and so are no
    // candidates for removal.
    const QStringList current = window->getAllVariableNames();
    QStringList noted;
    for (const Item& item : items) {
        const QString name = nameOf(item);
        noted << name;
        if (!current.contains(name)) add(item);
    }
    // Removing comes last, so new rows are added while the old ones still hold their colours and
    // do not take over the colour of a row that is about to go.
    for (const QString& name : current)
        if (!noted.contains(name)) window->removeVariable(name);
}

} // namespace

MultiVarSyncService* MultiVarSyncService::instance()
{
    static MultiVarSyncService service;
    return &service;
}

// Prefers the address known to SuperVarManager, written as 0x and at least eight hex digits:
// 0x1A2B becomes "0x00001a2b". An unknown path or an address of 0 gives the fallback unchanged.
QString MultiVarSyncService::getRuntimeAddress(const QString& path, const QString& fallback)
{
    const SuperVarNode* node = SuperVarManager::instance()->getVar(path);
    if (node && node->xcpItem.address != 0)
        return QStringLiteral("0x%1").arg(node->xcpItem.address, 8, 16, QLatin1Char('0'));
    return fallback;
}

// Rebuilds the table from nothing, so readings and colours the user changed are lost; the
// incremental variant keeps them. A null argument leaves the table as it was.
void MultiVarSyncService::syncFromScopeConfigInstance(ScopeConfigInstance* instance, MultiVarParamWindow* window)
{
    if (!instance || !window) return;
    window->clearAllVariables();
    for (const ScopeVariable& variable : instance->variables) addConfiguredRow(window, variable);
    Logger::logDebug(QStringLiteral("[MultiVarSyncService] Full sync %1 variables from ScopeConfigInstance")
                         .arg(instance->variables.size()));
}

void MultiVarSyncService::syncFromScopeConfigInstanceIncremental(ScopeConfigInstance* instance,
                                                                 MultiVarParamWindow* window)
{
    if (!instance || !window) return;
    // Rows are matched by display name alone, the name addConfiguredRow lists them under. A
    // changed display name therefore counts as one variable gone and another added.
    syncIncrementally(
        window, instance->variables, [](const ScopeVariable& v) { return v.getDisplayName(); },
        [window](const ScopeVariable& v) { addConfiguredRow(window, v); });
    Logger::logInfo(QStringLiteral("[MultiVarSyncService] Incremental sync %1 variables from ScopeConfigInstance")
                        .arg(instance->variables.size()));
}

void MultiVarSyncService::syncFromProject(Project* project, MultiVarParamWindow* window)
{
    if (!project || !window) return;
    // The manager may be null, which the cases below treat like a missing configuration.
    const AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(project);
    QStringList keep;
    switch (project->currentAcquisitionMode()) {
    case AcquisitionMode::Scope:
        // Without a configuration the keep list stays empty, and the removal at the end then
        // clears all rows. The Recorder case works the same way.
        if (ScopeConfig* config = configs ? configs->scopeConfig() : nullptr) {
            addMissing(this, window, config->variables, keep);
            Logger::logDebug(
                QStringLiteral("[MultiVarSyncService] Synced %1 variables from ScopeConfig").arg(config->variables.size()));
        }
        break;
    case AcquisitionMode::Recorder:
        if (RecorderConfig* config = configs ? configs->recorderConfig() : nullptr) {
            addMissing(this, window, config->variables, keep);
            Logger::logDebug(QStringLiteral("[MultiVarSyncService] Synced %1 variables from RecorderConfig")
                                 .arg(config->variables.size()));
        }
        break;
    default: {
        // Without a Scope or Recorder configuration DAQ measures the
        // project's own variables: the table lists them, new ones shown.
        const QList<QVariantMap> variables = project->variables();
        for (const QVariantMap& entry : variables) {
            const QString path = entry.value(QStringLiteral("path")).toString();
            // An entry without a path cannot be listed and must not reach the keep list.
            if (path.isEmpty()) continue;
            keep << path;
            // New rows get an invalid colour, so the window picks a free one, and the project's
            // stored address serves when no runtime address is known.
            if (!isVariableExists(window, path, path))
                window->addVariable(path, path, getRuntimeAddress(path, entry.value(QStringLiteral("address")).toString()),
                                    QColor(), true);
        }
        Logger::logDebug(
            QStringLiteral("[MultiVarSyncService] Synced %1 variables from project variables").arg(variables.size()));
        break;
    }
    }
    // Runs after the additions, when the keep list is complete. Rows already listed are not added
    // again, so they keep their readings and colours.
    removeObsoleteVariables(window, keep);
}

void MultiVarSyncService::syncFromAnalysisContext(AnalysisContext* context, MultiVarParamWindow* window)
{
    if (!context || !window) return;
    // A full rebuild: the context's colours and marks replace those in the table, and readings are
    // dropped.
    window->clearAllVariables();
    const QList<ContextVariable> variables = context->variables();
    for (const ContextVariable& variable : variables) addContextRow(window, variable);
    Logger::logInfo(QStringLiteral("[MultiVarSyncService] Full sync %1 variables from AnalysisContext (source: %2, mode: %3)")
                        .arg(variables.size())
                        .arg(context->configSourceToString())
                        .arg(context->workMode() == AnalysisContext::WorkMode::Runtime ? QStringLiteral("Runtime")
                                                                                        : QStringLiteral("Analysis")));
}

void MultiVarSyncService::syncFromAnalysisContextIncremental(AnalysisContext* context, MultiVarParamWindow* window)
{
    if (!context || !window) return;
    const QList<ContextVariable> variables = context->variables();
    // For a variable already listed, a colour, mark or address changed in the context is not
    // carried over, because just the names are compared.
    syncIncrementally(
        window, variables, [](const ContextVariable& v) { return v.name; },
        [window](const ContextVariable& v) { addContextRow(window, v); });
    Logger::logInfo(QStringLiteral("[MultiVarSyncService] Incremental sync %1 variables from AnalysisContext (source: %2)")
                        .arg(variables.size())
                        .arg(context->configSourceToString()));
}

// Either name is enough, since a row may be listed under the key, for example when readings
// created it, or under the display name.
bool MultiVarSyncService::isVariableExists(MultiVarParamWindow* window, const QString& displayName,
                                           const QString& key) const
{
    if (!window) return false;
    for (const QString& name : window->getAllVariableNames())
        if (name == displayName || name == key) return true;
    return false;
}

void MultiVarSyncService::removeObsoleteVariables(MultiVarParamWindow* window, const QStringList& keep)
{
    if (!window) return;
    int removed = 0;
    // The loop runs over a copy of the rows, so removing from the window does not disturb it.
    for (const QVariantMap& row : window->getAllVariableConfigs()) {
        const QString name = row.value(QStringLiteral("name")).toString();
        // "[source] channel" is a channel of compared stored data, never a
        // configured variable however it is named: only its own name keeps it.
        const bool comparedChannel = WaveformWidget::isMultiSourceName(name);
        bool stays = false;
        for (const QString& entry : keep)
            stays = stays || name == entry || (!comparedChannel && !entry.isEmpty() && name.contains(entry));
        if (stays) continue;
        window->removeVariable(name);
        ++removed;
    }
    if (removed > 0) Logger::logDebug(QStringLiteral("[MultiVarSyncService] Removed %1 obsolete variables").arg(removed));
}

// Passes the address on as given, without the runtime lookup of the sync methods. The window's own
// rules for empty names, duplicates and taken colours apply.
void MultiVarSyncService::addVariableFromConfig(MultiVarParamWindow* window, const QString& name,
                                                const QString& symbolName, const QString& address, const QColor& color,
                                                bool selected)
{
    if (window) window->addVariable(name, symbolName, address, color, selected);
}
