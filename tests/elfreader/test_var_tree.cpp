// Lazy expansion, child addresses, type names and the accessors, on trees
// loaded from small dumps.
#include "SydTestSupport.h"

#include <gtest/gtest.h>

using sydtest::Tree;
using sydtest::typeLine;
using sydtest::varLine;

namespace {

// Types: 1 short[200]; 2 short; 3 struct st {a @0 short, p @4 pointer to st};
// 4 member a; 5 member p (pointer, children = st's members); 6 typedef s16 of short;
// 7 member w (its entry named like the member, ref -> s16); 8 pointer type.
std::string treeText()
{
    // The members of st are chained 4, 5, 7, at offsets 0, 4 and 8. The pointer entries 5 and 8
    // name the same child 4, so the type graph contains itself: p leads to a, p and w again
    // without end. Expansion therefore needs a limit of its own.
    return "#SYD 1\n" + typeLine(1, 1, 400, 200, "\"short[200]\"", 2, 2, 0)
           + typeLine(2, 36, 2, 0, "\"short\"", 0, 0, 0) + typeLine(3, 19, 12, 0, "\"st\"", 0, 4, 0)
           + typeLine(4, 36, 2, 0, "\"a\"", 2, 0, 5) + typeLine(5, 15, 4, 0, "\"p\"", 8, 4, 7, "0x4")
           + typeLine(6, 22, 2, 0, "\"s16\"", 2, 0, 0) + typeLine(7, 22, 2, 0, "\"w\"", 6, 0, 0, "0x8")
           + typeLine(8, 15, 4, 0, "\"st *\"", 3, 4, 0) + varLine(1, "0x1000", 400, "\"arr\"", 1)
           + varLine(2, "0x2000", 12, "\"s\"", 3) + varLine(3, "0x0", 12, "\"unresolved\"", 3)
           + varLine(4, "0x3000", 4, "\"ps\"", 8) + "END types=8 vars=4\n";
}

class VarTree : public ::testing::Test {
protected:
    // Each test gets a freshly loaded tree, which matters because the tests overwrite addr and val
    // and add child nodes.
    void SetUp() override { ASSERT_EQ(sydtest::load(dir, treeText(), &tree), 0); }
    _TVarNode *var(const char *name) { return sydtest::findVar(tree.info, name); }
    QTemporaryDir dir;
    Tree tree;
};

TEST_F(VarTree, ArrayElementsGetIndexNamesAddressesAndExpandOnce)
{
    _TVarNode *arr = var("arr");
    ASSERT_EQ(dw_var_expand_var_node(arr), 1);
    auto elems = sydtest::children(arr);
    ASSERT_EQ(elems.size(), 200u);
    for (size_t i = 0; i < elems.size(); i++) {
        // sub counts from 1, so element i carries i + 1.
        EXPECT_EQ(elems[i]->sub, i + 1);
        EXPECT_EQ(elems[i]->size, 2u);
        EXPECT_EQ(elems[i]->addr, 0x1000u + 2u * i);
        // Index names come from a fixed table of 128 strings, 0 to 127. Later elements exist and
        // have addresses, but their name is empty.
        EXPECT_EQ(std::string(dw_var_get_name(elems[i])), i < 128 ? std::to_string(i) : std::string());
    }
    // Again, by every route: nothing new.
    EXPECT_EQ(dw_var_expand_var_node(arr), 1);
    EXPECT_EQ(dw_var_expand_var(arr), 1);
    EXPECT_EQ(dw_var_get_or_create_sub_node(arr, "5", 0), elems[5]);
    EXPECT_EQ(sydtest::children(arr).size(), 200u);
    // Lookup compares names as text. Element 128 exists but has no name to match, and "05" is not
    // the same text as "5".
    EXPECT_EQ(dw_var_get_or_create_sub_node(arr, "128", 0), nullptr);
    EXPECT_EQ(dw_var_get_or_create_sub_node(arr, "05", 0), nullptr);
    // Element address from its parent, after the host moved the parent.
    arr->addr = 0x5000;
    // The address is worked out again from the parent's present one. Element 150 has no name, so
    // its place must come from its index: 150 * 2 = 300 bytes.
    EXPECT_EQ(dw_var_get_sub_var_address(arr, elems[150]), 0);
    EXPECT_EQ(elems[150]->addr, 0x5000u + 300u);
}

TEST_F(VarTree, StructMembersAndUnresolvedParents)
{
    _TVarNode *s = var("s");
    _TVarNode *a = dw_var_get_or_create_sub_node(s, "a", 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->addr, 0x2000u);
    _TVarNode *w = dw_var_get_or_create_sub_node(s, "w", 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->addr, 0x2008u);
    // The member's type is named along its entry's references.
    EXPECT_STREQ(dw_var_get_type_name(w), "s16");
    EXPECT_STREQ(dw_var_get_type_name(s), "st");
    EXPECT_EQ(dw_var_get_or_create_sub_node(s, "nothing", 0), nullptr);

    _TVarNode *u = var("unresolved");
    ASSERT_EQ(dw_var_expand_var_node(u), 1);
    // Address 0 means unresolved. The offsets 4 and 8 are not added to it, as the results would
    // look like real addresses.
    for (_TVarNode *c : sydtest::children(u))
        EXPECT_EQ(c->addr, 0u);
    // Two nodes made from one member entry share its name.
    EXPECT_EQ(sydtest::children(u)[0]->name, a->name);
}

TEST_F(VarTree, PointerTargetsWaitForThePointerValue)
{
    _TVarNode *ps = var("ps");
    _TVarNode *p = dw_var_get_or_create_sub_node(ps, "p", 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->addr, 0u);
    // -3 reports a pointer whose value is still 0. The child's address stays 0 until val is filled
    // in, after which p lies at 0x7000 + 4.
    EXPECT_EQ(dw_var_get_sub_var_address(ps, p), -3);
    EXPECT_EQ(p->addr, 0u);
    ps->val = 0x7000;
    EXPECT_EQ(dw_var_get_sub_var_address(ps, p), 0);
    EXPECT_EQ(p->addr, 0x7004u);
    // A pointer member points to the same structure again: one level at a time.
    _TVarNode *again = dw_var_get_or_create_sub_node(p, "a", 1);
    ASSERT_NE(again, nullptr);
    // Node p has an address by now but no value of its own, so what it points to is unresolved
    // again.
    EXPECT_EQ(again->addr, 0u);

    // The failure codes differ by cause: -1 for a null parent, -2 for a child without a type.
    // Success is 0.
    EXPECT_EQ(dw_var_get_sub_var_address(nullptr, p), -1);
    _TVarNode untyped{};
    EXPECT_EQ(dw_var_get_sub_var_address(ps, &untyped), -2);
}

TEST_F(VarTree, RecursiveExpansionStopsOneLevelBelowPointers)
{
    _TVarNode *s = var("s");
    ASSERT_EQ(dw_var_expand_var(s), 1);
    _TVarNode *p = dw_var_get_or_create_sub_node(s, "p", 1);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(sydtest::children(p).size(), 3u); // a, p, w of the target
    _TVarNode *inner = dw_var_get_or_create_sub_node(p, "p", 1);
    ASSERT_NE(inner, nullptr);
    // Looking up a node does not expand it. From s the expansion went through p to the members of
    // its target and stopped there, which keeps the self-referring type finite.
    EXPECT_EQ(inner->child, nullptr);
}

// Entry 2 leads to 3, and 3 to 22 each lead to the next, so the name "deep" lies behind 20 unnamed
// entries. The walk gives up after 16 references and falls back to the member's own name, m. The
// limit also ends a reference chain that loops.
TEST_F(VarTree, TypeNameFollowsAtMostSixteenReferences)
{
    // A member entry whose reference chain holds 20 unnamed entries before a name.
    std::string text = "#SYD 1\n" + typeLine(1, 19, 2, 0, "\"holder\"", 0, 2, 0)
                       + typeLine(2, 36, 2, 0, "\"m\"", 3, 0, 0);
    for (int i = 3; i <= 22; i++)
        text += typeLine(i, 22, 2, 0, "-", i + 1, 0, 0);
    text += typeLine(23, 36, 2, 0, "\"deep\"", 0, 0, 0);
    text += varLine(1, "0x10", 2, "\"h\"", 1) + "END types=23 vars=1\n";
    Tree t;
    ASSERT_EQ(sydtest::load(dir, text, &t), 0);
    _TVarNode *m = dw_var_get_or_create_sub_node(t.info.pVarList, "m", 0);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(dw_var_get_type_name(m), "m");
}

TEST(VarTreeAccessors, NullArgumentsAndStaticNames)
{
    EXPECT_STREQ(dw_var_get_name(nullptr), "");
    EXPECT_EQ(dw_var_get_addr(nullptr), 0u);
    EXPECT_EQ(dw_var_get_size(nullptr), 0u);
    EXPECT_EQ(dw_var_get_type(nullptr), nullptr);
    EXPECT_STREQ(dw_type_get_name(nullptr), "");
    EXPECT_EQ(dw_type_get_tag(nullptr), 0u);
    EXPECT_STREQ(dw_var_get_type_name(nullptr), "");
    EXPECT_EQ(dw_var_expand_var(nullptr), 0);
    EXPECT_EQ(dw_var_expand_var_node(nullptr), 0);
    EXPECT_EQ(dw_var_get_or_create_sub_node(nullptr, "a", 0), nullptr);
    EXPECT_EQ(dw_var_create_new(nullptr), nullptr);
    // The entries checked cover one, two and three digits and the last index of the table.
    EXPECT_STREQ(g_pArraySubName[0], "0");
    EXPECT_STREQ(g_pArraySubName[9], "9");
    EXPECT_STREQ(g_pArraySubName[10], "10");
    EXPECT_STREQ(g_pArraySubName[99], "99");
    EXPECT_STREQ(g_pArraySubName[100], "100");
    EXPECT_STREQ(g_pArraySubName[127], "127");

    _TElfParseContext *ctx = elf_parse_create_context();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->dwarfInfo.varCount, 0u);
    EXPECT_EQ(ctx->dwarfInfo.pVarList, nullptr);
    uint32_t code = 0;
    EXPECT_EQ(elf_parse_free_ex(ctx, &code), 1);
    EXPECT_EQ(elf_parse_free_ex(nullptr, &code), 0);
    // The free reports failure in two ways: it returns 0 and writes the reason to the code
    // argument.
    EXPECT_EQ(code, ELF_PARSE_ERR_NULL_ARG);
}

TEST_F(VarTree, NodesOutsideTheTreeAndStepAddresses)
{
    _TVarNode *s = var("s");
    _TVarNode *n = dw_var_create_new(s->type);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->name, "st");
    EXPECT_EQ(n->size, 12u);
    // The address has to be set before expansion, because the children get theirs from it: w ends
    // up at 0x40 + 8 = 0x48.
    n->addr = 0x40;
    ASSERT_EQ(dw_var_expand_var(n), 1);
    EXPECT_EQ(dw_var_get_or_create_sub_node(n, "w", 0)->addr, 0x48u);
    dw_var_free_new(n);
    // s belongs to the loaded tree and is used again below, so this call must leave it intact.
    dw_var_free_new(s); // a loaded node is not freed this way

    _TDwSubStep step{ DW_SUB_STEP_MEMBER, s->type->child->sibling->sibling }; // member w
    _TVarNode target{};
    // Here 1 is success and 0 is failure, the reverse of dw_var_get_sub_var_address, which returns
    // 0 on success.
    EXPECT_EQ(dw_var_get_sub_address(s, &target, &step, 1), 1);
    EXPECT_EQ(target.addr, 0x2008u);
    // With no steps the result is the variable's own address.
    EXPECT_EQ(dw_var_get_sub_address(s, &target, nullptr, 0), 1);
    EXPECT_EQ(target.addr, 0x2000u);
    _TVarNode *ps = var("ps");
    EXPECT_EQ(dw_var_get_sub_address(ps, &target, &step, 1), 0); // pointer value unknown
    ps->val = 0x9000;
    // A member step on a pointer starts from the value in val, with no separate step to follow the
    // pointer: 0x9000 + 8.
    EXPECT_EQ(dw_var_get_sub_address(ps, &target, &step, 1), 1);
    EXPECT_EQ(target.addr, 0x9008u);
}

} // namespace
