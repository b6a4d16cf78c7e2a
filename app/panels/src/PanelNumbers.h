#pragma once

#include "waveform/ReadingText.h"

#include <QString>

#include <cmath>

namespace panelnumbers {

// A reading in fixed notation with at least `decimals` decimals, and more
// for a value below 1 in magnitude, so that it keeps three significant
// digits (0.0123 stays 0.0123, never 0.0); the decimals past the minimum
// show only when they are not zeros. A huge one in scientific notation
// (readingtext::fixed); NaN as "--".
inline QString reading(double value, int decimals)
{
    constexpr int kSignificant = 3;
    constexpr int kMaxDecimals = 12;
    // No number (a ruler with no sample to read): the panels' "--".
    if (std::isnan(value)) return QStringLiteral("--");
    const double magnitude = std::fabs(value);
    if (!std::isfinite(value) || magnitude == 0.0 || magnitude >= 1.0) return readingtext::fixed(value, decimals);
    const int leading = int(std::ceil(-std::log10(magnitude))); // 0.0123 -> 2
    const int wanted = std::min(kMaxDecimals, std::max(decimals, leading + kSignificant - 1));
    QString text = QString::number(value, 'f', wanted);
    const int minimumLength = text.indexOf(QLatin1Char('.')) + 1 + decimals;
    while (text.size() > minimumLength && text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text;
}

} // namespace panelnumbers
