/*
 * Stores each power-on recording as a file of its own and decodes recorded bytes into channels of
 * timed values. Saving writes a head with time, sample count, size and bytes, then an optional
 * layout block and an optional incomplete mark; reading expects the same order. Each trailing
 * block starts with a 4-byte magic, so a file that lacks them still loads. The decoder cuts the
 * data into samples as long as the variable sizes added up, so the variables must be listed in the
 * order their bytes lie in. Neither half keeps state between calls; stored records live in the
 * directory.
 */
#include "recorder/PoweronRecords.h"


#include "data/DataProject.h"
#include "data/HugePages.h"
#include "data/XcpData.h"
#include "foundation/Logger.h"
#include "foundation/UserFile.h"
#include "xcp/SuperVarManager.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <cstring>

namespace PoweronRecordStore {

namespace {

// load filters with the literal "poweron_*.bin", so a change to this prefix has to be made there
// as well.
const char* const NAME_PREFIX = "poweron_";
// The fields run from year down to second with fixed widths, so sorting by name also sorts by
// time; load depends on that.
const char* const TIME_FORMAT = "yyyyMMdd_HHmmss";
// Upper limit for the count read from a file, so that a damaged count cannot start a long run of
// reads.
constexpr int MAX_LAYOUT_VARIABLES = 1024;

// The order and widths of the fields must match readLayout; any change to them needs a new
// LAYOUT_VERSION. Only name, type, size and address are stored, so key and displayName do not
// survive a reload.
void writeLayout(QDataStream& out, const PoweronRecDataRecord& record)
{
    out.writeRawData(LAYOUT_MAGIC, 4);
    out << LAYOUT_VERSION << record.periodUs << quint16(record.layout.size());
    for (const PoweronVarEntry& var : record.layout) out << var.name << var.type << var.size << var.address;
}

// The layout block (its magic already read).
void readLayout(QDataStream& in, PoweronRecDataRecord& record)
{
    quint16 version = 0;
    quint16 period = 0;
    quint16 count = 0;
    in >> version >> period >> count;
    // A block of another version or with too large a count is given up, and the record simply
    // stays without a layout.
    if (in.status() != QDataStream::Ok || version != LAYOUT_VERSION || count > MAX_LAYOUT_VARIABLES) return;
    QList<PoweronVarEntry> layout;
    for (int i = 0; i < count; ++i) {
        PoweronVarEntry var;
        in >> var.name >> var.type >> var.size >> var.address;
        layout.append(var);
    }
    // A QDataStream keeps its first error, so one check after the loop covers each variable. The
    // record is filled only past this point, which means a cut-off block never leaves half a
    // layout.
    if (in.status() != QDataStream::Ok) return;
    record.hasLayout = true;
    record.layout = layout;
    record.periodUs = period;
}

// The blocks after the data: the layout, then the mark of an upload that
// ended early, each when the file has it.
void readBlocks(QDataStream& in, PoweronRecDataRecord& record)
{
    char magic[4] = {};
    // A file that ends after its data stops here and is a valid record without either block.
    if (in.readRawData(magic, 4) != 4) return;
    if (std::memcmp(magic, LAYOUT_MAGIC, 4) == 0) {
        readLayout(in, record);
        // After a layout the magic is read anew for the next block. Without one, the four bytes
        // already read are tested below as the incomplete mark.
        if (in.status() != QDataStream::Ok || in.readRawData(magic, 4) != 4) return;
    }
    if (std::memcmp(magic, INCOMPLETE_MAGIC, 4) != 0) return;
    quint32 expected = 0;
    in >> expected;
    if (in.status() != QDataStream::Ok) return;
    record.incomplete = true;
    record.expectedSize = expected;
}

} // namespace

QString dataDir(const QString& projectDir)
{
    // Passes the empty path on; otherwise the result would be a path relative to the working
    // directory.
    if (projectDir.isEmpty()) return QString();
    return QDir(projectDir).filePath(QStringLiteral("Data/.temp/poweron_recorder"));
}

QString uniqueName(const QString& dir, const QDateTime& time)
{
    const QString base = QLatin1String(NAME_PREFIX) + time.toString(QLatin1String(TIME_FORMAT));
    const QDir folder(dir);
    QString name = base;
    // The plain time comes first, then _001, _002 and so on until no such file exists. This only
    // looks and reserves nothing, so the name can still be taken before the file is written.
    for (int n = 1; folder.exists(name + ".bin"); ++n) name = QString("%1_%2").arg(base).arg(n, 3, 10, QChar('0'));
    return name;
}

// May change record.name, and the caller needs the new value to find the file later. On failure it
// returns false and puts the reason in error, if one was given.
bool save(const QString& dir, PoweronRecDataRecord& record, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (dir.isEmpty()) return fail(QStringLiteral("无项目目录"));
    if (!QDir().mkpath(dir)) return fail(QStringLiteral("无法创建目录 %1").arg(dir));
    // Two uploads within one second, or a file left from before: a new name, never a replacement.
    if (record.name.isEmpty() || QFile::exists(QDir(dir).filePath(record.name + ".bin")))
        record.name = uniqueName(dir, record.captureTime.isValid() ? record.captureTime : QDateTime::currentDateTime());
    const QString path = QDir(dir).filePath(record.name + ".bin");
    // The file is built in memory first. The name is not part of the bytes, so they can be written
    // unchanged under a second name if the first is taken.
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(STREAM_VERSION);
        // The casts to signed types are undone in read: a count of 65535 is written as -1 and
        // comes back as 65535. The byte array carries its own length, so dataSize is stored in
        // addition to it.
        out << qint64(record.captureTime.toMSecsSinceEpoch()) << qint16(record.sampleCount)
            << qint32(record.dataSize) << record.data;
        if (record.hasLayout) writeLayout(out, record);
        // Has to come after the layout, because readBlocks does not look for a layout once it has
        // passed the first block.
        if (record.incomplete) {
            out.writeRawData(INCOMPLETE_MAGIC, 4);
            out << record.expectedSize;
        }
    }
    // The name is the program's own: a file that took it meanwhile is kept,
    // and the record goes under the next free name.
    userfile::Result written = userfile::write(path, bytes, userfile::Leave::newFile());
    // Only a name clash is retried, and only once; any other refusal, or a second clash, is
    // returned as the failure.
    if (written.status == userfile::Status::Refused && written.problem == userfile::Problem::Exists) {
        record.name = uniqueName(dir, record.captureTime.isValid() ? record.captureTime : QDateTime::currentDateTime());
        written = userfile::write(QDir(dir).filePath(record.name + ".bin"), bytes, userfile::Leave::newFile());
    }
    return written.ok() || fail(written.describe());
}

// Returns false when the file cannot be opened or its head is incomplete, and then leaves the
// record untouched. Damage in the blocks after the data does not fail the read.
bool read(const QString& path, PoweronRecDataRecord& record)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QDataStream in(&file);
    in.setVersion(STREAM_VERSION);
    qint64 ms = 0;
    qint16 samples = 0;
    qint32 size = 0;
    QByteArray data;
    in >> ms >> samples >> size >> data;
    if (in.status() != QDataStream::Ok) return false;
    // Reset so that no layout or incomplete mark from earlier use of the object remains;
    // readBlocks only ever sets them.
    record = PoweronRecDataRecord();
    // The name is taken from the file, not from its contents, so a renamed file can still be found
    // for deletion.
    record.name = QFileInfo(path).completeBaseName();
    record.captureTime = QDateTime::fromMSecsSinceEpoch(ms);
    record.sampleCount = quint16(samples);
    record.dataSize = quint32(size);
    record.data = data;
    readBlocks(in, record);
    return true;
}

// The directory must not be empty, since QDir takes an empty path as the working directory. Files
// without read permission are skipped silently; those that fail to decode are named in warnings.
QList<PoweronRecDataRecord> load(const QString& dir, QStringList* warnings)
{
    QList<PoweronRecDataRecord> records;
    const QDir folder(dir);
    const QStringList files = folder.entryList({QStringLiteral("poweron_*.bin")}, QDir::Files, QDir::Name | QDir::Reversed);
    for (const QString& fileName : files) {
        const QString path = folder.filePath(fileName);
        if (!QFileInfo(path).isReadable()) continue;
        PoweronRecDataRecord record;
        if (!read(path, record)) {
            if (warnings) *warnings << fileName;
            continue;
        }
        records.append(record);
    }
    return records;
}

bool remove(const QString& dir, const QString& name, QString* error)
{
    if (dir.isEmpty() || name.isEmpty()) return false;
    // Asked of the user before (the record table's "删除记录").
    const userfile::Result removed = userfile::remove(QDir(dir).filePath(name + ".bin"), userfile::Leave::confirmed());
    if (!removed.ok() && error) *error = removed.describe();
    // Comes second on purpose: for a file that is already gone, this text replaces the general
    // one.
    if (removed.status == userfile::Status::Unchanged && error) *error = QStringLiteral("记录文件已不存在");
    return removed.written();
}

} // namespace PoweronRecordStore

namespace PoweronDecoder {

int sampleSize(const QList<PoweronVarEntry>& vars)
{
    // Counted wide: many variables never wrap the sample size.
    int total = 0;
    // Sizes are added without alignment padding: variables of 4, 2 and 1 bytes make a 7-byte
    // sample.
    for (const PoweronVarEntry& var : vars) total += var.size;
    return total;
}

namespace {

// One value of `size` little-endian bytes read as `encoding`.
double decodeBits(const char* bytes, int size, ValueEncoding encoding)
{
    // Other sizes keep their place in the sample but carry no value.
    if (size != 1 && size != 2 && size != 4) return 0.0;
    quint32 bits = 0;
    // Bytes 34 12 (hex) give 0x1234, or 4660, whatever the host's byte order. The cast to quint8
    // comes first because a negative char would otherwise spread its sign into the higher bits.
    for (int i = 0; i < size; ++i) bits |= quint32(quint8(bytes[i])) << (8 * i);
    switch (encoding) {
    case ValueEncoding::Float:
        // Only four bytes can be read as a float; a shorter value marked as float is returned as
        // its unsigned number.
        if (size == 4) {
            float f;
            std::memcpy(&f, &bits, 4);
            return double(f);
        }
        return double(bits);
    case ValueEncoding::Signed:
        // Narrowing to the value's own width restores the sign: a single byte FF (hex) becomes -1,
        // not 255.
        switch (size) {
        case 1: return double(qint8(quint8(bits)));
        case 2: return double(qint16(quint16(bits)));
        default: return double(qint32(bits));
        }
    case ValueEncoding::Unsigned:
    default: return double(bits);
    }
}

} // namespace

double decodeValue(const char* bytes, const PoweronVarEntry& var)
{
    return decodeBits(bytes, var.size, valueEncodingOf(var.type, var.size));
}

// Returns null without a project, variables or data, when the sizes add up to zero, or when not
// even one full sample is there.
XcpData* build(const QByteArray& data, const QString& name, IDataProject* project, const QList<PoweronVarEntry>& vars,
               quint16 periodUs, qint64 recordedAtMs, const std::function<QString(const QString&)>& unitOf)
{
    if (data.isEmpty() || vars.isEmpty() || !project) return nullptr;
    const int sample = sampleSize(vars);
    if (sample == 0) return nullptr;
    const qint64 length = data.size();
    if (length < sample) {
        Logger::logWarning(QString("[PoweronRec] 数据长度不足: %1 < %2").arg(length).arg(sample));
        return nullptr;
    }
    // Bytes after the last full sample are ignored: 100 bytes in 12-byte samples give 8 samples
    // and leave 4 unread.
    const int samples = int(length / sample);
    Logger::logInfo(QString("[PoweronRec] 解析参数: dataLen=%1, sampleSize=%2, totalSamples=%3, totalVarSize=%4")
                        .arg(length)
                        .arg(sample)
                        .arg(samples)
                        .arg(sample));
    if (length >= 12) {
        QStringList first;
        for (int i = 0; i < 12; ++i) first << QString("%1").arg(quint8(data[i]), 2, 16, QChar('0'));
        Logger::logInfo(QString("[PoweronRec] 首样本原始: %1").arg(first.join(' ')));
    }
    // Point times are in milliseconds, so 500 µs becomes 0.5. A period of 0 falls back to 1 ms, as
    // otherwise all points would share one time.
    const double periodMs = periodUs / 1000.0 > 0 ? periodUs / 1000.0 : 1.0;
    const char* raw = data.constData();
    QMap<QString, XcpChannelData> channels;
    int offset = 0;
    for (const PoweronVarEntry& var : vars) {
        XcpChannelData channel;
        channel.name = var.channelName();
        channel.unit = unitOf ? unitOf(channel.name) : QString();
        channel.visible = true;
        const int at = offset;
        // The type is read once per variable, not once per sample.
        const ValueEncoding encoding = valueEncodingOf(var.type, var.size);
        const int size = var.size;
        // Each channel's points are new memory of 24 bytes a sample: taken in
        // huge pages, a long recording is not paid for in page faults.
        hugepages::reserve(channel.points, samples);
        appendPoints(channel.points, samples, [&](int i, double& time, double& value) {
            time = i * periodMs;
            // Sample start plus the variable's place in it: sample 3 of 7 bytes with the variable
            // at 4 reads from byte 25. The index is widened first so that the product cannot
            // overflow an int in long recordings.
            value = decodeBits(raw + qint64(i) * sample + at, size, encoding);
        });
        // Advanced for sizes that decode to 0.0 as well, or the variables after them would be read
        // from the wrong place.
        offset += var.size;
        // The map is keyed by channel name, so of two variables with the same name the later one
        // replaces the earlier.
        channels.insert(channel.name, channel);
    }
    // For the log only: at most three samples and six variables, rounded to whole numbers, so 0.4
    // appears as 0.
    for (int i = 0; i < qMin(samples, 3); ++i) {
        QString text;
        for (int v = 0; v < qMin(vars.size(), 6); ++v)
            text += QString("v%1=%2 ").arg(v).arg(channels.value(vars[v].channelName()).points.value(i).value, 0, 'f', 0);
        Logger::logInfo(QString("[PoweronRec] 样本%1: idx=%2, offset=%3, %4").arg(i).arg(i).arg(qint64(i) * sample).arg(text));
    }
    Logger::logInfo(QString("[PoweronRec] 解析: parsed=%1, offset=%2").arg(samples).arg(qint64(samples) * sample));
    auto* result = new XcpData(project, nullptr);
    result->setId(QStringLiteral("poweron_%1").arg(QDateTime::currentDateTime().toString("yyyyMMddHHmmss")));
    result->setName(name);
    result->setType(XcpDataType(0));
    result->setCreationTime(QDateTime::currentDateTime());
    result->setChannelData(channels);
    // The points count from the first sample; the base time says when that
    // was, so that absolute times read as the time of the recording.
    result->setBaseTime(recordedAtMs);
    Logger::logInfo(QString("[PoweronRec] 构建XcpData: %1通道, %2采样点, %3μs周期")
                        .arg(vars.size())
                        .arg(samples)
                        .arg(periodUs));
    return result;
}

} // namespace PoweronDecoder
