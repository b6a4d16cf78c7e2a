#pragma once

#include "explorer/NodeType.h"

#include <QString>

class QIcon;
class QStandardItem;

// Creating, marking and testing tree nodes by their kind. Static only; a null
// item makes setters do nothing and tests answer false.
class NodeTypeHelper {
public:
    static void setNodeType(QStandardItem* item, NodeType type);
    static NodeType getNodeType(const QStandardItem* item);
    static bool isType(const QStandardItem* item, NodeType type);

    static bool isWorkspace(const QStandardItem* item);
    static bool isProject(const QStandardItem* item);
    static bool isAnyVariableGroup(const QStandardItem* item);
    static bool isElfVariablesGroup(const QStandardItem* item);
    static bool isA2LVariablesGroup(const QStandardItem* item);
    static bool isObservationVariable(const QStandardItem* item);
    static bool isStateVariable(const QStandardItem* item);
    static bool isVariable(const QStandardItem* item);
    static bool isWatchVariablesNode(const QStandardItem* item);
    static bool isWatchVariableItem(const QStandardItem* item);
    static bool isScopeConfigNode(const QStandardItem* item);
    static bool isRecorderConfigNode(const QStandardItem* item);
    static bool isPoweronRecorderConfigNode(const QStandardItem* item);
    static bool isConfigTypeNode(const QStandardItem* item);
    static bool isScopeConfigInstance(const QStandardItem* item);
    static bool isRecorderConfigInstance(const QStandardItem* item);
    static bool isPoweronRecorderConfigInstance(const QStandardItem* item);
    static bool isConfigInstanceNode(const QStandardItem* item);
    static bool isDataFolder(const QStandardItem* item);
    static bool isMainWaveform(const QStandardItem* item);
    static bool isAnnotationSegment(const QStandardItem* item);
    static bool isDataNode(const QStandardItem* item);
    static bool isElfFile(const QStandardItem* item);
    static bool isElfVariable(const QStandardItem* item);
    static bool isA2LFilesRoot(const QStandardItem* item);
    static bool isA2LFile(const QStandardItem* item);
    static bool isA2LModule(const QStandardItem* item);
    static bool isA2LVariable(const QStandardItem* item);
    static bool isTargetMachine(const QStandardItem* item);
    static bool isSerialDevice(const QStandardItem* item);
    static bool isHardwareDevicesRoot(const QStandardItem* item);
    static bool isHardwareConfig(const QStandardItem* item);

    static QString typeToString(NodeType type);
    // The resource image of a kind (":/res/..."), empty for the kind whose
    // icon is the style's computer icon.
    static QString iconPath(NodeType type);
    static void setIconByType(QStandardItem* item, NodeType type);
    // One shared icon per resource image path (GUI thread only), so that
    // every node showing an image carries the same icon.
    static QIcon resourceIcon(const QString& path);
    // A new item with the text, kind and icon; the caller takes ownership.
    static QStandardItem* createNode(const QString& text, NodeType type);
};
