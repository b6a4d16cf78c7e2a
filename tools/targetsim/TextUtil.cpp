/*
 * Turns command text into words, numbers, switches and bytes, and bytes back into hexadecimal
 * text. The parsers return false on bad input; parseNumber, parseHexByte and parseSwitch then
 * leave value untouched, and parseHexByte builds on fromHex.
 */
#include "TextUtil.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <sstream>

namespace targetsim {

std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

bool parseNumber(const std::string& text, uint64_t& value)
{
    // strtoull would accept a leading minus and wrap "-1" to the largest value, so signs are
    // refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    // The prefix needs a digit after it: a bare "0x" is read as decimal, stops at the x and fails
    // the end check below.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || !end || *end != '\0' || end == text.c_str())
        return false;
    value = v;
    return true;
}

bool parseHexByte(const std::string& text, uint64_t& value)
{
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    if (digits.empty() || digits.size() > 2)
        return false;
    std::vector<uint8_t> byte;
    // fromHex takes whole pairs only, so a single digit gets a leading zero: "0x5" becomes "05"
    // and gives 5.
    if (!fromHex(digits.size() == 1 ? "0" + digits : digits, byte))
        return false;
    value = byte[0];
    return true;
}

bool parseSwitch(const std::string& text, bool& value)
{
    if (text == "on")
        value = true;
    else if (text == "off")
        value = false;
    else
        return false;
    return true;
}

std::string toHex(const std::vector<uint8_t>& data)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(data.size() * 2);
    for (uint8_t b : data) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0F]);
    }
    return text;
}

bool fromHex(const std::string& text, std::vector<uint8_t>& data)
{
    if (text.size() % 2 != 0)
        return false;
    data.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const char* pair = text.data() + i;
        unsigned value = 0;
        const std::from_chars_result r = std::from_chars(pair, pair + 2, value, 16);
        // from_chars can succeed after one digit, as in "1g", so the end pointer must be checked
        // too. On failure data keeps the pairs converted so far.
        if (r.ec != std::errc() || r.ptr != pair + 2)
            return false;
        data.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

} // namespace targetsim
