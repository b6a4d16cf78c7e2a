/*
 * Keeps named groups of variables, each with the values to write for them, and turns the groups
 * into variant maps and back. The manager holds the groups in one list and finds them by name on
 * each call. Beside the list it keeps an index from a variable to the names of the groups listing
 * it, and adding, removing, renaming, deleting and loading must keep the two in step. A change
 * that is refused logs a warning, returns false and leaves the data as it was; an accepted one
 * emits its signal after the data is updated.
 */
#include "watch/WriteVariableGroup.h"

#include <QDebug>
#include <QLocale>

namespace {

// The stored names of the forms; a value stored without one is physical.
const char* formKey(IqForm form)
{
    switch (form) {
    case IqForm::Physical: return "physical";
    case IqForm::PerUnit: return "perUnit";
    case IqForm::Raw: return "raw";
    }
    return "physical";
}

IqForm formOfKey(const QString& key)
{
    if (key == QLatin1String("perUnit")) return IqForm::PerUnit;
    if (key == QLatin1String("raw")) return IqForm::Raw;
    // An empty or unknown key ends here too, so a value with no stored form reads as physical.
    return IqForm::Physical;
}

// A stored value's text: a string as it is; a number (an older project kept
// doubles) in the shortest text that reads back as it.
QString storedText(const QVariant& value)
{
    if (value.type() == QVariant::String) return value.toString().trimmed();
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok) return value.toString().trimmed();
    // A stored double 0.1 becomes "0.1", not a 17-digit expansion of it.
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

} // namespace

QString iqFormName(IqForm form)
{
    switch (form) {
    case IqForm::Physical: return QStringLiteral("物理值");
    case IqForm::PerUnit: return QStringLiteral("浮点值");
    case IqForm::Raw: return QStringLiteral("原始值");
    }
    return QString();
}

QString GroupValue::shown(bool fixedPoint) const
{
    // The form is named only for a fixed-point variable: "1.5" in physical form shows as 1.5（物理值）.
    // The two-argument arg() fills both places in one pass, so a % inside the text is not taken
    // for a marker.
    return fixedPoint ? QStringLiteral("%1（%2）").arg(text, iqFormName(form)) : text;
}

QVariantMap WriteVariableGroup::toVariantMap() const
{
    // Two maps with the same keys: the texts in one, the forms that differ from physical in the
    // other.
    QVariantMap values;
    QVariantMap forms;
    for (auto it = writeValues.constBegin(); it != writeValues.constEnd(); ++it) {
        values.insert(it.key(), it.value().text);
        if (it.value().form != IqForm::Physical) forms.insert(it.key(), QString::fromLatin1(formKey(it.value().form)));
    }
    QVariantMap map{{"name", name}, {"description", description}, {"variables", variables}, {"enabled", enabled},
                    {"writeValues", values}};
    // A group with physical values only is stored without this key; fromVariantMap then finds an
    // empty map and reads each form as physical.
    if (!forms.isEmpty()) map.insert("writeForms", forms);
    return map;
}

WriteVariableGroup WriteVariableGroup::fromVariantMap(const QVariantMap& map)
{
    WriteVariableGroup group;
    group.name = map.value("name").toString();
    group.description = map.value("description").toString();
    group.variables = map.value("variables").toStringList();
    // A map without this key gives a disabled group.
    group.enabled = map.value("enabled", false).toBool();
    const QVariantMap values = map.value("writeValues").toMap();
    const QVariantMap forms = map.value("writeForms").toMap();
    // Driven by the values, so a form stored without a value is dropped. A value without a form
    // looks up an invalid variant, whose empty string formOfKey turns into physical.
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        group.writeValues.insert(it.key(), GroupValue::of(storedText(it.value()), formOfKey(forms.value(it.key()).toString())));
    return group;
}

WriteVariableGroupManager::WriteVariableGroupManager(QObject* parent) : QObject(parent) {}

WriteVariableGroupManager::~WriteVariableGroupManager() = default;

// Linear search by exact, case-sensitive name; -1 when none matches. The position holds only until
// the list changes, as deleting a group moves the later ones down.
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
    // A variable left in no group loses its key, so the index holds no empty lists.
    if (it->isEmpty()) m_variableIndex.erase(it);
}

bool WriteVariableGroupManager::createGroup(const QString& name, const QString& description)
{
    // The name is the key for every later call, so a second group of the same name is refused.
    if (hasGroup(name)) {
        qWarning() << "[WriteVariableGroupManager] Group already exists:" << name;
        return false;
    }
    WriteVariableGroup group;
    group.name = name;
    group.description = description;
    // The new group lists no variables yet, so the index needs no entry for it.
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
    // Keeping the name is allowed and changes the description only; without the first test the
    // group would collide with itself.
    if (newName != oldName && hasGroup(newName)) {
        qWarning() << "[WriteVariableGroupManager] Group name already exists:" << newName;
        return false;
    }
    m_groups[index].name = newName;
    m_groups[index].description = description;
    if (newName != oldName) {
        // The index refers to groups by name, so a rename has to reach each list that holds the
        // old one. The name is replaced in place, which keeps the order: renaming A to C turns [A,
        // B] into [C, B].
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
    // Must come before removeAt: the variables to take out of the index are read from the group
    // itself.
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
    // A new member starts with the text "0", so it has a value to write before the user sets one.
    group.writeValues.insert(varName, GroupValue::of(QStringLiteral("0")));
    // operator[] makes an empty list for a variable that was in no group before.
    m_variableIndex[varName].append(groupName);
    emit variableAdded(groupName, varName);
    qInfo() << "[WriteVariableGroupManager] Variable added:" << varName << "to" << groupName;
    return true;
}

// Shared check of the calls that change an existing member: the group must exist and list the
// variable, otherwise a warning is logged and null returned. The pointer leads into m_groups, so
// use it at once and don't keep it past a change of that list.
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
    // The membership, the value and the index entry go together; a value left behind would still
    // be saved by toVariantMap.
    group->variables.removeAll(varName);
    group->writeValues.remove(varName);
    unindex(varName, groupName);
    emit variableRemoved(groupName, varName);
    qInfo() << "[WriteVariableGroupManager] Variable removed:" << varName << "from" << groupName;
    return true;
}

bool WriteVariableGroupManager::updateGroupVariableValue(const QString& groupName, const QString& varName,
                                                         const GroupValue& value)
{
    WriteVariableGroup* group = groupHolding(groupName, varName);
    if (!group) return false;
    // Also creates the entry when a loaded group lists the variable without a value. The text is
    // stored as given, without a check, and the signal is emitted even if the value is the same as
    // before.
    group->writeValues[varName] = value;
    emit variableValueChanged(groupName, varName, value);
    qDebug() << "[WriteVariableGroupManager] Variable value updated:" << varName << "in" << groupName << "to" << value.text;
    return true;
}

// Returns a copy, so changing it does not alter the manager's group. An unknown name gives a
// default group, without a warning.
WriteVariableGroup WriteVariableGroupManager::getGroup(const QString& name) const
{
    const int index = indexOf(name);
    return index >= 0 ? m_groups.at(index) : WriteVariableGroup();
}

QStringList WriteVariableGroupManager::getGroupVariables(const QString& name) const
{
    const int index = indexOf(name);
    // An empty list means either an unknown name or a group without variables.
    return index >= 0 ? m_groups.at(index).variables : QStringList();
}

// Saves the groups in list order. The index is not part of the result, since loadConfig derives it
// again.
QList<QVariantMap> WriteVariableGroupManager::saveConfig() const
{
    QList<QVariantMap> config;
    for (const WriteVariableGroup& group : m_groups) config.append(group.toVariantMap());
    return config;
}

// Replaces all groups instead of merging, and emits none of the group signals, so views have to be
// refreshed by the caller.
void WriteVariableGroupManager::loadConfig(const QList<QVariantMap>& config)
{
    m_groups.clear();
    m_variableIndex.clear();
    for (const QVariantMap& map : config) {
        const WriteVariableGroup group = WriteVariableGroup::fromVariantMap(map);
        m_groups.append(group);
        // Rebuilds the index from the members: groups A [x, y] and B [x] give x: [A, B] and y:
        // [A].
        for (const QString& var : group.variables) m_variableIndex[var].append(group.name);
    }
    qInfo() << "[WriteVariableGroupManager] Loaded" << m_groups.size() << "groups";
}
