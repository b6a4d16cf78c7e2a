/*
 * Receives samples from DataService, looks up the conversion method assigned to their project and
 * variable, and sends the results on as signals. Single and batched samples share convert(), which
 * leaves the arithmetic to the engine. Assignments hold only method names and are refilled
 * whenever A2LManager reports a loaded file while a project is open. Nothing arrives before
 * initialize() has made the connections, and shutdown() undoes them but keeps the assignments.
 */
#include "a2l/A2LDataConverter.h"

#include "a2l/A2LCompuMethodEngine.h"
#include "a2l/A2LManager.h"
#include "data/DataService.h"
#include "foundation/Logger.h"
#include "project/ProjectManager.h"


namespace {
const QString kTag = QStringLiteral("[A2LDataConverter] ");
} // namespace

A2LDataConverter* A2LDataConverter::s_instance = nullptr;

A2LDataConverter* A2LDataConverter::instance()
{
    if (!s_instance) s_instance = new A2LDataConverter();
    return s_instance;
}

A2LDataConverter::A2LDataConverter() : m_engine(A2LCompuMethodEngine::instance())
{
    registerDataBusMetaTypes();
    Logger::logDebug(kTag + QStringLiteral("Created"));
}

A2LDataConverter::~A2LDataConverter()
{
    shutdown();
    // Cleared so that instance() creates a new converter instead of returning the deleted one.
    if (s_instance == this) s_instance = nullptr;
}

void A2LDataConverter::initialize()
{
    // A second call must not connect again, or each sample would be converted and sent out twice.
    if (m_dataService) return;
    m_dataService = DataService::instance();
    connect(m_dataService, &DataService::batchDataReceived, this, &A2LDataConverter::onBatchDataReceived);
    connect(m_dataService, &DataService::dataReceived, this, &A2LDataConverter::onDataReceived);
    connect(A2LManager::instance(), &A2LManager::a2lFileLoaded, this, &A2LDataConverter::onA2LFileLoaded);
    Logger::logDebug(kTag + QStringLiteral("Initialized and subscribed to DataService"));
}

// Resetting m_dataService lets a later initialize() subscribe again; on a repeated call the bus
// part is skipped.
void A2LDataConverter::shutdown()
{
    if (m_dataService) {
        disconnect(m_dataService, &DataService::batchDataReceived, this, &A2LDataConverter::onBatchDataReceived);
        disconnect(m_dataService, &DataService::dataReceived, this, &A2LDataConverter::onDataReceived);
        m_dataService = nullptr;
    }
    if (A2LManager* manager = A2LManager::instance())
        disconnect(manager, &A2LManager::a2lFileLoaded, this, &A2LDataConverter::onA2LFileLoaded);
    Logger::logDebug(kTag + QStringLiteral("Shutdown"));
}

void A2LDataConverter::setConversionEnabled(bool enabled)
{
    m_conversionEnabled = enabled;
    Logger::logDebug(kTag + QStringLiteral("Conversion %1").arg(enabled ? QStringLiteral("enabled") : QStringLiteral("disabled")));
}

QString A2LDataConverter::makeKey(const QString& projectName, const QString& variableName)
{
    // Both names go into one arg() call, so a "%1" or "%2" inside a project or variable name is
    // not replaced. Project Demo and variable speed give "Demo::speed".
    return QStringLiteral("%1::%2").arg(projectName, variableName);
}

// Replaces an earlier assignment of the variable. An empty method name stores a disabled entry,
// which turns the conversion off for this variable alone.
void A2LDataConverter::setVariableCompuMethod(const QString& projectName, const QString& variableName,
                                              const QString& methodName)
{
    const QString key = makeKey(projectName, variableName);
    m_configs.insert(key, {methodName, QString(), !methodName.isEmpty()});
    Logger::logDebug(kTag + QStringLiteral("Set COMPU_METHOD for %1 : %2").arg(key, methodName));
}

void A2LDataConverter::clearCompuMethods()
{
    m_configs.clear();
    Logger::logDebug(kTag + QStringLiteral("Cleared all COMPU_METHOD configs"));
}

// The pointer leads into m_configs and holds only until that map changes, so use it at once and do
// not store it.
const A2LDataConverter::VariableCompuConfig* A2LDataConverter::activeConfig(const QString& projectName,
                                                                            const QString& varName) const
{
    if (!m_conversionEnabled) return nullptr;
    const auto it = m_configs.constFind(makeKey(projectName, varName));
    if (it == m_configs.constEnd() || !it->enabled || it->compuMethod.isEmpty()) return nullptr;
    return &*it;
}

// Sends one convertedDataReceived per sample, converted or not, and returns the value for the
// batch path to store.
double A2LDataConverter::convert(const QString& projectName, const QString& varName, double time, double value)
{
    const VariableCompuConfig* config = activeConfig(projectName, varName);
    if (!config) {
        emit convertedDataReceived(projectName, varName, time, value, value, QString());
        return value;
    }
    const double physical = m_engine->convertToPhysical(config->compuMethod, value);
    emit convertedDataReceived(projectName, varName, time, value, physical, config->unit);
    // For an unregistered name the engine has handed the raw value back, so the sample still goes
    // out and this signal tells listeners that it was not converted.
    if (m_engine->getCompuMethodType(config->compuMethod) == CompuMethodType::Unknown)
        emit conversionError(projectName, varName, QStringLiteral("Unknown COMPU_METHOD: %1").arg(config->compuMethod));
    return physical;
}

void A2LDataConverter::onDataReceived(const QString& projectName, const QString& varName, double time, double value)
{
    convert(projectName, varName, time, value);
}

// A packet none of whose samples has a conversion goes on as it came, raw
// values included; a converted sample keeps its measured raw value.
void A2LDataConverter::onBatchDataReceived(const DataPacket& packet)
{
    // With conversion off the packet is forwarded untouched and its samples are not sent one by
    // one, whereas onDataReceived still announces each sample with equal raw and physical values.
    if (!m_conversionEnabled) {
        emit convertedBatchDataReceived(packet);
        return;
    }
    // The incoming packet is const, so the values are replaced in a copy.
    DataPacket out = packet;
    // Each point also leaves through convertedDataReceived before the batch does, so a listener to
    // both signals sees it twice.
    for (DataPoint& point : out.points) point.value = convert(packet.projectName, point.name, point.time, point.value);
    if (!out.points.isEmpty()) emit convertedBatchDataReceived(out);
}

void A2LDataConverter::onA2LFileLoaded(const QString& fileName, bool success)
{
    if (!success) {
        Logger::logDebug(kTag + QStringLiteral("A2L file failed to load: %1").arg(fileName));
        return;
    }
    const QString project = ProjectManager::instance() ? ProjectManager::instance()->currentProjectName() : QString();
    // Assignments are keyed by project, so without an open one there is no key to store them
    // under.
    if (project.isEmpty()) {
        Logger::logDebug(kTag + QStringLiteral("No current project, skipping COMPU_METHOD loading for %1").arg(fileName));
        return;
    }
    Logger::logDebug(kTag + QStringLiteral("Auto-loading COMPU_METHODs from A2L: %1 for project: %2").arg(fileName, project));
    loadCompuMethodsFromA2L(project, fileName);
}

// Stores names only. The engine looks a name up anew for each sample, so a method registered or
// replaced later takes effect without loading again. Assignments from earlier files stay until
// they are overwritten or clearCompuMethods() is called.
void A2LDataConverter::loadCompuMethodsFromA2L(const QString& projectName, const QString& fileName)
{
    for (const TA2LModule& module : A2LManager::instance()->getModules(fileName)) {
        // When a name occurs more than once the last assignment wins: characteristics override
        // measurements, and later modules override earlier ones. NO_COMPU_METHOD is the ASAP2
        // keyword for having no conversion, so such variables get no entry.
        for (const QList<TA2LVariable>* list : {&module.measurements, &module.characteristics})
            for (const TA2LVariable& v : *list)
                if (!v.compuMethod.isEmpty() && v.compuMethod != QLatin1String("NO_COMPU_METHOD"))
                    setVariableCompuMethod(projectName, v.name, v.compuMethod);
    }
    Logger::logDebug(kTag + QStringLiteral("Loaded COMPU_METHODs from A2L: %1 for project: %2").arg(fileName, projectName));
}
