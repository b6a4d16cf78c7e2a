/*
 * Turns an .xcpdata file into a TAnalysisDataset for the analysis side. loadFromFile reads and
 * checks the file header, moves to the raw-data section and lets parseRawData fill in the metadata
 * and then the channels, after which it derives the summary figures from the first channel. The
 * format is purely sequential, so fields must be read in exactly the stored order, including those
 * the result does not use. The file version decides which optional channel fields are present. The
 * xcpdataio helpers decode points, colours and property maps and guard against damaged counts.
 */
#include "data/XcpDataReader.h"

#include "data/HugePages.h"

#include "foundation/Logger.h"
#include "XcpDataStreamIo.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

// Fixes the stream form of Qt types. It is above Qt_5_2, so xcpdataio::readDateTime and readColor
// decode by hand instead of using Qt's operators; changing it changes how existing files are read.
constexpr int STREAM_VERSION = 19;
// Upper bounds that turn down a damaged count early. A channel at the point limit holds 160 MB of
// stored points (10000000 x 16 bytes).
constexpr quint32 MAX_CHANNELS = 10000;
constexpr quint32 MAX_POINTS_PER_CHANNEL = 10000000;

bool streamOk(const QDataStream& stream) { return stream.status() == QDataStream::Ok; }

} // namespace

// The magic is four bare characters without a terminator, hence memcmp. Versions below 3 are
// refused here, so parseRawData needs to tell apart only 3, 4 and 5 upwards.
bool XcpDataReader::isValidHeader(const TFileHeader& header)
{
    return std::memcmp(header.magic, "XCPD", 4) == 0 && header.version >= 3;
}

TAnalysisDataset XcpDataReader::loadFromFile(const QString& path, QString* why)
{
    // Stores the reason if the caller asked for one and gives back an empty dataset, which is what
    // a failed load returns.
    const auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return TAnalysisDataset();
    };
    if (!QFileInfo::exists(path)) {
        logWarning(QStringLiteral("[XcpDataReader] 文件不存在: %1").arg(path));
        return refuse(QStringLiteral("文件不存在"));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logWarning(QStringLiteral("[XcpDataReader] 无法打开文件: %1, 错误: %2").arg(path, file.errorString()));
        return refuse(QStringLiteral("无法打开文件: %1").arg(file.errorString()));
    }
    QDataStream stream(&file);
    stream.setVersion(STREAM_VERSION);
    stream.setByteOrder(QDataStream::BigEndian);

    TFileHeader header;
    // The magic is read raw because the stream operator for char data would expect a length in
    // front of it.
    if (stream.readRawData(header.magic, 4) != 4) {
        logWarning(QStringLiteral("[XcpDataReader] 读取 magic 失败: %1").arg(path));
        return refuse(QStringLiteral("不是 xcpdata 数据文件（文件太短，没有文件头）"));
    }
    stream >> header.version >> header.headerSize >> header.rawOffset >> header.rawSize >> header.analysisOffset
        >> header.analysisSize >> header.checksum;
    if (!streamOk(stream)) {
        logWarning(QStringLiteral("[XcpDataReader] 读取文件头失败: %1").arg(path));
        // The magic was read in full by now, so it can tell a cut-off xcpdata header from a file
        // of another kind.
        return refuse(std::memcmp(header.magic, "XCPD", 4) == 0 ? QStringLiteral("xcpdata 文件头不完整")
                                                                 : QStringLiteral("不是 xcpdata 数据文件（没有 XCPD 文件头）"));
    }
    if (!isValidHeader(header)) {
        logWarning(QStringLiteral("[XcpDataReader] 无效的文件头 (magic=%1%2%3%4, version=%5)")
                       .arg(QLatin1Char(header.magic[0]))
                       .arg(QLatin1Char(header.magic[1]))
                       .arg(QLatin1Char(header.magic[2]))
                       .arg(QLatin1Char(header.magic[3]))
                       .arg(header.version));
        return refuse(std::memcmp(header.magic, "XCPD", 4) == 0
                          ? QStringLiteral("xcpdata 文件版本 %1 过旧，请在工作台中打开后重新保存").arg(header.version)
                          : QStringLiteral("不是 xcpdata 数据文件（没有 XCPD 文件头）"));
    }

    // With no offset or no size recorded, the raw data starts right behind the header. Seeking the
    // file also moves the stream, which keeps no position of its own.
    const qint64 rawStart = header.rawOffset != 0 && header.rawSize != 0 ? header.rawOffset : qint64(header.headerSize);
    TAnalysisDataset dataset;
    if (rawStart < 0 || !file.seek(rawStart) || !parseRawData(stream, header.version, dataset)) {
        logWarning(QStringLiteral("[XcpDataReader] 解析 Raw Data 失败: %1").arg(path));
        return refuse(QStringLiteral("xcpdata 文件已损坏或不完整（数据部分无法读取）"));
    }
    if (dataset.channels.isEmpty()) {
        logWarning(QStringLiteral("[XcpDataReader] 无通道数据: %1").arg(path));
        refuse(QStringLiteral("文件中没有通道"));
    }

    // The first channel stands for the whole set in the point count and sample rate.
    TDatasetInfo& info = dataset.info;
    info.source = path;
    info.format = QStringLiteral("xcpdata");
    info.channelCount = dataset.channels.size();
    if (!dataset.channels.isEmpty()) {
        const TChannel& first = dataset.channels.first();
        const int n = qMin(first.timeStampsMs.size(), first.values.size());
        info.pointCount = n;
        // n points span n - 1 intervals, and the times are in milliseconds: 1001 points from 0 to
        // 1000 ms give 1000 / 1.0 = 1000 per second. With fewer than two points, or time that does
        // not advance, the rate is left unset, which also avoids dividing by zero.
        if (n > 1 && first.timeStampsMs.at(n - 1) > first.timeStampsMs.first())
            info.sampleRate = double(n - 1) / ((first.timeStampsMs.at(n - 1) - first.timeStampsMs.first()) / 1000.0);
    }
    info.metadata.insert(QStringLiteral("fileVersion"), int(header.version));
    return dataset;
}

// Reads the section from the stream's current position. On failure the dataset may be partly
// filled; loadFromFile then discards it.
bool XcpDataReader::parseRawData(QDataStream& stream, quint32 version, TAnalysisDataset& dataset)
{
    // The data set's type is not kept: the analysis side has none.
    xcpdataio::RawMetadata m;
    // The hardware fields are requested for every file, as isValidHeader lets through only
    // versions that have them.
    const xcpdataio::MetadataRead read = xcpdataio::readMetadata(stream, true, m);
    if (read == xcpdataio::MetadataRead::IdentityFailed)
        return false;
    if (read == xcpdataio::MetadataRead::FieldsFailed) {
        logWarning(QStringLiteral("[XcpDataReader] 读取基本元信息失败"));
        return false;
    }
    dataset.info.id = m.id;
    dataset.info.startTime = m.creationTime;
    QVariantMap& metadata = dataset.info.metadata;
    metadata.insert(QStringLiteral("name"), m.name);
    metadata.insert(QStringLiteral("baseTime"), m.baseTime);
    // Optional fields are entered only when present, so a missing key means not recorded. For the
    // main data and the hardware configuration the id decides for the whole group.
    if (!m.targetObject.isEmpty())
        metadata.insert(QStringLiteral("targetObject"), m.targetObject);
    if (!m.elfFilePath.isEmpty())
        metadata.insert(QStringLiteral("elfFilePath"), m.elfFilePath);
    if (!m.mainDataId.isEmpty()) {
        metadata.insert(QStringLiteral("mainDataId"), m.mainDataId);
        metadata.insert(QStringLiteral("mainDataName"), m.mainDataName);
    }
    if (!m.hardwareConfigId.isEmpty()) {
        metadata.insert(QStringLiteral("hardwareConfigId"), m.hardwareConfigId);
        metadata.insert(QStringLiteral("hardwareConfigName"), m.hardwareConfigName);
        metadata.insert(QStringLiteral("hardwareConfigVersion"), m.hardwareConfigVersion);
    }

    quint32 channelCount = 0;
    stream >> channelCount;
    if (!streamOk(stream))
        return false;
    if (channelCount > MAX_CHANNELS) {
        logWarning(QStringLiteral("[XcpDataReader] 非法的通道数量: %1").arg(channelCount));
        return false;
    }
    for (quint32 index = 0; index < channelCount; ++index) {
        TChannel channel;
        QColor color;
        bool visible = false;
        quint32 pointCount = 0;
        stream >> channel.name;
        // Version 3 files have no unit; reading one there would shift every field that follows.
        if (version >= 4)
            stream >> channel.unit;
        // The result is not needed here: a short read shows in the stream status checked below,
        // and an unknown colour spec leaves the colour invalid, so no colour is stored.
        xcpdataio::readColor(stream, color);
        stream >> visible >> pointCount;
        if (!streamOk(stream)) {
            logWarning(QStringLiteral("[XcpDataReader] 读取通道 %1 元信息失败").arg(index));
            return false;
        }
        if (pointCount > MAX_POINTS_PER_CHANNEL) {
            logWarning(QStringLiteral("[XcpDataReader] 非法的数据点数量: %1 (通道 %2)").arg(pointCount).arg(channel.name));
            return false;
        }
        // The announced count must fit in what is left of the file before
        // anything is allocated for it.
        if (!xcpdataio::canHold(stream, pointCount, xcpdataio::POINT_BYTES)) {
            logWarning(QStringLiteral("[XcpDataReader] 读取数据点 %1 失败 (通道 %2)")
                           .arg(xcpdataio::remainingBytes(stream) / xcpdataio::POINT_BYTES)
                           .arg(channel.name));
            return false;
        }
        channel.dataType = QStringLiteral("float64");
        if (color.isValid())
            channel.metadata.insert(QStringLiteral("color"), color.name());
        channel.metadata.insert(QStringLiteral("isVisible"), visible);
        QVector<double>& times = channel.timeStampsMs;
        QVector<double>& values = channel.values;
        // The casts to int cannot overflow, as pointCount was checked against
        // MAX_POINTS_PER_CHANNEL.
        hugepages::reserve(times, int(pointCount));
        hugepages::reserve(values, int(pointCount));
        quint32 failed = 0;
        if (!xcpdataio::readPoints(
                stream, pointCount,
                [&times, &values](quint32 first, quint32 n, const char* bytes) {
                    // Splits the stored time and value pairs into the two arrays chunk by chunk:
                    // 40000 points arrive as 16384, 16384 and 7232. Both arrays grow together, so
                    // they stay equally long.
                    times.resize(int(first + n));
                    values.resize(int(first + n));
                    // The pointers are taken anew after each resize, which may have moved the
                    // storage.
                    double* time = times.data() + first;
                    double* value = values.data() + first;
                    for (quint32 i = 0; i < n; ++i)
                        xcpdataio::pointAt(bytes, i, time[i], value[i]);
                },
                &failed)) {
            logWarning(QStringLiteral("[XcpDataReader] 读取数据点 %1 失败 (通道 %2)").arg(failed).arg(channel.name));
            return false;
        }
        if (version >= 5) {
            QVariantMap properties;
            // The map must be read even if it turns out empty, since the next channel starts right
            // behind it.
            if (!xcpdataio::readPropertyMap(stream, properties)) {
                logWarning(QStringLiteral("[XcpDataReader] 读取 IQ 配置失败 (通道 %1)").arg(channel.name));
                return false;
            }
            if (!properties.isEmpty())
                channel.metadata.insert(QStringLiteral("iqConfig"), properties);
        }
        dataset.channels.append(channel);
    }
    return streamOk(stream);
}
