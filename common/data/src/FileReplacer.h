#pragma once

#include <QSaveFile>
#include <QString>

class QFile;

// Writes a file so that it either keeps its old content or gets the whole new
// one: the bytes go to a temporary file in the same folder, which replaces the
// target only after every write succeeded and the data reached the disk. A
// failure, a full disk or a crash at any moment leaves the old file as it was.
class FileReplacer {
public:
    explicit FileReplacer(const QString& targetPath);
    ~FileReplacer();

    bool open();
    QIODevice* device() { return &m_file; }

    // Appends `length` bytes of `source` read from `offset`, without passing
    // them through memory where the system can copy inside the kernel.
    bool appendRange(QFile& source, qint64 offset, qint64 length);

    // Flushes, syncs the file to disk, renames it over the target and syncs
    // the folder. False (target unchanged) when anything failed before.
    bool commit();

    // Why it failed: the first failure seen here, else the temporary file's
    // own (a write through device() that failed, e.g. for lack of space).
    QString errorString() const { return m_error.isEmpty() ? m_file.errorString() : m_error; }

private:
    bool appendRangeByCopy(QFile& source, qint64 offset, qint64 length);
    bool failWith(const QString& what);

    // The temporary file, which hands what was written to the disk as it goes
    // (at most two windows of dirty pages), so that the final sync is short
    // and a large write does not fill the page cache.
    class WriteBehindFile : public QSaveFile {
    public:
        using QSaveFile::QSaveFile;
        void wroteUpTo(qint64 end);

    protected:
        qint64 writeData(const char* data, qint64 len) override;

    private:
        qint64 m_windowStart = 0;
    };

    QString m_targetPath;
    WriteBehindFile m_file;
    QString m_error;
    bool m_failed = false;
};
