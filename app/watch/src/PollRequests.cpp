/*
 * Keeps a record for each read in flight and carries its result to the watch window. create()
 * registers a record and returns the item inside it; the record ends in cancel() or complete(),
 * and postToReceiver() queues a result for the window's thread. One mutex guards the records and
 * another the receiver, so the protocol thread and the window's thread can both call in.
 */
#include "PollRequests.h"

#include "watch/WatchWindow.h"

#include <QMap>
#include <QMetaObject>
#include <QMutex>

#include <cstdlib>

namespace pollrequests {

namespace {

struct Request {
    _TXcpVarItem item; // first: the library's pointer is the request's
    quint64 sequence = 0;
    QString varId;
};

QMutex g_mutex;
QMap<quint64, Request*> g_outstanding; // by sequence: oldest first
quint64 g_nextSequence = 1;

QMutex g_receiverMutex;
WatchWindow* g_receiver = nullptr;

} // namespace

_TXcpVarItem* create(const QString& varId, quint32 address, quint16 size)
{
    auto* request = new Request();
    request->item = _TXcpVarItem{};
    request->item.address = address;
    request->item.size = size;
    request->item.userPtr = request;
    request->varId = varId;
    QMutexLocker lock(&g_mutex);
    request->sequence = g_nextSequence++;
    g_outstanding.insert(request->sequence, request);
    return &request->item;
}

void cancel(_TXcpVarItem* item)
{
    if (!item) return;
    auto* request = static_cast<Request*>(item->userPtr);
    {
        QMutexLocker lock(&g_mutex);
        if (!request || g_outstanding.value(request->sequence) != request) return;
        g_outstanding.remove(request->sequence);
    }
    delete request;
}

// The item is looked up by address among the registered records and read only once found, so a
// pointer that matches none just gives false. With 4, 5 and 6 outstanding, completing 5 frees 4
// and 5 and leaves 6. The result is copied out before the records are freed.
bool complete(_TXcpVarItem* item, Result* result)
{
    if (!item) return false;
    QList<Request*> finished;
    {
        QMutexLocker lock(&g_mutex);
        Request* request = nullptr;
        for (auto it = g_outstanding.begin(); it != g_outstanding.end(); ++it) {
            if (&it.value()->item == item) {
                request = it.value();
                break;
            }
        }
        if (!request) return false;
        while (!g_outstanding.isEmpty() && g_outstanding.firstKey() <= request->sequence)
            finished << g_outstanding.take(g_outstanding.firstKey());
        result->varId = request->varId;
        result->value = 0;
        const int bytes = qBound(0, int(item->size), 8);
        // Lowest byte first: 0x34, 0x12 gives 0x1234.
        for (int i = 0; i < bytes; ++i) result->value |= quint64(item->value[i]) << (8 * i);
        result->size = item->size;
        result->status = item->status;
    }
    qDeleteAll(finished);
    return true;
}

int outstanding()
{
    QMutexLocker lock(&g_mutex);
    return g_outstanding.size();
}

void setReceiver(QObject* window)
{
    QMutexLocker lock(&g_receiverMutex);
    g_receiver = qobject_cast<WatchWindow*>(window);
}

void clearReceiver(QObject* window)
{
    QMutexLocker lock(&g_receiverMutex);
    if (g_receiver == window) g_receiver = nullptr;
}

bool postToReceiver(const Result& result)
{
    QMutexLocker lock(&g_receiverMutex);
    WatchWindow* window = g_receiver;
    if (!window) return false;
    // The window is the context object, so Qt drops the queued call if the window is destroyed
    // before it runs.
    QMetaObject::invokeMethod(
        window,
        [window, result]() {
            window->onVariableValueReceived(result.varId, result.value, result.size, result.status != 0,
                                            result.status);
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace pollrequests
