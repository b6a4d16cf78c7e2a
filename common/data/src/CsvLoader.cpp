#include "data/CsvLoader.h"

#include "foundation/Logger.h"

#include <QFile>
#include <QTextCodec>

#include <algorithm>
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
    // The line of the text (from 1) the last record began on.
    int recordLine() const { return m_recordLine; }

    // The cells of the next record; false at the end of the text. A carriage
    // return before the line feed belongs to the line break.
    bool next(QVector<CellSpan>& cells)
    {
        cells.clear();
        if (atEnd())
            return false;
        m_recordLine = m_nextLine;
        const QChar* data = m_text.constData();
        const int size = m_text.size();
        CellSpan cell{m_pos, 0, false};
        bool fieldBlank = true;
        bool inQuotes = false;
        int i = m_pos;
        for (; i < size; ++i) {
            const QChar c = data[i];
            if (inQuotes) {
                if (c == QLatin1Char('\n'))
                    ++m_nextLine; // a line break inside a quoted cell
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
        ++m_nextLine;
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

    // A record of nothing but blanks and separators (a spreadsheet ends
    // its files with such lines): no row.
    bool isBlank(const QVector<CellSpan>& cells) const
    {
        for (const CellSpan& cell : cells) {
            if (cell.quoted || !QStringRef(&m_text, cell.start, cell.length).trimmed().isEmpty())
                return false;
        }
        return true;
    }

private:
    const QString& m_text;
    QChar m_delimiter;
    int m_pos = 0;
    int m_nextLine = 1;
    int m_recordLine = 0;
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
    switch (problem) {
    case CsvTextProblem::Utf16:
        return QStringLiteral("it is UTF-16 text");
    case CsvTextProblem::NulByte:
        return QStringLiteral("it holds a NUL byte");
    default:
        return QStringLiteral("it is neither UTF-8 nor GB18030 nor text of the local encoding");
    }
}

// UTF-16 text (what a spreadsheet's "Unicode text" gives): a byte-order
// mark (not that of UTF-32), or, without one, a NUL beside every character
// of the first bytes, on one side only, as the ASCII text of a CSV header
// has in UTF-16.
bool looksLikeUtf16(const QByteArray& bytes)
{
    if (bytes.startsWith(QByteArray("\xFF\xFE\0\0", 4)) || bytes.startsWith(QByteArray("\0\0\xFE\xFF", 4)))
        return false;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return true;
    const int pairs = std::min<int>(bytes.size(), 512) / 2;
    if (pairs < 2)
        return false;
    int evenNuls = 0;
    int oddNuls = 0;
    for (int i = 0; i < pairs; ++i) {
        evenNuls += bytes.at(2 * i) == '\0' ? 1 : 0;
        oddNuls += bytes.at(2 * i + 1) == '\0' ? 1 : 0;
    }
    return (evenNuls * 2 > pairs && oddNuls == 0) || (oddNuls * 2 > pairs && evenNuls == 0);
}

// A header that is one cell holding another separator: the file is split
// by it, not by commas. Its name, for the user; empty for none.
QString otherSeparatorOf(const QString& headerLine)
{
    if (headerLine.contains(QLatin1Char(';')))
        return QStringLiteral("分号（;）");
    if (headerLine.contains(QLatin1Char('\t')))
        return QStringLiteral("制表符（Tab）");
    return QString();
}

void setWhy(QString* why, const QString& text)
{
    if (why)
        *why = text;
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
    // The unit in parentheses or, as other tools write it, in brackets, at
    // the end of the cell: "u(V)", "u[V]", "i [A]".
    const QChar last = trimmed.at(trimmed.size() - 1);
    const QChar opening = last == QLatin1Char(')') ? QLatin1Char('(') : last == QLatin1Char(']') ? QLatin1Char('[') : QChar();
    const int open = opening.isNull() ? -1 : trimmed.lastIndexOf(opening);
    if (open > 0) {
        name = trimmed.left(open).trimmed();
        unit = trimmed.mid(open + 1, trimmed.size() - open - 2).trimmed();
    }
    if (name.isEmpty()) {
        name = trimmed;
        unit.clear();
    }
    return !name.isEmpty();
}

bool CsvLoader::isTimeColumnHeader(const QString& cell, QString& unit)
{
    const QString lower = cell.trimmed().toLower();
    if (!lower.startsWith(QLatin1String("time")))
        return false;
    // The unit in parentheses or, as other tools write it, in brackets:
    // whichever comes first.
    int open = lower.indexOf(QLatin1Char('('));
    QChar closing = QLatin1Char(')');
    const int bracket = lower.indexOf(QLatin1Char('['));
    if (bracket > 0 && (open < 0 || bracket < open)) {
        open = bracket;
        closing = QLatin1Char(']');
    }
    const int close = open > 0 ? lower.indexOf(closing, open) : -1;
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
                                           const TCsvLoadOptions& options, QString* why)
{
    if (text.isEmpty()) {
        setWhy(why, QStringLiteral("文件为空"));
        return TAnalysisDataset();
    }
    CsvRecordReader reader(text, options.delimiter);
    QVector<CellSpan> cells;
    if (!reader.next(cells) || reader.isBlank(cells)) {
        setWhy(why, QStringLiteral("第一行（表头）为空"));
        return TAnalysisDataset();
    }
    if (cells.size() == 1 && options.delimiter == QLatin1Char(',')) {
        const QString separator = otherSeparatorOf(reader.text(cells.first()));
        if (!separator.isEmpty()) {
            logWarning(QStringLiteral("CsvLoader::loadFromString: the header is split by another separator than a comma"));
            setWhy(why, QStringLiteral("分隔符是%1，只能读取以逗号分隔的 CSV").arg(separator));
            return TAnalysisDataset();
        }
    }

    CsvHeader header = readHeader(reader, cells, options);
    QVector<ChannelColumn>& columns = header.columns;
    const int timeColumn = header.timeColumn;
    if (columns.isEmpty()) {
        logWarning(QStringLiteral("CsvLoader::loadFromString: no channel columns found in header"));
        setWhy(why, QStringLiteral("表头中没有通道列"));
        return TAnalysisDataset();
    }
    TCsvTimeScale timeScale;
    if (!timeScaleOfHeader(header, &timeScale)) {
        setWhy(why, QStringLiteral("时间列的单位 \"%1\" 无法识别（可用的单位：s、ms、us、ns）").arg(header.timeUnit));
        return TAnalysisDataset();
    }

    QVector<double> times;
    while (reader.next(cells)) {
        if (reader.isBlank(cells))
            continue;
        double time = double(times.size()); // without a time column: the row's ordinal
        if (timeColumn >= 0) {
            // A row without a time of its own has no place on the time axis:
            // the file is refused, naming the line to mend.
            bool ok = false;
            const double t = timeColumn < cells.size() ? reader.number(cells.at(timeColumn), &ok) : 0.0;
            if (!ok || !std::isfinite(t)) {
                const QString cell = timeColumn < cells.size() ? reader.text(cells.at(timeColumn)) : QString();
                logWarning(QStringLiteral("CsvLoader::loadFromString: line %1 has no time").arg(reader.recordLine()));
                setWhy(why, cell.isEmpty() ? QStringLiteral("第 %1 行没有时间").arg(reader.recordLine())
                                           : QStringLiteral("第 %1 行的时间 \"%2\" 不是数字").arg(reader.recordLine()).arg(cell.left(40)));
                return TAnalysisDataset();
            }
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
        setWhy(why, QStringLiteral("只有表头，没有数据行"));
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
    if (looksLikeUtf16(body))
        return CsvTextProblem::Utf16;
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

QString CsvLoader::refusalText(CsvTextProblem problem)
{
    switch (problem) {
    case CsvTextProblem::Utf16:
        return QStringLiteral("文件是 UTF-16 编码的文本，只能读取 UTF-8 或 GB18030 编码的 CSV（请另存为 UTF-8）");
    case CsvTextProblem::NulByte:
        return QStringLiteral("不是文本文件（含有NUL字节）");
    case CsvTextProblem::NotDecodable:
        return QStringLiteral("不是文本文件（既不是有效的UTF-8或GB18030，也不是本机编码的文本）");
    case CsvTextProblem::None:
        break;
    }
    return QString();
}

QString CsvLoader::refusalOfFile(const QString& path, const TCsvLoadOptions& options)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QString text;
    const CsvTextProblem problem = decodeText(file.readAll(), &text);
    if (problem != CsvTextProblem::None)
        return refusalText(problem);
    QString why;
    loadFromString(text, path, options, &why);
    return why;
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

TAnalysisDataset CsvLoader::loadFromFile(const QString& path, const TCsvLoadOptions& options, QString* why)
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
        setWhy(why, refusalText(problem));
        return TAnalysisDataset();
    }
    TAnalysisDataset dataset = loadFromString(text, path, options, why);
    if (dataset.channels.isEmpty()) {
        logWarning(QStringLiteral("CsvLoader::loadFromFile: failed to parse file %1").arg(path));
        return TAnalysisDataset();
    }
    dataset.info.source = path;
    dataset.info.format = QStringLiteral("csv");
    return dataset;
}
