#include "data/CsvLoader.h"

#include "foundation/Logger.h"

#include <QFile>
#include <QTextCodec>

#include <cmath>
#include <limits>

namespace {

// One cell of a record as a span of the text: the raw field between two
// delimiters (quotes and surrounding blanks included).
struct CellSpan {
    int start = 0;
    int length = 0;
    bool quoted = false;
};

// Splits CSV text into records and cells as RFC 4180 does: a field that
// begins with a quote runs to its closing quote, across delimiters and line
// breaks, with a doubled quote standing for one. A quote elsewhere in a field
// is an ordinary character, so unquoted files read as they always did.
class CsvRecordReader {
public:
    CsvRecordReader(const QString& text, QChar delimiter) : m_text(text), m_delimiter(delimiter) {}

    bool atEnd() const { return m_pos >= m_text.size(); }

    // The cells of the next record; false at the end of the text. A carriage
    // return before the line feed belongs to the line break.
    bool next(QVector<CellSpan>& cells)
    {
        cells.clear();
        if (atEnd())
            return false;
        const QChar* data = m_text.constData();
        const int size = m_text.size();
        CellSpan cell{m_pos, 0, false};
        bool fieldBlank = true;
        bool inQuotes = false;
        int i = m_pos;
        for (; i < size; ++i) {
            const QChar c = data[i];
            if (inQuotes) {
                if (c == QLatin1Char('"')) {
                    if (i + 1 < size && data[i + 1] == QLatin1Char('"'))
                        ++i;
                    else
                        inQuotes = false;
                }
                continue;
            }
            if (c == QLatin1Char('"') && fieldBlank) {
                inQuotes = true;
                cell.quoted = true;
                fieldBlank = false;
            } else if (c == m_delimiter) {
                cell.length = i - cell.start;
                cells.append(cell);
                cell = CellSpan{i + 1, 0, false};
                fieldBlank = true;
            } else if (c == QLatin1Char('\n')) {
                break;
            } else if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) {
                fieldBlank = false;
            }
        }
        int end = i;
        if (end > cell.start && data[end - 1] == QLatin1Char('\r'))
            --end;
        cell.length = end - cell.start;
        cells.append(cell);
        m_pos = i + 1;
        return true;
    }

    // The cell's text, unquoted and trimmed.
    QString text(const CellSpan& cell) const
    {
        const QStringRef raw = QStringRef(&m_text, cell.start, cell.length).trimmed();
        if (!cell.quoted)
            return raw.toString();
        QString result;
        result.reserve(raw.size());
        bool inQuotes = false;
        for (int i = 0; i < raw.size(); ++i) {
            const QChar c = raw.at(i);
            if (c == QLatin1Char('"')) {
                if (inQuotes && i + 1 < raw.size() && raw.at(i + 1) == QLatin1Char('"')) {
                    result += c;
                    ++i;
                } else {
                    inQuotes = !inQuotes;
                }
                continue;
            }
            result += c;
        }
        return result.trimmed();
    }

    // A number cell, without copying the text when it is not quoted.
    double number(const CellSpan& cell, bool* ok) const
    {
        if (cell.quoted)
            return text(cell).toDouble(ok);
        return QStringRef(&m_text, cell.start, cell.length).trimmed().toDouble(ok);
    }

    bool isBlank(const QVector<CellSpan>& cells) const
    {
        return cells.size() == 1 && !cells.first().quoted
               && QStringRef(&m_text, cells.first().start, cells.first().length).trimmed().isEmpty();
    }

private:
    const QString& m_text;
    QChar m_delimiter;
    int m_pos = 0;
};

double quietNaN() { return std::numeric_limits<double>::quiet_NaN(); }

const char UTF8_BOM[] = "\xEF\xBB\xBF";
constexpr int UTF8_MIB = 106;
constexpr int GB18030_MIB = 114;

// The bytes decoded by `codec`, or false when they hold a sequence that is
// invalid in it (one cut off at the end included). Not every codec counts
// what it cannot decode (the 8-bit and double-byte ones put a replacement
// in its place, or drop a cut-off character): text of those must encode
// back to the very bytes.
bool decodeStrictly(QTextCodec* codec, const QByteArray& bytes, QString* text)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString decoded = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars != 0 || state.remainingChars != 0)
        return false;
    if (codec->mibEnum() != UTF8_MIB && codec->fromUnicode(decoded) != bytes)
        return false;
    *text = std::move(decoded);
    return true;
}

QString problemText(CsvTextProblem problem)
{
    return problem == CsvTextProblem::NulByte
               ? QStringLiteral("it holds a NUL byte")
               : QStringLiteral("it is neither UTF-8 nor GB18030 nor text of the local encoding");
}

struct ChannelColumn {
    int column = 0;
    TChannel channel;
};

// What the header line says: the time column (-1 when there is none) with
// the unit its cell names, and the channels.
struct CsvHeader {
    int timeColumn = -1;
    QString timeUnit;
    QVector<ChannelColumn> columns;
};

// The first cell that names a time column is the time column (the column
// this system's writer puts first); every other named cell is a channel,
// also one whose name begins with "time".
CsvHeader readHeader(const CsvRecordReader& reader, const QVector<CellSpan>& cells, const TCsvLoadOptions& options)
{
    CsvHeader header;
    for (int j = 0; j < cells.size(); ++j) {
        const QString cell = reader.text(cells.at(j));
        QString unit;
        if (options.detectTimeColumn && header.timeColumn < 0 && CsvLoader::isTimeColumnHeader(cell, unit)) {
            header.timeColumn = j;
            header.timeUnit = unit;
            continue;
        }
        QString name;
        if (!CsvLoader::parseHeaderCell(cell, name, unit))
            continue;
        ChannelColumn column;
        column.column = j;
        column.channel.name = name;
        column.channel.unit = unit;
        column.channel.dataType = QStringLiteral("float64");
        header.columns << column;
    }
    return header;
}

// The scale of the header's time unit; false, with the warning, for a unit
// that is not known.
bool timeScaleOfHeader(const CsvHeader& header, TCsvTimeScale* scale)
{
    *scale = TCsvTimeScale();
    if (header.timeColumn < 0 || CsvLoader::timeScaleOf(header.timeUnit, scale))
        return true;
    logWarning(QStringLiteral("CsvLoader::loadFromString: unknown time unit '%1'").arg(header.timeUnit));
    return false;
}

} // namespace

bool CsvLoader::parseHeaderCell(const QString& cell, QString& name, QString& unit)
{
    name.clear();
    unit.clear();
    const QString trimmed = cell.trimmed();
    if (trimmed.isEmpty())
        return false;
    const int open = trimmed.lastIndexOf(QLatin1Char('('));
    const int close = trimmed.lastIndexOf(QLatin1Char(')'));
    if (open > 0 && close == trimmed.size() - 1 && open < close) {
        name = trimmed.left(open).trimmed();
        unit = trimmed.mid(open + 1, close - open - 1).trimmed();
    } else {
        name = trimmed;
    }
    return !name.isEmpty();
}

bool CsvLoader::isTimeColumnHeader(const QString& cell, QString& unit)
{
    const QString lower = cell.trimmed().toLower();
    if (!lower.startsWith(QLatin1String("time")))
        return false;
    const int open = lower.indexOf(QLatin1Char('('));
    const int close = lower.indexOf(QLatin1Char(')'));
    if (open > 0 && open < close)
        unit = lower.mid(open + 1, close - open - 1).trimmed();
    else
        unit = QStringLiteral("ms");
    return true;
}

double CsvLoader::parseDouble(const QString& text)
{
    if (text.isEmpty())
        return quietNaN();
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : quietNaN();
}

TAnalysisDataset CsvLoader::loadFromString(const QString& text, const QString& sourceName,
                                           const TCsvLoadOptions& options)
{
    if (text.isEmpty())
        return TAnalysisDataset();
    CsvRecordReader reader(text, options.delimiter);
    QVector<CellSpan> cells;
    if (!reader.next(cells) || reader.isBlank(cells))
        return TAnalysisDataset();

    CsvHeader header = readHeader(reader, cells, options);
    QVector<ChannelColumn>& columns = header.columns;
    const int timeColumn = header.timeColumn;
    if (columns.isEmpty()) {
        logWarning(QStringLiteral("CsvLoader::loadFromString: no channel columns found in header"));
        return TAnalysisDataset();
    }
    TCsvTimeScale timeScale;
    if (!timeScaleOfHeader(header, &timeScale))
        return TAnalysisDataset();

    QVector<double> times;
    while (reader.next(cells)) {
        if (reader.isBlank(cells))
            continue;
        const double ordinal = double(times.size());
        double time = ordinal;
        if (timeColumn >= 0 && timeColumn < cells.size()) {
            bool ok = false;
            const double t = reader.number(cells.at(timeColumn), &ok);
            if (ok && !std::isnan(t))
                time = timeScale.toMs(t);
        }
        times.append(time);
        for (ChannelColumn& column : columns) {
            double value = quietNaN();
            if (column.column < cells.size()) {
                bool ok = false;
                const double v = reader.number(cells.at(column.column), &ok);
                if (ok)
                    value = v;
            }
            column.channel.values.append(value);
        }
    }
    if (times.isEmpty()) {
        logWarning(QStringLiteral("CsvLoader::loadFromString: no data rows"));
        return TAnalysisDataset();
    }

    TAnalysisDataset dataset;
    dataset.info.source = sourceName;
    dataset.info.format = QStringLiteral("csv");
    dataset.info.channelCount = columns.size();
    dataset.channels.reserve(columns.size());
    for (ChannelColumn& column : columns) {
        column.channel.timeStampsMs = times; // one array, shared by every channel
        dataset.channels << column.channel;
    }
    const TChannel& first = dataset.channels.first();
    const qint64 rows = qMin(first.timeStampsMs.size(), first.values.size());
    dataset.info.pointCount = rows;
    if (rows > 1 && times.last() > times.first())
        dataset.info.sampleRate = double(rows - 1) / ((times.last() - times.first()) / 1000.0);
    // A time column of wall-clock times tells when the file was recorded, as
    // the base time of a recording does; one that counts from its own start
    // tells nothing of it.
    if (timeColumn >= 0 && times.first() >= CsvLoader::WALL_CLOCK_FROM_MS
        && times.first() < CsvLoader::WALL_CLOCK_UNTIL_MS)
        dataset.info.metadata.insert(QStringLiteral("baseTime"), qint64(std::floor(times.first())));
    return dataset;
}

CsvTextProblem CsvLoader::decodeText(const QByteArray& bytes, QString* text)
{
    text->clear();
    const int skipped = bytes.startsWith(UTF8_BOM) ? 3 : 0;
    const QByteArray body = QByteArray::fromRawData(bytes.constData() + skipped, bytes.size() - skipped);
    // Text files hold no NUL byte, whatever their 8-bit encoding.
    if (body.contains('\0'))
        return CsvTextProblem::NulByte;
    if (decodeStrictly(QTextCodec::codecForMib(UTF8_MIB), body, text))
        return CsvTextProblem::None;
    // Qt's locale codec on Linux is UTF-8 whatever the locale says: a file
    // a Chinese system wrote is tried as GB18030 of its own accord.
    QTextCodec* chinese = QTextCodec::codecForMib(GB18030_MIB);
    if (chinese && decodeStrictly(chinese, body, text))
        return CsvTextProblem::None;
    QTextCodec* local = QTextCodec::codecForLocale();
    if (local && local->mibEnum() != UTF8_MIB && decodeStrictly(local, body, text))
        return CsvTextProblem::None;
    return CsvTextProblem::NotDecodable;
}

CsvTextProblem CsvLoader::textProblemOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return CsvTextProblem::None;
    QString text;
    return decodeText(file.readAll(), &text);
}

QString CsvLoader::refusalOfFile(const QString& path, const TCsvLoadOptions& options)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QString text;
    switch (decodeText(file.readAll(), &text)) {
    case CsvTextProblem::NulByte:
        return QStringLiteral("不是文本文件（含有NUL字节）");
    case CsvTextProblem::NotDecodable:
        return QStringLiteral("不是文本文件（既不是有效的UTF-8或GB18030，也不是本机编码的文本）");
    case CsvTextProblem::None:
        break;
    }
    CsvRecordReader reader(text, options.delimiter);
    QVector<CellSpan> cells;
    if (!reader.next(cells))
        return QString();
    const CsvHeader header = readHeader(reader, cells, options);
    TCsvTimeScale scale;
    if (header.timeColumn >= 0 && !timeScaleOf(header.timeUnit, &scale))
        return QStringLiteral("时间列的单位 \"%1\" 无法识别（可用的单位：s、ms、us、ns）").arg(header.timeUnit);
    return QString();
}

bool CsvLoader::timeScaleOf(const QString& unit, TCsvTimeScale* scale)
{
    static const struct {
        const char16_t* unit;
        TCsvTimeScale scale;
    } UNITS[] = {
        {u"", {1, 1}},         {u"ms", {1, 1}},       {u"s", {1000, 1}},   {u"us", {1, 1000}},
        {u"\u00b5s", {1, 1000}}, {u"\u03bcs", {1, 1000}}, {u"ns", {1, 1e6}}, {u"次序", {1, 1}},
    };
    for (const auto& known : UNITS) {
        if (unit == QString::fromUtf16(known.unit)) {
            *scale = known.scale;
            return true;
        }
    }
    return false;
}

TAnalysisDataset CsvLoader::loadFromFile(const QString& path, const TCsvLoadOptions& options)
{
    if (path.isEmpty()) {
        logWarning(QStringLiteral("CsvLoader::loadFromFile: empty file path"));
        return TAnalysisDataset();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logWarning(QStringLiteral("CsvLoader::loadFromFile: cannot open file %1").arg(path));
        return TAnalysisDataset();
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QString text;
    const CsvTextProblem problem = decodeText(bytes, &text);
    if (problem != CsvTextProblem::None) {
        logWarning(QStringLiteral("CsvLoader::loadFromFile: %1 is not text: %2").arg(path, problemText(problem)));
        return TAnalysisDataset();
    }
    TAnalysisDataset dataset = loadFromString(text, path, options);
    if (dataset.channels.isEmpty()) {
        logWarning(QStringLiteral("CsvLoader::loadFromFile: failed to parse file %1").arg(path));
        return TAnalysisDataset();
    }
    dataset.info.source = path;
    dataset.info.format = QStringLiteral("csv");
    return dataset;
}
