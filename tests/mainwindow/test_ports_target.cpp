// Every box in which the user chooses a serial port offers the simulated
// target the run script started (and the program load the port the window
// is connected to), and takes a port typed by hand, as the device dialog
// does: the serial terminal, the program-load dialog and the firmware
// toolbox's download page, each reached through the window.
#include "MainWindowTargetSupport.h"
#include "firmwareui/FirmwareDownloadDialog.h"
#include "firmwareui/QuickLoadDialog.h"
#include "firmwareui/RemoteDownloadPage.h"
#include "output/OutputWindow.h"
#include "output/SerialTerminalWidget.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

using targettest::WindowOnTarget;

namespace {

// The combo box of the widget that lists this entry.
QComboBox* boxListing(QWidget* widget, const QString& entry)
{
    for (QComboBox* box : widget->findChildren<QComboBox*>())
        if (box->findText(entry) >= 0) return box;
    return nullptr;
}

int entriesFor(const QComboBox* box, const QString& port)
{
    int count = 0;
    for (int i = 0; i < box->count(); ++i) count += box->itemData(i).toString() == port;
    return count;
}

QPushButton* buttonNamed(QWidget* widget, const QString& text)
{
    for (QPushButton* button : widget->findChildren<QPushButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

class PortBoxes : public WindowOnTarget {
protected:
    void SetUp() override
    {
        WindowOnTarget::SetUp();
        m_saved = qgetenv("KELTA_SIM_TARGET");
        qputenv("KELTA_SIM_TARGET", sim.devicePath().toUtf8());
    }
    void TearDown() override
    {
        qputenv("KELTA_SIM_TARGET", m_saved);
        WindowOnTarget::TearDown();
    }

private:
    QByteArray m_saved;
};

TEST_F(PortBoxes, EveryPortBoxOffersTheSimulatedTargetAndTakesATypedPort)
{
    openWindow();
    ProjectManager* projects = ProjectManager::instance();
    ASSERT_TRUE(projects->newWorkspace("ws", path("ws/ws.workspace")));
    explorer()->createProject("Motor", path("ws/Motor"));
    ASSERT_TRUE(testsupport::waitFor([&] { return projects->currentProjectName() == "Motor"; }));
    const QString simulated = sim.devicePath() + QStringLiteral(" (模拟目标机)");

    // The serial terminal of the output window: offered first, and a typed
    // path is the port it opens.
    auto* terminal = window->outputWindow()->findChild<SerialTerminalWidget*>();
    ASSERT_NE(terminal, nullptr);
    QComboBox* terminalPorts = terminal->portBox();
    ASSERT_GT(terminalPorts->count(), 0);
    EXPECT_EQ(terminalPorts->itemText(0), simulated);
    EXPECT_EQ(terminalPorts->itemData(0).toString(), sim.devicePath());
    ASSERT_TRUE(terminalPorts->isEditable());
    terminalPorts->lineEdit()->clear();
    QTest::keyClicks(terminalPorts->lineEdit(), sim.devicePath());
    buttonNamed(terminal, QStringLiteral("连接"))->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return terminal->isConnected(); }));
    EXPECT_NE(buttonNamed(terminal, QStringLiteral("断开")), nullptr);
    buttonNamed(terminal, QStringLiteral("断开"))->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return !terminal->isConnected(); }));

    // The toolbox's download page: offered, and typing a port chooses the
    // manual entry, whose port is the one opened.
    menuEntry(QStringLiteral("工具(&T)"), QStringLiteral("固件工具箱(&F)"));
    FirmwareDownloadDialog* toolbox = window->findChild<FirmwareDownloadDialog*>();
    ASSERT_NE(toolbox, nullptr);
    RemoteDownloadPage* download = toolbox->downloadPage();
    QComboBox* devices = boxListing(download, QStringLiteral("手动输入..."));
    ASSERT_NE(devices, nullptr);
    EXPECT_EQ(entriesFor(devices, sim.devicePath()), 1);
    EXPECT_GE(devices->findText(simulated), 0);
    auto* manual = download->findChild<QLineEdit*>(QStringLiteral("manualPort"));
    ASSERT_NE(manual, nullptr);
    ASSERT_TRUE(manual->isEnabled()) << "the field takes typing at any time";
    QTest::keyClicks(manual, sim.devicePath());
    EXPECT_EQ(devices->currentText(), QStringLiteral("手动输入..."));
    buttonNamed(download, QStringLiteral("连接"))->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return download->connectionStatus() == RemoteDownloadPage::Connected; }));
    buttonNamed(download, QStringLiteral("断开"))->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return download->connectionStatus() != RemoteDownloadPage::Connected; }));
    toolbox->close();

    // The program-load dialog: offered first; typing chooses "手动输入".
    menuEntry(QStringLiteral("工具(&T)"), QStringLiteral("程序加载(&L)"));
    QuickLoadDialog* load = window->findChild<QuickLoadDialog*>();
    ASSERT_NE(load, nullptr);
    QComboBox* targets = boxListing(load, QStringLiteral("手动输入"));
    ASSERT_NE(targets, nullptr);
    EXPECT_EQ(targets->itemText(0), simulated);
    auto* typed = load->findChild<QLineEdit*>(QStringLiteral("manualPort"));
    ASSERT_TRUE(typed && typed->isEnabled());
    QTest::keyClicks(typed, QStringLiteral("/dev/ttyUSB9"));
    EXPECT_EQ(targets->currentText(), QStringLiteral("手动输入"));

    // Connected through a link the list does not hold, the window's port
    // is offered too.
    const QString link = path("ws/target-link");
    ASSERT_TRUE(QFile::link(sim.devicePath(), link));
    SerialDeviceConfig device;
    device.name = QStringLiteral("Sim");
    device.port = link;
    projects->currentWorkspace()->setTargetMachineConfigs({device.toVariantMap()});
    explorer()->loadTargetMachineConfigs();
    connectThroughToolBar();
    ASSERT_TRUE(testsupport::waitFor([&] { return entriesFor(targets, link) == 1; }));
    EXPECT_GE(targets->findText(link + QStringLiteral(" (XCP已连接)")), 0);
    EXPECT_EQ(entriesFor(targets, sim.devicePath()), 1);
    load->close();
    menuEntry(QStringLiteral("工具(&T)"), QStringLiteral("断开连接(&D)"));
}

} // namespace
