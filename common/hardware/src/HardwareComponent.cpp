/*
 * Keeps an ordered list of parameters for one hardware component, finds them by id or name, and
 * converts the whole to and from JSON. The list and the Qt parent relation go together: a
 * parameter that is added or read becomes a child of the component, and removing it deletes it.
 * Edits announce themselves through dataChanged, while fromJson fills the fields directly and
 * stays silent.
 */
#include "hardware/HardwareComponent.h"

#include "HardwareJson.h"
#include "hardware/HardwareParameter.h"

#include <QJsonArray>

// The id is filled at once, so a new component can be looked up before setId is called.
HardwareComponent::HardwareComponent(QObject* parent) : QObject(parent), m_id(hwjson::newId()) {}

void HardwareComponent::setId(const QString& id)
{
    if (m_id == id) return;
    m_id = id;
    emit dataChanged();
}

void HardwareComponent::setName(const QString& name)
{
    if (m_name == name) return;
    m_name = name;
    emit dataChanged();
}

void HardwareComponent::setOrder(int order)
{
    if (m_order == order) return;
    m_order = order;
    emit dataChanged();
}

// Ids are not checked for duplicates when parameters are added; the first match in list order is
// returned, or null when there is none.
HardwareParameter* HardwareComponent::getParameter(const QString& id) const
{
    for (HardwareParameter* parameter : m_parameters) {
        if (parameter->id() == id) return parameter;
    }
    return nullptr;
}

HardwareParameter* HardwareComponent::getParameterByName(const QString& name) const
{
    for (HardwareParameter* parameter : m_parameters) {
        if (parameter->name() == name) return parameter;
    }
    return nullptr;
}

HardwareParameter* HardwareComponent::getParameterByPhysicalName(const QString& physicalName) const
{
    for (HardwareParameter* parameter : m_parameters) {
        if (parameter->physicalName() == physicalName) return parameter;
    }
    return nullptr;
}

// The list is a fresh copy, but the pointers still belong to the component and end with it.
QList<HardwareParameter*> HardwareComponent::getDynamicParameters() const
{
    QList<HardwareParameter*> result;
    for (HardwareParameter* parameter : m_parameters) {
        if (parameter->isDynamic()) result.append(parameter);
    }
    return result;
}

QList<HardwareParameter*> HardwareComponent::getFixedParameters() const
{
    QList<HardwareParameter*> result;
    for (HardwareParameter* parameter : m_parameters) {
        if (!parameter->isDynamic()) result.append(parameter);
    }
    return result;
}

void HardwareComponent::addParameter(HardwareParameter* parameter)
{
    if (!parameter || m_parameters.contains(parameter)) return;
    parameter->setParent(this);
    // Appended before the signals, so a slot already finds the parameter in the list.
    m_parameters.append(parameter);
    emit parameterAdded(parameter);
    emit dataChanged();
}

void HardwareComponent::removeParameter(const QString& id)
{
    HardwareParameter* parameter = getParameter(id);
    if (!parameter) return;
    // Taken off the list before the delete, so the list does not hold a dead pointer; the signal
    // then carries the id because the object is gone.
    m_parameters.removeOne(parameter);
    delete parameter;
    emit parameterRemoved(id);
    emit dataChanged();
}

void HardwareComponent::clearParameters()
{
    // The member list is emptied first, so code that runs during the deletes sees no dying
    // parameters. No parameterRemoved is emitted, and dataChanged comes even when the list was
    // empty.
    const QList<HardwareParameter*> gone = m_parameters;
    m_parameters.clear();
    qDeleteAll(gone);
    emit dataChanged();
}

QJsonObject HardwareComponent::toJson() const
{
    QJsonArray parameters;
    // The array keeps the list order; the order field is stored as a number and sorts nothing
    // here.
    for (const HardwareParameter* parameter : m_parameters) parameters.append(parameter->toJson());
    QJsonObject json;
    json.insert("id", m_id);
    json.insert("name", m_name);
    json.insert("order", m_order);
    json.insert("parameters", parameters);
    return json;
}

HardwareComponent* HardwareComponent::fromJson(const QJsonObject& json, QObject* parent)
{
    auto* component = new HardwareComponent(parent);
    const QString id = hwjson::text(json, "id");
    // A missing or empty id keeps the one made by the constructor.
    if (!id.isEmpty()) component->m_id = id;
    component->m_name = hwjson::text(json, "name");
    component->m_order = hwjson::integer(json, "order");
    for (const QJsonValue& element : json.value("parameters").toArray())
        component->m_parameters.append(HardwareParameter::fromJson(hwjson::objectOf(element), component));
    return component;
}
