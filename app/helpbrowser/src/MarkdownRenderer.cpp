/*
 * Converts Markdown to an HTML fragment through a fixed chain of passes, each taking the whole
 * text and returning a rewritten copy. Fenced code goes first and is folded onto one line, because
 * later passes work line by line. Paragraphs go last, since that pass tells finished HTML from
 * loose text by the angle brackets the earlier ones have written. The passes for fences, emphasis,
 * inline code and links scan by hand, using NextFinder to look up delimiters and line ends; the
 * others use regular expressions or split the text into lines.
 */
#include "helpbrowser/MarkdownRenderer.h"

#include <QRegularExpression>
#include <QStringList>


namespace {

// Lies below every valid index, so a position must be compared with NONE before it is compared
// with another position.
constexpr int NONE = -1;

// ASCII classes only, so that emphasis written between Chinese characters
// without blanks still counts as standing apart from a word.
bool isWordChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// ASCII blanks only: a full-width space (U+3000) counts as ordinary content here.
bool isSpaceChar(QChar c)
{
    const ushort u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
}

// The smallest index >= p at which the predicate holds (NONE when none does),
// for queries that mostly move forward: each forward query scans on from the
// last answer, so a stream of rising queries costs one pass over the text;
// a query behind the last one scans only the gap up to it.
template <typename Predicate>
class NextFinder {
public:
    NextFinder(int size, Predicate predicate) : m_size(size), m_predicate(predicate) {}

    int at(int p)
    {
        // Queries may lie outside the text: a negative one starts at 0 and one past the end gives
        // NONE, so callers can ask for i + 2 without a bounds check.
        if (p < 0) p = 0;
        if (p >= m_size) return NONE;
        // No match lies between m_from and m_found, so a query in that range has the stored
        // answer. For "a*b*" and a search for stars, at(0) stores 1, at(1) is answered from here,
        // and at(2) scans on to 3.
        if (m_valid && p >= m_from && (m_found == NONE || m_found >= p)) return m_found;
        if (m_valid && p < m_from) {
            for (int q = p; q < m_from; ++q)
                if (m_predicate(q)) return q;
            // The gap held no match, so the stored answer is the next one. The stored range is
            // left as it is, so that a look back does not lose the forward position.
            return m_found;
        }
        int q = p;
        while (q < m_size && !m_predicate(q)) ++q;
        m_valid = true;
        m_from = p;
        m_found = q < m_size ? q : NONE;
        return m_found;
    }

private:
    int m_size;
    Predicate m_predicate;
    bool m_valid = false;
    // Meaningful only while m_valid is set: m_found is then the first match at or after m_from, or
    // NONE if there is none up to the end.
    int m_from = 0;
    int m_found = NONE;
};

// Deduces the predicate's type, since the type of a lambda cannot be written out. The predicates
// refer to the caller's text, which must stay unchanged while the finder is in use; the passes
// therefore write to a separate string.
template <typename Predicate>
NextFinder<Predicate> finder(int size, Predicate predicate)
{
    return NextFinder<Predicate>(size, predicate);
}

// False when the run would leave the text. A longer run also matches: "***" holds a run of width 2
// at index 0 and at index 1.
bool runOf(const QString& text, int at, QChar marker, int width)
{
    if (at < 0 || at + width > text.size()) return false;
    for (int k = 0; k < width; ++k)
        if (text.at(at + k) != marker) return false;
    return true;
}

// The spans "<m>content<m>" with marker run m ("**", "__", "*" or "_"): not
// preceded by a word character, content non-empty, on one line, starting and
// ending with a non-space character, not followed by a word character; the
// shortest such span from each opening, scanning left to right.
QString replaceEmphasis(const QString& text, int width, const QString& open, const QString& close)
{
    const int n = text.size();
    auto newline = finder(n, [&](int p) { return text.at(p) == QLatin1Char('\n'); });
    auto closerOf = [&](QChar marker) {
        // marker is captured by copy because it is a parameter of closerOf and is gone when the
        // finder is used; the other names outlive the finder.
        return finder(n, [&, marker](int j) {
            return j > 0 && runOf(text, j, marker, width) && !isSpaceChar(text.at(j - 1))
                   && (j + width == n || !isWordChar(text.at(j + width)));
        });
    };
    auto starCloser = closerOf(QLatin1Char('*'));
    auto lineCloser = closerOf(QLatin1Char('_'));

    QString out;
    out.reserve(n);
    int copied = 0;
    int i = 0;
    while (i < n) {
        const bool star = runOf(text, i, QLatin1Char('*'), width);
        const bool line = !star && runOf(text, i, QLatin1Char('_'), width);
        int closer = NONE;
        // The word test keeps names such as read_mem_block intact. The space test leaves a "* "
        // bullet for renderLists.
        if ((star || line) && (i == 0 || !isWordChar(text.at(i - 1))) && i + width < n
            && !isSpaceChar(text.at(i + width))) {
            // Starting one past the first content character rules out empty spans. In "a **b** c"
            // the opening is at 2, the search starts at 5 and finds the closer there, and the
            // content is the single character at 4.
            closer = star ? starCloser.at(i + width + 1) : lineCloser.at(i + width + 1);
            const int lineEnd = newline.at(i + width);
            // A line break before the closer rejects this opening, since a span must stay on one
            // line.
            if (closer != NONE && lineEnd != NONE && lineEnd < closer) closer = NONE;
        }
        if (closer == NONE) {
            // Only one character is skipped, so the rest of a longer marker run can still open a
            // span. The skipped text is not lost: it is copied with the next span or after the
            // loop.
            ++i;
            continue;
        }
        out += text.midRef(copied, i - copied);
        out += open;
        out += text.midRef(i + width, closer - i - width);
        out += close;
        i = closer + width;
        copied = i;
    }
    out += text.midRef(copied);
    return out;
}

QString escapeCode(QString code)
{
    // The ampersand goes first; otherwise the "&lt;" made from "<" would turn into "&amp;lt;".
    code.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    code.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    code.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    // Puts the block on a single line, so that a code line such as "# note" is not taken for a
    // heading. Breaks at the end are then chopped; a "<br>" written in the code itself is already
    // escaped and stays.
    code.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    while (code.endsWith(QStringLiteral("<br>"))) code.chop(4);
    return code;
}

// The plus and minus signs admit language words such as "c++".
bool isLanguageChar(QChar c)
{
    return isWordChar(c) || c == QLatin1Char('+') || c == QLatin1Char('-');
}

} // namespace

QString MarkdownRenderer::render(const QString& markdown)
{
    QString text = markdown;
    // Pairs go before single carriage returns, or each Windows line end would become two line
    // breaks and split paragraphs.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text = renderCodeBlocks(text);
    text = renderHeaders(text);
    // Must precede emphasis: the italic pass would turn a line "***" into "<em>*</em>".
    text = renderHorizontalRules(text);
    // Must precede italic, which would otherwise read "**a**" as "<em>*a</em>*".
    text = renderBold(text);
    text = renderItalic(text);
    text = renderCode(text);
    text = renderTables(text);
    text = renderBlockquotes(text);
    text = renderLists(text);
    text = renderLinks(text);
    return renderParagraphs(text);
}

// A fence of three backticks, an optional language word, an optional line
// break, the shortest non-empty content (line breaks included) and a closing
// fence. When the longest language word leaves no content before a closing
// fence, shorter words are tried, as a backtracking match would.
QString MarkdownRenderer::renderCodeBlocks(QString text)
{
    const int n = text.size();
    const QChar tick(QLatin1Char('`'));
    auto isFence = [&](int p) { return text.at(p) == tick && p + 2 < n && text.at(p + 1) == tick && text.at(p + 2) == tick; };
    // Two finders for one predicate: the search for a closing fence runs ahead of the opening one,
    // and each keeps its own stored position.
    auto openingFence = finder(n, isFence);
    auto closingFence = finder(n, isFence);
    QString out;
    int copied = 0;
    int i = 0;
    while (i < n) {
        if (openingFence.at(i) != i) {
            const int next = openingFence.at(i);
            if (next == NONE) break;
            i = next;
            continue;
        }
        int wordEnd = i + 3;
        while (wordEnd < n && isLanguageChar(text.at(wordEnd))) ++wordEnd;
        int contentStart = NONE;
        int closing = NONE;
        // For "```cpp", a line break and "int a;", the word ends at 6 and the content starts at 7,
        // after the break. For "```abc```" no fence follows a start at 6, so the word shrinks to
        // "ab" and "c" becomes the content.
        for (int end = wordEnd; end >= i + 3 && closing == NONE; --end) {
            for (int start : {end + 1, end}) {
                if (start == end + 1 && (end >= n || text.at(end) != QLatin1Char('\n'))) continue;
                if (start >= n) continue;
                // Searching from start + 1 guarantees at least one character of content.
                const int candidate = closingFence.at(start + 1);
                if (candidate != NONE) {
                    contentStart = start;
                    closing = candidate;
                    break;
                }
            }
        }
        if (closing == NONE) {
            ++i;
            continue;
        }
        out += text.midRef(copied, i - copied);
        // The language word is dropped from the output.
        out += QStringLiteral("<pre><code>") + escapeCode(text.mid(contentStart, closing - contentStart))
               + QStringLiteral("</code></pre>");
        i = closing + 3;
        copied = i;
    }
    out += text.midRef(copied);
    return out;
}

QString MarkdownRenderer::renderHeaders(QString text)
{
    // Each pattern wants its exact number of hashes followed by a blank, so the three cannot match
    // each other's lines and their order is free. Four or more hashes stay plain text.
    static const QRegularExpression h1(QStringLiteral("^# (.+)$"), QRegularExpression::MultilineOption);
    static const QRegularExpression h2(QStringLiteral("^## (.+)$"), QRegularExpression::MultilineOption);
    static const QRegularExpression h3(QStringLiteral("^### (.+)$"), QRegularExpression::MultilineOption);
    text.replace(h1, QStringLiteral("<h1>\\1</h1>"));
    text.replace(h2, QStringLiteral("<h2>\\1</h2>"));
    text.replace(h3, QStringLiteral("<h3>\\1</h3>"));
    return text;
}

QString MarkdownRenderer::renderHorizontalRules(QString text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        // Also protects the access to the first character on an empty line.
        if (line.size() < 3) continue;
        const QChar c = line.at(0);
        if (c != QLatin1Char('-') && c != QLatin1Char('*') && c != QLatin1Char('_')) continue;
        // The whole line must be one repeated character. A table's "|---|" begins with a bar and
        // so reaches renderTables unchanged.
        if (line.count(c) == line.size()) line = QStringLiteral("<hr>");
    }
    return lines.join(QLatin1Char('\n'));
}

QString MarkdownRenderer::renderBold(QString text)
{
    return replaceEmphasis(text, 2, QStringLiteral("<strong>"), QStringLiteral("</strong>"));
}

QString MarkdownRenderer::renderItalic(QString text)
{
    return replaceEmphasis(text, 1, QStringLiteral("<em>"), QStringLiteral("</em>"));
}

// The shortest non-empty span between two backticks on one line.
QString MarkdownRenderer::renderCode(QString text)
{
    const int n = text.size();
    auto isTick = [&](int p) { return text.at(p) == QLatin1Char('`'); };
    auto opening = finder(n, isTick);
    auto closing = finder(n, isTick);
    auto newline = finder(n, [&](int p) { return text.at(p) == QLatin1Char('\n'); });
    QString out;
    int copied = 0;
    int i = opening.at(0);
    while (i != NONE) {
        // Searching from i + 2 skips empty spans. In "a `b` c" the opening is at 2 and the closer
        // at 4, which leaves "b".
        const int closer = closing.at(i + 2);
        const int lineEnd = newline.at(i + 1);
        if (closer == NONE || (lineEnd != NONE && lineEnd < closer)) {
            i = opening.at(i + 1);
            continue;
        }
        out += text.midRef(copied, i - copied);
        out += QStringLiteral("<code>") + text.midRef(i + 1, closer - i - 1) + QStringLiteral("</code>");
        copied = closer + 1;
        i = opening.at(copied);
    }
    out += text.midRef(copied);
    return out;
}

// Consecutive lines containing a bar form one table, whose first printed row becomes the header.
QString MarkdownRenderer::renderTables(QString text)
{
    static const QRegularExpression notDelimiter(QStringLiteral("[^\\-|\\s]"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList out;
    bool open = false;
    bool firstRow = false;
    for (const QString& line : lines) {
        if (!line.contains(QLatin1Char('|')) || line.startsWith(QStringLiteral("```"))) {
            if (open) out << QStringLiteral("</table>");
            open = false;
            out << line;
            continue;
        }
        if (!open) {
            out << QStringLiteral("<table>");
            open = true;
            firstRow = true;
        }
        // A row of dashes, bars and blanks is left out. It does not touch firstRow, so a table
        // that starts with one still gets its header from the next row.
        if (line.contains(QStringLiteral("---")) && !line.contains(notDelimiter)) continue;
        const QString cell = firstRow ? QStringLiteral("th") : QStringLiteral("td");
        QString row = QStringLiteral("<tr>");
        // Skipping empty parts removes those outside the outer bars; a cell of blanks still
        // counts, as trimming comes later. Both values go into one arg call, so a "%1" in a cell
        // stays as written.
        for (const QString& part : line.split(QLatin1Char('|'), Qt::SkipEmptyParts))
            row += QStringLiteral("<%1>%2</%1>").arg(cell, part.trimmed());
        out << row + QStringLiteral("</tr>");
        firstRow = false;
    }
    // A table on the last lines has no following line to close it; the quote and list passes end
    // with the same step.
    if (open) out << QStringLiteral("</table>");
    return out.join(QLatin1Char('\n'));
}

QString MarkdownRenderer::renderBlockquotes(QString text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList out;
    QString quote;
    bool previousWasQuote = false;
    auto outputQuote = [&] { out << QStringLiteral("<blockquote>") + quote.trimmed() + QStringLiteral("</blockquote>"); };
    for (const QString& line : lines) {
        // Adjacent quoted lines are collected into one blockquote with their line breaks kept. A
        // ">" without a blank after it ends the quote.
        if (line.startsWith(QStringLiteral("> "))) {
            if (!previousWasQuote) quote.clear();
            quote += line.mid(2) + QLatin1Char('\n');
            previousWasQuote = true;
            continue;
        }
        if (previousWasQuote) outputQuote();
        previousWasQuote = false;
        out << line;
    }
    if (previousWasQuote) outputQuote();
    return out.join(QLatin1Char('\n'));
}

QString MarkdownRenderer::renderLists(QString text)
{
    static const QRegularExpression numbered(QStringLiteral("^\\d+\\. "));
    enum class List { None, Bullet, Numbered };
    // At most one list is open, so there is no nesting: an indented item is an ordinary line and
    // closes the list.
    List open = List::None;
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList out;
    auto closeOpen = [&] {
        if (open == List::Bullet) out << QStringLiteral("</ul>");
        if (open == List::Numbered) out << QStringLiteral("</ol>");
        open = List::None;
    };
    for (const QString& line : lines) {
        if (line.startsWith(QStringLiteral("- ")) || line.startsWith(QStringLiteral("* "))) {
            if (open != List::Bullet) {
                closeOpen();
                out << QStringLiteral("<ul>");
                open = List::Bullet;
            }
            out << QStringLiteral("<li>") + line.mid(2) + QStringLiteral("</li>");
        } else if (numbered.match(line).hasMatch()) {
            if (open != List::Numbered) {
                closeOpen();
                out << QStringLiteral("<ol>");
                open = List::Numbered;
            }
            // Only digits can precede the first ". ", so the cut is right even if the item has
            // another: "12. a. b" gives "a. b". The written number is dropped and the ol element
            // counts from 1.
            out << QStringLiteral("<li>") + line.mid(line.indexOf(QStringLiteral(". ")) + 2) + QStringLiteral("</li>");
        } else {
            closeOpen();
            out << line;
        }
    }
    closeOpen();
    return out.join(QLatin1Char('\n'));
}

// "[text](target)": the shortest bracketed text directly followed by the
// shortest parenthesised target, on one line.
QString MarkdownRenderer::renderLinks(QString text)
{
    const int n = text.size();
    auto opening = finder(n, [&](int p) { return text.at(p) == QLatin1Char('['); });
    auto middle = finder(
        n, [&](int p) { return text.at(p) == QLatin1Char(']') && p + 1 < n && text.at(p + 1) == QLatin1Char('('); });
    auto closing = finder(n, [&](int p) { return text.at(p) == QLatin1Char(')'); });
    auto isNewline = [&](int p) { return text.at(p) == QLatin1Char('\n'); };
    // The text and the target are checked at different positions, so each has its own finder to
    // keep its queries moving forward.
    auto newlineInText = finder(n, isNewline);
    auto newlineInTarget = finder(n, isNewline);
    // The finder is taken by reference so that its stored position survives the call.
    auto onOneLine = [](auto& newline, int from, int to) {
        const int lineEnd = newline.at(from);
        return lineEnd == NONE || lineEnd >= to;
    };
    QString out;
    int copied = 0;
    int i = opening.at(0);
    while (i != NONE) {
        const int mid = middle.at(i + 2);
        // For "[a](b)" mid is 2 and the search starts at 5, one past the first target character,
        // so an empty target never matches.
        const int end = mid == NONE ? NONE : closing.at(mid + 3);
        // A missing middle also makes end NONE, so the line checks run only with real positions.
        if (end == NONE || !onOneLine(newlineInText, i + 1, mid) || !onOneLine(newlineInTarget, mid + 2, end)) {
            i = opening.at(i + 1);
            continue;
        }
        out += text.midRef(copied, i - copied);
        out += QStringLiteral("<a href=\"") + text.midRef(mid + 2, end - mid - 2) + QStringLiteral("\">")
               + text.midRef(i + 1, mid - i - 1) + QStringLiteral("</a>");
        copied = end + 1;
        i = opening.at(copied);
    }
    out += text.midRef(copied);
    return out;
}

QString MarkdownRenderer::renderParagraphs(QString text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList out;
    QString buffer;
    auto flush = [&] {
        // Makes repeated blank lines harmless: no empty paragraph is written.
        if (buffer.isEmpty()) return;
        out << QStringLiteral("<p>") + buffer.trimmed() + QStringLiteral("</p>");
        buffer.clear();
    };
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty()) {
            flush();
        } else if (trimmed.startsWith(QLatin1Char('<')) && trimmed.endsWith(QLatin1Char('>'))) {
            // A line that begins with "<" and ends with ">" counts as finished HTML, so the
            // pending paragraph is closed and the line goes out without a p element.
            flush();
            out << trimmed;
        } else {
            // Lines of one paragraph are joined by a blank: "one" and "two" give "<p>one two</p>".
            if (!buffer.isEmpty()) buffer += QLatin1Char(' ');
            buffer += line;
        }
    }
    flush();
    return out.join(QLatin1Char('\n'));
}
