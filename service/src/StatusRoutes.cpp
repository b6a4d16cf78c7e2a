// The two status routes: the version check (no lock, constants only) and
// the health check.
#include "Handlers.h"
#include "RestEnvelope.h"
#include "analysis/LocalAnalysisService.h"
#include "servicecore/ServiceContext.h"
#include "servicelink/ServiceProtocol.h"

#include <QCoreApplication>

#include <httplib.h>

void handleGetVersion(const httplib::Request&, httplib::Response& response, TServiceContext& context)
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

void handleGetHealth(const httplib::Request&, httplib::Response& response, TServiceContext& context)
{
    std::lock_guard<std::mutex> lock(context.mutex);
    QJsonObject data;
    data.insert(QStringLiteral("status"), QStringLiteral("ok"));
    data.insert(QStringLiteral("uptime_ms"), double(context.uptime.elapsed()));
    data.insert(QStringLiteral("dataset_count"), context.service->datasetCount());
    data.insert(QStringLiteral("series_count"), context.seriesStore.size());
    data.insert(QStringLiteral("job_count"), context.jobs.size());
    Rest::sendOk(response, data);
}
