#pragma once

#include "xcpcore/xcp_master.h"

#include <QtEndian>

#include <cstring>

// An item's value bytes are the target's, as they came over the line. They
// are read as little-endian: the byte order of the targets this system
// serves (the Cortex-M motor controllers and the simulated target), whatever
// the host's. A big-endian target would need its own reading here.
inline quint64 targetBits(const _TXcpVarItem& item, int size)
{
    switch (size) {
    case 1: return item.value[0];
    case 2: return qFromLittleEndian<quint16>(item.value);
    case 4: return qFromLittleEndian<quint32>(item.value);
    case 8: return qFromLittleEndian<quint64>(item.value);
    default: return 0;
    }
}

inline float targetFloat(const _TXcpVarItem& item)
{
    const quint32 bits = quint32(targetBits(item, 4));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline double targetDouble(const _TXcpVarItem& item)
{
    const quint64 bits = targetBits(item, 8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
