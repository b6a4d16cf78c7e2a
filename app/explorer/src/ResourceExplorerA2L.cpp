// The A2L files of the tree: adding, loading, closing and removing them in
// the registry, their modules and variables as nodes, the four menus, and
// the viewer, editor and generator they open. The nodes live for the
// running program only; the registry keys each file by its file name.
#include "explorer/ResourceExplorer.h"
#include "project/ProjectManager.h"

#include "a2l/A2LCompuMethodEngine.h"
#include "a2l/A2LCsv.h"
#include "a2l/A2LManager.h"
#include "a2ldialogs/A2LGeneratorDialog.h"
#include "a2ldialogs/A2LVariableEditor.h"
#include "a2ldialogs/A2LViewer.h"
#include "explorer/DraggableTreeView.h"
#include "explorer/NodeTypeHelper.h"
#include "filesaving/FileSaving.h"
#include "foundation/Logger.h"
#include "foundation/DoneTexts.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QStandardPaths>

namespace {

// The meaning of a role depends on the kind of node. LOADED_ROLE in particular is a bool on a file
// but a path on a module or variable, so the kind must be known before it is read.
constexpr int PATH_ROLE = ItemRole::Id;       // file: the full path; module, variable: their name
constexpr int LOADED_ROLE = ItemRole::State;  // file: loaded; module, variable: the file's full path
constexpr int RECORD_ROLE = ItemRole::Address; // variable: its TA2LVariable
// Set to true on characteristics and left unset on measurements, where reading it gives an invalid
// QVariant that converts to false.
constexpr int CHARACTERISTIC_ROLE = ItemRole::Size;

// Pads with zeros to eight lower-case digits and adds no prefix: 0x1F40 becomes 00001f40. The
// callers put the 0x in front.
QString hex8(quint32 value) { return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')); }
// Gives six significant digits and switches to an exponent for large values: 1234567 becomes
// 1.23457e+06. The limit also hides the noise of widening a float, so 0.1f is shown as 0.1.
QString general(float value) { return QString::number(double(value), 'g', 6); }
// Drops the folder, so /a/x.a2l and /b/x.a2l share the key x.a2l. Loading, closing and removing
// therefore compare the full path too before they rely on a registry entry.
QString keyOf(const QString& path) { return QFileInfo(path).fileName(); }

QStandardItem* variableNode(const TA2LVariable& v, const QString& filePath, bool characteristic)
{
    // One arg call with five texts replaces the markers in a single pass, so a name that itself
    // contains %2 is not filled in again. A result looks like speed [Engine speed] (UWORD, rpm,
    // 0x00001f40).
    QString label = QStringLiteral("%1 [%2] (%3, %4, 0x%5)").arg(v.name, v.longName, v.dataType, v.unit, hex8(v.address));
    if (characteristic) label += QStringLiteral(" [CHAR]");
    QStandardItem* node = NodeTypeHelper::createNode(label, NodeType::A2LVariable);
    // The bare name is kept apart from the label, so that the menus need not take the label to
    // pieces.
    node->setData(v.name, PATH_ROLE);
    node->setData(filePath, LOADED_ROLE);
    // The node carries the whole record, so its menus can show and test the variable without
    // asking the registry.
    node->setData(QVariant::fromValue(v), RECORD_ROLE);
    if (characteristic) node->setData(true, CHARACTERISTIC_ROLE);
    return node;
}

// An item that holds no record gives a default-constructed TA2LVariable and no error.
TA2LVariable recordOf(const QStandardItem* item) { return item->data(RECORD_ROLE).value<TA2LVariable>(); }

} // namespace

// ---- files -----------------------------------------------------------------------------------

void ResourceExplorer::addA2LFile()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("选择A2L文件"), startFolder(),
                                                      tr("A2L文件 (*.a2l *.A2L);;所有文件 (*.*)"));
    // A cancelled dialog returns an empty path, and the remembered folder is then left alone.
    if (path.isEmpty()) return;
    m_lastOpenPath = QFileInfo(path).absolutePath(); // for this run only
    addA2LFile(path);
}

void ResourceExplorer::addA2LFile(const QString& path)
{
    // Adding only lists the file: it is neither parsed nor registered until loadA2LFileForItem
    // runs on the new node.
    if (path.isEmpty()) return;
    if (!QFileInfo::exists(path)) {
        QMessageBox::warning(this, tr("错误"), tr("文件不存在: %1").arg(path));
        return;
    }
    const QString fileName = keyOf(path);
    // The full path decides what counts as a duplicate, so files of the same name from two folders
    // can both be listed.
    if (findA2LFileItem(path)) {
        logInfo(QStringLiteral("A2L file already exists: %1").arg(fileName));
        return;
    }
    QStandardItem* node = NodeTypeHelper::createNode(fileName, NodeType::A2LFile);
    node->setData(path, PATH_ROLE);
    node->setData(false, LOADED_ROLE);
    m_a2lFilesRootItem->appendRow(node);
    logInfo(QStringLiteral("Added A2L file: %1").arg(fileName));
    // The signal carries the file name, not the path.
    emit a2lFileOpened(fileName);
}

QStandardItem* ResourceExplorer::findA2LFileItem(const QString& path) const
{
    for (int row = 0; row < m_a2lFilesRootItem->rowCount(); ++row) {
        QStandardItem* child = m_a2lFilesRootItem->child(row);
        // The paths are compared as plain strings, so the same file spelled in another way is
        // taken for a different one.
        if (child->data(PATH_ROLE).toString() == path) return child;
    }
    return nullptr;
}

QList<QStandardItem*> ResourceExplorer::a2lFileItems() const
{
    // The result is a copy of the row list, but its pointers are only good until the rows are
    // removed.
    QList<QStandardItem*> items;
    for (int row = 0; row < m_a2lFilesRootItem->rowCount(); ++row) items << m_a2lFilesRootItem->child(row);
    return items;
}

void ResourceExplorer::loadA2LFileForItem(QStandardItem* item)
{
    // A null item and a node without a path both end as an empty path and are turned away
    // together.
    const QString path = item ? item->data(PATH_ROLE).toString() : QString();
    if (path.isEmpty()) return;
    // Loading twice would append the module nodes a second time; a file has to be closed before it
    // is read again.
    if (item->data(LOADED_ROLE).toBool()) {
        logInfo(QStringLiteral("A2L file already loaded"));
        return;
    }
    A2LManager* registry = A2LManager::instance();
    const QString fileName = keyOf(path);
    // After a close the file is still registered under its name: only that
    // very file is parsed again without registering it anew.
    const bool registered = registry->containsA2LFile(fileName)
                            && registry->getA2LFileReference(fileName).originalPath == path;
    // Suppose /a/x.a2l is registered and /b/x.a2l is to be loaded: the name is known but the path
    // differs, so registered is false and addA2LFile decides. If it refuses, the node stays listed
    // and unloaded.
    if (!registered && !registry->addA2LFile(path)) {
        QMessageBox::warning(this, tr("错误"), tr("无法添加A2L文件: %1").arg(path));
        return;
    }
    if (!registry->loadA2LFile(fileName)) {
        QMessageBox::warning(this, tr("错误"), tr("无法加载A2L文件: %1").arg(path));
        // After a failed parse the entry is taken out again, so that the next attempt starts with
        // a new registration. The node stays in the tree, still marked as not loaded.
        registry->removeA2LFile(fileName);
        return;
    }
    item->setData(true, LOADED_ROLE);
    const QList<TA2LModule> modules = registry->getModules(fileName);
    for (const TA2LModule& module : modules) {
        QStandardItem* moduleNode = NodeTypeHelper::createNode(module.name, NodeType::A2LModule);
        moduleNode->setData(module.name, PATH_ROLE);
        moduleNode->setData(path, LOADED_ROLE);
        // Measurements are placed before characteristics, each group in the order the registry
        // gives.
        QList<QStandardItem*> rows;
        for (const TA2LVariable& v : module.measurements) rows << variableNode(v, path, false);
        for (const TA2LVariable& v : module.characteristics) rows << variableNode(v, path, true);
        // The variables are attached while the module node is still outside the tree. The model
        // then reports one insertion for each module instead of one for each variable, and
        // updateCounters, which listens to insertions, runs far less often.
        for (QStandardItem* row : rows) moduleNode->appendRow(row);
        item->appendRow(moduleNode);
    }
    logInfo(QStringLiteral("Loaded A2L file: %1 (%2 modules, %3 variables)")
                .arg(fileName)
                .arg(modules.size())
                .arg(registry->getAllVariables(fileName).size()));
}

void ResourceExplorer::closeA2LFileForItem(QStandardItem* item)
{
    const QString path = item ? item->data(PATH_ROLE).toString() : QString();
    if (path.isEmpty()) return;
    // The registry knows files by name: another folder's file of this name
    // may be the one registered, and stays open.
    A2LManager* registry = A2LManager::instance();
    if (registry->getA2LFileReference(keyOf(path)).originalPath == path) registry->closeA2LFile(keyOf(path));
    // This deletes the module and variable nodes, so pointers to them are invalid afterwards. The
    // file node itself stays and can be loaded again.
    item->removeRows(0, item->rowCount());
    item->setData(false, LOADED_ROLE);
    logInfo(QStringLiteral("Closed A2L file: %1").arg(keyOf(path)));
}

void ResourceExplorer::refreshA2LFileItem(QStandardItem* item)
{
    // Closing has to come first, because loadA2LFileForItem returns at once while the node is
    // marked as loaded. If the new load fails, the node is left empty and unloaded.
    closeA2LFileForItem(item);
    loadA2LFileForItem(item);
}

void ResourceExplorer::removeA2LFile(QStandardItem* item)
{
    const QString path = item ? item->data(PATH_ROLE).toString() : QString();
    if (path.isEmpty()) return;
    // Closing drops the child nodes and the parsed data first; the registration itself goes in the
    // next step.
    closeA2LFileForItem(item);
    A2LManager* registry = A2LManager::instance();
    // The same path check as in closing: an entry that belongs to a file of this name in another
    // folder is kept.
    if (registry->getA2LFileReference(keyOf(path)).originalPath == path) registry->removeA2LFile(keyOf(path));
    // This deletes item, so neither the rest of this method nor its caller may use it again. The
    // log line below works on the path copied at the start.
    m_a2lFilesRootItem->removeRow(item->row());
    logInfo(QStringLiteral("Removed A2L file: %1").arg(keyOf(path)));
}

// ---- windows -----------------------------------------------------------------------------------

// The file the viewer opened from the A2L root shows: the first loaded file
// of the tree; none while no file is loaded.
QString ResourceExplorer::firstLoadedA2LFile() const
{
    // The text of a file node is its file name, which is also its key in the registry, so the
    // result can be handed to openA2LViewer as it is.
    for (QStandardItem* item : a2lFileItems())
        if (item->data(LOADED_ROLE).toBool()) return item->text();
    return QString();
}

A2LViewer* ResourceExplorer::openA2LViewer(const QString& fileName)
{
    auto* viewer = new A2LViewer(this);
    // The viewer deletes itself when it is closed, so a caller must not delete it or keep the
    // pointer beyond that. It is shown without blocking, and several viewers can be open side by
    // side.
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->setFileDialogFolder(startFolder());
    // With an empty name the viewer opens without a file.
    if (!fileName.isEmpty()) viewer->loadA2LFile(fileName);
    viewer->show();
    return viewer;
}

// The variables come from a loaded ELF file of the tree: the only one, or
// the one the user picks among several; with none the dialog opens empty.
void ResourceExplorer::generateA2LFile()
{
    const QStringList elfFiles = m_loadedElfs.keys();
    // With exactly one loaded file no question is asked. With none or several the path starts out
    // empty, and the choice below fills it in the second case.
    QString elfPath = elfFiles.size() == 1 ? elfFiles.first() : QString();
    if (elfFiles.size() > 1) {
        bool ok = false;
        elfPath = QInputDialog::getItem(this, tr("生成A2L文件"), tr("选择ELF文件:"), elfFiles, 0, false, &ok);
        // Cancelling the choice ends the whole action instead of opening an empty dialog.
        if (!ok) return;
    }
    A2LGeneratorDialog* dialog = elfPath.isEmpty() ? A2LGeneratorDialog::createFromProject(QString(), this)
                                                   : A2LGeneratorDialog::createFromElfFile(elfPath, this);
    dialog->setSaveFolder(ProjectManager::instance()->fileDialogFolder());
    // Blocks until the dialog is closed; the deletion is then left to the event loop.
    dialog->exec();
    dialog->deleteLater();
    logInfo(QStringLiteral("A2L generation dialog opened"));
}

void ResourceExplorer::editA2LFileProperties(QStandardItem* item)
{
    if (!item) return;
    const QString path = item->data(PATH_ROLE).toString();
    const QFileInfo info(path);
    // The size is divided by 1024 and shown with two decimals: 1536 bytes give 1.50. For a file
    // that is no longer on disk QFileInfo reports size 0, so 0.00 is shown.
    QMessageBox::information(this, tr("A2L文件属性"),
                             tr("文件名称: %1\n文件路径: %2\n文件大小: %3 KB\n状态: %4")
                                 .arg(info.fileName(), path, QString::number(double(info.size()) / 1024.0, 'f', 2),
                                      item->data(LOADED_ROLE).toBool() ? tr("已加载") : tr("未加载")));
}

void ResourceExplorer::showA2LVariableProperties(QStandardItem* item)
{
    if (!item) return;
    const TA2LVariable v = recordOf(item);
    // The nine texts go into one arg call, which fills the markers in a single pass. Chained calls
    // would also replace a marker that happens to stand in a variable's own name.
    QMessageBox::information(
        this, tr("变量属性"),
        tr("变量名称: %1\n物理名称: %2\n地址: 0x%3\n类型: %4\n单位: %5\n模块: %6\n转换方法: %7\n量程范围: %8 - %9")
            .arg(v.name, v.longName, hex8(v.address), v.dataType, v.unit, v.moduleName,
                 v.compuMethod.isEmpty() ? tr("无") : v.compuMethod, general(v.lowerLimit), general(v.upperLimit)));
}

void ResourceExplorer::editA2LVariableProperties(QStandardItem* item)
{
    if (!item) return;
    auto* editor = new A2LVariableEditor(this);
    // The editor works from a copy of the record. An accepted edit is reported and logged, while
    // the record stored in the node stays as it was.
    editor->loadVariable(recordOf(item));
    if (editor->exec() == QDialog::Accepted) {
        const TA2LVariable edited = editor->getEditedVariable();
        QMessageBox::information(this, tr("提示"), tr("变量 '%1' 已修改，但当前暂不支持保存回A2L文件").arg(edited.name));
        logInfo(QStringLiteral("Edited variable: %1").arg(edited.name));
    }
    // The editor may go only after getEditedVariable has been read; a cancelled edit passes here
    // as well.
    editor->deleteLater();
}

void ResourceExplorer::testA2LVariableConversion(QStandardItem* item)
{
    if (!item) return;
    const TA2LVariable v = recordOf(item);
    // A conversion can be absent in two ways: the field is empty, or it holds the A2L keyword
    // NO_COMPU_METHOD. Both end here, before a value is asked for.
    if (v.compuMethod.isEmpty() || v.compuMethod == QLatin1String("NO_COMPU_METHOD")) {
        QMessageBox::information(this, tr("提示"), tr("变量 '%1' 没有配置转换方法").arg(v.name));
        return;
    }
    bool ok = false;
    // The input starts at 0 and accepts -1000000 to 1000000 with up to six decimals. Since 0 is a
    // valid entry, a cancel is recognised by ok and not by the value.
    const double raw = QInputDialog::getDouble(this, tr("测试转换公式"), tr("请输入原始值进行转换测试:"), 0, -1000000,
                                               1000000, 6, &ok);
    if (!ok) return;
    // A method the engine holds (one saved from the variable editor) is
    // evaluated; of the others the file's parse keeps no parameters.
    // The note that the method's data are missing is shown only where they are.
    A2LCompuMethodEngine* engine = A2LCompuMethodEngine::instance();
    const bool known = engine->getCompuMethodType(v.compuMethod) != CompuMethodType::Unknown;
    // The engine is asked to convert only when it knows the method; otherwise a fixed note takes
    // the place of the physical value.
    const QString facts = tr("变量: %1\n转换方法: %2\n原始值: %3\n物理值: %4")
                              .arg(v.name, v.compuMethod, QString::number(raw, 'g', 6),
                                   known ? QString::number(engine->convertToPhysical(v.compuMethod, raw), 'g', 6)
                                         : tr("[需要实现COMPU_METHOD转换]"));
    QMessageBox::information(this, tr("测试结果"),
                             known ? facts : tr("转换测试功能需要完整的COMPU_METHOD数据支持\n") + facts);
}

void ResourceExplorer::addA2LVariableToProject(QStandardItem* item)
{
    if (!item) return;
    const QString name = item->data(PATH_ROLE).toString();
    logInfo(QStringLiteral("Adding A2L variable to project: %1").arg(name));
    QMessageBox::information(this, tr("提示"), tr("变量 '%1' 将添加到当前工程").arg(name));
}

void ResourceExplorer::exportA2LVariables(QStandardItem* item)
{
    if (!item) return;
    const QString fileName = keyOf(item->data(PATH_ROLE).toString());
    // The extension is appended to the full file name and does not replace the old one: engine.a2l
    // is proposed as engine.a2l.csv on the desktop.
    const QString proposal =
        QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QLatin1Char('/') + fileName + ".csv";
    const QString path = QFileDialog::getSaveFileName(this, tr("导出变量列表"), proposal,
                                                      tr("CSV文件 (*.csv);;文本文件 (*.txt);;所有文件 (*.*)"));
    if (path.isEmpty()) return;
    // The list comes from the registry and not from the tree nodes, so the file has to be loaded.
    // The file menu offers the export just in that state.
    const QList<TA2LVariable> variables = A2LManager::instance()->getAllVariables(fileName);
    QList<QStringList> rows;
    // Each row has nine fields in the order of the header below. A column added or moved here has
    // to be changed there too.
    for (const TA2LVariable& v : variables)
        rows << QStringList{v.name,       v.longName,    QStringLiteral("0x") + hex8(v.address), v.dataType,
                            v.unit,       v.moduleName,  v.compuMethod,
                            general(v.lowerLimit),       general(v.upperLimit)};
    // The header is translated as one text and split afterwards, so a translation has to keep the
    // eight commas and must not use one inside a column name.
    const QStringList header = tr("变量名称,物理名称,地址,类型,单位,模块,转换方法,量程下限,量程上限").split(',');
    // The save dialog asked before it gave a file that is there.
    const userfile::Result written = a2lcsv::write(path, header, rows, userfile::Leave::confirmed());
    // A failed write is logged with the system's message and shown to the user, and the return
    // keeps the success message from appearing.
    if (!written.ok()) {
        logWarning(QStringLiteral("Export of A2L variables to %1 failed: %2").arg(path, written.systemText));
        filesaving::tellFailure(this, tr("变量列表"), written);
        return;
    }
    QMessageBox::information(this, done::say(done::Claim::A2lListExportedTitle, done::Heard::Confirmed),
                             done::say(done::Claim::A2lListExported, done::Heard::Confirmed,
                                       {QString::number(variables.size()), path}));
    logInfo(QStringLiteral("Exported %1 variables to %2").arg(variables.size()).arg(path));
}

void ResourceExplorer::expandAllChildren(QStandardItem* item)
{
    if (!item) return;
    for (int row = 0; row < item->rowCount(); ++row) {
        QStandardItem* child = item->child(row);
        // Each child is opened before its own children are visited. The item passed in is not
        // expanded itself, so the caller has to open it if the result is to be visible.
        m_treeView->expand(child->index());
        expandAllChildren(child);
    }
}

void ResourceExplorer::collapseAllChildren(QStandardItem* item)
{
    if (!item) return;
    for (int row = 0; row < item->rowCount(); ++row) {
        QStandardItem* child = item->child(row);
        // The item passed in stays open. Deeper levels are folded as well, so a child that is
        // opened again shows its own children closed.
        m_treeView->collapse(child->index());
        collapseAllChildren(child);
    }
}

// ---- menus ---------------------------------------------------------------------------------------

void ResourceExplorer::handleA2LFilesRootContextMenu(QStandardItem* item, const QPoint& pos)
{
    QMenu* menu = createStyledMenu();
    QAction* add = menu->addAction(tr("添加A2L文件..."));
    menu->addSeparator();
    QAction* viewer = menu->addAction(tr("打开A2L查看器..."));
    menu->addSeparator();
    QAction* generate = menu->addAction(tr("生成A2L文件..."));
    // The three actions above all exist, so the null of a dismissed menu matches none of them and
    // no separate check is needed.
    QAction* chosen = runMenu(menu, pos, item);
    if (chosen == add) addA2LFile();
    else if (chosen == viewer) openA2LViewer(firstLoadedA2LFile());
    else if (chosen == generate) generateA2LFile();
}

void ResourceExplorer::handleA2LFileContextMenu(QStandardItem* item, const QPoint& pos)
{
    // The state is read before the menu opens and decides which entries are offered.
    // loadA2LFileForItem checks it again, so a file loaded in the meantime is not loaded twice.
    const bool loaded = item->data(LOADED_ROLE).toBool();
    QMenu* menu = createStyledMenu();
    // The pointers of entries that are not offered in the present state stay null, which matters
    // for the comparisons after the menu.
    QAction* load = nullptr;
    QAction* close = nullptr;
    QAction* view = nullptr;
    QAction* exportList = nullptr;
    if (!loaded) load = menu->addAction(tr("加载"));
    if (loaded) {
        close = menu->addAction(tr("关闭"));
        menu->addSeparator();
        view = menu->addAction(tr("在A2L查看器中打开"));
        exportList = menu->addAction(tr("导出变量列表..."));
        menu->addSeparator();
    }
    QAction* properties = menu->addAction(tr("属性"));
    menu->addSeparator();
    QAction* remove = menu->addAction(tr("删除"));
    QAction* chosen = runMenu(menu, pos, item);
    // Needed because some actions may be null. On a loaded file load is null, so without this
    // return a dismissed menu would satisfy chosen == load; on an unloaded file it would match
    // close.
    if (!chosen) return;
    if (chosen == load) loadA2LFileForItem(item);
    else if (chosen == close) closeA2LFileForItem(item);
    else if (chosen == view) openA2LViewer(item->text());
    else if (chosen == exportList) exportA2LVariables(item);
    else if (chosen == properties) editA2LFileProperties(item);
    else if (chosen == remove) removeA2LFile(item);
}

void ResourceExplorer::handleA2LModuleContextMenu(QStandardItem* item, const QPoint& pos)
{
    QMenu* menu = createStyledMenu();
    QAction* expand = menu->addAction(tr("展开所有子节点"));
    QAction* collapse = menu->addAction(tr("收起所有子节点"));
    QAction* chosen = runMenu(menu, pos, item);
    // expandRecursively opens the module itself along with everything below it, whereas
    // collapseAllChildren leaves the module open and folds only the levels below.
    if (chosen == expand) m_treeView->expandRecursively(item->index());
    else if (chosen == collapse) collapseAllChildren(item);
}

void ResourceExplorer::handleA2LVariableContextMenu(QStandardItem* item, const QPoint& pos)
{
    QMenu* menu = createStyledMenu();
    QAction* copy = menu->addAction(tr("复制变量名"));
    menu->addSeparator();
    QAction* edit = menu->addAction(tr("编辑变量属性..."));
    QAction* test = menu->addAction(tr("测试转换公式..."));
    menu->addSeparator();
    QAction* add = menu->addAction(tr("添加到工程"));
    menu->addSeparator();
    QAction* properties = menu->addAction(tr("属性"));
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;
    if (chosen == copy) {
        // Copies the bare name, such as speed, and not the label with its type, unit and address.
        QApplication::clipboard()->setText(item->data(PATH_ROLE).toString());
        logInfo(QStringLiteral("Copied variable name: %1").arg(item->data(PATH_ROLE).toString()));
    } else if (chosen == edit) {
        editA2LVariableProperties(item);
    } else if (chosen == test) {
        testA2LVariableConversion(item);
    } else if (chosen == add) {
        addA2LVariableToProject(item);
    } else if (chosen == properties) {
        showA2LVariableProperties(item);
    }
}
