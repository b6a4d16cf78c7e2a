#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace targetsim {

std::vector<std::string> splitWords(const std::string& line);
// A whole unsigned number: decimal, or hexadecimal with "0x".
bool parseNumber(const std::string& text, uint64_t& value);
// A byte in hexadecimal, with or without "0x".
bool parseHexByte(const std::string& text, uint64_t& value);
// "on" or "off".
bool parseSwitch(const std::string& text, bool& value);
// Lower-case hexadecimal digits, two per byte, no separators.
std::string toHex(const std::vector<uint8_t>& data);
bool fromHex(const std::string& text, std::vector<uint8_t>& data);

} // namespace targetsim
