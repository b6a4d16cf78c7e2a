/*
 * Builds failed algorithm results and finds parameters that are NaN or infinite, along with the
 * message that refuses them by name.
 */
#include "analysiscontract/AnalysisContract.h"

#include <cmath>

TAlgorithmResult failedAlgorithmResult(const QString& errorMessage)
{
    TAlgorithmResult result;
    result.errorMessage = errorMessage;
    return result;
}

namespace AnalysisParameters {

// Returns the lowest such key in QMap order, or empty text when none is.
QString firstNonFinite(const QMap<QString, double>& params)
{
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        if (!std::isfinite(it.value()))
            return it.key();
    }
    return QString();
}

QString nonFiniteMessage(const QString& name)
{
    return QStringLiteral("Parameter '%1' is not a finite number").arg(name);
}

} // namespace AnalysisParameters
