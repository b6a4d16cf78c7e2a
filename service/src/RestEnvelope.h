#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

struct HttpRequest;
struct HttpResponse;
struct TServiceContext;

// The JSON envelope of every reply the service writes itself:
//   success {"ok": true, "data": {...}}, status 200;
//   failure {"ok": false, "error": {"code", "message", "detail"?}}.
// Compact UTF-8, members sorted by key, content type
// "application/json; charset=utf-8".
namespace Rest {

// An error code and the one HTTP status it is always sent with.
struct ErrorKind {
    int status;
    const char* code;
};
constexpr ErrorKind INVALID_PARAM{400, "INVALID_PARAM"};
constexpr ErrorKind UNAUTHORIZED{401, "UNAUTHORIZED"};
constexpr ErrorKind PATH_NOT_ALLOWED{403, "PATH_NOT_ALLOWED"};
constexpr ErrorKind DATASET_NOT_FOUND{404, "DATASET_NOT_FOUND"};
constexpr ErrorKind JOB_NOT_FOUND{404, "JOB_NOT_FOUND"};
constexpr ErrorKind NOT_FOUND{404, "NOT_FOUND"};
// A file stands where the request would write and it did not ask to
// replace it.
constexpr ErrorKind FILE_EXISTS{409, "FILE_EXISTS"};
constexpr ErrorKind INTERNAL_ERROR{500, "INTERNAL_ERROR"};
constexpr ErrorKind SERVICE_BUSY{503, "SERVICE_BUSY"};
// A request ran past the time one request may run and was given up.
constexpr ErrorKind RUN_TIMEOUT{503, "RUN_TIMEOUT"};
// A bound of what the service holds would be passed (data sets loaded).
constexpr ErrorKind LIMIT_EXCEEDED{507, "LIMIT_EXCEEDED"};

// Bytes as mebibytes with one decimal, for the details of a 507.
QString mebibytes(qint64 bytes);

// "请求体不是合法 JSON 对象", the reply of every route to a body that is no
// JSON object.
QString notAnObjectMessage();

// An empty body is an empty object; false for a body that is not a JSON
// object.
bool parseBody(const HttpRequest& request, QJsonObject& body);

// parseBody, answering 400 "请求体不是合法 JSON 对象" itself when it fails.
bool readBody(const HttpRequest& request, HttpResponse& response, QJsonObject& body);

// The "params" member: name to number (a non-number reads as 0; the texts
// "NaN", "+Inf" and "-Inf" as themselves); no parameters unless an object.
QMap<QString, double> paramsOf(const QJsonObject& body);

// Capture `index` of the matched route, as UTF-8 text. The HTTP layer has
// percent-decoded the path once before matching; the capture is used as it
// is, never decoded again. Empty beyond the captures.
QString pathParam(const HttpRequest& request, int index);

void sendOk(HttpResponse& response, const QJsonObject& data);
void sendError(HttpResponse& response, ErrorKind kind, const QString& message,
               const QString& detail = QString());
// sendError with further members of "error" (e.g. "result" of a refused run).
void sendError(HttpResponse& response, ErrorKind kind, const QString& message, const QString& detail,
               const QJsonObject& more);

// Whether a reply file is written for this reply only, or kept for its
// owner and handed out again (ReplyFiles).
enum class ReplyFile { New, Kept };

// Like sendOk, but an envelope above the body limit goes to a reply file in
// the context's transfer folder (a file of `owner`, which goes when its
// owner goes), and "data" then is {"file_uri", "size_bytes"} with the size
// of the file as written. A file that cannot be written whole gives 500
// "响应过大且临时文件写入失败" (and no file).
void sendOkWithThreshold(HttpResponse& response, TServiceContext& context, const QJsonObject& data,
                         const QString& owner = QString(), ReplyFile file = ReplyFile::New);

// The reply that names a reply file: "data" {"file_uri", "size_bytes"}.
void sendFileReference(HttpResponse& response, const QString& path, qint64 size);

} // namespace Rest
