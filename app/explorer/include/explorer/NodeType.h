#pragma once

#include <QMetaType>
#include <Qt>

// What a node of the resource tree is. Stored on every item that has a kind
// (ItemRole::Kind); items without one (serial devices, placeholders) read as
// None (0). Scoped, because several kinds share their names with the classes
// they mirror (Project, Workspace, HardwareConfig).
enum class NodeType : int {
    None = 0,
    Workspace = 1,
    ResourceRoot = 2,
    Project = 3,
    VariablesRoot = 4,
    VariableGroup = 5,
    ElfVariablesGroup = 6,
    A2LVariablesGroup = 7,
    ObservationVariable = 8,
    WatchRoot = 9,
    ScopeRoot = 10,
    RecorderRoot = 11,
    TriggersRoot = 12,
    TriggerGroupNode = 13,
    TriggerConditionNode = 14,
    DataRoot = 15,
    WatchVariablesNode = 16,
    WatchVariableItem = 17,
    ScopeConfigNode = 19,
    RecorderConfigNode = 20,
    PoweronRecorderConfigNode = 21,
    ScopeConfigInstance = 23,
    RecorderConfigInstance = 24,
    PoweronRecorderConfigInstance = 25,
    DataAnalysisRoot = 26,
    DataAnalysisConfigInstance = 27,
    ExternalDataRoot = 28,
    ExternalDataInstance = 29,
    DataFolder = 30,
    MainWaveform = 31,
    AnnotationSegment = 32,
    ElfFilesRoot = 33,
    ElfFile = 34,
    ElfVariable = 35,
    A2LFilesRoot = 36,
    A2LFile = 37,
    A2LModule = 38,
    A2LVariable = 39,
    TargetMachine = 40,
    SerialDevice = 41,
    HardwareDevicesRoot = 42,
    HardwareConfig = 43,
    HardwareComponentNode = 44,
    HardwareParameterNode = 45,
};
Q_DECLARE_METATYPE(NodeType)

// The item data roles of the tree, counted from Qt's user role. One role
// means different things on different node kinds; see the comments.
namespace ItemRole {
enum : int {
    // Identity: a project's folder, an ELF file's path, a variable's path (or
    // name), a configuration's, folder's, data set's or segment's id.
    Id = Qt::UserRole,           // 256
    // ELF and A2L files: loaded flag; variables: type name; configuration
    // instances: active flag; folders and external data: project name.
    State = Qt::UserRole + 1,    // 257
    Address = Qt::UserRole + 2,  // 258: variables: "0x" address text
    Size = Qt::UserRole + 3,     // 259: variables: size in bytes
    VarNode = Qt::UserRole + 4,  // 260: variables: the symbol-tree node (in-process pointer)
    Complex = Qt::UserRole + 5,  // 261: variables: can be expanded
    ElfFile = Qt::UserRole + 6,  // 262: variables: the ELF file they come from
    IsVariable = Qt::UserRole + 10, // 266
    Path = Qt::UserRole + 11,    // 267: variables: full path text
    // The registered variable's id next to the pointer in SuperVar, so that a
    // pointer the registry has since freed is recognised without touching it.
    SuperVarId = Qt::UserRole + 12, // 268
    DeviceFlag = Qt::UserRole + 20, // 276: serial device item / the "加载更多..." item
    DeviceConfig = Qt::UserRole + 21, // 277: serial device bytes; true on searched ELF variables
    SuperVar = Qt::UserRole + 22,   // 278: the SuperVarNode (in-process pointer); devices: connected
    ActiveDevice = Qt::UserRole + 23, // 279
    Unreadable = Qt::UserRole + 24,   // 280: data sets: why the file cannot be read (empty: it can)
    Kind = Qt::UserRole + 100,   // 356: the NodeType
};
}
