#pragma once

#include "data/XcpData.h"

#include <QList>
#include <QMap>
#include <QObject>

// The registry of one project's data sets, keyed by id. It owns the data sets
// it holds and deletes them when they leave it (removeData, loadAllData) and
// in its destructor.
class XcpDataManager : public QObject {
    Q_OBJECT
public:
    explicit XcpDataManager(IDataProject* project = nullptr, QObject* parent = nullptr);
    ~XcpDataManager() override;

    IDataProject* project() const { return m_project.get(); }
    XcpData* getData(const QString& id) const { return m_data.value(id, nullptr); }
    QList<XcpData*> getAllData() const { return m_data.values(); }
    QList<XcpData*> getDataByType(XcpDataType type) const;
    // Registers a data set under its id; a data set it replaces is not deleted
    // (its owner is the caller again).
    void addData(XcpData* data);
    // Also forgets an unreadable data set of that id.
    void removeData(const QString& id);

    // A data set the project lists whose file could not be read: it stays
    // listed (shown, marked, removable), never written over.
    struct UnreadableData {
        QString id;
        QString name;
        QString filePath;
        QString reason; // in the user's words
    };

    // Loads the data sets named by the project's data nodes from its "Data"
    // folder; the nodes decide the ids. Those that cannot be read are kept
    // as unreadable, with the reason.
    void loadAllData(bool metadataOnly);
    QList<UnreadableData> unreadableData() const { return m_unreadable.values(); }
    bool isUnreadable(const QString& id) const { return m_unreadable.contains(id); }
    UnreadableData unreadable(const QString& id) const { return m_unreadable.value(id); }
    XcpData* loadDataFromFile(const QString& path, bool metadataOnly);
    void saveAllData();

    // Whether a new data set may not take this name: a registered data set
    // carries it, or a data file of the project's data folder ("<name>.xcpdata",
    // ".mf4", ".csv") or an analysis side file (".json") has it; compared without
    // regard to case, so that the project stays whole on any file system.
    bool isDataNameTaken(const QString& name) const;
    // The base name when it is free, else the first free "<base>_1", "<base>_2", ...
    QString generateUniqueDataName(const QString& baseName) const;

private:
    void deleteAll();

    DataProjectRef m_project;
    QMap<QString, XcpData*> m_data;
    QMap<QString, UnreadableData> m_unreadable;
};
