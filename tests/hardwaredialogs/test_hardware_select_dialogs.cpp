// The selection and template dialogs on a temporary library while a project
// holds its link: new configurations (editor, template copy) are added to
// the library, the project's configuration object stays alive (the
// sanitizer build sees a use after free otherwise), and names are checked.
#include "HardwareDialogTestSupport.h"

#include "hardwaredialogs/HardwareConfigDialog.h"
#include "hardwaredialogs/HardwareConfigSelectDialog.h"
#include "hardwaredialogs/HardwareTemplateSelectDialog.h"
#include "project/Project.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>

using hwtest::button;
using hwtest::click;

namespace {

using SelectTest = hwtest::LibraryFixture;

// Works the two selection dialogs through their widgets and compares what they list, enable and
// return with the fixture's configuration library. entries() reads a list's texts top to bottom,
// separator and templates included, so one comparison covers both content and order. Modal steps
// block the click that starts them, so a driver is told its answers before that click. The dialogs
// report a choice, which the tests then look up in the library or, for the template dialog, pass
// to it to create the configuration.
QStringList entries(QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

TEST_F(SelectTest, NewConfigurationsAreAddedWhileTheProjectKeepsItsLink)
{
    // The library hands out a pointer to its own object, and the project finds that same object
    // through the reference's id. Pointer equality later on therefore shows that the object was
    // not replaced.
    HardwareConfig* linked = library->createConfig("Motor A", HardwareType::Board);
    ASSERT_NE(linked, nullptr);
    Project* project = temp.project();
    project->setHardwareConfigRef({linked->id(), linked->name(), library->configFilePath(linked->id())});
    ASSERT_EQ(project->hardwareConfig(), linked);

    testsupport::ModalDriver driver;
    HardwareConfigSelectDialog dialog;
    dialog.setCurrentConfig(linked->id());
    auto* label = dialog.findChild<QLabel*>("currentLabel");
    EXPECT_EQ(label->text(), "Motor A");
    EXPECT_EQ(label->styleSheet(), "color: green;");
    auto* list = dialog.findChild<QListWidget*>("configList");
    // The library's configurations come first, then the separator, then the templates with their
    // prefix.
    EXPECT_EQ(entries(list), (QStringList{"Motor A", "─── 系统模板 ───", "[模板] Inverter", "[模板] PMSM 模板"}));
    EXPECT_EQ(list->item(0)->toolTip(), "名称: Motor A\n类型: board\n描述: ");
    EXPECT_TRUE(button(&dialog, "确定")->isEnabled());

    // The editor is filled in and saved from inside its own modal loop, so this handler must be
    // registered before the button is clicked.
    driver.onDialog<HardwareConfigDialog>([](HardwareConfigDialog* editor) {
        editor->findChild<QLineEdit*>("nameEdit")->setText("Motor New");
        click(editor, "保存");
    });
    click(&dialog, "新建配置");
    EXPECT_EQ(project->hardwareConfig(), linked) << "the project's object survives";
    // Reads through the project's pointer as well as comparing it, so the object itself is touched
    // after the library has grown.
    EXPECT_EQ(project->hardwareConfig()->name(), "Motor A");
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->currentItem()->text(), "Motor New");
    EXPECT_EQ(dialog.getSelectedConfigName(), "Motor New");

    // Both "PMSM" and the template's full name are taken. The menu route keeps the full name and
    // numbers it, giving "PMSM 模板_1"; the template dialog drops the word and would start from
    // "PMSM".
    library->createConfig("PMSM", HardwareType::Motor);
    library->createConfig("PMSM 模板", HardwareType::Motor);
    driver.chooseMenu("PMSM 模板");
    click(&dialog, "从模板创建");
    EXPECT_EQ(driver.menuEntries, (QStringList{"Inverter", "PMSM 模板"}));
    EXPECT_EQ(dialog.getSelectedConfigName(), "PMSM 模板_1");
    HardwareConfig* copy = library->getConfigByName("PMSM 模板_1");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->componentCount(), 2);
    EXPECT_EQ(project->hardwareConfig(), linked);

    const HardwareConfigReference ref = dialog.getSelectedConfigRef();
    EXPECT_EQ(ref.configId, copy->id());
    // The copy has its file on disk before OK is pressed, and the reference already names it.
    EXPECT_EQ(ref.configPath, library->generateConfigFilePath("PMSM 模板_1"));
    EXPECT_TRUE(QFile::exists(ref.configPath));
    click(&dialog, "确定");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("; ").toStdString();
}

TEST_F(SelectTest, LinkStatesSeparatorAndTemplates)
{
    HardwareConfigSelectDialog dialog;
    auto* label = dialog.findChild<QLabel*>("currentLabel");
    EXPECT_EQ(label->text(), "(未关联)");
    EXPECT_FALSE(button(&dialog, "确定")->isEnabled());
    // An id the library does not know is shown by its first 8 characters, in orange:
    // "0123456789abcdef" becomes "01234567".
    dialog.setCurrentConfig("0123456789abcdef");
    EXPECT_EQ(label->text(), "(ID: 01234567)");
    EXPECT_EQ(label->styleSheet(), "color: orange;");
    auto* list = dialog.findChild<QListWidget*>("configList");
    list->setCurrentRow(0); // the separator
    EXPECT_FALSE(button(&dialog, "确定")->isEnabled());
    // The signal is emitted directly to test its handler alone: a double click on the separator
    // must not accept the dialog, even though it is the current row.
    emit list->itemDoubleClicked(list->item(0));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    list->setCurrentRow(1);
    EXPECT_TRUE(button(&dialog, "确定")->isEnabled());
    // A template can be chosen here too. Its reference carries the template's id and name but an
    // empty path, as no configuration file belongs to it yet.
    const HardwareConfigReference ref = dialog.getSelectedConfigRef();
    EXPECT_EQ(ref.configId, "tpl-inv");
    EXPECT_EQ(ref.configName, "Inverter");
    EXPECT_TRUE(ref.configPath.isEmpty());
}

TEST_F(SelectTest, WithoutTemplatesThereIsNoSeparatorAndAHint)
{
    // The templates folder is moved to a path that was not created, before the dialog is built.
    // With no configurations either, the list is wholly empty.
    library->setSystemTemplatesPath(QDir(temp.root()).filePath("none"));
    testsupport::ModalDriver driver;
    driver.answerBox(QMessageBox::Ok);
    HardwareConfigSelectDialog dialog;
    EXPECT_EQ(dialog.findChild<QListWidget*>("configList")->count(), 0);
    click(&dialog, "从模板创建");
    EXPECT_EQ(driver.shown, QStringList{"提示|没有可用的模板"});
}

TEST_F(SelectTest, TemplateDialogProposesAFreeNameAndChecksTyping)
{
    // Takes the name "PMSM", so that the second template's proposal has to be numbered.
    library->createConfig("PMSM", HardwareType::Motor);
    HardwareTemplateSelectDialog dialog;
    auto* list = dialog.findChild<QListWidget*>("templateList");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(dialog.getSelectedTemplateId(), "tpl-inv");
    auto* name = dialog.findChild<QLineEdit*>("configNameEdit");
    auto* availability = dialog.findChild<QLabel*>("availabilityLabel");
    EXPECT_EQ(name->text(), "Inverter");
    EXPECT_EQ(availability->text(), "名称可用");
    EXPECT_TRUE(button(&dialog, "创建配置")->isEnabled());

    list->setCurrentRow(1);
    EXPECT_EQ(dialog.getSelectedTemplateId(), "tpl-pmsm");
    EXPECT_EQ(name->text(), "PMSM_1") << "the word 模板 dropped, and PMSM is taken";
    EXPECT_EQ(dialog.findChild<QLabel*>("templateTypeLabel")->text(), "motor");

    name->setText("PMSM");
    EXPECT_EQ(availability->text(), "名称已被使用");
    EXPECT_FALSE(button(&dialog, "创建配置")->isEnabled());
    // Blanks collide with no existing name, so the label still says available, but the button
    // stays off because nothing is left after trimming. The two checks are separate.
    name->setText("   ");
    EXPECT_EQ(availability->text(), "名称可用");
    EXPECT_FALSE(button(&dialog, "创建配置")->isEnabled());
    // Double-clicking a template is another way to accept, and it too refuses a blank name.
    emit list->itemDoubleClicked(list->item(0));
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    testsupport::ModalDriver driver;
    driver.answerBox(QMessageBox::Ok);
    // The button is switched on by hand to reach the check behind it, which warns about the blank
    // name by itself.
    button(&dialog, "创建配置")->setEnabled(true);
    click(&dialog, "创建配置");
    EXPECT_EQ(driver.shown, QStringList{"警告|请输入配置名称"});
    name->setText(" Drive 1 ");
    click(&dialog, "创建配置");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.getConfigName(), "Drive 1");
    // The dialog yields just a template id and a trimmed name, " Drive 1 " giving "Drive 1". The
    // configuration is made by this call.
    HardwareConfig* created = library->createConfigFromTemplate(dialog.getSelectedTemplateId(), dialog.getConfigName());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->componentCount(), 2);
}

} // namespace
