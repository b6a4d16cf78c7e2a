#pragma once

#include "xcpcore/xcp_master.h"

#include "foundation/ProgressWait.h"

#include <QObject>
#include <QString>

class QEventLoop;
class SuperVarNode;
class XcpMasterWrapper;
struct _TVarNode;

// Finds the run-time address of a variable whose path passes through
// pointers: it walks the chain of nodes from the root global and reads every
// pointer whose value is not yet known from the target, waiting for each read
// in a local event loop (GUI thread). Every read carries its own tag, and an
// answer is taken only by the walk that asked for it: a late answer to a read
// that has timed out is dropped, never stored as another pointer's value.
class AddressResolver : public QObject {
    Q_OBJECT
public:
    AddressResolver(XcpMasterWrapper* session, QObject* parent = nullptr);
    ~AddressResolver() override;

    bool resolve(SuperVarNode* node);
    quint32 resolvedAddress() const { return m_resolvedAddress; }
    QString lastError() const { return m_lastError; }
    // Why the last resolve() failed, in the user's words.
    QString failureText() const { return m_failureText; }

    bool requestPointerValue(_TVarNode* node);

    // Time limit of one pointer read, counted from the last sign of progress
    // (ProgressWait's PointerRead entry unless changed).
    void setPointerTimeoutMs(int ms) { m_timeoutMs = ms; }
    // Whether the last resolve() failed because a read had no answer (not a refusal).
    bool unanswered() const { return m_unanswered; }

    // Hands a pointer value to the walk whose read carries `tag`; values of
    // reads nobody waits for any more are dropped. GUI thread.
    static void deliverPointerValue(quint64 tag, quint32 value);
    // The read that carries `tag` ended without a value: the target refused
    // it (its error code) or never answered. GUI thread.
    static void deliverPointerFailure(quint64 tag, quint32 status);

public slots:
    void onPointerValueReceived(unsigned int value);
    void onTimeout();
    void onPointerReadFailed(quint32 status);

private:
    bool fail(const QString& error, const QString& words);
    void forgetPendingRead();

    XcpMasterWrapper* m_session = nullptr;
    quint32 m_resolvedAddress = 0;
    QString m_lastError;
    QString m_failureText;
    QEventLoop* m_waitLoop = nullptr;
    ProgressWait* m_readWait = nullptr;
    bool m_valueReceived = false;
    quint32 m_pointerValue = 0;
    QString m_readFailure; // why the last pointer read gave no value
    QString m_readFailureWords; // the same in the user's words
    quint64 m_pendingTag = 0; // tag of the read this resolver waits for; 0 for none
    int m_timeoutMs;
    bool m_unanswered = false;
};
