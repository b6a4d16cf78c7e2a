/*
 * Keeps the latest bus value for each hardware reference, keyed by the reference text. A reference
 * is resolved to an ELF variable name through ParamResolver and the pair is kept in
 * m_elfVariables; onDataReceived searches that map for the references an arriving sample belongs
 * to, fills m_valueCache and emits the change. Samples arrive only once both a data service and a
 * project name have been set, in either order.
 */
#include "analysisengines/ParamValueProvider.h"

#include "analysisengines/ParamResolver.h"
#include "data/DataService.h"

#include <QTimer>

ParamValueProvider::ParamValueProvider(QObject* parent) : QObject(parent), m_updateTimer(new QTimer(this))
{
    connect(m_updateTimer, &QTimer::timeout, this, &ParamValueProvider::onUpdateTimer);
    updateTimerInterval();
}

ParamValueProvider::~ParamValueProvider()
{
    m_updateTimer->stop();
    if (m_dataService) m_dataService->unsubscribeData(this);
}

// Needs a non-null m_dataService; both callers check it first.
void ParamValueProvider::subscribe()
{
    m_dataService->subscribeData(m_projectName, QString(), this,
                                 SLOT(onDataReceived(QString, QString, double, double)));
}

void ParamValueProvider::setDataService(DataService* service)
{
    // Dropping the old subscription first also means that setting the same service twice does not
    // leave two subscriptions behind.
    if (m_dataService) m_dataService->unsubscribeData(this);
    m_dataService = service;
    if (m_dataService && !m_projectName.isEmpty()) subscribe();
}

void ParamValueProvider::setProjectName(const QString& projectName)
{
    if (projectName == m_projectName) return;
    m_projectName = projectName;
    if (!m_dataService) return;
    // The subscription is bound to a project name, so a change of project needs the old one
    // removed before the new one is made.
    m_dataService->unsubscribeData(this);
    subscribe();
}

int ParamValueProvider::timerInterval() const
{
    return m_updateTimer->interval();
}

bool ParamValueProvider::isUpdating() const
{
    return m_updateTimer->isActive();
}

void ParamValueProvider::setUpdateMode(UpdateMode mode)
{
    if (mode == m_currentMode) return;
    m_currentMode = mode;
    updateTimerInterval();
}

// Intervals are in milliseconds: 100 gives ten ticks a second, 50 gives twenty, and any other mode
// one tick every ten seconds. Setting the interval does not start the timer; registerParameter
// does.
void ParamValueProvider::updateTimerInterval()
{
    switch (m_currentMode) {
    case Normal: m_updateTimer->setInterval(100); break;
    case Fast: m_updateTimer->setInterval(50); break;
    default: m_updateTimer->setInterval(10000); break;
    }
}

// Does not store what it resolves: the callers keep non-empty names only, so a reference that
// failed is resolved afresh on the next call instead of staying failed.
QString ParamValueProvider::getElfVariable(const QString& reference)
{
    if (m_elfVariables.contains(reference)) return m_elfVariables.value(reference);
    if (!m_paramResolver) {
        m_errorText = QStringLiteral("ParamResolver not set");
        return {};
    }
    const QString variable = m_paramResolver->resolveElfVariable(reference);
    if (variable.isEmpty()) m_errorText = m_paramResolver->lastError();
    return variable;
}

QVariant ParamValueProvider::getValue(const QString& reference)
{
    m_errorText.clear();
    // The resolver is required even for a reference whose value is already cached.
    if (!m_paramResolver) {
        m_errorText = QStringLiteral("ParamResolver not set");
        emit errorOccurred(reference, m_errorText);
        return {};
    }
    if (m_valueCache.contains(reference)) return m_valueCache.value(reference);
    const QString variable = getElfVariable(reference);
    if (variable.isEmpty()) {
        emit errorOccurred(reference, m_errorText);
        return {};
    }
    // Storing the name is what lets onDataReceived fill the cache for this reference, even if it
    // was never registered.
    m_elfVariables.insert(reference, variable);
    return fetchValueFromDataService(variable);
}

QMap<QString, QVariant> ParamValueProvider::getValues(const QStringList& references)
{
    // Invalid values are left out, so the result may hold fewer entries than the list; a repeated
    // reference gives one entry.
    QMap<QString, QVariant> values;
    for (const QString& reference : references) {
        const QVariant value = getValue(reference);
        if (value.isValid()) values.insert(reference, value);
    }
    return values;
}

void ParamValueProvider::registerParameter(const QString& reference)
{
    if (m_registeredReferences.contains(reference)) return;
    m_registeredReferences.insert(reference);
    // A reference that cannot be resolved yet stays registered without a variable name; a later
    // successful getValue supplies it.
    const QString variable = getElfVariable(reference);
    if (!variable.isEmpty()) m_elfVariables.insert(reference, variable);
    if (!m_updateTimer->isActive()) m_updateTimer->start();
}

void ParamValueProvider::unregisterParameter(const QString& reference)
{
    m_registeredReferences.remove(reference);
    // Removing the name also ends the updates from onDataReceived for this reference. The timer
    // stops with the last registered reference.
    m_elfVariables.remove(reference);
    m_valueCache.remove(reference);
    if (m_registeredReferences.isEmpty() && m_updateTimer->isActive()) m_updateTimer->stop();
}

void ParamValueProvider::onDataReceived(const QString& project, const QString& variable, double, double value)
{
    if (project != m_projectName) return;
    QMap<QString, QVariant> updated;
    // Several references may name the same variable, so the search does not stop at the first
    // match. Each match emits valueChanged; valuesChanged follows only when there are two or more.
    for (auto it = m_elfVariables.cbegin(); it != m_elfVariables.cend(); ++it) {
        if (it.value() != variable) continue;
        m_valueCache.insert(it.key(), QVariant(value));
        updated.insert(it.key(), QVariant(value));
        emit valueChanged(it.key(), QVariant(value));
    }
    if (updated.size() > 1) emit valuesChanged(updated);
}

void ParamValueProvider::onUpdateTimer()
{
    QMap<QString, QVariant> values;
    for (const QString& reference : m_registeredReferences) {
        if (!m_elfVariables.contains(reference)) continue;
        const QVariant value = fetchValueFromDataService(m_elfVariables.value(reference));
        if (value.isValid()) values.insert(reference, value);
    }
    if (!values.isEmpty()) emit valuesChanged(values);
}

QVariant ParamValueProvider::fetchValueFromDataService(const QString&) const
{
    return {};
}
