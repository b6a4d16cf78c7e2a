// Data sets filled from files of other formats: CSV through CsvLoader, MDF4
// through the mdf4 library.
#include "data/XcpData.h"

#include "data/HugePages.h"

#include "Mdf4Access.h"
#include "data/CsvLoader.h"
#include "foundation/Logger.h"

#include <QFileInfo>

#include <exception>

namespace {

// Imported channels get colours far apart, by their order among the file's
// channels: the same on every import of the file. Hues 137 degrees apart
// (coprime with 360) never come back within a file's first 360 channels.
constexpr int kFirstHue = 40;
constexpr int kHueStep = 137;
constexpr int kHueCount = 360;

void giveImportedColours(QMap<QString, XcpChannelData>& channels)
{
    int k = 0;
    for (XcpChannelData& channel : channels)
        channel.color = QColor::fromHsv((kFirstHue + kHueStep * k++) % kHueCount, 200, 255, 255);
}

} // namespace

bool XcpData::loadCsvFormat(const QString& path, XcpLoadOption option)
{
    if (option == XcpLoadOption::AnalysisOnly) {
        logWarning(QStringLiteral("[XcpData::loadCsvFormat] CSV格式不支持仅加载分析配置"));
        return false;
    }
    TCsvLoadOptions options;
    options.encoding = QStringLiteral("utf-8");
    options.delimiter = QLatin1Char(',');
    options.detectTimeColumn = true;
    const TAnalysisDataset dataset = CsvLoader::loadFromFile(path, options);
    if (dataset.channels.isEmpty()) {
        logError(QStringLiteral("[XcpData::loadCsvFormat] CSV加载失败: %1").arg(path));
        return false;
    }
    for (const TChannel& source : dataset.channels) {
        XcpChannelData channel;
        channel.name = source.name;
        channel.unit = source.unit;
        channel.visible = true;
        const int n = qMin(source.timeStampsMs.size(), source.values.size());
        const double* times = source.timeStampsMs.constData();
        const double* values = source.values.constData();
        hugepages::reserve(channel.points, n);
        appendPoints(channel.points, n, [times, values](int i, double& time, double& value) {
            time = times[i];
            value = values[i];
        });
        m_channelData.insert(channel.name, channel);
    }
    giveImportedColours(m_channelData);
    m_name = QFileInfo(path).baseName();
    m_type = XcpDataType::Main;
    // When the rows were recorded, as far as the file tells: the first time
    // stamp of a column of wall-clock times, else none (0). The time of the
    // import is no time of the measurement.
    m_baseTime = dataset.info.metadata.value(QStringLiteral("baseTime"), qint64(0)).toLongLong();
    logInfo(QStringLiteral("[XcpData::loadCsvFormat] 加载CSV成功: %1, 通道数: %2, 点数: %3")
                .arg(m_name)
                .arg(m_channelData.size())
                .arg(dataset.info.pointCount));
    return true;
}

// Every value channel of every group becomes a channel of the data set, its
// time the group's time master channel: the data set's base time is the
// file's start time and its points hold absolute times in milliseconds since
// the epoch, as recordings do. A group without a readable time channel keeps
// the sample index as time (milliseconds after the start), and says so.
bool XcpData::loadMdf4Format(const QString& path, XcpLoadOption option)
{
    if (option == XcpLoadOption::AnalysisOnly) {
        logWarning(QStringLiteral("[XcpData::loadMdf4Format] MDF4格式不支持仅加载分析配置"));
        return false;
    }
    Mdf4FileReader file;
    if (!file.open(path)) {
        logError(QStringLiteral("[XcpData::loadMdf4Format] 打开MDF文件失败: %1").arg(file.error()));
        return false;
    }
    try {
        const int groups = file.dataGroupCount();
        if (groups < 0) {
            logError(QStringLiteral("[XcpData] 加载MDF4失败: %1").arg(file.error()));
            return false;
        }
        // The start to the nanosecond: the base time is its whole millisecond,
        // the points keep the rest.
        const qint64 baseMs = qint64(file.startTimeNs() / 1000000u);
        const double startMs = double(baseMs) + double(file.startTimeNs() % 1000000u) / 1e6;
        int lastGroupWithoutTime = -1;
        int lastFailedGroup = -1;
        file.forEachChannel([&](const Mdf4ChannelSamples& samples) {
            if (!samples.groupError.isEmpty() && lastFailedGroup != samples.dataGroup) {
                lastFailedGroup = samples.dataGroup;
                logWarning(QStringLiteral("[XcpData] 读取数据组 %1 失败: %2").arg(samples.dataGroup).arg(samples.groupError));
            }
            if (samples.timesFromIndex && !samples.values.isEmpty() && lastGroupWithoutTime != samples.dataGroup) {
                lastGroupWithoutTime = samples.dataGroup;
                logWarning(QStringLiteral("[XcpData] 数据组 %1 的时间通道不可用(%2)，以样本序号作为时间")
                               .arg(samples.dataGroup)
                               .arg(samples.timesError));
            }
            if (!samples.valuesError.isEmpty())
                logWarning(QStringLiteral("[XcpData] 读取通道失败: %1: %2").arg(samples.name, samples.valuesError));
            if (m_channelData.contains(samples.name))
                logWarning(QStringLiteral("[XcpData] 通道名重复，保留后读到的通道: %1").arg(samples.name));
            XcpChannelData channel;
            channel.name = samples.name;
            channel.visible = true;
            const int n = qMin(samples.values.size(), samples.timesMs->size());
            const double* times = samples.timesMs->constData();
            const double* values = samples.values.constData();
            hugepages::reserve(channel.points, n);
            appendPoints(channel.points, n, [times, values, startMs](int i, double& time, double& value) {
                time = startMs + times[i];
                value = values[i];
            });
            m_channelData.insert(channel.name, channel);
        }, int(MAX_POINTS_PER_CHANNEL));
        giveImportedColours(m_channelData);
        m_name = QFileInfo(path).baseName();
        m_type = XcpDataType::Main;
        m_baseTime = baseMs;
    } catch (const std::exception& e) {
        logError(QStringLiteral("[XcpData] 加载MDF4异常: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    logDebug(QStringLiteral("[XcpData] 加载MDF4: %1, 通道数: %2").arg(m_name).arg(m_channelData.size()));
    return true;
}
