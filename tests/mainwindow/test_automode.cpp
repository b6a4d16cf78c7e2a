// Automatic mode against the simulated target: the fixed device "AutoDevice"
// stands on the port the environment names, so an unattended run reaches
// a real line.
#include "MainWindowTargetSupport.h"

#include <QLabel>

namespace {

using targettest::WindowOnTarget;

TEST_F(WindowOnTarget, AutomaticDeviceUsesThePortTheEnvironmentNames)
{
    qputenv(MainWindow::AUTO_MODE_PORT_ENV, sim.devicePath().toUtf8());
    window = std::make_unique<MainWindow>(true, QString());
    window->setProcessStarter([](const QString&, const QStringList&) { return false; });
    window->setQuitter([] {});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ProjectManager* projects = ProjectManager::instance();
    ASSERT_TRUE(projects->newWorkspace("ws", path("ws/ws.workspace")));

    menuEntry(QStringLiteral("工具(&T)"), QStringLiteral("连接设备(&C)"));
    ASSERT_TRUE(testsupport::waitFor([] { return ProjectManager::instance()->isSerialDeviceConnected("AutoDevice"); },
                                     15000));
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("XCP 状态: 已连接"); }, 5000));
    EXPECT_EQ(window->xcpStatusLabel()->property("status").toString(), "connected");
    qunsetenv(MainWindow::AUTO_MODE_PORT_ENV);
    EXPECT_EQ(MainWindow::autoModeDevicePort(), "COM1") << "without the override the fixed name stands";
}

} // namespace
