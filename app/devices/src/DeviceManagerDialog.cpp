/*
 * Shows the workspace's devices followed by the user's own serial devices, and lets the user
 * change the own ones and choose a device to connect. The own list is read from a JSON file into
 * memory at construction; adding, editing and deleting change only that copy and then rebuild the
 * rows. The file is written on OK or on connecting, and the dialog closes only if that write
 * succeeded. Since the rows carry no data of their own, a row number is turned into an index of
 * one list or the other by its position, so rows and lists must stay in step.
 */
#include "devices/DeviceManagerDialog.h"

#include "devices/SerialDeviceConfigDialog.h"
#include "foundation/ConfigBackup.h"
#include "foundation/Logger.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

const char* const DeviceManagerDialog::DEVICE_LIST_FILE_NAME = "devices.json";

namespace {
const int BUTTON_HEIGHT = 26;
const char* const BUTTON_STYLE = "QPushButton { padding: 2px 10px; min-width: 60px; }";

// The keys must match those in fromJson, since a key found on one side only is lost on the next
// load and save.
QJsonObject toJson(const SerialDeviceConfig& device)
{
    return QJsonObject{{"name", device.name},
                       {"port", device.port},
                       {"baudRate", device.baudRate},
                       {"dataBits", device.dataBits},
                       {"stopBits", device.stopBits},
                       {"parity", device.parity},
                       {"flowControl", device.flowControl},
                       {"usageFlags", device.usageFlags},
                       {"lastUsedFor", device.lastUsedFor}};
}

// Absent keys read as nothing was stored: 0 for the line settings, all uses.
SerialDeviceConfig fromJson(const QJsonObject& object)
{
    // The defaults also apply to a value of the wrong type: a baudRate stored as the string "9600"
    // reads as 0, because toInt does not convert strings.
    SerialDeviceConfig device;
    device.name = object.value("name").toString();
    device.port = object.value("port").toString();
    device.baudRate = object.value("baudRate").toInt(0);
    device.dataBits = object.value("dataBits").toInt(0);
    device.stopBits = object.value("stopBits").toInt(0);
    device.parity = object.value("parity").toInt(0);
    device.flowControl = object.value("flowControl").toInt(0);
    device.usageFlags = object.value("usageFlags").toInt(7);
    device.lastUsedFor = object.value("lastUsedFor").toString();
    return device;
}
} // namespace

// The list widget has to exist before the rows are filled, and the file has to be read before
// there is anything to fill them with. The workspace's devices arrive later through
// setWorkspaceDevices, which rebuilds the rows.
DeviceManagerDialog::DeviceManagerDialog(QWidget* parent) : QDialog(parent)
{
    setupUI();
    loadDeviceConfigs();
    updateDeviceList();
    setWindowTitle("设备管理");
    setModal(true);
    resize(500, 400);
}

void DeviceManagerDialog::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* group = new QGroupBox("已配置的设备", this);
    auto* groupLayout = new QHBoxLayout(group);
    m_deviceList = new QListWidget(group);
    m_deviceList->setObjectName("deviceList");
    m_deviceList->setSelectionMode(QAbstractItemView::SingleSelection);
    groupLayout->addWidget(m_deviceList);

    auto* buttonColumn = new QVBoxLayout;
    m_addButton = new QPushButton("添加", group);
    m_editButton = new QPushButton("编辑", group);
    m_deleteButton = new QPushButton("删除", group);
    m_connectButton = new QPushButton("连接", group);
    for (QPushButton* button : {m_addButton, m_editButton, m_deleteButton, m_connectButton}) {
        button->setFixedHeight(BUTTON_HEIGHT);
        button->setStyleSheet(BUTTON_STYLE);
        buttonColumn->addWidget(button);
    }
    buttonColumn->addStretch();
    groupLayout->addLayout(buttonColumn);
    layout->addWidget(group);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);

    connect(m_addButton, &QPushButton::clicked, this, &DeviceManagerDialog::onAddDevice);
    connect(m_editButton, &QPushButton::clicked, this, &DeviceManagerDialog::onEditDevice);
    connect(m_deleteButton, &QPushButton::clicked, this, &DeviceManagerDialog::onDeleteDevice);
    connect(m_connectButton, &QPushButton::clicked, this, &DeviceManagerDialog::onConnectDevice);
    connect(m_deviceList, &QListWidget::currentRowChanged, this, &DeviceManagerDialog::onDeviceSelectionChanged);
    // OK goes through the slot that saves, while Cancel goes directly to reject and so drops the
    // changes held in memory.
    connect(buttons, &QDialogButtonBox::accepted, this, &DeviceManagerDialog::onOkClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // No row is selected yet, so this starts the dialog with the edit, delete and connect buttons
    // disabled.
    onDeviceSelectionChanged();
}

// Ends in one of three states. No file gives an empty list that may be saved; a file that cannot
// be opened or is not a JSON array sets m_unreadable, which blocks saving; an array fills
// m_devices.
void DeviceManagerDialog::loadDeviceConfigs()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Creates the folder on a first run, so that a later save has a place to write to.
    QDir().mkpath(folder);
    m_filePath = QDir(folder).filePath(DEVICE_LIST_FILE_NAME);
    m_devices.clear();
    m_unreadable.clear();
    // Stamped before it is read: a change made meanwhile counts as a change on disk.
    m_fileStamp = userfile::stampOf(m_filePath);
    if (!m_fileStamp.exists) return;
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        m_unreadable = QStringLiteral("文件无法读取");
        return;
    }
    const QByteArray content = file.readAll();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    // False both for broken JSON and for valid JSON of another shape, such as an object. The parse
    // error tells the two apart, so the user sees either the place of the mistake or that the
    // content is no device list.
    if (!document.isArray()) {
        m_unreadable = error.error != QJsonParseError::NoError ? ConfigBackup::jsonMistake(content)
                                                               : QStringLiteral("内容不是设备列表");
        Logger::logError(QString("[DeviceManager] 设备列表无法读取: %1 (%2)").arg(m_filePath, m_unreadable));
        return;
    }
    // An element that is not an object converts to an empty one, so it becomes a device with the
    // default values and does not stop the load.
    for (const QJsonValue& element : document.array()) m_devices.append(fromJson(element.toObject()));
}

bool DeviceManagerDialog::saveDeviceConfigs()
{
    // After a failed load m_devices is empty, and writing it would replace the user's file with an
    // empty list.
    if (!m_unreadable.isEmpty()) {
        const QString text = QString("设备列表文件无法读取，未写入，以免覆盖它：\n%1\n%2").arg(QDir::toNativeSeparators(m_filePath), m_unreadable);
        Logger::logError(QString("[DeviceManager] %1").arg(text));
        QMessageBox::critical(this, "设备管理", text);
        return false;
    }
    QJsonArray array;
    for (const SerialDeviceConfig& device : qAsConst(m_devices)) array.append(toJson(device));
    // The stamp taken at load time goes with the write, tying the permission to overwrite to the
    // file as it was read.
    const userfile::Result written =
        ConfigBackup::safeWriteJson(m_filePath, QJsonDocument(array), userfile::Leave::document(m_fileStamp));
    if (written.ok()) {
        // The file on disk is now the one just written. With the old stamp, a further save from
        // this dialog would take its own write for a change made by someone else.
        m_fileStamp = written.stamp;
        return true;
    }
    Logger::logError(QString("[DeviceManager] 设备列表保存失败: %1").arg(written.describe()));
    QMessageBox::critical(this, "设备管理", QString("设备列表未能保存：%1").arg(written.describe()));
    return false;
}

// Replacing these devices shifts the position of each own row, so the rows are rebuilt in the same
// call.
void DeviceManagerDialog::setWorkspaceDevices(const QList<SerialDeviceConfig>& devices)
{
    m_workspaceDevices = devices;
    updateDeviceList();
}

void DeviceManagerDialog::updateDeviceList() { populateDeviceList(); }

// The order here is the rule that currentWorkspaceRow and currentDeviceRow count on: workspace
// devices first, own devices after them, each in list order. Sorting or filtering the widget would
// make them pick the wrong device. A row reads like Board (COM3, 115200).
void DeviceManagerDialog::populateDeviceList()
{
    m_deviceList->clear();
    auto rowText = [](const SerialDeviceConfig& device) {
        return QString("%1 (%2, %3)").arg(device.name, device.port).arg(device.baudRate);
    };
    for (const SerialDeviceConfig& device : qAsConst(m_workspaceDevices)) {
        // Passing the list widget as parent appends the item to it and gives it ownership.
        auto* row = new QListWidgetItem(rowText(device) + QStringLiteral("  [连接设置]"), m_deviceList);
        row->setToolTip(QStringLiteral("工作区的设备：在资源管理器的「连接设置」节点下编辑"));
    }
    for (const SerialDeviceConfig& device : qAsConst(m_devices)) m_deviceList->addItem(rowText(device));
    m_deviceList->setCurrentRow(-1);
    // Called directly because currentRowChanged is not emitted when the current row already was
    // -1. It also corrects button states worked out while the rows were only partly rebuilt.
    onDeviceSelectionChanged();
}

// With two workspace and three own devices, rows 0 and 1 are the workspace's; row 3 lies past them
// and gives -1.
int DeviceManagerDialog::currentWorkspaceRow() const
{
    const int row = m_deviceList->currentRow();
    return row >= 0 && row < m_workspaceDevices.size() ? row : -1;
}

int DeviceManagerDialog::currentDeviceRow() const
{
    // With two workspace and three own devices, row 3 becomes own index 1 and row 1 becomes -1. No
    // selection is -1 and becomes -3, so it too fails the test below.
    const int row = m_deviceList->currentRow() - m_workspaceDevices.size();
    return row >= 0 && row < m_devices.size() ? row : -1;
}

void DeviceManagerDialog::onDeviceSelectionChanged()
{
    const bool own = currentDeviceRow() >= 0;
    m_editButton->setEnabled(own);
    m_deleteButton->setEnabled(own);
    m_connectButton->setEnabled(own || currentWorkspaceRow() >= 0);
}

void DeviceManagerDialog::onAddDevice()
{
    SerialDeviceConfigDialog dialog(this);
    dialog.setWindowTitle("添加设备");
    if (dialog.exec() != QDialog::Accepted) return;
    const SerialDeviceConfig device = dialog.getConfig();
    // A device without a name is dropped without a message, and the list stays as it was. The same
    // holds for an edit that ends with no name.
    if (device.name.isEmpty()) return;
    m_devices.append(device);
    updateDeviceList();
}

void DeviceManagerDialog::onEditDevice()
{
    // The slot checks the row itself and does not count on the button being disabled. The index is
    // taken before the dialog runs and stays valid, since it refers to m_devices and not to a row
    // of the widget.
    const int row = currentDeviceRow();
    if (row < 0) return;
    SerialDeviceConfigDialog dialog(this);
    dialog.setConfig(m_devices.at(row));
    dialog.setEditMode(true);
    if (dialog.exec() != QDialog::Accepted) return;
    const SerialDeviceConfig device = dialog.getConfig();
    if (device.name.isEmpty()) return;
    // The entry is replaced as a whole and keeps its place in the list.
    m_devices[row] = device;
    updateDeviceList();
}

void DeviceManagerDialog::onDeleteDevice()
{
    const int row = currentDeviceRow();
    if (row < 0) return;
    const auto answer = QMessageBox::question(this, "确认删除",
                                              QString("确定要删除设备 '%1' 吗？").arg(m_devices.at(row).name),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    // Only the copy in memory shrinks; the file keeps the device until the next successful save.
    m_devices.removeAt(row);
    updateDeviceList();
}

// The list is saved first, so that what was entered is not lost with the
// connection; the caller connects the chosen device.
void DeviceManagerDialog::onConnectDevice()
{
    // At most one of the two is 0 or more, because the workspace rows end where the own rows
    // begin.
    const int workspaceRow = currentWorkspaceRow();
    const int row = currentDeviceRow();
    if (workspaceRow < 0 && row < 0) return;
    const SerialDeviceConfig device = workspaceRow >= 0 ? m_workspaceDevices.at(workspaceRow) : m_devices.at(row);
    // The own list is saved even when a workspace device was chosen. If that fails, the dialog
    // stays open and no device is handed over, since the result is set only below.
    if (!saveDeviceConfigs()) return;
    m_deviceToConnect = device;
    m_connectsWorkspaceDevice = workspaceRow >= 0;
    accept();
}

void DeviceManagerDialog::onOkClicked()
{
    if (!saveDeviceConfigs()) return;
    accept();
}
