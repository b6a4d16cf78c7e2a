// The route table, the access check of every route and the reply to unknown
// endpoints.
#include "servicecore/Routes.h"

#include "Handlers.h"
#include "RestEnvelope.h"
#include "foundation/Logger.h"
#include "servicecore/ServiceContext.h"
#include "servicelink/ServiceProtocol.h"

#include <httplib.h>

namespace {

using Handler = void (*)(const httplib::Request&, httplib::Response&, TServiceContext&);

enum class Method { Get, Post, Delete };

struct Route {
    Method method;
    const char* pattern;
    Handler handler;
};

// In the order the server tries them.
const Route ROUTES[] = {
    {Method::Get, "/api/v1/version", handleGetVersion},
    {Method::Get, "/api/v1/health", handleGetHealth},
    {Method::Post, "/api/v1/datasets", handlePostDatasets},
    {Method::Get, "/api/v1/datasets", handleGetDatasets},
    {Method::Delete, "/api/v1/datasets/([^/]+)", handleDeleteDataset},
    {Method::Get, "/api/v1/datasets/([^/]+)", handleGetDatasetInfo},
    {Method::Get, "/api/v1/datasets/([^/]+)/channels", handleGetChannels},
    {Method::Get, "/api/v1/datasets/([^/]+)/channels/(.+)/series", handleGetChannelSeries},
    {Method::Post, "/api/v1/stats", handlePostStats},
    {Method::Post, "/api/v1/measurements", handlePostMeasurements},
    {Method::Post, "/api/v1/formula", handlePostFormula},
    {Method::Post, "/api/v1/datasets/([^/]+)/derived", handlePostDerived},
    {Method::Delete, "/api/v1/datasets/([^/]+)/derived/(.+)", handleDeleteDerived},
    {Method::Get, "/api/v1/algorithms", handleGetAlgorithms},
    {Method::Post, "/api/v1/algorithms/([^/]+)/run", handlePostRunAlgorithm},
    {Method::Post, "/api/v1/jobs", handlePostJobs},
    {Method::Get, "/api/v1/jobs/([^/]+)", handleGetJob},
    {Method::Post, "/api/v1/jobs/([^/]+)/cancel", handlePostCancelJob},
    {Method::Post, "/api/v1/series", handlePostSeries},
    {Method::Post, "/api/v1/export", handlePostExport},
};

QString text(const std::string& s) { return QString::fromUtf8(s.data(), int(s.size())); }

bool authorized(const httplib::Request& request, const TServiceContext& context)
{
    if (ServiceProtocol::isOpenRoute(text(request.method), text(request.path)))
        return true;
    const std::string received = request.get_header_value(ServiceProtocol::AUTHORIZATION_HEADER);
    return ServiceProtocol::authorizationMatches(QByteArray::fromStdString(received), context.authorization);
}

void refuse(const httplib::Request& request, httplib::Response& response)
{
    Logger::logWarning(QStringLiteral("[svc] 拒绝未授权请求: %1 %2").arg(text(request.method), text(request.path)));
    Rest::sendError(response, Rest::UNAUTHORIZED, QStringLiteral("缺少或错误的访问令牌"));
}

} // namespace

void registerEndpoints(httplib::Server& server, TServiceContext& context)
{
    for (const Route& route : ROUTES) {
        const Handler handler = route.handler;
        // The token is checked before the handler looks at anything: a
        // refused request loads, stores, runs and writes nothing. (The HTTP
        // layer has read its body, at most the body limit, so that the
        // connection stays in step.)
        auto bound = [handler, &context](const httplib::Request& request, httplib::Response& response) {
            if (authorized(request, context))
                handler(request, response, context);
            else
                refuse(request, response);
        };
        switch (route.method) {
        case Method::Get:
            server.Get(route.pattern, bound);
            break;
        case Method::Post:
            server.Post(route.pattern, bound);
            break;
        case Method::Delete:
            server.Delete(route.pattern, bound);
            break;
        }
    }
    // Acts only on the library's own empty 404: no route for method and path.
    // Without the token, which endpoints exist is not told either.
    const httplib::Server::HandlerWithResponse unknownEndpoint = [&context](const httplib::Request& request,
                                                                            httplib::Response& response) {
        if (response.status != 404 || !response.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        if (!authorized(request, context))
            refuse(request, response);
        else
            Rest::sendError(response, Rest::NOT_FOUND, QStringLiteral("未知端点"),
                        text(request.method) + QLatin1Char(' ') + text(request.path));
        return httplib::Server::HandlerResponse::Handled;
    };
    server.set_error_handler(unknownEndpoint);
}
