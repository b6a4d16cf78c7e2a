// What the service holds beside its stores, over real HTTP: a data set's
// channels within the samples a channel may hold, and the reply files of
// large results, written once for a job and gone with it or with the
// service when it is asked to stop.
#include "MdfTestSupport.h"
#include "RawWire.h"
#include "ServiceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace servicetest;

namespace {

// A channel of a test file: its name and its samples.
struct TLargeChannel {
    std::string name;
    uint64_t samples;
};

// An MDF4 file of one group per channel, each of float64 samples with a
// float64 time channel, all zero, in deflated blocks of 65,536 records each
// (a channel's samples a multiple of it), so the file stays small whatever
// it holds: about 1 KB per block.
bool writeLargeMdf4(const QString& path, const std::vector<TLargeChannel>& channels)
{
    constexpr uint64_t BLOCK_RECORDS = 65536;
    constexpr uint32_t RECORD_BYTES = 16;
    mdftest::MdfImage image;
    mdftest::ChannelSpec time{"t", 4, 0, 64};
    time.cnType = 2; // master
    time.syncType = 1;
    // One block deflated; the others are copies of it (every block of a
    // file is a block of its own).
    const uint64_t first = mdftest::addZipped(image, std::vector<uint8_t>(BLOCK_RECORDS * RECORD_BYTES, 0), 0, 0);
    uint64_t length = 0;
    std::memcpy(&length, image.bytes.data() + first + 8, sizeof(length));
    const std::vector<uint8_t> zipped(image.bytes.begin() + long(first) + 24, image.bytes.begin() + long(first + length));
    bool firstUsed = false;
    for (const TLargeChannel& channel : channels) {
        std::vector<uint64_t> blocks, offsets;
        for (uint64_t at = 0; at < channel.samples; at += BLOCK_RECORDS) {
            blocks.push_back(firstUsed ? image.add("DZ", {}, zipped) : first);
            firstUsed = true;
            offsets.push_back(at * RECORD_BYTES);
        }
        const mdftest::ChannelSpec value{channel.name, 4, 8, 64};
        mdftest::addGroup(image, {time, value}, channel.samples, RECORD_BYTES, mdftest::addList(image, blocks, offsets));
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(reinterpret_cast<const char*>(image.bytes.data()), qint64(image.bytes.size())) == qint64(image.bytes.size());
}

} // namespace

// A channel may hold at most 10,000,000 samples. An MDF4 file whose
// channel holds more (16.8 million samples, 256 MiB, or 167.8 million in
// 2.6 MB of compressed blocks) is refused
// with 507, naming the channel and the limit, not answered as a failure of
// the service; nothing is loaded. The same layout with fewer samples loads,
// and so does a file with such a channel beside one that loads, naming the
// one it left out among its skipped channels.
TEST(ServiceBounds, AChannelOfMoreSamplesThanAChannelMayHoldIsNamedWithTheLimit)
{
    Sandbox sandbox;
    ServiceRunner service(sandbox);
    QString why;
    ASSERT_TRUE(service.start(&why)) << qPrintable(why);
    struct Case {
        const char* file;
        std::vector<TLargeChannel> channels;
        int status;
    };
    const Case cases[] = {
        {"fits.mf4", {{"speed", 65536}}, 200},
        {"real.mf4", {{"speed", 16777216}}, 507},
        {"small-but-huge.mf4", {{"speed", 167772160}}, 507},
        {"beside.mf4", {{"speed", 16777216}, {"small", 65536}}, 200},
    };
    int loaded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = sandbox.dataDir() + "/" + c.file;
        ASSERT_TRUE(writeLargeMdf4(path, c.channels));
        ASSERT_LT(QFileInfo(path).size(), 4 * 1024 * 1024);
        const Reply reply = service.post("/api/v1/datasets", object({{"uri", path}}));
        EXPECT_EQ(reply.status, c.status) << reply.body.constData();
        if (c.status == 200) {
            ++loaded;
            const QJsonObject info = service.get("/api/v1/datasets/" + reply.data().value("dataset_id").toString()).data();
            EXPECT_EQ(info.value("channel_count").toInt(), 1);
            EXPECT_EQ(info.value("point_count").toInt(), 65536);
            const QJsonArray skipped = info.value("metadata").toObject().value("skippedChannels").toArray();
            EXPECT_EQ(skipped.size(), int(c.channels.size()) - 1);
            if (!skipped.isEmpty()) {
                EXPECT_EQ(skipped[0].toObject().value("name").toString(), QStringLiteral("speed"));
                EXPECT_TRUE(skipped[0].toObject().value("reason").toString().contains("10000000"))
                    << qPrintable(skipped[0].toObject().value("reason").toString());
            }
        } else {
            const uint64_t samples = c.channels.front().samples;
            EXPECT_EQ(reply.errorCode(), QStringLiteral("LIMIT_EXCEEDED"));
            EXPECT_TRUE(reply.errorMessage().contains("speed") && reply.errorMessage().contains("10000000"))
                << qPrintable(reply.errorMessage());
            EXPECT_EQ(reply.errorDetail(),
                      QStringLiteral("channel=speed samples=%1 limit=10000000 uri=%2").arg(samples).arg(path));
        }
        EXPECT_EQ(service.healthCount("dataset_count"), loaded);
    }
}

namespace {

qint64 inodeOf(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_ino) : -1;
}

// The files of a folder, sorted.
QStringList filesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// The upload bodies of two series of `samples` values, a ramp and a
// constant 0.5 (written as text: building a JSON document of that size
// costs seconds).
struct TUploads {
    QByteArray actual;
    QByteArray estimated;
};
TUploads errorAnalysisUploads(int samples)
{
    QByteArray times, ramp, half;
    for (int i = 0; i < samples; ++i) {
        const QByteArray number = QByteArray::number(i);
        const char* comma = i ? "," : "";
        times += comma + number;
        ramp += comma + number;
        half += comma + QByteArray("0.5");
    }
    auto body = [&](const QByteArray& values) {
        return "{\"series\":{\"time_stamps_ms\":[" + times + "],\"values\":[" + values + "]}}";
    };
    return TUploads{body(ramp), body(half)};
}

// An error analysis of the uploaded series, every sample past its
// threshold: a result too large to send inline (6.6 MB for 300,000
// samples).
QJsonObject largeErrorAnalysis(const ServiceRunner& service, const TUploads& uploads)
{
    auto store = [&](const QByteArray& body) {
        return service.post("/api/v1/series", body).data().value("series_id").toString();
    };
    return object({{"algo_id", "error_analysis"},
                   {"inputs_ref", object({{"actual", store(uploads.actual)}, {"estimated", store(uploads.estimated)}})},
                   {"params", object({{"threshold", 0.1}})}});
}

void touch(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

} // namespace

// A finished job whose reply is too large to send inline is written to a
// file once: every poll hands out a new name of that same file (the client
// deletes the name it read), and the file with every name goes when its
// job leaves the store. A large series of a data set goes when the data set
// is closed.
TEST(ServiceReplyFiles, AJobsReplyIsWrittenOnceAndGoesWithItsJob)
{
    constexpr int N = 300000; // a reply of about 6.6 MB
    Sandbox sandbox;
    ServiceRunner service(sandbox);
    QProcessEnvironment environment = sandbox.environment();
    environment.insert("KELTA_TEST_JOB_BYTES", "40000000"); // two such jobs
    service.process().setProcessEnvironment(environment);
    QString why;
    ASSERT_TRUE(service.start(&why, {}, testsupport::binDir() + "/KeltaAnalysisServiceCrashTest")) << qPrintable(why);

    const QJsonObject run = largeErrorAnalysis(service, errorAnalysisUploads(N));
    auto submit = [&] {
        const Reply reply = service.post("/api/v1/jobs", run);
        EXPECT_EQ(reply.data().value("state").toString(), QStringLiteral("finished")) << reply.body.left(300).constData();
        return reply.data().value("job_id").toString();
    };
    const QString job = submit();
    auto poll = [&] {
        const Reply reply = service.get("/api/v1/jobs/" + job);
        EXPECT_EQ(reply.status, 200);
        return QUrl(reply.data().value("file_uri").toString()).toLocalFile();
    };
    // A HEAD gets the head a poll gets and leaves no file behind: its body,
    // which alone would name one, is never sent.
    const Reply headOfJob = service.head("/api/v1/jobs/" + job);
    EXPECT_EQ(headOfJob.status, 200);
    EXPECT_EQ(filesIn(service.transferDir), QStringList()) << "a HEAD wrote a reply file";
    const QString first = poll();
    EXPECT_EQ(headOfJob.header("Content-Length").toInt(), QByteArray("{\"data\":{\"file_uri\":\"") .size() +
                                                              QUrl::fromLocalFile(first).toString().size() +
                                                              QByteArray("\",\"size_bytes\":").size() +
                                                              QByteArray::number(QFileInfo(first).size()).size() +
                                                              QByteArray("},\"ok\":true}").size());
    EXPECT_EQ(service.head("/api/v1/jobs/" + job).status, 200);
    EXPECT_EQ(filesIn(service.transferDir).size(), 2) << "the kept reply and the one name handed out";
    const QString second = poll();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_NE(first, second);
    EXPECT_EQ(inodeOf(first), inodeOf(second)) << "written again";
    QFile::remove(first); // read by the client
    const QString third = poll();
    EXPECT_EQ(inodeOf(third), inodeOf(second)) << "written again";
    QFile file(third);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject data = QJsonDocument::fromJson(file.readAll()).object().value("data").toObject();
    EXPECT_EQ(data.value("job_id").toString(), job);
    EXPECT_EQ(data.value("result").toObject().value("outputs").toObject().value("error").toObject().value("values").toArray().size(), N);
    file.close();
    EXPECT_EQ(filesIn(service.transferDir).size(), 3) << qPrintable(filesIn(service.transferDir).join(' '));

    // Two more jobs push the first out, and its files with it.
    submit();
    submit();
    EXPECT_EQ(service.get("/api/v1/jobs/" + job).errorCode(), QStringLiteral("JOB_NOT_FOUND"));
    EXPECT_EQ(filesIn(service.transferDir), QStringList());

    // A data set's large series goes when the data set is closed.
    QVector<double> times(N), thirds(N);
    for (int i = 0; i < N; ++i) {
        times[i] = i;
        thirds[i] = i + 1.0 / 3.0; // a reply of about 6.3 MB
    }
    ASSERT_TRUE(writeCsv(sandbox.dataDir() + "/big.csv", {"v"}, {thirds}, times));
    const QString id = service.post("/api/v1/datasets", object({{"uri", sandbox.dataDir() + "/big.csv"}})).data().value("dataset_id").toString();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(service.head("/api/v1/datasets/" + id + "/channels/v/series").status, 200);
    EXPECT_EQ(filesIn(service.transferDir), QStringList()) << "a HEAD wrote a reply file";
    const Reply series = service.get("/api/v1/datasets/" + id + "/channels/v/series");
    const QString path = QUrl(series.data().value("file_uri").toString()).toLocalFile();
    ASSERT_TRUE(QFileInfo(path).isFile()) << series.body.left(300).constData();
    ASSERT_EQ(service.del("/api/v1/datasets/" + id).status, 200);
    EXPECT_FALSE(QFileInfo::exists(path));
}

// A service asked to stop (SIGTERM, what its supervisor sends, SIGINT,
// SIGHUP or SIGQUIT) ends as when its listen loop ends: exit code 0, its
// transfer folder gone with the replies no client read, a finished job's
// kept reply and an export a client put there, and its hand-shake file gone
// with the port and token it named. A run that holds the service is waited
// for, but the replies written before go at once: a supervisor waits only a
// few seconds before it kills.
TEST(ServiceReplyFiles, AServiceAskedToStopTakesItsReplyFilesAlong)
{
    struct Case {
        const char* signalName;
        int signal;
        bool busy; // with reply files written and a run holding the service
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, true},
        {"SIGINT", SIGINT, false},
        {"SIGHUP", SIGHUP, false},
        {"SIGQUIT", SIGQUIT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.signalName) + (c.busy ? " with replies, while a run holds the service" : " idle"));
        Sandbox sandbox;
        ServiceRunner service(sandbox);
        const QString gate = sandbox.path("gate");
        ASSERT_TRUE(QDir().mkpath(gate));
        QProcessEnvironment environment = sandbox.environment();
        environment.insert("KELTA_TEST_GATE", gate);
        service.process().setProcessEnvironment(environment);
        QString why;
        ASSERT_TRUE(service.start(&why, {}, testsupport::binDir() + "/KeltaAnalysisServiceCrashTest")) << qPrintable(why);
        ASSERT_TRUE(QFileInfo(service.transferDir).isDir());
        ASSERT_TRUE(writeCsv(sandbox.dataDir() + "/small.csv", {"v"}, {{1, 2, 3}}, {0, 1, 2}));
        const QString dataset =
            service.post("/api/v1/datasets", object({{"uri", sandbox.dataDir() + "/small.csv"}})).data().value("dataset_id").toString();
        const QString exported = service.transferDir + "/export.csv";
        ASSERT_EQ(service.post("/api/v1/export", object({{"dataset_id", dataset}, {"config", object({{"file_path", exported}})}})).status, 200);
        ASSERT_TRUE(QFileInfo(exported).isFile());
        std::unique_ptr<RawConnection> run;
        if (c.busy) {
            const QJsonObject analysis = largeErrorAnalysis(service, errorAnalysisUploads(300000));
            const QString job = service.post("/api/v1/jobs", analysis).data().value("job_id").toString();
            const QString handedOut = QUrl(service.get("/api/v1/jobs/" + job).data().value("file_uri").toString()).toLocalFile();
            ASSERT_TRUE(QFileInfo(handedOut).isFile());
            ASSERT_EQ(filesIn(service.transferDir).size(), 3) << "the kept reply, the name handed out and the export";
            run = std::make_unique<RawConnection>(service.port);
            const QByteArray body = compact(object({{"inputs", object({{"input", seriesJson({0}, {1})}})}}));
            ASSERT_TRUE(run->send(requestHead("POST", "/api/v1/algorithms/test.gate/run", service.token,
                                              "Content-Length: " + QByteArray::number(body.size()) + "\r\n") +
                                  body));
            ASSERT_TRUE(testsupport::waitFor([&] { return QFile::exists(gate + "/started"); }, 30000));
        }

        ASSERT_EQ(::kill(pid_t(service.pid), c.signal), 0);
        if (c.busy) {
            EXPECT_TRUE(testsupport::waitFor([&] { return filesIn(service.transferDir) == QStringList{"export.csv"}; }, 10000))
                << qPrintable(filesIn(service.transferDir).join(' '));
            EXPECT_TRUE(processAlive(service.pid)) << "the run was not waited for";
            touch(gate + "/release");
        }
        int exitCode = -2;
        ASSERT_TRUE(service.waitForExit(&exitCode));
        EXPECT_EQ(exitCode, 0);
        EXPECT_FALSE(QFileInfo::exists(service.transferDir));
        EXPECT_FALSE(QFileInfo::exists(service.handshakePath()));
        EXPECT_TRUE(readFile(sandbox.serviceFolder() + "/analysis_service.log")
                        .contains(QStringLiteral("收到停止信号 %1").arg(QLatin1String(c.signalName))));
    }
}

namespace {

int linesIn(const QString& path) { return readFile(path).count(QLatin1Char('\n')); }

} // namespace

// At a stop, the request that runs is waited for and answered; those
// queued behind it are dropped unrun and answered 503 with the reason, so
// the service ends when the running one does, not after the whole queue
// (which no client would receive, and which could hold it for minutes),
// and no client is left with a connection closed on it.
TEST(ServiceStop, RequestsNotYetStartedAreDroppedAtAStop)
{
    Sandbox sandbox;
    ServiceRunner service(sandbox);
    const QString gate = sandbox.path("gate");
    const QString queued = sandbox.path("queued");
    ASSERT_TRUE(QDir().mkpath(gate));
    QProcessEnvironment environment = sandbox.environment();
    environment.insert("KELTA_TEST_GATE", gate);
    environment.insert("KELTA_TEST_QUEUE_LOG", queued);
    service.process().setProcessEnvironment(environment);
    QString why;
    ASSERT_TRUE(service.start(&why, {}, testsupport::binDir() + "/KeltaAnalysisServiceCrashTest")) << qPrintable(why);

    const QByteArray body = compact(object({{"inputs", object({{"input", seriesJson({0}, {1})}})}}));
    const QByteArray request = requestHead("POST", "/api/v1/algorithms/test.gate/run", service.token,
                                           "Content-Length: " + QByteArray::number(body.size()) + "\r\n") +
                               body;
    RawConnection running(service.port);
    ASSERT_TRUE(running.send(request));
    ASSERT_TRUE(testsupport::waitFor([&] { return QFile::exists(gate + "/started"); }, 30000));
    // Behind it, more than the service has workers: some wait for the
    // analysis lock on a worker, the rest for a worker.
    constexpr int WAITING = 40;
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < WAITING; ++i) {
        waiting.push_back(std::make_unique<RawConnection>(service.port));
        ASSERT_TRUE(waiting.back()->send(request));
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return linesIn(queued) == WAITING + 1; }, 30000)) << linesIn(queued);

    ASSERT_EQ(::kill(pid_t(service.pid), SIGTERM), 0);
    // The run ends once the service has taken the stop in, so that nothing
    // behind it could start before.
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return readFile(sandbox.serviceFolder() + "/analysis_service.log").contains(QStringLiteral("收到停止信号 SIGTERM")); },
        30000));
    touch(gate + "/release");
    int exitCode = -2;
    ASSERT_TRUE(service.waitForExit(&exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(linesIn(gate + "/runs"), 1) << "a request that had not started ran after the stop";
    EXPECT_EQ(statusOf(running.reply(10000)), 200) << "the run that was waited for";
    for (const std::unique_ptr<RawConnection>& client : waiting) {
        const QByteArray reply = client->reply(10000);
        EXPECT_EQ(statusOf(reply), 503);
        EXPECT_TRUE(reply.contains("服务正在停止，请求未执行")) << reply.constData();
    }
    EXPECT_FALSE(QFileInfo::exists(service.transferDir));
    EXPECT_TRUE(readFile(sandbox.serviceFolder() + "/analysis_service.log").contains(QStringLiteral("尚未开始的请求未执行")));
}

// The service's log also goes to its standard error. A reader of that pipe
// that goes away (Ctrl-C on "service | cat", a supervisor that ended) must
// not end the service at its next log line: the line is dropped.
TEST(ServiceOutput, AReaderOfItsOutputThatGoesAwayDoesNotEndIt)
{
    Sandbox sandbox;
    const QString fifo = sandbox.path("output.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Not inherited: a read end in the service would keep the pipe open.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ServiceRunner service(sandbox);
    // As from a shell: QProcess has its children ignore SIGPIPE, which would
    // hide the fault.
    service.launcher = QStringList{"/usr/bin/env", "--default-signal=PIPE"};
    service.process().setProcessChannelMode(QProcess::SeparateChannels);
    service.process().setStandardOutputFile(fifo);
    service.process().setStandardErrorFile(fifo);
    QString why;
    ASSERT_TRUE(service.start(&why)) << qPrintable(why);
    char first[256];
    ASSERT_GT(::read(reader, first, sizeof first), 0) << "the log reaches the pipe";
    ::close(reader);

    // A request without the token is refused and logged, on the closed pipe.
    EXPECT_EQ(service.get("/api/v1/datasets", Token::None).status, 401);
    EXPECT_EQ(service.get("/api/v1/health").status, 200);
    EXPECT_TRUE(processAlive(service.pid));
    ASSERT_EQ(::kill(pid_t(service.pid), SIGTERM), 0);
    int exitCode = -2;
    ASSERT_TRUE(service.waitForExit(&exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(service.transferDir));
}

// A parent that forwards the service's output to its own pipe and stops
// reading it (the workbench's own output unread) leaves that pipe open and
// full: the service's lines are dropped there, the log file keeps them,
// and requests, health and a stop go on as before.
TEST(ServiceOutput, AnOutputPipeNobodyReadsHoldsNothingUp)
{
    Sandbox sandbox;
    const QString fifo = sandbox.path("output.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ServiceRunner service(sandbox);
    service.process().setProcessChannelMode(QProcess::SeparateChannels);
    service.process().setStandardOutputFile(fifo);
    service.process().setStandardErrorFile(fifo);
    QString why;
    ASSERT_TRUE(service.start(&why)) << qPrintable(why);

    // Filled by a writer of the test's own until it takes no more: a line
    // written now waits for a reader that never comes.
    const int filler = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const QByteArray block(4096, 'x');
    while (::write(filler, block.constData(), size_t(block.size())) == block.size()) {
    }
    ASSERT_EQ(errno, EAGAIN) << "the pipe is full";

    // Each formula run logs a line; so does a request without the token.
    constexpr int RUNS = 30;
    const QByteArray body = compact(object({{"expr", "a * 2"}, {"inputs", object({{"a", seriesJson({0, 1}, {1, 2})}})}}));
    for (int i = 0; i < RUNS; ++i) {
        RawConnection run(service.port);
        ASSERT_TRUE(run.send(requestHead("POST", "/api/v1/formula", service.token,
                                         "Content-Length: " + QByteArray::number(body.size()) + "\r\n") +
                             body));
        ASSERT_EQ(statusOf(run.reply(20000)), 200) << "run " << i;
    }
    RawConnection refused(service.port);
    ASSERT_TRUE(refused.send(requestHead("GET", "/api/v1/datasets", QString(), QByteArray())));
    EXPECT_EQ(statusOf(refused.reply(20000)), 401);
    RawConnection health(service.port);
    ASSERT_TRUE(health.send(requestHead("GET", "/api/v1/health", QString(), QByteArray())));
    EXPECT_EQ(statusOf(health.reply(20000)), 200);
    EXPECT_EQ(readFile(sandbox.serviceFolder() + "/analysis_service.log").count(QStringLiteral("computeFormula: expr='a * 2'")),
              RUNS)
        << "the file keeps what the console dropped";

    ASSERT_EQ(::kill(pid_t(service.pid), SIGTERM), 0);
    int exitCode = -2;
    EXPECT_TRUE(service.waitForExit(&exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(service.transferDir));
    EXPECT_FALSE(QFileInfo::exists(service.handshakePath()));
    ::close(filler);
    ::close(reader);
}

// A body of megabytes is read in pieces of up to 64 KiB, as they arrive,
// not 512 bytes at a time (which cost a 5 MB body 10,000 reads and as many
// renewed deadlines, and under a hundred such clients got requests reset at
// their deadline) nor 16 KiB; every byte of it counted once.
TEST(ServiceBodies, ALargeBodyIsReadInLargePieces)
{
    Sandbox sandbox;
    ServiceRunner service(sandbox);
    const QString pieces = sandbox.path("pieces");
    QProcessEnvironment environment = sandbox.environment();
    environment.insert("KELTA_TEST_BODY_LOG", pieces);
    service.process().setProcessEnvironment(environment);
    QString why;
    ASSERT_TRUE(service.start(&why, {}, testsupport::binDir() + "/KeltaAnalysisServiceCrashTest")) << qPrintable(why);

    const QByteArray body(5 * 1024 * 1024, 'x'); // read whole, then refused as no JSON object
    RawConnection client(service.port);
    ASSERT_TRUE(client.send(requestHead("POST", "/api/v1/stats", service.token,
                                        "Content-Length: " + QByteArray::number(body.size()) + "\r\n") +
                            body));
    ASSERT_EQ(statusOf(client.reply(60000)), 400);
    qint64 total = 0;
    qint64 largest = 0;
    int count = 0;
    for (const QString& line : readFile(pieces).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        total += line.toLongLong();
        largest = std::max(largest, line.toLongLong());
        ++count;
    }
    EXPECT_EQ(total, body.size());
    // A client that sends faster than the service reads fills whole pieces
    // of 64 KiB, and none is larger.
    EXPECT_EQ(largest, 64 * 1024) << count << " pieces";
}

// One request runs at most the run limit from its turn at the service (20 s;
// half a second in this test build): a formula still being evaluated then,
// on the formula route or as a derived channel, is given up and answered
// 503 "RUN_TIMEOUT", nothing is kept of it, and the service goes on. A
// formula being evaluated at a stop is given up at once and answered so;
// the service does not wait for its end.
TEST(ServiceRunLimit, AFormulaIsGivenUpAtTheLimitAndAtAStop)
{
    // 200,000 terms over 50,000 samples: far beyond the limit even when
    // the formula is read only once.
    constexpr int SAMPLES = 50000;
    const QString expression = QStringLiteral("a+").repeated(199999) + QStringLiteral("a");
    QVector<double> times(SAMPLES), values(SAMPLES);
    for (int i = 0; i < SAMPLES; ++i) {
        times[i] = i;
        values[i] = i % 7;
    }
    const QJsonObject formula = object({{"expr", expression}, {"inputs", object({{"a", seriesJson(times, values)}})}});
    {
        Sandbox sandbox;
        ServiceRunner service(sandbox);
        QProcessEnvironment environment = sandbox.environment();
        environment.insert("KELTA_TEST_RUN_LIMIT_MS", "500");
        service.process().setProcessEnvironment(environment);
        QString why;
        ASSERT_TRUE(service.start(&why, {}, testsupport::binDir() + "/KeltaAnalysisServiceCrashTest")) << qPrintable(why);

        const Reply direct = service.post("/api/v1/formula", formula);
        EXPECT_EQ(direct.status, 503) << direct.body.left(300).constData();
        EXPECT_EQ(direct.errorCode(), QStringLiteral("RUN_TIMEOUT"));
        EXPECT_EQ(direct.errorMessage(), QStringLiteral("计算超时：请求运行超过 0.5 秒，已中止"));

        ASSERT_TRUE(writeCsv(sandbox.dataDir() + "/long.csv", {"a"}, {values}, times));
        const QString id = service.post("/api/v1/datasets", object({{"uri", sandbox.dataDir() + "/long.csv"}})).data().value("dataset_id").toString();
        ASSERT_FALSE(id.isEmpty());
        const Reply derived = service.post("/api/v1/datasets/" + id + "/derived",
                                           object({{"name", "d"}, {"type", "formula"}, {"expression", expression},
                                                   {"input_mappings", object({{"a", "a"}})}}));
        EXPECT_EQ(derived.status, 503) << derived.body.left(300).constData();
        EXPECT_EQ(derived.errorCode(), QStringLiteral("RUN_TIMEOUT"));
        EXPECT_EQ(service.get("/api/v1/datasets/" + id + "/channels").data().value("channel_count").toInt(), 1)
            << "a channel given up was kept";

        const Reply small = service.post("/api/v1/formula", object({{"expr", "a * 2"}, {"inputs", object({{"a", seriesJson({0, 1}, {1, 2})}})}}));
        EXPECT_EQ(small.status, 200) << small.body.constData();
    }
    {
        Sandbox sandbox;
        ServiceRunner service(sandbox);
        QString why;
        ASSERT_TRUE(service.start(&why)) << qPrintable(why);
        const QByteArray body = compact(formula);
        RawConnection run(service.port);
        ASSERT_TRUE(run.send(requestHead("POST", "/api/v1/formula", service.token,
                                         "Content-Length: " + QByteArray::number(body.size()) + "\r\n") +
                             body));
        const QString log = sandbox.serviceFolder() + "/analysis_service.log";
        ASSERT_TRUE(testsupport::waitFor([&] { return readFile(log).contains(QStringLiteral("computeFormula: expr='a+a+a")); }, 60000));
        ASSERT_EQ(::kill(pid_t(service.pid), SIGTERM), 0);
        const QByteArray reply = run.reply(30000);
        EXPECT_EQ(statusOf(reply), 503) << reply.left(300).constData();
        EXPECT_TRUE(reply.contains("服务正在停止，计算已中止")) << reply.left(300).constData();
        int exitCode = -2;
        ASSERT_TRUE(service.waitForExit(&exitCode));
        EXPECT_EQ(exitCode, 0);
    }
}
