// Start-up of KeltaAnalysisService: command line, private folder, log,
// crash reports, the service context, the adaptation plug-in, the HTTP
// server, binding, the hand-shake file, the listen loop, and the stop
// (SIGTERM or SIGINT) that ends it with its transfer folder removed.
#include "servicecore/ServiceMain.h"

#include "FreeMemory.h"
#include "HttpServer.h"
#include "Routes.h"
#include "StopSignals.h"
#include "analysis/KeAdaptPluginAdapter.h"
#include "analysis/LocalAnalysisService.h"
#include "foundation/ConsoleOutput.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "servicecore/CrashHandler.h"
#include "servicecore/PathPolicy.h"
#include "servicecore/ServiceContext.h"
#include "servicecore/ServiceOptions.h"
#include "servicelink/Handshake.h"
#include "servicelink/ServiceFolder.h"
#include "servicelink/ServiceProtocol.h"
#include "servicelink/TransferFolder.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include <sys/resource.h>

namespace {

// The log goes to the private folder from its first line: the service
// writes nothing outside its own folders (no "logs" beside the program).
void configureLogger(const QString& serviceFolder, bool verbose)
{
    Logger::createWithLogFile(serviceFolder.isEmpty() ? QStringLiteral("/dev/null")
                                                      : ServiceFolder::logFilePath(serviceFolder));
    Logger* logger = Logger::instance();
    logger->enableFileLogging(!serviceFolder.isEmpty());
    logger->enableConsoleLogging(true);
    logger->setConsoleLogLevel(verbose ? DEBUG : INFO);
}

// The instance's own transfer folder under the private folder, held locked
// by `lock` as long as the service runs, with the folders of services that
// no longer run removed first.
QString makeTransferFolder(const QString& serviceFolder, OpenedFile& lock, QString* error)
{
    const QString root = ServiceFolder::transferRoot(serviceFolder);
    if (!ServiceFolder::ensurePrivate(root, error))
        return QString();
    const int removed = TransferFolder::removeStale(root);
    if (removed > 0)
        Logger::logInfo(QStringLiteral("[svc] 清理已退出实例的传输文件夹: %1 个").arg(removed));
    QString folder;
    lock.reset(TransferFolder::createInstance(root, QCoreApplication::applicationPid(), &folder, error));
    return lock.isOpen() ? folder : QString();
}

// Every connection the server may hold is a file descriptor, besides the
// files it reads and writes: the soft limit is raised as far as the hard
// one allows, so that the connection limits are the server's, not the
// system's.
void raiseDescriptorLimit()
{
    constexpr rlim_t WANTED = 4096;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= WANTED)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? WANTED : std::min<rlim_t>(WANTED, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        Logger::logWarning(QStringLiteral("[svc] 无法提高文件描述符上限"));
}

// The hand-shake file goes at the end, unless another service has written
// its own there since: a supervisor never finds a port and token of a
// service that is gone.
void removeOwnHandshake(const QString& path, qint64 pid)
{
    TServiceHandshake written;
    QString ignored;
    if (Handshake::read(path, &written, &ignored) && written.pid == pid)
        QFile::remove(path);
}

// What ends every run that got as far as its folders: the replies, every
// other file the service made in its transfer folder, the folder and the
// hand-shake file.
void removeWhatTheServiceMade(const QString& transferDir, const QString& handshakePath)
{
    TransferFolder::removeWholeInstance(transferDir);
    removeOwnHandshake(handshakePath, QCoreApplication::applicationPid());
}

void registerAdaptationPlugin(LocalAnalysisService& service, std::unique_ptr<KeAdaptPluginAdapter>& adapter)
{
    KeAdaptDeployConfig deploy;
    deploy.deployMode = QStringLiteral("local");
    adapter = std::make_unique<KeAdaptPluginAdapter>(deploy);
    if (adapter->isReady() && service.registerPlugin(adapter.get(), adapter->sessionFactory())) {
        Logger::logInfo(done::say(done::Claim::ServicePluginRegistered, done::Heard::Confirmed, {adapter->info().id}));
        return;
    }
    Logger::logWarning(done::say(done::Claim::ServicePluginRegistered, done::Heard::Refused));
    adapter.reset();
}

} // namespace

int runAnalysisService(int argc, char** argv, const TServiceHooks& hooks)
{
    // Before any thread starts: every thread has the stop signals blocked,
    // and the allocator is set before its first large block. A write to a
    // pipe or socket whose reader is gone (a log line on a closed terminal
    // pipe, a reply to a client that left) fails with EPIPE and is dropped
    // instead of ending the service. A console that is not read (a pipe
    // nobody drains) costs log lines, never a request: the file keeps them.
    ::signal(SIGPIPE, SIG_IGN);
    ConsoleOutput::install();
    StopSignals stopSignals;
    FreeMemory::configure();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("KeltaAnalysisService"));
    QCoreApplication::setOrganizationName(QStringLiteral("KeltaStudio"));
    const TServiceOptions options = parseServiceOptions(app.arguments().mid(1));

    // Without its private folder the service would have to put its token,
    // replies and reports where others can read or plant them: it refuses.
    QString error;
    const QString serviceFolder = ServiceFolder::ensure(&error);
    configureLogger(serviceFolder, options.verbose);
    Logger::logInfo(QStringLiteral("[svc] KeltaAnalysisService 启动，version=%1 api=%2")
                        .arg(QLatin1String(ServiceProtocol::SERVICE_VERSION), QLatin1String(ServiceProtocol::API_VERSION)));
    if (serviceFolder.isEmpty()) {
        Logger::logError(QStringLiteral("[svc] 私有文件夹不可用: %1").arg(error));
        return 1;
    }
    const QString handshakePath =
        options.portFile.isEmpty() ? ServiceFolder::defaultHandshakePath(serviceFolder) : options.portFile;
    if (!CrashHandler::install(ServiceFolder::crashFolder(serviceFolder), &error))
        Logger::logWarning(QStringLiteral("[svc] 崩溃报告不可用: %1").arg(error));

    TServiceContext context;
    context.startTime = QDateTime::currentDateTime();
    context.uptime.start();
    OpenedFile transferLock;
    context.transferDir = makeTransferFolder(serviceFolder, transferLock, &error);
    if (context.transferDir.isEmpty()) {
        Logger::logError(QStringLiteral("[svc] 传输文件夹不可用: %1").arg(error));
        return 1;
    }
    context.replyFiles.setFolder(context.transferDir);
    const QString token = ServiceProtocol::generateToken();
    context.authorization = ServiceProtocol::authorizationValue(token);
    context.paths.addRoot(context.transferDir);
    if (hooks.storedSeriesBytes > 0)
        context.maxStoredSeriesBytes = hooks.storedSeriesBytes;
    if (hooks.datasetBytes > 0)
        context.maxDatasetBytes = hooks.datasetBytes;
    if (hooks.jobBytes > 0)
        context.maxJobBytes = hooks.jobBytes;
    if (hooks.runLimitMs > 0)
        context.runLimit = std::chrono::milliseconds(hooks.runLimitMs);
    for (const QString& root : options.dataRoots) {
        if (context.paths.addRoot(root))
            Logger::logInfo(QStringLiteral("[svc] 允许访问的数据文件夹: %1").arg(root));
        else
            Logger::logWarning(QStringLiteral("[svc] 数据文件夹不存在，忽略: %1").arg(root));
    }

    std::unique_ptr<LocalAnalysisService> service = std::make_unique<LocalAnalysisService>();
    context.service = service.get();
    std::unique_ptr<KeAdaptPluginAdapter> adapter;
    registerAdaptationPlugin(*service, adapter);
    if (hooks.registerPlugins)
        hooks.registerPlugins(*service);

    raiseDescriptorLimit();
    HttpServer::Handlers handlers;
    handlers.admit = [&context](const HttpRequest& head, HttpResponse& reply) {
        return Routes::admit(head, reply, context);
    };
    handlers.immediate = Routes::isImmediate;
    handlers.handle = [&context](HttpRequest& request, HttpResponse& reply) { Routes::dispatch(request, reply, context); };
    handlers.busy = Routes::refuseBusy;
    handlers.stopping = Routes::refuseStopping;
    handlers.mayEvict = hooks.mayEvict;
    handlers.queued = hooks.requestQueued;
    handlers.bodyPiece = hooks.bodyPiece;
    // What ends a connection (a failed accept, an exception) may repeat as
    // often as clients make it happen.
    auto serverErrors = std::make_shared<ClientLog>(20, std::chrono::seconds(10));
    handlers.error = [serverErrors](const std::string& what) {
        int heldBack = 0;
        if (serverErrors->allow(&heldBack))
            Logger::logWarning(QStringLiteral("[svc] 连接出错: %1%2")
                                   .arg(ClientLog::shown(QString::fromStdString(what)),
                                        heldBack > 0 ? QStringLiteral("（此前另有 %1 条未记录）").arg(heldBack) : QString()));
    };
    HttpServer::Limits limits;
    limits.bodyLimit = ServiceProtocol::BODY_LIMIT_BYTES;
    const size_t workers = std::max<size_t>(8, std::thread::hardware_concurrency());
    auto server = std::make_unique<HttpServer>(handlers, limits, workers);

    // Bind first, then announce: the hand-shake file only ever names a port
    // this service holds.
    std::string bindError;
    const int port = server->bind(ServiceProtocol::BIND_ADDRESS, std::max(options.port, 0), &bindError);
    if (port <= 0) {
        if (options.port <= 0)
            Logger::logError(QStringLiteral("[svc] 动态端口绑定失败"));
        else
            Logger::logError(QStringLiteral("[svc] 固定端口绑定失败: %1").arg(options.port));
        Logger::logError(QStringLiteral("[svc] %1").arg(QString::fromStdString(bindError)));
        TransferFolder::removeWholeInstance(context.transferDir);
        return 1;
    }
    TServiceHandshake handshake;
    handshake.pid = QCoreApplication::applicationPid();
    handshake.port = port;
    handshake.version = QLatin1String(ServiceProtocol::SERVICE_VERSION);
    handshake.apiVersion = QLatin1String(ServiceProtocol::API_VERSION);
    handshake.startTs = context.startTimestamp();
    handshake.token = token;
    handshake.transferDir = context.transferDir;
    if (!Handshake::write(handshakePath, handshake, &error)) {
        Logger::logError(done::say(done::Claim::ServiceHandshakeWritten, done::Heard::Refused,
                                   {QString::number(port), handshakePath}));
        Logger::logError(QStringLiteral("[svc] %1").arg(error));
        TransferFolder::removeWholeInstance(context.transferDir);
        return 1;
    }
    // Said once the handshake file is on the disk: the clients read the port from it.
    Logger::logInfo(done::say(done::Claim::ServiceHandshakeWritten, done::Heard::Confirmed,
                              {QString::number(port), handshakePath}));

    HttpServer* serving = server.get();
    TServiceContext* stopping = &context;
    stopSignals.watch([serving, stopping] {
        stopping->stopping = true; // before the server stops: no waiting request runs after it
        serving->stop();
    });
    const bool listened = server->run();
    stopSignals.endWatch();
    if (stopSignals.received() != 0)
        Logger::logInfo(QStringLiteral("[svc] 收到停止信号 SIG%1").arg(QLatin1String(sigabbrev_np(stopSignals.received()))));
    // What no client will read any more goes at once: the requests still
    // running are waited for below, and whoever asked the service to stop
    // may not wait that long. What they write meanwhile goes after them.
    context.stopping = true;
    TransferFolder::removeReplies(context.transferDir);
    const std::size_t dropped = server->finish();
    if (dropped > 0)
        Logger::logInfo(QStringLiteral("[svc] 停止：%1 个尚未开始的请求未执行，已答复 503").arg(dropped));
    server.reset();
    adapter.reset();
    service.reset();
    removeWhatTheServiceMade(context.transferDir, handshakePath);
    if (!listened) {
        Logger::logError(QStringLiteral("[svc] 监听失败（listen_after_bind）"));
        return 1;
    }
    Logger::logInfo(QStringLiteral("[svc] KeltaAnalysisService 退出"));
    return 0;
}
