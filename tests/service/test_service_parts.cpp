// Parts of the service program and of what both programs share, on their
// own: the command line, the token check, the hand-shake file and the
// client's check of reply-file locations.
#include "ServiceTestSupport.h"

#include "servicecore/ServiceOptions.h"
#include "servicelink/Handshake.h"
#include "servicelink/ServiceFolder.h"
#include "servicelink/ServiceProtocol.h"
#include "servicelink/TransferFolder.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>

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
