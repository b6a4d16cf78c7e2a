#pragma once

#include <QByteArray>
#include <QString>

// The seed-to-key rules of the bootloader's security access. The fixed values
// of algorithm 1 belong to the bootloader and are read from a configuration
// file (INI, section [algorithm1]: shift, mask, addend, defaultKey; numbers in
// decimal or with 0x), never built into the program:
//
//   [algorithm1]
//   shift=3
//   mask=0x5A3C
//   addend=0x1234
//   defaultKey=0xA55A
//
// Algorithm 1: 16-bit seed value (one byte, or the first two big-endian),
//   key = (seed >> shift) - (seed ^ mask) + addend (mod 2^16), big-endian;
//   an empty seed gives defaultKey.
// Algorithm 2: every seed byte inverted.
// Any other algorithm is refused: sending the seed back as a key would give
// the bootloader its own challenge.
class SecurityKey
{
public:
    struct Algorithm1
    {
        int shift = 0;
        quint16 mask = 0;
        quint16 addend = 0;
        quint16 defaultKey = 0;
    };

    // Reads the constants; false with `error` set when the file is missing or
    // a value is absent or out of range.
    bool load(const QString& path, QString& error);
    bool isLoaded() const { return m_loaded; }

    static bool isSupported(int algorithm) { return algorithm == 1 || algorithm == 2; }
    // Whether `algorithm` can make keys now (algorithm 1 needs the file).
    bool canCompute(int algorithm) const { return algorithm == 2 || (algorithm == 1 && m_loaded); }
    // The key for `seed`; empty when the algorithm cannot compute one.
    QByteArray compute(int algorithm, const QByteArray& seed) const;

    static quint16 algorithm1(const Algorithm1& constants, const QByteArray& seed);

private:
    Algorithm1 m_algorithm1;
    bool m_loaded = false;
};
