#pragma once

// What the watch window's tests share: the simulator's own firmware ELF in a
// temporary project, the variable registry filled from it, and a closer for
// the modal boxes the window opens.
#include "ProjectTestSupport.h"
#include "TestSupport.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "xcp/ElfParserWrapper.h"
#include "xcp/GlobalVariableManager.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpModeManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

namespace watchtest {

// Answers every modal window while it lives: message boxes are recorded and
// closed (question boxes with Yes), other dialogs go to `handler`.
class ModalCloser : public QObject {
public:
    explicit ModalCloser(std::function<void(QWidget*)> handler = {}) : m_handler(std::move(handler))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }
    QStringList texts;  // text of every message box, in order
    QStringList titles;
    int dialogs = 0;    // other modal windows handed to the handler

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_last) return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            m_last = modal;
            titles << box->windowTitle();
            texts << box->text();
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) yes->click();
            else box->accept();
            return;
        }
        if (!m_handler) return;
        m_last = modal;
        ++dialogs;
        m_handler(modal);
    }
    std::function<void(QWidget*)> m_handler;
    QTimer m_timer;
    QPointer<QWidget> m_last;
};

// A workspace with the project "Motor", whose ELF file is the simulator's own
// program, parsed and indexed as the resource explorer does.
class WatchProjectFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SuperVarManager::instance()->clear();
        XcpModeManager::instance()->reset();
        elfPath = dir.filePath("fw/firmware.elf");
        QDir().mkpath(dir.filePath("fw"));
        ASSERT_TRUE(QFile::copy(QDir(testsupport::binDir()).filePath("targetsim"), elfPath));
        manager = ProjectManager::instance();
        ASSERT_TRUE(manager->newWorkspace("Sim", dir.filePath("ws/Sim.workspace")));
        project = manager->createProject("Motor", dir.filePath("ws/Motor"));
        ASSERT_NE(project, nullptr);
        ASSERT_TRUE(manager->setCurrentProject("Motor"));
        ASSERT_TRUE(elf.parseFile(elfPath));
        index.buildGlobalVariableIndex(elfPath, elf.getDwarfInfo());
        manager->addElfFile(elfPath);
    }

    void TearDown() override
    {
        delete ProjectManager::instance();
        SuperVarManager::instance()->clear();
        XcpModeManager::instance()->reset();
    }

    SuperVarNode* registerVar(const QString& path)
    {
        SuperVarNode* var = SuperVarManager::instance()->ensureVarRegistered(path, elfPath, &index, "Motor");
        EXPECT_NE(var, nullptr) << path.toStdString();
        return var;
    }

    QString addressTextOf(const QString& path)
    {
        SuperVarNode* var = SuperVarManager::instance()->getVar(path);
        return var ? QString("0x%1").arg(var->xcpItem.address, 8, 16, QChar('0')) : QString();
    }

    QTemporaryDir dir;
    QString elfPath;
    ElfParserWrapper elf;
    GlobalVariableManager index;
    ProjectManager* manager = nullptr;
    Project* project = nullptr;
};

} // namespace watchtest
