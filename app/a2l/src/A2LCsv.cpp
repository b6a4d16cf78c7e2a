#include "a2l/A2LCsv.h"

#include <QSaveFile>

QString a2lcsv::field(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString a2lcsv::line(const QStringList& fields)
{
    QStringList out;
    out.reserve(fields.size());
    for (const QString& f : fields) out << field(f);
    return out.join(QLatin1Char(','));
}

bool a2lcsv::write(const QString& path, const QStringList& header, const QList<QStringList>& rows, QString* error)
{
    QString text = line(header) + QLatin1Char('\n');
    for (const QStringList& row : rows) text += line(row) + QLatin1Char('\n');
    const QByteArray bytes = text.toUtf8();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    // A write cut short by a full disk counts as a success to Qt: the size
    // that reached the temporary file is compared before it replaces the target.
    const bool whole = file.write(bytes) == bytes.size() && file.flush() && file.size() == bytes.size();
    if (!whole || !file.commit()) {
        if (error) *error = file.errorString().isEmpty() ? QStringLiteral("write failed") : file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}
