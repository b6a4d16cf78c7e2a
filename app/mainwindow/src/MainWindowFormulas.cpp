// Formula variables from the formula dialog: the dialog lists the formulas in
// effect, offers the shown channels and the project's variables that a
// formula can name, and refuses a name already in use or the name of a
// channel shown or measured; an accepted formula becomes a derived variable
// that is computed on the shown channels and drawn at once, and, while DAQ
// runs, one sample per DAQ cycle is added to its curve. A formula deleted
// there is computed, drawn and saved no more.
#include "mainwindow/MainWindow.h"

#include "algorithms/FormulaConfigDialog.h"
#include "analysisengines/DerivedVariableManager.h"
#include "analysisengines/LiveFormulaEvaluator.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "foundation/Logger.h"
#include "formula/FormulaEngine.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "waveform/WaveformWidget.h"

#include <QSet>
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
    DerivedVariableManager* derived = DerivedVariableManager::instance();
    // The dialog is the editor of the formulas in effect: they are listed
    // with their parameters, and what the user accepts replaces them.
    QStringList otherDerived;
    const QList<FormulaDefinition> inEffect = formulasInEffect(&otherDerived);
    QList<FormulaParameter> parametersInEffect;
    const QMap<QString, double> stored = derived->getFormulaParameters();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) parametersInEffect.append({it.key(), it.value()});

    // A quasi-online result's curve is taken as well as a derived variable's.
    for (const QString& channel : qAsConst(m_quasiOnlineChannels))
        if (viewHolds(channel) && !otherDerived.contains(channel)) otherDerived << channel;
    FormulaConfigDialog dialog(this);
    dialog.setAvailableVariables(formulaOfferedNames());
    dialog.setTakenNames(otherDerived);
    dialog.setChannelNames(measuredChannelNames());
    dialog.setParameters(parametersInEffect);
    dialog.setFormulas(inEffect);
    if (dialog.exec() != QDialog::Accepted) return;
    const QList<FormulaParameter> parameters = dialog.getParameters();
    const QList<FormulaDefinition> formulas = dialog.getFormulas();
    logInfo(QStringLiteral("[MainWindow] 应用公式配置: %1个参数, %2个公式").arg(parameters.size()).arg(formulas.size()));
    QMap<QString, double> values;
    for (const FormulaParameter& p : parameters) values.insert(p.name, p.value);
    derived->setFormulaParameters(values);
    QStringList changed;
    const int applied = replaceFormulas(inEffect, formulas, values, &changed);
    logInfo(QStringLiteral("已应用 %1 个公式").arg(applied));
    refreshLiveFormulaNames();
    drawFormulaVariables(changed);
}

// The formula variables, in the order the dialog's table held them when it
// was last accepted (any other after them); the other derived variables' names.
QList<FormulaDefinition> MainWindow::formulasInEffect(QStringList* otherDerived) const
{
    DerivedVariableManager* derived = DerivedVariableManager::instance();
    QStringList names;
    for (const DerivedVariable* variable : derived->getAllVariables()) {
        if (variable->type == DerivedVariableType::Formula) names << variable->name;
        else *otherDerived << variable->name;
    }
    QStringList ordered;
    for (const QString& name : m_formulaOrder)
        if (names.contains(name)) ordered << name;
    for (const QString& name : qAsConst(names))
        if (!ordered.contains(name)) ordered << name;
    QList<FormulaDefinition> formulas;
    for (const QString& name : qAsConst(ordered)) formulas.append({name, derived->getVariable(name)->formula, true});
    return formulas;
}

// The formulas accepted take the place of those listed: a formula no longer
// listed goes, one kept as it was keeps its samples, a changed or new one is
// created (and listed in `changed`, to be computed). The number in effect.
int MainWindow::replaceFormulas(const QList<FormulaDefinition>& before, const QList<FormulaDefinition>& after,
                                const QMap<QString, double>& parameters, QStringList* changed)
{
    DerivedVariableManager* derived = DerivedVariableManager::instance();
    QSet<QString> listed;
    for (const FormulaDefinition& f : after) listed.insert(f.name);
    QStringList deleted;
    for (const FormulaDefinition& old : before) {
        if (listed.contains(old.name)) continue;
        removeFormulaVariable(old.name);
        deleted << old.name;
    }
    dropRowsWithoutCurve(deleted);
    int applied = 0;
    for (const FormulaDefinition& f : after) {
        const DerivedVariable* existing = derived->getVariable(f.name);
        if (existing && existing->type == DerivedVariableType::Formula) {
            if (existing->formula == f.formula && existing->parameters == parameters) {
                ++applied;
                continue;
            }
            removeFormulaVariable(f.name);
        }
        // Only the formulas the manager took count: a name already in use is refused.
        if (derived->createFormulaVariable(f.name, f.formula, parameters)) {
            *changed << f.name;
            ++applied;
        }
    }
    m_formulaOrder.clear();
    for (const FormulaDefinition& f : after) m_formulaOrder << f.name;
    return applied;
}

// A formula taken out of effect is computed no more (neither on shown data
// nor per DAQ cycle) and its curve goes with it, so that no save holds it; a
// channel of that name that the shown data set itself holds stays.
void MainWindow::removeFormulaVariable(const QString& name)
{
    if (!DerivedVariableManager::instance()->removeVariable(name)) return;
    logInfo(QStringLiteral("[MainWindow] 公式变量 %1 已删除").arg(name));
    if (!m_waveformWidget || !m_waveformWidget->hasWaveform(name)) return;
    Project* project = ProjectManager::instance()->currentProject();
    const QString shownId = m_waveformWidget->getCurrentMainDataId();
    XcpData* shown = project && !shownId.isEmpty() ? project->dataManager()->getData(shownId) : nullptr;
    if (shown && shown->channelData().contains(name)) return;
    m_waveformWidget->removeWaveform(name);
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
    // Not drawn while the user keeps its row unticked, but kept: ticking it
    // shows the whole formula, and a save writes it.
    showComputedWaveform(name, false);
    m_waveformWidget->updateWaveformData(name, timeMs, value);
    if (m_waveformWidget->channelOrigin(name).isEmpty())
        if (const DerivedVariable* variable = DerivedVariableManager::instance()->getVariable(name))
            m_waveformWidget->setChannelOrigin(name, originOf(*variable));
}
