// The hardware parameter dialog over the simulator's firmware ELF: search,
// structures, pointers and arrays opened into variable path texts, whose
// addresses gdb confirms; fixed and dynamic parameters stored on OK only.
#include "HardwareDialogTestSupport.h"
#include "TextFits.h"
#include "theme/ThemeManager.h"

#include "hardwaredialogs/HardwareParameterDialog.h"
#include "xcp/ElfParserWrapper.h"
#include "xcp/GlobalVariableManager.h"
#include "xcp/SuperVarManager.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

using hwtest::click;

namespace {

// Drives the parameter dialog through its child widgets, found by object name, and compares the
// rows, labels and stored values with an index built from a real program file. SetUp parses that
// file and fills the index; open() hands the file path, the index and one parameter to the dialog,
// and row() then finds tree rows one level at a time. The dialog receives plain pointers, so the
// tests declare the parameter before the dialog and it is destroyed after it. What was stored is
// read back from the parameter once a button has been clicked.
class ParameterDialogTest : public ::testing::Test {
protected:
    // The variable manager is one instance for the whole process, so it is cleared to keep one
    // test's variables out of the next. The parse must come before the index, which is built from
    // the debug data the parser holds. A failed parse is a fatal failure here, and the test body
    // does not run.
    void SetUp() override
    {
        SuperVarManager::instance()->clear();
        elfPath = QDir(testsupport::binDir()).filePath("targetsim");
        ASSERT_TRUE(elf.parseFile(elfPath));
        index.buildGlobalVariableIndex(elfPath, elf.getDwarfInfo());
    }

    // The file list and the index go in before the parameter, so that both are in place when the
    // dialog has a binding to look up.
    void open(HardwareParameterDialog& dialog, HardwareParameter* parameter)
    {
        dialog.setElfFiles({elfPath});
        dialog.setGlobalVariableManager(&index);
        dialog.setParameter(parameter);
    }

    QTreeWidget* tree(HardwareParameterDialog& dialog) { return dialog.findChild<QTreeWidget*>("variableTree"); }

    // The row showing `text` among the children of `parent` (top level when null).
    QTreeWidgetItem* row(HardwareParameterDialog& dialog, QTreeWidgetItem* parent, const QString& text)
    {
        const int count = parent ? parent->childCount() : tree(dialog)->topLevelItemCount();
        // Looks at direct children only and compares column 0 exactly. Rows carry their whole
        // path, so the member is asked for as "g_motor.pi", not "pi".
        for (int i = 0; i < count; ++i) {
            QTreeWidgetItem* item = parent ? parent->child(i) : tree(dialog)->topLevelItem(i);
            if (item->text(0) == text) return item;
        }
        return nullptr;
    }

    // Finds a row and expands it, so that its children can be looked up next. The check is a
    // non-fatal one because a fatal gtest check cannot be used in a function that returns a value;
    // a miss comes back as null and the caller must test it. A null handed on as `parent` would
    // search the top level.
    QTreeWidgetItem* open(HardwareParameterDialog& dialog, QTreeWidgetItem* parent, const QString& text)
    {
        QTreeWidgetItem* item = row(dialog, parent, text);
        EXPECT_NE(item, nullptr) << text.toStdString();
        if (item) tree(dialog)->expandItem(item);
        return item;
    }

    QString elfPath;
    ElfParserWrapper elf;
    GlobalVariableManager index;
};

// gdb's addresses of C expressions in the ELF file, by expression.
QMap<QString, quint64> gdbAddresses(const QString& elfPath, const QStringList& expressions)
{
    // One gdb run answers all expressions: -batch makes it exit after the commands and -nx keeps a
    // user's start-up files from changing the output.
    QStringList arguments{"-batch", "-nx"};
    for (const QString& e : expressions) arguments << "-ex" << QString("print/x &%1").arg(e);
    arguments << elfPath;
    QProcess gdb;
    // If gdb cannot start or takes over a minute, the map stays short and the caller's size check
    // stops the test.
    gdb.start("gdb", arguments);
    EXPECT_TRUE(gdb.waitForFinished(60000));
    const QStringList lines = QString::fromUtf8(gdb.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QMap<QString, quint64> addresses;
    // gdb numbers its printed values from 1, as in "$2 = 0x20", so number 2 belongs to
    // expressions[1]. An expression that fails gets no number and later answers move up one place,
    // which is why the caller compares the map's size with its list before it uses an address.
    const QRegularExpression value(R"(^\$(\d+) = (0x[0-9a-f]+))");
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = value.match(line);
        if (m.hasMatch()) addresses.insert(expressions.value(m.captured(1).toInt() - 1), m.captured(2).toULongLong(nullptr, 16));
    }
    return addresses;
}

TEST_F(ParameterDialogTest, OpenedRowsGivePathTextsAtTheAddressesGdbReads)
{
    HardwareParameter parameter;
    parameter.setParameterType(HardwareParameterType::Dynamic);
    HardwareParameterDialog dialog;
    open(dialog, &parameter);
    // A dynamic parameter lists every global of the file at once.
    EXPECT_EQ(tree(dialog)->topLevelItemCount(), index.getAllGlobalVariables(elfPath).size());
    EXPECT_TRUE(dialog.findChild<QLabel*>("statusLabel")->text().startsWith(
        QString("找到 %1 个变量").arg(tree(dialog)->topLevelItemCount())));

    // Parents are opened from the outside in, since each lookup needs the row returned by the one
    // before. The results are tested together below, ahead of their first direct use.
    QTreeWidgetItem* motor = open(dialog, nullptr, "g_motor");
    QTreeWidgetItem* pi = open(dialog, motor, "g_motor.pi");
    QTreeWidgetItem* pi1 = open(dialog, pi, "g_motor.pi[1]");
    QTreeWidgetItem* params = open(dialog, motor, "g_motor.params");
    QTreeWidgetItem* history = open(dialog, nullptr, "g_currentHistory");
    QTreeWidgetItem* history3 = open(dialog, history, "g_currentHistory[3]");
    QTreeWidgetItem* adc = open(dialog, nullptr, "g_adcSamples");
    QTreeWidgetItem* adc2 = open(dialog, adc, "g_adcSamples[2]");
    QTreeWidgetItem* pointer = open(dialog, nullptr, "g_pMotor");
    ASSERT_TRUE(motor && pi && pi1 && params && history && history3 && adc && adc2 && pointer);
    tree(dialog)->collapseItem(motor);
    tree(dialog)->expandItem(motor);
    const int members = motor->childCount();
    EXPECT_GT(members, 10);
    EXPECT_EQ(motor->childCount(), members) << "opening a row again adds nothing";
    EXPECT_NE(row(dialog, pointer, "g_pMotor->speedRpm"), nullptr) << "members behind a pointer join with ->";
    EXPECT_EQ(history->childCount(), 4);

    // One path for each way of reaching data: a plain member, a member of an array element, a
    // nested structure, a whole element, and an element of a two-dimensional array.
    const QStringList paths{"g_motor.speedRpm",   "g_motor.pi[1].ki", "g_motor.params.rs", "g_motor.pi[0]",
                            "g_currentHistory[3].b", "g_currentHistory[0]", "g_adcSamples[2][7]"};
    // Each row is looked up under its direct parent. A missing one is stored as null and reported
    // with its path in the loop below.
    QMap<QString, QTreeWidgetItem*> rows{{"g_motor.speedRpm", row(dialog, motor, "g_motor.speedRpm")},
                                         {"g_motor.pi[1].ki", row(dialog, pi1, "g_motor.pi[1].ki")},
                                         {"g_motor.params.rs", row(dialog, params, "g_motor.params.rs")},
                                         {"g_motor.pi[0]", row(dialog, pi, "g_motor.pi[0]")},
                                         {"g_currentHistory[3].b", row(dialog, history3, "g_currentHistory[3].b")},
                                         {"g_currentHistory[0]", row(dialog, history, "g_currentHistory[0]")},
                                         {"g_adcSamples[2][7]", row(dialog, adc2, "g_adcSamples[2][7]")}};
    const QMap<QString, quint64> expected = gdbAddresses(elfPath, paths);
    ASSERT_EQ(expected.size(), paths.size()) << "gdb answered every expression";
    for (const QString& path : paths) {
        QTreeWidgetItem* item = rows.value(path);
        ASSERT_NE(item, nullptr) << path.toStdString();
        // Column 2 holds the address as text. Base 16 accepts a leading 0x, and text that is no
        // number gives 0, which would not match gdb's address.
        EXPECT_EQ(item->text(2).toULongLong(nullptr, 16), expected.value(path)) << path.toStdString();
    }

    // Choosing a member binds its path; its details come from its row.
    tree(dialog)->setCurrentItem(rows.value("g_motor.pi[1].ki"));
    EXPECT_EQ(dialog.findChild<QLabel*>("selectedLabel")->text(), "已选变量: g_motor.pi[1].ki");
    EXPECT_EQ(dialog.findChild<QLabel*>("detailsLabel")->text(),
              QString("变量详情: 地址=%1, 类型=%2").arg(rows.value("g_motor.pi[1].ki")->text(2), rows.value("g_motor.pi[1].ki")->text(1)));
    // Both names are filled in before OK, because an empty name brings up a warning instead of
    // closing the dialog.
    dialog.findChild<QLineEdit*>("nameEdit")->setText("Ki");
    dialog.findChild<QLineEdit*>("physicalNameEdit")->setText("Kiq");
    click(&dialog, "确定");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(parameter.elfVariable(), "g_motor.pi[1].ki");
    EXPECT_EQ(parameter.associatedElf(), elfPath);
    // A dynamic parameter stores the path and its file, but no value of its own.
    EXPECT_FALSE(parameter.value().isValid());
}

TEST_F(ParameterDialogTest, SearchWaitsForAPauseAndCapsItsResults)
{
    HardwareParameter parameter;
    parameter.setParameterType(HardwareParameterType::Dynamic);
    HardwareParameterDialog dialog;
    open(dialog, &parameter);
    // The spy is attached after the dialog has been filled, so only searches caused by the typing
    // below are counted.
    QSignalSpy searches(&index, &GlobalVariableManager::searchCompleted);
    auto* search = dialog.findChild<QLineEdit*>("searchEdit");
    // Two changes with no event loop between them stand for fast typing. No timer can fire yet, so
    // the count is still 0; the wait then runs the loop, and a single search arrives with the
    // later text, "g_moto".
    search->setText("g_m");
    search->setText("g_moto");
    EXPECT_EQ(searches.count(), 0) << "typing runs no search before the pause";
    ASSERT_TRUE(searches.wait(3000));
    EXPECT_EQ(searches.count(), 1);
    EXPECT_EQ(searches.first().at(0).toString(), "g_moto");
    EXPECT_NE(row(dialog, nullptr, "g_motor"), nullptr);
    search->setText("g");
    ASSERT_TRUE(searches.wait(3000));
    // A one-letter search matches many names, and the tree takes at most 100 of them. The cap
    // belongs to searches: clearing the field below brings back the full list.
    EXPECT_LE(tree(dialog)->topLevelItemCount(), 100);
    search->setText("zzzz_nothing");
    ASSERT_TRUE(searches.wait(3000));
    EXPECT_EQ(dialog.findChild<QLabel*>("statusLabel")->text(), "未找到匹配的变量");
    click(&dialog, "清除");
    EXPECT_EQ(tree(dialog)->topLevelItemCount(), index.getAllGlobalVariables(elfPath).size());
}

TEST_F(ParameterDialogTest, StoredBindingIsSelectedAndOkChecksInOrder)
{
    HardwareParameter parameter;
    parameter.setName("Vbus");
    parameter.setPhysicalName("Ubus");
    parameter.setParameterType(HardwareParameterType::Dynamic);
    parameter.setElfVariable("g_busVoltage");
    // The stored path has another folder than the loaded file but the same file name, and the
    // variable is still found and selected.
    parameter.setAssociatedElf("/other/place/targetsim");
    HardwareParameterDialog dialog;
    open(dialog, &parameter);
    ASSERT_NE(tree(dialog)->currentItem(), nullptr);
    EXPECT_EQ(tree(dialog)->currentItem()->text(0), "g_busVoltage");
    EXPECT_TRUE(dialog.findChild<QLabel*>("detailsLabel")->text().startsWith("变量详情: 地址=0x"));

    // A message box blocks the click that opens it, so the answers are queued beforehand, one for
    // each of the two OK presses that are refused.
    testsupport::ModalDriver driver;
    driver.answerBox(QMessageBox::Ok);
    driver.answerBox(QMessageBox::Ok);
    // With both names empty, one box appears, about the parameter name: the first failed check
    // ends the attempt.
    dialog.findChild<QLineEdit*>("nameEdit")->clear();
    dialog.findChild<QLineEdit*>("physicalNameEdit")->clear();
    click(&dialog, "确定");
    dialog.findChild<QLineEdit*>("nameEdit")->setText("Vbus");
    dialog.findChild<QLineEdit*>("physicalNameEdit")->setText("Ubus");
    // Another file empties the choice.
    dialog.setOpenFileChooser([](QWidget*, const QString&, const QString&) { return QString("/tmp/none.elf"); });
    // The replaced chooser returns a path at once, so no file dialog opens. Changing the file
    // drops the selected variable, and with the names filled in again the next OK gets as far as
    // the variable check.
    click(&dialog, "浏览...");
    EXPECT_EQ(dialog.findChild<QLabel*>("selectedLabel")->text(), "已选变量: 无");
    click(&dialog, "确定");
    EXPECT_EQ(driver.shown, (QStringList{"警告|请输入参数名称", "警告|请选择ELF变量"}));
    EXPECT_EQ(parameter.elfVariable(), "g_busVoltage") << "nothing stored before a successful OK";
    click(&dialog, "取消");
}

// At its smallest size, which a 1366 x 768 screen holds, the dialog shows
// every row whole: the variable list ends above its status line, and no
// text is cut, for a fixed and for a dynamic parameter.
TEST_F(ParameterDialogTest, ItsSmallestSizeShowsEveryRowWhole)
{
    // Measured under the theme's style sheet, because its fonts and paddings decide how much room
    // the texts need.
    const testsupport::ScopedAppStyleSheet themed(ThemeManager::instance()->getStyleSheet());
    for (const HardwareParameterType type : {HardwareParameterType::Dynamic, HardwareParameterType::Fixed}) {
        HardwareParameter parameter;
        parameter.setName("Vbus");
        parameter.setParameterType(type);
        parameter.setElfVariable("g_busVoltage");
        HardwareParameterDialog dialog;
        open(dialog, &parameter);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        dialog.resize(dialog.minimumSize());
        // Resizing and showing leave layout requests in the event queue. They are delivered here
        // so that the geometry read below is final.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // 700 leaves 68 of a 768-pixel screen's height for a title bar and a task bar.
        EXPECT_LE(dialog.minimumHeight(), 700);
        EXPECT_EQ(dialog.height(), dialog.minimumHeight());
        EXPECT_EQ(testsupport::cutTexts(&dialog).join("; ").toStdString(), "") << int(type);
        // The remaining checks concern the variable tree, so the fixed parameter's round ends
        // here.
        if (type != HardwareParameterType::Dynamic) continue;
        EXPECT_EQ(testsupport::cutCells(tree(dialog)).join("; ").toStdString(), "");
        const QWidget* status = dialog.findChild<QLabel*>("statusLabel");
        // Both positions are mapped to the dialog, as the two widgets may have different parents.
        // QRect::bottom() is top + height - 1: a list at 100 with height 200 ends at 299, so a
        // status line at 300 passes and one at 298 fails.
        const QRect list(tree(dialog)->mapTo(&dialog, QPoint()), tree(dialog)->size());
        EXPECT_LE(list.bottom(), status->mapTo(&dialog, QPoint()).y()) << "the list covers its status line";
    }
}

TEST_F(ParameterDialogTest, FixedParameterKeepsItsTypedValue)
{
    // The parameter is left as constructed, which the dialog shows as a fixed one of type int.
    HardwareParameter parameter;
    HardwareParameterDialog dialog;
    open(dialog, &parameter);
    EXPECT_EQ(dialog.findChild<QComboBox*>("typeCombo")->currentText(), "固定参数");
    EXPECT_EQ(dialog.findChild<QComboBox*>("dataTypeCombo")->currentText(), "int");
    dialog.findChild<QLineEdit*>("nameEdit")->setText("Rs");
    dialog.findChild<QLineEdit*>("physicalNameEdit")->setText(" Rs ");
    dialog.findChild<QLineEdit*>("valueEdit")->setText("  0.25 ");
    click(&dialog, "确定");
    // The value is kept exactly as typed, blanks included, while the physical name loses its outer
    // blanks: " Rs " becomes "Rs".
    EXPECT_EQ(parameter.value().toString(), "  0.25 ");
    EXPECT_EQ(parameter.physicalName(), "Rs");
    EXPECT_EQ(parameter.dataType(), "int");
    EXPECT_TRUE(parameter.elfVariable().isEmpty());
}

} // namespace
