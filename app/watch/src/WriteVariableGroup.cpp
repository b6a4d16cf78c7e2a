#include "watch/WriteVariableGroup.h"

#include <QDebug>

QVariantMap WriteVariableGroup::toVariantMap() const
{
    QVariantMap values;
    for (auto it = writeValues.constBegin(); it != writeValues.constEnd(); ++it) values.insert(it.key(), it.value());
    return {{"name", name}, {"description", description}, {"variables", variables}, {"enabled", enabled},
            {"writeValues", values}};
}

WriteVariableGroup WriteVariableGroup::fromVariantMap(const QVariantMap& map)
{
    WriteVariableGroup group;
    group.name = map.value("name").toString();
    group.description = map.value("description").toString();
    group.variables = map.value("variables").toStringList();
    group.enabled = map.value("enabled", false).toBool();
    const QVariantMap values = map.value("writeValues").toMap();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) group.writeValues.insert(it.key(), it.value().toDouble());
    return group;
}

WriteVariableGroupManager::WriteVariableGroupManager(QObject* parent) : QObject(parent) {}

WriteVariableGroupManager::~WriteVariableGroupManager() = default;

int WriteVariableGroupManager::indexOf(const QString& name) const
{
    for (int i = 0; i < m_groups.size(); ++i)
        if (m_groups.at(i).name == name) return i;
    return -1;
}

void WriteVariableGroupManager::unindex(const QString& varName, const QString& groupName)
{
    auto it = m_variableIndex.find(varName);
    if (it == m_variableIndex.end()) return;
    it->removeAll(groupName);
    if (it->isEmpty()) m_variableIndex.erase(it);
}

bool WriteVariableGroupManager::createGroup(const QString& name, const QString& description)
{
    if (hasGroup(name)) {
        qWarning() << "[WriteVariableGroupManager] Group already exists:" << name;
        return false;
    }
    WriteVariableGroup group;
    group.name = name;
    group.description = description;
    m_groups.append(group);
    emit groupCreated(name);
    qInfo() << "[WriteVariableGroupManager] Group created:" << name;
    return true;
}

bool WriteVariableGroupManager::editGroup(const QString& oldName, const QString& newName, const QString& description)
{
    const int index = indexOf(oldName);
    if (index < 0) {
        qWarning() << "[WriteVariableGroupManager] Group not found:" << oldName;
        return false;
    }
    if (newName != oldName && hasGroup(newName)) {
        qWarning() << "[WriteVariableGroupManager] Group name already exists:" << newName;
        return false;
    }
    m_groups[index].name = newName;
    m_groups[index].description = description;
    if (newName != oldName) {
        for (auto it = m_variableIndex.begin(); it != m_variableIndex.end(); ++it) {
            const int at = it->indexOf(oldName);
            if (at >= 0) (*it)[at] = newName;
        }
    }
    emit groupEdited(oldName, newName);
    qInfo() << "[WriteVariableGroupManager] Group edited:" << oldName << "->" << newName;
    return true;
}

bool WriteVariableGroupManager::deleteGroup(const QString& name)
{
    const int index = indexOf(name);
    if (index < 0) {
        qWarning() << "[WriteVariableGroupManager] Group not found:" << name;
        return false;
    }
    for (const QString& var : m_groups.at(index).variables) unindex(var, name);
    m_groups.removeAt(index);
    emit groupDeleted(name);
    qInfo() << "[WriteVariableGroupManager] Group deleted:" << name;
    return true;
}

bool WriteVariableGroupManager::addVariable(const QString& groupName, const QString& varName)
{
    const int index = indexOf(groupName);
    if (index < 0) {
        qWarning() << "[WriteVariableGroupManager] Group not found:" << groupName;
        return false;
    }
    WriteVariableGroup& group = m_groups[index];
    if (group.variables.contains(varName)) {
        qWarning() << "[WriteVariableGroupManager] Variable already in group:" << varName << "in" << groupName;
        return false;
    }
    group.variables.append(varName);
    group.writeValues.insert(varName, 0.0);
    m_variableIndex[varName].append(groupName);
    emit variableAdded(groupName, varName);
    qInfo() << "[WriteVariableGroupManager] Variable added:" << varName << "to" << groupName;
    return true;
}

WriteVariableGroup* WriteVariableGroupManager::groupHolding(const QString& groupName, const QString& varName)
{
    const int index = indexOf(groupName);
    if (index < 0) {
        qWarning() << "[WriteVariableGroupManager] Group not found:" << groupName;
        return nullptr;
    }
    if (!m_groups.at(index).variables.contains(varName)) {
        qWarning() << "[WriteVariableGroupManager] Variable not in group:" << varName << "in" << groupName;
        return nullptr;
    }
    return &m_groups[index];
}

bool WriteVariableGroupManager::removeVariable(const QString& groupName, const QString& varName)
{
    WriteVariableGroup* group = groupHolding(groupName, varName);
    if (!group) return false;
    group->variables.removeAll(varName);
    group->writeValues.remove(varName);
    unindex(varName, groupName);
    emit variableRemoved(groupName, varName);
    qInfo() << "[WriteVariableGroupManager] Variable removed:" << varName << "from" << groupName;
    return true;
}

bool WriteVariableGroupManager::updateGroupVariableValue(const QString& groupName, const QString& varName, double value)
{
    WriteVariableGroup* group = groupHolding(groupName, varName);
    if (!group) return false;
    group->writeValues[varName] = value;
    emit variableValueChanged(groupName, varName, value);
    qDebug() << "[WriteVariableGroupManager] Variable value updated:" << varName << "in" << groupName << "to" << value;
    return true;
}

WriteVariableGroup WriteVariableGroupManager::getGroup(const QString& name) const
{
    const int index = indexOf(name);
    return index >= 0 ? m_groups.at(index) : WriteVariableGroup();
}

QStringList WriteVariableGroupManager::getGroupVariables(const QString& name) const
{
    const int index = indexOf(name);
    return index >= 0 ? m_groups.at(index).variables : QStringList();
}

QList<QVariantMap> WriteVariableGroupManager::saveConfig() const
{
    QList<QVariantMap> config;
    for (const WriteVariableGroup& group : m_groups) config.append(group.toVariantMap());
    return config;
}

void WriteVariableGroupManager::loadConfig(const QList<QVariantMap>& config)
{
    m_groups.clear();
    m_variableIndex.clear();
    for (const QVariantMap& map : config) {
        const WriteVariableGroup group = WriteVariableGroup::fromVariantMap(map);
        m_groups.append(group);
        for (const QString& var : group.variables) m_variableIndex[var].append(group.name);
    }
    qInfo() << "[WriteVariableGroupManager] Loaded" << m_groups.size() << "groups";
}
