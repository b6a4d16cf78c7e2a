#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;

// A one-row bar for moving through a long record: page buttons with a page
// number, a position slider with the visible span, and a jump to a time. It
// knows the record's total time range, its number of samples and the range
// the view shows (whole milliseconds of the view's time axis) and announces
// every range it wants shown with viewRangeChanged; it never changes a view
// itself. The host feeds the shown range back through setViewRange. GUI
// thread only.
//
// A record can be paged with a page length of 0 (a total range shorter than
// the page count): the bar then keeps its current page instead of working
// out a page number from the view range.
class QuickLocateWidget : public QWidget {
    Q_OBJECT
public:
    explicit QuickLocateWidget(QWidget* parent = nullptr);

    void setTotalTimeRange(qint64 start, qint64 end);
    void setTotalDataPoints(qint64 count);
    void setViewRange(qint64 start, qint64 end);
    // The record is gone: one page, no span, as before any record was given.
    void clear();

    qint64 totalStart() const { return m_totalStart; }
    qint64 totalEnd() const { return m_totalEnd; }
    qint64 viewStart() const { return m_viewStart; }
    qint64 viewEnd() const { return m_viewEnd; }
    int currentPage() const { return m_currentPage; }
    int pageCount() const { return m_pageCount; }
    qint64 pageLength() const;
    QString spanText() const;
    QPushButton* firstButton() const { return m_firstButton; }
    QPushButton* previousButton() const { return m_previousButton; }
    QPushButton* nextButton() const { return m_nextButton; }
    QPushButton* lastButton() const { return m_lastButton; }
    QPushButton* jumpButton() const { return m_jumpButton; }
    QSpinBox* pageSpinBox() const { return m_pageSpinBox; }
    QLabel* pageCountLabel() const { return m_pageCountLabel; }
    QSlider* slider() const { return m_slider; }
    QLineEdit* jumpEdit() const { return m_jumpEdit; }

signals:
    void viewRangeChanged(qint64 startTime, qint64 endTime);

private slots:
    void onFirstClicked();
    void onPreviousClicked();
    void onNextClicked();
    void onLastClicked();
    void onJumpClicked();
    void onSliderValueChanged(int value);
    void onPageSpinBoxChanged(int value);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupUI();
    void calculatePages();
    void updatePageDisplay();
    bool inFullView() const;
    // [start, end] of page p (from 1).
    void pageRange(int page, qint64& start, qint64& end) const;
    void goToPage(int page);
    void showPageInSpinBox(int page);
    void announce(qint64 start, qint64 end);

    qint64 m_totalStart = 0;
    qint64 m_totalEnd = 0;
    qint64 m_totalPoints = 0;
    qint64 m_viewStart = 0;
    qint64 m_viewEnd = 0;
    int m_currentPage = 1;
    int m_pageCount = 1;
    bool m_updating = false;

    QPushButton* m_firstButton = nullptr;
    QPushButton* m_previousButton = nullptr;
    QPushButton* m_nextButton = nullptr;
    QPushButton* m_lastButton = nullptr;
    QSpinBox* m_pageSpinBox = nullptr;
    QLabel* m_pageCountLabel = nullptr;
    QLabel* m_spanLabel = nullptr;
    // What the span label takes of the bar's width when shown.
    int m_spanRoom = 0;
    QSlider* m_slider = nullptr;
    QLineEdit* m_jumpEdit = nullptr;
    QLabel* m_unitLabel = nullptr;
    QPushButton* m_jumpButton = nullptr;
};
