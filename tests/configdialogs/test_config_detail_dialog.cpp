// The configuration detail dialog as a table of edit sequences, each ended by
// "确定", "取消" and an export: check marks and colours kept per variable
// across searches and hidden rows, stored fields carried over, the export in
// the manager's own format (read back by its import) and never changing the
// instance; Power-on sizes; the Scope maximum.
#include "ConfigDialogTestSupport.h"

#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/AcquisitionConfigManager.h"
#include "configdialogs/ConfigDetailDialog.h"
#include "TextFits.h"
#include "theme/ThemeManager.h"

#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <memory>

using configtest::click;

namespace {

using SimProject = configtest::SimProjectFixture;

QTreeWidget* treeOf(ConfigDetailDialog& dialog) { return dialog.findChild<QTreeWidget*>("variableTree"); }

// Finds a row by the key stored in column 0, not by its text. A search changes which rows the tree
// holds, so look a row up again after each search instead of keeping its pointer. Returns null for
// a key that is filtered out or has no variable in the project.
QTreeWidgetItem* rowOf(ConfigDetailDialog& dialog, const QString& key)
{
    QTreeWidget* tree = treeOf(dialog);
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->data(0, Qt::UserRole).toString() == key) return tree->topLevelItem(i);
    return nullptr;
}

// Sets the check state on the item, which makes the tree emit itemChanged as a click on the box
// would. The fatal check only leaves this helper: the calling test goes on with its next step.
void setChecked(ConfigDetailDialog& dialog, const QString& key, bool checked)
{
    QTreeWidgetItem* row = rowOf(dialog, key);
    ASSERT_NE(row, nullptr) << key.toStdString() << " has no row";
    row->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

// setText() emits textChanged but not textEdited, so the filter has to listen to the former to
// take part in these tests.
void search(ConfigDetailDialog& dialog, const QString& text)
{
    dialog.findChild<QLineEdit*>("searchEdit")->setText(text);
}

// A variable as an instance holds it before the dialog opens. Path, symbol and name are all the
// key; every other field except the colour keeps its default.
ScopeVariable stored(const QString& key, const QColor& color)
{
    ScopeVariable v;
    v.path = key;
    v.symbolName = key;
    v.name = key;
    v.color = color;
    return v;
}

QStringList keysOf(const QList<ScopeVariable>& variables)
{
    QStringList keys;
    for (const ScopeVariable& v : variables) keys << v.path;
    return keys;
}

// One row of the table: what the instance holds at the start, what is done in the open dialog, and
// what must be saved. The same row is run with each ending, so edit must leave the dialog open.
struct EditCase {
    const char* label;
    QList<ScopeVariable> stored;
    std::function<void(ConfigDetailDialog&)> edit;
    // In the order of the project's variables, not the order in which they were checked or stored.
    QStringList expectedKeys;
    std::function<void(const QList<ScopeVariable>&)> check; // extra checks on the saved variables
};

// The values index the name table in caseName(), so both must keep the same order.
enum class Ending { Ok, Cancel, Export };


// Blue is the first colour handed out to a new mark; with red already taken, green comes next.
const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
// Background of the colour cell in an unchecked row. It must never be picked up as a variable's
// own colour.
const QColor kGrey(200, 200, 200);

// The position in this list is the test parameter, so inserting a case renumbers the ones after
// it.
QList<EditCase> editCases()
{
    QList<EditCase> cases;
    cases << EditCase{"hand mark under a search survives clearing it",
                      {stored("g_tickCount", kRed)},
                      [](ConfigDetailDialog& d) {
                          // The row for g_busVoltage has to be there under "voltage", so the
                          // search ignores case.
                          search(d, "voltage");
                          setChecked(d, "g_busVoltage", true);
                          search(d, "");
                          setChecked(d, "g_pwmPeriod", true);
                      },
                      {"g_busVoltage", "g_pwmPeriod", "g_tickCount"},
                      [](const QList<ScopeVariable>& vars) {
                          // the stored red is in use: the first hand mark gets blue, the next green
                          EXPECT_EQ(vars[0].color, kBlue);
                          EXPECT_EQ(vars[1].color, kGreen);
                          EXPECT_EQ(vars[2].color, kRed);
                          // The unit of a newly marked variable comes from the project's record,
                          // where only g_busVoltage has one.
                          EXPECT_EQ(vars[0].unit, "V");
                      }};
    cases << EditCase{"a stored variable unchecked by hand stays unchecked through refreshes",
                      {stored("g_busVoltage", kRed), stored("g_pwmPeriod", kBlue)},
                      [](ConfigDetailDialog& d) {
                          // The variable is still in the instance's stored list at this point, so
                          // a refresh that took its marks from that list would check it again.
                          setChecked(d, "g_pwmPeriod", false);
                          // Matches every project variable, so the rows are refreshed without one
                          // of them being filtered out.
                          search(d, "g_");
                          search(d, "");
                          EXPECT_EQ(rowOf(d, "g_pwmPeriod")->checkState(0), Qt::Unchecked);
                          EXPECT_EQ(rowOf(d, "g_pwmPeriod")->background(1).color(), kGrey);
                      },
                      {"g_busVoltage"},
                      {}};
    cases << EditCase{"a hand mark keeps its colour across a refresh, never the grey",
                      {},
                      [](ConfigDetailDialog& d) {
                          setChecked(d, "g_runRequest", true);
                          search(d, "run");
                          search(d, "");
                          // Column 1 carries the colour as its background. Two refreshes have
                          // passed since the mark, the first with the row shown and the second on
                          // clearing the search.
                          EXPECT_EQ(rowOf(d, "g_runRequest")->background(1).color(), kBlue);
                      },
                      {"g_runRequest"},
                      [](const QList<ScopeVariable>& vars) { EXPECT_EQ(vars[0].color, kBlue); }};
    cases << EditCase{"rows hidden by the search are saved as they were left",
                      {stored("g_busVoltage", kRed), stored("g_dcLinkEnergy", kBlue)},
                      [](ConfigDetailDialog& d) {
                          search(d, "pwm");
                          // One row left proves that both stored variables are out of the tree
                          // when the dialog ends, and yet they must be saved.
                          ASSERT_EQ(treeOf(d)->topLevelItemCount(), 1);
                          setChecked(d, "g_pwmPeriod", true);
                      },
                      {"g_busVoltage", "g_pwmPeriod", "g_dcLinkEnergy"},
                      {}};
    cases << EditCase{"colours past the eighth are drawn at random",
                      {},
                      [](ConfigDetailDialog& d) {
                          // Nine marks against eight preset colours: the first eight take the
                          // presets in order, the ninth finds none free.
                          for (int i = 0; i < 9; ++i) setChecked(d, configtest::kGlobals()[i], true);
                      },
                      configtest::kGlobals().mid(0, 9),
                      [](const QList<ScopeVariable>& vars) {
                          const QList<QColor> palette = ConfigDetailDialog::presetColors();
                          for (int i = 0; i < 8; ++i) EXPECT_EQ(vars[i].color, palette[i]) << i;
                          // The ninth colour has no fixed value to compare with, so it only has to
                          // be valid and not the grey of an unchecked row.
                          EXPECT_TRUE(vars[8].color.isValid());
                          EXPECT_NE(vars[8].color, kGrey);
                      }};
    // The values are picked to show where a field came from: the unit is "kV" while the project's
    // record for the same variable says "V", so a saved "kV" can only be the stored one.
    ScopeVariable rich = stored("g_busVoltage", kRed);
    rich.sampleRate = 1000;
    rich.isVisible = false;
    rich.customDisplayName = "Ubus";
    rich.displayFormat = "%.2f";
    rich.physicalName = "BusVoltage";
    rich.type = "float";
    rich.unit = "kV";
    rich.synchronized = false;
    cases << EditCase{"every stored field is carried into the saved record",
                      {rich},
                      [](ConfigDetailDialog& d) {
                          // Columns 3 and 4 show the stored rate and unit as soon as the dialog
                          // opens, before an edit is made.
                          EXPECT_EQ(rowOf(d, "g_busVoltage")->text(3), "1000Hz");
                          EXPECT_EQ(rowOf(d, "g_busVoltage")->text(4), "kV");
                          setChecked(d, "g_pwmPeriod", true);
                      },
                      {"g_busVoltage", "g_pwmPeriod"},
                      [](const QList<ScopeVariable>& vars) {
                          EXPECT_EQ(vars[0].sampleRate, 1000);
                          EXPECT_FALSE(vars[0].isVisible);
                          EXPECT_EQ(vars[0].customDisplayName, "Ubus");
                          EXPECT_EQ(vars[0].displayFormat, "%.2f");
                          EXPECT_EQ(vars[0].physicalName, "BusVoltage");
                          EXPECT_EQ(vars[0].type, "float");
                          EXPECT_EQ(vars[0].unit, "kV");
                          EXPECT_FALSE(vars[0].synchronized);
                          // The variable marked by hand has no stored record, so it gets a rate of
                          // 0 and is visible; the values of its neighbour must not spill over.
                          EXPECT_EQ(vars[1].sampleRate, 0);
                          EXPECT_TRUE(vars[1].isVisible);
                      }};
    // With no project variable behind it there is no row, and with no row nothing is saved for it,
    // although nobody unchecked it.
    cases << EditCase{"a stored variable the project no longer has is dropped",
                      {stored("g_gone", kRed), stored("g_pwmPeriod", kBlue)},
                      [](ConfigDetailDialog& d) { EXPECT_EQ(rowOf(d, "g_gone"), nullptr); },
                      {"g_pwmPeriod"},
                      {}};
    return cases;
}

class ConfigDetailEditTest : public configtest::SimProjectFixture,
                             public ::testing::WithParamInterface<std::tuple<int, Ending>> {};

// Runs one edit sequence in a real dialog and then looks only at what is left behind: the instance
// after "确定", an untouched instance after "取消", and additionally the file after an export.
TEST_P(ConfigDetailEditTest, EditSequenceEndsAsChosen)
{
    // Copied on purpose: at() returns a reference into a temporary list that is gone at the end of
    // this statement.
    const EditCase edit = editCases().at(std::get<0>(GetParam()));
    const Ending ending = std::get<1>(GetParam());
    ScopeConfigInstance instance;
    instance.id = "scope-1";
    instance.name = "Scope A";
    instance.variables = edit.stored;
    // The JSON form lets one comparison cover all the fields that are serialised.
    const QJsonObject before = instance.toJson();

    testsupport::ModalDriver driver;
    QTemporaryDir exportDir;
    const QString exportPath = exportDir.filePath("scope.json");
    {
        // The dialog lives in its own scope, so the instance is examined only after the dialog has
        // been destroyed.
        ConfigDetailDialog dialog(&instance, project);
        dialog.setSaveFileChooser([&](QWidget*, const QString& caption, const QString& filter) {
            EXPECT_EQ(caption, "导出配置");
            EXPECT_EQ(filter, "JSON文件 (*.json)");
            return exportPath;
        });
        // Renamed in every case, so that even a sequence with few other changes leaves something
        // for "取消" to discard and for the export to carry.
        dialog.findChild<QLineEdit*>("nameEdit")->setText("Scope B");
        edit.edit(dialog);
        if (ending == Ending::Export) {
            // Only an export brings up a box. In the other endings nothing is queued, so a box
            // would land in driver.unexpected.
            driver.answerBox(QMessageBox::Ok);
            click(&dialog, "导出...");
            EXPECT_EQ(driver.shown, QStringList{"导出成功|配置已导出"});
            click(&dialog, "取消");
        } else {
            click(&dialog, ending == Ending::Ok ? "确定" : "取消");
        }
        EXPECT_EQ(dialog.result(), ending == Ending::Ok ? QDialog::Accepted : QDialog::Rejected);
    }
    EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("; ").toStdString();

    if (ending == Ending::Ok) {
        EXPECT_EQ(instance.name, "Scope B");
        EXPECT_EQ(keysOf(instance.variables), edit.expectedKeys);
        // The checks index into the list, so they run only when its size is right; a wrong size
        // has already been reported by the line above.
        if (edit.check && instance.variables.size() == edit.expectedKeys.size()) edit.check(instance.variables);
        return;
    }
    // Cancel, also after an export: the instance is as it was.
    EXPECT_EQ(instance.toJson(), before);
    // After a plain "取消" there is no file to read; the export goes on to the import.
    if (ending != Ending::Export) return;
    // A new manager holds no instances, so the single one found after the import is the one from
    // the file.
    AcquisitionConfigManager manager;
    ASSERT_TRUE(manager.importConfigInstance(AcquisitionMode::Scope, exportPath)) << manager.lastError().toStdString();
    ASSERT_EQ(manager.scopeConfigInstances().size(), 1);
    const ScopeConfigInstance* imported = manager.scopeConfigInstances().first();
    EXPECT_EQ(imported->name, "Scope B");
    EXPECT_EQ(keysOf(imported->variables), edit.expectedKeys);
    // The same checks as after "确定", now on variables that went through the file, so colours and
    // other fields must survive the round trip.
    if (edit.check && imported->variables.size() == edit.expectedKeys.size()) edit.check(imported->variables);
}

// googletest accepts only letters, digits and underscores here, so the case is named by its number
// and not its label: case 3 with an export becomes "case3_Export".
std::string caseName(const ::testing::TestParamInfo<std::tuple<int, Ending>>& info)
{
    static const char* const endings[] = {"Ok", "Cancel", "Export"};
    return "case" + std::to_string(std::get<0>(info.param)) + "_" + endings[int(std::get<1>(info.param))];
}

// Seven cases times three endings, 21 tests. The range must match the length of editCases(): a
// case added there does not run until the 7 is raised, and a range that is too large makes at()
// fail.
INSTANTIATE_TEST_SUITE_P(Sequences, ConfigDetailEditTest,
                         ::testing::Combine(::testing::Range(0, 7),
                                            ::testing::Values(Ending::Ok, Ending::Cancel, Ending::Export)),
                         caseName);

// The exported file, imported by the manager, equals the instance that "确定"
// would have written (id and time stamps aside).
TEST_F(SimProject, ExportEqualsWhatOkWrites)
{
    RecorderConfigInstance instance;
    instance.id = "rec-1";
    instance.name = "Rec";
    // Neither this nor the interval is touched in the dialog, so both must pass through it
    // unchanged.
    instance.triggerCount = 5;
    instance.sampleInterval = 200;
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.json");
    testsupport::ModalDriver driver;
    driver.answerBox(QMessageBox::Ok);
    ConfigDetailDialog dialog(&instance, project);
    dialog.setSaveFileChooser([&](QWidget*, const QString&, const QString&) { return path; });
    rowOf(dialog, "g_pwmPeriod")->setCheckState(0, Qt::Checked);
    // Export first, then "确定" on the same open dialog, so both results come from the same edits.
    click(&dialog, "导出...");
    click(&dialog, "确定");
    AcquisitionConfigManager manager;
    ASSERT_TRUE(manager.importConfigInstance(AcquisitionMode::Recorder, path));
    QJsonObject imported = manager.recorderConfigInstances().first()->toJson();
    QJsonObject saved = instance.toJson();
    for (const char* key : {"id", "updatedAt", "createdAt"}) {
        imported.remove(key);
        saved.remove(key);
    }
    EXPECT_EQ(imported, saved);
    // Compared with the plain number as well, for the two JSON objects would also be equal if both
    // had lost the value.
    EXPECT_EQ(instance.triggerCount, 5);
    EXPECT_EQ(instance.sampleInterval, 200);
}

TEST_F(SimProject, ExportToAnUnwritablePlaceWarnsAndWritesNothing)
{
    ScopeConfigInstance instance;
    QTemporaryDir dir;
    // The folder "missing" is not created, so the file cannot be opened for writing.
    const QString path = dir.filePath("missing/scope.json");
    testsupport::ModalDriver driver;
    driver.answerBox(QMessageBox::Ok);
    ConfigDetailDialog dialog(&instance, project);
    dialog.setSaveFileChooser([&](QWidget*, const QString&, const QString&) { return path; });
    click(&dialog, "导出...");
    ASSERT_EQ(driver.shown.size(), 1);
    // Compares only the start of the message and leaves the rest of it free.
    EXPECT_TRUE(driver.shown.first().startsWith("错误|无法保存文件：所在的文件夹不存在")) << driver.shown.first().toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

// Power-on sample sizes: 1, 2 and 4 as they are, 0 from the C type, 3 and 8
// refused with a message (an 8-byte variable must not be recorded as its
// first 4 bytes).
struct SizeCase {
    // Size as the project's record states it; 0 means that it is not known there.
    uint size;
    const char* type;
    int saved; // 0: refused
};

class PoweronSizeTest : public configtest::SimProjectFixture, public ::testing::WithParamInterface<SizeCase> {};

// Plants one size and type in the project, marks that variable and presses "确定". Either the
// variable is saved with the expected size or the dialog refuses and leaves the instance empty.
TEST_P(PoweronSizeTest, SizeIsTakenOrRefused)
{
    const SizeCase c = GetParam();
    QList<QVariantMap> variables = project->variables();
    // Entry 0 is g_busVoltage, the first name of kGlobals(). The change has to reach the project
    // before the dialog is made from it.
    variables[0]["size"] = c.size;
    variables[0]["type"] = QString::fromLatin1(c.type);
    project->setVariables(variables);
    PoweronRecorderConfigInstance instance;
    testsupport::ModalDriver driver;
    ConfigDetailDialog dialog(&instance, project);
    rowOf(dialog, "g_busVoltage")->setCheckState(0, Qt::Checked);
    // Queued only for a refusal, so a warning about a size that should be taken ends up in
    // driver.unexpected.
    if (c.saved == 0) driver.answerBox(QMessageBox::Ok);
    click(&dialog, "确定");
    EXPECT_TRUE(driver.unexpected.isEmpty());
    if (c.saved == 0) {
        ASSERT_EQ(driver.shown.size(), 1);
        EXPECT_TRUE(driver.shown[0].startsWith("警告|Power-on Recorder只能记录1、2或4字节的变量"));
        // A refusal does not accept the dialog, so the user can still uncheck the variable.
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(instance.variables.isEmpty());
        return;
    }
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(instance.variables.size(), 1);
    EXPECT_EQ(int(instance.variables[0].size), c.saved);
    EXPECT_EQ(instance.variables[0].type, QString::fromLatin1(c.type));
}

// The type is asked only when the size is 0: {0, "uint16_t"} is saved as 2, while {3, "uint32_t"}
// is refused and not corrected to 4.
INSTANTIATE_TEST_SUITE_P(Sizes, PoweronSizeTest,
                         ::testing::Values(SizeCase{1, "uint8_t", 1}, SizeCase{2, "int16_t", 2},
                                           SizeCase{4, "float", 4}, SizeCase{0, "uint16_t", 2},
                                           SizeCase{0, "unsigned char", 1}, SizeCase{0, "float", 4},
                                           SizeCase{3, "uint32_t", 0}, SizeCase{8, "double", 0}));

// The real 8-byte double of the firmware is refused as it is.
TEST_F(SimProject, PoweronRefusesTheFirmwaresDouble)
{
    PoweronRecorderConfigInstance instance;
    testsupport::ModalDriver driver;
    driver.answerBox(QMessageBox::Ok);
    ConfigDetailDialog dialog(&instance, project);
    rowOf(dialog, "g_dcLinkEnergy")->setCheckState(0, Qt::Checked);
    // Shows that the 8 came from the debug information by way of the project's record; no test
    // value is planted here. The warning then names the variable with this size.
    EXPECT_EQ(rowOf(dialog, "g_dcLinkEnergy")->data(0, ConfigDetailDialog::SizeRole).toUInt(), 8u);
    click(&dialog, "确定");
    ASSERT_EQ(driver.shown.size(), 1);
    EXPECT_TRUE(driver.shown[0].contains("g_dcLinkEnergy (8 字节)"));
    EXPECT_TRUE(instance.variables.isEmpty());
}

// The rates sit at and just past the steps: 5 gives 16, 10 gives 32, 11 and 20 give 64, 50 gives
// 128 and 51 gives 256. A step moved by one would show.
TEST_F(SimProject, ScopeMaximumFollowsTheRefreshRate)
{
    const QList<QPair<int, int>> table{{50, 128}, {5, 16}, {11, 64}, {51, 256}, {20, 64}};
    for (const auto& row : table) {
        ScopeConfigInstance instance;
        instance.refreshRate = row.first;
        ConfigDetailDialog dialog(&instance, project);
        EXPECT_EQ(dialog.findChild<QLabel*>("maxVarsLabel")->text(), QString("最大变量: %1").arg(row.second))
            << row.first;
    }
    ScopeConfigInstance unchanged; // 10 is the box's own start: the label keeps its first text
    ConfigDetailDialog dialog(&unchanged, project);
    EXPECT_EQ(dialog.findChild<QLabel*>("maxVarsLabel")->text(), "最大变量: 32");
}

// Covers what a row displays, which variables get a row, and that "全选" and the count refer to the
// rows the search leaves.
TEST_F(SimProject, RowsShowNamesCountsAndSelectAllOfTheShownRows)
{
    QList<QVariantMap> variables = project->variables();
    // This one has a display name besides its path, so the row shows both, as "定子电阻
    // [g_motor.params.rs]". A variable whose name equals its path is shown once.
    variables << QVariantMap{{"path", "g_motor.params.rs"}, {"paramName", "定子电阻"}, {"sourceType", 1}};
    // Has neither path nor symbol, so it gets no row: twelve variables in the project, eleven rows
    // in the tree.
    variables << QVariantMap{{"path", ""}, {"symbolName", ""}};
    project->setVariables(variables);
    WatchConfigInstance instance;
    ConfigDetailDialog dialog(&instance, project);
    EXPECT_EQ(treeOf(dialog)->topLevelItemCount(), configtest::kGlobals().size() + 1);
    EXPECT_EQ(rowOf(dialog, "g_motor.params.rs")->text(2), "定子电阻 [g_motor.params.rs]");
    EXPECT_EQ(rowOf(dialog, "g_pwmPeriod")->text(2), "g_pwmPeriod");
    // A rate of 0 is shown as the default and not as "0Hz".
    EXPECT_EQ(rowOf(dialog, "g_pwmPeriod")->text(3), "(默认)");
    search(dialog, "g_test");
    click(&dialog, "全选");
    // Both numbers count the shown rows: "g_test" leaves g_testFloat and g_testDouble. Clearing
    // the search brings the total to 11 while the two marks stay.
    EXPECT_EQ(dialog.findChild<QLabel*>("countLabel")->text(), "选中: 2/2");
    search(dialog, "");
    EXPECT_EQ(dialog.findChild<QLabel*>("countLabel")->text(), "选中: 2/11");
    click(&dialog, "确定");
    ASSERT_EQ(instance.variables.size(), 2);
    EXPECT_EQ(instance.variables[0].path, "g_testFloat");
}

// The editor of every mode, at its opening size (which a 1366 x 768 screen
// holds), shows its column titles, settings and rows whole.
TEST_F(SimProject, EveryModeShowsItsTextsWholeAtItsOpeningSize)
{
    // A named object, so that it lives until the end of the test, and made before the dialogs so
    // that they are measured with the theme's fonts and paddings.
    const testsupport::ScopedAppStyleSheet themed(ThemeManager::instance()->getStyleSheet());
    WatchConfigInstance watch;
    ScopeConfigInstance scope;
    RecorderConfigInstance recorder;
    PoweronRecorderConfigInstance poweron;
    // The element type is spelled out because the four addresses have different types, from which
    // no common list type can be deduced.
    for (AcquisitionConfigInstance* instance : std::initializer_list<AcquisitionConfigInstance*>{&watch, &scope, &recorder, &poweron}) {
        ConfigDetailDialog dialog(instance, project);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // Layout requests are posted and not handled at once. Delivering them now makes sure the
        // sizes measured below are the final ones.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const std::string mode = dialog.metaObject()->className() + std::string(" ") + instance->metaObject()->className();
        // The frame includes the title bar, which takes up screen height too.
        EXPECT_LE(dialog.frameGeometry().height(), 768) << mode;
        // Each helper returns the texts that do not fit. Comparing the joined list with an empty
        // string makes a failure print them.
        EXPECT_EQ(testsupport::cutTexts(&dialog).join("; ").toStdString(), "") << mode;
        EXPECT_EQ(testsupport::cutCells(treeOf(dialog)).join("; ").toStdString(), "") << mode;
        EXPECT_EQ(testsupport::cutCombos(&dialog).join("; ").toStdString(), "") << mode;
    }
}

} // namespace
