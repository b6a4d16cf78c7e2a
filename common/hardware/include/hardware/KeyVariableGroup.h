#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

// A named selection of the parameters of one configuration, by their
// physical names. Plain data: no signals, no change detection.
class KeyVariableGroup : public QObject {
    Q_OBJECT
public:
    explicit KeyVariableGroup(QObject* parent = nullptr);

    QString id() const { return m_id; }
    QString name() const { return m_name; }
    QString description() const { return m_description; }
    QStringList parameterRefs() const { return m_parameterRefs; }
    int order() const { return m_order; }
    void setId(const QString& id) { m_id = id; }
    void setName(const QString& name) { m_name = name; }
    void setDescription(const QString& description) { m_description = description; }
    void setParameterRefs(const QStringList& refs) { m_parameterRefs = refs; }
    void setOrder(int order) { m_order = order; }

    void addParameterRef(const QString& ref);
    void removeParameterRef(const QString& ref);
    bool hasParameterRef(const QString& ref) const { return m_parameterRefs.contains(ref); }

    QJsonObject toJson() const;
    // An absent or empty id stays empty: a group's id is never invented on reading.
    static KeyVariableGroup* fromJson(const QJsonObject& json, QObject* parent = nullptr);

private:
    QString m_id;
    QString m_name;
    QString m_description;
    QStringList m_parameterRefs;
    int m_order = 0;
};
