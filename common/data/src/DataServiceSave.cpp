// Saving what the waveform view shows as data sets of a project: the main
// view as a new .xcpdata or MDF4 data set, a window of a stored data set as
// an annotation segment of it; removing, reloading and locating data sets.
#include "data/DataService.h"

#include "data/AnalysisConfig.h"
#include "data/DataNameRules.h"
#include "data/DataProject.h"
#include "data/VariableFormatTable.h"
#include "data/WindowSamples.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace {

// Names the format for the log. Whatever is not XCPDATA reads as MDF4, the same split
// saveMainWaveformData makes when it picks the writer, so a further format would need both places
// changed.
QString formatName(SaveFileFormat format)
{
    return format == XCPDATA ? QStringLiteral("XCPDATA") : QStringLiteral("MDF4");
}

// The style list keyed by "path"; a later map with the same path wins.
QMap<QString, QMap<QString, QVariant>> styleMap(const QList<QMap<QString, QVariant>>& list)
{
    // QMap::insert replaces an existing key, which is what lets the later map win. Entries without
    // a "path" share the empty key, so at most one of them remains.
    QMap<QString, QMap<QString, QVariant>> map;
    for (const QMap<QString, QVariant>& entry : list) map.insert(entry.value(QStringLiteral("path")).toString(), entry);
    return map;
}

// An empty selection means no restriction and stands for the channels of the whole model. A
// non-empty list passes through unchecked, so it may hold names the model lacks;
// saveAsXcpDataFormat skips those when it looks the channels up.
QStringList variablesOrAll(const QStringList& variables, const TPlotModel& model)
{
    return variables.isEmpty() ? QStringList(model.channels.keys()) : variables;
}

// A variant that already holds a QColor is taken as it is; other values go through their text,
// such as "#ff0000". Text that QColor cannot parse gives an invalid colour and no error.
QColor colorOf(const QVariant& value)
{
    if (value.canConvert<QColor>() && value.userType() == QMetaType::QColor) return value.value<QColor>();
    return QColor(value.toString());
}

} // namespace

// Common exit of the failing saves: it logs unless the log text is empty, tells the user through
// errorOccurred and returns the empty string. Callers return that result directly, so an empty id
// is the sign of a failed save.
QString DataService::failSave(const QString& logText, const QString& message)
{
    if (!logText.isEmpty()) logError(logText);
    emit errorOccurred(message);
    return QString();
}

// Does the checks and settles name, variables and styles, then leaves the writing to the method
// for the chosen format. Returns the new data set's id, or an empty string after errorOccurred.
// startTime and endTime are milliseconds relative to baseTime, on the same axis as the model's
// samples.
QString DataService::saveMainWaveformData(IDataProject* project, const QString& name, double startTime, double endTime,
                                          const TPlotModel& model, const QList<QMap<QString, QVariant>>& channelStyles,
                                          const QStringList& variables, qint64 baseTime, SaveFileFormat format,
                                          const TWaveformSaveContext& context)
{
    if (!project) return failSave(QString(), QStringLiteral("请先选择一个工程"));
    if (model.channels.isEmpty()) return failSave(QString(), QStringLiteral("没有可保存的数据"));
    // The name becomes the file's name in the data folder: only a plain file
    // name, and never one an earlier recording has.
    QString reason;
    const QString checked = DataNameRules::checkedName(name, &reason);
    if (checked.isEmpty())
        return failSave(QStringLiteral("[DataService] 数据名称无效: %1 (%2)").arg(name, reason),
                        QStringLiteral("数据名称无效: %1").arg(reason));
    // Settled before a writer derives a path from it, so the saved name can differ from the one
    // passed in. The caller learns the final name from dataSaved, not from the return value, which
    // is the id.
    const QString unique = project->dataManager()->generateUniqueDataName(checked);
    if (unique != checked)
        logInfo(QStringLiteral("[DataService] 名称 %1 已被占用，保存为: %2").arg(checked, unique));

    const QStringList names = variablesOrAll(variables, model);
    logInfo(QStringLiteral("[DataService] 保存主波形数据: %1, 格式: %2, 变量数: %3, 时间范围: [%4, %5] ms, baseTime=%6")
                .arg(unique, formatName(format))
                .arg(names.size())
                .arg(startTime)
                .arg(endTime)
                .arg(baseTime));
    const QMap<QString, QMap<QString, QVariant>> styles = styleMap(channelStyles);
    if (format == XCPDATA)
        return saveAsXcpDataFormat(project, unique, startTime, endTime, model, styles, names, baseTime, context);
    // The MDF4 writer gets no context and ignores the styles, so units, table styles, the
    // configuration reference and the derived channels are kept by the XCPDATA format alone.
    return saveAsMdf4Format(project, unique, startTime, endTime, model, styles, names, baseTime);
}

// Builds the data set in memory, writes its file and registers it with the project only after the
// write succeeded, so a failed save leaves no entry in the registry or the project tree.
QString DataService::saveAsXcpDataFormat(IDataProject* project, const QString& name, double startTime, double endTime,
                                         const TPlotModel& model, const QMap<QString, QMap<QString, QVariant>>& styles,
                                         const QStringList& variables, qint64 baseTime,
                                         const TWaveformSaveContext& context)
{
    auto* data = new XcpData(project);
    data->setName(name);
    data->setType(XcpDataType::Main);
    data->setTargetObject(QStringLiteral("Unknown Device"));
    data->setElfFilePath(QStringLiteral("Unknown ELF File"));
    data->setBaseTime(baseTime);
    for (const QString& variable : variables) {
        const auto channel = model.channels.constFind(variable);
        if (channel == model.channels.constEnd()) continue;
        const XcpChannelData built = createChannelData(variable, channel->x, channel->y, channel->style, styles,
                                                       startTime, endTime, baseTime, context);
        // A channel with nothing to draw in the window is left out, just as a name the model does
        // not hold is skipped above.
        if (!built.points.isEmpty()) data->addChannelData(variable, built);
    }
    // The analysis section goes into the file with the samples, in one write.
    AnalysisConfig* config = data->analysisConfig();
    config->setSourceDataId(data->id());
    config->setSourceFilePath(data->filePath());
    // Taken from the channels added above, so this has to follow the loop; run earlier, it would
    // miss them.
    config->setAllChannelConfigs(AnalysisConfig::channelConfigsOf(data->channelData()));
    if (!context.configReference.isEmpty()) config->setConfigReference(context.configReference);
    // Which configuration computed each derived channel saved, so that no
    // other configuration takes its outputs later.
    const QMap<QString, XcpChannelData> saved = data->channelData();
    // Filtered by the channels really added: a derived channel that was not selected, or had no
    // points in the window, gets no entry here although the context lists it.
    QJsonObject derived;
    for (auto it = context.derivedChannels.constBegin(); it != context.derivedChannels.constEnd(); ++it)
        if (saved.contains(it.key())) derived.insert(it.key(), it.value());
    config->setDerivedChannels(derived);
    // A new file: one of this name that appeared since the name was chosen
    // stays untouched.
    if (!data->save(userfile::Leave::newFile())) {
        // Path and reason are copied out first because they are read from the object deleted next.
        // Nothing has registered the object yet, so it can be deleted here without leaving an
        // entry that points to it.
        const QString path = data->filePath();
        const QString reason = data->lastWriteFailure();
        delete data;
        return failSave(QStringLiteral("[DataService] XCPDATA格式保存失败: %1 (%2)").arg(path, reason),
                        done::say(done::Claim::DataSetSaved, done::Heard::Refused, {name, reason, path}));
    }
    data->setAsRawData();
    const QString id = data->id();
    // Registry first, then the project's node, then the signal: a slot that runs directly on
    // dataSaved can already look the data set up by its id.
    project->dataManager()->addData(data);
    project->addDataNode(id, name, QFileInfo(data->filePath()).fileName());
    emit dataSaved(id, name);
    return id;
}

// Builds one channel for the file. Colour and visibility come from a single source, the first that
// applies: the context's table styles, the style map's entry for this name, or the plot's own
// style. The sources are not mixed, even when the chosen one lacks a value.
XcpChannelData DataService::createChannelData(const QString& name, const QVector<double>& times,
                                               const QVector<double>& values, const TPlotChannelStyle& plotStyle,
                                               const QMap<QString, QMap<QString, QVariant>>& styles, double startTime,
                                               double endTime, qint64 baseTime, const TWaveformSaveContext& context)
{
    XcpChannelData channel;
    channel.name = name;
    channel.unit = context.units.value(name);
    QString source;
    if (context.useTableStyles) {
        // A name the table lacks gets a default-constructed style here; it does not fall back to
        // the style map or the plot style.
        const TPlotChannelStyle table = context.tableStyles.value(name, TPlotChannelStyle());
        channel.color = table.color;
        channel.visible = table.visible;
        source = QStringLiteral("MultiVarParamWindow");
    } else if (styles.contains(name)) {
        const QMap<QString, QVariant>& style = styles[name];
        // An entry without "color" gives an invalid QColor, and one without "isSelected" counts as
        // not visible.
        channel.color = style.contains(QStringLiteral("color")) ? colorOf(style.value(QStringLiteral("color"))) : QColor();
        channel.visible = style.value(QStringLiteral("isSelected"), false).toBool();
        source = QStringLiteral("WatchWindow");
    } else {
        channel.color = plotStyle.color;
        channel.visible = plotStyle.visible;
        source = QStringLiteral("PlotStyle");
    }
    logDebug(QStringLiteral("[DataService] Channel %1: color=%2, visible=%3 (from %4)")
                 .arg(name, channel.color.name())
                 .arg(channel.visible ? 1 : 0)
                 .arg(source));

    // What the window draws of the channel: its samples inside, and a line
    // drawn across the window without them at the window's edges.
    const double base = double(baseTime);
    const TWindowSamples kept = windowsamples::cut(times, values, startTime, endTime);
    channel.points.reserve(kept.times.size());
    // The model's times are relative and the file's are absolute, so the base is added here, after
    // the cut, which works on relative times. With baseTime 1000000 and a window of [200, 500], a
    // sample at 250 is stored at 1000250.
    for (int i = 0; i < kept.times.size(); ++i) channel.points.append({base + kept.times[i], kept.values[i], QVariant()});

    // The shared pointer must live as long as `format`, which points into the map it holds.
    const std::shared_ptr<const VariableFormatTable::Map> formats = VariableFormatTable::current();
    const auto format = formats->constFind(name);
    if (format != formats->constEnd() && format->iqFormat.enabled) {
        channel.properties = format->iqFormat.toVariantMap();
        // Overrides the unit taken from the context above, but only with a non-empty text, so an
        // enabled format without a unit keeps the context's one.
        if (!format->iqFormat.physicalUnit.isEmpty()) channel.unit = format->iqFormat.physicalUnit;
    }
    return channel;
}

// Stores a window, not samples: the segment becomes an entry in the parent's analysis
// configuration, and the model serves only to fill in the names when `variables` is empty. Returns
// the segment's id, or an empty string after errorOccurred.
QString DataService::saveAnnotationSegment(IDataProject* project, const QString& name, const QString& parentDataId,
                                           const QRectF& viewRect, const TPlotModel& model,
                                           const QList<QMap<QString, QVariant>>& channelStyles,
                                           const QStringList& variables, qint64 baseTime)
{
    Q_UNUSED(channelStyles)
    if (!project)
        return failSave(QStringLiteral("[DataService::saveAnnotationSegment] project为空"),
                        QStringLiteral("请先选择一个工程"));
    logDebug(QStringLiteral("[DataService::saveAnnotationSegment] parentDataId=%1").arg(parentDataId));
    XcpData* parent = project->dataManager()->getData(parentDataId);
    if (!parent)
        return failSave(QStringLiteral("[DataService::saveAnnotationSegment] 无法找到父数据: parentDataId=%1").arg(parentDataId),
                        QStringLiteral("无法找到父数据"));
    if (XcpData::isMdf4Format(parent->filePath()))
        return failSave(QStringLiteral("[DataService] MDF4格式文件不支持标注片段: %1").arg(parent->filePath()),
                        QStringLiteral("MDF4格式文件不支持标注片段功能，请将数据另存为XCPDATA格式"));
    const QStringList names = variablesOrAll(variables, model);
    // The rectangle's horizontal extent is the time range: left 200 and width 300 give [200, 500].
    // The whole rectangle is stored as well, which keeps the vertical extent.
    const double left = viewRect.left();
    const double right = viewRect.left() + viewRect.width();
    logInfo(QStringLiteral("[DataService] 保存标注片段数据: %1, 父数据ID: %2, 变量数: %3, 时间范围: [%4, %5] ms, baseTime=%6")
                .arg(name, parentDataId)
                .arg(names.size())
                .arg(left)
                .arg(right)
                .arg(baseTime));
    AnalysisConfig* config = parent->analysisConfig();
    // Must be taken before the segment is added, since restoring it is how a failed write is
    // undone.
    const AnalysisConfig::Snapshot before = config->snapshot();
    const QString segmentId = config->addAnnotationSegment(name, left, right, viewRect, names, baseTime);
    if (!parent->saveAnalysisConfig()) {
        // The file does not hold the segment: neither does the data set.
        const QString reason = parent->lastWriteFailure();
        config->restore(before);
        return failSave(QStringLiteral("[DataService] 保存标注片段失败: %1 (%2)").arg(parent->filePath(), reason),
                        done::say(done::Claim::DataSetSaved, done::Heard::Refused, {name, reason, parent->filePath()}));
    }
    logInfo(QStringLiteral("[DataService] ")
            + done::say(done::Claim::AnnotationSegmentSaved, done::Heard::Confirmed, {name, parent->filePath()}));
    // The id sent here is the segment's, not the parent's, so receivers of dataSaved cannot assume
    // that the registry knows it as a data set.
    emit dataSaved(segmentId, name);
    return segmentId;
}

// Removes the registry entry and the project's node for the id, and returns false with
// errorOccurred when there is no project or the registry does not know the id.
bool DataService::deleteData(IDataProject* project, const QString& dataId)
{
    if (!project) {
        emit errorOccurred(QStringLiteral("请先选择一个工程"));
        return false;
    }
    XcpDataManager* registry = project->dataManager();
    // A data set whose file could not be read is removed from the project too.
    if (!registry->getData(dataId) && !registry->isUnreadable(dataId)) {
        emit errorOccurred(QStringLiteral("数据不存在: %1").arg(dataId));
        return false;
    }
    // Both records are gone before dataDeleted is emitted, so a directly connected slot sees the
    // project without the data set.
    registry->removeData(dataId);
    project->removeDataNode(dataId);
    // The caller reports what became of the file (kept or moved to the
    // trash) in the one line the user sees; here only the record goes.
    logDebug(QStringLiteral("已从工程中移除原始采集数据记录: %1 (工程配置已更新)").arg(dataId));
    emit dataDeleted(dataId);
    return true;
}

// Reads the file again into the registered object instead of creating a new one, so pointers to
// that object stay valid across a reload.
bool DataService::loadData(IDataProject* project, const QString& dataId, const QString& unused)
{
    Q_UNUSED(unused)
    if (!project) {
        emit errorOccurred(QStringLiteral("请先选择一个工程"));
        return false;
    }
    XcpData* data = project->dataManager()->getData(dataId);
    if (!data) {
        emit errorOccurred(QStringLiteral("数据不存在: %1").arg(dataId));
        return false;
    }
    // The lookup above succeeded, so this yields the data set's own path and not the one derived
    // from the id.
    const bool ok = data->load(getDataFilePath(project, dataId));
    // Done before the result is looked at, so the id also holds after a failed load, and before
    // dataLoaded, whose receivers look the data set up by this id.
    data->setId(dataId); // the registry's id, whatever the file says
    if (ok) emit dataLoaded(dataId);
    else emit errorOccurred(QStringLiteral("数据加载失败: %1").arg(dataId));
    return ok;
}

// A registered data set answers with its own path. For an unknown id the path is built by
// convention, without checking that the file exists: id "abc" gives Data/abc.xcpdata below the
// project folder. Without a project the result is empty.
QString DataService::getDataFilePath(IDataProject* project, const QString& dataId) const
{
    if (!project) return QString();
    if (XcpData* data = project->dataManager()->getData(dataId)) return data->filePath();
    return QDir(project->projectDir() + QStringLiteral("/Data")).filePath(dataId + QStringLiteral(".xcpdata"));
}
