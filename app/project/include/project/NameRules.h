#pragma once

#include <QString>

// Project and workspace names become file and folder names. A usable name is
// not empty and holds no "/", "\", "..", NUL or other control character, so
// that it can never name a place outside its folder.
namespace NameRules {
bool isValidName(const QString& name, QString* error = nullptr);
}
