// The algorithm side of the in-process analysis service: the catalogue, runs
// of the built-in algorithms and of registered plug-ins, and the plug-in
// registry with its per-session instances.
#include "analysis/LocalAnalysisService.h"

#include "PluginSlot.h"
#include "analysis/AlgorithmBroker.h"
#include "analysis/ErrorAnalysis.h"
#include "foundation/Logger.h"

#include <QMutexLocker>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Ids of the built-in algorithms. runAlgorithm looks among the registered plug-ins before it
// compares these.
const QString FLUX_OBSERVER = QStringLiteral("pmsm_flux_observer");
const QString LOW_PASS_FILTER = QStringLiteral("low_pass_filter");
const QString BASIC_STATISTICS = QStringLiteral("basic_statistics");
const QString ERROR_ANALYSIS = QStringLiteral("error_analysis");

void inform(const QString& text) { Logger::logInfo(QStringLiteral("[LocalAnalysisService] ") + text); }

// Pairs the two vectors as they are: no length is compared, and the unit keeps its default.
TSeries seriesOf(const QVector<double>& timeStamps, const QVector<double>& values)
{
    TSeries series;
    series.timeStampsMs = timeStamps;
    series.values = values;
    return series;
}

// Six significant digits, for log lines only: 1234.5678 becomes "1234.57". Results keep their full
// precision.
QString g6(double value) { return QString::number(value, 'g', 6); }

// A count parameter truncated toward zero, kept within 32 bits.
qint32 truncatedInt(double value)
{
    // The clamp comes before the conversion, because converting a double outside the target's
    // range is undefined in C++. So 4.9 gives 4, -4.9 gives -4 and 1e12 gives 2147483647. A NaN
    // would pass the clamp; runAlgorithm refuses it earlier.
    const double t = std::trunc(value);
    return qint32(std::clamp(t, double(INT_MIN), double(INT_MAX)));
}

} // namespace

// ---- catalogue ------------------------------------------------------------------

QVector<TAlgorithmInfo> LocalAnalysisService::listAlgorithms() const
{
    const auto builtIn = [](const QString& id, const QString& name, const QString& description,
                            const QStringList& inputs, const QStringList& outputs) {
        TAlgorithmInfo info;
        info.id = id;
        info.name = name;
        info.description = description;
        info.inputs = inputs;
        info.outputs = outputs;
        return info;
    };
    // The built-in entries come first in a fixed order, followed by the plug-ins by ascending id.
    QVector<TAlgorithmInfo> algorithms;
    algorithms << builtIn(FLUX_OBSERVER, tr("PMSM 磁链观测器"),
                          tr("基于电压电流积分的 PMSM 磁链观测，输出磁链/角度/角速度/转矩"),
                          {"ud", "uq", "id", "iq", "omega_m"},
                          {"flux_d", "flux_q", "theta_e", "omega_e", "torque_est", "flux_magnitude"});
    algorithms << builtIn(LOW_PASS_FILTER, tr("低通滤波"), tr("一阶低通滤波器，按 cutoff_freq/sample_rate 配置"),
                          {"input"}, {"output"});
    algorithms << builtIn(BASIC_STATISTICS, tr("基础统计"),
                          tr("计算 min/max/mean/stdDev/rms/peakToPeak，输出 5 点序列 + extra 标量"), {"input"},
                          {"stats"});
    algorithms << builtIn(ERROR_ANALYSIS, tr("误差分析"),
                          tr("actual vs estimated 误差序列，支持 angle_wrap 角度包裹；输出 error + 超限索引"),
                          {"actual", "estimated"}, {"error"});

    QList<SlotPtr> plugins;
    {
        // Only the pointers are copied under m_mutex. Asking a plug-in for its info can wait for a
        // run in flight, and holding the registry lock that long would block all other users of
        // the registry.
        QMutexLocker lock(&m_mutex);
        plugins = m_plugins.values(); // ascending id
    }
    for (const SlotPtr& slot : plugins) {
        // Waits until the instance is idle. The copied pointer keeps the slot alive, but not
        // necessarily the plug-in in it, hence the test of retired under the same lock: after
        // unregisterPlugin the owner may have deleted it.
        QMutexLocker run(&slot->runLock);
        if (!slot->retired)
            algorithms << slot->plugin->info();
    }
    return algorithms;
}

// ---- runs -------------------------------------------------------------------------

TAlgorithmResult LocalAnalysisService::runAlgorithm(const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                                                    const QMap<QString, double>& params, const QString& sessionId)
{
    if (algorithmId.isEmpty() || inputs.isEmpty())
        return failedAlgorithmResult(QStringLiteral("Empty algorithm ID or inputs"));
    // Checked here once for plug-ins and built-in algorithms alike; an empty name means that all
    // values are finite.
    const QString badParameter = AnalysisParameters::firstNonFinite(params);
    if (!badParameter.isEmpty())
        return failedAlgorithmResult(AnalysisParameters::nonFiniteMessage(badParameter));

    // A copy of the shared pointer, so the slot outlives the registry entry if the plug-in is
    // unregistered before the run starts; runOn then finds it retired.
    SlotPtr shared;
    {
        QMutexLocker lock(&m_mutex);
        shared = m_plugins.value(algorithmId);
    }
    if (shared) {
        if (!sessionId.isEmpty()) {
            // Null when there is no factory, when the factory returned null or when the plug-in
            // was unregistered meanwhile. The run then falls back to the shared instance.
            // Otherwise the local pointer pins the session, so an eviction during the run cannot
            // delete it.
            const SlotPtr session = acquirePluginSession(algorithmId, sessionId);
            // No reset afterwards: a session exists to carry its state from one call to the next.
            if (session)
                return runOn(*session, algorithmId, inputs, params, false);
            Logger::logWarning(QStringLiteral("[LocalAnalysisService] algorithm '%1' has no session factory; falling "
                                              "back to stateless shared instance (session='%2')")
                                   .arg(algorithmId, sessionId));
        }
        // The shared instance serves unrelated callers, so it is reset after the run.
        return runOn(*shared, algorithmId, inputs, params, true);
    }
    if (algorithmId == FLUX_OBSERVER)
        return runFluxObserver(inputs, params);
    if (algorithmId == LOW_PASS_FILTER)
        return runLowPassFilter(inputs, params);
    if (algorithmId == BASIC_STATISTICS)
        return runBasicStatistics(inputs, params);
    if (algorithmId == ERROR_ANALYSIS)
        return runErrorAnalysis(inputs, params);
    return failedAlgorithmResult(QStringLiteral("Unknown algorithm ID: '%1'").arg(algorithmId));
}

LocalAnalysisService::DerivedRefusal LocalAnalysisService::refusalOfRun(const QString& algorithmId,
                                                                        const TAlgorithmResult& result) const
{
    using Cause = DerivedRefusal::Cause;
    DerivedRefusal refusal;
    // A successful run leaves the refusal in its default state.
    if (result.success)
        return refusal;
    const QVector<TAlgorithmInfo> known = listAlgorithms();
    const bool listed = std::any_of(known.cbegin(), known.cend(), [&](const TAlgorithmInfo& info) { return info.id == algorithmId; });
    // An empty id is let through here; it ends below as a fault of the request, with the message
    // runAlgorithm gave.
    if (!listed && !algorithmId.isEmpty()) {
        refusal.cause = Cause::Request;
        refusal.reason = QStringLiteral("未知算法: %1").arg(algorithmId);
        return refusal;
    }
    // A built-in algorithm without its library is the service's failure;
    // any other refusal is one of the inputs or parameters asked for.
    bool plugin = false;
    {
        QMutexLocker lock(&m_mutex);
        plugin = m_plugins.contains(algorithmId);
    }
    // The order of the tests matters: the broker is asked only for a listed built-in algorithm, so
    // a failed plug-in run never starts it.
    const bool ownFailure = listed && !plugin && !AlgorithmBroker::instance()->initialize();
    refusal.cause = ownFailure ? Cause::Failed : Cause::Request;
    refusal.reason = QStringLiteral("算法 %1 运行失败：%2").arg(algorithmId, result.errorMessage);
    return refusal;
}

TAlgorithmResult LocalAnalysisService::runOn(PluginSlot& slot, const QString& algorithmId,
                                             const QMap<QString, TSeries>& inputs, const QMap<QString, double>& params,
                                             bool resetAfter)
{
    // Runs on one instance follow one another, while different instances may run at the same time.
    // The lock covers the retired test, the run and the reset together.
    QMutexLocker run(&slot.runLock);
    if (slot.retired)
        return failedAlgorithmResult(QStringLiteral("Unknown algorithm ID: '%1'").arg(algorithmId));
    const TAlgorithmResult result = slot.plugin->execute(inputs, params);
    // Still under the run lock; released earlier, another caller could start between execute and
    // reset and see the state of this run.
    if (resetAfter)
        slot.plugin->reset(); // no state is left for the next caller
    return result;
}

QString LocalAnalysisService::runAlgorithmAsync(const QString& /*algorithmId*/,
                                                const QMap<QString, TSeries>& /*inputs*/,
                                                const QMap<QString, double>& /*params*/, AlgorithmCallback callback)
{
    // The callback is called before this method returns, on the caller's thread. A caller must
    // therefore not hold a lock that the callback needs.
    if (callback)
        callback(failedAlgorithmResult(QStringLiteral("Async algorithm execution not supported in LocalAnalysisService")));
    // The empty job id says that nothing was started.
    return QString();
}

// No job is ever started by runAlgorithmAsync, so there is none to cancel.
bool LocalAnalysisService::cancelJob(const QString& /*jobId*/) { return false; }

// ---- plug-in registry and sessions --------------------------------------------

bool LocalAnalysisService::registerPlugin(IAnalysisPlugin* plugin, PluginFactory factory)
{
    if (!plugin) {
        Logger::logWarning(QStringLiteral("LocalAnalysisService::registerPlugin: plugin is null"));
        return false;
    }
    // Taken before the lock, so the plug-in's own code does not run while the registry is held.
    const TAlgorithmInfo info = plugin->info();
    if (info.id.isEmpty()) {
        Logger::logWarning(QStringLiteral("LocalAnalysisService::registerPlugin: plugin info().id is empty (adapter not "
                                          "ready?)"));
        return false;
    }
    {
        // Looking up and inserting happen under one lock, so two threads that register the same id
        // cannot both succeed; the first stays and the second gets false.
        QMutexLocker lock(&m_mutex);
        if (m_plugins.contains(info.id)) {
            Logger::logWarning(
                QStringLiteral("LocalAnalysisService::registerPlugin: algorithm id '%1' already registered").arg(info.id));
            return false;
        }
        // The flag is false for an instance the caller registers and true for one made by a
        // session factory. The registering caller stays the owner and has to unregister the
        // plug-in before deleting it.
        m_plugins.insert(info.id, std::make_shared<PluginSlot>(plugin, false));
        // Without a factory the plug-in still runs, but calls with a session id share the one
        // instance and keep no state.
        if (factory)
            m_sessionFactories.insert(info.id, factory);
    }
    inform(QStringLiteral("registerPlugin: id='%1', name='%2', session=%3")
               .arg(info.id, info.name,
                    factory ? QStringLiteral("supported") : QStringLiteral("stateless-only")));
    return true;
}

bool LocalAnalysisService::unregisterPlugin(IAnalysisPlugin* plugin)
{
    if (!plugin)
        return false;
    // The plug-in itself is asked for its id, so it has to be alive and to report the same id as
    // when it was registered.
    const QString id = plugin->info().id;
    SlotPtr slot;
    // Declared outside the locked block, so the session instances are released at the end of the
    // method, when neither lock is held. A session that is still running stays alive through its
    // runner's pointer.
    QList<SlotPtr> sessions;
    {
        QMutexLocker lock(&m_mutex);
        slot = m_plugins.value(id);
        // The pointer is compared as well as the id, so a second plug-in that reports the same id
        // cannot remove the registered one.
        if (id.isEmpty() || !slot || slot->plugin != plugin) {
            Logger::logWarning(
                QStringLiteral("LocalAnalysisService::unregisterPlugin: plugin id='%1' not registered or mismatch").arg(id));
            return false;
        }
        // Sessions, factory and slot leave under one lock. A thread that is just making a session
        // finds the plug-in gone when it checks m_plugins again, and so cannot add a session for
        // it.
        sessions = takePluginSessions(id, QString());
        m_sessionFactories.remove(id);
        m_plugins.remove(id);
    }
    {
        // Waits for a run in flight on the registered instance; none starts
        // afterwards, so the owner may delete the plug-in once this returns.
        QMutexLocker run(&slot->runLock);
        slot->retired = true;
    }
    inform(QStringLiteral("unregisterPlugin: id='%1'").arg(id));
    return true;
}

int LocalAnalysisService::pluginCount() const
{
    // Counts the registered plug-ins; built-in algorithms and session instances are not included.
    QMutexLocker lock(&m_mutex);
    return m_plugins.size();
}

void LocalAnalysisService::destroyPluginSessions(const QString& algorithmId, const QString& sessionId)
{
    // The list outlives the inner block, so the last references go after m_mutex is released:
    // destroying an instance may be slow, for example when it unloads a library.
    QList<SlotPtr> sessions;
    {
        QMutexLocker lock(&m_mutex);
        sessions = takePluginSessions(algorithmId, sessionId);
    }
}

// The caller has to hold m_mutex. An empty id matches any value, so an empty sessionId takes all
// sessions of one algorithm, and two empty ids take every session. Returning the slots leaves it
// to the caller to release them after unlocking.
QList<LocalAnalysisService::SlotPtr> LocalAnalysisService::takePluginSessions(const QString& algorithmId,
                                                                              const QString& sessionId)
{
    QList<SlotPtr> taken;
    // Backwards, because removeAt shifts the later entries down. With the order A1, B1, A2 and
    // algorithm A, index 2 takes A2, index 1 stays and index 0 takes A1, which leaves B1.
    for (int i = m_sessionOrder.size() - 1; i >= 0; --i) {
        // A copy and not a reference, since the entry is removed from the list below.
        const SessionKey key = m_sessionOrder.at(i);
        if ((algorithmId.isEmpty() || key.first == algorithmId) && (sessionId.isEmpty() || key.second == sessionId)) {
            // The map and the order list have to hold the same keys, so an entry leaves both
            // together.
            taken << m_pluginSessions.take(key);
            m_sessionOrder.removeAt(i);
        }
    }
    return taken;
}

// Returns the instance of one algorithm and session, making it on first use. The registry is
// checked twice, because the lock is released while the factory runs and the registry may change
// in that time.
LocalAnalysisService::SlotPtr LocalAnalysisService::acquirePluginSession(const QString& algorithmId,
                                                                         const QString& sessionId)
{
    const SessionKey key(algorithmId, sessionId);
    PluginFactory factory;
    {
        QMutexLocker lock(&m_mutex);
        // A hit does not move the key in m_sessionOrder: eviction goes by age of creation and not
        // by last use.
        if (const SlotPtr existing = m_pluginSessions.value(key))
            return existing;
        factory = m_sessionFactories.value(algorithmId);
    }
    if (!factory)
        return SlotPtr();
    // Made without the lock: a factory may take its time (an adapter loads
    // its library).
    IAnalysisPlugin* instance = factory();
    if (!instance) {
        Logger::logWarning(QStringLiteral("[LocalAnalysisService] session factory for '%1' returned null (session='%2')")
                               .arg(algorithmId, sessionId));
        return SlotPtr();
    }
    // Owned by the slot from here on, so each early return below also disposes of the new
    // instance.
    SlotPtr made = std::make_shared<PluginSlot>(instance, true);
    QList<SlotPtr> evicted;
    // Declared after made and evicted, and therefore destroyed before them: on an early return the
    // lock is released first and the instances are deleted without it.
    QMutexLocker lock(&m_mutex);
    if (const SlotPtr existing = m_pluginSessions.value(key)) {
        lock.unlock();
        return existing; // another thread made it meanwhile; ours goes
    }
    if (!m_plugins.contains(algorithmId))
        return SlotPtr(); // unregistered meanwhile
    m_pluginSessions.insert(key, made);
    m_sessionOrder.append(key);
    // The new key stands at the end, so the oldest go first. With the limit reached, one more
    // session pushes out exactly one. An evicted session that is asked for again starts with a
    // fresh instance.
    while (m_sessionOrder.size() > MAX_PLUGIN_SESSIONS) {
        const SessionKey oldest = m_sessionOrder.takeFirst();
        evicted << m_pluginSessions.take(oldest); // deleted once no run pins it
        inform(QStringLiteral("session evicted (FIFO): algo='%1' session='%2'").arg(oldest.first, oldest.second));
    }
    // Unlocked before evicted goes out of scope, so the deletion of old instances does not block
    // the registry.
    lock.unlock();
    return made;
}

// ---- built-in algorithms ----------------------------------------------------------

TAlgorithmResult LocalAnalysisService::runFluxObserver(const QMap<QString, TSeries>& inputs,
                                                       const QMap<QString, double>& params)
{
    static const QStringList kRequiredInputs = {"ud", "uq", "id", "iq", "omega_m"};
    // All inputs are checked before the broker is touched, because inputs.value() would turn a
    // missing one into an empty series without notice.
    for (const QString& name : kRequiredInputs) {
        if (!inputs.contains(name))
            return failedAlgorithmResult(QStringLiteral("Missing required input '%1' for pmsm_flux_observer").arg(name));
    }
    AlgorithmBroker* broker = AlgorithmBroker::instance();
    if (!broker->initialize())
        return failedAlgorithmResult(QStringLiteral("Failed to initialize AlgorithmBroker"));

    // A parameter that is absent takes the default given here. Names are matched exactly,
    // including case: "rs" would be ignored and Rs stay at 0.5.
    FluxObserverConfig config;
    config.Rs = params.value(QStringLiteral("Rs"), 0.5);
    config.Ld = params.value(QStringLiteral("Ld"), 0.005);
    config.Lq = params.value(QStringLiteral("Lq"), 0.005);
    config.psiF = params.value(QStringLiteral("psi_f"), 0.1);
    config.polePairs = truncatedInt(params.value(QStringLiteral("pole_pairs"), 4.0));
    config.sampleTime = params.value(QStringLiteral("sample_time"), 0.0001);
    config.K1 = params.value(QStringLiteral("K1"), 100.0);
    config.K2 = params.value(QStringLiteral("K2"), 100.0);
    config.initialPsiD = 0.0;
    config.initialPsiQ = 0.0;

    // The observer is created for this run and destroyed after it, so nothing carries over between
    // calls and both flux components start from zero.
    unsigned long long observer = 0;
    if (!broker->createFluxObserver(config, observer))
        return failedAlgorithmResult(QStringLiteral("Failed to create flux observer"));
    // inputs.value() returns a temporary; binding it to a const reference keeps it alive to the
    // end of the method, where its time stamps are still used.
    const TSeries& ud = inputs.value(QStringLiteral("ud"));
    FluxObserverResultArray states;
    const bool updated = broker->updateFluxObserverBatch(
        observer, ud.values, inputs.value(QStringLiteral("uq")).values, inputs.value(QStringLiteral("id")).values,
        inputs.value(QStringLiteral("iq")).values, inputs.value(QStringLiteral("omega_m")).values, config.sampleTime,
        states);
    // Destroyed before the outcome is examined, so that the failure path releases the observer as
    // well.
    broker->destroyFluxObserver(observer);
    if (!updated)
        return failedAlgorithmResult(QStringLiteral("Flux observer batch update failed"));

    TAlgorithmResult result;
    // All outputs carry the time stamps of ud; those of the other inputs are not consulted.
    result.outputs.insert(QStringLiteral("flux_d"), seriesOf(ud.timeStampsMs, states.psiD));
    result.outputs.insert(QStringLiteral("flux_q"), seriesOf(ud.timeStampsMs, states.psiQ));
    result.outputs.insert(QStringLiteral("theta_e"), seriesOf(ud.timeStampsMs, states.thetaE));
    result.outputs.insert(QStringLiteral("omega_e"), seriesOf(ud.timeStampsMs, states.omegaE));
    result.outputs.insert(QStringLiteral("torque_est"), seriesOf(ud.timeStampsMs, states.torque));
    // The shorter of the two components bounds the loop. The magnitude is the length of the (d, q)
    // vector: 0.3 and 0.4 give 0.5. With no states, flux_magnitude is left out of the outputs.
    const int n = std::min(states.psiD.size(), states.psiQ.size());
    if (n > 0) {
        QVector<double> magnitude(n);
        for (int i = 0; i < n; ++i)
            magnitude[i] = std::sqrt(states.psiD[i] * states.psiD[i] + states.psiQ[i] * states.psiQ[i]);
        result.outputs.insert(QStringLiteral("flux_magnitude"), seriesOf(ud.timeStampsMs, magnitude));
    }
    result.success = true;
    inform(QStringLiteral("runAlgorithm pmsm_flux_observer: outputs=%1, points=%2").arg(result.outputs.size()).arg(n));
    return result;
}

TAlgorithmResult LocalAnalysisService::runLowPassFilter(const QMap<QString, TSeries>& inputs,
                                                        const QMap<QString, double>& params)
{
    if (!inputs.contains(QStringLiteral("input")))
        return failedAlgorithmResult(QStringLiteral("Missing required input 'input' for low_pass_filter"));
    AlgorithmBroker* broker = AlgorithmBroker::instance();
    if (!broker->initialize())
        return failedAlgorithmResult(QStringLiteral("Failed to initialize AlgorithmBroker"));

    FilterConfig config;
    config.type = FilterType::LowPass;
    config.cutoffFreq = params.value(QStringLiteral("cutoff_freq"), 100.0);
    config.cutoffFreqHigh = 0.0;
    config.sampleRate = params.value(QStringLiteral("sample_rate"), 1000.0);
    config.windowSize = 5;
    config.alpha = 0.5;
    // Checked before a filter is created, so the caller gets the specific reason and not the
    // general "Failed to create filter". An empty text means that the two frequencies are
    // accepted.
    const QString problem = AlgorithmBroker::lowPassProblem(config.cutoffFreq, config.sampleRate);
    if (!problem.isEmpty())
        return failedAlgorithmResult(problem);
    unsigned long long filter = 0;
    if (!broker->createFilter(config, filter))
        return failedAlgorithmResult(QStringLiteral("Failed to create filter"));
    const TSeries& input = inputs.value(QStringLiteral("input"));
    QVector<double> filtered;
    const bool processed = broker->processFilter(filter, input.values, filtered);
    // As in runFluxObserver, the handle is released before the outcome is tested.
    broker->destroyFilter(filter);
    if (!processed)
        return failedAlgorithmResult(QStringLiteral("Filter processing failed"));

    TAlgorithmResult result;
    // The time stamps are passed through unchanged.
    result.outputs.insert(QStringLiteral("output"), seriesOf(input.timeStampsMs, filtered));
    result.success = true;
    inform(QStringLiteral("runAlgorithm low_pass_filter: cutoff=%1 Hz, points=%2")
               .arg(g6(config.cutoffFreq))
               .arg(filtered.size()));
    return result;
}

TAlgorithmResult LocalAnalysisService::runBasicStatistics(const QMap<QString, TSeries>& inputs,
                                                          const QMap<QString, double>& /*params*/)
{
    if (!inputs.contains(QStringLiteral("input")))
        return failedAlgorithmResult(QStringLiteral("Missing required input 'input' for basic_statistics"));
    AlgorithmBroker* broker = AlgorithmBroker::instance();
    if (!broker->initialize())
        return failedAlgorithmResult(QStringLiteral("Failed to initialize AlgorithmBroker"));
    AlgorithmStatsResult stats;
    if (!broker->calculateStats(inputs.value(QStringLiteral("input")).values, stats))
        return failedAlgorithmResult(QStringLiteral("Statistics calculation failed"));

    TAlgorithmResult result;
    result.extra.insert(QStringLiteral("min"), stats.min);
    result.extra.insert(QStringLiteral("max"), stats.max);
    result.extra.insert(QStringLiteral("mean"), stats.mean);
    result.extra.insert(QStringLiteral("stdDev"), stats.stdDev);
    result.extra.insert(QStringLiteral("rms"), stats.rms);
    result.extra.insert(QStringLiteral("peakToPeak"), stats.peakToPeak);
    TSeries summary;
    // Readers find the figures by position: mean, stdDev, min, max, rms. The series has no time
    // stamps, and peakToPeak is found only in extra.
    summary.values = {stats.mean, stats.stdDev, stats.min, stats.max, stats.rms};
    result.outputs.insert(QStringLiteral("stats"), summary);
    result.success = true;
    inform(QStringLiteral("runAlgorithm basic_statistics: mean=%1, stdDev=%2, rms=%3")
               .arg(g6(stats.mean), g6(stats.stdDev), g6(stats.rms)));
    return result;
}

TAlgorithmResult LocalAnalysisService::runErrorAnalysis(const QMap<QString, TSeries>& inputs,
                                                        const QMap<QString, double>& params)
{
    if (!inputs.contains(QStringLiteral("actual")) || !inputs.contains(QStringLiteral("estimated")))
        return failedAlgorithmResult(QStringLiteral("Missing required inputs (actual/estimated) for error_analysis"));
    // Compared with the magnitude of each error, in the unit of the inputs. At the default of 0
    // detectThreshold marks nothing, so exceed_count is 0.
    const double threshold = params.value(QStringLiteral("threshold"), 0.0);
    // Any positive value switches the wrapping on, for angles in degrees. With actual 359 and
    // estimated 1 the plain error is -358; wrapped, it is 2.
    const bool angleWrap = params.value(QStringLiteral("angle_wrap"), 0.0) > 0.0;
    const TSeries& actual = inputs.value(QStringLiteral("actual"));
    const TSeries& estimated = inputs.value(QStringLiteral("estimated"));
    const ErrorAnalysisResult analysis =
        angleWrap ? ErrorAnalysis::calculateAngleError(actual.values, estimated.values, threshold)
                  : ErrorAnalysis::calculateError(actual.values, estimated.values, threshold);
    // Empty only when one of the two inputs has no samples. Unequal lengths are cut to the
    // shorter: 5 samples against 3 give 3 errors.
    if (analysis.errors.isEmpty())
        return failedAlgorithmResult(QStringLiteral("Error analysis produced empty result (input empty or unequal length)"));

    TAlgorithmResult result;
    result.outputs.insert(QStringLiteral("error"), seriesOf(actual.timeStampsMs, analysis.errors));
    // Copied into a list of variants, as extra stores variants. The indexes are zero-based
    // positions in the error series.
    QVariantList indices;
    for (int index : analysis.exceedIndices)
        indices << index;
    result.extra.insert(QStringLiteral("exceed_indices"), indices);
    result.extra.insert(QStringLiteral("exceed_count"), analysis.exceedIndices.size());
    // Counts the finite errors, while total_count takes in every compared sample. The statistics
    // and the threshold skip the others: errors 1, NaN, 3 with a threshold of 2 give valid_count
    // 2, total_count 3, mean 2 and the exceed index 2.
    result.extra.insert(QStringLiteral("valid_count"), analysis.validCount);
    result.extra.insert(QStringLiteral("total_count"), analysis.sampleCount);
    result.extra.insert(QStringLiteral("min"), analysis.stats.min);
    result.extra.insert(QStringLiteral("max"), analysis.stats.max);
    result.extra.insert(QStringLiteral("mean"), analysis.stats.mean);
    result.extra.insert(QStringLiteral("stdDev"), analysis.stats.stdDev);
    result.extra.insert(QStringLiteral("rms"), analysis.stats.rms);
    result.extra.insert(QStringLiteral("peakToPeak"), analysis.stats.peakToPeak);
    result.success = true;
    inform(QStringLiteral("runAlgorithm error_analysis: angleWrap=%1, points=%2, exceed=%3")
               .arg(angleWrap ? QStringLiteral("true") : QStringLiteral("false"))
               .arg(analysis.errors.size())
               .arg(analysis.exceedIndices.size()));
    return result;
}
