/*
 * Stores a node's kind in a data role of its QStandardItem and answers questions about it, and
 * supplies the name and icon that go with a kind. The predicates all end in getNodeType(), which
 * accepts a kind stored either as a NodeType or as a plain number and turns anything else into
 * None. createNode() joins the parts: it makes the item, stores the kind and sets the icon. The
 * icons are cached in static objects without a lock, so the icon functions belong on the GUI
 * thread.
 */
#include "explorer/NodeTypeHelper.h"

#include <QApplication>
#include <QHash>
#include <QIcon>
#include <QStandardItem>
#include <QStyle>

#include <initializer_list>

namespace {

// The static local registers the type on the first call and keeps the id, so setNodeType() and
// getNodeType() agree on it whichever runs first.
int nodeTypeMetaId()
{
    static const int id = qRegisterMetaType<NodeType>("NodeType");
    return id;
}

// Guards the cast from a plain number to NodeType. 18 and 22 lie inside the range but are refused.
// A kind added after HardwareParameterNode needs the upper bound moved, or its number would read
// as None.
bool isDefinedKind(int value)
{
    return value >= int(NodeType::Workspace) && value <= int(NodeType::HardwareParameterNode) && value != 18
        && value != 22;
}

// Reads the kind once and compares it with the list. A null or untyped item reads as None and so
// matches only a list that names None.
bool isOneOf(const QStandardItem* item, std::initializer_list<NodeType> kinds)
{
    const NodeType type = NodeTypeHelper::getNodeType(item);
    for (NodeType kind : kinds) {
        if (type == kind) return true;
    }
    return false;
}

} // namespace

// Stores the value as a NodeType, not as an int, which lets getNodeType() take its direct path. A
// null item is ignored.
void NodeTypeHelper::setNodeType(QStandardItem* item, NodeType type)
{
    if (!item) return;
    nodeTypeMetaId();
    item->setData(QVariant::fromValue(type), ItemRole::Kind);
}

// Gives None for a null item, for one without a stored kind and for a value that is no known kind,
// so callers need no checks of their own.
NodeType NodeTypeHelper::getNodeType(const QStandardItem* item)
{
    if (!item) return NodeType::None;
    const QVariant value = item->data(ItemRole::Kind);
    if (!value.isValid()) return NodeType::None;
    // A value stored as NodeType is returned as it is, without the range check that plain numbers
    // go through.
    if (value.userType() == nodeTypeMetaId()) return value.value<NodeType>();
    bool ok = false;
    // Other values must convert to a number that is a defined kind. The text "18" converts but is
    // refused by isDefinedKind(), and the text "abc" does not convert; both give None.
    const int number = value.toInt(&ok);
    return ok && isDefinedKind(number) ? NodeType(number) : NodeType::None;
}

// Asking for NodeType::None is true for a null item too, since that reads as None. The predicates
// below name a real kind and are false for null.
bool NodeTypeHelper::isType(const QStandardItem* item, NodeType type) { return getNodeType(item) == type; }

bool NodeTypeHelper::isWorkspace(const QStandardItem* item) { return isType(item, NodeType::Workspace); }
bool NodeTypeHelper::isProject(const QStandardItem* item) { return isType(item, NodeType::Project); }
// Covers the general group and both special ones; the two tests after it accept only their own
// kind.
bool NodeTypeHelper::isAnyVariableGroup(const QStandardItem* item)
{
    return isOneOf(item, {NodeType::VariableGroup, NodeType::ElfVariablesGroup, NodeType::A2LVariablesGroup});
}
bool NodeTypeHelper::isElfVariablesGroup(const QStandardItem* item) { return isType(item, NodeType::ElfVariablesGroup); }
bool NodeTypeHelper::isA2LVariablesGroup(const QStandardItem* item) { return isType(item, NodeType::A2LVariablesGroup); }
bool NodeTypeHelper::isObservationVariable(const QStandardItem* item)
{
    return isType(item, NodeType::ObservationVariable);
}
// There is no separate kind for state variables, so this gives the same answer as
// isObservationVariable() and cannot tell the two apart.
bool NodeTypeHelper::isStateVariable(const QStandardItem* item) { return isObservationVariable(item); }
// Watch items and A2L variables do not count here; they have their own tests,
// isWatchVariableItem() and isA2LVariable().
bool NodeTypeHelper::isVariable(const QStandardItem* item)
{
    return isOneOf(item, {NodeType::ObservationVariable, NodeType::ElfVariable});
}
bool NodeTypeHelper::isWatchVariablesNode(const QStandardItem* item) { return isType(item, NodeType::WatchVariablesNode); }
bool NodeTypeHelper::isWatchVariableItem(const QStandardItem* item) { return isType(item, NodeType::WatchVariableItem); }
bool NodeTypeHelper::isScopeConfigNode(const QStandardItem* item) { return isType(item, NodeType::ScopeConfigNode); }
bool NodeTypeHelper::isRecorderConfigNode(const QStandardItem* item) { return isType(item, NodeType::RecorderConfigNode); }
bool NodeTypeHelper::isPoweronRecorderConfigNode(const QStandardItem* item)
{
    return isType(item, NodeType::PoweronRecorderConfigNode);
}
// Accepts the three nodes that stand for a type of configuration, not the single configurations,
// which isConfigInstanceNode() accepts. No kind is in both lists.
bool NodeTypeHelper::isConfigTypeNode(const QStandardItem* item)
{
    return isOneOf(item, {NodeType::ScopeConfigNode, NodeType::RecorderConfigNode, NodeType::PoweronRecorderConfigNode});
}
bool NodeTypeHelper::isScopeConfigInstance(const QStandardItem* item) { return isType(item, NodeType::ScopeConfigInstance); }
bool NodeTypeHelper::isRecorderConfigInstance(const QStandardItem* item)
{
    return isType(item, NodeType::RecorderConfigInstance);
}
bool NodeTypeHelper::isPoweronRecorderConfigInstance(const QStandardItem* item)
{
    return isType(item, NodeType::PoweronRecorderConfigInstance);
}
// Scope, recorder and power-on recorder instances only: a DataAnalysisConfigInstance is not
// matched, although its name is alike.
bool NodeTypeHelper::isConfigInstanceNode(const QStandardItem* item)
{
    return isOneOf(item, {NodeType::ScopeConfigInstance, NodeType::RecorderConfigInstance,
                          NodeType::PoweronRecorderConfigInstance});
}
bool NodeTypeHelper::isDataFolder(const QStandardItem* item) { return isType(item, NodeType::DataFolder); }
bool NodeTypeHelper::isMainWaveform(const QStandardItem* item) { return isType(item, NodeType::MainWaveform); }
bool NodeTypeHelper::isAnnotationSegment(const QStandardItem* item) { return isType(item, NodeType::AnnotationSegment); }
// The folder that isDataFolder() tests for is left out, and so is ExternalDataInstance.
bool NodeTypeHelper::isDataNode(const QStandardItem* item)
{
    return isOneOf(item, {NodeType::MainWaveform, NodeType::AnnotationSegment});
}
bool NodeTypeHelper::isElfFile(const QStandardItem* item) { return isType(item, NodeType::ElfFile); }
bool NodeTypeHelper::isElfVariable(const QStandardItem* item) { return isType(item, NodeType::ElfVariable); }
bool NodeTypeHelper::isA2LFilesRoot(const QStandardItem* item) { return isType(item, NodeType::A2LFilesRoot); }
bool NodeTypeHelper::isA2LFile(const QStandardItem* item) { return isType(item, NodeType::A2LFile); }
bool NodeTypeHelper::isA2LModule(const QStandardItem* item) { return isType(item, NodeType::A2LModule); }
bool NodeTypeHelper::isA2LVariable(const QStandardItem* item) { return isType(item, NodeType::A2LVariable); }
bool NodeTypeHelper::isTargetMachine(const QStandardItem* item) { return isType(item, NodeType::TargetMachine); }
bool NodeTypeHelper::isSerialDevice(const QStandardItem* item) { return isType(item, NodeType::SerialDevice); }
bool NodeTypeHelper::isHardwareDevicesRoot(const QStandardItem* item)
{
    return isType(item, NodeType::HardwareDevicesRoot);
}
bool NodeTypeHelper::isHardwareConfig(const QStandardItem* item) { return isType(item, NodeType::HardwareConfig); }

// Gives the enumerator's own spelling. "Unknown" stands for several kinds, None among them, so the
// text cannot always be turned back into a kind.
QString NodeTypeHelper::typeToString(NodeType type)
{
    switch (type) {
    case NodeType::Workspace: return "Workspace";
    case NodeType::ResourceRoot: return "ResourceRoot";
    case NodeType::Project: return "Project";
    case NodeType::VariablesRoot: return "VariablesRoot";
    case NodeType::VariableGroup: return "VariableGroup";
    case NodeType::ElfVariablesGroup: return "ElfVariablesGroup";
    case NodeType::A2LVariablesGroup: return "A2LVariablesGroup";
    case NodeType::ObservationVariable: return "ObservationVariable";
    case NodeType::WatchRoot: return "WatchRoot";
    case NodeType::ScopeRoot: return "ScopeRoot";
    case NodeType::RecorderRoot: return "RecorderRoot";
    case NodeType::TriggersRoot: return "TriggersRoot";
    case NodeType::DataRoot: return "DataRoot";
    case NodeType::WatchVariablesNode: return "WatchVariablesNode";
    case NodeType::WatchVariableItem: return "WatchVariableItem";
    case NodeType::ScopeConfigNode: return "ScopeConfigNode";
    case NodeType::RecorderConfigNode: return "RecorderConfigNode";
    case NodeType::PoweronRecorderConfigNode: return "PoweronRecorderConfigNode";
    case NodeType::ScopeConfigInstance: return "ScopeConfigInstance";
    case NodeType::RecorderConfigInstance: return "RecorderConfigInstance";
    case NodeType::PoweronRecorderConfigInstance: return "PoweronRecorderConfigInstance";
    case NodeType::DataAnalysisRoot: return "DataAnalysisRoot";
    case NodeType::DataAnalysisConfigInstance: return "DataAnalysisConfigInstance";
    case NodeType::ExternalDataRoot: return "ExternalDataRoot";
    case NodeType::ExternalDataInstance: return "ExternalDataInstance";
    case NodeType::DataFolder: return "DataFolder";
    case NodeType::MainWaveform: return "MainWaveform";
    case NodeType::AnnotationSegment: return "AnnotationSegment";
    case NodeType::ElfFilesRoot: return "ElfFilesRoot";
    case NodeType::ElfFile: return "ElfFile";
    case NodeType::ElfVariable: return "ElfVariable";
    case NodeType::A2LFilesRoot: return "A2LFilesRoot";
    case NodeType::A2LFile: return "A2LFile";
    case NodeType::A2LModule: return "A2LModule";
    case NodeType::A2LVariable: return "A2LVariable";
    case NodeType::TargetMachine: return "TargetMachine";
    case NodeType::SerialDevice: return "SerialDevice";
    case NodeType::HardwareDevicesRoot: return "HardwareDevicesRoot";
    case NodeType::HardwareConfig: return "HardwareConfig";
    default: return "Unknown"; // also the trigger and hardware member kinds
    }
}

// Several kinds may share one picture, as the three variable groups do. A kind without a case,
// such as A2LFile, gets the general files picture. An empty result is a signal to setIconByType()
// and not a missing entry.
QString NodeTypeHelper::iconPath(NodeType type)
{
    switch (type) {
    case NodeType::Workspace: return ":/res/workspace.png";
    case NodeType::ResourceRoot: return ":/res/resource-root.png";
    case NodeType::Project: return ":/res/project.png";
    case NodeType::VariablesRoot: return ":/res/var-ref-root.png";
    case NodeType::VariableGroup:
    case NodeType::ElfVariablesGroup:
    case NodeType::A2LVariablesGroup: return ":/res/var-group.png";
    case NodeType::ObservationVariable:
    case NodeType::WatchVariableItem: return ":/res/var-watch.png";
    case NodeType::WatchRoot:
    case NodeType::WatchVariablesNode: return ":/res/watch-config.png";
    case NodeType::ScopeRoot:
    case NodeType::ScopeConfigNode:
    case NodeType::ScopeConfigInstance: return ":/res/scope-config.png";
    case NodeType::RecorderRoot:
    case NodeType::RecorderConfigNode:
    case NodeType::PoweronRecorderConfigNode:
    case NodeType::RecorderConfigInstance:
    case NodeType::PoweronRecorderConfigInstance: return ":/res/recorder-config.png";
    case NodeType::TriggersRoot: return ":/res/trigger-config.png";
    case NodeType::TriggerConditionNode: return ":/res/trigger.png";
    case NodeType::DataRoot:
    case NodeType::ExternalDataRoot: return ":/res/data-list-3.png";
    case NodeType::DataAnalysisRoot: return ":/res/files-3.png";
    case NodeType::DataAnalysisConfigInstance: return ":/res/data-analysis-config.png";
    case NodeType::ExternalDataInstance:
    case NodeType::MainWaveform: return ":/res/data-11.png";
    case NodeType::DataFolder: return ":/res/data-folder.png";
    case NodeType::AnnotationSegment: return ":/res/event.png";
    case NodeType::ElfFilesRoot: return ":/res/elf-resource.png";
    case NodeType::ElfFile: return ":/res/file.png";
    case NodeType::ElfVariable: return ":/res/var-elf.png";
    case NodeType::TargetMachine: return ":/res/device.png";
    // The empty path makes setIconByType() use the style's computer icon.
    case NodeType::SerialDevice: return QString();
    case NodeType::HardwareDevicesRoot: return ":/res/hardware-root.png";
    case NodeType::HardwareConfig: return ":/res/hardware-config.png";
    case NodeType::HardwareComponentNode: return ":/res/hardware-var-group.png";
    case NodeType::HardwareParameterNode: return ":/res/hardware-var.png";
    default: return ":/res/files.png";
    }
}

// Loads each path once and returns a copy of the cached icon. The key is the path and not the
// kind, so kinds with the same picture share one entry.
QIcon NodeTypeHelper::resourceIcon(const QString& path)
{
    // Kept to the process end, past the application object icons need.
    static auto* const iconCache = new QHash<QString, QIcon>;
    auto cached = iconCache->constFind(path);
    // insert() returns the position of the new entry, so the return below works for a hit and a
    // miss alike.
    if (cached == iconCache->constEnd()) cached = iconCache->insert(path, QIcon(path));
    return *cached;
}

// Uses the picture from iconPath() when there is one and otherwise the style's icon. A null item
// is ignored.
void NodeTypeHelper::setIconByType(QStandardItem* item, NodeType type)
{
    if (!item) return;
    // One icon per kind, shared by every node of it (GUI thread only).
    static auto* const styleIcon = new QIcon;
    const QString path = iconPath(type);
    if (!path.isEmpty()) {
        item->setIcon(resourceIcon(path));
        return;
    }
    // The style is asked on first need. While it yields no icon the cached one stays null, the
    // item gets that empty icon, and the next call tries again.
    if (styleIcon->isNull()) {
        if (QStyle* style = QApplication::style()) *styleIcon = style->standardIcon(QStyle::SP_ComputerIcon);
    }
    item->setIcon(*styleIcon);
}

// The new item belongs to no model yet, so the caller owns it until it is inserted into one. Kind
// and icon are set from the same type here; calling setNodeType() alone later changes the kind but
// leaves the old icon.
QStandardItem* NodeTypeHelper::createNode(const QString& text, NodeType type)
{
    auto* item = new QStandardItem(text);
    setNodeType(item, type);
    setIconByType(item, type);
    return item;
}
