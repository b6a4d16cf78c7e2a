/*
 * Builds the whole CSV text in memory, quoting field by field, and hands it to userfile in a
 * single write.
 */
#include "a2l/A2LCsv.h"


QString a2lcsv::field(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer pair is added, otherwise the outer ones would be
    // doubled too: a"b becomes "a""b".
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

userfile::Result a2lcsv::write(const QString& path, const QStringList& header, const QList<QStringList>& rows,
                               const userfile::Leave& leave)
{
    QString text = line(header) + QLatin1Char('\n');
    for (const QStringList& row : rows) text += line(row) + QLatin1Char('\n');
    return userfile::write(path, text.toUtf8(), leave);
}
