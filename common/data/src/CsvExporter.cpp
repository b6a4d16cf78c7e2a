#include "data/CsvExporter.h"

#include "data/CsvLoader.h"
#include "foundation/Logger.h"

#include <QLocale>

#include <cmath>

namespace {

// RFC 4180: a cell holding the delimiter, a quote or a line break is quoted,
// its quotes doubled.
QString quoted(const QString& cell)
{
    if (!cell.contains(QLatin1Char(',')) && !cell.contains(QLatin1Char('"')) && !cell.contains(QLatin1Char('\n'))
        && !cell.contains(QLatin1Char('\r')))
        return cell;
    QString escaped = cell;
    escaped.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString channelHeaderCell(const TCsvChannel& channel)
{
    if (!channel.unit.isEmpty())
        return quoted(QStringLiteral("%1(%2)").arg(channel.name, channel.unit));
    // A name that itself ends in "(...)" or "[...]" would read back as name
    // and unit; an empty pair of parentheses keeps it whole.
    QString name;
    QString unit;
    CsvLoader::parseHeaderCell(channel.name, name, unit);
    return quoted(unit.isEmpty() ? channel.name : channel.name + QStringLiteral("()"));
}

QString number(double value) { return QString::number(value, 'g', 12); }

// Time stamps keep every digit they need: absolute times in milliseconds
// since the epoch have 13 digits before the point, and 12 significant digits
// would round them to 10 ms.
QString timeNumber(double value)
{
    const QString twelve = number(value);
    if (twelve.toDouble() == value || std::isnan(value))
        return twelve;
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// The rows of the time vector that are written, by index.
QVector<int> selectedRows(const QVector<double>& times, const TCsvExportOptions& options)
{
    const int step = qMax(1, options.downsampleStep);
    QVector<int> rows;
    for (int i = 0; i < times.size(); i += step) {
        const double t = times.at(i);
        if ((options.startTime < 0 || t >= options.startTime) && (options.endTime < 0 || t <= options.endTime))
            rows << i;
    }
    return rows;
}

QString headerLine(const QVector<TCsvChannel>& channels, const TCsvExportOptions& options)
{
    QStringList cells;
    if (options.includeTime)
        cells << quoted(QStringLiteral("time(%1)").arg(options.timeUnit));
    for (const TCsvChannel& channel : channels)
        cells << channelHeaderCell(channel);
    return cells.join(QLatin1Char(',')) + QLatin1Char('\n');
}

void appendRow(QString& text, int row, const QVector<double>& times, const QVector<TCsvChannel>& channels,
               const TCsvExportOptions& options)
{
    bool first = true;
    if (options.includeTime) {
        text += timeNumber(times.at(row));
        first = false;
    }
    for (const TCsvChannel& channel : channels) {
        if (!first)
            text += QLatin1Char(',');
        first = false;
        const bool sampled = channel.hasSample.isEmpty() || (row < channel.hasSample.size() && channel.hasSample.at(row));
        if (row < channel.values.size() && sampled)
            text += number(channel.values.at(row));
    }
    text += QLatin1Char('\n');
}

} // namespace

QString CsvExporter::toCsvString(const QVector<double>& times, const QVector<TCsvChannel>& channels,
                                 const TCsvExportOptions& options)
{
    const QVector<int> rows = selectedRows(times, options);
    QString text;
    text.reserve(int(qMin<qint64>(qint64(rows.size()) * (25 * channels.size() + 20) + 200, 1 << 28)));
    text += headerLine(channels, options);
    for (const int row : rows)
        appendRow(text, row, times, channels, options);
    return text;
}

userfile::Result CsvExporter::toFile(const QString& path, const QVector<double>& times,
                                    const QVector<TCsvChannel>& channels, const TCsvExportOptions& options,
                                    const userfile::Leave& leave)
{
    if (path.isEmpty()) {
        logWarning(QStringLiteral("CsvExporter: file path is empty"));
        return userfile::Result::refused(path, QStringLiteral("没有文件路径"));
    }
    userfile::Writer out(path, leave);
    if (!out.open()) {
        logWarning(QStringLiteral("CsvExporter: not written: %1").arg(out.result().describe()));
        return out.result();
    }
    // Written in blocks of rows, so that a large export never holds its whole
    // text in memory. A block the disk does not take leaves the writer with
    // its error, which commit() reports without putting anything in place.
    constexpr int ROWS_PER_BLOCK = 8192;
    const QVector<int> rows = selectedRows(times, options);
    QIODevice* device = out.device();
    bool ok = device->write("\xEF\xBB\xBF", 3) == 3;
    QString block = headerLine(channels, options);
    for (int i = 0; ok && i <= rows.size(); ++i) {
        if (i == rows.size() || (i > 0 && i % ROWS_PER_BLOCK == 0)) {
            const QByteArray bytes = block.toUtf8();
            ok = device->write(bytes) == bytes.size();
            block.clear();
        }
        if (i < rows.size())
            appendRow(block, rows.at(i), times, channels, options);
    }
    const userfile::Result result = out.commit();
    if (!result.ok()) {
        logWarning(QStringLiteral("CsvExporter: write failed, file left unchanged: %1").arg(result.describe()));
        return result;
    }
    logInfo(QStringLiteral("CsvExporter: exported %1 points, %2 channels -> %3").arg(times.size()).arg(channels.size()).arg(path));
    return result;
}
