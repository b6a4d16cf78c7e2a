// Nodes of the external data, acquisition configuration, trigger,
// hardware configuration and A2L subsystems hang in this tree, but are built
// by their own work on top of it. Until each arrives, its entry points here
// do nothing: the menu dispatch, the project set-up and the tree state
// already call them where they belong. Replace a group by its real file.
// The menus of the nodes that the tree already shows are in
// ResourceExplorerWaitingMenus.cpp, their entries disabled until then.
#include "explorer/ResourceExplorer.h"

// ---- menus ---------------------------------------------------------------------------------
void ResourceExplorer::handleHardwareConfigContextMenu(QStandardItem*, const QPoint&) {}
void ResourceExplorer::handleHardwareComponentContextMenu(QStandardItem*, const QPoint&) {}
void ResourceExplorer::handleHardwareParameterContextMenu(QStandardItem*, const QPoint&) {}
void ResourceExplorer::handleConfigInstanceContextMenu(QStandardItem*, const QPoint&) {}
void ResourceExplorer::handleRecorderRootContextMenu(QStandardItem*, const QPoint&) {}
void ResourceExplorer::handleTriggerConditionContextMenu(QStandardItem*, const QPoint&) {}
void ResourceExplorer::handleExternalDataRootContextMenu(QStandardItem*, const QPoint&) {}
void ResourceExplorer::handleExternalDataInstanceContextMenu(QStandardItem*, const QPoint&) {}
void ResourceExplorer::handleWatchVariableItemContextMenu(QStandardItem*, const QPoint&) {}
void ResourceExplorer::handleA2LFilesRootContextMenu(QStandardItem*, const QPoint&) {}
void ResourceExplorer::handleA2LFileContextMenu(QStandardItem*, const QPoint&) {}
void ResourceExplorer::handleA2LModuleContextMenu(QStandardItem*, const QPoint&) {}
void ResourceExplorer::handleA2LVariableContextMenu(QStandardItem*, const QPoint&) {}

// ---- external data, data import ---------------------------------
void ResourceExplorer::loadExternalDataNodes(QStandardItem*) {}
void ResourceExplorer::onImportData(QStandardItem*, const QString&) {}
void ResourceExplorer::onImportExternalData(QStandardItem*, const QString&) {}

// ---- configurations and triggers -------------------------------------------------------------
void ResourceExplorer::loadConfigInstanceNodes(QStandardItem*, Project*) {}
void ResourceExplorer::loadTriggersToTree(QStandardItem*, Project*) {}

// ---- hardware configurations ---------------------------------------------------------------------
void ResourceExplorer::expandHardwareConfigItem(QStandardItem*) {}
void ResourceExplorer::loadHardwareConfigs() {}
void ResourceExplorer::updateVariableGroupsFromHardwareConfig(QStandardItem*, const QString&) {}
void ResourceExplorer::refreshVariableBindingsFromHardwareConfig(QStandardItem*) {}
void ResourceExplorer::importVariablesFromHardwareConfig(QStandardItem*) {}
void ResourceExplorer::handleLinkHardwareConfig(QStandardItem*) {}

// ---- A2L files ---------------------------------------------------------------------------------------
void ResourceExplorer::addA2LFile() {}
