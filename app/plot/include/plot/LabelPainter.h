#pragma once

// Draws one-line labels as QPainter::drawText(rect, flags, text) draws them,
// from text layouts kept between paints. A plot repaints its axis labels and
// legend names many times a second, and drawText lays out and shapes each
// text anew every time; a kept layout is shaped once. What drawText would lay
// out differently (several lines, tabs, mnemonics, spaces at an end, flags
// other than the alignment and TextDontClip) is left to drawText.

#include <QFont>
#include <QHash>
#include <QRectF>
#include <QSharedPointer>
#include <QSizeF>
#include <QString>

class QPainter;
class QTextLayout;

class LabelPainter {
public:
    LabelPainter();
    ~LabelPainter();

    // The same pixels as painter.drawText(rect, flags, text), in the
    // painter's font and pen.
    void draw(QPainter& painter, const QRectF& rect, int flags, const QString& text);

    // How many layouts are kept at most; past that the cache starts afresh,
    // so that labels that never come back (a scrolling axis) cannot pile up.
    static const int MOST_LABELS = 1024;

    // Labels drawn from a kept layout since this painter was made.
    int keptDraws() const { return m_keptDraws; }

    struct Key {
        QString text;
        QFont font;
        int resolution; // tells apart equal fonts resolved for other devices
        QSizeF size;
        int flags;
        bool operator==(const Key& other) const;
    };

private:
    struct Laid {
        QSharedPointer<QTextLayout> layout; // null: drawText draws the text
        QRectF bounds;                      // the text as drawText bounds it, from the rectangle's top left
        double xOffset = 0;                 // where the line is drawn, from the rectangle's top left
    };
    static Laid layOut(const QFont& font, const QSizeF& size, int flags, const QString& text);

    QHash<Key, Laid> m_kept;
    int m_keptDraws = 0;
};

uint qHash(const LabelPainter::Key& key, uint seed);
