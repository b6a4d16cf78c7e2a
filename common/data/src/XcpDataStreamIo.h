#pragma once

// Low-level pieces of the .xcpdata raw-data section shared by the data-set
// reader and writer and by the analysis-side reader: the point arrays in
// bulk, the channel property map read with a bounded nesting depth, and the
// check of an announced size against what the file can still hold.

#include <QColor>
#include <QDataStream>
#include <QDateTime>
#include <QVariantMap>

#include <QtEndian>

#include <cstring>
#include <vector>

namespace xcpdataio {

// Bytes left in the stream's device after its position; -1 when the device
// cannot tell (no device, or a sequential one).
qint64 remainingBytes(const QDataStream& stream);

// Whether `count` items of `itemBytes` each can still follow in the device.
// A damaged count is refused here before anything is allocated for it.
bool canHold(const QDataStream& stream, quint64 count, quint64 itemBytes);

// Bytes of one stored point: a time and a value, both doubles.
constexpr int POINT_BYTES = 16;

// Whether the stream uses the layout the bulk routines encode by hand.
inline bool isPlainBigEndian(const QDataStream& stream)
{
    return stream.byteOrder() == QDataStream::BigEndian
           && stream.floatingPointPrecision() == QDataStream::DoublePrecision;
}

inline double decodeDouble(const char* bytes)
{
    const quint64 bits = qFromBigEndian<quint64>(bytes);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline void encodeDouble(double value, char* bytes)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    qToBigEndian<quint64>(bits, bytes);
}

// Reads `count` points in chunks and hands each chunk to
// sink(first, n, bytes): `n` points from index `first`, as big-endian pairs
// of doubles (decode them with pointAt). On a short read the stream's status
// is set, `failedIndex` tells the first point that could not be read, and
// false is returned; the complete points before it were handed over.
template <class ChunkSink>
bool readPoints(QDataStream& stream, quint32 count, ChunkSink&& sink, quint32* failedIndex = nullptr)
{
    constexpr quint32 CHUNK_POINTS = 16384;
    std::vector<char> buffer(size_t(qMin(count, CHUNK_POINTS)) * POINT_BYTES);
    const bool plain = isPlainBigEndian(stream);
    for (quint32 done = 0; done < count;) {
        const quint32 n = qMin(CHUNK_POINTS, count - done);
        quint32 complete = 0;
        if (plain) {
            const int got = stream.readRawData(buffer.data(), int(n) * POINT_BYTES);
            complete = got > 0 ? quint32(got) / POINT_BYTES : 0;
            if (complete < n && stream.status() == QDataStream::Ok)
                stream.setStatus(QDataStream::ReadPastEnd);
        } else {
            for (; complete < n; ++complete) {
                double time = 0.0;
                double value = 0.0;
                stream >> time >> value;
                if (stream.status() != QDataStream::Ok)
                    break;
                encodeDouble(time, buffer.data() + size_t(complete) * POINT_BYTES);
                encodeDouble(value, buffer.data() + size_t(complete) * POINT_BYTES + 8);
            }
        }
        if (complete > 0)
            sink(done, complete, static_cast<const char*>(buffer.data()));
        if (complete < n) {
            if (failedIndex)
                *failedIndex = done + complete;
            return false;
        }
        done += n;
    }
    return true;
}

// Point `i` of a chunk handed to a readPoints sink.
inline void pointAt(const char* bytes, quint32 i, double& time, double& value)
{
    const char* at = bytes + size_t(i) * POINT_BYTES;
    time = decodeDouble(at);
    value = decodeDouble(at + 8);
}

// Writes `count` points taken from source(index, time&, value&).
template <class Source>
bool writePoints(QDataStream& stream, int count, Source&& source)
{
    if (!isPlainBigEndian(stream)) {
        for (int i = 0; i < count; ++i) {
            double time = 0.0;
            double value = 0.0;
            source(i, time, value);
            stream << time << value;
        }
        return stream.status() == QDataStream::Ok;
    }
    constexpr int CHUNK_POINTS = 16384;
    std::vector<char> buffer(size_t(qMin(count, CHUNK_POINTS)) * POINT_BYTES);
    for (int done = 0; done < count && stream.status() == QDataStream::Ok;) {
        const int n = qMin(CHUNK_POINTS, count - done);
        for (int i = 0; i < n; ++i) {
            double time = 0.0;
            double value = 0.0;
            source(done + i, time, value);
            char* at = buffer.data() + size_t(i) * POINT_BYTES;
            encodeDouble(time, at);
            encodeDouble(value, at + 8);
        }
        const int bytes = n * POINT_BYTES;
        if (stream.writeRawData(buffer.data(), bytes) != bytes)
            stream.setStatus(QDataStream::WriteFailed);
        done += n;
    }
    return stream.status() == QDataStream::Ok;
}

// Reads a colour in Qt's stream form. A colour spec that Qt does not know
// (a damaged byte) gives an invalid colour instead of an impossible QColor.
bool readColor(QDataStream& stream, QColor& color);

// Reads a date-time in Qt's stream form. Qt's own reader turns a damaged
// time-spec byte into a date-time that crashes when it is written again, and
// looks a zone name from the file up as a path below the zone database; here
// an unknown spec or zone gives local time, and only zone names the system
// lists are looked up.
bool readDateTime(QDataStream& stream, QDateTime& dateTime);

// The data set's own fields at the start of the raw-data section.
struct RawMetadata {
    QString id;
    QString name;
    qint32 type = 0;
    QDateTime creationTime;
    QString targetObject;
    QString elfFilePath;
    QString mainDataId;
    QString mainDataName;
    qint64 baseTime = 0;
    QString hardwareConfigId; // absent in the header-less V1 layout
    QString hardwareConfigName;
    QString hardwareConfigVersion;
};

enum class MetadataRead {
    Ok,
    IdentityFailed, // id, name or type could not be read
    FieldsFailed,   // a later field could not be read
};

MetadataRead readMetadata(QDataStream& stream, bool withHardware, RawMetadata& metadata);

// Reads a QMap<QString, QVariant> in Qt's stream form. Nested maps, lists,
// hashes and variants are read here with a bounded depth (a damaged file
// cannot recurse the reader off its stack); other values are read by Qt for
// the types of Qt Core and colours, and refused for any other type. On a
// failure the map is empty and the stream's status is not Ok.
bool readPropertyMap(QDataStream& stream, QVariantMap& map);

} // namespace xcpdataio
