// The dump tool runner and the parse calls, with real processes: small shell
// scripts stand in for the tool where a misbehaving one is needed.
#include "SydTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Escaped for two readers after the C++ compiler. Inside the script's double quotes the shell
// turns each \" into a quote, then printf turns each \n into a line break. The text is printf's
// format string, so it must not contain a percent sign.
const char kValidDump[] = "#SYD 1\\nTYPE id=1 tag=36 size=4 bound=0 ptr=0 const=0 suboff=0x0 off=0x0 refaddr=0x0 "
                          "name=\\\"int\\\" ref=0 child=0 sibling=0\\nVAR id=1 level=0 addr=0x2000 size=4 sub=0 "
                          "val=0x0 val2=0x0 name=\\\"g_x\\\" type=1 child=0 sibling=0\\nEND types=1 vars=1\\n";

// Gives each test its own folder for scripts, dumps and log, and resets the process-wide settings
// that steer the runner, since they would outlast a test.
class Runner : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A value inherited from the caller's environment would choose a different tool.
        unsetenv("KELTA_SYMDUMPER_PATH");
        // Dumps of failed runs stay behind by design: keep them in the test's folder.
        setenv("TMPDIR", QFile::encodeName(work.path()).constData(), 1);
    }
    void TearDown() override
    {
        unsetenv("KELTA_SYMDUMPER_PATH");
        unsetenv("TMPDIR");
        // Otherwise the short limit set by the hanging-tool test would carry over into later
        // tests.
        runner_set_time_limit_ms(0);
    }

    // Writes an executable script and points the runner at it.
    QString fakeTool(const QString &body, const QString &name = QStringLiteral("symdumper"))
    {
        const QString path = work.path() + "/" + name;
        const std::string text = "#!/bin/sh\n" + body.toStdString() + "\n";
        EXPECT_TRUE(sydtest::writeFile(path, text));
        // writeFile does not make the file executable, and without that the script could not be
        // started.
        chmod(QFile::encodeName(path).constData(), 0755);
        setenv("KELTA_SYMDUMPER_PATH", QFile::encodeName(path).constData(), 1);
        return path;
    }

    // The content hardly matters to the fake tools, which do not read it; the real tool refuses it
    // as not ELF, which the fallback checks rely on.
    QString elfFile(const QString &name = QStringLiteral("fw.elf"))
    {
        const QString path = work.path() + "/" + name;
        sydtest::writeFile(path, "not really an ELF file");
        return path;
    }

    sydtest::ScopedWorkDir work;
};

TEST_F(Runner, ArgumentsReachTheToolUnchangedAndASuccessLogsTwoLines)
{
    // Writes each argument on a line of its own to args.txt beside the script, then the dump to
    // $3. The runner calls the tool as: ELF path, -o, dump path.
    fakeTool(QStringLiteral("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n"
                            "printf \"%1\" > \"$3\"")
                 .arg(kValidDump));
    // If this name ever passed through a shell, $(touch x) would create a file x in the working
    // folder; its absence is checked below.
    const QString elf = elfFile(QStringLiteral("we\"ird 'name' $(touch x) ;.elf"));
    const QByteArray elfBytes = QFile::encodeName(elf);

    _TElfParseContext *ctx = elf_parse_create_context();
    uint32_t code = 99;
    ASSERT_EQ(elf_parse_file_ex(elfBytes.constData(), ctx, &code), 1);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(ctx->dwarfInfo.varCount, 1u);
    EXPECT_STREQ(ctx->dwarfInfo.pVarList->name, "g_x");

    QFile args(work.path() + "/args.txt");
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], elf);
    EXPECT_EQ(lines[1], "-o");
    const QString out = lines[2];
    // The process id and a running number make up the dump's name, so parallel processes and
    // repeated parses do not share a file.
    EXPECT_TRUE(QFileInfo(out).fileName().startsWith(QStringLiteral("kelta_syd_%1_%2.syd").arg(getpid()).arg(runner_last_sequence())))
        << out.toStdString();
    EXPECT_FALSE(QFile::exists(out)) << "the dump is deleted after a successful load";
    EXPECT_FALSE(QFile::exists(work.path() + "/x")) << "nothing in the path was run by a shell";

    const QStringList log = work.logText().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(log.size(), 2) << work.logText().toStdString();
    EXPECT_EQ(log[0], QStringLiteral("runner: '%1' type=1 var=1").arg(elf));
    EXPECT_EQ(log[1], QStringLiteral("elf_parse_file_ex %1 : type=1, var=1").arg(elf));

    // A second parse into the same context numbers its file one higher and replaces the tree.
    const uint32_t before = runner_last_sequence();
    // The context is reused without freeing it first, so the parse call itself has to deal with
    // the old tree.
    ASSERT_EQ(elf_parse_file_ex(elfBytes.constData(), ctx, &code), 1);
    EXPECT_EQ(runner_last_sequence(), before + 1);
    EXPECT_EQ(elf_parse_free_ex(ctx, &code), 1);
}

TEST_F(Runner, FailingToolIsQuotedWithTheLastBytesOfItsErrorOutput)
{
    // 2000 numbered lines of 11 bytes: 22000 bytes on the error output, then exit 3.
    fakeTool(QStringLiteral("i=0; while [ $i -lt 2000 ]; do printf 'line %05d\\n' $i >&2; i=$((i+1)); done; exit 3"));
    // Rebuilds what the script prints, so the expected tail can be cut from it.
    std::string all;
    char buf[16];
    for (int i = 0; i < 2000; i++) {
        snprintf(buf, sizeof(buf), "line %05d\n", i);
        all += buf;
    }
    _TElfParseContext *ctx = elf_parse_create_context();
    uint32_t code = 0;
    EXPECT_EQ(elf_parse_file_ex(QFile::encodeName(elfFile()).constData(), ctx, &code), 0);
    EXPECT_EQ(code, ELF_PARSE_ERR_RUNNER);
    EXPECT_EQ(ctx->dwarfInfo.pVarList, nullptr);
    const std::string expected = "[ERROR] runner: symdumper exit=3 stderr='" + all.substr(all.size() - 1023) + "'\n";
    const std::string log = work.logText().toStdString();
    EXPECT_EQ(log.substr(0, expected.size()), expected);
    EXPECT_NE(log.find("[ERROR] elf_parse_file_ex: runner failed, pFileName = "), std::string::npos);
    // A context whose parse failed must still be released, and that succeeds.
    EXPECT_EQ(elf_parse_free_ex(ctx, &code), 1);
}

// The script writes 5,000,000 bytes of error output before the dump. If nobody read the pipe, the
// tool would block there and never reach the dump.
TEST_F(Runner, ToolFloodingItsErrorOutputStillSucceeds)
{
    // Far more than a pipe holds: the runner must drain while the tool runs.
    fakeTool(QStringLiteral("head -c 5000000 /dev/zero | tr '\\0' 'e' >&2\nprintf \"%1\" > \"$3\"").arg(kValidDump));
    _TElfParseContext *ctx = elf_parse_create_context();
    uint32_t code = 0;
    EXPECT_EQ(elf_parse_file_ex(QFile::encodeName(elfFile()).constData(), ctx, &code), 1);
    EXPECT_EQ(ctx->dwarfInfo.varCount, 1u);
    EXPECT_EQ(elf_parse_free_ex(ctx, &code), 1);
}

TEST_F(Runner, HangingToolIsKilledWithEverythingItStarted)
{
    // The sleep is a child of the script, not of the runner. Killing the script alone would leave
    // it running, so its process id is saved for the check below.
    fakeTool(QStringLiteral("sleep 600 &\necho $! > \"$(dirname \"$0\")/child.pid\"\necho started >&2\nwait"));
    runner_set_time_limit_ms(1500);
    _TElfParseContext *ctx = elf_parse_create_context();
    uint32_t code = 0;
    EXPECT_EQ(elf_parse_file_ex(QFile::encodeName(elfFile()).constData(), ctx, &code), 0);
    EXPECT_EQ(code, ELF_PARSE_ERR_RUNNER);
    // A time-out is reported as exit=4, and what the tool wrote before it was killed is still
    // quoted.
    EXPECT_TRUE(work.logText().startsWith("[ERROR] runner: symdumper exit=4 stderr='started\n'")) << work.logText().toStdString();
    QFile pidFile(work.path() + "/child.pid");
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t child = pidFile.readAll().trimmed().toInt();
    // Unreadable text converts to 0, and kill with process id 0 would probe the test's own process
    // group.
    ASSERT_GT(child, 0);
    // Signal 0 sends nothing and only asks whether the process exists. Polling allows for the
    // delay until it is reaped, and 20 seconds is far below the 600 of the sleep, so it cannot
    // have ended by itself.
    EXPECT_TRUE(testsupport::waitFor([child] { return kill(child, 0) != 0; }, 20000));
    EXPECT_EQ(elf_parse_free_ex(ctx, &code), 1);
}

TEST_F(Runner, ToolThatWritesNothingOrCannotStart)
{
    // Exit code 0 is not enough: with no dump written, the load step fails and the parse reports a
    // runner error.
    fakeTool(QStringLiteral("exit 0"));
    _TElfParseContext *ctx = elf_parse_create_context();
    uint32_t code = 0;
    EXPECT_EQ(elf_parse_file_ex(QFile::encodeName(elfFile()).constData(), ctx, &code), 0);
    EXPECT_EQ(code, ELF_PARSE_ERR_RUNNER);
    QRegularExpression loadFailed(QStringLiteral("^\\[ERROR\\] runner: SYD load failed for '.*kelta_syd_%1_\\d+\\.syd'\n").arg(getpid()));
    EXPECT_TRUE(loadFailed.match(work.logText()).hasMatch()) << work.logText().toStdString();

    const QString tool = fakeTool(QStringLiteral("exit 0"), QStringLiteral("not-executable"));
    // Must follow fakeTool, which has just made the file executable.
    chmod(QFile::encodeName(tool).constData(), 0644);
    EXPECT_EQ(elf_parse_file_ex(QFile::encodeName(elfFile()).constData(), ctx, &code), 0);
    // startsWith also shows that a parse begins the log anew, because the earlier failure on this
    // context is no longer at its top.
    EXPECT_TRUE(work.logText().startsWith(QStringLiteral("[ERROR] runner: CreateProcess failed for '%1'").arg(tool)))
        << work.logText().toStdString();

    // Null arguments.
    EXPECT_EQ(elf_parse_file_ex(nullptr, ctx, &code), 0);
    EXPECT_EQ(code, ELF_PARSE_ERR_NULL_ARG);
    // With no place to store a code, the call just returns 0.
    EXPECT_EQ(elf_parse_file_ex("x", ctx, nullptr), 0);
    EXPECT_EQ(runner_parse_and_load(nullptr, ctx, &code), 0);
    EXPECT_EQ(code, ELF_PARSE_ERR_RUNNER);
    EXPECT_EQ(elf_parse_free_ex(ctx, &code), 1);
}

TEST_F(Runner, ToolIsFoundInTheNamedFolderOrBesideTheProgram)
{
    // A folder holding the tool.
    fakeTool(QStringLiteral("printf \"%1\" > \"$3\"").arg(kValidDump));
    // Here the variable names a folder, so the tool in it must be called symdumper, which is
    // fakeTool's default name.
    setenv("KELTA_SYMDUMPER_PATH", QFile::encodeName(work.path()).constData(), 1);
    _TElfParseContext *ctx = elf_parse_create_context();
    uint32_t code = 0;
    EXPECT_EQ(elf_parse_file_ex(QFile::encodeName(elfFile()).constData(), ctx, &code), 1);

    // A path naming nothing: the real tool beside the program runs, and says why the file is refused.
    setenv("KELTA_SYMDUMPER_PATH", "/nonexistent/symdumper", 1);
    // Falling back to the real tool shows in the result: the fake one would have succeeded, while
    // this one exits with 2.
    EXPECT_EQ(elf_parse_file_ex(QFile::encodeName(elfFile()).constData(), ctx, &code), 0);
    EXPECT_TRUE(work.logText().contains("runner: symdumper exit=2 stderr='symdumper: '")) << work.logText().toStdString();
    EXPECT_TRUE(work.logText().contains("is not an ELF file")) << work.logText().toStdString();

    // A value too long to be a path falls back the same way.
    setenv("KELTA_SYMDUMPER_PATH", std::string(1100, 'x').c_str(), 1);
    EXPECT_EQ(elf_parse_file_ex(QFile::encodeName(elfFile()).constData(), ctx, &code), 0);
    EXPECT_TRUE(work.logText().contains("is not an ELF file")) << work.logText().toStdString();
    EXPECT_EQ(elf_parse_free_ex(ctx, &code), 1);
}

TEST_F(Runner, RegistriesHoldEightParses)
{
    fakeTool(QStringLiteral("printf \"%1\" > \"$3\"").arg(kValidDump));
    const QByteArray elf = QFile::encodeName(elfFile());

    // Older interface: eight results, then code 2; a record it does not hold is left alone.
    _TDwarfInfo *infos[8] = {};
    uint32_t code = 0;
    for (auto &info : infos) {
        ASSERT_EQ(elf_parse_file(elf.constData(), &info, &code), 1);
        EXPECT_EQ(info->varCount, 1u);
    }
    _TDwarfInfo *ninth = nullptr;
    EXPECT_EQ(elf_parse_file(elf.constData(), &ninth, &code), 0);
    EXPECT_EQ(code, ELF_PARSE_ERR_REGISTRY);
    _TDwarfInfo notOurs{};
    // Refused with the memory code while the registry still holds eight results. Once all are
    // released, the same call fails with the registry code instead.
    EXPECT_EQ(elf_parse_free(&notOurs, &code), 0);
    EXPECT_EQ(code, ELF_PARSE_ERR_MEMORY);
    for (auto &info : infos)
        EXPECT_EQ(elf_parse_free(info, &code), 1);
    EXPECT_EQ(elf_parse_free(infos[0], &code), 0);
    EXPECT_EQ(code, ELF_PARSE_ERR_REGISTRY);

    // Contexts: the ninth parse fails while eight trees are held.
    _TElfParseContext *ctx[9];
    for (int i = 0; i < 8; i++) {
        ctx[i] = elf_parse_create_context();
        ASSERT_EQ(elf_parse_file_ex(elf.constData(), ctx[i], &code), 1);
    }
    ctx[8] = elf_parse_create_context();
    // The context interface reports the full registry as a runner error, unlike the older
    // interface above, and leaves the tree empty.
    EXPECT_EQ(elf_parse_file_ex(elf.constData(), ctx[8], &code), 0);
    EXPECT_EQ(code, ELF_PARSE_ERR_RUNNER);
    EXPECT_EQ(ctx[8]->dwarfInfo.pVarList, nullptr);
    // Frees all nine, including the one whose parse failed and which holds no tree.
    for (auto *c : ctx)
        EXPECT_EQ(elf_parse_free_ex(c, &code), 1);
}

} // namespace
