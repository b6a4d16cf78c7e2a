// The global variable index: prefix, substring and subsequence search with a
// hit limit, lookups by path and by file name, and the node display helpers.
#include "xcp/GlobalVariableManager.h"
#include "ParsedElf.h"
#include "xcp/SuperVarManager.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

QStringList namesOf(const QList<GlobalVariableInfo>& infos)
{
    QStringList names;
    for (const GlobalVariableInfo& info : infos) names << info.name;
    return names;
}

class GlobalIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(elf.ok());
        index.buildGlobalVariableIndex(elf.path(), elf.info());
    }
    ParsedElf elf{FIXTURE_ELF_V1};
    GlobalVariableManager index;
};

TEST_F(GlobalIndexTest, SearchFindsPrefixesFirstThenSubstringsAndSubsequences)
{
    struct Case {
        const char* text;
        int max;
        QStringList expected;
    };
    QStringList hundredMs;
    for (int i = 0; i < 100; ++i) hundredMs << QString("m%1").arg(i, 3, 10, QChar('0'));
    const Case cases[] = {
        {"ab", 100, {"Abc", "aXb", "xabz"}}, // aXb only as a subsequence
        {"AB", 100, {"Abc", "aXb", "xabz"}},
        {"m", 100, hundredMs},               // all from the prefix phase, in order
        {"m14", 100, {"m140", "m141", "m142", "m143", "m144", "m145", "m146", "m147", "m148", "m149", // prefix
                      "m014", "m104", "m114", "m124", "m134"}},                                      // subsequence
        {"m14", 12, {"m140", "m141", "m142", "m143", "m144", "m145", "m146", "m147", "m148", "m149", "m014",
                     "m104"}},
        {"m", 0, {"m000"}},                   // the first prefix hit survives a limit of 0
        {"zzzz", 100, {}},
    };
    QSignalSpy completed(&index, &GlobalVariableManager::searchCompleted);
    for (const Case& c : cases) {
        const QStringList names = namesOf(index.searchGlobalVariables(elf.path(), c.text, c.max));
        EXPECT_EQ(names, c.expected) << c.text;
    }
    EXPECT_EQ(completed.count(), int(std::size(cases)));
    EXPECT_TRUE(index.searchGlobalVariables(elf.path(), QString(), 100).isEmpty());
    EXPECT_TRUE(index.searchGlobalVariables("/no/such.elf", "m", 100).isEmpty());
    EXPECT_EQ(completed.count(), int(std::size(cases))) << "empty text and unknown files emit nothing";
}

TEST_F(GlobalIndexTest, RecordsCarryTypeAddressAndPosition)
{
    const QList<GlobalVariableInfo> all = index.getAllGlobalVariables(elf.path());
    EXPECT_EQ(index.getTotalVariableCount(elf.path()), all.size());
    EXPECT_GT(all.size(), 160);
    for (int i = 1; i < all.size(); ++i) EXPECT_LE(all[i - 1].name, all[i].name);

    const GlobalVariableInfo counter = index.getVariableInfo(elf.path(), "g_counter");
    ASSERT_NE(counter.node, nullptr);
    EXPECT_EQ(counter.address, QString("0x%1").arg(counter.node->addr, 0, 16));
    EXPECT_FALSE(counter.address.contains(QRegularExpression("[A-F]")));
    EXPECT_EQ(counter.elfFilePath, elf.path());
    int position = 0;
    for (_TVarNode* node = elf.info()->pVarList; node && node != counter.node; node = node->next) ++position;
    EXPECT_EQ(counter.dwarfIndex, position);
    EXPECT_EQ(index.getVariableInfo(elf.path(), "G_COUNTER").node, nullptr);
    EXPECT_EQ(index.getVariableInfo(elf.path(), "missing").dwarfIndex, -1);
}

TEST_F(GlobalIndexTest, LookupByFileNameFindsTheSameFileLoadedFromAnotherFolder)
{
    _TVarNode* node = index.getVariableNode(elf.path(), "g_counter");
    ASSERT_NE(node, nullptr);
    const QString elsewhere = "/other/folder/" + QFileInfo(elf.path()).fileName();
    EXPECT_EQ(index.getVariableNode(elsewhere, "g_counter"), nullptr);
    EXPECT_EQ(index.getVariableNodeByFileName(elsewhere, "g_counter"), node);
    EXPECT_EQ(index.getVariableNodeByFileName("/other/folder/other.elf", "g_counter"), nullptr);

    index.addRecentlyAddedVariable(elf.path(), "a");
    index.addRecentlyAddedVariable(elf.path(), "b");
    index.addRecentlyAddedVariable(elf.path(), "a");
    index.buildGlobalVariableIndex(elf.path(), elf.info());
    index.clearFileIndex(elf.path());
    EXPECT_EQ(index.getTotalVariableCount(elf.path()), 0);
    EXPECT_EQ(index.recentlyAddedVariables(elf.path()), QStringList({"a", "b"}));
}

TEST_F(GlobalIndexTest, DisplayHelpersDescribeSingleNodes)
{
    _TVarNode* bigArray = index.getVariableNode(elf.path(), "g_bigArray");
    ASSERT_NE(bigArray, nullptr);
    ASSERT_EQ(dw_var_expand_var_node(bigArray), 1);
    _TVarNode* element = bigArray->child;
    int i = 0;
    for (; element && i < 150; element = element->sibling) ++i;
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(GlobalVariableManager::buildVariableDisplayName(element), "<unnamed>");
    EXPECT_EQ(GlobalVariableManager::buildVariableDisplayName(bigArray->child), "0");
    EXPECT_EQ(GlobalVariableManager::getVariableSize(element), 2);
    EXPECT_EQ(GlobalVariableManager::getVariableAddress(element), QString("0x%1").arg(bigArray->addr + 300, 0, 16));
    EXPECT_EQ(GlobalVariableManager::getVariableAddress(nullptr), "0x0");
    EXPECT_TRUE(GlobalVariableManager::getVariableName(nullptr).isNull());
    EXPECT_EQ(GlobalVariableManager::getVariableType(nullptr), "unknown");
    EXPECT_EQ(GlobalVariableManager::getVariableSize(nullptr), 0);

    struct Case {
        const char* name;
        bool complex;
    };
    for (const Case& c : {Case{"g_ctrl", true}, Case{"g_pCtrl", true}, Case{"g_bigArray", true}, Case{"g_word", true},
                          Case{"g_counter", false}, Case{"g_signed", false}, Case{"g_double", false}}) {
        EXPECT_EQ(GlobalVariableManager::isVariableComplex(index.getVariableNode(elf.path(), c.name)), c.complex)
            << c.name;
    }
    EXPECT_FALSE(GlobalVariableManager::isVariableComplex(nullptr));

    // A node the registry knows shows the registry's type name.
    SuperVarManager::instance()->clear();
    _TVarNode* counter = index.getVariableNode(elf.path(), "g_counter");
    SuperVarNode* var = SuperVarManager::instance()->addSuperVariable({counter}, elf.path());
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(GlobalVariableManager::getVariableType(counter), var->getTypeName());
    SuperVarManager::instance()->clear();
}

} // namespace
