// AnalysisServiceRouter between the in-process service, the real service
// program (a test build that publishes algorithms of its own) and a cloud
// endpoint (a fake one on this machine, or a TLS one it must not trust).
#include "FakeEndpoint.h"
#include "ServiceTestSupport.h"

#include "analysis/LocalAnalysisService.h"
#include "analysisclient/AnalysisServiceRouter.h"
#include "analysisclient/ServiceSupervisor.h"
#include "analysiscontract/ContractJson.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace servicetest;

namespace {

// A cloud endpoint that publishes "cloud.only" and "low_pass_filter", runs
// anything (saying so in the result) and keeps its jobs running.
class FakeCloud : public FakeEndpoint {
public:
    // Declared here but defined after the class, because it derives from FakeCloud and needs it
    // complete.
    struct Secure;
    FakeCloud() { serve(); }

protected:
    // Kept from the tests, which get an endpoint with a certificate through Secure. Both
    // constructors install the same routes.
    FakeCloud(const QString& certificate, const QString& key) : FakeEndpoint(certificate, key) { serve(); }

private:
    // Called from the constructors, so the routes are in place before a test can call start().
    void serve()
    {
        onGet("/api/v1/version", [](const httplib::Request&, httplib::Response& response) {
            replyOk(response, object({{"major", 1}, {"minor", 0}, {"api_version", "1"}}));
        });
        // One id that nobody else publishes and one that the in-process service has as well. The
        // listing test needs both, to see an entry added and an entry merged.
        onGet("/api/v1/algorithms", [](const httplib::Request&, httplib::Response& response) {
            QJsonArray list;
            for (const char* id : {"cloud.only", "low_pass_filter"}) {
                TAlgorithmInfo info;
                info.id = QLatin1String(id);
                list.append(ContractJson::algorithmInfoToJson(info, "cloud"));
            }
            replyOk(response, object({{"algorithms", list}, {"algorithm_count", list.size()}}));
        });
        // Matches whatever algorithm id is asked for, so that a forced cloud run succeeds even for
        // algorithms the list above leaves out. "served_by" is how the tests tell which side did
        // the work.
        onPost("/api/v1/algorithms/([^/]+)/run", [](const httplib::Request&, httplib::Response& response) {
            TAlgorithmResult result;
            result.success = true;
            result.extra.insert("served_by", "cloud");
            replyOk(response, ContractJson::algorithmResultToJson(result));
        });
        onPost("/api/v1/jobs", [](const httplib::Request&, httplib::Response& response) {
            replyOk(response, object({{"job_id", "cloud-job"}, {"state", "running"}}));
        });
        // Jobs never finish here, so a test can change the endpoint or cancel while one is surely
        // still running.
        onGet("/api/v1/jobs/([^/]+)", [](const httplib::Request&, httplib::Response& response) {
            replyOk(response, object({{"state", "running"}}));
        });
    }
};

// The same cloud over TLS.
struct FakeCloud::Secure : FakeCloud {
    Secure(const QString& certificate, const QString& key) : FakeCloud(certificate, key) {}
};

const QMap<QString, TSeries> INPUT{{"input", series({0, 1, 2}, {1, 2, 3})}};

} // namespace

// Each test gets its own settings folder, runtime folder, cloud endpoint and supervisor, so it
// depends neither on the user's settings nor on a service left by another test. The router itself
// is made by the first configure().
class Router : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_settings.isValid());
        // Affects only QSettings objects created afterwards, so it has to come before configure()
        // and before the router exists.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", sandbox.runtimeDir().toLocal8Bit());
        ASSERT_TRUE(cloud.start());
        supervisor = std::make_unique<ServiceSupervisor>();
        // The test build publishes "test.echo" and its siblings, which the in-process service
        // lacks. Without them no run could show that the service program was chosen.
        supervisor->setProgramPath(testsupport::binDir() + "/KeltaAnalysisServiceCrashTest");
    }
    void TearDown() override
    {
        // The router holds plain pointers to the supervisor and the in-process service, so it goes
        // first. The supervisor follows while the runtime folder it was started with is still set
        // in the environment.
        router.reset();
        supervisor.reset();
        qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    }

    // Stores the settings where the router reads them. The first call creates the router and later
    // calls make it reload, so a test that calls this repeatedly also checks that a running router
    // takes up changes.
    void configure(const QString& preference, const QString& endpoint)
    {
        QSettings settings("KeltaTech", "KeltaStudio");
        settings.setValue("Analysis/ServiceSourcePreference", preference);
        settings.setValue("Analysis/CloudEndpoint", endpoint);
        // Writes the values out before the router looks them up through its own access to the
        // settings.
        settings.sync();
        if (router)
            router->reloadSettings();
        else
            router = std::make_unique<AnalysisServiceRouter>(&inProcess, supervisor.get());
    }
    // Usable only after start(), when the port is known. Plain http is accepted here because the
    // host is this machine; the table of runs below has a case where it is refused for another
    // host.
    QString cloudUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(cloud.port()); }

    Sandbox sandbox;
    FakeCloud cloud;
    LocalAnalysisService inProcess;
    std::unique_ptr<ServiceSupervisor> supervisor;
    std::unique_ptr<AnalysisServiceRouter> router;

private:
    QTemporaryDir m_settings;
    QByteArray m_oldRuntime;
};

TEST_F(Router, ListsEveryAlgorithmOnceWithEverySideThatPublishesIt)
{
    configure("auto", cloudUrl());
    // Makes sure that it is the listing that starts the service, and not the creation of the
    // router.
    EXPECT_FALSE(supervisor->isRunning());
    const QVector<TAlgorithmInfo> list = router->listAlgorithms();
    EXPECT_TRUE(supervisor->isRunning()); // listing starts the service
    QStringList ids;
    for (const TAlgorithmInfo& info : list)
        ids << info.id;
    // The order is part of the check: the in-process algorithms first, then what the service
    // program adds, then what the cloud adds. "low_pass_filter" is published by all three and
    // still appears once, at its in-process place.
    EXPECT_EQ(ids, QStringList({"pmsm_flux_observer", "low_pass_filter", "basic_statistics", "error_analysis",
                                "keadapt.current_loop_pi", "test.echo", "test.gate", "test.null_deref", "cloud.only"}));
    struct Expected {
        int index;
        QString deployMode;
        QStringList sources;
    };
    // "deploy_mode" names the first side that publishes the algorithm and "sources" names all of
    // them in order of preference. Index 1 is "low_pass_filter" with three sources, index 5
    // "test.echo" and index 8 "cloud.only" with one each.
    for (const Expected& e : {Expected{0, "inproc", {"inproc", "local-service"}},
                              Expected{1, "inproc", {"inproc", "local-service", "cloud"}},
                              Expected{5, "local-service", {"local-service"}}, Expected{8, "cloud", {"cloud"}}}) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(list[e.index].extra.value("deploy_mode").toString(), e.deployMode);
        EXPECT_EQ(list[e.index].extra.value("sources").toStringList(), e.sources);
    }
}

// With "auto" the sides are tried in the order in-process, service program, cloud. "local" leaves
// out the cloud and "cloud" leaves out the other two, so a forced cloud run without a usable
// endpoint fails instead of falling back.
TEST_F(Router, RunsGoWhereTheAlgorithmIsPublishedAndThePreferenceAllows)
{
    struct Case {
        const char* what;
        QString preference;
        QString endpoint;
        QString algorithm;
        QString servedBy; // "inproc", "test service", "cloud"; empty: refused
        QString error;
    };
    const QString noCloud = "云端服务不可用（未配置 endpoint 或 协议不支持），无法按设置强制云端执行";
    const Case cases[] = {
        {"in-process first", "auto", cloudUrl(), "basic_statistics", "inproc", {}},
        {"then the service program", "auto", cloudUrl(), "test.echo", "test service", {}},
        {"then the cloud", "auto", cloudUrl(), "cloud.only", "cloud", {}},
        {"nowhere", "auto", QString(), "nope", {}, "算法不可用（本地未发布且云端不可达）"},
        {"local: not the cloud", "local", cloudUrl(), "cloud.only", {}, "该算法仅云端提供（核心算法本地未发布），请在设置中切换为云端或自动"},
        {"local: unknown", "local", cloudUrl(), "nope", {}, "本地算法不存在"},
        {"a preference in capitals is auto", "Local", cloudUrl(), "cloud.only", "cloud", {}},
        {"cloud: even what runs here", "cloud", cloudUrl(), "basic_statistics", "cloud", {}},
        {"cloud: no endpoint", "cloud", QString(), "basic_statistics", {}, noCloud},
        {"cloud: plain http to another host", "cloud", "http://analysis.example.com:8080", "basic_statistics", {}, noCloud},
        {"cloud: another scheme", "cloud", "ftp://127.0.0.1", "basic_statistics", {}, noCloud},
    };
    // One router goes through all cases, so an endpoint or preference that outlived a reload would
    // show up as a wrong result in the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        configure(c.preference, c.endpoint);
        const TAlgorithmResult result = router->runAlgorithm(c.algorithm, INPUT, {}, QString());
        if (c.servedBy.isEmpty()) {
            EXPECT_FALSE(result.success);
            EXPECT_EQ(result.errorMessage, c.error);
            // A refusal still names the algorithm, so a caller can tell which run failed.
            EXPECT_EQ(result.extra.value("algo_id").toString(), c.algorithm);
            continue;
        }
        ASSERT_TRUE(result.success) << qPrintable(result.errorMessage);
        const QString servedBy = result.extra.value("served_by").toString();
        // The in-process service does not set "served_by", so an empty value is read as "inproc".
        EXPECT_EQ(servedBy.isEmpty() ? QStringLiteral("inproc") : servedBy, c.servedBy);
    }
    // A TLS endpoint whose certificate the system does not trust is not used.
    ASSERT_TRUE(makeCertificates(sandbox.path("")));
    // The certificate fits the address, but its issuer is not known to the system and the settings
    // written here name no CA file. Trust is therefore the one thing missing.
    FakeCloud::Secure untrusted(sandbox.path("local.pem"), sandbox.path("local.key"));
    ASSERT_TRUE(untrusted.start());
    configure("cloud", QStringLiteral("https://127.0.0.1:%1").arg(untrusted.port()));
    const TAlgorithmResult refused = router->runAlgorithm("basic_statistics", INPUT, {}, QString());
    EXPECT_FALSE(refused.success);
    // The version is asked for before the run is sent, so the failure carries that request's path.
    // Only the start is compared, as the end depends on the TLS library.
    EXPECT_TRUE(refused.errorMessage.startsWith("云端服务版本不兼容: GET /api/v1/version 网络失败")) << qPrintable(refused.errorMessage);
}

// Follows one job that ends normally, one that is refused at once and one whose client disappears
// while it runs.
TEST_F(Router, AsynchronousRunsEndOnceAndCancelReachesTheRightSide)
{
    configure("auto", cloudUrl());
    int calls = 0;
    TAlgorithmResult last;
    const QString job = router->runAlgorithmAsync("test.echo", INPUT, {}, [&](const TAlgorithmResult& r) {
        ++calls;
        last = r;
    });
    ASSERT_FALSE(job.isEmpty());
    ASSERT_TRUE(testsupport::waitFor([&] { return calls == 1; }, 10000));
    EXPECT_TRUE(last.success);
    EXPECT_EQ(last.extra.value("served_by").toString(), QStringLiteral("test service"));
    EXPECT_FALSE(router->cancelJob(job)); // ended: asks the in-process service, which knows no jobs

    // Refused at once, through the callback.
    configure("cloud", QString());
    calls = 0;
    // The callback runs before this call returns, since the count is checked right after it
    // without waiting. The empty id alone would not tell the caller why the run was refused.
    EXPECT_TRUE(router->runAlgorithmAsync("basic_statistics", INPUT, {}, [&](const TAlgorithmResult& r) {
        ++calls;
        last = r;
    }).isEmpty());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last.errorMessage, QStringLiteral("云端服务不可用，无法按设置强制云端执行"));

    // A cloud job whose client went with a changed endpoint can be cancelled
    // safely, and never calls back.
    configure("auto", cloudUrl());
    calls = 0;
    const QString cloudJob = router->runAlgorithmAsync("cloud.only", INPUT, {}, [&](const TAlgorithmResult&) { ++calls; });
    EXPECT_EQ(cloudJob, QStringLiteral("cloud-job"));
    // The new endpoint makes the router drop the client that started the job. That client is not
    // deleted on the spot but through the event loop.
    configure("auto", QStringLiteral("http://127.0.0.1:1"));
    // The old client goes with its deferred deletion, and its jobs with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(testsupport::deliverQueued());
    // The id belongs to a client that no longer exists, so the router has to answer without
    // touching it.
    EXPECT_FALSE(router->cancelJob(cloudJob));
    EXPECT_EQ(calls, 0);
}

// The worker's call is passed to the thread that owns the router and blocks until the result is
// there.
TEST_F(Router, RunsFromAPoolThreadAreCarriedOutOnTheOwnersThread)
{
    configure("auto", cloudUrl());
    std::atomic<bool> done{false};
    TAlgorithmResult result;
    std::thread worker([&] {
        result = router->runAlgorithm("test.echo", INPUT, {}, QString());
        done = true;
    });
    // This thread has to keep handling events while it waits, because the run is carried out here.
    // Joining at once would leave both threads waiting for each other. The long limit leaves room
    // for starting the service program.
    ASSERT_TRUE(testsupport::waitFor([&] { return done.load(); }, 60000));
    // `result` is written by the worker, so it is read only after the join.
    worker.join();
    EXPECT_TRUE(result.success) << qPrintable(result.errorMessage);
    EXPECT_EQ(result.extra.value("served_by").toString(), QStringLiteral("test service"));
}

TEST_F(Router, WithoutTheServiceProgramInProcessAlgorithmsStillRun)
{
    // A path in the sandbox where nothing was put, so each attempt to start the service fails.
    supervisor->setProgramPath(sandbox.path("missing"));
    configure("auto", QString());
    const QVector<TAlgorithmInfo> list = router->listAlgorithms();
    // The four in-process algorithms remain. A service that cannot be started shortens the list
    // but does not make it fail.
    EXPECT_EQ(list.size(), 4);
    EXPECT_TRUE(supervisor->lastError().startsWith(QStringLiteral("服务程序不存在: ")));
    EXPECT_TRUE(router->runAlgorithm("basic_statistics", INPUT, {}, QString()).success);
    // The algorithm exists only in the program that could not be started, and no endpoint is set,
    // so all sides have been ruled out.
    EXPECT_EQ(router->runAlgorithm("test.echo", INPUT, {}, QString()).errorMessage,
              QStringLiteral("算法不可用（本地未发布且云端不可达）"));
    // Data operations never leave the process.
    EXPECT_TRUE(router->listHandles().isEmpty());
    // (2 + 4) / 2 = 3, worked out although no service program could be started.
    EXPECT_EQ(router->computeStats(series({0, 1}, {2, 4}), TTimeRange()).mean, 3.0);
}
