#pragma once

#include <QString>

// Project and workspace names become file and folder names.
namespace NameRules {

// A name that can be read back safely: not empty and without "/", "\", "..",
// NUL or other control characters, so that it can never name a place outside
// its folder. Names stored by earlier versions are loaded under this rule.
bool isValidName(const QString& name, QString* error = nullptr);

// A name for a new project or workspace: the rule data-set names follow, so
// that one rule holds for every name that becomes a file (no : * ? " < > |,
// no leading or trailing dot, no device name, at most 200 bytes, so that the
// name, its ending and its backup copies fit a file name). The name trimmed
// when it is usable; else an empty text with the reason (for the user) in
// *error.
QString checkedNewName(const QString& name, QString* error = nullptr);

} // namespace NameRules
