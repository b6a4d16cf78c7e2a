#include "windowfit/TextWidthBound.h"

#include <QFontMetricsF>

#include <cmath>

int TextWidthBound::of(const QString& text, const QFont& font)
{
    if (!m_known || !(font == m_font)) {
        m_font = font;
        m_known = true;
        const QFontMetricsF metrics(font);
        for (int c = 0; c < int(m_advance.size()); ++c) m_advance[size_t(c)] = float(metrics.horizontalAdvance(QChar(c)));
    }
    double sum = 0.0;
    for (const QChar c : text) {
        if (c.unicode() >= m_advance.size() || c.unicode() < 0x20) return -1;
        sum += double(m_advance[c.unicode()]);
    }
    // Rounding of the laid-out text and a kerning pair that widens: two
    // pixels more than the characters' sum (OVERESTIMATE covers both).
    return int(std::ceil(sum)) + 2;
}
