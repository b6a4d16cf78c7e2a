/*
 * Turns request bodies into JSON objects, and results or errors into JSON replies. The replies all
 * end in sendBytes, with status 200 for success or the status its ErrorKind carries. A result too
 * large for the body is written through the context's replyFiles, and the reply then only names
 * that file and its size. When no file can be had, the failure is logged and answered as an
 * internal error.
 */
#include "HttpMessage.h"
#include "RestEnvelope.h"

#include "analysiscontract/ContractJson.h"
#include "foundation/Logger.h"
#include "servicecore/ServiceContext.h"
#include "servicelink/ServiceProtocol.h"

#include <QJsonDocument>
#include <QUrl>

namespace {

QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// A reply file holds these same bytes, so a client reads there what the body would have carried.
// The wrapping adds 19 bytes: empty data gives {"data":{},"ok":true}, 21 in all.
QByteArray successEnvelope(const QJsonObject& data)
{
    QJsonObject envelope;
    envelope.insert(QStringLiteral("ok"), true);
    envelope.insert(QStringLiteral("data"), data);
    return compact(envelope);
}

void sendBytes(HttpResponse& response, int status, const QByteArray& bytes)
{
    response.status = status;
    response.set_content(bytes.constData(), size_t(bytes.size()), ServiceProtocol::JSON_CONTENT_TYPE);
}

} // namespace

namespace Rest {

// 1572864 bytes divided by 1048576 give "1.5".
QString mebibytes(qint64 bytes) { return QString::number(double(bytes) / double(1 << 20), 'f', 1); }

QString notAnObjectMessage() { return QStringLiteral("请求体不是合法 JSON 对象"); }

bool parseBody(const HttpRequest& request, QJsonObject& body)
{
    // Cleared first, so a failed parse leaves the caller an empty object rather than older
    // members.
    body = QJsonObject();
    if (request.body.empty())
        return true;
    QJsonParseError error;
    // fromRawData wraps the request's bytes without copying them, so request.body must stay
    // unchanged while they are parsed.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(request.body.data(), int(request.body.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    body = document.object();
    return true;
}

bool readBody(const HttpRequest& request, HttpResponse& response, QJsonObject& body)
{
    if (parseBody(request, body))
        return true;
    sendError(response, INVALID_PARAM, notAnObjectMessage());
    return false;
}

QMap<QString, double> paramsOf(const QJsonObject& body)
{
    const QJsonValue params = body.value(QStringLiteral("params"));
    return params.isObject() ? ContractJson::parametersFromJson(params.toObject()) : QMap<QString, double>();
}

QString pathParam(const HttpRequest& request, int index)
{
    if (index < 0 || size_t(index) >= request.matches.size())
        return QString();
    const std::string captured = request.matches[size_t(index)];
    return QString::fromUtf8(captured.data(), int(captured.size()));
}

void sendOk(HttpResponse& response, const QJsonObject& data) { sendBytes(response, 200, successEnvelope(data)); }

void sendError(HttpResponse& response, ErrorKind kind, const QString& message, const QString& detail)
{
    sendError(response, kind, message, detail, QJsonObject());
}

void sendError(HttpResponse& response, ErrorKind kind, const QString& message, const QString& detail,
               const QJsonObject& more)
{
    // The further members go in first, so a code or message among them is overwritten by the
    // arguments; a detail among them survives when the detail argument is empty.
    QJsonObject error = more;
    error.insert(QStringLiteral("code"), QLatin1String(kind.code));
    error.insert(QStringLiteral("message"), message);
    if (!detail.isEmpty())
        error.insert(QStringLiteral("detail"), detail);
    QJsonObject envelope;
    envelope.insert(QStringLiteral("ok"), false);
    envelope.insert(QStringLiteral("error"), error);
    sendBytes(response, kind.status, compact(envelope));
}

void sendFileReference(HttpResponse& response, const QString& path, qint64 size)
{
    QJsonObject reference;
    reference.insert(QStringLiteral("file_uri"), QUrl::fromLocalFile(path).toString());
    // A double holds whole numbers exactly up to 2^53, so sizes up to there are told exactly.
    reference.insert(QStringLiteral("size_bytes"), double(size));
    sendOk(response, reference);
}

void sendOkWithThreshold(HttpResponse& response, TServiceContext& context, const QJsonObject& data,
                         const QString& owner, ReplyFile file)
{
    const QByteArray envelope = successEnvelope(data);
    // The whole envelope is measured, wrapping included, and one of exactly the limit still goes
    // in the body.
    if (envelope.size() <= ServiceProtocol::BODY_LIMIT_BYTES) {
        sendBytes(response, 200, envelope);
        return;
    }
    if (response.headOnly) {
        // The head a GET would get, naming a file nobody could claim: none
        // is written.
        sendFileReference(response, context.replyFiles.unwrittenPath(), envelope.size());
        return;
    }
    QString path, reason;
    qint64 size = envelope.size();
    bool written = false;
    if (file == ReplyFile::New) {
        written = context.replyFiles.write(envelope, owner, &path, &reason);
    } else if (context.replyFiles.keep(envelope, owner, &path, &reason)) {
        // keep() has set path to the kept file's own name; handOut() replaces it with a fresh
        // link, which can be deleted without losing the kept reply. If that fails, path still
        // names the kept file for the log below.
        written = context.replyFiles.handOut(owner, &path, &size);
        reason = written ? QString() : QStringLiteral("no new name for the kept reply");
    }
    if (!written) {
        Logger::logError(QStringLiteral("[svc] 响应文件写入失败: %1 (%2)").arg(path, reason));
        sendError(response, INTERNAL_ERROR, QStringLiteral("响应过大且临时文件写入失败"),
                  QStringLiteral("path=%1 size=%2").arg(path).arg(envelope.size()));
        return;
    }
    sendFileReference(response, path, size);
}

} // namespace Rest
