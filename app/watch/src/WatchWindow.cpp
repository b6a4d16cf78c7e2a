/*
 * Builds the watch panel and keeps its tree of variable rows in step with the variable registry,
 * the project and the session. A row is known by the id in its VarIdRole: m_variableItems lists
 * the top-level rows and m_varIdToItem leads from ids to registered and member rows. Both hold
 * plain pointers to rows the tree owns, so a row has to leave them when it is deleted. Typed
 * values go from the write column's delegate to the write handlers, and notices share one message
 * line whose kind decides when they are withdrawn. User commands that add or remove variables also
 * save the list to the project and announce the change.
 */
#include "watch/WatchWindow.h"
#include "watch/WatchValueFormat.h"

#include "MessageLine.h"
#include "PollRequests.h"
#include "data/DataService.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "watch/NumericDelegate.h"
#include "watch/SyncWriteQueue.h"
#include "watch/WriteVariableGroup.h"
#include "windowfit/BeatTimer.h"
#include "windowfit/CachedTextDelegate.h"
#include "xcp/GlobalVariableManager.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>

namespace {
constexpr int kHeaderHeight = 28;
constexpr int kRowHeight = 28; // 24 px and the item's padding
// With a header of 28 pixels, two rows of 28 and 8 for the frame, the tree is kept at least 92
// pixels high.
constexpr int kRowsKeptInView = 2;
constexpr int kTreeChrome = 8; // the frame and the view's margins

const int VALUE_COLUMN = 1;
// Room around a value's text in its cell (item padding and the view's margins).
const int VALUE_COLUMN_PADDING = 16;
// The latest DAQ value of each row is shown this often, as often as the
// waveform view moves: faster is not readable, and every showing repaints
// the values.
const int DAQ_SHOW_INTERVAL_MS = 150;

// For source type 1 with the physical name "Speed" and the id "motor.w" the row shows "Speed
// [motor.w]". The shown text then differs from the id, which matters to the lookups that compare
// column 0.
QString displayNameOf(const QString& id, const QString& physicalName, int sourceType)
{
    if (sourceType == 1 && !physicalName.isEmpty()) return QString("%1 [%2]").arg(physicalName, id);
    return id;
}

QPushButton* toolButton(const QString& text, const char* style, int height, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFixedHeight(height);
    button->setStyleSheet(style);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

} // namespace

WatchWindow::WatchWindow(QWidget* parent) : QWidget(parent)
{
    // Comes before the batch subscription below: Qt can queue a DataPacket to a slot in another
    // thread only once its type is registered.
    registerDataBusMetaTypes();
    setAcceptDrops(true);
    m_writeGroupManager = new WriteVariableGroupManager(this);
    m_syncWriteQueue = new SyncWriteQueue(this);
    m_autoRefreshTimer = new QTimer(this);
    m_autoRefreshTimer->setSingleShot(false);
    // On the beat the other live panels share (the waveform's), so that the
    // new values and the other panels' changes are painted in one frame.
    m_daqFlushTimer = new WindowFit::BeatTimer(DAQ_SHOW_INTERVAL_MS, this);
    connect(m_daqFlushTimer, &WindowFit::BeatTimer::timeout, this, &WatchWindow::onDaqFlush);
    // The widgets must exist before setupConnections and the connections further down, which use
    // the buttons, the check box and the tree.
    setupUI();
    setupConnections();
    DataService::instance()->subscribeBatchData(QString(), this, SLOT(onBatchDataReceived(DataPacket)));

    SuperVarManager* registry = SuperVarManager::instance();
    connect(registry, &SuperVarManager::addressResolved, this, &WatchWindow::onAddressResolved);
    connect(registry, &SuperVarManager::varAdded, this, &WatchWindow::onVarAdded);
    // A variable leaving the registry does not always cost its row: a top-level row stays and is
    // marked unresolved, and only a member row is deleted.
    connect(registry, &SuperVarManager::varRemoved, this, &WatchWindow::removeVariableByVarId);

    connect(m_syncWriteQueue, &SyncWriteQueue::writeCompleted, this, &WatchWindow::onWriteCompleted);
    connect(m_syncWriteQueue, &SyncWriteQueue::queueProcessed, this, &WatchWindow::onSyncWriteQueueProcessed);
    connect(m_syncWriteQueue, &SyncWriteQueue::runReported, this, &WatchWindow::onSyncWriteReported);
    connect(m_refreshButton, &QPushButton::clicked, this, &WatchWindow::onManualRefreshClicked);
    connect(m_autoRefreshCheckBox, &QCheckBox::toggled, this, &WatchWindow::onAutoRefreshToggled);
    connect(m_autoRefreshTimer, &QTimer::timeout, this, &WatchWindow::onAutoRefreshTimer);

    ProjectManager* manager = ProjectManager::instance();
    // Takes up a session and a project that exist already. Nothing in this constructor listens for
    // later ones; they arrive through the attach methods.
    if (XcpMasterWrapper* xcp = manager->xcpMasterWrapper()) attachSession(xcp);
    if (Project* project = manager->currentProject()) attachProject(project);
    Logger::logDebug("[WatchWindow] Created and connected to SuperVarManager");
}

// A value is never cut short: the value column widens to the longest value
// shown. It does not shrink back, so a width the user chose stays.
void WatchWindow::fitValueColumn(const QString& value)
{
    // A value that surely fits is not measured: DAQ values change many
    // times a second, the column's width hardly ever.
    const int bound = m_valueWidthBound.of(value, m_variableTree->font());
    // In a column of 80 pixels a bound of 60 needs 76 and returns here. A negative bound settles
    // nothing and leads on to the real measurement.
    if (bound >= 0 && bound + VALUE_COLUMN_PADDING <= m_variableTree->columnWidth(VALUE_COLUMN)) return;
    // A text of 100 pixels needs 116, and the column becomes 116 plus the overestimate. A text
    // that fits after all changes nothing, so the width only grows.
    const int needed = m_variableTree->fontMetrics().horizontalAdvance(value) + VALUE_COLUMN_PADDING;
    // A few pixels more, so that values as wide as this one pass the bound.
    if (needed > m_variableTree->columnWidth(VALUE_COLUMN))
        m_variableTree->setColumnWidth(VALUE_COLUMN, needed + TextWidthBound::OVERESTIMATE);
}

WatchWindow::~WatchWindow()
{
    // Qt deletes the child objects and drops the signal connections by itself; the tie between the
    // poll requests and this window is cut explicitly.
    pollrequests::clearReceiver(this);
}

// Follows the state signal of one session at a time. Null is ignored and leaves the former session
// attached; the same session again does nothing, which keeps its signal from being connected
// twice.
void WatchWindow::attachSession(XcpMasterWrapper* session)
{
    if (!session || m_session == session) return;
    // The null arguments remove every connection from the old session to this window, whichever
    // signal or slot it uses.
    if (m_session) disconnect(m_session, nullptr, this, nullptr);
    m_session = session;
    connect(session, &XcpMasterWrapper::xcpStateChanged, this, &WatchWindow::onXcpStateChanged);
}

// Unlike attachSession this accepts null, which lets go of the old project. The last known
// acquisition mode is then kept, as there is no project to ask.
void WatchWindow::attachProject(Project* project)
{
    if (m_modeProject == project) return;
    if (m_modeProject) disconnect(m_modeProject, &Project::acquisitionModeChanged, this, nullptr);
    m_modeProject = project;
    if (!project) return;
    connect(project, &Project::acquisitionModeChanged, this, &WatchWindow::onAcquisitionModeChanged);
    // The signal tells only of later changes, so the present mode is read once here.
    m_currentAcquisitionMode = project->currentAcquisitionMode();
}

void WatchWindow::setGlobalVariableManager(GlobalVariableManager* manager) { m_globalVariableManager = manager; }

// An invalid colour leaves the one in use as it is, so a caller can change either colour alone.
void WatchWindow::setStatusColors(const QColor& error, const QColor& textPrimary)
{
    // The old colours are kept because the cells are recognised by them; once the members are
    // overwritten, text and error cells could no longer be told apart.
    const QColor oldError = m_errorColor;
    const QColor oldText = m_textColor;
    if (error.isValid()) m_errorColor = error;
    if (textPrimary.isValid()) m_textColor = textPrimary;
    // The values on show take the new colours at once (a theme switch), not
    // at their next reading.
    const QSignalBlocker blocker(m_variableTree);
    // A std::function lets the lambda call itself for the child rows, so members at any depth are
    // reached from the top-level rows.
    std::function<void(QTreeWidgetItem*)> recolour = [&](QTreeWidgetItem* row) {
        const QVariant brush = row->data(1, Qt::ForegroundRole);
        if (brush.isValid()) {
            const QColor shown = brush.value<QBrush>().color();
            // The text colour is tested first and wins if both old colours were equal. A cell in
            // some third colour keeps it, as does one without a brush of its own.
            if (shown == oldText) row->setForeground(1, QBrush(m_textColor));
            else if (shown == oldError) row->setForeground(1, QBrush(m_errorColor));
        }
        for (int i = 0; i < row->childCount(); ++i) recolour(row->child(i));
    };
    for (QTreeWidgetItem* row : qAsConst(m_variableItems)) recolour(row);
    m_variableTree->viewport()->update();
}

GlobalVariableManager* WatchWindow::globalVariableManager() const { return m_globalVariableManager; }

// Asks the manager at every call, so the result may be null or differ from m_session, which serves
// only to keep track of the signal connection. Callers test it before use.
XcpMasterWrapper* WatchWindow::session() const { return ProjectManager::instance()->xcpMasterWrapper(); }

Project* WatchWindow::currentProject() const { return ProjectManager::instance()->currentProject(); }

// Stacks the command row, the variable tree and the group panel. Apart from the one that fits the
// value column, the connections are made afterwards, so filling the combo box here does not
// already run onIqDisplayModeChanged.
void WatchWindow::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);

    // The row of commands keeps its height when the dock is short: the list
    // below gives up the room (its own minimum keeps rows in view).
    auto* toolBar = new QWidget(this);
    toolBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* toolRow = new QHBoxLayout(toolBar);
    toolRow->setContentsMargins(0, 0, 0, 0);
    toolRow->setSpacing(6);
    m_removeButton = toolButton("删除", "QPushButton { padding: 2px 10px; min-width: 50px; }", 26, this);
    m_clearAllButton = toolButton("清除全部", "QPushButton { padding: 2px 10px; min-width: 70px; }", 26, this);
    m_refreshButton = toolButton("刷新", "QPushButton { padding: 2px 10px; min-width: 50px; }", 26, this);
    m_autoRefreshCheckBox = new QCheckBox("自动刷新", this);
    m_autoRefreshCheckBox->setStyleSheet("QCheckBox { spacing: 5px; }");
    m_syncWriteButton = toolButton("同步写入", "QPushButton { padding: 2px 10px; min-width: 70px; }", 26, this);
    m_iqDisplayModeCombo = new QComboBox(this);
    // The numbers stored with the entries are the modes themselves: 0 for the physical value with
    // its unit, 1 for the per-unit value, 2 for the raw integer. onIqDisplayModeChanged reads them
    // instead of the position, so the entries may be reordered but not renumbered.
    m_iqDisplayModeCombo->addItem("物理值", 0);
    m_iqDisplayModeCombo->addItem("浮点值", 1);
    m_iqDisplayModeCombo->addItem("原始值", 2);
    m_iqDisplayModeCombo->setFixedWidth(80);
    m_iqDisplayModeCombo->setToolTip("IQ格式显示模式（仅影响已配置IQ格式的变量）");
    m_removeButton->setObjectName("removeButton");
    m_clearAllButton->setObjectName("clearAllButton");
    m_refreshButton->setObjectName("refreshButton");
    m_autoRefreshCheckBox->setObjectName("autoRefreshCheckBox");
    m_syncWriteButton->setObjectName("syncWriteButton");
    m_iqDisplayModeCombo->setObjectName("iqDisplayModeCombo");
    toolRow->addWidget(m_removeButton);
    toolRow->addWidget(m_clearAllButton);
    toolRow->addStretch();
    toolRow->addWidget(m_refreshButton);
    toolRow->addWidget(m_autoRefreshCheckBox);
    toolRow->addWidget(m_syncWriteButton);
    toolRow->addWidget(m_iqDisplayModeCombo);
    layout->addWidget(toolBar);


    m_variableTree = new QTreeWidget(this);
    // Live values repaint the tree ten times a second: cells keep their laid-out texts.
    m_variableTree->setItemDelegate(new CachedTextDelegate(m_variableTree));
    m_variableTree->setObjectName("variableTree");
    m_variableTree->setColumnCount(4);
    m_variableTree->setHeaderLabels({"变量", "值", "地址", "写入"});
    QHeaderView* header = m_variableTree->header();
    header->setMinimumSectionSize(40);
    header->setFixedHeight(kHeaderHeight);
    header->setDefaultAlignment(Qt::AlignCenter);
    for (int column = 0; column < 3; ++column) header->setSectionResizeMode(column, QHeaderView::Interactive);
    // The write column takes whatever width is left, so it gives up the room when fitValueColumn
    // widens the value column.
    header->setSectionResizeMode(3, QHeaderView::Stretch);
    m_variableTree->setColumnWidth(0, 200);
    m_variableTree->setColumnWidth(1, 80);
    m_variableTree->setColumnWidth(2, 100);
    // Together with the next line this selects one cell at a time, so the context menu finds at
    // most one row selected in this tree.
    m_variableTree->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_variableTree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_variableTree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_variableTree->setIndentation(20);
    m_variableTree->setRootIsDecorated(true);
    QFont treeFont = m_variableTree->font();
    treeFont.setPointSize(9);
    m_variableTree->setFont(treeFont);
    m_variableTree->setStyleSheet("QTreeWidget::item { height: 24px; padding: 2px; }");
    // The list keeps a few rows in view however many docks share its column.
    m_variableTree->setMinimumHeight(kHeaderHeight + kRowsKeptInView * kRowHeight + kTreeChrome);
    // Values set with the tree's signals on; the refresh paths, which block
    // them, fit the column themselves.
    connect(m_variableTree->model(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                // Only a change whose columns include the value column counts: a range from column
                // 0 to 3 is measured, one covering just column 2 is not.
                if (topLeft.column() > VALUE_COLUMN || bottomRight.column() < VALUE_COLUMN) return;
                // The rows of one change are siblings under the same parent, so each can be
                // reached from the top left index.
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                    fitValueColumn(topLeft.sibling(row, VALUE_COLUMN).data().toString());
            });
    // A delegate set for a column takes precedence over the tree's own, so column 3 is edited
    // through this one while the other columns keep the cached texts.
    m_numericDelegate = new NumericDelegate(this);
    m_variableTree->setItemDelegateForColumn(3, m_numericDelegate);
    layout->addWidget(m_variableTree);

    m_groupPanel = new QWidget(this);
    auto* groupLayout = new QVBoxLayout(m_groupPanel);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    groupLayout->setSpacing(2);
    m_groupToggleButton = new QToolButton(m_groupPanel);
    m_groupToggleButton->setObjectName("groupToggleButton");
    m_groupToggleButton->setText(" 批量变量写入");
    m_groupToggleButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_groupToggleButton->setArrowType(Qt::RightArrow);
    m_groupToggleButton->setCheckable(true);
    m_groupToggleButton->setStyleSheet("QToolButton { border: none; padding: 2px; font-size: 12px; }");
    // Notices take the room beside the toggle, below the rows, in a line of
    // that row's height: one that comes or goes never moves the rows (a value
    // typed where a row was seen lands in that row) and costs them no room.
    auto* toggleRow = new QHBoxLayout;
    toggleRow->setContentsMargins(0, 0, 0, 0);
    toggleRow->setSpacing(8);
    toggleRow->addWidget(m_groupToggleButton);
    m_messageLine = new MessageLine(m_groupPanel);
    // Measured after the toggle's text, button style and style sheet are set, because they
    // determine its size hint.
    m_messageLine->setFixedHeight(m_groupToggleButton->sizeHint().height());
    toggleRow->addWidget(m_messageLine, 1);
    groupLayout->addLayout(toggleRow);
    m_groupContent = new QWidget(m_groupPanel);
    m_groupContent->setObjectName("groupContent");
    auto* contentLayout = new QVBoxLayout(m_groupContent);
    contentLayout->setContentsMargins(4, 4, 4, 4);
    contentLayout->setSpacing(4);
    auto* buttonRow = new QWidget(m_groupContent);
    buttonRow->setFixedHeight(26);
    buttonRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* buttonLayout = new QHBoxLayout(buttonRow);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(4);
    const char* small = "QPushButton { padding: 2px 8px; min-width: 50px; font-size: 11px; }";
    m_createGroupButton = toolButton("创建组", small, 24, buttonRow);
    m_editGroupButton = toolButton("编辑组", small, 24, buttonRow);
    m_deleteGroupButton = toolButton("删除组", small, 24, buttonRow);
    m_syncWriteGroupButton =
        toolButton("同步写入组", "QPushButton { padding: 2px 8px; min-width: 70px; font-size: 11px; }", 24, buttonRow);
    m_createGroupButton->setObjectName("createGroupButton");
    m_editGroupButton->setObjectName("editGroupButton");
    m_deleteGroupButton->setObjectName("deleteGroupButton");
    m_syncWriteGroupButton->setObjectName("syncWriteGroupButton");
    buttonLayout->addWidget(m_createGroupButton);
    buttonLayout->addWidget(m_editGroupButton);
    buttonLayout->addWidget(m_deleteGroupButton);
    buttonLayout->addStretch();
    buttonLayout->addWidget(m_syncWriteGroupButton);
    contentLayout->addWidget(buttonRow);
    m_groupTree = new QTreeWidget(m_groupContent);
    m_groupTree->setObjectName("groupTree");
    m_groupTree->setColumnCount(1);
    m_groupTree->setHeaderLabels({"写入变量组列表"});
    m_groupTree->setMinimumHeight(60);
    m_groupTree->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_groupTree->setStyleSheet("QTreeWidget::item { height: 24px; padding: 2px; }");
    QFont groupFont = m_groupTree->font();
    groupFont.setPointSize(9);
    m_groupTree->setFont(groupFont);
    m_groupTree->header()->setFixedHeight(28);
    m_groupTree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    contentLayout->addWidget(m_groupTree);
    // Starts closed, in agreement with the right-pointing arrow and the unchecked state of the
    // toggle button.
    m_groupContent->hide();
    groupLayout->addWidget(m_groupContent);
    layout->addWidget(m_groupPanel);
}

// Runs once, after setupUI; a second call would connect the handlers twice, and each click would
// then be handled twice.
void WatchWindow::setupConnections()
{
    connect(m_removeButton, &QPushButton::clicked, this, &WatchWindow::onRemoveVariable);
    connect(m_clearAllButton, &QPushButton::clicked, this, &WatchWindow::onClearAll);
    // This signal also reports changes made by the program, not just typing, so code that sets
    // cells itself blocks the tree's signals while doing so.
    connect(m_variableTree, &QTreeWidget::itemChanged, this, &WatchWindow::onItemChanged);
    connect(m_variableTree, &QTreeWidget::itemExpanded, this, &WatchWindow::onItemExpanded);
    connect(m_variableTree, &QTreeWidget::itemCollapsed, this, &WatchWindow::onItemCollapsed);
    connect(m_syncWriteButton, &QPushButton::clicked, this, &WatchWindow::onSyncWriteClicked);
    connect(m_numericDelegate, &NumericDelegate::editingFinished, this, [this](const QString& id, double value) {
        Logger::logInfo(
            QString("[WatchWindow] Value edited via delegate: %1 = %2").arg(id, watchformat::fullNumber(value)));
        // The cell's text, not the double: a 64-bit integer keeps every digit.
        // An empty cell was already dealt with by its change notice (the
        // value refused and taken out): nothing is left to take.
        const QTreeWidgetItem* row = findRow(id);
        if (row && row->text(3).trimmed().isEmpty()) return;
        // A double cannot hold 9007199254740993 and would turn it into 9007199254740992; the text
        // keeps the last digit. The delegate's double serves only when the row is gone or its text
        // does not parse.
        WriteValue typed;
        if (row && writecodec::parseValue(row->text(3), &typed, nullptr)) onWriteValueTyped(id, typed);
        else onWriteColumnChanged(id, value);
    });
    connect(m_numericDelegate, &NumericDelegate::inputRefused, this,
            [this](const QString& id, const QString& text, const QString& reason) {
                Logger::logWarning(QString("[WatchWindow] Invalid write value: %1 for %2").arg(text, id));
                // Filed under the variable's id, so that withdrawWriteNotices can take the refusal
                // away together with that variable.
                showRefusal(id, QStringLiteral("写入值未接受: %1 — %2").arg(id, reason));
            });
    connect(m_createGroupButton, &QPushButton::clicked, this, &WatchWindow::onCreateGroupClicked);
    connect(m_editGroupButton, &QPushButton::clicked, this, &WatchWindow::onEditGroupClicked);
    connect(m_deleteGroupButton, &QPushButton::clicked, this, &WatchWindow::onDeleteGroupClicked);
    connect(m_syncWriteGroupButton, &QPushButton::clicked, this, &WatchWindow::onSyncWriteGroupClicked);
    connect(m_groupTree, &QTreeWidget::itemDoubleClicked, this, &WatchWindow::onGroupItemDoubleClicked);
    connect(m_groupToggleButton, &QToolButton::clicked, this, &WatchWindow::onToggleGroupClicked);
    connect(m_iqDisplayModeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &WatchWindow::onIqDisplayModeChanged);
}

// ---- rows ------------------------------------------------------------------------------

QTreeWidgetItem* WatchWindow::createVariableItem(const QString& displayName, const QString& address,
                                                 const QString& type)
{
    // The new row has no id and stands in no list. Until the caller sets VarIdRole, lookups by id
    // pass it over, and until it is added to the tree the caller owns it.
    auto* row = new QTreeWidgetItem;
    QFont bold;
    bold.setWeight(75);
    row->setText(0, displayName);
    row->setFont(0, bold);
    row->setText(1, QString());
    row->setText(2, address);
    row->setText(3, QString());
    row->setData(0, AddressRole, address);
    row->setData(0, TypeNameRole, type);
    row->setFlags(row->flags() | Qt::ItemIsEditable);
    return row;
}

// Makes a detached member row that belongs to the caller until it is added to a parent. A complex
// member stays without the editable flag, since a value is written to its parts and not to the
// whole.
QTreeWidgetItem* WatchWindow::createChildItem(const QString& name, const QString& type, const QString& value,
                                              const QString& path, const QString& address, bool complex,
                                              bool pointer, void* node, int size)
{
    auto* row = new QTreeWidgetItem;
    row->setText(0, name);
    row->setText(1, value);
    row->setText(2, address);
    row->setText(3, QString());
    if (!complex) row->setFlags(row->flags() | Qt::ItemIsEditable);
    row->setData(0, VarIdRole, path);
    row->setData(0, TypeNameRole, type);
    row->setData(0, AddressRole, address);
    // An unknown size, given as 0 or below, is stored as four bytes, so readers of this role find
    // a positive number.
    row->setData(0, SizeRole, size <= 0 ? 4 : size);
    row->setData(0, IsComplexRole, complex);
    row->setData(0, IsPointerRole, pointer);
    row->setData(0, ChildrenLoadedRole, false);
    // Without a node the role stays unset, and nodeOfRow then returns null.
    if (node) row->setData(0, VarNodeRole, QVariant::fromValue(node));
    return row;
}

// Stands in for the members until the first expansion. Without flags it can be neither selected
// nor edited, and without an id it leaves nothing behind when forgetRowTree passes over it.
QTreeWidgetItem* WatchWindow::createPlaceholder()
{
    auto* row = new QTreeWidgetItem;
    row->setText(0, "加载中...");
    row->setFlags(Qt::NoItemFlags);
    return row;
}

// Adds a top-level row whose name doubles as its id, and returns null if that id is already
// listed. When the registry knows the name, its address, size and flags take precedence over the
// arguments; the new list is then saved and announced.
QTreeWidgetItem* WatchWindow::addVariable(const QString& name, const QString& address, const QString& type,
                                          const QColor&, const QString& physicalName, int sourceType,
                                          const QString& sourceInfo)
{
    if (findTopLevelRow(name)) {
        Logger::logDebug(QString("[WatchWindow] Variable '%1' already exists, skipping").arg(name));
        return nullptr;
    }
    // Holds until the method returns, so that filling the row does not look like an edit to
    // onItemChanged. It silences the tree only; variablesChanged is the window's own signal and
    // still goes out.
    const QSignalBlocker blocker(m_variableTree);
    QTreeWidgetItem* row = createVariableItem(displayNameOf(name, physicalName, sourceType), address, type);
    row->setData(0, VarIdRole, name);
    row->setData(0, PhysicalNameRole, physicalName);
    row->setData(0, SourceTypeRole, sourceType);
    row->setData(0, SourceInfoRole, sourceInfo);
    row->setData(0, TypeNameRole, type);
    // The mark comes from a member set by addTemporaryVariable around this call, not from a
    // parameter.
    if (m_addingTemporary) row->setData(0, TemporaryRole, true);
    SuperVarNode* var = SuperVarManager::instance()->getVar(name);
    if (var) {
        const quint32 varAddress = var->xcpItem.address;
        // A registry address of 0 means not resolved yet, and the text handed in is kept; any
        // other address replaces it.
        const QString addressText = varAddress != 0 ? writecodec::addressText(varAddress) : address;
        if (!m_projectName.isEmpty() && !SuperVarManager::instance()->isVarInProject(name, m_projectName))
            SuperVarManager::instance()->assignToProject(name, m_projectName);
        // Only a registered variable enters the index here. An unregistered row is still found by
        // findRow, which searches the top-level rows first.
        m_varIdToItem.insert(var->varId, row);
        row->setData(0, IsComplexRole, var->isComplex());
        row->setData(0, IsPointerRole, var->isPointer());
        if (addressText != address) {
            row->setText(2, addressText);
            row->setData(0, AddressRole, addressText);
        }
        row->setData(0, SizeRole, var->xcpItem.size ? int(var->xcpItem.size) : 4);
    } else {
        // With no registry entry the width is unknown, and four bytes are assumed.
        row->setData(0, SizeRole, 4);
    }
    m_variableTree->addTopLevelItem(row);
    m_variableItems.append(row);
    // The hint asked for rows: with one, it has said its piece.
    if (isWarningShown() && warningText() == QString::fromUtf8(ADD_VARIABLES_HINT)) hideWarning();
    if (var && var->isComplex()) {
        // The placeholder makes the row expandable; onItemExpanded swaps it for the real members
        // at the first opening.
        row->addChild(createPlaceholder());
        row->setData(0, ChildrenLoadedRole, false);
    }
    if (var && var->isPointerPath() && var->xcpItem.address == 0)
        Logger::logWarning(QString("[WatchWindow] 变量 '%1' 为指针路径变量，地址需在XCP连接后获取。操作：连接设备后右键该变量选择"
                                   "\"获取地址\"")
                               .arg(name));
    saveWatchVariablesToProject();
    emit variablesChanged();
    updateRefreshRate();
    return row;
}

// The flag is raised only for the length of this call, so rows added later are not marked. If the
// name is already listed the result is null and the existing row stays unmarked.
QTreeWidgetItem* WatchWindow::addTemporaryVariable(const QString& name, const QString& address, const QString& type)
{
    m_addingTemporary = true;
    QTreeWidgetItem* row = addVariable(name, address, type);
    m_addingTemporary = false;
    return row;
}

// Shows a group whose members the caller supplies as maps with name, type and value. These rows
// get no id and no complex flag, so onItemExpanded leaves them alone and findRow does not reach
// them by name. The list is neither saved nor announced here.
void WatchWindow::addComplexVariable(const QString& name, const QString& address, const QString& type,
                                     const QColor&, const QList<QVariant>& members)
{
    // Duplicates are judged by the shown name, because rows made by this method carry no id to
    // compare.
    for (QTreeWidgetItem* existing : qAsConst(m_variableItems))
        if (existing->text(0) == name) return;
    const QSignalBlocker blocker(m_variableTree);
    QTreeWidgetItem* row = createVariableItem(name, address, type);
    for (const QVariant& member : members) {
        const QVariantMap map = member.toMap();
        row->addChild(createChildItem(map.value("name").toString(), map.value("type").toString(),
                                      map.value("value").toString(), QString(), QString(), false, false, nullptr, 0));
    }
    m_variableTree->addTopLevelItem(row);
    m_variableItems.append(row);
}

// Removes all traces of a row and its descendants from the index, the write caches and the waiting
// DAQ values. It does not delete the row or take it out of m_variableItems, and it must run while
// the row still exists.
void WatchWindow::forgetRowTree(QTreeWidgetItem* row)
{
    const QString id = row->data(0, VarIdRole).toString();
    // Entries are matched by the row they point to, not by id: the same id may by now lead to
    // another row, whose entry has to stay.
    for (auto it = m_varIdToItem.begin(); it != m_varIdToItem.end();) {
        if (it.value() == row) it = m_varIdToItem.erase(it);
        else ++it;
    }
    // The test also protects the message line: withdrawWriteNotices treats an empty id as all
    // variables and would remove a refusal that belongs to another row.
    if (!id.isEmpty()) {
        m_writeValueCache.remove(id);
        m_pendingWrites.remove(id);
        m_daqPending.remove(id);
        withdrawWriteNotices(id);
    }
    for (int i = 0; i < row->childCount(); ++i) forgetRowTree(row->child(i));
}

// Deleting the item also takes it out of the tree and deletes its children. A top-level row must
// already have been taken out of m_variableItems, as removeVariable does.
void WatchWindow::removeRow(QTreeWidgetItem* row)
{
    forgetRowTree(row);
    delete row;
}

// An index out of range is ignored. The project is not saved here; onRemoveVariable does that for
// a removal by the user.
void WatchWindow::removeVariable(int index)
{
    if (index < 0 || index >= m_variableItems.size()) return;
    removeRow(m_variableItems.takeAt(index));
    updateRefreshRate();
}

// Answers the registry's notice that a variable has gone. Ids outside the index are ignored, which
// includes rows that were never registered.
void WatchWindow::removeVariableByVarId(const QString& varId)
{
    if (varId.isEmpty() || !m_varIdToItem.contains(varId)) return;
    QTreeWidgetItem* row = m_varIdToItem.value(varId);
    if (row && m_variableItems.contains(row)) {
        // A watched variable stays listed, and in the project, while its
        // ELF file is away: shown unresolved.
        QVariantMap stored = projectEntry(varId);
        // The project's stored entry is preferred; without one the description is built from the
        // row itself.
        if (stored.isEmpty()) stored = storedEntry(row);
        markUnresolved(row, stored);
    } else if (row) {
        removeRow(row); // a member row: its variable went with the ELF file
    } else {
        // The index held the id without a row, so only the entry has to go.
        m_varIdToItem.remove(varId);
    }
    updateRefreshRate();
    Logger::logDebug(QString("[WatchWindow] Removed variable by varId: %1").arg(varId));
}

// Empties the list and everything kept per row without touching the project; onClearAll adds the
// saving. Code that only wants an empty view can therefore call this and keep the stored list.
void WatchWindow::clearAllVariables()
{
    // What was said about the writes of these rows goes with them.
    withdrawWriteNotices();
    m_lastSkipped.clear();
    // This deletes every row, so the pointers in m_variableItems and m_varIdToItem dangle until
    // the next two lines; nothing that looks up rows may run in between.
    m_variableTree->clear();
    m_variableItems.clear();
    m_varIdToItem.clear();
    m_writeValueCache.clear();
    m_pendingWrites.clear();
    m_daqPending.clear();
    updateRefreshRate();
    emit allVariablesCleared();
}

// Only a top-level row can be removed. With a member row or nothing current the index is -1, and
// the list stays as it is.
void WatchWindow::onRemoveVariable()
{
    QTreeWidgetItem* row = m_variableTree->currentItem();
    const int index = row ? m_variableItems.indexOf(row) : -1;
    if (index < 0) return;
    removeVariable(index);
    saveWatchVariablesToProject();
    emit variablesChanged();
}

// Saving after the clearing means that the project's stored list is replaced by the empty one.
void WatchWindow::onClearAll()
{
    clearAllVariables();
    saveWatchVariablesToProject();
    emit variablesChanged();
}

// Only stores the name: rows already listed are not reassigned, and the new project applies to
// variables added from now on.
void WatchWindow::setProjectName(const QString& name)
{
    m_projectName = name;
    Logger::logDebug(QString("[WatchWindow] Project name set to: %1").arg(name));
}

QTreeWidgetItem* WatchWindow::findTopLevelRow(const QString& varId) const
{
    for (QTreeWidgetItem* row : m_variableItems)
        if (row->data(0, VarIdRole).toString() == varId) return row;
    return nullptr;
}

// Top-level rows come first because one id can have two rows: "cfg.gain" may be watched on its own
// and also appear under an opened "cfg", whose expansion then claims the index entry.
QTreeWidgetItem* WatchWindow::findRow(const QString& varId) const
{
    if (QTreeWidgetItem* row = findTopLevelRow(varId)) return row;
    return m_varIdToItem.value(varId, nullptr);
}

QString WatchWindow::rowId(const QTreeWidgetItem* row) const { return row ? row->data(0, VarIdRole).toString() : QString(); }

// Gives the shown text, which for a variable with a physical name is not its id. An index out of
// range gives an empty string, as in the two methods that follow.
QString WatchWindow::getVariableName(int index) const
{
    return index >= 0 && index < m_variableItems.size() ? m_variableItems.at(index)->text(0) : QString();
}

QString WatchWindow::getVariableAddress(int index) const
{
    return index >= 0 && index < m_variableItems.size() ? m_variableItems.at(index)->data(0, AddressRole).toString()
                                                        : QString();
}

QString WatchWindow::getVariableType(int index) const
{
    return index >= 0 && index < m_variableItems.size() ? m_variableItems.at(index)->data(0, TypeNameRole).toString()
                                                        : QString();
}

// Takes the id and searches top-level rows only, so a member row's address is not found this way.
QString WatchWindow::getVariableAddress(const QString& varId) const
{
    const QTreeWidgetItem* row = findTopLevelRow(varId);
    return row ? row->data(0, AddressRole).toString() : QString();
}

// Takes the shown name, not the id: a row displayed as "Speed [motor.w]" must be asked for by that
// whole text. An unknown name and an empty cell both give an empty string.
QString WatchWindow::getVariableValue(const QString& name) const
{
    for (QTreeWidgetItem* row : m_variableItems)
        if (row->text(0) == name) return row->text(1);
    return QString();
}

int WatchWindow::getVariableIndex(const QString& name) const
{
    for (int i = 0; i < m_variableItems.size(); ++i)
        if (m_variableItems.at(i)->text(0) == name) return i;
    return -1;
}

// Returns the shown names of all top-level rows, whatever is selected in the tree.
QStringList WatchWindow::getSelectedVariableNames() const
{
    QStringList names;
    for (QTreeWidgetItem* row : m_variableItems) names << row->text(0);
    return names;
}

// Goes with getSelectedVariableNames: for three top-level rows the result is 0, 1, 2, independent
// of the selection.
QList<int> WatchWindow::getSelectedVariableIndices() const
{
    QList<int> indices;
    for (int i = 0; i < m_variableItems.size(); ++i) indices << i;
    return indices;
}

void WatchWindow::onVarAdded(const QString& id)
{
    SuperVarManager* registry = SuperVarManager::instance();
    // Only a variable that is still registered and belongs to this window's project is worth a
    // refresh, which covers all rows and not just the new one.
    if (m_projectName.isEmpty() || !registry->getVar(id) || !registry->isVarInProject(id, m_projectName)) return;
    Logger::logDebug(QString("[WatchWindow] Var added to project, refreshing: %1").arg(id));
    refreshVariableAddresses();
}

void WatchWindow::onIqDisplayModeChanged(int index)
{
    const int mode = m_iqDisplayModeCombo->itemData(index, Qt::UserRole).toInt();
    DataService::instance()->setIqDisplayMode(IqDisplayMode(mode));
    // The new mode is set first, so that shownIqForm is asked after the change and the waiting
    // writes are restated for the form now on display.
    restatePendingWrites(shownIqForm());
    Logger::logInfo(QString("[WatchWindow] IQ display mode changed to: %1").arg(index));
}

// Shows a notice about the general state. Its kind keeps withdrawWriteNotices from taking it away;
// it stays until hideWarning runs or another message replaces it.
void WatchWindow::showWarning(const QString& text)
{
    m_noticeKind = NoticeKind::State;
    m_noticeId.clear();
    m_messageLine->showMessage(text);
}

// Keeps the id with the message, so that only news about this variable, or a general withdrawal,
// removes the refusal.
void WatchWindow::showRefusal(const QString& id, const QString& text)
{
    m_messageLine->showMessage(text);
    m_noticeKind = NoticeKind::Refusal;
    m_noticeId = id;
}

// A report speaks for a whole run of writes and so carries no id; withdrawing the notices of any
// one variable removes it too.
void WatchWindow::showReport(const QString& text)
{
    m_messageLine->showMessage(text);
    m_noticeKind = NoticeKind::Report;
    m_noticeId.clear();
}

void WatchWindow::withdrawWriteNotices(const QString& id)
{
    if (!m_messageLine->hasMessage()) return;
    // With a refusal for "a" on show, a call for "b" leaves it, while a call for "a" or with an
    // empty id clears it. A report goes in each of these cases, a state notice in none.
    const bool gone = m_noticeKind == NoticeKind::Report
                      || (m_noticeKind == NoticeKind::Refusal && (id.isEmpty() || id == m_noticeId));
    if (gone) hideWarning();
}

void WatchWindow::hideWarning()
{
    m_messageLine->clearMessage();
    // Kind and id are reset with the text, so that the next withdrawal does not judge by a notice
    // that has already gone.
    m_noticeKind = NoticeKind::State;
    m_noticeId.clear();
}

QString WatchWindow::warningText() const { return m_messageLine->message(); }

bool WatchWindow::isWarningShown() const { return m_messageLine->hasMessage(); }

// Any icon value other than warning or critical gives the information box. The box waits in its
// own event loop, so rows and variables may have changed by the time this returns.
void WatchWindow::showMessage(QWidget* parent, int icon, const QString& title, const QString& text)
{
    switch (QMessageBox::Icon(icon)) {
    case QMessageBox::Warning: QMessageBox::warning(parent, title, text); break;
    case QMessageBox::Critical: QMessageBox::critical(parent, title, text); break;
    default: QMessageBox::information(parent, title, text); break;
    }
}
