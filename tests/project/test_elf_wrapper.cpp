// The ELF wrapper over elfreader and the build-id side file beside an ELF file.
#include "ProjectTestSupport.h"
#include "elfreader/elfreader.h"
#include "foundation/Logger.h"
#include "xcp/BuildIdReader.h"
#include "xcp/ElfParserWrapper.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace projecttest;

namespace {

// Follows only the `next` links, so it sees the nodes of the top-level list. A null `info` also
// gives false, so a false result alone does not prove that a tree exists.
bool hasGlobal(_TDwarfInfo* info, const char* name)
{
    for (_TVarNode* node = info ? info->pVarList : nullptr; node; node = node->next) {
        // Wrapping the name in QByteArray compares the text; two plain char pointers would compare
        // addresses. Nodes without a name are skipped.
        if (node->name && QByteArray(node->name) == name) return true;
    }
    return false;
}

TEST(ElfParserWrapperTest, OwnsOneParseAtATime)
{
    ElfParserWrapper wrapper;
    EXPECT_EQ(wrapper.getDwarfInfo(), nullptr);
    ASSERT_TRUE(wrapper.parseFile(FIXTURE_ELF_V1));
    EXPECT_TRUE(hasGlobal(wrapper.getDwarfInfo(), "g_float")) << "only the first build has g_float";
    // Parses again on the same wrapper with no reset in between. The g_counter check below proves
    // that g_float is absent from a real tree, not from a null one.
    ASSERT_TRUE(wrapper.parseFile(FIXTURE_ELF_V2));
    EXPECT_FALSE(hasGlobal(wrapper.getDwarfInfo(), "g_float"));
    EXPECT_TRUE(hasGlobal(wrapper.getDwarfInfo(), "g_counter"));

    QTemporaryDir dir;
    ASSERT_TRUE(writeBytes(dir.filePath("not.elf"), "this is no ELF file"));
    // The wrapper still holds the second build's tree here, so the null check that follows shows
    // that a failed parse also drops the earlier result.
    EXPECT_FALSE(wrapper.parseFile(dir.filePath("not.elf")));
    EXPECT_EQ(wrapper.getDwarfInfo(), nullptr) << "a failed parse leaves no tree";
    EXPECT_NE(wrapper.lastErrorCode(), 0u);
    EXPECT_FALSE(wrapper.parseFile(dir.filePath("missing.elf")));
    // A good parse after two failures shows that an error does not stick to the wrapper.
    ASSERT_TRUE(wrapper.parseFile(FIXTURE_ELF_V1));

    // Parses are released: many in turn never exhaust elfreader's registry.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(wrapper.parseFile(i % 2 ? FIXTURE_ELF_V1 : FIXTURE_ELF_V2)) << i;
}

// The library's log file is written beside the program's log, not into the
// folder the program was started from.
TEST(ElfParserWrapperTest, TheLibrarysLogFileGoesBesideTheProgramLog)
{
    QTemporaryDir logs;
    QTemporaryDir started;
    ASSERT_TRUE(logs.isValid() && started.isValid());
    Logger* logger = Logger::instance();
    // The log path and the current folder belong to the whole process, so both are kept here and
    // put back before any later assertion can leave the test.
    const QString programLog = logger->logFilePath();
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(started.path()));
    logger->setLogFilePath(logs.filePath("KeltaStudio.log"));
    bool parsed = false;
    {
        // The inner scope destroys the wrapper while the temporary log path is still set.
        ElfParserWrapper wrapper;
        parsed = wrapper.parseFile(FIXTURE_ELF_V1);
    }
    logger->setLogFilePath(programLog);
    QDir::setCurrent(before);
    // Checked only after the restore: a failing ASSERT returns at once and would leave later tests
    // with the changed folder and log path.
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(QFileInfo::exists(logs.filePath("_elfreader.log")));
    EXPECT_FALSE(QFileInfo::exists(started.filePath("_elfreader.log")));
}

class BuildIdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The ELF sits one level down so that the parent-folder candidate still falls inside the
        // temporary folder. Its content is a dummy, as these tests use only its path.
        elf = dir.filePath("out/app.elf");
        ASSERT_TRUE(writeBytes(elf, "elf"));
    }
    bool logged(const QString& text) const { return log.contains(text); }

    QTemporaryDir dir;
    QString elf;
    QObject context;
    LogCapture log;
};

TEST_F(BuildIdTest, SideFileCandidatesInOrder)
{
    EXPECT_TRUE(BuildIdReader::findSidecarPath(elf).isEmpty());
    EXPECT_TRUE(BuildIdReader::findSidecarPath(QString()).isEmpty());
    const QString parent = dir.filePath("app.buildid");
    const QString full = dir.filePath("out/app.elf.buildid");
    const QString beside = dir.filePath("out/app.buildid");
    // Side files are added from lowest to highest priority and none is removed, so each check
    // shows the newest one winning over those already there.
    ASSERT_TRUE(writeBytes(parent, R"({"buildId": "parent"})"));
    EXPECT_EQ(BuildIdReader::findSidecarPath(elf), parent);
    ASSERT_TRUE(writeBytes(full, R"({"buildId": "full"})"));
    EXPECT_EQ(BuildIdReader::findSidecarPath(elf), full);
    ASSERT_TRUE(writeBytes(beside, R"({"buildId": "beside", "gitHash": "abc123", "buildTime": "2024-05-06"})"));
    EXPECT_EQ(BuildIdReader::findSidecarPath(elf), beside);

    const TElfFileReference ref = BuildIdReader::readSidecar(elf);
    EXPECT_EQ(ref.fileName, "app.elf");
    EXPECT_EQ(ref.buildId, "beside");
    EXPECT_EQ(ref.gitHash, "abc123");
    EXPECT_EQ(ref.buildTime, "2024-05-06");
    // The side file has no version entry, so the 2 is set by the reader.
    EXPECT_EQ(ref.version, 2);
    EXPECT_TRUE(ref.checksum.isEmpty());
    EXPECT_TRUE(logged("[BuildIdReader] 读取 sidecar 成功: app.buildid (buildId=beside)"));

    // fw.rel.elf itself is never written: the side file is found from the path alone. Cutting at
    // the first dot would look for fw.buildid, which does not exist.
    const QString dotted = dir.filePath("out/fw.rel.elf");
    ASSERT_TRUE(writeBytes(dir.filePath("out/fw.rel.buildid"), R"({"buildId": "rel"})"));
    EXPECT_EQ(BuildIdReader::readSidecar(dotted).buildId, "rel") << "the base name keeps all but the last suffix";
}

TEST_F(BuildIdTest, UnusableSideFiles)
{
    const QString side = dir.filePath("out/app.buildid");
    const struct {
        const char* content;
        // Content that is no JSON object leaves the whole reference empty, while an object without
        // a usable buildId still gets the file name. The number 42 counts as no id, as it is not a
        // string.
        bool hasFileName;
        const char* logText;
    } cases[] = {
        {"[1, 2]", false, "sidecar 非 JSON 对象"},
        {"{ broken", false, "sidecar JSON 解析失败"},
        {R"({"buildId": 42, "gitHash": "g"})", true, "sidecar 中 buildId 为空"},
        {R"({"gitHash": "g"})", true, "sidecar 中 buildId 为空"},
    };
    for (const auto& c : cases) {
        // Without this, a message from an earlier case could satisfy the check; the last two cases
        // expect the same text.
        log.lines.clear();
        ASSERT_TRUE(writeBytes(side, c.content));
        const TElfFileReference ref = BuildIdReader::readSidecar(elf);
        EXPECT_TRUE(ref.buildId.isEmpty()) << c.content;
        EXPECT_EQ(!ref.fileName.isEmpty(), c.hasFileName) << c.content;
        EXPECT_TRUE(logged(c.logText)) << c.content;
    }
    // This was the only candidate in the folder, so the next read finds none and must log the ELF
    // path.
    QFile::remove(side);
    log.lines.clear();
    EXPECT_TRUE(BuildIdReader::readSidecar(elf).fileName.isEmpty());
    EXPECT_TRUE(logged("[BuildIdReader] 未找到 sidecar: " + elf));
}

} // namespace
