// Data sets filled from files of other formats: CSV through CsvLoader, and the
// place of the MDF4 reader.
#include "data/XcpData.h"

#include "data/CsvLoader.h"
#include "foundation/Logger.h"

#include <QFileInfo>
#include <QHash>

namespace {

// Imported channels get a colour from their name, the same on every import.
QColor importedChannelColor(const QString& name) { return QColor::fromHsv(int(qHash(name, 0) % 360), 200, 255, 255); }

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
        channel.color = importedChannelColor(source.name);
        channel.visible = true;
        const int n = qMin(source.timeStampsMs.size(), source.values.size());
        channel.points.resize(n);
        for (int i = 0; i < n; ++i) {
            channel.points[i].time = source.timeStampsMs.at(i);
            channel.points[i].value = source.values.at(i);
        }
        m_channelData.insert(channel.name, channel);
    }
    m_name = QFileInfo(path).baseName();
    m_type = XcpDataType::Main;
    m_baseTime = QDateTime::currentMSecsSinceEpoch();
    logInfo(QStringLiteral("[XcpData::loadCsvFormat] 加载CSV成功: %1, 通道数: %2, 点数: %3")
                .arg(m_name)
                .arg(m_channelData.size())
                .arg(dataset.info.pointCount));
    return true;
}

// The MDF4 reader comes with the MDF4 library; until then MDF4 files are
// recognised and refused with a clear message.
bool XcpData::loadMdf4Format(const QString& path, XcpLoadOption option)
{
    if (option == XcpLoadOption::AnalysisOnly) {
        logWarning(QStringLiteral("[XcpData::loadMdf4Format] MDF4格式不支持仅加载分析配置"));
        return false;
    }
    logError(QStringLiteral("[XcpData::loadMdf4Format] 打开MDF文件失败: %1").arg(QStringLiteral("本版本尚不支持读取MDF4文件: ") + path));
    return false;
}
