#include "servicecore/JobStore.h"

#include "servicecore/ServiceContext.h"

#include <QSet>
#include <QStringList>
#include <QVariant>

#include <algorithm>

namespace {

// The block the allocator takes for `bytes`: a header of 8 bytes, rounded
// up to 16, at least 32; a large one, which it maps from the system on its
// own, whole pages.
constexpr qint64 LARGE_BLOCK = 128 * 1024;
constexpr qint64 PAGE = 4096;
qint64 block(qint64 bytes)
{
    if (bytes <= 0)
        return 0;
    if (bytes >= LARGE_BLOCK)
        return (bytes + 16 + PAGE - 1) & ~(PAGE - 1);
    return std::max<qint64>(32, (bytes + 8 + 15) & ~qint64(15));
}

// The block of a map's shared data and of one of its nodes (the node's
// links, then key and value).
constexpr qint64 MAP_DATA_BYTES = 4 + 4 + 3 * sizeof(void*) + sizeof(void*);
qint64 mapNode(qint64 keyAndValue) { return block(3 * qint64(sizeof(void*)) + keyAndValue); }

// A list's shared data: its header, then one pointer-sized slot per item.
qint64 listData(int items) { return items == 0 ? 0 : block(16 + qint64(items) * qint64(sizeof(void*))); }

// Adds up the blocks a record holds; data seen before is not counted again.
class Tally {
public:
    qint64 total() const { return m_bytes; }

    void samples(const QVector<double>& vector)
    {
        if (vector.capacity() > 0 && once(vector.constData()))
            m_bytes += block(qint64(sizeof(QArrayData)) + qint64(vector.capacity()) * qint64(sizeof(double)));
    }

    void text(const QString& text)
    {
        // A literal or the empty text owns no block (no room of its own).
        if (text.capacity() > 0 && once(text.constData()))
            m_bytes += block(qint64(sizeof(QArrayData)) + qint64(text.capacity() + 1) * qint64(sizeof(QChar)));
    }

    void bytes(const QByteArray& bytes)
    {
        if (bytes.capacity() > 0 && once(bytes.constData()))
            m_bytes += block(qint64(sizeof(QArrayData)) + bytes.capacity() + 1);
    }

    void texts(const QStringList& list)
    {
        m_bytes += listData(list.size());
        for (const QString& item : list)
            text(item);
    }

    // A list of values holds each value in a block of its own.
    void values(const QVariantList& list)
    {
        m_bytes += listData(list.size());
        for (const QVariant& item : list) {
            m_bytes += block(sizeof(QVariant));
            value(item);
        }
    }

    void map(const QVariantMap& map)
    {
        m_bytes += map.isEmpty() ? 0 : block(MAP_DATA_BYTES);
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            m_bytes += mapNode(sizeof(QString) + sizeof(QVariant));
            text(it.key());
            value(it.value());
        }
    }

    // What a value holds besides itself (numbers hold nothing more).
    void value(const QVariant& value)
    {
        switch (value.userType()) {
        case QMetaType::QString: text(value.toString()); break;
        case QMetaType::QByteArray: bytes(value.toByteArray()); break;
        case QMetaType::QStringList: texts(value.toStringList()); break;
        case QMetaType::QVariantList: values(value.toList()); break;
        case QMetaType::QVariantMap: map(value.toMap()); break;
        default: break;
        }
    }

    void result(const TAlgorithmResult& result)
    {
        text(result.errorMessage);
        m_bytes += result.outputs.isEmpty() ? 0 : block(MAP_DATA_BYTES);
        for (auto it = result.outputs.cbegin(); it != result.outputs.cend(); ++it) {
            m_bytes += mapNode(sizeof(QString) + sizeof(TSeries));
            text(it.key());
            samples(it->timeStampsMs);
            samples(it->values);
            text(it->unit);
        }
        map(result.extra);
    }

    void add(qint64 bytes) { m_bytes += bytes; }

private:
    bool once(const void* data)
    {
        if (m_seen.contains(data))
            return false;
        m_seen.insert(data);
        return true;
    }

    qint64 m_bytes = 0;
    QSet<const void*> m_seen;
};

void compactValue(QVariant& value);

void compactItem(QString& text) { text.squeeze(); }
void compactItem(QVariant& value) { compactValue(value); }

// The list again with room for its items only (one grown by appending holds
// room for up to as many again), each item compact too.
template <typename Item>
QList<Item> compacted(const QList<Item>& old)
{
    QList<Item> fresh;
    fresh.reserve(old.size());
    for (Item item : old) {
        compactItem(item);
        fresh.append(item);
    }
    return fresh;
}

void compactValue(QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::QString: {
        QString text = value.toString();
        text.squeeze();
        value = text;
        break;
    }
    case QMetaType::QStringList:
        value = QStringList(compacted<QString>(value.toStringList()));
        break;
    case QMetaType::QVariantList:
        value = compacted<QVariant>(value.toList());
        break;
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (QVariant& item : map)
            compactValue(item);
        value = map;
        break;
    }
    default:
        break;
    }
}

} // namespace

namespace JobStore {

qint64 heldBytes(const TJobRecord& job)
{
    Tally tally;
    // The record in the store's map and its id in the store's order.
    tally.add(mapNode(sizeof(QString) + sizeof(TJobRecord)) + qint64(sizeof(void*)));
    tally.text(job.jobId);
    tally.text(job.algoId);
    tally.text(job.state);
    tally.result(job.result);
    return tally.total();
}

void compact(TAlgorithmResult& result)
{
    result.errorMessage.squeeze();
    for (TSeries& series : result.outputs) {
        series.timeStampsMs.squeeze();
        series.values.squeeze();
        series.unit.squeeze();
    }
    for (QVariant& value : result.extra)
        compactValue(value);
}

bool keep(TServiceContext& context, TJobRecord job, qint64* bytes)
{
    compact(job.result);
    job.heldBytes = heldBytes(job);
    *bytes = job.heldBytes;
    if (job.heldBytes > context.maxJobBytes)
        return false;
    const QString id = job.jobId;
    context.jobBytes += job.heldBytes;
    context.jobs.insert(id, std::move(job));
    context.jobOrder.append(id);
    while (context.jobOrder.size() > TServiceContext::MAX_JOBS || context.jobBytes > context.maxJobBytes) {
        const QString oldest = context.jobOrder.takeFirst();
        context.jobBytes -= context.jobs.take(oldest).heldBytes;
        context.replyFiles.drop(replyOwner(oldest));
    }
    return true;
}

QString replyOwner(const QString& jobId) { return QStringLiteral("job:") + jobId; }

} // namespace JobStore
