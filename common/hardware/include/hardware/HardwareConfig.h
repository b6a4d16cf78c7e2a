#pragma once

#include "foundation/UserFile.h"
#include "hardware/HardwareTypes.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class HardwareComponent;
class HardwareParameter;
class KeyVariableGroup;

// One hardware configuration: the equipment a firmware project drives, as an
// ordered list of components with parameters, plus key-variable groups. It is
// stored as one ".hwcfg" JSON file; it owns its components and groups.
class HardwareConfig : public QObject {
    Q_OBJECT
public:
    explicit HardwareConfig(QObject* parent = nullptr);
    ~HardwareConfig() override;

    QString id() const { return m_id; }
    QString name() const { return m_name; }
    HardwareType hardwareType() const { return m_hardwareType; }
    QString description() const { return m_description; }
    QDateTime createdAt() const { return m_createdAt; }
    QDateTime updatedAt() const { return m_updatedAt; }
    QString associatedElf() const { return m_associatedElf; }
    QString associatedA2L() const { return m_associatedA2L; }

    // Each stamps updatedAt and emits dataChanged when the value changes.
    void setId(const QString& id);
    void setName(const QString& name);
    void setHardwareType(HardwareType type);
    void setDescription(const QString& description);
    void setAssociatedElf(const QString& path);
    void setAssociatedA2L(const QString& path);

    QList<HardwareComponent*> components() const { return m_components; }
    int componentCount() const { return m_components.size(); }
    HardwareComponent* getComponent(const QString& id) const;
    HardwareComponent* getComponentByName(const QString& name) const;
    QList<HardwareParameter*> getParametersByComponent(const QString& componentId) const;
    HardwareParameter* getParameterByPhysicalName(const QString& physicalName) const;
    int totalParameterCount() const;
    QList<HardwareParameter*> getDynamicParameters() const;
    void addComponent(HardwareComponent* component);
    void removeComponent(const QString& id);
    void clearComponents();

    QList<KeyVariableGroup*> keyVariableGroups() const { return m_groups; }
    int keyVariableGroupCount() const { return m_groups.size(); }
    KeyVariableGroup* getKeyVariableGroup(const QString& id) const;
    KeyVariableGroup* getKeyVariableGroupByName(const QString& name) const;
    // The group's parent is left as it is: create groups with the configuration as parent.
    void addKeyVariableGroup(KeyVariableGroup* group);
    void removeKeyVariableGroup(const QString& id);
    void clearKeyVariableGroups();
    QList<HardwareParameter*> getParametersFromKeyVariableGroup(const QString& groupId) const;

    QString hardwareTypeString() const { return hardwareTypeToString(m_hardwareType); }
    static HardwareType hardwareTypeFromString(const QString& text) { return hardwareTypeFromText(text); }
    void updateTimestamp();
    // Becomes a copy of `other`: every field, component, parameter and group
    // (ids included). Editors work on such a copy and apply it on save.
    void copyFrom(const HardwareConfig& other);

    QJsonObject toJson() const;
    static HardwareConfig* fromJson(const QJsonObject& json, QObject* parent = nullptr);
    // Writes the file crash-safely with the caller's leave to replace a file
    // there, stamping updatedAt when the content changes; nothing is written
    // when the file already holds it. The disk's answer comes back.
    userfile::Result save(const QString& path, const userfile::Leave& leave);
    // Reads the file (restored from its backup first when damaged) into this
    // object; false, with the object unchanged, when it cannot be read or parsed.
    bool load(const QString& path);

signals:
    void componentAdded(HardwareComponent* component);
    void componentRemoved(const QString& id);
    void dataChanged();

private:
    template <typename T>
    void assign(T& field, const T& value);
    void touch();
    void readFrom(const QJsonObject& json);

    QString m_id;
    QString m_name;
    HardwareType m_hardwareType = HardwareType::Custom;
    QString m_description;
    QDateTime m_createdAt;
    QDateTime m_updatedAt;
    QList<HardwareComponent*> m_components;
    QString m_associatedElf;
    QString m_associatedA2L;
    QList<KeyVariableGroup*> m_groups;
};
