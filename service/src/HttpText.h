#pragma once

#include <map>
#include <string>

// The texts of a request line as the routes want them.
namespace HttpText {

// "%XX" sequences decoded once; with `plusIsBlank` (query parameters) '+'
// reads as a blank. A '%' not followed by two hexadecimal digits stays.
std::string percentDecoded(const std::string& text, bool plusIsBlank);

// Splits a request target into its path, decoded once, and its query
// parameters ("a=1&b=2", names and values decoded).
void splitTarget(const std::string& target, std::string& path, std::multimap<std::string, std::string>& params);

std::string lowerCase(std::string text);

} // namespace HttpText
