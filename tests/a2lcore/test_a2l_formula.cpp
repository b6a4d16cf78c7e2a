// The formula evaluator of SYSTEM_CONSTANT values: operators, precedence,
// signs, functions, references to earlier constants, and refused texts.

#include "A2lTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace a2ltest;

namespace {

// The value of a row counts only when rc is 0. For a refused text the 0.0f is a filler that no
// check reads.
struct FormulaCase {
    std::string text;
    int rc;
    float value;
};

class Formulas : public ::testing::TestWithParam<FormulaCase> {};

TEST_P(Formulas, Evaluate)
{
    const FormulaCase& c = GetParam();
    // No row expects -12345, so an evaluator that returns 0 without writing its result fails the
    // comparison below.
    float value = -12345.0f;
    EXPECT_EQ(c.rc, a2lEvalFormula(c.text.c_str(), &value)) << c.text;
    if (c.rc == 0) {
        EXPECT_FLOAT_EQ(c.value, value) << c.text;
    }
}

// Several rows fix how operators group. Equal precedence runs from the left: "10 - 2 - 3" is 5,
// not 11, and "12 / 2 / 3" is 2, not 18. The bit operator & binds tighter than * and +, unlike in
// C: "(2 * 3 & 1)" is 2 * (3 & 1) = 2, and "1 & 2 + 3" is (1 & 2) + 3 = 3. Division keeps the
// fraction (3.5), while >> works on whole numbers (7 >> 1 is 3), and ^ is exclusive or, not a
// power.
INSTANTIATE_TEST_SUITE_P(
    Values, Formulas,
    ::testing::Values(
        FormulaCase { "1000", 0, 1000.0f },
        FormulaCase { "3*4", 0, 12.0f },
        FormulaCase { "1 + 2 + 3", 0, 6.0f },
        FormulaCase { "(1 - 2 * 3)", 0, -5.0f },
        FormulaCase { "1 - 2 + 3", 0, 2.0f },
        FormulaCase { "10 - 2 - 3", 0, 5.0f },
        FormulaCase { "2 * 3 - 4 * 5 + 6", 0, -8.0f },
        FormulaCase { "1 + 2 * 3 - 4", 0, 3.0f },
        FormulaCase { "12 / 2 / 3", 0, 2.0f },
        FormulaCase { "(2 * 3 & 1)", 0, 2.0f },
        FormulaCase { "1 & 2 + 3", 0, 3.0f },
        FormulaCase { "7 / 2", 0, 3.5f },
        FormulaCase { "7 >> 1", 0, 3.0f },
        FormulaCase { "1 << 4 | 1", 0, 17.0f },
        FormulaCase { "6 ^ 3", 0, 5.0f },
        FormulaCase { "-8", 0, -8.0f },
        FormulaCase { "0-8", 0, -8.0f },
        FormulaCase { "2*-3", 0, -6.0f },
        FormulaCase { "-(2+3)", 0, -5.0f },
        FormulaCase { "+4", 0, 4.0f },
        FormulaCase { "~0", 0, -1.0f },
        FormulaCase { "!5", 0, 0.0f },
        FormulaCase { "!0", 0, 1.0f },
        FormulaCase { "1 && 0", 0, 0.0f },
        FormulaCase { "2 || 0", 0, 1.0f },
        FormulaCase { "sqrt(16)", 0, 4.0f },
        FormulaCase { "abs(2-5)", 0, 3.0f },
        FormulaCase { "acos(1)", 0, 0.0f },
        FormulaCase { "-sqrt(4)", 0, -2.0f },
        FormulaCase { "pow(2, 3)", 0, 8.0f },
        FormulaCase { "pow(2, 0.5)", 0, 1.41421356f },
        FormulaCase { "exp(0) + log(1)", 0, 1.0f },
        FormulaCase { "0x10 + 1", 0, 17.0f },
        FormulaCase { "1e3", 0, 1000.0f },
        FormulaCase { "2.5E-1 * 4", 0, 1.0f },
        FormulaCase { "", 6, 0.0f },
        FormulaCase { "1 +", 5, 0.0f },
        FormulaCase { "1.2.3", 1, 0.0f },
        FormulaCase { "2x", 3, 0.0f },
        FormulaCase { "sin 0", 5, 0.0f },
        FormulaCase { "pow(2)", 4, 0.0f },
        FormulaCase { "hex(1)", 3, 0.0f },
        FormulaCase { "1 / 0", 5, 0.0f },
        FormulaCase { "2 # 3", 4, 0.0f },
        FormulaCase { "$(L)", 2, 0.0f },
        FormulaCase { "$L", 2, 0.0f }));

TEST(Formula, DeepNestingIsRefused)
{
    // 600 open parentheses are refused with 6, the code an empty text gets too, and 400 are
    // accepted. The limit therefore lies between the two, and the test does not fix its exact
    // place.
    std::string deep(600, '(');
    deep += "1";
    deep += std::string(600, ')');
    float value = 0;
    EXPECT_EQ(6, a2lEvalFormula(deep.c_str(), &value));
    std::string fine(400, '(');
    fine += "1";
    fine += std::string(400, ')');
    EXPECT_EQ(0, a2lEvalFormula(fine.c_str(), &value));
    EXPECT_FLOAT_EQ(1.0f, value);
}

// References reach the constants read before, in the same MOD_PAR.
TEST(Formula, ReferencesToEarlierConstants)
{
    // K stands first because a reference sees only constants already read. The parse must return 0
    // although D and F have no numeric value: such a constant keeps its text and does not fail the
    // module.
    ASSERT_EQ(0, parseModule(R"a2l(/begin MOD_PAR ""
        SYSTEM_CONSTANT "K" "2"
        SYSTEM_CONSTANT "A" "$(K)*3"
        SYSTEM_CONSTANT "B" "$ (K)*3"
        SYSTEM_CONSTANT "C" "$(K )*3"
        SYSTEM_CONSTANT "D" "$(L)"
        SYSTEM_CONSTANT "E" "-8"
        SYSTEM_CONSTANT "F" "abc"
      /end MOD_PAR)a2l").rc);
    // Tells three outcomes apart: a registered constant gives its number, one that is only in the
    // tree gives its text behind "text:", and one without a node gives "missing".
    auto value = [](const char* name) -> std::string {
        for (A2lNode* c : children(block(A2L_MDL_MOD_PAR)))
            if (text(c->name) == name) {
                // A registered constant carries the bits of its float in valueEnd, so they are
                // turned back into a float and not read as an integer.
                if (A2lNode* registered = a2lConstFind(name, strlen(name)))
                    return std::to_string(bitsFloat(static_cast<uint32_t>(registered->valueEnd)));
                return "text:" + text(c->value);
            }
        return "missing";
    };
    EXPECT_EQ(std::to_string(6.0f), value("A"));
    EXPECT_EQ(std::to_string(6.0f), value("B"));
    // A blank between $ and the parenthesis is accepted, as B shows, but a blank inside the
    // parentheses is not dropped, so C stays text.
    EXPECT_EQ("text:$(K )*3", value("C"));
    EXPECT_EQ("text:$(L)", value("D"));
    EXPECT_EQ(std::to_string(-8.0f), value("E"));
    EXPECT_EQ("text:abc", value("F"));
}

// The registry starts empty at each parse: a constant of an earlier parse is
// not found.
TEST(Formula, RegistryIsPerParse)
{
    ASSERT_EQ(0, parseModule("/begin MOD_PAR \"\" SYSTEM_CONSTANT \"K\" \"5\" /end MOD_PAR").rc);
    // Proves that K was registered at all. Without this, the null result after the second parse
    // would show nothing.
    ASSERT_NE(nullptr, a2lConstFind("K", 1));
    ASSERT_EQ(0, parseModule("/begin MOD_PAR \"\" SYSTEM_CONSTANT \"J\" \"$(K)\" /end MOD_PAR").rc);
    EXPECT_EQ(nullptr, a2lConstFind("K", 1));
    // J is missing as well, because its reference to K had nothing to resolve to in the second
    // parse.
    EXPECT_EQ(nullptr, a2lConstFind("J", 1));
}

} // namespace
