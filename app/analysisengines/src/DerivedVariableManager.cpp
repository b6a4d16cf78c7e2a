/*
 * Keeps a set of named variables whose samples are computed from source channels, either by a
 * formula or by an algorithm. Creating a variable files it under its name; updateVariableData then
 * looks it up, picks the route by its type and by whether an analysis service is set, and signals
 * a new result. The local formula route needs initialize() first, because that makes the formula
 * engine, while shutdown() deletes the variables and forgets the service. A route replaces a
 * variable's data only on success, so a failed update leaves the earlier samples in place.
 */
#include "analysisengines/DerivedVariableManager.h"

#include "analysiscontract/IAnalysisService.h"
#include "foundation/Logger.h"
#include "formula/FormulaEngine.h"

#include <cmath>
#include <limits>

DerivedVariableManager* DerivedVariableManager::s_instance = nullptr;

namespace {

// This must match the start of the formula engine's error text exactly, since missingFormulaName
// recognises an unknown name by it and cuts it off to get the name itself.
const QString kUnknownName = QStringLiteral("Unknown variable or function: ");

// The samples every route computes over: the shortest source channel, so
// that both routes give the same length for the same sources.
int commonLength(const DerivedSources& sources)
{
    // Without this return an empty set would give the largest int as its length. With channels of
    // 1000 and 800 samples the result is 800.
    if (sources.isEmpty()) return 0;
    int n = std::numeric_limits<int>::max();
    for (const QVector<double>& channel : sources) n = std::min(n, channel.size());
    return n;
}

} // namespace

DerivedVariableManager* DerivedVariableManager::instance()
{
    if (!s_instance) s_instance = new DerivedVariableManager();
    return s_instance;
}

DerivedVariableManager::DerivedVariableManager(QObject* parent) : QObject(parent) {}

// shutdown() does nothing when initialize() was never called, yet variables can be created without
// it, so they are deleted here once more. After a real shutdown the map is already empty and
// nothing is deleted twice. Clearing s_instance lets a later instance() call build a new manager.
DerivedVariableManager::~DerivedVariableManager()
{
    shutdown();
    qDeleteAll(m_variables);
    if (s_instance == this) s_instance = nullptr;
}

void DerivedVariableManager::initialize()
{
    if (m_initialized) return;
    m_formulaEngine = new FormulaEngine(this);
    m_initialized = true;
    Logger::logInfo(QStringLiteral("[DerivedVariableManager] initialized"));
}

// Pointers handed out by the create functions are invalid after this. No variableRemoved signal is
// sent for the variables deleted here. The service has to be set again after a new initialize().
void DerivedVariableManager::shutdown()
{
    if (!m_initialized) return;
    qDeleteAll(m_variables);
    m_variables.clear();
    m_formulaParameters.clear();
    delete m_formulaEngine;
    m_formulaEngine = nullptr;
    m_initialized = false;
    m_analysisService = nullptr;
    Logger::logInfo(QStringLiteral("[DerivedVariableManager] shutdown"));
}

// The service stays the caller's property: it is never deleted here and must outlive its use.
// Passing null switches both kinds of variable back to local computation.
void DerivedVariableManager::setAnalysisService(IAnalysisService* service)
{
    m_analysisService = service;
    if (service)
        Logger::logInfo(QStringLiteral("[DerivedVariableManager] AnalysisService injected, formula/algorithm dispatch "
                                       "will delegate to computeFormula/runAlgorithm (DRY)"));
}

// Takes ownership of the variable in either case: it goes into the map, or it is deleted when the
// name is taken. Callers must therefore not touch the pointer after a false return. The existing
// variable of that name stays unchanged.
bool DerivedVariableManager::registerVariable(DerivedVariable* variable, const char* operation)
{
    if (m_variables.contains(variable->name)) {
        Logger::logWarning(QStringLiteral("DerivedVariableManager::%1: variable '%2' already exists")
                               .arg(QLatin1String(operation), variable->name));
        delete variable;
        return false;
    }
    variable->createdAt = QDateTime::currentDateTime();
    variable->enabled = true;
    m_variables.insert(variable->name, variable);
    emit variableCreated(variable->name);
    return true;
}

// The formula is not checked here; a faulty one shows only when the variable is updated. The
// returned pointer still belongs to the manager and is valid until the variable is removed or the
// manager shuts down. Null means that the name is taken.
DerivedVariable* DerivedVariableManager::createFormulaVariable(const QString& name, const QString& formula,
                                                               const QMap<QString, double>& parameters)
{
    auto* v = new DerivedVariable;
    v->name = name;
    v->type = DerivedVariableType::Formula;
    v->formula = formula;
    v->parameters = parameters;
    if (!registerVariable(v, "createFormulaVariable")) return nullptr;
    Logger::logInfo(QStringLiteral("[DerivedVariableManager] created formula variable '%1'").arg(name));
    return v;
}

// Neither the algorithm identifier nor the mappings are checked at this point; the first update
// does that. Ownership is the same as for a formula variable.
DerivedVariable* DerivedVariableManager::createAlgorithmVariable(const QString& name, const QString& algorithmId,
                                                                 const QMap<QString, QString>& inputMappings,
                                                                 const QMap<QString, double>& parameters)
{
    auto* v = new DerivedVariable;
    v->name = name;
    v->type = DerivedVariableType::Algorithm;
    v->algorithmId = algorithmId;
    v->inputMappings = inputMappings;
    v->parameters = parameters;
    if (!registerVariable(v, "createAlgorithmVariable")) return nullptr;
    Logger::logInfo(QStringLiteral("[DerivedVariableManager] created algorithm variable '%1' (algo=%2)").arg(name, algorithmId));
    return v;
}

// The variable is out of the map and deleted before the signal goes out, so a listener gets just
// the name and finds no variable under it.
bool DerivedVariableManager::removeVariable(const QString& name)
{
    DerivedVariable* v = m_variables.take(name);
    if (!v) return false;
    delete v;
    emit variableRemoved(name);
    Logger::logInfo(QStringLiteral("[DerivedVariableManager] removed variable '%1'").arg(name));
    return true;
}

// An unknown or disabled variable gives false, the same as a failed calculation. The signal
// follows only after the new samples are stored, so a listener can read them at once.
bool DerivedVariableManager::updateVariableData(const QString& name, const DerivedSources& sources)
{
    DerivedVariable* v = m_variables.value(name);
    if (!v || !v->enabled) return false;
    bool ok = false;
    if (v->type == DerivedVariableType::Formula)
        ok = m_analysisService ? calculateFormulaVariableViaService(v, sources) : calculateFormulaVariable(v, sources);
    else if (v->type == DerivedVariableType::Algorithm)
        ok = calculateAlgorithmVariable(v, sources);
    if (ok) emit variableUpdated(name);
    return ok;
}

void DerivedVariableManager::updateAllVariables(const DerivedSources& sources)
{
    // keys() returns a copy, so a slot that creates or removes variables during the loop does not
    // disturb it, and a name removed meanwhile simply fails its lookup. Results are not added to
    // the sources, so no variable sees another's new samples in this pass.
    for (const QString& name : m_variables.keys()) updateVariableData(name, sources);
}

// Finds an unknown name by a trial evaluation in a throwaway engine, where each channel stands at
// 1.0, so the real engine's variables are not disturbed. An empty return means only that no
// unknown name was reported; the formula may still fail for another reason, such as its syntax.
QString DerivedVariableManager::missingFormulaName(const QString& formula, const DerivedSources& sources,
                                                   const QMap<QString, double>& parameters)
{
    FormulaEngine probe;
    probe.registerVariables(parameters);
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) probe.registerVariable(it.key(), 1.0);
    const FormulaResult r = probe.evaluateDetailed(formula);
    if (r.success || !r.error.startsWith(kUnknownName)) return {};
    return r.error.mid(kUnknownName.size()).trimmed();
}

// A formula that names a channel the sources do not hold fails, keeping the
// variable's previous samples: a channel of NaN would pass for a result.
bool DerivedVariableManager::calculateFormulaVariable(DerivedVariable* v, const DerivedSources& sources)
{
    if (!m_formulaEngine || v->formula.isEmpty() || sources.isEmpty()) return false;
    const int n = commonLength(sources);
    if (n <= 0) return false;
    const QString missing = missingFormulaName(v->formula, sources, v->parameters);
    if (!missing.isEmpty()) {
        Logger::logWarning(QStringLiteral("[DerivedVariableManager] Formula of '%1' names '%2', which the source data "
                                          "do not hold; the variable keeps its previous data")
                               .arg(v->name, missing));
        return false;
    }
    // The samples are gathered aside and stored at the end. The parameters stay the same for the
    // whole run and are registered once, while each channel is registered anew for each sample
    // with its value at that index.
    QVector<double> data(n);
    m_formulaEngine->clearVariables();
    m_formulaEngine->registerVariables(v->parameters);
    for (int i = 0; i < n; ++i) {
        for (auto it = sources.cbegin(); it != sources.cend(); ++it) m_formulaEngine->registerVariable(it.key(), it.value()[i]);
        const FormulaResult r = m_formulaEngine->evaluateDetailed(v->formula);
        // A sample whose evaluation fails becomes NaN and the rest go on, so the sample positions
        // still line up with the sources. The calculation as a whole counts as successful even
        // then.
        data[i] = r.success ? r.value : std::numeric_limits<double>::quiet_NaN();
    }
    v->data = data;
    return true;
}

// Hands whole channels to the service in one call instead of evaluating sample by sample. The
// missing-name check runs first, as in the local route, so both refuse the same formulas with the
// same warning. An empty answer is taken as failure and does not replace the earlier samples.
bool DerivedVariableManager::calculateFormulaVariableViaService(DerivedVariable* v, const DerivedSources& sources)
{
    if (v->formula.isEmpty()) return false;
    if (sources.isEmpty()) {
        Logger::logWarning(QStringLiteral("[DVM] No source data for formula: %1").arg(v->formula));
        return false;
    }
    const QString missing = missingFormulaName(v->formula, sources, v->parameters);
    if (!missing.isEmpty()) {
        Logger::logWarning(QStringLiteral("[DerivedVariableManager] Formula of '%1' names '%2', which the source data "
                                          "do not hold; the variable keeps its previous data")
                               .arg(v->name, missing));
        return false;
    }
    QMap<QString, TSeries> inputs;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        TSeries s;
        s.values = it.value();
        inputs.insert(it.key(), s);
    }
    const TSeries result = m_analysisService->computeFormula(v->formula, inputs, v->parameters);
    if (result.values.isEmpty()) {
        Logger::logWarning(QStringLiteral("[DVM] computeFormula returned empty for: %1").arg(v->formula));
        return false;
    }
    v->data = result.values;
    return true;
}
