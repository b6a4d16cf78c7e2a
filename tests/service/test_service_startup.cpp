// Start-up of the real service program: the hand-shake file written after
// binding, the command line, the private folder it refuses to give up, the
// transfer folders of earlier instances, and a start without the adaptation
// libraries.
#include "ServiceTestSupport.h"

#include "servicelink/ServiceFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace servicetest;

namespace {

// A listening socket on 127.0.0.1 that holds its port like a careless
// program would: with SO_REUSEADDR and SO_REUSEPORT.
class PortHolder {
public:
    // The port is chosen by the kernel and stays taken until the destructor closes the socket, so
    // a test can name it as one that is surely in use.
    PortHolder()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Options count for a bind only when set before it. On Linux a second socket gets in
        // beside this one only if it sets SO_REUSEPORT as well, so a service that did so would
        // bind here without an error and the taken-port test would show it.
        int yes = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
        // The zeroed structure leaves sin_port at 0, which asks the kernel for any free port;
        // getsockname() below is what tells which one it gave.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(m_fd, 4);
        // getsockname() reads this as the size of the buffer before writing the real length back,
        // so it must be set first.
        socklen_t length = sizeof(address);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~PortHolder() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A port that was free a moment ago.
int freePort()
{
    // Binds to port 0, reads the number and lets it go again. The socket never listens or
    // connects, so no connection is left in TIME_WAIT to block the service's own bind. Nothing
    // reserves the number, though: another process may take it before the caller uses it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Uses lstat(), so a link is judged itself and not the folder it points to. The mask drops the
// file type and keeps the permission, setuid, setgid and sticky bits: a folder with st_mode 040700
// gives 0700. A path that cannot be read gives -1, which equals no mode.
int modeOf(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// The pid of a process that has ended.
qint64 deadPid()
{
    QProcess process;
    process.start(QStringLiteral("/bin/true"), QStringList());
    process.waitForFinished(10000);
    return process.processId() ? process.processId() : 999999;
}

// Without braces the text is 36 characters of lower-case hex digits and hyphens, the form the
// patterns for folder and file names expect.
QString uuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Leaves a file of one byte, cutting short one that was there. The parent folder must exist
// already, since QFile does not create it.
void touch(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("x");
}

} // namespace

TEST(ServiceStartup, AnnouncesItselfThroughAPrivateHandshakeFileOnceBound)
{
    Sandbox sandbox;
    ServiceRunner service(sandbox);
    QString why;
    ASSERT_TRUE(service.start(&why)) << qPrintable(why);

    EXPECT_TRUE(ServiceFolder::isPrivateFile(service.handshakePath(), &why)) << qPrintable(why);
    EXPECT_EQ(modeOf(sandbox.serviceFolder()), 0700);
    const QJsonObject& h = service.handshake;
    // QJsonObject::keys() comes back sorted, so the expected list has to be alphabetical.
    // Comparing whole lists makes an added field fail just like a missing one.
    EXPECT_EQ(h.keys(), QStringList({"api_version", "pid", "port", "start_ts", "token", "transfer_dir", "version"}));
    EXPECT_EQ(service.pid, service.process().processId());
    EXPECT_EQ(h.value("version").toString(), QStringLiteral("1.0.0"));
    EXPECT_EQ(h.value("api_version").toString(), QStringLiteral("1"));
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(service.token).hasMatch()) << qPrintable(service.token);
    // The folder name is svc_, the pid, an underscore and a uuid, so pid 4321 gives svc_4321_ and
    // 36 more characters. The sandbox path is escaped because a dot in it would otherwise match
    // any character.
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(sandbox.serviceFolder() + "/transfer/svc_") +
                                   QString::number(service.pid) + "_[0-9a-f-]{36}$")
                    .match(service.transferDir)
                    .hasMatch())
        << qPrintable(service.transferDir);
    EXPECT_EQ(modeOf(service.transferDir), 0700);
    // The port named is live, and the start time is the version route's.
    const Reply version = service.get("/api/v1/version", Token::None);
    // The version route has to answer without a token. Its start time is then compared with the
    // file's, which ties the listener on that port to the process that wrote the file.
    ASSERT_EQ(version.status, 200);
    EXPECT_EQ(version.data().value("start_ts").toString(), h.value("start_ts").toString());
    // Two missing values would also have compared equal above; parsing the text as an ISO date
    // rules that out.
    EXPECT_TRUE(QDateTime::fromString(h.value("start_ts").toString(), Qt::ISODate).isValid());
    // No temporary file stays beside it.
    EXPECT_EQ(QDir(QFileInfo(service.handshakePath()).absolutePath()).entryList(QDir::Files | QDir::Hidden).filter(".tmp"),
              QStringList());
    // The log lines are matched word for word, so a change to the service's wording must be
    // repeated here.
    const QString log = readFile(sandbox.serviceFolder() + "/analysis_service.log");
    EXPECT_TRUE(log.contains("[svc] KeltaAnalysisService 启动，version=1.0.0 api=1"));
    EXPECT_TRUE(log.contains(QStringLiteral("[svc] 端口握手完成: port=%1 file=%2").arg(service.port).arg(service.handshakePath())));
    EXPECT_TRUE(log.contains("[svc] KeAdapt 插件注册成功: id=keadapt.current_loop_pi"));
}

TEST(ServiceStartup, CommandLineChoosesTheHandshakeFileAndThePort)
{
    Sandbox sandbox;
    // Picked once and used by the last case only; the other cases take whatever port the service
    // gets.
    const int fixed = freePort();
    // The folders a/b/c are not made by the test, so the service has to create the missing parents
    // itself.
    const QString nested = sandbox.path("a/b/c/hs.json");
    const QString defaultFile = sandbox.serviceFolder() + "/analysis_service_handshake.json";
    struct Case {
        const char* what;
        QStringList arguments;
        QString handshake;
        int port; // 0: any
    };
    // A --port with nothing after it, one followed by a word and one followed by 0 are all
    // expected to mean any free port, not an error.
    const Case cases[] = {
        {"no arguments: the default file", {}, defaultFile, 0},
        {"--port last", {"--port-file", nested, "--port"}, nested, 0},
        {"--port without a number", {"--port", "abc", "--port-file", nested}, nested, 0},
        {"a later option wins", {"--port-file", sandbox.path("x.json"), "--port-file", nested, "--port", "0"}, nested, 0},
        {"a fixed port", {"--verbose", "--port", QString::number(fixed), "--port-file", nested}, nested, fixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Four cases share the nested path. A file left by an earlier pass would end the wait
        // below at once and hand over the port of the wrong service.
        QFile::remove(c.handshake);
        ServiceRunner service(sandbox);
        service.startRaw(c.arguments);
        // The file is parsed as soon as it exists, so this relies on the service putting it in
        // place complete and not filling it in under its final name.
        ASSERT_TRUE(testsupport::waitFor([&] { return QFile::exists(c.handshake); }, 30000));
        QFile file(c.handshake);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject h = QJsonDocument::fromJson(file.readAll()).object();
        // This start was made from raw arguments, so the test gives the runner the port it read
        // before asking it for a route.
        service.port = h.value("port").toInt();
        EXPECT_GT(service.port, 0);
        if (c.port) {
            EXPECT_EQ(service.port, c.port);
        }
        EXPECT_EQ(service.get("/api/v1/version", Token::None).status, 200);
        // Only the case with two --port-file options names x.json; finding it would mean the
        // earlier option had been acted on too.
        EXPECT_FALSE(QFile::exists(sandbox.path("x.json")));
    }
}

TEST(ServiceStartup, TakenFixedPortEndsTheStartWithoutAHandshakeFile)
{
    Sandbox sandbox;
    PortHolder holder;
    ServiceRunner first(sandbox);
    QString why;
    ASSERT_TRUE(first.start(&why)) << qPrintable(why);
    // Two kinds of occupied port: one held with the sharing options set, and one held by another
    // instance of the service itself.
    for (int port : {holder.port(), first.port}) {
        SCOPED_TRACE(port);
        // A name of its own for each port, so that neither pass can be misled by a file of the
        // other.
        const QString handshake = sandbox.path(QStringLiteral("fixed_%1.json").arg(port));
        ServiceRunner service(sandbox);
        EXPECT_EQ(service.runToExit({"--port-file", handshake, "--port", QString::number(port)}), 1);
        EXPECT_FALSE(QFile::exists(handshake));
        // All three services write to the same log, and the port number in the message shows which
        // failed start it belongs to.
        EXPECT_TRUE(readFile(sandbox.serviceFolder() + "/analysis_service.log")
                        .contains(QStringLiteral("[svc] 固定端口绑定失败: %1").arg(port)));
    }
    // The failed starts used the same service folder as the first instance, and one of them its
    // port; it must go on serving regardless.
    EXPECT_EQ(first.get("/api/v1/health", Token::None).status, 200);
}

TEST(ServiceStartup, AHandshakeFileThatCannotBeWrittenEndsTheStart)
{
    Sandbox sandbox;
    touch(sandbox.path("plain_file"));
    QDir().mkpath(sandbox.path("a_folder.json"));
    // The first path has a plain file where its parent folder should be, the second is itself a
    // folder. Both fail for root too, which a test built on permission bits would not.
    for (const QString& path : {sandbox.path("plain_file/hs.json"), sandbox.path("a_folder.json")}) {
        SCOPED_TRACE(qPrintable(path));
        ServiceRunner service(sandbox);
        EXPECT_EQ(service.runToExit({"--port-file", path}), 1);
        EXPECT_TRUE(readFile(sandbox.serviceFolder() + "/analysis_service.log")
                        .contains(QStringLiteral("[svc] 握手文件写入失败: %1").arg(path)));
        // For the second path the sandbox folder is the parent, so a temporary file abandoned
        // after the failed write would show up here.
        EXPECT_EQ(QDir(sandbox.path("")).entryList(QDir::Files | QDir::Hidden).filter(".tmp"), QStringList());
    }
}

TEST(ServiceStartup, RefusesAServiceFolderItCannotKeepPrivate)
{
    // A link planted where the folder belongs.
    {
        Sandbox sandbox;
        ASSERT_TRUE(QFile::link(sandbox.outsideDir(), sandbox.serviceFolder()));
        ServiceRunner service(sandbox);
        EXPECT_EQ(service.runToExit({"--port-file", sandbox.path("hs.json")}), 1);
        EXPECT_FALSE(QFile::exists(sandbox.path("hs.json")));
        // The link leads here, so an empty folder proves that not even a log line was written
        // through it before the refusal.
        EXPECT_TRUE(QDir(sandbox.outsideDir()).isEmpty());
    }
    // A folder of another user (only root can make one here).
    if (::geteuid() == 0) {
        Sandbox sandbox;
        ASSERT_TRUE(QDir().mkdir(sandbox.serviceFolder()));
        // Root could write into this folder whoever owns it, so the refusal has to come from a
        // check of the owner and not from a failed write.
        ASSERT_EQ(::chown(QFile::encodeName(sandbox.serviceFolder()).constData(), 65534, 65534), 0);
        ServiceRunner service(sandbox);
        EXPECT_EQ(service.runToExit({"--port-file", sandbox.path("hs.json")}), 1);
        EXPECT_FALSE(QFile::exists(sandbox.path("hs.json")));
    }
    // Our own folder open to others is closed again.
    {
        Sandbox sandbox;
        // The mode mkdir() gives is cut down by the umask, so the chmod() that follows is what
        // makes the folder surely open to everyone.
        ASSERT_TRUE(QDir().mkdir(sandbox.serviceFolder()));
        ::chmod(QFile::encodeName(sandbox.serviceFolder()).constData(), 0777);
        ServiceRunner service(sandbox);
        QString why;
        ASSERT_TRUE(service.start(&why)) << qPrintable(why);
        EXPECT_EQ(modeOf(sandbox.serviceFolder()), 0700);
    }
}

// A service's transfer folder goes at the next start once no running
// service holds it: also when its process is dead but not yet reaped (a
// zombie, as a service killed beside a parent that has not waited for it
// yet), or when another process now has its number. The folder of a
// running service stays, with its replies.
TEST(ServiceStartup, RemovesOnlyTheTransferFoldersOfServicesThatAreGone)
{
    Sandbox sandbox;
    ServiceRunner running(sandbox);
    QString why;
    ASSERT_TRUE(running.start(&why)) << qPrintable(why);
    const QString root = sandbox.serviceFolder() + "/transfer";
    ASSERT_TRUE(QDir().mkpath(root));
    // The child leaves with _exit(), which skips the exit handlers and buffered output it
    // inherited from the test program. The parent does not wait for it yet, so it stays a zombie.
    const pid_t zombie = ::fork();
    if (zombie == 0)
        ::_exit(0);
    ASSERT_GT(zombie, 0);
    // Nobody has reaped the child, so this wait can end only because processAlive() counts a
    // zombie as gone. A plain kill(pid, 0) would still succeed for it.
    ASSERT_TRUE(testsupport::waitFor([&] { return !processAlive(zombie); }, 10000)) << "the child did not end";
    // The same reply name goes into each folder, so only the state of the folder's owner can
    // decide what is removed.
    const QString reply = QStringLiteral("resp_%1.json").arg(uuid());
    // The uuid keeps the folders apart even where two of them carry the same pid.
    const QString gone = root + QStringLiteral("/svc_%1_%2").arg(deadPid()).arg(uuid());
    const QString unreaped = root + QStringLiteral("/svc_%1_%2").arg(zombie).arg(uuid());
    // The test's own pid stands for a number that was given out again: the process is alive but is
    // no service, so a check for a living pid alone would wrongly keep this folder.
    const QString reused = root + QStringLiteral("/svc_%1_%2").arg(::getpid()).arg(uuid());
    const QString withNotes = root + QStringLiteral("/svc_%1_%2").arg(deadPid()).arg(uuid());
    const QString linked = root + QStringLiteral("/svc_%1_%2").arg(deadPid()).arg(uuid());
    for (const QString& folder : {gone, unreaped, reused, withNotes})
        QDir().mkpath(folder);
    for (const QString& folder : {gone, unreaped, reused, withNotes, running.transferDir})
        touch(folder + "/" + reply);
    touch(withNotes + "/notes.txt");
    // Clearing the folder must remove this link itself and not descend into it; the reply placed
    // in the outside folder shows if it did.
    ASSERT_TRUE(QFile::link(sandbox.outsideDir(), withNotes + "/outside-link"));
    touch(root + "/keep.txt");
    touch(sandbox.outsideDir() + "/" + reply);
    // Named like the folder of a dead service but a link, so a clean-up that followed it would
    // empty the outside folder.
    ASSERT_TRUE(QFile::link(sandbox.outsideDir(), linked));

    ServiceRunner service(sandbox);
    // The checks below do not wait, so the clean-up must be finished by the time the service is
    // ready. The zombie is reaped only after this start, which keeps it a zombie throughout the
    // clean-up.
    ASSERT_TRUE(service.start(&why)) << qPrintable(why);
    ::waitpid(zombie, nullptr, 0);
    for (const QString& folder : {gone, unreaped, reused}) {
        EXPECT_FALSE(QFileInfo::exists(folder)) << qPrintable(folder);
    }
    EXPECT_TRUE(QFileInfo::exists(running.transferDir + "/" + reply));
    // A dead service's folder goes whatever it holds.
    EXPECT_FALSE(QFileInfo::exists(withNotes));
    EXPECT_TRUE(QFileInfo::exists(root + "/keep.txt"));
    EXPECT_TRUE(QFileInfo::exists(sandbox.outsideDir() + "/" + reply));
    // isSymLink() looks at the link itself, whereas exists() would follow it and report on the
    // target. The link is expected to be left in place.
    EXPECT_TRUE(QFileInfo(linked).isSymLink());
    EXPECT_TRUE(QFileInfo(service.transferDir).isDir());
}

TEST(ServiceStartup, WithoutTheAdaptationLibrariesOnlyTheBuiltInsAreListed)
{
    Sandbox sandbox;
    const QString bin = sandbox.path("bin");
    QDir().mkpath(bin);
    // The program with every library beside it but the adaptation plug-in's.
    QStringList files{"KeltaAnalysisService"};
    for (const QString& library : QDir(testsupport::binDir()).entryList({"lib*.so"}, QDir::Files))
        if (!library.startsWith("libkeadapt")) files << library;
    // QFile::copy() takes the permissions along, so the copied program can still be executed.
    for (const QString& file : files)
        ASSERT_TRUE(QFile::copy(testsupport::binDir() + "/" + file, bin + "/" + file)) << qPrintable(file);
    ServiceRunner service(sandbox);
    QString why;
    ASSERT_TRUE(service.start(&why, {}, bin + "/KeltaAnalysisService")) << qPrintable(why);
    const Reply catalogue = service.get("/api/v1/algorithms");
    // With the plug-in present the list has five entries, as the supervisor's first test expects;
    // here the missing library costs one entry and not the start.
    EXPECT_EQ(catalogue.data().value("algorithm_count").toInt(), 4);
    EXPECT_TRUE(readFile(sandbox.serviceFolder() + "/analysis_service.log")
                    .contains("[svc] KeAdapt 插件注册失败（壳 DLL 缺失或初始化失败），以内置算法降级运行"));
    // Its log went to its private folder from the first line: nothing was
    // written beside the program.
    EXPECT_EQ(QDir(bin).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), files.size())
        << qPrintable(QDir(bin).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' '));
}
