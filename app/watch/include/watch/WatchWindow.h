#pragma once

#include "data/DataPacket.h"
#include "project/AcquisitionMode.h"
#include "watch/WriteCodec.h"
#include "windowfit/TextWidthBound.h"
#include "xcpcore/xcp_master.h"

#include <QColor>
#include <QHash>
#include <QSet>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

class GlobalVariableManager;
class MessageLine;
class NumericDelegate;
class ProgressWait;
class Project;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class SuperVarNode;
class SyncWriteQueue;
class WriteVariableGroupManager;
class XcpMasterWrapper;
namespace WindowFit {
class BeatTimer;
}
struct SyncWriteReport;

// What the watch window needs of one channel of a stored data set when it
// fills an empty list from it (the data set's channel record carries more).
struct WatchChannelState {
    QColor color;
    bool visible = true;
};

// The watch window: a tree of target variables polled over XCP while no DAQ
// runs and following the DAQ stream while one does, with the write column
// whose values "同步写入" sends in order, write groups, address resolution,
// saved lists, export and import. Everything runs on the GUI thread except the
// completion of polled reads, which is handed over as a queued call.
class WatchWindow : public QWidget {
    Q_OBJECT
public:
    // Item data of the rows, all in column 0.
    enum ItemRole {
        VarIdRole = Qt::UserRole,
        PhysicalNameRole,
        SourceTypeRole,
        SourceInfoRole,
        TypeNameRole,
        AddressRole,
        SizeRole,
        IsComplexRole,
        IsPointerRole,
        VarNodeRole,
        ChildrenLoadedRole,
        ExpandedRole,
        StaleRole, // the shown value is not this read's: read before the link was lost, or before a read without answer
        TemporaryRole, // shown for this session only: never stored in the project file
        // The row's variable is not in the registry (its ELF file was removed
        // or no longer holds it): the project's stored entry of the row, kept
        // as it was until the variable is found again.
        UnresolvedRole,
    };

    explicit WatchWindow(QWidget* parent = nullptr);
    ~WatchWindow() override;

    // ---- rows ----------------------------------------------------------------
    QTreeWidgetItem* addVariable(const QString& name, const QString& address, const QString& type,
                                 const QColor& color = Qt::blue, const QString& physicalName = QString(),
                                 int sourceType = 0, const QString& sourceInfo = QString());
    void addComplexVariable(const QString& name, const QString& address, const QString& type, const QColor& color,
                            const QList<QVariant>& members);
    // A row shown for this session only: its entries carry "temporary" and
    // the project file never stores it.
    QTreeWidgetItem* addTemporaryVariable(const QString& name, const QString& address, const QString& type);
    void removeVariable(int index);
    void removeVariableByVarId(const QString& varId);
    void clearAllVariables();
    void setProjectName(const QString& name);
    QString projectName() const { return m_projectName; }

    int variableCount() const { return m_variableItems.size(); }
    QString getVariableName(int index) const;
    QString getVariableAddress(int index) const;
    QString getVariableType(int index) const;
    QString getVariableAddress(const QString& varId) const;
    QString getVariableValue(const QString& name) const;
    int getVariableIndex(const QString& name) const;
    QStringList getSelectedVariableNames() const;
    QList<int> getSelectedVariableIndices() const;
    bool isVariableSelected(int) const { return true; }
    QColor getVariableColor(int) const { return Qt::blue; }
    QColor getVariableColor(const QString&) const { return QColor(); }
    QList<QColor> getUsedColors() const { return {}; }
    static QColor getNextAvailableColor(const QList<QColor>&, const QColor&) { return Qt::blue; }
    void setVariableColor(int, const QColor&) {}
    void setVariableSelected(int, bool) {}

    // ---- the project ---------------------------------------------------------------
    void saveWatchVariablesToProject();
    QList<QVariantMap> getAllVariables() const;
    void loadProjectWatchVariables(const QList<QVariantMap>& watchVariables, const QString& projectName,
                                   const QList<QVariantMap>& projectVars = {});
    QList<QVariantMap> saveWriteVariableGroupsConfig() const;
    void saveWriteVariableGroupsToProject();
    void loadWriteVariableGroupsConfig(const QList<QVariantMap>& config);

    // ---- neighbours the main window hands in ---------------------------------------
    // The resource explorer's index of the loaded ELF files' globals, used to
    // register variables the registry does not know yet (may be null).
    void setGlobalVariableManager(GlobalVariableManager* manager);
    // The theme's colours for failed and good values.
    void setStatusColors(const QColor& error, const QColor& textPrimary);
    // Follows the link state and the acquisition mode of a session or project
    // that came into being after the window (the window connects to those
    // present at its construction itself).
    void attachSession(XcpMasterWrapper* session);
    void attachProject(Project* project);

    // ---- refresh -------------------------------------------------------------------
    void setAutoRefreshEnabled(bool enabled);
    bool isAutoRefreshEnabled() const;
    void setAutoRefreshInterval(int ms);
    int autoRefreshInterval() const { return m_autoRefreshIntervalMs; }
    bool isDaqConnected() const;
    int calculateDynamicRefreshRate() const;
    void updateRefreshRate();
    void updateVariableValue(int index, const QString& value);
    void refresh();
    void refreshAllVariables();
    void refreshChildVariables(QTreeWidgetItem* item);
    void refreshSingleVariable(const QString& varId, const QString& address);
    static int xcp_upload_callback(_TXcpVarItem* item, void* userData);

    // ---- addresses -----------------------------------------------------------------
    void refreshVariableAddresses();
    void onResolveAllAddresses();

    // ---- stored data -----------------------------------------------------------------
    void applyChannelState(const QMap<QString, WatchChannelState>& channels);

    // ---- writes --------------------------------------------------------------------
    QMap<QString, double> writeValueCache() const { return m_writeValueCache; }
    SyncWriteQueue* syncWriteQueue() const { return m_syncWriteQueue; }
    WriteVariableGroupManager* writeGroupManager() const { return m_writeGroupManager; }
    QTreeWidget* variableTree() const { return m_variableTree; }
    QTreeWidget* groupTree() const { return m_groupTree; }
    QString warningText() const;
    bool isWarningShown() const;
    int consecutiveFailedCycles() const { return m_consecutiveFailedCycles; }
    bool isPolling() const;
    // The wait of a polling pass for its reads (tests shorten it and watch it expire).
    ProgressWait* pollCycleWait() const { return m_pollCycleWait; }
    QTreeWidgetItem* findTopLevelRow(const QString& varId) const;
    QTreeWidgetItem* findRow(const QString& varId) const;
    // True while the row shows a value read before the link was lost.
    bool isValueStale(const QString& varId) const;
    static const char* const STALE_VALUE_TIP;
    // The tip of a value whose last read got no value (%1: why).
    static const char* const UNREAD_VALUE_TIP;
    // The address column and tool tip of a row whose variable no loaded ELF file holds.
    static const char* const UNRESOLVED_ADDRESS_TEXT;
    static const char* const UNRESOLVED_TIP;
    // Shown on connecting while the list is empty, until a row is added.
    static const char* const ADD_VARIABLES_HINT;

signals:
    void variableSelectionChanged(int index, bool selected);
    void allVariablesCleared();
    void variablesChanged();
    void daqConnectionRequested();

public slots:
    // `rawValue` holds the variable's bytes as read (little-endian, up to 8).
    void onVariableValueReceived(const QString& varName, quint64 rawValue, int varSize, bool hasError = false,
                                 uint32_t errCode = 0);
    void onBatchDataReceived(const DataPacket& packet);
    void onAddressResolved(const QString& varId, unsigned int address);
    void onGetVariableAddress(const QList<QTreeWidgetItem*>& items);
    void onConfigureIqFormat(const QList<QTreeWidgetItem*>& items);
    void onXcpStateChanged(int xcpState);
    void onAcquisitionModeChanged(AcquisitionMode oldMode, AcquisitionMode newMode);
    void onWriteColumnChanged(const QString& varName, double value);
    void onSyncWriteClicked();
    void onManualRefreshClicked();
    void onAutoRefreshToggled(bool checked);
    void onAutoRefreshTimer();
    void onSaveCurrentConfig();
    void onLoadConfig();
    void onExportVariables();
    void onImportVariables();
    void onCreateGroupClicked();
    void onEditGroupClicked();
    void onDeleteGroupClicked();
    void onSyncWriteGroupClicked();

    // Export and import without the file dialogs (the commands above ask for the file).
    // The export's path is taken as the save dialog gives it: a file there is
    // replaced, since the dialog asked before naming it; a failed write is
    // told in a box with its reason and leaves the old file as it was.
    bool exportVariablesTo(const QString& path);
    int importVariablesFrom(const QString& path);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void onRemoveVariable();
    void onClearAll();
    void onItemChanged(QTreeWidgetItem* item, int column);
    void onItemExpanded(QTreeWidgetItem* item);
    void onItemCollapsed(QTreeWidgetItem* item);
    void onRealtimeDataReceived(const QString& projectName, const QString& varName, double time, double value);
    void onWriteCompleted(const QString& varName, const QString& address, bool success);
    void onSyncWriteQueueProcessed(int successCount, int failCount);
    void onSyncWriteReported(const SyncWriteReport& report);
    void onGroupItemDoubleClicked(QTreeWidgetItem* item, int column);
    void onToggleGroupClicked(bool checked);
    void onDaqFlush(); // shows the latest DAQ samples

private:
    // A value typed into the write column, with what it was checked against.
    struct PendingWrite {
        WriteValue typed;    // as the user typed it
        double value = 0.0;  // what is sent (raw integer of a fixed-point variable)
        WriteTarget target;  // address, size, type and fixed-point setting seen at entry
        IqForm form = IqForm::Physical; // the form a fixed-point value was typed in
    };

    void setupUI();
    void setupConnections();
    // Widens the value column to show this value whole (never narrows it).
    void fitValueColumn(const QString& value);
    bool acceptVariableDrag(QDragMoveEvent* event);
    QTreeWidgetItem* createVariableItem(const QString& displayName, const QString& address, const QString& type);
    QTreeWidgetItem* createChildItem(const QString& name, const QString& type, const QString& value,
                                     const QString& path, const QString& address, bool complex, bool pointer,
                                     void* node, int size);
    static QTreeWidgetItem* createPlaceholder();
    void removeRow(QTreeWidgetItem* row);
    void forgetRowTree(QTreeWidgetItem* row);
    void showWarning(const QString& text);
    void hideWarning();
    // A typed value of that row not taken, and why; the notice goes when
    // the row's cell takes a value or is emptied, or the row goes.
    void showRefusal(const QString& id, const QString& text);
    // What a write run did; it goes with the next value taken.
    void showReport(const QString& text);
    // Takes down the notices about writes that no longer hold: the refusal
    // of that row (of every row when `id` is empty) and the last report.
    void withdrawWriteNotices(const QString& id = QString());
    // Marks every shown value as read before the link was lost, or a row's value as fresh again.
    void markValuesStale();
    void markValueFresh(QTreeWidgetItem* row);
    // Marks a row whose read got no value this time (`reason`): its value was read before.
    void markValueUnread(QTreeWidgetItem* row, const QString& reason);
    void onVarAdded(const QString& id);
    void onIqDisplayModeChanged(int index);
    // Ends the polling pass once every read came back or its wait expired,
    // and counts it as failed when nothing was read.
    void checkCycle();
    void endCycleWhenAllBack();
    void pauseAfterFailedCycle();
    // The pass's wait, fed by the uploads of the session it polls through.
    void armPollCycleWait();
    // The session when addresses can be read now; else null after telling the user why.
    XcpMasterWrapper* addressLinkOrWarn();
    bool ensureRegistered(const QString& id, const QString& sourceInfo, SuperVarNode** var);
    GlobalVariableManager* globalVariableManager() const;
    XcpMasterWrapper* session() const;
    Project* currentProject() const;
    QString rowId(const QTreeWidgetItem* row) const;
    // A member row's variable as the ELF's type tree gives it: the chain from
    // the watched variable's global down to the member, its static address
    // (base address plus member offsets) and size. False for a top-level row
    // or a path the tree does not hold.
    bool memberVariable(const QString& id, SuperVarNode* member) const;
    // The registered variable of a row, else its member variable (in `probe`); null when neither.
    const SuperVarNode* rowVariable(const QString& id, SuperVarNode* probe) const;
    bool checkWriteTarget(const QString& id, WriteTarget* target, QString* error) const;
    void refuseWrite(const QString& id, const QString& reason);
    // Caches a typed value for the next "同步写入" once it fits the variable.
    void onWriteValueTyped(const QString& id, const WriteValue& value);
    // Shows a value of a row read from the target: `bits` are the storage
    // unit's bytes (little-endian) of `size` bytes.
    void showTargetValue(QTreeWidgetItem* row, const QString& id, quint64 bits, int size);
    // The text of such a value, by the row's type or fixed-point setting:
    // what a poll and a DAQ sample of the same bytes show.
    QString heldValueText(const QTreeWidgetItem* row, const QString& id, quint64 bits, int size) const;
    // Shows a row's write value as still to be written (`pending`) or as
    // written; an empty cell shows nothing.
    void markWriteCell(const QString& id, bool pending);
    // Values typed for fixed-point variables and not yet written, restated
    // in `form` (the form the value column now shows) where it gives the
    // same raw integer.
    void restatePendingWrites(IqForm form);
    bool queueConfirmedWrite(const QString& id, const WriteValue& typed, const WriteTarget* confirmed,
                             QString* error, IqForm form = IqForm::Physical);
    // The form the value column shows fixed-point values in, which is the
    // form a value typed into the write column is read in.
    static IqForm shownIqForm();
    // The full form of one row, and its short form with the full form's keys beside it.
    QVariantMap storedEntry(const QTreeWidgetItem* row) const;
    QVariantMap listedEntry(const QTreeWidgetItem* row) const;
    // Every row's entry, short (`listed`) or full.
    QList<QVariantMap> wholeList(bool listed) const;
    QList<QVariantMap> watchListForProject() const;
    void storeWatchList(const QList<QVariantMap>& list);
    // The project whose watch list the window shows (the current one before any was loaded).
    Project* listProject() const;
    // A row whose variable the registry no longer knows stays listed,
    // marked unresolved, with the project's entry `stored` of it; it is
    // resolved again once the registry knows the variable.
    void markUnresolved(QTreeWidgetItem* row, const QVariantMap& stored);
    void resolveRow(QTreeWidgetItem* row, SuperVarNode* var);
    // The project's stored entry of that variable (empty when none).
    QVariantMap projectEntry(const QString& id) const;
    void updateGroupTreeWidget();
    void editGroup(const QString& oldName);
    QString selectedGroupName() const;
    static void showMessage(QWidget* parent, int icon, const QString& title, const QString& text);

    QTreeWidget* m_variableTree = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPushButton* m_clearAllButton = nullptr;
    QPushButton* m_syncWriteButton = nullptr;
    QComboBox* m_iqDisplayModeCombo = nullptr;
    NumericDelegate* m_numericDelegate = nullptr;
    QList<QTreeWidgetItem*> m_variableItems;
    QMap<QString, QTreeWidgetItem*> m_varIdToItem;
    QString m_projectName;
    QMap<QString, double> m_writeValueCache;
    QMap<QString, PendingWrite> m_pendingWrites; // typed and not yet written
    bool m_columnWriteRun = false;                // the queue runs the write column's values
    WriteVariableGroupManager* m_writeGroupManager = nullptr;
    SyncWriteQueue* m_syncWriteQueue = nullptr;
    QWidget* m_groupPanel = nullptr;
    QToolButton* m_groupToggleButton = nullptr;
    QWidget* m_groupContent = nullptr;
    QTreeWidget* m_groupTree = nullptr;
    QPushButton* m_createGroupButton = nullptr;
    QPushButton* m_editGroupButton = nullptr;
    QPushButton* m_deleteGroupButton = nullptr;
    QPushButton* m_syncWriteGroupButton = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QCheckBox* m_autoRefreshCheckBox = nullptr;
    QTimer* m_autoRefreshTimer = nullptr;
    int m_autoRefreshIntervalMs = 100;
    // The notice line above the rows, and what its notice is about: a
    // notice goes once it no longer holds.
    enum class NoticeKind {
        State,   // the link, DAQ, the acquisition mode, polling
        Refusal, // a value typed into m_noticeId's write cell was not taken
        Report,  // what the last write run did or did not write
    };
    MessageLine* m_messageLine = nullptr;
    NoticeKind m_noticeKind = NoticeKind::State;
    QString m_noticeId;
    bool m_xcpConnected = false;
    AcquisitionMode m_currentAcquisitionMode = AcquisitionMode::Watch;
    int m_consecutiveFailedCycles = 0;
    int m_cycleRequestCount = 0;
    int m_cycleFailureCount = 0;
    int m_cycleResponseCount = 0;
    int m_cycleUnansweredCount = 0; // reads the library gave up without an answer
    bool m_cycleInProgress = false;
    ProgressWait* m_pollCycleWait = nullptr;
    QPointer<XcpMasterWrapper> m_pollCycleWaitSession; // the session whose uploads feed the wait

    QPointer<GlobalVariableManager> m_globalVariableManager;
    QPointer<XcpMasterWrapper> m_session;
    QPointer<Project> m_modeProject;
    QColor m_errorColor = QColor("#d32f2f");
    QColor m_textColor = QColor("#000000");
    QColor m_staleColor = QColor("#9e9e9e");
    int m_loadDepth = 0;           // > 0 while a project list is being loaded: no saves
    bool m_addingTemporary = false; // the row being added is a temporary one
    bool m_addressRunActive = false; // an address resolution run is in progress
    QHash<QString, DataPoint> m_daqPending; // latest DAQ sample per variable id, shown at the next flush
    // Variables read by a poll since the last DAQ run stopped: samples of that
    // run still on their way are older than the value read and are not shown.
    QSet<QString> m_polledAfterDaq;
    WindowFit::BeatTimer* m_daqFlushTimer = nullptr;
    TextWidthBound m_valueWidthBound;
    QStringList m_lastSkipped; // writes refused while a run was being queued, shown with its report
};
