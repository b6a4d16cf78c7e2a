// The trigger condition dialog over the project's registered variables of
// the simulator's ELF, and the trigger group dialog: stored records accepted
// unchanged come back equal, validity and preview, reordering; their notes
// and the configuration editor's count read in every theme.
#include "ConfigDialogTestSupport.h"
#include "Readability.h"
#include "TextFits.h"

#include "acquisition/AcquisitionConfigInstance.h"
#include "configdialogs/ConfigDetailDialog.h"
#include "configdialogs/TriggerConfigDialog.h"
#include "configdialogs/TriggerGroupDialog.h"
#include "theme/ThemeManager.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocument>

using configtest::button;
using configtest::click;

namespace {

using TriggerFixture = configtest::SimProjectFixture;

// The base fixture supplies the project and registerVar. This class adds the three variables most
// condition tests use, and a test that needs others registers them itself.
class TriggerDialogTest : public TriggerFixture {
protected:
    // The base SetUp has to run first, because registerVar works on what it prepares. A failed
    // ASSERT here is fatal, so googletest skips the test body instead of running it on a project
    // that lacks the variables.
    void SetUp() override
    {
        TriggerFixture::SetUp();
        ASSERT_NE(registerVar("g_busVoltage"), nullptr);
        ASSERT_NE(registerVar("g_pwmPeriod"), nullptr);
        ASSERT_NE(registerVar("g_testU8"), nullptr);
    }
};

// Builds a stored condition with a fixed id and a non-blank name, so a test that wants the name
// refused must overwrite it. The expression fields keep their defaults, and the caller fills both
// the fixed and the range values whichever operator is chosen.
TriggerConfigData record(const char* variable, TriggerOperator op, double fixed, double lower, double upper)
{
    TriggerConfigData data;
    data.id = "c-1";
    data.name = "过压";
    data.variableName = variable;
    data.triggerOperator = qint32(op);
    data.fixedThreshold = fixed;
    data.rangeLower = lower;
    data.rangeUpper = upper;
    return data;
}

// Round trip: a record is loaded into the dialog, accepted untouched and read back. Comparing the
// JSON forms covers every field the record serialises, not just those the dialog shows.
TEST_F(TriggerDialogTest, StoredConditionsAcceptedUnchangedComeBackEqual)
{
    // The fixed threshold of 3.0 is stored beside the expression. Switching the expression on must
    // not lose or reset that number on the way through the dialog.
    TriggerConfigData withExpression = record("g_busVoltage", TriggerOperator::GreaterEqual, 3.0, 0, 0);
    withExpression.useExpression = true;
    withExpression.thresholdExpression = "${MotorConfig.额定电流} * 1.2";
    // The range rows carry 0 as their fixed threshold because the dialog hands back 0 there for a
    // range operator. Any other number would come back changed and break the equality.
    const QList<TriggerConfigData> table{
        record("g_busVoltage", TriggerOperator::GreaterThan, 52.5, 0, 0),
        record("g_pwmPeriod", TriggerOperator::NotEqual, 10000, 0, 0),
        record("g_busVoltage", TriggerOperator::InRange, 0, -1.25, 2),
        record("g_pwmPeriod", TriggerOperator::OutOfRange, 0, 100, 20000),
        withExpression,
    };
    // A fresh dialog is made for each record, so nothing entered or selected for one row can leak
    // into the next.
    for (const TriggerConfigData& stored : table) {
        TriggerConfigDialog dialog(stored, "Motor");
        EXPECT_TRUE(dialog.validateConfig());
        click(&dialog, "确定");
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.getTriggerConfigData().toJson(), stored.toJson()) << stored.triggerOperator;
    }
}

// Three signs of validity have to agree for each row: the return value of validateConfig, the text
// of the validity label and whether the OK button can be pressed. The preview must fall back to
// its "incomplete" text whenever the row is invalid.
TEST_F(TriggerDialogTest, ValidityAndPreviewFollowTheInputs)
{
    struct Row {
        const char* variable;
        TriggerOperator op;
        double fixed, lower, upper;
        bool valid;
        QString preview;
    };
    // The refused rows are no variable, a range whose ends are equal (5 to 5), and a name that is
    // not registered (g_gone). The preview prints numbers with six significant digits, so
    // 1234567.8 appears as 1.23457e+06. The operators containing "<" or ">" also test that such
    // characters survive in the label.
    const QList<Row> table{
        {"", TriggerOperator::GreaterThan, 1, 0, 0, false, "配置不完整"},
        {"g_busVoltage", TriggerOperator::InRange, 0, 5, 5, false, "配置不完整"},
        {"g_busVoltage", TriggerOperator::InRange, 0, 1, 2, true, "当变量 g_busVoltage 在范围内 [1, 2] 时触发"},
        {"g_busVoltage", TriggerOperator::GreaterThan, 1234567.8, 0, 0, true, "当变量 g_busVoltage > (大于) 1.23457e+06 时触发"},
        {"g_pwmPeriod", TriggerOperator::LessEqual, 0.5, 0, 0, true, "当变量 g_pwmPeriod ≤ (小于等于) 0.5 时触发"},
        {"g_pwmPeriod", TriggerOperator::LessThan, -2, 0, 0, true, "当变量 g_pwmPeriod < (小于) -2 时触发"},
        {"g_gone", TriggerOperator::Equal, 1, 0, 0, false, "配置不完整"},
    };
    for (const Row& row : table) {
        TriggerConfigDialog dialog(record(row.variable, row.op, row.fixed, row.lower, row.upper), "Motor");
        EXPECT_EQ(dialog.validateConfig(), row.valid) << row.preview.toStdString();
        // What the label shows: its rich text as it is drawn.
        const QString text = dialog.findChild<QLabel*>("previewLabel")->text();
        // A label may treat its text as HTML, where a bare "<" could swallow what follows. Passing
        // the text through a document turns the markup back into the characters a user sees.
        QTextDocument shown;
        shown.setHtml(text);
        // The conversion is made just for text Qt would take as rich. Plain text is compared as it
        // stands, since reading it as HTML could alter it.
        EXPECT_EQ(Qt::mightBeRichText(text) ? shown.toPlainText() : text, row.preview);
        EXPECT_EQ(dialog.findChild<QLabel*>("validityLabel")->text(), row.valid ? "✓ 配置有效" : "✗ 请完善配置信息");
        EXPECT_EQ(button(&dialog, "确定")->isEnabled(), row.valid);
    }
}

// The display text doubles as the key for reading the operator back, so the two functions must be
// inverses. Changing one text in one direction breaks this test for that operator.
TEST_F(TriggerDialogTest, OperatorTextsReadBack)
{
    // The loop relies on the operators having the consecutive values 0 to 7. An operator added
    // after them is not covered until the bound is raised.
    for (int op = 0; op < 8; ++op) {
        const QString text = TriggerConfigDialog::getOperatorDisplayText(TriggerOperator(op));
        EXPECT_EQ(int(TriggerConfigDialog::getOperatorFromDisplayText(text)), op) << text.toStdString();
    }
    // Values outside the enumeration fall back to a default instead of failing: 42 gets the
    // greater-than text, and an unknown text reads back as value 0.
    EXPECT_EQ(TriggerConfigDialog::getOperatorDisplayText(TriggerOperator(42)), "> (大于)");
    EXPECT_EQ(int(TriggerConfigDialog::getOperatorFromDisplayText("nonsense")), 0);
}

TEST_F(TriggerDialogTest, SwitchingToARangeShowsTheRangePageAndDropsTheFixedValue)
{
    // The record holds a fixed value of 7 as well as the range 0 to 100, so the test can tell
    // which of them is dropped and which is kept after the switch.
    TriggerConfigDialog dialog(record("g_busVoltage", TriggerOperator::GreaterThan, 7, 0, 100), "Motor");
    // The operator box is found by position, as the second combo box among the dialog's children.
    // Another combo box created before it would shift the index.
    auto* operators = dialog.findChildren<QComboBox*>().at(1);
    operators->setCurrentIndex(operators->findText("在范围外"));
    auto* stack = dialog.findChild<QStackedWidget*>();
    EXPECT_EQ(stack->currentIndex(), 1);
    const TriggerConfigData data = dialog.getTriggerConfigData();
    EXPECT_EQ(data.triggerOperator, qint32(TriggerOperator::OutOfRange));
    // The 7 is gone from the result although it was loaded, while the upper bound of 100, stored
    // under a fixed-value operator, has been kept for the range page.
    EXPECT_EQ(data.fixedThreshold, 0.0);
    EXPECT_EQ(data.rangeUpper, 100.0);
}

// The target compares an integer as a signed one of its size (the trigger
// record carries only the size and whether it is a float): for an unsigned
// variable the dialog says from which value on a condition reads it as
// negative; signed and float variables get no such note.
TEST_F(TriggerDialogTest, UnsignedVariablesAreToldTheTargetComparesThemSigned)
{
    struct Row {
        const char* variable;
        const char* note; // empty: none shown
    } const rows[] = {
        {"g_testU8", "注意：目标机按 8 位有符号整数比较此无符号变量，\n值达到 128 及以上时在目标机上为负数\n"
                     "（128 → -128），条件不会按预期触发。"},
        {"g_testU16", "注意：目标机按 16 位有符号整数比较此无符号变量，\n值达到 32768 及以上时在目标机上为负数\n"
                      "（32768 → -32768），条件不会按预期触发。"},
        {"g_testU32", "注意：目标机按 32 位有符号整数比较此无符号变量，\n值达到 2147483648 及以上时在目标机上为负数\n"
                      "（2147483648 → -2147483648），条件不会按预期触发。"},
        {"g_testS16", ""},
        {"g_testFloat", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.variable);
        // This also has to succeed for g_testU8, which SetUp has registered already, so
        // registering a variable a second time must still return it.
        ASSERT_NE(registerVar(row.variable), nullptr);
        TriggerConfigDialog dialog(record(row.variable, TriggerOperator::GreaterThan, 0, 0, 0), "Motor");
        const QLabel* note = dialog.findChild<QLabel*>("signNote");
        ASSERT_NE(note, nullptr);
        // The dialog is not shown in this loop, so isVisible would be false for every child.
        // isVisibleTo asks whether the note would appear once the dialog is shown, and a hidden
        // note counts as an empty text.
        EXPECT_EQ(note->isVisibleTo(&dialog) ? note->text() : QString(), QString::fromUtf8(row.note));
        EXPECT_TRUE(dialog.validateConfig()) << "a note, not a refusal";
    }
    // Chosen in the box, the note follows the variable.
    TriggerConfigDialog dialog(record("g_testS16", TriggerOperator::GreaterThan, 0, 0, 0), "Motor");
    // The variable box is the first combo box in the dialog; its item data holds the variable
    // name, which is what findData searches for below.
    auto* variables = dialog.findChildren<QComboBox*>().at(0);
    const QLabel* note = dialog.findChild<QLabel*>("signNote");
    ASSERT_FALSE(note->isVisibleTo(&dialog));
    // The dialog must really be on screen here, because its height is compared before and after
    // the note appears.
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const int height = dialog.height();
    variables->setCurrentIndex(variables->findData("g_testU8"));
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains("达到 128 及以上")) << note->text().toStdString();
    // The dialog has to grow by at least the height the note asks for, otherwise the note would
    // take its room from the input fields.
    EXPECT_GE(dialog.height(), height + note->sizeHint().height()) << "the note squeezes the dialog's fields";
}

TEST_F(TriggerDialogTest, BlankNameIsRefusedThoughTheConditionIsValid)
{
    TriggerConfigData data = record("g_busVoltage", TriggerOperator::GreaterThan, 1, 0, 0);
    // Three spaces rather than an empty string, so the check has to ignore white space. The
    // condition itself is complete, which leaves the name as the one reason to refuse.
    data.name = "   ";
    // The message box is modal and blocks inside the click, so its answer has to be queued
    // beforehand.
    testsupport::ModalDriver driver;
    driver.answerBox(QMessageBox::Ok);
    TriggerConfigDialog dialog(data, "Motor");
    click(&dialog, "确定");
    EXPECT_EQ(driver.shown, QStringList{"配置错误|请输入触发条件名称"});
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

// This test uses the base fixture directly, because the derived SetUp would register variables and
// the empty case could not arise.
TEST_F(TriggerFixture, ProjectWithoutRegisteredVariablesOffersNone)
{
    TriggerConfigDialog dialog(TriggerConfigData{}, "Motor");
    auto* variables = dialog.findChildren<QComboBox*>().at(0);
    // Even with nothing to choose, the box holds two entries: the usual placeholder and a line
    // saying that no variable is available.
    ASSERT_EQ(variables->count(), 2);
    EXPECT_EQ(variables->itemText(0), "-- 选择变量 --");
    EXPECT_EQ(variables->itemText(1), "(无可用变量)");
    EXPECT_FALSE(variables->isEnabled());
    EXPECT_EQ(dialog.findChild<QLabel*>("validityLabel")->text(), "✗ 请完善配置信息");
    EXPECT_FALSE(button(&dialog, "确定")->isEnabled());
}

// ---- trigger groups ----------------------------------------------------------------------------------

QList<TriggerConfigData> conditions()
{
    // The ids differ from the names ("id-A" against "A"), so a test can tell whether the dialog
    // handed back an id or a display text.
    QList<TriggerConfigData> list;
    for (const char* name : {"A", "B", "C"}) {
        TriggerConfigData c;
        c.id = QString("id-") + name;
        c.name = name;
        list << c;
    }
    return list;
}

// The logic is a free string here, not an enumeration, which lets tests pass spellings such as
// "and" that the dialog has to cope with.
TriggerGroupData group(const QString& logic, const QStringList& ids, const QString& name = "G1")
{
    TriggerGroupData g;
    g.id = "g-1";
    g.name = name;
    g.logic = logic;
    g.conditionIds = ids;
    return g;
}

// Reads a list from top to bottom. The list is looked up by object name and must exist, because
// the result is used without a check.
QStringList rows(TriggerGroupDialog& dialog, const char* list)
{
    QStringList texts;
    auto* widget = dialog.findChild<QListWidget*>(list);
    for (int i = 0; i < widget->count(); ++i) texts << widget->item(i)->text();
    return texts;
}

TEST(TriggerGroupDialogTest, StoredGroupsAcceptedUnchangedComeBackEqual)
{
    // The odd rows are the point: a lower-case "and" must not be normalised, the order of the ids
    // must not be sorted, and an id that matches no condition must survive.
    const QList<TriggerGroupData> table{group("AND", {"id-A", "id-B"}), group("OR", {"id-C"}),
                                        group("and", {"id-B", "id-A"}), group("OR", {"id-deleted"})};
    for (const TriggerGroupData& stored : table) {
        TriggerGroupDialog dialog(stored, conditions());
        click(&dialog, "确定");
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.getGroupData().toJson(), stored.toJson());
    }
}

TEST(TriggerGroupDialogTest, PreviewListsTheConditionsJoinedByTheLogic)
{
    TriggerGroupDialog dialog(group("AND", {"id-A", "id-B"}), conditions());
    EXPECT_EQ(dialog.windowTitle(), "编辑条件组");
    EXPECT_EQ(dialog.findChild<QLabel*>("previewLabel")->text(),
              "条件组: G1\n逻辑: 与 (AND) - 所有条件都满足时触发\n条件:\n  [1] A\n  AND\n  [2] B");
    // The preview recognises the exact spelling "AND". A lower-case "and" is joined with OR here,
    // although the stored text itself comes back unchanged.
    TriggerGroupDialog lower(group("and", {"id-A", "id-B"}), conditions());
    EXPECT_TRUE(lower.findChild<QLabel*>("previewLabel")->text().endsWith("  [1] A\n  OR\n  [2] B"));
}

TEST(TriggerGroupDialogTest, NewGroupNeedsANameAndAtLeastOneCondition)
{
    // A record with neither id nor name is what makes the dialog present itself as a new group
    // instead of an edited one.
    TriggerGroupData fresh;
    fresh.logic = "OR";
    testsupport::ModalDriver driver;
    TriggerGroupDialog dialog(fresh, conditions());
    EXPECT_EQ(dialog.windowTitle(), "新建条件组");
    EXPECT_EQ(rows(dialog, "availableList"), (QStringList{"A", "B", "C"}));
    EXPECT_TRUE(dialog.findChild<QLabel*>("previewLabel")->text().endsWith("  (未选择条件)"));
    EXPECT_FALSE(button(&dialog, "<< 移除")->isEnabled());
    // Two answers for the two refused clicks below, queued in advance because each message box
    // blocks the click that opens it.
    driver.answerBox(QMessageBox::Ok);
    driver.answerBox(QMessageBox::Ok);
    dialog.findChild<QLineEdit*>()->setText("  ");
    click(&dialog, "确定");
    dialog.findChild<QLineEdit*>()->setText("G2");
    click(&dialog, "确定");
    // The name is checked first and ends the attempt: the first click, with both name and
    // conditions missing, produces just the message about the name.
    EXPECT_EQ(driver.shown, (QStringList{"验证错误|请输入条件组名称", "验证错误|请至少选择一个触发条件"}));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST(TriggerGroupDialogTest, ReorderingAndRemovingReachTheConditionIds)
{
    TriggerGroupDialog dialog(group("OR", {"id-A", "id-B", "id-C"}), conditions());
    auto* chosen = dialog.findChild<QListWidget*>("chosenList");
    chosen->setCurrentRow(0);
    EXPECT_FALSE(button(&dialog, "向上")->isEnabled());
    // Pressing the button while the first row is current must leave the order as it is, with no
    // wrap to the end.
    click(&dialog, "向上");
    EXPECT_EQ(dialog.getGroupData().conditionIds, (QStringList{"id-A", "id-B", "id-C"}));
    // Row 1 is B; moving it up swaps it with A and gives B, A, C.
    chosen->setCurrentRow(1);
    click(&dialog, "向上");
    EXPECT_EQ(dialog.getGroupData().conditionIds, (QStringList{"id-B", "id-A", "id-C"}));
    EXPECT_EQ(rows(dialog, "chosenList"), (QStringList{"B", "A", "C"}));
    // The moved row stays current: B goes down twice.
    click(&dialog, "向下");
    // From B, A, C the first press gives A, B, C and this one A, C, B. If the selection stayed on
    // the old row, the second press would move A instead.
    click(&dialog, "向下");
    EXPECT_EQ(dialog.getGroupData().conditionIds, (QStringList{"id-A", "id-C", "id-B"}));
    EXPECT_EQ(chosen->currentRow(), 2);
    EXPECT_FALSE(button(&dialog, "向下")->isEnabled());
    // B is still current in the last row, so it is the one removed. Taking out A as well then
    // leaves C alone in the chosen list.
    click(&dialog, "<< 移除");
    EXPECT_EQ(rows(dialog, "availableList"), QStringList{"B"});
    chosen->setCurrentRow(0);
    click(&dialog, "<< 移除");
    EXPECT_EQ(rows(dialog, "availableList"), (QStringList{"B", "A"})) << "a removed condition goes to the end";
    auto* available = dialog.findChild<QListWidget*>("availableList");
    // Row 0 of the available list is now B, since removed conditions were appended there. Adding
    // it puts it behind C, not back at its former place.
    available->setCurrentRow(0);
    click(&dialog, "添加 >>");
    EXPECT_EQ(dialog.getGroupData().conditionIds, (QStringList{"id-C", "id-B"}));
    EXPECT_TRUE(dialog.findChild<QLabel*>("previewLabel")->text().endsWith("  [1] C\n  OR\n  [2] B"));
}

TEST(TriggerGroupDialogTest, AGroupWhoseConditionWasDeletedKeepsItsId)
{
    TriggerGroupDialog dialog(group("OR", {"id-deleted"}), conditions());
    // No condition has this id, so the list shows no row. The group can still be accepted, unlike
    // a new group without conditions, because the id is kept behind the list.
    EXPECT_TRUE(rows(dialog, "chosenList").isEmpty());
    click(&dialog, "确定");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.getGroupData().conditionIds, QStringList{"id-deleted"});
}

// In every theme the condition dialog's "✓ 配置有效" and "✗ 请完善配置信息",
// its type line and its note on expressions stand out from the dialog, and so
// does the configuration editor's "选中: n/m".
TEST_F(TriggerDialogTest, NotesAndTheValidityLineReadInEveryTheme)
{
    ThemeManager* theme = ThemeManager::instance();
    // The theme manager is shared by the whole test process, so the previous theme is remembered
    // and put back after the loop.
    const ThemeType was = theme->currentTheme();
    for (ThemeType type : {ThemeType::Light, ThemeType::Dark, ThemeType::EyeCare}) {
        SCOPED_TRACE(int(type));
        theme->setTheme(type);
        // Declared before the dialogs, so it is destroyed after them and the style sheet stays in
        // force while they are drawn and measured.
        const testsupport::ScopedAppStyleSheet themed(theme->getStyleSheet());
        const auto contrast = [](QLabel* label) {
            return testsupport::textContrast(testsupport::drawnArea(label, label->rect()));
        };
        // Keyed by the label text, so two labels with the same text count once. The validity label
        // is entered twice because its text changes between the two measurements.
        QMap<QString, double> read;
        TriggerConfigDialog condition(record("g_busVoltage", TriggerOperator::GreaterThan, 52.5, 0, 0), "Motor");
        condition.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&condition));
        auto* validity = condition.findChild<QLabel*>("validityLabel");
        ASSERT_NE(validity, nullptr);
        ASSERT_EQ(validity->text(), "✓ 配置有效");
        read.insert(validity->text(), contrast(validity));
        // These two labels are found by how their text begins. A changed prefix would drop the
        // label from the measurement, which the count further down is there to notice.
        for (QLabel* label : condition.findChildren<QLabel*>())
            if (label->isVisible() && (label->text().startsWith("类型: ") || label->text().startsWith("提示: ")))
                read.insert(label->text(), contrast(label));
        condition.findChild<QComboBox*>()->setCurrentIndex(condition.findChild<QComboBox*>()->findData("g_testU8"));
        auto* signNote = condition.findChild<QLabel*>("signNote");
        ASSERT_TRUE(signNote->isVisible());
        read.insert(signNote->text(), contrast(signNote));
        condition.findChild<QComboBox*>()->setCurrentIndex(0); // no variable chosen
        ASSERT_EQ(validity->text(), "✗ 请完善配置信息");
        read.insert(validity->text(), contrast(validity));

        ScopeConfigInstance scope;
        ConfigDetailDialog editor(&scope, project);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        QLabel* count = editor.findChild<QLabel*>("countLabel");
        ASSERT_NE(count, nullptr);
        read.insert(count->text(), contrast(count));

        // The two validity texts, the sign note and the editor's count make four, so five requires
        // at least one of the labels found by prefix.
        EXPECT_GE(read.size(), 5) << QStringList(read.keys()).join(", ").toStdString();
        for (auto it = read.cbegin(); it != read.cend(); ++it) EXPECT_GE(it.value(), 4.5) << it.key().toStdString();
    }
    theme->setTheme(was);
}

} // namespace
