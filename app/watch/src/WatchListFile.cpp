/*
 * Turns a watch list into file bytes and reads it back, either as a JSON array of objects or as
 * CSV with one header record. The ending of the path alone picks the format, for writing as for
 * reading. Building the bytes touches no file, so the caller does the writing, while reading opens
 * the file itself and appends to the caller's list. The quoting of a CSV field and the CSV parser
 * are two halves of one rule: a change to one needs the matching change in the other.
 */
#include "watch/WatchListFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace watchlistfile {

bool isJsonFileName(const QString& path) { return path.endsWith(".json", Qt::CaseInsensitive); }

QString csvField(const QString& text)
{
    // Commas, quotes and line breaks are what parseCsv acts on, so only text holding one of them
    // needs quotes.
    if (!text.contains(',') && !text.contains('"') && !text.contains('\n') && !text.contains('\r')) return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer pair is added, or the outer pair would be doubled
    // too: a"b becomes "a""b".
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

QList<QStringList> parseCsv(const QString& text)
{
    QList<QStringList> records;
    QStringList fields;
    QString field;
    bool inQuotes = false;
    // Tells a blank line from a record with empty fields: "a," gives two fields, the second empty,
    // and a quoted empty field gives one, while a blank line gives none.
    bool recordHasContent = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inQuotes) {
            if (c == '"') {
                if (i + 1 < text.size() && text.at(i + 1) == '"') {
                    field += '"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"') {
            inQuotes = true;
            recordHasContent = true;
        } else if (c == ',') {
            fields << field;
            field.clear();
            recordHasContent = true;
        } else if (c == '\r' || c == '\n') {
            // CR LF is taken as one line end; otherwise the LF would add an empty record after
            // each line.
            if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n') ++i;
            if (recordHasContent || !field.isEmpty()) {
                fields << field;
                records << fields;
            } else {
                records << QStringList(); // an empty line
            }
            fields.clear();
            field.clear();
            recordHasContent = false;
        } else {
            field += c;
            recordHasContent = true;
        }
    }
    // Keeps a last record that has no line end after it; text that ends in a line break adds
    // nothing here.
    if (recordHasContent || !field.isEmpty()) {
        fields << field;
        records << fields;
    }
    return records;
}

QByteArray bytesOf(const QString& path, const QList<WatchListEntry>& entries)
{
    QByteArray bytes;
    if (isJsonFileName(path)) {
        QJsonArray array;
        for (const WatchListEntry& entry : entries)
            array.append(QJsonObject{{"name", entry.name}, {"address", entry.address}, {"type", entry.type}});
        bytes = QJsonDocument(array).toJson(QJsonDocument::Indented);
    } else {
        QString text = QStringLiteral("变量名,地址,类型\r\n");
        for (const WatchListEntry& entry : entries)
            text += csvField(entry.name) + ',' + csvField(entry.address) + ',' + csvField(entry.type) + "\r\n";
        bytes = text.toUtf8();
    }
    return bytes;
}

// Returns false only when the file cannot be opened. The entries are appended without clearing the
// list, which must not be null; error may be null.
bool read(const QString& path, QList<WatchListEntry>* entries, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (isJsonFileName(path)) {
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        if (!document.isArray()) return true;
        for (const QJsonValue& element : document.array()) {
            if (!element.isObject()) continue;
            const QJsonObject object = element.toObject();
            WatchListEntry entry;
            // A missing key or a value that is not a string gives an empty text here; the importer
            // drops entries without a name or an address.
            entry.name = object.value("name").toString();
            entry.address = object.value("address").toString();
            entry.type = object.value("type").toString();
            entries->append(entry);
        }
        return true;
    }
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    const QList<QStringList> records = parseCsv(text);
    for (int i = 1; i < records.size(); ++i) { // the first record is the header
        const QStringList& fields = records.at(i);
        // Blank lines arrive as records without fields and are dropped here too; fields past the
        // third are ignored.
        if (fields.size() < 3) continue;
        entries->append(WatchListEntry{fields.at(0), fields.at(1), fields.at(2)});
    }
    return true;
}

} // namespace watchlistfile
