#pragma once

#include <QString>

#include <algorithm>
#include <cmath>

// How the view's readout and the analysis panels write a value: in fixed
// notation with a given number of decimals while the whole part has at most
// the 20 digits of a 64-bit integer (every one of them shown); a value
// larger than that (fixed notation would write every one of its up to 309
// whole digits) in scientific notation, its mantissa with as many decimals,
// at least four: 4.6476e+304.
namespace readingtext {

constexpr double FIXED_LIMIT = 1e20;

inline QString fixed(double value, int decimals)
{
    if (std::isfinite(value) && std::fabs(value) >= FIXED_LIMIT)
        return QString::number(value, 'e', std::max(decimals, 4));
    return QString::number(value, 'f', decimals);
}

} // namespace readingtext
