// The simulated target's own executable, read through the dump tool: its
// motor-control variables must sit at the addresses that the running
// simulator serves, members included, and pointers must lead where the
// target's memory says.
#include "SydTestSupport.h"
#include "TargetSimProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdlib>

namespace {

// Holds two views of one executable: ctx is the tree parsed from the file, and target is the
// running process that answers text commands about its own memory. The tests compare the two.
class TargetSimElf : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString sim = testsupport::binDir() + "/targetsim";
        if (!QFile::exists(sim))
            GTEST_SKIP() << "targetsim not built";
        // This must be set before the parse below, which needs the dump tool from this folder.
        setenv("KELTA_SYMDUMPER_PATH", QFile::encodeName(testsupport::binDir()).constData(), 1);
        ctx = elf_parse_create_context();
        uint32_t code = 0;
        ASSERT_EQ(elf_parse_file_ex(QFile::encodeName(sim).constData(), ctx, &code), 1) << work.logText().toStdString();
        ASSERT_TRUE(target.start());
        ASSERT_EQ(target.command("freeze on"), "OK");
    }
    void TearDown() override
    {
        uint32_t code = 0;
        // googletest calls TearDown even when SetUp skipped or failed, so ctx may still be null
        // here.
        if (ctx)
            elf_parse_free_ex(ctx, &code);
    }

    // "sym NAME" -> address and size as the simulator knows them.
    QPair<quint64, quint64> sym(const QString &name)
    {
        // A good reply has three fields, "OK", the address in hex and the size in decimal.
        // Anything else gives a pair of zeros, which callers must check for.
        const QStringList f = target.command("sym " + name).split(' ');
        if (f.size() != 3 || f[0] != "OK")
            return { 0, 0 };
        return { f[1].toULongLong(nullptr, 16), f[2].toULongLong() };
    }

    QByteArray peek(quint64 addr, int len)
    {
        const QString reply = target.command(QStringLiteral("peek 0x%1 %2").arg(addr, 0, 16).arg(len));
        // An error reply gives an empty array, so comparing the size first tells a failed read
        // from wrong bytes.
        return reply.startsWith("OK ") ? QByteArray::fromHex(reply.mid(3).toLatin1()) : QByteArray();
    }

    // Walks down one name per level and creates nodes on demand; array elements are named by their
    // index, as in pi, 1, ki. A missing name gives null, and the lookup passes null on, so callers
    // check just the final result.
    _TVarNode *member(_TVarNode *node, std::initializer_list<const char *> names)
    {
        for (const char *n : names)
            node = dw_var_get_or_create_sub_node(node, n, 0);
        return node;
    }

    sydtest::ScopedWorkDir work;
    TargetSimProcess target;
    _TElfParseContext *ctx = nullptr;
};

TEST_F(TargetSimElf, MotorControlVariablesSitWhereTheSimulatorServesThem)
{
    const char *const names[] = { "g_motor", "g_pMotor", "g_adcSamples", "g_currentHistory", "g_busVoltage",
                                  "g_dcLinkEnergy", "g_tickCount", "g_speedRefRpm", "g_iqRefIq24", "g_vBusIq15",
                                  "g_testS8", "g_testS16", "g_testS32", "g_testU32", "g_testS64",
                                  "g_testFloat", "g_testDouble", "g_testArray" };
    for (const char *name : names) {
        SCOPED_TRACE(name);
        _TVarNode *v = sydtest::findVar(ctx->dwarfInfo, name);
        ASSERT_NE(v, nullptr);
        const auto served = sym(name);
        // Without this check an unknown symbol would pass, since the loader also stores 0 for an
        // address that it cannot hold.
        ASSERT_NE(served.first, 0u);
        EXPECT_EQ(v->addr, served.first);
        EXPECT_EQ(v->size, served.second);
    }
    // Known constant values read at the addresses the tree gives.
    _TVarNode *s16 = sydtest::findVar(ctx->dwarfInfo, "g_testS16");
    EXPECT_EQ(peek(s16->addr, 2), QByteArray::fromHex("2efb")); // -1234, little-endian
    _TVarNode *u32 = sydtest::findVar(ctx->dwarfInfo, "g_testU32");
    // Little-endian bytes of 0xDEADBEEF.
    EXPECT_EQ(peek(u32->addr, 4), QByteArray::fromHex("efbeadde"));
}

TEST_F(TargetSimElf, MembersElementsAndPointerTargetsLeadToTheServedMemory)
{
    _TVarNode *motor = sydtest::findVar(ctx->dwarfInfo, "g_motor");
    ASSERT_NE(motor, nullptr);
    EXPECT_STREQ(dw_var_get_type_name(motor), "MotorControl_t");
    _TVarNode *ki = member(motor, { "pi", "1", "ki" });
    _TVarNode *duty = member(motor, { "pwmDuty", "2" });
    _TVarNode *poles = member(motor, { "params", "polePairs" });
    _TVarNode *faultCount = member(motor, { "faults", "faultCount" });
    ASSERT_TRUE(ki && duty && poles && faultCount);
    EXPECT_EQ(ki->size, 4u);
    EXPECT_EQ(duty->size, 2u);
    EXPECT_STREQ(dw_var_get_type_name(member(motor, { "theta" })), "real32_t");

    // Writing through the simulator at the member's address changes what the
    // whole structure holds at that offset.
    const quint32 offset = ki->addr - motor->addr;
    // 1.5f is 0x3FC00000, so its bytes in memory are 00 00 c0 3f.
    ASSERT_EQ(target.command(QStringLiteral("poke 0x%1 0000c03f").arg(ki->addr, 0, 16)), "OK"); // 1.5f
    const QByteArray whole = peek(motor->addr, motor->size);
    ASSERT_EQ(whole.size(), motor->size);
    EXPECT_EQ(whole.mid(offset, 4), QByteArray::fromHex("0000c03f"));

    // The pointer g_pMotor: its value read from the target places its members.
    _TVarNode *ptr = sydtest::findVar(ctx->dwarfInfo, "g_pMotor");
    ASSERT_NE(ptr, nullptr);
    ASSERT_NE(ptr->type->ptr, 0u);
    const QByteArray raw = peek(ptr->addr, ptr->size);
    ASSERT_EQ(raw.size(), ptr->size);
    quint64 value = 0;
    // Builds the little-endian pointer from its last byte down: bytes 78 56 34 12 give 0x12345678.
    // The loop takes its length from the variable, so it serves 4-byte and 8-byte pointers.
    for (int i = raw.size() - 1; i >= 0; i--)
        value = (value << 8) | static_cast<quint8>(raw[i]);
    // val has 32 bits, so this relies on the pointed-to data lying below 4 GiB. It must be set
    // before the member address is asked for, because that address is val plus the member's
    // offset.
    ptr->val = static_cast<uint32_t>(value);
    _TVarNode *speed = dw_var_get_or_create_sub_node(ptr, "speedRpm", 1);
    ASSERT_NE(speed, nullptr);
    ASSERT_EQ(dw_var_get_sub_var_address(ptr, speed), 0);
    EXPECT_EQ(speed->addr, member(motor, { "speedRpm" })->addr);

    // A two-dimensional array element.
    _TVarNode *adc = member(sydtest::findVar(ctx->dwarfInfo, "g_adcSamples"), { "3", "7" });
    ASSERT_NE(adc, nullptr);
    // Element [3][7] in rows of 8 two-byte samples: (3 * 8 + 7) * 2 = 62 bytes from the start.
    EXPECT_EQ(adc->addr, sym("g_adcSamples").first + (3 * 8 + 7) * 2);
}

} // namespace
