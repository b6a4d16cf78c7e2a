// The route table, the access check of every route and the reply to unknown
// endpoints.
#include "HttpMessage.h"
#include "Routes.h"

#include "FreeMemory.h"
#include "Handlers.h"
#include "HttpMessage.h"
#include "HttpText.h"
#include "RestEnvelope.h"
#include "foundation/Logger.h"
#include "servicecore/ServiceContext.h"
#include "servicelink/ServiceProtocol.h"

#include <regex>
#include <vector>

namespace {

using Handler = void (*)(const HttpRequest&, HttpResponse&, TServiceContext&);

enum class Method { Get, Post, Delete };

// Whether a route makes or drops what the service holds (data sets,
// stored series, jobs, large replies): what it freed goes back to the
// system after it (FreeMemory::giveBack). The others free only what
// their next call takes again.
enum class Holds { Nothing, Data };

// The pattern must fit the whole path. Its groups reach the handler through request.matches, so
// adding or reordering a group shifts the indexes that handler sees.
struct Route {
    Method method;
    const char* pattern;
    Handler handler;
    Holds holds;
};

// In the order the server tries them.
const Route ROUTES[] = {
    {Method::Get, "/api/v1/version", handleGetVersion, Holds::Nothing},
    {Method::Get, "/api/v1/health", handleGetHealth, Holds::Nothing},
    {Method::Post, "/api/v1/datasets", handlePostDatasets, Holds::Data},
    {Method::Get, "/api/v1/datasets", handleGetDatasets, Holds::Nothing},
    {Method::Delete, "/api/v1/datasets/([^/]+)", handleDeleteDataset, Holds::Data},
    {Method::Get, "/api/v1/datasets/([^/]+)", handleGetDatasetInfo, Holds::Nothing},
    {Method::Get, "/api/v1/datasets/([^/]+)/channels", handleGetChannels, Holds::Nothing},
    {Method::Get, "/api/v1/datasets/([^/]+)/channels/(.+)/series", handleGetChannelSeries, Holds::Data},
    {Method::Post, "/api/v1/stats", handlePostStats, Holds::Nothing},
    {Method::Post, "/api/v1/measurements", handlePostMeasurements, Holds::Nothing},
    {Method::Post, "/api/v1/formula", handlePostFormula, Holds::Data},
    {Method::Post, "/api/v1/datasets/([^/]+)/derived", handlePostDerived, Holds::Data},
    {Method::Delete, "/api/v1/datasets/([^/]+)/derived/(.+)", handleDeleteDerived, Holds::Data},
    {Method::Get, "/api/v1/algorithms", handleGetAlgorithms, Holds::Nothing},
    {Method::Post, "/api/v1/algorithms/([^/]+)/run", handlePostRunAlgorithm, Holds::Data},
    {Method::Post, "/api/v1/jobs", handlePostJobs, Holds::Data},
    {Method::Get, "/api/v1/jobs/([^/]+)", handleGetJob, Holds::Data},
    {Method::Post, "/api/v1/jobs/([^/]+)/cancel", handlePostCancelJob, Holds::Nothing},
    {Method::Post, "/api/v1/series", handlePostSeries, Holds::Data},
    {Method::Post, "/api/v1/export", handlePostExport, Holds::Data},
};

QString text(const std::string& s) { return QString::fromUtf8(s.data(), int(s.size())); }

// The patterns, compiled once, in the order of ROUTES.
const std::vector<std::regex>& patterns()
{
    // Built on first use, with concurrent first callers made to wait for it. A malformed pattern
    // would therefore throw at the first dispatch, not at start-up.
    static const std::vector<std::regex> compiled = [] {
        std::vector<std::regex> list;
        // dispatch uses one index for this list and ROUTES, so each route must add exactly one
        // entry, in table order.
        for (const Route& route : ROUTES)
            list.emplace_back(route.pattern);
        return list;
    }();
    return compiled;
}

// The comparison is case-sensitive. HEAD counts as Get, so "HEAD /api/v1/health" runs
// handleGetHealth, while PUT matches no route.
bool methodMatches(Method method, const std::string& requested)
{
    switch (method) {
    case Method::Get:
        return requested == "GET" || requested == "HEAD";
    case Method::Post:
        return requested == "POST";
    case Method::Delete:
        return requested == "DELETE";
    }
    return false;
}

} // namespace

namespace Routes {

bool admit(const HttpRequest& head, HttpResponse& reply, const TServiceContext& context)
{
    if (ServiceProtocol::isOpenRoute(text(head.method), text(head.path)))
        return true;
    const std::string lowerName = HttpText::lowerCase(ServiceProtocol::AUTHORIZATION_HEADER);
    const std::string received = head.get_header_value(lowerName.c_str());
    if (ServiceProtocol::authorizationMatches(QByteArray::fromStdString(received), context.authorization))
        return true;
    // Only the log line is rationed, not the 401 below: a client that repeats a bad request is
    // answered each time, and the refusals left unlogged are counted in heldBack and appended to
    // the next line let through.
    int heldBack = 0;
    if (context.refusalLog.allow(&heldBack)) {
        QString line = QStringLiteral("[svc] 拒绝未授权请求: %1 %2")
                           .arg(ClientLog::shown(text(head.method)), ClientLog::shown(text(head.path)));
        if (heldBack > 0)
            line += QStringLiteral("（此前另有 %1 条未记录）").arg(heldBack);
        Logger::logWarning(line);
    }
    Rest::sendError(reply, Rest::UNAUTHORIZED, QStringLiteral("缺少或错误的访问令牌"));
    return false;
}

void refuseBusy(HttpResponse& reply)
{
    Rest::sendError(reply, Rest::SERVICE_BUSY, QStringLiteral("服务繁忙：同时处理的请求已达上限"));
}

// Shares its status with refuseBusy; only the message tells the two apart.
void refuseStopping(HttpResponse& reply)
{
    Rest::sendError(reply, Rest::SERVICE_BUSY, QStringLiteral("服务正在停止，请求未执行"));
}

// Applies the same test as admit, so the routes open without a token are exactly those run on the
// I/O thread. A route made open must therefore never wait.
bool isImmediate(const HttpRequest& request)
{
    return ServiceProtocol::isOpenRoute(text(request.method), text(request.path));
}

void dispatch(HttpRequest& request, HttpResponse& reply, TServiceContext& context)
{
    const std::vector<std::regex>& compiled = patterns();
    for (size_t i = 0; i < compiled.size(); ++i) {
        std::smatch match;
        // The method goes first, which spares the regex for routes of another method. "GET
        // /api/v1/datasets/d1" passes over the Delete row with the same pattern and stops at the
        // Get row after it.
        if (!methodMatches(ROUTES[i].method, request.method) || !std::regex_match(request.path, match, compiled[i]))
            continue;
        // Index 0 is the whole path and the groups start at 1.
        // "/api/v1/datasets/d1/channels/a/b/series" gives "d1" and "a/b", because (.+) may span
        // slashes and ([^/]+) may not.
        request.matches.assign(match.begin(), match.end());
        reply.headOnly = request.method == "HEAD";
        ROUTES[i].handler(request, reply, context);
        // The handler has returned, so a lock scoped to it is free again and the figures can be
        // read. Status routes skip this; handleGetHealth refreshes them itself.
        if (!isImmediate(request))
            refreshHealthFigures(context);
        if (ROUTES[i].holds == Holds::Data)
            FreeMemory::giveBack();
        return;
    }
    // A known path with the wrong method ends here too: "POST /api/v1/version" gets 404, with that
    // text as the detail.
    Rest::sendError(reply, Rest::NOT_FOUND, QStringLiteral("未知端点"), text(request.method) + QLatin1Char(' ') + text(request.path));
}

} // namespace Routes
