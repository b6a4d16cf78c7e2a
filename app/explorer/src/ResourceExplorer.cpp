// The explorer's frame: construction, the fixed items, the footer counters,
// clicks, expansion and the dispatch of the context menu by node kind.
#include "explorer/ResourceExplorer.h"

#include "explorer/DraggableTreeView.h"
#include "explorer/NodeTypeHelper.h"
#include "explorer/VariableItemHelper.h"
#include "explorer/WorkspaceTreeDataProvider.h"
#include "foundation/Logger.h"
#include "project/ProjectManager.h"
#include "project/Workspace.h"
#include "xcp/ElfParserWrapper.h"
#include "xcp/SuperVarManager.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QStandardItemModel>
#include <QStyle>
#include <QVBoxLayout>

namespace {
// The sheet is set on the footer frame but also styles the labels in it, because Qt style sheets
// reach child widgets. QLabel derives from QFrame, so the labels match the frame rule as well as
// their own.
const char* const FOOTER_STYLE = "QFrame {    background-color: rgb(200, 200, 200);    border-top: 1px solid rgb(180, "
                                 "180, 180);    height: 20px;}QLabel {    font-size: 11px;    color: rgb(80, 80, 80);"
                                 "    padding: 0 8px;}";
// Shared by loadLastOpenPath and saveLastOpenPath. With another spelling, a folder stored by an
// earlier run would no longer be found.
const char* const LAST_OPEN_PATH_KEY = "LastOpenPath";
const int TREE_INDENTATION = 12;

// QSettings cannot be copied, so the return by value relies on the object being built directly in
// the caller. The callers use it as a temporary, and its destructor writes pending changes out at
// the end of their statement.
QSettings lastOpenPathSettings() { return QSettings(QStringLiteral("KeltaStudio"), QStringLiteral("Settings")); }
} // namespace

// The order of the steps matters. setupUI makes the tree and the labels, initializeModel then
// attaches the model and writes the labels, and only after both can the connections below use
// m_treeView and m_model.
ResourceExplorer::ResourceExplorer(QWidget* parent) : QWidget(parent)
{
    // Makes the pointer type known to Qt's meta-object system under this name, which is needed for
    // instance to pass it through a queued signal.
    qRegisterMetaType<QStandardItem*>("QStandardItem*");
    setupUI();
    m_treeDataProvider = new WorkspaceTreeDataProvider(this);
    initializeModel();
    loadLastOpenPath();
    m_globalVarManager = new GlobalVariableManager(this);

    // Without this policy the view does not emit customContextMenuRequested, and
    // onTreeViewContextMenu would not be reached.
    m_treeView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_treeView, &QWidget::customContextMenuRequested, this, &ResourceExplorer::onTreeViewContextMenu);
    connect(m_treeView, &QAbstractItemView::doubleClicked, this, &ResourceExplorer::onTreeViewDoubleClicked);
    connect(m_treeView, &QAbstractItemView::clicked, this, &ResourceExplorer::onTreeViewClicked);
    connect(m_treeView, &QTreeView::expanded, this, &ResourceExplorer::onTreeViewExpanded);
    connect(m_treeView, &QTreeView::collapsed, this, &ResourceExplorer::onTreeViewCollapsed);
    // itemChanged reports a change of an item's data in general, including setData on the custom
    // roles, and not just a new text. The slot therefore also receives items that were not
    // renamed.
    connect(m_model, &QStandardItemModel::itemChanged, this,
            [this](QStandardItem* item) { onConfigInstanceRenamed(item); });
    connect(ProjectManager::instance(), &ProjectManager::serialDeviceConnectionChanged, this,
            &ResourceExplorer::onSerialDeviceConnectionChanged);
    setupDragDropCallbacks();
}

ResourceExplorer::~ResourceExplorer()
{
    // The registry outlives the explorer: it keeps the variables, but no
    // pointer into a parse that goes with the explorer.
    for (auto it = m_loadedElfs.begin(); it != m_loadedElfs.end(); ++it) {
        // The registry is told before a parser can be deleted further down. In the other order its
        // variables would for a moment point into freed data.
        SuperVarManager::instance()->markVarsInvalidForElfFile(it.key());
        // m_globalVarManager is a child object and still alive here: Qt deletes children in the
        // QObject destructor, after this body has run.
        m_globalVarManager->clearFileIndex(it.key());
        // The parsers still in use join those retired earlier, so that one decision below covers
        // both groups.
        m_retiredParsers.append(it->parser);
    }
    m_loadedElfs.clear();
    // Destroyed from inside an address resolution's wait (the window closes):
    // the walk may still read the parses, so they are left to the process end.
    if (m_activeResolutions > 0) {
        // Without a parent they are not among the children that the QObject destructor deletes, so
        // they outlive the explorer.
        for (ElfParserWrapper* parser : qAsConst(m_retiredParsers)) parser->setParent(nullptr);
    } else {
        qDeleteAll(m_retiredParsers);
    }
    // After the deletion above the list holds dangling pointers, so it is emptied at once.
    m_retiredParsers.clear();
}

// ---- construction ----------------------------------------------------------------

void ResourceExplorer::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_treeView = new DraggableTreeView(this);
    m_treeView->setObjectName("resourceTreeView");
    m_treeView->header()->hide();
    // Clicks and keys do not start in-place editing; code has to start an edit explicitly.
    m_treeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A double click has its own meaning for each kind of node in onTreeViewDoubleClicked, such as
    // loading data. The view's built-in toggle would fold or unfold the node on top of that.
    m_treeView->setExpandsOnDoubleClick(false);
    m_treeView->setAnimated(true);
    m_treeView->setIndentation(TREE_INDENTATION);
    m_treeView->setSortingEnabled(false);
    m_treeView->setSelectionBehavior(QAbstractItemView::SelectItems);
    // Mouse moves are delivered to the viewport rather than to the view around it, so tracking is
    // set on both to get moves while no button is pressed.
    m_treeView->setMouseTracking(true);
    m_treeView->viewport()->setMouseTracking(true);

    auto* footer = new QFrame(this);
    footer->setStyleSheet(FOOTER_STYLE);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(0);
    m_projectCountLabel = new QLabel("工程数量: 0", footer);
    m_elfCountLabel = new QLabel("ELF文件: 0", footer);
    footerLayout->addWidget(m_projectCountLabel);
    footerLayout->addWidget(m_elfCountLabel);
    // The stretch takes the spare width and keeps the two counters together at the left.
    footerLayout->addStretch();

    layout->addWidget(m_treeView);
    layout->addWidget(footer);
}

void ResourceExplorer::initializeModel()
{
    // The model owns the items made here, while the members keep plain pointers to them. The fixed
    // nodes must stay in the model as long as the explorer is used, because the menus, queries and
    // counters use these pointers directly.
    m_model = new QStandardItemModel(this);
    QString title = QStringLiteral("工作区");
    // With no workspace open the general title stays as the text of the root.
    if (Workspace* workspace = ProjectManager::instance()->currentWorkspace()) title = workspace->name();
    m_projectsRootItem = NodeTypeHelper::createNode(title, NodeType::Workspace);
    m_model->appendRow(m_projectsRootItem);
    m_resourceRootItem = NodeTypeHelper::createNode("资源", NodeType::ResourceRoot);
    m_projectsRootItem->appendRow(m_resourceRootItem);
    m_elfFilesRootItem = NodeTypeHelper::createNode("ELF资源", NodeType::ElfFilesRoot);
    m_a2lFilesRootItem = NodeTypeHelper::createNode("A2L资源", NodeType::A2LFilesRoot);
    m_targetMachineRootItem = NodeTypeHelper::createNode("连接设置", NodeType::TargetMachine);
    m_hardwareDevicesRootItem = NodeTypeHelper::createNode("硬件设备", NodeType::HardwareDevicesRoot);
    // The order of this list is the order of the rows: ELF is row 0, A2L row 1, the connection
    // settings row 2 and the hardware devices row 3.
    for (QStandardItem* root :
         {m_elfFilesRootItem, m_a2lFilesRootItem, m_targetMachineRootItem, m_hardwareDevicesRootItem})
        m_resourceRootItem->appendRow(root);

    // Connected after the fixed rows are in place, so that building them causes no recounts. The
    // direct call of updateCounters below sets the first values.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &ResourceExplorer::updateCounters);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &ResourceExplorer::updateCounters);
    m_treeView->setModel(m_model);
    m_treeView->expand(m_projectsRootItem->index());
    updateCounters();
    connect(ProjectManager::instance(), &ProjectManager::workspaceOpened, this, &ResourceExplorer::onWorkspaceOpened);
}

void ResourceExplorer::loadLastOpenPath()
{
    // When nothing is stored the result is an empty string, which startFolder takes as the sign to
    // ask the project manager for a folder.
    m_lastOpenPath = lastOpenPathSettings().value(LAST_OPEN_PATH_KEY, QString()).toString();
}

QString ResourceExplorer::startFolder() const
{
    return m_lastOpenPath.isEmpty() ? ProjectManager::instance()->fileDialogFolder() : m_lastOpenPath;
}

void ResourceExplorer::saveLastOpenPath(const QString& path)
{
    // The member serves the running program and the setting serves the next start; writing both
    // here keeps them equal.
    m_lastOpenPath = path;
    lastOpenPathSettings().setValue(LAST_OPEN_PATH_KEY, path);
}

void ResourceExplorer::updateCounters()
{
    // Guards against a call that arrives before initializeModel has created the nodes.
    if (!m_projectsRootItem || !m_elfFilesRootItem) return;
    // Both numbers are read afresh on each call instead of being counted up and down, so a
    // repeated signal cannot make them drift.
    m_projectCountLabel->setText(QString("工程数量: %1").arg(getProjectList().size()));
    // The files whose variables are there to use: one refused or closed is not counted.
    m_elfCountLabel->setText(QString("ELF文件: %1").arg(m_loadedElfs.size()));
}

// ---- small queries --------------------------------------------------------------------

QStandardItem* ResourceExplorer::selectedItem() const
{
    // With several items selected this returns the first of the selection model's list, which need
    // not be the topmost one in the tree.
    const QModelIndexList indexes = m_treeView->selectionModel()->selectedIndexes();
    return indexes.isEmpty() ? nullptr : m_model->itemFromIndex(indexes.first());
}

QList<QStandardItem*> ResourceExplorer::selectedItems() const
{
    QList<QStandardItem*> items;
    for (const QModelIndex& index : m_treeView->selectionModel()->selectedIndexes()) {
        if (QStandardItem* item = m_model->itemFromIndex(index)) items.append(item);
    }
    return items;
}

QMenu* ResourceExplorer::createStyledMenu() { return new QMenu(this); }

QPoint ResourceExplorer::globalPos(const QPoint& viewportPos) const
{
    // The position in the context menu signal of a scroll area is relative to its viewport, so it
    // has to be mapped from there and not from the view.
    return m_treeView->viewport()->mapToGlobal(viewportPos);
}

QStandardItem* ResourceExplorer::itemOf(const QPersistentModelIndex& index) const
{
    // A persistent index turns invalid when its row is removed. A null result thus means that the
    // node is gone, and callers have to check for it.
    return index.isValid() ? m_model->itemFromIndex(index) : nullptr;
}

QAction* ResourceExplorer::runMenu(QMenu* menu, const QPoint& pos, QStandardItem*& item)
{
    // The menu runs its own event loop, in which the tree can change and the clicked node can be
    // deleted. A persistent index follows the node when rows shift, which a plain pointer or index
    // could not do safely.
    const QPersistentModelIndex guard(item ? item->index() : QModelIndex());
    QAction* chosen = menu->exec(globalPos(pos));
    // The chosen action belongs to the menu: the menu goes only when control
    // is back in the event loop, so that the caller can still read the action.
    menu->deleteLater();
    // item goes in and comes out: it is looked up again after the menu has closed. If the node is
    // gone, both item and the result are null, so a non-null result guarantees a usable item. A
    // null result also stands for a menu closed without a choice.
    item = itemOf(guard);
    return item ? chosen : nullptr;
}

QString ResourceExplorer::projectNameOf(QStandardItem* item) const
{
    QStandardItem* project = findProjectItem(item);
    // An item that belongs to no project gives an empty name.
    return project ? project->text() : QString();
}

bool ResourceExplorer::elfFileExists(const QString& text) const
{
    for (int row = 0; row < m_elfFilesRootItem->rowCount(); ++row) {
        // Compares the text shown in the row, not the path kept under ItemRole::Id, and upper and
        // lower case count as different.
        if (m_elfFilesRootItem->child(row)->text() == text) return true;
    }
    return false;
}

bool ResourceExplorer::elfFileLoaded(const QString& text) const { return elfFileExists(text); }

bool ResourceExplorer::findVariableInTree(QStandardItem* item, const QString& text) const
{
    // Searches depth first below the item; the item's own text is not compared. Only nodes already
    // in the tree are seen, so members still hidden behind a placeholder are not found.
    if (!item) return false;
    for (int row = 0; row < item->rowCount(); ++row) {
        QStandardItem* child = item->child(row);
        if (child->text() == text || findVariableInTree(child, text)) return true;
    }
    return false;
}

bool ResourceExplorer::variableExists(const QString& text) const
{
    for (int row = 0; row < m_elfFilesRootItem->rowCount(); ++row) {
        // The search starts below each file row, so the name of a file does not pass for a
        // variable.
        if (findVariableInTree(m_elfFilesRootItem->child(row), text)) return true;
    }
    return false;
}

int ResourceExplorer::countVariablesInTree(QStandardItem* item) const
{
    if (!item) return 0;
    int count = 0;
    for (int row = 0; row < item->rowCount(); ++row) {
        QStandardItem* child = item->child(row);
        // Leaves are counted and the nodes above them are not: a structure with three plain
        // members adds 3, not 4.
        count += child->hasChildren() ? countVariablesInTree(child) : 1;
    }
    return count;
}

int ResourceExplorer::variableCount() const
{
    int count = 0;
    for (int row = 0; row < m_elfFilesRootItem->rowCount(); ++row)
        count += countVariablesInTree(m_elfFilesRootItem->child(row));
    return count;
}

void ResourceExplorer::onResetVariableList()
{
    for (int row = 0; row < m_elfFilesRootItem->rowCount(); ++row) {
        QStandardItem* file = m_elfFilesRootItem->child(row);
        // The file rows and the entries in m_loadedElfs stay; only the nodes below the files go.
        // Item pointers to those nodes are invalid afterwards.
        file->removeRows(0, file->rowCount());
    }
}

// ---- clicks and expansion -------------------------------------------------------------

void ResourceExplorer::onTreeViewClicked(const QModelIndex& index)
{
    QStandardItem* item = index.isValid() ? m_model->itemFromIndex(index) : nullptr;
    // A click on a node of another kind just selects it and emits nothing here.
    if (!item || !NodeTypeHelper::isConfigInstanceNode(item)) return;
    QStandardItem* project = findProjectItem(item);
    // The signals identify a configuration by project name and id, so a node outside a project
    // cannot be reported.
    if (!project) return;
    const QString id = item->data(ItemRole::Id).toString();
    switch (NodeTypeHelper::getNodeType(item)) {
    case NodeType::ScopeConfigInstance: emit scopeConfigSelected(project->text(), id, item->text()); break;
    case NodeType::RecorderConfigInstance: emit recorderConfigSelected(project->text(), id, item->text()); break;
    // Whatever isConfigInstanceNode let through, other than scope and recorder instances, is
    // reported as a power-on recorder.
    default: emit poweronRecorderConfigSelected(project->text(), id, item->text()); break;
    }
}

void ResourceExplorer::onTreeViewDoubleClicked(const QModelIndex& index)
{
    QStandardItem* item = index.isValid() ? m_model->itemFromIndex(index) : nullptr;
    if (!item) return;
    const QString project = projectNameOf(item);
    const QString id = item->data(ItemRole::Id).toString();
    switch (NodeTypeHelper::getNodeType(item)) {
    case NodeType::MainWaveform:
        // A data set that cannot be read tells the user why, and no load is requested. For a whole
        // waveform the third argument of the signal is empty.
        if (isUnreadableDataSet(item)) showUnreadableReason(item);
        else emit loadDataRequested(project, id, QString());
        return;
    case NodeType::AnnotationSegment:
        // A segment is requested with its own id second and the id of its parent third, so that
        // the receiver can tell which data set it belongs to.
        emit loadDataRequested(project, id, item->parent() ? item->parent()->data(ItemRole::Id).toString() : QString());
        return;
    case NodeType::DataAnalysisConfigInstance:
        // Without an id there is nothing the receiver could look up, so the double click is
        // ignored. The external data below follow the same rule.
        if (!id.isEmpty()) emit applyDataAnalysisConfigRequested(project, id);
        return;
    case NodeType::ExternalDataInstance:
        if (!id.isEmpty()) emit loadExternalDataRequested(project, id);
        return;
    default: break;
    }
    // Nodes without a case above arrive here. A complex variable that is bound to its parse gets
    // its members built; finding the parse node of an unbound one is the work of
    // onTreeViewExpanded.
    _TVarNode* node = VariableItemHelper::getVarNodePtr(item);
    if (item->data(ItemRole::Complex).toBool() && node) expandVariableItem(item, node);
}

void ResourceExplorer::onTreeViewExpanded(const QModelIndex& index)
{
    QStandardItem* item = index.isValid() ? m_model->itemFromIndex(index) : nullptr;
    if (!item) return;
    // Children are built when a node is opened, not when it is created. Hardware configurations
    // have their own builder and do not use the variable roles read below.
    if (NodeTypeHelper::isHardwareConfig(item)) {
        expandHardwareConfigItem(item);
        return;
    }
    if (!item->data(ItemRole::Complex).toBool()) return;
    // A placeholder child gives an unfilled node its expansion arrow. A first child with another
    // text is a real member, so the node is not built again; a node with no children at all goes
    // on and is built.
    if (item->hasChildren() && item->child(0)->text() != QString::fromUtf8(VariableItemHelper::PLACEHOLDER_TEXT))
        return; // expanded before
    _TVarNode* node = VariableItemHelper::getVarNodePtr(item);
    if (!node) {
        // Unbound (restored, or its file was reloaded): find it again by its path.
        QString path = item->data(ItemRole::Path).toString();
        // A node that carries no path is looked up by its id instead.
        if (path.isEmpty()) path = item->data(ItemRole::Id).toString();
        const QList<_TVarNode*> chain = chainForPath(path, item->data(ItemRole::ElfFile).toString());
        // Without a match the placeholder stays, so a later expansion tries again.
        if (chain.isEmpty()) return;
        node = chain.last();
        // The last link of the chain is the variable itself. Storing it in the item spares the
        // search next time and lets a double click work on the node too.
        VariableItemHelper::setVarNodePtr(item, node);
    }
    expandVariableItem(item, node);
}

void ResourceExplorer::onTreeViewCollapsed(const QModelIndex& index)
{
    // Folding the workspace node would hide the whole tree, so it is opened again at once. Other
    // nodes may be folded freely.
    if (m_projectsRootItem && index == m_projectsRootItem->index()) m_treeView->expand(index);
}

// ---- context menus ---------------------------------------------------------------------

void ResourceExplorer::onTreeViewContextMenu(const QPoint& pos)
{
    const QModelIndex index = m_treeView->indexAt(pos);
    QStandardItem* item = index.isValid() ? m_model->itemFromIndex(index) : nullptr;
    if (!item) return;
    // The fixed nodes are recognised by their pointers before the node type is asked, so these
    // checks have to stay ahead of the switch.
    if (item == m_projectsRootItem) return handleWorkspaceItemContextMenu(item, pos);
    if (item == m_resourceRootItem) return handleRootItemContextMenu(item, pos);
    if (item == m_elfFilesRootItem) return handleElfFilesRootContextMenu(item, pos);
    // An ELF file is recognised by its parent and not by its node type, so whatever hangs directly
    // below the ELF root gets the file menu.
    if (item->parent() == m_elfFilesRootItem) return handleElfFileContextMenu(item, pos);
    if (item == m_targetMachineRootItem) return handleTargetContextMenu(item, pos);
    if (item == m_hardwareDevicesRootItem) return handleHardwareDevicesRootContextMenu(item, pos);
    switch (NodeTypeHelper::getNodeType(item)) {
    case NodeType::HardwareConfig: return handleHardwareConfigContextMenu(item, pos);
    case NodeType::HardwareComponentNode: return handleHardwareComponentContextMenu(item, pos);
    case NodeType::HardwareParameterNode: return handleHardwareParameterContextMenu(item, pos);
    case NodeType::ObservationVariable:
    case NodeType::ElfVariable: return handleVariableContextMenu(item, pos);
    case NodeType::Project: return handleProjectContextMenu(item, pos);
    case NodeType::DataRoot: return handleDataRootContextMenu(item, pos);
    case NodeType::VariablesRoot:
    case NodeType::VariableGroup:
    case NodeType::WatchRoot:
    case NodeType::ScopeRoot:
    case NodeType::RecorderRoot:
    case NodeType::TriggersRoot:
    case NodeType::TriggerConditionNode:
    case NodeType::TriggerGroupNode: return handleProjectChildContextMenu(item, pos);
    case NodeType::ScopeConfigNode:
    case NodeType::RecorderConfigNode:
    case NodeType::PoweronRecorderConfigNode: return handleConfigTypeNodeContextMenu(item, pos);
    case NodeType::ScopeConfigInstance:
    case NodeType::RecorderConfigInstance:
    case NodeType::PoweronRecorderConfigInstance: return handleConfigInstanceContextMenu(item, pos);
    case NodeType::DataAnalysisRoot: return handleDataAnalysisRootContextMenu(item, pos);
    case NodeType::DataAnalysisConfigInstance: return handleDataAnalysisConfigInstanceContextMenu(item, pos);
    case NodeType::ExternalDataRoot: return handleExternalDataRootContextMenu(item, pos);
    case NodeType::ExternalDataInstance: return handleExternalDataInstanceContextMenu(item, pos);
    case NodeType::DataFolder: return handleDataFolderContextMenu(item, pos);
    case NodeType::WatchVariablesNode: return handleWatchVariablesNodeContextMenu(item, pos);
    case NodeType::WatchVariableItem: return handleWatchVariableItemContextMenu(item, pos);
    case NodeType::MainWaveform: return handleDataFileContextMenu(item, pos);
    case NodeType::AnnotationSegment: return handleEventNodeContextMenu(item, pos);
    case NodeType::A2LFilesRoot: return handleA2LFilesRootContextMenu(item, pos);
    case NodeType::A2LFile: return handleA2LFileContextMenu(item, pos);
    case NodeType::A2LModule: return handleA2LModuleContextMenu(item, pos);
    case NodeType::A2LVariable: return handleA2LVariableContextMenu(item, pos);
    default: break;
    }
    // Nodes that matched no case are tested for being a serial device. The rest get a menu with
    // just the refresh entry.
    if (isSerialDevice(item)) return handleSerialDeviceContextMenu(item, pos);
    handleDefaultContextMenu(item, pos);
}

void ResourceExplorer::handleWorkspaceItemContextMenu(QStandardItem* item, const QPoint& pos)
{
    QStyle* style = QApplication::style();
    QMenu* menu = createStyledMenu();
    QAction* properties = menu->addAction(style->standardIcon(QStyle::SP_FileDialogInfoView), "查看属性");
    QAction* save = menu->addAction(style->standardIcon(QStyle::SP_DialogSaveButton), "保存工作区");
    QAction* saveAs = menu->addAction(style->standardIcon(QStyle::SP_DialogSaveButton), "另存为");
    // If the node vanished while the menu was open, item is null, but chosen is null as well. No
    // branch below is then entered, so item->text() is not reached.
    QAction* chosen = runMenu(menu, pos, item);
    ProjectManager* manager = ProjectManager::instance();
    if (chosen == properties) {
        // Splits the path for display: /work/plant.ws gives the folder /work and the file name
        // plant.ws.
        const QFileInfo file(manager->currentWorkspacePath());
        QMessageBox::information(this, "工作区属性",
                                 QString("工作区名称: %1\n\n物理目录: %2\n工作区文件: %3\n\n项目数量: %4")
                                     .arg(item->text(), file.absolutePath(), file.fileName())
                                     .arg(manager->projectCount()));
    } else if (chosen == save) {
        // Nothing is written here; saving is left to the receiver of the signal.
        emit saveWorkspaceRequested();
    } else if (chosen == saveAs) {
        emit saveWorkspaceAsRequested();
    }
}

void ResourceExplorer::handleRootItemContextMenu(QStandardItem* item, const QPoint& pos)
{
    QMenu* menu = createStyledMenu();
    QAction* refresh = menu->addAction(QApplication::style()->standardIcon(QStyle::SP_BrowserReload), "刷新");
    // A menu closed without a choice returns null, which differs from the action just created, so
    // nothing is refreshed.
    if (runMenu(menu, pos, item) == refresh) onRefresh();
}

void ResourceExplorer::handleDefaultContextMenu(QStandardItem* item, const QPoint& pos)
{
    QMenu* menu = createStyledMenu();
    QAction* refresh = menu->addAction(QApplication::style()->standardIcon(QStyle::SP_BrowserReload), "刷新");
    // The refresh covers the whole ELF list and does not depend on the node that was clicked.
    if (runMenu(menu, pos, item) == refresh) onRefresh();
}

// The listed ELF files are brought up to date: unloaded ones are loaded, and
// loaded ones whose file changed on disk since it was parsed are reloaded.
void ResourceExplorer::onRefresh()
{
    // The rows are collected as persistent indexes before any work starts, because loading may
    // alter the tree during the loop. A file removed meanwhile gives null from itemOf and is
    // skipped.
    QList<QPersistentModelIndex> files;
    for (int row = 0; row < m_elfFilesRootItem->rowCount(); ++row) files.append(m_elfFilesRootItem->child(row)->index());
    for (const QPersistentModelIndex& index : files) {
        QStandardItem* file = itemOf(index);
        if (!file) continue;
        const QString path = file->data(ItemRole::Id).toString();
        const QFileInfo info(path);
        // A file that is missing on disk is left as it is; a parse already loaded from it stays.
        if (!info.isFile()) continue;
        // The parses are keyed by the full path. A difference in either size or time causes a
        // reload, so a rebuilt file that again has 4096 bytes is still noticed by its new time.
        const auto loaded = m_loadedElfs.constFind(path);
        if (loaded == m_loadedElfs.constEnd()) {
            loadElfFileForItem(file);
        } else if (loaded->fileSize != info.size() || loaded->lastModified != info.lastModified()) {
            reloadElfFileForItem(file);
        }
    }
}
