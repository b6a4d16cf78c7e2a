/*
 * Checks each access against the firmware's own range test before copying, so a peer's address is
 * never dereferenced unchecked.
 */
#include "TargetMemory.h"

#include "firmware.h"

#include <cstring>

namespace targetsim::TargetMemory {

bool isValid(uint64_t address, size_t size)
{
    // An address wider than a host pointer is refused here; the cast below would cut it down to a
    // different address.
    if (address > UINTPTR_MAX)
        return false;
    return fw_range_valid(static_cast<uintptr_t>(address), size) != 0;
}

bool read(uint64_t address, uint8_t* out, size_t size)
{
    if (!out || !isValid(address, size))
        return false;
    std::memcpy(out, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), size);
    return true;
}

bool write(uint64_t address, const uint8_t* data, size_t size)
{
    if (!data || !isValid(address, size))
        return false;
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), data, size);
    return true;
}

} // namespace targetsim::TargetMemory
