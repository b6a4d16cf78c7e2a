#pragma once

#include "watch/WriteCodec.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// A value of a write group as it was typed: its text, which keeps every
// digit (a 64-bit integer or 0.1234567 is no rounded double), and the form
// a fixed-point variable's value was typed in (the form the watch window's
// value column showed then). The write reads it exactly as a value typed
// into the write column is read.
struct GroupValue {
    QString text;
    IqForm form = IqForm::Physical;

    static GroupValue of(const QString& text, IqForm form = IqForm::Physical) { return {text, form}; }
    bool operator==(const GroupValue& other) const { return text == other.text && form == other.form; }
    bool operator!=(const GroupValue& other) const { return !(*this == other); }
    // The text as shown in the group list and the dialog: a fixed-point
    // variable's value with the form it is written in ("100（原始值）").
    QString shown(bool fixedPoint) const;
};

// The words for a form of a fixed-point value ("物理值", "浮点值", "原始值").
QString iqFormName(IqForm form);

// A named set of variables, each with the value to write to it.
struct WriteVariableGroup {
    QString name;
    QString description;
    QStringList variables;                 // variable ids, in the order they were added
    QMap<QString, GroupValue> writeValues; // value per variable id, as typed
    bool enabled = true;

    QVariantMap toVariantMap() const;
    static WriteVariableGroup fromVariantMap(const QVariantMap& map);
};

// The watch window's write groups with an index from each variable to the
// groups that hold it. GUI thread only.
class WriteVariableGroupManager : public QObject {
    Q_OBJECT
public:
    explicit WriteVariableGroupManager(QObject* parent = nullptr);
    ~WriteVariableGroupManager() override;

    bool createGroup(const QString& name, const QString& description);
    bool editGroup(const QString& oldName, const QString& newName, const QString& description);
    bool deleteGroup(const QString& name);
    bool addVariable(const QString& groupName, const QString& varName);
    bool removeVariable(const QString& groupName, const QString& varName);
    bool updateGroupVariableValue(const QString& groupName, const QString& varName, const GroupValue& value);

    WriteVariableGroup getGroup(const QString& name) const;
    QList<WriteVariableGroup> getAllGroups() const { return m_groups; }
    QStringList getGroupVariables(const QString& name) const;
    QStringList getGroupsForVariable(const QString& varName) const { return m_variableIndex.value(varName); }
    bool hasGroup(const QString& name) const { return indexOf(name) >= 0; }
    int groupCount() const { return m_groups.size(); }

    QList<QVariantMap> saveConfig() const;
    void loadConfig(const QList<QVariantMap>& config);

signals:
    void groupCreated(const QString& name);
    void groupDeleted(const QString& name);
    void groupEdited(const QString& oldName, const QString& newName);
    void variableAdded(const QString& groupName, const QString& varName);
    void variableRemoved(const QString& groupName, const QString& varName);
    void variableValueChanged(const QString& groupName, const QString& varName, const GroupValue& value);

private:
    int indexOf(const QString& name) const;
    // The group when it exists and holds the variable, else null (with the warning).
    WriteVariableGroup* groupHolding(const QString& groupName, const QString& varName);
    void unindex(const QString& varName, const QString& groupName);

    QList<WriteVariableGroup> m_groups;
    QMap<QString, QStringList> m_variableIndex;
};
