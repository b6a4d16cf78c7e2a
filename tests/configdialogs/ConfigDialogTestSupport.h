/*
 * Builds a throwaway project from a real ELF, so that dialogs are tested with addresses, types and
 * sizes read from debug information. SetUp copies the binary into the workspace, parses and
 * indexes it, and turns each name of kGlobals() into a variable record of the project. Tests then
 * open a dialog on that project and press its buttons by their text. The variable registry is
 * shared by the whole process, so it is emptied both before and after each test.
 */
#pragma once

// A temporary workspace whose current project "Motor" holds global variables
// of the simulator's firmware ELF (parsed and indexed as the explorer does),
// registered in the variable registry too, plus helpers to drive dialogs.
#include "ButtonClick.h"
#include "ModalDriver.h"
#include "TempProject.h"
#include "TestSupport.h"
#include "project/Project.h"
#include "xcp/ElfParserWrapper.h"
#include "xcp/GlobalVariableManager.h"
#include "xcp/SuperVarManager.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace configtest {

// Project order of the variables the fixture adds.
inline const QStringList& kGlobals()
{
    // Tests rely on this order: saved variables are expected in it, and some tests pick entries by
    // index.
    static const QStringList names{"g_busVoltage",  "g_pwmPeriod",   "g_speedDirection", "g_dcLinkEnergy",
                                   "g_boardTemperature", "g_tickCount", "g_runRequest", "g_speedRefRpm",
                                   "g_testFloat",  "g_testDouble"};
    return names;
}

class SimProjectFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.ok());
        project = temp.project();
        SuperVarManager::instance()->clear();
        elfPath = QDir(temp.root()).filePath("firmware.elf");
        ASSERT_TRUE(QFile::copy(QDir(testsupport::binDir()).filePath("targetsim"), elfPath));
        ASSERT_TRUE(elf.parseFile(elfPath));
        index.buildGlobalVariableIndex(elfPath, elf.getDwarfInfo());
        QList<QVariantMap> variables;
        for (const QString& name : kGlobals()) {
            const GlobalVariableInfo info = index.getVariableInfo(elfPath, name);
            // Stops SetUp at a name the firmware lacks, before the node is used for its size;
            // googletest then skips the test body.
            ASSERT_NE(info.node, nullptr) << name.toStdString();
            variables << QVariantMap{{"path", name},
                                     {"symbolName", name},
                                     {"name", name},
                                     {"address", info.address},
                                     {"type", info.typeName},
                                     {"size", GlobalVariableManager::getVariableSize(info.node)},
                                     {"unit", name == "g_busVoltage" ? "V" : ""}};
        }
        project->setVariables(variables);
    }

    void TearDown() override { SuperVarManager::instance()->clear(); }

    // SetUp registers nothing itself; a test that needs a registry node asks for it here.
    SuperVarNode* registerVar(const QString& path)
    {
        return SuperVarManager::instance()->ensureVarRegistered(path, elfPath, &index, project->name());
    }

    // Declared first and so destroyed last, after the parser and the index that worked on the file
    // inside it.
    testsupport::TempProject temp;
    // Borrowed from temp, not deleted here.
    Project* project = nullptr;
    QString elfPath;
    ElfParserWrapper elf;
    GlobalVariableManager index;
};

inline QPushButton* button(QWidget* parent, const QString& text) { return testsupport::buttonByText(parent, text); }
inline void click(QWidget* parent, const QString& text) { testsupport::clickButton(parent, text); }

} // namespace configtest
