#pragma once

#include <cstddef>
#include <cstdint>

namespace targetsim {

// Access to the firmware's memory as the XCP peer sees it: only the bytes of
// the registered globals can be read or written; anything else is refused.
namespace TargetMemory {

bool isValid(uint64_t address, size_t size);
bool read(uint64_t address, uint8_t* out, size_t size);
bool write(uint64_t address, const uint8_t* data, size_t size);

} // namespace TargetMemory

} // namespace targetsim
