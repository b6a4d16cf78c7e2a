// The A2L file nodes hang in this tree but are built by their own work on
// top of it. Until it arrives, their entry points here do nothing: the menu
// dispatch already calls them where they belong.
#include "explorer/ResourceExplorer.h"

// ---- menus ---------------------------------------------------------------------------------
void ResourceExplorer::handleA2LFilesRootContextMenu(QStandardItem*, const QPoint&) {}
void ResourceExplorer::handleA2LFileContextMenu(QStandardItem*, const QPoint&) {}
void ResourceExplorer::handleA2LModuleContextMenu(QStandardItem*, const QPoint&) {}
void ResourceExplorer::handleA2LVariableContextMenu(QStandardItem*, const QPoint&) {}

// ---- A2L files ---------------------------------------------------------------------------------------
void ResourceExplorer::addA2LFile() {}
