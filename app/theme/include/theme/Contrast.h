#pragma once

// How well one colour reads on another: the ratio of their relative
// luminances as used for web content, from 1 (the same) to 21 (black on
// white). Body text wants at least 4.5.
#include <QColor>
#include <QList>

namespace Contrast {

constexpr double BODY_TEXT = 4.5;

double ratio(const QColor& first, const QColor& second);

// `ink` as it reads on each of `grounds`: unchanged when it reads well
// enough, else moved toward white on dark grounds (toward black on light
// ones) just as far as it must, so that it keeps as much of its hue as it can.
QColor readableOn(const QColor& ink, const QList<QColor>& grounds, double least = BODY_TEXT);

} // namespace Contrast
