// The two status routes: the version check (no lock, constants only) and
// the health check (never waits for the lock).
#include "Handlers.h"
#include "HttpMessage.h"
#include "RestEnvelope.h"
#include "analysis/LocalAnalysisService.h"
#include "servicecore/ServiceContext.h"
#include "servicelink/ServiceProtocol.h"

#include <QCoreApplication>

void handleGetVersion(const HttpRequest&, HttpResponse& response, TServiceContext& context)
{
    QJsonObject data;
    data.insert(QStringLiteral("major"), ServiceProtocol::API_MAJOR);
    data.insert(QStringLiteral("minor"), ServiceProtocol::API_MINOR);
    data.insert(QStringLiteral("patch"), ServiceProtocol::API_PATCH);
    data.insert(QStringLiteral("version"), QLatin1String(ServiceProtocol::SERVICE_VERSION));
    data.insert(QStringLiteral("api_version"), QLatin1String(ServiceProtocol::API_VERSION));
    data.insert(QStringLiteral("service_pid"), double(QCoreApplication::applicationPid()));
    data.insert(QStringLiteral("start_ts"), context.startTimestamp());
    Rest::sendOk(response, data);
}

void refreshHealthFigures(TServiceContext& context)
{
    std::unique_lock<std::mutex> lock(context.mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return; // the request that holds it refreshes them when it ends
    context.datasetCount = context.service->datasetCount();
    context.seriesCount = context.seriesStore.size();
    context.jobCount = context.jobs.size();
}

// Never waits: the supervisor tells a busy service (which answers) from a
// hung one (which does not) by this route.
void handleGetHealth(const HttpRequest&, HttpResponse& response, TServiceContext& context)
{
    refreshHealthFigures(context);
    QJsonObject data;
    data.insert(QStringLiteral("status"), QStringLiteral("ok"));
    data.insert(QStringLiteral("uptime_ms"), double(context.uptime.elapsed()));
    data.insert(QStringLiteral("dataset_count"), context.datasetCount.load());
    data.insert(QStringLiteral("series_count"), context.seriesCount.load());
    data.insert(QStringLiteral("job_count"), context.jobCount.load());
    Rest::sendOk(response, data);
}
