/*
 * Checks the output window through its widgets: messages go in by onMessageLogged, and the tests
 * read back the paragraphs and colours of the log view. The window keeps a history apart from what
 * it draws, so a filter change, a theme change or a clear can be checked against both. New lines
 * are drawn only when the event loop turns or flushPendingLines is called, so a test that reads
 * the view at once flushes first. Settings and theme are shared by the whole process, which is why
 * the fixture resets them around each test.
 */
#include "ShellTestSupport.h"
#include "output/OutputWindow.h"
#include "output/SerialTerminalWidget.h"
#include "theme/ThemeManager.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTest>
#include <QTextEdit>

namespace {

// The initializer runs before main, so the environment is registered before the tests start.
// GoogleTest owns the object and deletes it; the pointer only gives the call a place to run.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new shelltest::IsolatedSettings);

// The colour is written as upper case "#RRGGBB", and is empty for a paragraph that has no text.
struct Shown {
    QString text;
    QString colour;
};

// The log view's paragraphs with their text colour.
QList<Shown> shownLines(const OutputWindow& window)
{
    QList<Shown> lines;
    const QTextDocument* document = window.logView()->document();
    // An empty QTextDocument still has one block. Without this return a cleared view would give
    // one entry with empty text, and the isEmpty() checks below would fail.
    if (document->isEmpty()) return lines;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Only the first fragment is read, so a paragraph counts as having one colour.
        // QColor::name() gives lower case, hence toUpper() to match the literals in the tests.
        const auto fragment = block.begin().fragment();
        lines << Shown{block.text(), fragment.isValid() ? fragment.charFormat().foreground().color().name().toUpper()
                                                        : QString()};
    }
    return lines;
}

QStringList shownTexts(const OutputWindow& window)
{
    QStringList texts;
    for (const Shown& line : shownLines(window)) texts << line.text;
    return texts;
}

class OutputWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::clearSettings();
        ThemeManager::instance()->setTheme(ThemeType::Light);
    }
    void TearDown() override { ThemeManager::instance()->setTheme(ThemeType::Light); }

    // One message of each level, in this order.
    static void feedEachLevel(OutputWindow& window)
    {
        window.onMessageLogged(QStringLiteral("d1"), DEBUG);
        window.onMessageLogged(QStringLiteral("i1"), INFO);
        window.onMessageLogged(QStringLiteral("w1"), WARNING);
        window.onMessageLogged(QStringLiteral("e1"), ERROR);
        // A level reached by a cast: the tests expect it only under the Debug filter, in the same
        // colour as Info.
        window.onMessageLogged(QStringLiteral("x1"), static_cast<LogLevel>(7));
        // Draws the waiting lines now, so that callers can read the view without running the event
        // loop.
        window.flushPendingLines();
    }
};

TEST_F(OutputWindowTest, FilterEntriesMapToLevelsAndBack)
{
    const struct {
        int index;
        LogLevel level;
    } rows[] = {{0, INFO}, {1, WARNING}, {2, ERROR}, {3, DEBUG}};
    OutputWindow window;
    ASSERT_EQ(window.filterBox()->count(), 4);
    const QStringList texts = {QStringLiteral("信息 (Info)"), QStringLiteral("警告 (Warning)"),
                               QStringLiteral("错误 (Error)"), QStringLiteral("调试 (Debug)")};
    for (const auto& row : rows) {
        EXPECT_EQ(window.filterBox()->itemText(row.index), texts.at(row.index));
        EXPECT_EQ(OutputWindow::filterIndexToLevel(row.index), row.level);
        EXPECT_EQ(OutputWindow::levelToFilterIndex(row.level), row.index);
    }
    // An index outside 0 to 3 falls back to Info, including -1, which a combo box reports when
    // nothing is selected. In the other direction an unknown level gives entry 0.
    EXPECT_EQ(OutputWindow::filterIndexToLevel(-1), INFO);
    EXPECT_EQ(OutputWindow::filterIndexToLevel(4), INFO);
    EXPECT_EQ(OutputWindow::levelToFilterIndex(static_cast<LogLevel>(9)), 0);
    EXPECT_EQ(window.filterLevel(), INFO);
}

TEST_F(OutputWindowTest, EachFilterShowsItsLevelsInArrivalOrderAndLevelColours)
{
    // A filter is a threshold, not an exact match: entry 1 shows w1 and e1, while entry 3 lets
    // everything through.
    const struct {
        int filterIndex;
        QStringList shown;
    } rows[] = {
        {0, {"i1", "w1", "e1"}},
        {1, {"w1", "e1"}},
        {2, {"e1"}},
        {3, {"d1", "i1", "w1", "e1", "x1"}},
    };
    OutputWindow window;
    feedEachLevel(window);
    for (const auto& row : rows) {
        // The box already stands at 0 in the first round, so that row checks the lines as
        // flushPendingLines drew them. The later rows check redraws from the history.
        window.filterBox()->setCurrentIndex(row.filterIndex);
        EXPECT_EQ(shownTexts(window), row.shown) << "filter " << row.filterIndex;
    }
    // Back at Debug after Error: every message again, coloured by its level.
    window.filterBox()->setCurrentIndex(2);
    // The loop left the box at 3, and setting the same index again signals nothing; the detour
    // through 2 forces a full redraw.
    window.filterBox()->setCurrentIndex(3);
    const QList<Shown> lines = shownLines(window);
    ASSERT_EQ(lines.size(), 5);
    const QStringList colours = {"#6B7280", "#1F2937", "#F59E0B", "#EF4444", "#1F2937"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(lines.at(i).colour, colours.at(i)) << lines.at(i).text.toStdString();
}

TEST_F(OutputWindowTest, ColoursFollowTheThemeAndTheRedrawKeepsTheScrollPosition)
{
    const struct {
        ThemeType theme;
        const char* debug;
        const char* info;
    } rows[] = {{ThemeType::Dark, "#9CA3AF", "#F9FAFB"},
                {ThemeType::EyeCare, "#6B7280", "#1F2937"},
                {ThemeType::Light, "#6B7280", "#1F2937"}};
    OutputWindow window;
    window.resize(400, 200);
    window.show();
    window.filterBox()->setCurrentIndex(3);
    for (int i = 0; i < 300; ++i) window.onMessageLogged(QStringLiteral("line %1").arg(i), i % 2 ? INFO : DEBUG);
    window.flushPendingLines();
    QScrollBar* bar = window.logView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    // A third of the way down is neither the top nor the end, so a redraw that jumped to either
    // would be noticed.
    bar->setValue(bar->maximum() / 3);
    const int position = bar->value();
    for (const auto& row : rows) {
        // Each row differs from the theme before it, starting from the Light of SetUp, so every
        // step is a real change. The view is read right after it, so the recolouring has to happen
        // within the call.
        ThemeManager::instance()->setTheme(row.theme);
        const QList<Shown> lines = shownLines(window);
        ASSERT_EQ(lines.size(), 300);
        EXPECT_EQ(lines.at(0).colour, QLatin1String(row.debug));
        EXPECT_EQ(lines.at(1).colour, QLatin1String(row.info));
        EXPECT_EQ(window.getTextColorForLevel(WARNING).name().toUpper(), QStringLiteral("#F59E0B"));
        EXPECT_EQ(window.getTextColorForLevel(ERROR).name().toUpper(), QStringLiteral("#EF4444"));
        EXPECT_EQ(bar->value(), position);
    }
}

TEST_F(OutputWindowTest, HiddenMessagesAreKeptAndClearForgetsEverything)
{
    OutputWindow window;
    window.onMessageLogged(QStringLiteral("quiet"), DEBUG);
    window.flushPendingLines();
    // The default Info filter hides the Debug message, yet the history counts it.
    EXPECT_TRUE(shownTexts(window).isEmpty());
    EXPECT_EQ(window.historySize(), 1);
    window.filterBox()->setCurrentIndex(3);
    EXPECT_EQ(shownTexts(window), QStringList{"quiet"});

    window.clearButton()->click();
    EXPECT_EQ(window.historySize(), 0);
    EXPECT_TRUE(shownTexts(window).isEmpty());
    // Switching away and back redraws from the history; a clear that emptied only the view would
    // bring "quiet" back here.
    window.filterBox()->setCurrentIndex(0);
    window.filterBox()->setCurrentIndex(3);
    EXPECT_TRUE(shownTexts(window).isEmpty());
    // The view still bounds itself after a clear.
    EXPECT_EQ(window.logView()->document()->maximumBlockCount(), OutputWindow::MAX_LOG_LINES);
}

TEST_F(OutputWindowTest, HistoryAndViewAreBoundedDroppingTheOldest)
{
    OutputWindow window;
    // With 25 messages too many, m0 to m24 are dropped and m25 becomes the first line.
    const int total = OutputWindow::MAX_LOG_LINES + 25;
    for (int i = 0; i < total; ++i) window.onMessageLogged(QStringLiteral("m%1").arg(i), INFO);
    window.flushPendingLines();
    EXPECT_EQ(window.historySize(), OutputWindow::MAX_LOG_LINES);
    const QTextDocument* document = window.logView()->document();
    EXPECT_EQ(document->blockCount(), OutputWindow::MAX_LOG_LINES);
    EXPECT_EQ(document->firstBlock().text(), QStringLiteral("m25"));
    EXPECT_EQ(document->lastBlock().text(), QStringLiteral("m%1").arg(total - 1));
    EXPECT_FALSE(document->isUndoRedoEnabled());

    // A redraw shows the kept lines, the oldest first.
    window.filterBox()->setCurrentIndex(2);
    // All messages are Info, so the Error filter empties the view, and the return to entry 0 must
    // rebuild it from the history alone.
    EXPECT_TRUE(shownTexts(window).isEmpty());
    window.filterBox()->setCurrentIndex(0);
    EXPECT_EQ(document->blockCount(), OutputWindow::MAX_LOG_LINES);
    EXPECT_EQ(document->firstBlock().text(), QStringLiteral("m25"));
}

TEST_F(OutputWindowTest, LinesOfOneTurnAreDrawnAtItsEndAndTheViewFollowsTheNewest)
{
    OutputWindow window;
    window.resize(400, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The count must stay within MAX_LOG_LINES, or the wait for exactly 5000 lines could not
    // succeed.
    for (int i = 0; i < 5000; ++i) window.onMessageLogged(QStringLiteral("burst %1").arg(i), INFO);
    EXPECT_TRUE(shownTexts(window).isEmpty()) << "drawn once the event loop turns";
    QScrollBar* bar = window.logView()->verticalScrollBar();
    ASSERT_TRUE(testsupport::waitFor([&] { return shownTexts(window).size() == 5000; }));
    EXPECT_EQ(shownTexts(window).constLast(), QStringLiteral("burst 4999"));
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // A filter change before the turn ends draws each line once, from the history.
    window.onMessageLogged(QStringLiteral("late"), WARNING);
    // "late" is still waiting to be drawn when the filter redraws from the history. If the waiting
    // copy were kept, processEvents() would draw it a second time. The burst lines are Info and
    // stay hidden.
    window.filterBox()->setCurrentIndex(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownTexts(window), QStringList{"late"});
    // So does a clear: nothing comes back.
    window.onMessageLogged(QStringLiteral("cleared"), ERROR);
    window.clearButton()->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(shownTexts(window).isEmpty());
}

TEST_F(OutputWindowTest, TabsAndTheProgramLoadLog)
{
    OutputWindow window;
    ASSERT_EQ(window.tabWidget()->count(), 3);
    EXPECT_EQ(window.tabWidget()->tabText(0), QStringLiteral("输出"));
    EXPECT_EQ(window.tabWidget()->tabText(1), QStringLiteral("串口终端"));
    EXPECT_EQ(window.tabWidget()->widget(1), window.serialTerminal());
    EXPECT_EQ(window.tabWidget()->tabText(2), QStringLiteral("程序加载"));

    window.appendLoadLog(QStringLiteral("[程序加载] 开始"));
    window.appendLoadLog(QStringLiteral("完成"));
    const QStringList lines = window.loadLogView()->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 2);
    // Group 1 is the message after a stamp such as [12:34:56.789]. A line without a stamp does not
    // match and captures nothing, so the comparisons below fail for it too.
    const QRegularExpression stamped(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] (.*)$"));
    EXPECT_EQ(stamped.match(lines.at(0)).captured(1), QStringLiteral("[程序加载] 开始"));
    EXPECT_EQ(stamped.match(lines.at(1)).captured(1), QStringLiteral("完成"));

    // The load log keeps its dark look in the light theme.
    qApp->setStyleSheet(ThemeManager::instance()->getStyleSheet());
    window.resize(400, 200);
    window.tabWidget()->setCurrentIndex(1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage image = window.loadLogView()->viewport()->grab().toImage();
    // Five pixels in from the bottom right corner lies clear of the two short lines at the top, so
    // this reads the background.
    EXPECT_EQ(image.pixelColor(image.width() - 5, image.height() - 5).name().toUpper(), QStringLiteral("#1E1E1E"));
    // The style sheet belongs to the application, which outlives this test.
    qApp->setStyleSheet(QString());
}

TEST_F(OutputWindowTest, SaveStateStoresCursorAndFilter)
{
    OutputWindow window;
    window.onMessageLogged(QStringLiteral("abc"), ERROR);
    window.flushPendingLines();
    // The filter is set before the cursor because changing it redraws the document the cursor
    // stands in.
    window.filterBox()->setCurrentIndex(2);
    QTextCursor cursor = window.logView()->textCursor();
    cursor.setPosition(2);
    window.logView()->setTextCursor(cursor);
    window.saveState();
    // The filter is read back through the same cursor position call, under a key of its own.
    EXPECT_EQ(ConfigManager::instance()->loadEditorCursorPosition(QStringLiteral("OutputWindow")), 2);
    EXPECT_EQ(ConfigManager::instance()->loadEditorCursorPosition(QStringLiteral("OutputWindowLogLevel")), 2);
}

} // namespace
