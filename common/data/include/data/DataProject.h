#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class XcpDataManager;

// A project's link to a hardware configuration; all texts empty for no link.
// The project file stores it under "hardwareConfig" in its JSON form.
struct HardwareConfigReference {
    QString configId;
    QString configName;
    QString configPath;

    QJsonObject toJson() const;
    static HardwareConfigReference fromJson(const QJsonObject& json);
};

// What the data sets and their registry need of the project that owns them.
// The workspace and project model implements it; the data library depends on
// nothing else of it.
class IDataProject {
public:
    virtual ~IDataProject() = default;

    // The project's folder, absolute and cleaned; created when missing.
    virtual QString projectDir() const = 0;
    // One map per recorded data set, in the project's order; "id" and
    // "fileName" (inside the project's data folder) are read as text.
    virtual QList<QVariantMap> dataNodes() const = 0;
    virtual HardwareConfigReference hardwareConfigRef() const = 0;
    // Last-modified time of the referenced hardware configuration; invalid when
    // the project has none or it cannot be found.
    virtual QDateTime hardwareConfigUpdatedAt() const = 0;
    // The project's registry of data sets; never null.
    virtual XcpDataManager* dataManager() const = 0;
    // Adds the data node {id, name, fileName} (the file inside the project's
    // data folder), or updates the node with that id, and saves the project.
    virtual void addDataNode(const QString& id, const QString& name, const QString& fileName) = 0;
    // Removes the data node with that id and saves the project; false for an
    // unknown id.
    virtual bool removeDataNode(const QString& id) = 0;
};

// What a data set or a registry keeps of its project. A project may go
// before them (deleted, or closed with its workspace): a project that is a
// QObject is then seen as gone (null), never used after it was freed.
class DataProjectRef {
public:
    DataProjectRef(IDataProject* project = nullptr)
        : m_project(project), m_guard(dynamic_cast<QObject*>(project)), m_guarded(m_guard != nullptr)
    {
    }
    IDataProject* get() const { return m_guarded && !m_guard ? nullptr : m_project; }
    operator IDataProject*() const { return get(); }
    IDataProject* operator->() const { return get(); }

private:
    IDataProject* m_project = nullptr;
    QPointer<QObject> m_guard;
    bool m_guarded = false;
};
