#pragma once

#include <QString>
#include <QVariantMap>

#include <cmath>
#include <cstdint>
#include <limits>

// How an integer variable holding a fixed-point ("IQ") value is read: the raw
// integer r stands for the per-unit value r / 2^Q, and per-unit 1.0 stands for
// the physical quantity physicalBase (in physicalUnit).
struct IqFormatConfig {
    bool enabled = false;
    bool isSigned = true;
    int qFormat = 15;
    double physicalBase = 1.0;
    QString physicalUnit;

    QVariantMap toVariantMap() const;
    static IqFormatConfig fromVariantMap(const QVariantMap& map);

    // The arithmetic base 2^Q, in double precision (Q may be 0 or negative).
    double perUnitBase() const;
    // The physical range the raw integer of a variable of `sizeBytes` bytes
    // (0 counts as 4) can hold: signed −2^(bits−1) to 2^(bits−1) − 1, unsigned
    // 0 to 2^bits − 1, each divided by 2^Q and times the base. A Q narrower
    // than the word leaves whole numbers above 1.0 (signed Q24 in 4 bytes:
    // about ±128 × base).
    double lowestPhysicalValue(int sizeBytes) const;
    double highestPhysicalValue(int sizeBytes) const;

    // The raw integer of a received value: truncated toward zero to 64 bits
    // (NaN and out-of-range values give the most negative 64-bit integer),
    // then, when signed, the low 8/16/32 bits of a 1/2/4-byte variable read
    // as two's complement. A size of 0 counts as 4.
    std::int64_t rawInteger(double received, int sizeBytes) const;
    double perUnitValue(std::int64_t raw) const;
    double physicalValue(std::int64_t raw) const;

    // The raw integer to write for a physical value: round(x / B * 2^Q) with
    // halves away from zero, narrowed to the variable's width (size 0 counts
    // as 4), two's complement when signed, unsigned otherwise.
    std::int64_t rawForPhysical(double physical, int sizeBytes) const;

    bool operator==(const IqFormatConfig& other) const;
    bool operator!=(const IqFormatConfig& other) const { return !(*this == other); }
};

namespace iqformat_detail {
inline int effectiveSize(int sizeBytes) { return sizeBytes == 0 ? 4 : sizeBytes; }

inline std::int64_t narrow(std::int64_t value, int sizeBytes, bool isSigned)
{
    switch (iqformat_detail::effectiveSize(sizeBytes)) {
    case 1: return isSigned ? std::int64_t(std::int8_t(std::uint8_t(value))) : std::int64_t(std::uint8_t(value));
    case 2: return isSigned ? std::int64_t(std::int16_t(std::uint16_t(value))) : std::int64_t(std::uint16_t(value));
    case 4: return isSigned ? std::int64_t(std::int32_t(std::uint32_t(value))) : std::int64_t(std::uint32_t(value));
    default: return value;
    }
}
} // namespace iqformat_detail

inline double IqFormatConfig::perUnitBase() const { return std::pow(2.0, double(qFormat)); }

inline double IqFormatConfig::lowestPhysicalValue(int sizeBytes) const
{
    if (!isSigned) return 0.0;
    const int bits = 8 * iqformat_detail::effectiveSize(sizeBytes);
    return -std::ldexp(1.0, bits - 1) / perUnitBase() * physicalBase;
}

inline double IqFormatConfig::highestPhysicalValue(int sizeBytes) const
{
    const int bits = 8 * iqformat_detail::effectiveSize(sizeBytes);
    const double highestRaw = std::ldexp(1.0, isSigned ? bits - 1 : bits) - 1.0;
    return highestRaw / perUnitBase() * physicalBase;
}

inline std::int64_t IqFormatConfig::rawInteger(double received, int sizeBytes) const
{
    std::int64_t r = std::numeric_limits<std::int64_t>::min();
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (std::isfinite(received) && received > -9223372036854775808.0 && received < 9223372036854775808.0)
        r = std::int64_t(std::trunc(received));
    return isSigned ? iqformat_detail::narrow(r, sizeBytes, true) : r;
}

inline double IqFormatConfig::perUnitValue(std::int64_t raw) const { return double(raw) / perUnitBase(); }

inline double IqFormatConfig::physicalValue(std::int64_t raw) const { return double(raw) / perUnitBase() * physicalBase; }

inline std::int64_t IqFormatConfig::rawForPhysical(double physical, int sizeBytes) const
{
    const double scaled = std::round(physical / physicalBase * perUnitBase()); // halves away from zero
    std::int64_t raw = 0;
    if (std::isfinite(scaled) && scaled > -9223372036854775808.0 && scaled < 9223372036854775808.0)
        raw = std::int64_t(scaled);
    return iqformat_detail::narrow(raw, sizeBytes, isSigned);
}

inline bool IqFormatConfig::operator==(const IqFormatConfig& other) const
{
    return enabled == other.enabled && isSigned == other.isSigned && qFormat == other.qFormat
           && physicalBase == other.physicalBase && physicalUnit == other.physicalUnit;
}
