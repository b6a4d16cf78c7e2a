// The help pages and the help browser over a help folder of the test's own:
// the folder lookup, the page tree, stub pages, search, history, links, the
// dark page colours, the viewer and the About box.
#include "Readability.h"
#include "TestSupport.h"
#include "TextFits.h"
#include "helpbrowser/HelpDialog.h"
#include "helpbrowser/HelpDocument.h"
#include "theme/ThemeManager.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFontMetrics>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

// Runs the help document and its browser on a small folder of pages written for each test, and
// checks which page is shown, what the lists hold and how the text is coloured. The fixture points
// the document class at that folder before a test and resets it afterwards, since the override is
// shared by the whole process. HelpDocument turns page ids into text, and HelpDialog adds the
// lists, history and links on top. Modal windows are examined by timers started before the
// blocking call. QString values appear as quoted text in gtest's failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Creates the missing parent folders first, because QFile does not make them. A failed open is
// recorded as a failure but leaves this helper only; the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Gives each test its own folder with three real pages. The other pages of the built-in tree have
// no file there and show a stub instead.
class HelpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_help = m_dir.filePath(QStringLiteral("help"));
        writeFile(m_help + "/quickstart/overview.md", "# Overview\n\nWelcome. See [workflow](./workflow.md).\n");
        writeFile(m_help + "/quickstart/workflow.md", "# Workflow\n\nThe zebracorn step.\n");
        writeFile(m_help + "/features/feature_scope.md", "# Scope\n\ntext\0hidden zebracorn\n");
        HelpDocument::overrideHelpDirectory(m_help);
    }
    // A null path removes the override, so that later tests do not look in a folder that is
    // deleted together with this fixture.
    void TearDown() override { HelpDocument::overrideHelpDirectory(QString()); }

    // Clicks a list's row as a user would.
    static void click(QListWidget* list, int row)
    {
        QListWidgetItem* item = list->item(row);
        // A list just brought to the front lays its items out late.
        list->doItemsLayout();
        // Brings the row into view first: visualItemRect is in viewport coordinates, and a click
        // on a row scrolled out of sight would miss it.
        list->scrollToItem(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    }
    // Finds a row by the page id kept in its user data. Section headers have no id, so an empty
    // string finds the first header; -1 means no such row.
    static int rowOf(QListWidget* list, const QString& id)
    {
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->data(Qt::UserRole).toString() == id) return row;
        return -1;
    }

    QTemporaryDir m_dir;
    QString m_help;
};

TEST_F(HelpTest, HelpFolderIsBesideTheProgramElseOneUp)
{
    QTemporaryDir root;
    // The three cases are built up in the same tree. With neither folder present the answer is
    // still the one beside the program, then the one above is used as soon as it exists, and in
    // the end the one beside takes precedence again.
    const QString program = root.filePath("app/bin");
    QDir().mkpath(program);
    EXPECT_EQ(HelpDocument::helpDirectoryFor(program), program + "/help") << "neither exists";
    QDir().mkpath(root.filePath("app/help"));
    EXPECT_EQ(HelpDocument::helpDirectoryFor(program), root.filePath("app/help"));
    QDir().mkpath(program + "/help");
    EXPECT_EQ(HelpDocument::helpDirectoryFor(program), program + "/help") << "beside wins";
}

TEST_F(HelpTest, TreeStubsAndSearch)
{
    HelpDocument document;
    QSignalSpy loaded(&document, &HelpDocument::structureLoaded);
    ASSERT_TRUE(document.loadDocumentStructure());
    EXPECT_EQ(loaded.count(), 1);
    ASSERT_EQ(document.rootNode().children.size(), 10);
    int pages = 0;
    // Pages sit directly under their section, so one level is enough to count them all. The total
    // comes from the built-in structure, not from the files, of which there are just three.
    for (const HelpNode& section : document.rootNode().children) pages += section.children.size();
    EXPECT_EQ(pages, 55);

    const HelpNode device = document.findNode("cat_device");
    EXPECT_EQ(device.title, "设备连接与通信");
    EXPECT_EQ(device.children.size(), 2);
    // A section has no file of its own, so loading it gives empty text rather than a stub, and the
    // same goes for the root.
    EXPECT_TRUE(device.filePath.isEmpty());
    EXPECT_TRUE(document.loadContent("cat_device").isEmpty());
    EXPECT_TRUE(document.loadContent("root").isEmpty());
    // An unknown id yields a default node whose type is Document. Callers must test for an empty
    // id, as the type does not tell a miss from a page.
    const HelpNode unknown = document.findNode("unknown");
    EXPECT_TRUE(unknown.id.isEmpty());
    EXPECT_EQ(unknown.type, HelpNodeType::Document);

    // This page has no file in the test folder, so its text is made up from its title and its
    // relative path.
    EXPECT_EQ(document.loadContent("qs_install"),
              "# 安装配置\n\n> 该帮助文档正在编写中...\n\n文档路径: `quickstart/installation.md`");
    EXPECT_EQ(document.loadContent("feat_scope"), "# Scope\n\ntext") << "text ends at the NUL";

    EXPECT_TRUE(document.search(QString()).isEmpty());
    const QStringList pmsm = document.search("pmsm");
    EXPECT_TRUE(pmsm.contains("qs_pmsm_demo"));
    EXPECT_TRUE(pmsm.contains("feat_pmsm_observer"));
    EXPECT_EQ(document.search("ZEBRACORN"), QStringList{"qs_workflow"}) << "after the NUL is not searched";
    EXPECT_EQ(document.search("troubleshooting/daq_issues"), QStringList{"ts_daq"}) << "found through its stub";
    // A single common letter matches widely. Whatever comes back must be a page, never a section,
    // because a section has nothing to show.
    for (const QString& id : document.search("a"))
        EXPECT_EQ(document.findNode(id).type, HelpNodeType::Document) << id.toStdString();
}

// The browser opens large but shrinks to a small screen (the test screen is
// 800 x 600) with its bar whole.
TEST_F(HelpTest, TheBrowserFitsASmallScreen)
{
    HelpDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The test proves something only on a screen too small for the browser's opening size, so it
    // stops on a wider one.
    ASSERT_LT(area.width(), 1366);
    // Polled, because moving and resizing a window may take effect some events later. The frame is
    // measured, so the title bar has to fit as well.
    EXPECT_TRUE(testsupport::waitFor([&] { return area.contains(dialog.frameGeometry()); }))
        << dialog.frameGeometry().width() << " x " << dialog.frameGeometry().height();
    EXPECT_EQ(testsupport::cutTexts(&dialog), QStringList());
}

TEST_F(HelpTest, BrowserHistoryAndSelection)
{
    HelpDialog dialog;
    dialog.show();
    QListWidget* list = dialog.pageList();
    EXPECT_EQ(dialog.currentPage(), "qs_overview");
    EXPECT_FALSE(dialog.backButton()->isEnabled());
    EXPECT_FALSE(dialog.forwardButton()->isEnabled());
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->currentItem()->data(Qt::UserRole).toString(), "qs_overview");
    EXPECT_TRUE(dialog.contentView()->toPlainText().contains("Welcome."));

    // Three visits make the history overview, install, firstproject, workflow. Two steps back land
    // on install, and the next new page cuts off the two entries ahead of it, leaving overview,
    // install, scope and nothing to go forward to.
    click(list, rowOf(list, "qs_install"));
    click(list, rowOf(list, "qs_firstproject"));
    click(list, rowOf(list, "qs_workflow"));
    QTest::mouseClick(dialog.backButton(), Qt::LeftButton);
    QTest::mouseClick(dialog.backButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.currentPage(), "qs_install");
    EXPECT_TRUE(dialog.forwardButton()->isEnabled());
    click(list, rowOf(list, "feat_scope"));
    EXPECT_EQ(dialog.history(), (QStringList{"qs_overview", "qs_install", "feat_scope"}));
    EXPECT_TRUE(dialog.backButton()->isEnabled());
    EXPECT_FALSE(dialog.forwardButton()->isEnabled());

    click(list, rowOf(list, "feat_scope"));
    EXPECT_EQ(dialog.history().size(), 3) << "the page shown adds no entry";

    // A section header neither navigates nor takes the selection.
    const int header = rowOf(list, QString());
    // Clicking a header must leave both the page and the history as they were.
    ASSERT_GE(header, 0);
    EXPECT_FALSE(list->item(header)->flags() & Qt::ItemIsSelectable);
    click(list, header);
    EXPECT_EQ(dialog.currentPage(), "feat_scope");
    EXPECT_EQ(dialog.history().size(), 3);

    QTest::mouseClick(dialog.homeButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.currentPage(), "qs_overview");
}

TEST_F(HelpTest, SearchRunsOnReturnOnly)
{
    HelpDialog dialog;
    dialog.show();
    QLineEdit* field = dialog.searchField();
    QTest::keyClicks(field, "zebracorn");
    EXPECT_EQ(dialog.leftStack()->currentWidget(), dialog.pageList()) << "typing does not search";
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(dialog.leftStack()->currentWidget(), dialog.resultList());
    ASSERT_EQ(dialog.resultList()->count(), 1);
    EXPECT_EQ(dialog.resultList()->item(0)->text(), "基础工作流程");
    // Choosing a result opens its page and brings the page list back, while the search text stays
    // in the field.
    click(dialog.resultList(), 0);
    EXPECT_EQ(dialog.currentPage(), "qs_workflow");
    EXPECT_EQ(dialog.leftStack()->currentWidget(), dialog.pageList());
    EXPECT_EQ(field->text(), "zebracorn");

    // keyClicks adds to what is in the field, so it is emptied before each new search text.
    field->clear();
    QTest::keyClicks(field, "   ");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(dialog.leftStack()->currentWidget(), dialog.pageList()) << "blanks do not search";

    field->clear();
    QTest::keyClicks(field, "nothing-matches-this");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(dialog.resultList()->count(), 1);
    // The message is an ordinary row in the result list, so it can be clicked. It stands for no
    // page, and the click must leave the current one showing.
    QListWidgetItem* none = dialog.resultList()->item(0);
    EXPECT_EQ(none->text(), "未找到匹配的结果");
    EXPECT_EQ(none->foreground().color(), QColor("#9ca3af"));
    click(dialog.resultList(), 0);
    EXPECT_EQ(dialog.currentPage(), "qs_workflow");
    // Emptying the field returns to the page list at once, without Return.
    field->clear();
    EXPECT_EQ(dialog.leftStack()->currentWidget(), dialog.pageList());
}

// Links go where the page names them; outside ones reach the system browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public slots:
    // Called by its name through Qt's meta-object system. It must therefore be a slot taking one
    // QUrl, and the class needs Q_OBJECT and the moc include at the end of the file.
    void open(const QUrl& url) { opened << url.toString(); }

public:
    QStringList opened;
};

TEST_F(HelpTest, LinksLeadToPagesByFileName)
{
    UrlCatcher catcher;
    // Takes over links of this scheme for the whole process, so no browser starts during the test.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    HelpDialog dialog;
    dialog.show();
    struct Case {
        const char* link;
        const char* page; // empty: nothing happens
    };
    // The file name alone decides. "features/feature_scope.md" is followed from a page inside
    // quickstart, where it would not resolve as a relative path, and still leads to the scope
    // page. A link with an anchor, an unknown file or a bare anchor does nothing.
    const Case cases[] = {{"./workflow.md", "qs_workflow"},
                          {"features/feature_scope.md", "feat_scope"},
                          {"overview.md", "qs_overview"},
                          {"workflow.md#step", ""},
                          {"missing.md", ""},
                          {"#top", ""}};
    for (const Case& c : cases) {
        // Each case starts from the home page, and the history is counted after that step, so only
        // the link itself can change it.
        QTest::mouseClick(dialog.homeButton(), Qt::LeftButton);
        const int before = dialog.history().size();
        emit dialog.contentView()->anchorClicked(QUrl(QString::fromUtf8(c.link)));
        // Tests the first character: an empty string marks a link that must not navigate.
        if (*c.page) {
            EXPECT_EQ(dialog.currentPage(), c.page) << c.link;
        } else {
            EXPECT_EQ(dialog.currentPage(), "qs_overview") << c.link;
            EXPECT_EQ(dialog.history().size(), before) << c.link;
        }
    }
    // An outside link goes to the registered handler, and the browser stays on its page.
    emit dialog.contentView()->anchorClicked(QUrl("https://keltatech.example/x"));
    EXPECT_EQ(catcher.opened, QStringList{"https://keltatech.example/x"});
    EXPECT_EQ(dialog.currentPage(), "qs_overview");
    // The handler points to a local object, so it is withdrawn before that object is destroyed.
    QDesktopServices::unsetUrlHandler("https");
}

TEST_F(HelpTest, DarkPaletteGivesDarkPageColours)
{
    // The palette belongs to the application, so it is saved and put back for the second half of
    // this test and for the tests that follow.
    const QPalette saved = QApplication::palette();
    QPalette dark = saved;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QApplication::setPalette(dark);
    {
        // The dialog picks its page colours from the palette in force, and the inner block
        // destroys it before the palette changes back.
        HelpDialog dialog;
        EXPECT_TRUE(dialog.contentView()->document()->toHtml().contains("#e0e0e0", Qt::CaseInsensitive));
    }
    QApplication::setPalette(saved);
    HelpDialog dialog;
    EXPECT_TRUE(dialog.contentView()->document()->toHtml().contains("#374151", Qt::CaseInsensitive));
    EXPECT_TRUE(HelpDialog::pageHtml("<p>x</p>", true).contains("background-color: #1e1e1e"));
    // The two literals join to "%1": no placeholder of the page template may be left unfilled.
    EXPECT_FALSE(HelpDialog::pageHtml("<p>x</p>", false).contains("%"
                                                                  "1"));
}

TEST_F(HelpTest, MissingPageFileShowsNotFound)
{
    // The page file is replaced by a folder of the same name, so the path exists but cannot be
    // read. Merely deleting the file would bring up the stub text instead of the not-found page.
    QFile::remove(m_help + "/quickstart/workflow.md");
    QDir(m_help + "/quickstart/workflow.md").mkpath(".");
    HelpDialog dialog;
    dialog.show();
    click(dialog.pageList(), rowOf(dialog.pageList(), "qs_workflow"));
    EXPECT_TRUE(dialog.contentView()->toPlainText().startsWith("文档未找到"));
}

TEST_F(HelpTest, ViewerAndAboutBox)
{
    bool viewerSeen = false;
    // showMarkdownFile blocks until its window closes. A zero timer started beforehand fires
    // inside that window's event loop, where it can inspect the window and close it; the flag
    // shows afterwards that this happened.
    QTimer::singleShot(0, [&] {
        auto* viewer = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(viewer, nullptr);
        viewerSeen = viewer->windowTitle() == "Guide"
                     && viewer->findChild<QTextBrowser*>()->toPlainText().contains("Welcome.");
        viewer->accept();
    });
    HelpDialog::showMarkdownFile(nullptr, m_help + "/quickstart/overview.md", "Guide");
    EXPECT_TRUE(viewerSeen);

    QString missingText;
    QTimer::singleShot(0, [&] {
        auto* viewer = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(viewer, nullptr);
        missingText = viewer->findChild<QTextBrowser*>()->toPlainText();
        viewer->accept();
    });
    // A file that cannot be opened still brings up the viewer, with the message and the full path
    // as its text.
    HelpDialog::showMarkdownFile(nullptr, m_help + "/none.md", "Guide");
    EXPECT_EQ(missingText, "无法打开文件：" + m_help + "/none.md");

    QStringList aboutTexts;
    QSize aboutSize;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        aboutSize = box->size();
        // The texts are copied while the box exists, because its labels may be gone once the call
        // returns.
        for (QLabel* label : box->findChildren<QLabel*>()) aboutTexts << label->text();
        box->findChild<QPushButton*>()->click();
    });
    HelpDialog::showAbout(nullptr);
    EXPECT_EQ(aboutSize, QSize(520, 420));
    // The rocket mark only where a font of this machine draws it.
    ASSERT_EQ(aboutTexts.size(), 4);
    EXPECT_TRUE(aboutTexts[0] == "🚀 KeltaStudio" || aboutTexts[0] == "KeltaStudio") << qPrintable(aboutTexts[0]);
    // The first label was checked above, so the comparison starts at index 1 and covers the
    // remaining three in order.
    EXPECT_EQ(aboutTexts.mid(1),
              (QStringList{"基于 XCP 协议的数据采集与分析软件", "版本: V1.0", "专为嵌入式系统开发和调试设计"}));
}

// Under the dark theme's application sheet the About box's texts and the
// help browser's "搜索:" stand out from what they are drawn on, and the
// About box's name has a glyph for every character.
TEST_F(HelpTest, TextsStayReadableUnderTheDarkTheme)
{
    ThemeManager* theme = ThemeManager::instance();
    // Choosing the theme selects the style sheet, and setting that sheet on the application makes
    // it apply to the windows opened below.
    theme->setTheme(ThemeType::Dark);
    qApp->setStyleSheet(theme->getStyleSheet());
    // One measured label. The values are taken while its window is on screen and judged later,
    // when the windows are closed and the light theme is back.
    struct Shown {
        QString text;
        double contrast;
        bool drawable;
    };
    QList<Shown> shown;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QLabel* label : box->findChildren<QLabel*>()) {
            const QFontMetrics metrics(label->font());
            // Whole code points are needed for the glyph test. A character such as the rocket
            // takes two UTF-16 units, and neither unit alone could be looked up in the font.
            const QVector<uint> points = label->text().toUcs4();
            shown.append({label->text(), testsupport::drawnContrast(label),
                          std::all_of(points.begin(), points.end(), [&](uint p) { return metrics.inFontUcs4(p); })});
        }
        box->findChild<QPushButton*>()->click();
    });
    HelpDialog::showAbout(nullptr);
    {
        HelpDialog dialog;
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // The browser has other labels too, so the search label is picked by its text. Its glyphs
        // are not tested, hence the fixed true.
        for (QLabel* label : dialog.findChildren<QLabel*>())
            if (label->text() == QStringLiteral("搜索:")) shown.append({label->text(), testsupport::drawnContrast(label), true});
    }
    theme->setTheme(ThemeType::Light);
    qApp->setStyleSheet(QString());
    // Four labels of the About box and one of the browser. The count keeps a label that was not
    // found from passing unnoticed.
    ASSERT_EQ(shown.size(), 5);
    for (const Shown& s : shown) {
        // Large white titles on the header's gradient reach about 3.5; body
        // texts on a plain page more than 4.5.
        EXPECT_GE(s.contrast, s.text.contains("KeltaStudio") || s.text.startsWith("基于") ? 3.0 : 4.5) << qPrintable(s.text);
        EXPECT_TRUE(s.drawable) << qPrintable(s.text);
    }
}

} // namespace

#include "test_helpdialog.moc"
