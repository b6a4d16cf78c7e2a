#pragma once

#include <QString>
#include <QStringList>

// Which files a request may make the service read or write: only files
// inside the folders the user chose (given on the command line) or the
// service's own transfer folder. Paths must be absolute local paths (or
// "file:" URLs of them) without ".." segments; links are followed only as
// far as the result stays inside an allowed folder.
class PathPolicy {
public:
    // Adds a folder; false (and nothing added) when it is not an existing
    // folder. Stored as its canonical path.
    bool addRoot(const QString& folder);
    QStringList roots() const { return m_roots; }

    // A data file to load: it must exist, be a regular file and lie, with
    // every link resolved, inside an allowed folder. The local path to open
    // (as given, once checked), or false with the reason.
    bool checkRead(const QString& pathOrUrl, QString* localPath, QString* why) const;

    // A file to write: its folder must exist and lie inside an allowed
    // folder, and the file must not be a link or anything but a regular
    // file when it exists. The local path, or false with the reason.
    bool checkWrite(const QString& pathOrUrl, QString* localPath, QString* why) const;

private:
    bool toLocalPath(const QString& pathOrUrl, QString* localPath, QString* why) const;
    bool insideRoot(const QString& canonicalPath) const;

    QStringList m_roots; // canonical
};
