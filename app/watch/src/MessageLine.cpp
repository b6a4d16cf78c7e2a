/*
 * Shows one line of notice text in a frame of fixed height. showMessage() stores the whole text,
 * switches the frame to its visible style and lets layOut() fit the text to the width; a resize
 * while a notice is shown runs layOut() again, and clearMessage() empties the line. The stored
 * text stays uncut, so each new fit starts from the whole notice.
 */
#include "MessageLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QToolButton>

namespace {
const char* const SHOWN_STYLE = "QFrame#warningLabel { background-color: #FFF3CD; border: 1px solid #FFEAA7; "
                                "border-radius: 3px; } QLabel { color: #856404; background: transparent; } "
                                "QToolButton { color: #856404; background: transparent; border: none; padding: 0px; "
                                "text-decoration: underline; }";
// The transparent border has the width of the shown one, so the content does not shift when the
// style changes.
const char* const EMPTY_STYLE = "QFrame#warningLabel { background: transparent; border: 1px solid transparent; }";
} // namespace

MessageLine::MessageLine(QWidget* parent) : QFrame(parent)
{
    setObjectName("warningLabel");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 0, 2, 0);
    layout->setSpacing(4);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(false);
    // The label's own text width is ignored, so a long notice cannot force the window wider.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_details = new QToolButton(this);
    m_details->setText(QStringLiteral("详情"));
    m_details->setAutoRaise(true);
    m_details->setFixedHeight(m_label->fontMetrics().height());
    m_details->hide();
    connect(m_details, &QToolButton::clicked, this,
            [this] { QMessageBox::information(window(), QStringLiteral("提示"), m_text); });
    layout->addWidget(m_label, 1);
    layout->addWidget(m_details);
    // One line of text high, notice or not (the window may fit it to a row of its own).
    setFixedHeight(m_label->fontMetrics().height() + 4);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setStyleSheet(QLatin1String(EMPTY_STYLE));
}

void MessageLine::showMessage(const QString& text)
{
    m_text = text;
    m_shown = true;
    setStyleSheet(QLatin1String(SHOWN_STYLE));
    setToolTip(text);
    layOut();
}

void MessageLine::clearMessage()
{
    m_shown = false;
    m_text.clear();
    setStyleSheet(QLatin1String(EMPTY_STYLE));
    setToolTip(QString());
    m_label->clear();
    m_details->hide();
}

void MessageLine::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    if (m_shown) layOut();
}

void MessageLine::layOut()
{
    // The lines of a notice side by side, cut at the end when they do not fit.
    const QString flat = m_text.split('\n', Qt::SkipEmptyParts).join(QStringLiteral("  "));
    const QFontMetrics metrics = m_label->fontMetrics();
    // 8 is the layout's left and right margins, 6 and 2; the 4 taken off further down is its
    // spacing. With 300 inside the frame, room is 292, and a button 40 wide leaves the label 248.
    const int room = contentsRect().width() - 8;
    const bool fits = metrics.horizontalAdvance(flat) <= room;
    m_details->setVisible(!fits || m_text.contains('\n'));
    const int labelRoom = fits && !m_details->isVisible() ? room : room - m_details->sizeHint().width() - 4;
    m_label->setText(metrics.elidedText(flat, Qt::ElideRight, qMax(labelRoom, 0)));
}
