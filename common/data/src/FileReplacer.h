#pragma once

#include "foundation/UserFile.h"

#include <QString>

class QFile;
class QIODevice;

// Writes a file so that it either keeps its old content or gets the whole new
// one, through userfile::Writer: the bytes go to a temporary file in the same
// folder, which replaces the target only after every write succeeded and the
// data reached the disk.
class FileReplacer {
public:
    explicit FileReplacer(const QString& targetPath,
                          const userfile::Leave& leave = userfile::Leave::confirmed())
        : m_writer(targetPath, leave)
    {
    }

    bool open() { return m_writer.open(); }
    QIODevice* device() { return m_writer.device(); }
    bool appendRange(QFile& source, qint64 offset, qint64 length) { return m_writer.appendRange(source, offset, length); }
    bool commit() { return m_writer.commit().ok(); }
    const userfile::Result& result() const { return m_writer.result(); }
    QString errorString() const { return m_writer.result().reason(); }

private:
    userfile::Writer m_writer;
};
