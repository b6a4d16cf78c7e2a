// Keeping the stored addresses of a project's variables current with the
// loaded ELF files.
#include "project/Project.h"

#include "foundation/Logger.h"
#include "project/IAcquisitionConfigManager.h"
#include "xcp/GlobalVariableManager.h"
#include "xcp/SuperVarManager.h"

// Entries are edited in place without markModified(), unlike in updateVariableAddress, so this
// method does not itself write the project file. An address that cannot be resolved keeps its old
// value, so an ELF file that is not loaded wipes nothing.
void Project::refreshAllVariableAddresses(GlobalVariableManager& globalVarManager)
{
    SuperVarManager* registry = SuperVarManager::instance();
    int updated = 0;
    int notFound = 0;
    for (QList<QVariantMap>* list : {&m_variables, &m_watchVariables}) {
        for (QVariantMap& variable : *list) {
            // The symbol name goes before the path here; updateVariableAddress looks at them the
            // other way round. An entry with neither is skipped and not counted.
            QString key = variable.value("symbolName").toString();
            if (key.isEmpty()) key = variable.value("path").toString();
            if (key.isEmpty()) continue;
            const QString elf = variable.value("elfFileName").toString();
            const QString old = variable.value("address").toString();
            const QString found = registry->resolveStaticAddress(key, elf, &globalVarManager);
            if (found.isEmpty()) {
                ++notFound;
                Logger::logDebug(QString("[Project] Variable '%1' not found in ELF '%2', keeping old address: %3")
                                     .arg(key, elf, old));
            } else if (found != old) {
                // Reached only for a real difference: an address found equal to the old one raises
                // neither counter, so a run that changes and misses nothing logs no summary.
                variable.insert("address", found);
                ++updated;
                Logger::logDebug(QString("[Project] Refreshed address for '%1' in '%2': %3 -> %4")
                                     .arg(key, m_name, old, found));
            }
        }
    }
    if (m_acquisitionConfigManager) {
        // Acquisition variables are looked up in the first referenced ELF file only, or with an
        // empty file name when the project references none. The project's own variables above each
        // carry their own elfFileName.
        const QString elf = m_elfFileReferences.isEmpty() ? QString() : m_elfFileReferences.first().fileName;
        m_acquisitionConfigManager->visitVariables([&](AcquisitionVariableView& variable) {
            const QString key = variable.key();
            if (key.isEmpty()) return;
            const QString old = variable.address;
            const QString found = registry->resolveStaticAddress(key, elf, &globalVarManager);
            if (found.isEmpty()) {
                ++notFound;
                Logger::logDebug(
                    QString("[Project] Variable '%1' not found in ELF for acquisition config '%2', keeping old address: %3")
                        .arg(key, m_name, old));
            } else if (found != old) {
                // The view is passed by reference, so this assignment is how the new address gets
                // back to the manager.
                variable.address = found;
                ++updated;
                Logger::logDebug(QString("[Project] Refreshed address for '%1' in acquisition config '%2': %3 -> %4")
                                     .arg(key, m_name, old, found));
            }
        });
    }
    if (updated > 0 || notFound > 0) {
        // arg() fills the lowest-numbered marker left, so the counts take %1 and %2 and the name,
        // given last, takes %3. With 2 updated and 1 missing it reads "2 updated, 1 not found".
        Logger::logInfo(QString("[Project] Address refresh complete for '%3': %1 updated, %2 not found in ELF")
                            .arg(updated)
                            .arg(notFound)
                            .arg(m_name));
    }
}

// Updates the first entry of m_variables whose key matches and stops there; the watch variables
// are not searched. True means that an entry was found, not that the save started by
// markModified() succeeded.
bool Project::updateVariableAddress(const QString& path, const QString& address)
{
    for (QVariantMap& variable : m_variables) {
        QString key = variable.value("path").toString();
        if (key.isEmpty()) key = variable.value("symbolName").toString();
        if (key != path) continue;
        variable.insert("address", address);
        markModified();
        Logger::logDebug(QString("[Project] Updated address for '%1': %2").arg(path, address));
        return true;
    }
    Logger::logDebug(QString("[Project] Variable '%1' not found for address update").arg(path));
    return false;
}
