// The variable lists of A2L files as CSV: fields quoted as RFC 4180 asks
// (a comma, quote or line break in a long name keeps its column), UTF-8,
// and a file written whole or not at all.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace a2lcsv {

QString field(const QString& text);
QString line(const QStringList& fields);
// Writes the header and the rows, one line each ending in a line feed, to a
// temporary file that replaces `path` only when every byte reached it;
// false with `error` set otherwise (an existing file is kept).
bool write(const QString& path, const QStringList& header, const QList<QStringList>& rows, QString* error);

} // namespace a2lcsv
