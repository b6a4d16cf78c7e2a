#pragma once

#include <QString>

// Turns a help page's Markdown into an HTML fragment with a fixed chain of
// text passes. Text outside code blocks is not escaped, so HTML in a page
// passes through and later passes see what earlier ones produced.
//
// The inline passes (code blocks, bold, italic, inline code, links) match
// like the lazy patterns that describe them, but find each closing
// delimiter through a table of next positions, so their work grows with the
// length of the text even on lines full of unclosed delimiters.
class MarkdownRenderer {
public:
    static QString render(const QString& markdown);

    static QString renderCodeBlocks(QString text);
    static QString renderHeaders(QString text);
    static QString renderHorizontalRules(QString text);
    static QString renderBold(QString text);
    static QString renderItalic(QString text);
    static QString renderCode(QString text);
    static QString renderTables(QString text);
    static QString renderBlockquotes(QString text);
    static QString renderLists(QString text);
    static QString renderLinks(QString text);
    static QString renderParagraphs(QString text);
};
