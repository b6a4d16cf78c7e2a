// The A2L files of the resource tree, driven through its menus: adding,
// loading, closing and removing files (two files of one name, a damaged
// file), the variable nodes and their commands, the export of the variable
// list, and the viewer, editor and generator the menus open.
#include "ExplorerTestSupport.h"

#include "a2l/A2LManager.h"
#include "a2ldialogs/A2LGeneratorDialog.h"
#include "a2ldialogs/A2LVariableEditor.h"
#include "a2ldialogs/A2LViewer.h"
#include "explorer/NodeType.h"
#include "project/ProjectManager.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QInputDialog>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>

#include <limits>

using namespace explorertest;

namespace {

const QString kEcuSource = QStringLiteral(A2L_TESTDATA_DIR "/domohuhn_example-ecu.a2l");

ModalDriver::Answer pickFile(const QString& path)
{
    return [path](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        ASSERT_NE(dialog, nullptr) << "expected the file dialog";
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();
    };
}

// Presses a dialog's button inside a driver's answer. A box the press opens
// (a refused save) opens inside that answer, where the driver cannot answer
// it: a timer of the dialog's own answers it with OK and keeps its
// "title|text" in `refusals`, so that a refusal fails the test instead of
// leaving it waiting on the box.
void pressAnsweringRefusals(QWidget* dialog, const char* text, QStringList* refusals)
{
    auto* watcher = new QTimer(dialog);
    QObject::connect(watcher, &QTimer::timeout, dialog, [dialog, refusals] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->parentWidget() != dialog) return;
        *refusals << box->windowTitle() + "|" + box->text();
        box->done(QMessageBox::Ok);
    });
    watcher->start(5);
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == QString::fromUtf8(text)) b->click();
}

class A2LNodesTest : public ExplorerFixture {
protected:
    void SetUp() override
    {
        ExplorerFixture::SetUp();
        ecu = dir.filePath("a2l/ecu.a2l");
        QDir().mkpath(dir.filePath("a2l"));
        ASSERT_TRUE(QFile::copy(kEcuSource, ecu));
    }
    void TearDown() override
    {
        A2LManager::instance()->clear();
        ExplorerFixture::TearDown();
    }
    QStandardItem* a2lRoot() const { return child(child(explorer->projectsRootItem(), "资源"), "A2L资源"); }
    QStandardItem* fileNode(const QString& path) const { return explorer->findA2LFileItem(path); }
    // The node of a loaded file's variable, in any of its modules.
    QStandardItem* variableNode(const QString& path, const QString& name) const
    {
        QStandardItem* file = fileNode(path);
        for (int m = 0; file && m < file->rowCount(); ++m)
            for (int row = 0; row < file->child(m)->rowCount(); ++row)
                if (file->child(m)->child(row)->data(ItemRole::Id).toString() == name) return file->child(m)->child(row);
        return nullptr;
    }
    // Adds a file through the root's menu and its file dialog.
    void addThroughMenu(const QString& path)
    {
        driver->chooseMenu("添加A2L文件...");
        driver->expect(pickFile(path));
        rightClick(a2lRoot());
    }
    // Chooses a node's menu entry; `boxes` message boxes that follow are answered with OK.
    void choose(QStandardItem* node, const QString& entry, int boxes = 0)
    {
        driver->chooseMenu(entry);
        for (int i = 0; i < boxes; ++i) driver->answerBox(QMessageBox::Ok);
        rightClick(node);
    }

    QString ecu;
};

TEST_F(A2LNodesTest, AddLoadCloseAndRemoveThroughTheMenus)
{
    QSignalSpy opened(explorer.get(), &ResourceExplorer::a2lFileOpened);
    addThroughMenu(ecu);
    EXPECT_EQ(driver->menuTexts, QStringList({"添加A2L文件...", "打开A2L查看器...", "生成A2L文件..."}));
    QStandardItem* file = fileNode(ecu);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->text(), QStringLiteral("ecu.a2l"));
    EXPECT_EQ(opened.size(), 1);
    explorer->addA2LFile(ecu); // the same path is listed once
    EXPECT_EQ(a2lRoot()->rowCount(), 1);
    EXPECT_FALSE(A2LManager::instance()->containsA2LFile("ecu.a2l")); // not registered before a load

    choose(file, "加载");
    EXPECT_EQ(driver->menuTexts, QStringList({"加载", "属性", "删除"}));
    ASSERT_TRUE(file->data(ItemRole::State).toBool());
    const QList<TA2LModule> modules = A2LManager::instance()->getModules("ecu.a2l");
    ASSERT_EQ(file->rowCount(), modules.size());
    QStandardItem* module = file->child(0);
    EXPECT_EQ(module->text(), modules[0].name);
    ASSERT_EQ(module->rowCount(), modules[0].measurements.size() + modules[0].characteristics.size());
    const TA2LVariable first = modules[0].measurements.value(0);
    EXPECT_EQ(module->child(0)->text(), QStringLiteral("%1 [%2] (%3, %4, 0x%5)")
                                            .arg(first.name, first.longName, first.dataType, first.unit)
                                            .arg(first.address, 8, 16, QLatin1Char('0')));
    if (!modules[0].characteristics.isEmpty())
        EXPECT_TRUE(module->child(module->rowCount() - 1)->text().endsWith(" [CHAR]"));

    // Close keeps the file registered; a second load rebuilds the nodes.
    choose(file, "关闭");
    EXPECT_EQ(driver->menuTexts,
              QStringList({"关闭", "在A2L查看器中打开", "导出变量列表...", "属性", "删除"}));
    EXPECT_EQ(file->rowCount(), 0);
    EXPECT_FALSE(file->data(ItemRole::State).toBool());
    EXPECT_TRUE(A2LManager::instance()->containsA2LFile("ecu.a2l"));
    choose(file, "加载");
    EXPECT_EQ(file->rowCount(), modules.size());

    // The properties, then removal without a question.
    choose(file, "属性", 1);
    EXPECT_EQ(driver->shown.value(0),
              QStringLiteral("A2L文件属性|文件名称: ecu.a2l\n文件路径: %1\n文件大小: %2 KB\n状态: 已加载")
                  .arg(ecu, QString::number(QFileInfo(ecu).size() / 1024.0, 'f', 2)));
    choose(file, "删除");
    EXPECT_EQ(a2lRoot()->rowCount(), 0);
    EXPECT_FALSE(A2LManager::instance()->containsA2LFile("ecu.a2l"));
}

TEST_F(A2LNodesTest, TwoFilesOfOneNameAndADamagedFile)
{
    const QString other = dir.filePath("other/ecu.a2l");
    QDir().mkpath(dir.filePath("other"));
    ASSERT_TRUE(QFile::copy(kEcuSource, other));
    explorer->addA2LFile(ecu);
    explorer->addA2LFile(other);
    ASSERT_EQ(a2lRoot()->rowCount(), 2);
    choose(fileNode(ecu), "加载");
    ASSERT_TRUE(fileNode(ecu)->data(ItemRole::State).toBool());
    choose(fileNode(other), "加载", 1);
    EXPECT_EQ(driver->shown.value(0), QStringLiteral("错误|无法添加A2L文件: %1").arg(other));
    EXPECT_FALSE(fileNode(other)->data(ItemRole::State).toBool());
    // Removing the unloaded one leaves the other's registration alone.
    choose(fileNode(other), "删除");
    EXPECT_TRUE(A2LManager::instance()->isA2LFileLoaded("ecu.a2l"));

    // A file of which nothing parses: the warning, unregistered, tried again.
    const QString broken = dir.filePath("a2l/broken.a2l");
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("/begin PROJECT");
    file.close();
    explorer->addA2LFile(broken);
    for (int attempt = 0; attempt < 2; ++attempt) {
        choose(fileNode(broken), "加载", 1);
        EXPECT_EQ(driver->shown.last(), QStringLiteral("错误|无法加载A2L文件: %1").arg(broken));
        EXPECT_FALSE(fileNode(broken)->data(ItemRole::State).toBool());
        EXPECT_FALSE(A2LManager::instance()->containsA2LFile("broken.a2l"));
    }
    driver->answerBox(QMessageBox::Ok);
    explorer->addA2LFile(dir.filePath("a2l/missing.a2l"));
    EXPECT_EQ(driver->shown.last(), QStringLiteral("错误|文件不存在: %1").arg(dir.filePath("a2l/missing.a2l")));
}

// A variable node's commands; the editor shows the range the file gives the
// variable and saves the variable as it was loaded.
TEST_F(A2LNodesTest, VariableCommandsAndTheEditor)
{
    explorer->addA2LFile(ecu);
    choose(fileNode(ecu), "加载");
    QStandardItem* variable = fileNode(ecu)->child(0)->child(0);
    const TA2LVariable v = variable->data(ItemRole::Address).value<TA2LVariable>();
    ASSERT_EQ(v.name, QStringLiteral("MeasureKMH"));
    // The range its file gives (FLOAT32_IEEE CONVERSION_IDENTICAL 1 1.0 0.0 400.0).
    EXPECT_EQ(v.lowerLimit, 0.0f);
    EXPECT_EQ(v.upperLimit, 400.0f);

    choose(variable, "复制变量名");
    EXPECT_EQ(driver->menuTexts, QStringList({"复制变量名", "编辑变量属性...", "测试转换公式...", "添加到工程", "属性"}));
    EXPECT_EQ(QApplication::clipboard()->text(), v.name);

    choose(variable, "属性", 1);
    EXPECT_EQ(driver->shown.last(),
              QStringLiteral("变量属性|变量名称: %1\n物理名称: %2\n地址: 0x%3\n类型: %4\n单位: %5\n模块: %6\n"
                             "转换方法: CONVERSION_IDENTICAL\n量程范围: %7 - %8")
                  .arg(v.name, v.longName, QStringLiteral("%1").arg(v.address, 8, 16, QLatin1Char('0')), v.dataType,
                       v.unit, v.moduleName, QString::number(v.lowerLimit, 'g', 6),
                       QString::number(v.upperLimit, 'g', 6)));

    // The editor shows the variable's range and saves it unchanged.
    QStringList range, refusals;
    driver->chooseMenu("编辑变量属性...");
    driver->expect([this, &range, &refusals](QWidget* window) {
        auto* editor = qobject_cast<A2LVariableEditor*>(window);
        ASSERT_NE(editor, nullptr) << "expected the variable editor";
        driver->shown << editor->windowTitle();
        // Lower and upper limit, a, b, test input.
        const QList<QDoubleSpinBox*> numbers = editor->findChildren<QDoubleSpinBox*>();
        ASSERT_EQ(numbers.size(), 5);
        range << numbers[0]->text() << numbers[1]->text();
        pressAnsweringRefusals(editor, "保存", &refusals);
    });
    driver->answerBox(QMessageBox::Ok);
    rightClick(variable);
    EXPECT_TRUE(refusals.isEmpty()) << refusals.join("; ").toStdString();
    EXPECT_EQ(range, (QStringList{"0.000000", "400.000000"}));
    EXPECT_EQ(driver->shown.value(driver->shown.size() - 2), QStringLiteral("A2L变量编辑器 - %1").arg(v.name));
    EXPECT_EQ(driver->shown.last(),
              QStringLiteral("提示|变量 '%1' 已修改，但当前暂不支持保存回A2L文件").arg(v.name));
}

// The editor opened from a variable's menu shows the limits its file gives,
// however large, and saves the variable the user did not change: one
// without a unit or a physical name, limits beyond a float (infinite).
TEST_F(A2LNodesTest, TheEditorShowsAndSavesAVariableAsItsFileGivesIt)
{
    QDir().mkpath(dir.filePath("files"));
    QFile ecuText(kEcuSource);
    ASSERT_TRUE(ecuText.open(QIODevice::ReadOnly));
    QByteArray huge = ecuText.readAll();
    const QByteArray kmh = "FLOAT32_IEEE CONVERSION_IDENTICAL 1 1.0 0.0 400.0";
    ASSERT_TRUE(huge.contains(kmh));
    huge.replace(kmh, "FLOAT32_IEEE CONVERSION_IDENTICAL 1 1.0 -1E38 1E38");
    QFile hugeFile(dir.filePath("files/huge.a2l"));
    ASSERT_TRUE(hugeFile.open(QIODevice::WriteOnly));
    hugeFile.write(huge);
    hugeFile.close();
    for (const char* name : {"xcplite_a2l_test_expected.a2l", "XCP_104.aml", "a2ltool_software_b.a2l"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(A2L_TESTDATA_DIR "/") + name, dir.filePath("files/") + name));

    const float infinity = std::numeric_limits<float>::infinity();
    const struct Case {
        const char* file;
        const char* variable;
        QStringList shown; // the lower and the upper limit as the editor shows them
        float lower, upper;
        const char* unit;
    } cases[] = {
        {"huge.a2l", "MeasureKMH", {"-1e+38", "1e+38"}, -1e38f, 1e38f, "km/h"},
        {"xcplite_a2l_test_expected.a2l", "local_uint16", {"0.000000", "65535.000000"}, 0.0f, 65535.0f, ""},
        {"a2ltool_software_b.a2l", "Bdc_MfdwJpy_XmvxkpzyyqkJrccDe_GufxhteozkjRiidpqjqrui.Vsafdfavj_b64",
         {"-inf", "inf"}, -infinity, infinity, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        const QString path = dir.filePath("files/") + c.file;
        explorer->addA2LFile(path);
        choose(fileNode(path), "加载");
        QStandardItem* variable = variableNode(path, c.variable);
        ASSERT_NE(variable, nullptr);

        QStringList shown, refusals;
        TA2LVariable saved;
        driver->chooseMenu("编辑变量属性...");
        driver->expect([&](QWidget* window) {
            auto* editor = qobject_cast<A2LVariableEditor*>(window);
            ASSERT_NE(editor, nullptr) << "expected the variable editor";
            const QList<QDoubleSpinBox*> numbers = editor->findChildren<QDoubleSpinBox*>();
            ASSERT_EQ(numbers.size(), 5);
            shown << numbers[0]->text() << numbers[1]->text();
            QObject::connect(editor, &QDialog::accepted, [&saved, editor] { saved = editor->getEditedVariable(); });
            pressAnsweringRefusals(editor, "保存", &refusals);
        });
        driver->answerBox(QMessageBox::Ok);
        const int boxes = driver->shown.size();
        rightClick(variable);
        EXPECT_TRUE(refusals.isEmpty()) << refusals.join("; ").toStdString();
        ASSERT_TRUE(driver->idle());
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(driver->shown.mid(boxes),
                  QStringList{QStringLiteral("提示|变量 '%1' 已修改，但当前暂不支持保存回A2L文件").arg(c.variable)});
        EXPECT_EQ(saved.name, QString::fromUtf8(c.variable));
        EXPECT_EQ(saved.lowerLimit, c.lower);
        EXPECT_EQ(saved.upperLimit, c.upper);
        EXPECT_EQ(saved.unit, QString::fromUtf8(c.unit));
    }
}

// A variable shows the conversion method its file gives it: by name in
// "属性" and in the viewer's "转换方法" column, by kind (and a linear
// method's coefficients) in the editor; "测试转换公式..." computes it as the
// file defines it. Our description of one measurement per kind of method
// and the public XCPlite file with its linear conversion.
TEST_F(A2LNodesTest, VariablesShowTheirFilesConversionMethod)
{
    QDir().mkpath(dir.filePath("files"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(A2L_CONVERSIONS_FILE), dir.filePath("files/conversions.a2l")));
    for (const char* name : {"xcplite_a2l_test_expected.a2l", "XCP_104.aml"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(A2L_TESTDATA_DIR "/") + name, dir.filePath("files/") + name));
    const struct Case {
        const char* file;
        const char* variable;
        const char* method;
        const char* kind;    // as the editor's 转换类型 shows it
        const char* a;       // 系数 a
        const char* formula; // 转换公式
        const char* tested;  // the editor's test result for 1000 (a byte's raw values end at 255)
        const char* conversion; // "测试转换公式..." for raw 100: the physical value, or the box shown
    } cases[] = {
        {"conversions.a2l", "u_volt", "CM_VOLT", "LINEAR - 线性转换", "0.500000", "phys = 0.5 * raw + -10", "490.00",
         "40"},
        {"conversions.a2l", "i_q16", "CM_Q16", "LINEAR - 线性转换", "1.5258789e-05", "phys = 1.52588e-05 * raw + 0",
         "0.02", "0.00152588"},
        {"conversions.a2l", "i_rat", "CM_RAT", "RAT_FUNC - 有理函数", "1.000000",
         "phys = (a*raw² + b*raw + c) / (d*raw² + e*raw + f)", "1000.00", "9.8"},
        {"conversions.a2l", "t_tab", "CM_TAB", "TAB_INTP - 插值表", "1.000000", "phys = interpolate(table, raw)",
         "1000.00", "400"},
        {"conversions.a2l", "s_verb", "CM_VERB", "", "1.000000", "phys = raw", "255.00", "[需要实现COMPU_METHOD转换]"},
        {"conversions.a2l", "n_none", "NO_COMPU_METHOD", "IDENTICAL - 无转换", "1.000000", "phys = raw", "255.00",
         nullptr},
        {"xcplite_a2l_test_expected.a2l", "uint16", "conv.linear_conversion", "LINEAR - 线性转换", "2.000000",
         "phys = 2 * raw + -50", "1950.00", "150"},
    };
    QMap<QString, A2LViewer*> viewers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        const QString path = dir.filePath("files/") + c.file;
        if (!fileNode(path)) {
            explorer->addA2LFile(path);
            choose(fileNode(path), "加载");
            choose(fileNode(path), "在A2L查看器中打开");
            for (A2LViewer* viewer : explorer->findChildren<A2LViewer*>())
                if (!viewers.values().contains(viewer)) viewers.insert(c.file, viewer);
        }
        QStandardItem* variable = variableNode(path, c.variable);
        ASSERT_NE(variable, nullptr);

        choose(variable, "属性", 1);
        EXPECT_TRUE(driver->shown.last().contains(QStringLiteral("\n转换方法: %1\n").arg(c.method)))
            << driver->shown.last().toStdString();

        QStringList editorShows;
        driver->chooseMenu("编辑变量属性...");
        driver->expect([&editorShows](QWidget* window) {
            auto* editor = qobject_cast<A2LVariableEditor*>(window);
            ASSERT_NE(editor, nullptr) << "expected the variable editor";
            editorShows << editor->findChild<QComboBox*>()->currentText();
            // Lower and upper limit, a, b, test input.
            const QList<QDoubleSpinBox*> numbers = editor->findChildren<QDoubleSpinBox*>();
            ASSERT_EQ(numbers.size(), 5);
            editorShows << numbers[2]->text();
            for (QLabel* label : editor->findChildren<QLabel*>())
                if (label->text().startsWith("phys =")) editorShows << label->text();
            if (QLabel* result = editor->findChild<QLabel*>("testResult")) editorShows << result->text();
            for (QPushButton* b : editor->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("取消")) b->click();
        });
        rightClick(variable);
        EXPECT_EQ(editorShows, (QStringList{c.kind, c.a, c.formula, c.tested}));

        driver->chooseMenu("测试转换公式...");
        if (c.conversion) {
            driver->expect([](QWidget* window) {
                auto* input = qobject_cast<QInputDialog*>(window);
                ASSERT_NE(input, nullptr) << "expected the raw value";
                input->setDoubleValue(100);
                input->accept();
            });
        }
        driver->answerBox(QMessageBox::Ok);
        rightClick(variable);
        ASSERT_TRUE(driver->idle());
        EXPECT_EQ(driver->shown.last(),
                  c.conversion ? QStringLiteral("测试结果|%1变量: %2\n转换方法: %3\n原始值: 100\n物理值: %4")
                                     .arg(QString(c.conversion).startsWith('[')
                                              ? QStringLiteral("转换测试功能需要完整的COMPU_METHOD数据支持\n")
                                              : QString(),
                                          c.variable, c.method, c.conversion)
                               : QStringLiteral("提示|变量 '%1' 没有配置转换方法").arg(c.variable));

        A2LViewer* viewer = viewers.value(c.file);
        ASSERT_NE(viewer, nullptr);
        QTableWidget* table = viewer->tableView();
        const QList<QTableWidgetItem*> named = table->findItems(c.variable, Qt::MatchExactly);
        ASSERT_FALSE(named.isEmpty());
        EXPECT_EQ(table->horizontalHeaderItem(6)->text(), QStringLiteral("转换方法"));
        EXPECT_EQ(table->item(named.first()->row(), 6)->text(), QString::fromUtf8(c.method));
    }
    for (A2LViewer* viewer : viewers) viewer->close();
}

TEST_F(A2LNodesTest, ExportViewerAndGeneratorFromTheMenus)
{
    explorer->addA2LFile(ecu);
    choose(fileNode(ecu), "加载");
    const QList<TA2LVariable> all = A2LManager::instance()->getAllVariables("ecu.a2l");
    const QString csv = dir.filePath("ecu.csv");
    driver->chooseMenu("导出变量列表...");
    driver->expect(pickFile(csv));
    driver->answerBox(QMessageBox::Ok);
    rightClick(fileNode(ecu));
    EXPECT_EQ(driver->shown.last(), QStringLiteral("成功|成功导出 %1 个变量到:\n%2").arg(all.size()).arg(csv));
    QString error;
    const QString counted = runPython(
        "import csv,sys\nwith open(sys.argv[1], newline='', encoding='utf-8') as f: r = list(csv.reader(f))\n"
        "print(len(r), min(len(x) for x in r), r[0][0], r[1][0], sep='|')",
        {csv}, &error);
    EXPECT_EQ(counted.trimmed(), QStringLiteral("%1|9|变量名称|%2").arg(all.size() + 1).arg(all[0].name))
        << error.toStdString();

    // The viewer opens on the file without a modal loop.
    choose(fileNode(ecu), "在A2L查看器中打开");
    const QList<A2LViewer*> viewers = explorer->findChildren<A2LViewer*>();
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_TRUE(viewers[0]->isVisible());
    EXPECT_EQ(viewers[0]->windowTitle(), QStringLiteral("A2L查看器 - ecu.a2l"));
    EXPECT_EQ(viewers[0]->tableView()->rowCount(), all.size());
    viewers[0]->close();

    // The generator lists the variables of the loaded ELF file.
    newWorkspace();
    loadElf(elfPath);
    int rows = -1;
    driver->chooseMenu("生成A2L文件...");
    driver->expect([this, &rows](QWidget* window) {
        auto* dialog = qobject_cast<A2LGeneratorDialog*>(window);
        ASSERT_NE(dialog, nullptr) << "expected the generator dialog";
        driver->shown << dialog->windowTitle() + "|" + dialog->elfFilePath();
        rows = dialog->variableTable()->rowCount();
        dialog->reject();
    });
    rightClick(a2lRoot());
    EXPECT_EQ(driver->shown.last(), QStringLiteral("从ELF生成A2L文件|%1").arg(elfPath));
    EXPECT_GT(rows, 0);
}

} // namespace
