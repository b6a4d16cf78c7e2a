#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

// A wait on the target that counts from the last sign of progress, never
// from when it began: a slow line that keeps delivering is not a dead one.
// Every such wait of the programs is one Kind with one entry in entries(),
// which names it, gives its time-out and says what counts as its progress.
class ProgressWait : public QObject {
    Q_OBJECT
public:
    enum class Kind {
        // Waits are added here, each with its entry in ProgressWait.cpp.
        UdsReply,         // the bootloader's reply to one UDS request (program load, toolbox)
        FirmwareRollback, // the bootloader's answer to the toolbox's rollback
        IsoTpFlowControl,      // an ISO-TP sender's wait for the receiver's flow control (N_Bs)
        IsoTpConsecutiveFrame, // an ISO-TP receiver's wait for the next consecutive frame (N_Cr)
        RecorderCapture,
        RecorderParams,
        PoweronStage,
        PoweronRecording,
        PoweronUpload,
        PointerRead,      // one pointer of a path read for its address (获取地址, a pointer expanded)
        WatchPollCycle,   // one pass of the watch's 自动刷新 waiting for its reads
    };
    struct Entry {
        Kind kind;
        QString name;
        int timeoutMs;
        QString resetBy; // what counts as progress for this wait
    };
    static const QVector<Entry>& entries();
    static const Entry& entry(Kind kind);

    explicit ProgressWait(Kind kind, QObject* parent = nullptr);

    Kind kind() const { return m_kind; }
    // Starts counting now (again, when it was running).
    void start();
    // A sign of progress: the time-out counts again from now. Cheap enough
    // to be called for every frame.
    void progress();
    void stop();
    bool isActive() const { return m_active; }
    qint64 sinceProgressMs() const;
    void setTimeoutMs(int ms);
    int timeoutMs() const { return m_timeoutMs; }

signals:
    // timeoutMs passed without progress; the wait is no longer active.
    void expired();

private:
    void onCheck();

    Kind m_kind;
    int m_timeoutMs;
    bool m_active = false;
    QElapsedTimer m_sinceProgress;
    QTimer m_check;
};
