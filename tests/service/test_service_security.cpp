// What protects the service from other local users and from requests that
// reach outside their folders: the access token on every route, the folders
// a request may read and write, the size limits of bodies and replies, the
// log against floods, and the bounds of what the service holds.
#include "MdfTestSupport.h"
#include "RawWire.h"
#include "ServiceTestSupport.h"

#include "analysiscontract/ContractJson.h"
#include "servicelink/ServiceFolder.h"
#include "servicelink/TransferFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace servicetest;

namespace {

constexpr int LIMIT = 0x500000;

// The peak resident memory of a process in KiB (VmHWM), -1 when unknown.
qint64 peakResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// An MDF4 file of one group of `records` one-byte records, all zero and
// deflated into one block (so the file stays a few kilobytes), with the
// record index as time and `channels` channels that read that byte: it
// claims (channels + 1) * records * 8 bytes of samples.
bool writeClaimingMdf4(const QString& path, int channels, uint64_t records)
{
    mdftest::MdfImage image;
    mdftest::ChannelSpec time{"t", 0, 0, 0};
    time.cnType = 3; // virtual master: the record index
    time.syncType = 1;
    std::vector<mdftest::ChannelSpec> specs{time};
    for (int i = 0; i < channels; ++i)
        specs.push_back({"v" + std::to_string(i), 0, 0, 8});
    const uint64_t data = mdftest::addZipped(image, std::vector<uint8_t>(size_t(records), 0), 0, 0);
    mdftest::addGroup(image, specs, records, 1, data);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(reinterpret_cast<const char*>(image.bytes.data()), qint64(image.bytes.size())) == qint64(image.bytes.size());
}

// What stands at `path` (a link is not followed): "file", "link", "fifo",
// "dir", "other", or empty when nothing does.
QString kindAt(const QString& path)
{
    struct stat entry;
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0)
        return QString();
    return S_ISREG(entry.st_mode)    ? QStringLiteral("file")
           : S_ISLNK(entry.st_mode)  ? QStringLiteral("link")
           : S_ISFIFO(entry.st_mode) ? QStringLiteral("fifo")
           : S_ISDIR(entry.st_mode)  ? QStringLiteral("dir")
                                     : QStringLiteral("other");
}

} // namespace

class ServiceSecurity : public SharedServiceTest {
protected:
    static void SetUpTestSuite()
    {
        SharedServiceTest::SetUpTestSuite();
        const QVector<double> t{0, 1, 2};
        ASSERT_TRUE(writeCsv(dataFile("inside.csv"), {"a(V)"}, {{1, 2, 3}}, t));
        ASSERT_TRUE(writeCsv(sandbox().outsideDir() + "/outside.csv", {"a(V)"}, {{1, 2, 3}}, t));
    }
    static QString data(const QString& name) { return dataFile(name); }
    static QString outside(const QString& name) { return sandbox().outsideDir() + QLatin1Char('/') + name; }
};

TEST_F(ServiceSecurity, EveryRouteButVersionAndHealthNeedsTheToken)
{
    const QString id = service().post("/api/v1/datasets", object({{"uri", data("inside.csv")}})).data().value("dataset_id").toString();
    ASSERT_FALSE(id.isEmpty());
    const QString job = service().post("/api/v1/jobs", object({{"algo_id", "nope"}, {"inputs", object({{"x", ContractJson::seriesToJson(series({0}, {1}))}})}}))
                            .data().value("job_id").toString();
    const QJsonObject twoSamples = seriesJson({0, 1}, {1, 2});
    const QString victim = data("never.csv");
    struct Route {
        const char* method;
        QString path;
        QJsonObject body;
    };
    const QList<Route> routes = {
        {"POST", "/api/v1/datasets", object({{"uri", data("inside.csv")}})},
        {"GET", "/api/v1/datasets", {}},
        {"DELETE", "/api/v1/datasets/" + id, {}},
        {"GET", "/api/v1/datasets/" + id, {}},
        {"GET", "/api/v1/datasets/" + id + "/channels", {}},
        {"GET", "/api/v1/datasets/" + id + "/channels/a/series", {}},
        {"POST", "/api/v1/stats", object({{"series", twoSamples}})},
        {"POST", "/api/v1/measurements", object({{"series", twoSamples}, {"p1", object({{"x", 0}})}, {"p2", object({{"x", 1}})}})},
        {"POST", "/api/v1/formula", object({{"expr", "a"}, {"inputs", object({{"a", twoSamples}})}})},
        {"POST", "/api/v1/datasets/" + id + "/derived", object({{"name", "d"}, {"type", "formula"}, {"expression", "v"}, {"input_mappings", object({{"v", "a"}})}})},
        {"DELETE", "/api/v1/datasets/" + id + "/derived/a", {}},
        {"GET", "/api/v1/algorithms", {}},
        {"POST", "/api/v1/algorithms/basic_statistics/run", object({{"inputs", object({{"input", twoSamples}})}})},
        {"POST", "/api/v1/jobs", object({{"algo_id", "basic_statistics"}, {"inputs", object({{"input", twoSamples}})}})},
        {"GET", "/api/v1/jobs/" + job, {}},
        {"POST", "/api/v1/jobs/" + job + "/cancel", {}},
        {"POST", "/api/v1/series", object({{"series", twoSamples}})},
        {"POST", "/api/v1/export", object({{"dataset_id", id}, {"config", object({{"file_path", victim}})}})},
        {"GET", "/api/v1/no-such-route", {}},
        {"POST", "/api/v1/version", {}},
    };
    const int datasets = service().healthCount("dataset_count");
    const int stored = service().healthCount("series_count");
    const int jobs = service().healthCount("job_count");
    for (const Route& route : routes) {
        for (Token token : {Token::None, Token::Wrong}) {
            SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(route.method, route.path).arg(int(token)).toStdString());
            const QString method = QLatin1String(route.method);
            const Reply reply = method == "GET"    ? service().get(route.path, token)
                                : method == "POST" ? service().post(route.path, route.body, token)
                                                   : service().del(route.path, token);
            EXPECT_EQ(reply.status, 401);
            EXPECT_EQ(reply.errorCode(), QStringLiteral("UNAUTHORIZED"));
            EXPECT_EQ(reply.errorMessage(), QStringLiteral("缺少或错误的访问令牌"));
        }
    }
    // Nothing was loaded, stored, run, closed, changed or written.
    EXPECT_EQ(service().healthCount("dataset_count"), datasets);
    EXPECT_EQ(service().healthCount("series_count"), stored);
    EXPECT_EQ(service().healthCount("job_count"), jobs);
    EXPECT_EQ(service().get("/api/v1/datasets/" + id + "/channels").data().value("channel_count").toInt(), 1);
    EXPECT_FALSE(QFile::exists(victim));
    // The same requests with the token do what they say (so the checks above
    // would have seen it).
    EXPECT_EQ(service().post("/api/v1/export", routes[17].body).status, 200);
    EXPECT_TRUE(QFile::exists(victim));

    // Only the exact header passes.
    for (const QByteArray& header :
         {QByteArray("Bearer"), QByteArray("Bearer ") + service().token.toLatin1() + "0", service().token.toLatin1(),
          QByteArray("bearer ") + service().token.toLatin1(), QByteArray("Bearer ") + service().token.toLatin1().left(63)}) {
        httplib::Client client("127.0.0.1", service().port);
        const auto result = client.Get("/api/v1/datasets", {{"Authorization", header.toStdString()}});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 401) << header.constData();
    }
    for (const char* open : {"/api/v1/version", "/api/v1/health"}) {
        EXPECT_EQ(service().get(QLatin1String(open), Token::None).status, 200) << open;
    }
}

TEST_F(ServiceSecurity, LoadsOnlyFilesInsideTheChosenFolders)
{
    ASSERT_TRUE(QFile::link(outside("outside.csv"), data("link.csv")));
    ASSERT_TRUE(QFile::link(sandbox().outsideDir(), data("linkdir")));
    QDir(sandbox().dataDir()).mkdir("sub");
    struct Case {
        QString uri;
        bool allowed;
    };
    const Case cases[] = {
        {data("inside.csv"), true},
        {QUrl::fromLocalFile(data("inside.csv")).toString(), true},
        {"../outside/outside.csv", false},
        {"inside.csv", false},
        {data("../outside/outside.csv"), false},
        {data("sub/../inside.csv"), false},
        {outside("outside.csv"), false},
        {data("link.csv"), false},
        {data("linkdir/outside.csv"), false},
        {QUrl::fromLocalFile(outside("outside.csv")).toString(), false},
        {"file://elsewhere" + data("inside.csv"), false},
        {"/etc/hostname.csv", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.uri));
        const Reply reply = service().post("/api/v1/datasets", object({{"uri", c.uri}}));
        if (c.allowed) {
            EXPECT_EQ(reply.status, 200) << reply.body.constData();
        } else {
            EXPECT_EQ(reply.status, 403);
            EXPECT_EQ(reply.errorCode(), QStringLiteral("PATH_NOT_ALLOWED"));
            EXPECT_EQ(reply.errorMessage(), QStringLiteral("路径不在允许的文件夹内"));
        }
    }
}

TEST_F(ServiceSecurity, ExportsOnlyIntoTheChosenFoldersOrTheTransferFolder)
{
    const QString id = service().post("/api/v1/datasets", object({{"uri", data("inside.csv")}})).data().value("dataset_id").toString();
    ASSERT_FALSE(id.isEmpty());
    QFile victim(outside("victim.csv"));
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("precious\n");
    victim.close();
    QFile::link(outside("victim.csv"), data("victim-link.csv"));
    QFile::link(sandbox().outsideDir(), data("exportdir"));
    struct Case {
        QString path;
        bool allowed;
        QString mustNotExist;
    };
    const Case cases[] = {
        {data("export.csv"), true, {}},
        {service().transferDir + "/export.csv", true, {}},
        {outside("x.csv"), false, outside("x.csv")},
        {data("../outside/y.csv"), false, outside("y.csv")},
        {data("exportdir/z.csv"), false, outside("z.csv")},
        {data("victim-link.csv"), false, {}},
        {"relative.csv", false, {}},
        {QUrl::fromLocalFile(outside("u.csv")).toString(), false, outside("u.csv")},
        {sandbox().dataDir(), false, {}},
        {"/", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.path));
        const Reply reply = service().post(
            "/api/v1/export", object({{"dataset_id", id}, {"config", object({{"file_path", c.path}})}}));
        EXPECT_EQ(reply.status, c.allowed ? 200 : 403) << reply.body.constData();
        if (c.allowed) {
            EXPECT_TRUE(QFileInfo(c.path).isFile());
        } else {
            EXPECT_EQ(reply.errorCode(), QStringLiteral("PATH_NOT_ALLOWED"));
        }
        if (!c.mustNotExist.isEmpty()) {
            EXPECT_FALSE(QFile::exists(c.mustNotExist));
        }
    }
    EXPECT_EQ(readFile(outside("victim.csv")), QStringLiteral("precious\n"));
    EXPECT_TRUE(QFileInfo(data("victim-link.csv")).isSymLink());
}

TEST_F(ServiceSecurity, RequestBodiesUpToTheLimitAreRead)
{
    const QByteArray base = compact(object({{"series", object({{"values", QJsonArray{1, 2, 3}}})}}));
    const int stored = service().healthCount("series_count");
    const QByteArray exact = base + QByteArray(LIMIT - base.size(), ' ');
    ASSERT_EQ(exact.size(), LIMIT);
    const Reply accepted = service().post("/api/v1/series", exact);
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(service().healthCount("series_count"), std::min(stored + 1, 128));

    const Reply refused = service().post("/api/v1/series", exact + ' ');
    EXPECT_EQ(refused.status, 413);
    EXPECT_TRUE(refused.body.isEmpty());
    EXPECT_EQ(service().healthCount("series_count"), std::min(stored + 1, 128));
}

TEST_F(ServiceSecurity, RepliesAboveTheLimitGoToPrivateReplyFiles)
{
    // A channel whose series reply lands on the limit when its name has the
    // right length: the name is the one part of the reply we can tune byte by
    // byte.
    const int n = 594500;
    QVector<double> times(n), values(n, 7.0);
    for (int i = 0; i < n; ++i)
        times[i] = i;
    ASSERT_TRUE(writeCsv(data("big.csv"), {"v"}, {values}, times));
    const QString id = service().post("/api/v1/datasets", object({{"uri", data("big.csv")}})).data().value("dataset_id").toString();
    ASSERT_FALSE(id.isEmpty());
    QJsonObject reply = ContractJson::seriesToJson(series(times, values));
    reply.insert("channel_name", "");
    const int fixed = int(compact(object({{"ok", true}, {"data", reply}})).size());
    const int nameLength = LIMIT - fixed;
    ASSERT_GT(nameLength, 10);
    ASSERT_LT(nameLength, 6000);

    QString name;
    for (int extra : {0, 1}) {
        SCOPED_TRACE(extra);
        name = QString(nameLength + extra - 1, QLatin1Char('n')) + QString::number(extra);
        const Reply created = service().post(
            "/api/v1/datasets/" + id + "/derived",
            object({{"name", name}, {"type", "formula"}, {"expression", "x"}, {"input_mappings", object({{"x", "v"}})}}));
        ASSERT_EQ(created.status, 200) << created.body.left(300).constData();
        const Reply series = service().get("/api/v1/datasets/" + id + "/channels/" + name + "/series");
        ASSERT_EQ(series.status, 200);
        if (extra == 0) {
            EXPECT_EQ(series.body.size(), LIMIT);
            EXPECT_EQ(series.data().value("channel_name").toString(), name);
            EXPECT_FALSE(series.data().contains("file_uri"));
            continue;
        }
        EXPECT_LT(series.body.size(), 1000);
        const QString uri = series.data().value("file_uri").toString();
        const QString path = QUrl(uri).toLocalFile();
        EXPECT_EQ(QFileInfo(path).absolutePath(), service().transferDir);
        EXPECT_TRUE(TransferFolder::isReplyFileName(QFileInfo(path).fileName())) << qPrintable(path);
        QString why;
        EXPECT_TRUE(ServiceFolder::isPrivateFile(path, &why)) << qPrintable(why);
        EXPECT_EQ(qint64(series.data().value("size_bytes").toDouble()), LIMIT + 1);
        EXPECT_EQ(QFileInfo(path).size(), LIMIT + 1);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject envelope = QJsonDocument::fromJson(file.readAll()).object();
        EXPECT_TRUE(envelope.value("ok").toBool());
        EXPECT_EQ(envelope.value("data").toObject().value("channel_name").toString(), name);
        EXPECT_EQ(envelope.value("data").toObject().value("values").toArray().size(), n);
        file.remove();
    }

    // A reply file that cannot be written is an error, not a reference to
    // a file that is not there.
    const QString moved = service().transferDir + ".moved";
    ASSERT_TRUE(QDir().rename(service().transferDir, moved));
    const Reply failed = service().get("/api/v1/datasets/" + id + "/channels/" + name + "/series");
    QDir().rename(moved, service().transferDir);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.errorCode(), QStringLiteral("INTERNAL_ERROR"));
    EXPECT_EQ(failed.errorMessage(), QStringLiteral("响应过大且临时文件写入失败"));
    EXPECT_TRUE(failed.errorDetail().startsWith("path=" + service().transferDir + "/resp_")) << qPrintable(failed.errorDetail());
}

// Export names as long as the file system takes them are written (the
// temporary file beside the target has a short name of its own); a longer
// one is the client's mistake (400, for a load as for an export) and leaves
// nothing; a data file that is not there is "not found", not a failure of
// the service.
TEST_F(ServiceSecurity, ExportNamesUpToTheFileSystemsLimitAndMissingFiles)
{
    const QString id = service().post("/api/v1/datasets", object({{"uri", data("inside.csv")}})).data().value("dataset_id").toString();
    ASSERT_FALSE(id.isEmpty());
    const QString folder = sandbox().dataDir() + QStringLiteral("/long");
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case {
        QString name;
        bool written;
    };
    const Case cases[] = {
        {QString(251, QLatin1Char('n')) + ".csv", true},                  // 255 bytes
        {QString(83, QChar(0x5BFC)) + ".csv", true},                      // 253 bytes of UTF-8
        {QString(252, QLatin1Char('n')) + ".csv", false},                 // 256 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toUtf8().size());
        const QString path = folder + QLatin1Char('/') + c.name;
        const Reply reply = service().post("/api/v1/export", object({{"dataset_id", id}, {"config", object({{"file_path", path}})}}));
        if (c.written) {
            EXPECT_EQ(reply.status, 200) << reply.body.constData();
            EXPECT_TRUE(readFile(path).startsWith(QStringLiteral("time("))) << qPrintable(readFile(path).left(40));
        } else {
            EXPECT_EQ(reply.status, 400) << reply.body.constData();
            EXPECT_EQ(reply.errorCode(), QStringLiteral("INVALID_PARAM"));
            const Reply load = service().post("/api/v1/datasets", object({{"uri", path}}));
            EXPECT_EQ(load.status, 400) << load.body.constData();
            EXPECT_EQ(load.errorCode(), QStringLiteral("INVALID_PARAM"));
        }
        // Nothing but what was written is left in the folder.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), c.written ? 1 : 0);
        QFile::remove(path);
    }
    // The reason told is the one that holds: a name too long, or a path too
    // long in all (here 4,2xx bytes) whose names all fit.
    const struct {
        QString path;
        QString message;
    } tooLong[] = {
        {folder + QLatin1Char('/') + QString(252, QLatin1Char('n')) + ".csv", QStringLiteral("文件名过长：每段名称最多 255 字节")},
        {folder + (QLatin1Char('/') + QString(200, QLatin1Char('d'))).repeated(21) + "/x.csv",
         QStringLiteral("路径过长：整个路径最多 4095 字节")},
    };
    for (const auto& c : tooLong) {
        SCOPED_TRACE(c.path.size());
        const Reply load = service().post("/api/v1/datasets", object({{"uri", c.path}}));
        EXPECT_EQ(load.status, 400);
        EXPECT_EQ(load.errorMessage(), c.message);
        const Reply exported = service().post("/api/v1/export", object({{"dataset_id", id}, {"config", object({{"file_path", c.path}})}}));
        EXPECT_EQ(exported.status, 400);
        EXPECT_EQ(exported.errorMessage(), c.message);
    }

    // What is not there inside the chosen folders is "not found", also when
    // its folder is missing; outside them, or through a link, it stays 403.
    ASSERT_TRUE(QFile::link(sandbox().path("nowhere"), data("dangling")));
    ASSERT_TRUE(QFile::link(sandbox().outsideDir(), data("outsidedir")));
    struct Missing {
        QString path;
        int status;
    };
    const Missing missing[] = {
        {data("nowhere.csv"), 404},
        {data("nofolder/x.csv"), 404},
        {data("no/such/folders/x.csv"), 404},
        {data("dangling/x.csv"), 403},
        {data("outsidedir/nofolder/x.csv"), 403},
        {outside("nofolder/x.csv"), 403},
        {sandbox().path("nofolder/x.csv"), 403},
    };
    for (const Missing& m : missing) {
        SCOPED_TRACE(qPrintable(m.path));
        const Reply load = service().post("/api/v1/datasets", object({{"uri", m.path}}));
        EXPECT_EQ(load.status, m.status) << load.body.constData();
        const Reply exported = service().post("/api/v1/export", object({{"dataset_id", id}, {"config", object({{"file_path", m.path}})}}));
        EXPECT_EQ(exported.status, m.path.endsWith("nowhere.csv") ? 200 : m.status) << exported.body.constData();
        if (m.status == 404) {
            EXPECT_EQ(load.errorCode(), QStringLiteral("DATASET_NOT_FOUND"));
            EXPECT_EQ(load.errorMessage(), QStringLiteral("数据文件不存在"));
            EXPECT_EQ(load.errorDetail(), "uri=" + m.path);
        } else {
            EXPECT_EQ(load.errorCode(), QStringLiteral("PATH_NOT_ALLOWED"));
            EXPECT_EQ(exported.errorCode(), QStringLiteral("PATH_NOT_ALLOWED"));
        }
        if (exported.status == 404) {
            EXPECT_EQ(exported.errorCode(), QStringLiteral("DATASET_NOT_FOUND"));
            EXPECT_EQ(exported.errorMessage(), QStringLiteral("导出文件夹不存在"));
            EXPECT_FALSE(QFileInfo::exists(QFileInfo(m.path).absolutePath())) << "a folder was made";
        }
    }
    EXPECT_FALSE(QFileInfo::exists(sandbox().path("nowhere")));
    QFile::remove(data("nowhere.csv"));
}

// A link, FIFO or folder put at an export's target at the very moment the
// service renames its written file there (the test build plants it then,
// after every check the service makes) is refused as a path the service
// does not write through (403), not taken for a failure of the service
// (500), and left as it is; a regular file there is replaced when the
// client asked to replace the file (the user said yes), and else left as it
// is too (409). An export of some names that are no channel writes the
// others.
TEST(ServiceExport, WhatAppearsAtTheTargetIsRefusedAndLeftAlone)
{
    Sandbox sandbox;
    ServiceRunner service(sandbox);
    const QString plant = sandbox.path("plant");
    QProcessEnvironment environment = sandbox.environment();
    environment.insert("KELTA_TEST_PLANT", plant);
    service.process().setProcessEnvironment(environment);
    QString why;
    ASSERT_TRUE(service.start(&why, {}, testsupport::binDir() + "/KeltaAnalysisServiceCrashTest")) << qPrintable(why);
    const QString data = sandbox.dataDir();
    const QString victim = sandbox.outsideDir() + "/victim.csv";
    ASSERT_TRUE(writeCsv(data + "/inside.csv", {"a(V)", "b(V)"}, {{1, 2, 3}, {4, 5, 6}}, {0, 1, 2}));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious\n");
    }
    const QString id =
        service.post("/api/v1/datasets", object({{"uri", data + "/inside.csv"}})).data().value("dataset_id").toString();
    ASSERT_FALSE(id.isEmpty());

    struct Case {
        const char* what;
        QJsonObject config; // besides "file_path"
        QString planted;    // what the test build puts at the target ("link", "fifo", "dir", "file")
        int status;
        QString code;
    };
    const Case cases[] = {
        {"some names are channels", object({{"channel_names", QJsonArray{"nope", "b"}}}), {}, 200, {}},
        {"a file put at the target, to be replaced", object({{"replace", true}}), "file", 200, {}},
        {"a file put at the target", {}, "file", 409, "FILE_EXISTS"},
        {"a link put at the target", {}, "link", 403, "PATH_NOT_ALLOWED"},
        {"a FIFO put at the target", {}, "fifo", 403, "PATH_NOT_ALLOWED"},
        {"a folder put at the target", {}, "dir", 403, "PATH_NOT_ALLOWED"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = data + QStringLiteral("/export%1").arg(n++);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString target = folder + "/out.csv";
        if (!c.planted.isEmpty()) {
            QFile file(plant);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write((c.planted + " " + target + (c.planted == "link" ? " " + victim : QString())).toUtf8());
        }
        QJsonObject config = c.config;
        config.insert("file_path", target);
        const Reply reply = service.post("/api/v1/export", object({{"dataset_id", id}, {"config", config}}));
        EXPECT_EQ(reply.status, c.status) << reply.body.constData();
        EXPECT_EQ(reply.errorCode(), c.code);
        EXPECT_FALSE(QFileInfo::exists(plant)) << "nothing was planted";
        if (c.status == 200) {
            EXPECT_EQ(kindAt(target), QStringLiteral("file"));
            const QString header = readFile(target).section('\n', 0, 0);
            EXPECT_TRUE(header.startsWith("time(") && header.endsWith(",b(V)")) << qPrintable(header);
        } else {
            EXPECT_EQ(kindAt(target), c.planted);
        }
        // Nothing of the service's is left beside the target.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                  QStringList{"out.csv"});
    }
    EXPECT_EQ(readFile(victim), QStringLiteral("precious\n"));
    EXPECT_EQ(service.healthCount("dataset_count"), 1);
}

// A client without the token can make the service log a line per request:
// such lines carry at most a short, escaped piece of what the client sent,
// and only a few of them are written in a burst.
TEST_F(ServiceSecurity, RefusedRequestsCannotFloodTheLog)
{
    constexpr int REQUESTS = 100;
    const QString log = ServiceFolder::logFilePath(sandbox().serviceFolder());
    const qint64 before = QFileInfo(log).size();
    ASSERT_GT(before, 0);
    const QByteArray marker = "/flood-" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    const QByteArray path = marker + "%0D%0A[forged]%20line" + QByteArray(12000, 'x');
    for (int i = 0; i < REQUESTS; ++i) {
        RawConnection connection(service().port);
        connection.send(requestHead("GET", QString::fromLatin1(path), QString(), "Connection: close\r\n"));
        ASSERT_EQ(statusOf(connection.reply(10000)), 401) << "request " << i;
    }
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    file.seek(before);
    int logged = 0, forged = 0, long_ = 0, unescaped = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        forged += line.startsWith("[forged]") ? 1 : 0;
        if (!line.contains(marker))
            continue;
        ++logged;
        long_ += line.size() >= 1000 ? 1 : 0;
        unescaped += line.contains("\\x0d\\x0a[forged] line") ? 0 : 1;
    }
    EXPECT_EQ(forged, 0) << "lines that a client's text began";
    EXPECT_EQ(long_, 0) << "lines of 1,000 bytes or more";
    EXPECT_EQ(unescaped, 0) << "lines with the client's line break as it was";
    EXPECT_GE(logged, 1);
    EXPECT_LE(logged, 20);
    EXPECT_LT(QFileInfo(log).size() - before, 64 * 1024);
}

// What the service holds is bounded (the byte bounds are lowered here, by
// the test build, so that they are reached with little data): stored series
// and kept job results beyond the bytes push out the oldest (a result above
// the bytes by itself is refused with 507); a data set or a derived channel
// beyond the loaded bytes, and a data set beyond the count, are refused
// with 507 and leave nothing loaded.
TEST(ServiceBounds, StoredSeriesJobsAndLoadedDataSetsStayWithinTheirBounds)
{
    Sandbox sandbox;
    ServiceRunner service(sandbox);
    QProcessEnvironment environment = sandbox.environment();
    environment.insert("KELTA_TEST_SERIES_BYTES", "40000"); // two series of 1,000 samples
    environment.insert("KELTA_TEST_JOB_BYTES", "40000"); // two results of 1,000 samples
    environment.insert("KELTA_TEST_DATASET_BYTES", "50000"); // two data sets of 1,000 rows and two channels
    service.process().setProcessEnvironment(environment);
    QString why;
    ASSERT_TRUE(service.start(&why, {}, testsupport::binDir() + "/KeltaAnalysisServiceCrashTest")) << qPrintable(why);

    QVector<double> times(1000), values(1000);
    for (int i = 0; i < 1000; ++i) {
        times[i] = i;
        values[i] = i % 7;
    }
    QStringList ids;
    for (int i = 0; i < 3; ++i)
        ids << service.post("/api/v1/series", object({{"series", seriesJson(times, values)}})).data().value("series_id").toString();
    EXPECT_EQ(service.healthCount("series_count"), 2);
    auto statsOf = [&](const QString& seriesId) {
        return service.post("/api/v1/stats", object({{"inputs_ref", object({{"x", seriesId}})}}));
    };
    EXPECT_EQ(statsOf(ids[0]).errorCode(), QStringLiteral("DATASET_NOT_FOUND"));
    EXPECT_EQ(statsOf(ids[2]).status, 200);

    // The echo's result is its input: 16,000 bytes of samples per job.
    auto submit = [&](const QVector<double>& t, const QVector<double>& v) {
        return service.post("/api/v1/jobs", object({{"algo_id", "test.echo"}, {"inputs", object({{"input", seriesJson(t, v)}})}}));
    };
    QStringList jobs;
    for (int i = 0; i < 3; ++i)
        jobs << submit(times, values).data().value("job_id").toString();
    EXPECT_EQ(service.get("/api/v1/jobs/" + jobs[0]).errorCode(), QStringLiteral("JOB_NOT_FOUND"));
    EXPECT_EQ(service.get("/api/v1/jobs/" + jobs[1]).status, 200);
    EXPECT_EQ(service.healthCount("job_count"), 2);
    const Reply large = submit(times + times + times, values + values + values); // 48,000 bytes
    EXPECT_EQ(large.status, 507) << large.body.constData();
    EXPECT_EQ(large.errorCode(), QStringLiteral("LIMIT_EXCEEDED"));
    const Reply kept = service.get("/api/v1/jobs/" + jobs[2]);
    EXPECT_EQ(kept.data().value("result").toObject().value("outputs").toObject().value("output").toObject()
                  .value("values").toArray().size(), 1000);
    EXPECT_EQ(service.healthCount("job_count"), 2);

    ASSERT_TRUE(writeCsv(sandbox.dataDir() + "/rows.csv", {"a(V)", "b(V)"}, {values, values}, times));
    ASSERT_TRUE(writeCsv(sandbox.dataDir() + "/tiny.csv", {"a(V)"}, {{1, 2}}, {0, 1}));
    auto load = [&](const char* file) {
        return service.post("/api/v1/datasets", object({{"uri", sandbox.dataDir() + "/" + file}}));
    };
    const QString first = load("rows.csv").data().value("dataset_id").toString();
    const QString second = load("rows.csv").data().value("dataset_id").toString();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    const Reply third = load("rows.csv");
    EXPECT_EQ(third.status, 507);
    EXPECT_EQ(third.errorCode(), QStringLiteral("LIMIT_EXCEEDED"));
    EXPECT_EQ(service.healthCount("dataset_count"), 2);
    const Reply derived = service.post("/api/v1/datasets/" + first + "/derived",
                                       object({{"name", "twice"}, {"type", "formula"}, {"expression", "2*x"},
                                               {"input_mappings", object({{"x", "a"}})}}));
    EXPECT_EQ(derived.status, 507);
    EXPECT_EQ(service.get("/api/v1/datasets/" + first).data().value("channel_count").toInt(), 2);

    // At most 64 data sets, however small.
    ASSERT_EQ(service.del("/api/v1/datasets/" + second).status, 200);
    for (int i = 1; i < 64; ++i)
        ASSERT_EQ(load("tiny.csv").status, 200) << "data set " << i + 1;
    const Reply beyond = load("tiny.csv");
    EXPECT_EQ(beyond.status, 507);
    EXPECT_EQ(beyond.errorCode(), QStringLiteral("LIMIT_EXCEEDED"));
    EXPECT_EQ(service.healthCount("dataset_count"), 64);
}

// A data set's bound is checked while it is loaded, on what the file claims
// and before memory is taken for it: a file of a few kilobytes whose
// compressed block claims 256 MiB of samples is refused with 507, leaves
// nothing loaded and does not make the service's memory grow by what it
// claims (it was read whole first, and refused after). The same layout with
// fewer records loads.
TEST(ServiceBounds, ADataFileIsRefusedOnWhatItClaimsBeforeItIsRead)
{
    constexpr int CHANNELS = 7;
    constexpr uint64_t RECORDS = 4000000; // 8 * 4,000,000 * 8 bytes: 256 MB
    Sandbox sandbox;
    ServiceRunner service(sandbox);
    QProcessEnvironment environment = sandbox.environment();
    environment.insert("KELTA_TEST_DATASET_BYTES", "1048576");
    service.process().setProcessEnvironment(environment);
    QString why;
    ASSERT_TRUE(service.start(&why, {}, testsupport::binDir() + "/KeltaAnalysisServiceCrashTest")) << qPrintable(why);
    const QString small = sandbox.dataDir() + "/small.mf4";
    const QString claiming = sandbox.dataDir() + "/claiming.mf4";
    ASSERT_TRUE(writeClaimingMdf4(small, CHANNELS, 1000));
    ASSERT_TRUE(writeClaimingMdf4(claiming, CHANNELS, RECORDS));
    ASSERT_LT(QFileInfo(claiming).size(), 64 * 1024);

    const Reply loaded = service.post("/api/v1/datasets", object({{"uri", small}}));
    ASSERT_EQ(loaded.status, 200) << loaded.body.constData();
    const QString id = loaded.data().value("dataset_id").toString();
    EXPECT_EQ(service.get("/api/v1/datasets/" + id).data().value("channel_count").toInt(), CHANNELS);

    const qint64 before = peakResidentKiB(service.pid);
    ASSERT_GT(before, 0);
    const Reply refused = service.post("/api/v1/datasets", object({{"uri", claiming}}));
    EXPECT_EQ(refused.status, 507) << refused.body.constData();
    EXPECT_EQ(refused.errorCode(), QStringLiteral("LIMIT_EXCEEDED"));
    const qint64 grown = peakResidentKiB(service.pid) - before;
    EXPECT_LT(grown, 64 * 1024) << "KiB more at the peak, for a file that claims 256 MB";
    EXPECT_EQ(service.healthCount("dataset_count"), 1);
}
