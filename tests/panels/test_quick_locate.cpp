// The quick locate bar: page counts, navigation, the slider, the span label,
// jumps with their clamps and log lines, a page length of 0, the spin box
// clamped by a new page count, and re-entry of setViewRange, as tables.
#include "foundation/Logger.h"
#include "panels/QuickLocateWidget.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Range = std::pair<qint64, qint64>;

// Collects the text of each message the logger reports while the object lives, so a test sees only
// the lines logged after it was constructed. Deriving from QObject makes it usable as the
// connection's context.
class LogLines : public QObject {
public:
    LogLines()
    {
        // With this as the context, the connection ends when the object is destroyed; otherwise a
        // later log message would run the lambda on a dead lines list.
        connect(Logger::instance(), &Logger::messageLogged, this,
                [this](const QString& line, LogLevel) { lines << line; });
    }
    bool contains(const QString& text) const
    {
        for (const QString& line : lines)
            if (line.contains(text)) return true;
        return false;
    }
    QStringList lines;
};

// Puts the bar in full view over start to end and plays the host for it: asked() reads the bar's
// request, and click() also feeds that request back as the new view.
struct Bar {
    Bar(qint64 start, qint64 end, qint64 points)
    {
        bar.setTotalTimeRange(start, end);
        bar.setTotalDataPoints(points);
        bar.setViewRange(start, end);
    }
    // What the bar asked for since the last call (none: {-1, -1}).
    Range asked()
    {
        if (spy.isEmpty()) return {-1, -1};
        // Only the last request is returned and earlier ones are dropped, so a test sees where a
        // series of signals ended. The {-1, -1} marker stays unambiguous because no range expected
        // here starts below 0.
        const QList<QVariant> last = spy.takeLast();
        spy.clear();
        return {last.at(0).toLongLong(), last.at(1).toLongLong()};
    }
    // The host shows what was asked for and feeds it back.
    Range click(QPushButton* button)
    {
        QTest::mouseClick(button, Qt::LeftButton);
        const Range r = asked();
        // Without this feedback the bar's view would stay where it was, and checks on the current
        // page after a click would see the old one. An empty answer is not fed back.
        if (r.first >= 0) bar.setViewRange(r.first, r.second);
        return r;
    }
    QuickLocateWidget bar;
    // Declared after bar because it is initialised with bar's address and members are built in
    // declaration order.
    QSignalSpy spy{&bar, &QuickLocateWidget::viewRangeChanged};
};

TEST(QuickLocate, PageCounts)
{
    // The point counts sit on both sides of each step: 9999 still gives one page and 10000 gives
    // 8, then the count changes again at 100000 and at 1000000.
    const std::pair<qint64, int> cases[] = {{0, 1},       {9999, 1},   {10000, 8},   {99999, 8},
                                            {100000, 16}, {999999, 16}, {1000000, 32}, {50000000, 32}};
    for (const auto& [points, pages] : cases) {
        Bar b(0, 100000, points);
        EXPECT_EQ(b.bar.pageCount(), pages) << points;
        EXPECT_EQ(b.bar.pageSpinBox()->maximum(), pages);
        EXPECT_EQ(b.bar.pageCountLabel()->text(), QString("/ %1").arg(pages));
    }
}

TEST(QuickLocate, OnePageShowsTheWholeRecord)
{
    Bar b(100, 1100, 5000);
    for (QPushButton* button : {b.bar.firstButton(), b.bar.previousButton(), b.bar.nextButton(), b.bar.lastButton()}) {
        EXPECT_FALSE(button->isEnabled());
        button->setEnabled(true); // even when pressed, they do nothing
        EXPECT_EQ(b.click(button), (Range{-1, -1}));
    }
    // The page is as long as the record, 1000 ms, which leaves the start no room to move: slider
    // and jump both end at 100 - 1100.
    b.bar.slider()->setValue(700);
    EXPECT_EQ(b.asked(), (Range{100, 1100}));
    b.bar.jumpEdit()->setText("600");
    EXPECT_EQ(b.click(b.bar.jumpButton()), (Range{100, 1100}));
}

TEST(QuickLocate, Navigation)
{
    Bar b(0, 8003, 20000); // 8 pages of 1000 ms
    ASSERT_EQ(b.bar.pageLength(), 1000);
    // In full view every button is enabled; "◀" goes to the last page and "▶" to page 2.
    for (QPushButton* button : {b.bar.firstButton(), b.bar.previousButton(), b.bar.nextButton(), b.bar.lastButton()})
        EXPECT_TRUE(button->isEnabled());
    // 8003 / 8 is cut to 1000 ms, so page 8 covers 7000 - 8000 and the last 3 ms belong to no
    // page. "▶▶" below reaches them by counting back from the end: 8003 - 1000 = 7003.
    EXPECT_EQ(b.click(b.bar.previousButton()), (Range{7000, 8000}));
    EXPECT_EQ(b.bar.currentPage(), 8);
    EXPECT_FALSE(b.bar.nextButton()->isEnabled());
    EXPECT_EQ(b.click(b.bar.nextButton()), (Range{-1, -1}));
    EXPECT_EQ(b.click(b.bar.firstButton()), (Range{0, 1000}));
    EXPECT_FALSE(b.bar.previousButton()->isEnabled());
    b.bar.setViewRange(0, 8003);
    EXPECT_EQ(b.click(b.bar.nextButton()), (Range{1000, 2000}));
    EXPECT_EQ(b.bar.pageSpinBox()->value(), 2);
    // The request is read but not fed back, yet the next "◀" goes to page 4 (3000 - 4000): the
    // spin box alone already moved the current page to 5.
    b.bar.pageSpinBox()->setValue(5);
    EXPECT_EQ(b.asked(), (Range{4000, 5000}));
    EXPECT_EQ(b.click(b.bar.previousButton()), (Range{3000, 4000}));
    // "▶▶" ends at the record's end, unlike the last page.
    EXPECT_EQ(b.click(b.bar.lastButton()), (Range{7003, 8003}));
    EXPECT_EQ(b.bar.currentPage(), 8);
    // The slider moves a page length over the record; the page stays.
    b.bar.slider()->setValue(500);
    // The slider's 0 to 1000 spans the possible starts, 0 to 7003: half of that is 3501.5, cut to
    // 3501.
    EXPECT_EQ(b.asked(), (Range{3501, 4501}));
    EXPECT_EQ(b.bar.currentPage(), 8);
}

TEST(QuickLocate, ViewRangeMovesPageSliderAndSpan)
{
    const qint64 start = 5000;
    Bar b(start, start + 400 * 3600000LL, 2000000); // 32 pages of 12.5 h
    struct Case {
        qint64 offset, length;
        int page, slider;
        const char* span;
    };
    // Page 1 + offset / 12.5 h, kept within 1 to 32: 100 h falls exactly on a boundary and counts
    // as page 9, while 400 h would give 33 and stays at 32. Labels drop the fraction of a second
    // towards zero, so 3723.5 s reads 01:02:03 and -1.5 s reads -00:00:01. Hours run on past 24.
    const Case cases[] = {
        {0, 1000, 1, 0, "00:00:00 - 00:00:01"},
        {3723500, 1000, 1, 2, "01:02:03 - 01:02:04"},
        {100 * 3600000LL, 60000, 9, 250, "100:00:00 - 100:01:00"},
        {400 * 3600000LL, 0, 32, 1000, "400:00:00 - 400:00:00"},
        // A view with a margin before the record's start.
        {-1500, 25000, 1, 0, "-00:00:01 - 00:00:23"},
    };
    for (const Case& c : cases) {
        b.bar.setViewRange(start + c.offset, start + c.offset + c.length);
        EXPECT_EQ(b.bar.currentPage(), c.page) << c.offset;
        EXPECT_EQ(b.bar.pageSpinBox()->value(), c.page);
        EXPECT_EQ(b.bar.slider()->value(), c.slider) << c.offset;
        EXPECT_EQ(b.bar.spanText(), c.span);
        // A host that answers each request with setViewRange would otherwise be sent round in a
        // loop.
        EXPECT_EQ(b.asked(), (Range{-1, -1})) << "following the view asks for nothing";
    }
}

TEST(QuickLocate, Jumps)
{
    struct Case {
        const char* input;
        Range range;
        const char* log;
    };
    // Fractions are cut, then the time is clamped to the record, then the start is pulled back so
    // that a full page fits: 7500 + 1000 passes 8003, giving 7003. A null log marks input that is
    // no usable time.
    const Case cases[] = {
        {"1234.9", {1234, 2234}, "[QuickLocate] Jump input: 1234.9 ms = 1234 ms"},
        {"7500", {7003, 8003}, "[QuickLocate] Emit viewRangeChanged: 7003 - 8003 ms"},
        {"99999", {7003, 8003}, "[QuickLocate] Time clamped from 99999 to 8003 (range: 0 - 8003)"},
        {"-50", {0, 1000}, "[QuickLocate] Time clamped from -50 to 0 (range: 0 - 8003)"},
        {"1e30", {7003, 8003}, "[QuickLocate] Time clamped from"},
        // No time: "跳转" is disabled, so the click does nothing.
        {"abc", {-1, -1}, nullptr},
        {"", {-1, -1}, nullptr},
        {"inf", {-1, -1}, nullptr},
        {"nan", {-1, -1}, nullptr},
    };
    for (const Case& c : cases) {
        Bar b(0, 8003, 20000);
        LogLines log;
        // A line edit reports only real changes of its text, so setting "" on an empty edit would
        // go unnoticed. Starting from a valid "1" makes each case a change.
        b.bar.jumpEdit()->setText("1");
        b.bar.jumpEdit()->setText(c.input);
        EXPECT_EQ(b.bar.jumpButton()->isEnabled(), c.log != nullptr) << c.input;
        // Clicked directly, not through click(), so the range is not fed back and the page can be
        // checked to stay at 1.
        QTest::mouseClick(b.bar.jumpButton(), Qt::LeftButton);
        EXPECT_EQ(b.asked(), c.range) << c.input;
        if (c.log) EXPECT_TRUE(log.contains(c.log)) << c.input << "\n" << log.lines.join('\n').toStdString();
        else EXPECT_FALSE(log.contains("[QuickLocate]")) << c.input;
        EXPECT_EQ(b.bar.currentPage(), 1) << "the page follows only the host";
    }
}

TEST(QuickLocate, PageLengthOfZeroKeepsThePage)
{
    Bar b(10, 15, 20000); // 8 pages over 5 ms
    // 5 ms / 8 is 0 in whole numbers. Finding a page from a view's start would then divide by
    // zero, so views leave the page alone, and page 3 starts at 10 + 2 * 0 = 10.
    ASSERT_EQ(b.bar.pageLength(), 0);
    b.bar.pageSpinBox()->setValue(3);
    EXPECT_EQ(b.asked(), (Range{10, 10}));
    for (const Range& r : {Range{12, 13}, Range{10, 15}, Range{15, 15}, Range{0, 100}}) {
        b.bar.setViewRange(r.first, r.second);
        EXPECT_EQ(b.bar.currentPage(), 3) << r.first;
    }
    EXPECT_EQ(b.click(b.bar.nextButton()), (Range{10, 10}));
    EXPECT_EQ(b.bar.currentPage(), 4);
    b.bar.jumpEdit()->setText("12");
    EXPECT_EQ(b.click(b.bar.jumpButton()), (Range{12, 12}));
    b.bar.slider()->setValue(1000);
    EXPECT_EQ(b.asked(), (Range{15, 15}));
}

TEST(QuickLocate, FewerPagesClampThePage)
{
    Bar b(0, 16000, 200000); // 16 pages of 1000 ms
    b.bar.pageSpinBox()->setValue(12);
    EXPECT_EQ(b.asked(), (Range{11000, 12000}));
    // The spin box's 12 no longer fits and drops to 8. The request must already use the new page
    // length: 7 * 2000 = 14000, where the old 1000 ms would give 7000.
    b.bar.setTotalDataPoints(20000); // 8 pages of 2000 ms
    EXPECT_EQ(b.bar.currentPage(), 8);
    EXPECT_EQ(b.asked(), (Range{14000, 16000}));
}

TEST(QuickLocate, SetViewRangeInsideSetViewRangeIsIgnored)
{
    Bar b(0, 8000, 20000);
    // Moving the view to 5000 takes the page from 1 to 6. A nested call from this handler that
    // took effect would leave the view at 100 - 200 and the page at 1.
    QObject::connect(b.bar.pageSpinBox(), QOverload<int>::of(&QSpinBox::valueChanged), &b.bar,
                     [&b] { b.bar.setViewRange(100, 200); });
    b.bar.setViewRange(5000, 6000);
    EXPECT_EQ(b.bar.viewStart(), 5000);
    EXPECT_EQ(b.bar.viewEnd(), 6000);
    EXPECT_EQ(b.bar.currentPage(), 6);
}

} // namespace
