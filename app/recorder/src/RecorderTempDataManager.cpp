/*
 * Keeps recorder captures as files in a temporary folder until they are deleted or copied into the
 * project. A capture enters through createTempData(), which places its samples on an absolute time
 * axis, writes them to a file named after a fresh id and only then lists the item in m_items.
 * Listing, preview, clean-up and saving all start from that map, and file paths are rebuilt from
 * the id. A successful create, delete or save rewrites the index file before the signals go out.
 * Saving to the project reads the temporary file back, writes a copy under a new id, registers it
 * and marks the item as saved.
 */
#include "recorder/RecorderTempDataManager.h"

#include "data/DataNameRules.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "foundation/Logger.h"
#include "foundation/UserFile.h"
#include "project/Project.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace {

const QString kTag = QStringLiteral("[RecorderTempDataManager] ");
const QString kDataExtension = QStringLiteral(".xcpdata");

// One counter for every manager of the run: names never repeat within it.
QAtomicInt g_sequence{0};
// Shared by all managers of the process; while not empty it takes precedence over the project's
// folder and the system's temporary one.
QString g_rootOverride;

} // namespace

// The project's folder is copied because getTempDirectory() falls back on the copy once m_project
// is null, so the index can still be written to the right place then.
RecorderTempDataManager::RecorderTempDataManager(Project* project, QObject* parent)
    : QObject(parent), m_project(project), m_projectFolder(project ? project->projectDir() : QString())
{
    qRegisterMetaType<TempDataItem>("TempDataItem");
    loadIndexFile();
}

RecorderTempDataManager::~RecorderTempDataManager()
{
    // An empty manager that never had an index creates no file; one whose list was emptied still
    // rewrites the existing index, so that old entries do not come back.
    if (!m_items.isEmpty() || QFileInfo::exists(indexFilePath())) saveIndexFile();
}

// Takes effect at the next path lookup, also in managers that already exist; files written before
// are not moved.
void RecorderTempDataManager::setTemporaryRootOverride(const QString& folder) { g_rootOverride = folder; }

// The result is always false, so that a caller can report and leave in one statement. The text
// stays readable through lastError(), which RecorderManager::storeCapture() uses as its reason.
bool RecorderTempDataManager::fail(const QString& message)
{
    m_lastError = message;
    Logger::logError(kTag + message);
    emit errorOccurred(message);
    return false;
}

// ---- places and names --------------------------------------------------------

QString RecorderTempDataManager::getTempDirectory() const
{
    if (!g_rootOverride.isEmpty()) return QDir(g_rootOverride).absolutePath();
    // Read again at each lookup, so that a project whose folder changed is followed; the last
    // known folder remains for the time without a project.
    if (m_project) m_projectFolder = m_project->projectDir();
    if (!m_projectFolder.isEmpty()) return QDir(m_projectFolder).filePath(QStringLiteral("Data/.temp/recorder"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("KeltaRecorder"));
}

bool RecorderTempDataManager::ensureTempDirectoryExists() const { return QDir().mkpath(getTempDirectory()); }

QString RecorderTempDataManager::indexFilePath() const
{
    return QDir(getTempDirectory()).filePath(QString::fromLatin1(INDEX_FILE_NAME));
}

// QUuid also parses other spellings, so the id must come out of the round trip unchanged apart
// from letter case. Text that does not parse gives a null UUID and is refused.
bool RecorderTempDataManager::isRecordingId(const QString& id)
{
    // Exactly the 36-character form: no path separator or dot can hide in it.
    return id.size() == 36 && QUuid(id).toString(QUuid::WithoutBraces) == id.toLower() && !QUuid(id).isNull();
}

// An id of the wrong form gives an empty path, which callers must not treat as a file:
// removeRecording() tests for it, and the existence checks elsewhere fail on it.
QString RecorderTempDataManager::tempFilePathOf(const QString& id) const
{
    if (!isRecordingId(id)) return QString();
    return QDir(getTempDirectory()).filePath(id + kDataExtension);
}

// Without braces, because isRecordingId() accepts only the 36-character form; a braced id would
// have no file path.
QString RecorderTempDataManager::generateTempDataId() const
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString RecorderTempDataManager::generateTempDataName() const
{
    // The atomic add returns the value before it, hence the + 1: the first name ends in _001.
    // Three digits are a minimum width, so number 1000 is written in full.
    const int number = g_sequence.fetchAndAddOrdered(1) + 1;
    return QStringLiteral("Recorder_%1_%2")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")))
        .arg(number, 3, 10, QChar('0'));
}

// ---- creating ---------------------------------------------------------------------

TempDataItem RecorderTempDataManager::createTempData(const RecordingResult& result,
                                                     const QVector<VariableConfigInfo>& infos)
{
    // On failure a default item is returned, nothing is listed and lastError() tells why; the
    // caller recognises this by the empty id.
    TempDataItem item;
    item.id = generateTempDataId();
    item.name = generateTempDataName();
    // The time of storing, not of the trigger; getTempDataList() sorts by it.
    item.recordTime = QDateTime::currentDateTime();
    item.variableCount = infos.size();
    item.durationMs = int(result.durationMs);
    item.isComplete = result.complete;
    if (!ensureTempDirectoryExists()) {
        fail(QStringLiteral("无法创建临时数据目录"));
        return TempDataItem();
    }
    item.tempFilePath = tempFilePathOf(item.id);

    // Lives only for this call: what remains of the samples afterwards is the file, and
    // loadTempData() reads them from there.
    XcpData data(m_project, nullptr);
    data.setId(item.id);
    data.setName(item.name);
    data.setType(XcpDataType::Main);
    data.setCreationTime(item.recordTime);
    if (m_project) data.syncHardwareConfigFromProject();
    addChannels(data, result, infos);
    data.setFilePath(item.tempFilePath);
    // A name the program made up: a file there (however unlikely) is kept.
    if (!data.save(userfile::Leave::newFile())) {
        fail(QStringLiteral("保存临时数据失败：%1").arg(data.lastWrite().describe()));
        return TempDataItem();
    }
    // The file's state as just written; the clean-ups hand it to removeRecording() so that a file
    // changed since then is recognised.
    item.fileStamp = data.lastWrite().stamp;
    m_items.insert(item.id, item);
    saveIndexFile();
    emit tempDataCreated(item);
    emit tempDataListChanged();
    Logger::logInfo(kTag + QStringLiteral("创建临时数据: %1, 变量数: %2").arg(item.name).arg(item.variableCount));
    return item;
}

// The samples are placed by the target's own clock: sample k lies k periods
// after the first, and the first sample after the pre-trigger span (the
// trigger sample) lies at the trigger time.
void RecorderTempDataManager::addChannels(XcpData& data, const RecordingResult& result,
                                          const QVector<VariableConfigInfo>& infos) const
{
    // The period is a divisor below, so zero or less is replaced by 1000 µs.
    const int periodUs = result.samplePeriodUs > 0 ? result.samplePeriodUs : 1000;
    // A count of zero or more is what the target really had before the trigger. A negative one
    // means it is worked out from the configured span: 50 ms at 1000 µs gives 50 samples, at 300
    // µs 166.67 is rounded to 167.
    const qint64 preSamples = result.preTriggerSamples >= 0
                                  ? result.preTriggerSamples
                                  : qint64(std::llround(double(result.preTriggerMs) * 1000.0 / periodUs));
    const double triggerMs = double(result.triggerTime.toMSecsSinceEpoch());
    const double firstMs = triggerMs - double(preSamples * periodUs) / 1000.0;
    // Rounded down, so that the base never lies after the first sample: 7 samples of 300 µs before
    // the trigger are 2.1 ms, and the base lies 3 ms before a trigger on a whole millisecond.
    data.setBaseTime(qint64(std::floor(firstMs)));
    for (const VariableConfigInfo& info : infos) {
        XcpChannelData channel;
        channel.name = info.name;
        channel.unit = info.unit;
        channel.color = info.color;
        channel.visible = true;
        // A variable without recorded samples still becomes a channel, with no points.
        const auto found = result.channelData.constFind(info.name);
        if (found != result.channelData.constEnd()) {
            channel.points.reserve(found->size());
            for (qint64 i = 0; i < found->size(); ++i) {
                XcpDataPoint point;
                // Milliseconds since the epoch, computed from the index rather than summed up, so
                // rounding does not accumulate. With 50 samples before the trigger at 1000 µs,
                // sample 0 lies at the trigger minus 50 ms and sample 50 exactly on it. The time
                // stored in the pair is not used.
                point.time = triggerMs + double((i - preSamples) * periodUs) / 1000.0;
                point.value = found->at(int(i)).second;
                channel.points.append(point);
            }
        }
        data.addChannelData(info.name, channel);
    }
}

// ---- listing, preview, deleting ---------------------------------------------------------

QList<TempDataItem> RecorderTempDataManager::getTempDataList() const
{
    QList<TempDataItem> list = m_items.values();
    // Newest first; cleanupOldData() relies on this order to tell which recordings are beyond the
    // limit.
    std::stable_sort(list.begin(), list.end(),
                     [](const TempDataItem& a, const TempDataItem& b) { return a.recordTime > b.recordTime; });
    return list;
}

// The pointer leads into m_items and holds only until the map changes; copy the item before
// anything that adds or removes entries.
const TempDataItem* RecorderTempDataManager::getTempDataItem(const QString& id) const
{
    const auto it = m_items.constFind(id);
    return it == m_items.constEnd() ? nullptr : &it.value();
}

// Gives the path of the project file that saveToProject() noted, not the id sent with
// tempDataSaved(); empty for an unknown or unsaved recording.
QString RecorderTempDataManager::getProjectDataId(const QString& id) const
{
    const TempDataItem* item = getTempDataItem(id);
    return item && item->isSaved ? item->savedFilePath : QString();
}

// Reads the file anew on each call. An unknown id returns null silently, while a missing or
// unreadable file is also reported through fail().
XcpData* RecorderTempDataManager::loadTempData(const QString& id)
{
    if (!m_items.contains(id)) return nullptr;
    const QString path = tempFilePathOf(id);
    if (!QFileInfo::exists(path)) {
        fail(QStringLiteral("临时数据文件不存在: %1").arg(path));
        return nullptr;
    }
    // The manager is the parent, so a result the caller does not delete lives as long as the
    // manager.
    auto* data = new XcpData(m_project, this);
    if (!data->load(path)) {
        delete data;
        fail(QStringLiteral("加载临时数据失败: %1").arg(path));
        return nullptr;
    }
    return data;
}

bool RecorderTempDataManager::deleteTempData(const QString& id)
{
    // The user asked for it (the dock's 删除 and 清空 ask first).
    return removeRecording(id, userfile::Leave::confirmed());
}

bool RecorderTempDataManager::removeRecording(const QString& id, const userfile::Leave& leave)
{
    if (!m_items.contains(id)) return false;
    // Taken out first and put back when the file cannot be removed, so that a recording still on
    // disk stays listed. With an id that has no path, only the entry goes.
    const TempDataItem item = m_items.take(id);
    const QString path = tempFilePathOf(id);
    const userfile::Result removed = path.isEmpty() ? userfile::Result() : userfile::remove(path, leave);
    if (!path.isEmpty() && !removed.ok()) {
        m_items.insert(id, item);
        return fail(QStringLiteral("删除临时数据文件失败：%1").arg(removed.describe()));
    }
    saveIndexFile();
    emit tempDataDeleted(id);
    emit tempDataListChanged();
    Logger::logInfo(kTag + QStringLiteral("删除临时数据: %1").arg(item.name));
    return true;
}

int RecorderTempDataManager::cleanupUnsavedData()
{
    // The ids are collected first, because removeRecording() changes m_items and must not run
    // while the map is being iterated.
    QStringList ids;
    for (const TempDataItem& item : qAsConst(m_items))
        if (!item.isSaved) ids << item.id;
    int deleted = 0;
    // The program's own clean-up: a recording changed on disk since it was
    // written or listed here is kept.
    for (const QString& id : qAsConst(ids)) deleted += removeRecording(id, userfile::Leave::document(m_items.value(id).fileStamp)) ? 1 : 0;
    Logger::logInfo(kTag + QStringLiteral("清理未保存数据: %1 条").arg(deleted));
    return deleted;
}

int RecorderTempDataManager::cleanupOldData(int keep)
{
    // Zero or a negative number means the default count, not "delete everything".
    if (keep <= 0) keep = DEFAULT_KEEP_COUNT;
    const QList<TempDataItem> list = getTempDataList();
    int deleted = 0;
    // Saved recordings take up places in the kept range but are not deleted beyond it: with keep =
    // 3 and five recordings of which the fourth is saved, only the fifth goes.
    for (int i = keep; i < list.size(); ++i)
        if (!list[i].isSaved) deleted += removeRecording(list[i].id, userfile::Leave::document(list[i].fileStamp)) ? 1 : 0;
    if (list.size() > keep) Logger::logInfo(kTag + QStringLiteral("清理旧数据: %1 条").arg(deleted));
    return deleted;
}

// ---- saving into the project --------------------------------------------------------------

QString RecorderTempDataManager::uniqueTarget(const QString& folder, const QString& baseName,
                                              const QString& extension) const
{
    // Tries the plain name, then numbered ones: run.mf4, run_001.mf4, run_002.mf4. The name is
    // only found free, not reserved, so the writer has to check again.
    const QString first = QDir(folder).filePath(baseName + extension);
    QString candidate = first;
    // Cut by the extension's length, so that dots within the base name stay part of it.
    const QString stem = first.left(first.size() - extension.size());
    for (int n = 1; QFileInfo::exists(candidate); ++n)
        candidate = QStringLiteral("%1_%2%3").arg(stem).arg(n, 3, 10, QChar('0')).arg(extension);
    return candidate;
}

// The temporary recording stays where it is and is only marked as saved, which exempts it from
// both clean-ups. Saving it again makes a further copy, and savedFilePath then names the latest
// one.
bool RecorderTempDataManager::saveToProject(const QString& id, const QString& format, const QString& name)
{
    const TempDataItem* found = getTempDataItem(id);
    if (!found) return fail(QStringLiteral("临时数据不存在: %1").arg(id));
    // A copy, since the pointer would depend on m_items staying unchanged through the calls below.
    const TempDataItem item = *found;
    const QString source = tempFilePathOf(id);
    if (!QFileInfo::exists(source)) return fail(QStringLiteral("临时数据文件不存在: %1").arg(source));
    if (!m_project) return fail(QStringLiteral("未关联项目"));
    // The name becomes a file name in the data folder: it names a file there and nothing else.
    QString nameError;
    const QString baseName = DataNameRules::checkedName(name.trimmed().isEmpty() ? item.name : name, &nameError);
    if (baseName.isEmpty()) return fail(QStringLiteral("数据名称无效: %1").arg(nameError));
    const QString folder = QDir(m_project->projectDir()).filePath(QStringLiteral("Data"));
    QDir().mkpath(folder);
    // Any other format text means the program's own file type; writeProjectCopy() makes the same
    // comparison, so extension and content agree.
    const bool mdf4 = format == QLatin1String("mdf4");
    const QString target = uniqueTarget(folder, baseName, mdf4 ? QStringLiteral(".mf4") : kDataExtension);
    // The copy gets its own id, so the project's data set and the temporary recording are never
    // taken for each other.
    const QString newId = QUuid::createUuid().toString(QUuid::WithBraces);
    QString reason;
    if (!writeProjectCopy(item, format, baseName, target, newId, &reason))
        return fail(QStringLiteral("保存数据文件失败：%1").arg(reason));
    registerProjectCopy(target, newId, baseName);

    m_project->addDataNode(newId, baseName, QFileInfo(target).fileName());
    // The entry is known to exist from the lookup at the top; for an unknown id the operator would
    // insert an empty item.
    TempDataItem& stored = m_items[id];
    stored.isSaved = true;
    stored.savedFilePath = target;
    saveIndexFile();
    emit tempDataSaved(id, newId);
    emit tempDataListChanged();
    Logger::logInfo(kTag + QStringLiteral("保存到工程: %1 -> %2 (ID: %3)").arg(item.name, target, newId));
    return true;
}

// The saved file is a data set of the project under the id its entry has,
// before the entry is added: the tree lists it and "加载" opens this very
// file. An MDF4 file keeps no id of its own, so reading it back could not
// tell which entry it belongs to.
void RecorderTempDataManager::registerProjectCopy(const QString& target, const QString& newId, const QString& baseName)
{
    XcpDataManager* registry = m_project ? m_project->dataManager() : nullptr;
    if (!registry) return;
    // Has no parent: it is deleted here when loading fails and otherwise handed to the registry.
    auto* saved = new XcpData(m_project, nullptr);
    if (!saved->load(target)) {
        // The entry still names the file; it is read when it is opened.
        Logger::logWarning(kTag + QStringLiteral("保存的文件无法读回: %1").arg(target));
        delete saved;
        return;
    }
    // Set after loading, so that the id and name of the project entry replace whatever the file
    // brought along.
    saved->setId(newId);
    saved->setName(baseName);
    saved->setAsRawData();
    registry->addData(saved);
}

// Reports through the returned reason and does not call fail() itself; saveToProject() wraps the
// text into the one error the user gets.
bool RecorderTempDataManager::writeProjectCopy(const TempDataItem& item, const QString& format,
                                               const QString& baseName, const QString& target, const QString& newId,
                                               QString* reason)
{
    // A recording that cannot be read is never copied as if it were one.
    XcpData data(m_project, nullptr);
    if (!data.load(tempFilePathOf(item.id))) {
        *reason = QStringLiteral("临时数据无法读取（%1）").arg(data.loadError());
        Logger::logError(kTag + QStringLiteral("加载临时数据失败，未保存: %1").arg(item.name));
        return false;
    }
    data.setId(newId);
    data.setName(baseName);
    // The name is the one the user gave, made free by the program: a file
    // that took it meanwhile is kept.
    const userfile::Result free = userfile::check(target, userfile::Leave::newFile());
    if (!free.ok()) {
        *reason = free.describe();
        return false;
    }
    if (format == QLatin1String("mdf4")) {
        if (!writeMdf4(data, target, reason)) {
            Logger::logError(kTag + QStringLiteral("写入MDF4失败: %1: %2").arg(target, *reason));
            return false;
        }
        return true;
    }
    // save() is given no path, so the data must be pointed at the target first.
    data.setFilePath(target);
    if (data.save(userfile::Leave::newFile())) return true;
    *reason = data.lastWrite().describe();
    return false;
}
