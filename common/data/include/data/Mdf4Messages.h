#pragma once

#include <QString>

// The MDF4 library's failure texts (English, as its log keeps them) in the
// user's words: every text the library gives for a file it cannot read or
// write has its Chinese form here, with the numbers, names and paths it
// carried; a text nested in another ("cannot read x: <why>") is put into
// words as well. A text not known here is given with a Chinese lead and the
// library's words after it, never bare.
namespace Mdf4Messages {

QString toChinese(const QString& libraryText);

} // namespace Mdf4Messages
