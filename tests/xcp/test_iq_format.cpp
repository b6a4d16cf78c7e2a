// The fixed-point display setting: its stored form, which variables can carry
// it, and the conversions in both directions.
#include "xcp/GlobalVariableManager.h"
#include "data/IqFormatConfig.h"
#include "ParsedElf.h"
#include "xcp/SuperVarManager.h"

#include <gtest/gtest.h>

namespace {

TEST(IqFormatConfigTest, VariantMapFormKeepsDefaultsForMissingKeys)
{
    const IqFormatConfig defaults = IqFormatConfig::fromVariantMap({});
    EXPECT_FALSE(defaults.enabled);
    EXPECT_TRUE(defaults.isSigned);
    EXPECT_EQ(defaults.qFormat, 15);
    EXPECT_DOUBLE_EQ(defaults.physicalBase, 1.0);
    EXPECT_TRUE(defaults.physicalUnit.isEmpty());
    EXPECT_EQ(defaults, IqFormatConfig());

    const IqFormatConfig enabledOnly = IqFormatConfig::fromVariantMap({{"enabled", true}});
    EXPECT_TRUE(enabledOnly.enabled);
    EXPECT_TRUE(enabledOnly.isSigned);
    EXPECT_EQ(enabledOnly.qFormat, 15);

    IqFormatConfig custom;
    custom.enabled = true;
    custom.isSigned = false;
    custom.qFormat = 24;
    custom.physicalBase = 10.0;
    custom.physicalUnit = "N·m";
    const QVariantMap map = custom.toVariantMap();
    EXPECT_EQ(map.keys(), QStringList({"enabled", "isSigned", "physicalBase", "physicalUnit", "qFormat"}));
    EXPECT_EQ(IqFormatConfig::fromVariantMap(map), custom);
    EXPECT_EQ(IqFormatConfig::fromVariantMap({{"qFormat", "abc"}}).qFormat, 0) << "a bad value reads as 0";
}

TEST(IqFormatConfigTest, ConvertsBothWays)
{
    IqFormatConfig q15;
    q15.enabled = true;
    EXPECT_DOUBLE_EQ(q15.perUnitValue(q15.rawInteger(16384, 2)), 0.5);
    EXPECT_DOUBLE_EQ(q15.perUnitValue(q15.rawInteger(49152, 2)), -0.5);
    EXPECT_DOUBLE_EQ(q15.perUnitValue(q15.rawInteger(65535, 2)), -1.0 / 32768);
    IqFormatConfig uq15 = q15;
    uq15.isSigned = false;
    EXPECT_DOUBLE_EQ(uq15.perUnitValue(uq15.rawInteger(49152, 2)), 1.5);

    IqFormatConfig base10 = q15;
    base10.physicalBase = 10.0;
    EXPECT_DOUBLE_EQ(base10.lowestPhysicalValue(2), -10.0);
    EXPECT_NEAR(base10.highestPhysicalValue(2), 9.999695, 1e-6);
    EXPECT_EQ(base10.rawForPhysical(-10.0, 2), -32768);
    EXPECT_EQ(base10.rawForPhysical(0.00015, 2), 0);
    EXPECT_EQ(base10.rawForPhysical(0.00016, 2), 1);

    IqFormatConfig uq8;
    uq8.isSigned = false;
    uq8.qFormat = 8;
    EXPECT_DOUBLE_EQ(uq8.highestPhysicalValue(1), 0.99609375);
    EXPECT_EQ(uq8.rawForPhysical(0.99, 1), 253);
    EXPECT_EQ(q15.rawInteger(4294967295.0, 0), -1) << "size 0 counts as 4 bytes";
    EXPECT_EQ(q15.rawForPhysical(-1.0 / 32768, 0), -1);
}

// The range is what the variable's raw integer can hold: a Q narrower than
// the word leaves whole numbers above 1.0.
TEST(IqFormatConfigTest, TheRangeFollowsTheVariablesWidthAndQ)
{
    const struct {
        bool isSigned;
        int q;
        double base;
        int size;
        double low;
        double high;
    } cases[] = {
        {true, 24, 1.0, 4, -128.0, 2147483647.0 / 16777216.0},
        {true, 24, 10.0, 4, -1280.0, 2147483647.0 / 16777216.0 * 10.0},
        {false, 24, 1.0, 4, 0.0, 4294967295.0 / 16777216.0},
        {true, 15, 1.0, 4, -65536.0, 2147483647.0 / 32768.0},
        {true, 15, 1.0, 0, -65536.0, 2147483647.0 / 32768.0}, // size 0 counts as 4
        {true, 7, 1.0, 1, -1.0, 127.0 / 128.0},
        {false, 16, 2.0, 2, 0.0, 65535.0 / 65536.0 * 2.0},
        {true, 32, 1.0, 8, -2147483648.0, 9223372036854775807.0 / 4294967296.0},
    };
    for (const auto& c : cases) {
        IqFormatConfig config;
        config.enabled = true;
        config.isSigned = c.isSigned;
        config.qFormat = c.q;
        config.physicalBase = c.base;
        EXPECT_DOUBLE_EQ(config.lowestPhysicalValue(c.size), c.low) << c.q << " " << c.size;
        EXPECT_DOUBLE_EQ(config.highestPhysicalValue(c.size), c.high) << c.q << " " << c.size;
    }
}

TEST(IqFormatConfigTest, OnlyResolvedIntegerVariablesQualify)
{
    ParsedElf elf(FIXTURE_ELF_V1);
    ASSERT_TRUE(elf.ok());
    GlobalVariableManager index;
    index.buildGlobalVariableIndex(elf.path(), elf.info());
    SuperVarManager* registry = SuperVarManager::instance();
    registry->clear();
    struct Case {
        const char* path;
        bool applicable;
    };
    for (const Case& c : {Case{"g_counter", true}, Case{"g_signed", true}, Case{"g_ctrl.big[0]", true},
                          Case{"g_float", false}, Case{"g_double", false}, Case{"g_ctrl", false},
                          Case{"g_pCtrl", false}, Case{"g_bigArray", false}, Case{"g_word", false}}) {
        SuperVarNode* var = registry->ensureVarRegistered(c.path, elf.path(), &index);
        ASSERT_NE(var, nullptr) << c.path;
        EXPECT_EQ(isIqApplicableType(var), c.applicable) << c.path;
    }
    EXPECT_FALSE(isIqApplicableType(nullptr));
    registry->markVarsInvalidForElfFile(elf.path());
    EXPECT_FALSE(isIqApplicableType(registry->getVar("g_counter"))) << "not resolved any more";
    registry->clear();
}

} // namespace
