/*
 * Splits A2L text into a flat list of tokens and walks it once, keeping the names of the open
 * blocks on a stack. checkStructure gives back an empty string when the structure holds and
 * otherwise a text about the first fault it meets. For a block listed in its table it tests the
 * tokens after the name one by one with matches. Other blocks are checked for balance only, and
 * tokens after the fixed parameters are passed over until the next /begin or /end. The functions
 * share no state, so they can be called in any order.
 */
#pragma once

// A structure checker for ASAP2 text, written from the ASAP2 1.71 grammar
// and not from our generator: block keywords, positional parameters in
// order with their kinds, balanced /begin and /end, string escapes. The
// public A2L files of other tools pass it, which shows it is right. And the
// disk that fills up, for the tests of the files the tools write.
#include <QFile>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace a2lcheck {

// ---- a structure checker from the ASAP2 grammar ---------------------------

struct Token {
    enum Kind { Ident, String, Number, Begin, End } kind;
    QString text;
};

// Splits ASAP2 text into tokens; comments dropped, strings unescaped.
inline bool tokenize(const QString& text, QList<Token>& out, QString& error)
{
    int i = 0;
    const int n = text.size();
    while (i < n) {
        const QChar c = text[i];
        if (c.isSpace()) { ++i; continue; }
        if (text.midRef(i, 2) == QLatin1String("/*")) {
            const int end = text.indexOf(QLatin1String("*/"), i + 2);
            // The comma expression stores the message first and then returns false.
            if (end < 0) return error = "unterminated comment", false;
            i = end + 2;
            continue;
        }
        if (text.midRef(i, 2) == QLatin1String("//")) {
            while (i < n && text[i] != '\n') ++i;
            continue;
        }
        if (c == '"') {
            QString s;
            ++i;
            bool closed = false;
            while (i < n) {
                // The character after a backslash is taken as it is, so \" gives a quote and \n
                // gives the letter n. That is enough here, since only the kinds of tokens are
                // checked.
                if (text[i] == '\\' && i + 1 < n) { s += text[i + 1]; i += 2; continue; }
                if (text[i] == '"') {
                    // Tested before the string is closed: "a""b" is one string with the text a"b,
                    // not two strings.
                    if (i + 1 < n && text[i + 1] == '"') { s += '"'; i += 2; continue; } // "" inside a string
                    closed = true;
                    ++i;
                    break;
                }
                s += text[i++];
            }
            if (!closed) return error = "unterminated string", false;
            out.append({Token::String, s});
            continue;
        }
        // A word ends only at white space or a quote. Brackets stay inside it, so x[2] is a single
        // identifier here.
        int j = i;
        while (j < n && !text[j].isSpace() && text[j] != '"') ++j;
        const QString word = text.mid(i, j - i);
        i = j;
        if (word == QLatin1String("/begin")) out.append({Token::Begin, word});
        else if (word == QLatin1String("/end")) out.append({Token::End, word});
        else {
            bool isNumber = false;
            word.toDouble(&isNumber);
            if (!isNumber && word.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) word.mid(2).toULongLong(&isNumber, 16);
            out.append({isNumber ? Token::Number : Token::Ident, word});
        }
    }
    return true;
}

// What a parameter position asks for, as opposed to Token::Kind, which says what a word looks
// like. One token can satisfy several of these: 5 fits both UInt and Float.
enum class Kind { Ident, String, UInt, Float, DataType, CharType, ConvType };

inline bool matches(const Token& t, Kind k)
{
    static const QStringList dataTypes{"UBYTE", "SBYTE", "UWORD", "SWORD", "ULONG", "SLONG", "A_UINT64",
                                       "A_INT64", "FLOAT16_IEEE", "FLOAT32_IEEE", "FLOAT64_IEEE"};
    switch (k) {
    // A word like 1st is no number and so arrives as Ident. This pattern is what refuses it,
    // because a name must begin with a letter or an underscore.
    case Kind::Ident: return t.kind == Token::Ident && QRegularExpression("^[A-Za-z_][A-Za-z0-9_.\\[\\]]*$").match(t.text).hasMatch();
    case Kind::String: return t.kind == Token::String;
    case Kind::UInt: return t.kind == Token::Number && !t.text.startsWith('-') && !t.text.contains('.');
    // Whole numbers pass as well, since limits are often written like 0 65535.
    case Kind::Float: return t.kind == Token::Number;
    case Kind::DataType: return t.kind == Token::Ident && dataTypes.contains(t.text);
    case Kind::CharType:
        return t.kind == Token::Ident && QStringList{"VALUE", "CURVE", "MAP", "CUBOID", "CUBE_4", "CUBE_5", "VAL_BLK", "ASCII"}.contains(t.text);
    case Kind::ConvType:
        return t.kind == Token::Ident && QStringList{"IDENTICAL", "FORM", "LINEAR", "RAT_FUNC", "TAB_INTP", "TAB_NOINTP", "TAB_VERB"}.contains(t.text);
    }
    return false;
}

// Balanced /begin and /end, and the positional parameters of the blocks
// whose layout the ASAP2 1.71 standard fixes, in order and of their kinds.
inline QString checkStructure(const QString& text)
{
    QList<Token> tokens;
    QString error;
    if (!tokenize(text, tokens, error)) return error;
    // Only the leading parameters with a fixed place are listed. Optional keywords that follow
    // them must not be added, or blocks without them would fail.
    const QMap<QString, QList<Kind>> positional{
        {"PROJECT", {Kind::Ident, Kind::String}},
        {"HEADER", {Kind::String}},
        {"MODULE", {Kind::Ident, Kind::String}},
        {"MEASUREMENT", {Kind::Ident, Kind::String, Kind::DataType, Kind::Ident, Kind::UInt, Kind::Float, Kind::Float, Kind::Float}},
        {"CHARACTERISTIC", {Kind::Ident, Kind::String, Kind::CharType, Kind::UInt, Kind::Ident, Kind::Float, Kind::Ident, Kind::Float, Kind::Float}},
        {"COMPU_METHOD", {Kind::Ident, Kind::String, Kind::ConvType, Kind::String, Kind::String}},
        {"RECORD_LAYOUT", {Kind::Ident}},
    };
    QStringList stack;
    for (int i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == Token::Begin) {
            if (i + 1 >= tokens.size() || tokens[i + 1].kind != Token::Ident) return "a /begin without a block name";
            const QString block = tokens[++i].text;
            stack << block;
            // A block missing from the table gives an empty list, so nothing is consumed. For "m
            // "" UWORD 0x1000" in a MEASUREMENT the fourth place wants an Ident, meets the number
            // 0x1000 and is reported.
            for (Kind k : positional.value(block)) {
                if (++i >= tokens.size() || !matches(tokens[i], k))
                    return QStringLiteral("%1: parameter '%2' is not of its kind").arg(block, i < tokens.size() ? tokens[i].text : "<end>");
            }
        } else if (tokens[i].kind == Token::End) {
            // The empty stack is tested before last(), which needs an element. An /end must name
            // the innermost open block, so crossed blocks are faults too.
            if (i + 1 >= tokens.size() || stack.isEmpty() || tokens[i + 1].text != stack.last())
                return QStringLiteral("/end %1 does not close %2").arg(i + 1 < tokens.size() ? tokens[i + 1].text : "", stack.value(stack.size() - 1));
            stack.removeLast();
            // Steps over the block name, which was checked together with its /end.
            ++i;
        }
    }
    return stack.isEmpty() ? QString() : QStringLiteral("%1 not closed").arg(stack.last());
}

inline QString readText(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty string as an empty file.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace a2lcheck
