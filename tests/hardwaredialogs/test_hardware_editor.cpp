// The hardware configuration editor on real .hwcfg files: create, rename
// (a failing write leaves the old file and the library as they were), a
// clashing name refused, cancel leaves file and object unchanged, a type the
// list does not offer kept, components and parameters edited on a copy.
#include "TestSupport.h"
#include "HardwareDialogTestSupport.h"

#include "hardwaredialogs/HardwareConfigDialog.h"
#include "hardwaredialogs/HardwareParameterDialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextEdit>
#include <QTreeWidget>

using hwtest::click;

namespace {

using EditorTest = hwtest::LibraryFixture;

// The widgets are found by object name, so these names are part of what the dialog has to keep:
// findChild() returns null for a renamed one and the test would crash.
void setName(HardwareConfigDialog& dialog, const QString& name)
{
    dialog.findChild<QLineEdit*>("nameEdit")->setText(name);
}

// The tree is looked up on each use, and so are its items, because the dialog rebuilds its lists
// after a change and an item pointer kept from before would dangle.
QTreeWidget* components(HardwareConfigDialog& dialog) { return dialog.findChild<QTreeWidget*>("componentTree"); }
QTreeWidget* parameters(HardwareConfigDialog& dialog) { return dialog.findChild<QTreeWidget*>("parameterTree"); }

TEST_F(EditorTest, NewConfigurationIsAddedToTheLibraryWithItsFile)
{
    testsupport::ModalDriver driver;
    HardwareConfigDialog dialog;
    dialog.setEditMode(false);
    EXPECT_EQ(dialog.windowTitle(), "新建硬件配置");
    // The spaces around the name are dropped on saving, so the library gets "Motor 1". The
    // parameter value " 1.5 " below keeps its spaces.
    setName(dialog, "  Motor 1  ");
    click(&dialog, "添加组件");
    click(&dialog, "添加组件");
    ASSERT_EQ(components(dialog)->topLevelItemCount(), 2);
    EXPECT_EQ(components(dialog)->topLevelItem(0)->text(0), "新组件");
    // A parameter needs a selected component, which stays selected after the list is rebuilt.
    components(dialog)->setCurrentItem(components(dialog)->topLevelItem(1));
    // The handler has to be registered before the click: the click opens a modal dialog and does
    // not return until that dialog is closed.
    driver.onDialog<HardwareParameterDialog>([](HardwareParameterDialog* p) {
        p->findChild<QLineEdit*>("valueEdit")->setText(" 1.5 ");
        p->findChild<QLineEdit*>("unitEdit")->setText("Ohm");
        click(p, "确定");
    });
    click(&dialog, "添加参数");
    EXPECT_EQ(components(dialog)->currentItem(), components(dialog)->topLevelItem(1));
    // Column 1 of the component list shows the number of parameters, here one for the second
    // component.
    EXPECT_EQ(components(dialog)->topLevelItem(1)->text(1), "1");
    ASSERT_EQ(parameters(dialog)->topLevelItemCount(), 1);
    EXPECT_EQ(parameters(dialog)->topLevelItem(0)->text(3), " 1.5 ");
    click(&dialog, "保存");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Any dialog or box that no handler was waiting for would be listed here.
    EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("; ").toStdString();

    // After saving, the dialog hands out the object that the library holds, not its working copy,
    // so the caller need not look it up or delete it.
    HardwareConfig* created = dialog.getConfig();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(library->getConfig(created->id()), created) << "the library's own object";
    EXPECT_EQ(created->name(), "Motor 1");
    // The user picked no type, so this is the dialog's own default. A bare HardwareConfig would
    // start as Custom.
    EXPECT_EQ(created->hardwareType(), HardwareType::Motor);
    HardwareConfig reread;
    ASSERT_TRUE(reread.load(library->generateConfigFilePath("Motor 1")));
    ASSERT_EQ(reread.componentCount(), 2);
    ASSERT_EQ(reread.components()[1]->parameterCount(), 1);
    EXPECT_EQ(reread.components()[1]->parameters()[0]->value().toString(), " 1.5 ");
    // The data type was left as the parameter dialog offers it; it is not derived from the value,
    // so "int" stands beside " 1.5 ".
    EXPECT_EQ(reread.components()[1]->parameters()[0]->dataType(), "int");
}

TEST_F(EditorTest, RenameMovesTheFileAndAFailedWriteKeepsEverything)
{
    // Inverter differs from the type a new dialog starts with, so the check after the rename shows
    // that the type came from the configuration.
    HardwareConfig* config = library->createConfig("Motor A", HardwareType::Inverter);
    ASSERT_NE(config, nullptr);
    const QString pathA = library->generateConfigFilePath("Motor A");
    const QString pathB = library->generateConfigFilePath("Motor B");
    const QByteArray before = hwtest::md5Of(pathA);

    testsupport::ModalDriver driver;
    {
        HardwareConfigDialog dialog;
        dialog.setConfig(config);
        dialog.setEditMode(true);
        setName(dialog, "Motor B");
        click(&dialog, "添加组件");
        // The answer is queued before the click, because the warning box blocks until it is
        // answered.
        driver.answerBox(QMessageBox::Ok);
        {
            // The limit covers only the click on save, so the second attempt further down can
            // write normally.
            testsupport::FileSizeLimit full(16); // the disk is full
            click(&dialog, "保存");
        }
        // The driver records a box as its title and its text joined by a bar.
        EXPECT_EQ(driver.shown, QStringList{"警告|保存配置失败"});
        EXPECT_NE(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(hwtest::md5Of(pathA), before);
    EXPECT_FALSE(QFile::exists(pathB));
    EXPECT_EQ(config->name(), "Motor A");
    // The added component lived in the dialog's copy and goes with it; the library's object still
    // has none.
    EXPECT_EQ(config->componentCount(), 0);

    // A new dialog starts again from the unchanged object, so the name has to be entered once
    // more.
    HardwareConfigDialog dialog;
    dialog.setConfig(config);
    dialog.setEditMode(true);
    setName(dialog, "Motor B");
    click(&dialog, "保存");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(QFile::exists(pathA));
    EXPECT_TRUE(QFile::exists(pathB));
    EXPECT_EQ(config->name(), "Motor B");
    EXPECT_EQ(config->hardwareType(), HardwareType::Inverter);
    // The reload shows that just one file is left and that it holds the new name. Use of config
    // ends before it.
    ASSERT_TRUE(library->loadConfigLibrary());
    ASSERT_EQ(library->configs().size(), 1);
    EXPECT_EQ(library->configs().first()->name(), "Motor B");
}

TEST_F(EditorTest, ANameAnotherConfigurationHasIsRefused)
{
    HardwareConfig* taken = library->createConfig("Motor A", HardwareType::Motor);
    HardwareConfig* other = library->createConfig("Motor C", HardwareType::Motor);
    ASSERT_TRUE(taken && other);
    const QByteArray before = hwtest::md5Of(library->generateConfigFilePath("Motor A"));
    testsupport::ModalDriver driver;
    // One answer for each of the two refused saves below.
    driver.answerBox(QMessageBox::Ok);
    driver.answerBox(QMessageBox::Ok);
    {
        HardwareConfigDialog fresh;
        fresh.setEditMode(false);
        setName(fresh, "Motor A");
        click(&fresh, "保存");
        EXPECT_NE(fresh.result(), QDialog::Accepted);
    }
    {
        HardwareConfigDialog rename;
        rename.setConfig(other);
        rename.setEditMode(true);
        // This differs from "Motor A" in case alone and still has to be refused, because on some
        // file systems both names mean the same file.
        setName(rename, "motor a");
        click(&rename, "保存");
        EXPECT_NE(rename.result(), QDialog::Accepted);
    }
    EXPECT_EQ(driver.shown, (QStringList{"警告|保存配置失败", "警告|保存配置失败"}));
    // The first box belongs to the new configuration; its detail text has to name the clash so
    // that the user knows what to change.
    EXPECT_TRUE(driver.informative[0].contains("Motor A"));
    EXPECT_EQ(hwtest::md5Of(library->generateConfigFilePath("Motor A")), before);
    // The refused new configuration must not stay in the library: two before, two after.
    EXPECT_EQ(library->configs().size(), 2);
    EXPECT_EQ(other->name(), "Motor C");
}

TEST_F(EditorTest, CancelLeavesFileAndObjectUnchanged)
{
    HardwareConfig* config = library->createConfig("Motor A", HardwareType::Motor);
    auto* component = new HardwareComponent;
    component->setName("电机");
    auto* parameter = new HardwareParameter;
    parameter->setName("Rs");
    parameter->setPhysicalName("Rs");
    component->addParameter(parameter);
    // The component is added to the library's own object, so the save that follows is needed to
    // bring the file into line before its digest is taken.
    config->addComponent(component);
    ASSERT_TRUE(library->saveConfigLibrary());
    const QString path = library->generateConfigFilePath("Motor A");
    const QByteArray before = hwtest::md5Of(path);
    // Both the file and the object are recorded, since a cancelled edit could leak into either
    // one.
    const QJsonObject objectBefore = config->toJson();

    testsupport::ModalDriver driver;
    HardwareConfigDialog dialog;
    dialog.setConfig(config);
    dialog.setEditMode(true);
    setName(dialog, "Renamed");
    components(dialog)->setCurrentItem(components(dialog)->topLevelItem(0));
    driver.onDialog<HardwareParameterDialog>([](HardwareParameterDialog* p) {
        p->findChild<QLineEdit*>("nameEdit")->setText("Rs changed");
        click(p, "确定");
    });
    // Calling the signal directly takes the place of a double click on the first row and opens the
    // parameter dialog, which the handler above then confirms.
    parameters(dialog)->itemDoubleClicked(parameters(dialog)->topLevelItem(0), 0);
    // The confirmed change has reached the editor's copy. Cancelling the outer dialog must still
    // discard it, even though the inner one was accepted.
    EXPECT_EQ(parameters(dialog)->topLevelItem(0)->text(0), "Rs changed");
    click(&dialog, "添加组件");
    click(&dialog, "删除参数");
    click(&dialog, "取消");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(config->toJson(), objectBefore);
    // Checked on its own because the parameter is the deepest level: a copy that shared its
    // parameters with the original would show "Rs changed" here.
    EXPECT_EQ(config->components().first()->parameters().first()->name(), "Rs");
    EXPECT_EQ(hwtest::md5Of(path), before);
    EXPECT_TRUE(driver.unexpected.isEmpty());
}

TEST_F(EditorTest, ATypeTheListDoesNotOfferIsKept)
{
    HardwareConfig* board = library->createConfig("Board 1", HardwareType::Board);
    ASSERT_NE(board, nullptr);
    {
        HardwareConfigDialog dialog;
        dialog.setConfig(board);
        dialog.setEditMode(true);
        // Only the description is edited, so any change of the type would come from the dialog and
        // not from the user.
        dialog.findChild<QTextEdit*>("descriptionEdit")->setPlainText("控制板");
        click(&dialog, "保存");
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(board->hardwareType(), HardwareType::Board);
    EXPECT_EQ(board->description(), "控制板");
    // The type has to be right in the file as well as in the object.
    HardwareConfig reread;
    ASSERT_TRUE(reread.load(library->generateConfigFilePath("Board 1")));
    EXPECT_EQ(reread.hardwareType(), HardwareType::Board);

    // A type picked by the user replaces it.
    HardwareConfigDialog dialog;
    dialog.setConfig(board);
    dialog.setEditMode(true);
    auto* types = dialog.findChild<QComboBox*>("typeCombo");
    types->setCurrentIndex(types->findText("医疗设备"));
    // setCurrentIndex() does not emit activated(), which QComboBox sends for a choice made by the
    // user, so the test emits it to make the selection count as one.
    emit types->activated(types->currentIndex());
    click(&dialog, "保存");
    EXPECT_EQ(board->hardwareType(), HardwareType::Medical);
}

TEST_F(EditorTest, ElfSelectionFollowsTheAssociatedFile)
{
    HardwareConfig* config = library->createConfig("Motor A", HardwareType::Motor);
    // The directory is not among the offered files, but the file name b.elf is, so the dialog is
    // expected to match by name and select /fw/b.elf.
    config->setAssociatedElf("/elsewhere/b.elf");
    HardwareConfigDialog dialog;
    // The list is filled before the configuration is set, so there is something to match against.
    dialog.setElfFiles({"/fw/a.elf", "/fw/b.elf"});
    dialog.setConfig(config);
    dialog.setEditMode(true);
    EXPECT_EQ(dialog.currentElfFile(), "/fw/b.elf");
    click(&dialog, "保存");
    // Saving without touching the selection still stores the matched path in place of the old one.
    EXPECT_EQ(config->associatedElf(), "/fw/b.elf");
    EXPECT_EQ(dialog.getConfigName(), "Motor A");
}

TEST_F(EditorTest, AddingAParameterWithoutAComponentAsksForOne)
{
    testsupport::ModalDriver driver;
    driver.answerBox(QMessageBox::Ok);
    HardwareConfigDialog dialog;
    // The dialog has no configuration and no component, so nothing can be selected. The click has
    // to end in a hint and not in the parameter dialog, for which no handler is registered.
    click(&dialog, "添加参数");
    EXPECT_EQ(driver.shown, QStringList{"提示|请先选择一个组件"});
}

} // namespace
