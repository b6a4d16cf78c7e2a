/*
 * Builds a fresh hardware library around each dialog test and offers short ways to press buttons
 * and compare files. Setting up writes two template files, then points the shared manager first at
 * them and then at an empty workspace. The manager outlives each test, so tearing down has to
 * detach it from the workspace again, or objects would carry over into the next test. Tests reach
 * it through the fixture's library pointer, the same manager that the dialogs save to.
 */
#pragma once

// The process-wide hardware library pointed at a temporary workspace with
// one system template of two components, and helpers to drive the dialogs.
#include "ButtonClick.h"
#include "ModalDriver.h"
#include "TempProject.h"
#include "TestSupport.h"
#include "hardware/HardwareComponent.h"
#include "hardware/HardwareConfig.h"
#include "hardware/HardwareConfigManager.h"
#include "hardware/HardwareParameter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPushButton>

#include <gtest/gtest.h>

namespace hwtest {

inline QByteArray md5Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5);
}

inline QPushButton* button(QWidget* parent, const QString& text) { return testsupport::buttonByText(parent, text); }
inline void click(QWidget* parent, const QString& text) { testsupport::clickButton(parent, text); }

class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temporary directory has to be there before the paths below are built from it.
        ASSERT_TRUE(temp.ok());
        templates = QDir(temp.root()).filePath("templates");
        QDir().mkpath(templates);
        writeTemplate("tpl-pmsm", "PMSM 模板", HardwareType::Motor);
        writeTemplate("tpl-inv", "Inverter", HardwareType::Inverter);
        library = HardwareConfigManager::instance();
        library->setSystemTemplatesPath(templates);
        library->setWorkspacePath(QDir(temp.root()).filePath("ws"));
        // The templates must not count as configurations of the library, and nothing may be left
        // from an earlier test; the tests rely on this when they count entries.
        ASSERT_TRUE(library->configs().isEmpty());
    }

    void TearDown() override
    {
        // The next test's workspace differs, so setting it reloads; the
        // objects of this one go now.
        library->setWorkspacePath(QString());
        // Pointers to configurations that a test obtained from the library must not be used after
        // this call.
        library->loadConfigLibrary();
    }

    void writeTemplate(const QString& id, const QString& name, HardwareType type)
    {
        HardwareConfig config;
        config.setId(id);
        config.setName(name);
        config.setHardwareType(type);
        config.setDescription("模板描述");
        for (const char* componentName : {"电机", "传感器"}) {
            auto* component = new HardwareComponent;
            component->setName(componentName);
            auto* parameter = new HardwareParameter;
            parameter->setName("额定电流");
            parameter->setPhysicalName("I_rated");
            parameter->setDataType("float");
            parameter->setUnit("A");
            // The component takes over the parameter and the configuration takes over the
            // component, so nothing is deleted by hand here.
            component->addParameter(parameter);
            config.addComponent(component);
        }
        // The id doubles as the file name: "tpl-inv" is saved as tpl-inv.hwcfg.
        ASSERT_TRUE(config.save(QDir(templates).filePath(id + ".hwcfg"), userfile::Leave::newFile()).ok());
    }

    testsupport::TempProject temp;
    QString templates;
    HardwareConfigManager* library = nullptr;
};

} // namespace hwtest
