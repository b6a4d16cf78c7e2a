/*
 * Chooses for each algorithm call which backend runs it: the in-process service, the local service
 * program reached over HTTP, or a configured cloud endpoint. Data operations take no part in this
 * choice and go straight to the in-process service on the caller's thread. Algorithm calls first
 * move to the router's own thread, where the HTTP clients and the job map are used. Clients are
 * made on demand, re-pointed or dropped when the supervised process or the settings change, and
 * pass a version check before they run anything. The job map remembers which client holds an
 * asynchronous job, so that a later cancel reaches the right service.
 */
#include "analysisclient/AnalysisServiceRouter.h"

#include "analysisclient/HttpAnalysisService.h"
#include "analysisclient/ServiceSupervisor.h"
#include "foundation/Logger.h"

#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <memory>

namespace {

// These strings go out in the extra map of the listed algorithms, as its keys and their values, so
// changing one changes what a caller of listAlgorithms reads.
const QString INPROC = QStringLiteral("inproc");
const QString LOCAL_SERVICE = QStringLiteral("local-service");
const QString CLOUD = QStringLiteral("cloud");
const QString DEPLOY_MODE = QStringLiteral("deploy_mode");
const QString SOURCES = QStringLiteral("sources");

const QString CLOUD_ONLY = QStringLiteral("该算法仅云端提供（核心算法本地未发布），请在设置中切换为云端或自动");
const QString NOWHERE = QStringLiteral("算法不可用（本地未发布且云端不可达）");

void warn(const QString& text) { Logger::logWarning(QStringLiteral("[router] ") + text); }

// This machine's own addresses, which plain HTTP may use.
bool isLoopbackHost(const QString& host)
{
    // The anchors make the whole host match, so a longer name that merely begins with such digits
    // is not taken for this machine. QUrl gives an IPv6 host without its brackets, hence the bare
    // "::1" below.
    static const QRegularExpression ipv4Loopback(QStringLiteral("^127\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    const QString h = host.toLower();
    return h == QLatin1String("localhost") || h == QLatin1String("::1") || ipv4Loopback.match(h).hasMatch();
}

} // namespace

// The in-process service must not be null, since calls go to it unchecked. The supervisor may be
// null; the local service is then passed over.
AnalysisServiceRouter::AnalysisServiceRouter(IAnalysisService* inProcess, ServiceSupervisor* supervisor, QObject* parent)
    : QObject(parent), m_inProcess(inProcess), m_supervisor(supervisor)
{
    reloadSettings();
}

AnalysisServiceRouter::~AnalysisServiceRouter() = default;

// Runs on the caller's thread without the switch that algorithm calls make, so call it on the
// thread that owns the router.
void AnalysisServiceRouter::reloadSettings()
{
    QSettings settings(QStringLiteral("KeltaTech"), QStringLiteral("KeltaStudio"));
    const QString preference = settings.value(QStringLiteral("Analysis/ServiceSourcePreference"), QStringLiteral("auto")).toString();
    // Set before the early return below, so a changed preference counts even when the endpoint
    // stayed the same. The comparison is case-sensitive, and an absent or unknown value means
    // Auto.
    m_preference = preference == QLatin1String("local")   ? SourcePreference::Local
                   : preference == QLatin1String("cloud") ? SourcePreference::Cloud
                                                          : SourcePreference::Auto;
    const QUrl endpoint(settings.value(QStringLiteral("Analysis/CloudEndpoint")).toString());
    // An unchanged endpoint keeps its client, with the jobs that client is polling and its passed
    // version check.
    if (endpoint == m_cloudEndpoint)
        return;
    m_cloudEndpoint = endpoint;
    // Deleting the client ends its pending jobs without their callbacks. The job map holds guarded
    // pointers, so their entries turn null and cancelHere can tell that the client is gone.
    if (m_cloud) {
        m_cloud->deleteLater();
        m_cloud = nullptr;
    }
    m_cloudVerified = false;
    if (!endpoint.isEmpty() && endpoint.isValid())
        Logger::logInfo(QStringLiteral("[router] 云端 endpoint: %1").arg(endpoint.toString()));
}

// ---- data operations: always in-process ---------------------------------------------

TDataHandle AnalysisServiceRouter::loadData(const QString& uri, const TLoadOptions& options)
{
    // Handles come from the in-process service alone, so whatever takes a handle must go there
    // too; the HTTP backends would not know it.
    return m_inProcess->loadData(uri, options);
}
void AnalysisServiceRouter::closeData(const TDataHandle& handle) { m_inProcess->closeData(handle); }
QStringList AnalysisServiceRouter::listHandles() const { return m_inProcess->listHandles(); }
TDatasetInfo AnalysisServiceRouter::getDatasetInfo(const TDataHandle& handle) const
{
    return m_inProcess->getDatasetInfo(handle);
}
QVector<TChannelInfo> AnalysisServiceRouter::getChannelList(const TDataHandle& handle) const
{
    return m_inProcess->getChannelList(handle);
}
TSeries AnalysisServiceRouter::getChannelData(const TDataHandle& handle, const QString& channelName,
                                              const TTimeRange& range) const
{
    return m_inProcess->getChannelData(handle, channelName, range);
}
TStats AnalysisServiceRouter::computeStats(const TSeries& series, const TTimeRange& range) const
{
    return m_inProcess->computeStats(series, range);
}
TMeasurement AnalysisServiceRouter::computeMeasurement(const TSeries& series, const TPoint& p1, const TPoint& p2) const
{
    return m_inProcess->computeMeasurement(series, p1, p2);
}
TSeries AnalysisServiceRouter::computeFormula(const QString& expression, const QMap<QString, TSeries>& inputs,
                                              const QMap<QString, double>& params)
{
    return m_inProcess->computeFormula(expression, inputs, params);
}
QString AnalysisServiceRouter::createDerivedChannel(const TDataHandle& handle, const TDerivedChannelConfig& config)
{
    return m_inProcess->createDerivedChannel(handle, config);
}
bool AnalysisServiceRouter::removeDerivedChannel(const TDataHandle& handle, const QString& channelName)
{
    return m_inProcess->removeDerivedChannel(handle, channelName);
}
bool AnalysisServiceRouter::exportData(const TDataHandle& handle, const TExportConfig& config)
{
    return m_inProcess->exportData(handle, config);
}

// ---- threads --------------------------------------------------------------------

template <typename Work>
auto AnalysisServiceRouter::onOwnThread(Work work) const -> decltype(work())
{
    // Needed for more than speed: a blocking queued call from the thread that has to serve it
    // would deadlock.
    if (QThread::currentThread() == thread())
        return work();
    decltype(work()) result{};
    // The caller waits until the work is done, which is why the lambdas may capture arguments and
    // the result by reference. The owning thread must be running its event loop, or the caller
    // waits on.
    QMetaObject::invokeMethod(
        const_cast<AnalysisServiceRouter*>(this), [&] { result = work(); }, Qt::BlockingQueuedConnection);
    return result;
}

QVector<TAlgorithmInfo> AnalysisServiceRouter::listAlgorithms() const
{
    // Listing is const for callers, yet it may start the local service and create clients, hence
    // the cast.
    auto* self = const_cast<AnalysisServiceRouter*>(this);
    return onOwnThread([self] { return self->listHere(); });
}

TAlgorithmResult AnalysisServiceRouter::runAlgorithm(const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                                                     const QMap<QString, double>& params, const QString& sessionId)
{
    // The whole run takes place on the owning thread, so a long one holds up that thread as well
    // as the caller.
    return onOwnThread([&] { return runHere(algorithmId, inputs, params, sessionId); });
}

QString AnalysisServiceRouter::runAlgorithmAsync(const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                                                 const QMap<QString, double>& params, AlgorithmCallback callback)
{
    return onOwnThread([&] { return runAsyncHere(algorithmId, inputs, params, callback); });
}

bool AnalysisServiceRouter::cancelJob(const QString& jobId)
{
    return onOwnThread([&] { return cancelHere(jobId); });
}

// ---- clients --------------------------------------------------------------------

HttpAnalysisService* AnalysisServiceRouter::localBackend()
{
    // Starts nothing by itself; callers go through ensureRunning first and still test for null.
    if (!m_supervisor || !m_supervisor->isRunning())
        return nullptr;
    const int port = m_supervisor->port();
    // Port and token together identify a run of the service. If it restarts on the same port, the
    // changed token still shows it, and the version must be checked again because the program may
    // differ.
    if (!m_local) {
        m_local = new HttpAnalysisService(QStringLiteral("127.0.0.1"), port, this);
        m_local->setAccess(m_supervisor->accessToken(), m_supervisor->transferFolder());
        m_localVerified = false;
    } else if (m_local->port() != port || m_local->accessToken() != m_supervisor->accessToken()) {
        // A restarted service: new port or at least a new token and folder.
        m_local->setEndpoint(QStringLiteral("127.0.0.1"), port);
        m_local->setAccess(m_supervisor->accessToken(), m_supervisor->transferFolder());
        m_localVerified = false;
    }
    return m_local;
}

HttpAnalysisService* AnalysisServiceRouter::cloudBackend()
{
    if (m_cloudEndpoint.isEmpty() || !m_cloudEndpoint.isValid())
        return nullptr;
    // The client lives until reloadSettings sees another endpoint, so the scheme and host checks
    // below run once for an accepted endpoint but again on each call for a refused one.
    if (m_cloud)
        return m_cloud;
    const QString scheme = m_cloudEndpoint.scheme().toLower();
    const QString host = m_cloudEndpoint.host(QUrl::FullyDecoded);
    if (scheme == QLatin1String("https")) {
        m_cloud = new HttpAnalysisService(host, m_cloudEndpoint.port(443), this);
        m_cloud->setTls(true);
    } else if (scheme == QLatin1String("http")) {
        if (!isLoopbackHost(host)) {
            warn(QStringLiteral("云端 endpoint 为 http 且不是本机地址，拒绝明文传输，请改用 https: %1")
                     .arg(m_cloudEndpoint.toString()));
            return nullptr;
        }
        m_cloud = new HttpAnalysisService(host, m_cloudEndpoint.port(80), this);
    } else {
        warn(QStringLiteral("云端 endpoint 协议不支持: %1").arg(m_cloudEndpoint.scheme()));
        return nullptr;
    }
    m_cloudVerified = false;
    return m_cloud;
}

// Remembers success only. After a failure the flag stays false, so the next call asks again and a
// service that was briefly unreachable can still be used later.
bool AnalysisServiceRouter::ensureVersionVerified(HttpAnalysisService* client, bool& verified)
{
    if (verified)
        return true;
    if (client->verifyVersion()) {
        verified = true;
        return true;
    }
    warn(QStringLiteral("版本握手失败: %1").arg(client->lastError()));
    return false;
}

bool AnalysisServiceRouter::hasAlgorithm(const QVector<TAlgorithmInfo>& algorithms, const QString& id)
{
    for (const TAlgorithmInfo& info : algorithms) {
        if (info.id == id)
            return true;
    }
    return false;
}

// Adds a source at most once and keeps the order of arrival: an algorithm found in-process and
// then in the cloud ends with "inproc", "cloud".
void AnalysisServiceRouter::appendSource(TAlgorithmInfo& info, const QString& source)
{
    QStringList sources = info.extra.value(SOURCES).toStringList();
    if (!sources.contains(source))
        sources.append(source);
    info.extra.insert(SOURCES, sources);
}

// Logs the message and stamps the id, so a refusal by the router can be matched to its algorithm
// like any other result.
TAlgorithmResult AnalysisServiceRouter::failedResult(const QString& id, const QString& message) const
{
    warn(message);
    TAlgorithmResult result = failedAlgorithmResult(message);
    result.extra.insert(QStringLiteral("algo_id"), id);
    return result;
}

// ---- algorithms ------------------------------------------------------------------

QVector<TAlgorithmInfo> AnalysisServiceRouter::listHere()
{
    QVector<TAlgorithmInfo> merged;
    // Maps an id to its position in merged, not to a pointer, because append may move the
    // elements. With three distinct in-process algorithms at 0 to 2, the first new remote one gets
    // 3.
    QMap<QString, int> index;
    for (TAlgorithmInfo info : m_inProcess->listAlgorithms()) {
        // An in-process algorithm may state its own deploy mode, which is kept; remote ones get
        // theirs overwritten in mergeFrom.
        if (!info.extra.contains(DEPLOY_MODE))
            info.extra.insert(DEPLOY_MODE, INPROC);
        appendSource(info, INPROC);
        index.insert(info.id, merged.size());
        merged.append(info);
    }
    // The first backend to name an id supplies its description; later ones only add themselves to
    // its sources. The calling order below therefore gives in-process precedence over local, and
    // local over cloud.
    const auto mergeFrom = [&](HttpAnalysisService* client, const QString& source) {
        for (TAlgorithmInfo info : client->listAlgorithms()) {
            const auto known = index.constFind(info.id);
            if (known != index.constEnd()) {
                appendSource(merged[*known], source);
                continue;
            }
            info.extra.insert(DEPLOY_MODE, source);
            info.extra.insert(SOURCES, QStringList{source});
            index.insert(info.id, merged.size());
            merged.append(info);
        }
    };
    if (m_supervisor && m_supervisor->ensureRunning()) {
        if (HttpAnalysisService* local = localBackend())
            mergeFrom(local, LOCAL_SERVICE);
    } else {
        warn(QStringLiteral("local-service 不可用（%1），算法列表降级为 inproc")
                 .arg(m_supervisor ? m_supervisor->lastError() : QStringLiteral("no supervisor")));
    }
    // An unreachable cloud returns an empty list, so the merge adds nothing and the rest of the
    // list stands. Listing does not check the version; that happens before a run.
    if (HttpAnalysisService* cloud = cloudBackend())
        mergeFrom(cloud, CLOUD);
    return merged;
}

TAlgorithmResult AnalysisServiceRouter::runHere(const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                                                const QMap<QString, double>& params, const QString& sessionId)
{
    // A forced cloud run never falls back, not even for an algorithm that exists in-process.
    if (m_preference == SourcePreference::Cloud) {
        HttpAnalysisService* cloud = cloudBackend();
        if (!cloud)
            return failedResult(algorithmId,
                                QStringLiteral("云端服务不可用（未配置 endpoint 或 协议不支持），无法按设置强制云端执行"));
        if (!ensureVersionVerified(cloud, m_cloudVerified))
            return failedResult(algorithmId, QStringLiteral("云端服务版本不兼容: %1").arg(cloud->lastError()));
        return cloud->runAlgorithm(algorithmId, inputs, params, sessionId);
    }
    // In-process comes first for Auto and Local alike, which spares starting the service program
    // when it is not needed.
    if (hasAlgorithm(m_inProcess->listAlgorithms(), algorithmId))
        return m_inProcess->runAlgorithm(algorithmId, inputs, params, sessionId);
    if (m_supervisor && m_supervisor->ensureRunning()) {
        HttpAnalysisService* local = localBackend();
        // Asks the service for its list on each such run, so a restarted service with other
        // algorithms is judged by what it offers now.
        if (local && hasAlgorithm(local->listAlgorithms(), algorithmId)) {
            if (!ensureVersionVerified(local, m_localVerified))
                return failedResult(algorithmId, QStringLiteral("本地服务版本不兼容: %1").arg(local->lastError()));
            return local->runAlgorithm(algorithmId, inputs, params, sessionId);
        }
    }
    if (m_preference == SourcePreference::Local) {
        // Asked only to choose the message: nothing runs in the cloud under this preference.
        HttpAnalysisService* cloud = cloudBackend();
        if (cloud && hasAlgorithm(cloud->listAlgorithms(), algorithmId))
            return failedResult(algorithmId, CLOUD_ONLY);
        return failedResult(algorithmId, QStringLiteral("本地算法不存在"));
    }
    // The cloud is not asked whether it has the algorithm; for an unknown id its own refusal
    // becomes the result.
    HttpAnalysisService* cloud = cloudBackend();
    if (cloud && ensureVersionVerified(cloud, m_cloudVerified))
        return cloud->runAlgorithm(algorithmId, inputs, params, sessionId);
    return failedResult(algorithmId, NOWHERE);
}

QString AnalysisServiceRouter::startRemote(HttpAnalysisService* client, const QString& algorithmId,
                                           const QMap<QString, TSeries>& inputs, const QMap<QString, double>& params,
                                           AlgorithmCallback callback)
{
    // The entry goes when the job ends, whichever way.
    auto jobId = std::make_shared<QString>();
    // The callback can outlive the router, so it holds a guarded pointer. The shared id is still
    // empty when the callback is built and is filled once the call returns; the client reports a
    // job from its poll timer, after that.
    QPointer<AnalysisServiceRouter> router(this);
    AlgorithmCallback done = [router, jobId, callback](const TAlgorithmResult& result) {
        if (router)
            router->m_jobBackends.remove(*jobId);
        if (callback)
            callback(result);
    };
    *jobId = client->runAlgorithmAsync(algorithmId, inputs, params, done);
    // An empty id means the job was not accepted, so there is nothing to cancel and no entry is
    // made.
    if (!jobId->isEmpty())
        m_jobBackends.insert(*jobId, client);
    return *jobId;
}

QString AnalysisServiceRouter::runAsyncHere(const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                                            const QMap<QString, double>& params, AlgorithmCallback callback)
{
    // Runs the callback before the call returns, so a caller can get the failed result before it
    // sees the empty id.
    const auto refuse = [&](const QString& message) {
        if (callback)
            callback(failedResult(algorithmId, message));
        return QString();
    };
    if (m_preference == SourcePreference::Cloud) {
        HttpAnalysisService* cloud = cloudBackend();
        if (cloud && ensureVersionVerified(cloud, m_cloudVerified))
            return startRemote(cloud, algorithmId, inputs, params, callback);
        return refuse(QStringLiteral("云端服务不可用，无法按设置强制云端执行"));
    }
    // These jobs are not entered in the map; cancelHere relies on that and sends unknown ids to
    // the in-process service.
    if (hasAlgorithm(m_inProcess->listAlgorithms(), algorithmId))
        return m_inProcess->runAlgorithmAsync(algorithmId, inputs, params, callback);
    if (m_supervisor && m_supervisor->ensureRunning()) {
        HttpAnalysisService* local = localBackend();
        // The order saves work: the version is checked only for a service that offers the
        // algorithm. If any test fails, the search goes on below.
        if (local && hasAlgorithm(local->listAlgorithms(), algorithmId) && ensureVersionVerified(local, m_localVerified))
            return startRemote(local, algorithmId, inputs, params, callback);
    }
    if (m_preference == SourcePreference::Local)
        return refuse(CLOUD_ONLY);
    HttpAnalysisService* cloud = cloudBackend();
    if (cloud && ensureVersionVerified(cloud, m_cloudVerified))
        return startRemote(cloud, algorithmId, inputs, params, callback);
    return refuse(NOWHERE);
}

bool AnalysisServiceRouter::cancelHere(const QString& jobId)
{
    const auto entry = m_jobBackends.constFind(jobId);
    if (entry == m_jobBackends.constEnd())
        return m_inProcess->cancelJob(jobId);
    // A copy, so nothing reads the map entry once it may have been removed.
    const QPointer<HttpAnalysisService> client = *entry;
    if (!client) {
        // Its client went with a changed endpoint, and the job with it.
        m_jobBackends.remove(jobId);
        return false;
    }
    // When the service declines, the entry stays: the job may still be running, and another cancel
    // must find its client.
    const bool cancelled = client->cancelJob(jobId);
    if (cancelled)
        m_jobBackends.remove(jobId);
    return cancelled;
}
