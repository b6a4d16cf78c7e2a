#include "windowfit/SteadyLabel.h"

#include <QEvent>
#include <QLabel>
#include <QResizeEvent>

namespace {

// What a layout reads of a widget to place it.
struct LayoutHints {
    QSize hint;
    QSize minimumHint;
    QSize minimum;
    QSize maximum;
    QSizePolicy policy;

    static LayoutHints of(const QWidget* widget)
    {
        return {widget->sizeHint(), widget->minimumSizeHint(), widget->minimumSize(), widget->maximumSize(),
                widget->sizePolicy()};
    }
    bool operator==(const LayoutHints& other) const
    {
        return hint == other.hint && minimumHint == other.minimumHint && minimum == other.minimum &&
               maximum == other.maximum && policy == other.policy;
    }
};

class LabelHolder : public QWidget {
public:
    explicit LabelHolder(QLabel* label) : QWidget(label->parentWidget()), m_label(label)
    {
        setAttribute(Qt::WA_NoSystemBackground); // the parent's background shows through, as before
        label->setParent(this);
        label->installEventFilter(this);
        takeHints();
    }

    QSize sizeHint() const override { return m_label->sizeHint(); }
    QSize minimumSizeHint() const override { return m_label->minimumSizeHint(); }
    bool hasHeightForWidth() const override { return m_label->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return m_label->heightForWidth(width); }

protected:
    bool event(QEvent* event) override
    {
        // The label's request for a layout pass: passed on only when the
        // room it asks for changed. A hidden holder gets no request, so the
        // label's room is looked at again when the holder is shown.
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
            if (!(LayoutHints::of(m_label) == m_hints)) {
                takeHints();
                updateGeometry();
            }
            if (event->type() == QEvent::LayoutRequest) return true;
        }
        return QWidget::event(event);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_label) {
            if (event->type() == QEvent::HideToParent) hide();
            else if (event->type() == QEvent::ShowToParent) show();
        }
        return false;
    }

    void resizeEvent(QResizeEvent* event) override
    {
        m_label->setGeometry(QRect(QPoint(0, 0), event->size()));
        QWidget::resizeEvent(event);
    }

private:
    void takeHints()
    {
        m_hints = LayoutHints::of(m_label);
        setMinimumSize(m_hints.minimum);
        setMaximumSize(m_hints.maximum);
        setSizePolicy(m_hints.policy);
    }

    QLabel* m_label;
    LayoutHints m_hints;
};

} // namespace

namespace WindowFit {

QWidget* steadyLabel(QLabel* label)
{
    auto* holder = new LabelHolder(label);
    if (label->testAttribute(Qt::WA_WState_ExplicitShowHide) && label->isHidden()) holder->hide();
    return holder;
}

} // namespace WindowFit
