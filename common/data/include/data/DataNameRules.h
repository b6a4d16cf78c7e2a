#pragma once

#include <QString>

// A data-set name becomes a file name in the project's data folder
// ("<name>.xcpdata", "<name>.mf4"): it must name a file there and nothing else.
namespace DataNameRules {

// The longest name in UTF-8 bytes, so that name and ending fit a file name.
constexpr int MAX_NAME_BYTES = 200;

// The name with white space trimmed at both ends when that is usable; else an
// empty text, with the reason (Chinese, for the user) in *error. Refused: an
// empty name, path separators, "..", a leading or trailing dot, the
// characters : * ? " < > |, control characters, device names reserved on
// Windows (CON, PRN, AUX, NUL, COM1..9, LPT1..9, with or without ending) and
// names longer than MAX_NAME_BYTES.
QString checkedName(const QString& name, QString* error = nullptr);

} // namespace DataNameRules
