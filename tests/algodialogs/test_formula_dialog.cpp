// The formula dialog: the editor bound to its row through edits, removals
// above it and of it, and additions; validation with the real formula
// engine; accepting only when every formula is valid; parameter files
// written and read by python3's json, and an export that cannot be written.
#include "PromptLog.h"
#include "PyRun.h"
#include "algorithms/FormulaConfigDialog.h"
#include "formula/FormulaEngine.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using algotest::PromptLog;
using algotest::runPython;

// Flattens the table to strings such as "a=1", so a single comparison covers row count, order and
// content; a row with blank name and formula reads "=". The third field of a definition is left
// out.
QStringList formulaRows(const FormulaConfigDialog& d)
{
    QStringList rows;
    for (const FormulaDefinition& f : d.getFormulas()) rows << f.name + "=" + f.formula;
    return rows;
}

// QString::number prints six significant digits in its default format, so 1.5e-4 reads "0.00015"
// and the expected rows must be written the same way.
QStringList parameterRows(const FormulaConfigDialog& d)
{
    QStringList rows;
    for (const FormulaParameter& p : d.getParameters()) rows << p.name + "=" + QString::number(p.value);
    return rows;
}

// Column 2 holds the row's remove button as a cell widget. The button is looked up at the time of
// the call, so row means the position after earlier removals; a cell without a button gives a null
// pointer here.
void clickRowButton(QTableWidget* table, int row) { qobject_cast<QPushButton*>(table->cellWidget(row, 2))->click(); }

// All steps run on one dialog, so each starts from the rows and the binding the step before it
// left behind; a step cannot be moved or dropped without reworking those after it.
TEST(FormulaConfigDialog, EditorStaysBoundToItsRowAsATable)
{
    FormulaConfigDialog dialog;
    dialog.setFormulas({{"a", "1", true}, {"b", "2", true}, {"c", "3", true}});
    QTableWidget* table = dialog.formulaTable();
    enum Action { Select, TypeName, TypeFormula, RemoveRowButton, RemoveBelowTable, Add };
    // The field row is read by Select and the two removals, text by the two typing actions; a step
    // that needs neither carries -1 and "". An edited value of -1 means that no row is bound to
    // the editor.
    struct Step {
        const char* what;
        Action action;
        int row;
        const char* text;
        QStringList rows;
        int edited;
        const char* editorName;
    };
    // The binding has to follow the row and not its number: c is edited in row 2, removing a moves
    // it to row 1, and "x*2" must then land in c2. Once the bound row is gone, typed text stays in
    // the editor ("lost") but reaches no row, and a formula added later starts with an empty
    // editor.
    const Step steps[] = {
        {"select c", Select, 2, "", {"a=1", "b=2", "c=3"}, 2, "c"},
        {"edit c", TypeName, -1, "c2", {"a=1", "b=2", "c2=3"}, 2, "c2"},
        {"remove a, above the edited row", RemoveRowButton, 0, "", {"b=2", "c2=3"}, 1, "c2"},
        {"typing still edits c2", TypeFormula, -1, "x*2", {"b=2", "c2=x*2"}, 1, "c2"},
        {"remove the edited row", RemoveBelowTable, 1, "", {"b=2"}, -1, ""},
        {"typing with no row bound", TypeName, -1, "lost", {"b=2"}, -1, "lost"},
        {"add a formula", Add, -1, "", {"b=2", "="}, 1, ""},
        {"type into the new row", TypeName, -1, "d", {"b=2", "d="}, 1, "d"},
        {"remove the edited row by its button", RemoveRowButton, 1, "", {"b=2"}, -1, ""},
        {"select b", Select, 0, "", {"b=2"}, 0, "b"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        switch (step.action) {
        case Select: table->selectRow(step.row); break;
        case TypeName: dialog.nameEdit()->setText(step.text); break;
        case TypeFormula: dialog.formulaEdit()->setPlainText(step.text); break;
        case RemoveRowButton: clickRowButton(table, step.row); break;
        // This path removes the table's current row, so the cell has to be made current before the
        // button is clicked, unlike the button inside a row, which names its own row.
        case RemoveBelowTable:
            table->setCurrentCell(step.row, 0);
            dialog.findChild<QPushButton*>("removeFormula")->click();
            break;
        case Add: dialog.button("添加公式")->click(); break;
        }
        // Rows, binding and editor text are compared after each step, because a wrong binding can
        // leave the rows right until the next typing.
        EXPECT_EQ(formulaRows(dialog), step.rows);
        EXPECT_EQ(dialog.editedRow(), step.edited);
        EXPECT_EQ(dialog.nameEdit()->text(), QString::fromUtf8(step.editorName));
    }
}

TEST(FormulaConfigDialog, ValidationWithTheRealEngine)
{
    // The log collects message boxes as "title|text", split into warnings and informations, which
    // is the form the expected strings below take.
    PromptLog prompts;
    FormulaConfigDialog dialog;
    // Names without text, or given twice, are not listed as gaps or repeats.
    dialog.setAvailableVariables({"id", "", "iq", "id", "g_motor.theta"});
    dialog.setParameters({{"Ld", 0.001}, {"", 2.0}});
    // Leaves Ld alone in row 0, which is why the parameter added further down is reached as row 1.
    // The row is taken out of the table directly, and the label must still follow.
    dialog.parameterTable()->removeRow(1);
    EXPECT_EQ(dialog.variablesLabel()->text(), QStringLiteral("可用变量: id, iq, g_motor.theta, Ld"));
    // The new formula becomes the row bound to the editor, so the cases below overwrite this one
    // row in turn.
    dialog.button("添加公式")->click();
    struct Case {
        const char* name;
        const char* formula;
        const char* box; // "W|..." warning or "I|..." information
    };
    // An unknown bare name and an unknown name with parentheses give different messages, as psi_f
    // and tan show. A name of two spaces counts as empty. With id and iq both at 1.0, "iq / id" is
    // 1 / 1 and passes, while "id / 0" fails when it is evaluated.
    const Case cases[] = {
        {"flux", "Ld * id + psi_f", "W|验证|公式错误: 未知的变量或函数: psi_f"},
        {"flux", "", "W|验证|公式不能为空"},
        {"  ", "id", "W|验证|变量名不能为空"},
        {"ratio", "iq / id", "I|验证|公式语法正确"}, // every variable is tried with 1.0
        {"member", "g_motor.theta * 2", "I|验证|公式语法正确"}, // a structure member is one name
        {"div", "id / 0", "W|验证|公式错误: 除数为零"},
        {"t", "tan(id)", "W|验证|公式错误: 未知的函数: tan"},
        {"ref", "${hw.motor.Rs} * id", "W|验证|公式错误: 无法解析参数引用（未配置硬件参数）: ${hw.motor.Rs}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        // Both lists are emptied so that the sum checked below counts the boxes of this case
        // alone.
        prompts.warnings.clear();
        prompts.informations.clear();
        dialog.nameEdit()->setText(c.name);
        dialog.formulaEdit()->setPlainText(c.formula);
        dialog.button("验证")->click();
        // The first character picks the list and c.box + 2 skips the "W|" or "I|" mark. The sum
        // check then rules out a second box of the other kind.
        const QStringList shown = (c.box[0] == 'W' ? prompts.warnings : prompts.informations);
        EXPECT_EQ(shown, QStringList{QString::fromUtf8(c.box + 2)});
        EXPECT_EQ(prompts.warnings.size() + prompts.informations.size(), 1);
    }
    // A parameter psi_f makes the first formula valid.
    dialog.button("添加参数")->click();
    // Column 0 is the name; the value keeps what the dialog gave the new row, since the formula
    // needs nothing but a known name to be valid.
    dialog.parameterTable()->item(1, 0)->setText("psi_f");
    dialog.nameEdit()->setText("flux");
    dialog.formulaEdit()->setPlainText("Ld * id + psi_f");
    prompts.informations.clear();
    dialog.button("验证")->click();
    EXPECT_EQ(prompts.informations, QStringList{"验证|公式语法正确"});

    // Every function the dialog lists is one the engine evaluates.
    EXPECT_EQ(dialog.functionsLabel()->text(),
              QStringLiteral("可用函数: ") + FormulaEngine::supportedFunctions().join(", "));
    // The label was compared with the engine's list; this loop takes the dialog's own list, so
    // both sources are covered.
    for (const QString& function : FormulaConfigDialog::supportedFunctions()) {
        SCOPED_TRACE(function.toStdString());
        prompts.warnings.clear();
        // pi is written bare, the other names with one argument; a listed function that needs more
        // arguments would need a form of its own here.
        dialog.formulaEdit()->setPlainText(function == "pi" ? function : function + "(id)");
        dialog.button("验证")->click();
        EXPECT_TRUE(prompts.warnings.isEmpty()) << prompts.warnings.join(";").toStdString();
    }
}

TEST(FormulaConfigDialog, AcceptsOnlyWhenEveryFormulaIsValid)
{
    PromptLog prompts;
    FormulaConfigDialog dialog;
    dialog.setAvailableVariables({"id"});
    // The middle formula alone is broken. Expecting row 1 shows that the check passes over the
    // valid row 0 and stops at the fault, not at the last row.
    dialog.setFormulas({{"a", "id*2", true}, {"b", "id +", true}, {"c", "id", true}});
    // Without show() the visibility checks would say nothing about whether the dialog stayed open.
    dialog.show();
    dialog.button("确定")->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.formulaTable()->currentRow(), 1);
    EXPECT_EQ(dialog.editedRow(), 1);
    // One warning for one faulty formula; the assertion also guards the first() calls that follow.
    ASSERT_EQ(prompts.warnings.size(), 1);
    // Just the fixed start is compared, as the rest is the engine's own wording.
    EXPECT_TRUE(prompts.warnings.first().startsWith("验证|公式错误: ")) << prompts.warnings.first().toStdString();

    // The refused accept has bound the faulty row to the editor, so the correction goes straight
    // into b without a new selection.
    dialog.formulaEdit()->setPlainText("id + 1");
    dialog.button("应用")->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    EXPECT_EQ(formulaRows(dialog), (QStringList{"a=id*2", "b=id + 1", "c=id"}));
}

TEST(FormulaConfigDialog, ParameterRowButtonsRemoveTheRowsClicked)
{
    FormulaConfigDialog dialog;
    dialog.setParameters({{"x", 1}, {"y", 2}, {"z", 3}});
    clickRowButton(dialog.parameterTable(), 0);
    EXPECT_EQ(parameterRows(dialog), (QStringList{"y=2", "z=3"}));
    // After x is gone, row 1 is z, whose button was made for row 2. A button that kept its first
    // row number would miss the row or take the wrong one.
    clickRowButton(dialog.parameterTable(), 1);
    EXPECT_EQ(parameterRows(dialog), (QStringList{"y=2"}));
    EXPECT_EQ(dialog.variablesLabel()->text(), QStringLiteral("可用变量: y"));
}

TEST(FormulaConfigDialog, ImportsFilesWrittenByPythonsJson)
{
    QTemporaryDir folder;
    // broken.json ends in the middle of an object and missing.json is not written at all, so
    // parsing and opening fail separately. object.json is valid JSON whose top level is not an
    // array.
    const QString script = QStringLiteral(
        "import json, sys\n"
        "folder = sys.argv[1]\n"
        "files = {\n"
        "  'two.json': [{'name': 'Rs', 'value': 0.05}, {'name': 'Ld', 'value': 1.5e-4}],\n"
        "  'object.json': {'name': 'Rs', 'value': 1},\n"
        "  'mixed.json': [{'name': 'a', 'value': 2}, 7, 'text', {'value': 'x'}, {'name': 5, 'value': 3}],\n"
        "}\n"
        "for name, content in files.items():\n"
        "    with open(folder + '/' + name, 'w', encoding='utf-8') as f:\n"
        "        json.dump(content, f, ensure_ascii=False)\n"
        "with open(folder + '/broken.json', 'w') as f:\n"
        "    f.write('[{\"name\": ')\n");
    ASSERT_TRUE(runPython(script, {folder.path()}));

    struct Case {
        const char* file;
        const char* box; // "W|..." or "I|..."
        QStringList rows;
    };
    const QStringList before = {"keep=1"};
    // A failed import leaves "keep=1" alone, a successful one replaces it. In mixed.json all five
    // elements become rows: 7 and 'text' give "=0", a value that is not a number gives 0, and the
    // numeric name 5 gives an empty name while its value 3 is kept.
    const Case cases[] = {
        {"object.json", "W|错误|无效的参数文件格式", before},
        {"broken.json", "W|错误|无效的参数文件格式", before},
        {"missing.json", "W|错误|无法打开文件", before},
        {"two.json", "I|成功|导入 2 个参数", {"Rs=0.05", "Ld=0.00015"}},
        {"mixed.json", "I|成功|导入 5 个参数", {"a=2", "=0", "=0", "=0", "=3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PromptLog prompts;
        FormulaConfigDialog dialog;
        dialog.setParameters({{"keep", 1}});
        // The answer is queued before the click, because the click runs the whole import, file
        // question included, before it returns.
        prompts.fileAnswers << folder.filePath(c.file);
        dialog.button("导入")->click();
        EXPECT_EQ(prompts.fileQuestions, QStringList{"导入参数|JSON文件 (*.json)"});
        EXPECT_EQ(c.box[0] == 'W' ? prompts.warnings : prompts.informations, QStringList{QString::fromUtf8(c.box + 2)});
        EXPECT_EQ(parameterRows(dialog), c.rows);
    }
}

TEST(FormulaConfigDialog, ExportIsReadByPythonAndAFailedWriteIsReported)
{
    QTemporaryDir folder;
    PromptLog prompts;
    FormulaConfigDialog dialog;
    // The row without a name is exported too and must come back as "=2".
    dialog.setParameters({{"Rs", 0.05}, {"", 2}});
    const QString path = folder.filePath("params.json");
    prompts.fileAnswers << path;
    dialog.button("导出")->click();
    EXPECT_EQ(prompts.informations, QStringList{"导出参数|导出成功"});
    QByteArray printed;
    // Python's dict keeps the order of the file, so the assert checks the key order as well. %r
    // shows the number's type: 2 is read as an integer and not as 2.0.
    ASSERT_TRUE(runPython("import json, sys\n"
                          "rows = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                          "print(';'.join('%s=%r' % (r['name'], r['value']) for r in rows))\n"
                          "assert all(list(r.keys()) == ['name', 'value'] for r in rows)\n",
                          {path}, &printed));
    EXPECT_EQ(printed.trimmed(), QByteArray("Rs=0.05;=2"));

    // Cancelled: nothing asked further, nothing written.
    prompts.informations.clear();
    // The single queued answer was used by the first export, so this file question ends as
    // cancelled.
    dialog.button("导出")->click();
    EXPECT_TRUE(prompts.informations.isEmpty() && prompts.warnings.isEmpty());

    // The first path lies in a folder that does not exist, the second is itself a folder; both
    // make the write fail without relying on file permissions.
    for (const QString& unwritable : {folder.filePath("no/such/folder/p.json"), folder.path()}) {
        SCOPED_TRACE(unwritable.toStdString());
        prompts.warnings.clear();
        prompts.fileAnswers << unwritable;
        dialog.button("导出")->click();
        ASSERT_EQ(prompts.warnings.size(), 1);
        EXPECT_TRUE(prompts.warnings.first().startsWith("错误|导出失败: " + unwritable))
            << prompts.warnings.first().toStdString();
        EXPECT_TRUE(prompts.informations.isEmpty());
    }
}

} // namespace
