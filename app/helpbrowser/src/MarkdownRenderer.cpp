#include "helpbrowser/MarkdownRenderer.h"

#include <QRegularExpression>
#include <QStringList>

#include <vector>

namespace {

constexpr int NONE = -1;

// ASCII classes only, so that emphasis written between Chinese characters
// without blanks still counts as standing apart from a word.
bool isWordChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

bool isSpaceChar(QChar c)
{
    const ushort u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
}

// next[p]: the smallest index >= p at which `at(index)` holds, NONE if none.
template <typename Predicate>
std::vector<int> nextWhere(int size, Predicate at)
{
    std::vector<int> next(size_t(size) + 1, NONE);
    for (int p = size - 1; p >= 0; --p) next[size_t(p)] = at(p) ? p : next[size_t(p) + 1];
    return next;
}

int lookup(const std::vector<int>& next, int p)
{
    return p < 0 || size_t(p) >= next.size() ? NONE : next[size_t(p)];
}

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
    const auto newline = nextWhere(n, [&](int p) { return text.at(p) == QLatin1Char('\n'); });
    auto closerOf = [&](QChar marker) {
        return nextWhere(n, [&, marker](int j) {
            return j > 0 && runOf(text, j, marker, width) && !isSpaceChar(text.at(j - 1))
                   && (j + width == n || !isWordChar(text.at(j + width)));
        });
    };
    const auto starCloser = closerOf(QLatin1Char('*'));
    const auto lineCloser = closerOf(QLatin1Char('_'));

    QString out;
    out.reserve(n);
    int copied = 0;
    int i = 0;
    while (i < n) {
        const bool star = runOf(text, i, QLatin1Char('*'), width);
        const bool line = !star && runOf(text, i, QLatin1Char('_'), width);
        int closer = NONE;
        if ((star || line) && (i == 0 || !isWordChar(text.at(i - 1))) && i + width < n
            && !isSpaceChar(text.at(i + width))) {
            closer = lookup(star ? starCloser : lineCloser, i + width + 1);
            const int lineEnd = lookup(newline, i + width);
            if (closer != NONE && lineEnd != NONE && lineEnd < closer) closer = NONE;
        }
        if (closer == NONE) {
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
    code.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    code.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    code.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    code.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    while (code.endsWith(QStringLiteral("<br>"))) code.chop(4);
    return code;
}

bool isLanguageChar(QChar c)
{
    return isWordChar(c) || c == QLatin1Char('+') || c == QLatin1Char('-');
}

} // namespace

QString MarkdownRenderer::render(const QString& markdown)
{
    QString text = markdown;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text = renderCodeBlocks(text);
    text = renderHeaders(text);
    text = renderHorizontalRules(text);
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
    const QString fence = QStringLiteral("```");
    const auto nextFence = nextWhere(n, [&](int p) { return text.midRef(p, 3) == fence; });
    QString out;
    int copied = 0;
    int i = 0;
    while (i < n) {
        if (lookup(nextFence, i) != i) {
            const int next = lookup(nextFence, i);
            if (next == NONE) break;
            i = next;
            continue;
        }
        int wordEnd = i + 3;
        while (wordEnd < n && isLanguageChar(text.at(wordEnd))) ++wordEnd;
        int contentStart = NONE;
        int closing = NONE;
        for (int end = wordEnd; end >= i + 3 && closing == NONE; --end) {
            for (int start : {end + 1, end}) {
                if (start == end + 1 && (end >= n || text.at(end) != QLatin1Char('\n'))) continue;
                if (start >= n) continue;
                const int candidate = lookup(nextFence, start + 1);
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
        if (line.size() < 3) continue;
        const QChar c = line.at(0);
        if (c != QLatin1Char('-') && c != QLatin1Char('*') && c != QLatin1Char('_')) continue;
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
    const auto tick = nextWhere(n, [&](int p) { return text.at(p) == QLatin1Char('`'); });
    const auto newline = nextWhere(n, [&](int p) { return text.at(p) == QLatin1Char('\n'); });
    QString out;
    int copied = 0;
    int i = lookup(tick, 0);
    while (i != NONE) {
        const int closer = lookup(tick, i + 2);
        const int lineEnd = lookup(newline, i + 1);
        if (closer == NONE || (lineEnd != NONE && lineEnd < closer)) {
            i = lookup(tick, i + 1);
            continue;
        }
        out += text.midRef(copied, i - copied);
        out += QStringLiteral("<code>") + text.midRef(i + 1, closer - i - 1) + QStringLiteral("</code>");
        copied = closer + 1;
        i = lookup(tick, copied);
    }
    out += text.midRef(copied);
    return out;
}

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
        if (line.contains(QStringLiteral("---")) && !line.contains(notDelimiter)) continue;
        const QString cell = firstRow ? QStringLiteral("th") : QStringLiteral("td");
        QString row = QStringLiteral("<tr>");
        for (const QString& part : line.split(QLatin1Char('|'), Qt::SkipEmptyParts))
            row += QStringLiteral("<%1>%2</%1>").arg(cell, part.trimmed());
        out << row + QStringLiteral("</tr>");
        firstRow = false;
    }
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
    const auto opening = nextWhere(n, [&](int p) { return text.at(p) == QLatin1Char('['); });
    const auto middle = nextWhere(
        n, [&](int p) { return text.at(p) == QLatin1Char(']') && p + 1 < n && text.at(p + 1) == QLatin1Char('('); });
    const auto closing = nextWhere(n, [&](int p) { return text.at(p) == QLatin1Char(')'); });
    const auto newline = nextWhere(n, [&](int p) { return text.at(p) == QLatin1Char('\n'); });
    auto onOneLine = [&](int from, int to) {
        const int lineEnd = lookup(newline, from);
        return lineEnd == NONE || lineEnd >= to;
    };
    QString out;
    int copied = 0;
    int i = lookup(opening, 0);
    while (i != NONE) {
        const int mid = lookup(middle, i + 2);
        const int end = mid == NONE ? NONE : lookup(closing, mid + 3);
        if (end == NONE || !onOneLine(i + 1, mid) || !onOneLine(mid + 2, end)) {
            i = lookup(opening, i + 1);
            continue;
        }
        out += text.midRef(copied, i - copied);
        out += QStringLiteral("<a href=\"") + text.midRef(mid + 2, end - mid - 2) + QStringLiteral("\">")
               + text.midRef(i + 1, mid - i - 1) + QStringLiteral("</a>");
        copied = end + 1;
        i = lookup(opening, copied);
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
        if (buffer.isEmpty()) return;
        out << QStringLiteral("<p>") + buffer.trimmed() + QStringLiteral("</p>");
        buffer.clear();
    };
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty()) {
            flush();
        } else if (trimmed.startsWith(QLatin1Char('<')) && trimmed.endsWith(QLatin1Char('>'))) {
            flush();
            out << trimmed;
        } else {
            if (!buffer.isEmpty()) buffer += QLatin1Char(' ');
            buffer += line;
        }
    }
    flush();
    return out.join(QLatin1Char('\n'));
}
