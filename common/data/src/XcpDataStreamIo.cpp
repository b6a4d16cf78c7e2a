#include "XcpDataStreamIo.h"

#include <QIODevice>
#include <QLocale>
#include <QTimeZone>
#include <QMetaType>
#include <QVariantHash>
#include <QVariantList>
#include <QByteArrayList>
#include <QStringList>

namespace xcpdataio {

qint64 remainingBytes(const QDataStream& stream)
{
    const QIODevice* device = stream.device();
    if (!device || device->isSequential())
        return -1;
    return qMax<qint64>(0, device->size() - device->pos());
}

bool canHold(const QDataStream& stream, quint64 count, quint64 itemBytes)
{
    const qint64 left = remainingBytes(stream);
    if (left < 0)
        return true;
    return itemBytes == 0 || count <= quint64(left) / itemBytes;
}

bool readColor(QDataStream& stream, QColor& color)
{
    color = QColor();
    if (stream.version() < QDataStream::Qt_4_0) {
        stream >> color;
        return stream.status() == QDataStream::Ok;
    }
    constexpr int COLOR_BYTES = 11; // spec byte, then alpha and four components of 16 bits
    char bytes[COLOR_BYTES];
    if (stream.readRawData(bytes, COLOR_BYTES) != COLOR_BYTES) {
        if (stream.status() == QDataStream::Ok)
            stream.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    const int spec = qint8(bytes[0]);
    if (spec < QColor::Invalid || spec > QColor::ExtendedRgb)
        return true;
    QDataStream in(QByteArray::fromRawData(bytes, COLOR_BYTES));
    in.setVersion(stream.version());
    in.setByteOrder(stream.byteOrder());
    in >> color;
    return true;
}

bool readDateTime(QDataStream& stream, QDateTime& dateTime)
{
    dateTime = QDateTime();
    if (stream.version() < QDataStream::Qt_5_2) {
        stream >> dateTime;
        return stream.status() == QDataStream::Ok;
    }
    qint64 julianDay = 0;
    quint32 msecs = 0;
    qint8 spec = 0;
    stream >> julianDay >> msecs >> spec;
    if (stream.status() != QDataStream::Ok)
        return false;
    const QDate date = QDate::fromJulianDay(julianDay);
    const QTime time = msecs == 0xFFFFFFFFu ? QTime() : QTime::fromMSecsSinceStartOfDay(int(qMin<quint32>(msecs, 0x7FFFFFFF)));
    switch (spec) {
    case Qt::UTC: dateTime = QDateTime(date, time, Qt::UTC); break;
    case Qt::OffsetFromUTC: {
        qint32 offset = 0;
        stream >> offset;
        // Offsets beyond a day are damage; Qt's own limit is ±14 hours.
        dateTime = offset >= -14 * 3600 && offset <= 14 * 3600 ? QDateTime(date, time, Qt::OffsetFromUTC, offset) : QDateTime(date, time, Qt::LocalTime);
        break;
    }
    case Qt::TimeZone: {
        QString id;
        stream >> id;
        QTimeZone zone;
        if (id == QLatin1String("OffsetFromUtc")) { // a custom zone: its fields follow
            qint32 offset = 0;
            qint32 country = 0;
            QString name, abbreviation, comment;
            stream >> id >> offset >> name >> abbreviation >> country >> comment;
            if (offset >= -14 * 3600 && offset <= 14 * 3600 && country >= 0 && country <= QLocale::LastCountry)
                zone = QTimeZone(id.toUtf8(), offset, name, abbreviation, QLocale::Country(country), comment);
        } else if (QTimeZone::isTimeZoneIdAvailable(id.toUtf8())) {
            zone = QTimeZone(id.toUtf8());
        }
        dateTime = zone.isValid() ? QDateTime(date, time, zone) : QDateTime(date, time, Qt::LocalTime);
        break;
    }
    default: dateTime = QDateTime(date, time, Qt::LocalTime); break;
    }
    return stream.status() == QDataStream::Ok;
}

MetadataRead readMetadata(QDataStream& stream, bool withHardware, RawMetadata& m)
{
    stream >> m.id;
    if (stream.status() == QDataStream::Ok)
        stream >> m.name;
    if (stream.status() == QDataStream::Ok)
        stream >> m.type;
    if (stream.status() != QDataStream::Ok)
        return MetadataRead::IdentityFailed;
    readDateTime(stream, m.creationTime);
    stream >> m.targetObject >> m.elfFilePath >> m.mainDataId >> m.mainDataName >> m.baseTime;
    if (withHardware)
        stream >> m.hardwareConfigId >> m.hardwareConfigName >> m.hardwareConfigVersion;
    return stream.status() == QDataStream::Ok ? MetadataRead::Ok : MetadataRead::FieldsFailed;
}

namespace {

// Deeper nesting than any property map of this system ever holds.
constexpr int MAX_NESTING = 32;

bool readVariant(QDataStream& stream, QVariant& value, int depth);

bool fail(QDataStream& stream)
{
    if (stream.status() == QDataStream::Ok)
        stream.setStatus(QDataStream::ReadCorruptData);
    return false;
}

// Maps and hashes: a count, then key and value pairs.
template <class Container>
bool readAssociative(QDataStream& stream, Container& container, int depth)
{
    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        QString key;
        QVariant value;
        stream >> key;
        if (stream.status() != QDataStream::Ok || !readVariant(stream, value, depth))
            break;
        // Every pair is a new entry, as in Qt's own reader.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        container.insertMulti(key, value);
        QT_WARNING_POP
    }
    if (stream.status() != QDataStream::Ok) {
        container.clear();
        return false;
    }
    return true;
}

// A count, then that many items read by readOne. The list grows only with
// items that are really there (Qt's own readers reserve the announced count
// first); on a failure it is empty.
template <class List, class ReadOne>
bool readCounted(QDataStream& stream, List& list, ReadOne&& readOne)
{
    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        typename List::value_type item;
        if (!readOne(item))
            break;
        list.append(item);
    }
    if (stream.status() != QDataStream::Ok) {
        list.clear();
        return false;
    }
    return true;
}

bool readList(QDataStream& stream, QVariantList& list, int depth)
{
    return readCounted(stream, list, [&](QVariant& item) { return readVariant(stream, item, depth); });
}

// Lists of strings or byte arrays.
template <class List>
bool readItems(QDataStream& stream, List& list)
{
    return readCounted(stream, list, [&](typename List::value_type& item) {
        stream >> item;
        return stream.status() == QDataStream::Ok;
    });
}

template <class List>
bool readListValue(QDataStream& stream, QVariant& value)
{
    List list;
    if (!readItems(stream, list))
        return false;
    value = QVariant::fromValue(list);
    return true;
}

// Types whose stream form holds further variants.
bool isNesting(int type)
{
    return type == QMetaType::QVariantMap || type == QMetaType::QVariantList || type == QMetaType::QVariantHash
           || type == QMetaType::QVariant;
}

// Types read by Qt's own stream operators: those of Qt Core (apart from the
// nesting ones and the lists read above, none recurses into variants or
// reserves an announced count), and colours.
// Types of the GUI module other than colours may need a GUI application to
// exist at all, so a damaged type id must not create one.
bool isPlainReadable(int type)
{
    // An easing curve's stream form announces a count that Qt allocates for
    // unchecked; no channel property is one.
    if (type == QMetaType::QEasingCurve)
        return false;
    return (type > QMetaType::UnknownType && type < QMetaType::FirstGuiType) || type == QMetaType::QColor;
}

bool readNesting(QDataStream& stream, int type, QVariant& value, int depth)
{
    if (depth >= MAX_NESTING)
        return fail(stream);
    switch (type) {
    case QMetaType::QVariantMap: {
        QVariantMap map;
        if (!readAssociative(stream, map, depth + 1))
            return false;
        value = map;
        return true;
    }
    case QMetaType::QVariantHash: {
        QVariantHash hash;
        if (!readAssociative(stream, hash, depth + 1))
            return false;
        value = hash;
        return true;
    }
    case QMetaType::QVariantList: {
        QVariantList list;
        if (!readList(stream, list, depth + 1))
            return false;
        value = list;
        return true;
    }
    default: { // a variant holding a variant
        QVariant inner;
        if (!readVariant(stream, inner, depth + 1))
            return false;
        value = QVariant::fromValue(inner);
        return true;
    }
    }
}

bool readVariant(QDataStream& stream, QVariant& value, int depth)
{
    value = QVariant();
    quint32 typeId = 0;
    stream >> typeId;
    qint8 isNull = 0;
    if (stream.version() >= QDataStream::Qt_4_2)
        stream >> isNull;
    if (stream.status() != QDataStream::Ok)
        return false;
    int type = int(typeId);
    if (typeId == quint32(QMetaType::User)) { // a registered type, named
        QByteArray name;
        stream >> name;
        if (stream.status() != QDataStream::Ok)
            return false;
        type = QMetaType::type(name.constData());
    }
    if (type == QMetaType::UnknownType && typeId == quint32(QMetaType::UnknownType))
        return true; // an invalid variant has no value
    if (isNesting(type))
        return readNesting(stream, type, value, depth);
    if (type == QMetaType::QStringList)
        return readListValue<QStringList>(stream, value);
    if (type == QMetaType::QByteArrayList)
        return readListValue<QByteArrayList>(stream, value);
    if (type == QMetaType::QDateTime) {
        QDateTime dateTime;
        if (!readDateTime(stream, dateTime))
            return false;
        value = dateTime;
        return true;
    }
    if (!isPlainReadable(type))
        return fail(stream);
    QVariant read(type, nullptr);
    if (!QMetaType::load(stream, type, read.data()))
        return fail(stream);
    if (stream.status() != QDataStream::Ok)
        return false;
    value = read;
    return true;
}

} // namespace

bool readPropertyMap(QDataStream& stream, QVariantMap& map)
{
    map.clear();
    return readAssociative(stream, map, 0);
}

} // namespace xcpdataio
