// Markdown to HTML: the rendering rules as a table of pages, and the inline
// passes checked against the lazy patterns they stand for on random text.
#include "helpbrowser/MarkdownRenderer.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The strings are UTF-8 literals, and name serves only to tell which row failed.
struct RenderCase {
    const char* name;
    const char* markdown;
    const char* html;
};

TEST(MarkdownRenderer, RendersEachRuleAsWritten)
{
    // Where a row looks odd, the marker rules explain it. In "2 * 3 * 4" a space follows the first
    // asterisk, so it cannot open emphasis, and in feat_daq_control a letter stands before each
    // underscore. In "```abc```" the language word first takes all of abc, but the content needs
    // at least one character, so the word gives back c.
    const RenderCase cases[] = {
        {"heading level 1", "# 标题", "<h1>标题</h1>"},
        {"no blank after #", "#标题", "<p>#标题</p>"},
        {"level 4 stays text", "#### Deep", "<p>#### Deep</p>"},
        {"h2 and h3", "## Two\n### Three", "<h2>Two</h2>\n<h3>Three</h3>"},
        {"bold between Chinese", "这是**重点**内容", "<p>这是<strong>重点</strong>内容</p>"},
        {"product is no emphasis", "2 * 3 * 4", "<p>2 * 3 * 4</p>"},
        {"identifier keeps underscores", "see feat_daq_control here", "<p>see feat_daq_control here</p>"},
        {"italic with underscores", "an _emphasis_ word", "<p>an <em>emphasis</em> word</p>"},
        {"bold with underscores", "__strong__", "<strong>strong</strong>"},
        {"unclosed bold", "**open and never closed", "<p>**open and never closed</p>"},
        {"rule of asterisks", "***", "<hr>"},
        {"rule of underscores", "___", "<hr>"},
        {"spaced hyphens are a bullet", "- - -", "<ul>\n<li>- -</li>\n</ul>"},
        {"fenced code", "```cpp\nif (a < b)\nreturn;\n```",
         "<pre><code>if (a &lt; b)<br>return;</code></pre>"},
        {"inline code", "call `run()` now", "<p>call <code>run()</code> now</p>"},
        {"table", "| A | B |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |",
         "<table>\n<tr><th>A</th><th>B</th></tr>\n<tr><td>1</td><td>2</td></tr>\n<tr><td>3</td><td>4</td></tr>\n</table>"},
        {"delimiter with colon is a row", "| A |\n|:--|", "<table>\n<tr><th>A</th></tr>\n<tr><td>:--</td></tr>\n</table>"},
        {"empty cell dropped", "| a || b |", "<table>\n<tr><th>a</th><th>b</th></tr>\n</table>"},
        {"no blank after > is no quote", ">text", "<p>>text</p>"},
        {"two quote lines are one quote", "> one\n> two", "<p><blockquote>one two</blockquote></p>"},
        {"one quote line", "> one", "<blockquote>one</blockquote>"},
        {"numbered list", "1. first\n2. second", "<ol>\n<li>first</li>\n<li>second</li>\n</ol>"},
        {"parenthesis number stays text", "1) first", "<p>1) first</p>"},
        {"empty line splits lists", "1. a\n\n2. b", "<ol>\n<li>a</li>\n</ol>\n<ol>\n<li>b</li>\n</ol>"},
        {"bullet then numbered", "- a\n1. b", "<ul>\n<li>a</li>\n</ul>\n<ol>\n<li>b</li>\n</ol>"},
        {"link alone", "[Guide](./workflow.md)", "<a href=\"./workflow.md\">Guide</a>"},
        {"bold alone", "**Only**", "<strong>Only</strong>"},
        {"tag then text joins a paragraph", "<b>x</b> tail", "<p><b>x</b> tail</p>"},
        {"two lines one paragraph", "line one\nline two", "<p>line one line two</p>"},
        {"CR LF and CR", "a\r\nb\rc", "<p>a b c</p>"},
        {"language word backtracks", "```abc```", "<pre><code>c</code></pre>"},
    };
    // Both sides are compared as UTF-8 std::string. EXPECT lets the remaining rows run after a
    // mismatch.
    for (const RenderCase& c : cases)
        EXPECT_EQ(MarkdownRenderer::render(QString::fromUtf8(c.markdown)).toStdString(), std::string(c.html)) << c.name;
}

// The patterns that describe the inline passes, as a backtracking engine runs them.
struct PassPattern {
    const char* name;
    std::function<QString(QString)> pass;
    QRegularExpression pattern;
    // Empty marks the pass whose expected text is built by hand, so a pass that uses plain
    // replacement must give a non-empty one.
    QString replacement;
    // Asterisk and underscore stand twice to double their odds: each is drawn 2 times in 18. The
    // newline tests that a dot stops at a line end. 中 is no word character to these patterns, so a
    // marker may touch it.
    QString alphabet = QStringLiteral("**__`[]()a b\n中#-x1");
};

// The alphabet must not be empty, as each index is drawn from 0 up to its size, exclusive.
QString randomText(QRandomGenerator& random, int length, const QString& alphabet)
{
    QString text;
    for (int i = 0; i < length; ++i) text += alphabet.at(int(random.bounded(alphabet.size())));
    return text;
}

TEST(MarkdownRenderer, InlinePassesMatchTheirPatterns)
{
    // Only fenced code may span lines, so this option goes to that pattern alone.
    const QRegularExpression::PatternOptions dotAll = QRegularExpression::DotMatchesEverythingOption;
    // Bold and italic have one group per alternative. The group that took no part is empty, so
    // \1\2 yields the content whichever marker matched.
    const PassPattern passes[] = {
        {"bold", MarkdownRenderer::renderBold,
         QRegularExpression(QStringLiteral(
             "(?<!\\w)\\*\\*(?!\\s)(.+?)(?<!\\s)\\*\\*(?!\\w)|(?<!\\w)__(?!\\s)(.+?)(?<!\\s)__(?!\\w)")),
         QStringLiteral("<strong>\\1\\2</strong>")},
        {"italic", MarkdownRenderer::renderItalic,
         QRegularExpression(QStringLiteral(
             "(?<!\\w)\\*(?!\\s)(.+?)(?<!\\s)\\*(?!\\w)|(?<!\\w)_(?!\\s)(.+?)(?<!\\s)_(?!\\w)")),
         QStringLiteral("<em>\\1\\2</em>")},
        {"code", MarkdownRenderer::renderCode, QRegularExpression(QStringLiteral("`(.+?)`")),
         QStringLiteral("<code>\\1</code>")},
        {"links", MarkdownRenderer::renderLinks, QRegularExpression(QStringLiteral("\\[(.+?)\\]\\((.+?)\\)")),
         QStringLiteral("<a href=\"\\2\">\\1</a>")},
        {"code blocks", MarkdownRenderer::renderCodeBlocks,
         QRegularExpression(QStringLiteral("```[a-zA-Z0-9_+-]*\\n?(.+?)```"), dotAll), QString(),
         QStringLiteral("````a+\n<&")},
    };
    // The fixed seed repeats the same texts on every run. All passes draw from this one generator,
    // so adding or reordering them changes the texts of those after.
    QRandomGenerator random(20261214);
    for (const PassPattern& p : passes) {
        for (int round = 0; round < 3000; ++round) {
            // Lengths run from 1 to 24, so the empty text is not tried.
            const QString text = randomText(random, 1 + int(random.bounded(24)), p.alphabet);
            QString expected = text;
            if (p.replacement.isEmpty()) {
                // Code blocks escape their content, which a plain replacement cannot.
                expected.clear();
                // Index in text just past the last match; what lies before it is already in
                // expected.
                int copied = 0;
                auto it = p.pattern.globalMatch(text);
                while (it.hasNext()) {
                    const auto m = it.next();
                    QString code = m.captured(1);
                    // The ampersand goes first, or the one in &lt; would become &amp;lt;. Line
                    // breaks go last, or the brackets of <br> would be escaped. The loop below
                    // then drops breaks at the end: "a\n\n" becomes "a<br><br>" and then "a".
                    code.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("\n", "<br>");
                    while (code.endsWith("<br>")) code.chop(4);
                    expected += text.mid(copied, m.capturedStart() - copied) + "<pre><code>" + code + "</code></pre>";
                    copied = m.capturedEnd();
                }
                // Without a match copied is still 0, so the whole text is expected back unchanged.
                expected += text.mid(copied);
            } else {
                expected.replace(p.pattern, p.replacement);
            }
            // ASSERT ends the test at the first mismatch, and the message holds the input needed
            // to replay it.
            ASSERT_EQ(p.pass(text).toStdString(), expected.toStdString())
                << p.name << " on \"" << text.toStdString() << '"';
        }
    }
}

} // namespace
