// The public A2L files of other tools, read through the library's C
// interface as the workbench reads them. The expected values are taken from
// the files themselves.

#include "A2lCaseName.h"
#include "a2lcore/a2l_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs the A2L parser over public sample files and over small or very large files written on the
// spot, and compares what its C queries report with expected values. The calls pass no handle: a
// parse leaves its result inside the library, the queries then read it by module and object index,
// and the next parse replaces it, so a test has to parse before it asks. The parameterised suites
// keep a struct of expectations per row, one test body and a table of rows. The later tests cover
// includes, error texts, repeated parsing and stores that must grow, mostly by comparing two ways
// of reading the same content. Helpers at the top and in the middle turn the C buffers into
// std::string, so that results can be compared by content and kept across parses.
const fs::path kDataDir = A2L_TESTDATA_DIR;

// Returned as a std::string so that == and find work on the text. Streamed behind an ASSERT it is
// evaluated when that assertion fails, which is after the parse call, so it shows that call's
// message.
std::string lastError()
{
    char text[512];
    a2l_get_last_error(text, sizeof text);
    return text;
}

std::string moduleName(int index)
{
    char name[256];
    // The placeholder keeps a refused query apart from a module whose name is empty.
    return a2l_get_module_name(index, name, sizeof name) == 0 ? name : "<none>";
}

// The index of the first measurement of module 0 of that name; -1 when none.
int measurementIndex(const std::string& wanted)
{
    // Works on whatever was parsed last, so the index is good until the next parse. An entry whose
    // query fails is passed over here, whereas CarryNameTypeAddressAndUnit treats that as a
    // failure.
    const int count = a2l_get_measurement_count(0);
    for (int i = 0; i < count; i++) {
        char name[256], longName[256], dataType[A2L_DATATYPE_BUF_LEN], unit[64];
        uint32_t address = 0;
        if (a2l_get_measurement_info(0, i, name, sizeof name, longName, sizeof longName, &address, dataType, unit,
                                     sizeof unit) == 0 && name == wanted)
            return i;
    }
    return -1;
}

// What one module should report. Its position in FileCase::modules is the module index it is
// checked against, so rows must list modules in the order of the file.
struct ModuleCounts {
    std::string name;
    int measurements;
    int characteristics;
};

struct FileCase {
    const char* file;
    std::vector<ModuleCounts> modules;
};

class PublicFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(PublicFiles, ParseWithModulesAndCounts)
{
    const FileCase& c = GetParam();
    ASSERT_EQ(0, a2l_parse_file((kDataDir / c.file).c_str())) << lastError();
    // A successful parse must also leave the error text empty, not just return 0.
    EXPECT_EQ("", lastError());
    // Fatal on purpose: the loop below uses the expected list's positions as module indices, which
    // makes sense only if both sides have the same number of modules.
    ASSERT_EQ(static_cast<int>(c.modules.size()), a2l_get_module_count());
    for (size_t m = 0; m < c.modules.size(); m++) {
        int i = static_cast<int>(m);
        EXPECT_EQ(c.modules[m].name, moduleName(i));
        EXPECT_EQ(c.modules[m].measurements, a2l_get_measurement_count(i)) << c.modules[m].name;
        EXPECT_EQ(c.modules[m].characteristics, a2l_get_characteristic_count(i)) << c.modules[m].name;
    }
}

// The generator turns the file name into the test name. GoogleTest requires these names to be
// unique within the suite and free of characters such as dots, so a file can have one row here.
INSTANTIATE_TEST_SUITE_P(
    Files, PublicFiles,
    ::testing::Values(
        FileCase { "a2ltool_update_test1.a2l", { { "mod", 6, 6 } } },
        FileCase { "a2ltool_software_b.a2l", { { "YYKZ", 67, 0 } } },
        FileCase { "a2ltool_xcp_test.a2l", { { "XcpTest", 0, 0 }, { "XcpPlusTest", 0, 0 } } },
        FileCase { "domohuhn_example-ecu.a2l", { { "DH.XCP.SIM", 3, 20 } } },
        FileCase { "xcplite_a2l_test_expected.a2l", { { "a2l_test", 20, 49 } } }),
    [](const auto& info) { return a2ltest::caseName(info.param.file); });

struct ObjectCase {
    const char* file;
    // Picks the query family: true looks the name up among the characteristics, false among the
    // measurements.
    bool characteristic;
    const char* name;
    const char* longName;
    const char* dataType;
    // Unsigned 32 bits are needed: rows such as 0xFFFFD3B8 and 0x800200B0 lie above the range of a
    // signed int.
    uint32_t address;
    const char* unit;
};

class PublicObjects : public ::testing::TestWithParam<ObjectCase> {};

TEST_P(PublicObjects, CarryNameTypeAddressAndUnit)
{
    const ObjectCase& c = GetParam();
    ASSERT_EQ(0, a2l_parse_file((kDataDir / c.file).c_str())) << lastError();
    // Both the count and the info query follow c.characteristic; an index from one family means
    // nothing in the other.
    int count = c.characteristic ? a2l_get_characteristic_count(0) : a2l_get_measurement_count(0);
    bool found = false;
    for (int i = 0; i < count && !found; i++) {
        char name[256], longName[256], dataType[A2L_DATATYPE_BUF_LEN], unit[64];
        uint32_t address = 0;
        int rc = c.characteristic ? a2l_get_characteristic_info(0, i, name, sizeof name, longName, sizeof longName,
                                                                &address, dataType, unit, sizeof unit)
                                  : a2l_get_measurement_info(0, i, name, sizeof name, longName, sizeof longName,
                                                             &address, dataType, unit, sizeof unit);
        // Objects ahead of the wanted one must be readable too, so a failing entry ends the test
        // instead of being skipped.
        ASSERT_EQ(0, rc);
        // One side is made a std::string so that the characters are compared, not two pointers.
        if (std::string(name) != c.name)
            continue;
        found = true;
        EXPECT_EQ(std::string(c.longName), longName);
        EXPECT_EQ(std::string(c.dataType), dataType);
        EXPECT_EQ(c.address, address);
        EXPECT_EQ(std::string(c.unit), unit);
    }
    // Without this a name that is absent would pass, since none of the comparisons in the loop
    // would have run.
    EXPECT_TRUE(found) << c.name;
}

// The suffix _C or _M keeps test names distinct if a measurement and a characteristic share a
// name. The degree unit is written as two adjacent literals because a hex escape takes as many hex
// digits as follow: in one literal the C would be read as part of \xB0.
INSTANTIATE_TEST_SUITE_P(
    Objects, PublicObjects,
    ::testing::Values(
        ObjectCase { "domohuhn_example-ecu.a2l", false, "MeasureKMH", "measurement float in kmh.", "FLOAT32_IEEE", 0x2F8, "km/h" },
        ObjectCase { "domohuhn_example-ecu.a2l", false, "MeasureAngle", "measurement float in degree.", "FLOAT32_IEEE", 0x2FC, "degree" },
        ObjectCase { "domohuhn_example-ecu.a2l", true, "DataMap", "Map of data", "FLOAT32_IEEE", 0x3C, "V" },
        ObjectCase { "domohuhn_example-ecu.a2l", true, "Bitfield16", "Bit 15", "UWORD", 0x304, "no unit" },
        ObjectCase { "a2ltool_update_test1.a2l", false, "Measurement_Bitfield_bits2", "", "ULONG", 0, "" },
        ObjectCase { "a2ltool_update_test1.a2l", true, "Map_InternalAxis", "", "ULONG", 0, "" },
        ObjectCase { "a2ltool_update_test1.a2l", true, "Characteristic_ValBlk", "", "FLOAT32_IEEE", 0, "" },
        ObjectCase { "a2ltool_software_b.a2l", false, "AgkCpj.FXPZ_OBT_ZW.Blx_IBFO", "VRAMWGTY ZFJ", "ULONG", 0, "BCN" },
        ObjectCase { "a2ltool_software_b.a2l", false, "ZnqTko.XZOH_XFH_MT.DzmlvCati_CDZC", "BXQASHST JIM", "UWORD", 0, "ID!qe" },
        ObjectCase { "xcplite_a2l_test_expected.a2l", false, "uint16", "uint16_t value with linear conversion", "UWORD", 0x24490, "\xC2\xB0" "C" },
        ObjectCase { "xcplite_a2l_test_expected.a2l", false, "int32", "int32_t", "SLONG", 0x244A4, "unit" },
        ObjectCase { "xcplite_a2l_test_expected.a2l", false, "local_int32", "Integer value", "SLONG", 0xFFFFD3B8, "" },
        ObjectCase { "xcplite_a2l_test_expected.a2l", true, "static_counter_max", "Test period in ms (default 10s)", "ULONG", 0xFC88, "ms" },
        ObjectCase { "xcplite_a2l_test_expected.a2l", true, "params.map1", "Parameter in calibration segment", "SBYTE", 0x800200B0, "unit" },
        ObjectCase { "xcplite_a2l_test_expected.a2l", true, "local_matrix", "double matrix", "FLOAT64_IEEE", 0xFFFFFFA0,
                     "\xC2\xB0" "C" }),
    [](const auto& info) { return a2ltest::caseName(info.param.name) + (info.param.characteristic ? "_C" : "_M"); });

// A measurement's range as its file gives it; none for a measurement that
// is not there.
struct LimitCase {
    const char* file;
    const char* name;
    float lower;
    float upper;
};

class MeasurementLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(MeasurementLimits, AreTheFilesLowerAndUpperLimit)
{
    const LimitCase& c = GetParam();
    ASSERT_EQ(0, a2l_parse_file((kDataDir / c.file).c_str())) << lastError();
    const int count = a2l_get_measurement_count(0);
    const int index = measurementIndex(c.name);
    ASSERT_GE(index, 0) << c.name;
    // Neither start value is an expected limit in the table, so a query that returned 0 without
    // writing would be noticed.
    float lower = -1.0f, upper = -1.0f;
    ASSERT_EQ(0, a2l_get_measurement_limits(0, index, &lower, &upper));
    // Compared with GoogleTest's float tolerance of a few units in the last place, as the limits
    // pass through decimal text.
    EXPECT_FLOAT_EQ(c.lower, lower);
    EXPECT_FLOAT_EQ(c.upper, upper);
    // count is one past the last valid index. The variables still hold the limits just read, for
    // instance 0 and 400 for MeasureKMH, so the zeros expected next show that a refused call
    // clears its outputs.
    EXPECT_EQ(-1, a2l_get_measurement_limits(0, count, &lower, &upper));
    EXPECT_EQ(0.0f, lower);
    EXPECT_EQ(0.0f, upper);
    EXPECT_EQ(-1, a2l_get_measurement_limits(-1, 0, &lower, &upper));
    // The index is valid here, so the refusal can come only from the missing output pointer.
    EXPECT_EQ(-1, a2l_get_measurement_limits(0, index, nullptr, &upper));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, MeasurementLimits,
    ::testing::Values(LimitCase { "domohuhn_example-ecu.a2l", "MeasureKMH", 0.0f, 400.0f },
                      LimitCase { "domohuhn_example-ecu.a2l", "MeasureAngle", 0.0f, 10.0f },
                      LimitCase { "xcplite_a2l_test_expected.a2l", "uint16", -50.0f, 300.0f },
                      LimitCase { "xcplite_a2l_test_expected.a2l", "int32", -2.14748e+09f, 2.14748e+09f }),
    [](const auto& info) { return a2ltest::caseName(info.param.name); });

// ---------------------------------------------------------------- conversions

// A measurement names its conversion method, which the module defines with
// its conversion type, its coefficients as the file writes them and, for a
// table, the points of the COMPU_TAB it names; in our description of one
// measurement per kind of method and in public files.
struct ConversionCase {
    const char* file; // nullptr: our own conversions.a2l
    const char* measurement;
    const char* conversion;
    const char* type;       // nullptr: no such method in the module
    // The number of values counts as well as their content: two in the LINEAR rows, six in the
    // RAT_FUNC rows, none in the others.
    std::vector<double> coefficients;
    std::vector<double> table; // internal, physical, ...; empty: no COMPU_TAB
};

class MeasurementConversions : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(MeasurementConversions, NameTheModulesMethod)
{
    const ConversionCase& c = GetParam();
    // A null file must be tested before it is joined to kDataDir, because a path cannot be built
    // from a null pointer.
    const fs::path file = c.file ? kDataDir / c.file : fs::path(A2L_CONVERSIONS_FILE);
    ASSERT_EQ(0, a2l_parse_file(file.c_str())) << lastError();
    const int count = a2l_get_measurement_count(0);
    const int index = measurementIndex(c.measurement);
    ASSERT_GE(index, 0) << c.measurement;
    // The non-empty start value shows whether the query wrote anything. The same trick serves type
    // below, where a method that is not found must leave an empty string.
    char conversion[256] = "x";
    ASSERT_EQ(0, a2l_get_measurement_conversion(0, index, conversion, sizeof conversion));
    EXPECT_STREQ(c.conversion, conversion);

    char type[32] = "x";
    double coefficients[A2L_COMPU_COEFFS_MAX];
    // Starts at -1 so that an untouched count differs from a reported zero. The coefficients array
    // is not initialised, and the std::max below turns a negative count into an empty range, so no
    // unset element is read.
    int coefficientCount = -1;
    // Looks up the name the library just returned, not the one in the row, so the whole way from
    // measurement to method is exercised.
    const int found = a2l_get_compu_method_info(0, conversion, type, sizeof type, coefficients, &coefficientCount);
    EXPECT_EQ(c.type ? 0 : -1, found);
    EXPECT_STREQ(c.type ? c.type : "", type);
    // Read as the file's 32-bit floats.
    std::vector<double> expected;
    // The vectors are compared exactly, so the expectation has to lose the same precision: 0.08
    // becomes about 0.0799999982 after the trip through float, while 0.5 and -10 come through
    // unchanged.
    for (double v : c.coefficients) expected.push_back(double(float(v)));
    EXPECT_EQ(expected, std::vector<double>(coefficients, coefficients + std::max(coefficientCount, 0)));

    // Room for four pairs of internal and physical value, matching the limit of 4 passed below. A
    // row with a longer table needs both raised.
    double points[8] = {};
    const int pointCount = a2l_get_compu_method_table(0, conversion, points, 4);
    // Three results are possible in principle: CM_TAB lists six numbers, so 3 points are expected,
    // while a row without a table expects -1, whether its method is of another type or does not
    // exist.
    EXPECT_EQ(c.table.empty() ? -1 : int(c.table.size() / 2), pointCount);
    // With 3 points the range covers six doubles; with -1 it is clamped to an empty vector, which
    // equals the empty table of the row.
    EXPECT_EQ(c.table, std::vector<double>(points, points + 2 * std::max(pointCount, 0)));

    // Indices and pointers the queries refuse.
    EXPECT_EQ(-1, a2l_get_measurement_conversion(0, count, conversion, sizeof conversion));
    // The refused call empties the buffer. The lookups by method name therefore have to come
    // before this block, while conversion still holds the name.
    EXPECT_STREQ("", conversion);
    EXPECT_EQ(-1, a2l_get_measurement_conversion(-1, 0, conversion, sizeof conversion));
    EXPECT_EQ(-1, a2l_get_measurement_conversion(0, index, nullptr, 8));
    EXPECT_EQ(-1, a2l_get_compu_method_info(0, nullptr, type, sizeof type, coefficients, &coefficientCount));
    EXPECT_EQ(-1, a2l_get_compu_method_info(1, conversion, type, sizeof type, coefficients, &coefficientCount));
    EXPECT_EQ(-1, a2l_get_compu_method_table(0, nullptr, points, 4));
}

// n_none and l_lost show that the name is handed back even when the module defines no such method;
// the lookup by that name is what fails. The TAB_VERB rows are found as methods, yet give neither
// coefficients nor points.
INSTANTIATE_TEST_SUITE_P(
    Conversions, MeasurementConversions,
    ::testing::Values(
        ConversionCase { nullptr, "u_volt", "CM_VOLT", "LINEAR", { 0.5, -10 }, {} },
        ConversionCase { nullptr, "i_rat", "CM_RAT", "RAT_FUNC", { 0, 10, 2, 0, 0, 1 }, {} },
        ConversionCase { nullptr, "q_quad", "CM_QUAD", "RAT_FUNC", { 1, 0, 0, 0, 0, 1 }, {} },
        ConversionCase { nullptr, "t_tab", "CM_TAB", "TAB_INTP", {}, { 0, 0, 10, 100, 20, 400 } },
        ConversionCase { nullptr, "s_verb", "CM_VERB", "TAB_VERB", {}, {} },
        ConversionCase { nullptr, "n_none", "NO_COMPU_METHOD", nullptr, {}, {} },
        ConversionCase { nullptr, "l_lost", "CM_NOWHERE", nullptr, {}, {} },
        ConversionCase { "xcplite_a2l_test_expected.a2l", "uint16", "conv.linear_conversion", "LINEAR", { 2, -50 }, {} },
        ConversionCase { "xcplite_a2l_test_expected.a2l", "uint8", "conv.enum_conversion", "TAB_VERB", {}, {} },
        ConversionCase { "a2ltool_software_b.a2l", "ZnqTko.XZOH_XFH_MT.DzmlvCati_CDZC",
                         "GFI_MH_IamIan.LRPG_ZJQ_IX.AsqxiFlfe_TYGN", "LINEAR", { 0.08, -163.84 }, {} },
        ConversionCase { "domohuhn_example-ecu.a2l", "MeasureKMH", "CONVERSION_IDENTICAL", "IDENTICAL", {}, {} }),
    [](const auto& info) { return a2ltest::caseName(info.param.measurement); });

// ---------------------------------------------------------------- /include

class IncludeFiles : public ::testing::Test {
protected:
    // Gives each test its own new directory. mkdtemp replaces the X characters in place, so the
    // pattern has to be a writable array, and the finished name is then kept in dir_ for the test
    // and for TearDown.
    void SetUp() override
    {
        char pattern[] = "/tmp/a2linclude-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Creates missing parent directories first, since opening a stream does not. The stream is a
    // temporary that is flushed and closed at the end of its statement, so a parse that follows
    // sees the complete file.
    void write(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    fs::path dir_;
};

TEST_F(IncludeFiles, ReadRelativeToTheIncludingFile)
{
    // The include names parts/meas.a2l while main.a2l lies in sub, so the file is found only if
    // the path is resolved against sub, not against dir_ or the working directory.
    write(dir_ / "sub" / "main.a2l", "/begin PROJECT P \"\" /begin MODULE M \"\"\n/include \"parts/meas.a2l\"\n"
                                     "/begin MEASUREMENT after \"\" UBYTE NO_COMPU_METHOD 0 0 0 1 /end MEASUREMENT\n"
                                     "/end MODULE /end PROJECT\n");
    write(dir_ / "sub" / "parts" / "meas.a2l",
          "/begin MEASUREMENT inside \"\" UBYTE NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x42 /end MEASUREMENT");
    ASSERT_EQ(0, a2l_parse_file((dir_ / "sub" / "main.a2l").c_str())) << lastError();
    ASSERT_EQ(2, a2l_get_measurement_count(0));
    char name[32], longName[8], dataType[A2L_DATATYPE_BUF_LEN], unit[8];
    uint32_t address = 0;
    // The include stands ahead of the measurement "after", so its content takes index 0: objects
    // are numbered in the order in which the text is read, across file borders.
    ASSERT_EQ(0, a2l_get_measurement_info(0, 0, name, 32, longName, 8, &address, dataType, unit, 8));
    EXPECT_STREQ("inside", name);
    EXPECT_EQ(0x42u, address);
}

TEST_F(IncludeFiles, MissingOrEndlessIncludesFail)
{
    // In its own directory this file parses, as the tests above rely on. The copy is alone in the
    // temporary directory, so the file it includes by relative path is no longer beside it.
    std::ifstream original(kDataDir / "xcplite_a2l_test_expected.a2l", std::ios::binary);
    std::stringstream text;
    text << original.rdbuf();
    write(dir_ / "copy.a2l", text.str());
    // A failure inside the text gives a positive result, unlike the -1 for a main file that cannot
    // be opened, which UnreadablePaths checks.
    EXPECT_GT(a2l_parse_file((dir_ / "copy.a2l").c_str()), 0);
    EXPECT_NE(std::string::npos, lastError().find("Cannot read /include \"XCP_104.aml\"")) << lastError();

    // A file that includes itself would never come to an end; the nesting limit has to turn it
    // into an error.
    write(dir_ / "loop.a2l", "/begin PROJECT P \"\" /begin MODULE M \"\" /include \"loop.a2l\" /end MODULE /end PROJECT");
    EXPECT_GT(a2l_parse_file((dir_ / "loop.a2l").c_str()), 0);
    EXPECT_NE(std::string::npos, lastError().find("nested too deeply")) << lastError();
}

TEST(FileErrors, UnreadablePaths)
{
    EXPECT_EQ(-1, a2l_parse_file(nullptr));
    EXPECT_EQ("File path is NULL", lastError());
    EXPECT_EQ(-1, a2l_parse_file("/nonexistent/file.a2l"));
    EXPECT_EQ("Failed to open file: /nonexistent/file.a2l", lastError());
    // A directory exists but is not a readable A2L file, so it must be refused as well.
    EXPECT_EQ(-1, a2l_parse_file(kDataDir.c_str()));
    // Position 0 means that the message starts with this text; the rest depends on where the test
    // data lies.
    EXPECT_EQ(0u, lastError().find("Failed to open file: "));
}

// Every public file, one after another and again, gives the same answers:
// nothing of an earlier parse is left over.
TEST(FileReuse, RepeatedParsesAgree)
{
    std::vector<std::string> first;
    for (int round = 0; round < 2; round++) {
        std::vector<std::string> seen;
        // The iterator returns entries in no specified order, which is why the summaries are
        // sorted before the rounds are compared.
        for (const auto& entry : fs::directory_iterator(kDataDir)) {
            if (entry.path().extension() != ".a2l")
                continue;
            ASSERT_EQ(0, a2l_parse_file(entry.path().c_str())) << entry.path() << ": " << lastError();
            // One line per file, for example "a2ltool_xcp_test.a2l XcpTest:0/0 XcpPlusTest:0/0",
            // with measurements before the slash and characteristics after it.
            std::string summary = entry.path().filename().string();
            for (int m = 0; m < a2l_get_module_count(); m++)
                summary += " " + moduleName(m) + ":" + std::to_string(a2l_get_measurement_count(m)) + "/" +
                           std::to_string(a2l_get_characteristic_count(m));
            seen.push_back(summary);
        }
        std::sort(seen.begin(), seen.end());
        if (round == 0)
            first = seen;
        else
            EXPECT_EQ(first, seen);
    }
    // Guards against an empty or incomplete data directory, where two equal empty lists would
    // agree. The number has to change when an .a2l file is added or removed.
    EXPECT_EQ(5u, first.size());
    a2l_cleanup();
    // Cleanup drops the result of the last parse, and the queries can still be called afterwards.
    EXPECT_EQ(0, a2l_get_module_count());
}

// Every measurement of a module: name, long name, address, type and unit.
std::vector<std::string> measurements()
{
    // Holds copies of the texts, so a list taken from one parse can be compared with the next one
    // after the library has replaced its data. An entry whose query fails is left out and shows up
    // as a shorter list.
    std::vector<std::string> out;
    for (int m = 0; m < a2l_get_module_count(); m++) {
        for (int i = 0; i < a2l_get_measurement_count(m); i++) {
            char name[256], longName[256], dataType[A2L_DATATYPE_BUF_LEN], unit[64];
            uint32_t address = 0;
            if (a2l_get_measurement_info(m, i, name, 256, longName, 256, &address, dataType, unit, 64) == 0)
                out.push_back(std::string(name) + "|" + longName + "|" + std::to_string(address) + "|" + dataType +
                              "|" + unit);
        }
    }
    return out;
}

// A file large enough that the parser lets go of the pages it has read past
// gives what the same text gives from a buffer, up to its last object; an
// empty file parses to nothing.
TEST(FileReuse, LargeFileReadsToItsEnd)
{
    const int count = 23000;
    std::string text = "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n  /begin MODULE M \"\"\n";
    for (int i = 0; i < count; i++) {
        // The digits after 0x are a decimal number written out, but they are read as hex: i =
        // 22999 gives the text 0x10022999, hence the literal 0x10022999 in the check below. The
        // line break inside the long name and the two kinds of comment put tokens in the text that
        // a plain line reader would get wrong.
        text += "    /begin MEASUREMENT sig" + std::to_string(i) + " \"signal " + std::to_string(i) +
                " of the controller,\n over two lines\" UWORD NO_COMPU_METHOD 1 0.01 0 65535\n"
                "      ECU_ADDRESS 0x" + std::to_string(10000000 + i) + "\n      PHYS_UNIT \"A\"\n"
                "      /* a comment */ FORMAT \"%8.3\" // and another\n"
                "      SYMBOL_LINK \"sig" + std::to_string(i) + "\" 0\n    /end MEASUREMENT\n";
    }
    text += "  /end MODULE\n/end PROJECT\n";
    ASSERT_GT(text.size(), (5u << 20) + (1u << 19)); // past the first pages handed back
    // The process id keeps test processes that run at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("a2l_large_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        std::ofstream(dir / "large.a2l", std::ios::binary) << text;
        // Opening the stream for writing is enough to create the file with no content.
        std::ofstream(dir / "empty.a2l", std::ios::binary);
    }
    ASSERT_EQ(0, a2l_parse_file((dir / "large.a2l").c_str())) << lastError();
    std::vector<std::string> fromFile = measurements();
    // Checked before back() is used, which needs a non-empty list.
    ASSERT_EQ(size_t(count), fromFile.size());
    EXPECT_EQ("sig22999|signal 22999 of the controller,\n over two lines|" + std::to_string(0x10022999) + "|UWORD|A",
              fromFile.back());
    // The buffer parse replaces the result of the file parse, so fromFile must have been collected
    // before it.
    ASSERT_EQ(0, a2l_parse_buffer(text.data(), uint32_t(text.size()))) << lastError();
    EXPECT_EQ(fromFile, measurements());

    // Comes after a parse with a module on purpose: the empty file succeeds, and a module count of
    // 0 shows that the earlier result is gone.
    EXPECT_EQ(0, a2l_parse_file((dir / "empty.a2l").c_str())) << lastError();
    EXPECT_EQ(0, a2l_get_module_count());
    a2l_cleanup();
    fs::remove_all(dir);
}

// A small file sizes the stores for itself; the large file it includes
// makes them grow well past that first guess, and the texts stored before
// and after the growth read back as the same text given whole.
TEST_F(IncludeFiles, LargeIncludedFileGrowsTheStores)
{
    const int count = 5000;
    // 5000 long names of 900 characters make 4,500,000 bytes, which alone exceeds the 4,194,304
    // checked below. The number put in front makes the texts differ, so one read from the wrong
    // place would be noticed.
    const std::string longName(900, 'x');
    std::string body;
    for (int i = 0; i < count; i++)
        body += "/begin MEASUREMENT m" + std::to_string(i) + " \"" + std::to_string(i) + longName +
                "\" UWORD NO_COMPU_METHOD 1 0 0 100 ECU_ADDRESS 0x" + std::to_string(1000 + i) +
                " PHYS_UNIT \"V\" /end MEASUREMENT\n";
    ASSERT_GT(body.size(), 4u << 20); // texts of more than twice the first huge page
    // Kept apart from the body so that the same pieces can be joined by an include or directly
    // into one buffer.
    const std::string head = "/begin PROJECT P \"\" /begin MODULE M \"\"\n", tail = "/end MODULE /end PROJECT\n";
    write(dir_ / "main.a2l", head + "/include \"body.a2l\"\n" + tail);
    write(dir_ / "body.a2l", body);
    ASSERT_EQ(0, a2l_parse_file((dir_ / "main.a2l").c_str())) << lastError();
    std::vector<std::string> included = measurements();
    ASSERT_EQ(size_t(count), included.size());
    // The queries give the first 255 bytes of a long name.
    EXPECT_EQ("m0|" + ("0" + longName).substr(0, 255) + "|" + std::to_string(0x1000) + "|UWORD|V", included.front());
    // The number takes part of the 255 bytes: "4999" is followed by 251 x characters here, the "0"
    // of the first entry by 254. As above, the decimal digits 5999 are read as hex 0x5999.
    EXPECT_EQ("m4999|" + ("4999" + longName).substr(0, 255) + "|" + std::to_string(0x5999) + "|UWORD|V",
              included.back());
    // The body stands exactly where the include stood, so both readings must yield the same
    // measurements in the same order.
    const std::string whole = head + body + tail;
    ASSERT_EQ(0, a2l_parse_buffer(whole.data(), uint32_t(whole.size()))) << lastError();
    EXPECT_EQ(included, measurements());
    a2l_cleanup();
}

} // namespace
