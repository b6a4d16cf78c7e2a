// The algorithm variables: four algorithms computed locally through the
// algorithm library, and any algorithm through the injected service.
#include "analysisengines/DerivedVariableManager.h"

#include "analysis/AlgorithmBroker.h"
#include "analysis/ErrorAnalysis.h"
#include "analysiscontract/IAnalysisService.h"
#include "foundation/Logger.h"

#include <cmath>

namespace {

// This key sits among the input mappings but names an output, not a channel. Its leading
// underscore is what makes the service route skip it when it collects inputs.
const QString kOutputField = QStringLiteral("_output_field");

// The fallback applies only when the parameter is absent; a stored 0 is returned as 0.
double param(const DerivedVariable* v, const char* name, double fallback)
{
    return v->parameters.value(QString::fromLatin1(name), fallback);
}

// The name is lowered before it is compared, so "Flux_Q" selects "flux_q". The fallback stands in
// for an absent entry only: an entry that is present but empty comes back as an empty name.
QString outputField(const DerivedVariable* v, const char* fallback)
{
    return v->inputMappings.value(kOutputField, QString::fromLatin1(fallback)).toLower();
}

// Runs the whole recording through a temporary observer and keeps one of its output series. The
// observer is created and destroyed within the call, so no state carries over from one update to
// the next. Each early return leaves the variable's data as it was.
bool fluxObserver(DerivedVariable* v, const DerivedSources& sources)
{
    // The order matters: the channels are collected in this order and passed on by index, so
    // channels[0] must be ud and channels[4] must be omega_m.
    const QStringList inputs{"ud", "uq", "id", "iq", "omega_m"};
    QList<QVector<double>> channels;
    for (const QString& input : inputs) {
        if (v->inputMappings.value(input).isEmpty()) {
            Logger::logWarning(QStringLiteral("[DerivedVariableManager] Missing input mappings for flux observer"));
            return false;
        }
    }
    // By now each input has a mapping. This pass checks that the mapped channel is really among
    // the sources, so the two kinds of failure get their own warnings.
    for (const QString& input : inputs) {
        const QString channel = v->inputMappings.value(input);
        if (!sources.contains(channel)) {
            Logger::logWarning(QStringLiteral("[DerivedVariableManager] Source data missing required variables"));
            return false;
        }
        channels << sources.value(channel);
    }
    FluxObserverConfig config;
    config.Rs = param(v, "Rs", 0.5);
    config.Ld = param(v, "Ld", 0.005);
    config.Lq = param(v, "Lq", 0.005);
    config.psiF = param(v, "psi_f", 0.1);
    // Parameters are stored as doubles, and the conversion drops the fraction: 4.9 becomes 4.
    config.polePairs = qint32(param(v, "pole_pairs", 4));
    config.sampleTime = param(v, "sample_time", 0.0001);
    config.K1 = param(v, "K1", 100);
    config.K2 = param(v, "K2", 100);
    AlgorithmBroker* broker = AlgorithmBroker::instance();
    unsigned long long handle = 0;
    if (!broker->createFluxObserver(config, handle)) {
        Logger::logWarning(QStringLiteral("[DerivedVariableManager] Failed to create flux observer"));
        return false;
    }
    FluxObserverResultArray out;
    const bool ok = broker->updateFluxObserverBatch(handle, channels[0], channels[1], channels[2], channels[3], channels[4],
                                                     config.sampleTime, out);
    // The observer is released before the outcome is looked at, so that a failed run gives its
    // handle back too.
    broker->destroyFluxObserver(handle);
    if (!ok) return false;
    const QString field = outputField(v, "flux_d");
    if (field == QLatin1String("flux_q")) {
        v->data = out.psiQ;
    } else if (field == QLatin1String("theta_e")) {
        v->data = out.thetaE;
    } else if (field == QLatin1String("omega_e")) {
        v->data = out.omegaE;
    } else if (field == QLatin1String("torque_est")) {
        v->data = out.torque;
    } else if (field == QLatin1String("flux_magnitude")) {
        // The shorter of the two series sets the length, which keeps the index inside both. A
        // sample with psiD 0.3 and psiQ 0.4 gives sqrt(0.09 + 0.16) = 0.5.
        const int n = std::min(out.psiD.size(), out.psiQ.size());
        QVector<double> magnitude(n);
        for (int i = 0; i < n; ++i) magnitude[i] = std::sqrt(out.psiD[i] * out.psiD[i] + out.psiQ[i] * out.psiQ[i]);
        v->data = magnitude;
    } else {
        // flux_d reaches this branch as the regular default, so only other names are worth a
        // warning. Unlike a statistics variable, an unknown name still gives a result here.
        if (field != QLatin1String("flux_d"))
            Logger::logWarning(QStringLiteral("[DerivedVariableManager] Unknown output field: %1, fall back to flux_d").arg(field));
        v->data = out.psiD;
    }
    return true;
}

// Filters one channel with a filter that lives only for this call. The variable receives the
// output only when the run succeeds, so a failure keeps the earlier samples.
bool lowPass(DerivedVariable* v, const DerivedSources& sources)
{
    const QString channel = v->inputMappings.value(QStringLiteral("input"));
    if (channel.isEmpty() || !sources.contains(channel)) return false;
    FilterConfig config;
    config.type = FilterType::LowPass;
    config.cutoffFreq = param(v, "cutoff_freq", 100);
    config.sampleRate = param(v, "sample_rate", 1000);
    // The check returns a text that is empty when the two frequencies can be used. It is stored
    // either way, so the caller can show why the filter was refused, and it comes before any
    // filter is created, so there is nothing to release on this return.
    v->lastError = AlgorithmBroker::lowPassProblem(config.cutoffFreq, config.sampleRate);
    if (!v->lastError.isEmpty()) return false;
    AlgorithmBroker* broker = AlgorithmBroker::instance();
    unsigned long long handle = 0;
    if (!broker->createFilter(config, handle)) return false;
    QVector<double> output;
    const bool ok = broker->processFilter(handle, sources.value(channel), output);
    broker->destroyFilter(handle);
    if (ok) v->data = output;
    return ok;
}

// A statistics variable holds the one figure its output field names, or all
// five figures in their order when it names none. A field that names no
// figure gives nothing rather than another figure.
bool takeStatistic(DerivedVariable* v, const QVector<double>& figures)
{
    // The empty fallback is how a variable without a chosen figure is recognised.
    const QString field = outputField(v, "");
    if (field.isEmpty()) {
        v->data = figures;
        return true;
    }
    const QStringList names = DerivedVariableManager::statisticOutputs();
    // The position of the name is also the position of the figure: "max" is at index 3 and so
    // takes figures[3]. An unknown name gives -1. The upper bound matters for the service route,
    // whose series may hold fewer figures than there are names.
    const int i = names.indexOf(field);
    if (i >= 0 && i < figures.size()) {
        v->data = {figures[i]};
        return true;
    }
    Logger::logWarning(QStringLiteral("[DerivedVariableManager] Output field %1 not found for algorithm %2 (available: %3)")
                           .arg(field, v->algorithmId, names.join(QStringLiteral(", "))));
    return false;
}

// Computes all the figures in one call and leaves the choice among them to takeStatistic, which
// the service route uses as well.
bool statistics(DerivedVariable* v, const DerivedSources& sources)
{
    const QString channel = v->inputMappings.value(QStringLiteral("input"));
    if (channel.isEmpty() || !sources.contains(channel)) return false;
    AlgorithmStatsResult stats;
    if (!AlgorithmBroker::instance()->calculateStats(sources.value(channel), stats)) return false;
    // This order must stay the same as in statisticOutputs(), because the figures are picked by
    // position. Swapping two of them here would give a variable the wrong figure without any
    // error.
    return takeStatistic(v, {stats.mean, stats.stdDev, stats.min, stats.max, stats.rms});
}

// Compares two channels sample by sample and keeps the series of errors. The output field decides
// the kind of comparison rather than one of several outputs: "theta_error" treats the values as
// angles, and any other name takes the plain difference.
bool errorAnalysis(DerivedVariable* v, const DerivedSources& sources)
{
    const QString actual = v->inputMappings.value(QStringLiteral("actual"));
    const QString estimated = v->inputMappings.value(QStringLiteral("estimated"));
    if (actual.isEmpty() || estimated.isEmpty()) {
        Logger::logWarning(QStringLiteral("[DerivedVariableManager] Missing actual/estimated input mappings for error_analysis"));
        return false;
    }
    if (!sources.contains(actual) || !sources.contains(estimated)) {
        Logger::logWarning(QStringLiteral("[DerivedVariableManager] Source data missing actual/estimated variables for "
                                          "error_analysis: %1 / %2")
                               .arg(actual, estimated));
        return false;
    }
    const double threshold = param(v, "threshold", 0);
    const ErrorAnalysisResult r = outputField(v, "error") == QLatin1String("theta_error")
                                      ? ErrorAnalysis::calculateAngleError(sources.value(actual), sources.value(estimated), threshold)
                                      : ErrorAnalysis::calculateError(sources.value(actual), sources.value(estimated), threshold);
    // An empty series counts as failure, so the variable is not emptied by a comparison that gave
    // nothing.
    if (r.errors.isEmpty()) return false;
    v->data = r.errors;
    return true;
}

// Tells under which key the service's result holds the wanted series. For the statistics and the
// error analysis the key is fixed, since the variable's own output field is applied elsewhere: by
// takeStatistic afterwards, and by the angle_wrap parameter beforehand. An algorithm not listed
// here gives an empty name, and the caller then takes the first output.
QString serviceOutputName(const DerivedVariable* v)
{
    if (v->algorithmId == QLatin1String("pmsm_flux_observer")) return outputField(v, "flux_d");
    if (v->algorithmId == QLatin1String("low_pass_filter")) return QStringLiteral("output");
    if (v->algorithmId == QLatin1String("basic_statistics")) return QStringLiteral("stats");
    if (v->algorithmId == QLatin1String("error_analysis")) return QStringLiteral("error");
    return {};
}

} // namespace

// The names are matched by position with the figures that statistics() passes on and with the
// service's "stats" series, so their order is part of the contract and not just a matter of
// display.
QStringList DerivedVariableManager::statisticOutputs()
{
    return {QStringLiteral("mean"), QStringLiteral("std_dev"), QStringLiteral("min"), QStringLiteral("max"),
            QStringLiteral("rms")};
}

// The earlier error text is cleared first, so that after this call lastError can only speak of
// this run. An injected service takes over completely: the local library is then not even
// initialised. Without a service only the four identifiers below are known, and any other fails
// with a warning.
bool DerivedVariableManager::calculateAlgorithmVariable(DerivedVariable* v, const DerivedSources& sources)
{
    v->lastError.clear();
    if (m_analysisService) return calculateAlgorithmVariableViaService(v, sources);
    if (!AlgorithmBroker::instance()->initialize()) return false;
    if (v->algorithmId == QLatin1String("pmsm_flux_observer")) return fluxObserver(v, sources);
    if (v->algorithmId == QLatin1String("low_pass_filter")) return lowPass(v, sources);
    if (v->algorithmId == QLatin1String("basic_statistics")) return statistics(v, sources);
    if (v->algorithmId == QLatin1String("error_analysis")) return errorAnalysis(v, sources);
    Logger::logWarning(QStringLiteral("[DerivedVariableManager] Unknown algorithm: %1").arg(v->algorithmId));
    return false;
}

// Turns the mappings into named input series, runs the algorithm by its identifier and picks one
// output. Because the identifier is passed through unchecked, this route also serves algorithms
// that have no local function here.
bool DerivedVariableManager::calculateAlgorithmVariableViaService(DerivedVariable* v, const DerivedSources& sources)
{
    QMap<QString, TSeries> inputs;
    for (auto it = v->inputMappings.cbegin(); it != v->inputMappings.cend(); ++it) {
        if (it.key().startsWith(QLatin1Char('_'))) continue;
        if (!sources.contains(it.value())) {
            Logger::logWarning(QStringLiteral("[DerivedVariableManager] Source data missing channel: %1 (input %2)")
                                   .arg(it.value(), it.key()));
            return false;
        }
        // Only the values are filled in; the sources carry no time stamps to pass on.
        TSeries s;
        s.values = sources.value(it.value());
        inputs.insert(it.key(), s);
    }
    if (inputs.isEmpty()) {
        Logger::logWarning(QStringLiteral("[DerivedVariableManager] No input mappings for algorithm: %1").arg(v->algorithmId));
        return false;
    }
    // The parameters are copied because angle_wrap is added for this one call. Adding it to the
    // variable's own map would leave it among the parameters the variable was created with.
    QMap<QString, double> parameters = v->parameters;
    if (v->algorithmId == QLatin1String("error_analysis"))
        parameters.insert(QStringLiteral("angle_wrap"), outputField(v, "error") == QLatin1String("theta_error") ? 1.0 : 0.0);
    const TAlgorithmResult result = m_analysisService->runAlgorithm(v->algorithmId, inputs, parameters, QString());
    if (!result.success) {
        Logger::logWarning(QStringLiteral("[DerivedVariableManager] Algorithm %1 failed: %2").arg(v->algorithmId, result.errorMessage));
        // The service's message is kept on the variable as well as logged, so a caller can report
        // the reason.
        v->lastError = result.errorMessage;
        return false;
    }
    if (result.outputs.isEmpty()) {
        Logger::logWarning(QStringLiteral("[DerivedVariableManager] Algorithm %1 produced no outputs").arg(v->algorithmId));
        return false;
    }
    QString field = serviceOutputName(v);
    // The map is ordered by key, so the first output is the alphabetically first one: with "speed"
    // and "angle" it is "angle". firstKey() needs a map with an entry, which the check above
    // ensures.
    if (field.isEmpty()) field = result.outputs.firstKey();
    if (!result.outputs.contains(field)) {
        Logger::logWarning(QStringLiteral("[DerivedVariableManager] Output field %1 not found for algorithm %2 (available: %3)")
                               .arg(field, v->algorithmId, QStringList(result.outputs.keys()).join(QStringLiteral(", "))));
        return false;
    }
    // The service gives all five figures in one series; each variable takes its own.
    if (v->algorithmId == QLatin1String("basic_statistics")) return takeStatistic(v, result.outputs.value(field).values);
    v->data = result.outputs.value(field).values;
    return true;
}
