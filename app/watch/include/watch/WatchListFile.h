#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One variable of an exported or imported watch list.
struct WatchListEntry {
    QString name;    // the variable id
    QString address; // address text
    QString type;    // type name
};

// Watch list files: an indented UTF-8 JSON array of {"name", "address",
// "type"}, or CSV (RFC 4180: UTF-8, CR LF, fields quoted when they hold a
// comma, a quote or a line break) with the header "变量名,地址,类型". The form
// follows the file name: ".json" in any letter case is JSON, anything else CSV.
namespace watchlistfile {

bool isJsonFileName(const QString& path);

// The file's content for `path` (its name picks the form). The window writes
// it through filesaving, which asks before it replaces a file.
QByteArray bytesOf(const QString& path, const QList<WatchListEntry>& entries);

// Reads the file; false with `error` when it cannot be opened. Content that
// does not fit the form is skipped: elements that are no objects, members
// that are no strings, CSV records with fewer than three fields.
bool read(const QString& path, QList<WatchListEntry>* entries, QString* error);

QString csvField(const QString& text);
// Splits RFC 4180 text into records of fields (quoted fields may hold commas,
// doubled quotes and line breaks).
QList<QStringList> parseCsv(const QString& text);

} // namespace watchlistfile
