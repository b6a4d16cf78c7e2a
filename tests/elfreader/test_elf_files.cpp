// Real ELF files, built during the test from a small firmware source (and one
// committed big-endian ARM build of it), read through the dump tool and
// compared with independent readers: nm for every global's address and size,
// gdb for member addresses and sizes.
#include "SydTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>

#include <cstdlib>

namespace {

// One way of building the fixture. The label becomes the suffix of the test name, so it must be
// unique and hold only letters, digits and underscores.
struct Variant {
    const char *label;
    const char *compiler; // null: the committed ARM fixture
    QStringList flags;
};

// googletest finds this by argument-dependent lookup and prints the label in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Variant &v, std::ostream *os) { *os << v.label; }

QString fixtureDir()
{
    return QStringLiteral(ELFREADER_FIXTURE_DIR);
}

// An exitCode of -1 covers a program that did not start, ran out of time or crashed, so a
// comparison with 0 catches all three.
struct ProcessResult {
    int exitCode = -1;
    QString out;
};

// Starts the program directly with an argument list. No shell is involved, so spaces and quotes in
// paths need no escaping.
ProcessResult run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    ProcessResult r;
    // Also false when the program could not be started. After two minutes the result is returned
    // with no output, and the QProcess destructor kills what is still running.
    if (!p.waitForFinished(120000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Standard output comes first and the error output after it, whatever order they were written
    // in. Callers therefore search for text or filter lines and do not rely on position.
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    return r;
}

// Member paths checked against gdb, written as C expressions.
const char *const kPaths[] = {
    "g_motor.id_pi.kp", "g_motor.iq_pi.ki", "g_motor.speed", "g_motor.raw", "g_motor.f",
    "g_motor.pos.y", "g_motor.arr[2].integ", "g_motor.grid[1][2]", "g_motor.head", "g_motor.state",
    "g_motor.status_reg", "g_motor.energy", "g_motor.theta", "g_nodes[3].v", "g_nodes[2].next",
    "g_table[5]", "g_table[127]", "g_matrix[3][4]", "g_matrix[2]", "g_faultLog[1].code", "g_faultLog[1].older",
};

// Each name must appear both in the loaded tree and in the nm output; g_big is the one whose size
// is checked differently.
const char *const kGlobals[] = { "g_motor", "g_nodes", "g_table", "g_matrix", "g_u16", "g_s8",
                                 "s_counter", "g_version", "g_big", "g_active_pi", "g_faultLog", "g_lastFault" };

// Walks a C member expression through the tree, expanding as it goes.
_TVarNode *walk(const _TDwarfInfo &info, const std::string &path)
{
    // Cuts the path at dots and brackets: "g_motor.grid[1][2]" becomes g_motor, grid, 1, 2. An
    // array element is looked up by its index written as text, just like a member name.
    std::vector<std::string> steps;
    std::string cur;
    for (char c : path) {
        if (c == '.' || c == '[' || c == ']') {
            // A closing bracket followed by a dot or another bracket leaves cur empty; without
            // this check "arr[2].integ" would yield an empty step after the 2.
            if (!cur.empty())
                steps.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        steps.push_back(cur);
    // The first step is a global and the rest are children, so the path must not be empty.
    _TVarNode *node = sydtest::findVar(info, steps[0].c_str());
    // A step that is not found ends the loop and the caller gets null. The last argument is 0
    // here; the tests pass 1 where they step from a pointer to a member of its target.
    for (size_t i = 1; node && i < steps.size(); i++)
        node = dw_var_get_or_create_sub_node(node, steps[i].c_str(), 0);
    return node;
}

// Builds or picks the ELF file of one variant and parses it into ctx. nmSymbols and gdb then read
// the same file, so the tree is compared with what other tools say about identical bytes.
class ElfFiles : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        const Variant &v = GetParam();
        // A skip returns from SetUp and the test body does not run, but TearDown still does, with
        // ctx null.
        if (QStandardPaths::findExecutable(QStringLiteral("nm")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("gdb")).isEmpty())
            GTEST_SKIP() << "nm or gdb missing";
        if (v.compiler) {
            if (QStandardPaths::findExecutable(v.compiler).isEmpty())
                GTEST_SKIP() << v.compiler << " not installed";
            elf = work.path() + "/fixture.elf";
            ProcessResult c = run(v.compiler, v.flags + QStringList{ fixtureDir() + "/motor_fixture.c", "-o", elf });
            // Compilers often lack the 32-bit libraries, so a failed -m32 build skips the variant.
            // For the other variants a failed build is a test failure.
            if (c.exitCode != 0 && v.flags.contains("-m32"))
                GTEST_SKIP() << "no 32-bit toolchain: " << c.out.toStdString();
            ASSERT_EQ(c.exitCode, 0) << c.out.toStdString();
        } else {
            elf = fixtureDir() + "/motor_fixture_armbe.elf";
        }
        // Makes the parse call run the symdumper from the binDir folder rather than one named by
        // the caller's environment.
        setenv("KELTA_SYMDUMPER_PATH", QFile::encodeName(testsupport::binDir() + "/symdumper").constData(), 1);
        ctx = elf_parse_create_context();
        uint32_t code = 0;
        // The call returns 1 on success. On failure the library log is printed, as it holds the
        // runner's reason.
        ASSERT_EQ(elf_parse_file_ex(QFile::encodeName(elf).constData(), ctx, &code), 1)
            << work.logText().toStdString();
    }
    void TearDown() override
    {
        uint32_t code = 0;
        // ctx is still null if SetUp skipped or failed before creating it.
        if (ctx)
            elf_parse_free_ex(ctx, &code);
    }

    // nm: name -> (address, size) of every sized data symbol.
    QMap<QString, QPair<quint64, quint64>> nmSymbols()
    {
        QMap<QString, QPair<quint64, quint64>> out;
        ProcessResult r = run("nm", { "-S", "--defined-only", elf });
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
        for (const QString &line : r.out.split('\n', Qt::SkipEmptyParts)) {
            const QStringList f = line.split(' ', Qt::SkipEmptyParts);
            // A sized symbol gives four fields, such as "0000000000004020 0000000000000002 D
            // g_u16", stored as g_u16 -> (0x4020, 2). Symbols without a size give three fields and
            // drop out, and the letter list leaves out code symbols.
            if (f.size() == 4 && QString("bBdDrRgGsSvV").contains(f[2]))
                out.insert(f[3], { f[0].toULongLong(nullptr, 16), f[1].toULongLong(nullptr, 16) });
        }
        return out;
    }

    // gdb: one answer line per command, in order.
    QStringList gdb(const QStringList &commands)
    {
        // -batch makes gdb exit after the last command, and -nx keeps the user's init files from
        // changing the output.
        QStringList args{ "-batch", "-nx" };
        for (const QString &c : commands)
            args << "-ex" << c;
        args << elf;
        ProcessResult r = run("gdb", args);
        QStringList answers;
        // Answers look like "$3 = 0x4040", of which "0x4040" is kept. A command that fails prints
        // no such line, so the list comes out shorter than the commands.
        for (const QString &line : r.out.split('\n', Qt::SkipEmptyParts))
            if (line.startsWith('$'))
                answers << line.section(" = ", 1);
        return answers;
    }

    // Constructed before SetUp runs, so both the built ELF file and the library log land in this
    // folder.
    sydtest::ScopedWorkDir work;
    QString elf;
    _TElfParseContext *ctx = nullptr;
};

TEST_P(ElfFiles, GlobalsMatchTheSymbolTable)
{
    const _TDwarfInfo &info = ctx->dwarfInfo;
    const auto nm = nmSymbols();
    for (const char *name : kGlobals) {
        SCOPED_TRACE(name);
        _TVarNode *v = sydtest::findVar(info, name);
        ASSERT_NE(v, nullptr);
        ASSERT_TRUE(nm.contains(name));
        EXPECT_EQ(v->addr, nm[name].first);
        // Wrapped to 16 bits, 70000 would read as 4464, a believable but false size; 0 is expected
        // instead.
        if (std::string(name) == "g_big")
            EXPECT_EQ(v->size, 0u) << "70000 bytes do not fit the size field and must not wrap";
        else
            EXPECT_EQ(v->size, nm[name].second);
    }
    // Every global in the dump is one the symbol table knows, at the same place.
    for (_TVarNode *v = info.pVarList; v; v = v->next) {
        SCOPED_TRACE(v->name);
        ASSERT_TRUE(nm.contains(v->name));
        EXPECT_EQ(v->addr, nm[v->name].first);
    }
    EXPECT_TRUE(work.logText().isEmpty() || !work.logText().contains("[ERROR]"));
}

TEST_P(ElfFiles, MembersElementsAndPointerTargetsMatchGdb)
{
    const _TDwarfInfo &info = ctx->dwarfInfo;
    // Two commands per path, address then size. The 21 paths take answers 0 to 41, and the two
    // pointer questions added last are answers 42 and 43.
    QStringList commands;
    for (const char *p : kPaths)
        commands << QStringLiteral("print/x (unsigned long)&(%1)").arg(p) << QStringLiteral("print sizeof(%1)").arg(p);
    // With a made-up base address gdb only adds the member offset, so no running program or memory
    // is needed.
    commands << "print/x (unsigned long)&((struct node *)0x1000)->v"
             << "print/x (unsigned long)&((pi_t *)0x2000)->integ";
    const QStringList answers = gdb(commands);
    // Must stop the test here: one missing answer would shift all later ones and the indexing
    // below could run past the end.
    ASSERT_EQ(answers.size(), commands.size()) << answers.join('\n').toStdString();
    int i = 0;
    for (const char *p : kPaths) {
        SCOPED_TRACE(p);
        _TVarNode *node = walk(info, p);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->addr, answers[i].toULongLong(nullptr, 16));
        EXPECT_EQ(node->size, answers[i + 1].toULongLong());
        i += 2;
    }
    // Behind pointers: known once the pointer's value is.
    _TVarNode *head = walk(info, "g_motor.head");
    _TVarNode *v = dw_var_get_or_create_sub_node(head, "v", 1);
    ASSERT_NE(v, nullptr);
    // Nothing has set head->val since the parse, so no address can be worked out and -3 comes
    // back. With val at 0x1000 the same call returns 0 and stores 0x1000 plus the offset of v in
    // v->addr.
    EXPECT_EQ(dw_var_get_sub_var_address(head, v), -3);
    head->val = 0x1000;
    EXPECT_EQ(dw_var_get_sub_var_address(head, v), 0);
    EXPECT_EQ(v->addr, answers[i].toULongLong(nullptr, 16));
    _TVarNode *active = sydtest::findVar(info, "g_active_pi");
    _TVarNode *integ = dw_var_get_or_create_sub_node(active, "integ", 1);
    ASSERT_NE(integ, nullptr);
    // The same base as in the second gdb question, so both sides add the offset of integ to
    // 0x2000.
    active->val = 0x2000;
    EXPECT_EQ(dw_var_get_sub_var_address(active, integ), 0);
    EXPECT_EQ(integ->addr, answers[i + 1].toULongLong(nullptr, 16));
}

TEST_P(ElfFiles, TypesReadTheWayTheHostShowsThem)
{
    const _TDwarfInfo &info = ctx->dwarfInfo;
    _TVarNode *motor = sydtest::findVar(info, "g_motor");
    ASSERT_NE(motor, nullptr);
    EXPECT_EQ(dw_type_get_tag(motor->type), DW_TAG_VALUE_STRUCT);
    EXPECT_STREQ(dw_var_get_type_name(motor), "motor_t");
    EXPECT_STREQ(dw_var_get_type_name(walk(info, "g_motor.speed")), "u16_t");
    EXPECT_STREQ(dw_var_get_type_name(walk(info, "g_motor.iq_pi")), "pi_t");
    _TVarNode *u16 = sydtest::findVar(info, "g_u16");
    EXPECT_EQ(dw_type_get_tag(u16->type), 22u); // a typedef of a scalar stays a typedef
    // ... whose chain ends in a C base type.
    const _TTypeNode *t = u16->type;
    // The hop limit turns a chain that loops into a failed tag check instead of a hang.
    int hops = 0;
    while (t->ref && hops++ < 16)
        t = t->ref;
    EXPECT_EQ(t->tag, 36u);
    // Only the word is checked because compilers spell the type differently, for example "short
    // unsigned int" and "unsigned short".
    EXPECT_NE(std::string(t->name).find("short"), std::string::npos) << t->name;

    // Arrays: element counts, nested arrays for two dimensions, arrays of structures.
    _TVarNode *matrix = sydtest::findVar(info, "g_matrix");
    EXPECT_EQ(matrix->type->tag, DW_TAG_VALUE_ARRAY);
    EXPECT_EQ(matrix->type->bound, 4u);
    EXPECT_EQ(matrix->type->child->tag, DW_TAG_VALUE_ARRAY);
    EXPECT_EQ(matrix->type->child->bound, 5u);
    _TVarNode *arr = walk(info, "g_motor.arr");
    // Children are created on demand, so the array must be expanded before they are counted.
    dw_var_expand_var_node(arr);
    EXPECT_EQ(sydtest::children(arr).size(), 3u);
    _TVarNode *arr1 = walk(info, "g_motor.arr[1]");
    dw_var_expand_var_node(arr1);
    EXPECT_EQ(sydtest::children(arr1).size(), 3u);
    _TVarNode *table = sydtest::findVar(info, "g_table");
    dw_var_expand_var_node(table);
    EXPECT_EQ(sydtest::children(table).size(), 200u);
    // Bit-fields: present, in their storage unit.
    _TVarNode *fault = walk(info, "g_motor.fault");
    _TVarNode *mode = walk(info, "g_motor.mode");
    ASSERT_TRUE(fault && mode);
    // Both fields report the address of the unit they share, and the size is the unit's 4 bytes,
    // not the width in bits.
    EXPECT_EQ(fault->addr, mode->addr);
    EXPECT_EQ(fault->size, 4u);
    // Enumerations and pointers.
    const _TTypeNode *state = walk(info, "g_motor.state")->type;
    EXPECT_EQ(state->tag, 22u); // a typedef of an enumeration
    EXPECT_EQ(state->ref->tag, 22u);
    EXPECT_EQ(state->ref->ref->tag, 4u);
    EXPECT_NE(walk(info, "g_motor.head")->type->ptr, 0u);
    // A member whose pointer typedef leads back to its own structure.
    _TVarNode *older = walk(info, "g_faultLog[0].older");
    ASSERT_NE(older, nullptr);
    EXPECT_NE(older->type->ptr, 0u);
    // The member is found although the pointer has no value yet; only its address depends on that
    // value.
    EXPECT_NE(dw_var_get_or_create_sub_node(older, "code", 1), nullptr);
    EXPECT_NE(dw_var_get_or_create_sub_node(sydtest::findVar(info, "g_lastFault"), "older", 1), nullptr);
    // 70000 bytes: too large for the tree's sizes, so not listed element by element.
    _TVarNode *big = sydtest::findVar(info, "g_big");
    // Returns 1 although no child is made: declining to list the elements does not count as an
    // error.
    EXPECT_EQ(dw_var_expand_var_node(big), 1);
    EXPECT_EQ(big->child, nullptr);
    EXPECT_TRUE(work.logText().contains("size of variable 'g_big' does not fit 16 bits")) << work.logText().toStdString();
}

// Spans DWARF 2 to 5, 32-bit and 64-bit, position-independent code, separate type units and both
// byte orders. A new entry needs only a label, a compiler and flags; a compiler that is not
// installed skips its entries.
INSTANTIATE_TEST_SUITE_P(
    Builds, ElfFiles,
    ::testing::Values(Variant{ "gcc_dwarf5_x86_64", "gcc", { "-g", "-O0", "-gdwarf-5" } },
                      Variant{ "gcc_dwarf4_pie", "gcc", { "-g", "-O0", "-gdwarf-4", "-fPIE", "-pie" } },
                      Variant{ "gcc_dwarf4_type_units", "gcc", { "-g", "-O0", "-gdwarf-4", "-fdebug-types-section" } },
                      Variant{ "gcc_dwarf2_no_pie", "gcc", { "-g", "-O0", "-gdwarf-2", "-no-pie" } },
                      Variant{ "gcc_m32_dwarf3", "gcc", { "-m32", "-g", "-O0", "-gdwarf-3", "-no-pie" } },
                      Variant{ "clang_dwarf5", "clang", { "-g", "-O0", "-gdwarf-5", "-no-pie" } },
                      Variant{ "clang_dwarf4_m32", "clang", { "-m32", "-g", "-O0", "-gdwarf-4", "-no-pie" } },
                      Variant{ "arm_big_endian_committed", nullptr, {} }),
    [](const ::testing::TestParamInfo<Variant> &info) { return std::string(info.param.label); });

// Runs the tool directly, without the library, to pin its exit codes: 1 for wrong usage, 2 for a
// file that is not ELF, 3 for missing debug information.
TEST(SymdumperTool, RefusesWhatIsNotUsableWithAClearMessage)
{
    QTemporaryDir dir;
    const QString tool = testsupport::binDir() + "/symdumper";
    const QString out = dir.filePath("out.syd");
    sydtest::writeFile(dir.filePath("text.elf"), "hello");
    ProcessResult notElf = run(tool, { dir.filePath("text.elf"), "-o", out });
    EXPECT_EQ(notElf.exitCode, 2);
    EXPECT_TRUE(notElf.out.contains("is not an ELF file")) << notElf.out.toStdString();

    // Compiled without -g.
    const QString plain = dir.filePath("plain.elf");
    ASSERT_EQ(run("gcc", { "-O0", fixtureDir() + "/motor_fixture.c", "-o", plain }).exitCode, 0);
    ProcessResult noDebug = run(tool, { plain, "-o", out });
    EXPECT_EQ(noDebug.exitCode, 3);
    EXPECT_TRUE(noDebug.out.contains("has no DWARF debug information")) << noDebug.out.toStdString();

    // Damaged: a real debug build with its debug information overwritten.
    const QString damaged = dir.filePath("damaged.elf");
    ASSERT_EQ(run("gcc", { "-g", "-O0", fixtureDir() + "/motor_fixture.c", "-o", damaged }).exitCode, 0);
    ProcessResult sections = run("readelf", { "-W", "-S", damaged });
    qint64 offset = -1, size = 0;
    for (const QString &line : sections.out.split('\n')) {
        // The spaces around the name keep out sections whose names merely contain it, such as a
        // relocation section.
        if (!line.contains(" .debug_info "))
            continue;
        // Cutting at the name drops the "[ 9]" index, which splits into one or two fields
        // depending on its digits. What remains is name, type, address, offset, size, so the
        // offset is field 3 and the size field 4, both in hex.
        const QStringList f = line.mid(line.indexOf(".debug_info")).split(' ', Qt::SkipEmptyParts);
        offset = f[3].toLongLong(nullptr, 16);
        size = f[4].toLongLong(nullptr, 16);
    }
    // offset stays -1 if the section was not found, which must end the test before anything is
    // written.
    ASSERT_GT(offset, 0);
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(offset);
    // Overwrites exactly the section's contents. The ELF header and section table stay intact, so
    // the tool gets as far as the debug data before it fails.
    f.write(QByteArray(static_cast<int>(size), '\xff'));
    f.close();
    ProcessResult bad = run(tool, { damaged, "-o", out });
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_TRUE(bad.out.contains("damaged debug information") || bad.out.contains("cannot read the debug information"))
        << bad.out.toStdString();

    ProcessResult usage = run(tool, {});
    EXPECT_EQ(usage.exitCode, 1);
    EXPECT_TRUE(usage.out.contains("usage: symdumper"));
}

} // namespace
