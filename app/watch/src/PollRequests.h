#pragma once

#include "xcpcore/xcp_master.h"

#include <QString>

class QObject;

// The records of the watch window's asynchronous reads. libxcpcore calls back
// once for every read it took: with the answer, or without one when it gives
// the read up (a response time-out, a dropped link); the record is freed then.
// Its task queue is worked first in, first out, so when the callback of one
// request runs, every request made before it has ended: those records are
// freed then too.
namespace pollrequests {

struct Result {
    QString varId;
    quint64 value = 0; // the value bytes, little-endian (bytes beyond the size are 0)
    int size = 0;
    quint32 status = 0;
};

// A zero-filled record with address and size, registered as outstanding.
_TXcpVarItem* create(const QString& varId, quint32 address, quint16 size);
// A request the library refused: unregistered and freed at once.
void cancel(_TXcpVarItem* item);
// On the protocol thread: takes the result out of a registered record, frees
// it and every older outstanding record; false for a record not registered.
bool complete(_TXcpVarItem* item, Result* result);
int outstanding();

// The window that receives results (one at a time), and the hand-over of a
// result to it as a queued call. Posting and clearing are serialised, so a
// window that clears itself in its destructor never gets a call afterwards.
void setReceiver(QObject* window);
void clearReceiver(QObject* window);
bool postToReceiver(const Result& result);

} // namespace pollrequests
