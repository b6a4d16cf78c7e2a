#include "plot/LabelPainter.h"

#include <QPaintDevice>
#include <QPainter>
#include <QRectF>
#include <QTextLayout>
#include <QTextLine>

namespace {

// Flags whose text drawText lays out on one line, as a text layout does.
const int PLAIN_FLAGS = Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignTop | Qt::AlignBottom
    | Qt::AlignVCenter | Qt::TextDontClip;

bool isPlainLabel(int flags, const QString& text)
{
    if (text.isEmpty() || (flags & ~PLAIN_FLAGS)) return false;
    if (text.front().isSpace() || text.back().isSpace()) return false;
    for (const QChar c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\t') || c == QChar::LineSeparator || c == QChar(0x9c)
            || c.category() == QChar::Other_Control)
            return false;
    return true;
}

} // namespace

bool LabelPainter::Key::operator==(const Key& other) const
{
    return flags == other.flags && resolution == other.resolution && size == other.size && text == other.text
        && font == other.font;
}

uint qHash(const LabelPainter::Key& key, uint seed)
{
    return qHash(key.text, seed) ^ uint(key.flags) ^ qHash(qRound(key.size.width() * 64), seed)
        ^ (qHash(qRound(key.size.height() * 64), seed) << 1);
}

LabelPainter::LabelPainter() = default;
LabelPainter::~LabelPainter() = default;

// The label laid out as drawText lays it out in a rectangle of `size`: on
// one line as wide as it needs, aligned within the rectangle by the flags.
LabelPainter::Laid LabelPainter::layOut(const QFont& font, const QSizeF& size, int flags, const QString& text)
{
    Laid laid;
    if (!isPlainLabel(flags, text)) return laid;
    auto layout = QSharedPointer<QTextLayout>::create(text, font);
    layout->setCacheEnabled(true);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft);
    layout->setTextOption(option);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid()) {
        line.setLineWidth(0x01000000);
        line.setPosition(QPointF(0, 0));
    }
    const bool oneLine = line.isValid() && !layout->createLine().isValid();
    layout->endLayout();
    if (!oneLine) return laid;
    line = layout->lineAt(0);
    // drawText places the text's bounds by its widest line and draws the line
    // by its advance.
    const double width = line.naturalTextWidth();
    const double height = line.ascent() + line.descent();
    const qreal advance = line.horizontalAdvance();
    double y = 0;
    if (flags & Qt::AlignBottom)
        y = size.height() - height;
    else if (flags & Qt::AlignVCenter)
        y = (size.height() - height) / 2;
    double x = 0;
    if (flags & Qt::AlignRight) {
        x = size.width() - width;
        laid.xOffset = size.width() - advance;
    } else if (flags & Qt::AlignHCenter) {
        x = (size.width() - width) / 2;
        laid.xOffset = (size.width() - advance) / 2;
    }
    laid.bounds = QRectF(x, y, width, height);
    laid.layout = layout;
    return laid;
}

void LabelPainter::draw(QPainter& painter, const QRectF& rect, int flags, const QString& text)
{
    if (painter.pen().style() == Qt::NoPen) return; // drawText draws nothing then
    // A right-to-left painter or text mirrors the alignment: left to drawText.
    if (painter.layoutDirection() == Qt::RightToLeft || text.isRightToLeft()) {
        painter.drawText(rect, flags, text);
        return;
    }
    const Key key { text, painter.font(), painter.device() ? painter.device()->logicalDpiY() : 0, rect.size(), flags };
    auto it = m_kept.constFind(key);
    if (it == m_kept.constEnd()) {
        if (m_kept.size() >= MOST_LABELS) m_kept.clear();
        it = m_kept.insert(key, layOut(key.font, key.size, flags, text));
    }
    if (!it->layout) {
        painter.drawText(rect, flags, text);
        return;
    }
    // drawText clips to the rectangle where the text would reach out of it.
    const QRectF bounds = it->bounds.translated(rect.topLeft());
    const bool clip = !(flags & Qt::TextDontClip) && !rect.contains(bounds);
    if (clip) {
        painter.save();
        painter.setClipRect(rect, Qt::IntersectClip);
    }
    it->layout->draw(&painter, QPointF(rect.x() + it->xOffset, bounds.y()));
    if (clip) painter.restore();
    ++m_keptDraws;
}
