/*
 * Measures how well one colour reads on others and shifts an ink until it does. The ratio compares
 * two relative luminances; readableOn takes the worst ratio over the grounds and blends the ink
 * towards white or black until that worst case passes.
 */
#include "theme/Contrast.h"

#include <algorithm>
#include <cmath>

namespace Contrast {

namespace {

constexpr int BLEND_STEPS = 40;

double channel(double value)
{
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour)
{
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double leastRatio(const QColor& ink, const QList<QColor>& grounds)
{
    // The largest ratio there is, white against black: 1.05 / 0.05 = 21.
    double least = 21.0;
    for (const QColor& ground : grounds) least = std::min(least, ratio(ink, ground));
    return least;
}

QColor blend(const QColor& from, const QColor& to, double share)
{
    const auto mix = [share](double a, double b) { return a + (b - a) * share; };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()));
}

} // namespace

double ratio(const QColor& first, const QColor& second)
{
    const double a = luminance(first), b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor readableOn(const QColor& ink, const QList<QColor>& grounds, double least)
{
    if (grounds.isEmpty() || leastRatio(ink, grounds) >= least) return ink;
    double groundLuminance = 0.0;
    for (const QColor& ground : grounds) groundLuminance += luminance(ground);
    // Near a luminance of 0.18 white and black contrast about equally: 1.05 / 0.23 = 4.57 and 0.23
    // / 0.05 = 4.6. Darker grounds therefore take white.
    const QColor toward = groundLuminance / grounds.size() < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
    for (int step = 1; step <= BLEND_STEPS; ++step) {
        const QColor moved = blend(ink, toward, double(step) / BLEND_STEPS);
        if (leastRatio(moved, grounds) >= least) return moved;
    }
    // Even the full blend missed the wanted ratio, so the result may still fall short of it.
    return toward;
}

} // namespace Contrast
