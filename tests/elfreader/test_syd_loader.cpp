// The SYD loader on small texts: what loads, what is refused, and that every
// refusal leaves nothing allocated and no registry slot taken.
#include "SydTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using sydtest::Tree;

namespace {

using sydtest::typeLine;
using sydtest::varLine;

// A small valid dump: struct pi_t { float kp @0; float ki @4; } and two globals.
std::string validText()
{
    // typeLine takes id, tag, size, bound, name, ref, child, sibling and an optional member
    // offset; varLine takes id, address, size, name, type and optional child and sibling. Links
    // are record ids, and 0 means none. Here pi_t has child 2 (kp), kp has sibling 3 (ki), and
    // both members refer to type 4 (float).
    return "#SYD 1 written by a test\n"
           "META root_types=1\n"
           + typeLine(1, 19, 8, 0, "\"pi_t\"", 0, 2, 0) + typeLine(2, 36, 4, 0, "\"kp\"", 4, 0, 3)
           + typeLine(3, 36, 4, 0, "\"ki\"", 4, 0, 0, "0x4") + typeLine(4, 36, 4, 0, "\"float\"", 0, 0, 0)
           + varLine(1, "0x20000100", 8, "\"g_pi\"", 1) + varLine(2, "0X2000010C", 4, "\"g_gain\"", 4)
           + "END types=4 vars=2\n";
}

class SydLoader : public ::testing::Test {
protected:
    QTemporaryDir dir;
};

TEST_F(SydLoader, LoadsTreeWithLinksNamesAndHexForms)
{
    Tree t;
    ASSERT_EQ(sydtest::load(dir, validText(), &t), 0);
    EXPECT_EQ(t.info.typeCount, 4u);
    EXPECT_EQ(t.info.varCount, 2u);
    ASSERT_NE(t.info.pVarList, nullptr);
    // The variables are chained by next in file order, so g_gain is reached from g_pi.
    _TVarNode *pi = t.info.pVarList;
    EXPECT_STREQ(pi->name, "g_pi");
    EXPECT_EQ(pi->addr, 0x20000100u);
    EXPECT_EQ(pi->size, 8u);
    ASSERT_NE(pi->type, nullptr);
    EXPECT_STREQ(pi->type->name, "pi_t");
    ASSERT_NE(pi->type->child, nullptr);
    EXPECT_STREQ(pi->type->child->name, "kp");
    EXPECT_STREQ(pi->type->child->sibling->name, "ki");
    EXPECT_EQ(pi->type->child->sibling->suboff, 4u);
    EXPECT_STREQ(pi->type->child->ref->name, "float");
    ASSERT_NE(pi->next, nullptr);
    EXPECT_EQ(pi->next->addr, 0x2000010Cu); // upper case with 0X prefix
    EXPECT_EQ(pi->next->next, nullptr);
    // One root type: the first TYPE record, and no more.
    ASSERT_EQ(t.info.pTypeList, pi->type);
    // META root_types=1 decides this: types 2 to 4 stay reachable through child, sibling and ref,
    // but next does not chain them.
    EXPECT_EQ(t.info.pTypeList->next, nullptr);
    EXPECT_NE(t.info.pNameBuf, nullptr);
}

TEST_F(SydLoader, EmptyTreeCarriageReturnsAndEmptyLines)
{
    Tree empty;
    // An empty tree is a success, so a null variable list alone does not tell an empty dump from a
    // failed load; the return code does.
    ASSERT_EQ(sydtest::load(dir, "#SYD 1\nEND types=0 vars=0\n", &empty), 0);
    EXPECT_EQ(empty.info.pVarList, nullptr);
    EXPECT_EQ(empty.info.pTypeList, nullptr);

    std::string text = validText();
    std::string crlf;
    // Every line feed becomes a CR LF ending, an empty CR LF line and an empty LF line, so the
    // records load only if blank lines are skipped and carriage returns dropped.
    for (char c : text) {
        if (c == '\n')
            crlf += "\r\n\r\n\n";
        else
            crlf += c;
    }
    Tree t;
    ASSERT_EQ(sydtest::load(dir, crlf, &t), 0);
    EXPECT_STREQ(t.info.pVarList->name, "g_pi");
    EXPECT_EQ(t.info.pVarList->next->size, 4u);
}

TEST_F(SydLoader, NameEscapesAbsentAndLongNames)
{
    const std::string longName(2000, 'n');
    // Once C++ has read its own escapes, the first name in the file is a\x41\tb, which loads as a,
    // A, tab, b. An unquoted - gives a null name while a pair of quotes gives an empty string. An
    // escape without a meaning of its own, such as \z, yields the bare letter.
    std::string text = "#SYD 1\n" + typeLine(1, 36, 4, 0, "\"a\\x41\\tb\"", 0, 0, 0)
                       + typeLine(2, 36, 4, 0, "-", 0, 0, 0) + typeLine(3, 36, 4, 0, "\"\"", 0, 0, 0)
                       + typeLine(4, 36, 4, 0, "\"q\\\"uo\\\\te\\n\\r\\z\"", 0, 0, 0)
                       + varLine(1, "10", 4, ("\"" + longName + "\"").c_str(), 1) + "END types=4 vars=1\n";
    Tree t;
    ASSERT_EQ(sydtest::load(dir, text, &t), 0);
    // The type records lie in one array in id order, so the type with id n is at index n - 1.
    EXPECT_EQ(std::string(t.info.pTypeList[0].name), std::string("aA\tb"));
    EXPECT_EQ(t.info.pTypeList[1].name, nullptr);
    EXPECT_STREQ(t.info.pTypeList[2].name, "");
    EXPECT_EQ(std::string(t.info.pTypeList[3].name), std::string("q\"uo\\te\n\rz"));
    // A name that is too long is cut, not refused: 2000 letters become 1023.
    EXPECT_EQ(std::string(t.info.pVarList->name), std::string(1023, 'n'));
    EXPECT_EQ(t.info.pVarList->addr, 0x10u); // hex without prefix
}

// Each of these texts must be refused cleanly with the loader's code.
struct Malformed {
    const char *what;
    std::string text;
    // Expected return value: 2 for text that breaks the line format or the END counts, 3 for
    // well-formed records whose ids, links or root count do not fit together.
    int code;
};

// In the link cases each record is well formed by itself. "VAR reached twice" makes variable 3
// both the child of 1 and the sibling of 2, and the cycles lead back to a record already visited.
// A walk that frees nodes along such links would free one twice or never end, hence the refusal at
// load time.
std::vector<Malformed> malformedTexts()
{
    const std::string head = "#SYD 1\n";
    // With this single type, a VAR type of 1 is valid and 2 is just past the count.
    const std::string t1 = typeLine(1, 36, 4, 0, "\"int\"", 0, 0, 0);
    const std::string good = validText();
    // Some entries rest on exact numbers. replace(14, 2, "") cuts the 36 out of "TYPE id=1
    // tag=36", so it depends on the layout typeLine writes. 65537 would wrap to tag 1 in 16 bits
    // and 4294967297 to type id 1 in 32 bits; both look valid after wrapping, so the range must be
    // checked before narrowing. "\x7f" is split from "ELF" because the E would otherwise be read
    // as another hex digit.
    return {
        { "empty file", "", 2 },
        { "version 2", "#SYD 2\nEND types=0 vars=0\n", 2 },
        { "first line only", "#SYD 1\n", 2 },
        { "first line without line feed", "#SYD 1", 2 },
        { "not a SYD text", "\x7f" "ELF\x02\x01\x01", 2 },
        { "missing END", head + t1, 2 },
        { "truncated in a line", good.substr(0, good.size() / 2), 2 },
        { "unknown line", head + "FOO bar\nEND types=0 vars=0\n", 2 },
        { "wrong counts", head + t1 + "END types=3 vars=5\n", 2 },
        { "fields out of order",
          head + "TYPE id=1 tag=36 size=4 bound=0 ptr=0 const=0 off=0x0 suboff=0x0 refaddr=0x0 name=- ref=0 child=0 "
                 "sibling=0\nEND types=1 vars=0\n",
          2 },
        { "field missing", head + "TYPE id=1 tag=36 size=4\nEND types=1 vars=0\n", 2 },
        { "two blanks between fields",
          head + "TYPE id=1  tag=36 size=4 bound=0 ptr=0 const=0 suboff=0x0 off=0x0 refaddr=0x0 name=- ref=0 child=0 "
                 "sibling=0\nEND types=1 vars=0\n",
          2 },
        { "decimal without digit", head + typeLine(1, 36, 4, 0, "-", 0, 0, 0).replace(14, 2, "") + "END types=1 vars=0\n", 2 },
        { "0x without digit", head + varLine(1, "0x", 4, "-", 0) + "END types=0 vars=1\n", 2 },
        { "unterminated name", head + varLine(1, "0x1", 4, "\"abc", 0) + "END types=0 vars=1\n", 2 },
        { "bad \\x escape", head + varLine(1, "0x1", 4, "\"a\\xg\"", 0) + "END types=0 vars=1\n", 2 },
        { "tag beyond 16 bits", head + typeLine(1, 65537, 4, 0, "-", 0, 0, 0) + "END types=1 vars=0\n", 2 },
        { "TYPE ref beyond count", head + typeLine(1, 22, 4, 0, "-", 2, 0, 0) + "END types=1 vars=0\n", 3 },
        { "TYPE child is itself", head + typeLine(1, 19, 4, 0, "-", 0, 1, 0) + "END types=1 vars=0\n", 3 },
        { "TYPE sibling cycle",
          head + typeLine(1, 19, 8, 0, "-", 0, 2, 0) + typeLine(2, 36, 4, 0, "\"a\"", 0, 0, 3)
              + typeLine(3, 36, 4, 0, "\"b\"", 0, 0, 2) + "END types=3 vars=0\n",
          3 },
        { "VAR type beyond count", head + t1 + varLine(1, "0x1", 4, "\"v\"", 2) + "END types=1 vars=1\n", 3 },
        { "VAR child is itself", head + t1 + varLine(1, "0x1", 4, "\"v\"", 1, 1) + "END types=1 vars=1\n", 3 },
        { "VAR reached twice",
          head + t1 + varLine(1, "0x1", 4, "\"a\"", 1, 3) + varLine(2, "0x2", 4, "\"b\"", 1, 0, 3)
              + varLine(3, "0x3", 4, "\"c\"", 1) + "END types=1 vars=3\n",
          3 },
        { "VAR cycle",
          head + t1 + varLine(1, "0x1", 4, "\"a\"", 1, 2) + varLine(2, "0x2", 4, "\"b\"", 1, 0, 1)
              + "END types=1 vars=2\n",
          3 },
        { "VAR id that wraps 32 bits",
          head + t1 + "VAR id=1 level=0 addr=0x1 size=4 sub=0 val=0x0 val2=0x0 name=- type=4294967297 child=0 "
                      "sibling=0\nEND types=1 vars=1\n",
          2 },
        { "root types beyond count", "#SYD 1\nMETA root_types=2\n" + t1 + "END types=1 vars=0\n", 3 },
    };
}

TEST_F(SydLoader, MalformedTextsAreRefusedWithoutLeftovers)
{
    for (const Malformed &m : malformedTexts()) {
        SCOPED_TRACE(m.what);
        Tree t;
        t.info.varCount = 99; // must be set empty even on failure
        EXPECT_EQ(sydtest::load(dir, m.text, &t), m.code);
        EXPECT_EQ(t.info.varCount, 0u);
        EXPECT_EQ(t.info.pVarList, nullptr);
        EXPECT_EQ(t.info.pNameBuf, nullptr);
        // A return of 0 means that no tree was released: a refused load is not registered, and
        // freeing after a failure is a harmless call.
        EXPECT_EQ(syd_loader_free_tree(&t.info), 0);
    }
    // No refusal took a slot: eight trees still fit.
    Tree trees[SYD_MAX_TREES];
    // A full registry answers with code 3, so a slot kept by any refusal above would make one of
    // these loads fail.
    for (Tree &t : trees)
        EXPECT_EQ(sydtest::load(dir, validText(), &t), 0);
}

TEST_F(SydLoader, RegistryHoldsEightTreesAndFreesOnlyItsOwn)
{
    Tree trees[SYD_MAX_TREES];
    for (Tree &t : trees)
        ASSERT_EQ(sydtest::load(dir, validText(), &t), 0);
    Tree ninth;
    // The text is valid here, so code 3 does not by itself mean a bad link; it also reports a full
    // registry.
    EXPECT_EQ(sydtest::load(dir, validText(), &ninth), 3);

    _TDwarfInfo copy = trees[3].info; // a copy does not own the tree
    // Release goes by the address of the struct that was given to the loader, not by the pointers
    // in it. The copy holds the same lists, yet the call returns 0 and leaves them alone.
    EXPECT_EQ(syd_loader_free_tree(&copy), 0);
    EXPECT_EQ(syd_loader_free_tree(nullptr), 0);
    EXPECT_EQ(syd_loader_free_tree(&trees[3].info), 1);
    EXPECT_EQ(trees[3].info.pVarList, nullptr);
    // The first release emptied the struct and gave up its slot, so a second one finds nothing to
    // do and the ninth tree can then load.
    EXPECT_EQ(syd_loader_free_tree(&trees[3].info), 0);
    EXPECT_EQ(sydtest::load(dir, validText(), &ninth), 0);
}

// Variable 1 has type 0 and gets its members from VAR links instead: child 2, whose sibling is 3.
TEST_F(SydLoader, VarLinksFormingATreeAreWalkedAndFreedOnce)
{
    // g_s with two member nodes given by the dump itself.
    const std::string text = "#SYD 1\n" + typeLine(1, 36, 4, 0, "\"int\"", 0, 0, 0)
                             + varLine(1, "0x100", 8, "\"g_s\"", 0, 2) + varLine(2, "0x100", 4, "\"a\"", 1, 0, 3)
                             + varLine(3, "0x104", 4, "\"b\"", 1) + "END types=1 vars=3\n";
    Tree t;
    ASSERT_EQ(sydtest::load(dir, text, &t), 0);
    auto kids = sydtest::children(t.info.pVarList);
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_STREQ(kids[1]->name, "b");
    // Expanding a loaded child and releasing: the sanitizer catches a double free.
    EXPECT_EQ(dw_var_expand_var_node(kids[0]), 1);
    // Nodes 2 and 3 are VAR records of their own as well as children of g_s, and node 2 has been
    // through an expansion, so the release must still free each of them once.
    EXPECT_EQ(syd_loader_free_tree(&t.info), 1);
}

// In 16 bits 80000 would wrap to 14464, and in 32 bits 0x123456789 would wrap to 0x23456789. The
// loader stores 0 and logs a warning instead, so a value that does not fit reads as unknown and
// not as a plausible wrong one.
TEST_F(SydLoader, SizesBoundsAndAddressesBeyondTheirFieldsAreNeverWrapped)
{
    sydtest::ScopedWorkDir work;
    common_log_init(ELFREADER_LOG_FILE_NAME);
    // big[40000] of 2-byte elements (80000 bytes), rows[3] of 70000-byte rows,
    // wide[70000] of bytes, and a variable above 4 GiB.
    const std::string text = "#SYD 1\n" + typeLine(1, 1, 80000, 40000, "\"u16[40000]\"", 2, 2, 0)
                             + typeLine(2, 36, 2, 0, "\"unsigned short\"", 0, 0, 0)
                             + typeLine(3, 1, 210000, 3, "\"row[3]\"", 4, 4, 0)
                             + typeLine(4, 1, 70000, 70000, "\"row\"", 5, 5, 0)
                             + typeLine(5, 36, 1, 0, "\"char\"", 0, 0, 0)
                             + varLine(1, "0x1000", 80000, "\"big\"", 1) + varLine(2, "0x30000", 210000, "\"rows\"", 3)
                             + varLine(3, "0x123456789", 4, "\"high\"", 5) + "END types=5 vars=3\n";
    Tree t;
    ASSERT_EQ(sydtest::load(dir, text, &t), 0);
    // Closing the log here means that the warnings checked at the end all come from the load, not
    // from the expansions below.
    common_log_exit();
    _TVarNode *big = sydtest::findVar(t.info, "big");
    _TVarNode *rows = sydtest::findVar(t.info, "rows");
    _TVarNode *high = sydtest::findVar(t.info, "high");
    ASSERT_TRUE(big && rows && high);
    // The element size fits: all 40000 elements get right addresses.
    EXPECT_EQ(big->size, 0u);
    EXPECT_EQ(big->type->bound, 40000u);
    // The variable's own size is 0 by now, so the element size has to come from type 2. The last
    // element lies 2 * 39999 = 79998 bytes after 0x1000.
    ASSERT_EQ(dw_var_expand_var_node(big), 1);
    auto elems = sydtest::children(big);
    ASSERT_EQ(elems.size(), 40000u);
    EXPECT_EQ(elems.back()->addr, 0x1000u + 2u * 39999u);
    // The rows are too large for 16 bits: no element is listed rather than wrong ones.
    EXPECT_EQ(dw_var_expand_var_node(rows), 1);
    // The expansion returned 1 although it made no child, so a caller has to look at child as
    // well. Each row takes 210000 / 3 = 70000 bytes.
    EXPECT_EQ(rows->child, nullptr);
    EXPECT_EQ(high->addr, 0u);
    const QString log = work.logText();
    EXPECT_TRUE(log.contains("[WARNING] syd: line 7: size of variable 'big' does not fit 16 bits")) << log.toStdString();
    EXPECT_TRUE(log.contains("array 'row[3]'")) << log.toStdString();
    EXPECT_TRUE(log.contains("address of variable 'high' does not fit 32 bits")) << log.toStdString();
}

} // namespace
