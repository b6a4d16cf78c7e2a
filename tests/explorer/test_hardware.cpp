// The workspace's hardware configuration library and a project's link to it,
// on a real temporary workspace with the simulated firmware's ELF file: the
// library nodes filled on expansion, duplicate and delete reported as the
// library did them, link and unlink (ordinary variables stay), variable
// bindings resolved in the simulator's ELF (also when the parameter names
// another file), and the import of dynamic parameters twice (the second run
// skips every one). The link dialog is scripted through the explorer's dialog
// interface; the project file is read back with python3's json.
#include "ExplorerTestSupport.h"

#include "explorer/ExplorerDialogs.h"
#include "explorer/NodeTypeHelper.h"
#include "hardware/HardwareComponent.h"
#include "hardware/HardwareConfig.h"
#include "hardware/HardwareConfigManager.h"
#include "hardware/HardwareParameter.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "xcp/SuperVarManager.h"

#include <QCheckBox>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

using namespace explorertest;

namespace {

class LinkDialogs : public ExplorerDialogs {
public:
    bool available(Kind kind) const override { return kind == Kind::HardwareSelect; }
    bool chooseHardwareConfig(const QString& currentId, HardwareConfigReference& chosen, QWidget*) override
    {
        shownCurrent = currentId;
        chosen = next;
        return true;
    }
    HardwareConfigReference next;
    QString shownCurrent;
};

class HardwareTest : public ExplorerFixture {
protected:
    void SetUp() override
    {
        ExplorerFixture::SetUp();
        if (HasFatalFailure()) return;
        explorer->setDialogs(&dialogs);
        ASSERT_TRUE(copyOver(simulatorElf(), elfPath));
        newWorkspace();
        project = makeProject("Motor");
        ASSERT_NE(project, nullptr);
        ASSERT_NE(loadElf(elfPath, {"g_busVoltage", "g_speedRefRpm", "g_boardTemperature"}), nullptr);
        config = makeConfig();
        ASSERT_NE(config, nullptr);
        configId = config->id();
    }
    void TearDown() override
    {
        ExplorerFixture::TearDown();
        HardwareConfigManager::instance()->setWorkspacePath(QString());
    }

    // A configuration of the library: a fixed parameter and three dynamic ones,
    // one of them naming an ELF file that does not hold its variable.
    HardwareConfig* makeConfig()
    {
        HardwareConfigManager* manager = HardwareConfigManager::instance();
        HardwareConfig* made = manager->createConfig("逆变器A", HardwareType::Inverter);
        if (!made) return nullptr;
        auto* component = new HardwareComponent(made);
        component->setId("comp-1");
        component->setName("功率级");
        auto parameter = [component](const QString& id, const QString& name, HardwareParameterType type,
                                     const QString& variable, const QString& dataType, const QString& elf) {
            auto* p = new HardwareParameter(component);
            p->setId(id);
            p->setName(name);
            p->setPhysicalName(name + "_phys");
            p->setParameterType(type);
            p->setDataType(dataType);
            p->setElfVariable(variable);
            p->setAssociatedElf(elf);
            p->setUnit("V");
            p->setValue(400);
            component->addParameter(p);
        };
        parameter("p-fix", "额定电压", HardwareParameterType::Fixed, QString(), "float", QString());
        parameter("p-bus", "母线电压", HardwareParameterType::Dynamic, "g_busVoltage", "float", "other.elf");
        parameter("p-ref", "转速给定", HardwareParameterType::Dynamic, "g_speedRefRpm", "double", QString());
        parameter("p-none", "缺失", HardwareParameterType::Dynamic, "g_noSuchVariable", "Float", QString());
        made->addComponent(component);
        EXPECT_TRUE(manager->saveConfigLibrary());
        const QString id = made->id();
        // "刷新" reads the library again: new objects.
        driver->chooseMenu("刷新");
        rightClick(child(child(explorer->projectsRootItem(), "资源"), "硬件设备"));
        return manager->getConfig(id);
    }

    void menu(QStandardItem* item, const QString& entry, const std::function<void()>& answers = {})
    {
        driver->chooseMenu(entry);
        if (answers) answers();
        rightClick(item);
        ASSERT_TRUE(driver->idle()) << entry.toStdString();
    }

    // Answers the import dialog: every row checked, "导入".
    void answerImportAll()
    {
        driver->expect([this](QWidget* window) {
            auto* dialog = qobject_cast<QDialog*>(window);
            ASSERT_NE(dialog, nullptr);
            driver->shown << dialog->windowTitle();
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == "导入") button->click();
        });
    }

    QString stored(const QString& program)
    {
        QString error;
        const QString text = runPython("import json,sys\np=json.load(open(sys.argv[1], encoding='utf-8'))\n" + program,
                                       {project->projectFilePath()}, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return text.trimmed();
    }

    QStandardItem* hardwareRoot() const { return child(child(explorer->projectsRootItem(), "资源"), "硬件设备"); }
    QStandardItem* configNode() const { return child(hardwareRoot(), "逆变器A"); }

    LinkDialogs dialogs;
    Project* project = nullptr;
    HardwareConfig* config = nullptr;
    QString configId;
};

TEST_F(HardwareTest, TheLibraryIsFilledOnExpansionAndDuplicatesAndDeletesAsTheLibraryDid)
{
    ASSERT_NE(configNode(), nullptr);
    EXPECT_EQ(childTexts(configNode()), QStringList{"加载中..."});
    expand(configNode());
    ASSERT_EQ(childTexts(configNode()), QStringList{"功率级"});
    QStandardItem* component = configNode()->child(0);
    EXPECT_EQ(childTexts(component), QStringList({"额定电压 = 400 V", "母线电压 → g_busVoltage",
                                                  "转速给定 → g_speedRefRpm", "缺失 → g_noSuchVariable"}));
    EXPECT_EQ(component->child(1)->data(Qt::ToolTipRole).toString(),
              "物理名称: 母线电压_phys\n类型: 动态参数\n数据类型: float\n单位: V\n绑定ELF变量: g_busVoltage");

    menu(configNode(), "复制");
    EXPECT_EQ(childTexts(hardwareRoot()), QStringList({"逆变器A", "逆变器A_副本"}));
    const QString copyId = hardwareRoot()->child(1)->data(ItemRole::Id).toString();
    const QString copyFile = HardwareConfigManager::instance()->configFilePath(copyId);
    ASSERT_TRUE(QFileInfo::exists(copyFile));

    // A library file that cannot be removed: the node stays and the user is told.
    {
        ReadOnlyFolder locked(QFileInfo(copyFile).absolutePath());
        if (locked.ok()) {
            menu(hardwareRoot()->child(1), "删除", [this] {
                driver->answerBox(QMessageBox::Yes);
                driver->answerBox(QMessageBox::Ok);
            });
            EXPECT_TRUE(driver->shown.last().startsWith("删除失败|无法删除硬件配置 \"逆变器A_副本\""));
            EXPECT_EQ(hardwareRoot()->rowCount(), 2);
        }
    }
    menu(hardwareRoot()->child(1), "删除", [this] { driver->answerBox(QMessageBox::Yes); });
    EXPECT_EQ(childTexts(hardwareRoot()), QStringList{"逆变器A"});
    EXPECT_FALSE(QFileInfo::exists(copyFile));
    EXPECT_EQ(HardwareConfigManager::instance()->getConfig(copyId), nullptr);
}

TEST_F(HardwareTest, LinkBindAndUnlinkKeepTheOrdinaryVariables)
{
    // An ordinary project variable from the ELF file.
    addThroughMenu(child(elfNode(elfPath), "g_boardTemperature"), "添加到工程");
    ASSERT_NE(projectVariable("Motor", "g_boardTemperature"), nullptr);

    dialogs.next = HardwareConfigReference{configId, "逆变器A", QString()};
    menu(projectNode("Motor"), "关联硬件配置");
    EXPECT_EQ(project->hardwareConfigRef().configId, configId);
    EXPECT_EQ(stored("print(p['hardwareConfig']['configId'])"), configId);

    // Bindings: found in the loaded simulator ELF, also where the parameter names another file.
    QStandardItem* root = variablesRoot("Motor");
    QStandardItem* group = nullptr;
    menu(root, "从硬件配置导入变量", [this] {
        answerImportAll();
        driver->answerBox(QMessageBox::Ok);
    });
    EXPECT_EQ(driver->shown.last(), "导入变量|成功导入 3 个变量");
    group = child(root, "逆变器A");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(childTexts(group),
              QStringList({"母线电压 [g_busVoltage]", "转速给定 [g_speedRefRpm]", "缺失 [g_noSuchVariable]"}));
    const QVariantMap bus = record("Motor", "g_busVoltage");
    EXPECT_EQ(bus.value("elfFileName").toString(), elfPath) << "the file where the variable was found";
    EXPECT_EQ(bus.value("type").toInt(), 1);
    EXPECT_EQ(record("Motor", "g_speedRefRpm").value("type").toInt(), 0) << "double";
    EXPECT_EQ(record("Motor", "g_noSuchVariable").value("type").toInt(), 0) << "\"Float\" is not \"float\"";
    SuperVarNode* registered = SuperVarManager::instance()->getVar("g_busVoltage");
    ASSERT_NE(registered, nullptr);
    EXPECT_NE(registered->xcpItem.address, 0u);
    EXPECT_TRUE(SuperVarManager::instance()->isVarInProject("g_busVoltage", "Motor"));

    // A second import skips every one.
    menu(root, "从硬件配置导入变量", [this] {
        answerImportAll();
        driver->answerBox(QMessageBox::Ok);
    });
    EXPECT_EQ(driver->shown.last(), "导入变量|所有 3 个变量已存在，跳过导入");
    EXPECT_EQ(group->rowCount(), 3);

    // Refresh: bound in the ELF file (not with an empty file name), twice the same list.
    menu(group, "刷新变量绑定", [this] { driver->answerBox(QMessageBox::Ok); });
    EXPECT_EQ(driver->shown.last(), "刷新变量绑定|已从硬件配置 \"逆变器A\" 刷新变量绑定，共 3 个变量");
    QStandardItem* busNode = child(group, "母线电压 [g_busVoltage]");
    ASSERT_NE(busNode, nullptr);
    EXPECT_NE(busNode->data(ItemRole::VarNode), QVariant()) << "bound to the symbol";
    EXPECT_EQ(busNode->data(ItemRole::ElfFile).toString(), elfPath);
    const QString once = stored("print(';'.join(v.get('path','') for v in p['variables']))");
    menu(group, "刷新变量绑定", [this] { driver->answerBox(QMessageBox::Ok); });
    EXPECT_EQ(stored("print(';'.join(v.get('path','') for v in p['variables']))"), once);
    EXPECT_EQ(once, "g_boardTemperature;g_busVoltage;g_speedRefRpm;g_noSuchVariable");

    // Unlink: the configuration's group and records go, the ordinary variable stays.
    menu(projectNode("Motor"), "取消硬件配置关联");
    EXPECT_FALSE(project->hasHardwareConfig());
    EXPECT_EQ(childTexts(root), QStringList({"ELF变量", "（请先关联硬件配置）"}));
    EXPECT_EQ(root->child(1)->foreground().color(), QColor(128, 128, 128));
    EXPECT_NE(projectVariable("Motor", "g_boardTemperature"), nullptr);
    EXPECT_EQ(stored("print(';'.join(v.get('path','') for v in p['variables']))"), "g_boardTemperature");

    // Linking again takes the placeholder away.
    menu(projectNode("Motor"), "关联硬件配置");
    EXPECT_EQ(dialogs.shownCurrent, QString());
    EXPECT_EQ(childTexts(root), QStringList{"ELF变量"});
}

} // namespace
