// The .xcpdata layout: format detection, header, raw-data section, analysis
// section, the header-less V1 and V2 layouts, and the .xcpdata branch of load.
#include "data/XcpData.h"

#include "data/HugePages.h"

#include "data/AnalysisConfig.h"
#include "foundation/Logger.h"
#include "XcpDataStreamIo.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <exception>

namespace {

// True while no read or write on the stream has failed. QDataStream keeps its first error until
// the status is reset, so one check after a run of << or >> operators covers the whole run.
bool streamOk(const QDataStream& stream) { return stream.status() == QDataStream::Ok; }

// The first JSON object from the device's position on: bytes before the first
// "{" are skipped; collection ends with the brace that closes it, or at the
// end of the device. Braces inside strings (escapes included) do not count.
QByteArray collectJsonObject(QIODevice* device)
{
    // State carried from byte to byte and across chunks, so an object, a string or an escape may
    // straddle a chunk border. With `x{"a":"}"}` the x is skipped, the brace inside the string
    // leaves the depth at 1, and the last brace brings it to 0 and ends the collection.
    QByteArray collected;
    int depth = 0;
    bool started = false;
    bool inString = false;
    bool escaped = false;
    char chunk[65536];
    for (;;) {
        const qint64 n = device->read(chunk, sizeof chunk);
        // End of device and read error end the loop alike. The caller gets what was collected so
        // far: nothing if no brace was seen, else a truncated object that the JSON parser rejects.
        if (n <= 0)
            return collected;
        for (qint64 i = 0; i < n; ++i) {
            const char c = chunk[i];
            if (!started) {
                if (c != '{')
                    continue;
                started = true;
            }
            collected.append(c);
            // An escaped character is taken without looking at it, so this test has to come before
            // the quote test: in `"a\"b"` the middle quote must not end the string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = !inString;
            } else if (!inString && c == '{') {
                // The depth changes outside strings only. The closing branch relies on
                // short-circuit evaluation: the decrement runs just for a closing brace that is
                // not part of a string.
                ++depth;
            } else if (!inString && c == '}' && --depth == 0) {
                return collected;
            }
        }
    }
}

} // namespace

// ---- format detection ---------------------------------------------------------------

unsigned XcpData::detectFileFormat(const QString& path)
{
    // Content goes before the file name: a file starting with XCPD is an .xcpdata file whatever it
    // is called. A file that cannot be opened is not an error here; it is judged by its suffix
    // alone.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray head = file.read(8);
        if (head.startsWith("XCPD"))
            return FormatXcpData;
        // Seven bytes are the length of the longer signature, UNFINMF; a shorter file falls
        // through to the suffix tests. These signatures match in any letter case, XCPD only in
        // capitals.
        if (head.size() >= 7) {
            const QByteArray upper = head.toUpper();
            if (upper.startsWith("MDF") || upper.startsWith("UNFINMF"))
                return FormatMdf4;
        }
    }
    if (isMdf4Format(path))
        return FormatMdf4;
    if (isCsvFormat(path))
        return FormatCsv;
    // Whatever matched nothing above is taken for one of the layouts without magic; deserialize
    // tells V2 from V1 when it reads the file.
    return FormatHeaderless;
}

bool XcpData::isV3Format(const QString& path)
{
    // Answers for the magic, not for the version number: files of the later versions 4 and 5 carry
    // the same four bytes. An unreadable file or one under four bytes gives false.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(4) == "XCPD";
}

bool XcpData::isMdf4Format(const QString& path)
{
    // Takes the text after the last dot, so `run.2.MF4` gives mf4. The suffix mdf is not in the
    // list; detectFileFormat knows such a file by its signature.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("mf4") || suffix == QLatin1String("mdf4");
}

bool XcpData::isCsvFormat(const QString& path) { return QFileInfo(path).suffix().toLower() == QLatin1String("csv"); }

// ---- header --------------------------------------------------------------------------

bool XcpData::peekMagic(QDataStream& stream, char* magic)
{
    // Peeks instead of reading, so the position stays put and deserializeHeaderV3, or the version
    // read in deserialize, still starts at the first byte. The four characters get no terminating
    // zero, which is why callers compare them with memcmp.
    QIODevice* device = stream.device();
    return device && device->peek(magic, 4) == 4;
}

// The order of the fields is the file format: deserializeHeaderV3 must read them in the same
// order. The bytes written must also come to HEADER_SIZE, because serializeSections derives the
// raw-data offset and size from that constant.
bool XcpData::serializeHeaderV3(QDataStream& stream, const XcpFileHeader& header)
{
    // Written raw, as the stream operators for strings would put a length in front. A short write
    // is turned into a stream status, so the check at the end covers the magic and the other
    // fields together.
    if (stream.writeRawData(header.magic, 4) != 4)
        stream.setStatus(QDataStream::WriteFailed);
    stream << header.version << header.headerSize << header.rawDataOffset << header.rawDataSize
           << header.analysisOffset << header.analysisSize << header.checksum;
    return streamOk(stream);
}

bool XcpData::deserializeHeaderV3(QDataStream& stream, XcpFileHeader& header)
{
    if (stream.readRawData(header.magic, 4) != 4) {
        logError(QStringLiteral("[XcpData::deserializeHeaderV3] 读取magic失败"));
        // Makes sure the stream itself shows the failure, without replacing a more specific status
        // it may already have.
        if (streamOk(stream))
            stream.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    stream >> header.version >> header.headerSize >> header.rawDataOffset >> header.rawDataSize
        >> header.analysisOffset >> header.analysisSize >> header.checksum;
    return streamOk(stream);
}

// ---- raw-data section ------------------------------------------------------------------

bool XcpData::checkWritable(const char* tag) const
{
    // The limits are those readRawSection enforces, and both sides refuse only what exceeds them:
    // a data set with exactly MAX_CHANNELS channels can be written and read back.
    if (quint32(m_channelData.size()) > MAX_CHANNELS) {
        logError(QStringLiteral("[XcpData::%1] 通道数量超过上限 %2: %3, 文件将无法读回")
                     .arg(QLatin1String(tag))
                     .arg(MAX_CHANNELS)
                     .arg(m_channelData.size()));
        return false;
    }
    for (const XcpChannelData& channel : m_channelData) {
        if (quint32(channel.points.size()) > MAX_POINTS_PER_CHANNEL) {
            logError(QStringLiteral("[XcpData::%1] 通道 %2 的数据点数量超过上限 %3: %4, 文件将无法读回")
                         .arg(QLatin1String(tag), channel.name)
                         .arg(MAX_POINTS_PER_CHANNEL)
                         .arg(channel.points.size()));
            return false;
        }
    }
    return true;
}

// Writes the current layout, units and properties included. The order here has to match
// readRawSection: metadata, channel count, then for each channel its name, unit, colour,
// visibility, point count, points and properties. A new field needs a new version number and a
// version test in the reader.
bool XcpData::serializeRawDataV3(QDataStream& stream) const
{
    if (!checkWritable("serializeRawDataV3"))
        return false;
    stream << m_id << m_name << qint32(m_type) << m_creationTime << m_targetObject << m_elfFilePath << m_mainDataId
           << m_mainDataName << m_baseTime << m_hardwareConfigId << m_hardwareConfigName << m_hardwareConfigVersion;
    // Written signed but read unsigned, which are the same four bytes for a size. A damaged count
    // such as -1 therefore reaches the reader as 4294967295 and meets its upper limit; no separate
    // test for negatives is needed.
    stream << qint32(m_channelData.size());
    for (const XcpChannelData& channel : m_channelData) {
        stream << channel.name << channel.unit << channel.color << channel.visible << qint32(channel.points.size());
        const XcpDataPoint* points = channel.points.constData();
        xcpdataio::writePoints(stream, channel.points.size(), [points](int i, double& time, double& value) {
            time = points[i].time;
            value = points[i].value;
        });
        stream << channel.properties;
        // Checked after each channel, so that a full disk ends the work early rather than after
        // all remaining channels.
        if (!streamOk(stream))
            return false;
    }
    return streamOk(stream);
}

// The layout follows m_fileVersion, so that member must hold the version of the section before the
// call. deserializeV3 passes the header's version to readRawSection directly.
bool XcpData::deserializeRawDataV3(QDataStream& stream) { return readRawSection(stream, m_fileVersion); }

// Reads the raw-data section in the layout of `version`: 1 is the header-less
// V1 layout (no hardware fields), 2 and 3 have no units, 3 and 4 no properties.
bool XcpData::readRawSection(QDataStream& stream, quint32 version)
{
    const bool v1 = version == 1;
    const QString tag = v1 ? QStringLiteral("[XcpData::deserializeV1] ") : QStringLiteral("[XcpData::deserializeRawDataV3] ");

    // The identity and metadata are taken only once all of them were read, so
    // that a file that is not a data set at all leaves them alone.
    xcpdataio::RawMetadata m;
    const xcpdataio::MetadataRead read = xcpdataio::readMetadata(stream, !v1, m);
    if (read == xcpdataio::MetadataRead::IdentityFailed)
        return false;
    if (read == xcpdataio::MetadataRead::FieldsFailed) {
        // deserialize tries V1 on unknown version numbers, so foreign data can well end up here;
        // in that case the failure is passed back without a noted error.
        if (!v1)
            noteLoadError(tag, QStringLiteral("读取基本数据失败，状态: %1").arg(int(stream.status())));
        return false;
    }
    m_id = m.id;
    m_name = m.name;
    m_type = XcpDataType(m.type);
    m_creationTime = m.creationTime;
    m_targetObject = m.targetObject;
    m_elfFilePath = m.elfFilePath;
    m_mainDataId = m.mainDataId;
    m_mainDataName = m.mainDataName;
    m_baseTime = m.baseTime;
    m_hardwareConfigId = m.hardwareConfigId;
    m_hardwareConfigName = m.hardwareConfigName;
    m_hardwareConfigVersion = m.hardwareConfigVersion;

    // From here on the new identity is in place. Fields the layout lacks, such as the hardware
    // ones in V1, have taken the defaults of RawMetadata rather than kept their former values.
    quint32 channelCount = 0;
    stream >> channelCount;
    if (!streamOk(stream))
        return false;
    if (channelCount > MAX_CHANNELS) {
        noteLoadError(tag, QStringLiteral("非法的通道数量: %1").arg(channelCount));
        return false;
    }
    // The old channels go only after the new count was read and accepted; a failure before this
    // point leaves them in place.
    m_channelData.clear();
    for (quint32 c = 0; c < channelCount; ++c) {
        XcpChannelData channel;
        stream >> channel.name;
        // Units exist from version 4 on, properties from version 5 on. A version 4 channel thus
        // reads name, unit, colour, visibility, count and points, and the next channel's name
        // follows at once.
        if (!v1 && version > 3)
            stream >> channel.unit;
        xcpdataio::readColor(stream, channel.color);
        quint32 pointCount = 0;
        stream >> channel.visible >> pointCount;
        // Must come before the count is used: after a failed read it says nothing about the file.
        if (!streamOk(stream))
            return false;
        if (pointCount > MAX_POINTS_PER_CHANNEL) {
            noteLoadError(tag, QStringLiteral("非法的数据点数量: %1").arg(pointCount));
            return false;
        }
        // A damaged count must not make the reader allocate what the file
        // cannot hold.
        if (!xcpdataio::canHold(stream, pointCount, xcpdataio::POINT_BYTES)) {
            noteLoadError(tag, QStringLiteral("数据点数量超出文件剩余长度: %1 (通道 %2)").arg(pointCount).arg(channel.name));
            stream.setStatus(QDataStream::ReadCorruptData);
            return false;
        }
        // Reserved, then appended chunk by chunk while the chunk is in cache:
        // each point is written once.
        QVector<XcpDataPoint>& points = channel.points;
        hugepages::reserve(points, int(pointCount));
        // The callback ignores its first argument, since appending in the order of arrival already
        // puts each point in its place. The bytes are decoded within the call and no pointer to
        // them is kept.
        if (!xcpdataio::readPoints(stream, pointCount, [&points](quint32, quint32 n, const char* bytes) {
                appendPoints(points, int(n), [bytes](int i, double& time, double& value) {
                    xcpdataio::pointAt(bytes, quint32(i), time, value);
                });
            }))
            return false;
        if (!v1 && version > 4)
            xcpdataio::readPropertyMap(stream, channel.properties);
        if (!streamOk(stream))
            return false;
        // Channels are keyed by name: if a file holds a name twice, the later channel replaces the
        // earlier one and the data set ends up with fewer channels than the count said.
        m_channelData.insert(channel.name, channel);
    }
    return streamOk(stream);
}

// ---- analysis section ------------------------------------------------------------------

bool XcpData::analysisJson(QByteArray& json) const
{
    // An empty result with true means there is no configuration, which is a valid state. An empty
    // result with false means there is one but it could not be turned into text.
    json.clear();
    if (!m_analysisConfig)
        return true;
    json = QJsonDocument(m_analysisConfig->toJson()).toJson(QJsonDocument::Compact);
    return !json.isEmpty();
}

bool XcpData::serializeAnalysisConfigV3(QDataStream& stream) const
{
    QByteArray json;
    if (!analysisJson(json))
        return false;
    // Raw bytes without a length in front: the size is kept in the header's analysisSize, and the
    // reader finds the end by matching braces.
    if (!json.isEmpty() && stream.writeRawData(json.constData(), json.size()) != json.size())
        stream.setStatus(QDataStream::WriteFailed);
    return streamOk(stream);
}

bool XcpData::deserializeAnalysisConfigV3(QDataStream& stream)
{
    QIODevice* device = stream.device();
    if (!device)
        return false;
    // Reads from the device behind the stream. That works because QDataStream does no buffering of
    // its own. The device may end up beyond the closing brace, as whole chunks are read.
    const QByteArray text = collectJsonObject(device);
    if (text.isEmpty())
        return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        logError(QStringLiteral("[XcpData::deserializeAnalysisConfigV3] JSON解析错误: %1").arg(error.errorString()));
        return false;
    }
    const QJsonObject object = document.object();
    // An empty object counts as success, and a configuration the data set already has is left
    // untouched.
    if (object.isEmpty())
        return true;
    // Creates the object to fill. If filling fails it is cleared again, so no half-read
    // configuration stays behind. The id set afterwards is m_id, so in a full load the raw-data
    // section has to be read before this one.
    initAnalysisConfig();
    if (!m_analysisConfig->fromJsonObject(object)) {
        logWarning(QStringLiteral("[XcpData::deserializeAnalysisConfigV3] 从JSON加载分析配置失败"));
        clearAnalysisConfig();
        return false;
    }
    // The data set decides the id: after a copy under a new identity the
    // document still names the old one.
    m_analysisConfig->setSourceDataId(m_id);
    // Set before the signal, so that directly connected slots already find the finished state.
    m_analysisConfigLoaded = true;
    emit analysisConfigLoaded();
    return true;
}

// ---- whole files -------------------------------------------------------------------------

bool XcpData::serializeV3(QDataStream& stream)
{
    try {
        // Both the limits and the JSON are settled before the first byte goes out, so a failure in
        // either leaves the target unwritten.
        if (!checkWritable("serializeV3"))
            return false;
        QByteArray json;
        if (!analysisJson(json)) {
            logError(QStringLiteral("[XcpData::serializeV3] 序列化Analysis Config失败"));
            return false;
        }
        // Filled as a local and taken over only after all sections were written; a failed save
        // keeps the former m_header and m_fileVersion.
        XcpFileHeader header;
        if (!serializeSections(stream, json, header))
            return false;
        m_header = header;
        m_fileVersion = header.version;
        logInfo(QStringLiteral("[XcpData::serializeV3] 序列化成功: raw=%1 bytes, analysis=%2 bytes")
                    .arg(header.rawDataSize)
                    .arg(header.analysisSize));
        return true;
    } catch (const std::exception& e) {
        logError(QStringLiteral("[XcpData::serializeV3] 异常: %1").arg(QString::fromLocal8Bit(e.what())));
        return false;
    }
}

// Writes header, raw-data section (current layout) and the given analysis
// bytes. On a random-access device the raw-data section streams straight to
// it after a provisional header, which is rewritten once the sizes are known;
// otherwise it is assembled in memory first.
bool XcpData::serializeSections(QDataStream& stream, const QByteArray& analysis, XcpFileHeader& header) const
{
    header = XcpFileHeader();
    header.version = XcpFileHeader::CURRENT_VERSION;
    header.rawDataOffset = XcpFileHeader::HEADER_SIZE;
    QIODevice* device = stream.device();
    // Rewriting the header needs seek, which a sequential device such as a socket does not offer.
    const bool direct = device && !device->isSequential();
    const qint64 start = direct ? device->pos() : 0;
    QByteArray raw;
    if (direct) {
        if (!serializeHeaderV3(stream, header)) {
            logError(QStringLiteral("[XcpData::serializeV3] 写入Header失败"));
            return false;
        }
        if (!serializeRawDataV3(stream)) {
            logError(QStringLiteral("[XcpData::serializeV3] 写入Raw Data失败"));
            return false;
        }
        // The position now stands behind the raw data. With start 0 and 1000 bytes of raw data it
        // is HEADER_SIZE + 1000, which gives a size of 1000 and an analysis offset of HEADER_SIZE
        // + 1000.
        header.rawDataSize = device->pos() - start - XcpFileHeader::HEADER_SIZE;
    } else {
        QBuffer buffer(&raw);
        buffer.open(QIODevice::WriteOnly);
        QDataStream rawStream(&buffer);
        // A new QDataStream does not inherit the caller's version. Without this line the section
        // could be encoded differently from what loadXcpDataFormat expects.
        rawStream.setVersion(STREAM_VERSION);
        if (!serializeRawDataV3(rawStream)) {
            logError(QStringLiteral("[XcpData::serializeV3] 序列化Raw Data失败"));
            return false;
        }
        header.rawDataSize = raw.size();
    }
    header.analysisOffset = header.rawDataOffset + header.rawDataSize;
    header.analysisSize = analysis.size();
    // Computed after the offsets and sizes, since its only input is the header itself.
    header.checksum = header.calculateChecksum();
    logDebug(QStringLiteral("[XcpData::serializeV3] Header大小: %1, RawData偏移: %2, RawData大小: %3, Analysis偏移: %4, Analysis大小: %5")
                 .arg(header.headerSize)
                 .arg(header.rawDataOffset)
                 .arg(header.rawDataSize)
                 .arg(header.analysisOffset)
                 .arg(header.analysisSize));

    // Here the sizes are known before anything is written, so the header goes out once, in its
    // final form.
    if (!direct) {
        if (!serializeHeaderV3(stream, header)) {
            logError(QStringLiteral("[XcpData::serializeV3] 写入Header失败"));
            return false;
        }
        if (stream.writeRawData(raw.constData(), raw.size()) != raw.size()) {
            logError(QStringLiteral("[XcpData::serializeV3] 写入Raw Data失败"));
            return false;
        }
    }
    if (!analysis.isEmpty() && stream.writeRawData(analysis.constData(), analysis.size()) != analysis.size()) {
        logError(QStringLiteral("[XcpData::serializeV3] 写入Analysis Config失败"));
        return false;
    }
    if (direct) {
        const qint64 end = device->pos();
        // The final header has the same length as the provisional one and so overwrites exactly
        // that. The seek to the end leaves the stream behind the analysis bytes, where the other
        // path leaves it too.
        if (!device->seek(start) || !serializeHeaderV3(stream, header) || !device->seek(end)) {
            logError(QStringLiteral("[XcpData::serializeV3] 写入Header失败"));
            return false;
        }
    }
    return streamOk(stream);
}

bool XcpData::deserializeV3(QDataStream& stream)
{
    try {
        XcpFileHeader header;
        if (!deserializeHeaderV3(stream, header)) {
            noteLoadError(QStringLiteral("[XcpData::deserializeV3] "), QStringLiteral("读取Header失败"));
            return false;
        }
        m_header = header;
        // Version, sizes and offsets are used below this test only.
        if (!header.isValid()) {
            noteLoadError(QStringLiteral("[XcpData::deserializeV3] "), QStringLiteral("无效的Header"));
            return false;
        }
        m_fileVersion = header.version;
        QIODevice* device = stream.device();
        // The file's own headerSize decides where the raw data starts, so a header longer than the
        // fields read above is skipped to its end.
        if (device->pos() != header.headerSize && !device->seek(header.headerSize)) {
            logError(QStringLiteral("[XcpData::deserializeV3] 读取Raw Data失败"));
            return false;
        }
        // With a size of 0 the section is not read, and identity and channels stay as they were.
        if (header.rawDataSize != 0 && !readRawSection(stream, header.version)) {
            logError(QStringLiteral("[XcpData::deserializeV3] 读取Raw Data失败"));
            return false;
        }
        // An offset of 0 means the analysis follows directly at the current position; a negative
        // one leaves the section unread. The result of reading it is not passed on.
        if (header.analysisSize != 0) {
            // A damaged analysis section leaves the data set without one, but loaded.
            const bool positioned = header.analysisOffset == 0 || header.analysisOffset == device->pos()
                                    || (header.analysisOffset > 0 && device->seek(header.analysisOffset));
            if (positioned) {
                stream.resetStatus();
                deserializeAnalysisConfigV3(stream);
            }
        }
        m_dirty = false;
        logDebug(QStringLiteral("[XcpData::deserializeV3] 加载成功: %1, 通道数=%2").arg(m_name).arg(m_channelData.size()));
        return true;
    } catch (const std::exception& e) {
        logError(QStringLiteral("[XcpData::deserializeV3] 异常: %1").arg(QString::fromLocal8Bit(e.what())));
        return false;
    }
}

bool XcpData::deserializeV1(QDataStream& stream)
{
    try {
        // The version is given as a constant because the V1 layout does not store one.
        if (!readRawSection(stream, 1))
            return false;
        m_fileVersion = 1;
        m_dirty = false;
        logInfo(QStringLiteral("[XcpData::deserializeV1] 加载V1格式成功: %1").arg(m_name));
        return true;
    } catch (const std::exception&) {
        logError(QStringLiteral("[XcpData::deserializeV1] 反序列化失败"));
        return false;
    }
}

bool XcpData::deserialize(QDataStream& stream)
{
    char magic[4];
    if (!peekMagic(stream, magic)) {
        logError(QStringLiteral("[XcpData::deserialize] 无法读取文件头，文件可能已损坏或格式不正确"));
        return false;
    }
    if (std::memcmp(magic, "XCPD", 4) == 0)
        return deserializeV3(stream);

    // Read only for files without the magic. In V2 the raw-data section follows straight after
    // these four bytes, so the stream is already in the right place.
    qint32 version = 0;
    stream >> version;
    if (!streamOk(stream)) {
        logError(QStringLiteral("[XcpData::deserialize] 无法读取版本号，文件可能已损坏"));
        return false;
    }
    if (version == 2) {
        logDebug(QStringLiteral("[XcpData::deserialize] 检测到V2格式文件"));
        if (!readRawSection(stream, 2))
            return false;
        m_fileVersion = 2;
        return true;
    }
    logWarning(QStringLiteral("[XcpData::deserialize] 未知文件格式版本: %1，尝试作为V1格式加载").arg(quint32(version)));
    // V1 has no version field: the four bytes just read are part of its data, so reading starts
    // over from the beginning of the device.
    if (!stream.device()->seek(0)) {
        logError(QStringLiteral("[XcpData::deserialize] 不支持的文件格式或版本: %1").arg(quint32(version)));
        return false;
    }
    return deserializeV1(stream);
}

bool XcpData::loadXcpDataFormat(const QString& path, XcpLoadOption option)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        noteLoadError(QStringLiteral("[XcpData::loadXcpDataFormat] "),
                      QStringLiteral("无法打开文件: %1, 错误: %2").arg(path, file.errorString()));
        return false;
    }
    QDataStream stream(&file);
    // Must be the version used for writing, because QDataStream encodes some types differently
    // from version to version.
    stream.setVersion(STREAM_VERSION);
    bool ok = false;
    switch (option) {
    // Takes over the header only; name, channels and configuration of the data set are not
    // touched.
    case XcpLoadOption::MetadataOnly: {
        XcpFileHeader header;
        ok = deserializeHeaderV3(stream, header);
        if (ok) {
            m_header = header;
            m_fileVersion = header.version;
        }
        break;
    }
    case XcpLoadOption::RawDataOnly:
        // Reads the whole file, analysis section included, and clears the configuration
        // afterwards, so this option saves no reading time.
        ok = deserialize(stream);
        if (ok)
            clearAnalysisConfig();
        break;
    case XcpLoadOption::AnalysisOnly: {
        char magic[4];
        XcpFileHeader header;
        // The order matters: the magic is peeked first, so the header read still starts at byte 0,
        // and the offset is used only after the header was read. A file without the magic or
        // without an analysis section gives false. The channels and m_header stay as they are, and
        // the configuration gets the id the data set already has.
        ok = peekMagic(stream, magic) && std::memcmp(magic, "XCPD", 4) == 0 && deserializeHeaderV3(stream, header)
             && header.analysisSize != 0 && header.analysisOffset >= 0 && file.seek(header.analysisOffset)
             && deserializeAnalysisConfigV3(stream);
        break;
    }
    default: ok = deserialize(stream); break;
    }
    file.close();
    return ok;
}
