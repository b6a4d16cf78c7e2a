// Formula variables from the formula dialog: the dialog offers the shown
// channels and the project's variables that a formula can name, and refuses
// a name already in use or the name of a channel shown or measured (whose
// samples the formula's would replace); an accepted formula becomes a derived variable that
// is computed on the shown channels and drawn at once, and, while DAQ runs,
// one sample per DAQ cycle is added to its curve.
#include "mainwindow/MainWindow.h"

#include "algorithms/FormulaConfigDialog.h"
#include "analysisengines/DerivedVariableManager.h"
#include "analysisengines/LiveFormulaEvaluator.h"
#include "foundation/Logger.h"
#include "formula/FormulaEngine.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "waveform/WaveformWidget.h"

#include <QStatusBar>

namespace {

constexpr int kHintMs = 5000;

// A variable record's key: the first non-empty of symbol name, path and name.
QString variableKey(const QVariantMap& record)
{
    for (const char* key : {"symbolName", "path", "name"}) {
        const QString text = record.value(QLatin1String(key)).toString();
        if (!text.isEmpty()) return text;
    }
    return QString();
}

} // namespace

QStringList MainWindow::formulaOfferedNames() const
{
    QStringList names;
    // Only what a formula can name: a channel of a compared source ("[run1]
    // speed") or an array element ("arr[2]") is no name the engine reads.
    auto offer = [&names](const QString& name) {
        if (!name.isEmpty() && !names.contains(name) && FormulaEngine::variableNames(name) == QStringList{name})
            names << name;
    };
    if (m_waveformWidget)
        for (const QString& channel : m_waveformWidget->getChannelNames()) offer(channel);
    if (Project* project = ProjectManager::instance()->currentProject()) {
        for (const QVariantMap& variable : project->variables()) offer(variableKey(variable));
        for (const QVariantMap& watched : project->watchVariables()) offer(variableKey(watched));
    }
    return names;
}

void MainWindow::onFormulaConfig()
{
    logInfo(QStringLiteral("[MainWindow] 打开公式引擎配置"));
    FormulaConfigDialog dialog(this);
    dialog.setAvailableVariables(formulaOfferedNames());
    dialog.setTakenNames(DerivedVariableManager::instance()->getVariableNames());
    dialog.setChannelNames(measuredChannelNames());
    if (dialog.exec() != QDialog::Accepted) return;
    const QList<FormulaParameter> parameters = dialog.getParameters();
    const QList<FormulaDefinition> formulas = dialog.getFormulas();
    logInfo(QStringLiteral("[MainWindow] 应用公式配置: %1个参数, %2个公式").arg(parameters.size()).arg(formulas.size()));
    QMap<QString, double> values;
    for (const FormulaParameter& p : parameters) values.insert(p.name, p.value);
    DerivedVariableManager* derived = DerivedVariableManager::instance();
    derived->setFormulaParameters(values);
    // Only the formulas the manager took count: a name already in use is refused.
    QStringList created;
    for (const FormulaDefinition& f : formulas)
        if (derived->createFormulaVariable(f.name, f.formula, values)) created << f.name;
    logInfo(QStringLiteral("已应用 %1 个公式").arg(created.size()));
    refreshLiveFormulaNames();
    drawFormulaVariables(created);
}

// Each formula is computed over the shown channels it names; one that names
// none (parameters only) over the first shown channel, so that it has the
// view's time axis. Without shown samples it waits for DAQ.
void MainWindow::drawFormulaVariables(const QStringList& names)
{
    if (!m_waveformWidget) return;
    const QMap<QString, QVector<double>> shown = waveformValueData();
    const QVector<double> axis = referenceTimeAxis();
    DerivedVariableManager* derived = DerivedVariableManager::instance();
    for (const QString& name : names) {
        const DerivedVariable* variable = derived->getVariable(name);
        if (!variable) continue;
        DerivedSources sources;
        for (const QString& source : FormulaEngine::variableNames(variable->formula))
            if (shown.contains(source)) sources.insert(source, shown.value(source));
        if (sources.isEmpty() && !axis.isEmpty()) sources.insert(QStringLiteral("_axis"), QVector<double>(axis.size()));
        if (sources.isEmpty() || !derived->updateVariableData(name, sources)) {
            const QString hint = tr("公式变量 %1 暂无可用数据，将在采集时绘制").arg(name);
            statusBar()->showMessage(hint, kHintMs);
            logInfo(QStringLiteral("[MainWindow] %1").arg(hint));
        }
    }
}

void MainWindow::refreshLiveFormulaNames()
{
    if (!m_liveFormulas || !m_waveformWidget) return;
    QMap<QString, QString> variableToShown;
    const QMap<QString, QString> shownToVariable = m_waveformWidget->getDisplayNameToSymbolNameMap();
    for (auto it = shownToVariable.cbegin(); it != shownToVariable.cend(); ++it)
        if (it.key() != it.value()) variableToShown.insert(it.value(), it.key());
    m_liveFormulas->setShownNames(variableToShown);
}

void MainWindow::onLiveFormulaSample(const QString& projectName, const QString& name, double timeMs, double value)
{
    // A sample for every cycle the view takes of the run it shows, also the
    // cycles that arrive after the stop: a formula is as long as its sources.
    if (!m_waveformWidget || !m_waveformWidget->takesLiveCycle(projectName, timeMs)) return;
    // Not drawn while the user keeps its row unticked.
    if (!showComputedWaveform(name, false)) return;
    m_waveformWidget->updateWaveformData(name, timeMs, value);
}
