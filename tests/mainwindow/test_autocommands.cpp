// Automatic mode's fixed answers, driven through the menus: every command
// that would ask takes its fixed choice, logs it and opens no window (the
// driver fails the test on any window it was not told to expect).
#include "MainWindowCommandSupport.h"

#include <QMenuBar>
#include <QTemporaryDir>

namespace {

using commandtest::CommandTest;

void runEntry(QMenuBar* bar, const QString& menu, const QString& text)
{
    std::function<QAction*(QMenu*)> find = [&](QMenu* m) -> QAction* {
        for (QAction* a : m->actions()) {
            if (a->text() == text) return a;
            if (a->menu())
                if (QAction* inner = find(a->menu())) return inner;
        }
        return nullptr;
    };
    for (QAction* top : bar->actions()) {
        if (top->text() != menu || !top->menu()) continue;
        QAction* action = find(top->menu());
        ASSERT_NE(action, nullptr) << text.toStdString();
        action->trigger();
        return;
    }
    ADD_FAILURE() << "no menu " << menu.toStdString();
}

TEST_F(CommandTest, AutomaticModeTakesFixedAnswersWithoutWindows)
{
    // The fixed names are made in the working folder: a temporary one here.
    QTemporaryDir work;
    const QString savedCurrent = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    open(true);
    const QString workspace = ProjectManager::instance()->currentWorkspacePath();
    struct Row {
        const char* menu;
        const char* entry;
        QString logged;
    };
    const Row rows[] = {
        {"文件(&F)", "打开工作区(&O)", "自动模式：跳过打开工作区对话框"},
        {"文件(&F)", "打开工程(&P)", "自动模式：跳过打开工程对话框"},
        {"文件(&F)", "新建工程(&C)", "自动模式：创建测试工程 __kelta_test_project"},
        {"文件(&F)", "打开ELF文件(&E)", "自动模式：加载测试ELF文件 " + work.filePath("tests/mtrDrv.elf")},
        {"文件(&F)", "工作区另存为(&A)", "自动模式：直接保存工作区到 " + workspace + ".bak"},
        {"文件(&F)", "新建工作区(&N)", "自动模式：直接创建测试工作区"},
    };
    for (const Row& row : rows) {
        log.clear();
        runEntry(window->menuBar(), QString::fromUtf8(row.menu), QString::fromUtf8(row.entry));
        EXPECT_TRUE(log.contains(row.logged)) << row.entry << ": " << log.lines.join(" | ").toStdString();
    }
    EXPECT_TRUE(driver.shown.isEmpty()) << driver.shown.join("; ").toStdString();
    EXPECT_TRUE(QFileInfo::exists(work.filePath("__kelta_test_workspace.workspace"))) << log.lines.join(" | ").toStdString();
    window.reset();
    QDir::setCurrent(savedCurrent);
}

} // namespace
