// The data-set routes: load, list, describe, channels, a channel's series,
// derived channels, export and close. Each is a thin layer over the
// analysis service; the existence check and the operation run in one hold
// of the lock, so a data set cannot disappear between them.
#include "AnalysisTurn.h"
#include "Handlers.h"
#include "HttpMessage.h"
#include "RestEnvelope.h"
#include "analysis/LocalAnalysisService.h"
#include "analysiscontract/ContractJson.h"
#include "data/XcpData.h"
#include "foundation/Logger.h"
#include "servicecore/ServiceContext.h"

#include <QFile>
#include <QJsonArray>
#include <QUrl>
#include <QUuid>

#include <algorithm>

namespace {

// The owner of a data set's reply files (its large series), which go when
// the data set is closed.
QString replyOwner(const QString& id) { return QStringLiteral("dataset:") + id; }

bool datasetExists(TServiceContext& context, const QString& id)
{
    return context.service->listHandles().contains(id);
}

void sendNoDataset(HttpResponse& response, const QString& id)
{
    Rest::sendError(response, Rest::DATASET_NOT_FOUND, QStringLiteral("数据集不存在"), QStringLiteral("id=%1").arg(id));
}

void sendPathRefused(HttpResponse& response, const QString& path, const QString& why)
{
    Rest::sendError(response, Rest::PATH_NOT_ALLOWED, QStringLiteral("路径不在允许的文件夹内"),
                    QStringLiteral("path=%1 (%2)").arg(path, why));
}

// A refused path, answered as what it is: 400 for a name or path the file
// system cannot take (saying which), 403 for one outside the allowed
// folders (or a link, ...).
void sendPathVerdict(HttpResponse& response, PathPolicy::Verdict verdict, const QString& path, const QString& why)
{
    if (verdict == PathPolicy::Verdict::NameTooLong)
        Rest::sendError(response, Rest::INVALID_PARAM, QStringLiteral("文件名过长：每段名称最多 255 字节"),
                        QStringLiteral("path=%1 (%2)").arg(path, why));
    else if (verdict == PathPolicy::Verdict::PathTooLong)
        Rest::sendError(response, Rest::INVALID_PARAM, QStringLiteral("路径过长：整个路径最多 4095 字节"),
                        QStringLiteral("path=%1 (%2)").arg(path, why));
    else
        sendPathRefused(response, path, why);
}

void sendFileExists(HttpResponse& response, const QString& path)
{
    Rest::sendError(response, Rest::FILE_EXISTS, QStringLiteral("文件已存在，未替换"),
                    QStringLiteral("path=%1 (config.replace: true replaces it)").arg(path));
}

// The names of the export that are no channel of the data set, when none
// of them is one (an export of some unknown names writes the others).
QStringList unknownChannels(const TAnalysisDataset& dataset, const QStringList& names)
{
    QStringList unknown;
    for (const QString& name : names) {
        if (dataset.findChannel(name))
            return QStringList();
        unknown << name;
    }
    return unknown;
}

qint64 loadedBytes(TServiceContext& context)
{
    qint64 bytes = 0;
    for (const QString& id : context.service->listHandles()) {
        if (const TAnalysisDataset* dataset = context.service->findDataset(TDataHandle{id}))
            bytes += dataset->sampleBytes();
    }
    return bytes;
}

bool refuseIfTooManyDatasets(TServiceContext& context, HttpResponse& response)
{
    const int loaded = context.service->datasetCount();
    if (loaded < TServiceContext::MAX_DATASETS)
        return false;
    Rest::sendError(response, Rest::LIMIT_EXCEEDED, QStringLiteral("已加载的数据集已达上限，请先关闭不用的数据集"),
                    QStringLiteral("loaded=%1 limit=%2").arg(loaded).arg(TServiceContext::MAX_DATASETS));
    return true;
}

// Whether the loaded data sets (with what was just added) pass the bytes
// bound; if so, answers 507 (the caller takes back what it added).
bool refuseIfTooLarge(TServiceContext& context, HttpResponse& response, const QString& message)
{
    const qint64 bytes = loadedBytes(context);
    if (bytes <= context.maxDatasetBytes)
        return false;
    Rest::sendError(response, Rest::LIMIT_EXCEEDED, message,
                    QStringLiteral("loaded=%1 MiB limit=%2 MiB")
                        .arg(Rest::mebibytes(bytes), Rest::mebibytes(context.maxDatasetBytes)));
    return true;
}

// A load that failed because the file's channels hold more samples than a
// channel may: answered 507 naming the channel and the limit.
bool refuseIfOversized(HttpResponse& response, const QString& uri, const LocalAnalysisService::LoadBound& bound)
{
    if (bound.oversizedChannel.isEmpty())
        return false;
    const quint32 limit = XcpData::MAX_POINTS_PER_CHANNEL;
    Rest::sendError(response, Rest::LIMIT_EXCEEDED,
                    QStringLiteral("数据集过大：通道 %1 有 %2 个采样点，超出每个通道 %3 个采样点的上限")
                        .arg(bound.oversizedChannel).arg(bound.oversizedSamples).arg(limit),
                    QStringLiteral("channel=%1 samples=%2 limit=%3 uri=%4")
                        .arg(bound.oversizedChannel).arg(bound.oversizedSamples).arg(limit).arg(uri));
    return true;
}

// A load that failed because of what the file holds (a format the service
// does not read, no data of its format, damaged, no channel): the client's
// mistake, answered 400 naming why.
bool refuseIfUnreadable(HttpResponse& response, const QString& uri, const QString& why)
{
    if (why.isEmpty())
        return false;
    Rest::sendError(response, Rest::INVALID_PARAM, QStringLiteral("数据文件无法读取：%1").arg(why),
                    QStringLiteral("uri=%1").arg(uri));
    return true;
}

// A derived channel not made, answered as whose mistake it was: 400 for a
// configuration that cannot be made, 404 for an input channel that is not
// there, 500 only when the service could not compute it.
void sendDerivedRefusal(HttpResponse& response, const TDerivedChannelConfig& config,
                        const LocalAnalysisService::DerivedRefusal& refusal)
{
    using Cause = LocalAnalysisService::DerivedRefusal::Cause;
    const QString detail = QStringLiteral("name=%1 type=%2").arg(config.name, config.type);
    switch (refusal.cause) {
    case Cause::Request:
        Rest::sendError(response, Rest::INVALID_PARAM, QStringLiteral("派生通道创建失败：%1").arg(refusal.reason), detail);
        return;
    case Cause::UnknownInput:
        Rest::sendError(response, Rest::DATASET_NOT_FOUND, QStringLiteral("派生通道创建失败：%1").arg(refusal.reason), detail);
        return;
    case Cause::None:
    case Cause::Failed:
    case Cause::Interrupted: // answered by the turn
        break;
    }
    Rest::sendError(response, Rest::INTERNAL_ERROR,
                    refusal.reason.isEmpty() ? QStringLiteral("派生通道创建失败") : QStringLiteral("派生通道创建失败：%1").arg(refusal.reason),
                    detail);
}

// The text of a query parameter, empty when absent.
bool queryText(const HttpRequest& request, const char* name, QString& text)
{
    if (!request.has_param(name))
        return false;
    text = QString::fromStdString(request.get_param_value(name));
    return true;
}

// The export is written in the service's private transfer folder first and
// then into the checked folder through a temporary file renamed there, so
// that nothing the exporter does by name can be led outside.
WriteOutcome exportThroughTransferFolder(TServiceContext& context, const QString& id, TExportConfig config,
                                         const TWriteTarget& target, bool replace, QString* why)
{
    const QString staging = context.transferDir + QStringLiteral("/export_%1.tmp").arg(QUuid::createUuid().toString(QUuid::Id128));
    config.filePath = staging;
    WriteOutcome outcome = WriteOutcome::Failed;
    if (context.service->exportData(TDataHandle{id}, config)) {
        outcome = writeThroughTemporary(staging, target, replace, why);
        if (outcome != WriteOutcome::Written && outcome != WriteOutcome::Exists)
            Logger::logError(QStringLiteral("[svc] 导出写入失败: %1 (%2)").arg(target.localPath(), *why));
    }
    QFile::remove(staging);
    return outcome;
}

} // namespace

void handlePostDatasets(const HttpRequest& request, HttpResponse& response, TServiceContext& context)
{
    QJsonObject body;
    if (!Rest::readBody(request, response, body))
        return;
    const QString uri = body.value(QStringLiteral("uri")).toString();
    if (uri.isEmpty()) {
        Rest::sendError(response, Rest::INVALID_PARAM, QStringLiteral("uri 不能为空"));
        return;
    }
    const TLoadOptions options = ContractJson::loadOptionsFromJson(body.value(QStringLiteral("options")).toObject());
    const AnalysisTurn turn(context, response);
    if (!turn)
        return;
    if (refuseIfTooManyDatasets(context, response))
        return;
    // Checked on what is opened, and read through that open file only.
    OpenedFile file;
    QString path, why;
    const PathPolicy::Verdict verdict = context.paths.openRead(uri, file, &path, &why);
    if (verdict == PathPolicy::Verdict::Refused || verdict == PathPolicy::Verdict::NameTooLong ||
        verdict == PathPolicy::Verdict::PathTooLong) {
        sendPathVerdict(response, verdict, uri, why);
        return;
    }
    if (verdict == PathPolicy::Verdict::Missing) {
        Rest::sendError(response, Rest::DATASET_NOT_FOUND, QStringLiteral("数据文件不存在"), QStringLiteral("uri=%1").arg(uri));
        return;
    }
    // The load stops as soon as the data set would pass what is left of the
    // bytes bound: a small file that claims gigabytes never gets them.
    const qint64 loaded = loadedBytes(context);
    LocalAnalysisService::LoadBound bound;
    bound.sampleBytes = std::max<qint64>(0, context.maxDatasetBytes - loaded);
    QString refusal;
    const TDataHandle handle = context.service->loadDataFrom(file.reopenPath(), path, options, &bound, &refusal);
    if (bound.passed) {
        Rest::sendError(response, Rest::LIMIT_EXCEEDED, QStringLiteral("数据集过大：已加载数据超出上限，请先关闭不用的数据集"),
                        QStringLiteral("loaded=%1 MiB limit=%2 MiB").arg(Rest::mebibytes(loaded), Rest::mebibytes(context.maxDatasetBytes)));
        return;
    }
    if (handle.id.isEmpty()) {
        if (!refuseIfOversized(response, uri, bound) && !refuseIfUnreadable(response, uri, refusal))
            Rest::sendError(response, Rest::INTERNAL_ERROR, QStringLiteral("数据集加载失败"), QStringLiteral("uri=%1").arg(uri));
        return;
    }
    QJsonObject data;
    data.insert(QStringLiteral("dataset_id"), handle.id);
    Rest::sendOk(response, data);
}

void handleGetDatasets(const HttpRequest&, HttpResponse& response, TServiceContext& context)
{
    const AnalysisTurn turn(context, response);
    if (!turn)
        return;
    const QStringList handles = context.service->listHandles();
    QJsonObject data;
    data.insert(QStringLiteral("handles"), ContractJson::stringListToJson(handles));
    data.insert(QStringLiteral("dataset_count"), handles.size());
    Rest::sendOk(response, data);
}

void handleDeleteDataset(const HttpRequest& request, HttpResponse& response, TServiceContext& context)
{
    const QString id = Rest::pathParam(request, 1);
    const AnalysisTurn turn(context, response);
    if (!turn)
        return;
    if (!datasetExists(context, id)) {
        sendNoDataset(response, id);
        return;
    }
    context.service->closeData(TDataHandle{id});
    context.replyFiles.drop(replyOwner(id));
    QJsonObject data;
    data.insert(QStringLiteral("closed"), true);
    Rest::sendOk(response, data);
}

void handleGetDatasetInfo(const HttpRequest& request, HttpResponse& response, TServiceContext& context)
{
    const QString id = Rest::pathParam(request, 1);
    const AnalysisTurn turn(context, response);
    if (!turn)
        return;
    const TDatasetInfo info = context.service->getDatasetInfo(TDataHandle{id});
    if (info.id.isEmpty()) {
        sendNoDataset(response, id);
        return;
    }
    Rest::sendOk(response, ContractJson::datasetInfoToJson(info));
}

void handleGetChannels(const HttpRequest& request, HttpResponse& response, TServiceContext& context)
{
    const QString id = Rest::pathParam(request, 1);
    const AnalysisTurn turn(context, response);
    if (!turn)
        return;
    if (!datasetExists(context, id)) {
        sendNoDataset(response, id);
        return;
    }
    const QVector<TChannelInfo> channels = context.service->getChannelList(TDataHandle{id});
    QJsonArray list;
    for (const TChannelInfo& channel : channels)
        list.append(ContractJson::channelInfoToJson(channel));
    QJsonObject data;
    data.insert(QStringLiteral("channels"), list);
    data.insert(QStringLiteral("channel_count"), channels.size());
    Rest::sendOk(response, data);
}

void handleGetChannelSeries(const HttpRequest& request, HttpResponse& response, TServiceContext& context)
{
    const QString id = Rest::pathParam(request, 1);
    const QString name = Rest::pathParam(request, 2);
    QString startText, endText;
    const bool hasStart = queryText(request, "startMs", startText) || queryText(request, "start_ms", startText);
    const bool hasEnd = queryText(request, "endMs", endText) || queryText(request, "end_ms", endText);
    // A window applies only when both ends read as numbers and the end lies
    // after the start; anything else means the whole channel.
    TTimeRange window;
    if (hasStart || hasEnd) {
        bool startOk = false, endOk = false;
        const double start = startText.toDouble(&startOk);
        const double end = endText.toDouble(&endOk);
        if (startOk && endOk && end > start) {
            window.startMs = start;
            window.endMs = end;
            window.fullRange = false;
        }
    }
    const AnalysisTurn turn(context, response);
    if (!turn)
        return;
    if (!datasetExists(context, id)) {
        sendNoDataset(response, id);
        return;
    }
    const TSeries series = context.service->getChannelData(TDataHandle{id}, name, window);
    if (window.fullRange && std::min(series.timeStampsMs.size(), series.values.size()) == 0) {
        bool known = false;
        for (const TChannelInfo& channel : context.service->getChannelList(TDataHandle{id}))
            known = known || channel.name == name;
        if (!known) {
            Rest::sendError(response, Rest::DATASET_NOT_FOUND, QStringLiteral("通道不存在"),
                            QStringLiteral("channel=%1").arg(name));
            return;
        }
    }
    QJsonObject data = ContractJson::seriesToJson(series);
    data.insert(QStringLiteral("channel_name"), name);
    Rest::sendOkWithThreshold(response, context, data, replyOwner(id));
}

void handlePostDerived(const HttpRequest& request, HttpResponse& response, TServiceContext& context)
{
    const QString id = Rest::pathParam(request, 1);
    QJsonObject body;
    if (!Rest::readBody(request, response, body))
        return;
    const TDerivedChannelConfig config = ContractJson::derivedConfigFromJson(body);
    const AnalysisTurn turn(context, response);
    if (!turn)
        return;
    if (!datasetExists(context, id)) {
        sendNoDataset(response, id);
        return;
    }
    LocalAnalysisService::DerivedRefusal refusal;
    const QString name = context.service->createDerivedChannel(TDataHandle{id}, config, &refusal, turn.bound());
    if (refusal.cause == LocalAnalysisService::DerivedRefusal::Cause::Interrupted) {
        turn.refuseInterrupted(refusal.end, response);
        return;
    }
    if (name.isEmpty()) {
        sendDerivedRefusal(response, config, refusal);
        return;
    }
    if (refuseIfTooLarge(context, response, QStringLiteral("派生通道过大：已加载数据超出上限"))) {
        context.service->removeDerivedChannel(TDataHandle{id}, name);
        return;
    }
    QJsonObject data;
    data.insert(QStringLiteral("channel_name"), name);
    Rest::sendOk(response, data);
}

void handleDeleteDerived(const HttpRequest& request, HttpResponse& response, TServiceContext& context)
{
    const QString id = Rest::pathParam(request, 1);
    const QString name = Rest::pathParam(request, 2);
    const AnalysisTurn turn(context, response);
    if (!turn)
        return;
    if (!context.service->removeDerivedChannel(TDataHandle{id}, name)) {
        Rest::sendError(response, Rest::DATASET_NOT_FOUND, QStringLiteral("派生通道不存在"),
                        QStringLiteral("id=%1 channel=%2").arg(id, name));
        return;
    }
    QJsonObject data;
    data.insert(QStringLiteral("removed"), true);
    Rest::sendOk(response, data);
}

void handlePostExport(const HttpRequest& request, HttpResponse& response, TServiceContext& context)
{
    QJsonObject body;
    if (!Rest::readBody(request, response, body))
        return;
    const QString id = body.value(QStringLiteral("dataset_id")).toString();
    if (id.isEmpty()) {
        Rest::sendError(response, Rest::INVALID_PARAM, QStringLiteral("dataset_id 不能为空"));
        return;
    }
    TExportConfig config = ContractJson::exportConfigFromJson(body.value(QStringLiteral("config")).toObject());
    if (config.filePath.isEmpty()) {
        Rest::sendError(response, Rest::INVALID_PARAM, QStringLiteral("config.file_path 不能为空"));
        return;
    }
    if (config.format.toLower() != QLatin1String("csv")) {
        Rest::sendError(response, Rest::INVALID_PARAM, QStringLiteral("不支持的导出格式（仅支持 csv）"),
                        QStringLiteral("format=%1").arg(config.format));
        return;
    }
    const QString requested = config.filePath;
    // A file at the name is replaced only when the client says the user
    // chose to replace it.
    const bool replace = body.value(QStringLiteral("config")).toObject().value(QStringLiteral("replace")).toBool(false);
    const AnalysisTurn turn(context, response);
    if (!turn)
        return;
    TWriteTarget target;
    QString why;
    const PathPolicy::Verdict verdict = context.paths.openWrite(requested, replace, target, &why);
    if (verdict == PathPolicy::Verdict::Exists) {
        sendFileExists(response, requested);
        return;
    }
    if (verdict == PathPolicy::Verdict::Missing) {
        Rest::sendError(response, Rest::DATASET_NOT_FOUND, QStringLiteral("导出文件夹不存在"),
                        QStringLiteral("path=%1").arg(requested));
        return;
    }
    if (verdict != PathPolicy::Verdict::Opened) {
        sendPathVerdict(response, verdict, requested, why);
        return;
    }
    const TAnalysisDataset* dataset = context.service->findDataset(TDataHandle{id});
    if (!dataset) {
        sendNoDataset(response, id);
        return;
    }
    const QStringList unknown = unknownChannels(*dataset, config.channelNames);
    if (!unknown.isEmpty()) {
        Rest::sendError(response, Rest::DATASET_NOT_FOUND, QStringLiteral("通道不存在"),
                        QStringLiteral("channel=%1").arg(unknown.join(QLatin1Char(','))));
        return;
    }
    switch (exportThroughTransferFolder(context, id, config, target, replace, &why)) {
    case WriteOutcome::Written:
        break;
    case WriteOutcome::Exists:
        sendFileExists(response, requested);
        return;
    case WriteOutcome::Refused:
        sendPathRefused(response, requested, why);
        return;
    case WriteOutcome::Failed:
        Rest::sendError(response, Rest::INTERNAL_ERROR, QStringLiteral("导出失败"), QStringLiteral("path=%1").arg(requested));
        return;
    }
    QJsonObject data;
    data.insert(QStringLiteral("file_uri"), QUrl::fromLocalFile(target.localPath()).toString());
    data.insert(QStringLiteral("file_path"), requested);
    Rest::sendOk(response, data);
}
