/*
 * Creates the plot widget behind the TKelPlotView interface; the backend named in the environment
 * only decides whether a warning is logged.
 */
#include "plot/KelPlotFactory.h"

#include "plot/TKelWavePlot.h"

#include "foundation/Logger.h"

namespace KelPlotFactory {

QString currentBackendName()
{
    const QString wanted = qEnvironmentVariable("KEL_PLOT_BACKEND").trimmed().toLower();
    // Unset or unknown values give "engine"; " QCP " still matches after trimming and lowercasing.
    return wanted == QLatin1String("qcp") ? QStringLiteral("qcp") : QStringLiteral("engine");
}

TKelPlotView* createPlotView(QWidget* parent)
{
    if (currentBackendName() != QLatin1String("engine"))
        Logger::logWarning(QStringLiteral("[KelPlotFactory] 请求 qcp 后端，但本构建仅编入自研引擎，回退 engine"));
    Logger::logInfo(QStringLiteral("[KelPlotFactory] 绘图后端 = engine (TKelWavePlot，编译期定型)"));
    return new TKelWavePlot(parent);
}

} // namespace KelPlotFactory
