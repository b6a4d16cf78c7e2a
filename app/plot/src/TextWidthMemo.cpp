/*
 * Answers text measurements from three tables filled on a miss; use() must run first, as the
 * metrics start out empty.
 */
#include "TextWidthMemo.h"

void TextWidthMemo::use(const QFont& font, int resolution)
{
    // An empty m_metricsF forces the first set-up, whatever font and resolution come in.
    if (m_metricsF && resolution == m_resolution && font == m_font)
        return;
    m_font = font;
    m_resolution = resolution;
    m_metricsF.emplace(font);
    m_metrics.emplace(font);
    m_advances.clear();
    m_roundedAdvances.clear();
    m_elided.clear();
}

qreal TextWidthMemo::advance(const QString& text)
{
    return kept(m_advances, text, [&] { return m_metricsF->horizontalAdvance(text); });
}

int TextWidthMemo::roundedAdvance(const QString& text)
{
    return kept(m_roundedAdvances, text, [&] { return m_metrics->horizontalAdvance(text); });
}

QString TextWidthMemo::elidedInMiddle(const QString& text, int width)
{
    // Width is in the key because one text can elide differently at 50 and 80.
    return kept(m_elided, qMakePair(width, text), [&] { return m_metrics->elidedText(text, Qt::ElideMiddle, width); });
}
