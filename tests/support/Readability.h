#pragma once

// How readable drawn text is: the contrast ratio (1 to 21, as for web
// content) between the most common colour of a grabbed area (its
// background) and the colour in it that differs most in luminance (the
// text's solid strokes). Body text needs about 4.5, large text 3.
#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>
#include <QVector>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace testsupport {

inline double relativeLuminance(QRgb rgb)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

inline QHash<QRgb, int> colourCounts(const QImage& area)
{
    QHash<QRgb, int> counts;
    const QImage image = area.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
    return counts;
}

// The most common colour of an area: what it is painted on.
inline QColor dominantColour(const QImage& area)
{
    const QHash<QRgb, int> counts = colourCounts(area);
    return counts.isEmpty() ? QColor() : QColor(std::max_element(counts.begin(), counts.end()).key());
}

inline double textContrast(const QImage& area)
{
    const QHash<QRgb, int> counts = colourCounts(area);
    if (counts.isEmpty()) return 1.0;
    const QRgb background = std::max_element(counts.begin(), counts.end()).key();
    const double back = relativeLuminance(background);
    double best = 1.0;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        const double ink = relativeLuminance(it.key());
        best = std::max(best, (std::max(ink, back) + 0.05) / (std::min(ink, back) + 0.05));
    }
    return best;
}

// How readable the bulk of a text's strokes is, not only its darkest (or
// lightest) pixel: the contrast to the background that a quarter of the
// pixels differing from it reach at least. A colour just past the mark
// for body text reads so only where a stroke covers whole pixels; the
// blended pixels at the edges of thin strokes (every stroke of small
// Chinese text) fall short of it.
inline double strokeContrast(const QImage& area)
{
    const QHash<QRgb, int> counts = colourCounts(area);
    if (counts.isEmpty()) return 1.0;
    const QRgb background = std::max_element(counts.begin(), counts.end()).key();
    const double back = relativeLuminance(background);
    QVector<QPair<double, int>> inks;
    int total = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        if (it.key() == background) continue;
        const double ink = relativeLuminance(it.key());
        inks.append({(std::max(ink, back) + 0.05) / (std::min(ink, back) + 0.05), it.value()});
        total += it.value();
    }
    if (total == 0) return 1.0;
    std::sort(inks.begin(), inks.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    int seen = 0;
    for (const auto& ink : inks) {
        seen += ink.second;
        if (4 * seen >= total) return ink.first;
    }
    return 1.0;
}

// The contrast of a widget's text as drawn inside its top-level window
// (with the backgrounds of every widget below it).
inline double drawnContrast(QWidget* widget)
{
    QWidget* window = widget->window();
    const QImage shot = window->grab().toImage();
    const qreal scale = shot.devicePixelRatio();
    const QRect rect(widget->mapTo(window, QPoint(0, 0)) * scale, widget->size() * scale);
    return textContrast(shot.copy(rect));
}

// The window's grab, cut to a widget's area (in its own coordinates).
inline QImage drawnArea(QWidget* widget, const QRect& area)
{
    QWidget* window = widget->window();
    const QImage shot = window->grab().toImage();
    const qreal scale = shot.devicePixelRatio();
    return shot.copy(QRect(widget->mapTo(window, area.topLeft()) * scale, area.size() * scale));
}

// The first run of plain body text on show in a text view (in a paragraph,
// no heading, list, table, quote or code; not bold, linked or marked), as drawn.
inline double bodyTextContrast(QTextBrowser* view)
{
    QTextDocument* document = view->document();
    const QPoint scrolled(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        if (block.textList() || QTextCursor(block).currentTable() || format.headingLevel() > 0 ||
            format.nonBreakableLines() || format.hasProperty(QTextFormat::BackgroundBrush) || format.indent() > 0)
            continue;
        const QTextLayout* layout = block.layout();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat chars = fragment.charFormat();
            if (chars.isAnchor() || chars.hasProperty(QTextFormat::BackgroundBrush) || chars.fontWeight() > QFont::Normal ||
                chars.fontFixedPitch() || fragment.length() < 4)
                continue;
            const int from = fragment.position() - block.position();
            const QTextLine line = layout->lineForTextPosition(from);
            if (!line.isValid()) continue;
            const int to = std::min(from + fragment.length(), line.textStart() + line.textLength());
            const qreal left = line.cursorToX(from), right = line.cursorToX(to);
            if (right - left < 30) continue;
            const QRect area = QRectF(layout->position() + QPointF(left, line.y()), QSizeF(right - left, line.height()))
                                   .toAlignedRect()
                                   .translated(-scrolled);
            if (!view->viewport()->rect().contains(area)) return 0.0;
            return textContrast(drawnArea(view->viewport(), area));
        }
    }
    return 0.0;
}

} // namespace testsupport
