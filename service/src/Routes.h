#pragma once

struct HttpRequest;
struct HttpResponse;
struct TServiceContext;

// The twenty routes under "/api/v1", the access check that runs before any
// of them and the reply to unknown endpoints. The context must outlive
// every request.
namespace Routes {

// The access check, on the request's head alone (before any byte of its
// body is read): the status routes are open, every other request must
// carry the exact "Authorization" value. False fills `reply` with the 401
// envelope.
bool admit(const HttpRequest& head, HttpResponse& reply, const TServiceContext& context);

// The reply to a request refused because the server works on as many
// requests as it takes at once: 503 "SERVICE_BUSY".
void refuseBusy(HttpResponse& reply);

// The reply to a request not run because the service is stopping: 503
// "SERVICE_BUSY" "服务正在停止，请求未执行".
void refuseStopping(HttpResponse& reply);

// The requests answered at once on the server's I/O thread: the status
// routes, which take no lock and never wait.
bool isImmediate(const HttpRequest& request);

// Runs the first route whose method and pattern match the whole path (GET
// routes answer HEAD too); no match gives 404 "未知端点".
void dispatch(HttpRequest& request, HttpResponse& reply, TServiceContext& context);

} // namespace Routes
