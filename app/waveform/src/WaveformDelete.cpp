// Deleting stored data from the waveform view: data sets (singly or several
// at once, optionally with their files moved to the trash) and annotation
// segments, each reported as it really happened.
#include "waveform/WaveformWidget.h"

#include "data/AnalysisConfig.h"
#include "data/DataAnnotation.h"
#include "data/DataService.h"
#include "data/XcpDataManager.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "waveform/IMultiVarSelection.h"
#include "watch/WatchWindow.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

// Six names show as five and a line "...".
const int MAX_LISTED_NAMES = 5;

// Only the open project can be changed. For any other name this logs the reason and returns null,
// so the callers just return.
Project* projectNamed(const QString& projectName)
{
    Project* project = ProjectManager::instance()->currentProject();
    if (project && project->name() == projectName) return project;
    Logger::logError(QStringLiteral("[WaveformWidget] 请先切换到对应工程"));
    return nullptr;
}

// What happened to one file the user asked to move to the trash.
enum class TrashResult { NotAsked, Moved, Missing, Failed };

// The user's home trash ($XDG_DATA_HOME/Trash), created as the freedesktop
// trash rules ask when it is missing: private to the user, with its "files"
// and "info" folders. Empty when it cannot be made.
QString ensureHomeTrash()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // A relative data folder would make the trash depend on the current folder, so it counts as no
    // trash at all.
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome)) return QString();
    const QString trash = dataHome + QStringLiteral("/Trash");
    const QFileDevice::Permissions privateDir = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // Made in a step of its own, because mkpath() on the trash below would create this folder too,
    // without narrowing its permissions to the owner. Folders that already exist keep the
    // permissions they have.
    if (!QFileInfo::exists(dataHome)) {
        if (!QDir().mkpath(dataHome)) return QString();
        QFile::setPermissions(dataHome, privateDir);
    }
    if (!QFileInfo::exists(trash)) {
        if (!QDir().mkpath(trash)) return QString();
        QFile::setPermissions(trash, privateDir);
    }
    for (const char* sub : {"files", "info"}) {
        const QString dir = trash + QLatin1Char('/') + QLatin1String(sub);
        // Asks for a folder, not mere existence: a plain file named "files" or "info" makes
        // mkpath() fail, and the caller is told there is no trash.
        if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir)) return QString();
    }
    return trash;
}

} // namespace

bool WaveformWidget::moveFileToRecycleBin(const QString& filePath)
{
    // The freedesktop trash of the user (QFile::moveToTrash): the file can be
    // restored from there. Qt does not create a missing home trash and then
    // writes "files" and "info" into the current folder: the trash is made
    // first, and a file the trash cannot take stays where it is.
    QString inTrash;
    // The order of the two conditions matters: moveToTrash() runs only once the trash folders are
    // there. inTrash receives the path the file has in the trash, which can differ from its old
    // name when that name was taken.
    if (ensureHomeTrash().isEmpty() || !QFile::moveToTrash(filePath, &inTrash)) {
        Logger::logError(QStringLiteral("[WaveformWidget] 无法将文件移至回收站: %1").arg(filePath));
        return false;
    }
    Logger::logDebug(QStringLiteral("[WaveformWidget] 回收站中的文件: %1").arg(inTrash));
    return true;
}

// The confirmation; *deleteFiles tells whether the files go to the trash.
bool WaveformWidget::confirmDelete(const QString& question, const QStringList& names, int minimumWidth,
                                   bool* deleteFiles)
{
    // Lives on the stack and owns the widgets created below, so they go with it on every return.
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("确认删除"));
    dialog.setMinimumWidth(minimumWidth);
    auto* layout = new QVBoxLayout(&dialog);
    auto* questionLabel = new QLabel(question, &dialog);
    questionLabel->setWordWrap(true);
    layout->addWidget(questionLabel);
    // A single name already stands in the question; only several are listed.
    if (names.size() > 1) {
        QStringList listed = names.mid(0, MAX_LISTED_NAMES);
        if (names.size() > MAX_LISTED_NAMES) listed << QStringLiteral("...");
        auto* list = new QLabel(listed.join(QLatin1Char('\n')), &dialog);
        list->setStyleSheet(QStringLiteral("color: gray; font-size: 11px; margin-left: 10px;"));
        layout->addWidget(list);
    }
    auto* check = new QCheckBox(QStringLiteral("同时删除硬盘上的文件（移至回收站）"), &dialog);
    check->setObjectName(QStringLiteral("deleteFilesCheck"));
    layout->addWidget(check);
    auto* hint = new QLabel(QStringLiteral("提示：不勾选则实体文件将保留在磁盘上，可通过导入功能重新添加。"), &dialog);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: gray; font-size: 11px;"));
    layout->addWidget(hint);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, &dialog);
    // Only the texts change. The buttons keep their Yes and No roles, which is what fires accepted
    // and rejected below.
    buttons->button(QDialogButtonBox::Yes)->setText(QStringLiteral("移除"));
    buttons->button(QDialogButtonBox::No)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    *deleteFiles = false;
    // Closing the dialog or pressing Escape counts as a refusal too, and *deleteFiles is then
    // still false.
    if (dialog.exec() != QDialog::Accepted) return false;
    *deleteFiles = check->isChecked();
    return true;
}

// Called only after a deletion that succeeded and took the data set on show; deleting others
// leaves the view as it is.
void WaveformWidget::emptyViewAfterDelete()
{
    clearAllWaveforms();
    m_annotation->clearAnnotations();
    unbindMainData();
    m_isShowingHistoryData = false;
    // An emptied view holds nothing that still needs saving.
    m_dataSaved = true;
    // The watch list is the project's, whatever data set is shown: it stays.
    if (IMultiVarSelection* window = multiVarWindow()) window->clearAllVariables();
}

// Asks first, then moves the file if wanted, then removes the data set from the project, and only
// after that tells the listeners and empties the view. The fate of the file is kept in a
// TrashResult until the end, so that the closing message can tell both outcomes together.
void WaveformWidget::onDeleteDataRequested(const QString& projectName, const QString& dataId)
{
    Project* project = projectNamed(projectName);
    if (!project) return;
    XcpDataManager* registry = project->dataManager();
    XcpData* data = registry->getData(dataId);
    // A data set whose file cannot be read is listed all the same, and goes
    // the same way.
    if (!data && !registry->isUnreadable(dataId)) {
        Logger::logError(QStringLiteral("[WaveformWidget] 未找到对应的数据"));
        return;
    }
    // Name and path are read out before the deletion, because the messages after it need them when
    // the registry may no longer know the data set.
    const QString name = data ? data->name() : registry->unreadable(dataId).name;
    const QString path = data ? data->filePath() : registry->unreadable(dataId).filePath;
    bool deleteFile = false;
    if (!confirmDelete(QStringLiteral("确定要从工程中移除数据 \"%1\" 吗？").arg(name), {name}, 400, &deleteFile))
        return;

    TrashResult trash = TrashResult::NotAsked;
    if (deleteFile) {
        // A missing file does not stop the removal: the entry in the project can go without it,
        // and the closing message says so.
        if (path.isEmpty() || !QFile::exists(path)) trash = TrashResult::Missing;
        else if (moveFileToRecycleBin(path)) trash = TrashResult::Moved;
        else {
            Logger::logError(QStringLiteral("[WaveformWidget] 无法删除文件: %1").arg(path));
            trash = TrashResult::Failed;
        }
    }
    // Compared before the deletion, so that nothing which happens during it can change the answer.
    const bool shown = dataId == m_currentMainDataId;
    if (!DataService::instance()->deleteData(project, dataId)) {
        Logger::logError(QStringLiteral("[WaveformWidget] 数据移除失败: %1").arg(name));
        return;
    }
    // Sent only once the data set is really gone; a refused deletion returned above without a
    // signal.
    emit dataSetRemoved(projectName, dataId);
    if (shown) {
        emptyViewAfterDelete();
        Logger::logInfo(QStringLiteral("[WaveformWidget] Cleared current data display after deletion: %1").arg(dataId));
    }
    // Failed shares the default branch with NotAsked: in both cases the file stays on disk, and
    // the failed move has been logged already.
    switch (trash) {
    case TrashResult::Moved:
        Logger::logInfo(QStringLiteral("[WaveformWidget] 数据已从工程中移除，文件已移至回收站: %1").arg(name));
        break;
    case TrashResult::Missing:
        Logger::logWarning(
            QStringLiteral("[WaveformWidget] 数据已从工程中移除，文件不存在，未移至回收站: %1 (%2)").arg(name, path));
        break;
    default:
        Logger::logInfo(QStringLiteral("[WaveformWidget] 数据已从工程中移除: %1 (实体文件保留)").arg(name));
        break;
    }
}

// Treats each data set on its own: one that fails does not stop the rest. Results are collected in
// the loop and reported once after it.
void WaveformWidget::onDeleteDataBatchRequested(const QString& projectName, const QStringList& dataIds)
{
    Project* project = projectNamed(projectName);
    if (!project || dataIds.isEmpty()) return;
    XcpDataManager* registry = project->dataManager();
    QStringList names;
    QMap<QString, QString> paths;
    // Ids the registry does not know get neither name nor path but stay in the batch. With 3 ids,
    // one of them unknown, the question speaks of 3 and the list shows 2 names.
    for (const QString& id : dataIds) {
        if (XcpData* data = registry->getData(id)) {
            names << data->name();
            paths.insert(id, data->filePath());
        } else if (registry->isUnreadable(id)) {
            names << registry->unreadable(id).name;
            paths.insert(id, registry->unreadable(id).filePath);
        }
    }
    // A single unknown id has no name: the question shows the id.
    const QString question =
        dataIds.size() == 1
            ? QStringLiteral("确定要从工程中移除数据 \"%1\" 吗？").arg(names.value(0, dataIds.first()))
            : QStringLiteral("确定要从工程中移除 %1 个数据吗？").arg(dataIds.size());
    bool deleteFiles = false;
    if (!confirmDelete(question, names, dataIds.size() == 1 ? 400 : 450, &deleteFiles)) return;

    QStringList failedFiles, failedNames;
    int removed = 0, moved = 0;
    bool shownRemoved = false;
    for (const QString& id : dataIds) {
        if (deleteFiles) {
            // Empty for an id without an entry, so no file is touched for it. Files that are
            // already missing are passed over as well and show only as a lower moved count.
            const QString path = paths.value(id);
            if (!path.isEmpty() && QFile::exists(path)) {
                // A file that cannot be moved does not keep its data set in the project; it is
                // counted for the warning at the end.
                if (moveFileToRecycleBin(path)) ++moved;
                else failedFiles << path;
            }
        }
        const bool shown = id == m_currentMainDataId;
        if (DataService::instance()->deleteData(project, id)) {
            emit dataSetRemoved(projectName, id);
            ++removed;
            // Only remembered here, so the view is emptied once after the loop, however many data
            // sets go.
            shownRemoved = shownRemoved || shown;
        } else {
            // A refused data set may still be registered and then gives its name; one without an
            // XcpData is told by its id.
            failedNames << (registry->getData(id) ? registry->getData(id)->name() : id);
        }
    }
    if (shownRemoved) {
        emptyViewAfterDelete();
        Logger::logInfo(QStringLiteral("[WaveformWidget] Cleared current data display after batch deletion"));
    }
    const int total = dataIds.size();
    // Three outcomes for 3 ids: all 3 removed is information, 2 of 3 a warning that names the one
    // left, none an error.
    if (removed == total) {
        if (deleteFiles)
            Logger::logInfo(
                QStringLiteral("[WaveformWidget] 已从工程中移除 %1 个数据，%2 个文件移至回收站").arg(total).arg(moved));
        else
            Logger::logInfo(QStringLiteral("[WaveformWidget] 已从工程中移除 %1 个数据 (实体文件保留)").arg(total));
    } else if (removed > 0) {
        Logger::logWarning(QStringLiteral("[WaveformWidget] 部分数据移除成功 (%1/%2): %3")
                               .arg(removed)
                               .arg(total)
                               .arg(failedNames.join(QStringLiteral(", "))));
    } else {
        Logger::logError(QStringLiteral("[WaveformWidget] 数据移除失败: %1").arg(failedNames.join(QStringLiteral(", "))));
    }
    // Told separately from the removals, since a data set can be removed while its file could not
    // be moved.
    if (!failedFiles.isEmpty())
        Logger::logWarning(QStringLiteral("[WaveformWidget] 部分文件删除失败: %1").arg(failedFiles.size()));
}

// Removes the segment in memory, saves the configuration, and signals only when the save
// succeeded. A failed save puts the earlier state back, so memory, file and tree agree on either
// way out.
void WaveformWidget::onDeleteAnnotationSegmentRequested(const QString& projectName, const QString& parentDataId,
                                                        const QString& segmentId)
{
    Project* project = projectNamed(projectName);
    if (!project) return;
    XcpData* data = project->dataManager()->getData(parentDataId);
    if (!data) {
        Logger::logError(QStringLiteral("[WaveformWidget] 未找到父数据"));
        return;
    }
    // The cast selects the const analysisConfig(), so looking the segment up does not go through
    // the accessor used for changing it. Without a configuration the default segment stands for
    // "not found".
    const AnnotationSegment segment = data->hasAnalysisConfig()
                                          ? static_cast<const XcpData*>(data)->analysisConfig()->getAnnotationSegment(segmentId)
                                          : AnnotationSegment();
    if (segment.id.isEmpty()) {
        // Nothing to delete in the data set; a node left in the tree for it goes.
        Logger::logWarning(QStringLiteral("[WaveformWidget] 标注片段不存在: %1").arg(segmentId));
        emit annotationSegmentRemoved(projectName, segmentId, parentDataId);
        return;
    }
    // A segment was found above, so the data set has a configuration here.
    AnalysisConfig* config = data->analysisConfig();
    // Has to be taken before the removal, as it is what a failed save goes back to.
    const AnalysisConfig::Snapshot before = config->snapshot();
    // Nothing has been written or signalled yet, so a refusal needs no undoing.
    if (!config->removeAnnotationSegment(segmentId)) {
        Logger::logError(QStringLiteral("[WaveformWidget] 标注片段删除失败: %1").arg(segment.name));
        return;
    }
    if (!data->saveAnalysisConfig()) {
        // The file still holds the segment: so do the data set and the tree.
        const QString told = done::say(done::Claim::AnalysisConfigSaved, done::Heard::Refused,
                                       {QDir::toNativeSeparators(data->filePath()), data->lastWriteFailure()});
        // Without this the segment would be gone in memory while the file still has it, and the
        // next successful save would drop it there too.
        config->restore(before);
        // The log entry carries the text of the failed save as the reason why the segment stays;
        // tellSaveFailure() gets that inner text alone.
        Logger::logError(QStringLiteral("[WaveformWidget] ")
                         + done::say(done::Claim::AnnotationSegmentRemoved, done::Heard::Refused, {segment.name, told}));
        tellSaveFailure(told);
        return;
    }
    Logger::logInfo(QStringLiteral("[WaveformWidget] ")
                    + done::say(done::Claim::AnnotationSegmentRemoved, done::Heard::Confirmed, {segment.name}));
    // Comes last, so listeners drop the segment only when the saved file no longer has it.
    emit annotationSegmentRemoved(projectName, segmentId, parentDataId);
}
