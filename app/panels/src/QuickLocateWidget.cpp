// The quick locate bar: pages of a long record, the position slider with the
// visible span, the jump to a time, and the view range fed back by the host.
#include "panels/QuickLocateWidget.h"

#include "foundation/Logger.h"
#include "windowfit/SteadyLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace {

// Both ways of using the slider work in these steps: a position is a share in thousandths, so 250
// stands for a quarter of the range.
constexpr int kSliderSteps = 1000;
const char kFlatButton[] = "QPushButton { padding: 0px; margin: 0px; }";

// Sample counts from which a record gets more pages.
struct PageStep {
    // The least sample count, inclusive, for which this entry applies.
    qint64 fromSamples;
    int pages;
};
// Must stay sorted from the largest count down, because calculatePages takes the first entry that
// fits: 250000 samples skip the first entry and get 16 pages. With the smallest entry first, every
// long record would stop at 8. A record under 10000 samples matches none and stays a single page.
const PageStep kPageSteps[] = {{1000000, 32}, {100000, 16}, {10000, 8}};

constexpr qint64 kHourMs = 3600000;
constexpr qint64 kMinuteMs = 60000;
constexpr qint64 kSecondMs = 1000;

// A view may start before the record (a margin around what it shows): such
// an offset is written as a negative clock, not with a negative seconds field.
QString clock(qint64 d)
{
    // The sign is written once and the rest is formatted as a positive time: -61000 gives
    // -00:01:01.
    if (d < 0) return QLatin1Char('-') + clock(-d);
    const QChar zero(QLatin1Char('0'));
    // What is left below a second is dropped, so 3723999 gives 01:02:03. The 2 is a minimum width:
    // from 100 hours on, the hour field simply grows.
    return QStringLiteral("%1:%2:%3")
        .arg(d / kHourMs, 2, 10, zero)
        .arg((d % kHourMs) / kMinuteMs, 2, 10, zero)
        .arg((d % kMinuteMs) / kSecondMs, 2, 10, zero);
}

// The parent given here owns the button. An empty tip leaves the button without a tooltip.
QPushButton* flatButton(const QString& text, int width, const QString& tip, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFixedSize(width, 24);
    if (!tip.isEmpty()) button->setToolTip(tip);
    button->setStyleSheet(QLatin1String(kFlatButton));
    return button;
}

// A double as the whole number it names, for the log (beyond 64 bits as it is).
QString wholeText(double whole)
{
    // Kept a little under the largest 64-bit integer (about 9.22e18), since converting a double
    // outside the integer's range is undefined behaviour.
    constexpr double kLimit = 9.0e18;
    return std::fabs(whole) < kLimit ? QString::number(qint64(whole)) : QString::number(whole, 'f', 0);
}

} // namespace

QuickLocateWidget::QuickLocateWidget(QWidget* parent) : QWidget(parent) { setupUI(); }

// Builds the bar from left to right: page controls, span label and slider, then the jump. Only the
// slider's part has a stretch, so it takes up the spare width.
void QuickLocateWidget::setupUI()
{
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(4, 2, 4, 2);

    auto* navigation = new QHBoxLayout();
    navigation->setSpacing(2);
    m_firstButton = flatButton(QStringLiteral("◀◀"), 32, QStringLiteral("首页"), this);
    m_previousButton = flatButton(QStringLiteral("◀"), 28, QStringLiteral("上一页"), this);
    m_pageSpinBox = new QSpinBox(this);
    m_pageSpinBox->setFixedSize(50, 24);
    // One page is the starting state; calculatePages widens the range once a sample count calls
    // for more. Raising the minimum to 1 already changes the box's value from 0, which is one
    // reason its signal is connected further down.
    m_pageSpinBox->setRange(1, 1);
    m_pageCountLabel = new QLabel(QStringLiteral("/ 1"), this);
    m_nextButton = flatButton(QStringLiteral("▶"), 28, QStringLiteral("下一页"), this);
    m_lastButton = flatButton(QStringLiteral("▶▶"), 32, QStringLiteral("末页"), this);
    navigation->addWidget(m_firstButton);
    navigation->addWidget(m_previousButton);
    navigation->addWidget(new QLabel(QStringLiteral("页码:"), this));
    navigation->addWidget(m_pageSpinBox);
    navigation->addWidget(m_pageCountLabel);
    navigation->addWidget(m_nextButton);
    navigation->addWidget(m_lastButton);
    layout->addLayout(navigation);
    layout->addSpacing(8);

    auto* position = new QHBoxLayout();
    position->setSpacing(4);
    m_spanLabel = new QLabel(QStringLiteral("00:00:00 - 00:00:00"), this);
    m_spanLabel->setFixedWidth(180);
    m_spanLabel->setAlignment(Qt::AlignCenter);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(0, kSliderSteps);
    m_slider->setValue(0);
    // The span changes with every move of the view: no layout pass for it.
    position->addWidget(WindowFit::steadyLabel(m_spanLabel));
    position->addWidget(m_slider, 1);
    layout->addLayout(position, 1);
    layout->addSpacing(8);

    auto* jump = new QHBoxLayout();
    jump->setSpacing(2);
    jump->addWidget(new QLabel(QStringLiteral("跳转到:"), this));
    m_jumpEdit = new QLineEdit(this);
    m_jumpEdit->setFixedSize(60, 24);
    m_jumpEdit->setPlaceholderText(QStringLiteral("时间"));
    m_unitLabel = new QLabel(QStringLiteral("ms"), this);
    m_jumpButton = flatButton(QStringLiteral("跳转"), 40, QString(), this);
    jump->addWidget(m_jumpEdit);
    jump->addWidget(m_unitLabel);
    jump->addWidget(m_jumpButton);
    layout->addLayout(jump);

    // The connections come after the controls have their starting values, so nothing set above
    // reaches a handler and no view range is emitted while the bar is being built.
    connect(m_firstButton, &QPushButton::clicked, this, &QuickLocateWidget::onFirstClicked);
    connect(m_previousButton, &QPushButton::clicked, this, &QuickLocateWidget::onPreviousClicked);
    connect(m_nextButton, &QPushButton::clicked, this, &QuickLocateWidget::onNextClicked);
    connect(m_lastButton, &QPushButton::clicked, this, &QuickLocateWidget::onLastClicked);
    connect(m_jumpButton, &QPushButton::clicked, this, &QuickLocateWidget::onJumpClicked);
    // "跳转" works only on a time: with an empty or unreadable input it is
    // shown disabled instead of a click that does nothing.
    m_jumpButton->setEnabled(false);
    connect(m_jumpEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        bool ok = false;
        const double number = text.toDouble(&ok);
        m_jumpButton->setEnabled(ok && std::isfinite(number));
    });
    connect(m_slider, &QSlider::valueChanged, this, &QuickLocateWidget::onSliderValueChanged);
    connect(m_pageSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &QuickLocateWidget::onPageSpinBoxChanged);
    updatePageDisplay();

    // On a narrow screen the span label gives way (its text moves to the
    // slider's tip) before any control is cut; the bar never asks for more.
    m_spanRoom = m_spanLabel->minimumWidth() + position->spacing();
    // The room set aside is the label's fixed 180 pixels plus 4 of spacing, 184 in all. Leaving it
    // out of the minimum lets the host shrink the bar to the point where resizeEvent has to hide
    // the label.
    setMinimumWidth(layout->minimumSize().width() - m_spanRoom);
}

// Decides whether the span label fits. The need is always reckoned as if the label were there, so
// hiding it does not change the answer: with a need of 600 the minimum is 416, a width of 500
// hides the label, and it returns only at 600. Without adding the room back, the label would
// flicker between the two states.
void QuickLocateWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The layout's need now, with the label or without it (fonts and style
    // sheets are settled only once the bar is shown).
    const int need = layout()->minimumSize().width() + (m_spanLabel->isHidden() ? m_spanRoom : 0);
    // Set only when it differs, because a new minimum width makes the surrounding layout work
    // again and may bring another resize.
    if (minimumWidth() != need - m_spanRoom) setMinimumWidth(need - m_spanRoom);
    const bool roomy = width() >= need;
    // Hidden while there is room, or shown while there is none, are the two cases that need a
    // change. isHidden tells the label's own state; isVisible would also be false while a parent
    // is not yet shown.
    if (m_spanLabel->isHidden() == roomy) m_spanLabel->setVisible(roomy);
    m_slider->setToolTip(roomy ? QString() : m_spanLabel->text());
}

// Whole milliseconds per page, rounded down: 1003 ms in 8 pages gives 125, with 3 ms left over. It
// is 0 when the range is shorter than the page count. The divisor is at least 1 wherever it is set
// here.
qint64 QuickLocateWidget::pageLength() const { return (m_totalEnd - m_totalStart) / m_pageCount; }

// Valid also while the label is hidden, since its text is kept up to date either way.
QString QuickLocateWidget::spanText() const { return m_spanLabel->text(); }

// Returns the bar to the state of an empty record without emitting viewRangeChanged: the flag and
// the blockers keep the resets of the page box and the slider from being taken for user input.
void QuickLocateWidget::clear()
{
    m_updating = true;
    m_totalStart = m_totalEnd = m_totalPoints = 0;
    m_viewStart = m_viewEnd = 0;
    m_currentPage = m_pageCount = 1;
    {
        const QSignalBlocker blocker(m_pageSpinBox);
        m_pageSpinBox->setRange(1, 1);
        m_pageSpinBox->setValue(1);
    }
    m_pageCountLabel->setText(QStringLiteral("/ 1"));
    {
        const QSignalBlocker blocker(m_slider);
        m_slider->setValue(0);
    }
    m_spanLabel->setText(QStringLiteral("%1 - %2").arg(clock(0), clock(0)));
    // While the label is hidden the slider's tip stands in for it, so each change of the text has
    // to be copied there.
    if (m_spanLabel->isHidden()) m_slider->setToolTip(m_spanLabel->text());
    updatePageDisplay();
    m_updating = false;
}

// The page count does not depend on the time range, but the page length does. Setting the range
// before the sample count matters when the count clamps the page: the jump that follows is worked
// out from the range held at that moment.
void QuickLocateWidget::setTotalTimeRange(qint64 start, qint64 end)
{
    m_totalStart = start;
    m_totalEnd = end;
    calculatePages();
}

void QuickLocateWidget::setTotalDataPoints(qint64 count)
{
    m_totalPoints = count;
    calculatePages();
}

// The new count has to be stored before the box gets its range, because clamping runs goToPage at
// once. Going from 32 pages to 16 while on page 20 moves the box to 16, and pageRange then divides
// by 16.
void QuickLocateWidget::calculatePages()
{
    m_pageCount = 1;
    for (const PageStep& step : kPageSteps) {
        if (m_totalPoints >= step.fromSamples) {
            m_pageCount = step.pages;
            break;
        }
    }
    // A range that clamps the box's value reports the change: the bar goes
    // to that page as if the user had chosen it.
    m_pageSpinBox->setRange(1, m_pageCount);
    m_pageCountLabel->setText(QStringLiteral("/ %1").arg(m_pageCount));
    updatePageDisplay();
}

// True when the view covers the whole record, margins included, and there are pages to choose
// from. No single page is then on show, which is why the navigation treats this case apart.
bool QuickLocateWidget::inFullView() const
{
    return m_pageCount > 1 && m_totalStart < m_totalEnd && m_viewStart <= m_totalStart && m_viewEnd >= m_totalEnd;
}

void QuickLocateWidget::updatePageDisplay()
{
    // Whole-record views usually leave page 1 as the current one, so the page number alone would
    // disable the buttons that lead back.
    const bool full = inFullView();
    m_firstButton->setEnabled(full || m_currentPage > 1);
    m_previousButton->setEnabled(full || m_currentPage > 1);
    m_nextButton->setEnabled(full || m_currentPage < m_pageCount);
    m_lastButton->setEnabled(full || m_currentPage < m_pageCount);
}

// Pages count from 1. With a record from 0 to 80000 ms in 8 pages, page 3 runs from 20000 to
// 30000.
void QuickLocateWidget::pageRange(int page, qint64& start, qint64& end) const
{
    if (m_pageCount == 1) {
        start = m_totalStart;
        end = m_totalEnd;
        return;
    }
    const qint64 length = pageLength();
    start = m_totalStart + length * (page - 1);
    end = std::min(m_totalEnd, start + length);
}

// Setting the value fires onPageSpinBoxChanged. Callers store the page in m_currentPage first, so
// the handler sees no difference and does not start a second jump.
void QuickLocateWidget::showPageInSpinBox(int page) { m_pageSpinBox->setValue(page); }

// Stores the view before the buttons are refreshed, because inFullView reads it. The slider and
// the span label are left alone here; they follow when the host feeds the range back through
// setViewRange.
void QuickLocateWidget::announce(qint64 start, qint64 end)
{
    m_viewStart = start;
    m_viewEnd = end;
    updatePageDisplay();
    emit viewRangeChanged(start, end);
}

void QuickLocateWidget::goToPage(int page)
{
    m_currentPage = page;
    showPageInSpinBox(page);
    qint64 start = 0, end = 0;
    pageRange(page, start, end);
    announce(start, end);
}

// Takes the host's view and moves the controls to match. While m_updating is set, the handlers of
// the slider and the page box return early, so following the host emits nothing back and the two
// cannot chase each other.
void QuickLocateWidget::setViewRange(qint64 start, qint64 end)
{
    if (m_updating) return;
    m_updating = true;
    m_viewStart = start;
    m_viewEnd = end;
    // With a page length of 0 no page can be worked out: the current one stays.
    const qint64 length = pageLength();
    if (m_pageCount > 1 && length > 0) {
        // The page is the one the view's start falls in: with pages of 10000 ms, a start of 25000
        // gives 2 + 1 = 3. The clamp covers views that begin before or after the record.
        const qint64 page = std::clamp<qint64>((start - m_totalStart) / length + 1, 1, m_pageCount);
        if (page != m_currentPage) {
            m_currentPage = int(page);
            showPageInSpinBox(m_currentPage);
        }
    }
    if (m_totalEnd > m_totalStart) {
        // Worked out in double, so the product with the step count cannot overflow 64 bits. A
        // start 20000 ms into a record of 80000 gives 250.
        const double share = double(start - m_totalStart) * kSliderSteps / double(m_totalEnd - m_totalStart);
        // Bounded before the conversion, since a far-off view could exceed an int. One step beyond
        // each end is enough: the slider itself holds the value within 0 to 1000.
        m_slider->setValue(int(std::clamp(share, -1.0, double(kSliderSteps) + 1.0)));
    }
    // Times are shown from the start of the record, not on its own axis.
    m_spanLabel->setText(QStringLiteral("%1 - %2").arg(clock(start - m_totalStart), clock(end - m_totalStart)));
    if (m_spanLabel->isHidden()) m_slider->setToolTip(m_spanLabel->text());
    updatePageDisplay();
    m_updating = false;
}

void QuickLocateWidget::onFirstClicked()
{
    if (m_pageCount == 1) return;
    goToPage(1);
}

void QuickLocateWidget::onPreviousClicked()
{
    if (m_pageCount == 1) return;
    // From the whole record, stepping back leads to the last page, as if the view stood past the
    // end.
    if (inFullView()) {
        goToPage(m_pageCount);
        return;
    }
    if (m_currentPage <= 1) return;
    goToPage(m_currentPage - 1);
}

void QuickLocateWidget::onNextClicked()
{
    if (m_currentPage >= m_pageCount) return;
    goToPage(m_currentPage + 1);
}

void QuickLocateWidget::onLastClicked()
{
    if (m_pageCount == 1) return;
    m_currentPage = m_pageCount;
    showPageInSpinBox(m_currentPage);
    // Counted back from the end rather than forward by pages, so the remainder of the page
    // division is in view: for 0 to 1003 ms in 8 pages this shows 878 to 1003.
    announce(std::max(m_totalStart, m_totalEnd - pageLength()), m_totalEnd);
}

void QuickLocateWidget::onPageSpinBoxChanged(int value)
{
    // Lets through only a page that is new: values written by setViewRange or by goToPage stop
    // here.
    if (m_updating || value == m_currentPage) return;
    goToPage(value);
}

void QuickLocateWidget::onSliderValueChanged(int value)
{
    if (m_updating || m_totalEnd <= m_totalStart) return;
    // The start travels over the range less one page, so the last step still shows a full page.
    // For 0 to 80000 ms in 8 pages, step 500 gives 35000 to 45000 and step 1000 gives 70000 to
    // 80000. With a single page the start cannot move and the whole record is announced.
    const qint64 length = pageLength();
    const qint64 start =
        m_totalStart + qint64(double(value) / kSliderSteps * double(m_totalEnd - m_totalStart - length));
    announce(start, std::min(m_totalEnd, start + length));
}

void QuickLocateWidget::onJumpClicked()
{
    bool ok = false;
    const double number = m_jumpEdit->text().toDouble(&ok);
    // "inf" and "nan" read as numbers, but name no time.
    if (!ok || !std::isfinite(number)) {
        logWarning(QStringLiteral("[QuickLocate] Invalid time input"));
        return;
    }
    // Fractions are cut towards zero: 12.7 becomes 12 and -12.7 becomes -12.
    const double whole = std::trunc(number);
    logInfo(QStringLiteral("[QuickLocate] Jump input: %1 %2 = %3 ms")
                .arg(QString::number(number, 'g', QLocale::FloatingPointShortest), m_unitLabel->text(),
                     wholeText(whole)));
    // The input is a time on the record's own axis, not an offset from its start. It is clamped
    // while still a double, so a huge number is brought into range before the conversion. An empty
    // range leaves the start as the target.
    qint64 target = m_totalStart;
    if (m_totalEnd > m_totalStart)
        target = qint64(std::clamp(whole, double(m_totalStart), double(m_totalEnd)));
    if (double(target) != whole)
        logInfo(QStringLiteral("[QuickLocate] Time clamped from %1 to %2 (range: %3 - %4)")
                    .arg(wholeText(whole))
                    .arg(target)
                    .arg(m_totalStart)
                    .arg(m_totalEnd));
    const qint64 length = pageLength();
    logInfo(QStringLiteral("[QuickLocate] Page size: %1 ms, total range: %2 - %3")
                .arg(length)
                .arg(m_totalStart)
                .arg(m_totalEnd));
    // The target becomes the left edge of a view one page long. Near the end the view is pushed
    // back to keep its length: in 0 to 80000 ms with pages of 10000, a jump to 75000 shows 70000
    // to 80000.
    qint64 start = target, end = target + length;
    if (end >= m_totalEnd) {
        start = std::max(m_totalStart, m_totalEnd - length);
        end = m_totalEnd;
    }
    logInfo(QStringLiteral("[QuickLocate] Emit viewRangeChanged: %1 - %2 ms").arg(start).arg(end));
    m_viewStart = start;
    m_viewEnd = end;
    emit viewRangeChanged(start, end);
}
