#pragma once

#include "watch/WriteCodec.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

class XcpMasterWrapper;

// One value to write, as the user confirmed it.
struct SyncWriteItem {
    QString name;    // variable id
    QString address; // address text: "0x" and hexadecimal digits, or decimal digits
    double value = 0.0; // the value sent (the raw integer of a fixed-point variable)
    int size = 4;       // bytes to write
    qint64 timestamp = 0;
    bool written = false;
    WriteEncoding encoding = WriteEncoding::Unknown; // how `value` is packed; Unknown is refused
    WriteValue sent;     // `value` exactly (a 64-bit integer keeps every digit)
    QString valueText;   // the value as the user typed it, for the report
    // A bit field: only its bits of the storage unit at `address` are written.
    quint8 bitOffset = 0;
    quint8 bitSize = 0;
    QByteArray oldBytes; // the target's bytes before the write, when they could be read
    int oldOffset = 0;   // where `oldBytes` (and the written bytes) start after `address`
    QByteArray newBytes; // the bytes the write sent
    bool downloadTried = false; // the write's bytes went out (they may have been taken in part)
    bool unanswered = false;    // the write went out and the target never answered it
};

// What one run of the queue did: every item written, the one that failed and
// why, the items never attempted, and which written items were put back.
struct SyncWriteReport {
    QStringList written;
    QString failed;
    QString failureReason;
    bool failureUnanswered = false; // the failed write had no answer (not a refusal)
    QStringList notAttempted;
    QStringList restored;
    QStringList notRestored;
    // The ids of the variables whose new value the target holds after the
    // run: written and not put back.
    QStringList heldIds;
    // What each attempted variable holds on the target after the run, where
    // known: the storage unit's bits (little-endian) the written or restored
    // bytes give, the other bytes 0 (a bit field's neighbours are not shown).
    struct Held {
        QString id;
        quint64 bits = 0;
        int size = 0;
    };
    QList<Held> held;
    QStringList unknownIds; // attempted, but what the target holds is not known
    int successCount = 0;
    int failCount = 0;

    bool ok() const { return failCount == 0; }
    // A Chinese summary for the user, naming every item.
    QString summary() const;
};

// Writes queued values to the target one after the other, each as one
// synchronous XCP memory write, and stops at the first failure. Before each
// write it reads the bytes it will overwrite, so that a failed run can put
// back what it had already written. GUI thread only; the lock guards the
// lists but is never held while a signal is emitted, so connected slots may
// use the queue (a run started from inside a run is refused).
class SyncWriteQueue : public QObject {
    Q_OBJECT
public:
    explicit SyncWriteQueue(QObject* parent = nullptr);
    ~SyncWriteQueue() override;

    // The session to write through; null (the default) means the process-wide one.
    void setSession(XcpMasterWrapper* session) { m_session = session; }

    // Queues a value; the packing follows the registered variable's type (a
    // variable the registry does not know is refused when the run reaches it).
    void enqueueWrite(const QString& name, const QString& address, double value, int size);
    void enqueueWrite(const SyncWriteItem& item);
    void processQueue();
    // Writes one item; false with `error` set when it was refused or failed.
    bool writeVariableToXCP(SyncWriteItem& item, QString* error);
    // Puts back the values of the items the current run has written.
    void rollback();
    void clearQueue();
    int queueSize() const;
    bool isEmpty() const;
    bool isRunning() const { return m_running; }
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

    SyncWriteReport lastReport() const { return m_report; }

signals:
    void writeCompleted(const QString& varName, const QString& address, bool success);
    void queueProcessed(int successCount, int failCount);
    void runReported(const SyncWriteReport& report);

private:
    XcpMasterWrapper* session() const;
    static QString describe(const SyncWriteItem& item);
    // The bytes to send for an item (for a bit field: its bytes with the
    // neighbouring bits as the target holds them, which it reads), or false
    // with the reason.
    bool bytesToWrite(XcpMasterWrapper* xcp, quint32 address, SyncWriteItem& item, QString* error);
    void noteHeld(const SyncWriteItem& item, const QByteArray& bytes);

    mutable QMutex m_mutex;
    QList<SyncWriteItem> m_pendingItems;
    QList<SyncWriteItem> m_runSnapshot;
    bool m_running = false;
    SyncWriteReport m_report;
    XcpMasterWrapper* m_session = nullptr;
};
