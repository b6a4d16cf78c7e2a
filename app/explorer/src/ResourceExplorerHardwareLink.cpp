// A project's link to a hardware configuration of the library: choosing and
// dropping it, the variables root that follows it, the variables bound to the
// configuration's dynamic parameters (refreshed from the configuration, or
// imported a chosen few at a time), and the names of edited configurations.
// A bound variable is looked up in the parsed ELF files, the file its
// parameter names first, and the file where it was found is kept with it.
#include "explorer/ResourceExplorer.h"

#include "explorer/DraggableTreeView.h"
#include "explorer/ExplorerDialogs.h"
#include "explorer/NodeTypeHelper.h"
#include "explorer/VariableItemHelper.h"
#include "foundation/Logger.h"
#include "hardware/HardwareConfig.h"
#include "hardware/HardwareConfigManager.h"
#include "hardware/HardwareParameter.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "xcp/SuperVarManager.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// Keeps a project's variables subtree and its stored variable records in step with the hardware
// configuration the project refers to. Linking or unlinking stores the reference and then reshapes
// the variables root; refreshing replaces the configuration's whole set of records and nodes,
// while importing adds just the picked parameters that are not there yet. Both resolve each
// parameter to an ELF symbol through findBoundVariable. Records belong to a configuration through
// their "hardwareConfigName" value, and the matching tree group is found by its displayed text, so
// the two must carry the same name. Dialogs run nested event loops, so items and projects are
// fetched again after the choosing dialogs close.
const char* const NO_LINK_TEXT = "（请先关联硬件配置）";
const char* const MISSING_CONFIG_TEXT = "（硬件配置不存在）";
const char* const ELF_GROUP_TEXT = "ELF变量";

// The caller owns the returned item until appendRow hands it to the tree. No node type is set
// here, and isPlaceholder counts on that.
QStandardItem* makePlaceholder(const char* text)
{
    auto* item = new QStandardItem(QString::fromUtf8(text));
    item->setEditable(false);
    item->setData(QBrush(QColor(128, 128, 128)), Qt::ForegroundRole);
    return item;
}

// Text alone would not be enough: a typed group that happens to bear one of these captions must
// not be removed as a placeholder, so the node must also have no type.
bool isPlaceholder(const QStandardItem* item)
{
    return NodeTypeHelper::getNodeType(item) == NodeType::None &&
           (item->text() == QString::fromUtf8(NO_LINK_TEXT) || item->text() == QString::fromUtf8(MISSING_CONFIG_TEXT));
}

// A group that a hardware configuration made: it carries the configuration's id.
bool isHardwareGroup(const QStandardItem* item)
{
    // Refresh and import both write the configuration's id under ItemRole::Id when they create a
    // group. A VariableGroup with an empty id therefore counts as the project's own and survives
    // unlinking.
    return NodeTypeHelper::isType(item, NodeType::VariableGroup) && !item->data(ItemRole::Id).toString().isEmpty();
}

// A null project item ends the loop before it starts, so callers get nullptr both for that and for
// a project without a variables root.
QStandardItem* firstVariablesRoot(QStandardItem* projectItem)
{
    for (int row = 0; projectItem && row < projectItem->rowCount(); ++row)
        if (NodeTypeHelper::isType(projectItem->child(row), NodeType::VariablesRoot)) return projectItem->child(row);
    return nullptr;
}

// Pads to at least eight lowercase digits and adds no prefix: 0x1A2B becomes 00001a2b. Wider
// values are not cut.
QString hex8(quint64 value) { return QString("%1").arg(value, 8, 16, QLatin1Char('0')); }
} // namespace

// ---- the link ------------------------------------------------------------------------------------

void ResourceExplorer::handleLinkHardwareConfig(QStandardItem* projectItem)
{
    if (!projectItem) return;
    const QString name = projectItem->text();
    Project* project = ProjectManager::instance()->getProject(name);
    if (!project) {
        Logger::logWarning(QString("[ResourceExplorer] 工程不存在: %1").arg(name));
        return;
    }
    const QString current = project->hasHardwareConfig() ? project->hardwareConfigRef().configId : QString();
    // The project may be closed or the tree rebuilt while the dialog is open. A raw item pointer
    // would then dangle, whereas a persistent index turns invalid and can be checked.
    const QPersistentModelIndex guard(projectItem->index());
    HardwareConfigReference chosen;
    if (!m_dialogs || !m_dialogs->chooseHardwareConfig(current, chosen, this)) return;
    // Looked up again by name, because the pointer taken before the dialog may no longer belong to
    // a live project.
    project = ProjectManager::instance()->getProject(name);
    projectItem = itemOf(guard);
    if (!project || !projectItem) return;
    // Accepting the dialog with an empty configuration id means "no link"; cancelling has already
    // returned above and leaves the present link untouched.
    if (!chosen.configId.isEmpty()) {
        project->setHardwareConfigRef(chosen);
        updateVariableGroupsFromHardwareConfig(projectItem, chosen.configId);
        Logger::logInfo(QString("[ResourceExplorer] 工程关联硬件配置: %1 -> %2").arg(name, chosen.configName));
    } else {
        project->setHardwareConfigRef(HardwareConfigReference{});
        updateVariableGroupsFromHardwareConfig(projectItem, QString());
        Logger::logInfo(QString("[ResourceExplorer] 工程取消硬件配置关联: %1").arg(name));
    }
}

// The variables root keeps the project's ordinary variables whatever the link
// is: dropping or losing the link removes only what came from a configuration
// (its groups and their variables) and the placeholders.
void ResourceExplorer::updateVariableGroupsFromHardwareConfig(QStandardItem* projectItem, const QString& configId)
{
    QStandardItem* root = firstVariablesRoot(projectItem);
    if (!root) return;
    // Null covers two cases, no link and a link to an id the library does not know. The loop below
    // treats them alike; only the placeholder added at the end tells them apart.
    HardwareConfig* config = configId.isEmpty() ? nullptr : HardwareConfigManager::instance()->getConfig(configId);
    QSet<QString> droppedGroups;
    // Runs from the last row upwards, so that removing a row does not shift the rows still to be
    // visited.
    for (int row = root->rowCount() - 1; row >= 0; --row) {
        QStandardItem* child = root->child(row);
        if (isPlaceholder(child)) {
            root->removeRow(row);
        } else if (!config && isHardwareGroup(child)) {
            // The name must be read before removeRow, which destroys the item. It is what ties the
            // group to its records below.
            droppedGroups.insert(child->text());
            root->removeRow(row);
        }
    }
    if (!droppedGroups.isEmpty()) {
        if (Project* project = ProjectManager::instance()->getProject(projectItem->text())) {
            QList<QVariantMap> kept;
            // A record without a "hardwareConfigName" reads as an empty string, which matches no
            // named group, so ordinary variables are kept.
            for (const QVariantMap& record : project->variables())
                if (!droppedGroups.contains(record.value("hardwareConfigName").toString())) kept.append(record);
            // Only a shorter list is written back; when no record belonged to a dropped group the
            // project's data is left alone.
            if (kept.size() != project->variables().size()) project->setVariables(kept);
        }
    }
    if (configId.isEmpty()) {
        root->appendRow(makePlaceholder(NO_LINK_TEXT));
    } else if (!config) {
        root->appendRow(makePlaceholder(MISSING_CONFIG_TEXT));
    } else if (root->rowCount() == 0) {
        root->appendRow(NodeTypeHelper::createNode(ELF_GROUP_TEXT, NodeType::ElfVariablesGroup));
    }
}

// Renames by id, not by the old name, so each project whose reference node carries this id is
// relabelled and others keep their text. It touches tree captions only, not the projects' stored
// references.
void ResourceExplorer::updateProjectHardwareConfigDisplay(const QString& configId, const QString& newName)
{
    for (int row = 0; m_projectsRootItem && row < m_projectsRootItem->rowCount(); ++row) {
        QStandardItem* project = m_projectsRootItem->child(row);
        // The resource root can sit among the project rows, but it is not a project and has no
        // reference to relabel.
        if (project == m_resourceRootItem) continue;
        for (int child = 0; child < project->rowCount(); ++child) {
            QStandardItem* node = project->child(child);
            if (!NodeTypeHelper::isHardwareConfig(node)) continue;
            if (node->data(ItemRole::Id).toString() == configId)
                node->setText(QString("硬件配置引用: %1").arg(newName));
            // Reached for the first hardware configuration node whether or not its id matched, so
            // one such node per project is considered.
            break;
        }
    }
}

// ---- finding bound variables -----------------------------------------------------------------------

namespace {
// The two fields are set together: a null node with an empty elfFile means that the symbol was
// found in no file.
struct FoundVariable {
    _TVarNode* node = nullptr;
    QString elfFile; // the loaded file's key
};
} // namespace

// Takes the first child whose text equals the name, whatever its node type, and returns nullptr
// when there is none or the root is null. Callers then create the group.
QStandardItem* ResourceExplorer::hardwareGroupOf(QStandardItem* variablesRoot, const QString& configName) const
{
    for (int row = 0; variablesRoot && row < variablesRoot->rowCount(); ++row)
        if (variablesRoot->child(row)->text() == configName) return variablesRoot->child(row);
    return nullptr;
}

// Tries the parameter's associated file first and then the parsed files in list order, stopping at
// the first hit. If a.elf and b.elf both define the name and the parameter names b.elf, b.elf wins
// even when a.elf is listed earlier. A null index or an empty name gives the empty result.
static FoundVariable findBoundVariable(GlobalVariableManager* index, const QString& associated,
                                       const QString& associatedKey, const QStringList& parsed, const QString& name)
{
    FoundVariable found;
    if (!index || name.isEmpty()) return found;
    if (!associated.isEmpty()) {
        // The index is asked by the loaded file's key, which may differ from the path written in
        // the parameter. Without a known key the parameter's own text is tried as it stands.
        const QString key = associatedKey.isEmpty() ? associated : associatedKey;
        // The assignment inside the condition is intended: a miss puts null back into found.node,
        // so the search goes on with nothing left over.
        if ((found.node = index->getVariableNode(key, name))) {
            found.elfFile = key;
            return found;
        }
    }
    for (const QString& path : parsed) {
        if ((found.node = index->getVariableNode(path, name))) {
            found.elfFile = path;
            return found;
        }
    }
    return found;
}

// ---- refreshing the bound variables --------------------------------------------------------------------

void ResourceExplorer::refreshVariableBindingsFromHardwareConfig(QStandardItem* projectItem)
{
    if (!projectItem) return;
    const QString projectName = projectItem->text();
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (!project) {
        Logger::logWarning(QString("[ResourceExplorer] 工程不存在: %1").arg(projectName));
        return;
    }
    if (!project->hasHardwareConfig()) {
        QMessageBox::warning(this, "刷新变量绑定", "该工程未关联硬件配置，请先关联硬件配置");
        return;
    }
    HardwareConfigManager* manager = HardwareConfigManager::instance();
    HardwareConfig* config = manager->getConfig(project->hardwareConfigRef().configId);
    if (!config) {
        QMessageBox::warning(this, "刷新变量绑定", "关联的硬件配置不存在或已被删除");
        return;
    }
    const QString file = manager->configFilePath(config->id());
    // Loads the configuration from its file again before anything is read from it, so the bindings
    // follow what is stored there. When the manager knows no path, one is derived from the
    // configuration's name.
    if (!config->load(file.isEmpty() ? manager->generateConfigFilePath(config->name()) : file)) {
        QMessageBox::warning(this, "刷新变量绑定", "重新加载硬件配置失败");
        return;
    }
    // Must come after the load, so that the list and its pointers describe the configuration as
    // just read. An empty list returns before any record or node is changed, which leaves the
    // earlier bindings in place.
    const QList<HardwareParameter*> parameters = config->getDynamicParameters();
    if (parameters.isEmpty()) {
        QMessageBox::information(this, "刷新变量绑定", "该硬件配置中没有动态参数");
        return;
    }
    const QString configName = config->name();
    const QStringList parsed = getParsedElfFiles();
    // Runs parallel to parameters: found.at(i) is the result for parameters.at(i). The tree pass
    // below relies on this, so an entry is appended even when nothing was found.
    QList<FoundVariable> found;
    QList<QVariantMap> records;
    // Records of other origins are carried over first and this configuration's old ones are left
    // out, since they are rebuilt below. Repeating a refresh therefore does not pile up
    // duplicates.
    for (const QVariantMap& record : project->variables())
        if (record.value("hardwareConfigName").toString() != configName) records.append(record);
    for (HardwareParameter* parameter : parameters) {
        const FoundVariable variable =
            findBoundVariable(m_globalVarManager, parameter->associatedElf(), loadedElfKey(parameter->associatedElf()),
                              parsed, parameter->elfVariable());
        found.append(variable);
        // "type" is 1 for a parameter whose data type is exactly "float" and 0 for every other
        // one, and each variable is recorded as a plain value of size 4, not an array.
        QVariantMap record{{"name", parameter->name()},
                           {"path", parameter->elfVariable()},
                           {"elfVarName", parameter->elfVariable()},
                           {"type", parameter->dataType() == "float" ? 1 : 0},
                           {"isArray", false},
                           {"arraySize", 0},
                           {"size", 4},
                           {"hardwareConfigName", configName}};
        // An unresolved parameter still gets its record, but without the two file keys, so it does
        // not claim a file in which the symbol was not found.
        if (!variable.elfFile.isEmpty()) {
            record.insert("elfFileName", variable.elfFile);
            record.insert("fileName", variable.elfFile);
        }
        records.append(record);
    }
    // The records are replaced in one call before the tree is touched, so the nodes below are
    // built for a project that already holds them.
    project->setVariables(records);

    // There is no break here: each variables root under the project is refilled, whereas the
    // import works on the first one only.
    for (int row = 0; row < projectItem->rowCount(); ++row) {
        QStandardItem* root = projectItem->child(row);
        if (!NodeTypeHelper::isType(root, NodeType::VariablesRoot)) continue;
        QStandardItem* group = hardwareGroupOf(root, configName);
        if (!group) {
            group = NodeTypeHelper::createNode(configName, NodeType::VariableGroup);
            group->setData(config->id(), ItemRole::Id);
            root->appendRow(group);
        }
        // Only the children are discarded. The group item stays, so it keeps its place in the tree
        // and its id.
        group->removeRows(0, group->rowCount());
        for (int i = 0; i < parameters.size(); ++i) {
            HardwareParameter* parameter = parameters.at(i);
            // A parameter "Speed" bound to "g_speed" is shown as "Speed [g_speed]".
            auto* node = new QStandardItem(QString("%1 [%2]").arg(parameter->name(), parameter->elfVariable()));
            if (found.at(i).node) {
                setupVariableNode(node, found.at(i).node, found.at(i).elfFile, NodeType::ObservationVariable,
                                  parameter->elfVariable());
            } else {
                // No symbol to describe the node from, so it is filled from the parameter alone,
                // with a zero and empty strings for what an ELF file would have supplied. The type
                // and icon have to be set by hand on this path.
                VariableItemHelper::setVariableData(node, parameter->name(), parameter->dataType(), QString(), 0,
                                                    QString(), false, parameter->elfVariable());
                NodeTypeHelper::setNodeType(node, NodeType::ObservationVariable);
                NodeTypeHelper::setIconByType(node, NodeType::ObservationVariable);
                Logger::logWarning(
                    QString("[ResourceExplorer] Hardware config variable '%1' (ELF: %2) not found in variable pool")
                        .arg(parameter->name(), parameter->elfVariable()));
            }
            // Written after the setup above, so that the parameter's id wins over any id the setup
            // may have stored. The tooltip follows the same order.
            node->setData(parameter->id(), ItemRole::Id);
            node->setData(QString("ELF变量: %1").arg(parameter->elfVariable()), Qt::ToolTipRole);
            group->appendRow(node);
        }
    }
    // The reported count is that of all dynamic parameters, including those whose symbol was not
    // found; the latter are told apart only by their warnings.
    Logger::logInfo(
        QString("[ResourceExplorer] 工程变量绑定已刷新: %1, 共 %2 个变量").arg(projectName).arg(parameters.size()));
    QMessageBox::information(
        this, "刷新变量绑定",
        QString("已从硬件配置 \"%1\" 刷新变量绑定，共 %2 个变量").arg(configName).arg(parameters.size()));
}

// ---- importing chosen parameters as project variables --------------------------------------------------------

namespace {
// The parameters the user picks, in row order; false when the dialog was not accepted.
bool pickParameters(QWidget* parent, const QString& configName, const QList<HardwareParameter*>& parameters,
                    QList<HardwareParameter*>* picked)
{
    // Lives on the stack, so the widgets parented to it are destroyed when this function returns,
    // on either path.
    QDialog dialog(parent);
    dialog.setWindowTitle("从硬件配置导入变量");
    dialog.setMinimumSize(500, 400);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(
        QString("硬件配置: %1\n共有 %2 个动态参数，请选择要导入的变量:").arg(configName).arg(parameters.size()),
        &dialog));
    auto* table = new QTableWidget(parameters.size(), 3, &dialog);
    table->setHorizontalHeaderLabels({"选择", "参数名称", "ELF变量"});
    table->horizontalHeader()->setStretchLastSection(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    QList<QCheckBox*> boxes;
    for (int row = 0; row < parameters.size(); ++row) {
        auto* box = new QCheckBox(table);
        // Everything starts ticked, so accepting at once imports every dynamic parameter.
        box->setChecked(true);
        table->setCellWidget(row, 0, box);
        boxes.append(box);
        auto* name = new QTableWidgetItem(parameters.at(row)->name());
        // Keeps the parameter's id with the row, so that a ticked row is traced back by id and not
        // by its displayed name.
        name->setData(Qt::UserRole, parameters.at(row)->id());
        table->setItem(row, 1, name);
        table->setItem(row, 2, new QTableWidgetItem(parameters.at(row)->elfVariable()));
    }
    layout->addWidget(table);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* all = new QPushButton("全选", &dialog);
    auto* none = new QPushButton("全不选", &dialog);
    auto* import = new QPushButton("导入", &dialog);
    auto* cancel = new QPushButton("取消", &dialog);
    for (QPushButton* button : {all, none, import, cancel}) buttons->addWidget(button);
    layout->addLayout(buttons);
    // The lambda holds the list by reference. That works because the buttons can be clicked only
    // while exec runs, and boxes outlives that call.
    QObject::connect(all, &QPushButton::clicked, &dialog, [&boxes] {
        for (QCheckBox* box : boxes) box->setChecked(true);
    });
    QObject::connect(none, &QPushButton::clicked, &dialog, [&boxes] {
        for (QCheckBox* box : boxes) box->setChecked(false);
    });
    QObject::connect(import, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    // Cancelling leaves picked untouched. Accepting with nothing ticked returns true with an empty
    // list, which the caller reports with a message of its own.
    if (dialog.exec() != QDialog::Accepted) return false;
    for (int row = 0; row < parameters.size(); ++row) {
        if (!boxes.at(row)->isChecked()) continue;
        const QString id = table->item(row, 1)->data(Qt::UserRole).toString();
        for (HardwareParameter* parameter : parameters) {
            if (parameter->id() != id) continue;
            picked->append(parameter);
            break;
        }
    }
    return true;
}

// The role-267 path of the ELF tree node that shows this symbol node, searched depth first.
QString pathShowing(QStandardItem* item, _TVarNode* node)
{
    if (!item) return QString();
    // Nodes are compared by address, so the tree must have been built from the same symbol nodes
    // as the index. A match without a path returns an empty string, which the caller's loop takes
    // as "not found" and searches on.
    if (VariableItemHelper::getVarNodePtr(item) == node) return item->data(ItemRole::Path).toString();
    for (int row = 0; row < item->rowCount(); ++row) {
        const QString path = pathShowing(item->child(row), node);
        if (!path.isEmpty()) return path;
    }
    return QString();
}
} // namespace

void ResourceExplorer::importVariablesFromHardwareConfig(QStandardItem* projectItem)
{
    if (!projectItem) return;
    const QString projectName = projectItem->text();
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (!project) {
        Logger::logWarning(QString("[ResourceExplorer] 工程不存在: %1").arg(projectName));
        return;
    }
    if (!project->hasHardwareConfig()) {
        QMessageBox::warning(this, "导入变量", "该工程未关联硬件配置，请先关联硬件配置");
        return;
    }
    HardwareConfig* config = HardwareConfigManager::instance()->getConfig(project->hardwareConfigRef().configId);
    if (!config) {
        QMessageBox::warning(this, "导入变量", "关联的硬件配置不存在或已被删除");
        return;
    }
    const QString configId = config->id();
    const QString configName = config->name();
    const QList<HardwareParameter*> parameters = config->getDynamicParameters();
    if (parameters.isEmpty()) {
        QMessageBox::information(this, "导入变量", "该硬件配置中没有动态参数");
        return;
    }
    const QPersistentModelIndex guard(projectItem->index());
    QList<HardwareParameter*> picked;
    if (!pickParameters(this, configName, parameters, &picked)) return;
    // The dialog's event loop may have reloaded the library or closed the project.
    projectItem = itemOf(guard);
    project = ProjectManager::instance()->getProject(projectName);
    // The picked parameters are plain pointers into the configuration. If the id now leads to
    // another object or to none, they can no longer be relied on, so the import is given up
    // silently.
    if (!projectItem || !project || HardwareConfigManager::instance()->getConfig(configId) != config) return;
    if (picked.isEmpty()) {
        QMessageBox::information(this, "导入变量", "未选择任何参数");
        return;
    }

    int imported = 0;
    int skipped = 0;
    QStandardItem* root = firstVariablesRoot(projectItem);
    // Without a variables root nothing is imported, both counters stay zero and the closing
    // message says so.
    if (root) {
        QStandardItem* group = hardwareGroupOf(root, configName);
        if (!group) {
            group = NodeTypeHelper::createNode(configName, NodeType::VariableGroup);
            // The id marks the group as one made by a configuration, which is what lets a later
            // unlink find and remove it.
            group->setData(configId, ItemRole::Id);
            root->appendRow(group);
        }
        // Names already present anywhere under the root, not just in this group. Both roles are
        // collected because refreshed nodes carry the parameter's id under ItemRole::Id, which
        // says nothing about their ELF variable.
        QSet<QString> known;
        for (int row = 0; row < root->rowCount(); ++row) {
            QStandardItem* child = root->child(row);
            const NodeType kind = NodeTypeHelper::getNodeType(child);
            if (kind != NodeType::VariableGroup && kind != NodeType::ElfVariablesGroup &&
                kind != NodeType::A2LVariablesGroup)
                continue;
            for (int i = 0; i < child->rowCount(); ++i) {
                for (int role : {int(ItemRole::Id), int(ItemRole::Path)}) {
                    const QString text = child->child(i)->data(role).toString();
                    if (!text.isEmpty()) known.insert(text);
                }
            }
        }
        const QStringList parsed = getParsedElfFiles();
        for (HardwareParameter* parameter : picked) {
            const QString v = parameter->elfVariable();
            // Duplicates are judged by ELF variable, not by parameter name. If two picked
            // parameters are bound to "g_speed", the first is imported and the second is counted
            // as skipped, because the name is added to known further down.
            if (known.contains(v)) {
                Logger::logInfo(QString("[importVariables] 变量 '%1' 已存在于其他分组中，跳过").arg(v));
                ++skipped;
                continue;
            }
            const FoundVariable found = findBoundVariable(m_globalVarManager, parameter->associatedElf(),
                                                          loadedElfKey(parameter->associatedElf()), parsed, v);
            // Starts as the bare symbol name and is replaced only if the ELF tree shows this very
            // node under a non-empty path.
            QString path = v;
            if (found.node) {
                const QString shown = pathShowing(findElfFileItem(found.elfFile), found.node);
                if (!shown.isEmpty()) path = shown;
            }
            // Unlike the refresh, an unresolved variable keeps the file its parameter names, so
            // the association is not lost.
            const QString elfFile = found.node ? found.elfFile : parameter->associatedElf();
            // Stored as the address text every other project variable carries ("0x" and
            // hexadecimal digits), so that readers of the project file take it as hexadecimal.
            const QString addressText =
                found.node ? GlobalVariableManager::getVariableAddress(found.node) : QString("0x0");
            const QVariantMap record{
                {"symbolName", v},
                {"paramName", parameter->name()},
                {"physicalName", parameter->physicalName()},
                {"sourceType", 1},
                {"sourceInfo", configName},
                {"name", parameter->name()},
                {"elfVarName", v},
                {"type", parameter->dataType() == "float" ? 1 : 0},
                {"isArray", false},
                {"arraySize", 0},
                {"size", 4},
                {"hardwareConfigName", configName},
                {"elfFileName", elfFile},
                {"fileName", elfFile},
                {"path", path},
                {"address", addressText},
                {"isComplex", found.node ? GlobalVariableManager::isVariableComplex(found.node) : false}};
            // The project has the last word on duplicates. The node is built only after it accepts
            // the record, so a refused variable does not appear in the tree.
            if (!project->addVariable(record)) {
                Logger::logInfo(QString("[importVariables] 变量 '%1' 已在工程数据中存在，跳过").arg(v));
                ++skipped;
                continue;
            }
            auto* node = new QStandardItem(QString("%1 [%2]").arg(parameter->name(), v));
            setupVariableNode(node, record, found.node, NodeType::ObservationVariable);
            group->appendRow(node);
            known.insert(v);
            if (found.node) {
                // Only a resolved symbol can be registered. If no super variable comes back, the
                // variable stays imported, merely without that link on its node.
                if (SuperVarNode* var = SuperVarManager::instance()->addSuperVariable({found.node}, found.elfFile)) {
                    SuperVarManager::instance()->assignToProject(var->varId, projectName);
                    VariableItemHelper::setSuperVarNodePtr(node, var);
                    Logger::logDebug(QString("[importVariables] 创建SuperVarNode: %1, 地址: 0x%2")
                                         .arg(v, hex8(var->xcpItem.address)));
                }
            } else {
                // An unresolved variable is still counted as imported: its record and node exist,
                // with address "0x0".
                Logger::logWarning(
                    QString("[importVariables] 未找到变量 '%1' 的TVarNode，无法创建SuperVarNode").arg(v));
            }
            ++imported;
            Logger::logInfo(
                QString("[importVariables] 添加变量: %1 (ELF: %2) 到分组 %3").arg(node->text(), v, configName));
        }
        m_treeView->expand(group->index());
    }
    QString summary;
    // With five picked and two already known the message reports 3 imported and 2 skipped. The
    // last branch is left for runs where neither counter moved.
    if (imported > 0 && skipped > 0)
        summary = QString("成功导入 %1 个变量，跳过 %2 个已存在的变量").arg(imported).arg(skipped);
    else if (imported > 0) summary = QString("成功导入 %1 个变量").arg(imported);
    else if (skipped > 0) summary = QString("所有 %1 个变量已存在，跳过导入").arg(skipped);
    else summary = "未导入任何变量";
    Logger::logInfo(QString("从硬件配置导入变量到工程 \"%1\": %2").arg(projectName, summary));
    QMessageBox::information(this, "导入变量", summary);
}
