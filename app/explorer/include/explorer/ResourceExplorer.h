#pragma once

#include "data/XcpData.h"
#include "explorer/NodeType.h"
#include "project/AcquisitionMode.h"
#include "project/SerialDeviceConfig.h"
#include "xcp/GlobalVariableManager.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QStandardItem>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class A2LViewer;
class DraggableTreeView;
class ElfParserWrapper;
class ExplorerDialogs;
class HardwareConfig;
class IAnalysisService;
class WatchWindow;
class Project;
class QAction;
class QLabel;
class QMenu;
class QStandardItemModel;
class SuperVarNode;
class WorkspaceTreeDataProvider;
class XcpData;
struct _TDwarfInfo;
struct _TVarNode;

// The resource explorer: one tree of everything the open workspace holds
// (projects, ELF files with their variables, project variables, and the
// nodes of the other subsystems), its menus, drag and drop and saved state.
// It reports what the user asks of other components only by signals.
//
// Pointers into a parsed ELF file (item role VarNode) and to registered
// variables (role SuperVar) are cleared, and expanded members collapsed to
// their placeholder, before a parse is released; the tree binds them again
// after the file is loaded. A parse is never released while an address
// resolution of this explorer waits for the target.
class ResourceExplorer : public QWidget {
    Q_OBJECT
public:
    static const int VAR_LOAD_BATCH_SIZE = 100;
    // After the name of a data set whose file cannot be read.
    static const char* const UNREADABLE_MARK;
    // A data set node whose file cannot be read (its reason in ItemRole::Unreadable).
    static bool isUnreadableDataSet(const QStandardItem* item);

    explicit ResourceExplorer(QWidget* parent = nullptr);
    ~ResourceExplorer() override;

    // ---- frame ------------------------------------------------------------------
    QStandardItem* projectsRootItem() const { return m_projectsRootItem; }
    QStandardItemModel* model() const { return m_model; }
    DraggableTreeView* treeView() const { return m_treeView; }
    QStandardItem* selectedItem() const;
    QList<QStandardItem*> selectedItems() const;
    QMenu* createStyledMenu();
    bool elfFileExists(const QString& text) const;
    bool elfFileLoaded(const QString& text) const;
    bool findVariableInTree(QStandardItem* item, const QString& text) const;
    bool variableExists(const QString& text) const;
    int countVariablesInTree(QStandardItem* item) const;
    int variableCount() const;
    void onResetVariableList();
    QString lastOpenPath() const { return m_lastOpenPath; }
    // The index of the loaded ELF files' globals, for the neighbours that look symbols up.
    GlobalVariableManager* globalVariableManager() const { return m_globalVarManager; }
    void saveLastOpenPath(const QString& path);

    // ---- tree state ---------------------------------------------------------------
    void saveState();
    void loadState();
    void saveExpandedState();
    void restoreExpandedState();
    void saveExpandedStateRecursive(QStandardItem* item, QStringList& list);
    QString getItemPath(QStandardItem* item) const;
    QStandardItem* findItemByPath(const QString& path) const;

    // ---- ELF files ------------------------------------------------------------------
    void openElfFile(const QString& path);
    // Opens and loads the file; false (the file told refused with its reason,
    // and not listed unless it was before) when it cannot be loaded.
    bool openAndLoadElfFile(const QString& path);
    void closeElfFileForItem(QStandardItem* item);
    void clearElfFiles();
    QStringList getParsedElfFiles() const;
    QStandardItem* findElfFileItem(const QString& path) const;
    void loadVariablesInSavedOrder(QStandardItem* item, const QString& path, _TDwarfInfo* dwarfInfo);
    void addVariableNode(QStandardItem* parent, _TVarNode* node, const QString& elfPath);
    void addVariableChildren(QStandardItem* item, _TVarNode* node);
    void expandVariableItem(QStandardItem* item, _TVarNode* node);
    static bool isComplexType(_TVarNode* node);
    void loadVariablesBatch(QStandardItem* item, const QString& path, _TDwarfInfo* dwarfInfo, int start, int count);
    void resetElfVariables(QStandardItem* item);
    void saveElfFiles();
    void loadElfFiles();

    // ---- ELF freshness, reload, properties ------------------------------------------
    bool checkElfFreshness(const QString& path);
    void updateElfFileReference(const QString& path);
    void reloadElfFileForItem(QStandardItem* item);
    bool checkAndReloadElf(const QString& path);
    void showElfFileProperties(QStandardItem* item);

    // ---- projects ------------------------------------------------------------------------
    void createProject(const QString& name, const QString& path);
    // Why a new project `typedName` in the folder `chosenPath` cannot be
    // made (the name, a project of that name, a folder or file another
    // project holds), in the words of a box; empty when it can. `folder`
    // gets the folder it would be made in.
    QString newProjectRefusal(const QString& typedName, const QString& chosenPath, QString* folder = nullptr) const;
    bool addExistingProject(Project* project);
    // Marks the project's node as holding changes its file does not (drawn
    // in the warning colour, the reason in its tooltip); an empty reason
    // takes the mark off.
    void markProjectUnsaved(const QString& name, const QString& reason);
    // The reason the project's node is marked with; empty when it is not.
    QString projectUnsavedReason(const QString& name) const;
    void setupProjectItem(QStandardItem* item, Project* project);
    void deleteProject(QStandardItem* item);
    void removeProject(QStandardItem* item);
    void clearProjects();
    QStandardItem* findProjectItem(const QString& name) const;
    QStandardItem* findProjectItem(QStandardItem* item) const;
    void setSelectedProject(const QString& name);
    QString selectedProject() const { return m_selectedProjectName; }
    QStringList getProjectList() const;
    void saveProjects();
    void loadProjects();

    // ---- project variables ----------------------------------------------------------------
    QString buildVariablePath(QStandardItem* parent, _TVarNode* child) const;
    QList<_TVarNode*> getVariableNodePath(QStandardItem* item) const;
    void setupVariableNode(QStandardItem* item, const QVariantMap& record, void* node, NodeType type);
    void setupVariableNode(QStandardItem* item, _TVarNode* node, const QString& elfFile, NodeType type,
                           const QString& path);
    void setupVariableNode(QStandardItem* item, _TVarNode* node, const QString& elfFile, NodeType type);
    // The variable record of a node. It carries no pointer: records are stored.
    QVariantMap getVariableDataFromItem(QStandardItem* item) const;
    QStandardItem* selectProjectVariableConfigItem();
    bool addVariableToProject(QStandardItem* item);
    // True when the variable was removed (the user answered Yes).
    bool deleteVariableFromProject(QStandardItem* item);
    QList<QVariantMap> getProjectVariables(const QString& projectName) const;
    _TVarNode* findVarNodeByNameAndFile(const QString& name, const QString& elfFile) const;
    void loadProjectVariables(QStandardItem* projectItem, Project* project, const QList<QVariantMap>& records,
                              bool rebuild);
    void addVariableToTree(const GlobalVariableInfo& info, QStandardItem* parent, int row);
    bool isProjectVariable(const QStandardItem* item) const;
    bool isChildOfProjectVariable(const QStandardItem* item) const;
    bool isDataNode(const QStandardItem* item) const;
    bool isEventNode(const QStandardItem* item) const;
    bool isSerialDevice(const QStandardItem* item) const;
    QStandardItem* findAncestorByType(QStandardItem* item, NodeType type) const;

    // ---- variable menus ------------------------------------------------------------------------
    void deleteVariableGroup(QStandardItem* group);

    // ---- import from ELF files -------------------------------------------------------------------
    void importVariablesFromElf(QStandardItem* item);
    void onFindGlobalVariable(QStandardItem* item);
    void onGlobalVariableSelected(const GlobalVariableInfo& info);
    bool findAndSelectVariable(const QString& elfPath, const QString& name);
    bool findAndSelectVariableRecursive(QStandardItem* item, const QString& name);
    static _TVarNode* findChildVarNode(_TVarNode* parent, const QString& name, int index);
    void refreshExpandedVariableAddresses(_TVarNode* node);
    QList<_TVarNode*> rebuildVarNodePathFromId(const QString& varId, _TVarNode* root) const;

    // ---- properties and address resolution -----------------------------------------------------------
    void showVariableProperties(QStandardItem* item);
    void handleGetVariableAddress(QStandardItem* item, QStandardItem* projectItem);
    void handleResolveAllAddresses(QStandardItem* item);

    // ---- drag and drop ------------------------------------------------------------------------------------
    bool canDragDropBetweenItems(QStandardItem* source, QStandardItem* target) const;
    bool isSameProject(QStandardItem* a, QStandardItem* b) const;
    QStandardItem* getProjectItemForNode(QStandardItem* item) const;
    void handleItemsDragged(const QList<QStandardItem*>& items, QStandardItem* target);
    void handleDataItemsDragged(const QList<QStandardItem*>& items, QStandardItem* target);

    // ---- data nodes -----------------------------------------------------------------------------------------
    // The data subtree of a project mirrors its data-node and data-folder
    // records; only data sets the records list are shown.
    void createDataNodes(const QString& projectName, const QList<XcpData*>& dataList);
    void clearDataNodes(const QString& projectName);
    void addDataNode(const QString& projectName, const QString& dataName, const QString& dataId,
                     const QString& parentDataId);
    QStandardItem* addDataNodeDirect(QStandardItem* parent, const QString& name, const QString& dataId,
                                     XcpDataType type);
    void addAnnotationSegmentNode(const QString& projectName, const QString& segmentName, const QString& segmentId,
                                  const QString& parentDataId);
    void removeDataNode(const QString& projectName, const QString& dataId, const QString& parentDataId);
    void removeAnnotationSegmentNode(const QString& projectName, const QString& segmentId,
                                     const QString& parentDataId);
    QStandardItem* getOrCreateCollectionNode(QStandardItem* projectItem);
    QStandardItem* findDataItemById(QStandardItem* item, const QString& id) const;
    QStandardItem* findDataItemByIdRecursive(QStandardItem* item, const QString& id, bool log) const;
    QStandardItem* findFolderNode(QStandardItem* parent, const QString& folderId) const;
    // Moves a data set or external-data node (with its subtree) into a folder,
    // or back to its root with a null folder. The caller records the move.
    void moveDataNodeToFolder(QStandardItem* item, QStandardItem* folder);
    void onCreateDataFolder(QStandardItem* parent, bool external);
    void setDataFileIcon(QStandardItem* item, const QString& filePath);
    // Data import into a data or external-data folder.
    void onImportData(QStandardItem* item, const QString& folderId);
    void onImportExternalData(QStandardItem* item, const QString& folderId);
    // "导入源数据": data files of another project of the workspace copied in.
    void onImportSourceDataFromDaqProjects(QStandardItem* item);

    // ---- serial devices ---------------------------------------------------------------------------------------
    // Device items hang below "连接设置" with no node kind: role DeviceFlag
    // marks them, DeviceConfig holds the record's bytes, SuperVar the
    // connected flag and ActiveDevice the active flag. At most one is active.
    QStandardItem* targetMachineRootItem() const { return m_targetMachineRootItem; }
    QStandardItem* getActiveDeviceItem() const;
    QString getActiveDeviceName() const;
    QList<QVariantMap> getDeviceList() const;
    QVariantMap getFirstDeviceConfig() const;
    // The active device's map, else the first device's; empty without devices.
    QVariantMap getActiveDeviceConfig() const;
    SerialDeviceConfig getActiveSerialDeviceConfig() const;
    QStandardItem* findSerialDeviceItem(const QString& name) const;
    void updateDeviceItemDisplay(QStandardItem* item, bool active);
    void clearAllDeviceActiveState();
    void setActiveDevice(QStandardItem* item);
    void onActivateSerialDevice(QStandardItem* item);
    void setActiveDeviceByName(const QString& name);
    void onAddSerialDevice();
    void onEditSerialDevice(QStandardItem* item);
    void onRemoveSerialDevice(QStandardItem* item);
    void onConnectSerialDevice(QStandardItem* item);
    void onDisconnectSerialDevice(QStandardItem* item);
    void syncSerialDeviceStates();
    void saveTargetMachineConfigs();
    void storeDeviceChanges();
    void loadTargetMachineConfigs();
    // The name-based group "串口设备" (a top-level item apart from the device items).
    bool serialDeviceExists(const QString& name) const;
    void onAddSerialDevice(const QString& name, const QString& type);
    void onEditSerialDevice(const QString& name, const QString& type);
    void onDeleteSerialDevice(const QString& name);

    // ---- neighbours the main window hands in ----------------------------------------------------
    // The in-process analysis service that external data is opened in (null: no external data),
    // the watch window the "Watch变量" node mirrors (null: the node stays empty), and the
    // dialogs of the other features (null: their menu entries are disabled).
    void setAnalysisService(IAnalysisService* service) { m_analysisService = service; }
    void setWatchWindow(WatchWindow* window) { m_watchWindow = window; }
    void setDialogs(ExplorerDialogs* dialogs) { m_dialogs = dialogs; }
    // Runs once the user confirmed "删除工程" and before the project goes:
    // whoever holds something of it (its DAQ, its unsaved samples) keeps or
    // drops it while the project is still there. False keeps the project.
    void setProjectDeletionCheck(std::function<bool(const QString& name)> check)
    {
        m_projectDeletionCheck = std::move(check);
    }
    // The parts of a project that a running recorder may use.
    enum class RecorderPart { RecorderConfig, TriggerCondition, TriggerGroup };
    // Runs once the user confirmed the deletion of such a part (its id and
    // name) and before it goes: whoever uses it lets go of it first or keeps
    // it, saying why in a box. False keeps the part.
    using PartDeletionCheck =
        std::function<bool(RecorderPart part, const QString& projectName, const QString& id, const QString& name)>;
    void setPartDeletionCheck(PartDeletionCheck check) { m_partDeletionCheck = std::move(check); }
    ExplorerDialogs* dialogs() const { return m_dialogs; }

    // ---- external data and data-analysis configurations ---------------------------------------------
    QStandardItem* getOrCreateExternalDataRootNode(QStandardItem* projectItem);
    void refreshExternalDataNodes(const QString& projectName);
    QStandardItem* getOrCreateDataAnalysisRootNode(QStandardItem* projectItem);
    void refreshDataAnalysisConfigNodes(const QString& projectName);

    // ---- watch variables node ------------------------------------------------------------------------
    void updateWatchVariablesNode(QStandardItem* projectItem);
    void handleWatchVariableGetAddress(QStandardItem* item);
    // Writes the watch list as CSV (header "变量名,地址,类型", UTF-8, fields quoted
    // where needed); false with the reason when the file was not written whole.
    static QByteArray watchListCsv(const QList<QVariantMap>& entries);

    // ---- hardware configurations, the project's link, triggers -------------------------------------------
    void refreshHardwareConfigItem(QStandardItem* item);
    void updateProjectHardwareConfigDisplay(const QString& configId, const QString& newName);
    void editTriggerCondition(QStandardItem* item, Project* project);
    void editTriggerGroup(QStandardItem* item, Project* project);
    void removeTriggerGroupFromProject(Project* project, const QString& id);

    // ---- A2L files (for the running program only) -------------------------------------------
    void addA2LFile(const QString& path);
    QStandardItem* findA2LFileItem(const QString& path) const;
    QList<QStandardItem*> a2lFileItems() const;
    // The key of the tree's first loaded A2L file; empty when none is loaded.
    QString firstLoadedA2LFile() const;
    void loadA2LFileForItem(QStandardItem* item);
    void closeA2LFileForItem(QStandardItem* item);
    void refreshA2LFileItem(QStandardItem* item);
    void removeA2LFile(QStandardItem* item);
    // A modeless viewer of the loaded file of this name (empty: an empty viewer).
    A2LViewer* openA2LViewer(const QString& fileName);
    void generateA2LFile();
    void editA2LFileProperties(QStandardItem* item);
    void showA2LVariableProperties(QStandardItem* item);
    void editA2LVariableProperties(QStandardItem* item);
    void testA2LVariableConversion(QStandardItem* item);
    void addA2LVariableToProject(QStandardItem* item);
    void exportA2LVariables(QStandardItem* item);
    void expandAllChildren(QStandardItem* item);
    void collapseAllChildren(QStandardItem* item);

public slots:
    void refreshProjectVariables(const QString& projectName);
    void refreshAllProjectVariableAddresses();
    void onOpenElfFile();
    void loadElfFileForItem(QStandardItem* item);
    void showGlobalVariableSearchForFile(const QString& fileName);
    void addA2LFile();

signals:
    // "保存工作区" and "另存为" on the workspace's node: the window's own
    // commands of the File menu do them.
    void saveWorkspaceRequested();
    void saveWorkspaceAsRequested();
    void elfFileOpened(const QString& fileName);
    // Before the parse of an ELF file is released (close, reload, clear):
    // whoever keeps symbol-tree nodes of that file drops them now.
    void elfFileClosing(const QString& fileName);
    void a2lFileOpened(const QString& fileName);
    void variableAddedToWatch(const QString& name, const QString& address, const QString& type, QVariant varNodePtr,
                              const QString& fileName, const QString& physicalName, int sourceType,
                              const QString& sourceInfo);
    void projectListChanged();
    void startDaqRequested(const QString& projectName);
    void stopDaqRequested(const QString& projectName);
    void restartDaqRequested(const QString& projectName);
    void projectVariablesRefreshed(const QString& projectName);
    void loadDataRequested(const QString& projectName, const QString& dataId, const QString& parentDataId);
    void activeDeviceChanged(const QString& deviceName, const SerialDeviceConfig& config);
    void deleteDataRequested(const QString& projectName, const QString& dataId);
    void deleteDataBatchRequested(const QString& projectName, const QStringList& dataIds);
    void deleteAnnotationSegmentRequested(const QString& projectName, const QString& parentDataId,
                                          const QString& segmentId);
    void setConfigForDataRequested(const QString& projectName, const QString& dataId);
    // A data set of the project took a new name (in its record, in memory
    // and, where its format keeps one, in its file).
    void dataSetRenamed(const QString& projectName, const QString& dataId, const QString& name);
    void openRecorderWindowRequested();
    void openPoweronRecorderWindowRequested(const QString& projectName);
    void watchConfigActivated(const QString& projectName, const QString& configId);
    void scopeConfigActivated(const QString& projectName, const QString& configId);
    void recorderConfigActivated(const QString& projectName, const QString& configId);
    void poweronRecorderConfigActivated(const QString& projectName, const QString& configId);
    void scopeConfigSelected(const QString& projectName, const QString& configId, const QString& configName);
    void recorderConfigSelected(const QString& projectName, const QString& configId, const QString& configName);
    void poweronRecorderConfigSelected(const QString& projectName, const QString& configId, const QString& configName);
    void scopeConfigUpdated(const QString& projectName, const QString& configId);
    void recorderConfigUpdated(const QString& projectName, const QString& configId);
    void poweronRecorderConfigUpdated(const QString& projectName, const QString& configId);
    // A configuration instance deleted from the tree (windows that show it let go).
    void recorderConfigDeleted(const QString& projectName, const QString& configId);
    void poweronRecorderConfigDeleted(const QString& projectName, const QString& configId);
    // A project's trigger conditions or groups deleted or edited.
    void triggersChanged(const QString& projectName);
    void createDataAnalysisConfigRequested(const QString& projectName);
    void importDataAnalysisConfigRequested(const QString& projectName);
    void editDataAnalysisConfigRequested(const QString& projectName, const QString& configId);
    void deleteDataAnalysisConfigRequested(const QString& projectName, const QString& configId);
    void compareDataAnalysisConfigRequested(const QString& projectName, const QString& configId);
    void exportDataAnalysisConfigRequested(const QString& projectName, const QString& configId);
    void applyDataAnalysisConfigRequested(const QString& projectName, const QString& configId);
    void loadExternalDataRequested(const QString& projectName, const QString& handleId);
    void overlayExternalDataRequested(const QString& projectName, const QString& handleId);
    void replaceExternalDataRequested(const QString& projectName, const QString& handleId);
    void closeExternalDataRequested(const QString& projectName, const QString& handleId);
    void overlayProjectDataRequested(const QString& projectName, const QString& dataId);
    void replaceProjectDataRequested(const QString& projectName, const QString& dataId);

private slots:
    void onTreeViewContextMenu(const QPoint& pos);
    void onRefresh();
    void onTreeViewClicked(const QModelIndex& index);
    void onTreeViewDoubleClicked(const QModelIndex& index);
    void onTreeViewExpanded(const QModelIndex& index);
    void onTreeViewCollapsed(const QModelIndex& index);
    void onWorkspaceOpened(const QString& workspacePath);
    void onSerialDeviceConnectionChanged(const QString& deviceName, bool connected);
    void onProjectDataNodesChanged(const QString& projectName);

private:
    void openOrCreateDefaultProject();
    // The parse of one loaded ELF file.
    struct LoadedElf {
        ElfParserWrapper* parser = nullptr;
        _TDwarfInfo* dwarfInfo = nullptr;
        qint64 fileSize = 0;        // the file as it was parsed, for the refresh
        QDateTime lastModified;
    };
    // How one pending address resolution ended.
    enum class ResolveOutcome { Failed, NullPointer, Resolved, Vanished };

    // frame
    void setupUI();
    void initializeModel();
    void loadLastOpenPath();
    void setupDragDropCallbacks();
    void updateCounters();
    void dropElfFileNode(QStandardItem* node);
    void refuseElfFile(const QString& path, const QString& reason);
    QPoint globalPos(const QPoint& viewportPos) const;
    // Runs a menu modally at a viewport position and deletes it once control
    // is back in the event loop, so the returned action stays readable for the
    // caller. The item may go while the menu is open: it is found again
    // afterwards (null, and no action, when it went).
    QAction* runMenu(QMenu* menu, const QPoint& pos, QStandardItem*& item);
    // The item of a persistent index taken before a nested event loop.
    QStandardItem* itemOf(const QPersistentModelIndex& index) const;
    QString projectNameOf(QStandardItem* item) const;
    void handleWorkspaceItemContextMenu(QStandardItem* item, const QPoint& pos);
    void handleRootItemContextMenu(QStandardItem* item, const QPoint& pos);
    void handleDefaultContextMenu(QStandardItem* item, const QPoint& pos);

    // ELF files
    void handleElfFilesRootContextMenu(QStandardItem* item, const QPoint& pos);
    void handleElfFileContextMenu(QStandardItem* item, const QPoint& pos);
    QStandardItem* appendElfFileNode(const QString& path);
    void applyTestSymbols(const QString& path);
    // Releases everything of a loaded file: its variables in the registry
    // (removed, or kept invalid for a reload), its index, its provider entry,
    // every tree pointer into it, and then its parse.
    void unloadElfFile(const QString& path, bool keepRegisteredVariables);
    void unbindTreeFromFile(const QString& path);
    void retireParser(ElfParserWrapper* parser);
    void releaseRetiredParsers();
    // Binds every project variable of every project again to the loaded files.
    void rebindAllProjectVariables();

    // projects
    void handleProjectContextMenu(QStandardItem* item, const QPoint& pos);
    void handleProjectChildContextMenu(QStandardItem* item, const QPoint& pos);
    QStandardItem* makeProjectNode(const QString& name, const QString& folder, Project* project);
    QVariantMap projectMirrorEntry(QStandardItem* projectItem) const;

    // project variables
    // Adds the ELF variable to the project whose "ELF变量" group is given;
    // without a group the project is asked for.
    bool addVariableToProjectInternal(QStandardItem* item, QStandardItem* group = nullptr);
    QStandardItem* variablesRootOf(QStandardItem* projectItem) const;
    QList<QStandardItem*> projectVariableItems(QStandardItem* projectItem) const;
    // Binds one project variable to the loaded files through its path and
    // registers it; false (the node unbound) when the path does not resolve.
    bool bindProjectVariable(QStandardItem* item, const QString& projectName);
    SuperVarNode* registerChain(const QString& varId, const QList<_TVarNode*>& chain, const QString& elfFile,
                                const QString& projectName);
    QList<_TVarNode*> chainForPath(const QString& path, const QString& elfFile) const;
    QList<_TVarNode*> reconstructedChain(const QString& path, const QString& elfFileName, _TVarNode* root) const;
    // The path under which a loaded file that the text stands for (its path,
    // or another folder's file of its name) was loaded; empty when none is.
    QString loadedElfKey(const QString& elfFile) const;

    // variable menus
    void handleVariableContextMenu(QStandardItem* item, const QPoint& pos);
    void handleElfVariableContextMenu(QStandardItem* item, const QPoint& pos);
    void handleProjectVariableContextMenu(QStandardItem* item, const QPoint& pos);
    void handleProjectVariableChildContextMenu(QStandardItem* item, const QPoint& pos);
    void handleVariableGroupContextMenu(QStandardItem* item, const QPoint& pos);
    void handleVariableConfigContextMenu(QStandardItem* item, const QPoint& pos);
    QList<QStandardItem*> actingSet(QStandardItem* clicked, bool projectVariables) const;
    QList<QStandardItem*> itemsOf(const QList<QPersistentModelIndex>& indexes) const;
    // Copies the name, address or type (by the chosen entry) of the set's variables, one a line.
    void copyChosenField(QAction* chosen, QAction* name, QAction* address, QAction* type,
                         const QList<QPersistentModelIndex>& set);
    void addProjectVariablesToWatch(const QList<QStandardItem*>& items);
    void addMemberToWatch(QStandardItem* item);

    // import
    void importPickedVariables(const QList<GlobalVariableInfo>& picked, QStandardItem* variablesRoot,
                               QStandardItem* projectItem);
    void runSearchDialog(const QString& elfPath, const std::function<void(const QList<GlobalVariableInfo>&)>& handler);

    // address resolution
    // `error`: why it failed, in words, for a failed resolution.
    ResolveOutcome resolveAddress(const QString& varId, quint32* address, QString* error = nullptr);
    // The run-time address of one variable of the tree (by its path, in its
    // ELF file): the ELF's own address, or, behind a pointer, the address the
    // pointers read from the target give; false with the reason in words.
    bool addressForCopy(QStandardItem* item, QString* address, QString* reason);
    // "获取地址" of the ELF tree's variables: their addresses to the clipboard,
    // one a line; those that could not be had are named with the reason.
    void copyAddresses(const QList<QPersistentModelIndex>& set);
    // The chain from the root global to the variable a path names, when
    // `chain` does not start at that global (a node taken out of its tree).
    QList<_TVarNode*> rootedChain(const QString& varId, const QList<_TVarNode*>& chain, const QString& elfFile) const;

    // data nodes and their menus
    QStandardItem* dataRootOf(QStandardItem* projectItem) const; // the first child "数据"
    QStandardItem* externalDataRootOf(QStandardItem* projectItem) const;
    void attachRows(QStandardItem* parent, QStandardItem* node, const QList<QStandardItem*>& rows);
    void renameDataFolder(QStandardItem* folder);
    void deleteDataFolder(QStandardItem* folder);
    void renameDataSet(QStandardItem* item);
    bool renameStoredDataSet(XcpData* data, const QString& name);
    void renameAnnotationSegment(QStandardItem* item);
    void fileDataSetIntoFolder(QStandardItem* item, QStandardItem* folder);

    // serial devices
    QList<QStandardItem*> deviceItems() const;
    QStandardItem* makeDeviceItem(const QString& name, const QByteArray& configBytes) const;
    // False (after a warning box) for an empty name or one another device has.
    bool acceptDeviceName(const QString& name, const QString& oldName);
    QStandardItem* findNamedDeviceMember(const QString& name) const;

    // Nodes of the data, device, configuration and A2L subsystems, built on
    // top of this tree by their own work; until then these do nothing.
    void handleTargetContextMenu(QStandardItem* item, const QPoint& pos);
    void handleHardwareDevicesRootContextMenu(QStandardItem* item, const QPoint& pos);
    void handleHardwareConfigContextMenu(QStandardItem* item, const QPoint& pos);
    void handleHardwareComponentContextMenu(QStandardItem* item, const QPoint& pos);
    void handleHardwareParameterContextMenu(QStandardItem* item, const QPoint& pos);
    void handleDataRootContextMenu(QStandardItem* item, const QPoint& pos);
    void handleConfigTypeNodeContextMenu(QStandardItem* item, const QPoint& pos);
    void handleConfigInstanceContextMenu(QStandardItem* item, const QPoint& pos);
    void handleRecorderRootContextMenu(QStandardItem* item, const QPoint& pos);
    void handleTriggersRootContextMenu(QStandardItem* item, const QPoint& pos);
    void handleTriggerConditionContextMenu(QStandardItem* item, const QPoint& pos);
    void handleDataAnalysisRootContextMenu(QStandardItem* item, const QPoint& pos);
    void handleDataAnalysisConfigInstanceContextMenu(QStandardItem* item, const QPoint& pos);
    void handleExternalDataRootContextMenu(QStandardItem* item, const QPoint& pos);
    void handleExternalDataInstanceContextMenu(QStandardItem* item, const QPoint& pos);
    void handleDataFolderContextMenu(QStandardItem* item, const QPoint& pos);
    void handleWatchVariablesNodeContextMenu(QStandardItem* item, const QPoint& pos);
    void handleWatchVariableItemContextMenu(QStandardItem* item, const QPoint& pos);
    void handleDataFileContextMenu(QStandardItem* item, const QPoint& pos);
    void handleUnreadableDataContextMenu(QStandardItem* item, const QPoint& pos);
    void showUnreadableReason(QStandardItem* item);
    void handleEventNodeContextMenu(QStandardItem* item, const QPoint& pos);
    void handleA2LFilesRootContextMenu(QStandardItem* item, const QPoint& pos);
    void handleA2LFileContextMenu(QStandardItem* item, const QPoint& pos);
    void handleA2LModuleContextMenu(QStandardItem* item, const QPoint& pos);
    void handleA2LVariableContextMenu(QStandardItem* item, const QPoint& pos);
    void handleSerialDeviceContextMenu(QStandardItem* item, const QPoint& pos);
    void expandHardwareConfigItem(QStandardItem* item);
    void loadTriggersToTree(QStandardItem* triggersRoot, Project* project);
    void loadDataAnalysisConfigNodes(QStandardItem* projectItem, Project* project);
    void loadExternalDataNodes(QStandardItem* projectItem);
    void loadConfigInstanceNodes(QStandardItem* projectItem, Project* project);
    void markActiveConfigInstance(QStandardItem* projectItem, AcquisitionMode mode, const QString& id);
    void followActiveConfigInstances(Project* project);
    // Rebuilds a project's data nodes from all its data sets.
    void createDataNodesFor(Project* project, const QString& logPrefix);
    void loadHardwareConfigs();
    void updateVariableGroupsFromHardwareConfig(QStandardItem* projectItem, const QString& configId);
    void refreshVariableBindingsFromHardwareConfig(QStandardItem* projectItem);
    void importVariablesFromHardwareConfig(QStandardItem* projectItem);
    void handleLinkHardwareConfig(QStandardItem* projectItem);

    // external data, import, watch node, configurations, triggers, hardware
    bool dialogAvailable(int kind) const;
    void importDataWithDialog(QStandardItem* projectItem, Project* project, const QString& folderId);
    // The project an import goes into, found from a node of it; null (the
    // reason shown) without project node, loaded project, or while DAQ runs.
    Project* importTargetProject(QStandardItem* item, QStandardItem** projectItem);
    void addMissingWatchVariables(const QList<QVariantMap>& missing, bool useHistoryColors);
    // One source data file copied in as a data set of `project`; false when
    // it is not a current .xcpdata file or could not be copied and loaded.
    bool importSourceDataFile(Project* project, const QString& sourceProject, const QString& sourcePath,
                              const QString& displayName);
    void exportWatchVariables();
    void newConfigInstance(QStandardItem* typeNode);
    void importConfigInstance(QStandardItem* typeNode);
    void activateConfigInstance(QStandardItem* item);
    void editConfigInstance(QStandardItem* item);
    void emitConfigUpdated(const QStandardItem* item, const QString& projectName, const QString& id);
    void duplicateConfigInstance(QStandardItem* item);
    void deleteConfigInstance(QStandardItem* item);
    void exportConfigInstance(QStandardItem* item);
    void onConfigInstanceRenamed(QStandardItem* item);
    void configureRecorderVariables(QStandardItem* item);
    // The entry "配置变量列表", enabled when the recorder variable dialog is plugged in.
    QAction* addRecorderVariablesEntry(QMenu* menu);
    void newHardwareConfig();
    void newHardwareConfigFromTemplate();
    void editHardwareConfig(QStandardItem* item);
    void deleteHardwareConfig(QStandardItem* item);
    QStandardItem* appendHardwareConfigNode(HardwareConfig* config);
    void newTriggerCondition(QStandardItem* triggersRoot);
    void newTriggerGroup(QStandardItem* triggersRoot);
    void reloadTriggers(QStandardItem* triggersRoot);
    void deleteTriggerNode(QStandardItem* item, Project* project);
    QStandardItem* hardwareGroupOf(QStandardItem* variablesRoot, const QString& configName) const;

    DraggableTreeView* m_treeView = nullptr;
    QStandardItemModel* m_model = nullptr;
    QStandardItem* m_projectsRootItem = nullptr;
    QStandardItem* m_resourceRootItem = nullptr;
    QStandardItem* m_elfFilesRootItem = nullptr;
    QStandardItem* m_a2lFilesRootItem = nullptr;
    QStandardItem* m_targetMachineRootItem = nullptr;
    QStandardItem* m_hardwareDevicesRootItem = nullptr;
    QLabel* m_projectCountLabel = nullptr;
    QLabel* m_elfCountLabel = nullptr;

    QMap<QString, LoadedElf> m_loadedElfs;  // by the path the file was opened under
    QMap<QString, int> m_loadedVarCounts;
    ElfParserWrapper* m_currentParser = nullptr;
    _TDwarfInfo* m_currentDwarfInfo = nullptr;
    // Parses released while an address resolution waits; freed after it.
    QList<ElfParserWrapper*> m_retiredParsers;
    int m_activeResolutions = 0;

    // The ELF and A2L dialogs start in the last folder opened, else in the
    // project's or workspace's folder.
    QString startFolder() const;
    QString m_lastOpenPath;
    GlobalVariableManager* m_globalVarManager = nullptr;
    WorkspaceTreeDataProvider* m_treeDataProvider = nullptr;
    QString m_selectedProjectName;
    QString m_lastReceivingProject;
    IAnalysisService* m_analysisService = nullptr;
    WatchWindow* m_watchWindow = nullptr;
    ExplorerDialogs* m_dialogs = nullptr;
    std::function<bool(const QString&)> m_projectDeletionCheck;
    PartDeletionCheck m_partDeletionCheck;
    bool m_renamingConfig = false; // an instance node's text is being set by the explorer itself
};

Q_DECLARE_METATYPE(QStandardItem*)
