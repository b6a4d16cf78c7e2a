#pragma once

#include "data/DataProject.h"
#include "foundation/UserFile.h"
#include "project/AcquisitionMode.h"
#include "project/ProjectRecords.h"
#include "xcp/ElfFileReference.h"
#include "xcpcore/xcp_master.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class GlobalVariableManager;
class HardwareConfig;
class IAcquisitionConfigManager;
class IDataAnalysisConfigManager;
class XcpDataManager;
class XcpMasterWrapper;

// The record behind a project's DAQ user pointer. The session's receive
// callback reads the project name through that pointer: it stays first.
struct DaqUserData {
    QString projectName;
    void* owner = nullptr; // kept for the caller, never read
};

// One measurement project: its folder, variables and their ELF files, watch
// and write settings, acquisition and data-analysis configurations, data and
// folders, trigger configurations and hardware-configuration link. Every
// change is written at once to the project file (folder/name.project); a
// failed write is reported by saveFailed and retried with the next change.
//
// The project file is the program's own document: the project keeps the
// stamp of the file as it read or last wrote it, and never writes over a
// file changed, replaced or removed on disk since (nor recreates a folder
// that went away); a link stays a link. Only what changed is written, and
// the file as it was before the first write of a load is kept as a
// time-stamped backup.
//
// The project also owns the C variable list that libxcpcore measures. The
// library reads that list and writes into its items on its own thread until a
// stop has taken effect, so a list the library may still use is never changed
// or freed: changes go to a copy, and the old list is freed once the library
// has let go of it.
//
// The project is what its data sets and their registry know of it
// (IDataProject): its folder, its data nodes and its hardware link.
class Project : public QObject, public IDataProject {
    Q_OBJECT
public:
    static constexpr int MAX_VARIABLES = XCP_MASTER_VAR_LIST_SLOTS;

    Project(const QString& name, QObject* parent = nullptr);
    ~Project() override;

    // ---- name, folder, file ------------------------------------------------
    QString name() const { return m_name; }
    QString projectDir() const override;
    void setProjectDir(const QString& dir);
    bool createProjectDirectory();
    QString projectFilePath() const;
    // Where the file of a project of that name in that folder lives: the one
    // rule the project's writer and the workspace's project list both use.
    static QString projectFilePathIn(const QString& folder, const QString& name);
    // The absolute folder a project of that name takes for the folder given
    // (relative to the working folder; empty: its default "projects/<name>").
    static QString folderFor(const QString& dir, const QString& name);
    // The file of a project of that name for the folder given (as folderFor).
    static QString fileFor(const QString& dir, const QString& name);
    // True when the project was to be read from a file that does not exist:
    // it is reported and never replaced by an empty file.
    bool isFileMissing() const { return m_fileMissing; }
    // The project file as this object last read or wrote it.
    userfile::Stamp fileStamp() const { return m_fileStamp; }
    // The last write of the project file: refused (changed or gone on
    // disk), failed with its reason, or done.
    const userfile::Result& lastWrite() const { return m_lastWrite; }
    // Why no change of this project can be saved (its file is damaged, or
    // was not there to load); empty when changes can be saved.
    QString unsavableReason() const;
    // Writes nothing more: the object is about to be replaced by what the
    // file on disk holds, and its own changes are given up.
    void giveUpUnsavedChanges() { m_changesGivenUp = true; }

    // ---- owned managers (never null) -----------------------------------------
    // The registry of the project's data sets; created with the project,
    // deleted with it after its last save.
    XcpDataManager* dataManager() const override { return m_dataManager; }
    IAcquisitionConfigManager* acquisitionConfigManager() const { return m_acquisitionConfigManager; }
    IDataAnalysisConfigManager* dataAnalysisConfigManager() const { return m_dataAnalysisConfigManager; }

    // ---- hardware configuration link -------------------------------------------
    HardwareConfigReference hardwareConfigRef() const override { return m_hardwareConfigRef; }
    bool hasHardwareConfig() const { return !m_hardwareConfigRef.configId.isEmpty(); }
    HardwareConfig* hardwareConfig() const;
    // When the linked configuration was last changed; invalid without a link
    // or when the configuration cannot be found.
    QDateTime hardwareConfigUpdatedAt() const override;
    void setHardwareConfigRef(const HardwareConfigReference& ref);

    QList<VariableBinding> variableBindings() const { return m_variableBindings; }
    QMap<QString, QString> elfPathMappings() const { return m_elfPathMappings; }
    QList<TElfFileReference> elfFileReferences() const { return m_elfFileReferences; }
    // Lower-case hexadecimal MD5 of the whole file; a null text when it cannot be read.
    static QString calculateElfChecksum(const QString& path);

    // ---- persistence ------------------------------------------------------------
    QJsonObject saveToJson() const;
    void loadFromJson(const QJsonObject& json);
    // Saves the data sets and writes the project file crash-safely; false
    // (with lastError and saveFailed) when something was not written.
    bool saveAllData();
    // Reads the project file and the data sets, once per object. False when
    // the file exists but can be neither read nor restored from its backup,
    // or when no file is there although this object never wrote one: the
    // project then refuses to save over it or in its place.
    bool loadAllData();
    void markModified();
    bool isModified() const { return m_modified; }
    bool isDataLoaded() const { return m_dataLoaded; }
    QString lastError() const { return m_lastError; }
    // What the load found wrong with the project file and did about it (put
    // its backup in its place, or left it as it is), for the user; empty when
    // the file was sound. Handed out once.
    QString takeLoadNotice();
    void copyPropertiesFromOtherProject(Project* other);

    // ---- content ------------------------------------------------------------------
    QList<QVariantMap> variables() const { return m_variables; }
    QList<QVariantMap> watchVariables() const { return m_watchVariables; }
    QList<QVariantMap> watchConfigs() const { return m_watchConfigs; }
    QList<QVariantMap> writeVariableGroups() const { return m_writeVariableGroups; }
    QList<QVariant> multiVarConfig() const { return m_multiVarConfig; }
    QList<SourceDataInfo> sourceDataList() const { return m_sourceDataList; }
    QList<QVariantMap> dataNodes() const override { return m_dataNodes; }
    QList<QVariantMap> dataFolders() const { return m_dataFolders; }
    QList<QVariantMap> externalDataEntries() const { return m_externalDataEntries; }
    QList<QVariantMap> externalDataFolders() const { return m_externalDataFolders; }

    void setVariables(const QList<QVariantMap>& variables);
    void setWatchVariables(const QList<QVariantMap>& variables);
    void setWatchConfigs(const QList<QVariantMap>& configs);
    void setWriteVariableGroups(const QList<QVariantMap>& groups);
    void setMultiVarConfig(const QList<QVariant>& config);

    // False for a duplicate key, and when the project already holds
    // MAX_VARIABLES variables (the C list has no slot for another).
    bool addVariable(const QVariantMap& variable);
    bool removeVariable(const QString& path);
    void addSourceData(const SourceDataInfo& info);
    void addDataNode(const QString& id, const QString& name, const QString& fileName) override;
    bool removeDataNode(const QString& id) override;
    void setDataNodeFolder(const QString& nodeId, const QString& folderId);
    QString addDataFolder(const QString& name);
    bool renameDataFolder(const QString& folderId, const QString& newName);
    bool removeDataFolder(const QString& folderId);
    void addExternalDataEntry(const QString& handleId, const QString& filePath, const QString& folderId);
    bool removeExternalDataEntry(const QString& handleId);
    void setExternalDataFolder(const QString& handleId, const QString& folderId);
    void updateExternalDataHandle(const QString& oldHandleId, const QString& newHandleId);
    QString addExternalDataFolder(const QString& name);
    bool renameExternalDataFolder(const QString& folderId, const QString& newName);
    bool removeExternalDataFolder(const QString& folderId);
    void addElfFileReference(const TElfFileReference& ref);

    // ---- acquisition set-up -------------------------------------------------------
    AcquisitionMode currentAcquisitionMode() const;
    _TXcpVarList* xcpVarList() const { return m_varList; }
    bool isRunning() const { return m_running; }
    int xcpState() const { return m_xcpState; }
    void setXcpState(int state);
    void initVariables(const QList<QVariantMap>& variables);
    void updateVarList();
    void updateVarListFromScopeConfig();
    void updateVarListFromRecorderConfig();
    void updateVarListFromAcquisitionConfig();
    void updateVarListFromManager();
    // The keys of the variables a DAQ set-up measures when they resolve: the
    // active Scope configuration's, else the project's own.
    QStringList daqVariableKeys() const;
    // What would refuse a DAQ set-up of this project now, decided without
    // touching the list or the link.
    DaqStartRefusal daqSetUpRefusal(const XcpMasterWrapper* session) const;
    bool daqInit(XcpMasterWrapper* session, void* owner);
    bool daqStop(XcpMasterWrapper* session);
    // Whether libxcpcore may still read the list last handed to it (a DAQ set
    // up, running, or stopped but not yet reported stopped by the session).
    bool isVarListHeldByLibrary() const;

    // ---- address refresh --------------------------------------------------------------
    void refreshAllVariableAddresses(GlobalVariableManager& globalVarManager);
    bool updateVariableAddress(const QString& path, const QString& address);

public slots:
    QJsonArray triggerConfigs() const { return m_triggerConfigs; }
    void setTriggerConfigs(const QJsonArray& configs);
    void addTriggerConfig(const QJsonObject& config);
    void removeTriggerConfig(const QString& id);
    QJsonArray triggerGroups() const { return m_triggerGroups; }
    void setTriggerGroups(const QJsonArray& groups);

signals:
    void xcpStateChanged(int state);
    void daqStatusChanged(bool running);
    void elfFileNotFound(QString fileName, QString path);
    void variableAddressesResolved(int updated, int notFound);
    void acquisitionModeChanged(AcquisitionMode from, AcquisitionMode to);
    void dataNodesChanged(const QString& projectName);
    // A change or a save was not written to the project file (lastError
    // says why, lastWrite what the disk answered).
    void saveFailed(const QString& projectName, const QString& filePath);
    // A save went through after failed ones.
    void saveRecovered(const QString& projectName);

private:
    void recordChange();
    bool saveDataSets();
    bool writeProjectFile();
    QString writeFailureText() const;
    QJsonArray elfReferencesForFile() const;
    QString elfFileNameOf(const QVariantMap& variable) const;
    QString fallbackElfFileName() const;
    QVariantMap* findItem(QList<QVariantMap>& list, const char* key, const QString& value);
    QString addFolder(QList<QVariantMap>& folders, const QString& name, const char* logFormat);
    bool renameFolder(QList<QVariantMap>& folders, const QString& folderId, const QString& newName,
                      const char* logFormat);
    bool removeFolder(QList<QVariantMap>& folders, QList<QVariantMap>& members, const QString& folderId);

    // The C list: the current block, copied first when the library may use it.
    _TXcpVarList* writableVarList();
    void clearVarList();
    void appendItem(const QString& key, quint32 address, quint16 size);
    void buildFromConfiguration(AcquisitionMode mode);
    bool hasActiveScopeConfiguration() const;
    void updateVarListForDaq();
    bool libraryMayUseList() const;
    void watchSession(XcpMasterWrapper* session);
    void onSessionStateChanged(int state);
    void onDaqSetupFailed(const QString& project);
    void releaseRetiredLists();
    void letGoOfLibraryOnDestruction();

    QString m_name;
    mutable QString m_projectDir;
    HardwareConfigReference m_hardwareConfigRef;
    mutable QPointer<HardwareConfig> m_hardwareConfig;
    mutable bool m_ownsHardwareConfig = false;
    QList<VariableBinding> m_variableBindings;
    QList<QVariantMap> m_variables;
    QList<QVariantMap> m_watchVariables;
    QList<QVariantMap> m_watchConfigs;
    QList<QVariantMap> m_writeVariableGroups;
    QList<TElfFileReference> m_elfFileReferences;
    QMap<QString, QString> m_elfPathMappings;
    bool m_running = false;
    bool m_initialized = false;
    bool m_modified = false;
    int m_xcpState = 0;
    void* m_daqHandle = nullptr;
    DaqUserData* m_daqUserData = nullptr;
    _TXcpDaqConfig m_daqConfig{};
    _TXcpVarList* m_varList = nullptr;
    XcpDataManager* m_dataManager = nullptr;
    bool m_dataLoaded = false;
    IAcquisitionConfigManager* m_acquisitionConfigManager = nullptr;
    IDataAnalysisConfigManager* m_dataAnalysisConfigManager = nullptr;
    QList<QVariantMap> m_dataNodes;
    QList<SourceDataInfo> m_sourceDataList;
    QList<QVariantMap> m_externalDataEntries;
    QList<QVariantMap> m_dataFolders;
    QList<QVariantMap> m_externalDataFolders;
    QJsonArray m_triggerConfigs;
    QJsonArray m_triggerGroups;
    QList<QVariant> m_multiVarConfig;

    // Saving.
    bool m_saving = false;
    bool m_fileUnreadable = false; // the file on disk is damaged: never write over it
    bool m_fileMissing = false;    // the file to load was not there: never put an empty one in its place
    bool m_fileWritten = false;    // this object has written its file at least once
    bool m_backedUpThisLoad = false; // the file as read was kept as a time-stamped backup
    bool m_saveFailing = false;    // the last save did not go through
    bool m_changesGivenUp = false; // replaced by the file's content: never written again
    userfile::Stamp m_fileStamp;   // the file as read or last written here
    userfile::Result m_lastWrite;
    QString m_lastError;
    QString m_loadNotice;

    // What libxcpcore holds of the C list.
    QPointer<XcpMasterWrapper> m_session;
    _TXcpVarList* m_libraryList = nullptr; // the block last handed to a DAQ set-up
    QList<_TXcpVarList*> m_retiredLists;   // replaced while the library might still read them
    bool m_libraryBusy = false;            // set-up, running, or stop not yet reported
    bool m_setupInFlight = false;          // set-up queued, DAQ not yet reported running
    bool m_stopBeforeRunning = false;      // a stop found only a queued set-up
    QElapsedTimer m_setupClock;
};
