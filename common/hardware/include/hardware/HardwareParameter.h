#pragma once

#include "hardware/HardwareTypes.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariant>

// One parameter of a hardware component: a constant with a data type and a
// unit (fixed), or a variable of the target's ELF file (dynamic). Setters
// emit dataChanged only when the value really changes.
class HardwareParameter : public QObject {
    Q_OBJECT
public:
    explicit HardwareParameter(QObject* parent = nullptr);

    QString id() const { return m_id; }
    QString name() const { return m_name; }
    QString physicalName() const { return m_physicalName; }
    HardwareParameterType parameterType() const { return m_parameterType; }
    bool isDynamic() const { return m_parameterType == HardwareParameterType::Dynamic; }
    QString dataType() const { return m_dataType; }
    QVariant value() const { return m_value; }
    QString elfVariable() const { return m_elfVariable; }
    QString associatedElf() const { return m_associatedElf; }
    QString unit() const { return m_unit; }
    int order() const { return m_order; }
    QString description() const { return m_description; }

    void setId(const QString& id);
    void setName(const QString& name);
    void setPhysicalName(const QString& physicalName);
    void setParameterType(HardwareParameterType type);
    void setDataType(const QString& dataType);
    void setValue(const QVariant& value);
    void setElfVariable(const QString& elfVariable);
    void setAssociatedElf(const QString& associatedElf);
    void setUnit(const QString& unit);
    void setOrder(int order);
    void setDescription(const QString& description);

    QJsonObject toJson() const;
    // A new parameter filled from a file object; never null, emits nothing.
    static HardwareParameter* fromJson(const QJsonObject& json, QObject* parent = nullptr);

signals:
    void dataChanged();

private:
    template <typename T>
    void assign(T& field, const T& value);

    QString m_id;
    QString m_name;
    QString m_physicalName;
    HardwareParameterType m_parameterType = HardwareParameterType::Fixed;
    QString m_dataType;
    QVariant m_value;
    QString m_elfVariable;
    QString m_associatedElf;
    QString m_unit;
    int m_order = 0;
    QString m_description;
};
