// Why an ELF file's variables cannot be read, in the user's words: the
// file unreadable, not an ELF file, or without the debug information the
// variables are read from.
#pragma once

#include <QString>

namespace elfrefusal {

// The reason the symbol reader could not read the file's variables; a
// file that looks readable gets the reader's own failure.
QString reasonFor(const QString& path);

// Whether the file holds a ".debug_info" section; false when it cannot be
// read as an ELF file at all.
bool hasDebugInfo(const QString& path);

} // namespace elfrefusal
