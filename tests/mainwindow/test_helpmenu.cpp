// The Tools and Help menus: each entry reaches its window, the settings keep
// the theme chosen in the View menu and the theme marks follow a theme set
// in the settings, and the output panel holds the serial terminal.
#include "MainWindowCommandSupport.h"
#include "helpbrowser/HelpDialog.h"
#include "output/OutputWindow.h"
#include "output/SerialTerminalWidget.h"
#include "settings/SettingsDialog.h"
#include "theme/ThemeManager.h"

#include <QComboBox>
#include <QLabel>
#include <QDesktopServices>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>

namespace {

using commandtest::CommandTest;

// Matches the full visible text, mnemonic included, so "用户指南" without its "(&U)" finds nothing.
// Null means that either the top-level menu or the entry inside it is absent.
QAction* menuEntry(QMenuBar* bar, const QString& menu, const QString& text)
{
    // A std::function, because the lambda has to call itself by name to descend into submenus.
    std::function<QAction*(QMenu*)> find = [&](QMenu* m) -> QAction* {
        for (QAction* a : m->actions()) {
            // The text is compared before descending, so a submenu's own title can be the match.
            if (a->text() == text) return a;
            if (a->menu())
                if (QAction* inner = find(a->menu())) return inner;
        }
        return nullptr;
    };
    for (QAction* top : bar->actions())
        if (top->text() == menu && top->menu()) return find(top->menu());
    return nullptr;
}

// A failed ASSERT here returns from run() only: the calling test records the failure and carries
// on with its next line.
void run(QMenuBar* bar, const char* menu, const char* text)
{
    QAction* action = menuEntry(bar, QString::fromUtf8(menu), QString::fromUtf8(text));
    ASSERT_NE(action, nullptr) << text;
    // trigger() does nothing on a disabled action, so that case is reported here instead of
    // surfacing later as a dialog that did not appear.
    ASSERT_TRUE(action->isEnabled()) << text;
    action->trigger();
}

// QDesktopServices calls the handler by its slot name, "open", which needs Q_OBJECT and therefore
// the .moc include at the end.
class UrlCatcher : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl& url) { opened << url.toString(); }

public:
    QStringList opened;
};

TEST_F(CommandTest, HelpEntriesReachTheirWindows)
{
    open();
    QMenuBar* bar = window->menuBar();
    for (const char* entry : {"用户指南(&U)", "快速入门概览"}) {
        QString page;
        // Registered before run(), because page is checked as soon as run() returns: the dialog
        // has to be answered while the entry is being triggered.
        driver.onDialog<HelpDialog>([&page](HelpDialog* dialog) {
            page = dialog->currentPage();
            dialog->accept();
        });
        run(bar, "帮助(&H)", entry);
        EXPECT_EQ(page, "qs_overview") << entry;
    }

    // The demo guide ships beside the program and opens in the viewer.
    QString guide;
    driver.onDialog<QDialog>([&guide](QDialog* viewer) {
        // Without a text browser guide stays empty, and the "targetsim" check fails.
        if (auto* text = viewer->findChild<QTextBrowser*>()) guide = text->toPlainText();
        viewer->accept();
    });
    run(bar, "帮助(&H)", "Demo演示指南(&D)");
    EXPECT_EQ(driver.shown.constLast(), "Demo演示指南");
    EXPECT_TRUE(guide.contains("targetsim")) << guide.left(200).toStdString();

    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    run(bar, "帮助(&H)", "在线支持(&S)");
    // Unregistered ahead of the ASSERT, which leaves the test on failure and would skip this call.
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_TRUE(catcher.opened.at(0).startsWith("https://")) << catcher.opened.at(0).toStdString();

    QStringList about;
    driver.onDialog<QDialog>([&about](QDialog* box) {
        for (QLabel* label : box->findChildren<QLabel*>()) about << label->text();
        box->accept();
    });
    run(bar, "帮助(&H)", "关于(&A)");
    EXPECT_EQ(driver.shown.constLast(), "关于 KeltaStudio");
    // QStringList::contains compares whole strings, so one label must read exactly this.
    EXPECT_TRUE(about.contains("版本: V1.0"));
}

TEST_F(CommandTest, SettingsKeepTheViewMenusThemeAndMarksFollow)
{
    open();
    QMenuBar* bar = window->menuBar();
    run(bar, "视图(&V)", "深色主题(&D)");
    // OK is clicked with nothing changed; a dialog that applied some other preselected theme would
    // fail the Dark check.
    driver.onDialog<SettingsDialog>([](SettingsDialog* dialog) { dialog->okButton()->click(); });
    run(bar, "工具(&T)", "设置(&S)");
    EXPECT_EQ(driver.shown.constLast(), "设置");
    EXPECT_EQ(ThemeManager::instance()->currentTheme(), ThemeType::Dark) << "确定 keeps the theme in force";

    driver.onDialog<SettingsDialog>([](SettingsDialog* dialog) {
        dialog->themeBox()->setCurrentIndex(2);
        dialog->okButton()->click();
    });
    run(bar, "工具(&T)", "设置(&S)");
    EXPECT_EQ(ThemeManager::instance()->currentTheme(), ThemeType::EyeCare);
    EXPECT_TRUE(menuEntry(bar, "视图(&V)", "护眼主题(&E)")->isChecked());
    EXPECT_FALSE(menuEntry(bar, "视图(&V)", "深色主题(&D)")->isChecked());
    // The theme belongs to the shared ThemeManager instance, not to this window, so the test
    // leaves it on light instead of EyeCare.
    run(bar, "视图(&V)", "浅色主题(&L)");
}

TEST_F(CommandTest, OutputPanelHoldsTheSerialTerminal)
{
    open();
    QTabWidget* tabs = window->outputWindow()->tabWidget();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(1), "串口终端");
    // The cast yields null for any other widget type, and the ASSERT then stops before terminal is
    // used.
    auto* terminal = qobject_cast<SerialTerminalWidget*>(tabs->widget(1));
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(terminal->connectButton()->text(), "连接");
    EXPECT_EQ(terminal->baudBox()->currentText(), "115200");
}

} // namespace

#include "test_helpmenu.moc"
