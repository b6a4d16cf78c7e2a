// The tokenizer on its own (token kinds, texts, numbers, comments, line
// counting, end of input) and through a2l_parse_buffer where the end of the
// input matters to the whole parse.

#include "A2lTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>

using namespace a2ltest;

namespace {

// A copy of what the tokenizer leaves in its globals after one read. For /begin and /end the text
// stays empty, and kind means something only for a number.
struct Token {
    uint16_t type;
    std::string text;   // identifier, string, number text or the bracket/punctuation character
    int kind;           // number kind
    int line;
};

struct Tokens {
    std::vector<Token> tokens;
    int rc = 0;          // first non-zero result of readOneToken
};

// Runs the tokenizer over the whole input and collects its tokens until the end of input or the
// first error. Tokens read before an error stay in the result, but the failing one is not added.
// The input must stay alive until a2lTokenizerEnd, since number texts are copied straight out of
// the buffer.
Tokens tokenize(const std::string& input)
{
    a2lMsgReset();
    a2lStoresReset(input.size());
    a2lTokenizerStart(input.data(), input.size(), nullptr);
    Tokens out;
    // The bound ends the loop even if the tokenizer stops moving forward. An input of more than
    // 1000 tokens would be cut short with rc 0.
    for (int guard = 0; guard < 1000; guard++) {
        int rc = readOneToken();
        if (rc) {
            out.rc = rc;
            break;
        }
        if (g_iRdTknType == TKN_EOF)
            break;
        // The globals describe only the latest token, so everything is copied before the next
        // read. The line is the one reached after the token was read.
        Token t { g_iRdTknType, {}, 0, g_iLineNo };
        if (t.type == TKN_IDENT)
            t.text.assign(a2lTknText(), a2lTknLen());
        else if (t.type == TKN_STRING)
            t.text.assign(g_szStrBuf, g_iStrLen);
        else if (t.type == TKN_NUMBER) {
            // g_iDgtEnd is the index of the last character of the number, not one past it, hence
            // the + 1.
            t.text.assign(g_szBufHead + g_iDgtStart, g_iDgtEnd - g_iDgtStart + 1);
            t.kind = g_iDgtType;
        } else if (t.type == TKN_BRACKET || t.type == TKN_PUNCT || t.type == TKN_ASSIGN)
            t.text = std::string(1, g_cTknChar);
        out.tokens.push_back(t);
    }
    a2lTokenizerEnd();
    return out;
}

// Turns the tokens into one line of text, so a case can state its whole expectation as a single
// string. Each token ends with a space, the last one too, which is why the expected texts end with
// one.
std::string kinds(const Tokens& t)
{
    std::string out;
    for (const Token& tok : t.tokens) {
        // Indexed by the token type, so the order must follow the numeric values of the TKN_
        // constants, starting at 0. A new token type needs its letter here.
        static const char* names[] = { "I", "B", "E", "C", "S", "K", "P", "A", "N" };
        out += std::string(names[tok.type]) + ":" + tok.text + " ";
    }
    return out;
}

struct TokenCase {
    const char* name;
    std::string input;
    std::string expected;   // "I:abc S:text N:12 " ...
    int rc;
};

class TokenizerCases : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenizerCases, SplitsTheInput)
{
    const TokenCase& c = GetParam();
    Tokens t = tokenize(c.input);
    EXPECT_EQ(c.rc, t.rc) << c.name;
    EXPECT_EQ(c.expected, kinds(t)) << c.name;
}

// Some rows look alike but differ on purpose. A byte above 0x7F is skipped between tokens but is
// an error right after an identifier. An unterminated block comment simply ends the input, while
// an unterminated string is an error. A backslash right after a finished escape is plain text: in
// the input "a\\\" the first two backslashes give one, the third stands for itself, and the quote
// after it closes the string.
INSTANTIATE_TEST_SUITE_P(
    Tokens, TokenizerCases,
    ::testing::Values(
        TokenCase { "identifiers", "abc a.b_c.1 _x", "I:abc I:a.b_c.1 I:_x ", 0 },
        TokenCase { "long identifiers of every kind of character",
                    "Abc_Z.09az_AZ.x1234567890abcdefXYZ\tq0123456789ABCDE abcdefghijklmnop[1] Zyxwvutsrqponmlkj;",
                    "I:Abc_Z.09az_AZ.x1234567890abcdefXYZ I:q0123456789ABCDE I:abcdefghijklmnop K:[ N:1 K:] "
                    "I:Zyxwvutsrqponmlkj P:; ",
                    0 },
        TokenCase { "long identifier directly before a byte above 0x7F", "abcdefghijklmnopqrstuvwxyz\xC3\xA4 x", "", 1 },
        TokenCase { "long identifier directly before an at sign", "abcdefghijklmnopqrstuvwx@ x", "", 1 },
        TokenCase { "long identifier directly before a backquote", "abcdefghijklmnopqrstuvwx` x", "", 1 },
        TokenCase { "long runs of spaces and tabs", "\t  \t        \t         x                  \t y", "I:x I:y ", 0 },
        TokenCase { "bracket ends an identifier", "x[2]", "I:x K:[ N:2 K:] ", 0 },
        TokenCase { "semicolon ends an identifier", "ident;", "I:ident P:; ", 0 },
        TokenCase { "quote directly after an identifier", "ident\"s\"", "", 1 },
        TokenCase { "identifier then string", "ident \"s\"", "I:ident S:s ", 0 },
        TokenCase { "comment directly after an identifier", "ident/* c */x", "I:ident I:x ", 0 },
        TokenCase { "byte above 0x7F after an identifier", "ident\xC3\xA4", "", 1 },
        TokenCase { "bytes above 0x7F between tokens", "\xC3\xA4 x", "I:x ", 0 },
        TokenCase { "begin glued to its keyword", "/beginMEASUREMENT", "B: I:MEASUREMENT ", 0 },
        TokenCase { "end at the very end", "x /end", "I:x E: ", 0 },
        TokenCase { "other slash skipped", "/x", "I:x ", 0 },
        TokenCase { "minus without digit skipped", "- x", "I:x ", 0 },
        TokenCase { "brackets punctuation assign", "( ) { } * + , ; =", "K:( K:) K:{ K:} P:* P:+ P:, P:; A:= ", 0 },
        TokenCase { "escapes", "\"a\\nb\\\"c\"", "S:a\nb\"c ", 0 },
        TokenCase { "escaped backslash then plain backslash", "\"a\\\\\\b\"", "S:a\\\\b ", 0 },
        TokenCase { "backslash after escape before quote", "\"a\\\\\\\" b", "S:a\\\\ I:b ", 0 },
        TokenCase { "unterminated string", "\"abc", "", 1 },
        TokenCase { "line comment", "// c\nx", "I:x ", 0 },
        TokenCase { "line comment at the very end", "x // c", "I:x ", 0 },
        TokenCase { "line comment ending the input with its line feed", "x // c\n", "I:x ", 0 },
        TokenCase { "block comment", "/* a\n b */ x", "I:x ", 0 },
        TokenCase { "slash star slash does not close", "/*/ x */ y", "I:y ", 0 },
        TokenCase { "unterminated block comment", "x /* y", "I:x ", 0 },
        TokenCase { "comment at the very end", "x /* y */", "I:x ", 0 }),
    [](const auto& info) { return caseName(info.param.name); });

// One number text with both readings of it: the 32 bits that are stored and the float a float
// argument gets.
struct NumberCase {
    std::string input;
    std::string text;
    int kind;
    uint32_t bits;      // as assignDigit stores it
    float asFloat;      // as a float argument reads it
};

class NumberCases : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberCases, ReadsKindAndValue)
{
    const NumberCase& c = GetParam();
    // The added blank keeps the number from being the last thing in the input, a case
    // NumberErrorsAndSplits covers by itself.
    Tokens t = tokenize(c.input + " ");
    ASSERT_EQ(0, t.rc) << c.input;
    ASSERT_EQ(1u, t.tokens.size()) << c.input;
    EXPECT_EQ(c.text, t.tokens[0].text);
    EXPECT_EQ(c.kind, t.tokens[0].kind) << c.input;
    // The conversions read the token in place: tokenize again and stop on it.
    a2lStoresReset(0);
    // A named string, because the tokenizer keeps pointing into it until a2lTokenizerEnd. A
    // temporary would be gone before the conversions read it.
    std::string in = c.input + " ";
    a2lTokenizerStart(in.data(), in.size(), nullptr);
    ASSERT_EQ(0, readOneToken());
    // A negative integer is stored in two's complement, so -7 gives 0xFFFFFFF9, and a float as its
    // IEEE bits, so 1.5 gives 0x3FC00000.
    EXPECT_EQ(c.bits, a2lDigitBits()) << c.input;
    EXPECT_FLOAT_EQ(c.asFloat, a2lDigitFloat()) << c.input;
    a2lTokenizerEnd();
}

// The edge rows: a hex number that is too long keeps its low 32 bits (0x123456789 becomes
// 0x23456789), "0x" without digits counts as 0, a sign before hex is honoured, and 1e+40 is beyond
// the float range and becomes infinity.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberCases,
    ::testing::Values(
        NumberCase { "-12", "-12", DGT_DECIMAL, static_cast<uint32_t>(-12), -12.0f },
        NumberCase { "-7", "-7", DGT_DECIMAL, 0xFFFFFFF9u, -7.0f },
        NumberCase { "4294967295", "4294967295", DGT_DECIMAL, 0xFFFFFFFFu, 4294967295.0f },
        NumberCase { "0x1F", "0x1F", DGT_HEX, 0x1Fu, 31.0f },
        NumberCase { "0x10", "0x10", DGT_HEX, 0x10u, 16.0f },
        NumberCase { "0x123456789", "0x123456789", DGT_HEX, 0x23456789u, static_cast<float>(0x23456789u) },
        NumberCase { "0x", "0x", DGT_HEX, 0u, 0.0f },
        NumberCase { "-0x10", "-0x10", DGT_HEX, static_cast<uint32_t>(-16), -16.0f },
        NumberCase { "1.5", "1.5", DGT_FLOAT, 0x3FC00000u, 1.5f },
        NumberCase { "2.5E-3", "2.5E-3", DGT_FLOAT, a2lFloatBits(2.5e-3f), 2.5e-3f },
        NumberCase { "1E5", "1E5", DGT_FLOAT, a2lFloatBits(1e5f), 1e5f },
        NumberCase { "1e+10", "1e+10", DGT_FLOAT, a2lFloatBits(1e10f), 1e10f },
        NumberCase { "4.29497e+09", "4.29497e+09", DGT_FLOAT, a2lFloatBits(4.29497e9f), 4.29497e9f },
        NumberCase { "1e+40", "1e+40", DGT_FLOAT, a2lFloatBits(INFINITY), INFINITY },
        NumberCase { "0.1234567890123456789012345", "0.1234567890123456789012345", DGT_FLOAT,
                     a2lFloatBits(0.12345678901f), 0.12345678901f }));

TEST(Tokenizer, NumberErrorsAndSplits)
{
    // A point must be followed by a digit, and a second point is an error rather than the start of
    // a new token.
    EXPECT_EQ(TKN_ERR_NUMBER, tokenize("1. ").rc);
    EXPECT_EQ(TKN_ERR_NUMBER, tokenize("1.2.3 ").rc);
    EXPECT_EQ("N:12 I:abc ", kinds(tokenize("12abc")));
    // An E without an exponent behind it does not belong to the number. It is left in the input
    // and comes back as an identifier.
    EXPECT_EQ("N:1 I:E ", kinds(tokenize("1E ")));
    // 255 characters are the longest number accepted, and one more is refused.
    EXPECT_EQ(TKN_ERR_LONG, tokenize(std::string(256, '1')).rc);
    EXPECT_EQ("N:" + std::string(255, '1') + " ", kinds(tokenize(std::string(255, '1'))));
    // A number as the last byte of the input is a number, not an error.
    EXPECT_EQ("I:x N:5 ", kinds(tokenize("x 5")));
}

TEST(Tokenizer, StringLimit)
{
    // 1023 characters are the longest string accepted, and the 1024th is refused with a message.
    Tokens ok = tokenize("\"" + std::string(1023, 'a') + "\"");
    ASSERT_EQ(0, ok.rc);
    EXPECT_EQ(1023u, ok.tokens.at(0).text.size());
    EXPECT_EQ(TKN_ERR_CHAR, tokenize("\"" + std::string(1024, 'a') + "\"").rc);
    EXPECT_EQ("Read string overflow at at 0", std::string(a2lFirstError()));
}

TEST(Tokenizer, CountsLines)
{
    Tokens t = tokenize("a\r\nb\rc\nd \"x\ny\" e /* \n */ f");
    ASSERT_EQ(0, t.rc);
    std::vector<int> lines;
    for (const Token& tok : t.tokens)
        lines.push_back(tok.line);
    EXPECT_EQ((std::vector<int> { 0, 1, 2, 3, 4, 4, 5 }), lines);
}

// Decimal texts read the same when the host program uses a locale whose
// decimal separator is a comma (Qt sets the locale from the environment).
// The locale is built from Debian's locale sources into a temporary folder.
TEST(Tokenizer, DecimalsIgnoreTheLocale)
{
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char dir[] = "/tmp/a2llocale-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string command = std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    ASSERT_EQ(0, std::system(command.c_str())) << "localedef could not build de_DE.UTF-8";
    // LOCPATH has to be set before setlocale, which looks in that folder for the compiled locale.
    setenv("LOCPATH", dir, 1);
    ASSERT_NE(nullptr, setlocale(LC_NUMERIC, "de_DE.UTF-8"));
    // Checks that the comma locale is really in force. Under the C locale strtod would give 2.5,
    // and the checks below would pass without proving anything.
    EXPECT_EQ(2.0, strtod("2.5", nullptr)) << "the locale reads a comma, so a plain strtod stops at the point";
    // 27 is the length of the text: "0." and 25 digits.
    EXPECT_FLOAT_EQ(0.12345678901f, a2lToFloat32(a2lParseDouble("0.1234567890123456789012345", 27, DGT_FLOAT)));
    EXPECT_FLOAT_EQ(2.5f, a2lToFloat32(a2lParseDouble("2.5", 3, DGT_FLOAT)));
    float value = 0;
    // A conversion that followed the locale would stop at both points and give 1 * 2 = 2 instead
    // of 2.5.
    EXPECT_EQ(0, a2lEvalFormula("1.25 * 2.000000000000000000001", &value));
    EXPECT_FLOAT_EQ(2.5f, value);
    // The locale belongs to the whole process, so it is put back for the tests that run
    // afterwards.
    setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    std::filesystem::remove_all(dir);
}

// Through the whole parser: the end of the input is not an error.
TEST(Tokenizer, EndOfInputInAFile)
{
    const std::string file = inModule("");
    EXPECT_EQ(0, parse(file + "// last line without line feed").rc);
    EXPECT_EQ(0, parse(file + "// last line\n").rc);
    EXPECT_EQ(0, parse(file + "/* unterminated").rc);
    EXPECT_EQ(0, parse(file + "42").rc);
    // Input of nothing but blanks is accepted and leaves no module, not even the one from the
    // parse before it.
    EXPECT_EQ(0, parse("   \n\t ").rc);
    EXPECT_EQ(0, a2l_get_module_count());
}

TEST(Tokenizer, IncludeNeedsAFolder)
{
    // An include that cannot be read fails the parse, and the message must repeat the directive so
    // that the user can find it.
    ParseResult r = parseModule("/include \"other.aml\"");
    EXPECT_NE(0, r.rc);
    EXPECT_NE(std::string::npos, r.error.find("Cannot read /include \"other.aml\"")) << r.error;
}

} // namespace
