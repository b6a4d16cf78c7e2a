// The Analysis menu's offline analysis windows in the real main window: each
// entry opens its window over the window's in-process service; the compare
// window draws the data sets the service holds, the table lists their
// samples, and the workbench opens a file through its own command. A second
// use of an entry shows the same window again. The file dialogs of these
// windows and of the formula dialog and the firmware toolbox start in the
// project's folder.
#include "MainWindowCommandSupport.h"
#include "TreeClick.h"
#include "analysis/LocalAnalysisService.h"
#include "explorer/NodeType.h"
#include "explorer/NodeTypeHelper.h"
#include "explorer/ResourceExplorer.h"
#include "firmwareui/FirmwareDownloadDialog.h"
#include "plot/TKelPlotView.h"
#include "waveform/WaveformWidget.h"
#include "workbench/AnalysisWorkbench.h"
#include "workbench/CompareWindow.h"
#include "workbench/DataBrowserPanel.h"
#include "workbench/DatasetTableView.h"
#include "workbench/WorkbenchPrompter.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

using commandtest::CommandTest;

namespace {

QAction* analysisEntry(QMenuBar* bar, const char* text)
{
    for (QAction* top : bar->actions()) {
        if (top->text() != QStringLiteral("分析(&A)") || !top->menu()) continue;
        for (QAction* action : top->menu()->actions())
            if (action->text() == QString::fromUtf8(text)) return action;
    }
    return nullptr;
}

QString writeCsv(const QTemporaryDir& dir, const QString& name, double offset, int rows = 400)
{
    QString text = QStringLiteral("time(ms),speed,torque\n");
    for (int i = 0; i < rows; ++i)
        text += QStringLiteral("%1,%2,%3\n").arg(i * 5).arg(offset + i).arg(offset - i * 0.5);
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly)) return QString();
    file.write(text.toUtf8());
    return file.fileName();
}

class OneAnswer : public WorkbenchPrompter {
public:
    explicit OneAnswer(QString path) : m_path(std::move(path)) {}
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        return std::exchange(m_path, QString());
    }
    void showBox(QWidget*, BoxKind, const QString& title, const QString& text) override { boxes << title + "|" + text; }
    QStringList boxes;

private:
    QString m_path;
};

// Pixels of exactly that colour.
int pixelsOf(QWidget* widget, const QColor& colour)
{
    const QImage image = widget->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += (image.pixel(x, y) & 0xFFFFFF) == (colour.rgb() & 0xFFFFFF);
    return count;
}

// The tree node of an external data set.
QStandardItem* externalNode(QStandardItem* parent, const QString& handle)
{
    for (int row = 0; parent && row < parent->rowCount(); ++row) {
        QStandardItem* child = parent->child(row);
        if (NodeTypeHelper::isType(child, NodeType::ExternalDataInstance) && child->data(ItemRole::Id) == handle)
            return child;
        if (QStandardItem* inner = externalNode(child, handle)) return inner;
    }
    return nullptr;
}

} // namespace

TEST_F(CommandTest, AnalysisMenuOpensTheThreeOfflineAnalysisWindows)
{
    open();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    LocalAnalysisService* service = window->localAnalysisService();
    ASSERT_NE(service, nullptr);
    // Two files of the project's external data, made comparison sources
    // through the tree: the first loaded, the second overlaid.
    // The second is shorter: 300 rows, its last at 1,495 ms.
    const QStringList files{writeCsv(dir, "bench1.csv", 100), writeCsv(dir, "bench2.csv", 300, 300)};
    QStringList handles;
    for (const QString& file : files) {
        const TDataHandle handle = service->loadData(file, TLoadOptions());
        ASSERT_FALSE(handle.id.isEmpty());
        temp.project()->addExternalDataEntry(handle.id, file, QString());
        handles << handle.id;
    }
    ResourceExplorer* tree = window->resourceExplorer();
    tree->refreshExternalDataNodes("P1");
    const QStringList entries{"加载到波形", "叠加到对比"};
    for (int i = 0; i < 2; ++i) {
        QStandardItem* node = externalNode(tree->findProjectItem("P1"), handles[i]);
        ASSERT_NE(node, nullptr);
        driver.chooseMenu(entries[i]);
        testsupport::rightClickNode(tree, node);
        ASSERT_TRUE(driver.idle());
    }
    QMenuBar* bar = window->menuBar();

    // 并列对比窗口: one framed view per data set, its curves drawn, each in a
    // colour of its own.
    QAction* compareEntry = analysisEntry(bar, "并列对比窗口(&C)...");
    ASSERT_NE(compareEntry, nullptr);
    ASSERT_TRUE(compareEntry->isEnabled());
    compareEntry->trigger();
    CompareWindow* compare = window->compareWindow();
    ASSERT_NE(compare, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(compare));
    EXPECT_EQ(compare->windowTitle(), "并列对比窗口");
    QStringList titles;
    for (QGroupBox* box : compare->findChildren<QGroupBox*>()) titles << box->title();
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"bench1  (2 通道, 400 点)", "bench2  (2 通道, 300 点)"}));
    // Each view draws its curves, the two channels (which name no colour) in
    // colours of their own.
    for (WaveformWidget* view : compare->views()) {
        const QMap<QString, TPlotChannelStyle> styles = view->getChannelStyles();
        ASSERT_EQ(styles.keys(), (QStringList{"speed", "torque"}));
        EXPECT_NE(styles.value("speed").color, styles.value("torque").color) << "two curves in one colour";
        for (const TPlotChannelStyle& style : styles)
            EXPECT_GT(pixelsOf(view->getPlotView(), style.color), 20) << style.color.name().toStdString();
    }

    // 列表对比窗口: the first data set's samples as rows.
    QAction* tableEntry = analysisEntry(bar, "列表对比窗口(&L)...");
    ASSERT_NE(tableEntry, nullptr);
    tableEntry->trigger();
    DatasetTableView* table = window->datasetTableView();
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(table));
    EXPECT_EQ(table->columnCount(), 3);
    EXPECT_EQ(table->rowCount(), 400);
    EXPECT_EQ(table->table()->item(1, 0)->text(), "5.000");
    EXPECT_EQ(table->table()->item(1, 1)->text(), table->datasetCombo()->currentText() == "bench1" ? "101" : "301");
    // Both data sets side by side: the shorter one's column is empty past its
    // last sample, never its last value repeated.
    table->multiAction()->trigger();
    ASSERT_EQ(table->columnCount(), 3);
    EXPECT_EQ(table->table()->horizontalHeaderItem(2)->text(), "[bench2] speed");
    ASSERT_EQ(table->rowCount(), 400);
    const auto cell = [table](int row, int column) { return table->table()->item(row, column)->text(); };
    EXPECT_EQ(cell(299, 0), "1495.000");
    EXPECT_EQ(cell(299, 1), "399");
    EXPECT_EQ(cell(299, 2), "599") << "the shorter one's last sample";
    for (int row : {300, 301, 350, 399}) {
        EXPECT_EQ(cell(row, 1), QString::number(100 + row)) << row;
        EXPECT_EQ(cell(row, 2), "") << "a value past the end of bench2 at row " << row;
    }

    // 打开分析工作台: the workbench opens a file through its own command.
    QAction* workbenchEntry = analysisEntry(bar, "打开分析工作台(&W)");
    ASSERT_NE(workbenchEntry, nullptr);
    workbenchEntry->trigger();
    AnalysisWorkbench* workbench = window->analysisWorkbench();
    ASSERT_NE(workbench, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(workbench));
    EXPECT_EQ(workbench->windowTitle(), "数据分析工作台");
    const QString third = writeCsv(dir, "offline.csv", 7);
    auto prompter = std::make_unique<OneAnswer>(third);
    OneAnswer* answers = prompter.get();
    workbench->setPrompter(std::move(prompter));
    workbench->openAction()->trigger();
    EXPECT_TRUE(answers->boxes.isEmpty()) << answers->boxes.join("; ").toStdString();
    ASSERT_EQ(workbench->dataBrowser()->listWidget()->count(), 1);
    EXPECT_EQ(workbench->dataBrowser()->listWidget()->item(0)->text(), "offline.csv [csv] [2ch]");
    EXPECT_EQ(workbench->statusText(), "当前数据：offline.csv | 格式：csv");

    // Closed windows are only hidden; the entries show the same ones again,
    // the compare window with the comparison sources (not the file the
    // workbench opened for itself).
    workbench->close();
    compare->close();
    EXPECT_FALSE(workbench->isVisible());
    workbenchEntry->trigger();
    compareEntry->trigger();
    EXPECT_EQ(window->analysisWorkbench(), workbench);
    EXPECT_EQ(window->compareWindow(), compare);
    EXPECT_TRUE(workbench->isVisible());
    EXPECT_TRUE(compare->isVisible());
    EXPECT_EQ(compare->widgetCount(), 2);
    EXPECT_EQ(compare->currentHandleIds(), handles);
}

// Each file dialog below the window opens in the current project's folder,
// not in the folder the program was started from: the workbench's open
// command, the formula dialog's parameter import, the firmware toolbox's BIN
// file.
TEST_F(CommandTest, AnalysisAndToolFileDialogsStartInTheProjectFolder)
{
    open();
    selector()->setCurrentText(QStringLiteral("P1"));
    const QString folder = QFileInfo(temp.project()->projectDir()).absoluteFilePath();
    ASSERT_NE(folder, QDir::currentPath());
    QMenuBar* bar = window->menuBar();
    const auto button = [](QWidget* parent, const char* text) -> QPushButton* {
        for (QPushButton* b : parent->findChildren<QPushButton*>())
            if (b->text() == QString::fromUtf8(text)) return b;
        return nullptr;
    };
    QString shown;
    const auto answer = [&shown](QFileDialog* dialog) {
        shown = dialog->directory().absolutePath();
        dialog->reject();
    };
    const struct {
        const char* name;
        std::function<void()> reach; // opens the file dialog
    } cases[] = {
        {"workbench",
         [&] {
             driver.onDialog<QFileDialog>(answer);
             analysisEntry(bar, "打开分析工作台(&W)")->trigger();
             ASSERT_NE(window->analysisWorkbench(), nullptr);
             window->analysisWorkbench()->openAction()->trigger();
             window->analysisWorkbench()->close();
         }},
        {"formula dialog",
         [&] {
             // The file dialog runs inside the formula dialog's answer, where
             // the driver's own timer does not fire: a timer of its own answers it.
             driver.expect([&](QWidget* dialog) {
                 QTimer fileDialog;
                 QObject::connect(&fileDialog, &QTimer::timeout, [&] {
                     if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) answer(chooser);
                 });
                 fileDialog.start(20);
                 QPushButton* import = button(dialog, "导入");
                 ASSERT_NE(import, nullptr);
                 import->click();
                 dialog->close();
             });
             QAction* formula = window->findChild<QAction*>(QStringLiteral("actionFormula"));
             ASSERT_NE(formula, nullptr);
             formula->trigger();
         }},
        {"firmware toolbox",
         [&] {
             driver.onDialog<QFileDialog>(answer);
             QAction* toolbox = commandtest::menuEntry(window.get(), QStringLiteral("工具(&T)"),
                                                       QStringLiteral("固件工具箱(&F)"));
             ASSERT_NE(toolbox, nullptr);
             toolbox->trigger();
             auto* dialog = window->findChild<FirmwareDownloadDialog*>();
             ASSERT_NE(dialog, nullptr);
             QPushButton* choose = button(dialog, "选择文件");
             ASSERT_NE(choose, nullptr);
             choose->click();
             dialog->close();
         }},
    };
    for (const auto& c : cases) {
        shown.clear();
        c.reach();
        ASSERT_TRUE(driver.idle()) << c.name;
        EXPECT_EQ(shown, folder) << c.name;
    }
}
