#pragma once

#include <QFont>
#include <QString>

#include <array>

// A quick upper bound of the width of a short text in one font: the sum of
// its characters' own advances, each looked up once. Columns that widen to
// the values they show ask it first whether a new value surely fits, and
// measure the text in full (shaping it, as the views do when they paint)
// only when it may not; live values change many times a second, their
// widths hardly ever.
class TextWidthBound {
public:
    // How much the bound exceeds the measured width of a text without
    // kerning pairs (numbers), at most. A column widened by this much more
    // than its widest text needs lets texts as wide pass the bound.
    static constexpr int OVERESTIMATE = 3;

    // At least the width the text takes in the font, in pixels; -1 when the
    // text holds a character the bound does not cover (outside ASCII), which
    // must then be measured.
    int of(const QString& text, const QFont& font);

private:
    QFont m_font;
    bool m_known = false;
    std::array<float, 128> m_advance{};
};
