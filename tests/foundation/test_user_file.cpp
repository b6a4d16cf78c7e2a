/*
 * Checks the userfile calls that write, rename and remove files on the user's behalf. The caller
 * passes a Leave saying what may be replaced: nothing, whatever the user confirmed, or a document
 * still as it was when its Stamp was taken. The call answers with a Result holding a status, a
 * problem and, after a write, the new stamp, which serves as the leave for the next write.
 * Alongside the result, the tests look at the disk itself: after a refusal or failure the old
 * bytes must still be there, with no temporary file beside them.
 */
#include "foundation/UserFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

using userfile::Leave;
using userfile::Problem;
using userfile::Status;

namespace {

// The marker keeps a missing or unreadable file from passing for an empty one in a comparison.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Writes directly, without userfile, to play the part of another program. The file is closed on
// return, so a stamp taken afterwards sees the complete content.
void put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// What stands at the path before the write.
enum class Before { Nothing, File, ChangedFile, Link, DanglingLink, Folder };

// One row of the table. The leave is only named here, because a document leave needs a stamp and
// that exists only once the row's files have been made.
struct Case {
    const char* name;
    Before before;
    enum { NewFile, Confirmed, Document } leave;
    Status status;
    Problem problem;
};

// Lists what is in the folder apart from the two names the test makes itself. Hidden entries are
// included so that a temporary file whose name starts with a dot is found too.
QStringList leftovers(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(QStringLiteral("doc"));
    names.removeAll(QStringLiteral("target"));
    return names;
}

} // namespace

// Every leave against everything that can stand where the file goes: what is
// written, what is refused, and that a link stays a link.
TEST(UserFile, ALeaveCoversOnlyWhatItSays)
{
    // A file or link in the way of a new name is refused, and a dangling link counts as taken
    // although it leads nowhere. A folder is a failure and not a refusal, since even a confirmed
    // leave cannot turn it into a file.
    const Case cases[] = {
        {"new name, nothing there", Before::Nothing, Case::NewFile, Status::Written, Problem::None},
        {"new name, a file there", Before::File, Case::NewFile, Status::Refused, Problem::Exists},
        {"new name, a link there", Before::Link, Case::NewFile, Status::Refused, Problem::Exists},
        {"new name, a dangling link there", Before::DanglingLink, Case::NewFile, Status::Refused, Problem::Exists},
        {"new name, a folder there", Before::Folder, Case::NewFile, Status::Failed, Problem::IsFolder},
        {"confirmed, a file there", Before::File, Case::Confirmed, Status::Written, Problem::None},
        {"confirmed, a link there", Before::Link, Case::Confirmed, Status::Written, Problem::None},
        {"confirmed, a folder there", Before::Folder, Case::Confirmed, Status::Failed, Problem::IsFolder},
        {"document as read", Before::File, Case::Document, Status::Written, Problem::None},
        {"document through its link", Before::Link, Case::Document, Status::Written, Problem::None},
        {"document changed on disk", Before::ChangedFile, Case::Document, Status::Refused, Problem::Changed},
        {"document removed on disk", Before::Nothing, Case::Document, Status::Refused, Problem::Gone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString doc = dir.filePath(QStringLiteral("doc"));
        const QString target = dir.filePath(QStringLiteral("target"));
        put(target, "old");
        // Taken while target exists, so the removed-document row has a real stamp with no file
        // left to match it, and the link row has the stamp of the file its link leads to.
        userfile::Stamp read = userfile::stampOf(target);
        switch (c.before) {
        case Before::Nothing: QFile::remove(target); break;
        case Before::File: put(doc, "old"); read = userfile::stampOf(doc); QFile::remove(target); break;
        case Before::ChangedFile:
            // The stamp is taken between the two writes, so it describes content that is no longer
            // on disk by the time of the call.
            put(doc, "old");
            read = userfile::stampOf(doc);
            put(doc, "edited by hand");
            QFile::remove(target);
            break;
        case Before::Link: QFile::link(target, doc); break;
        case Before::DanglingLink: QFile::link(dir.filePath(QStringLiteral("nowhere")), doc); break;
        case Before::Folder: QDir().mkdir(doc); break;
        }
        const Leave leave = c.leave == Case::NewFile     ? Leave::newFile()
                            : c.leave == Case::Confirmed ? Leave::confirmed()
                                                         : Leave::document(read);
        // isFile follows links, so for a link this is the content of its target; a folder, a
        // dangling link or nothing at all gives an empty array that is not compared later.
        const QByteArray before = QFileInfo(doc).isFile() ? readAll(doc) : QByteArray();

        const userfile::Result result = userfile::write(doc, "new content", leave);

        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.problem, c.problem);
        if (result.written()) {
            EXPECT_EQ(readAll(doc), QByteArray("new content"));
            // The returned stamp must describe the file now in place, or the next save with
            // Leave::document would be refused as changed.
            EXPECT_EQ(result.stamp, userfile::stampOf(doc));
            if (c.before == Before::Link) {
                EXPECT_TRUE(QFileInfo(doc).isSymLink()) << "the link was replaced by a file";
                // The new content went through the link into the file it points to.
                EXPECT_EQ(readAll(target), QByteArray("new content"));
            }
        } else {
            EXPECT_FALSE(result.reason().isEmpty());
            if (QFileInfo(doc).isFile())
                EXPECT_EQ(readAll(doc), before);
        }
        EXPECT_EQ(leftovers(dir.path()), QStringList()) << "a temporary file was left behind";
    }
}

TEST(UserFile, NothingIsWrittenWhenTheContentIsTheSame)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("same.json"));
    const userfile::Result first = userfile::write(path, "{}", Leave::newFile());
    // Fatal, because the stamp of this first write is the leave for both writes below.
    ASSERT_TRUE(first.written());

    const userfile::Result again = userfile::write(path, "{}", Leave::document(first.stamp));
    EXPECT_EQ(again.status, Status::Unchanged);
    EXPECT_EQ(userfile::stampOf(path), first.stamp) << "the file was rewritten";

    // The comparison is by bytes: one added space makes different content, although the JSON means
    // the same.
    const userfile::Result changed = userfile::write(path, "{ }", Leave::document(first.stamp));
    EXPECT_TRUE(changed.written());
    EXPECT_NE(changed.stamp, first.stamp);
}

// A write the disk cuts short leaves the old file whole, removes its
// temporary file and says why in the user's words.
TEST(UserFile, AFailedWriteKeepsTheOldFileAndSaysWhy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    put(path, "old");

    // Lowers the largest file size this process may write to 4096 bytes, so that a 64 KiB write
    // breaks off part way. Only the soft limit changes, which is why it can be raised again
    // afterwards.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    // By default the signal sent on passing the limit ends the process. Once it is ignored, the
    // write call fails with EFBIG instead, and that is the error under test.
    std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    const userfile::Result result = userfile::write(path, QByteArray(64 * 1024, 'x'), Leave::confirmed());
    userfile::Writer writer(dir.filePath(QStringLiteral("streamed.bin")), Leave::newFile());
    const bool opened = writer.open();
    // The results of the single writes are not looked at: the writer has to remember the failure
    // and report it from commit().
    for (int i = 0; i < 64 && opened; ++i)
        writer.device()->write(QByteArray(1024, 'y'));
    const userfile::Result streamed = writer.commit();
    // The limit holds for the whole process, so it is lifted before any check runs; a failing
    // check may print to a log file, and the fatal one could leave the test with the limit still
    // in force.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);

    EXPECT_EQ(result.status, Status::Failed);
    EXPECT_EQ(result.problem, Problem::TooLarge);
    EXPECT_EQ(result.reason(), QStringLiteral("文件超过了允许的大小"));
    EXPECT_EQ(readAll(path), QByteArray("old"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(streamed.status, Status::Failed);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("streamed.bin"))));
    // The only entry left is the old file: neither the failed write nor the stream left a
    // temporary file, hidden or not.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("big.bin")});
}

TEST(UserFile, ErrorsAreNamedInTheUsersWords)
{
    // Several error numbers may share one text: a full disk and a used-up quota read the same to
    // the user, as do EACCES and EPERM.
    const struct {
        int error;
        const char* words;
    } cases[] = {
        {ENOSPC, "磁盘已满"}, {EDQUOT, "磁盘已满"},         {EACCES, "没有写入权限"},
        {EPERM, "没有写入权限"}, {EROFS, "磁盘是只读的"}, {ENOENT, "所在的文件夹不存在"},
        {EFBIG, "文件超过了允许的大小"}, {ENAMETOOLONG, "文件名太长"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(userfile::problemText(userfile::problemOfErrno(c.error)), QString::fromUtf8(c.words)) << c.error;
}

// A new file gets the permissions any file the user makes gets, never the
// temporary file's private 0600; a replaced file keeps its own.
TEST(UserFile, PermissionsAreThoseOfAFileTheUserMakes)
{
    QTemporaryDir dir;
    // With a mask of 022 an ordinary new file, asked for with 0666, gets 0644. Fixing the mask
    // makes the result independent of the environment; the old one is put back after the writes.
    const mode_t mask = ::umask(022);
    const QString fresh = dir.filePath(QStringLiteral("fresh.bin"));
    ASSERT_TRUE(userfile::write(fresh, "x", Leave::newFile()).written());
    const QString kept = dir.filePath(QStringLiteral("kept.bin"));
    // Given 0640, which differs from both 0644 and 0600, so the check below can tell kept
    // permissions from newly assigned ones.
    put(kept, "old");
    ::chmod(QFile::encodeName(kept).constData(), 0640);
    ASSERT_TRUE(userfile::write(kept, "new", Leave::confirmed()).written());
    ::umask(mask);

    struct stat st {};
    ::stat(QFile::encodeName(fresh).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ::stat(QFile::encodeName(kept).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(UserFile, RenameAndRemoveNeverTakeAnotherFile)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.xcpdata"));
    const QString b = dir.filePath(QStringLiteral("b.xcpdata"));
    put(a, "A");
    put(b, "B");
    const userfile::Stamp stampA = userfile::stampOf(a);

    // A rename takes two leaves, the first for the file being moved and the second for the name it
    // moves to. Here the source is unchanged and the taken target name alone causes the refusal.
    const userfile::Result taken = userfile::rename(a, b, Leave::document(stampA), Leave::newFile());
    EXPECT_EQ(taken.status, Status::Refused);
    EXPECT_EQ(taken.problem, Problem::Exists);
    EXPECT_EQ(readAll(b), QByteArray("B"));

    // Edited after its stamp was taken, so neither the rename to a free name nor the removal may
    // touch the file.
    put(a, "A edited");
    const userfile::Result changed = userfile::rename(a, dir.filePath(QStringLiteral("c.xcpdata")),
                                                      Leave::document(stampA), Leave::newFile());
    EXPECT_EQ(changed.problem, Problem::Changed);
    EXPECT_EQ(userfile::remove(a, Leave::document(stampA)).problem, Problem::Changed);
    EXPECT_TRUE(QFileInfo::exists(a));

    // A stamp of the edited content is a valid leave again, and the same rename goes through.
    const userfile::Stamp now = userfile::stampOf(a);
    EXPECT_TRUE(userfile::rename(a, dir.filePath(QStringLiteral("c.xcpdata")), Leave::document(now), Leave::newFile())
                    .written());
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("c.xcpdata"))), QByteArray("A edited"));
}

// A file another writer makes (a C library, an outside program) takes its
// place only when that writer succeeded; a failure leaves nothing behind.
TEST(UserFile, AFileMadeByAnotherWriterIsPutInPlaceWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.bin"));
    put(path, "old image");

    // The producer gets the path of a temporary file and reports an error number with its own
    // message. ENOSPC comes back as DiskFull, and the half-written file is thrown away instead of
    // replacing the old image.
    const userfile::Result failed = userfile::writeBy(path, Leave::confirmed(), [](const QString& temp) {
        put(temp, "half");
        return userfile::Produced{ENOSPC, QStringLiteral("converter: no space")};
    });
    EXPECT_EQ(failed.problem, Problem::DiskFull);
    EXPECT_EQ(readAll(path), QByteArray("old image"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("fw.bin")});

    // The leave is checked before the producer is called, so a long conversion is not run for a
    // name that would be refused anyway.
    const userfile::Result refused = userfile::writeBy(path, Leave::newFile(), [](const QString&) {
        ADD_FAILURE() << "the producer ran for a name it may not take";
        return userfile::Produced{};
    });
    EXPECT_EQ(refused.problem, Problem::Exists);

    const userfile::Result made = userfile::writeBy(path, Leave::confirmed(), [](const QString& temp) {
        put(temp, "new image");
        // A default Produced carries no error and so reports success, which lets the temporary
        // file take its place.
        return userfile::Produced{};
    });
    EXPECT_TRUE(made.written());
    EXPECT_EQ(readAll(path), QByteArray("new image"));
}
