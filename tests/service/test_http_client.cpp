// HttpAnalysisService against the real service program and, for what the
// program never answers, against a fake endpoint: error texts, reply files
// read only from the service's own transfer folder, inputs that switch to
// uploads at the body limit, job polling with its limit, the version check
// and TLS with certificate checks.
#include "FakeEndpoint.h"
#include "ServiceTestSupport.h"

#include "analysisclient/HttpAnalysisService.h"
#include "analysiscontract/ContractJson.h"
#include "servicelink/ServiceFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>

using namespace servicetest;

namespace {

// 5 * 1024 * 1024 = 5242880 bytes. The upload test below shows that a compact request body of
// exactly this size still travels inline and that one byte more makes the client upload its series
// first.
constexpr int LIMIT = 0x500000;

// Gives a name of the form the client accepts for a reply file, new on each call, so that the
// cases below can keep several files in one folder without overwriting each other's.
QString replyName() { return QStringLiteral("resp_%1.json").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)); }

// Succeeds only if all bytes were taken: write() gives -1 on an error, which never equals a size.
// The file is closed as the function returns, so its content is complete before the caller sends a
// request that refers to it.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Tests here share one running service with whatever earlier tests left in it. They therefore
// compare its counters with a value read just before, not with fixed numbers.
class HttpClient : public SharedServiceTest {
protected:
    // Makes a new client with its own last error and its own jobs. Without setAccess it would have
    // neither the token, which data requests need, nor the folder from which it may read reply
    // files.
    static std::unique_ptr<HttpAnalysisService> client(int timeoutMs = HttpAnalysisService::DEFAULT_TIMEOUT_MS)
    {
        auto c = std::make_unique<HttpAnalysisService>("127.0.0.1", service().port, nullptr, timeoutMs);
        c->setAccess(service().token, service().transferDir);
        return c;
    }
    static QString data(const QString& name) { return dataFile(name); }
};

// The fake endpoint serves once start returns, so that a test which ends at
// once still stops it (a stop before the server listened was lost and the
// destructor joined for ever).
TEST(FakeEndpointTest, ServesWhenStartReturnsAndStopsAtOnce)
{
    // The fault this guards against depends on timing, so a single round could pass by luck. Each
    // round destroys the endpoint right after start(), which is the moment when a stop could get
    // lost.
    for (int round = 0; round < 200; ++round) {
        FakeEndpoint endpoint;
        ASSERT_TRUE(endpoint.start());
        ASSERT_TRUE(endpoint.isListening()) << "round " << round;
    }
    // Listening alone does not prove that requests are answered, so this endpoint gets a request
    // directly after start(), without a wait or a retry, and must have counted exactly that one.
    FakeEndpoint endpoint;
    endpoint.onGetAnswer("/ping");
    endpoint.setAnswer(QJsonObject{{"pong", true}});
    ASSERT_TRUE(endpoint.start());
    httplib::Client http("127.0.0.1", endpoint.port());
    const auto result = http.Get("/ping");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(endpoint.requests(), 1);
}

// The texts checked here come from three sources: an error envelope of the service gives its code
// in brackets and its message, a reply that cannot be parsed is reported as such, and a failed
// connection is marked as a network failure. Method and path stand in front in each case.
TEST_F(HttpClient, FailuresSayWhatTheEndpointOrTheNetworkSaid)
{
    const auto http = client();
    // Well formed, but the id of no loaded data set, so the service itself has to answer that the
    // set is not found. Both %1 in the expected text are replaced by the one arg() call.
    const QString id = "00000000-0000-0000-0000-000000000000";
    EXPECT_TRUE(http->getDatasetInfo(TDataHandle{id}).id.isEmpty());
    EXPECT_EQ(http->lastError(),
              QStringLiteral("GET /api/v1/datasets/%1 失败: [DATASET_NOT_FOUND] 数据集不存在 (id=%1)").arg(id));
    EXPECT_FALSE(http->removeDerivedChannel(TDataHandle{id}, "a b"));
    // arg() replaces the marker with the lowest number, here both %1, and leaves the %20 of the
    // encoded blank alone. A second arg() on this text would replace the %20 and spoil the
    // expected path.
    EXPECT_EQ(http->lastError(), QStringLiteral("DELETE /api/v1/datasets/%1/derived/a%20b 失败: [DATASET_NOT_FOUND] "
                                                   "派生通道不存在 (id=%1 channel=a b)").arg(id));
    EXPECT_TRUE(http->loadData(QString(), TLoadOptions()).id.isEmpty());
    EXPECT_EQ(http->lastError(), QStringLiteral("POST /api/v1/datasets 失败: [INVALID_PARAM] uri 不能为空"));
    // A later success leaves the last error as it was.
    EXPECT_FALSE(http->listAlgorithms().isEmpty());
    EXPECT_TRUE(http->lastError().contains("uri 不能为空"));

    // This client never gets setAccess, so it sends its requests without the right token. The
    // refusal must come back as an ordinary error envelope, with an empty list as the result.
    HttpAnalysisService noToken("127.0.0.1", service().port);
    EXPECT_TRUE(noToken.listHandles().isEmpty());
    EXPECT_EQ(noToken.lastError(), QStringLiteral("GET /api/v1/datasets 失败: [UNAUTHORIZED] 缺少或错误的访问令牌"));
    EXPECT_TRUE(noToken.isAvailable()); // health needs no token

    // Held by pointer so that it can be destroyed in the middle of the test, which later needs a
    // port where nobody listens. Its answer is a status 500 with an empty body, and the expected
    // error speaks of the body, not of the status.
    auto broken = std::make_unique<FakeEndpoint>();
    broken->onGet("/api/v1/datasets", [](const httplib::Request&, httplib::Response& response) { response.status = 500; });
    ASSERT_TRUE(broken->start());
    HttpAnalysisService toBroken("127.0.0.1", broken->port());
    EXPECT_TRUE(toBroken.listHandles().isEmpty());
    EXPECT_EQ(toBroken.lastError(), QStringLiteral("GET /api/v1/datasets 失败: 响应不是合法 JSON 对象"));

    // Once it is gone, nothing answers on its port.
    const int closedPort = broken->port();
    // The port has to be read before this, since the endpoint is gone afterwards.
    broken.reset();
    HttpAnalysisService toNobody("127.0.0.1", closedPort);
    EXPECT_FALSE(toNobody.runAlgorithm("basic_statistics", {{"input", series({0}, {1})}}, {}, QString()).success);
    EXPECT_TRUE(toNobody.lastError().startsWith("POST /api/v1/algorithms/basic_statistics/run 网络失败: "))
        << qPrintable(toNobody.lastError());
    // A job that could not be started is told by the empty id alone. A caller that waits for the
    // callback without looking at the id would wait for ever.
    EXPECT_EQ(toNobody.runAlgorithmAsync("basic_statistics", {{"input", series({0}, {1})}}, {}, [](const TAlgorithmResult&) {
        ADD_FAILURE() << "no job, no callback";
    }), QString());
}

// Each case writes a file, lets the endpoint answer with a "file_uri" and asks for a data set.
// Three things are checked: the result, the exact error, and whether the file is still there. A
// refused file must stay untouched, while one that was read is deleted, even if its content turns
// out to be useless.
TEST_F(HttpClient, ReplyFilesAreReadOnlyFromTheServicesOwnTransferFolder)
{
    Sandbox sandbox;
    const QString folder = sandbox.path("transfer");
    QString why;
    ASSERT_TRUE(ServiceFolder::ensurePrivate(folder, &why)) << qPrintable(why);
    // A reply file holds the whole envelope, not just its data. The id "from-file" appears nowhere
    // in the endpoint's direct answer, so finding it in the result proves that the file was read.
    const QByteArray envelope = compact(object({{"ok", true}, {"data", object({{"id", "from-file"}})}}));

    FakeEndpoint endpoint;
    endpoint.onGetAnswer("/api/v1/datasets/x");
    ASSERT_TRUE(endpoint.start());

    // `file` and `uri` are separate because they can differ: in the link case the content is
    // written outside while the address names the link inside the folder.
    struct Case {
        const char* what;
        QString file;     // written with `content` before the request
        QByteArray content;
        QString uri;
        qint64 size;      // -1: no "size_bytes"
        QString error;    // empty: accepted
        bool fileRemains;
        QString transferFolder;
    };
    QVector<Case> cases;
    // A size of -2 stands for "the true size of the content", so most cases need not give one. The
    // -1 is passed on and later leaves "size_bytes" out, and another value is announced as it is,
    // such as the size that is 5 too large further down.
    const auto add = [&](const char* what, const QString& file, const QByteArray& content, const QString& uri,
                         const QString& error, bool remains, qint64 size = -2) {
        cases.append({what, file, content, uri, size == -2 ? content.size() : size, error, remains, folder});
    };
    const QString inside = folder + "/" + replyName();
    add("a reply file of its own", inside, envelope, QUrl::fromLocalFile(inside).toString(), {}, false);
    // Name, content and size are all as they should be, so the place is the one thing that can get
    // this file refused. The next three cases share it.
    const QString outsideFile = sandbox.outsideDir() + "/" + replyName();
    const QString refusedFmt = "GET /api/v1/datasets/x 失败: reply file 不在本服务的传输文件夹内，拒绝读取: %1";
    add("elsewhere", outsideFile, envelope, QUrl::fromLocalFile(outsideFile).toString(),
        refusedFmt.arg(QUrl::fromLocalFile(outsideFile).toString()), true);
    // The text begins with the allowed folder but leads out of it, so a plain comparison of
    // prefixes would accept it. This relies on the sandbox's outside folder being called "outside"
    // and lying next to "transfer".
    const QString viaDots = folder + "/../outside/" + QFileInfo(outsideFile).fileName();
    add("out through ..", outsideFile, envelope, "file://" + viaDots, refusedFmt.arg("file://" + viaDots), true);
    // The address is a proper name directly in the folder, and only the file system shows that it
    // leads elsewhere. Following the link would read, and then delete, something outside the
    // folder.
    const QString linkName = folder + "/" + replyName();
    add("a link in the folder", outsideFile, envelope, QUrl::fromLocalFile(linkName).toString(),
        refusedFmt.arg(QUrl::fromLocalFile(linkName).toString()), true);
    // Place, content and size are right here and the name alone is wrong, so other files that lie
    // in the transfer folder are neither read nor deleted.
    const QString badName = folder + "/reply.json";
    add("not a reply file name", badName, envelope, QUrl::fromLocalFile(badName).toString(),
        refusedFmt.arg(QUrl::fromLocalFile(badName).toString()), true);
    // `inside` begins with a slash, so "otherhost" becomes the host part and the path stays that
    // of a good reply file. Looking at the path alone would accept it.
    const QString otherHost = "file://otherhost" + inside;
    add("another host", inside, envelope, otherHost, refusedFmt.arg(otherHost), true);
    add("http", QString(), QByteArray(), "http://127.0.0.1:1/resp.json",
        "GET /api/v1/datasets/x 失败: 云端 file_uri 下载暂未实现（阶段 E）: http://127.0.0.1:1/resp.json", false);
    // This file passes the checks of place and name and is therefore read. From then on it is the
    // client's to remove, so it is gone although its content cannot be parsed.
    const QString broken = folder + "/" + replyName();
    add("not JSON, deleted all the same", broken, "{nope", QUrl::fromLocalFile(broken).toString(),
        "GET /api/v1/datasets/x 失败: 临时文件内容不是合法 JSON: " + broken, false);
    const QString notOk = folder + "/" + replyName();
    add("envelope not ok", notOk, compact(object({{"ok", false}})), QUrl::fromLocalFile(notOk).toString(),
        "GET /api/v1/datasets/x 失败: 临时文件信封标记失败", false);
    // The answer announces five bytes more than the file has, as if it had been cut off. The error
    // names the path, then the real size, then the announced one, and the file is removed.
    const QString truncated = folder + "/" + replyName();
    add("shorter than announced", truncated, envelope, QUrl::fromLocalFile(truncated).toString(),
        QStringLiteral("GET /api/v1/datasets/x 失败: 临时文件大小不符: %1（%2 != %3）").arg(truncated).arg(envelope.size()).arg(envelope.size() + 5),
        false, envelope.size() + 5);
    // Without "size_bytes" the answer is not taken for a pointer to a reply file but for the data
    // itself. It has no "id", so the result is empty without an error, and the file stays where it
    // is.
    add("no size: no reply file", inside, envelope, QUrl::fromLocalFile(inside).toString(), {}, true, -1);
    // Written out by hand because `add` always fills in the transfer folder. With an empty folder
    // even the file accepted in the first case must be refused.
    Case foreign{"a client without a transfer folder", inside, envelope, QUrl::fromLocalFile(inside).toString(),
                 envelope.size(), refusedFmt.arg(QUrl::fromLocalFile(inside).toString()), true, QString()};
    cases.append(foreign);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is written anew for each case, since an accepted one is deleted and `inside`
        // serves four cases.
        if (!c.file.isEmpty()) {
            ASSERT_TRUE(writeBytes(c.file, c.content));
        }
        // The text is compared through QByteArray because == on two char pointers would compare
        // addresses. The link is made after its target has been written.
        if (QByteArray(c.what) == "a link in the folder") {
            ASSERT_TRUE(QFile::link(c.file, linkName));
        }
        QJsonObject answer = object({{"file_uri", c.uri}});
        if (c.size >= 0)
            answer.insert("size_bytes", double(c.size));
        endpoint.setAnswer(answer);
        // A new client for each case starts without an error. A reused one would keep the text of
        // an earlier case, as a success does not clear it.
        HttpAnalysisService service("127.0.0.1", endpoint.port());
        service.setAccess(QString(), c.transferFolder);
        const TDatasetInfo info = service.getDatasetInfo(TDataHandle{"x"});
        if (c.error.isEmpty()) {
            EXPECT_EQ(info.id, c.size < 0 ? QString() : QStringLiteral("from-file")) << qPrintable(service.lastError());
        } else {
            EXPECT_TRUE(info.id.isEmpty());
            EXPECT_EQ(service.lastError(), c.error);
        }
        if (!c.file.isEmpty()) {
            EXPECT_EQ(QFileInfo::exists(c.file), c.fileRemains);
        }
        // The check above looks at the link's target. The link itself must have survived too,
        // since removing it would also count as touching a refused file.
        if (QByteArray(c.what) == "a link in the folder") {
            EXPECT_TRUE(QFileInfo(linkName).isSymLink());
        }
    }
}

// Covers both directions: a long channel comes back through a file in the transfer folder, and
// long inputs go out as uploaded series once the request body gets too big.
TEST_F(HttpClient, LargeSeriesTravelAsReplyFilesAndUploads)
{
    // Enough samples for a reply file on the way back and, at the end of the test, for a single
    // series that exceeds the body limit by itself. ramp(n) counts from 0, so the last time stamp
    // is 699999.
    const int n = 700000;
    ASSERT_TRUE(writeCsv(data("large.csv"), {"v(V)"}, {QVector<double>(n, 3.0)}, ramp(n)));
    // Half a million samples each way take seconds with the sanitizers and
    // far longer on a machine running the whole suite: the time limit is not
    // what this test is about.
    const auto http = client(180000);
    const TDataHandle handle = http->loadData(data("large.csv"), TLoadOptions());
    ASSERT_FALSE(handle.id.isEmpty()) << qPrintable(http->lastError());
    const TSeries whole = http->getChannelData(handle, "v", TTimeRange());
    ASSERT_EQ(whole.values.size(), n) << qPrintable(http->lastError());
    EXPECT_EQ(whole.timeStampsMs.last(), n - 1);
    EXPECT_TRUE(QDir(service().transferDir).isEmpty()); // read and removed

    // The whole body decides: up to the limit inline, above it uploads.
    TSeries input = series(ramp(560000), QVector<double>(560000, 1.0));
    // Measures the request body for one input by building it the way the client is expected to.
    // Its keys and the compact form have to agree with the client's body to the byte, otherwise
    // the step from inline to upload would not fall where the loop below looks for it.
    const auto bodySize = [&](const TSeries& s) {
        return compact(object({{"expr", "a"}, {"inputs", object({{"a", ContractJson::seriesToJson(s)}})},
                               {"params", QJsonObject()}})).size();
    };
    // The unit serves as padding, because each plain letter makes the body exactly one byte
    // longer. Were the body 5000000 bytes long, 242880 letters would fill it up to the limit. The
    // two assertions fail if a change of the JSON form moves the sample count out of a useful
    // range.
    const int missing = LIMIT - bodySize(input);
    ASSERT_GT(missing, 0);
    ASSERT_LT(missing, 1000000);
    input.unit = QString(missing, QLatin1Char('u'));
    ASSERT_EQ(bodySize(input), LIMIT);
    // With 0 the body has 5242880 bytes and goes inline, with 1 it has 5242881 and the series is
    // uploaded.
    for (int extra : {0, 1}) {
        SCOPED_TRACE(extra);
        TSeries s = input;
        s.unit += QString(extra, QLatin1Char('u'));
        const int stored = service().healthCount("series_count");
        const TSeries result = http->computeFormula("a", {{"a", s}}, {});
        ASSERT_EQ(result.values.size(), 560000) << qPrintable(http->lastError());
        // An upload shows as one more stored series, an inline request as none. The service keeps
        // at most 128, so with a full store the count stays at 128 even after an upload.
        EXPECT_EQ(service().healthCount("series_count"), std::min(stored + extra, 128));
    }
    // One series larger than a body cannot go at all; nothing is sent.
    const int stored = service().healthCount("series_count");
    EXPECT_FALSE(http->runAlgorithm("basic_statistics", {{"input", whole}}, {}, QString()).success);
    EXPECT_TRUE(http->lastError().startsWith("series 体积 ")) << qPrintable(http->lastError());
    // An unchanged count shows that the series was not uploaded before the client gave up.
    EXPECT_EQ(service().healthCount("series_count"), stored);
    http->closeData(handle);
}

// Runs a real job first and then uses a fake endpoint for the endings the real service does not
// produce on request. Throughout, a job calls back at most once, and polling must stop when the
// job ends, is cancelled or loses its client.
TEST_F(HttpClient, JobsArePolledToTheirEndAndNoLonger)
{
    {
        const auto http = client();
        int calls = 0;
        TAlgorithmResult last;
        const QString job = http->runAlgorithmAsync("basic_statistics", {{"input", series({0, 1}, {2, 4})}}, {},
                                                       [&](const TAlgorithmResult& r) {
                                                           ++calls;
                                                           last = r;
                                                       });
        ASSERT_FALSE(job.isEmpty()) << qPrintable(http->lastError());
        ASSERT_TRUE(testsupport::waitFor([&] { return calls > 0; }, 10000));
        EXPECT_TRUE(last.success);
        // The mean of the samples 2 and 4, so the callback got the real result and not just a
        // success flag.
        EXPECT_EQ(last.extra.value("mean").toDouble(), 3.0);
        EXPECT_EQ(http->pendingJobCount(), 0);
        // A job that has ended is forgotten by the client, so there is nothing left to cancel.
        EXPECT_FALSE(http->cancelJob(job));
    }

    // An endpoint whose job never ends, one whose polls fail, one whose job
    // ends without a result, one that cancels.
    std::atomic<int> polls{0};
    // Chooses what the endpoint does: 0 keeps the job running, 1 fails the polls, 2 reports an end
    // without a result, 3 accepts a cancel. Like `polls` it is atomic because the handlers run on
    // the server's threads while the test changes it.
    std::atomic<int> mode{0};
    FakeEndpoint endpoint;
    endpoint.onPost("/api/v1/jobs", [](const httplib::Request&, httplib::Response& response) {
        FakeEndpoint::replyOk(response, object({{"job_id", "j1"}, {"state", "running"}}));
    });
    // Counts a poll before it looks at the mode, so failed ones count as well. In mode 3 it would
    // report "finished", so a poll after an accepted cancel could also show up as an unwanted
    // callback.
    endpoint.onGet("/api/v1/jobs/j1", [&](const httplib::Request&, httplib::Response& response) {
        ++polls;
        if (mode == 0)
            FakeEndpoint::replyOk(response, object({{"state", "running"}}));
        else if (mode == 1)
            response.status = 503;
        else
            FakeEndpoint::replyOk(response, object({{"state", "finished"}}));
    });
    endpoint.onPost("/api/v1/jobs/j1/cancel", [&](const httplib::Request&, httplib::Response& response) {
        FakeEndpoint::replyOk(response, object({{"cancelled", mode == 3}}));
    });
    ASSERT_TRUE(endpoint.start());
    struct Case {
        const char* what;
        int mode;
        QString error;
        int polls;
    };
    // A failed poll does not end the job: it uses up one of the five tries, and the error of the
    // last one becomes part of the timeout text. A finished job without a result ends at the first
    // poll.
    const Case cases[] = {
        {"never ends", 0, "任务轮询超时: state=running", 5},
        {"polls fail", 1, "任务轮询超时: GET /api/v1/jobs/j1 失败: 响应不是合法 JSON 对象", 5},
        {"no result", 2, "任务无结果: state=finished", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mode = c.mode;
        polls = 0;
        HttpAnalysisService service("127.0.0.1", endpoint.port());
        // One poll each 20 ms and at most 5 of them, so a job that never ends is given up after
        // roughly 100 ms.
        service.setJobPolling(20, 5);
        int calls = 0;
        TAlgorithmResult last;
        EXPECT_EQ(service.runAlgorithmAsync("x", {}, {}, [&](const TAlgorithmResult& r) {
            ++calls;
            last = r;
        }), QStringLiteral("j1"));
        ASSERT_TRUE(testsupport::waitFor([&] { return calls > 0; }, 10000));
        EXPECT_FALSE(last.success);
        EXPECT_EQ(last.errorMessage, c.error);
        EXPECT_EQ(polls, c.polls);
        // Polls came every 20 ms until now; none after the job's end.
        EXPECT_FALSE(testsupport::waitFor([&] { return calls > 1 || polls > c.polls; }, 200));
    }
    // Cancel refused: polling goes on; accepted: it ends without the callback.
    mode = 0;
    HttpAnalysisService service("127.0.0.1", endpoint.port());
    // 1000 polls at 20 ms make about 20 seconds, far longer than the checks below, so the polling
    // limit cannot be what ends this job.
    service.setJobPolling(20, 1000);
    int calls = 0;
    service.runAlgorithmAsync("x", {}, {}, [&](const TAlgorithmResult&) { ++calls; });
    EXPECT_FALSE(service.cancelJob("j1"));
    EXPECT_EQ(service.pendingJobCount(), 1);
    mode = 3;
    EXPECT_TRUE(service.cancelJob("j1"));
    EXPECT_EQ(service.pendingJobCount(), 0);
    // Taken after the cancel, so polls made before it do not count. The wait then has to run its
    // full 200 ms, about ten intervals, without another poll or a callback.
    const int seen = polls;
    EXPECT_FALSE(testsupport::waitFor([&] { return polls > seen || calls > 0; }, 200));
    // A client that goes away ends its jobs without their callbacks.
    mode = 0;
    {
        HttpAnalysisService leaving("127.0.0.1", endpoint.port());
        leaving.setJobPolling(20, 1000);
        const int before = polls;
        leaving.runAlgorithmAsync("x", {}, {}, [&](const TAlgorithmResult&) { ++calls; });
        // Without one poll seen here the check after the block would prove nothing, since a job
        // that was never polled is also silent afterwards.
        ASSERT_TRUE(testsupport::waitFor([&] { return polls > before; })) << "the job is polled while its client lives";
    }
    // Read once the client is destroyed. `calls` is shared with the cancelled job above and must
    // still be 0.
    const int atLeaving = polls;
    EXPECT_FALSE(testsupport::waitFor([&] { return polls > atLeaving || calls > 0; }, 100));
}

TEST_F(HttpClient, VersionCheck)
{
    FakeEndpoint endpoint;
    endpoint.onGetAnswer("/api/v1/version");
    ASSERT_TRUE(endpoint.start());
    struct Case {
        QJsonObject reply;
        QString error; // empty: passes
    };
    const Case cases[] = {
        {object({{"major", 1}, {"minor", 0}, {"api_version", "1"}}), {}},
        {object({{"major", 1}, {"minor", 7}, {"api_version", "1"}}), {}},
        {object({{"major", 2}, {"minor", 0}, {"api_version", "1"}}), "版本不匹配: major=2 minor=0 api=1"},
        {object({{"major", 1}, {"minor", 0}, {"api_version", "2"}}), "版本不匹配: major=1 minor=0 api=2"},
        {object({{"minor", 0}, {"api_version", "1"}}), "版本不匹配: major=-1 minor=0 api=1"},
    };
    for (const Case& c : cases) {
        endpoint.setAnswer(c.reply);
        HttpAnalysisService service("127.0.0.1", endpoint.port());
        EXPECT_EQ(service.verifyVersion(), c.error.isEmpty());
        if (!c.error.isEmpty()) {
            EXPECT_EQ(service.lastError(), c.error);
        }
    }
    // The real service has to pass the same check, otherwise the fake replies would prove little.
    EXPECT_TRUE(client()->verifyVersion());
}

// The first two cases must connect and the others must fail, each for one reason: an unknown
// issuer, a wrong name, or no TLS on the client's side.
TEST_F(HttpClient, TlsEndpointsMustShowATrustedCertificateForTheirName)
{
    Sandbox sandbox;
    ASSERT_TRUE(makeCertificates(sandbox.path("")));
    const auto versionRoute = [](const httplib::Request&, httplib::Response& response) {
        FakeEndpoint::replyOk(response, object({{"major", 1}, {"minor", 0}, {"api_version", "1"}}));
    };
    FakeEndpoint local(sandbox.path("local.pem"), sandbox.path("local.key"));
    local.onGet("/api/v1/version", versionRoute);
    ASSERT_TRUE(local.start());
    // Its case is given the same ca.pem as the passing ones, so that the name in the certificate
    // is what makes the difference.
    FakeEndpoint other(sandbox.path("other.pem"), sandbox.path("other.key"));
    other.onGet("/api/v1/version", versionRoute);
    ASSERT_TRUE(other.start());

    struct Case {
        const char* what;
        QString host;
        int port;
        bool tls;
        QString ca;
        bool passes;
    };
    const Case cases[] = {
        {"trusted, by address", "127.0.0.1", local.port(), true, sandbox.path("ca.pem"), true},
        {"trusted, by name", "localhost", local.port(), true, sandbox.path("ca.pem"), true},
        {"not trusted by the system", "127.0.0.1", local.port(), true, QString(), false},
        {"certificate for another name", "127.0.0.1", other.port(), true, sandbox.path("ca.pem"), false},
        {"plain HTTP to a TLS endpoint", "127.0.0.1", local.port(), false, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpAnalysisService service(c.host, c.port);
        service.setTls(c.tls, c.ca);
        EXPECT_EQ(service.verifyVersion(), c.passes) << qPrintable(service.lastError());
        // For plain HTTP to a TLS port only the failure is checked, not its text. Of the TLS
        // failures just the start is compared, since the rest is the network layer's own wording.
        if (!c.passes && c.tls) {
            EXPECT_TRUE(service.lastError().startsWith("GET /api/v1/version 网络失败: ")) << qPrintable(service.lastError());
        }
    }
}
