#pragma once

// Widths of texts in one font, measured once and kept while the font stays.
// Axis labels and legend names come back frame after frame, and measuring a
// text shapes it anew every time; a kept width is the very number the font
// metrics gave, so what is laid out with it does not move by a pixel.

#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHash>
#include <QPair>
#include <QString>

#include <optional>

class TextWidthMemo {
public:
    // Measures as QFontMetricsF(font) and QFontMetrics(font) do from now on;
    // what was kept for another font goes. `resolution` tells apart fonts
    // that compare equal but are resolved for devices of other resolutions
    // (a painter's font: its device's logical dpi).
    void use(const QFont& font, int resolution = 0);

    // QFontMetricsF::horizontalAdvance of the text.
    qreal advance(const QString& text);
    // QFontMetrics::horizontalAdvance of the text.
    int roundedAdvance(const QString& text);
    // QFontMetrics::elidedText of the text, middle elided, for `width`.
    QString elidedInMiddle(const QString& text, int width);

    const QFontMetricsF& metricsF() const { return *m_metricsF; }
    const QFontMetrics& metrics() const { return *m_metrics; }

    // How many texts are kept at most; past that the memo starts afresh, so
    // that texts that never come back (a scrolling axis) cannot pile up.
    static const int MOST_TEXTS = 4096;

private:
    template <class Key, class Value, class Measure>
    static Value kept(QHash<Key, Value>& memo, const Key& key, Measure measure)
    {
        const auto found = memo.constFind(key);
        if (found != memo.constEnd())
            return *found;
        if (memo.size() >= MOST_TEXTS)
            memo.clear();
        const Value value = measure();
        memo.insert(key, value);
        return value;
    }

    QFont m_font;
    int m_resolution = -1;
    std::optional<QFontMetricsF> m_metricsF;
    std::optional<QFontMetrics> m_metrics;
    QHash<QString, qreal> m_advances;
    QHash<QString, int> m_roundedAdvances;
    QHash<QPair<int, QString>, QString> m_elided;
};
