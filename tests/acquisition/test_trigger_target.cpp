// The trigger set on the target: the trigger record byte for byte, the
// conditions that cannot be placed on the target (refused, nothing sent), and
// against the simulated target over a pseudo-terminal a set sent, read back
// equal, compared as signed and float values by the target, and firing the
// target's recorder.
#include "AcquisitionTestSupport.h"

#include "../xcp/ParsedElf.h"
#include "acquisition/TriggerManager.h"
#include "formula/FormulaEngine.h"
#include "TargetSimProcess.h"
#include "TestSupport.h"
#include "xcp/GlobalVariableManager.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"
#include "xcp/XcpModeManager.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

using namespace acqtest;

namespace {

// Builds the value from little-endian bytes, whatever the host's byte order or the pointer's
// alignment. Each byte is widened to quint32 before the shift, so a top byte of 0x80 or more never
// shifts into the sign bit of an int.
quint32 u32At(const uint8_t* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// Copies the four bytes instead of casting the pointer, which avoids alignment and aliasing
// trouble. Unlike u32At it takes the bytes in host order.
float f32At(const uint8_t* p)
{
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

// The simulator's own ELF file, parsed once, with the global index over it.
class TargetElf {
public:
    // The static local is built on the first call and then shared by the tests of this process, so
    // the ELF file is parsed once however many tests ask for it.
    static TargetElf& get()
    {
        static TargetElf elf;
        return elf;
    }
    // Registers the variable in the global SuperVarManager. The fixtures clear that manager before
    // and after each test, so a node has to be looked up again in each test and not kept across
    // them.
    SuperVarNode* variable(const QString& path)
    {
        return SuperVarManager::instance()->ensureVarRegistered(path, m_path, &m_index, "Motor");
    }
    // When this is false the global index was never built, so tests assert it before they look up
    // a variable.
    bool ok() const { return m_parsed && m_parsed->ok(); }

private:
    TargetElf() : m_path(QDir(testsupport::binDir()).filePath("targetsim"))
    {
        m_parsed = std::make_unique<ParsedElf>(m_path);
        if (m_parsed->ok()) m_index.buildGlobalVariableIndex(m_path, m_parsed->info());
    }
    QString m_path;
    std::unique_ptr<ParsedElf> m_parsed;
    GlobalVariableManager m_index;
};

// Works on the TriggerManager and SuperVarManager singletons, so SetUp and TearDown both reset
// what a test could leave to the next one. Variables come from two sources: the made-up entries in
// projectVars and the nodes registered from the simulator's ELF file.
class TriggerRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SuperVarManager::instance()->clear();
        tm = TriggerManager::instance();
        tm->setProjectName("Motor");
        // The lookup reads projectVars at the time of the call, so a test may fill the map after
        // SetUp. It captures the fixture, which is why TearDown destroys the manager while the
        // fixture still exists.
        tm->setProjectVariableLookup([this](const QString& project, const QString& name, TriggerTargetVariable& out) {
            if (project != "Motor" || !projectVars.contains(name)) return false;
            out = projectVars.value(name);
            return true;
        });
    }
    void TearDown() override
    {
        TriggerManager::destroyInstance();
        SuperVarManager::instance()->clear();
    }

    // Returns the trigger after handing it to the manager, so a test can still set range limits or
    // a threshold expression on it. Those later changes must show up in the next record that is
    // built. Tests do not delete the pointer.
    TriggerConfig* add(const QString& id, const QString& variable, TriggerOperator op, double threshold)
    {
        auto* t = new TriggerConfig;
        t->setId(id);
        t->setName(id);
        t->setVariableName(variable);
        t->setTriggerOperator(op);
        t->setFixedThreshold(threshold);
        tm->addTrigger(t);
        return t;
    }

    QMap<QString, TriggerTargetVariable> projectVars;
    TriggerManager* tm = nullptr;
};

// Checks the record through raw offsets, so a moved field fails here even if both sides of the
// code still compile. Variable slots of 40 bytes start at 12, condition slots of 212 bytes at 656
// and group slots of 10 bytes at 2353. For example, 656 + 8 * 212 = 2352, the offset of the
// condition count.
TEST_F(TriggerRecordTest, RecordLayoutByteForByte)
{
    // Longer than the name field of 32 bytes, so the record must hold the first 31 characters and
    // a terminating zero at byte 31.
    const QString longName = "a_forty_character_long_variable_name_xyz";
    ASSERT_EQ(longName.size(), 40);
    projectVars = {{"speed", {0x20001000, 4, "int32_t"}},
                   {"iq", {0x20001008, 4, "float"}},
                   {longName, {0x20002000, 2, "unsigned short"}}};
    add("c1", "speed", TriggerOperator::LessThan, -1000);
    TriggerConfig* range = add("c2", "iq", TriggerOperator::InRange, 0);
    range->setRangeLower(10);
    range->setRangeUpper(20);
    add("c3", longName, TriggerOperator::NotEqual, 0.1);
    add("c0", "speed", TriggerOperator::GreaterEqual, 7);
    tm->setTriggerEnabled("c0", false); // not sent

    XcpMasterTrig_Config_t record;
    // Filling with a non-zero pattern makes any byte that buildSlaveConfig leaves unwritten fail
    // the zero checks below.
    std::memset(&record, 0xEE, sizeof record);
    QString error;
    ASSERT_TRUE(tm->buildSlaveConfig(record, &error)) << error.toStdString();
    // A view of the record, not a copy: after the second build further down, b shows the new
    // contents.
    const auto* b = reinterpret_cast<const uint8_t*>(&record);
    ASSERT_EQ(sizeof record, 2396u);

    EXPECT_EQ(b[0], 2);                               // trigType
    EXPECT_EQ(std::memcmp(b + 1, "\0\0\0\0\0\0\0\0\0\0\0", 11), 0); // padding, reserved
    EXPECT_EQ(b[652], 3);                             // variable count
    EXPECT_EQ(b[2352], 3);                            // condition count
    EXPECT_EQ(b[2393], 1);                            // group count
    EXPECT_EQ(b[2394], 1);                            // globalLogic
    // One row per enabled trigger, in the order they were added. The 0.1 threshold is given as a
    // double and must arrive as the nearest float, hence 0.1f.
    const struct {
        const char* name;
        quint32 address;
        int size;
        int isFloat;
        int opcode;
        float threshold, lower, upper;
    } expectedSlots[] = {
        {"speed", 0x20001000, 4, 0, 5, -1000.0f, 0, 0},
        {"iq", 0x20001008, 4, 1, 6, 0.0f, 10.0f, 20.0f},
        {"a_forty_character_long_variable", 0x20002000, 2, 0, 3, 0.1f, 0, 0},
    };
    for (int k = 0; k < 3; ++k) {
        // For the third slot (k = 2) the variable starts at 12 + 80 = 92 and its condition at 656
        // + 424 = 1080.
        const uint8_t* v = b + 12 + 40 * k;
        EXPECT_STREQ(reinterpret_cast<const char*>(v), expectedSlots[k].name) << k;
        EXPECT_EQ(v[31], 0);
        EXPECT_EQ(u32At(v + 32), expectedSlots[k].address) << k;
        EXPECT_EQ(v[36], expectedSlots[k].size) << k;
        EXPECT_EQ(v[37], expectedSlots[k].isFloat) << k;
        const uint8_t* c = b + 656 + 212 * k;
        EXPECT_EQ(c[0], expectedSlots[k].opcode) << k;
        EXPECT_EQ(c[1], k);  // each condition has a variable slot of its own
        EXPECT_EQ(c[2], 0);
        EXPECT_EQ(f32At(c + 4), expectedSlots[k].threshold) << k;
        EXPECT_EQ(f32At(c + 8), expectedSlots[k].lower) << k;
        EXPECT_EQ(f32At(c + 12), expectedSlots[k].upper) << k;
        EXPECT_EQ(c[208], 0); // no further entries
        // Bytes 0 to 15 hold the opcode, the slot index and the three floats checked above; the
        // remainder of the 212 bytes must be zero.
        for (int i = 16; i < 212; ++i) ASSERT_EQ(c[i], 0) << k << " " << i;
    }
    // Bytes 1 to 3 of the group list the condition indexes 0, 1 and 2, and byte 9 holds the number
    // of members.
    const uint8_t* g = b + 2353;
    EXPECT_EQ(g[0], 1);
    EXPECT_EQ(g[1], 0);
    EXPECT_EQ(g[2], 1);
    EXPECT_EQ(g[3], 2);
    EXPECT_EQ(g[9], 3);
    // Everything the record does not use is zero.
    for (int i = 12 + 40 * 3; i < 652; ++i) ASSERT_EQ(b[i], 0) << i;
    for (int i = 656 + 212 * 3; i < 2352; ++i) ASSERT_EQ(b[i], 0) << i;
    for (int i = 2353 + 10; i < 2393; ++i) ASSERT_EQ(b[i], 0) << i;
    EXPECT_EQ(b[2395], 0);

    // No enabled condition: an empty record, still valid to send.
    for (const char* id : {"c1", "c2", "c3"}) tm->setTriggerEnabled(id, false);
    // The same record is reused, so the zero counts below show that the earlier counts of 3 and 1
    // are overwritten.
    ASSERT_TRUE(tm->buildSlaveConfig(record));
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[652], 0);
    EXPECT_EQ(b[2352], 0);
    EXPECT_EQ(b[2393], 0);
    EXPECT_EQ(b[2394], 1);
}

TEST_F(TriggerRecordTest, OperatorsAndTypeSizes)
{
    // These opcodes are what the target reads from the first byte of a condition, so they are
    // pinned to numbers here instead of being compared with the enum.
    const struct {
        TriggerOperator op;
        int opcode;
    } ops[] = {{TriggerOperator::GreaterThan, 4}, {TriggerOperator::LessThan, 5},     {TriggerOperator::Equal, 0},
               {TriggerOperator::NotEqual, 3},    {TriggerOperator::GreaterEqual, 1}, {TriggerOperator::LessEqual, 2},
               {TriggerOperator::InRange, 6},     {TriggerOperator::OutOfRange, 7}};
    for (const auto& o : ops) EXPECT_EQ(TriggerManager::targetOpcode(o.op), o.opcode) << int(o.op);

    // The type text is matched without regard to case or surrounding spaces, as "Unsigned Char"
    // and " uint16_t " show. A name that gives no size, such as "struct motor", counts as 4 bytes.
    const struct {
        const char* type;
        int size;
    } sizes[] = {{"char", 1},          {"Unsigned Char", 1}, {"int8_t", 1},     {"bool", 1},
                 {"short", 2},         {"unsigned short", 2}, {" uint16_t ", 2}, {"int", 4},
                 {"signed int", 4},    {"float", 4},         {"long long", 8},  {"unsigned long long", 8},
                 {"double", 8},        {"uint64_t", 8},      {"real32", 4},     {"struct motor", 4}};
    for (const auto& s : sizes) EXPECT_EQ(TriggerManager::sizeOfTypeText(s.type), s.size) << s.type;

    // Registered variables: the size from the ELF type, the float flag from the type name.
    ASSERT_TRUE(TargetElf::get().ok());
    // A single element, g_testArray[2], is accepted with its own size of 4; the whole array is
    // refused in the next test.
    const struct {
        const char* path;
        int size;
        int isFloat;
    } registered[] = {{"g_testFloat", 4, 1}, {"g_testDouble", 8, 1}, {"g_testU16", 2, 0},
                      {"g_testS8", 1, 0},    {"g_testS32", 4, 0},    {"g_testArray[2]", 4, 0}};
    for (const auto& r : registered) {
        SuperVarNode* node = TargetElf::get().variable(r.path);
        ASSERT_NE(node, nullptr) << r.path;
        ASSERT_NE(node->xcpItem.address, 0u) << r.path;
        // Leaves one trigger at a time, so slot 0 of the record belongs to the variable under
        // test.
        tm->clearTriggers();
        add("r", r.path, TriggerOperator::GreaterThan, 1);
        XcpMasterTrig_Config_t record;
        QString error;
        ASSERT_TRUE(tm->buildSlaveConfig(record, &error)) << r.path << ": " << error.toStdString();
        EXPECT_EQ(record.variables[0].address, node->xcpItem.address) << r.path;
        EXPECT_EQ(record.variables[0].size, r.size) << r.path;
        EXPECT_EQ(record.variables[0].isFloat, r.isFloat) << r.path;
    }
}

TEST_F(TriggerRecordTest, ConditionsTheTargetCannotTakeAreRefused)
{
    ASSERT_TRUE(TargetElf::get().ok());
    // The array must be registered first; otherwise its case would be refused for a missing
    // address and not for its size.
    ASSERT_NE(TargetElf::get().variable("g_testArray"), nullptr);
    // "known" is usable, and each of the others has one defect. "wide" has a size of 3 with a
    // 4-byte type name, so the refusal must follow the stated size.
    projectVars = {{"known", {0x20001000, 4, "int32_t"}},
                   {"untyped", {0x20001004, 4, ""}},
                   {"unplaced", {0, 4, "int32_t"}},
                   {"wide", {0x20001010, 3, "uint32_t"}}};
    FormulaEngine engine;
    engine.registerVariable("limit", 2.5);
    // Each arrange function runs on a manager without triggers and without an engine. The reason
    // is a part of the error text, not all of it.
    const struct {
        const char* label;
        std::function<void()> arrange;
        const char* reason;
    } cases[] = {
        {"unknown variable", [&] { add("a", "nowhere", TriggerOperator::GreaterThan, 1); }, "没有已解析的地址"},
        {"address 0", [&] { add("a", "unplaced", TriggerOperator::GreaterThan, 1); }, "没有已解析的地址"},
        {"type unknown", [&] { add("a", "untyped", TriggerOperator::GreaterThan, 1); }, "类型未知"},
        {"size 3", [&] { add("a", "wide", TriggerOperator::GreaterThan, 1); }, "无法在目标端比较"},
        {"whole array", [&] { add("a", "g_testArray", TriggerOperator::GreaterThan, 1); }, "无法在目标端比较"},
        {"expression without engine",
         [&] { add("a", "known", TriggerOperator::GreaterThan, 5)->setThresholdExpression("limit*2"); },
         "FormulaEngine not set"},
        {"expression that fails",
         [&] {
             // Has to be set inside the case, because the loop removes the engine before each
             // arrange call.
             tm->setFormulaEngine(&engine);
             add("a", "known", TriggerOperator::GreaterThan, 5)->setThresholdExpression("limit/0");
         },
         "Division by zero"},
        {"threshold beyond single precision", [&] { add("a", "known", TriggerOperator::LessThan, 1e39); },
         "超出单精度数值范围"},
        {"range beyond single precision",
         [&] { add("a", "known", TriggerOperator::InRange, 0)->setRangeUpper(1e40); }, "范围超出单精度数值范围"},
        {"unknown operator", [&] { add("a", "known", TriggerOperator(9), 1); }, "比较运算符 9 无效"},
        {"nine conditions",
         [&] {
             // All nine use the same variable and are still too many: the limit counts conditions,
             // not distinct variables.
             for (int i = 0; i < 9; ++i) add(QString("n%1").arg(i), "known", TriggerOperator::GreaterThan, i);
         },
         "启用的触发条件有 9 个，目标最多接受 8 个"},
        {"one bad among good ones",
         [&] {
             // The valid condition does not save the set: one bad condition refuses the whole
             // record, and the error names the variable at fault.
             add("a", "known", TriggerOperator::GreaterThan, 1);
             add("b", "nowhere", TriggerOperator::GreaterThan, 1);
         },
         "变量 'nowhere' 没有已解析的地址"},
    };
    for (const auto& c : cases) {
        tm->clearTriggers();
        tm->setFormulaEngine(nullptr);
        c.arrange();
        XcpMasterTrig_Config_t record;
        QString error;
        EXPECT_FALSE(tm->buildSlaveConfig(record, &error)) << c.label;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << c.label << ": " << error.toStdString();
        // Nothing is sent, even with no session at all.
        LogCapture log;
        EXPECT_FALSE(tm->sendConfigToSlave()) << c.label;
        EXPECT_TRUE(tm->lastError().contains(QString::fromUtf8(c.reason))) << c.label;
        // The message about a missing session must be absent, which shows that the set is refused
        // before the session is looked up.
        EXPECT_FALSE(log.contains("XcpMasterWrapper实例不存在")) << c.label;
        EXPECT_TRUE(log.contains("[TriggerManager] 触发配置未下发")) << c.label;
    }

    // Eight fit; an evaluated expression is what the target gets.
    tm->clearTriggers();
    // The loop left the engine unset after its last case, so it is set again for the expression
    // below.
    tm->setFormulaEngine(&engine);
    for (int i = 0; i < 7; ++i) add(QString("n%1").arg(i), "known", TriggerOperator::GreaterThan, i);
    add("x", "known", TriggerOperator::GreaterThan, 5)->setThresholdExpression("limit*2");
    XcpMasterTrig_Config_t record;
    ASSERT_TRUE(tm->buildSlaveConfig(record));
    EXPECT_EQ(record.condCount, 8);
    // Eight conditions on one variable take eight variable slots, because slots are not shared
    // between conditions.
    EXPECT_EQ(record.varCount, 8);
    EXPECT_EQ(record.conditions[7].threshold, 5.0f);
    EXPECT_EQ(record.groups[0].memberCount, 8);

    // A range ignores the threshold, which need not fit single precision.
    tm->clearTriggers();
    // The largest float is about 3.4e38, so 1e300 would be refused for a plain comparison, as 1e39
    // is above. For a range operator the record carries 0 as threshold and only the limits matter.
    TriggerConfig* range = add("r", "known", TriggerOperator::OutOfRange, 1e300);
    range->setRangeLower(-5);
    range->setRangeUpper(5);
    ASSERT_TRUE(tm->buildSlaveConfig(record));
    EXPECT_EQ(record.conditions[0].threshold, 0.0f);
    EXPECT_EQ(record.conditions[0].rangeUpper, 5.0f);
}

// Walks through the preconditions in the order they are checked: first a project name, then a
// wrapper instance, then a connection. Each stage fails with a message of its own.
TEST_F(TriggerRecordTest, SendingNeedsAProjectAndASession)
{
    projectVars = {{"known", {0x20001000, 4, "int32_t"}}};
    add("a", "known", TriggerOperator::GreaterThan, 1);
    LogCapture log;
    tm->setProjectName("");
    EXPECT_FALSE(tm->sendConfigToSlave());
    EXPECT_FALSE(tm->enableSlaveTrigger());
    EXPECT_FALSE(tm->disableSlaveTrigger());
    EXPECT_TRUE(log.contains("[ERROR] [TriggerManager] 项目名未设置，无法下发配置"));
    EXPECT_TRUE(log.contains("[ERROR] [TriggerManager] 项目名未设置，无法启用触发"));
    EXPECT_TRUE(log.contains("[ERROR] [TriggerManager] 项目名未设置，无法禁用触发"));

    tm->setProjectName("Motor");
    // Checked only when no wrapper exists at this point, since the instance is global to the
    // process.
    if (!XcpMasterWrapper::instance()) {
        EXPECT_FALSE(tm->sendConfigToSlave());
        EXPECT_TRUE(log.contains("[TriggerManager] XcpMasterWrapper实例不存在"));
    }
    XcpMasterWrapper session; // never connected
    // Drops the lines of the earlier stages so that they cannot satisfy the checks below.
    log.lines.clear();
    EXPECT_FALSE(tm->sendConfigToSlave());
    EXPECT_TRUE(log.contains("[WARNING] [Trigger] 设备未连接，“下发触发配置”命令未送达目标机"));
    EXPECT_EQ(tm->lastError(), "触发配置未下发: 设备未连接，“下发触发配置”命令未送达目标机");
    // The summary line is logged although the send fails, so it tells what was attempted and not
    // what arrived.
    EXPECT_TRUE(log.contains("[TriggerManager] 下发触发配置: 1 个条件, 1 个变量引用, trigType=2, globalLogic=1"));
    EXPECT_FALSE(tm->enableSlaveTrigger());
    EXPECT_TRUE(log.contains("[WARNING] [Trigger] 设备未连接，“启用触发监测”命令未送达目标机"));
    EXPECT_FALSE(tm->disableSlaveTrigger());
    EXPECT_TRUE(log.contains("[WARNING] [Trigger] 设备未连接，“禁用触发监测”命令未送达目标机"));
}

// ---- against the simulated target ------------------------------------------------------------

class TargetTriggerTest : public TriggerRecordTest {
protected:
    // An ASSERT that fails here skips the test body, but TearDown still runs. That is why TearDown
    // checks what was really set up.
    void SetUp() override
    {
        TriggerRecordTest::SetUp();
        XcpModeManager::instance()->reset();
        ASSERT_TRUE(TargetElf::get().ok());
        ASSERT_TRUE(sim.start());
        session = std::make_unique<XcpMasterWrapper>();
        // Connected before the session is opened so that no state change is missed. With context
        // as receiver, the slot runs in the thread context belongs to, which keeps the states list
        // in one thread.
        QObject::connect(session.get(), &XcpMasterWrapper::xcpStateChanged, &context, [this](int s) { states << s; });
        session->init();
        ASSERT_TRUE(session->connect_uart(sim.devicePath(), 115200, 8, 1, 0, 0));
        // A successful connect_uart only means that connecting has begun; the session is usable
        // once state 1 has been reported.
        ASSERT_TRUE(testsupport::waitFor([this] { return states.contains(1); }, 15000)) << "no connection";
        s32 = TargetElf::get().variable("g_testS32");
        flt = TargetElf::get().variable("g_testFloat");
        ASSERT_TRUE(s32 && flt);
    }
    // Takes things down in reverse order: the recorder while the session still exists, then the
    // session while the simulator still runs, and last the managers that own the registered
    // variables' state.
    void TearDown() override
    {
        if (recorderInitialised) {
            xcp_master_recorder_mode_set_callback(nullptr, nullptr);
            xcp_master_recorder_mode_deinit();
        }
        if (session) {
            session->disconnect_uart();
            session.reset();
        }
        sim.stop();
        XcpModeManager::instance()->reset();
        TriggerRecordTest::TearDown();
    }

    // A number from a "key=value" reply of the simulator.
    int simValue(const QString& line, const QString& key)
    {
        // Takes the first match for the key, and returns -1 when the reply lacks it, so a missing
        // key cannot pass for an expected 0 or 1. Only unsigned digits are recognised.
        const QRegularExpressionMatch m = QRegularExpression(key + "=(\\d+)").match(sim.command(line));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    // Writes straight into the simulator's memory, past the XCP session. The address and the bytes
    // are sent as hex, so a qint32 of 5 goes out as 05000000 on a little-endian host.
    bool poke(const SuperVarNode* var, const QByteArray& bytes)
    {
        return sim.command(QString("poke 0x%1 %2").arg(var->xcpItem.address, 0, 16).arg(QString(bytes.toHex())))
            == "OK";
    }
    // Gives the value's bytes as the host stores them. Callers name the type, because its width
    // decides how many bytes are poked.
    template <typename T>
    static QByteArray bytesOf(T value)
    {
        return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
    }

    TargetSimProcess sim;
    std::unique_ptr<XcpMasterWrapper> session;
    QObject context;
    QList<int> states;
    SuperVarNode* s32 = nullptr;
    SuperVarNode* flt = nullptr;
    // Set once the recorder is initialised, so TearDown undoes it even if an ASSERT ends the test
    // early and leaves it alone otherwise.
    bool recorderInitialised = false;
};

// One long sequence over a single connection: each step relies on the values poked, the triggers
// enabled and the set stored on the target by the steps before it. Reordering or removing a step
// changes what the later ones expect.
TEST_F(TargetTriggerTest, SetSentReadBackComparedAndFiring)
{
    // A signed comparison: -123456 < -1000 only when read as a signed integer.
    add("s", "g_testS32", TriggerOperator::LessThan, -1000);
    ASSERT_TRUE(tm->sendConfigToSlave()) << tm->lastError().toStdString();
    EXPECT_EQ(sim.command("trig state"), "OK configured=1 enabled=0 variables=1 conditions=1 groups=1 holds=1");

    XcpMasterTrig_Config_t sent, back;
    // The triggers have not changed since the send, so building again gives the same record that
    // was sent.
    ASSERT_TRUE(tm->buildSlaveConfig(sent));
    std::memset(&back, 0xA5, sizeof back);
    int handle = 1;
    ASSERT_EQ(xcp_master_trigger_get_config(&handle, &back), 1);
    EXPECT_EQ(std::memcmp(&back, &sent, sizeof sent), 0);

    ASSERT_TRUE(poke(s32, bytesOf<qint32>(5)));
    EXPECT_EQ(simValue("trig state", "holds"), 0);
    // Read as unsigned, these bytes would be 4294843840 and the condition would not hold.
    ASSERT_TRUE(poke(s32, bytesOf<qint32>(-123456)));
    EXPECT_EQ(simValue("trig state", "holds"), 1);

    // A float comparison: -1.5 > -2 only when read as a float.
    tm->setTriggerEnabled("s", false);
    // The bytes of -1.5f are 0xBFC00000; read as a signed integer that is -1077936128, which is
    // below -2, so the condition would fail.
    add("f", "g_testFloat", TriggerOperator::GreaterThan, -2.0);
    ASSERT_TRUE(tm->sendConfigToSlave()) << tm->lastError().toStdString();
    EXPECT_EQ(simValue("trig state", "holds"), 1);
    ASSERT_TRUE(poke(flt, bytesOf<float>(-3.0f)));
    EXPECT_EQ(simValue("trig state", "holds"), 0);
    // Makes the condition true again; the monitor armed below needs it to fire.
    ASSERT_TRUE(poke(flt, bytesOf<float>(-1.5f)));

    // Armed, the target's monitor fires its running recorder.
    xcp_master_recorder_mode_init();
    recorderInitialised = true;
    // The list keeps a pointer to item, so both stay in scope until the end of the test.
    _TXcpVarItem item{};
    item.address = s32->xcpItem.address;
    item.size = 4;
    _TXcpVarList list{};
    list.items[0] = &item;
    list.count = 1;
    // The library matches vendor answers by arrival only: each command waits
    // for the answer to the one before.
    static std::atomic<int> answers{0};
    // The counter is static so that the callback, a lambda without captures passed as a plain
    // function pointer, can reach it. It is reset because a static keeps its value if the test
    // runs again.
    answers = 0;
    xcp_master_recorder_mode_set_callback([](const uint8_t*, uint32_t, void*) { ++answers; }, nullptr);
    ASSERT_EQ(xcp_master_recorder_mode_set_params(1000, 50, 10, 10, &list), 1);
    ASSERT_TRUE(testsupport::waitFor([&] { return answers >= 1; }, 5000));
    ASSERT_EQ(xcp_master_recorder_mode_start(), 1);
    // A non-zero actual period is taken as the sign that the start has been answered.
    ASSERT_TRUE(testsupport::waitFor([] { return xcp_master_recorder_get_actual_period_us() != 0; }, 5000));
    ASSERT_TRUE(tm->enableSlaveTrigger()) << tm->lastError().toStdString();
    EXPECT_TRUE(testsupport::waitFor([&] { return simValue("trig state", "enabled") == 1; }, 5000));
    ASSERT_TRUE(testsupport::waitFor([&] { return simValue("rec state", "monitor_fired") == 1; }, 10000));
    // Lets the upload finish before the next command goes out, so that a late recorder answer is
    // not mixed up with it.
    ASSERT_TRUE(testsupport::waitFor([] { return xcp_master_recorder_mode_is_upload_complete() == 1; }, 10000));
    ASSERT_TRUE(tm->disableSlaveTrigger());
    EXPECT_EQ(simValue("trig state", "enabled"), 0);

    // Conditions on two variables (a message longer than 128 bytes) reach
    // the target whole and read back equal; their group is an OR.
    tm->setTriggerEnabled("s", true);
    ASSERT_TRUE(tm->sendConfigToSlave()) << tm->lastError().toStdString();
    EXPECT_EQ(sim.command("trig state"), "OK configured=1 enabled=0 variables=2 conditions=2 groups=1 holds=1");
    ASSERT_TRUE(tm->buildSlaveConfig(sent));
    std::memset(&back, 0xA5, sizeof back);
    ASSERT_EQ(xcp_master_trigger_get_config(&handle, &back), 1);
    EXPECT_EQ(std::memcmp(&back, &sent, sizeof sent), 0);
    // -3 > -2 is false, so only the signed condition is left to hold the OR.
    ASSERT_TRUE(poke(flt, bytesOf<float>(-3.0f)));
    EXPECT_EQ(simValue("trig state", "holds"), 1) << "g_testS32 < -1000 still holds";
    ASSERT_TRUE(poke(s32, bytesOf<qint32>(5)));
    EXPECT_EQ(simValue("trig state", "holds"), 0);

    // A trigger group whose logic is AND: the target's monitor holds only
    // while both conditions do, not while one of them does.
    tm->setAllConditionsMustHold(true);
    // The changed logic reaches the target only with a new send. Both conditions are false at this
    // point, since the variables hold 5 and -3.
    ASSERT_TRUE(tm->sendConfigToSlave()) << tm->lastError().toStdString();
    ASSERT_TRUE(poke(flt, bytesOf<float>(-1.5f)));
    EXPECT_EQ(simValue("trig state", "holds"), 0) << "g_testFloat > -2 alone";
    ASSERT_TRUE(poke(s32, bytesOf<qint32>(-123456)));
    EXPECT_EQ(simValue("trig state", "holds"), 1);
    ASSERT_TRUE(poke(s32, bytesOf<qint32>(5)));
    ASSERT_TRUE(poke(flt, bytesOf<float>(-3.0f)));
    // Changes the manager only; the target keeps the AND set until the next successful send.
    tm->setAllConditionsMustHold(false);

    // What the target refuses fails, and the target keeps what it had.
    tm->setTriggerEnabled("f", false);
    ASSERT_EQ(sim.command("err C0 21 1"), "OK");
    EXPECT_FALSE(tm->sendConfigToSlave());
    EXPECT_FALSE(tm->lastError().isEmpty());
    // The refused set had one variable, so a count of 2 shows that the earlier set is still in
    // place. The same send succeeds right after, so the refusal applied once.
    EXPECT_EQ(simValue("trig state", "variables"), 2);
    ASSERT_TRUE(tm->sendConfigToSlave()) << tm->lastError().toStdString();
    EXPECT_EQ(simValue("trig state", "variables"), 1);

    // A target that does not answer: the send fails.
    tm->setTriggerEnabled("s", false);
    // With both triggers disabled the record is empty but still valid to build, so the failures
    // below come from the silent target and not from a refused condition.
    ASSERT_EQ(sim.command("power off"), "OK");
    EXPECT_FALSE(tm->sendConfigToSlave());
    EXPECT_FALSE(tm->enableSlaveTrigger());
}

} // namespace
