#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class HardwareParameter;

// A named group of parameters of a hardware configuration (the motor, the
// inverter...). Owns its parameters as Qt children.
class HardwareComponent : public QObject {
    Q_OBJECT
public:
    explicit HardwareComponent(QObject* parent = nullptr);

    QString id() const { return m_id; }
    QString name() const { return m_name; }
    int order() const { return m_order; }
    void setId(const QString& id);
    void setName(const QString& name);
    void setOrder(int order);

    QList<HardwareParameter*> parameters() const { return m_parameters; }
    int parameterCount() const { return m_parameters.size(); }
    HardwareParameter* getParameter(const QString& id) const;
    HardwareParameter* getParameterByName(const QString& name) const;
    HardwareParameter* getParameterByPhysicalName(const QString& physicalName) const;
    QList<HardwareParameter*> getDynamicParameters() const;
    QList<HardwareParameter*> getFixedParameters() const;

    // Takes ownership; the same object twice or null: nothing.
    void addParameter(HardwareParameter* parameter);
    // Deletes the first parameter with that id.
    void removeParameter(const QString& id);
    void clearParameters();

    QJsonObject toJson() const;
    static HardwareComponent* fromJson(const QJsonObject& json, QObject* parent = nullptr);

signals:
    void parameterAdded(HardwareParameter* parameter);
    void parameterRemoved(const QString& id);
    void dataChanged();

private:
    QString m_id;
    QString m_name;
    int m_order = 0;
    QList<HardwareParameter*> m_parameters;
};
