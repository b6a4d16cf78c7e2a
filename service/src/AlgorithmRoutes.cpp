// The algorithm catalogue, direct runs and the job routes. A job runs to
// its end inside the request that submits it; its record keeps the result
// for later polls.
#include "Handlers.h"
#include "HttpMessage.h"
#include "RestEnvelope.h"
#include "SeriesStore.h"
#include "analysis/LocalAnalysisService.h"
#include "analysiscontract/ContractJson.h"
#include "servicecore/ServiceContext.h"

#include <QJsonArray>
#include <QStringList>
#include <QUuid>

namespace {

const QString LOCAL_SERVICE = QStringLiteral("local-service");

void sendNoJob(HttpResponse& response, const QString& id)
{
    Rest::sendError(response, Rest::JOB_NOT_FOUND, QStringLiteral("任务不存在"), QStringLiteral("id=%1").arg(id));
}

// The run step of direct runs and jobs: the body's inputs (inline or stored
// series), parameters and session. False when the inputs were refused; the
// error reply is sent then. The caller holds the context's lock.
bool runFromBody(const QString& algorithmId, const QJsonObject& body, TServiceContext& context,
                 HttpResponse& response, TAlgorithmResult* result)
{
    QMap<QString, TSeries> inputs;
    if (!SeriesStore::resolveInputsOrReply(body, context, inputs, response))
        return false;
    const QString sessionId = body.value(QStringLiteral("session_id")).toString();
    *result = context.service->runAlgorithm(algorithmId, inputs, Rest::paramsOf(body), sessionId);
    return true;
}

// About the memory a value of a result's extra map takes: texts and lists
// by their size, anything else as one variant.
qint64 bytesOf(const QVariant& value)
{
    qint64 bytes = qint64(sizeof(QVariant));
    switch (value.userType()) {
    case QMetaType::QString:
        return bytes + qint64(value.toString().size()) * qint64(sizeof(QChar));
    case QMetaType::QByteArray:
        return bytes + value.toByteArray().size();
    case QMetaType::QStringList:
        for (const QString& text : value.toStringList())
            bytes += qint64(sizeof(QString)) + qint64(text.size()) * qint64(sizeof(QChar));
        return bytes;
    case QMetaType::QVariantList:
        for (const QVariant& item : value.toList())
            bytes += qint64(sizeof(void*)) + bytesOf(item);
        return bytes;
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            bytes += qint64(it.key().size()) * qint64(sizeof(QChar)) + bytesOf(it.value());
        return bytes;
    }
    default:
        return bytes;
    }
}

// What a kept job result holds: the samples of its outputs and its extra
// values.
qint64 bytesOf(const TAlgorithmResult& result)
{
    qint64 bytes = qint64(result.errorMessage.size()) * qint64(sizeof(QChar));
    for (const TSeries& series : result.outputs)
        bytes += qint64(series.timeStampsMs.size() + series.values.size()) * qint64(sizeof(double));
    return bytes + bytesOf(QVariant(result.extra));
}

// Keeps a finished job: the oldest go while more than MAX_JOBS jobs or
// more than the bytes bound of results are kept. False (and nothing kept
// or dropped) for a result that passes the bytes bound by itself.
bool keepJob(TServiceContext& context, const TJobRecord& job, qint64 bytes)
{
    if (bytes > context.maxJobBytes)
        return false;
    context.jobs.insert(job.jobId, job);
    context.jobOrder.append(job.jobId);
    context.jobBytes += bytes;
    while (context.jobOrder.size() > TServiceContext::MAX_JOBS || context.jobBytes > context.maxJobBytes)
        context.jobBytes -= bytesOf(context.jobs.take(context.jobOrder.takeFirst()).result);
    return true;
}

} // namespace

void handleGetAlgorithms(const HttpRequest&, HttpResponse& response, TServiceContext& context)
{
    std::lock_guard<std::mutex> lock(context.mutex);
    const QVector<TAlgorithmInfo> algorithms = context.service->listAlgorithms();
    QJsonArray list;
    for (const TAlgorithmInfo& info : algorithms)
        list.append(ContractJson::algorithmInfoToJson(info, LOCAL_SERVICE));
    QJsonObject data;
    data.insert(QStringLiteral("algorithms"), list);
    data.insert(QStringLiteral("algorithm_count"), algorithms.size());
    Rest::sendOk(response, data);
}

void handlePostRunAlgorithm(const HttpRequest& request, HttpResponse& response, TServiceContext& context)
{
    const QString algorithmId = Rest::pathParam(request, 1);
    QJsonObject body;
    if (!Rest::readBody(request, response, body))
        return;
    std::lock_guard<std::mutex> lock(context.mutex);
    TAlgorithmResult result;
    if (!runFromBody(algorithmId, body, context, response, &result))
        return;
    Rest::sendOkWithThreshold(response, context, ContractJson::algorithmResultToJson(result));
}

void handlePostJobs(const HttpRequest& request, HttpResponse& response, TServiceContext& context)
{
    QJsonObject body;
    if (!Rest::readBody(request, response, body))
        return;
    const QString algorithmId = body.value(QStringLiteral("algo_id")).toString();
    if (algorithmId.isEmpty()) {
        Rest::sendError(response, Rest::INVALID_PARAM, QStringLiteral("algo_id 不能为空"));
        return;
    }
    std::lock_guard<std::mutex> lock(context.mutex);
    TJobRecord job;
    if (!runFromBody(algorithmId, body, context, response, &job.result))
        return;
    job.jobId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    job.algoId = algorithmId;
    job.state = job.result.success ? QStringLiteral("finished") : QStringLiteral("failed");
    job.createdAt = QDateTime::currentDateTime();
    const qint64 bytes = bytesOf(job.result);
    if (!keepJob(context, job, bytes)) {
        Rest::sendError(response, Rest::LIMIT_EXCEEDED, QStringLiteral("任务结果过大，无法保存：请改用直接运行"),
                        QStringLiteral("result=%1 MiB limit=%2 MiB").arg(Rest::mebibytes(bytes), Rest::mebibytes(context.maxJobBytes)));
        return;
    }
    QJsonObject data;
    data.insert(QStringLiteral("job_id"), job.jobId);
    data.insert(QStringLiteral("state"), job.state);
    Rest::sendOk(response, data);
}

void handleGetJob(const HttpRequest& request, HttpResponse& response, TServiceContext& context)
{
    const QString id = Rest::pathParam(request, 1);
    std::lock_guard<std::mutex> lock(context.mutex);
    const auto job = context.jobs.constFind(id);
    if (job == context.jobs.constEnd()) {
        sendNoJob(response, id);
        return;
    }
    QJsonObject data;
    data.insert(QStringLiteral("job_id"), job->jobId);
    data.insert(QStringLiteral("algo_id"), job->algoId);
    data.insert(QStringLiteral("state"), job->state);
    data.insert(QStringLiteral("created_ts"), job->createdAt.toString(Qt::ISODate));
    data.insert(QStringLiteral("result"), ContractJson::algorithmResultToJson(job->result));
    Rest::sendOkWithThreshold(response, context, data);
}

void handlePostCancelJob(const HttpRequest& request, HttpResponse& response, TServiceContext& context)
{
    const QString id = Rest::pathParam(request, 1);
    std::lock_guard<std::mutex> lock(context.mutex);
    if (!context.jobs.contains(id)) {
        sendNoJob(response, id);
        return;
    }
    const bool cancelled = context.service->cancelJob(id);
    QJsonObject data;
    data.insert(QStringLiteral("cancelled"), cancelled);
    if (!cancelled)
        data.insert(QStringLiteral("reason"), QStringLiteral("任务已结束，无法取消（底层为同步执行）"));
    Rest::sendOk(response, data);
}
