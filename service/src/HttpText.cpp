/*
 * Turns the raw target of a request line into a decoded path and query parameters. The target is
 * cut at its separators first and each piece decoded afterwards, so an encoded '&' or '=' stays
 * part of its name or value.
 */
#include "HttpText.h"

#include <cctype>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

namespace HttpText {

std::string percentDecoded(const std::string& text, bool plusIsBlank)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The last digit must lie inside the text: "%4" at the end is copied as it stands.
        if (c == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += char(high * 16 + low);
                // With the loop's own step this passes both digits, so output is never decoded
                // again: "%2541" gives "%41".
                i += 2;
                continue;
            }
        }
        out += (plusIsBlank && c == '+') ? ' ' : c;
    }
    return out;
}

void splitTarget(const std::string& target, std::string& path, std::multimap<std::string, std::string>& params)
{
    const size_t question = target.find('?');
    path = percentDecoded(target.substr(0, question), false);
    if (question == std::string::npos)
        return;
    const std::string query = target.substr(question + 1);
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(start, end - start);
        if (!pair.empty()) {
            const size_t equals = pair.find('=');
            const std::string name = pair.substr(0, equals);
            // Only the first '=' separates: "a=b=c" gives "b=c", and a bare "a" an empty value.
            const std::string value = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
            params.emplace(percentDecoded(name, true), percentDecoded(value, true));
        }
        start = end + 1;
    }
}

std::string lowerCase(std::string text)
{
    // The cast matters: std::tolower is undefined for negative char values other than EOF.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace HttpText
