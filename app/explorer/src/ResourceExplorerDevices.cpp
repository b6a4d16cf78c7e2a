// Serial device items below "连接设置": their records, the one active device,
// adding, editing, removing, connecting and disconnecting through the project
// manager, the connected flags, the workspace store and the device menus.
#include "explorer/ResourceExplorer.h"

#include "devices/SerialDeviceConfigDialog.h"
#include "explorer/DeviceConfigBytes.h"
#include "explorer/NodeTypeHelper.h"
#include "foundation/Logger.h"
#include "project/ProjectManager.h"
#include "project/Workspace.h"

#include <QApplication>
#include <QFont>
#include <QMenu>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QStyle>

namespace {
// Plain icon for a device item below the target machine root; makeDeviceItem sets it first and
// updateDeviceItemDisplay puts it back when a device stops being active.
const char* const DEVICE_ICON = ":/res/device.png";
const char* const ACTIVE_DEVICE_ICON = ":/res/device_active.png";
const char* const NAMED_DEVICE_ICON = ":/icons/device.png";
const char* const NAMED_DEVICE_GROUP = "串口设备";
// Handed to QFont::setWeight by updateDeviceItemDisplay: bold marks the active device, normal an
// inactive one.
const int FONT_WEIGHT_NORMAL = 50;
const int FONT_WEIGHT_BOLD = 75;

// Decodes the bytes under DeviceConfig together with the item's text. Callers that must treat an
// item without stored bytes differently test that role for emptiness before they come here.
SerialDeviceConfig recordOf(const QStandardItem* item)
{
    return DeviceConfigBytes::decode(item->data(ItemRole::DeviceConfig).toByteArray(), item->text());
}

// A device map read over the record's defaults (but the baud rate's, given).
SerialDeviceConfig recordOfMap(const QVariantMap& map, int absentBaudRate)
{
    // The key's presence decides, not its value: a map holding baudRate 0 keeps what
    // fromVariantMap read, while {"name": "A"} with absentBaudRate 0 ends at 0 whatever the
    // record's default is.
    SerialDeviceConfig config = SerialDeviceConfig::fromVariantMap(map);
    if (!map.contains("baudRate")) config.baudRate = absentBaudRate;
    return config;
}
} // namespace

// ---- queries --------------------------------------------------------------------------------

QList<QStandardItem*> ResourceExplorer::deviceItems() const
{
    // A null root gives an empty list, so the lookups built on this need no check of their own.
    // Only direct children with DeviceFlag count, in row order. The pointers stay owned by the
    // model and dangle once their rows are removed.
    QList<QStandardItem*> items;
    for (int row = 0; m_targetMachineRootItem && row < m_targetMachineRootItem->rowCount(); ++row) {
        QStandardItem* child = m_targetMachineRootItem->child(row);
        if (child->data(ItemRole::DeviceFlag).toBool()) items.append(child);
    }
    return items;
}

// At most one item should carry ActiveDevice: setActiveDevice and setActiveDeviceByName clear the
// flags before they set one. With no flag set the result is null, which callers must expect.
QStandardItem* ResourceExplorer::getActiveDeviceItem() const
{
    for (QStandardItem* item : deviceItems())
        if (item->data(ItemRole::ActiveDevice).toBool()) return item;
    return nullptr;
}

QString ResourceExplorer::getActiveDeviceName() const
{
    QStandardItem* item = getActiveDeviceItem();
    return item ? item->text() : QString();
}

// An item without stored bytes yields a map with "name" as its only key, so a reader can tell an
// absent setting from a stored one.
QList<QVariantMap> ResourceExplorer::getDeviceList() const
{
    QList<QVariantMap> list;
    for (QStandardItem* item : deviceItems()) {
        if (item->data(ItemRole::DeviceConfig).toByteArray().isEmpty()) list.append({{"name", item->text()}});
        else list.append(recordOf(item).toVariantMap());
    }
    return list;
}

QVariantMap ResourceExplorer::getFirstDeviceConfig() const
{
    const QList<QVariantMap> list = getDeviceList();
    return list.isEmpty() ? QVariantMap() : list.first();
}

// With no active device this falls back to the first one in row order, and to an empty map when
// there are no devices. getActiveDeviceName has no such fallback and returns an empty string, so
// the two can differ.
QVariantMap ResourceExplorer::getActiveDeviceConfig() const
{
    QStandardItem* item = getActiveDeviceItem();
    if (!item) return getFirstDeviceConfig();
    if (item->data(ItemRole::DeviceConfig).toByteArray().isEmpty()) return {{"name", item->text()}};
    return recordOf(item).toVariantMap();
}

SerialDeviceConfig ResourceExplorer::getActiveSerialDeviceConfig() const
{
    // This default record is the answer when there is no device, and, with the name filled in,
    // when the active device has no stored bytes.
    SerialDeviceConfig config;
    config.lastUsedFor = QString("");
    if (QStandardItem* item = getActiveDeviceItem()) {
        if (!item->data(ItemRole::DeviceConfig).toByteArray().isEmpty()) return recordOf(item);
        config.name = item->text();
        return config;
    }
    const QList<QVariantMap> list = getDeviceList();
    if (list.isEmpty()) return config;
    // The first device's map may hold just a name; passing the default record's own baud rate
    // keeps that default for a map without one.
    return recordOfMap(list.first(), config.baudRate);
}

// The item text is the key that ties a device to the project manager and to the stored active
// name. The match is exact and case-sensitive, and the first hit in row order wins.
QStandardItem* ResourceExplorer::findSerialDeviceItem(const QString& name) const
{
    for (QStandardItem* item : deviceItems())
        if (item->text() == name) return item;
    return nullptr;
}

// ---- the active device ------------------------------------------------------------------------

void ResourceExplorer::updateDeviceItemDisplay(QStandardItem* item, bool active)
{
    if (!item) return;
    // Starting from the font already on the item keeps its family, size and other attributes; only
    // the weight changes. An item without a stored font starts from the default QFont.
    const QVariant stored = item->data(Qt::FontRole);
    QFont font = stored.canConvert<QFont>() ? stored.value<QFont>() : QFont();
    font.setWeight(active ? FONT_WEIGHT_BOLD : FONT_WEIGHT_NORMAL);
    item->setData(font, Qt::FontRole);
    item->setIcon(NodeTypeHelper::resourceIcon(active ? ACTIVE_DEVICE_ICON : DEVICE_ICON));
}

// Changes flags and looks only: it emits nothing and stores nothing, which leaves both to the
// caller. Items that are not active are passed over, so their data is not rewritten.
void ResourceExplorer::clearAllDeviceActiveState()
{
    for (QStandardItem* item : deviceItems()) {
        if (!item->data(ItemRole::ActiveDevice).toBool()) continue;
        item->setData(false, ItemRole::ActiveDevice);
        updateDeviceItemDisplay(item, false);
    }
}

void ResourceExplorer::setActiveDevice(QStandardItem* item)
{
    // Activating the device that is already active ends here, so it causes neither a second signal
    // nor another write of the workspace file.
    if (!item || !item->data(ItemRole::DeviceFlag).toBool() || item->data(ItemRole::ActiveDevice).toBool()) return;
    // Clearing must come before setting, or the new device would lose its flag along with the old
    // one.
    clearAllDeviceActiveState();
    item->setData(true, ItemRole::ActiveDevice);
    updateDeviceItemDisplay(item, true);
    const SerialDeviceConfig record = recordOf(item);
    Logger::logInfo(QString("[ResourceExplorer] 激活设备: %1 (%2, %3)").arg(record.name, record.port).arg(record.baudRate));
    emit activeDeviceChanged(record.name, record);
    // Comes after the flag is set, because saveTargetMachineConfigs finds the active name by
    // reading ActiveDevice from the items.
    storeDeviceChanges();
}

void ResourceExplorer::onActivateSerialDevice(QStandardItem* item) { setActiveDevice(item); }

// The quiet counterpart of setActiveDevice, used while loading: it moves the flag and the look but
// emits no activeDeviceChanged and writes no file. An empty or unknown name leaves the present
// flags alone.
void ResourceExplorer::setActiveDeviceByName(const QString& name)
{
    if (name.isEmpty()) return;
    QStandardItem* item = findSerialDeviceItem(name);
    if (!item) return;
    clearAllDeviceActiveState();
    item->setData(true, ItemRole::ActiveDevice);
    updateDeviceItemDisplay(item, true);
}

// ---- add, edit, remove --------------------------------------------------------------------------

QStandardItem* ResourceExplorer::makeDeviceItem(const QString& name, const QByteArray& configBytes) const
{
    // The new item has no owner until the caller appends it to a row; it starts inactive and
    // carries no connected flag yet.
    auto* item = new QStandardItem(name);
    item->setData(true, ItemRole::DeviceFlag);
    item->setData(false, ItemRole::ActiveDevice);
    item->setIcon(NodeTypeHelper::resourceIcon(DEVICE_ICON));
    item->setData(configBytes, ItemRole::DeviceConfig);
    return item;
}

bool ResourceExplorer::acceptDeviceName(const QString& name, const QString& oldName)
{
    if (name.isEmpty()) {
        QMessageBox::warning(this, "警告", "设备名称不能为空");
        return false;
    }
    // An unchanged name passes, since the lookup would otherwise find the edited device itself:
    // "A" to "A" is accepted, "A" to "B" is refused while a "B" exists. Adding passes an empty
    // oldName, so each existing name is refused.
    if (name != oldName && findSerialDeviceItem(name)) {
        QMessageBox::warning(this, "警告", QString("设备名称 '%1' 已存在").arg(name));
        return false;
    }
    return true;
}

void ResourceExplorer::onAddSerialDevice()
{
    SerialDeviceConfig config;
    {
        SerialDeviceConfigDialog dialog(this);
        dialog.setEditMode(false);
        if (dialog.exec() != QDialog::Accepted) return;
        config = dialog.getConfig();
    }
    if (!acceptDeviceName(config.name, QString())) return;
    QStandardItem* item = makeDeviceItem(config.name, DeviceConfigBytes::encode(config));
    // The item must be in the tree before it is activated or stored, because both steps collect
    // the devices by walking the root's children. The append also hands ownership to the model.
    m_targetMachineRootItem->appendRow(item);
    // A device added while none is active becomes the active one.
    if (getActiveDeviceItem()) storeDeviceChanges();
    else setActiveDevice(item);
    Logger::logInfo(QString("已添加串口设备: %1").arg(config.name));
}

void ResourceExplorer::onEditSerialDevice(QStandardItem* item)
{
    if (!item || !item->data(ItemRole::DeviceFlag).toBool()) return;
    // A persistent index follows the item when rows move and turns invalid when its row is
    // removed, whereas the raw pointer would dangle. It has to be taken before the dialog starts
    // its event loop.
    const QPersistentModelIndex guard(item->index());
    const QString oldName = item->text();
    SerialDeviceConfig config;
    {
        SerialDeviceConfigDialog dialog(this);
        dialog.setEditMode(true);
        dialog.setConfig(recordOf(item));
        if (dialog.exec() != QDialog::Accepted) return;
        config = dialog.getConfig();
    }
    item = itemOf(guard); // the tree may have been rebuilt while the dialog was open
    if (!item || !acceptDeviceName(config.name, oldName)) return;
    item = itemOf(guard);
    if (!item) return;
    // Text and record change together, because lookups go by the text while the record carries its
    // own name. ActiveDevice is not touched, so an edited active device stays active.
    item->setText(config.name);
    item->setData(DeviceConfigBytes::encode(config), ItemRole::DeviceConfig);
    storeDeviceChanges();
    Logger::logInfo(QString("已更新串口设备: %1").arg(config.name));
}

// Removing the active device closes the link only when that device holds it:
// another device's live link (a running DAQ) is left alone.
void ResourceExplorer::onRemoveSerialDevice(QStandardItem* item)
{
    if (!isSerialDevice(item)) return;
    // Copied now because the item may no longer exist after the disconnect below.
    const QString name = item->text();
    ProjectManager* manager = ProjectManager::instance();
    if (item->data(ItemRole::ActiveDevice).toBool() && manager->currentSerialDevice() == name)
        manager->disconnectSerialDevice(name);
    // Disconnecting can run other code that rebuilds the tree, so the item is looked up again by
    // name. The old pointer is only compared until it proves to be still in the tree; then
    // item->row() may be called.
    if (QStandardItem* current = findSerialDeviceItem(name); current && current == item)
        m_targetMachineRootItem->removeRow(item->row());
    storeDeviceChanges();
}

// ---- connection ------------------------------------------------------------------------------------

void ResourceExplorer::onConnectSerialDevice(QStandardItem* item)
{
    if (!item || !item->data(ItemRole::DeviceFlag).toBool()) return;
    const SerialDeviceConfig record = recordOf(item);
    // The connected flag is not set here: onSerialDeviceConnectionChanged and
    // syncSerialDeviceStates write it.
    if (ProjectManager::instance()->connectSerialDevice(record)) return;
    Logger::logError(QString("连接串口设备失败: %1 (%2, %3)").arg(record.name, record.port).arg(record.baudRate));
    // A port that cannot be opened (a simulator that ended, a cable pulled) is said so.
    QMessageBox::warning(this, "连接失败",
                         QString("无法打开串口 %1（设备 %2）。\n请检查串口是否存在、是否被其他程序占用。")
                             .arg(record.port, record.name));
}

void ResourceExplorer::onDisconnectSerialDevice(QStandardItem* item)
{
    if (!item || !item->data(ItemRole::DeviceFlag).toBool()) return;
    // A failed disconnect is only logged, unlike a failed connect, which also shows a message box.
    if (!ProjectManager::instance()->disconnectSerialDevice(item->text()))
        Logger::logError(QString("断开串口设备失败: %1").arg(item->text()));
}

void ResourceExplorer::onSerialDeviceConnectionChanged(const QString& deviceName, bool connected)
{
    // On device items the SuperVar role holds the connected flag. A name with no matching item is
    // ignored.
    if (QStandardItem* item = findSerialDeviceItem(deviceName)) item->setData(connected, ItemRole::SuperVar);
}

// Asks the project manager about each device afresh. Items rebuilt by loadTargetMachineConfigs
// come without a connected flag, so this fills it in for links that outlived the rebuild.
void ResourceExplorer::syncSerialDeviceStates()
{
    if (!m_targetMachineRootItem) return;
    ProjectManager* manager = ProjectManager::instance();
    for (QStandardItem* item : deviceItems())
        item->setData(manager->isSerialDeviceConnected(item->text()), ItemRole::SuperVar);
}

// ---- the workspace store ------------------------------------------------------------------------------

void ResourceExplorer::saveTargetMachineConfigs()
{
    QList<QVariantMap> list;
    QString activeName;
    for (QStandardItem* item : deviceItems()) {
        // A device without stored bytes is left out of the list, and since the skip comes before
        // the active check, its name is not stored as the active one either.
        if (item->data(ItemRole::DeviceConfig).toByteArray().isEmpty()) {
            Logger::logWarning(QString("Serial device configuration data is empty: %1").arg(item->text()));
            continue;
        }
        if (item->data(ItemRole::ActiveDevice).toBool()) activeName = item->text();
        list.append(recordOf(item).toVariantMap());
    }
    // Replaces the workspace's whole list, even with an empty one, so removed devices drop out.
    // Writing the file is left to storeDeviceChanges.
    if (Workspace* workspace = ProjectManager::instance()->currentWorkspace()) {
        workspace->setTargetMachineConfigs(list);
        workspace->setActiveDeviceName(activeName);
    }
    Logger::logDebug(
        QString("Device (serial port) configuration taken into the workspace: Total %1 devices, active: %2").arg(list.size()).arg(activeName));
}

// A device the user added, edited, removed or activated is in the
// workspace file at once: a program that ends without its exit (killed, a
// power cut) does not lose it.
void ResourceExplorer::storeDeviceChanges()
{
    // The items must be taken into the workspace first, or the file would be written with the
    // previous device list.
    saveTargetMachineConfigs();
    Workspace* workspace = ProjectManager::instance()->currentWorkspace();
    // A workspace without a file path keeps the changes in memory only.
    if (!workspace || workspace->filePath().isEmpty()) return;
    if (!workspace->writeFile())
        Logger::logWarning(QString("设备配置未能写入工作区文件，将在下次保存时重试: %1").arg(workspace->filePath()));
}

void ResourceExplorer::loadTargetMachineConfigs()
{
    Logger::logDebug("Start loading device (serial port) configuration...");
    Workspace* workspace = ProjectManager::instance()->currentWorkspace();
    if (!workspace) {
        Logger::logWarning("No current workspace, cannot load device configuration");
        return;
    }
    const QList<QVariantMap> maps = workspace->targetMachineConfigs();
    const QString activeName = workspace->activeDeviceName();
    Logger::logDebug(QString("Loaded %1 device configurations from workspace").arg(maps.size()));
    // Deletes the old items, so pointers to them held elsewhere dangle from here on; editing and
    // removing look their item up again for this reason. The root must exist by now.
    m_targetMachineRootItem->removeRows(0, m_targetMachineRootItem->rowCount());
    int count = 0;
    for (const QVariantMap& map : maps) {
        const QString name = map.value("name").toString();
        if (name.isEmpty()) {
            Logger::logWarning("Device configuration missing device name");
            continue;
        }
        // A stored map without a baud rate said nothing: 0, not the default.
        const SerialDeviceConfig config = recordOfMap(map, 0);
        m_targetMachineRootItem->appendRow(makeDeviceItem(name, DeviceConfigBytes::encode(config)));
        ++count;
        Logger::logDebug(QString("Loaded serial device configuration: %1").arg(name));
    }
    // The first device is chosen only when no active name was stored: with "A" and "B" loaded and
    // an empty name, "A" becomes active. Neither branch emits activeDeviceChanged or writes the
    // workspace back.
    if (!activeName.isEmpty()) {
        setActiveDeviceByName(activeName);
    } else if (count > 0) {
        QStandardItem* first = m_targetMachineRootItem->child(0);
        if (first->data(ItemRole::DeviceFlag).toBool()) {
            first->setData(true, ItemRole::ActiveDevice);
            updateDeviceItemDisplay(first, true);
        }
    }
    Logger::logDebug(
        QString("Device (serial port) configuration loaded: Total %1 devices, active: %2").arg(count).arg(activeName));
}

// ---- menus ----------------------------------------------------------------------------------------------

void ResourceExplorer::handleTargetContextMenu(QStandardItem* item, const QPoint& pos)
{
    QStyle* style = QApplication::style();
    auto* menu = new QMenu(this);
    QAction* add = menu->addAction(style->standardIcon(QStyle::SP_FileIcon), "添加串口设备");
    menu->addSeparator();
    QMenu* connected = menu->addMenu(style->standardIcon(QStyle::SP_ComputerIcon), "已连接设备");
    connected->setEnabled(false);
    // Closing the menu without a choice matches no action, so nothing happens.
    if (runMenu(menu, pos, item) == add) onAddSerialDevice();
}

void ResourceExplorer::handleSerialDeviceContextMenu(QStandardItem* item, const QPoint& pos)
{
    QStyle* style = QApplication::style();
    const bool active = item->data(ItemRole::ActiveDevice).toBool();
    QMenu* menu = createStyledMenu();
    QAction* activate = active ? menu->addAction("✓ 已激活")
                               : menu->addAction(style->standardIcon(QStyle::SP_DialogApplyButton), "激活");
    // An active device can be connected or disconnected but not activated again; an inactive one
    // must be activated first, as its connect and disconnect entries are disabled.
    activate->setEnabled(!active);
    menu->addSeparator();
    QAction* connectAction = menu->addAction(style->standardIcon(QStyle::SP_DialogYesButton), "连接");
    QAction* disconnectAction = menu->addAction(style->standardIcon(QStyle::SP_DialogCancelButton), "断开");
    connectAction->setEnabled(active);
    disconnectAction->setEnabled(active);
    menu->addSeparator();
    QAction* edit = menu->addAction(style->standardIcon(QStyle::SP_FileDialogDetailedView), "编辑");
    QAction* remove = menu->addAction(style->standardIcon(QStyle::SP_TrashIcon), "移除");
    // The action pointers are only compared from here on, not dereferenced, so the dispatch does
    // not depend on the menu still existing.
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;
    if (chosen == activate) onActivateSerialDevice(item);
    else if (chosen == connectAction) onConnectSerialDevice(item);
    else if (chosen == disconnectAction) onDisconnectSerialDevice(item);
    else if (chosen == edit) onEditSerialDevice(item);
    else if (chosen == remove) onRemoveSerialDevice(item);
}

// ---- the name-based device group -------------------------------------------------------------------------

QStandardItem* ResourceExplorer::findNamedDeviceMember(const QString& name) const
{
    // This group is a top-level row of the model, apart from the device items below the target
    // machine root. A group without the name does not end the search; later rows with the same
    // title are tried too.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        QStandardItem* group = m_model->item(row);
        if (group->text() != NAMED_DEVICE_GROUP) continue;
        for (int member = 0; member < group->rowCount(); ++member)
            if (group->child(member)->text() == name) return group->child(member);
    }
    return nullptr;
}

bool ResourceExplorer::serialDeviceExists(const QString& name) const { return findNamedDeviceMember(name) != nullptr; }

// Unlike the dialog overload, this one keeps just a name and a type: it makes no serial record,
// activates nothing and does not touch the workspace. It does not check for duplicates;
// serialDeviceExists answers that beforehand.
void ResourceExplorer::onAddSerialDevice(const QString& name, const QString& type)
{
    QStandardItem* group = nullptr;
    for (int row = 0; row < m_model->rowCount() && !group; ++row)
        if (m_model->item(row)->text() == NAMED_DEVICE_GROUP) group = m_model->item(row);
    // The group is created with its first member and reused afterwards.
    if (!group) {
        group = new QStandardItem(NAMED_DEVICE_GROUP);
        m_model->appendRow(group);
    }
    auto* member = new QStandardItem(name);
    member->setData(type, ItemRole::State);
    member->setIcon(NodeTypeHelper::resourceIcon(NAMED_DEVICE_ICON));
    group->appendRow(member);
}

void ResourceExplorer::onEditSerialDevice(const QString& name, const QString& type)
{
    // Only the type under State is replaced, the name stays; an unknown name changes nothing.
    if (QStandardItem* member = findNamedDeviceMember(name)) member->setData(type, ItemRole::State);
}

void ResourceExplorer::onDeleteSerialDevice(const QString& name)
{
    // A found member is a child of the group, so parent() is not null. Removing the row deletes
    // the member, and the group stays even when it is left empty.
    if (QStandardItem* member = findNamedDeviceMember(name)) member->parent()->removeRow(member->row());
}
