/*
 * Walks a variable's node path from its global root to the last node and works out that node's
 * target address, reading pointers from the target on the way. resolve() drives the walk and
 * blocks in a nested event loop while a read is out. requestPointerValue() registers the read
 * under a fresh tag, the library's callback posts tag and result to the application's thread, and
 * the deliver functions look up the tag to find the walk still waiting. Two tables keep lifetimes
 * apart: one owns the records the library fills, the other names the resolvers to wake.
 */
#include "xcp/AddressResolver.h"

#include "foundation/Logger.h"
#include "foundation/ProgressWait.h"
#include "xcp/SuperVarManager.h"
#include "xcp/UploadProgress.h"
#include "xcp/XcpMasterWrapper.h"
#include "elfreader/elfreader.h"
#include "TargetBytes.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QMutex>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>

namespace {
// One pointer read in flight. The item comes first so that the completion
// callback, which gets the item, finds the read's tag.
struct PointerRead {
    _TXcpVarItem item;
    quint64 tag;
};
static_assert(offsetof(PointerRead, item) == 0, "the item must start the record");

// Tags start at 1, so that 0 in m_pendingTag can mean no read is pending.
std::atomic<quint64> g_nextTag{1};

// Reads the library still holds. A read is freed when it completes; reads the
// library never completes are freed at process exit, after the library ended.
QMutex g_readsMutex;
// The caller holds g_readsMutex around each access, since a completion need not come on the thread
// that made the request.
std::map<quint64, std::unique_ptr<PointerRead>>& readsInFlight()
{
    static std::map<quint64, std::unique_ptr<PointerRead>> reads;
    return reads;
}

// Walks waiting for an answer, by tag (GUI thread only).
QHash<quint64, AddressResolver*>& waitingResolvers()
{
    static QHash<quint64, AddressResolver*> waiting;
    return waiting;
}

// Pads to eight digits: 0x1A2B becomes 00001a2b.
QString hex8(quint32 value) { return QString("%1").arg(value, 8, 16, QChar('0')); }

int xcp_pointer_callback(_TXcpVarItem* item, void*)
{
    if (!item) return 0;
    PointerRead* read = reinterpret_cast<PointerRead*>(item);
    // Value, tag and status are copied out first, because erasing the entry below destroys the
    // record that item points into.
    const quint32 value = quint32(targetBits(read->item, 4));
    const quint64 tag = read->tag;
    const quint32 status = read->item.status;
    // A refused or unanswered read carries no pointer value.
    if (status != 0) {
        Logger::logDebug(QString("[xcp_pointer_callback] read failed, status 0x%1").arg(status, 0, 16));
        // With the application as context the lambda runs on the application's thread, where the
        // waiting table may be touched. Without an application nobody is told, but the record is
        // still freed.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [tag, status]() { AddressResolver::deliverPointerFailure(tag, status); }, Qt::QueuedConnection);
        QMutexLocker lock(&g_readsMutex);
        readsInFlight().erase(tag);
        return 0;
    }
    Logger::logDebug(QString("[xcp_pointer_callback] varItem->val.value = 0x%1, pointerValue = 0x%2")
                         .arg(hex8(value), hex8(value)));
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app, [tag, value]() { AddressResolver::deliverPointerValue(tag, value); }, Qt::QueuedConnection);
    }
    QMutexLocker lock(&g_readsMutex);
    // Frees the record, so item must not be used after this.
    readsInFlight().erase(tag);
    return 0;
}
} // namespace

AddressResolver::AddressResolver(XcpMasterWrapper* session, QObject* parent)
    : QObject(parent), m_session(session), m_timeoutMs(ProgressWait::entry(ProgressWait::Kind::PointerRead).timeoutMs)
{
}

AddressResolver::~AddressResolver()
{
    // Ends a wait that is still running and drops the tag, so that a later answer finds no entry
    // instead of a dangling pointer.
    if (m_waitLoop && m_waitLoop->isRunning()) m_waitLoop->quit();
    forgetPendingRead();
}

// Cuts the tie between tag and resolver but leaves the record in readsInFlight(), because the
// library may still fill it. With nothing pending it does nothing.
void AddressResolver::forgetPendingRead()
{
    if (m_pendingTag) waitingResolvers().remove(m_pendingTag);
    m_pendingTag = 0;
}

void AddressResolver::deliverPointerValue(quint64 tag, quint32 value)
{
    // After a timeout, a newer request or the resolver's destruction the tag is no longer listed,
    // so a late value cannot end up in the wrong walk.
    AddressResolver* resolver = waitingResolvers().value(tag, nullptr);
    if (!resolver) {
        Logger::logDebug(QString("[AddressResolver] Dropped late pointer value 0x%1").arg(hex8(value)));
        return;
    }
    resolver->onPointerValueReceived(value);
}

// Stores the value and sets the flag before quitting the loop, since resolve() tests
// m_valueReceived as soon as exec() returns.
void AddressResolver::onPointerValueReceived(unsigned int value)
{
    forgetPendingRead();
    m_pointerValue = value;
    m_valueReceived = true;
    if (m_readWait) m_readWait->stop();
    if (m_waitLoop && m_waitLoop->isRunning()) m_waitLoop->quit();
}

void AddressResolver::deliverPointerFailure(quint64 tag, quint32 status)
{
    if (AddressResolver* resolver = waitingResolvers().value(tag, nullptr)) resolver->onPointerReadFailed(status);
}

// Keeps two texts for one failure, which resolve() picks up: one for m_lastError, one for the
// user. A refusal with status 0x24 reads "The target refused the pointer read (0x24)"; a missing
// answer gets its own wording and sets m_unanswered.
void AddressResolver::onPointerReadFailed(quint32 status)
{
    forgetPendingRead();
    m_valueReceived = false;
    m_readFailure = status == XCP_MASTER_STATUS_NO_ANSWER
                        ? QStringLiteral("No answer to the pointer read")
                        : QString("The target refused the pointer read (0x%1)").arg(status, 2, 16, QChar('0'));
    m_unanswered = status == XCP_MASTER_STATUS_NO_ANSWER;
    m_readFailureWords = status == XCP_MASTER_STATUS_NO_ANSWER
                             ? QStringLiteral("目标没有应答")
                             : QStringLiteral("目标拒绝读取（错误码 0x%1）").arg(status, 2, 16, QChar('0'));
    if (m_readWait) m_readWait->stop();
    if (m_waitLoop && m_waitLoop->isRunning()) m_waitLoop->quit();
}

// Leaves m_readFailure empty, which makes resolve() fall back to its timeout wording. The record
// stays in readsInFlight() until the library completes it.
void AddressResolver::onTimeout()
{
    forgetPendingRead(); // an answer that comes later belongs to no walk
    m_valueReceived = false;
    m_unanswered = true;
    if (m_waitLoop && m_waitLoop->isRunning()) m_waitLoop->quit();
}

// Starts one read without waiting for it; true means only that the request was accepted, and the
// result comes through the deliver functions. What the former read left behind is cleared first,
// so that an old value or failure text cannot be taken for this read's.
bool AddressResolver::requestPointerValue(_TVarNode* node)
{
    if (!m_session || !node) return false;
    forgetPendingRead();
    m_valueReceived = false;
    m_readFailure.clear();
    m_readFailureWords.clear();
    m_unanswered = false;
    m_pointerValue = 0;
    auto read = std::make_unique<PointerRead>();
    std::memset(&read->item, 0, sizeof read->item);
    read->item.address = node->addr;
    // Four bytes, matching the 32-bit value the callback takes out.
    read->item.size = 4;
    read->tag = g_nextTag.fetch_add(1);
    const quint64 tag = read->tag;
    // Taken before the move below: the map becomes the owner, but the record keeps its heap
    // address.
    _TXcpVarItem* item = &read->item;
    {
        // Both table entries must exist before the request goes out, because the completion may
        // come before crGetOneAddr() returns and is matched by tag.
        QMutexLocker lock(&g_readsMutex);
        readsInFlight().emplace(tag, std::move(read));
    }
    waitingResolvers().insert(tag, this);
    m_pendingTag = tag;
    if (m_readWait) {
        m_readWait->setTimeoutMs(m_timeoutMs);
        m_readWait->start();
    }
    // When the request is not accepted, the timer, the tag and the record are all undone here.
    // Erasing a tag that is already gone has no effect.
    if (!m_session->crGetOneAddr(item, xcp_pointer_callback)) {
        if (m_readWait) m_readWait->stop();
        forgetPendingRead();
        QMutexLocker lock(&g_readsMutex);
        readsInFlight().erase(tag);
        return false;
    }
    return true;
}

bool AddressResolver::fail(const QString& error, const QString& words)
{
    // A null error keeps the earlier m_lastError, while the user's text is replaced in any case.
    // The fixed false lets callers write the failure as one return statement.
    if (!error.isNull()) m_lastError = error;
    m_failureText = words;
    forgetPendingRead();
    return false;
}

// On success the result is in m_resolvedAddress; a failed walk leaves the former result there.
// Take a path p, x where p is a pointer at 0x20001000: p's four bytes are read, say 0x20002000,
// and stored in p->val, then the library derives x's address from p.
bool AddressResolver::resolve(SuperVarNode* node)
{
    m_failureText.clear();
    if (!m_session || !node) {
        m_lastError = "Invalid parameters";
        m_failureText = QStringLiteral("未连接或变量无效");
        return false;
    }
    if (!node->isValid) {
        m_lastError = "SuperVarNode is invalid (ELF reloaded or closed)";
        m_failureText = QStringLiteral("变量的ELF文件已重新加载或关闭");
        Logger::logWarning(QString("[AddressResolver] %1, varId=%2").arg(m_lastError, node->varId));
        return false;
    }
    if (node->nodePath.isEmpty()) {
        m_lastError = "Path nodes is empty";
        m_failureText = QStringLiteral("变量路径为空");
        return false;
    }
    if (!m_waitLoop) m_waitLoop = new QEventLoop(this);
    m_unanswered = false;
    // Created on first use and kept, so that the signal and the upload feed are connected only
    // once per resolver.
    if (!m_readWait) {
        // Counts from the read leaving and from every frame of an upload the
        // target is still sending ahead of it, never from the walk's start.
        m_readWait = new ProgressWait(ProgressWait::Kind::PointerRead, this);
        connect(m_readWait, &ProgressWait::expired, this, &AddressResolver::onTimeout);
        uploadprogress::feed(m_session, m_readWait);
    }
    Logger::logDebug(QString("[AddressResolver] Starting address resolution for %1, path length=%2")
                         .arg(node->varId)
                         .arg(node->nodePath.size()));

    // The walk uses its own copy of the list, so a change to node->nodePath made while the wait
    // loop runs events does not shift the indices.
    const QList<_TVarNode*> path = node->nodePath;
    _TVarNode* current = path.first();
    // The root has no parent to derive an address from, so it must bring its own.
    if (!current || current->addr == 0) {
        const QString root = current && current->name ? QString::fromUtf8(current->name) : QString();
        Logger::logError(QString("[AddressResolver] Root var %1 has no valid address").arg(root));
        return fail(QString("Root var %1 has no valid address").arg(root),
                    QStringLiteral("起始变量 %1 没有地址（变量路径不是从全局变量开始）").arg(root));
    }
    _TVarNode* parent = nullptr;
    // Each pass settles one node: first its address, then, for a pointer, its value, since the
    // next node may need both. The last node is treated alike, so a final pointer is read too, yet
    // the result is the pointer's own address and not its target.
    for (int next = 1;; ++next) {
        Logger::logDebug(QString("[AddressResolver] Processing node %1, current addr=0x%2, size=%3")
                             .arg(current->name ? QString::fromUtf8(current->name) : QString(), hex8(current->addr))
                             .arg(current->size));
        if (current->addr == 0) {
            if (!parent) {
                Logger::logError("[AddressResolver] Parent node is null, cannot calculate address");
                return fail("Parent node is null, cannot calculate address", QStringLiteral("无法计算成员地址"));
            }
            // The parent was read as 0, so its member has no place in memory yet. A null pointer
            // at the very end of the path is no error, as nothing is derived from it.
            if (parent->type && parent->type->tag == DW_TAG_VALUE_POINTER && parent->val == 0) {
                Logger::logWarning("[AddressResolver] Parent pointer is NULL, memory not allocated yet");
                return fail("Parent pointer is NULL, memory not allocated yet", QStringLiteral("指针为空(NULL)"));
            }
            const int result = dw_var_get_sub_var_address(parent, current);
            if (result != 0) {
                const QString error = QString("Failed to calculate sub-var address, result=%1").arg(result);
                Logger::logError("[AddressResolver] " + error);
                return fail(error, QStringLiteral("无法计算成员地址"));
            }
            if (current->addr == 0) {
                Logger::logError("[AddressResolver] Calculated address is 0");
                return fail("Calculated address is 0", QStringLiteral("计算出的地址为 0"));
            }
        }
        Logger::logDebug(QString("[AddressResolver] Calculated address: 0x%1").arg(hex8(current->addr)));
        // Only a val of 0 leads to a read. The value stays in the node afterwards, so a later walk
        // over the same node reads again only if val is 0.
        if (current->type && current->type->tag == DW_TAG_VALUE_POINTER && current->val == 0) {
            Logger::logDebug(QString("[AddressResolver] Requesting pointer value at addr=0x%1").arg(hex8(current->addr)));
            const QString pointerName = current->name ? QString::fromUtf8(current->name) : QString();
            if (!requestPointerValue(current))
                return fail("Failed to request pointer value",
                            QStringLiteral("读取指针 %1 的请求未能发出（未连接？）").arg(pointerName));
            // An answer already delivered must skip the loop: its quit has passed, and exec()
            // would wait for another one.
            if (!m_valueReceived) m_waitLoop->exec();
            if (!m_valueReceived)
                return fail(m_readFailure.isEmpty() ? QStringLiteral("Timeout waiting for pointer value") : m_readFailure,
                            QStringLiteral("读取指针 %1 失败：%2")
                                .arg(pointerName, m_readFailureWords.isEmpty() ? QStringLiteral("目标没有应答")
                                                                               : m_readFailureWords));
            current->val = m_pointerValue;
            Logger::logDebug(QString("[AddressResolver] Got pointer value: 0x%1").arg(hex8(m_pointerValue)));
        }
        if (next >= path.size() || !path[next]) break;
        parent = current;
        current = path[next];
    }
    forgetPendingRead();
    m_resolvedAddress = current->addr;
    return true;
}
