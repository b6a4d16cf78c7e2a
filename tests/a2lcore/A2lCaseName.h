#pragma once

#include <cctype>
#include <string>

namespace a2ltest {

// A readable test name from a case's description.
inline std::string caseName(std::string text)
{
    for (char& c : text)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return text;
}

} // namespace a2ltest
