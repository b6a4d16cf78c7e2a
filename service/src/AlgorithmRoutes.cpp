// The algorithm catalogue, direct runs and the job routes. A job runs to
// its end inside the request that submits it; its record keeps the result
// for later polls.
#include "AnalysisTurn.h"
#include "Handlers.h"
#include "HttpMessage.h"
#include "RestEnvelope.h"
#include "SeriesStore.h"
#include "analysis/LocalAnalysisService.h"
#include "analysiscontract/ContractJson.h"
#include "servicecore/JobStore.h"
#include "servicecore/ServiceContext.h"

#include <QJsonArray>
#include <QStringList>
#include <QUuid>

namespace {

const QString LOCAL_SERVICE = QStringLiteral("local-service");

// Serves both the poll and the cancel route. An id that was never issued and one whose job the
// store has since pushed out get the same reply, since the lookup sees only the jobs still kept.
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
    // On refusal the error reply has already gone into `response`, so callers must return without
    // sending another.
    if (!SeriesStore::resolveInputsOrReply(body, context, inputs, response))
        return false;
    const QString sessionId = body.value(QStringLiteral("session_id")).toString();
    *result = context.service->runAlgorithm(algorithmId, inputs, Rest::paramsOf(body), sessionId);
    // True says only that the run took place; it may still have failed, so callers look at
    // `result->success`.
    return true;
}

} // namespace

void handleGetAlgorithms(const HttpRequest&, HttpResponse& response, TServiceContext& context)
{
    // The turn is a named local because it must last until the reply is built: the catalogue and
    // the stores are read under it. When it is not granted, the handler leaves without a reply of
    // its own.
    const AnalysisTurn turn(context, response);
    if (!turn)
        return;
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
    // Taken only once the body has been read, so a bad body is refused without waiting for a turn
    // and reading it holds up no other request.
    const AnalysisTurn turn(context, response);
    if (!turn)
        return;
    TAlgorithmResult result;
    if (!runFromBody(algorithmId, body, context, response, &result))
        return;
    if (!result.success) {
        // A run refused for what was asked is the client's mistake (400), as
        // on the derived route; one the service could not run, its own (500).
        // The run's result goes along, so a client still reads its reason.
        const LocalAnalysisService::DerivedRefusal refusal = context.service->refusalOfRun(algorithmId, result);
        QJsonObject more;
        more.insert(QStringLiteral("result"), ContractJson::algorithmResultToJson(result));
        // Only the cause Failed becomes a server error; every other cause is reported as an
        // invalid parameter.
        Rest::sendError(response,
                        refusal.cause == LocalAnalysisService::DerivedRefusal::Cause::Failed ? Rest::INTERNAL_ERROR
                                                                                            : Rest::INVALID_PARAM,
                        refusal.reason, QStringLiteral("algorithm=%1").arg(algorithmId), more);
        return;
    }
    Rest::sendOkWithThreshold(response, context, ContractJson::algorithmResultToJson(result));
}

// Runs the algorithm first and creates the job id afterwards, so a client learns the id only when
// the job has ended. Unlike a direct run, an unsuccessful run is no error here: it is kept with
// the state "failed" and answered as ok, and the reason is read by polling.
void handlePostJobs(const HttpRequest& request, HttpResponse& response, TServiceContext& context)
{
    QJsonObject body;
    if (!Rest::readBody(request, response, body))
        return;
    const QString algorithmId = body.value(QStringLiteral("algo_id")).toString();
    // A missing or non-string "algo_id" also reads as empty and is refused here, before waiting
    // for a turn.
    if (algorithmId.isEmpty()) {
        Rest::sendError(response, Rest::INVALID_PARAM, QStringLiteral("algo_id 不能为空"));
        return;
    }
    const AnalysisTurn turn(context, response);
    if (!turn)
        return;
    TJobRecord job;
    // Refused inputs leave no job behind, as nothing has been stored yet.
    if (!runFromBody(algorithmId, body, context, response, &job.result))
        return;
    job.jobId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    job.algoId = algorithmId;
    job.state = job.result.success ? QStringLiteral("finished") : QStringLiteral("failed");
    job.createdAt = QDateTime::currentDateTime();
    // Copied now because `job` is moved into the store below and must not be read after that.
    const QString id = job.jobId;
    const QString state = job.state;
    qint64 bytes = 0;
    // With the default bound of 256 MiB, a result holding 300 MiB is refused although its run is
    // done: the client gets no id, and the older jobs stay. A smaller one is kept, and the oldest
    // jobs make room if needed, for example when it is the 129th.
    if (!JobStore::keep(context, std::move(job), &bytes)) {
        Rest::sendError(response, Rest::LIMIT_EXCEEDED, QStringLiteral("任务结果过大，无法保存：请改用直接运行"),
                        QStringLiteral("result=%1 MiB limit=%2 MiB").arg(Rest::mebibytes(bytes), Rest::mebibytes(context.maxJobBytes)));
        return;
    }
    QJsonObject data;
    data.insert(QStringLiteral("job_id"), id);
    data.insert(QStringLiteral("state"), state);
    Rest::sendOk(response, data);
}

void handleGetJob(const HttpRequest& request, HttpResponse& response, TServiceContext& context)
{
    const QString id = Rest::pathParam(request, 1);
    const AnalysisTurn turn(context, response);
    if (!turn)
        return;
    // The iterator points into the shared map, so it is good only while the turn is held and no
    // job is added or removed.
    const auto job = context.jobs.constFind(id);
    if (job == context.jobs.constEnd()) {
        sendNoJob(response, id);
        return;
    }
    // A large reply is written once and handed out again under a new name.
    const QString owner = JobStore::replyOwner(id);
    QString path;
    qint64 size = 0;
    // A HEAD request with no kept reply goes on below and builds the full reply, as its size is
    // not known otherwise.
    if (response.headOnly && context.replyFiles.keptSize(owner, &size)) {
        Rest::sendFileReference(response, context.replyFiles.unwrittenPath(), size); // no name handed out
        return;
    }
    // False also when the kept file is no longer whole; the reply is then built anew from the job
    // record, so a lost file costs only the rewriting.
    if (context.replyFiles.handOut(owner, &path, &size)) {
        Rest::sendFileReference(response, path, size);
        return;
    }
    QJsonObject data;
    data.insert(QStringLiteral("job_id"), job->jobId);
    data.insert(QStringLiteral("algo_id"), job->algoId);
    data.insert(QStringLiteral("state"), job->state);
    data.insert(QStringLiteral("created_ts"), job->createdAt.toString(Qt::ISODate));
    data.insert(QStringLiteral("result"), ContractJson::algorithmResultToJson(job->result));
    // Naming the owner ties a reply file to this job, so later polls find it by the same key and
    // it goes when the job is dropped.
    Rest::sendOkWithThreshold(response, context, data, owner, Rest::ReplyFile::Kept);
}

void handlePostCancelJob(const HttpRequest& request, HttpResponse& response, TServiceContext& context)
{
    const QString id = Rest::pathParam(request, 1);
    const AnalysisTurn turn(context, response);
    if (!turn)
        return;
    if (!context.jobs.contains(id)) {
        sendNoJob(response, id);
        return;
    }
    // Any id found here belongs to a job that has already ended, since records are stored only
    // after the run. A refused cancel is still answered as ok, with "cancelled" false and a
    // reason.
    const bool cancelled = context.service->cancelJob(id);
    QJsonObject data;
    data.insert(QStringLiteral("cancelled"), cancelled);
    if (!cancelled)
        data.insert(QStringLiteral("reason"), QStringLiteral("任务已结束，无法取消（底层为同步执行）"));
    Rest::sendOk(response, data);
}
