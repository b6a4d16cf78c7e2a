// The index file of the temporary recordings, its reconciliation with the
// folder's recordings, and the MDF4 form of a saved copy.
#include "recorder/RecorderTempDataManager.h"

#include "data/Mdf4DataFile.h"
#include "data/XcpData.h"
#include "foundation/ConfigBackup.h"
#include "foundation/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace {

const QString kTag = QStringLiteral("[RecorderTempDataManager] ");
const QString kDataExtension = QStringLiteral(".xcpdata");

QJsonObject itemToJson(const TempDataItem& item)
{
    return QJsonObject{{QStringLiteral("id"), item.id},
                       {QStringLiteral("name"), item.name},
                       {QStringLiteral("recordTime"), item.recordTime.toString(Qt::ISODate)},
                       {QStringLiteral("variableCount"), item.variableCount},
                       {QStringLiteral("durationMs"), item.durationMs},
                       {QStringLiteral("isSaved"), item.isSaved},
                       {QStringLiteral("tempFilePath"), item.tempFilePath},
                       {QStringLiteral("savedFilePath"), item.savedFilePath},
                       {QStringLiteral("isComplete"), item.isComplete}};
}

} // namespace

bool RecorderTempDataManager::saveIndexFile()
{
    QJsonArray array;
    for (const TempDataItem& item : qAsConst(m_items)) array.append(itemToJson(item));
    if (!ensureTempDirectoryExists()) return fail(QStringLiteral("无法创建临时数据目录: %1").arg(getTempDirectory()));
    // The index is the manager's own document: replaced while it is as it
    // was read or last written here (nothing written when it already holds this).
    const userfile::Result written =
        ConfigBackup::safeWriteJson(indexFilePath(), QJsonDocument(array), userfile::Leave::document(m_indexStamp));
    if (!written.ok()) return fail(QStringLiteral("写入临时数据索引失败：%1").arg(written.describe()));
    m_indexStamp = written.stamp;
    return true;
}

// True when the file held a readable index (possibly empty).
bool RecorderTempDataManager::readIndex(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return false;
    for (const QJsonValue& value : document.array()) {
        if (!value.isObject()) continue;
        const QJsonObject object = value.toObject();
        TempDataItem item;
        item.id = object.value(QStringLiteral("id")).toString();
        // The file is named from the folder and a well-formed id only; what the
        // index says about paths is never used to reach a file.
        if (!isRecordingId(item.id)) {
            Logger::logWarning(kTag + QStringLiteral("索引中的ID无效，已忽略: %1").arg(item.id));
            continue;
        }
        item.tempFilePath = tempFilePathOf(item.id);
        if (!QFileInfo::exists(item.tempFilePath)) continue;
        item.fileStamp = userfile::stampOf(item.tempFilePath);
        item.name = object.value(QStringLiteral("name")).toString();
        item.recordTime = QDateTime::fromString(object.value(QStringLiteral("recordTime")).toString(), Qt::ISODate);
        item.variableCount = object.value(QStringLiteral("variableCount")).toInt(0);
        item.durationMs = object.value(QStringLiteral("durationMs")).toInt(0);
        item.isSaved = object.value(QStringLiteral("isSaved")).toBool(false);
        item.savedFilePath = object.value(QStringLiteral("savedFilePath")).toString();
        item.isComplete = object.value(QStringLiteral("isComplete")).toBool(true);
        m_items.insert(item.id, item);
    }
    return true;
}

void RecorderTempDataManager::loadIndexFile()
{
    const QString path = indexFilePath();
    m_indexStamp = userfile::stampOf(path);
    if (QFileInfo::exists(path) && !readIndex(path))
        Logger::logWarning(kTag + QStringLiteral("索引文件损坏，从临时目录重建: %1").arg(path));
    reconcileWithFolder();
}

// The folder and the index agree after this: a writer killed after its
// recording reached the folder but before the index named it (or an index
// lost) leaves a recording that comes back with what its own file says; a
// recording that cannot be read, or what an interrupted save left beside
// one, is removed. Only files named by a recording id are looked at.
void RecorderTempDataManager::reconcileWithFolder()
{
    const QDir folder(getTempDirectory());
    if (!folder.exists()) return;
    int listed = 0;
    int removed = 0;
    for (const QFileInfo& file : folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const QString name = file.fileName();
        // ".<id>.xcpdata.XXXXXX" or ".temp_data_index.json.XXXXXX": the
        // temporary file of a write that never finished.
        if (name.startsWith(QLatin1Char('.') + QLatin1String(INDEX_FILE_NAME) + QLatin1Char('.'))) {
            removed += removeLeftover(file.absoluteFilePath()) ? 1 : 0;
            continue;
        }
        if (name.startsWith(QLatin1Char('.')) && name.size() > 37 + kDataExtension.size() &&
            isRecordingId(name.mid(1, 36)) && name.mid(37, kDataExtension.size()) == kDataExtension) {
            removed += removeLeftover(file.absoluteFilePath()) ? 1 : 0;
            continue;
        }
        const QString id = name.left(36);
        if (!isRecordingId(id) || name.mid(36, kDataExtension.size()) != kDataExtension) continue;
        if (name.size() > 36 + kDataExtension.size()) {
            // "<id>.xcpdata.XXXXXX": a save that never finished.
            removed += removeLeftover(file.absoluteFilePath()) ? 1 : 0;
            continue;
        }
        if (m_items.contains(id)) continue;
        TempDataItem item;
        if (readRecording(file, item)) {
            m_items.insert(id, item);
            ++listed;
        } else {
            // Kept as it is: a recording that cannot be read here may still
            // be someone's data (a newer program's, a damaged copy to rescue).
            Logger::logWarning(kTag + QStringLiteral("临时数据文件无法读取，未列出（文件保留）: %1").arg(file.absoluteFilePath()));
        }
    }
    if (removed > 0) Logger::logInfo(kTag + QStringLiteral("清理中断的临时数据: %1 个文件").arg(removed));
    if (listed == 0) return;
    Logger::logInfo(kTag + QStringLiteral("从临时目录重建索引: %1 条").arg(listed));
    saveIndexFile();
}

// What a write cut short left in the folder, as found just now.
bool RecorderTempDataManager::removeLeftover(const QString& path)
{
    const userfile::Result removed = userfile::remove(path, userfile::Leave::document(userfile::stampOf(path)));
    if (!removed.written()) Logger::logWarning(kTag + QStringLiteral("中断的临时文件未能删除：%1").arg(removed.describe()));
    return removed.written();
}

// An item for a recording file, from what the file itself says.
bool RecorderTempDataManager::readRecording(const QFileInfo& file, TempDataItem& item) const
{
    XcpData data(nullptr, nullptr);
    if (!data.load(file.absoluteFilePath())) return false;
    item.id = file.fileName().left(36);
    item.name = data.name();
    item.recordTime = data.creationTime().isValid() ? data.creationTime() : file.lastModified();
    item.variableCount = data.channelData().size();
    // As a capture reports it: its samples times their period.
    double first = 0.0;
    double last = 0.0;
    int samples = 0;
    for (const XcpChannelData& channel : data.channelData()) {
        if (channel.points.isEmpty()) continue;
        first = samples > 0 ? qMin(first, channel.points.first().time) : channel.points.first().time;
        last = samples > 0 ? qMax(last, channel.points.last().time) : channel.points.last().time;
        samples = qMax(samples, channel.points.size());
    }
    item.durationMs = samples > 1 ? int(std::llround((last - first) * samples / (samples - 1))) : 0;
    item.tempFilePath = tempFilePathOf(item.id);
    item.fileStamp = userfile::stampOf(file.absoluteFilePath());
    return true;
}

bool RecorderTempDataManager::writeMdf4(const XcpData& data, const QString& path, QString* error)
{
    Mdf4DataFile file;
    QString reason;
    QObject::connect(&file, &Mdf4DataFile::errorOccurred, [&reason](const QString& message) { reason = message; });
    Mdf4CreateInfo info;
    info.description = data.name();
    info.creationTime = QDateTime::fromMSecsSinceEpoch(data.baseTime());
    bool ok = file.create(path, info);
    const double baseMs = double(data.baseTime());
    const QMap<QString, XcpChannelData> channels = data.channelData();
    for (auto it = channels.constBegin(); ok && it != channels.constEnd(); ++it) {
        Mdf4ChannelInfo channel;
        channel.unit = it->unit;
        channel.dataType = QStringLiteral("float64");
        QVector<double> times;
        QVector<double> values;
        times.reserve(it->points.size());
        values.reserve(it->points.size());
        for (const XcpDataPoint& point : it->points) {
            times.append(point.time - baseMs);
            values.append(point.value);
        }
        ok = file.addChannel(it.key(), channel) && file.writeChannelData(it.key(), times, values);
    }
    ok = ok && file.save();
    file.close();
    if (!ok && error) *error = reason;
    return ok;
}
