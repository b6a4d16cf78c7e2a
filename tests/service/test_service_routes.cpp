// The REST API of the real service program over HTTP: the envelope, every
// route with its errors, the series store, the job store and the path
// decoding of captured parameters.
#include "ServiceTestSupport.h"

#include "analysiscontract/ContractJson.h"

#include <QFile>
#include <QTextCodec>
#include <QJsonArray>
#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <memory>
#include <thread>

using namespace servicetest;

// Drives the analysis service through HTTP requests and checks status, error code, message and
// detail of the replies, along with the files and store counts they leave. The suite writes
// motor.csv once, and a test calls load() to open it as a new data set whose id then builds its
// paths. The tests talk to one service, so data sets, series and jobs left by one may still be
// there for another: checks on totals must be relative or allow for a full store. The locking test
// at the end starts a service of its own, because it needs a different program and environment.
class ServiceRoutes : public SharedServiceTest {
protected:
    // Hides the base class's function of the same name, so it has to call that one itself. It
    // returns void, which the ASSERT macros need.
    static void SetUpTestSuite()
    {
        SharedServiceTest::SetUpTestSuite();
        // Column ia is 0, 0.5, 1 and so on, ub is 10, 11, 12 and so on, at 0 to 99 ms in steps of
        // 1 ms. The window, formula and channel tests below count on these numbers: ia at 3 ms is
        // 1.5.
        ASSERT_TRUE(writeCsv(dataFile("motor.csv"), {"ia(A)", "ub(V)"}, {ramp(100, 0, 0.5), ramp(100, 10, 1)}, ramp(100)));
        // The same data under a name of no format the service reads.
        ASSERT_TRUE(QFile::copy(dataFile("motor.csv"), dataFile("motor.txt")));
    }

    // Opens a file of the data folder and gives the id of the new data set. A refused file fails
    // the test here but does not stop it, since ASSERT cannot be used in a function that returns a
    // value; the id is then empty, and a caller that cannot go on without it has to check.
    QString load(const QString& file = QStringLiteral("motor.csv"))
    {
        const Reply reply = service().post("/api/v1/datasets", object({{"uri", dataFile(file)}}));
        EXPECT_EQ(reply.status, 200) << reply.body.constData();
        return reply.data().value("dataset_id").toString();
    }
};

// Pins the bytes of a reply as well as its content, so a change of key order or spacing fails here
// even though the JSON would parse to the same thing.
TEST_F(ServiceRoutes, RepliesAreCompactSortedEnvelopes)
{
    // Sent without a token: version and health have to answer a client that has none.
    const Reply version = service().get("/api/v1/version", Token::None);
    ASSERT_EQ(version.status, 200);
    EXPECT_EQ(version.header("Content-Type"), QStringLiteral("application/json; charset=utf-8"));
    // Compared as raw text, because parsing would lose what is tested: "data" comes first, its
    // keys follow in alphabetical order, and no blank stands after a colon or comma.
    EXPECT_TRUE(version.body.startsWith("{\"data\":{\"api_version\":\"1\",\"major\":1,\"minor\":0,\"patch\":0,"))
        << version.body.constData();
    EXPECT_EQ(version.data().value("version").toString(), QStringLiteral("1.0.0"));
    // JSON numbers are doubles in Qt; a process id fits in one exactly, so the cast back loses
    // nothing.
    EXPECT_EQ(qint64(version.data().value("service_pid").toDouble()), service().pid);
    // The handshake read at start and the route must tell the same start time, which ties the
    // answering process to the one that was started.
    EXPECT_EQ(version.data().value("start_ts").toString(), service().handshake.value("start_ts").toString());
    EXPECT_TRUE(version.json.value("ok").toBool());

    const Reply health = service().get("/api/v1/health", Token::None);
    ASSERT_EQ(health.status, 200);
    EXPECT_EQ(health.data().value("status").toString(), QStringLiteral("ok"));
    // Only the type is checked, as the values depend on the time and on what other tests left
    // behind. A key that is missing is undefined rather than a double, so it fails too.
    for (const char* key : {"uptime_ms", "dataset_count", "series_count", "job_count"}) {
        EXPECT_TRUE(health.data().value(QLatin1String(key)).isDouble()) << key;
    }
    // GET routes answer HEAD too, without a body.
    const Reply head = service().head("/api/v1/datasets");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.isEmpty());
}

// Two failures that come before a route does its work: no route for the method and path, and a
// body that is no JSON object.
TEST_F(ServiceRoutes, UnknownEndpointsAndBodiesThatAreNoObjects)
{
    struct Case {
        const char* method;
        const char* path;
    };
    // Three of these paths do exist for POST (stats, jobs, series). With another method they
    // answer 404 like a path nobody knows, not 405. The double slash shows that an empty algorithm
    // id does not match the run route.
    for (const Case& c : {Case{"GET", "/api/v1/nope"}, Case{"PUT", "/api/v1/stats"}, Case{"GET", "/api/v1/jobs"},
                          Case{"GET", "/api/v1/algorithms//run"}, Case{"DELETE", "/api/v1/series"}}) {
        SCOPED_TRACE(c.path);
        const QString method = QLatin1String(c.method);
        // Whatever is neither GET nor PUT is sent as DELETE, so a case with a further method needs
        // a branch here.
        const Reply reply = method == "GET"   ? service().get(c.path)
                            : method == "PUT" ? service().put(c.path, "{}")
                                              : service().del(c.path);
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.errorCode(), QStringLiteral("NOT_FOUND"));
        EXPECT_EQ(reply.errorMessage(), QStringLiteral("未知端点"));
        // The detail repeats the request as method, blank and path, for example "PUT
        // /api/v1/stats".
        EXPECT_EQ(reply.errorDetail(), method + QLatin1Char(' ') + QLatin1String(c.path));
    }
    // A real id for the derived route, so that the body is the only thing wrong with that request.
    const QString id = load();
    // Algorithm x does not exist, yet the message expected below is the one about the body: the
    // body is parsed before the algorithm is looked up.
    for (const QString& path : {QStringLiteral("/api/v1/datasets"), QStringLiteral("/api/v1/stats"),
                                QStringLiteral("/api/v1/measurements"), QStringLiteral("/api/v1/formula"),
                                QStringLiteral("/api/v1/datasets/%1/derived").arg(id), QStringLiteral("/api/v1/algorithms/x/run"),
                                QStringLiteral("/api/v1/jobs"), QStringLiteral("/api/v1/series"), QStringLiteral("/api/v1/export")}) {
        SCOPED_TRACE(qPrintable(path));
        // An array, an object cut off in the middle and a bare string: the first and last are
        // well-formed JSON but no object, and all three get the same answer.
        for (const QByteArray& body : {QByteArray("[1,2]"), QByteArray("{\"a\":"), QByteArray("\"text\"")}) {
            const Reply reply = service().post(path, body);
            EXPECT_EQ(reply.status, 400);
            EXPECT_EQ(reply.errorCode(), QStringLiteral("INVALID_PARAM"));
            EXPECT_EQ(reply.errorMessage(), QStringLiteral("请求体不是合法 JSON 对象"));
            // The key itself has to be absent; an empty detail would not do.
            EXPECT_FALSE(reply.json.value("error").toObject().contains("detail"));
        }
    }
    // An empty body is an empty object, which then lacks its keys.
    EXPECT_EQ(service().post("/api/v1/datasets", QByteArray()).errorMessage(), QStringLiteral("uri 不能为空"));
}

// Walks one data set through its life: listed, described, misused in many ways, exported and
// closed. The order matters, because the channel count after the refusals holds only while no
// derived channel was made, and closing comes last since the steps before it use the id.
TEST_F(ServiceRoutes, DatasetRoutesAndTheirErrors)
{
    const QString id = load();
    ASSERT_FALSE(id.isEmpty());
    const QString base = "/api/v1/datasets/" + id;

    const Reply list = service().get("/api/v1/datasets");
    // Other tests may have left data sets open, so the list is asked whether it holds this id, and
    // its count is compared with its own length instead of a fixed number.
    EXPECT_TRUE(list.data().value("handles").toArray().contains(id));
    EXPECT_EQ(list.data().value("dataset_count").toInt(), list.data().value("handles").toArray().size());

    const Reply info = service().get(base);
    EXPECT_EQ(info.data().value("channel_count").toInt(), 2);
    EXPECT_EQ(info.data().value("point_count").toInt(), 100);
    EXPECT_EQ(info.data().value("format").toString(), QStringLiteral("csv"));

    const Reply channels = service().get(base + "/channels");
    EXPECT_EQ(channels.data().value("channel_count").toInt(), 2);
    // The header "ub(V)" is split into name and unit, and channels keep the order of the columns,
    // without the time column.
    EXPECT_EQ(channels.data().value("channels").toArray().at(1).toObject().value("name").toString(), QStringLiteral("ub"));

    // One request with the whole error expected for it. The reply is stored, not the request, so
    // the requests run while the table is being built.
    struct Refused {
        const char* what;
        Reply reply;
        int status;
        const char* code;
        QString message;
        // Empty where the error carries no detail; QString compares a null and an empty text as
        // equal.
        QString detail;
    };
    // The same id with its letters in the other case. It must not be found: ids are compared
    // exactly.
    const QString other = id.toUpper() == id ? id.toLower() : id.toUpper();
    const QString missing = "00000000-0000-0000-0000-000000000000";
    // The initialisers run from top to bottom, so all requests have been sent by the time the loop
    // starts. A refusal is 404 when a data set or channel named by the client is not there, even
    // as an input of a derived channel or in an export list, and 400 when the request itself
    // cannot work. The low-pass case sits right on the limit: half of 1000 Hz is 500 Hz, and the
    // cutoff has to be below it, so 500 is refused.
    const Refused cases[] = {
        {"empty uri", service().post("/api/v1/datasets", object({{"uri", ""}})), 400, "INVALID_PARAM", "uri 不能为空", ""},
        {"unsupported format", service().post("/api/v1/datasets", object({{"uri", dataFile("motor.txt")}})), 400,
         "INVALID_PARAM", "数据文件无法读取：不支持的文件格式 .txt（可打开 .xcpdata、.mf4 和 .csv 文件）",
         "uri=" + dataFile("motor.txt")},
        {"info of another letter case", service().get("/api/v1/datasets/" + other), 404, "DATASET_NOT_FOUND", "数据集不存在",
         "id=" + other},
        {"delete unknown", service().del("/api/v1/datasets/" + missing), 404, "DATASET_NOT_FOUND", "数据集不存在",
         "id=" + missing},
        {"channels unknown", service().get("/api/v1/datasets/" + missing + "/channels"), 404, "DATASET_NOT_FOUND",
         "数据集不存在", "id=" + missing},
        {"series unknown data set", service().get("/api/v1/datasets/" + missing + "/channels/ia/series"), 404,
         "DATASET_NOT_FOUND", "数据集不存在", "id=" + missing},
        {"series unknown channel", service().get(base + "/channels/nope/series"), 404, "DATASET_NOT_FOUND", "通道不存在",
         "channel=nope"},
        {"derived on unknown data set", service().post("/api/v1/datasets/" + missing + "/derived", object({{"name", "x"}})),
         404, "DATASET_NOT_FOUND", "数据集不存在", "id=" + missing},
        // What a client asks for and cannot have is its mistake, named;
        // never a failure of the service.
        {"derived named like a channel",
         service().post(base + "/derived", object({{"name", "ia"}, {"type", "formula"}, {"expression", "x"},
                                                   {"input_mappings", object({{"x", "ub"}})}})),
         400, "INVALID_PARAM", "派生通道创建失败：通道名称 ia 已被数据集中的通道占用", "name=ia type=formula"},
        {"derived without a name",
         service().post(base + "/derived", object({{"type", "formula"}, {"expression", "x"}, {"input_mappings", object({{"x", "ub"}})}})),
         400, "INVALID_PARAM", "派生通道创建失败：通道名称为空", "name= type=formula"},
        {"derived of an empty body", service().post(base + "/derived", QByteArray()), 400, "INVALID_PARAM",
         "派生通道创建失败：通道名称为空", "name= type="},
        {"derived of an unknown type",
         service().post(base + "/derived", object({{"name", "d"}, {"type", "lookup"}, {"input_mappings", object({{"x", "ub"}})}})),
         400, "INVALID_PARAM", "派生通道创建失败：不支持的派生通道类型 \"lookup\"（可用：formula、algorithm）", "name=d type=lookup"},
        {"derived of an unknown input",
         service().post(base + "/derived", object({{"name", "d"}, {"type", "formula"}, {"expression", "x"},
                                                   {"input_mappings", object({{"x", "nope"}})}})),
         404, "DATASET_NOT_FOUND", "派生通道创建失败：输入通道不存在: nope", "name=d type=formula"},
        {"derived without mappings", service().post(base + "/derived", object({{"name", "d"}, {"type", "formula"}, {"expression", "1"}})),
         400, "INVALID_PARAM", "派生通道创建失败：没有输入映射", "name=d type=formula"},
        {"derived of a formula that does not parse",
         service().post(base + "/derived", object({{"name", "d"}, {"type", "formula"}, {"expression", "x*("},
                                                   {"input_mappings", object({{"x", "ub"}})}})),
         400, "INVALID_PARAM", "派生通道创建失败：公式无法计算：缺少右括号", "name=d type=formula"},
        {"derived of an unknown algorithm",
         service().post(base + "/derived", object({{"name", "d"}, {"type", "algorithm"}, {"algorithm_id", "no_such"},
                                                   {"input_mappings", object({{"input", "ub"}})}})),
         400, "INVALID_PARAM", "派生通道创建失败：未知算法: no_such", "name=d type=algorithm"},
        {"derived low-pass at half the sample rate",
         service().post(base + "/derived", object({{"name", "d"}, {"type", "algorithm"}, {"algorithm_id", "low_pass_filter"},
                                                   {"input_mappings", object({{"input", "ub"}})},
                                                   {"parameters", object({{"cutoff_freq", 500}, {"sample_rate", 1000}})}})),
         400, "INVALID_PARAM",
         "派生通道创建失败：算法 low_pass_filter 运行失败：截止频率 500 Hz 须大于 0 且低于采样率 1000 Hz 的一半（500 Hz）",
         "name=d type=algorithm"},
        {"delete unknown derived", service().del(base + "/derived/nope"), 404, "DATASET_NOT_FOUND", "派生通道不存在",
         "id=" + id + " channel=nope"},
        {"export without data set", service().post("/api/v1/export", object({{"config", object({{"file_path", "/x"}})}})),
         400, "INVALID_PARAM", "dataset_id 不能为空", ""},
        {"export without config", service().post("/api/v1/export", object({{"dataset_id", id}})), 400, "INVALID_PARAM",
         "config.file_path 不能为空", ""},
        {"export of unknown data set",
         service().post("/api/v1/export", object({{"dataset_id", missing}, {"config", object({{"file_path", dataFile("e.csv")}})}})),
         404, "DATASET_NOT_FOUND", "数据集不存在", "id=" + missing},
        {"export in a format it does not write",
         service().post("/api/v1/export", object({{"dataset_id", id},
                                                   {"config", object({{"file_path", dataFile("e.xlsx")}, {"format", "xlsx"}})}})),
         400, "INVALID_PARAM", "不支持的导出格式（仅支持 csv）", "format=xlsx"},
        {"export of no channel of the data set",
         service().post("/api/v1/export",
                        object({{"dataset_id", id},
                                {"config", object({{"file_path", dataFile("e.csv")}, {"channel_names", QJsonArray{"nope", "neither"}}})}})),
         404, "DATASET_NOT_FOUND", "通道不存在", "channel=nope,neither"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.reply.status, c.status);
        EXPECT_EQ(c.reply.errorCode(), QLatin1String(c.code));
        EXPECT_EQ(c.reply.errorMessage(), c.message);
        EXPECT_EQ(c.reply.errorDetail(), c.detail);
    }
    // Asked once after the whole table: a refusal that had still added its channel would raise the
    // count above ia and ub.
    EXPECT_EQ(service().get(base + "/channels").data().value("channel_count").toInt(), 2) << "no derived channel was made";

    // Only the path is given, so format and channels are left to the service, which then writes
    // CSV including ia.
    const Reply exported = service().post(
        "/api/v1/export", object({{"dataset_id", id}, {"config", object({{"file_path", dataFile("out.csv")}})}}));
    ASSERT_EQ(exported.status, 200) << exported.body.constData();
    EXPECT_EQ(exported.data().value("file_path").toString(), dataFile("out.csv"));
    EXPECT_EQ(exported.data().value("file_uri").toString(), QUrl::fromLocalFile(dataFile("out.csv")).toString());
    EXPECT_FALSE(exported.data().contains("size_bytes"));
    // The unit goes back into the header in the form it was read from.
    EXPECT_TRUE(readFile(dataFile("out.csv")).contains(QStringLiteral("ia(A)")));
    // A file already there is the user's: it is replaced only when the
    // client says the user chose to replace it.
    {
        // The inner block closes the file before the service is asked, so the service finds its
        // content on disk and not still in a buffer.
        QFile mine(dataFile("mine.csv"));
        ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
        mine.write("mine\n");
    }
    const Reply kept = service().post("/api/v1/export", object({{"dataset_id", id}, {"config", object({{"file_path", dataFile("mine.csv")}})}}));
    EXPECT_EQ(kept.status, 409) << kept.body.constData();
    EXPECT_EQ(kept.errorCode(), QStringLiteral("FILE_EXISTS"));
    EXPECT_EQ(kept.errorMessage(), QStringLiteral("文件已存在，未替换"));
    // The status alone would not show that the file was left as it was, so its content is read
    // again after the refusal.
    EXPECT_EQ(readFile(dataFile("mine.csv")), QStringLiteral("mine\n"));
    const Reply replaced = service().post(
        "/api/v1/export", object({{"dataset_id", id}, {"config", object({{"file_path", dataFile("mine.csv")}, {"replace", true}})}}));
    EXPECT_EQ(replaced.status, 200) << replaced.body.constData();
    EXPECT_TRUE(readFile(dataFile("mine.csv")).contains(QStringLiteral("ia(A)")));

    EXPECT_TRUE(service().del(base).data().value("closed").toBool());
    // Closing takes effect at once: the next request with the same id is an unknown data set.
    EXPECT_EQ(service().get(base).status, 404);
}

// CSV files as other programs write them: text in GB18030 (a spreadsheet on
// a Chinese system) loads with its Chinese names, a time column in seconds
// or microseconds, its unit in parentheses or brackets, gives its time
// stamps in milliseconds. A file that is no data of its format (not text,
// UTF-16, split by semicolons or tabs, a time unit not known, a row
// without a time, empty, a header only; random bytes, an MDF4 file of its
// identification alone, a format the service does not read) is the
// client's mistake, refused 400 naming why. An export in seconds writes
// seconds, and reads back as it was.
TEST_F(ServiceRoutes, CsvFilesOfOtherProgramsAndTheirTimeUnits)
{
    // Qt returns null for a codec it was built without; the check that follows stops the test
    // before the pointer is used.
    QTextCodec* gb18030 = QTextCodec::codecForName("GB18030");
    ASSERT_NE(gb18030, nullptr);
    // Reports success only if the whole content was taken, and closes the file on return. An empty
    // content passes as well, since 0 bytes written equals a size of 0.
    const auto write = [](const QString& name, const QByteArray& bytes) {
        QFile file(dataFile(name));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write("gbk.csv", gb18030->fromUnicode(QStringLiteral("time(ms),转速(rpm),电流(A)\n0,1,2\n10,3,4\n"))));
    ASSERT_TRUE(write("seconds.csv", "time(s),x\n0,1\n0.48,2\n1.99,3\n"));
    ASSERT_TRUE(write("micro.csv", "Time (us),x\n0,1\n250,2\n"));
    // The length is given because a QByteArray made from a plain literal ends at the first NUL.
    // The 14 bytes are the header line (11), "0", a comma and the NUL; the last line break falls
    // outside.
    ASSERT_TRUE(write("binary.csv", QByteArray("time(ms),x\n0,\0\n", 14)));
    ASSERT_TRUE(write("minutes.csv", "time(min),x\n0,1\n1,2\n"));
    ASSERT_TRUE(write("brackets.csv", "time[s],x\n0,1\n0.48,2\n1.99,3\n"));
    ASSERT_TRUE(write("spaced brackets.csv", "Time [s],x\n0,1\n0.48,2\n1.99,3\n"));
    // The header counts as row 1, so the time that is no number stands in row 3, the number the
    // refusal names.
    ASSERT_TRUE(write("no time.csv", "time(s),x\n0,1\nx,2\n1,3\n"));
    ASSERT_TRUE(write("semicolons.csv", "time(ms);x\n0;1\n1;2\n"));
    ASSERT_TRUE(write("tabs.csv", "x\ty\n1\t2\n"));
    // Byte order mark first, then 15 characters of two bytes each, hence 30. The length cannot be
    // left to the literal, as each of these characters has a zero byte.
    ASSERT_TRUE(write("utf16.csv", QByteArray("\xFF\xFE", 2) + QByteArray::fromRawData(reinterpret_cast<const char*>(u"time(ms),x\n0,1\n"), 30)));
    ASSERT_TRUE(write("empty.csv", ""));
    ASSERT_TRUE(write("header.csv", "time(ms),x\n"));
    // A lone "x" without a line break is taken as the header line, so it is refused with the same
    // words as header.csv.
    ASSERT_TRUE(write("one byte.csv", "x"));
    // 16 bytes repeated 64 times give 1024, enough to be refused for being no MDF file and not for
    // being too short, which is the answer to the 64-byte file below.
    ASSERT_TRUE(write("random.mf4", QByteArray("\x91\x07\xfe\x3c\x00\x55\xaa\x12\x9e\x04\x77\xe1\x00\x08\x31\xcd", 16).repeated(64)));
    ASSERT_TRUE(write("random.xcpdata", QByteArray("\x91\x07\xfe\x3c\x00\x55\xaa\x12", 8).repeated(64)));
    // The same bytes as .dat and .bin: these are refused for their extension, which the message
    // repeats.
    ASSERT_TRUE(write("random.dat", QByteArray("\x91\x07\xfe\x3c", 4).repeated(64)));
    ASSERT_TRUE(write("random.bin", QByteArray("\x91\x07\xfe\x3c", 4).repeated(64)));
    // The identification block of an MDF4 file (64 bytes) and nothing after it.
    QByteArray idBlock = QByteArray("MDF     4.10    KELTA   ") + QByteArray(4, '\0') + QByteArray("\x9a\x01", 2) + QByteArray(34, '\0');
    // 24 bytes of text, 4 zeros, 2 bytes of version number and 34 zeros. The changes below write
    // to fixed offsets, so a block of another length would put them in the wrong place.
    ASSERT_EQ(idBlock.size(), 64);
    ASSERT_TRUE(write("id block.mf4", idBlock));
    // Version 3.30 in its text and number; version 4.10 in its text with no
    // number (the text tells the version): each followed by no header block.
    QByteArray version3 = idBlock;
    // Eight characters replace eight, blanks included, so that the version number stays at offset
    // 28.
    version3.replace(8, 8, "3.30    ");
    // Low byte first: 330 is 74 + 1 * 256, so 74 goes to offset 28 and 1 to offset 29.
    version3[28] = char(330 & 0xff);
    version3[29] = char(330 >> 8);
    // The 128 zeros make the file 192 bytes long. Without them it would be refused as too short
    // before its version is looked at.
    ASSERT_TRUE(write("version 3.mf4", version3 + QByteArray(128, '\0')));
    QByteArray versionText = idBlock;
    // With the number cleared, only the text "4.10" is left to tell the version. The refusal
    // expected for this file is about the block at offset 64, which shows that the version was
    // accepted and reading went on.
    versionText[28] = 0;
    versionText[29] = 0;
    ASSERT_TRUE(write("version text.mf4", versionText + QByteArray(128, '\0')));
    // Units in brackets, as other programs write them, are units.
    ASSERT_TRUE(write("units.csv", "time[s],u[V],i [A]\n0,1,2\n1,3,4\n"));

    // A file that must load, the channel to fetch from it and the time stamps expected in
    // milliseconds, whatever unit the file used.
    struct Loaded {
        const char* file;
        QString channel;
        QVector<double> times;
    };
    // For example 0.48 s becomes 480 ms and 250 us becomes 0.25 ms. units.csv is there twice to
    // reach both of its channels, one with a blank before the bracket of its unit.
    const Loaded loaded[] = {
        {"gbk.csv", QStringLiteral("电流"), {0, 10}},
        {"seconds.csv", QStringLiteral("x"), {0, 480, 1990}},
        {"micro.csv", QStringLiteral("x"), {0, 0.25}},
        {"brackets.csv", QStringLiteral("x"), {0, 480, 1990}},
        {"spaced brackets.csv", QStringLiteral("x"), {0, 480, 1990}},
        {"units.csv", QStringLiteral("u"), {0, 1000}},
        {"units.csv", QStringLiteral("i"), {0, 1000}},
    };
    for (const Loaded& c : loaded) {
        SCOPED_TRACE(c.file);
        const QString id = load(c.file);
        ASSERT_FALSE(id.isEmpty());
        // The channel name may be Chinese, so it is encoded before it becomes part of the path. No
        // window is given, so the whole channel comes back.
        const Reply series = service().get("/api/v1/datasets/" + id + "/channels/" + segment(c.channel) + "/series");
        ASSERT_EQ(series.status, 200) << series.body.constData();
        QVector<double> times;
        for (const QJsonValue& t : series.data().value("time_stamps_ms").toArray()) times << t.toDouble();
        // Compared without tolerance: the conversion has to give exactly 1990 for 1.99 s, not a
        // neighbour of it.
        EXPECT_EQ(times, c.times);
        EXPECT_TRUE(service().del("/api/v1/datasets/" + id).data().value("closed").toBool());
    }
    const Reply names = service().get("/api/v1/datasets/" + load("gbk.csv") + "/channels");
    QStringList channels;
    for (const QJsonValue& channel : names.data().value("channels").toArray()) channels << channel.toObject().value("name").toString();
    // The GB18030 names arrive as the right characters, in column order and without their units.
    EXPECT_EQ(channels, (QStringList{QStringLiteral("转速"), QStringLiteral("电流")}));
    QStringList units;
    // toArray() returns the array by value, so the loop keeps it alive although the reply it came
    // from is gone by then.
    for (const QJsonValue& channel : service().get("/api/v1/datasets/" + load("units.csv") + "/channels").data().value("channels").toArray())
        units << channel.toObject().value("name").toString() + "/" + channel.toObject().value("unit").toString();
    EXPECT_EQ(units, (QStringList{"u/V", "i/A"}));

    struct Refused {
        const char* file;
        QString message;
    };
    // Files that are no data of their format: the client's mistake, named.
    const Refused refused[] = {
        {"binary.csv", QStringLiteral("数据文件无法读取：不是文本文件（含有NUL字节）")},
        {"minutes.csv", QStringLiteral("数据文件无法读取：时间列的单位 \"min\" 无法识别（可用的单位：s、ms、us、ns）")},
        {"no time.csv", QStringLiteral("数据文件无法读取：第 3 行的时间 \"x\" 不是数字")},
        {"semicolons.csv", QStringLiteral("数据文件无法读取：分隔符是分号（;），只能读取以逗号分隔的 CSV")},
        {"tabs.csv", QStringLiteral("数据文件无法读取：分隔符是制表符（Tab），只能读取以逗号分隔的 CSV")},
        {"utf16.csv", QStringLiteral("数据文件无法读取：文件是 UTF-16 编码的文本，只能读取 UTF-8 或 GB18030 编码的 CSV（请另存为 UTF-8）")},
        {"empty.csv", QStringLiteral("数据文件无法读取：文件为空")},
        {"header.csv", QStringLiteral("数据文件无法读取：只有表头，没有数据行")},
        {"one byte.csv", QStringLiteral("数据文件无法读取：只有表头，没有数据行")},
        {"random.xcpdata", QStringLiteral("数据文件无法读取：不是 xcpdata 数据文件（没有 XCPD 文件头）")},
        {"random.dat", QStringLiteral("数据文件无法读取：不支持的文件格式 .dat（可打开 .xcpdata、.mf4 和 .csv 文件）")},
        {"random.bin", QStringLiteral("数据文件无法读取：不支持的文件格式 .bin（可打开 .xcpdata、.mf4 和 .csv 文件）")},
        // The MDF4 library's reasons in the user's words.
        {"random.mf4", QStringLiteral("数据文件无法读取：无法读取MDF4文件: %1：不是 MDF 文件").arg(dataFile("random.mf4"))},
        {"id block.mf4", QStringLiteral("数据文件无法读取：无法读取MDF4文件: %1：文件太短（64 字节），不是 MDF 文件")
                             .arg(dataFile("id block.mf4"))},
        {"version 3.mf4", QStringLiteral("数据文件无法读取：无法读取MDF4文件: %1：不支持 MDF 版本 3.30（只读取 4.x 版本）")
                              .arg(dataFile("version 3.mf4"))},
        {"version text.mf4", QStringLiteral("数据文件无法读取：无法读取MDF4文件: %1：文件结构损坏：偏移 64 处应为 HD 块，实为 \"\"")
                                 .arg(dataFile("version text.mf4"))},
    };
    // Posts directly instead of using load(), which expects the file to open.
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.file);
        const Reply reply = service().post("/api/v1/datasets", object({{"uri", dataFile(c.file)}}));
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.errorCode(), QStringLiteral("INVALID_PARAM"));
        EXPECT_EQ(reply.errorMessage(), c.message);
        EXPECT_EQ(reply.errorDetail(), "uri=" + dataFile(c.file));
    }

    // Loaded afresh, as the loop above closed its data set of this file.
    const QString seconds = load("seconds.csv");
    const Reply exported = service().post(
        "/api/v1/export", object({{"dataset_id", seconds},
                                  {"config", object({{"file_path", dataFile("again.csv")}, {"time_unit", "s"}})}}));
    ASSERT_EQ(exported.status, 200) << exported.body.constData();
    // The times are held as 0, 480 and 1990 ms. Writing them in seconds has to give the digits of
    // the source again, such as 0.48, with no rounding noise.
    EXPECT_TRUE(readFile(dataFile("again.csv")).contains(QStringLiteral("time(s),x\n0,1\n0.48,2\n1.99,3\n")))
        << readFile(dataFile("again.csv")).toStdString();
}

// A window applies only if both ends are numbers and the end lies after the start; otherwise it is
// ignored and the whole channel is sent, without an error.
TEST_F(ServiceRoutes, ChannelSeriesWindows)
{
    const QString base = "/api/v1/datasets/" + load() + "/channels/";
    struct Case {
        const char* what;
        QString query;
        // The time stamp of the first sample and the number of samples. motor.csv has a sample at
        // each whole millisecond, so the first is also its index. It is not checked when the count
        // is 0.
        int first, count;
    };
    // Both ends belong to the window: 10 to 20 holds 11 samples. Where both spellings of the start
    // are given, startMs=30 with endMs=31 leaves 2 samples; the snake case value would have given
    // 22. A window from 10.2 to 10.8 is valid but falls between two samples, so it is empty and
    // still answers 200.
    const Case cases[] = {
        {"whole channel", "", 0, 100},
        {"window with both ends", "?startMs=10&endMs=20", 10, 11},
        {"snake case names", "?start_ms=10&end_ms=12", 10, 3},
        {"camel case wins", "?startMs=30&start_ms=10&endMs=31", 30, 2},
        {"end before start: whole channel", "?startMs=100&endMs=50", 0, 100},
        {"equal ends: whole channel", "?startMs=5&endMs=5", 0, 100},
        {"one end only: whole channel", "?startMs=5", 0, 100},
        {"no number: whole channel", "?startMs=a&endMs=9", 0, 100},
        {"window between samples", "?startMs=10.2&endMs=10.8", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply reply = service().get(base + "ia/series" + c.query);
        ASSERT_EQ(reply.status, 200);
        const TSeries series = ContractJson::seriesFromJson(reply.data());
        // Stops the test on a wrong size, so that first() below is not called on an empty list,
        // which Qt does not allow.
        ASSERT_EQ(series.values.size(), c.count);
        EXPECT_EQ(reply.data().value("channel_name").toString(), QStringLiteral("ia"));
        EXPECT_EQ(series.unit, QStringLiteral("A"));
        if (c.count) {
            EXPECT_EQ(series.timeStampsMs.first(), c.first);
        }
    }
    // A window with nothing in it is no error, even for a channel that is
    // not there; without a window it is.
    EXPECT_EQ(service().get(base + "nope/series?startMs=1&endMs=2").status, 200);
    EXPECT_EQ(service().get(base + "nope/series").status, 404);
}

// Names travel plain in the JSON body and percent-encoded in the path. Decoding them twice, or
// before the path is split into its parts, would look for another channel or another route.
TEST_F(ServiceRoutes, CapturedNamesAreDecodedOnce)
{
    const QString id = load();
    const QString base = "/api/v1/datasets/" + id;
    // Derived channels with names that a path must carry encoded.
    for (const QString& name : {QStringLiteral("x%41"), QStringLiteral("a/b/c"), QStringLiteral("电流 %2F?#")}) {
        SCOPED_TRACE(qPrintable(name));
        const Reply created = service().post(
            base + "/derived", object({{"name", name}, {"type", "formula"}, {"expression", "v * 2"},
                                       {"input_mappings", object({{"v", "ia"}})}}));
        ASSERT_EQ(created.status, 200) << created.body.constData();
        // "x%41" goes out as "x%2541"; a second decoding would turn it into "xA" and find nothing.
        // The slashes of "a/b/c" have to stay encoded until the route is matched.
        const Reply series = service().get(base + "/channels/" + segment(name) + "/series?startMs=2&endMs=3");
        ASSERT_EQ(series.status, 200) << series.body.constData();
        EXPECT_EQ(series.data().value("channel_name").toString(), name);
        // ia is 1 at 2 ms and 1.5 at 3 ms, and the formula doubles it.
        EXPECT_EQ(ContractJson::seriesFromJson(series.data()).values, QVector<double>({2, 3}));
        EXPECT_TRUE(service().del(base + "/derived/" + segment(name)).data().value("removed").toBool());
    }
    // "%41" arrives as itself, not as "A".
    EXPECT_EQ(service().get(base + "/channels/x%2541/series").errorDetail(), QStringLiteral("channel=x%41"));
}

// Covers how the three computing routes choose their input, which values they accept as samples,
// and which formula errors are refused as a whole.
TEST_F(ServiceRoutes, StatisticsMeasurementsAndFormulas)
{
    // The two series have means of 3 and 30, so a result tells which of them was used.
    const QJsonObject a = seriesJson(ramp(5), {1, 2, 3, 4, 5});
    const QJsonObject b = seriesJson(ramp(5), {10, 20, 30, 40, 50});
    struct Case {
        const char* what;
        QJsonObject body;
        double mean; // NaN: refused
        int status;
        QString message;
    };
    // Only a filler for the mean: the loop compares it for status 200 alone, and a NaN would never
    // compare equal if it were used by mistake.
    const double refused = std::nan("");
    // Without a "series" the input with the first name counts: "a" holds the second series here,
    // so the mean is 30. The range from 1 to 2 ms takes in both ends, giving (2 + 3) / 2 = 2.5. A
    // "NaN" is left out of the mean: (1 + 5) / 2 = 3, where counting it as 0 would give 2. A
    // reference that does not resolve is refused even though the series beside it would be enough.
    const Case stats[] = {
        {"series", object({{"series", a}}), 3, 200, ""},
        {"series before inputs", object({{"series", a}, {"inputs", object({{"x", b}})}}), 3, 200, ""},
        {"first input by name", object({{"inputs", object({{"b", a}, {"a", b}})}}), 30, 200, ""},
        {"range", object({{"series", a}, {"range", object({{"start_ms", 1}, {"end_ms", 2}})}}), 2.5, 200, ""},
        {"empty range object: whole", object({{"series", a}, {"range", QJsonObject()}}), 3, 200, ""},
        {"range that is no object: whole", object({{"series", a}, {"range", 5}}), 3, 200, ""},
        {"series that is a number", object({{"series", 5}}), refused, 400, "缺少 series 或 inputs/inputs_ref"},
        {"bad reference beside a series", object({{"series", a}, {"inputs_ref", object({{"in", "nope"}})}}), refused, 404,
         "inputs_ref 引用的 series 不存在: in"},
        // A missing sample is "NaN"; a null or any other non-number is no
        // sample at all, never a 0 counted as measured.
        {"NaN text: a missing sample", object({{"series", object({{"time_stamps_ms", QJsonArray{0, 1, 2}}, {"values", QJsonArray{1, "NaN", 5}}})}}),
         3, 200, ""},
        {"null value", object({{"series", object({{"time_stamps_ms", QJsonArray{0, 1, 2}}, {"values", QJsonArray{1, QJsonValue(), 5}}})}}),
         refused, 400, "序列无效: values[1] 不是数值（null）；缺失的采样请写 \"NaN\""},
        {"boolean time stamp", object({{"series", object({{"time_stamps_ms", QJsonArray{0, true}}, {"values", QJsonArray{1, 2}}})}}),
         refused, 400, "序列无效: time_stamps_ms[1] 不是数值（布尔值）；缺失的采样请写 \"NaN\""},
        {"values that are no array", object({{"series", object({{"values", "1,2"}})}}), refused, 400,
         "序列无效: values 须为数组"},
        {"null in an input", object({{"inputs", object({{"x", object({{"values", QJsonArray{"abc"}}})}})}}), refused, 400,
         "序列无效: x: values[0] 不是数值（文本）；缺失的采样请写 \"NaN\""},
    };
    for (const Case& c : stats) {
        SCOPED_TRACE(c.what);
        const Reply reply = service().post("/api/v1/stats", c.body);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 200) {
            EXPECT_DOUBLE_EQ(reply.data().value("mean").toDouble(), c.mean);
        } else {
            EXPECT_EQ(reply.errorMessage(), c.message);
        }
    }

    const QJsonObject p1 = object({{"x", 1}, {"y", 2}});
    const QJsonObject p2 = object({{"x", 3}, {"y", 6}});
    const Reply line = service().post("/api/v1/measurements", object({{"series", a}, {"p1", p1}, {"p2", p2}}));
    EXPECT_TRUE(line.data().value("valid").toBool());
    // The slope from (1, 2) to (3, 6): (6 - 2) / (3 - 1) = 2.
    EXPECT_DOUBLE_EQ(line.data().value("k").toDouble(), 2.0);
    // The points are checked first, even with a bad reference.
    const Reply noPoint = service().post(
        "/api/v1/measurements", object({{"p1", p1}, {"p2", QJsonArray{1, 2}}, {"inputs_ref", object({{"in", "nope"}})}}));
    EXPECT_EQ(noPoint.status, 400);
    EXPECT_EQ(noPoint.errorMessage(), QStringLiteral("缺少 p1/p2 测量点"));
    // Good points are not enough: a series is required as well.
    EXPECT_EQ(service().post("/api/v1/measurements", object({{"p1", p1}, {"p2", p2}})).errorMessage(),
              QStringLiteral("缺少 series 或 inputs/inputs_ref"));

    // A parameter whose text is no number counts as 0 and is not refused, so a * 0 + 1 gives 1 at
    // each of the five samples.
    const Reply formula =
        service().post("/api/v1/formula", object({{"expr", "a * k + 1"}, {"inputs", object({{"a", a}})}, {"params", object({{"k", "abc"}})}}));
    ASSERT_EQ(formula.status, 200);
    EXPECT_EQ(ContractJson::seriesFromJson(formula.data()).values, QVector<double>({1, 1, 1, 1, 1}));
    struct Bad {
        const char* what;
        QJsonObject body;
        int status;
        QString message;
    };
    // The parameter "+Inf" is read as a number, but an infinite one, and is refused, unlike the
    // "abc" above. A formula of constants alone is refused too, because an input with samples is
    // required.
    const Bad badFormulas[] = {
        {"no expression", object({{"inputs", object({{"a", a}})}}), 400, "expr 不能为空"},
        {"no inputs", object({{"expr", "1 + 2"}}), 400, "formula 缺少可用的输入序列（inputs/inputs_ref 为空或无数据）"},
        {"inputs without samples", object({{"expr", "a"}, {"inputs", object({{"a", seriesJson({}, {})}})}}), 400,
         "formula 缺少可用的输入序列（inputs/inputs_ref 为空或无数据）"},
        {"parameter that is not finite",
         object({{"expr", "a * k"}, {"inputs", object({{"a", a}})}, {"params", object({{"k", "+Inf"}})}}), 400,
         "Parameter 'k' is not a finite number"},
        {"bad reference", object({{"expr", "a"}, {"inputs_ref", object({{"a", "nope"}})}}), 404,
         "inputs_ref 引用的 series 不存在: a"},
        // A formula that fails whatever its inputs hold is named, never
        // answered with a series of NaN.
        {"an open parenthesis", object({{"expr", "a*("}, {"inputs", object({{"a", a}})}}), 400, "公式无法计算：缺少右括号"},
        {"a missing operand", object({{"expr", "a+"}, {"inputs", object({{"a", a}})}}), 400, "公式无法计算：表达式不完整"},
        {"a function without its argument", object({{"expr", "sin("}, {"inputs", object({{"a", a}})}}), 400,
         "公式无法计算：函数 sin 缺少右括号"},
        {"a name that is no input", object({{"expr", "y*2"}, {"inputs", object({{"a", a}})}}), 400,
         "公式无法计算：未知的变量或函数: y"},
    };
    for (const Bad& c : badFormulas) {
        SCOPED_TRACE(c.what);
        const Reply reply = service().post("/api/v1/formula", c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.errorMessage(), c.message);
    }
    // A value that fails at one sample is no mistake of the formula.
    const Reply roots = service().post("/api/v1/formula", object({{"expr", "sqrt(a - 4) / (a - 4)"}, {"inputs", object({{"a", a}})}}));
    ASSERT_EQ(roots.status, 200) << roots.body.constData();
    // The inputs 1 to 3 put a negative number under the root and 4 gives 0 / 0. Only the last
    // sample, 5, has a value: sqrt(1) / 1 = 1. The reply stays 200 in spite of the others.
    EXPECT_EQ(roots.data().value("values").toArray().at(4).toDouble(), 1.0);
}

// Checks which body forms the store accepts and what it drops when full. The counts start from
// what earlier tests left, and the later steps fill the store completely, so nothing stored before
// them can be referred to afterwards.
TEST_F(ServiceRoutes, SeriesStoreFormsReferencesAndEviction)
{
    const QJsonObject a = seriesJson({0, 1}, {4, 6});
    struct Upload {
        const char* what;
        QByteArray body;
        int status;
        // How much the series count grows; 0 for a refused body, which must leave the store as it
        // was.
        int stored;
        // The usual refusal, so that only the cases with another message have to name one. It is
        // compared for status 400 only.
        const char* refusal = "body 须为 {series} / {series_map} / 序列对象";
    };
    const int before = service().healthCount("series_count");
    // A "series" that is an object wins over "series_map", so that case stores one and not two. If
    // "series" is no object, the body itself is tried as a series, which works here because it has
    // "values"; time stamps are not required. With neither, the body is refused.
    const Upload uploads[] = {
        {"series", compact(object({{"series", a}})), 200, 1},
        {"series before series_map", compact(object({{"series", a}, {"series_map", object({{"x", a}, {"y", a}})}})), 200, 1},
        {"series_map", compact(object({{"series_map", object({{"x", a}, {"y", a}})}})), 200, 2},
        {"the body itself", compact(object({{"series", 5}, {"values", QJsonArray{1, 2}}})), 200, 1},
        {"none of the forms", compact(object({{"series", 5}, {"series_map", 3}})), 400, 0},
        // A series that holds a null stores nothing, not even the good ones
        // beside it.
        {"a null in a series", compact(object({{"series", object({{"values", QJsonArray{1, QJsonValue()}}})}})), 400, 0,
         "序列无效: values[1] 不是数值（null）；缺失的采样请写 \"NaN\""},
        {"a null in one series of a map",
         compact(object({{"series_map", object({{"x", a}, {"y", object({{"values", QJsonArray{QJsonValue()}}})}})}})), 400, 0,
         "序列无效: y: values[0] 不是数值（null）；缺失的采样请写 \"NaN\""},
        {"a null in the body itself", compact(object({{"time_stamps_ms", QJsonArray{QJsonValue(), 1}}, {"values", QJsonArray{1, 2}}})),
         400, 0, "序列无效: time_stamps_ms[0] 不是数值（null）；缺失的采样请写 \"NaN\""},
    };
    int expected = before;
    for (const Upload& u : uploads) {
        SCOPED_TRACE(u.what);
        const Reply reply = service().post("/api/v1/series", u.body);
        EXPECT_EQ(reply.status, u.status);
        // The count stops at the capacity: a store that held 127 series shows 128 after two more,
        // not 129, as old ones make room.
        expected = std::min(expected + u.stored, 128);
        EXPECT_EQ(service().healthCount("series_count"), expected);
        if (u.status == 400) {
            EXPECT_EQ(reply.errorMessage(), QString::fromUtf8(u.refusal));
        }
    }
    // The body stored whole: its "values" are the series.
    const Reply whole = service().post("/api/v1/series", object({{"series", 5}, {"values", QJsonArray{1, 2}}}));
    const QString wholeId = whole.data().value("series_id").toString();
    // (1 + 2) / 2 = 1.5 shows that the "values" of the body were stored and the 5 was ignored.
    EXPECT_DOUBLE_EQ(service().post("/api/v1/stats", object({{"inputs_ref", object({{"v", wholeId}})}})).data().value("mean").toDouble(), 1.5);

    // 128 series are held; the 129th pushes the first out.
    const QString first = service().post("/api/v1/series", object({{"series", a}})).data().value("series_id").toString();
    QRegularExpression uuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    EXPECT_TRUE(uuid.match(first).hasMatch()) << qPrintable(first);
    // 127 series which, together with the one just stored, fill the store exactly. Whatever was
    // held before is pushed out.
    QJsonObject many;
    for (int i = 0; i < 127; ++i)
        many.insert(QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0')), a);
    ASSERT_EQ(service().post("/api/v1/series", object({{"series_map", many}})).status, 200);
    // Still there as the oldest of 128. This read does not renew it: the next upload pushes it out
    // all the same, so age counts from storing, not from last use.
    EXPECT_EQ(service().post("/api/v1/stats", object({{"inputs_ref", object({{"in", first}})}})).status, 200);
    service().post("/api/v1/series", object({{"series", a}}));
    const Reply gone = service().post("/api/v1/stats", object({{"inputs_ref", object({{"in", first}})}}));
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.errorCode(), QStringLiteral("DATASET_NOT_FOUND"));
    // The message names the input that refers to the series ("in"), not the id that was not found.
    EXPECT_EQ(gone.errorMessage(), QStringLiteral("inputs_ref 引用的 series 不存在: in"));

    // A map larger than the store is refused whole: its first ids would be
    // gone before the reply.
    const int held = service().healthCount("series_count");
    // Now 128 entries, the most one map may hold, and accepted. It replaces the whole content of
    // the store; the entry added after it makes 129, one too many.
    many.insert("s127", a);
    EXPECT_EQ(service().post("/api/v1/series", object({{"series_map", many}})).status, 200);
    many.insert("s128", a);
    const Reply tooMany = service().post("/api/v1/series", object({{"series_map", many}}));
    EXPECT_EQ(tooMany.status, 400);
    EXPECT_EQ(tooMany.errorCode(), QStringLiteral("INVALID_PARAM"));
    // A refused map must not have stored a part of itself.
    EXPECT_EQ(service().healthCount("series_count"), held);

    // Inline inputs win over references; a reference that is no text is missing.
    const QString ref = service().post("/api/v1/series", object({{"series", a}})).data().value("series_id").toString();
    // Both name the same input "a": the inline sample gives 9, the stored series would have given
    // (4 + 6) / 2 = 5.
    EXPECT_DOUBLE_EQ(service().post("/api/v1/stats", object({{"inputs", object({{"a", seriesJson({0}, {9})}})},
                                                             {"inputs_ref", object({{"a", ref}})}}))
                         .data().value("mean").toDouble(), 9.0);
    // "inputs" that is no object is passed over, and the reference is used: the mean is 5.
    EXPECT_DOUBLE_EQ(service().post("/api/v1/stats", object({{"inputs", 3}, {"inputs_ref", object({{"a", ref}})}}))
                         .data().value("mean").toDouble(), 5.0);
    EXPECT_EQ(service().post("/api/v1/stats", object({{"inputs_ref", object({{"a", 7}})}})).status, 404);
}

// A direct run and a job treat a failure differently: the run route answers 400 with the result
// inside the error, while the job route keeps a job in state "failed" that can be fetched like a
// finished one.
TEST_F(ServiceRoutes, AlgorithmsRunsAndJobs)
{
    const Reply catalogue = service().get("/api/v1/algorithms");
    const QJsonArray algorithms = catalogue.data().value("algorithms").toArray();
    EXPECT_EQ(catalogue.data().value("algorithm_count").toInt(), algorithms.size());
    // Stops here on another size, as the next line reads the fifth entry.
    ASSERT_EQ(algorithms.size(), 5);
    EXPECT_EQ(algorithms.at(4).toObject().value("id").toString(), QStringLiteral("keadapt.current_loop_pi"));
    for (const QJsonValue& info : algorithms) {
        EXPECT_EQ(info.toObject().value("deploy_mode").toString(), QStringLiteral("local-service"));
    }

    const QJsonObject input = object({{"input", seriesJson(ramp(50), ramp(50))}});
    const Reply ok = service().post("/api/v1/algorithms/basic_statistics/run", object({{"inputs", input}}));
    EXPECT_EQ(ok.status, 200);
    EXPECT_TRUE(ok.data().value("success").toBool()) << ok.body.constData();
    // A run refused for what was asked is the client's mistake, answered as
    // the derived route answers it, with the run's own result beside.
    struct Refused {
        const char* what;
        const char* algorithm;
        QJsonObject body;
        QString message;
        // The error_message inside the run's own result; left empty where the test only asks that
        // there is one.
        QString runMessage;
    };
    // The outer message and the one inside the result can differ: for the unknown algorithm the
    // first is in the user's language, the second in English.
    const Refused refused[] = {
        {"an unknown algorithm", "nope", object({{"inputs", input}}), "未知算法: nope", "Unknown algorithm ID: 'nope'"},
        // A parameter that is no number runs as 0: the filter refuses a cutoff of 0.
        {"a cutoff that is no number", "low_pass_filter", object({{"inputs", input}, {"params", object({{"cutoff_freq", "x"}})}}),
         "算法 low_pass_filter 运行失败：截止频率 0 Hz 须大于 0 且低于采样率 1000 Hz 的一半（500 Hz）", QString()},
        {"a low-pass cutoff at half the rate", "low_pass_filter",
         object({{"inputs", input}, {"params", object({{"cutoff_freq", 500}, {"sample_rate", 1000}})}}),
         "算法 low_pass_filter 运行失败：截止频率 500 Hz 须大于 0 且低于采样率 1000 Hz 的一半（500 Hz）", QString()},
        {"no inputs", "basic_statistics", object({}), "算法 basic_statistics 运行失败：Empty algorithm ID or inputs",
         "Empty algorithm ID or inputs"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.what);
        const Reply run = service().post(QStringLiteral("/api/v1/algorithms/%1/run").arg(c.algorithm), c.body);
        EXPECT_EQ(run.status, 400) << run.body.constData();
        EXPECT_EQ(run.errorCode(), QStringLiteral("INVALID_PARAM"));
        EXPECT_EQ(run.errorMessage(), c.message);
        EXPECT_EQ(run.errorDetail(), QStringLiteral("algorithm=%1").arg(c.algorithm));
        const QJsonObject result = run.json.value("error").toObject().value("result").toObject();
        // The default is true, so a result without "success" fails the check instead of passing
        // for a failed run.
        EXPECT_FALSE(result.value("success").toBool(true));
        EXPECT_FALSE(result.value("error_message").toString().isEmpty());
        if (!c.runMessage.isEmpty()) {
            EXPECT_EQ(result.value("error_message").toString(), c.runMessage);
        }
    }

    // A job without an algorithm id is refused at once, unlike one with an unknown id, which
    // becomes a failed job.
    EXPECT_EQ(service().post("/api/v1/jobs", object({{"inputs", input}})).errorMessage(), QStringLiteral("algo_id 不能为空"));
    const Reply failed = service().post("/api/v1/jobs", object({{"algo_id", "nope"}, {"inputs", input}}));
    EXPECT_EQ(failed.data().value("state").toString(), QStringLiteral("failed"));
    const QString failedId = failed.data().value("job_id").toString();
    const Reply polled = service().get("/api/v1/jobs/" + failedId);
    EXPECT_EQ(polled.data().value("algo_id").toString(), QStringLiteral("nope"));
    // The reason for the failure is kept with the job, so a client that polls later can still
    // learn it.
    EXPECT_TRUE(polled.data().value("result").toObject().value("error_message").toString().contains("nope"));
    EXPECT_EQ(service().post("/api/v1/jobs", object({{"algo_id", "basic_statistics"}})).data().value("state").toString(),
              QStringLiteral("failed")); // no inputs

    const QString first = service().post("/api/v1/jobs", object({{"algo_id", "basic_statistics"}, {"inputs", input}}))
                              .data().value("job_id").toString();
    const Reply job = service().get("/api/v1/jobs/" + first);
    // No waiting is needed: the work is done before the POST is answered, so the first poll
    // already finds the job finished.
    EXPECT_EQ(job.data().value("state").toString(), QStringLiteral("finished"));
    EXPECT_TRUE(QDateTime::fromString(job.data().value("created_ts").toString(), Qt::ISODate).isValid());
    const Reply cancel = service().post("/api/v1/jobs/" + first + "/cancel", QByteArray());
    // Cancelling a finished job is no error; the reply says that nothing was cancelled and why.
    EXPECT_FALSE(cancel.data().value("cancelled").toBool());
    EXPECT_EQ(cancel.data().value("reason").toString(), QStringLiteral("任务已结束，无法取消（底层为同步执行）"));
    // Compared byte for byte with the earlier poll: the attempt to cancel left no trace in the
    // job.
    EXPECT_EQ(service().get("/api/v1/jobs/" + first).body, job.body);
    for (const QString& path : {QStringLiteral("/api/v1/jobs/nope"), QStringLiteral("/api/v1/jobs/nope/cancel")}) {
        // Cancel is a POST and the plain path a GET; both have to name the unknown job in the same
        // way.
        const Reply missing = path.endsWith("cancel") ? service().post(path, QByteArray()) : service().get(path);
        EXPECT_EQ(missing.status, 404);
        EXPECT_EQ(missing.errorCode(), QStringLiteral("JOB_NOT_FOUND"));
        EXPECT_EQ(missing.errorDetail(), QStringLiteral("id=nope"));
    }
    // 128 jobs are kept: 128 more push the first out.
    for (int i = 0; i < 128; ++i)
        service().post("/api/v1/jobs", object({{"algo_id", "nope"}, {"inputs", input}}));
    // The failed jobs of the loop count as well, so 128 of them are enough to fill the store and
    // push out a finished one.
    EXPECT_EQ(service().healthCount("job_count"), 128);
    EXPECT_EQ(service().get("/api/v1/jobs/" + first).errorCode(), QStringLiteral("JOB_NOT_FOUND"));
}

// Holds one run open by means of files in a folder and asks two other routes meanwhile. The run
// creates "started" once it is under way and goes on when "release" appears, so the order of
// events does not depend on timing.
TEST(ServiceLocking, VersionAndHealthAnswerWhileARunHoldsTheLock)
{
    Sandbox sandbox;
    const QString gate = sandbox.path("gate");
    QDir().mkpath(gate);
    ServiceRunner service(sandbox);
    QProcessEnvironment environment = sandbox.environment();
    environment.insert("KELTA_TEST_GATE", gate);
    // Has to come before the start, because a process gets its environment when it is started; a
    // later change would not reach the service.
    service.process().setProcessEnvironment(environment);
    QString why;
    ASSERT_TRUE(service.start(&why, {}, testsupport::binDir() + "/KeltaAnalysisServiceCrashTest")) << qPrintable(why);

    // Written by the run thread and read by the test, hence atomic. 0 means that no reply has come
    // yet.
    std::atomic<int> runStatus{0};
    // The request blocks until the run ends, so it needs a thread of its own. The thread uses
    // locals by reference and must be joined before they go out of scope.
    std::thread run([&] {
        runStatus = service.post("/api/v1/algorithms/test.gate/run",
                                 object({{"inputs", object({{"x", seriesJson({0}, {1})}})}})).status;
    });
    // Asking earlier would prove nothing, as the run might not hold the lock yet. The limit is 30
    // seconds.
    ASSERT_TRUE(testsupport::waitFor([&] { return QFile::exists(gate + "/started"); }, 30000));
    EXPECT_EQ(service.get("/api/v1/version", Token::None).status, 200);
    // Health never waits for the lock either: the supervisor tells a busy
    // service from a hung one by it.
    const Reply health = service.get("/api/v1/health", Token::None);
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.data().value("status").toString(), QStringLiteral("ok"));
    // Checked after both replies are in: a status here would mean that the run had ended and the
    // two routes might have waited for it.
    EXPECT_EQ(runStatus, 0); // the run still holds the lock
    QFile release(gate + "/release");
    // The file only has to exist; nothing is written to it. It must be there before the join,
    // which would otherwise wait for a run that is itself waiting.
    release.open(QIODevice::WriteOnly);
    release.close();
    run.join();
    // Read after the join, so the status is final: the held run ended normally once it was let go.
    EXPECT_EQ(runStatus, 200);
}
