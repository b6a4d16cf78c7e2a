// The A2L tools from the main window: an A2L file opened through the File
// menu, loaded from its tree node, shown by "A2L查看器(&V)..." and its
// variable list written by "导出A2L变量列表(&E)..."; a variable's editor and
// its conversion test from the tree, under the dark theme; the generator of
// the A2L root's menu over the user's own A2L file.
#include "MainWindowCommandSupport.h"
#include "TestSupport.h"
#include "Readability.h"
#include "TreeClick.h"

#include "a2l/A2LManager.h"
#include "a2ldialogs/A2LGeneratorDialog.h"
#include "a2ldialogs/A2LVariableEditor.h"
#include "a2ldialogs/A2LViewer.h"
#include "foundation/UserFile.h"
#include "project/ProjectManager.h"
#include "theme/ThemeManager.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItem>
#include <QTableWidget>
#include <QTimer>

#include <csignal>
#include <functional>
#include <sys/resource.h>

using commandtest::CommandTest;

namespace {

QAction* fileMenuEntry(QMenuBar* bar, const QString& text)
{
    std::function<QAction*(QMenu*)> find = [&](QMenu* menu) -> QAction* {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) return action;
            if (action->menu())
                if (QAction* inner = find(action->menu())) return inner;
        }
        return nullptr;
    };
    for (QAction* top : bar->actions())
        if (top->text() == QStringLiteral("文件(&F)") && top->menu()) return find(top->menu());
    return nullptr;
}

testsupport::ModalDriver::Answer pickFile(const QString& path)
{
    return [path](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        ASSERT_NE(dialog, nullptr) << "expected the file dialog";
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();
    };
}

// Answers the message boxes a click opens, in order, from a timer of its
// own: a question and then the box that tells its outcome both open inside
// the one click.
void answerBoxesInOrder(testsupport::ModalDriver& driver, QList<QMessageBox::StandardButton> buttons)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [&driver, timer, buttons]() mutable {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        driver.shown << box->windowTitle() + QLatin1Char('|') + box->text();
        if (QAbstractButton* button = box->button(buttons.takeFirst())) button->click();
        else box->close();
        if (buttons.isEmpty()) timer->deleteLater();
    });
    timer->start(5);
}

class A2LMenuTest : public CommandTest {
protected:
    void TearDown() override
    {
        A2LManager::instance()->clear();
        CommandTest::TearDown();
    }
};

TEST_F(A2LMenuTest, OpenViewAndExportAnA2LFileFromTheMenus)
{
    open();
    QMenuBar* bar = window->menuBar();
    const QString a2l = temp.root() + "/ecu.a2l";
    ASSERT_TRUE(QFile::copy(QStringLiteral(A2L_TESTDATA_DIR "/domohuhn_example-ecu.a2l"), a2l));

    // Without a loaded file the export says so and writes nothing.
    driver.answerBox(QMessageBox::Ok);
    fileMenuEntry(bar, "导出A2L变量列表(&E)...")->trigger();
    EXPECT_EQ(driver.shown.value(0), QStringLiteral("提示|请先加载A2L文件"));

    driver.expect(pickFile(a2l));
    fileMenuEntry(bar, "打开A2L文件(&2)")->trigger();
    ResourceExplorer* explorer = window->resourceExplorer();
    QStandardItem* file = explorer->findA2LFileItem(a2l);
    ASSERT_NE(file, nullptr);
    driver.chooseMenu(QStringLiteral("加载"));
    testsupport::rightClickNode(explorer, file);
    ASSERT_GT(file->rowCount(), 0);
    const int variables = A2LManager::instance()->getAllVariables("ecu.a2l").size();

    ASSERT_TRUE(fileMenuEntry(bar, "A2L查看器(&V)...")->isEnabled());
    fileMenuEntry(bar, "A2L查看器(&V)...")->trigger();
    const QList<A2LViewer*> viewers = explorer->findChildren<A2LViewer*>();
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_TRUE(viewers[0]->isVisible());
    EXPECT_EQ(viewers[0]->windowTitle(), QStringLiteral("A2L查看器 - ecu.a2l"));
    EXPECT_EQ(viewers[0]->tableView()->rowCount(), variables);

    const QString csv = temp.root() + "/ecu.csv";
    driver.expect(pickFile(csv));
    driver.answerBox(QMessageBox::Ok);
    fileMenuEntry(bar, "导出A2L变量列表(&E)...")->trigger();
    EXPECT_EQ(driver.shown.last(), QStringLiteral("成功|成功导出 %1 个变量到:\n%2").arg(variables).arg(csv));
    QFile written(csv);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().count('\n'), variables + 1);
}

// "A2L查看器" with no A2L file loaded asks for one, loads it into the tree
// and shows it, instead of an empty viewer with no way to open a file.
TEST_F(A2LMenuTest, TheViewerEntryAsksForAFileWhenNoneIsLoaded)
{
    open();
    const QString a2l = temp.root() + "/ecu.a2l";
    ASSERT_TRUE(QFile::copy(QStringLiteral(A2L_TESTDATA_DIR "/domohuhn_example-ecu.a2l"), a2l));
    ResourceExplorer* explorer = window->resourceExplorer();
    ASSERT_TRUE(explorer->a2lFileItems().isEmpty());

    // Cancelled: no viewer.
    driver.expect([](QWidget* window) { static_cast<QDialog*>(window)->reject(); });
    fileMenuEntry(window->menuBar(), "A2L查看器(&V)...")->trigger();
    ASSERT_TRUE(driver.idle());
    EXPECT_TRUE(explorer->findChildren<A2LViewer*>().isEmpty());

    driver.expect(pickFile(a2l));
    fileMenuEntry(window->menuBar(), "A2L查看器(&V)...")->trigger();
    ASSERT_TRUE(driver.idle());
    const QList<A2LViewer*> viewers = explorer->findChildren<A2LViewer*>();
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_TRUE(viewers[0]->isVisible());
    EXPECT_EQ(viewers[0]->windowTitle(), QStringLiteral("A2L查看器 - ecu.a2l"));
    EXPECT_EQ(viewers[0]->tableView()->rowCount(), A2LManager::instance()->getAllVariables("ecu.a2l").size());
    EXPECT_GT(viewers[0]->tableView()->rowCount(), 0);
    QStandardItem* file = explorer->findA2LFileItem(a2l);
    ASSERT_NE(file, nullptr);
    EXPECT_GT(file->rowCount(), 0) << "the file is loaded in the tree too";
}

// "打开A2L查看器..." on the A2L root shows the loaded file (the public XCPlite
// test file, 20 variables, with their conversion methods); a viewer opened
// from there before the file was loaded shows it on "刷新".
TEST_F(A2LMenuTest, TheViewerOfTheA2LRootShowsTheLoadedFile)
{
    open();
    for (const char* name : {"xcplite_a2l_test_expected.a2l", "XCP_104.aml"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(A2L_TESTDATA_DIR "/") + name, temp.root() + "/" + name));
    const QString a2l = temp.root() + "/xcplite_a2l_test_expected.a2l";
    driver.expect(pickFile(a2l));
    fileMenuEntry(window->menuBar(), "打开A2L文件(&2)")->trigger();
    ResourceExplorer* explorer = window->resourceExplorer();
    QStandardItem* file = explorer->findA2LFileItem(a2l);
    ASSERT_NE(file, nullptr);
    const auto openViewer = [&] {
        const QList<A2LViewer*> before = explorer->findChildren<A2LViewer*>();
        driver.chooseMenu(QStringLiteral("打开A2L查看器..."));
        testsupport::rightClickNode(explorer, file->parent());
        EXPECT_TRUE(driver.idle());
        for (A2LViewer* viewer : explorer->findChildren<A2LViewer*>())
            if (!before.contains(viewer)) return viewer;
        return static_cast<A2LViewer*>(nullptr);
    };
    const auto refresh = [](A2LViewer* viewer) {
        for (QPushButton* button : viewer->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("刷新")) button->click();
    };

    A2LViewer* early = openViewer(); // nothing loaded yet
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->tableView()->rowCount(), 0);
    driver.chooseMenu(QStringLiteral("加载"));
    testsupport::rightClickNode(explorer, file);
    ASSERT_TRUE(driver.idle());
    ASSERT_EQ(A2LManager::instance()->getAllVariables("xcplite_a2l_test_expected.a2l").size(), 20);

    refresh(early);
    A2LViewer* late = openViewer();
    ASSERT_NE(late, nullptr);
    for (A2LViewer* viewer : {early, late}) {
        SCOPED_TRACE(viewer == early ? "opened before the load, refreshed" : "opened after the load");
        EXPECT_TRUE(viewer->isVisible());
        EXPECT_EQ(viewer->windowTitle(), QStringLiteral("A2L查看器 - xcplite_a2l_test_expected.a2l"));
        EXPECT_EQ(viewer->tableView()->rowCount(), 20);
        EXPECT_EQ(viewer->statusLabel()->text(), QStringLiteral("已加载: 1个MODULE, 20个变量"));
        // The 转换方法 column names each variable's method as the file does.
        QStringList methods;
        for (const char* name : {"uint16", "uint8", "int32", "local_float4"}) {
            const QList<QTableWidgetItem*> named = viewer->tableView()->findItems(name, Qt::MatchExactly);
            methods << (named.isEmpty() ? QString("<none>") : viewer->tableView()->item(named.first()->row(), 6)->text());
        }
        EXPECT_EQ(methods, (QStringList{"conv.linear_conversion", "conv.enum_conversion", "NO_COMPU_METHOD",
                                        "conv.linear_conversion"}));
        viewer->searchEdit()->setText(QStringLiteral("local_"));
        EXPECT_EQ(viewer->statusLabel()->text(), QStringLiteral("过滤: 10/20个变量"));
        viewer->searchEdit()->clear();
        EXPECT_EQ(viewer->tableView()->rowCount(), 20);
        viewer->close();
    }
}

// Under the dark theme chosen in the View menu, the variable editor of a
// variable with a linear conversion reads: its read-only name and module, the
// formula "phys = 2 * raw + -50", the test result and the note. The
// conversion test of the same variable tells the value it computed, and no
// claim that it cannot compute one.
TEST_F(A2LMenuTest, TheVariableEditorAndTheConversionTestReadUnderTheDarkTheme)
{
    open();
    for (const char* name : {"xcplite_a2l_test_expected.a2l", "XCP_104.aml"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(A2L_TESTDATA_DIR "/") + name, temp.root() + "/" + name));
    const QString a2l = temp.root() + "/xcplite_a2l_test_expected.a2l";
    driver.expect(pickFile(a2l));
    fileMenuEntry(window->menuBar(), "打开A2L文件(&2)")->trigger();
    ResourceExplorer* explorer = window->resourceExplorer();
    QStandardItem* file = explorer->findA2LFileItem(a2l);
    ASSERT_NE(file, nullptr);
    driver.chooseMenu(QStringLiteral("加载"));
    testsupport::rightClickNode(explorer, file);
    ASSERT_TRUE(driver.idle());
    QStandardItem* variable = nullptr;
    for (int m = 0; m < file->rowCount() && !variable; ++m)
        for (int v = 0; v < file->child(m)->rowCount(); ++v)
            if (file->child(m)->child(v)->text().startsWith(QStringLiteral("uint16 ["))) variable = file->child(m)->child(v);
    ASSERT_NE(variable, nullptr);

    const commandtest::DarkThemeFromMenu darkTheme(window.get());
    ASSERT_EQ(ThemeManager::instance()->currentTheme(), ThemeType::Dark);

    struct Read {
        QString what;
        double contrast;
    };
    QList<Read> read;
    QString formula;
    driver.chooseMenu(QStringLiteral("编辑变量属性..."));
    driver.onDialog<A2LVariableEditor>([&](A2LVariableEditor* editor) {
        // Inside a field's frame, its text on its fill.
        const auto inside = [](QWidget* w) {
            return testsupport::textContrast(testsupport::drawnArea(w, w->contentsRect().adjusted(3, 3, -3, -3)));
        };
        for (QLineEdit* edit : editor->findChildren<QLineEdit*>())
            if (edit->isReadOnly() && !edit->text().isEmpty()) read.append({"只读字段 " + edit->text(), inside(edit)});
        // The formula, the test result (a number) and the note on the grey fields.
        for (QLabel* label : editor->findChildren<QLabel*>()) {
            bool number = false;
            label->text().toDouble(&number);
            if (label->text().startsWith(QStringLiteral("phys =")) || number ||
                label->text().contains(QStringLiteral("灰色字段")))
                read.append({"标签 " + label->text(), inside(label)});
            if (label->text().startsWith(QStringLiteral("phys ="))) formula = label->text();
        }
        editor->reject();
    });
    testsupport::rightClickNode(explorer, variable);
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(formula, QStringLiteral("phys = 2 * raw + -50"));
    ASSERT_EQ(read.size(), 2 + 3);
    for (const Read& r : read) EXPECT_GE(r.contrast, 4.5) << r.what.toStdString();

    driver.shown.clear();
    driver.chooseMenu(QStringLiteral("测试转换公式..."));
    driver.onDialog<QInputDialog>([](QInputDialog* input) {
        input->setDoubleValue(100);
        input->accept();
    });
    driver.answerBox(QMessageBox::Ok);
    testsupport::rightClickNode(explorer, variable);
    ASSERT_TRUE(driver.idle());
    ASSERT_EQ(driver.shown.size(), 2);
    EXPECT_EQ(driver.shown[1], QStringLiteral("测试结果|变量: uint16\n转换方法: conv.linear_conversion\n原始值: 100\n物理值: 150"));
}

// "生成A2L文件..." of the A2L root proposes "<project folder>/targetsim.a2l"
// for the simulator's ELF: the user's own A2L there is replaced only after a
// yes to the question naming it, a write the disk refuses says why (never
// "未知错误"), and only a written file is told generated.
TEST_F(A2LMenuTest, TheGeneratorAsksBeforeItReplacesTheUsersA2L)
{
    open();
    const QString elf = temp.root() + "/fw/targetsim";
    QDir().mkpath(temp.root() + "/fw");
    ASSERT_TRUE(QFile::copy(testsupport::binDir() + "/targetsim", elf));
    driver.expect(pickFile(elf));
    fileMenuEntry(window->menuBar(), "打开ELF文件(&E)")->trigger();
    ASSERT_TRUE(driver.idle());
    ResourceExplorer* explorer = window->resourceExplorer();
    QStandardItem* a2lRoot = nullptr;
    for (QStandardItem* item : explorer->a2lFileItems()) a2lRoot = item->parent();
    for (int row = 0; !a2lRoot && row < explorer->projectsRootItem()->rowCount(); ++row) {
        QStandardItem* resources = explorer->projectsRootItem()->child(row);
        for (int r = 0; r < resources->rowCount(); ++r)
            if (resources->child(r)->text() == QStringLiteral("A2L资源")) a2lRoot = resources->child(r);
    }
    ASSERT_NE(a2lRoot, nullptr);

    const QByteArray users = "ASAP2_VERSION 1 71\n/* the user's own description */\n";
    QString proposed;
    const QString tooLarge = userfile::problemText(userfile::Problem::TooLarge);
    const struct Step {
        const char* what;
        QList<QMessageBox::StandardButton> answers;
        bool fullDisk;
        bool replaced;
        QString outcome; // the box after the question ("%1" the file)
    } steps[] = {
        {"no to the question", {QMessageBox::No}, false, false, QString()},
        {"yes on a full disk", {QMessageBox::Yes, QMessageBox::Ok}, true, false,
         QStringLiteral("生成失败|写入A2L文件失败: %2（%1）")},
        {"yes", {QMessageBox::Yes, QMessageBox::Ok}, false, true, QStringLiteral("生成成功|A2L文件已成功生成:\n%1")},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        driver.shown.clear();
        bool stillOpen = false;
        driver.chooseMenu(QStringLiteral("生成A2L文件..."));
        driver.onDialog<A2LGeneratorDialog>([&](A2LGeneratorDialog* dialog) {
            for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
                if (edit->placeholderText() == QStringLiteral("选择A2L文件保存路径")) proposed = edit->text();
            if (!QFileInfo::exists(proposed)) {
                QFile file(proposed);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(users);
            }
            answerBoxesInOrder(driver, s.answers);
            QPushButton* generate = nullptr;
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("生成A2L")) generate = button;
            ASSERT_NE(generate, nullptr);
            if (s.fullDisk) testsupport::withFileSizeLimit(1024, [&] { generate->click(); });
            else generate->click();
            stillOpen = dialog->isVisible();
            if (stillOpen) dialog->reject();
        });
        testsupport::rightClickNode(explorer, a2lRoot);
        ASSERT_TRUE(driver.idle());
        EXPECT_EQ(QFileInfo(proposed).fileName(), QStringLiteral("targetsim.a2l"));
        EXPECT_EQ(QFileInfo(proposed).absolutePath(), QFileInfo(ProjectManager::instance()->fileDialogFolder()).absoluteFilePath());
        QStringList expected{QStringLiteral("从ELF生成A2L文件"),
                             QStringLiteral("文件已存在|文件已存在：\n%1\n\n是否替换它？").arg(proposed)};
        if (!s.outcome.isEmpty()) expected << s.outcome.arg(proposed, tooLarge);
        EXPECT_EQ(driver.shown, expected);
        QFile written(proposed);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray now = written.readAll();
        if (s.replaced) {
            EXPECT_GT(now.size(), 10000);
            EXPECT_TRUE(now.contains("/begin MODULE"));
            EXPECT_FALSE(stillOpen);
        } else {
            EXPECT_EQ(now, users);
            EXPECT_TRUE(stillOpen) << "the dialog stays for another choice";
        }
        QStringList leftovers = QDir(QFileInfo(proposed).absolutePath()).entryList({"*.a2l*", ".*a2l*"}, QDir::Files | QDir::Hidden);
        EXPECT_EQ(leftovers, QStringList{QStringLiteral("targetsim.a2l")}) << "nothing half-written left behind";
    }
}

} // namespace
