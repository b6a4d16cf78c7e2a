// Parts of the service program and of what both programs share, on their
// own: the command line, the token check, the hand-shake file, the client's
// check of reply-file locations, what a kept job is counted at, and the
// bound of the reply files clients leave behind.
#include "ServiceTestSupport.h"

#include "analysis/LocalAnalysisService.h"
#include "servicecore/JobStore.h"
#include "servicecore/ReplyFiles.h"
#include "servicecore/ServiceContext.h"
#include "servicecore/ServiceOptions.h"
#include "servicelink/Handshake.h"
#include "servicelink/ServiceFolder.h"
#include "servicelink/ServiceProtocol.h"
#include "servicelink/TransferFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>

#if defined(__SANITIZE_ADDRESS__)
#define KELTA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELTA_TEST_ASAN 1
#endif
#endif
#ifndef KELTA_TEST_ASAN
#define KELTA_TEST_ASAN 0
#endif
#if KELTA_TEST_ASAN
// The sanitizers' runtime: the bytes its allocator hands out at present.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace servicetest;

TEST(ServiceParts, CommandLine)
{
    struct Case {
        QStringList arguments;
        QString portFile;
        int port;
        bool verbose;
        QStringList roots;
    };
    const Case cases[] = {
        {{}, "", 0, false, {}},
        {{"--port-file", "a.json", "--port", "8123", "--verbose"}, "a.json", 8123, true, {}},
        {{"--port"}, "", 0, false, {}},
        {{"--port", "12x"}, "", 0, false, {}},
        {{"--port", "-5"}, "", -5, false, {}},
        {{"--port", "9000", "--port", "nope"}, "", 0, false, {}},
        {{"--port-file", "a", "--port-file", "b", "--data-root", "/d1", "--data-root", "/d2", "--other", "x"}, "b", 0, false,
         {"/d1", "/d2"}},
        {{"--port-file"}, "", 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.arguments.join(' ')));
        const TServiceOptions options = parseServiceOptions(c.arguments);
        EXPECT_EQ(options.portFile, c.portFile);
        EXPECT_EQ(options.port, c.port);
        EXPECT_EQ(options.verbose, c.verbose);
        EXPECT_EQ(options.dataRoots, c.roots);
    }
}

TEST(ServiceParts, TokensAreRandomAndComparedWhole)
{
    const QString a = ServiceProtocol::generateToken();
    const QString b = ServiceProtocol::generateToken();
    EXPECT_EQ(a.size(), 64);
    EXPECT_NE(a, b);
    const QByteArray expected = ServiceProtocol::authorizationValue(a);
    EXPECT_TRUE(ServiceProtocol::authorizationMatches(expected, expected));
    for (const QByteArray& received : {QByteArray(), expected.left(expected.size() - 1), expected + "0",
                                       ServiceProtocol::authorizationValue(b), a.toLatin1()})
        EXPECT_FALSE(ServiceProtocol::authorizationMatches(received, expected)) << received.constData();
    EXPECT_FALSE(ServiceProtocol::authorizationMatches(QByteArray(), QByteArray()));
    EXPECT_TRUE(ServiceProtocol::isOpenRoute("GET", "/api/v1/health"));
    EXPECT_TRUE(ServiceProtocol::isOpenRoute("HEAD", "/api/v1/version"));
    EXPECT_FALSE(ServiceProtocol::isOpenRoute("POST", "/api/v1/version"));
    EXPECT_FALSE(ServiceProtocol::isOpenRoute("GET", "/api/v1/health/"));
}

TEST(ServiceParts, HandshakeFilesArePrivateAndWholeOrAbsent)
{
    Sandbox sandbox;
    TServiceHandshake written;
    written.pid = 4242;
    written.port = 50123;
    written.version = "1.0.0";
    written.apiVersion = "1";
    written.startTs = "2024-01-02T03:04:05";
    written.token = ServiceProtocol::generateToken();
    written.transferDir = "/x/y";
    QString error;
    const QString path = sandbox.path("deep/er/hs.json");
    ASSERT_TRUE(Handshake::write(path, written, &error)) << qPrintable(error);
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    TServiceHandshake read;
    ASSERT_TRUE(Handshake::read(path, &read, &error)) << qPrintable(error);
    EXPECT_EQ(read.pid, 4242);
    EXPECT_EQ(read.port, 50123);
    EXPECT_EQ(read.token, written.token);
    EXPECT_EQ(read.transferDir, QStringLiteral("/x/y"));
    // Rewritten in place, still private; no temporary file left.
    written.port = 50124;
    ASSERT_TRUE(Handshake::write(path, written, &error));
    EXPECT_EQ(QDir(sandbox.path("deep/er")).entryList(QDir::Files | QDir::Hidden), QStringList({"hs.json"}));

    // Files others can read, links and what is no object are refused.
    ::chmod(QFile::encodeName(path).constData(), 0644);
    EXPECT_FALSE(Handshake::read(path, &read, &error));
    ::chmod(QFile::encodeName(path).constData(), 0600);
    QFile::link(path, sandbox.path("link.json"));
    EXPECT_FALSE(Handshake::read(sandbox.path("link.json"), &read, &error));
    QFile array(sandbox.path("array.json"));
    array.open(QIODevice::WriteOnly);
    array.write("[1]");
    array.close();
    array.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_FALSE(Handshake::read(sandbox.path("array.json"), &read, &error));
}

TEST(ServiceParts, ReplyFileLocationsTheClientAccepts)
{
    Sandbox sandbox;
    const QString folder = sandbox.path("transfer");
    QString error;
    ASSERT_TRUE(ServiceFolder::ensurePrivate(folder, &error));
    const QString name = QStringLiteral("resp_%1.json").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const auto touch = [](const QString& path) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
    };
    touch(folder + "/" + name);
    touch(sandbox.outsideDir() + "/" + name);
    touch(folder + "/resp_1.json");
    const QString link = QStringLiteral("resp_%1.json").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QFile::link(sandbox.outsideDir() + "/" + name, folder + "/" + link);
    QFile::link(folder, sandbox.path("linked_transfer"));
    struct Case {
        QString uri;
        bool accepted;
    };
    const Case cases[] = {
        {QUrl::fromLocalFile(folder + "/" + name).toString(), true},
        {QUrl::fromLocalFile(sandbox.path("linked_transfer") + "/" + name).toString(), true},
        {QUrl::fromLocalFile(sandbox.outsideDir() + "/" + name).toString(), false},
        {"file://" + folder + "/../outside/" + name, false},
        {"file://" + folder + "//" + name, false},
        {QUrl::fromLocalFile(folder + "/resp_1.json").toString(), false},
        {QUrl::fromLocalFile(folder + "/" + link).toString(), false},
        {QUrl::fromLocalFile(folder + "/" + name.toUpper()).toString(), false},
        {"file://host" + folder + "/" + name, false},
        {folder + "/" + name, false}, // no URL
        {"https://example.com/" + name, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.uri));
        QString local;
        EXPECT_EQ(TransferFolder::resolveReplyFile(c.uri, folder, &local, &error), c.accepted) << qPrintable(error);
        if (c.accepted) {
            EXPECT_EQ(local, QFileInfo(folder).canonicalFilePath() + "/" + name);
        }
    }
    QString local;
    EXPECT_FALSE(TransferFolder::resolveReplyFile(QUrl::fromLocalFile(folder + "/" + name).toString(), QString(), &local, &error));
}

namespace {

// What this process has taken from its allocator and not given back: the
// blocks in use as the allocator counts them (AddressSanitizer's allocator
// counts what was asked for, without headers).
qint64 allocatedBytes()
{
#if KELTA_TEST_ASAN
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = ::mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

} // namespace

// What a kept job is counted at is what it holds: the room of its
// containers, the blocks of a list of values and of the maps, not only the
// samples. An error analysis whose every sample passes the threshold keeps
// one value per sample in a list grown by appending (room for up to twice
// as many), which keeping gives back; the kept job is counted at no less
// than it holds, and not at far more.
TEST(ServiceParts, AKeptJobIsCountedAtWhatItHolds)
{
    constexpr int N = 1000000;
    LocalAnalysisService service;
    auto inputsOf = [](int n) {
        QMap<QString, TSeries> inputs;
        TSeries& actual = inputs[QStringLiteral("actual")];
        TSeries& estimated = inputs[QStringLiteral("estimated")];
        actual.timeStampsMs.resize(n);
        actual.values.resize(n);
        for (int i = 0; i < n; ++i) {
            actual.timeStampsMs[i] = i;
            actual.values[i] = i % 100 + 1;
        }
        estimated.timeStampsMs = actual.timeStampsMs;
        estimated.values = QVector<double>(n, 0.25);
        return inputs;
    };
    const QMap<QString, double> params{{QStringLiteral("threshold"), 0.1}};
    // The first run sets up what every later one shares (the log, tables).
    service.runAlgorithm(QStringLiteral("error_analysis"), inputsOf(10), params, QString());

    TServiceContext context;
    const qint64 before = allocatedBytes();
    TJobRecord job;
    job.jobId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    job.algoId = QStringLiteral("error_analysis");
    job.state = QStringLiteral("finished");
    job.result = service.runAlgorithm(job.algoId, inputsOf(N), params, QString());
    ASSERT_TRUE(job.result.success) << qPrintable(job.result.errorMessage);
    ASSERT_EQ(job.result.extra.value(QStringLiteral("exceed_indices")).toList().size(), N);
    const qint64 held = allocatedBytes() - before;

    qint64 bytes = 0;
    ASSERT_TRUE(JobStore::keep(context, std::move(job), &bytes));
    const qint64 kept = allocatedBytes() - before;
    EXPECT_EQ(context.jobBytes, bytes);
    EXPECT_GE(bytes, kept) << "as kept";
#if KELTA_TEST_ASAN
    EXPECT_LE(bytes, 2 * kept) << "as kept (the allocator of the sanitizers counts no headers)";
#else
    EXPECT_LE(bytes, kept + kept / 8) << "as kept";
#endif
    EXPECT_LT(kept, held) << "keeping gave back the room the list did not use";
}

// The reply files a client leaves behind stay within their bound, oldest
// first; the newest stays whatever it holds, and a kept reply with the
// name it was just handed out under. A kept reply is handed out under new
// names of the same file, and goes with every name when its owner goes.
// Files the client deleted are forgotten.
TEST(ServiceParts, ReplyFilesStayWithinTheirBound)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ReplyFiles files(1000);
    files.setFolder(folder.path());
    auto names = [&] {
        QStringList list = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        list.sort();
        return list;
    };
    auto inode = [](const QString& path) {
        struct stat info;
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_ino) : qint64(-1);
    };
    QString why;
    QStringList written;
    for (int i = 0; i < 4; ++i) {
        QString path;
        ASSERT_TRUE(files.write(QByteArray(400, char('a' + i)), QString(), &path, &why)) << qPrintable(why);
        EXPECT_TRUE(TransferFolder::isReplyFileName(QFileInfo(path).fileName()));
        written << QFileInfo(path).fileName();
    }
    QStringList newest{written[2], written[3]};
    newest.sort();
    EXPECT_EQ(names(), newest);
    QFile::remove(folder.path() + "/" + written[2]); // read by the client
    QString fifth;
    ASSERT_TRUE(files.write(QByteArray(400, 'e'), QString(), &fifth, &why));
    EXPECT_EQ(names().size(), 2) << "the deleted file counts nothing";

    QString kept, first, second;
    qint64 size = 0;
    EXPECT_FALSE(files.handOut("job:x", &first, &size)) << "nothing kept yet";
    ASSERT_TRUE(files.keep(QByteArray(900, 'k'), "job:x", &kept, &why)) << qPrintable(why);
    EXPECT_TRUE(TransferFolder::isKeptFileName(QFileInfo(kept).fileName()));
    ASSERT_TRUE(files.handOut("job:x", &first, &size));
    EXPECT_EQ(size, 900);
    EXPECT_EQ(names().size(), 2) << "the kept reply and its name, nothing older";
    ASSERT_TRUE(files.handOut("job:x", &second, &size));
    EXPECT_NE(first, second);
    EXPECT_EQ(inode(first), inode(kept));
    EXPECT_EQ(inode(second), inode(kept));
    QFile::remove(first); // read by the client
    EXPECT_EQ(readFile(second), QString(900, QLatin1Char('k')));
    QString other;
    ASSERT_TRUE(files.write(QByteArray(50, 'o'), "dataset:y", &other, &why));
    files.drop("job:x");
    EXPECT_EQ(names(), QStringList{QFileInfo(other).fileName()});
    files.drop("dataset:y");
    EXPECT_TRUE(names().isEmpty());
}
