// The adaptation shell: deploy modes, forwarding, and how it loads the
// algorithm library (beside itself by absolute path, checked, never a
// planted copy from the working folder or the search path).
#include <gtest/gtest.h>

#include "KeAdaptLibrary.h"
#include "TestSupport.h"
#include "keadapt/keadapt_text.h"
#include "keadaptshell/keadaptshell.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

namespace {

// Checks the shell library, which offers the same functions as the algorithm library and passes
// calls on to the copy lying beside it. Most tests call it in this process through KeAdaptLibrary;
// ShellFolder sets up private copies where the neighbouring algorithm must be absent, a stub or
// the real one. Search path and working folder are tested in a child process, run by probe(),
// which reports the libraries it loaded, while a planted stub betrays itself through a marker
// file. The last test covers the text helpers for reading configurations and writing errors.
QString stubPath(const char* name) { return QStringLiteral(KEADAPT_STUB_DIR "/lib%1.so").arg(name); }

// A folder holding a copy of the shell and, when given, a library copied
// in as its algorithm.
class ShellFolder {
public:
    // Real copies matter here: the loader recognises a library it already holds by the file
    // itself, so a link to the original could be answered with the instance that is already
    // loaded. Without an algorithm the folder holds the shell alone, which is the case of a
    // library not found.
    explicit ShellFolder(const QString& algorithm = QString())
    {
        QFile::copy(testsupport::binDir() + "/libkeadaptshell.so", shellPath());
        if (!algorithm.isEmpty()) QFile::copy(algorithm, algoPath());
    }
    QString shellPath() const { return m_dir.filePath("libkeadaptshell.so"); }
    QString algoPath() const { return m_dir.filePath("libkeadaptalgo.so"); }
    QString path() const { return m_dir.path(); }

private:
    // Removes the folder when it is destroyed, so a ShellFolder has to be declared before the
    // KeAdaptLibrary that loads from it.
    QTemporaryDir m_dir;
};

// Of three points, index 1 supplies the currents and index 2 the time stamp, so a result stamped
// 42 shows that the last point was used for it.
std::vector<TKeAdaptInputPoint> middleCurrents(double a, double b, double c)
{
    std::vector<TKeAdaptInputPoint> points(3, TKeAdaptInputPoint{});
    points[1].values[KEADAPT_VALUE_CURRENT_A] = a;
    points[1].values[KEADAPT_VALUE_CURRENT_B] = b;
    points[1].values[KEADAPT_VALUE_CURRENT_C] = c;
    points[2].values[KEADAPT_VALUE_TIME_MS] = 42.0;
    return points;
}

TEST(KeAdaptShell, LocalModeForwardsToTheAlgorithmBesideIt)
{
    KeAdaptLibrary shell(testsupport::binDir() + "/libkeadaptshell.so");
    ASSERT_TRUE(shell.complete()) << qPrintable(shell.error());
    // Checked against the header's constant and then against the literal text, so a change to the
    // constant does not pass unnoticed.
    EXPECT_STREQ(shell.getLibInfo(), KEADAPT_SHELL_LIB_INFO);
    EXPECT_STREQ(shell.getLibInfo(), "{\"name\":\"KeAdapt-Shell\",\"version\":\"1.0.0-shell\",\"apiVersion\":1,"
                                     "\"author\":\"Rudna-Shell\"}");
    EXPECT_EQ(shell.getApiVersion(), 1);
    // None of these selects cloud mode. The comparison is case-sensitive, unknown modes mean
    // local, and a line break between the colon and the value keeps the value from being
    // recognised, whereas a blank there is skipped.
    const char* configs[] = {nullptr, "", "{\"deployMode\":\"local\"}", "{\"deployMode\":\"Cloud\"}",
                             "{\"deployMode\":\n\"cloud\"}", "{\"deployMode\":\"elsewhere\"}"};
    for (const char* config : configs) {
        KeAdaptHandle h = shell.create(config);
        ASSERT_NE(h, nullptr);
        const TKeAdaptOutputFieldMeta* fields = nullptr;
        int32_t count = 0;
        ASSERT_EQ(shell.getOutputSchema(h, &fields, &count), KEADAPT_OK) << (config ? config : "null");
        EXPECT_EQ(count, 5);
        EXPECT_STREQ(fields[0].key, "kp_i");
        shell.freeSchema(fields);

        const std::vector<TKeAdaptInputPoint> points = middleCurrents(3, 4, 0);
        double values[5] = {};
        const TKeAdaptInputBatch in = {points.data(), 3, 0.0};
        TKeAdaptOutputPoint out = {0, 5, values};
        ASSERT_EQ(shell.processBatch(h, &in, &out), KEADAPT_OK);
        // The currents (3, 4, 0) give 0.5, hence 5 mH * 0.85 = 4.25 in the last of the five
        // values. The number comes from the algorithm, so the batch and the output both went
        // through the shell unchanged.
        EXPECT_NEAR(values[4], 4.25, 1e-12);
        EXPECT_EQ(out.timestampMs, 42.0);
        EXPECT_EQ(shell.updateConfig(h, "{\"bandwidthHz\":100}"), KEADAPT_OK);
        EXPECT_EQ(shell.reset(h), KEADAPT_OK);
        shell.destroy(h);
    }
    // The algorithm stays loaded once it was accepted.
    EXPECT_TRUE(isLoaded(testsupport::binDir() + "/libkeadaptalgo.so"));
}

TEST(KeAdaptShell, TheAlgorithmsOwnErrorComesFirst)
{
    KeAdaptLibrary shell(testsupport::binDir() + "/libkeadaptshell.so");
    // bandwidthHz means something only to the algorithm. Its complaint coming back shows that the
    // shell hands the configuration text down and prefers the algorithm's error to its own.
    KeAdaptHandle h = shell.create("{\"deployMode\":\"local\",\"bandwidthHz\":0}");
    EXPECT_EQ(shell.lastError(h), "[code=2] Ld and bandwidthHz must be positive");
    EXPECT_EQ(shell.updateConfig(h, nullptr), KEADAPT_ERR_INVALID_ARG);
    EXPECT_EQ(shell.processBatch(h, nullptr, nullptr), KEADAPT_ERR_INVALID_ARG);

    char text[4];
    int32_t written = -1;
    // One byte has room for just the terminator: the call succeeds with an empty text and counts
    // that one byte. A size of 0 cannot hold even that and is refused below.
    EXPECT_EQ(shell.getLastError(h, text, 1, &written), KEADAPT_OK);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(written, 1);
    EXPECT_EQ(shell.getLastError(h, nullptr, 4, &written), KEADAPT_ERR_INVALID_ARG);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(shell.getLastError(h, text, 0, &written), KEADAPT_ERR_INVALID_ARG);
    EXPECT_EQ(shell.getLastError(nullptr, text, 4, &written), KEADAPT_OK);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(written, 0);
    shell.destroy(h);
}

TEST(KeAdaptShell, CloudModeRefusesEverything)
{
    KeAdaptLibrary shell(testsupport::binDir() + "/libkeadaptshell.so");
    // The mode alone decides. The blank after the colon must not hide it, and the instance is
    // still created, with the reason left in lastError.
    KeAdaptHandle h = shell.create("{\"deployMode\": \"cloud\", \"cloudEndpoint\": \"http://127.0.0.1:9\"}");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(shell.lastError(h), "[code=10] cloud mode not implemented in this build");
    // Made-up start values that are never followed or used; a count of -3 cannot come from a
    // schema, so any write to it would show.
    const TKeAdaptOutputFieldMeta* fields = reinterpret_cast<const TKeAdaptOutputFieldMeta*>(0x8);
    int32_t count = -3;
    EXPECT_EQ(shell.getOutputSchema(h, &fields, &count), KEADAPT_ERR_CLOUD);
    EXPECT_EQ(count, -3) << "outputs untouched";
    double values[5];
    const std::vector<TKeAdaptInputPoint> points = middleCurrents(1, 1, 1);
    const TKeAdaptInputBatch in = {points.data(), 3, 0.0};
    TKeAdaptOutputPoint out = {0, 5, values};
    EXPECT_EQ(shell.processBatch(h, &in, &out), KEADAPT_ERR_CLOUD);
    // The failed call has replaced the text from creation, which ended in "in this build".
    EXPECT_EQ(shell.lastError(h), "[code=10] cloud mode not implemented");
    EXPECT_EQ(shell.reset(h), KEADAPT_ERR_CLOUD);
    EXPECT_EQ(shell.updateConfig(h, "{}"), KEADAPT_ERR_CLOUD);
    shell.destroy(h);
    // A null handle has no mode to look at, so it is an invalid argument and not a cloud error.
    EXPECT_EQ(shell.reset(nullptr), KEADAPT_ERR_INVALID_ARG);
    EXPECT_EQ(shell.getOutputSchema(nullptr, &fields, &count), KEADAPT_ERR_INVALID_ARG);
}

// Each way the algorithm library can be unusable: the instance is still
// handed out, says why, and answers 1 from then on; a refused library is
// unloaded again.
TEST(KeAdaptShell, UnusableAlgorithmLibraries)
{
    const struct {
        QString algorithm;
        // Compared as a prefix, because the first text goes on with the system loader's own
        // message after the bracket.
        QString createError;
        // A library that fails the export or version check is closed again. The one whose create
        // function returns NULL had already passed both checks, so it stays loaded.
        bool staysLoaded;
    } cases[] = {
        {QString(), "[code=1] failed to load libkeadaptalgo.so (", false},
        {stubPath("stub_algo_missing_export"), "[code=6] libkeadaptalgo.so missing required exports", false},
        {stubPath("stub_algo_version2"), "[code=6] keadaptalgo API version mismatch: algo=2, shell=1", false},
        {stubPath("stub_algo_create_null"), "[code=1] algo KeAdaptCreate returned NULL", true},
    };
    for (const auto& c : cases) {
        // A new folder for each case gives the loader new paths, so one case cannot be answered
        // with the library of another.
        ShellFolder folder(c.algorithm);
        KeAdaptLibrary shell(folder.shellPath());
        ASSERT_TRUE(shell.complete()) << qPrintable(shell.error());
        KeAdaptHandle h = shell.create(nullptr);
        ASSERT_NE(h, nullptr);
        const QString error = shell.lastError(h);
        EXPECT_TRUE(error.startsWith(c.createError)) << qPrintable(error);
        if (c.algorithm.isEmpty()) {
            // The full path in the loader's message shows that the shell asked for the file beside
            // itself and not for the bare name.
            EXPECT_TRUE(error.contains(folder.algoPath())) << "the loader names the path";
        }
        // Asked while the shell is still loaded and its handle alive, so a refused library must
        // have been released during creation, not when the shell closes.
        EXPECT_EQ(isLoaded(folder.algoPath()), c.staysLoaded) << qPrintable(c.algorithm);

        const TKeAdaptOutputFieldMeta* fields = nullptr;
        int32_t count = 0;
        EXPECT_EQ(shell.getOutputSchema(h, &fields, &count), KEADAPT_ERR_NOT_READY);
        // The first call on such an instance overwrites the reason given at creation, so a caller
        // has to read lastError before trying anything else.
        EXPECT_EQ(shell.lastError(h), "[code=1] algo handle not ready");
        EXPECT_EQ(shell.reset(h), KEADAPT_ERR_NOT_READY);
        EXPECT_EQ(shell.updateConfig(h, "{}"), KEADAPT_ERR_NOT_READY);
        shell.destroy(h);
    }
}

struct ProbeRun {
    QString output;
    QStringList objects;
};

// Runs the probe program as a process of its own, because the system loader takes LD_LIBRARY_PATH
// from the environment at program start; setting it in the running test would not change later
// searches.
ProbeRun probe(const QStringList& arguments, const QString& workingFolder, const QString& libraryPath,
               const QString& marker)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_LIBRARY_PATH", libraryPath);
    // Tells the planted stub where to leave its trace if its code runs.
    env.insert("KELTA_STUB_MARKER", marker);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(workingFolder);
    p.start(testsupport::binDir() + "/keadapt_probe", arguments);
    // Waits at most a minute. A probe that did not start or finish leaves its expected lines out,
    // and the checks for those lines then fail.
    p.waitForFinished(60000);
    ProbeRun run;
    run.output = QString::fromLocal8Bit(p.readAllStandardOutput());
    // The prefix "object " is 7 characters long. Cleaning the path turns a form such as
    // dir/./lib.so into dir/lib.so, which the comparison needs when the library was loaded by a
    // relative name.
    for (const QString& line : run.output.split('\n'))
        if (line.startsWith("object ")) run.objects << QDir::cleanPath(line.mid(7));
    return run;
}

// A missing file gives a null QString, which equals "" in a comparison, so an empty result means
// that no marker text was written.
QString readMarker(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A library named like the algorithm in the working folder and on
// LD_LIBRARY_PATH: the probes show that the system's loader would find
// each of them by that name, and the shell (without an algorithm beside
// it) loads neither.
TEST(KeAdaptShell, PlantedLibrariesAreNeverLoaded)
{
    // Separate folders let the reported path tell which of the two planted copies was loaded.
    QTemporaryDir work, searchPath, markers;
    const QString planted = stubPath("stub_algo_planted");
    // Fatal on failure: without the planted copies the later checks that nothing was loaded would
    // prove nothing.
    ASSERT_TRUE(QFile::copy(planted, work.filePath("libkeadaptalgo.so")));
    ASSERT_TRUE(QFile::copy(planted, searchPath.filePath("libkeadaptalgo.so")));
    ShellFolder shellOnly;

    // Each of the two loader runs writes to a marker of its own, so text from one cannot be taken
    // for the other, and the shell's marker starts out absent.
    const QString viaSearch = markers.filePath("search");
    // A name without a slash is looked up on the search path; "./" in the next run makes it a path
    // relative to the working folder. Both runs have to succeed to show that the traps work.
    const ProbeRun bare = probe({"load", "libkeadaptalgo.so"}, work.path(), searchPath.path(), viaSearch);
    EXPECT_TRUE(bare.output.contains("loaded=1")) << qPrintable(bare.output);
    EXPECT_TRUE(bare.objects.contains(searchPath.filePath("libkeadaptalgo.so"))) << qPrintable(bare.output);
    EXPECT_EQ(readMarker(viaSearch), "planted\n");
    const QString viaWork = markers.filePath("work");
    const ProbeRun relative = probe({"load", "./libkeadaptalgo.so"}, work.path(), searchPath.path(), viaWork);
    EXPECT_TRUE(relative.objects.contains(work.filePath("libkeadaptalgo.so"))) << qPrintable(relative.output);
    EXPECT_EQ(readMarker(viaWork), "planted\n");

    const QString viaShell = markers.filePath("shell");
    const ProbeRun run = probe({"shell", shellOnly.shellPath()}, work.path(), searchPath.path(), viaShell);
    EXPECT_TRUE(run.output.contains("error=[code=1] failed to load libkeadaptalgo.so (")) << qPrintable(run.output);
    // The probe prints the result of the schema call: 1 here for an instance without an algorithm,
    // 0 further down once the real one lies beside the shell.
    EXPECT_TRUE(run.output.contains("schema=1")) << qPrintable(run.output);
    EXPECT_TRUE(run.objects.contains(shellOnly.shellPath())) << qPrintable(run.output);
    // Looks at the end of the name only, so a copy from any folder at all would be caught.
    for (const QString& object : run.objects) EXPECT_FALSE(object.endsWith("libkeadaptalgo.so")) << qPrintable(object);
    EXPECT_EQ(readMarker(viaShell), "") << "the planted library never ran";

    // With the real algorithm beside the shell, that one is taken.
    ShellFolder real(testsupport::binDir() + "/libkeadaptalgo.so");
    // The planted copies are still in place for this run, so the algorithm beside the shell has to
    // win over both, and the marker must remain empty.
    const ProbeRun good = probe({"shell", real.shellPath()}, work.path(), searchPath.path(), viaShell);
    EXPECT_TRUE(good.output.contains("schema=0")) << qPrintable(good.output);
    EXPECT_TRUE(good.objects.contains(real.algoPath())) << qPrintable(good.output);
    EXPECT_EQ(readMarker(viaShell), "");
}

TEST(KeAdaptText, MembersFoundByTextSearch)
{
    // One text for many cases: blanks and a tab around a colon, an escaped quote inside a string,
    // a number with an exponent, and a last string that never closes.
    const char* text = "{\"a\":1.5,\"deployMode\" : \t\"cloud\",\"name\":\"x\\\"y\",\"n\":-2e3,\"s\":\"abc";
    const char* value = keadapt_find_value(text, "deployMode");
    ASSERT_NE(value, nullptr);
    // The pointer lands on the opening quote, past the colon and the blanks, so the caller can
    // still tell a string from a number.
    EXPECT_EQ(*value, '"');
    EXPECT_EQ(keadapt_find_value(text, "deploy"), nullptr) << "the whole quoted name";
    EXPECT_EQ(keadapt_find_value(nullptr, "a"), nullptr);
    double number = 0;
    EXPECT_EQ(keadapt_read_number(text, "a", &number), 1);
    EXPECT_EQ(number, 1.5);
    EXPECT_EQ(keadapt_read_number(text, "n", &number), 1);
    EXPECT_EQ(number, -2000.0);
    // A marker value: a failed read must leave the caller's variable alone, so a default set
    // beforehand survives a missing or mistyped member.
    number = 7;
    EXPECT_EQ(keadapt_read_number(text, "deployMode", &number), 0) << "a string is no number";
    EXPECT_EQ(keadapt_read_number(text, "missing", &number), 0);
    EXPECT_EQ(number, 7.0);
    EXPECT_EQ(keadapt_string_is(text, "deployMode", "cloud"), 1);
    EXPECT_EQ(keadapt_string_is(text, "deployMode", "clou"), 0);
    // The number 1.5 has no quotes, so it does not match even the same characters as a string.
    EXPECT_EQ(keadapt_string_is(text, "a", "1.5"), 0);

    char out[8];
    EXPECT_EQ(keadapt_read_string(text, "s", out, sizeof out), 1);
    EXPECT_STREQ(out, "abc") << "up to the end of the text";
    EXPECT_EQ(keadapt_read_string(text, "a", out, sizeof out), 0);
    // Unlike the number reader, a failed string read clears the buffer: the "abc" from the call
    // before is gone.
    EXPECT_STREQ(out, "");

    // An endpoint of 300 characters keeps its first 255.
    const std::string endpoint(300, 'e');
    const std::string config = "{\"cloudEndpoint\":\"" + endpoint + "\"}";
    // One more than the limit, for the terminator. A text that is too long is cut and still
    // reported as found, so the return value does not reveal the loss.
    char kept[KEADAPT_ENDPOINT_MAX + 1];
    ASSERT_EQ(keadapt_read_string(config.c_str(), "cloudEndpoint", kept, sizeof kept), 1);
    EXPECT_EQ(std::string(kept), endpoint.substr(0, 255));

    char error[KEADAPT_ERROR_TEXT_SIZE];
    // 600 characters overflow the buffer, so the text is cut to its size less the terminator. The
    // cut falls at the end: the prefix "[code=6] " takes 9 characters and the tenth is the first
    // z.
    keadapt_set_error(error, 6, "%s", std::string(600, 'z').c_str());
    EXPECT_EQ(strlen(error), size_t(KEADAPT_ERROR_TEXT_SIZE - 1));
    EXPECT_EQ(std::string(error, 10), "[code=6] z");
}

} // namespace
