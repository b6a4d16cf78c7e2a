// Saved watch lists in the project, and export and import of the list as
// JSON or CSV.
#include "watch/WatchWindow.h"
#include "project/ProjectManager.h"

#include "filesaving/FileSaving.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "watch/WatchListFile.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QTreeWidget>

// Appends a snapshot of the top-level rows to the project's named configurations. Only four texts
// are kept for each row, so the physical name role, source and fixed-point setting are not part of
// a configuration.
void WatchWindow::onSaveCurrentConfig()
{
    bool ok = false;
    const QString name = QInputDialog::getText(this, "保存配置", "请输入配置名称:", QLineEdit::Normal, QString(), &ok);
    if (!ok || name.isEmpty()) return;
    Project* project = currentProject();
    if (!project) {
        showMessage(this, QMessageBox::Warning, "警告", "没有当前工程");
        return;
    }
    QVariantList variables;
    for (QTreeWidgetItem* row : qAsConst(m_variableItems)) {
        // "name" holds the variable id and "path" the shown text, which can differ. onLoadConfig
        // takes "name" when the key is there and falls back to "path" only when it is not.
        variables << QVariantMap{{"name", row->data(0, VarIdRole).toString()},
                                 {"path", row->text(0)},
                                 {"address", row->data(0, AddressRole).toString()},
                                 {"type", row->data(0, TypeNameRole).toString()}};
    }
    QList<QVariantMap> configs = project->watchConfigs();
    configs.append({{"name", name}, {"variables", variables}});
    // The modified flag is read straight after this call because it is the only sign of whether
    // the write reached the file.
    project->setWatchConfigs(configs);
    // Saved once the project file holds it: the project writes itself at
    // every change and stays marked changed when that write failed.
    if (project->isModified()) {
        Logger::logWarning(QString("[WatchWindow] Watch config %1 added to project %2, but the project file was not "
                                   "written: %3")
                               .arg(name, project->name(), project->lastError()));
        showMessage(this, QMessageBox::Warning, "保存失败",
                    done::say(done::Claim::WatchConfigSaved, done::Heard::Refused, {name, project->lastError()}));
        return;
    }
    Logger::logInfo(QString("[WatchWindow] Watch config %1 with %2 variables written to the project file")
                        .arg(name)
                        .arg(variables.size()));
    showMessage(this, QMessageBox::Information, done::say(done::Claim::WatchListBoxTitle, done::Heard::Confirmed),
                done::say(done::Claim::WatchConfigSaved, done::Heard::Confirmed, {name}));
}

// Replaces the whole watch list with a saved configuration. All the early returns come before the
// list is cleared, so a cancelled dialog leaves the shown rows as they were.
void WatchWindow::onLoadConfig()
{
    Project* project = currentProject();
    if (!project) {
        showMessage(this, QMessageBox::Warning, "警告", "没有当前工程");
        return;
    }
    const QList<QVariantMap> configs = project->watchConfigs();
    if (configs.isEmpty()) {
        showMessage(this, QMessageBox::Information, "提示", "没有保存的配置");
        return;
    }
    QStringList names;
    for (const QVariantMap& config : configs) names << config.value("name").toString();
    bool ok = false;
    const QString choice = QInputDialog::getItem(this, "加载配置", "请选择要加载的配置:", names, 0, false, &ok);
    if (!ok || choice.isEmpty()) return;
    QVariantMap chosen;
    bool found = false;
    // The dialog hands back only the chosen text, so the configuration is looked up again by its
    // name.
    for (const QVariantMap& config : configs) {
        if (config.value("name").toString() == choice) {
            chosen = config;
            found = true;
            break;
        }
    }
    if (!found) return;
    clearAllVariables();
    // While the depth is above zero, saveWatchVariablesToProject returns at once, so a half-built
    // list is not stored through it. It is a counter and not a flag, so that one load may run
    // inside another without the inner end lifting the block.
    ++m_loadDepth;
    for (const QVariant& element : chosen.value("variables").toList()) {
        const QVariantMap map = element.toMap();
        const QString name = map.contains("name") ? map.value("name").toString() : map.value("path").toString();
        // The last three arguments are the physical name, source type and source info, which a
        // configuration does not hold.
        addVariable(name, map.value("address").toString(), map.value("type").toString(), Qt::blue, QString(), 0,
                    QString());
    }
    --m_loadDepth;
    // Has to follow the decrement: with the depth still above zero this call would return without
    // storing the loaded list.
    saveWatchVariablesToProject();
    emit variablesChanged();
    Logger::logInfo(QString("[WatchWindow] Loaded watch config: %1").arg(choice));
}

// Writes id, address and type of the top-level rows, in list order, and returns whether the file
// was written. The outcome is logged either way.
bool WatchWindow::exportVariablesTo(const QString& path)
{
    QList<WatchListEntry> entries;
    for (QTreeWidgetItem* row : qAsConst(m_variableItems)) {
        // The address comes from the role and not from the shown column. A row marked unresolved
        // therefore goes out with 0x00000000 instead of the text 未解析.
        entries.append(WatchListEntry{row->data(0, VarIdRole).toString(), row->data(0, AddressRole).toString(),
                                      row->data(0, TypeNameRole).toString()});
    }
    // The path comes from the save dialog, which asked its own question
    // before it named a file that is there. A failed write is told at once
    // with its reason, and the old file stays as it was.
    const userfile::Result result = filesaving::write(this, path, watchlistfile::bytesOf(path, entries),
                                                      filesaving::Origin::SaveDialog, QStringLiteral("变量列表"));
    if (!result.ok()) {
        Logger::logWarning(QString("[WatchWindow] %1")
                               .arg(done::say(done::Claim::WatchListExported, done::Heard::Refused,
                                              {QString::number(entries.size()), result.reason(), path})));
        return false;
    }
    Logger::logInfo(QString("[WatchWindow] Exported %1 variables to: %2").arg(entries.size()).arg(result.path));
    showMessage(this, QMessageBox::Information, done::say(done::Claim::WatchListBoxTitle, done::Heard::Confirmed),
                done::say(done::Claim::WatchListExported, done::Heard::Confirmed, {QString::number(entries.size())}));
    return true;
}

void WatchWindow::onExportVariables()
{
    // Only the path is passed on, not the filter picked in the dialog, so the ending decides the
    // format: list.JSON is written as JSON, list.txt as CSV.
    const QString path =
        QFileDialog::getSaveFileName(this, "导出变量列表", ProjectManager::instance()->fileDialogFolder(), "JSON文件 (*.json);;CSV文件 (*.csv)");
    if (path.isEmpty()) return;
    exportVariablesTo(path);
}

// Adds the file's entries to the current list without clearing it, unlike onLoadConfig. Returns
// the number of entries passed to addVariable, or -1 when the file could not be opened; a file
// without usable entries gives 0.
int WatchWindow::importVariablesFrom(const QString& path)
{
    QList<WatchListEntry> entries;
    QString error;
    if (!watchlistfile::read(path, &entries, &error)) {
        Logger::logWarning(QString("[WatchWindow] Import from %1 failed: %2").arg(path, error));
        showMessage(this, QMessageBox::Warning, "失败", "无法打开文件");
        return -1;
    }
    // The file's addresses are shown as given but are never written to: a
    // write goes only to the address the ELF symbols give the variable.
    int count = 0;
    // Raised for the same reason as in onLoadConfig: the list is stored once below, after the last
    // entry.
    ++m_loadDepth;
    for (const WatchListEntry& entry : qAsConst(entries)) {
        // A name and an address are both required, while an empty type is let through. Of three
        // entries where one lacks its address, two are added and the count is 2.
        if (entry.name.isEmpty() || entry.address.isEmpty()) continue;
        addVariable(entry.name, entry.address, entry.type, Qt::blue, QString(), 0, QString());
        ++count;
    }
    --m_loadDepth;
    saveWatchVariablesToProject();
    Logger::logInfo(QString("[WatchWindow] Imported %1 variables from: %2").arg(count).arg(path));
    showMessage(this, QMessageBox::Information, done::say(done::Claim::WatchListBoxTitle, done::Heard::Confirmed),
                QString("已导入 %1 个变量").arg(count));
    return count;
}

void WatchWindow::onImportVariables()
{
    const QString path = QFileDialog::getOpenFileName(this, "导入变量列表", ProjectManager::instance()->fileDialogFolder(), "JSON文件 (*.json);;CSV文件 (*.csv)");
    if (path.isEmpty()) return;
    importVariablesFrom(path);
}
