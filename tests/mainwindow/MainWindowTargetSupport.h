#pragma once

// The real main window against the simulated target over a pseudo-terminal:
// a home, settings and trash of the test's own, the simulator's program as
// the firmware ELF with its build-id side file, and helpers that drive the
// window's tool bar and the tree.
#include "ModalDriver.h"
#include "StoredTestSupport.h"
#include "TargetSimProcess.h"
#include "TestSupport.h"
#include "TreeClick.h"
#include "acquisition/ProjectBinding.h"
#include "explorer/NodeType.h"
#include "explorer/ResourceExplorer.h"
#include "mainwindow/MainWindow.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "project/Workspace.h"
#include "xcp/ModeManager.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"
#include "xcp/XcpModeManager.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <memory>

namespace targettest {

class WindowOnTarget : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_savedHome = qgetenv("HOME");
        m_savedXdgData = qgetenv("XDG_DATA_HOME");
        m_savedXdgConfig = qgetenv("XDG_CONFIG_HOME");
        for (const char* folder : {"home", "xdg-data", "xdg-config", "config", "fw"}) QDir().mkpath(path(folder));
        qputenv("HOME", path("home").toUtf8());
        qputenv("XDG_DATA_HOME", path("xdg-data").toUtf8());
        qputenv("XDG_CONFIG_HOME", path("xdg-config").toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path("config"));
        // Projects own real acquisition configurations, as in the program.
        AcquisitionProjectBinding::install();
        SuperVarManager::instance()->clear();
        XcpModeManager::instance()->reset();
        ModeManager::instance()->requestWaveformModeSwitch(WaveformMode::Scope);
        elfPath = path("fw/firmware.elf");
        const QDir bin(testsupport::binDir());
        ASSERT_TRUE(QFile::copy(bin.filePath("targetsim"), elfPath));
        ASSERT_TRUE(QFile::copy(bin.filePath("targetsim.buildid"), path("fw/firmware.buildid")));
        ASSERT_TRUE(sim.start());
    }
    void TearDown() override
    {
        window.reset();
        delete ProjectManager::instance();
        sim.stop();
        SuperVarManager::instance()->clear();
        XcpModeManager::instance()->reset();
        EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("; ").toStdString();
        EXPECT_TRUE(driver.idle()) << "answers left unused";
        qputenv("HOME", m_savedHome);
        qputenv("XDG_DATA_HOME", m_savedXdgData);
        qputenv("XDG_CONFIG_HOME", m_savedXdgConfig);
    }

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    void openWindow(const QString& workspacePath = QString())
    {
        window = std::make_unique<MainWindow>(false, workspacePath);
        window->setProcessStarter([](const QString&, const QStringList&) { return false; });
        window->setQuitter([] {});
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Runs the tool bar's action of that text.
    void toolBar(const QString& text)
    {
        for (QAction* action : window->findChild<QToolBar*>(QStringLiteral("mainToolBar"))->actions()) {
            if (action->text() == text) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no tool bar action " << text.toStdString();
    }

    ResourceExplorer* explorer() const { return window->resourceExplorer(); }

    // Runs the entry of the window's menu bar (menu title, entry text);
    // submenus are searched too.
    void menuEntry(const QString& menu, const QString& entry)
    {
        for (QAction* top : window->menuBar()->actions()) {
            if (top->text() != menu || !top->menu()) continue;
            if (QAction* action = findIn(top->menu(), entry)) {
                ASSERT_TRUE(action->isEnabled()) << entry.toStdString();
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no menu entry " << menu.toStdString() << " / " << entry.toStdString();
    }
    static QAction* findIn(QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) return action;
            if (action->menu())
                if (QAction* inner = findIn(action->menu(), text)) return inner;
        }
        return nullptr;
    }

    // The simulator as the workspace's one serial device, shown in the tree.
    void addSimulatorDevice()
    {
        SerialDeviceConfig device;
        device.name = QStringLiteral("Sim");
        device.port = sim.devicePath();
        ProjectManager::instance()->currentWorkspace()->setTargetMachineConfigs({device.toVariantMap()});
        explorer()->loadTargetMachineConfigs();
    }

    // Connects through the tool bar and waits until the link is up.
    void connectThroughToolBar()
    {
        toolBar(QStringLiteral("连接设备"));
        ASSERT_TRUE(testsupport::waitFor(
            [] { return ProjectManager::instance()->isSerialDeviceConnected(QStringLiteral("Sim")); }, 15000));
        ASSERT_TRUE(testsupport::waitFor([&] { return log.contains(QStringLiteral("XCP 状态: 已连接")); }, 5000));
    }

    // The simulator's bytes of a global, as lower-case hexadecimal text.
    QString peek(const QString& symbol, int size)
    {
        const QStringList where = sim.command(QStringLiteral("sym ") + symbol).split(QLatin1Char(' '));
        const QString reply = sim.command(QStringLiteral("peek %1 %2").arg(where.value(1)).arg(size));
        return reply.startsWith(QStringLiteral("OK ")) ? reply.mid(3).remove(QLatin1Char(' ')).toLower() : reply;
    }

    TargetSimProcess sim;
    testsupport::ModalDriver driver;
    storedtest::LogLines log;
    std::unique_ptr<MainWindow> window;
    QString elfPath;

private:
    QTemporaryDir m_dir;
    QByteArray m_savedHome, m_savedXdgData, m_savedXdgConfig;
};

// The variable of that name (or path) under an ELF file's tree item.
inline QStandardItem* elfVariable(QStandardItem* elfItem, const QString& name)
{
    for (int row = 0; elfItem && row < elfItem->rowCount(); ++row) {
        QStandardItem* item = elfItem->child(row);
        if (item->data(ItemRole::Path).toString() == name || item->text() == name ||
            item->text().startsWith(name + QLatin1Char(' ')))
            return item;
    }
    return nullptr;
}

// The child item of `parent` with that text.
inline QStandardItem* childNamed(QStandardItem* parent, const QString& text)
{
    for (int row = 0; parent && row < parent->rowCount(); ++row)
        if (parent->child(row)->text() == text) return parent->child(row);
    return nullptr;
}

} // namespace targettest
