// The A2ML description and the IF_DATA blocks interpreted against it, and
// the dump of the description, written only where the program asks.

#include "A2lTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace a2ltest;
namespace fs = std::filesystem;

namespace {

// Holds one construct of each sort the tests look up: plain numbers, enums with and without
// values, repeated and single tags, a bare tag, a text array, and blocks that refer to a struct or
// define one in place.
const std::string kA2ml = R"a2l(
    /begin A2ML
      struct Proto {
        uint;
        uint;
        enum { "LE" = 0, "BE" = 1 };
        taggedstruct {
          ("OPT" uint)*;
          "FLAG";
          "NAME" char[8];
        };
      };
      enum Auto { "A" = 5, "B", "C" };
      block "IF_DATA" taggedunion if_data {
        "XCP" struct {
          taggedstruct {
            block "PROTOCOL_LAYER" struct Proto;
            (block "EVENT" struct { char[10]; uint; })+;
            block "LIST" (uint)*;
          };
        };
        "ETK" struct { uint; };
      };
    /end A2ML
)a2l";

// Follows the record list in file order. A node without records gives an empty vector, so callers
// can compare texts without a null check.
std::vector<IfDataVar*> records(const A2lNode* ifData)
{
    std::vector<IfDataVar*> out;
    for (IfDataVar* v = A2L_GET_REF(ifData, IfDataVar); v; v = v->next)
        out.push_back(v);
    return out;
}

// The record holds only a number; its type node decides whether that number is a text offset, an
// enumerator's value or a plain value. The bare tag is tested first because its text comes from
// the type, not from the value.
std::string recordText(const IfDataVar* v)
{
    const A2mlTypeNode* t = v->type;
    if (t->kind == A2ML_KIND_TAG_ONLY)
        return "tag:" + text(t->tag);
    if (t->flags & A2ML_FLAG_ARRAY && (t->kind == 0 || t->kind == 4))
        return "str:" + text(static_cast<int32_t>(v->value));
    if (t->kind == A2ML_KIND_ENUM)
        return "enum:" + std::to_string(v->value);
    return std::to_string(v->value);
}

std::string recordsText(const A2lNode* ifData)
{
    std::string out;
    for (IfDataVar* v : records(ifData))
        out += recordText(v) + " ";
    return out;
}

TEST(A2ml, TypesAreRead)
{
    ASSERT_EQ(0, parseModule(kA2ml).rc);
    A2mlTypeNode* proto = g_pTypeRoot;
    ASSERT_NE(nullptr, proto);
    EXPECT_EQ(A2ML_KIND_STRUCT, proto->kind);
    EXPECT_EQ("Proto", text(proto->name));
    // Three steps pass the two uints and the enum, the members in front of the taggedstruct.
    A2mlTypeNode* tagged = proto->child->next->next->next;
    ASSERT_EQ(A2ML_KIND_TAGGEDSTRUCT, tagged->kind);
    A2mlTypeNode* opt = tagged->child;
    EXPECT_EQ("OPT", text(opt->tag));
    EXPECT_EQ(A2ML_FLAG_REPEAT, opt->flags & A2ML_FLAG_REPEAT);
    EXPECT_EQ(A2ML_KIND_TAG_ONLY, opt->next->kind);
    // For char[8] the type node's value is the array length.
    EXPECT_EQ(8u, opt->next->next->value);

    // An enumerator without '=' counts on its own, from 0.
    A2mlTypeNode* autoEnum = proto->next;
    ASSERT_EQ(A2ML_KIND_ENUM, autoEnum->kind);
    // The 5 given to "A" does not move the count: "B" gets 0 and "C" gets 1, not 6 and 7.
    EXPECT_EQ(5u, autoEnum->child->value);
    EXPECT_EQ(0u, autoEnum->child->next->value);
    EXPECT_EQ(1u, autoEnum->child->next->next->value);

    // A block whose content names an earlier struct refers to it.
    A2mlTypeNode* protocol = a2mlFindDef("PROTOCOL_LAYER", 14, 1, 0);
    // The number after the text is its length, 14 here and 5 for EVENT.
    ASSERT_NE(nullptr, protocol);
    EXPECT_EQ(A2ML_FLAG_BLOCK_REF, protocol->flags & A2ML_FLAG_BLOCK_REF);
    // The reference leads to the very node of Proto, not to a copy.
    EXPECT_EQ(proto, a2mlResolve(protocol->child));
    A2mlTypeNode* event = a2mlFindDef("EVENT", 5, 1, 0);
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(A2ML_FLAG_REPEAT_PLUS, event->flags & A2ML_FLAG_REPEAT_PLUS);
}

TEST(A2ml, IfDataValuesAreMatchedToTheDescription)
{
    ParseResult r = parseModule(kA2ml + R"a2l(
    /begin IF_DATA XCP
      /begin PROTOCOL_LAYER 0x104 2000 BE OPT 1 OPT 2 FLAG NAME "abc" /end PROTOCOL_LAYER
      /begin EVENT "e1" 7 /end EVENT
      /begin EVENT "e2" 8 /end EVENT
      /begin LIST 1 2 3 /end LIST
    /end IF_DATA
    /begin MEASUREMENT m "" UBYTE NO_COMPU_METHOD 0 0 0 1
      /begin IF_DATA ETK 42 /end IF_DATA
      /begin IF_DATA ASAP1B_CCP /begin ANYTHING 1 /end ANYTHING /end IF_DATA
      ECU_ADDRESS 0x10
    /end MEASUREMENT)a2l");
    ASSERT_EQ(0, r.rc) << r.error;
    A2lNode* ifData = block(A2L_MDL_IF_DATA);
    ASSERT_NE(nullptr, ifData);
    EXPECT_EQ("XCP", text(ifData->name));
    EXPECT_EQ(0x104u, ifData->value) << "the first number of the block";
    // 0x104 prints as 260 and BE as its value 1. OPT and NAME leave only their values, while FLAG,
    // which has none, leaves the tag itself. Repeated OPT and EVENT entries append in file order.
    EXPECT_EQ("260 2000 enum:1 1 2 tag:FLAG str:abc str:e1 7 str:e2 8 1 2 3 ", recordsText(ifData));

    A2lNode* m = block(A2L_MDL_MEASUREMENT);
    std::vector<A2lNode*> mc = children(m);
    ASSERT_EQ(3u, mc.size());
    EXPECT_EQ("ETK", text(mc[0]->name));
    EXPECT_EQ("42 ", recordsText(mc[0]));
    EXPECT_EQ("ASAP1B_CCP", text(mc[1]->name));
    // An interface missing from the description still gets its named node, but no records.
    EXPECT_EQ(nullptr, A2L_GET_REF(mc[1], IfDataVar));
    EXPECT_EQ(0x10u, mc[2]->value) << "what follows a skipped IF_DATA is its sibling";
}

// Data the description does not fit is passed over value by value; blocks
// it does not know are skipped whole; the parse goes on.
TEST(A2ml, IfDataThatDoesNotFitIsPassedOver)
{
    ParseResult r = parseModule(kA2ml + R"a2l(
    /begin IF_DATA XCP
      /begin PROTOCOL_LAYER 1 2 MIDDLE_ENDIAN OPT 3 NAME "far too long" /end PROTOCOL_LAYER
      /begin UNDESCRIBED 1 /begin INNER 2 /end INNER /end UNDESCRIBED
      /begin EVENT "e" 9 /end EVENT
    /end IF_DATA
    /begin IF_DATA NOT_DESCRIBED 1 2 /begin X /end X /end IF_DATA
    /begin IF_DATA XCP 1 2 3 /end IF_DATA)a2l");
    ASSERT_EQ(0, r.rc) << r.error;
    // 1 and 2 fit the two uints. MIDDLE_ENDIAN is no enumerator and "far too long" has 12
    // characters for a char[8], so neither leaves a record, while OPT 3 between them does. EVENT
    // after the unknown block is matched again.
    EXPECT_EQ("1 2 3 str:e 9 ", recordsText(block(A2L_MDL_IF_DATA)));
    // Four children less the A2ML node leave three, so the IF_DATA of an undescribed interface is
    // counted as well.
    EXPECT_EQ(3, static_cast<int>(children(a2lModuleAt(0)).size()) - 1) << "A2ML and three IF_DATA";
}

TEST(A2ml, IfDataWithoutDescriptionIsSkipped)
{
    ParseResult r = parseModule(R"a2l(
    /begin MEASUREMENT m "" UBYTE NO_COMPU_METHOD 0 0 0 1
      /begin IF_DATA CANAPE_EXT 0x64 LINK_MAP "m" 0x0 0x0 0 0x0 0 0x0 0x0 /begin X /end X /end IF_DATA
      SYMBOL_LINK "m" 0
    /end MEASUREMENT)a2l");
    ASSERT_EQ(0, r.rc) << r.error;
    A2lNode* m = block(A2L_MDL_MEASUREMENT);
    // The IF_DATA keeps its name although nothing describes it, and SYMBOL_LINK behind it still
    // becomes a child of the MEASUREMENT.
    ASSERT_EQ(2u, children(m).size());
    EXPECT_EQ("CANAPE_EXT", text(children(m)[0]->name));
    EXPECT_EQ("m", text(children(m)[1]->value));
}

TEST(A2ml, IfDataStructureErrorsFail)
{
    // The /end names EVENT while PROTOCOL_LAYER is open. Values that do not fit are tolerated, but
    // a wrong block end fails the parse.
    ParseResult r = parseModule(kA2ml + "/begin IF_DATA XCP /begin PROTOCOL_LAYER 1 /end EVENT /end IF_DATA");
    EXPECT_EQ(5, r.rc);
    EXPECT_NE(std::string::npos, r.error.find("Pop iden \"PROTOCOL_LAYER\" not matched!")) << r.error;
    r = parseModule(kA2ml + "/begin IF_DATA /end IF_DATA");
    EXPECT_EQ(5, r.rc);
    EXPECT_NE(std::string::npos, r.error.find("Missing interface name of IF_DATA")) << r.error;
}

// A description that cannot be read is reported and the file still loads.
TEST(A2ml, UnreadableDescriptionStillLoads)
{
    ParseResult r = parseModule(R"a2l(
    /begin A2ML
      struct Good { uint; };
      struct Bad { unknown_type; };
      struct Never { uint; };
    /end A2ML
    /begin MEASUREMENT m "" UBYTE NO_COMPU_METHOD 0 0 0 1 /end MEASUREMENT)a2l");
    ASSERT_EQ(0, r.rc) << r.error;
    // Reading stops at the unknown type in Bad: Good before it stays defined, Never after it is
    // not reached.
    EXPECT_NE(nullptr, a2mlFindDef("Good", 4, 0, 1));
    EXPECT_EQ(nullptr, a2mlFindDef("Never", 5, 0, 1));
    EXPECT_EQ(1, a2l_get_measurement_count(0));
}

TEST(A2ml, DeepDescriptionIsRefused)
{
    std::string nested;
    // The braces balance, so the depth of 200 is what is unusual here. The MEASUREMENT behind the
    // description shows that the rest of the file is read.
    for (int i = 0; i < 200; i++)
        nested += "struct { ";
    nested += "uint; ";
    for (int i = 0; i < 200; i++)
        nested += "}; ";
    ParseResult r = parseModule("/begin A2ML " + nested + " /end A2ML\n"
                                "/begin MEASUREMENT m \"\" UBYTE NO_COMPU_METHOD 0 0 0 1 /end MEASUREMENT");
    ASSERT_EQ(0, r.rc) << r.error;
    EXPECT_EQ(1, a2l_get_measurement_count(0));
}

// ---------------------------------------------------------------- the dump

class A2mlDump : public ::testing::Test {
protected:
    // The test runs inside work, with demoFile beside it, so a dump written to a relative path
    // such as ../demoFile would land in this tree and be noticed.
    void SetUp() override
    {
        // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
        char pattern[] = "/tmp/a2ldump-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root_ = pattern;
        fs::create_directories(root_ / "demoFile");
        fs::create_directories(root_ / "work");
        fs::create_directories(root_ / "logs");
        oldCwd_ = fs::current_path();
        fs::current_path(root_ / "work");
    }
    void TearDown() override
    {
        // The dump folder is a setting of the library and outlives the test, so it is reset for
        // the tests that follow. The working directory is left before the tree that contains it is
        // removed.
        a2l_set_a2ml_dump_folder(nullptr);
        fs::current_path(oldCwd_);
        fs::remove_all(root_);
    }
    fs::path root_, oldCwd_;
};

TEST_F(A2mlDump, WrittenOnlyWhereAsked)
{
    ASSERT_EQ(0, parseModule(kA2ml).rc);
    EXPECT_FALSE(fs::exists(root_ / "demoFile" / "a2ml.txt"));
    EXPECT_TRUE(fs::is_empty(root_ / "work"));

    ASSERT_EQ(0, a2l_set_a2ml_dump_folder((root_ / "logs").c_str()));
    ASSERT_EQ(0, parseModule(kA2ml).rc);
    std::ifstream in(root_ / "logs" / "a2ml.txt");
    ASSERT_TRUE(in.good());
    std::stringstream dump;
    dump << in.rdbuf();
    // Hides the helper text() for the rest of this test.
    const std::string text = dump.str();
    EXPECT_NE(std::string::npos, text.find("struct Proto\n{\n    uint;\n")) << text;
    EXPECT_NE(std::string::npos, text.find("(\"OPT\" uint)*;")) << text;
    EXPECT_NE(std::string::npos, text.find("\"A\" = 5,\n    \"B\",")) << text;
    EXPECT_NE(std::string::npos, text.find("block \"PROTOCOL_LAYER\" struct Proto;")) << text;
    EXPECT_NE(std::string::npos, text.find("char[8]")) << text;
    EXPECT_FALSE(fs::exists(root_ / "logs" / "a2ml.txt.tmp"));

    ASSERT_EQ(0, a2l_set_a2ml_dump_folder(nullptr));
    // Removed first, or the dump of the earlier parse would satisfy the check below.
    fs::remove(root_ / "logs" / "a2ml.txt");
    ASSERT_EQ(0, parseModule(kA2ml).rc);
    EXPECT_FALSE(fs::exists(root_ / "logs" / "a2ml.txt"));
}

TEST_F(A2mlDump, MissingFolderDoesNotFailTheParse)
{
    // The setter accepts a folder that does not exist; the parse that then has nowhere to write
    // still returns 0.
    ASSERT_EQ(0, a2l_set_a2ml_dump_folder((root_ / "no-such-folder").c_str()));
    EXPECT_EQ(0, parseModule(kA2ml).rc);
}

} // namespace
