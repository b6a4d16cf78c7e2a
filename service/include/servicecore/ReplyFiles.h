#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The reply files of one service in its transfer folder. A reply too large
// to send inline goes to a new file "resp_<uuid>.json", which the client
// reads and deletes. A reply that may be asked for again (a finished job's)
// is written once and kept ("kept_<uuid>.json"); each request for it gets a
// new reply name of that same file (a link), so the client may delete its
// name as before.
//
// What clients leave behind is bounded: when the files together pass the
// bytes bound (MAX_BYTES; or more than MAX_FILES names are left), the oldest go first,
// a kept file with every name it was handed out under; the newest always
// stays. The files of an owner (a job, a data set) go when it goes. Files
// the client deleted are forgotten.
//
// Not thread-safe: the service calls it under its lock.
class ReplyFiles {
public:
    static constexpr qint64 MAX_BYTES = qint64(512) << 20;
    static constexpr int MAX_FILES = 256;

    explicit ReplyFiles(qint64 maxBytes = MAX_BYTES) : m_maxBytes(maxBytes) {}
    void setFolder(const QString& folder) { m_folder = folder; }

    // Writes `envelope` to a new reply file of `owner` (empty: of no one).
    // Its path, or false with the reason (and no file left).
    bool write(const QByteArray& envelope, const QString& owner, QString* path, QString* why);
    // Keeps `envelope` as the kept reply of `owner` (one at most; an older
    // one goes with its names). Its path, or false with the reason.
    bool keep(const QByteArray& envelope, const QString& owner, QString* path, QString* why);
    // A new reply name of the kept reply of `owner`, and its size; false when
    // nothing (whole) is kept for it.
    bool handOut(const QString& owner, QString* path, qint64* size);
    // The size of the kept reply of `owner`; false when nothing (whole) is
    // kept for it.
    bool keptSize(const QString& owner, qint64* size) const;
    // A path a new reply file would have, for the head of a reply whose
    // body is not sent (HEAD): nothing is written there.
    QString unwrittenPath() const;
    // Removes every file of `owner`.
    void drop(const QString& owner);

private:
    struct Entry {
        QString name;
        QString owner;
        qint64 size = 0;
        bool kept = false;   // a kept reply (its names handed out count nothing more)
        bool handed = false; // a name of a kept reply
    };

    // Writes a new file of `owner` (a kept reply, or one for this reply only).
    bool add(const QByteArray& envelope, const QString& owner, bool kept, QString* path, QString* why);
    QString pathOf(const Entry& entry) const { return m_folder + QLatin1Char('/') + entry.name; }
    bool isThere(const Entry& entry) const;
    // Forgets what clients deleted; removes the oldest beyond the bounds.
    void bound();
    // Removes an entry's file (a kept one with its handed-out names).
    void remove(int index);
    // Whether the entry must stay: the newest, or the kept reply the newest
    // is a name of.
    bool isNewest(int index) const;

    const qint64 m_maxBytes;
    QString m_folder;
    QList<Entry> m_entries; // oldest first
};
