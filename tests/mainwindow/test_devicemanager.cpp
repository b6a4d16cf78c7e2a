// The device manager's "连接" against the simulated target: the device chosen
// in the user's own list connects through the same path as the tool bar's
// "连接设备", and the window follows the link.
#include "MainWindowTargetSupport.h"
#include "devices/DeviceManagerDialog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>

using targettest::WindowOnTarget;

namespace {

// The button of a dialog with that text.
QPushButton* buttonNamed(QWidget* dialog, const QString& text)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

TEST_F(WindowOnTarget, TheDeviceManagersConnectConnectsTheChosenDevice)
{
    openWindow();
    ProjectManager* projects = ProjectManager::instance();
    ASSERT_TRUE(projects->newWorkspace("ws", path("ws/ws.workspace")));
    explorer()->createProject("Motor", path("ws/Motor"));
    ASSERT_TRUE(testsupport::waitFor([&] { return projects->currentProjectName() == "Motor"; }));

    // The user's device list holds the simulator; the workspace has no device.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile list(QDir(folder).filePath(DeviceManagerDialog::DEVICE_LIST_FILE_NAME));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(QJsonDocument(QJsonArray{QJsonObject{{"name", "Sim"}, {"port", sim.devicePath()}, {"baudRate", 115200}}})
                   .toJson());
    list.close();

    bool chosen = false;
    driver.onDialog<DeviceManagerDialog>([&chosen](DeviceManagerDialog* dialog) {
        auto* devices = dialog->findChild<QListWidget*>(QStringLiteral("deviceList"));
        QPushButton* connectButton = buttonNamed(dialog, QStringLiteral("连接"));
        if (!devices || devices->count() != 1 || !connectButton) {
            dialog->reject();
            return;
        }
        devices->setCurrentRow(0);
        chosen = connectButton->isEnabled();
        connectButton->click();
    });
    menuEntry(QStringLiteral("工具(&T)"), QStringLiteral("管理设备(&M)"));
    ASSERT_TRUE(chosen) << "the dialog listed the device and offered 连接";
    EXPECT_TRUE(log.contains("设备配置已更新"));
    EXPECT_TRUE(log.contains("[MainWindow] Connecting to device: Sim (" + sim.devicePath() + "), baudRate=115200"));
    ASSERT_TRUE(testsupport::waitFor([] { return ProjectManager::instance()->isSerialDeviceConnected("Sim"); }, 15000));
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("XCP 状态: 已连接"); }, 5000));
    EXPECT_EQ(window->xcpStatusLabel()->property("status").toString(), "connected");
    menuEntry(QStringLiteral("工具(&T)"), QStringLiteral("断开连接(&D)"));
    EXPECT_TRUE(log.contains("成功断开设备连接"));
}

} // namespace
