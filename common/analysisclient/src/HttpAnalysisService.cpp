/*
 * Speaks the analysis contract over HTTP: operations turn their arguments into JSON, send blocking
 * requests and take the data or an error text from the reply's envelope. A bulky reply may name a
 * file in the transfer folder, which is read and deleted on the way, so callers see one form of
 * data. Failed requests show as empty or default results, with the reason in m_lastError until a
 * later failure replaces it. Asynchronous jobs are polled by one timer each on this object's
 * thread, so they advance only while its event loop runs.
 */
#include "analysisclient/HttpAnalysisService.h"

#include "analysiscontract/ContractJson.h"
#include "foundation/Logger.h"
#include "servicelink/ServiceProtocol.h"
#include "servicelink/TransferFolder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QUrl>

#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

QString text(const std::string& s) { return QString::fromUtf8(s.data(), int(s.size())); }

QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// One path segment from the caller's text: every byte of its UTF-8 form but
// the unreserved characters as "%" and two hex digits.
QString segment(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

// Ids and names must pass through segment, or a slash in them would select another route: the id
// "a/b c" becomes "a%2Fb%20c" and stays one segment.
QString datasetPath(const TDataHandle& handle) { return QStringLiteral("/api/v1/datasets/") + segment(handle.id); }

const char* verbName(int verb)
{
    // Indexed by the numeric value of Verb, so the order here must follow that enum, and a new
    // verb needs a name here and a case in request.
    static const char* const names[] = {"GET", "POST", "DELETE"};
    return names[verb];
}

// The samples of a series whose time lies in [start, end], both ends
// included; none for NaN bounds or start after end.
TSeries sliceWindow(const TSeries& series, const TTimeRange& range)
{
    TSeries window;
    window.unit = series.unit;
    if (std::isnan(range.startMs) || std::isnan(range.endMs))
        return window;
    const QVector<double>& times = series.timeStampsMs;
    // The times must ascend for the binary searches. With times 0, 10, 20, 30 and the window [10,
    // 20], from is 1 and to is 3, which takes two samples; for [25, 5], from is 3 and to is 1,
    // which takes none. The min keeps the cut inside a value list shorter than the times.
    const int from = int(std::lower_bound(times.cbegin(), times.cend(), range.startMs) - times.cbegin());
    const int to = std::min(int(std::upper_bound(times.cbegin(), times.cend(), range.endMs) - times.cbegin()),
                            series.values.size());
    if (from < to) {
        window.timeStampsMs = times.mid(from, to - from);
        window.values = series.values.mid(from, to - from);
    }
    return window;
}

bool finiteWindow(const TTimeRange& range) { return std::isfinite(range.startMs) && std::isfinite(range.endMs); }

} // namespace

HttpAnalysisService::HttpAnalysisService(const QString& host, int port, QObject* parent, int timeoutMs)
    : QObject(parent), m_host(host), m_port(port), m_timeoutMs(timeoutMs)
{
}

HttpAnalysisService::~HttpAnalysisService()
{
    // Pending jobs end without their callbacks; the timers go with us.
    for (TJobPollContext& job : m_jobs)
        job.timer->stop();
}

// Takes effect with the next request, since a connection is set up anew each time. Jobs already
// being polled go on under their old ids at the new address, so change it with that in mind.
void HttpAnalysisService::setEndpoint(const QString& host, int port)
{
    m_host = host;
    m_port = port;
}

void HttpAnalysisService::setAccess(const QString& token, const QString& transferFolder)
{
    m_token = token;
    m_transferFolder = transferFolder;
}

void HttpAnalysisService::setTls(bool enabled, const QString& caCertificateFile)
{
    m_tls = enabled;
    m_caCertificateFile = caCertificateFile;
}

void HttpAnalysisService::setJobPolling(int intervalMs, int maxPolls)
{
    // Zero or negative values become 1: an interval of 1 ms, or a single poll. The interval is
    // copied into a job's timer at its start and so affects later jobs only, while the limit is
    // read at each poll and also binds running ones.
    m_pollIntervalMs = std::max(1, intervalMs);
    m_pollLimit = std::max(1, maxPolls);
}

// ---- one request --------------------------------------------------------------

bool HttpAnalysisService::postJson(const QString& path, const QJsonObject& body, QJsonObject* data) const
{
    return postBody(path, compact(body), data);
}

// Blocks until the reply or a timeout. True means the service accepted the request and *data holds
// its payload, already fetched from a reply file if there was one. Although const, it records the
// outcome in m_lastError and m_lastRefusal.
bool HttpAnalysisService::request(Verb verb, const QString& path, const QByteArray* body, QJsonObject* data) const
{
    // Held by the base type because the TLS client derives from the plain one, so everything after
    // this choice is shared.
    std::unique_ptr<httplib::ClientImpl> client;
    const std::string host = m_host.toStdString();
    if (m_tls) {
        auto secure = std::make_unique<httplib::SSLClient>(host, m_port);
        secure->enable_server_certificate_verification(true);
        if (!m_caCertificateFile.isEmpty())
            secure->set_ca_cert_path(QFile::encodeName(m_caCertificateFile).toStdString());
        client = std::move(secure);
    } else {
        client = std::make_unique<httplib::ClientImpl>(host, m_port);
    }
    client->set_tcp_nodelay(true); // the body goes out after the head without waiting
    // Kept apart from the other limit, so an absent service is noticed without waiting out the
    // time allowed for work. The read limit has to cover a whole synchronous run, because its
    // reply comes only when the run ends.
    client->set_connection_timeout(std::chrono::milliseconds(CONNECT_TIMEOUT_MS));
    client->set_read_timeout(std::chrono::milliseconds(m_timeoutMs));
    client->set_write_timeout(std::chrono::milliseconds(m_timeoutMs));
    httplib::Headers headers;
    if (!m_token.isEmpty())
        headers.emplace(ServiceProtocol::AUTHORIZATION_HEADER, ServiceProtocol::authorizationValue(m_token).toStdString());

    const std::string target = path.toStdString();
    // Starts out as a failure, so a verb without a case below would end as a network error and not
    // as a success.
    httplib::Result result(nullptr, httplib::Error::Unknown);
    switch (verb) {
    case Verb::Get:
        result = client->Get(target, headers);
        break;
    case Verb::Post:
        // The length is passed explicitly, so the body is sent by its size and not up to a first
        // null byte; no body means length zero.
        result = client->Post(target, headers, body ? body->constData() : "", body ? size_t(body->size()) : 0,
                              ServiceProtocol::JSON_CONTENT_TYPE);
        break;
    case Verb::Delete:
        result = client->Delete(target, headers);
        break;
    }
    const QString verbText = QLatin1String(verbName(int(verb)));
    // Cleared before the outcome is known, so after a network failure runAlgorithm cannot pick up
    // the refusal of an earlier request.
    m_lastRefusal = QJsonObject();
    if (!result) {
        // All three values go into one arg call on purpose. Chained calls would search the text
        // already inserted, and an escaped path holding "%20" would be mistaken for a placeholder.
        m_lastError = QStringLiteral("%1 %2 网络失败: %3").arg(verbText, path, text(httplib::to_string(result.error())));
        return false;
    }
    QString error;
    // The HTTP status is not consulted: the envelope decides, so an error status with a JSON body
    // still yields the service's own code and message.
    if (!parseEnvelope(QByteArray::fromStdString(result->body), data, &error)) {
        m_lastError = QStringLiteral("%1 %2 失败: %3").arg(verbText, path, error);
        return false;
    }
    return true;
}

bool HttpAnalysisService::parseEnvelope(const QByteArray& body, QJsonObject* data, QString* error) const
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("响应不是合法 JSON 对象");
        return false;
    }
    const QJsonObject envelope = document.object();
    // A missing "ok", or one that is not a boolean, counts as a refusal.
    if (!envelope.value(QStringLiteral("ok")).toBool(false)) {
        const QJsonObject failure = envelope.value(QStringLiteral("error")).toObject();
        // Kept whole, not just as text, because a refused algorithm run carries its result inside
        // this object.
        m_lastRefusal = failure;
        *error = QStringLiteral("[%1] %2").arg(failure.value(QStringLiteral("code")).toString(),
                                              failure.value(QStringLiteral("message")).toString());
        const QString detail = failure.value(QStringLiteral("detail")).toString();
        if (!detail.isEmpty())
            *error += QStringLiteral(" (") + detail + QLatin1Char(')');
        return false;
    }
    *data = envelope.value(QStringLiteral("data")).toObject();
    // Both keys together mark a payload moved out to a file. A file_uri alone is ordinary data,
    // which is how a reply can name an exported file that must be neither read nor deleted here.
    if (data->contains(QStringLiteral("file_uri")) && data->contains(QStringLiteral("size_bytes")))
        return resolveFileUri(data, error);
    return true;
}

bool HttpAnalysisService::resolveFileUri(QJsonObject* data, QString* error) const
{
    const QString uri = data->value(QStringLiteral("file_uri")).toString();
    if (!QUrl(uri).isLocalFile()) {
        *error = QStringLiteral("云端 file_uri 下载暂未实现（阶段 E）: %1").arg(uri);
        return false;
    }
    // Only a reply file of this client's own service is read, and only such
    // a file is ever deleted.
    QString path;
    // Must come before the open and the remove below: the path comes from the reply, and this
    // check ties it to the transfer folder set by setAccess.
    if (!TransferFolder::resolveReplyFile(uri, m_transferFolder, &path, error)) {
        Logger::logWarning(QStringLiteral("[http] %1").arg(*error));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("临时文件读取失败: %1").arg(path);
        return false;
    }
    // Removed right after reading and before the checks, so a reply that turns out short or
    // malformed does not stay in the folder either.
    const QByteArray content = file.readAll();
    file.close();
    file.remove();
    // Guards against a partly written file. A missing or non-numeric size becomes -1, which equals
    // no real size and so fails.
    const double announced = data->value(QStringLiteral("size_bytes")).toDouble(-1);
    if (announced != double(content.size())) {
        *error = QStringLiteral("临时文件大小不符: %1（%2 != %3）").arg(path).arg(content.size()).arg(announced);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("临时文件内容不是合法 JSON: %1").arg(path);
        return false;
    }
    // The file holds a complete envelope of its own, so its "ok" is tested again before its data
    // replaces the file reference in *data.
    if (!document.object().value(QStringLiteral("ok")).toBool(false)) {
        *error = QStringLiteral("临时文件信封标记失败");
        return false;
    }
    *data = document.object().value(QStringLiteral("data")).toObject();
    return true;
}

// ---- checks -------------------------------------------------------------------

bool HttpAnalysisService::verifyVersion()
{
    QJsonObject data;
    if (!getJson(QStringLiteral("/api/v1/version"), &data))
        return false;
    // A missing number becomes -1 and fails the test below. The major number and the version text
    // must match exactly, while any minor number from 0 up is accepted, so a service may grow
    // within one major version.
    const int major = data.value(QStringLiteral("major")).toInt(-1);
    const int minor = data.value(QStringLiteral("minor")).toInt(-1);
    const QString api = data.value(QStringLiteral("api_version")).toString();
    if (major == ServiceProtocol::API_MAJOR && minor >= 0 && api == QLatin1String(ServiceProtocol::API_VERSION))
        return true;
    m_lastError = QStringLiteral("版本不匹配: major=%1 minor=%2 api=%3").arg(major).arg(minor).arg(api);
    Logger::logWarning(QStringLiteral("[http] %1").arg(m_lastError));
    return false;
}

bool HttpAnalysisService::isAvailable()
{
    QJsonObject data;
    // Reachable is not enough: the service must also report "ok". A wrong status leaves
    // m_lastError as it was.
    return getJson(QStringLiteral("/api/v1/health"), &data) &&
           data.value(QStringLiteral("status")).toString() == QLatin1String("ok");
}

// ---- data sets ----------------------------------------------------------------

TDataHandle HttpAnalysisService::loadData(const QString& uri, const TLoadOptions& options)
{
    QJsonObject body;
    body.insert(QStringLiteral("uri"), uri);
    body.insert(QStringLiteral("options"), ContractJson::loadOptionsToJson(options));
    QJsonObject data;
    if (!postJson(QStringLiteral("/api/v1/datasets"), body, &data))
        return TDataHandle();
    const QString id = data.value(QStringLiteral("dataset_id")).toString();
    // The returned handle then has an empty id, the same as after a failed request, so callers
    // need to test only that.
    if (id.isEmpty())
        m_lastError = QStringLiteral("loadData 响应缺少 dataset_id");
    return TDataHandle{id};
}

void HttpAnalysisService::closeData(const TDataHandle& handle)
{
    // An empty id would aim the delete at the path of the whole collection instead of one data
    // set.
    if (handle.id.isEmpty())
        return;
    QJsonObject data;
    if (deleteJson(datasetPath(handle), &data) && !data.isEmpty())
        Logger::logInfo(QStringLiteral("[http] closeData: %1 已关闭").arg(handle.id));
}

QStringList HttpAnalysisService::listHandles() const
{
    QJsonObject data;
    if (!getJson(QStringLiteral("/api/v1/datasets"), &data))
        return QStringList();
    return ContractJson::jsonToStringList(data.value(QStringLiteral("handles")).toArray());
}

TDatasetInfo HttpAnalysisService::getDatasetInfo(const TDataHandle& handle) const
{
    QJsonObject data;
    if (!getJson(datasetPath(handle), &data))
        return TDatasetInfo();
    return ContractJson::datasetInfoFromJson(data);
}

QVector<TChannelInfo> HttpAnalysisService::getChannelList(const TDataHandle& handle) const
{
    QJsonObject data;
    QVector<TChannelInfo> channels;
    if (!getJson(datasetPath(handle) + QStringLiteral("/channels"), &data))
        return channels;
    for (const QJsonValue& channel : data.value(QStringLiteral("channels")).toArray()) {
        // Entries that are not objects are skipped, so a malformed one costs only itself and not
        // the list.
        if (channel.isObject())
            channels.append(ContractJson::channelInfoFromJson(channel.toObject()));
    }
    return channels;
}

TSeries HttpAnalysisService::fetchWholeChannel(const QString& path, const TTimeRange& range) const
{
    QJsonObject data;
    if (!getJson(path, &data))
        return TSeries();
    const TSeries whole = ContractJson::seriesFromJson(data);
    // A failed request has already returned an empty series, so the cut works on a real reply. It
    // transfers the whole channel even for a narrow window.
    return range.fullRange ? whole : sliceWindow(whole, range);
}

TSeries HttpAnalysisService::getChannelData(const TDataHandle& handle, const QString& channelName,
                                            const TTimeRange& range) const
{
    const QString path = datasetPath(handle) + QStringLiteral("/channels/") + segment(channelName) + QStringLiteral("/series");
    // The route applies a window only when its end lies after its start;
    // a window of one instant, an empty one or one with infinite bounds is
    // cut here from the whole channel, by the same both-ends-included rule.
    if (range.fullRange || !finiteWindow(range) || !(range.startMs < range.endMs))
        return fetchWholeChannel(path, range);
    QJsonObject data;
    // Seventeen significant digits let a double survive the trip through text unchanged, so a
    // sample lying exactly on a bound is not lost to rounding: 0.1 goes out as
    // 0.10000000000000001.
    const QString query = QStringLiteral("?startMs=%1&endMs=%2")
                              .arg(QString::asprintf("%.17g", range.startMs), QString::asprintf("%.17g", range.endMs));
    if (!getJson(path + query, &data))
        return TSeries();
    return ContractJson::seriesFromJson(data);
}

TStats HttpAnalysisService::computeStats(const TSeries& series, const TTimeRange& range) const
{
    QJsonObject body;
    // Bounds that JSON cannot carry as numbers are applied here.
    const bool cutHere = !range.fullRange && !finiteWindow(range);
    // For a window from minus infinity to 100, the samples up to and including 100 are sent and no
    // range goes with them, so the service computes over all it receives. A NaN bound sends an
    // empty series.
    body.insert(QStringLiteral("series"), ContractJson::seriesToJson(cutHere ? sliceWindow(series, range) : series));
    // Left out for the full range and for a window already cut here; otherwise the service applies
    // the finite bounds itself.
    if (!range.fullRange && !cutHere)
        body.insert(QStringLiteral("range"), ContractJson::timeRangeToJson(range));
    QJsonObject data;
    if (!postJson(QStringLiteral("/api/v1/stats"), body, &data))
        return TStats();
    return ContractJson::statsFromJson(data);
}

TMeasurement HttpAnalysisService::computeMeasurement(const TSeries& series, const TPoint& p1, const TPoint& p2) const
{
    QJsonObject body;
    body.insert(QStringLiteral("series"), ContractJson::seriesToJson(series));
    body.insert(QStringLiteral("p1"), ContractJson::pointToJson(p1));
    body.insert(QStringLiteral("p2"), ContractJson::pointToJson(p2));
    QJsonObject data;
    if (!postJson(QStringLiteral("/api/v1/measurements"), body, &data))
        return TMeasurement();
    return ContractJson::measurementFromJson(data);
}

TSeries HttpAnalysisService::computeFormula(const QString& expression, const QMap<QString, TSeries>& inputs,
                                            const QMap<QString, double>& params)
{
    QJsonObject head;
    head.insert(QStringLiteral("expr"), expression);
    QByteArray body;
    QJsonObject data;
    // Shares the body builder with the algorithm calls, so large inputs are uploaded first in the
    // same way. If that fails, the formula request is not sent.
    if (!buildAlgorithmBody(head, inputs, params, &body) || !postBody(QStringLiteral("/api/v1/formula"), body, &data))
        return TSeries();
    return ContractJson::seriesFromJson(data);
}

QString HttpAnalysisService::createDerivedChannel(const TDataHandle& handle, const TDerivedChannelConfig& config)
{
    QJsonObject data;
    if (!postJson(datasetPath(handle) + QStringLiteral("/derived"), ContractJson::derivedConfigToJson(config), &data))
        return QString();
    return data.value(QStringLiteral("channel_name")).toString();
}

bool HttpAnalysisService::removeDerivedChannel(const TDataHandle& handle, const QString& channelName)
{
    QJsonObject data;
    if (!deleteJson(datasetPath(handle) + QStringLiteral("/derived/") + segment(channelName), &data))
        return false;
    // A successful request alone is not success: the service must confirm the removal, and a
    // missing field reads as false.
    return data.value(QStringLiteral("removed")).toBool(false);
}

bool HttpAnalysisService::exportData(const TDataHandle& handle, const TExportConfig& config)
{
    QJsonObject body;
    body.insert(QStringLiteral("dataset_id"), handle.id);
    body.insert(QStringLiteral("config"), ContractJson::exportConfigToJson(config));
    QJsonObject data;
    // The reply must name the exported file. It passes the envelope step untouched as long as it
    // carries no size_bytes beside file_uri.
    return postJson(QStringLiteral("/api/v1/export"), body, &data) && data.contains(QStringLiteral("file_uri"));
}

// ---- algorithms ---------------------------------------------------------------

QVector<TAlgorithmInfo> HttpAnalysisService::listAlgorithms() const
{
    QJsonObject data;
    QVector<TAlgorithmInfo> algorithms;
    if (!getJson(QStringLiteral("/api/v1/algorithms"), &data))
        return algorithms;
    for (const QJsonValue& info : data.value(QStringLiteral("algorithms")).toArray()) {
        if (info.isObject())
            algorithms.append(ContractJson::algorithmInfoFromJson(info.toObject()));
    }
    return algorithms;
}

bool HttpAnalysisService::uploadSeries(const TSeries& series, QString* seriesId)
{
    QJsonObject json;
    json.insert(QStringLiteral("series"), ContractJson::seriesToJson(series));
    const QByteArray body = compact(json);
    // Checked before sending, since a single series is the smallest unit of upload and is not
    // split further. A body of exactly the limit still passes.
    if (body.size() > BODY_LIMIT_BYTES) {
        m_lastError = QStringLiteral("series 体积 %1 bytes 超过单次上传上限 %2 bytes").arg(body.size()).arg(BODY_LIMIT_BYTES);
        return false;
    }
    QJsonObject data;
    if (!postBody(QStringLiteral("/api/v1/series"), body, &data))
        return false;
    *seriesId = data.value(QStringLiteral("series_id")).toString();
    // Without an id the later request could not refer to the series, so this counts as a failed
    // upload although the request went through.
    if (seriesId->isEmpty()) {
        m_lastError = QStringLiteral("series 上传响应缺少 series_id");
        return false;
    }
    return true;
}

// The head carries what differs between the calls, such as the expression, the session or the
// algorithm id; params and inputs are added here. May send several blocking uploads before it
// returns, and *body is of use only when it returns true.
bool HttpAnalysisService::buildAlgorithmBody(const QJsonObject& head, const QMap<QString, TSeries>& inputs,
                                             const QMap<QString, double>& params, QByteArray* body)
{
    QJsonObject json = head;
    json.insert(QStringLiteral("params"), ContractJson::parametersToJson(params));
    // Inline as long as the whole body stays within the service's body
    // limit; beyond it every input goes up on its own and is named by id.
    QJsonObject inlined = json;
    // Built in a copy, so that json stays without inputs and the fallback below does not send the
    // data along with the references.
    inlined.insert(QStringLiteral("inputs"), ContractJson::seriesMapToJson(inputs));
    *body = compact(inlined);
    if (body->size() <= BODY_LIMIT_BYTES)
        return true;
    Logger::logInfo(QStringLiteral("[http] inputs 体积 %1 bytes 超阈值，走 series 引用上传").arg(body->size()));
    // Lets go of the oversized text before the uploads serialise each series again.
    body->clear();
    QJsonObject references;
    for (auto it = inputs.cbegin(); it != inputs.cend(); ++it) {
        QString id;
        // The first failure ends the build, because a run with some inputs missing would be a
        // different run. The reason is already in m_lastError.
        if (!uploadSeries(it.value(), &id))
            return false;
        // Keyed by the input's own name, so the service can match ids to parameters as it would
        // the inline series: an input "x" stored under id "s1" becomes "x": "s1".
        references.insert(it.key(), id);
    }
    json.insert(QStringLiteral("inputs_ref"), references);
    *body = compact(json);
    return true;
}

TAlgorithmResult HttpAnalysisService::runAlgorithm(const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                                                   const QMap<QString, double>& params, const QString& sessionId)
{
    // An empty id names no route; the service's own answer to it.
    if (algorithmId.isEmpty())
        return failedAlgorithmResult(QStringLiteral("Empty algorithm ID or inputs"));
    QJsonObject head;
    // Sent only when given, so the service can tell a run without a session from one with an empty
    // name.
    if (!sessionId.isEmpty())
        head.insert(QStringLiteral("session_id"), sessionId);
    QByteArray body;
    QJsonObject data;
    // The order matters: the body has to exist, with its uploads done, before the run is posted,
    // and the short circuit skips the post when the build fails.
    if (!buildAlgorithmBody(head, inputs, params, &body) ||
        !postBody(QStringLiteral("/api/v1/algorithms/") + segment(algorithmId) + QStringLiteral("/run"), body, &data)) {
        // A run the service refused carries the algorithm's own result.
        const QJsonValue refused = m_lastRefusal.value(QStringLiteral("result"));
        // Prefers the service's result because it may hold more than the error text; without one,
        // a failed result is made from m_lastError.
        return refused.isObject() ? ContractJson::algorithmResultFromJson(refused.toObject()) : failedAlgorithmResult(m_lastError);
    }
    return ContractJson::algorithmResultFromJson(data);
}

QString HttpAnalysisService::runAlgorithmAsync(const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                                               const QMap<QString, double>& params, AlgorithmCallback callback)
{
    QJsonObject head;
    // Here the id travels in the body and not in the path, so it needs no escaping.
    head.insert(QStringLiteral("algo_id"), algorithmId);
    QByteArray body;
    QJsonObject data;
    // Failing to start is reported by the empty id alone; the callback is not called.
    if (!buildAlgorithmBody(head, inputs, params, &body) || !postBody(QStringLiteral("/api/v1/jobs"), body, &data))
        return QString();
    const QString jobId = data.value(QStringLiteral("job_id")).toString();
    if (jobId.isEmpty()) {
        m_lastError = QStringLiteral("jobs 响应缺少 job_id");
        return QString();
    }
    // Inserting over an id already present would drop the only pointer to its timer, which would
    // then keep firing, so the older context is taken out first.
    if (m_jobs.contains(jobId))
        m_jobs.take(jobId).timer->deleteLater();
    TJobPollContext job;
    job.jobId = jobId;
    job.algoId = algorithmId;
    job.callback = std::move(callback);
    job.timer = new QTimer(this);
    job.timer->setInterval(m_pollIntervalMs);
    // Captures the id and not the context, so a late tick for a job that has ended finds nothing
    // in the map and does no harm.
    connect(job.timer, &QTimer::timeout, this, [this, jobId] { pollJob(jobId); });
    // The first poll comes one interval from now, never inside this call, so the caller has the id
    // before the callback can run.
    job.timer->start();
    m_jobs.insert(jobId, job);
    return jobId;
}

void HttpAnalysisService::pollJob(const QString& jobId)
{
    const auto job = m_jobs.find(jobId);
    if (job == m_jobs.end())
        return;
    // Counts each attempt, answered or not, and is copied out so that nothing below needs the map
    // entry again.
    const int polls = ++job->pollCount;
    QJsonObject data;
    QString reason;
    if (getJson(QStringLiteral("/api/v1/jobs/") + segment(jobId), &data)) {
        const QString state = data.value(QStringLiteral("state")).toString();
        // Both are final states. A failed job usually brings its own result, which is passed on as
        // it is; only a missing result is replaced by a made-up failure.
        if (state == QLatin1String("finished") || state == QLatin1String("failed")) {
            const QJsonValue result = data.value(QStringLiteral("result"));
            finishJob(jobId, result.isObject() ? ContractJson::algorithmResultFromJson(result.toObject())
                                               : failedAlgorithmResult(QStringLiteral("任务无结果: state=%1").arg(state)));
            return;
        }
        reason = QStringLiteral("state=%1").arg(state);
    } else {
        reason = m_lastError;
    }
    // With a limit of 3, polls 1 and 2 return here and leave the timer running; a third poll
    // without a final state ends the job. A lost connection is thus tolerated for a while, and the
    // last reason goes into the message.
    if (polls < m_pollLimit)
        return;
    // However the endpoint answers, a job is not polled for ever.
    Logger::logWarning(QStringLiteral("[http] job %1 轮询超限（%2 次），以失败收尾").arg(jobId).arg(polls));
    finishJob(jobId, failedAlgorithmResult(QStringLiteral("任务轮询超时: %1").arg(reason)));
}

void HttpAnalysisService::finishJob(const QString& jobId, const TAlgorithmResult& result)
{
    // Taken out of the map before the callback runs, so the job is reported once and a callback
    // that starts or cancels jobs finds the map in order.
    TJobPollContext job = m_jobs.take(jobId);
    job.timer->stop();
    // Deferred because this normally runs inside that timer's own timeout signal.
    job.timer->deleteLater();
    // Last: the callback may end this service.
    if (job.callback)
        job.callback(result);
}

bool HttpAnalysisService::cancelJob(const QString& jobId)
{
    QJsonObject data;
    // A failed request leaves the job and its timer alone, so it is still polled and still reports
    // its end.
    if (!postJson(QStringLiteral("/api/v1/jobs/") + segment(jobId) + QStringLiteral("/cancel"), QJsonObject(), &data))
        return false;
    const bool cancelled = data.value(QStringLiteral("cancelled")).toBool(false);
    // Only a confirmed cancel stops the polling, and then the callback is dropped without being
    // called; whoever cancels must not wait for it. The map test covers a job that has already
    // ended here or was not started by this client.
    if (cancelled && m_jobs.contains(jobId)) {
        TJobPollContext job = m_jobs.take(jobId);
        job.timer->stop();
        job.timer->deleteLater();
    }
    return cancelled;
}
