#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// A pseudo-terminal made by the test itself: QSerialPort opens its device,
// the test reads and writes the other side directly.
class PtyPair
{
public:
    PtyPair() = default;
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool open();
    void closeMaster();
    QString devicePath() const { return m_path; }
    int masterFd() const { return m_master; }
    bool write(const QByteArray& bytes);
    // Reads until `count` bytes came or `timeoutMs` passed (running the event loop).
    QByteArray read(int count, int timeoutMs = 3000);

private:
    int m_master = -1;
    int m_keeper = -1;
    QString m_path;
};

// Two pseudo-terminals joined back to back: what one device's user writes,
// the other device's user reads, through the event loop.
class PtyBridge : public QObject
{
    Q_OBJECT
public:
    bool open();
    QString firstPath() const { return m_a.devicePath(); }
    QString secondPath() const { return m_b.devicePath(); }
    PtyPair& first() { return m_a; }
    PtyPair& second() { return m_b; }

private:
    void relay(PtyPair& from, PtyPair& to);

    PtyPair m_a;
    PtyPair m_b;
};
