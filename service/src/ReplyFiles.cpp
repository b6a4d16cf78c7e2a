/*
 * Writes reply envelopes to files and records them in m_entries, oldest first, so that the oldest
 * can go when their count or bytes exceed the limits. An owner has at most one kept file; handing
 * it out makes a hard link, which is an entry of its own but counts no bytes. Each successful
 * write or hand-out ends in bound(), and removing a kept file also removes the names handed out
 * for it.
 */
#include "servicecore/ReplyFiles.h"

#include "servicelink/PrivateFile.h"
#include "servicelink/TransferFolder.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

bool ReplyFiles::isThere(const Entry& entry) const
{
    struct stat info;
    // lstat does not follow a symbolic link, so a link or directory under the name does not count,
    // nor does a file whose size differs from the recorded one.
    return ::lstat(QFile::encodeName(pathOf(entry)).constData(), &info) == 0 && S_ISREG(info.st_mode)
           && info.st_size == entry.size;
}

bool ReplyFiles::write(const QByteArray& envelope, const QString& owner, QString* path, QString* why)
{
    return add(envelope, owner, false, path, why);
}

bool ReplyFiles::keep(const QByteArray& envelope, const QString& owner, QString* path, QString* why)
{
    // Everything of this owner goes first, plain replies and handed names included, which leaves
    // room for one kept entry per owner. If the write then fails, the former reply is already
    // gone.
    drop(owner);
    return add(envelope, owner, true, path, why);
}

bool ReplyFiles::add(const QByteArray& envelope, const QString& owner, bool kept, QString* path, QString* why)
{
    Entry entry;
    entry.name = kept ? TransferFolder::newKeptFileName() : TransferFolder::newReplyFileName();
    entry.owner = owner;
    entry.size = envelope.size();
    entry.kept = kept;
    *path = pathOf(entry);
    if (!PrivateFile::writeNew(*path, envelope, PrivateFile::Sync::No, why))
        return false;
    m_entries.append(entry);
    bound();
    return true;
}

bool ReplyFiles::handOut(const QString& owner, QString* path, qint64* size)
{
    for (const Entry& kept : m_entries) {
        if (!kept.kept || kept.owner != owner)
            continue;
        if (!isThere(kept))
            return false;
        Entry handed;
        handed.name = TransferFolder::newReplyFileName();
        handed.owner = owner;
        handed.size = kept.size;
        handed.handed = true;
        if (::link(QFile::encodeName(pathOf(kept)).constData(), QFile::encodeName(pathOf(handed)).constData()) != 0)
            return false;
        // Appending may move the entries, so kept is not used from here on and the loop is left by
        // returning.
        m_entries.append(handed);
        *path = pathOf(handed);
        *size = handed.size;
        bound();
        return true;
    }
    return false;
}

bool ReplyFiles::keptSize(const QString& owner, qint64* size) const
{
    for (const Entry& kept : m_entries) {
        if (kept.kept && kept.owner == owner && isThere(kept)) {
            *size = kept.size;
            return true;
        }
    }
    return false;
}

QString ReplyFiles::unwrittenPath() const
{
    Entry entry;
    entry.name = TransferFolder::newReplyFileName();
    return pathOf(entry);
}

void ReplyFiles::drop(const QString& owner)
{
    for (int i = m_entries.size() - 1; i >= 0; --i) {
        // Removing a kept entry can take several others with it, so i may lie past the new end.
        if (i < m_entries.size() && m_entries[i].owner == owner)
            remove(i);
    }
}

void ReplyFiles::remove(int index)
{
    const Entry entry = m_entries.takeAt(index);
    const QByteArray path = QFile::encodeName(pathOf(entry));
    struct stat info;
    if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode))
        ::unlink(path.constData());
    if (!entry.kept)
        return;
    // Its names would keep the file's bytes.
    for (int i = m_entries.size() - 1; i >= 0; --i) {
        if (m_entries[i].handed && m_entries[i].owner == entry.owner)
            remove(i);
    }
}

bool ReplyFiles::isNewest(int index) const
{
    const Entry& newest = m_entries.last();
    // Removing the kept file behind a newest handed name would take that name too, so both are
    // spared.
    return index == m_entries.size() - 1 || (newest.handed && m_entries[index].kept && m_entries[index].owner == newest.owner);
}

void ReplyFiles::bound()
{
    for (int i = m_entries.size() - 1; i >= 0; --i) {
        if (i < m_entries.size() && !isThere(m_entries[i]))
            remove(i);
    }
    qint64 bytes = 0;
    for (const Entry& entry : m_entries)
        bytes += entry.handed ? 0 : entry.size;
    // With a limit of 100 bytes, files of 60 and 50 make 110: the older 60 goes and the 50 stays.
    // The newest stays even if it alone exceeds the limit.
    for (int i = 0; i < m_entries.size() && (bytes > m_maxBytes || m_entries.size() > MAX_FILES);) {
        if (isNewest(i)) {
            ++i;
            continue;
        }
        const int before = m_entries.size();
        bytes -= m_entries[i].handed ? 0 : m_entries[i].size;
        remove(i);
        // A kept reply takes its names along; those were counted nothing.
        if (m_entries.size() < before - 1)
            i = 0;
    }
}
