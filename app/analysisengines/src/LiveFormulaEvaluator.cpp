#include "analysisengines/LiveFormulaEvaluator.h"

#include "analysisengines/DerivedVariableManager.h"
#include "data/DataService.h"
#include "formula/FormulaEngine.h"

#include <cmath>

LiveFormulaEvaluator::LiveFormulaEvaluator(QObject* parent) : QObject(parent), m_engine(new FormulaEngine(this))
{
    registerDataBusMetaTypes();
    DataService::instance()->subscribeBatchData(QString(), this, SLOT(onBatchDataReceived(DataPacket)));
}

LiveFormulaEvaluator::~LiveFormulaEvaluator() { DataService::instance()->unsubscribeData(this); }

void LiveFormulaEvaluator::onBatchDataReceived(const DataPacket& packet)
{
    if (packet.points.isEmpty()) return;
    QList<const DerivedVariable*> formulas;
    for (const DerivedVariable* variable : DerivedVariableManager::instance()->getAllVariables())
        if (variable->type == DerivedVariableType::Formula && variable->enabled) formulas << variable;
    if (formulas.isEmpty()) return;

    QMap<QString, double>& latest = m_latest[packet.projectName];
    for (const DataPoint& point : packet.points) {
        latest.insert(point.name, point.value);
        const QString shown = m_shownNames.value(point.name);
        if (!shown.isEmpty()) latest.insert(shown, point.value);
    }
    const double time = packet.points.first().time;
    for (const DerivedVariable* variable : formulas) {
        // A formula named like a variable on the bus would feed that
        // variable's curve with its own samples: it is not computed.
        if (latest.contains(variable->name)) continue;
        m_engine->clearVariables();
        m_engine->registerVariables(variable->parameters);
        m_engine->registerVariables(latest); // as the stored road does: a channel outranks a parameter
        // A formula naming a variable no cycle has carried yet gives no sample.
        const FormulaResult result = m_engine->evaluateDetailed(variable->formula);
        if (result.success && !std::isnan(result.value))
            emit sampleComputed(packet.projectName, variable->name, time, result.value);
    }
}
