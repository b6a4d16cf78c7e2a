#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>

class QFile;

// The one way the programs write, replace, rename and delete a file the user
// can see or name: projects, workspaces, data sets, exports, screenshots,
// reports, A2L files, firmware images, recorder files, settings and backups.
//
// - A file already at the path is replaced only with the caller's leave: the
//   user said yes to replacing it (`Leave::confirmed`), or it is the
//   caller's own document there and has not changed on disk since the caller
//   read or wrote it (`Leave::document` with the stamp taken then). A name the
//   program proposed or made up (`Leave::newFile`) never takes an existing file.
// - The new content goes to a temporary file in the final folder and takes the
//   old one's place in one rename only once it is whole and on the disk; a
//   link stays a link (its target gets the new content) and a replaced file
//   keeps its permissions.
// - Nothing is written when the file already holds exactly the new content.
// - A refusal or failure comes back with its reason in the user's words
//   (`Result::reason`: "磁盘已满", "没有写入权限", ...), for the window to tell.
namespace userfile {

// What a file on disk was when it was last read or written: enough to see
// that another program (or the user) changed, replaced or removed it since.
struct Stamp {
    bool exists = false;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;

    bool operator==(const Stamp& other) const;
    bool operator!=(const Stamp& other) const { return !(*this == other); }
};

// The stamp of the file at `path` now (its link's target for a link).
Stamp stampOf(const QString& path);

// The caller's leave to put a new file where one may already be.
struct Leave {
    enum class Kind {
        NewFile,   // the program proposed or made up the name: an existing file is kept
        Confirmed, // the user said yes to replacing whatever file is there
        Document,  // the caller's own document: replaced while it is as `expected` says
    };
    Kind kind = Kind::NewFile;
    Stamp expected;

    static Leave newFile() { return {Kind::NewFile, {}}; }
    static Leave confirmed() { return {Kind::Confirmed, {}}; }
    // `expected` is the stamp taken when the document was read or last
    // written (not existing: the document was never there).
    static Leave document(const Stamp& expected) { return {Kind::Document, expected}; }
};

enum class Problem {
    None,
    Exists,        // a file is there and the leave does not cover it
    Changed,       // the document changed on disk since it was read or written
    Gone,          // the document was removed or moved away since it was read
    IsFolder,      // a folder is where the file must go
    NoFolder,      // the folder to write into is not there
    DiskFull,
    NoPermission,
    ReadOnly,      // the file system is read-only
    TooLarge,      // over the size a file may have here
    NameTooLong,
    Other,
};

enum class Status {
    Written,   // the new content is in place
    Unchanged, // the file already held exactly this content: nothing written
    Refused,   // the leave did not cover what is there: nothing written
    Failed,    // the write failed: the old file (if any) is as it was
};

struct Result {
    Status status = Status::Failed;
    Problem problem = Problem::Other;
    QString path;       // the file that was (or would have been) written: a link's target
    QString systemText; // the system's own text for a failure, for the log
    Stamp stamp;        // the file's stamp after a write (or as found when Unchanged)

    // Nothing written, nothing wrong (the start of a record of writes).
    static Result unchanged(const QString& path = QString())
    {
        return {Status::Unchanged, Problem::None, path, QString(), Stamp()};
    }
    // Not written, for the caller's own reason `why` before any write
    // (refused) or while producing the content (failed).
    static Result refused(const QString& path, const QString& why)
    {
        return {Status::Refused, Problem::Other, path, why, Stamp()};
    }
    static Result failed(const QString& path, const QString& why)
    {
        return {Status::Failed, Problem::Other, path, why, Stamp()};
    }

    bool ok() const { return status == Status::Written || status == Status::Unchanged; }
    bool written() const { return status == Status::Written; }
    // Why it was not written, in the user's words ("磁盘已满"); empty when ok().
    QString reason() const;
    // For a box or a log line: "<reason>（<path>）".
    QString describe() const;
};

// The user's words for a problem ("磁盘已满", "文件已存在", ...).
QString problemText(Problem problem);
// The problem an errno value stands for.
Problem problemOfErrno(int error);

// Writes `bytes` to `path` as above. A missing folder is a failure
// (Problem::NoFolder): a caller that makes its own folders makes them first.
Result write(const QString& path, const QByteArray& bytes, const Leave& leave);

// Whether the leave covers putting a new file at `path` now (nothing is
// written): a dialog can refuse a name before it starts a long write.
Result check(const QString& path, const Leave& leave);

// Removes the file at `path` (a link itself, never its target) when the
// leave covers it; a path with no file is Unchanged.
Result remove(const QString& path, const Leave& leave);

// Renames `from` to `to` in one step; `to` must not exist unless `toLeave`
// is confirmed (a document's leave cannot cover a name another file holds).
// `fromLeave` covers the file being renamed (its stamp when it is a document).
Result rename(const QString& from, const QString& to, const Leave& fromLeave, const Leave& toLeave);

// What a producer of a file's content reports: 0, or the errno of its
// failure (-1 when it has none), with its own words for the log.
struct Produced {
    int error = 0;
    QString text;
};

// Writes a file whose content another writer makes (a C library, an outside
// program): `produce` fills the temporary file it is given (it exists, empty,
// with the new file's permissions), then the result takes the place of
// `path` as write() would put it there. Nothing is left behind when
// `produce` fails.
Result writeBy(const QString& path, const Leave& leave, const std::function<Produced(const QString& tempPath)>& produce);

// Copies the file `from` to `to` as write() would write its content.
Result copy(const QString& from, const QString& to, const Leave& leave);

// A file written piece by piece (large data files): open(), write through
// device() or appendRange(), then commit(). The leave is checked at open()
// and again at commit(); until commit() the old file is untouched, and a
// writer destroyed without commit() leaves nothing behind.
class Writer {
public:
    Writer(const QString& path, const Leave& leave);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool open();
    QIODevice* device();
    // Appends `length` bytes of `source` read from `offset`, inside the
    // kernel where the system can copy between the two files.
    bool appendRange(QFile& source, qint64 offset, qint64 length);
    Result commit();
    // Lets `produce` fill the temporary file by its path instead (see writeBy),
    // then commits.
    Result commitProduced(const std::function<Produced(const QString& tempPath)>& produce);
    // The result so far: a refusal or failure seen by open() or a write.
    const Result& result() const;
    bool failed() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace userfile
