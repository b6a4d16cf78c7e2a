#pragma once

#include <QString>
#include <QStringList>

// An open file descriptor, closed with the object.
class OpenedFile {
public:
    OpenedFile() = default;
    explicit OpenedFile(int fd) : m_fd(fd) {}
    ~OpenedFile() { reset(); }
    OpenedFile(OpenedFile&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    OpenedFile& operator=(OpenedFile&& other) noexcept;
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    void reset(int fd = -1);
    // A path that opens this very file again (it names the descriptor, not
    // the file's name, so renaming or replacing the name changes nothing).
    QString reopenPath() const;
    // The real path of what is open, empty when unknown.
    QString realPath() const;

private:
    int m_fd = -1;
};

// A file to write, as checked: its folder opened, and the name inside it.
struct TWriteTarget {
    OpenedFile folder;
    QString folderPath; // real path of the opened folder
    QString name;
    QString localPath() const { return folderPath + QLatin1Char('/') + name; }
};

// Which files a request may make the service read or write: only files
// inside the folders the user chose (given on the command line) or the
// service's own transfer folder. Paths must be absolute local paths (or
// "file:" URLs of them) without ".." segments or NUL characters, with no
// name longer than the file system takes (NAME_MAX bytes, PATH_MAX in all).
//
// The check and the open are one step, made on what was opened, so that
// nothing swapped in under a name between a check and an open is used:
// the folder is opened first (links on the way are followed, but the real
// path of the opened folder must lie inside an allowed folder), the file
// then inside that open folder without following a link at its name and
// without waiting on a FIFO, and what was opened is checked again: a
// regular file whose real path lies inside an allowed folder.
class PathPolicy {
public:
    enum class Verdict {
        Opened,
        Refused,     // outside, a link, not a regular file, a bad path
        Missing,     // no file (or folder) of that name in an allowed folder
        NameTooLong, // a name of the path longer than NAME_MAX bytes
        PathTooLong, // the whole path PATH_MAX bytes or longer (no name of it too long)
        Exists,      // openWrite: a file stands at the name and the caller may not replace it
    };

    // Adds a folder; false (and nothing added) when it is not an existing
    // folder. Stored as its canonical path.
    bool addRoot(const QString& folder);
    QStringList roots() const { return m_roots; }

    // Opens a data file to load (read only); `localPath` is the path as
    // given (a URL as its local path). `why` says why not.
    Verdict openRead(const QString& pathOrUrl, OpenedFile& file, QString* localPath, QString* why) const;

    // Opens the folder of a file to write: it must lie inside an allowed
    // folder, and what stands at the name, if anything, must be a regular
    // file (not a link) that the caller may replace (`replace`: the user
    // said yes to replacing it). Opened, Refused, NameTooLong, PathTooLong,
    // Exists, or Missing for a folder that is not there (inside an allowed
    // folder).
    Verdict openWrite(const QString& pathOrUrl, bool replace, TWriteTarget& target, QString* why) const;

private:
    Verdict toLocalPath(const QString& pathOrUrl, QString* localPath, QString* why) const;
    bool insideRoot(const QString& canonicalPath) const;
    // Whether a folder that is not there would lie inside an allowed folder.
    bool missingInsideRoot(const QString& folder) const;
    // Opens the folder part of `path` and checks where it really is.
    Verdict openFolder(const QString& pathOrUrl, OpenedFile& folder, QString* localPath, QString* folderPath,
                       QString* name, QString* why) const;

    QStringList m_roots; // canonical
};

// How writeThroughTemporary ended.
enum class WriteOutcome {
    Written,
    Refused, // a link, FIFO or folder stands at the name (put there since it was checked)
    Exists,  // a file stands at the name (put there since it was checked) and may not be replaced
    Failed,  // the system's failure (e.g. a full disk)
};

// Writes `source` (a finished file the service wrote in its private
// folder) to the target: into a new temporary file created inside the
// target's open folder, synced, then renamed to the name there. Nothing
// follows a link. Only a regular file at the name is replaced, and only
// with `replace`: without, a file there, also one that appears at the very
// moment of the rename, is left as it is (Exists); a link, FIFO or folder
// there is always left as it is (Refused). The rename itself never
// replaces, so no check can be overtaken. The reason in `why` unless
// Written.
WriteOutcome writeThroughTemporary(const QString& source, const TWriteTarget& target, bool replace, QString* why);
