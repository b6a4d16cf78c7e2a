// The device manager's "连接" against the simulated target: it lists the
// tree's devices (the workspace's, "连接设置") before the user's own list; a
// device of either connects through the same path as the tool bar's
// "连接设备", a tree device becoming the tree's active one first.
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

TEST_F(WindowOnTarget, TheDeviceManagerListsTheTreesDevicesAndConnectsTheChosenOne)
{
    openWindow();
    ProjectManager* projects = ProjectManager::instance();
    ASSERT_TRUE(projects->newWorkspace("ws", path("ws/ws.workspace")));
    explorer()->createProject("Motor", path("ws/Motor"));
    ASSERT_TRUE(testsupport::waitFor([&] { return projects->currentProjectName() == "Motor"; }));

    // The tree holds a bench device (active, as the first) and the simulator;
    // the user's own list holds the simulator under another name.
    SerialDeviceConfig bench, tree;
    bench.name = "Bench";
    bench.port = path("no-such-port");
    tree.name = "Sim";
    tree.port = sim.devicePath();
    projects->currentWorkspace()->setTargetMachineConfigs({bench.toVariantMap(), tree.toVariantMap()});
    explorer()->loadTargetMachineConfigs();
    ASSERT_EQ(explorer()->getActiveDeviceName(), "Bench");
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile list(QDir(folder).filePath(DeviceManagerDialog::DEVICE_LIST_FILE_NAME));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(QJsonDocument(QJsonArray{QJsonObject{{"name", "Own"}, {"port", sim.devicePath()}, {"baudRate", 115200}}})
                   .toJson());
    list.close();

    // Chooses the row with that text and presses "连接"; the rows shown and
    // the buttons each row offers are kept.
    QStringList rows;
    QStringList offered;
    auto connectRow = [&](int chosenRow) {
        driver.onDialog<DeviceManagerDialog>([&, chosenRow](DeviceManagerDialog* dialog) {
            auto* devices = dialog->findChild<QListWidget*>(QStringLiteral("deviceList"));
            rows.clear();
            offered.clear();
            for (int row = 0; devices && row < devices->count(); ++row) {
                rows << devices->item(row)->text();
                devices->setCurrentRow(row);
                QStringList enabled;
                for (const char* text : {"编辑", "删除", "连接"})
                    if (buttonNamed(dialog, QString::fromUtf8(text))->isEnabled()) enabled << QString::fromUtf8(text);
                offered << enabled.join("+");
            }
            if (!devices || chosenRow >= devices->count()) {
                dialog->reject();
                return;
            }
            devices->setCurrentRow(chosenRow);
            buttonNamed(dialog, QStringLiteral("连接"))->click();
        });
        menuEntry(QStringLiteral("工具(&T)"), QStringLiteral("管理设备(&M)"));
        ASSERT_TRUE(driver.idle());
    };

    connectRow(1);
    const QString port = sim.devicePath();
    EXPECT_EQ(rows, (QStringList{"Bench (" + bench.port + ", 115200)  [连接设置]", "Sim (" + port + ", 115200)  [连接设置]",
                                 "Own (" + port + ", 115200)"}));
    EXPECT_EQ(offered, (QStringList{"连接", "连接", "编辑+删除+连接"})) << "the tree's devices are edited in the tree";
    EXPECT_EQ(explorer()->getActiveDeviceName(), "Sim") << "the chosen tree device is the tree's active one";
    EXPECT_TRUE(log.contains("[MainWindow] Connecting to device: Sim (" + port + "), baudRate=115200"));
    ASSERT_TRUE(testsupport::waitFor([] { return ProjectManager::instance()->isSerialDeviceConnected("Sim"); }, 15000));
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("XCP 状态: 已连接"); }, 5000));
    EXPECT_EQ(window->xcpStatusLabel()->property("status").toString(), "connected");
    menuEntry(QStringLiteral("工具(&T)"), QStringLiteral("断开连接(&D)"));
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("成功断开设备连接"); }, 5000));

    // A device of the own list connects as before and leaves the tree alone.
    log.clear();
    connectRow(2);
    EXPECT_TRUE(log.contains("设备配置已更新"));
    EXPECT_TRUE(log.contains("[MainWindow] Connecting to device: Own (" + port + "), baudRate=115200"));
    ASSERT_TRUE(testsupport::waitFor([] { return ProjectManager::instance()->isSerialDeviceConnected("Own"); }, 15000));
    EXPECT_EQ(explorer()->getActiveDeviceName(), "Sim");
    menuEntry(QStringLiteral("工具(&T)"), QStringLiteral("断开连接(&D)"));
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("成功断开设备连接"); }, 5000));
}

} // namespace
