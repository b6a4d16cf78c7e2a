// The variable lists of A2L files as CSV: fields quoted as RFC 4180 asks
// (a comma, quote or line break in a long name keeps its column), UTF-8,
// and a file written whole or not at all through userfile.
#pragma once

#include "foundation/UserFile.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace a2lcsv {

QString field(const QString& text);
QString line(const QStringList& fields);
// Writes the header and the rows, one line each ending in a line feed, at
// `path` with the caller's leave; the disk's answer comes back (a file that
// was there is kept on any refusal or failure).
userfile::Result write(const QString& path, const QStringList& header, const QList<QStringList>& rows,
                       const userfile::Leave& leave);

} // namespace a2lcsv
