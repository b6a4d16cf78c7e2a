// The A2L tools' windows offscreen: the generator dialog on the simulator's
// own ELF file (read back by liba2lcore and compared with what pyelftools
// reads from the same file), its messages and paths; the viewer and the
// variable editor on the public A2L files of other tools.
#include "A2LStructureChecker.h"
#include "TextFits.h"
#include "ExplorerTestSupport.h"
#include "TestSupport.h"

#include "a2l/A2LCompuMethodEngine.h"
#include "a2l/A2LManager.h"
#include "a2lcore/a2l_api.h"
#include "a2ldialogs/A2LGeneratorDialog.h"
#include "a2ldialogs/A2LVariableEditor.h"
#include "a2ldialogs/A2LViewer.h"
#include "foundation/UserFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using explorertest::ModalDriver;

namespace {

const QString kEcu = QStringLiteral(A2L_TESTDATA_DIR "/domohuhn_example-ecu.a2l");

// Finds a button by its exact label and returns the first match, or null if there is none. The
// tests click the result directly, so the labels they pass must equal those of the window.
QPushButton* button(QWidget* window, const QString& text)
{
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

QCheckBox* checkBox(QWidget* window, const QString& text)
{
    for (QCheckBox* b : window->findChildren<QCheckBox*>())
        if (b->text() == text) return b;
    return nullptr;
}

// An edit is recognised by its placeholder because that text stays the same while the tests fill
// and clear the field.
QLineEdit* editWithPlaceholder(QWidget* window, const QString& placeholder)
{
    for (QLineEdit* e : window->findChildren<QLineEdit*>())
        if (e->placeholderText() == placeholder) return e;
    return nullptr;
}
QLineEdit* pathEdit(QWidget* window) { return editWithPlaceholder(window, QStringLiteral("选择A2L文件保存路径")); }
QLineEdit* prefixEdit(QWidget* window) { return editWithPlaceholder(window, QStringLiteral("如: g_ (可选)")); }

// Builds the answer to a file dialog. The returned function runs later, when the driver meets the
// dialog, so it holds its own copy of the path.
ModalDriver::Answer pickSavePath(const QString& path)
{
    return [path](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        // The assertion leaves the function at once on a mismatch, so a window of another kind is
        // not used through a null pointer.
        ASSERT_NE(dialog, nullptr) << "expected the file dialog";
        dialog->setOption(QFileDialog::DontConfirmOverwrite); // the user has said yes
        dialog->selectFile(path);
        // QFileDialog declares accept() as protected while QDialog has it public. The cast makes
        // the call compile, and as the method is virtual, the file dialog's own version still
        // runs.
        static_cast<QDialog*>(dialog)->accept();
    };
}

// What pyelftools reads from the ELF file: per path text its address, size
// and kind (float, signed, unsigned).
struct Leaf {
    quint32 address = 0;
    quint32 size = 0;
    QString kind;
};

// Runs the script on the ELF file and turns its output into a map. Each line holds path, address,
// size and kind, separated by tabs; a path that came twice would keep its last entry.
QMap<QString, Leaf> leavesByPyelftools(const QString& elf)
{
    QFile script(QStringLiteral(A2L_TOOLS_TEST_DIR "/elf_leaves.py"));
    // EXPECT is used because ASSERT can only stand in a function that returns void. After a
    // failure the map comes back empty, and the caller's check of its size ends the test.
    EXPECT_TRUE(script.open(QIODevice::ReadOnly));
    QString error;
    const QString out = explorertest::runPython(QString::fromUtf8(script.readAll()), {elf}, &error);
    EXPECT_FALSE(out.isEmpty()) << error.toStdString();
    QMap<QString, Leaf> leaves;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split('\t');
        // Shorter lines are skipped. toUInt() reads decimal digits here, so the script has to
        // print address and size in decimal; hexadecimal text would become 0.
        if (f.size() >= 4) leaves.insert(f[0], {f[1].toUInt(), f[2].toUInt(), f[3]});
    }
    return leaves;
}

// The ASAP2 data type of a variable of that kind and size, and its range.
QString dataTypeOf(const Leaf& leaf)
{
    if (leaf.kind == "float") return leaf.size == 8 ? "FLOAT64_IEEE" : "FLOAT32_IEEE";
    // For integers of up to four bytes the name is a sign letter and a width: signed with size 2
    // gives S + WORD = SWORD, unsigned with size 1 gives UBYTE. Eight bytes have names of their
    // own and are handled before the lookup.
    const QMap<quint32, QString> widths{{1, "BYTE"}, {2, "WORD"}, {4, "LONG"}};
    if (leaf.size == 8) return leaf.kind == "signed" ? "A_INT64" : "A_UINT64";
    return (leaf.kind == "signed" ? "S" : "U") + widths.value(leaf.size);
}

// Returns the lowest and highest value as decimal text, formatted from integers so that 64-bit
// limits keep every digit. It is meant for integer kinds; whatever is not "unsigned" is treated as
// signed.
QPair<QString, QString> rangeOf(const Leaf& leaf)
{
    // An unsigned byte has 8 bits and gives (1 << 8) - 1 = 255. The 64-bit case is kept apart
    // because shifting a 64-bit value by 64 is undefined.
    const int bits = int(leaf.size) * 8;
    if (leaf.kind == "unsigned")
        return {"0", bits == 64 ? QString::number(std::numeric_limits<quint64>::max())
                                : QString::number((quint64(1) << bits) - 1)};
    if (bits == 64)
        return {QString::number(std::numeric_limits<qint64>::min()), QString::number(std::numeric_limits<qint64>::max())};
    // With size 2 the shift is 15, which gives -32768 and 32767. For 64 bits the same shift would
    // leave the range of qint64, hence the branch above.
    return {QString::number(-(qint64(1) << (bits - 1))), QString::number((qint64(1) << (bits - 1)) - 1)};
}

// The positional parameters of every block of one kind, by its long
// identifier (the variable's path text), read with the grammar checker's tokenizer.
QList<QStringList> blocks(const QString& text, const QString& keyword, int count)
{
    QList<a2lcheck::Token> tokens;
    QString error;
    EXPECT_TRUE(a2lcheck::tokenize(text, tokens, error)) << error.toStdString();
    QList<QStringList> out;
    // A block takes the begin token at i, its keyword at i + 1 and its parameters from i + 2 to i
    // + 1 + count. The condition keeps the last of these inside the list. The count must not be
    // larger than the number of parameters the block really has, as the copy does not look for the
    // block's end.
    for (int i = 0; i + 1 + count < tokens.size(); ++i) {
        if (tokens[i].kind != a2lcheck::Token::Begin || tokens[i + 1].text != keyword) continue;
        QStringList params;
        for (int k = 0; k < count; ++k) params << tokens[i + 2 + k].text;
        out << params;
    }
    return out;
}

// Entry 1 of a MEASUREMENT or CHARACTERISTIC is the long identifier, which the generator fills
// with the variable's path. Reading it with value() gives an empty key for an entry that is too
// short, instead of reading past its end.
QMap<QString, QStringList> byLongName(const QList<QStringList>& entries)
{
    QMap<QString, QStringList> out;
    for (const QStringList& e : entries) out.insert(e.value(1), e);
    return out;
}

// Gives each test an empty folder of its own and a driver that answers modal windows. A test
// queues its answers before the action that opens the window, since that action does not return
// until the window is closed. Afterwards the driver's shown list is compared with the expected
// "title|text" entries.
class A2LWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        driver = std::make_unique<ModalDriver>();
    }
    void TearDown() override
    {
        // The viewer tests load into the shared registry. Emptying it lets the next test add a
        // file of the same name, which would otherwise be refused.
        A2LManager::instance()->clear();
        // These two checks cover both directions: no window appeared without a prepared answer,
        // and no prepared answer was left over. A test that expects no message therefore needs no
        // check of its own.
        EXPECT_TRUE(driver->unexpected.isEmpty()) << driver->unexpected.join("; ").toStdString();
        EXPECT_TRUE(driver->idle()) << "answers left unused";
        driver.reset();
    }

    QTemporaryDir dir;
    std::unique_ptr<ModalDriver> driver;
};

// ---- the generator dialog ------------------------------------------------------------------

TEST_F(A2LWindowsTest, GeneratorDialogDescribesTheSimulatorsElfAsItsDebugInformationSays)
{
    const QString elf = explorertest::simulatorElf();
    const QMap<QString, Leaf> leaves = leavesByPyelftools(elf);
    // With an empty map the loops below would pass without checking anything, so a minimum size is
    // demanded first.
    ASSERT_GT(leaves.size(), 100);

    std::unique_ptr<A2LGeneratorDialog> dialog(A2LGeneratorDialog::createFromElfFile(elf));
    dialog->show();
    QTableWidget* table = dialog->variableTable();
    ASSERT_EQ(table->rowCount(), leaves.size());
    QStringList listed;
    for (int row = 0; row < table->rowCount(); ++row) listed << table->item(row, 1)->text();
    // The row count equals the number of leaves, no path is listed twice and each one is a known
    // leaf. Together these three facts mean that table and map hold exactly the same paths.
    EXPECT_EQ(QSet<QString>(listed.begin(), listed.end()).size(), listed.size()) << "a path listed twice";
    for (const QString& name : listed) EXPECT_TRUE(leaves.contains(name)) << name.toStdString();

    // Clearing the choice first shows that the second button really selects all rows, whatever the
    // dialog had chosen at the start.
    button(dialog.get(), "反选")->click(); // none chosen
    button(dialog.get(), "全选")->click();
    // With this box set each variable is written twice, as MEASUREMENT and as CHARACTERISTIC, so
    // both counts below equal the number of leaves.
    checkBox(dialog.get(), "生成 CHARACTERISTIC (标定参数)")->setChecked(true);
    const QString path = dir.filePath("targetsim.a2l");
    pathEdit(dialog.get())->setText(path);
    // The answer has to be queued before the click, because the click stays inside the message box
    // until someone closes it.
    driver->answerBox(QMessageBox::Ok);
    button(dialog.get(), "生成A2L")->click();
    EXPECT_EQ(driver->shown.value(0), QStringLiteral("生成成功|A2L文件已成功生成:\n%1").arg(path));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->findChild<QProgressBar*>()->value(), 100);

    const QString text = a2lcheck::readText(path);
    EXPECT_EQ(a2lcheck::checkStructure(text), QString());
    // The library takes no handle: it keeps the parsed file itself, and the calls below ask for
    // module 0 of it until a2l_cleanup().
    ASSERT_EQ(a2l_parse_file(QFile::encodeName(path).constData()), 0);
    ASSERT_EQ(a2l_get_measurement_count(0), leaves.size());
    ASSERT_EQ(a2l_get_characteristic_count(0), leaves.size());
    QSet<QString> described;
    QMap<QString, QString> measurementNames; // by variable path
    QStringList entryNames;                 // every MEASUREMENT and CHARACTERISTIC name
    // The two lists need not be in the same order. Each entry is looked up by its own long name,
    // so index j may stand for different variables in them.
    for (int j = 0; j < leaves.size(); ++j) {
        char name[256] = {}, longName[512] = {}, dataType[64] = {}, unit[64] = {};
        uint32_t address = 0;
        ASSERT_EQ(a2l_get_measurement_info(0, j, name, sizeof name, longName, sizeof longName, &address, dataType,
                                           unit, sizeof unit), 0);
        // This path is the variable's path text and hides the file path of the same name inside
        // the loop.
        const QString path = QString::fromUtf8(longName);
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(leaves.contains(path));
        described << path;
        EXPECT_EQ(address, leaves[path].address);
        EXPECT_EQ(QString::fromLatin1(dataType), dataTypeOf(leaves[path]));
        char cName[256] = {}, cLong[512] = {}, cType[64] = {}, cUnit[64] = {};
        uint32_t cAddress = 0;
        ASSERT_EQ(a2l_get_characteristic_info(0, j, cName, sizeof cName, cLong, sizeof cLong, &cAddress, cType, cUnit,
                                              sizeof cUnit), 0);
        EXPECT_EQ(cAddress, leaves[QString::fromUtf8(cLong)].address);
        measurementNames.insert(path, QString::fromLatin1(name));
        entryNames << QString::fromLatin1(name) << QString::fromLatin1(cName);
    }
    a2l_cleanup();
    // Every described path is a known leaf, and there are as many different ones as leaves, so
    // none is missing and none is described twice.
    EXPECT_EQ(described.size(), leaves.size());
    // ASAP2 names are unique in a module: a variable written as both kinds
    // has a characteristic named apart from its measurement.
    EXPECT_EQ(QSet<QString>(entryNames.begin(), entryNames.end()).size(), entryNames.size());
    // The measurement keeps the plain name, and the characteristic of the same variable gets the
    // suffix _CAL.
    EXPECT_EQ(measurementNames.value("g_testU32"), "g_testU32");
    EXPECT_TRUE(text.contains("/begin CHARACTERISTIC g_testU32_CAL \"g_testU32\""));

    // Conversion, limits and record layout as written, positional parameter by parameter.
    const auto measurements = byLongName(blocks(text, "MEASUREMENT", 8));
    // The counts reach to the upper limit. A MEASUREMENT has its conversion at 3 and its limits at
    // 6 and 7. A CHARACTERISTIC has its type at 2, address at 3, record layout at 4, conversion at
    // 6 and limits at 7 and 8.
    const auto characteristics = byLongName(blocks(text, "CHARACTERISTIC", 9));
    // The four entries are the layout's name, the keyword FNC_VALUES, the position and the data
    // type.
    const auto layouts = blocks(text, "RECORD_LAYOUT", 4);
    for (auto it = leaves.cbegin(); it != leaves.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const QStringList m = measurements.value(it.key());
        const QStringList c = characteristics.value(it.key());
        ASSERT_EQ(m.size(), 8);
        ASSERT_EQ(c.size(), 9);
        EXPECT_EQ(m[3], "CM_IDENTICAL");
        EXPECT_EQ(c[6], "CM_IDENTICAL");
        // rangeOf() knows integers only, so the limits of floating point variables are not
        // compared here.
        if (it->kind != "float") {
            const auto range = rangeOf(*it);
            EXPECT_EQ(QStringList({m[6], m[7]}), QStringList({range.first, range.second}));
            EXPECT_EQ(QStringList({c[7], c[8]}), QStringList({range.first, range.second}));
        }
        EXPECT_EQ(c[2], "VALUE");
        // The record layout named holds one value of the variable's type.
        bool found = false;
        // The characteristic names its layout, and the layout must hold values of the type
        // expected for that leaf. An unknown layout name leaves found at false.
        for (const QStringList& layout : layouts)
            if (layout[0] == c[4]) found = layout[1] == "FNC_VALUES" && layout[3] == dataTypeOf(*it);
        EXPECT_TRUE(found) << c[4].toStdString();
    }
    EXPECT_TRUE(text.contains("/begin COMPU_METHOD CM_IDENTICAL"));
}

TEST_F(A2LWindowsTest, GeneratorDialogWithoutVariablesAndItsPaths)
{
    // The braces are needed: with round brackets around QString() the line would declare a
    // function instead of a dialog.
    A2LGeneratorDialog dialog{QString()};
    dialog.show();
    QLabel* statistics = nullptr;
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("共 "))) statistics = label;
    ASSERT_NE(statistics, nullptr);
    EXPECT_EQ(statistics->text(), QStringLiteral("共 0 个变量, 已选择 0 个"));
    // Its fields are whole, at a size that fits a 1366 × 768 screen.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The layout requests still waiting were delivered just before, so the sizes measured here are
    // the settled ones.
    EXPECT_EQ(testsupport::squeezedWidgets(&dialog), QStringList());
    EXPECT_EQ(testsupport::cutTexts(&dialog), QStringList());
    // On a screen 768 pixels high this leaves 68 for the window's frame and the desktop's bars.
    EXPECT_LE(dialog.minimumHeight(), 700);
    // The proposed file never lies in the folder the program was started
    // from: the home folder, or the folder its caller gives.
    EXPECT_EQ(pathEdit(&dialog)->text(), QDir::home().absoluteFilePath("generated.a2l"));
    dialog.setSaveFolder(QStringLiteral("/tmp/P1"));
    EXPECT_EQ(pathEdit(&dialog)->text(), QStringLiteral("/tmp/P1/generated.a2l"));

    driver->answerBox(QMessageBox::Ok);
    button(&dialog, "预览")->click();
    driver->answerBox(QMessageBox::Ok);
    button(&dialog, "生成A2L")->click();
    // The path is now empty and still no variable is chosen, yet the third message speaks of the
    // path. The path is therefore checked before the selection.
    pathEdit(&dialog)->clear();
    driver->answerBox(QMessageBox::Ok);
    button(&dialog, "生成A2L")->click();
    EXPECT_EQ(driver->shown, QStringList({"预览失败|无法生成A2L内容", "未选择变量|请至少选择一个变量",
                                          "保存路径为空|请选择A2L文件保存路径"}));

    // The extension is added unless the name has it in any letter case.
    driver->expect(pickSavePath(dir.filePath("report.A2L")));
    button(&dialog, "浏览...")->click();
    EXPECT_EQ(pathEdit(&dialog)->text(), dir.filePath("report.A2L"));
    // A name without an extension gets .a2l, while report.A2L above was kept as typed.
    driver->expect(pickSavePath(dir.filePath("report")));
    button(&dialog, "浏览...")->click();
    EXPECT_EQ(pathEdit(&dialog)->text(), dir.filePath("report.a2l"));
}

TEST_F(A2LWindowsTest, GeneratorDialogReportsFailuresAndKeepsTheOldFile)
{
    std::unique_ptr<A2LGeneratorDialog> dialog(A2LGeneratorDialog::createFromElfFile(explorertest::simulatorElf()));
    dialog->show();
    ASSERT_GT(dialog->variableTable()->rowCount(), 3);
    // A prefix nothing matches: preview and generation both fail.
    prefixEdit(dialog.get())->setText(QStringLiteral("zz_"));
    driver->answerBox(QMessageBox::Ok);
    button(dialog.get(), "预览")->click();
    driver->answerBox(QMessageBox::Ok);
    button(dialog.get(), "生成A2L")->click();
    EXPECT_EQ(driver->shown, QStringList({"预览失败|无法生成A2L内容", "生成失败|生成A2L内容失败"}));
    // A failed generation puts the bar back to 0 and leaves the dialog open, so the user can
    // correct the prefix and try again.
    EXPECT_EQ(dialog->findChild<QProgressBar*>()->value(), 0);
    EXPECT_TRUE(dialog->isVisible());

    // The user's file there is replaced only after a yes to the question
    // naming it; a disk that fills up, a folder nobody may write into: the
    // old file stays, and the failure is shown at once with its reason.
    prefixEdit(dialog.get())->clear();
    // Despite its name the folder can still be written to here; it is locked only for the last
    // step of the test.
    const QString folder = dir.filePath("locked");
    QDir().mkpath(folder);
    const QString path = folder + "/out.a2l";
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous");
    old.close();
    pathEdit(dialog.get())->setText(path);
    const QString question = QStringLiteral("文件已存在|文件已存在：\n%1\n\n是否替换它？").arg(path);
    // Both values go to one arg() call, which replaces them in a single pass. A percent sign in
    // the path or in the reason is thus not taken for another place marker.
    const auto failure = [&](userfile::Problem problem) {
        return QStringLiteral("生成失败|写入A2L文件失败: %1（%2）").arg(userfile::problemText(problem), path);
    };
    driver->shown.clear();
    // After a No there is no second box: the question is the only entry, the old content stays and
    // the dialog remains open.
    driver->answerBox(QMessageBox::No);
    button(dialog.get(), "生成A2L")->click();
    EXPECT_EQ(driver->shown, QStringList{question});
    EXPECT_EQ(a2lcheck::readText(path), QStringLiteral("previous"));
    EXPECT_TRUE(dialog->isVisible());

    driver->shown.clear();
    // The answers are used in the order they are queued: Yes for the question about replacing,
    // then Ok for the failure message.
    driver->answerBox(QMessageBox::Yes);
    driver->answerBox(QMessageBox::Ok);
    // Only this click runs under the size limit, so writing the files of the other steps is not
    // affected.
    testsupport::withFileSizeLimit(64, [&] { button(dialog.get(), "生成A2L")->click(); });
    EXPECT_EQ(driver->shown, QStringList({question, failure(userfile::Problem::TooLarge)}));
    EXPECT_EQ(a2lcheck::readText(path), QStringLiteral("previous"));
    // Hidden files are listed as well, so a temporary file with a leading dot would also be
    // noticed.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"out.a2l"}) << "nothing left behind";
    // The rows still stand for the ELF file's variables after the failure.
    EXPECT_EQ(dialog->getSelectedVariables().size(), dialog->variableTable()->rowCount());

    // Permissions do not stop every account, root for example, so the lock is tried out first. The
    // answers are queued after this check; queued earlier, they would be left unused on a skip and
    // make TearDown fail.
    explorertest::ReadOnlyFolder locked(folder);
    if (!locked.ok()) GTEST_SKIP() << "this machine lets the test write into a read-only folder";
    driver->shown.clear();
    driver->answerBox(QMessageBox::Yes);
    driver->answerBox(QMessageBox::Ok);
    button(dialog.get(), "生成A2L")->click();
    EXPECT_EQ(driver->shown, QStringList({question, failure(userfile::Problem::NoPermission)}));
    EXPECT_EQ(a2lcheck::readText(path), QStringLiteral("previous"));
}

TEST_F(A2LWindowsTest, GeneratorProgressForThreeVariables)
{
    A2LGeneratorDialog dialog(QStringLiteral("P"));
    A2LGenerator* generator = dialog.generator();
    QProgressBar* bar = dialog.findChild<QProgressBar*>();
    QList<int> values;
    // Qt runs directly connected slots in the order of their connection. This one is connected
    // after the dialog was built, so it reads the bar once the slots connected earlier have run.
    QObject::connect(generator, &A2LGenerator::generationProgress, &dialog, [&] { values << bar->value(); });
    generator->addElfVariables({{"a", "int", 1, 4}, {"b", "int", 2, 4}, {"c", "int", 3, 4}});
    generator->generateA2LContent();
    // After one, two and three of three variables the whole-number percentages are 100 / 3 = 33,
    // 200 / 3 = 66 and 100.
    EXPECT_EQ(values, QList<int>({33, 66, 100}));
}

// ---- the viewer ----------------------------------------------------------------------------

TEST_F(A2LWindowsTest, ViewerShowsSearchesAndExportsALoadedFile)
{
    A2LManager* registry = A2LManager::instance();
    ASSERT_TRUE(registry->addA2LFile(kEcu));
    const QString key = QStringLiteral("domohuhn_example-ecu.a2l");
    ASSERT_TRUE(registry->loadA2LFile(key));
    const QList<TA2LVariable> all = registry->getAllVariables(key);
    // The test uses the second and the last variable by position, which needs a list that is long
    // enough.
    ASSERT_GE(all.size(), 3);

    // One viewer gets the full path and the other the registry's key, and both must end with the
    // same title and rows. The registry's own load accepts only the key.
    A2LViewer byPath;
    ASSERT_TRUE(byPath.loadA2LFile(kEcu));
    A2LViewer viewer;
    viewer.show();
    ASSERT_TRUE(viewer.loadA2LFile(key));
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("A2L查看器 - %1").arg(key));
    EXPECT_EQ(byPath.windowTitle(), viewer.windowTitle());
    EXPECT_EQ(viewer.tableView()->rowCount(), all.size());
    EXPECT_EQ(byPath.tableView()->rowCount(), all.size());
    EXPECT_TRUE(viewer.codeView()->toPlainText().isEmpty()); // read when its tab is shown
    // The tabs are addressed by position: 1 is the table and 2 the text of the file. Adding or
    // moving a tab changes these numbers throughout the tests.
    viewer.tabs()->setCurrentIndex(2);
    EXPECT_TRUE(viewer.codeView()->toPlainText().contains("/begin MODULE"));
    viewer.tabs()->setCurrentIndex(0);
    const QString loadedStatus = viewer.statusLabel()->text();
    EXPECT_TRUE(loadedStatus.startsWith(QStringLiteral("已加载: ")));
    EXPECT_EQ(viewer.tableView()->item(0, 3)->text(), QStringLiteral("0x%1").arg(all[0].address, 8, 16, QLatin1Char('0')));

    // A search by part of a name, in another letter case.
    const QString part = all.last().name.mid(1, 3).toUpper();
    // Counts what the filter should let through, independently of the viewer: a variable matches
    // by its name or by its long name, and each match adds 1.
    int expected = 0;
    for (const TA2LVariable& v : all)
        expected += v.name.contains(part, Qt::CaseInsensitive) || v.longName.contains(part, Qt::CaseInsensitive);
    viewer.searchEdit()->setText(part);
    EXPECT_EQ(viewer.tableView()->rowCount(), expected);
    // The status line shows the number of rows left and the number of all variables.
    EXPECT_EQ(viewer.statusLabel()->text(), QStringLiteral("过滤: %1/%2个变量").arg(expected).arg(all.size()));
    viewer.searchEdit()->setText(QStringLiteral("no-such-variable"));
    EXPECT_EQ(viewer.tableView()->rowCount(), 0);
    viewer.searchEdit()->clear();
    EXPECT_EQ(viewer.tableView()->rowCount(), all.size());

    // The selected variable of the table.
    viewer.tabs()->setCurrentIndex(1);
    // The search was cleared before, so row 1 stands for all[1] again.
    viewer.tableView()->setCurrentCell(1, 0);
    EXPECT_EQ(viewer.getSelectedVariable().name, all[1].name);
    viewer.tabs()->setCurrentIndex(2);
    // The answer depends on the tab in front: the table still has its current cell, but while the
    // text tab is shown an empty variable comes back.
    EXPECT_TRUE(viewer.getSelectedVariable().name.isEmpty());

    // Exported through its button, read back by python's csv module.
    const QString csvPath = dir.filePath("vars.csv");
    // Two windows follow one another, the file dialog and then the success message, so the answers
    // are queued in that order. Only the message box appears in the shown list, which is why it is
    // entry 0.
    driver->expect(pickSavePath(csvPath));
    driver->answerBox(QMessageBox::Ok);
    QPushButton* exportButton = button(&viewer, "导出");
    exportButton->click();
    EXPECT_EQ(driver->shown.value(0), QStringLiteral("导出成功|已导出 %1 个变量到\n%2").arg(all.size()).arg(csvPath));
    QString error;
    const QString rows = explorertest::runPython(
        "import csv,json,sys\nwith open(sys.argv[1], newline='', encoding='utf-8') as f: print(json.dumps(list(csv.reader(f))))",
        {csvPath}, &error);
    ASSERT_FALSE(rows.isEmpty()) << error.toStdString();
    const QJsonArray records = QJsonDocument::fromJson(rows.toUtf8()).array();
    // One record more than there are variables, because the first one is the header; variable i is
    // therefore record i + 1.
    ASSERT_EQ(records.size(), all.size() + 1);
    EXPECT_EQ(records[0].toArray().at(0).toString(), QStringLiteral("变量名"));
    for (int i = 0; i < all.size(); ++i) {
        const QJsonArray r = records[i + 1].toArray();
        ASSERT_EQ(r.size(), 9);
        EXPECT_EQ(r[0].toString(), all[i].name);
        EXPECT_EQ(r[1].toString(), all[i].longName);
        EXPECT_EQ(r[2].toString(), all[i].moduleName);
        EXPECT_EQ(r[3].toString(), QStringLiteral("0x%1").arg(all[i].address, 8, 16, QLatin1Char('0')));
        EXPECT_EQ(r[4].toString(), all[i].dataType);
        // The limits must come back as exactly the same float, so the export has to write enough
        // digits for that.
        EXPECT_EQ(r[7].toString().toFloat(), all[i].lowerLimit);
        EXPECT_EQ(r[8].toString().toFloat(), all[i].upperLimit);
    }
}

// The tree and the table show the same variables: those the search text and
// the type box let through (the tree once ignored the search, and the type
// box chose nothing, CHARACTERISTIC listing the measurements); each module
// row counts what it shows.
TEST_F(A2LWindowsTest, ViewerTreeAndTableFollowTheSearchAndTheTypeBox)
{
    A2LManager* registry = A2LManager::instance();
    ASSERT_TRUE(registry->addA2LFile(QStringLiteral(A2L_TESTDATA_DIR "/xcplite_a2l_test_expected.a2l")));
    const QString key = QStringLiteral("xcplite_a2l_test_expected.a2l");
    ASSERT_TRUE(registry->loadA2LFile(key));
    QStringList measurements, characteristics;
    for (const TA2LModule& module : registry->getModules(key)) {
        for (const TA2LVariable& v : module.measurements) measurements << v.name;
        for (const TA2LVariable& v : module.characteristics) characteristics << v.name;
    }
    // The registry holds a file's measurements (its characteristics are
    // not read): under CHARACTERISTIC nothing of them may be listed.
    ASSERT_EQ(measurements.size(), 20);
    A2LViewer viewer;
    viewer.show();
    ASSERT_TRUE(viewer.loadA2LFile(key));
    // The box is found by its class alone, so it has to stay the first combo box in the viewer.
    auto* typeBox = viewer.findChild<QComboBox*>();
    ASSERT_NE(typeBox, nullptr);
    // Collects the names under all module rows and also adds up the counts those rows display, so
    // each use of the function checks the two against each other.
    const auto treeNames = [&] {
        QStringList names;
        int counted = 0;
        for (int m = 0; m < viewer.treeView()->topLevelItemCount(); ++m) {
            QTreeWidgetItem* module = viewer.treeView()->topLevelItem(m);
            for (int v = 0; v < module->childCount(); ++v) names << module->child(v)->text(0);
            // The number stands in front of the counting word 个; section() cuts it off there, and
            // toInt() reads the rest.
            counted += module->text(1).section(QStringLiteral("个"), 0, 0).toInt();
        }
        EXPECT_EQ(counted, names.size()) << "the module rows count what they show";
        return names;
    };
    const auto tableNames = [&] {
        QStringList names;
        for (int row = 0; row < viewer.tableView()->rowCount(); ++row) names << viewer.tableView()->item(row, 0)->text();
        return names;
    };
    const QString part = QStringLiteral("LOCAL_");
    // Applies the search rule to plain names, to build the expected lists without asking the
    // viewer.
    const auto matching = [&](const QStringList& names) {
        QStringList kept;
        for (const QString& n : names)
            if (n.contains(part, Qt::CaseInsensitive)) kept << n;
        return kept;
    };
    const struct Case {
        const char* what;
        int typeIndex; // 全部, MEASUREMENT, CHARACTERISTIC
        QString search;
        QStringList expected;
    } cases[] = {
        {"all", 0, QString(), measurements + characteristics},
        {"measurements", 1, QString(), measurements},
        {"characteristics", 2, QString(), characteristics},
        {"searched", 0, part, matching(measurements) + matching(characteristics)},
        {"searched characteristics", 2, part, matching(characteristics)},
        {"searched measurements", 1, part, matching(measurements)},
    };
    // One viewer serves all cases, so each starts from the filter of the one before. Box and
    // search text are both set before anything is read, as a leftover of either would change the
    // result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        typeBox->setCurrentIndex(c.typeIndex);
        viewer.searchEdit()->setText(c.search);
        // The names are compared sorted, since the test asks which variables are shown and not in
        // which order.
        QStringList tree = treeNames(), table = tableNames(), expected = c.expected;
        tree.sort();
        table.sort();
        expected.sort();
        EXPECT_EQ(tree, expected);
        EXPECT_EQ(table, expected);
        // The filter text is expected only when something restricts the list; with neither type
        // nor search the status is the one of a loaded file, as checked at the end.
        if (c.typeIndex != 0 || !c.search.isEmpty())
            EXPECT_EQ(viewer.statusLabel()->text(), QStringLiteral("过滤: %1/%2个变量")
                                                        .arg(expected.size())
                                                        .arg(measurements.size() + characteristics.size()));
    }
    typeBox->setCurrentIndex(0);
    viewer.searchEdit()->clear();
    EXPECT_TRUE(viewer.statusLabel()->text().startsWith(QStringLiteral("已加载: ")));
}

TEST_F(A2LWindowsTest, ViewerCsvQuotesFieldsAndFailsWithoutLosingTheOldFile)
{
    // A long name with a comma, a quote and Chinese text keeps its column.
    const QString a2l = dir.filePath("quoted.a2l");
    QFile file(a2l);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The backslashes are escaped twice, for C++ and for A2L. The file holds \"speed\", which the
    // parser reads as the word in plain quotes.
    file.write(QStringLiteral("ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n/begin MODULE M \"\"\n"
                              "/begin MEASUREMENT speed \"电机, \\\"speed\\\"\" UWORD CM 0 0 0 100 ECU_ADDRESS 0x1000 /end MEASUREMENT\n"
                              "/end MODULE\n/end PROJECT\n").toUtf8());
    file.close();
    ASSERT_TRUE(A2LManager::instance()->addA2LFile(a2l));
    ASSERT_TRUE(A2LManager::instance()->loadA2LFile("quoted.a2l"));
    A2LViewer viewer;
    ASSERT_TRUE(viewer.loadA2LFile(a2l));
    const QString csvPath = dir.filePath("quoted.csv");
    QString error;
    // Called directly, the export opens neither a file dialog nor a message box, so no answer is
    // queued for it.
    ASSERT_TRUE(viewer.exportCsv(csvPath, userfile::Leave::newFile()).ok());
    const QString rows = explorertest::runPython(
        "import csv,sys\nwith open(sys.argv[1], newline='', encoding='utf-8') as f: r = list(csv.reader(f))\n"
        "print(len(r), len(r[1]), r[1][1], r[1][3], sep='|')",
        {csvPath}, &error);
    // Two records, nine columns, then the long name and the address. Without quoting, the comma in
    // the long name would split it and give ten columns.
    EXPECT_EQ(rows.trimmed(), QStringLiteral("2|9|电机, \"speed\"|0x00001000")) << error.toStdString();

    // A disk that fills up, then a folder nobody may write: the old file
    // stays and the box says why at once.
    const QString folder = dir.filePath("locked");
    QDir().mkpath(folder);
    const QString target = folder + "/vars.csv";
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous");
    old.close();
    const auto failureBox = [&](userfile::Problem problem) {
        return QStringLiteral("导出失败|变量列表未保存：%1\n%2").arg(userfile::problemText(problem), target);
    };
    driver->expect(pickSavePath(target));
    driver->answerBox(QMessageBox::Ok);
    // The header line alone is longer than 16 bytes, so the export cannot be completed even with
    // its single variable.
    testsupport::withFileSizeLimit(16, [&] { viewer.onExportClicked(); });
    EXPECT_EQ(driver->shown.value(0), failureBox(userfile::Problem::TooLarge));
    EXPECT_EQ(a2lcheck::readText(target), QStringLiteral("previous"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"vars.csv"}) << "nothing left behind";

    explorertest::ReadOnlyFolder locked(folder);
    // Answers for the last step are queued after this check, so a skip leaves none of them behind
    // for TearDown to complain about.
    if (!locked.ok()) GTEST_SKIP() << "this machine lets the test write into a read-only folder";
    driver->expect(pickSavePath(target));
    driver->answerBox(QMessageBox::Ok);
    viewer.onExportClicked();
    // The shown list was not cleared in between, so the second failure is entry 1.
    EXPECT_EQ(driver->shown.value(1), failureBox(userfile::Problem::NoPermission));
    EXPECT_EQ(a2lcheck::readText(target), QStringLiteral("previous"));
}

TEST_F(A2LWindowsTest, ViewerWithoutAFile)
{
    A2LViewer viewer;
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("A2L查看器"));
    EXPECT_EQ(viewer.statusLabel()->text(), QStringLiteral("就绪"));
    // Without a file a refresh changes nothing, and the status stays as it was.
    viewer.onRefreshClicked();
    EXPECT_EQ(viewer.statusLabel()->text(), QStringLiteral("就绪"));
    // An unknown name returns false and puts a warning in the status line, while the title remains
    // that of an empty viewer.
    EXPECT_FALSE(viewer.loadA2LFile(QStringLiteral("unknown.a2l")));
    EXPECT_EQ(viewer.statusLabel()->text(), QStringLiteral("警告: 未找到MODULE信息"));
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("A2L查看器"));
    QString error;
    const QString path = dir.filePath("empty.csv");
    // An export without variables still succeeds and writes the header line alone, ended by a
    // newline.
    ASSERT_TRUE(viewer.exportCsv(path, userfile::Leave::newFile()).ok());
    EXPECT_EQ(a2lcheck::readText(path), QStringLiteral("变量名,物理名称,模块,地址,类型,单位,转换方法,量程下限,量程上限\n"));
}

// ---- the variable editor -------------------------------------------------------------------

TEST_F(A2LWindowsTest, VariableEditorFormulaTestAndSave)
{
    TA2LVariable v;
    v.name = QStringLiteral("g_speed");
    v.longName = QStringLiteral("Motor speed");
    v.address = 0x1000;
    v.dataType = QStringLiteral("UWORD");
    v.unit = QStringLiteral("rpm");
    v.lowerLimit = 0;
    v.upperLimit = 6000;
    A2LCompuMethodEngine* engine = A2LCompuMethodEngine::instance();
    // The save below registers a method in the shared engine. Starting from an empty one shows
    // that the method comes from this editor.
    engine->clear();

    A2LVariableEditor editor;
    editor.loadVariable(v);
    editor.show();
    auto* kind = editor.findChild<QComboBox*>();
    QLabel* formula = nullptr;
    QLabel* result = nullptr;
    // The two labels are recognised by their first texts, the identity formula and the result for
    // the test input 1000. This has to happen before the method is changed, because both texts
    // change with it.
    for (QLabel* label : editor.findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("phys = raw")) formula = label;
        if (label->text() == QStringLiteral("1000.00")) result = label;
    }
    ASSERT_NE(formula, nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(kind->currentIndex(), -1); // a freshly parsed variable has no method
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("A2L变量编辑器 - g_speed"));

    // LINEAR with a = 2, b = 1.
    kind->setCurrentIndex(1);
    // Lower and upper limit, a, b, test input.
    const QList<QDoubleSpinBox*> boxes = editor.findChildren<QDoubleSpinBox*>();
    // The boxes are taken by position. Another spin box in the editor would shift these positions,
    // and the size check then stops the test before a wrong box is used.
    ASSERT_EQ(boxes.size(), 5);
    QDoubleSpinBox* a = boxes[2];
    QDoubleSpinBox* b = boxes[3];
    EXPECT_TRUE(a->isVisible());
    EXPECT_EQ(a->value(), 1.0);
    a->setValue(2);
    b->setValue(1);
    EXPECT_EQ(formula->text(), QStringLiteral("phys = 2 * raw + 1"));
    // The test input is still 1000, so the result is 2 * 1000 + 1 = 2001.
    EXPECT_EQ(result->text(), QStringLiteral("2001.00"));
    // This kind of method leaves the input as it is. Going back to LINEAR must bring a and b back
    // too, as the saved method is checked with them further down.
    kind->setCurrentIndex(2);
    EXPECT_EQ(result->text(), QStringLiteral("1000.00"));
    kind->setCurrentIndex(1);

    // The checks, in order; then the save registers cm_g_speed.
    QLineEdit* unit = nullptr;
    for (QLineEdit* e : editor.findChildren<QLineEdit*>())
        if (e->text() == QStringLiteral("rpm")) unit = e;
    ASSERT_NE(unit, nullptr);
    unit->clear();
    driver->answerBox(QMessageBox::Ok);
    button(&editor, "保存")->click();
    EXPECT_EQ(driver->shown.value(0), QStringLiteral("验证失败|单位不能为空"));
    // A refused save does not touch the variable: the unit is still the loaded one although the
    // field is empty.
    EXPECT_EQ(editor.getEditedVariable().unit, QStringLiteral("rpm"));
    unit->setText(QStringLiteral("1/min"));
    // No answer is queued this time, because a successful save closes the editor without a
    // message.
    button(&editor, "保存")->click();
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    const TA2LVariable edited = editor.getEditedVariable();
    EXPECT_EQ(edited.unit, QStringLiteral("1/min"));
    EXPECT_EQ(edited.compuMethod, QStringLiteral("cm_g_speed"));
    EXPECT_EQ(engine->getCompuMethodType("cm_g_speed"), CompuMethodType::Linear);
    // The saved method still uses a = 2 and b = 1, so raw 10 gives 2 * 10 + 1 = 21.
    EXPECT_DOUBLE_EQ(engine->convertToPhysical("cm_g_speed", 10), 21.0);

    // Equal limits entered are refused; cancel keeps the loaded variable.
    A2LVariableEditor second;
    second.loadVariable(v);
    // Position 1 is the upper limit. Set to 0 it equals the lower limit, which is the edge case of
    // the rule that lower must be less than upper.
    second.findChildren<QDoubleSpinBox*>().at(1)->setValue(0);
    driver->answerBox(QMessageBox::Ok);
    button(&second, "保存")->click();
    EXPECT_EQ(driver->shown.value(1), QStringLiteral("验证失败|量程下限必须小于上限"));
    button(&second, "取消")->click();
    EXPECT_EQ(second.result(), QDialog::Rejected);
    EXPECT_EQ(second.getEditedVariable().longName, v.longName);
    // Takes cm_g_speed out of the shared engine again, so that later tests do not find it.
    engine->clear();
}

// The test input takes every raw value of the variable's type (it once
// stopped at 999,999,999, short of a 32-bit counter).
TEST_F(A2LWindowsTest, VariableEditorTestInputTakesTheTypesWholeRange)
{
    // A double holds whole numbers exactly only up to 2^53, so the highest 64-bit values are
    // rounded: 18446744073709551615 becomes 2^64 and 9223372036854775807 becomes 2^63. The
    // editor's limits are compared with these rounded values.
    const struct Case {
        const char* dataType;
        double lowest;
        double highest;
    } cases[] = {
        {"UBYTE", 0, 255},
        {"SWORD", -32768, 32767},
        {"ULONG", 0, 4294967295.0},
        {"SLONG", -2147483648.0, 2147483647.0},
        {"A_UINT64", 0, 18446744073709551615.0},
        {"A_INT64", -9223372036854775808.0, 9223372036854775807.0},
        {"FLOAT32_IEEE", -double(std::numeric_limits<float>::max()), double(std::numeric_limits<float>::max())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataType);
        TA2LVariable v;
        v.name = QStringLiteral("g_counter");
        v.dataType = QString::fromLatin1(c.dataType);
        A2LVariableEditor editor;
        editor.loadVariable(v);
        // Lower and upper limit, a, b, test input.
        const QList<QDoubleSpinBox*> boxes = editor.findChildren<QDoubleSpinBox*>();
        ASSERT_EQ(boxes.size(), 5);
        QDoubleSpinBox* input = boxes[4];
        EXPECT_EQ(input->minimum(), c.lowest);
        EXPECT_EQ(input->maximum(), c.highest);
        // A spin box cuts a value that lies outside its range, so reading the same number back
        // shows that the highest raw value can really be entered.
        input->setValue(c.highest);
        EXPECT_EQ(input->value(), c.highest);
        button(&editor, "测试转换")->click();
        // The variable has no conversion method, so the result is the input itself with two
        // decimals, for example 255.00 for UBYTE.
        EXPECT_EQ(editor.findChild<QLabel*>(QStringLiteral("testResult"))->text(), QString::number(c.highest, 'f', 2));
    }
}

} // namespace
