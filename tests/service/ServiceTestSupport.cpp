/*
 * Runs a real service process for the tests and talks to it over HTTP on 127.0.0.1. A Sandbox
 * provides the folders; ServiceRunner starts the process with them and learns port, token and pid
 * from the hand-shake file, so start has to succeed before a request can reach the service.
 * Requests go through one private send, which turns the httplib result into a Reply.
 * SharedServiceTest keeps one sandbox and one runner for a whole suite. The free functions build
 * request bodies, CSV files and certificates, and look at files and processes.
 */
#include "ServiceTestSupport.h"

#include "TestSupport.h"
#include "analysiscontract/ContractJson.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTextStream>
#include <QUrl>
#include <QUuid>

#include <httplib.h>

#include <csignal>

namespace servicetest {

// The map compares keys byte by byte, so `name` has to be spelled in the case the service sent. A
// header that is absent gives a null string.
QString Reply::header(const char* name) const
{
    const auto it = headers.find(name);
    return it == headers.end() ? QString() : QString::fromStdString(it->second);
}

Sandbox::Sandbox()
{
    QDir root(m_root.path());
    root.mkdir(QStringLiteral("run"));
    root.mkdir(QStringLiteral("data"));
    root.mkdir(QStringLiteral("outside"));
    // mkdir leaves the mode to the umask, while XDG_RUNTIME_DIR has to be accessible to its owner
    // alone (0700).
    QFile::setPermissions(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QProcessEnvironment Sandbox::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    return environment;
}

// Keeps a reference to the sandbox, not a copy: the sandbox has to outlive the runner.
ServiceRunner::ServiceRunner(const Sandbox& sandbox) : m_sandbox(sandbox)
{
    m_process.setProcessEnvironment(sandbox.environment());
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
}

ServiceRunner::~ServiceRunner() { stop(); }

QString ServiceRunner::serviceProgram() { return testsupport::binDir() + QStringLiteral("/KeltaAnalysisService"); }

void ServiceRunner::startRaw(const QStringList& arguments, const QString& program)
{
    const QString service = program.isEmpty() ? serviceProgram() : program;
    // With launcher {"env", "-i"} the command becomes "env -i <service> <arguments>". The launcher
    // has to exec the service for m_process to stay the service itself, which stop and waitForExit
    // rely on.
    if (!launcher.isEmpty()) {
        m_process.start(launcher.first(), launcher.mid(1) + QStringList{service} + arguments);
        m_process.waitForStarted(10000);
        return;
    }
    m_process.start(service, arguments);
    m_process.waitForStarted(10000);
}

bool ServiceRunner::start(QString* why, const QStringList& extra, const QString& program)
{
    // A fresh name per start, so that a file left by an earlier start in the same sandbox cannot
    // pass for this one's.
    m_handshakePath = m_sandbox.path(QStringLiteral("handshake_%1.json").arg(QUuid::createUuid().toString(QUuid::Id128)));
    startRaw(QStringList{QStringLiteral("--port-file"), m_handshakePath, QStringLiteral("--data-root"), m_sandbox.dataDir()} +
                 extra,
             program);
    // Also ends when the process does, so a failed start-up is reported at once and not after 30
    // s.
    const bool ready = testsupport::waitFor(
        [&] { return QFile::exists(m_handshakePath) || m_process.state() == QProcess::NotRunning; }, 30000);
    if (!ready || !QFile::exists(m_handshakePath)) {
        *why = QStringLiteral("no hand-shake file (process state %1, exit code %2)")
                   .arg(int(m_process.state()))
                   .arg(m_process.exitCode());
        return false;
    }
    QFile file(m_handshakePath);
    file.open(QIODevice::ReadOnly);
    // The file is read once, as soon as it exists. Without a usable port in it, port becomes 0 and
    // start returns false.
    handshake = QJsonDocument::fromJson(file.readAll()).object();
    port = handshake.value(QStringLiteral("port")).toInt();
    token = handshake.value(QStringLiteral("token")).toString();
    transferDir = handshake.value(QStringLiteral("transfer_dir")).toString();
    pid = qint64(handshake.value(QStringLiteral("pid")).toDouble());
    return port > 0;
}

int ServiceRunner::runToExit(const QStringList& arguments)
{
    startRaw(arguments);
    int exitCode = -2;
    return waitForExit(&exitCode) ? exitCode : -2;
}

// Leaves `exitCode` untouched on a time-out, and the process running; runToExit turns that case
// into -2.
bool ServiceRunner::waitForExit(int* exitCode, int timeoutMs)
{
    if (!testsupport::waitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs))
        return false;
    *exitCode = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    return true;
}

// Kills without asking, so the service gets no chance to clean up after itself. Does nothing once
// the process has ended, which lets the destructor follow an explicit stop.
void ServiceRunner::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

// Uses a new client, and so a new connection, per call. `body` counts for POST and PUT only, and a
// verb other than the four compared here is sent as DELETE.
Reply ServiceRunner::send(const char* method, const QString& path, const QByteArray* body, Token token) const
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(60));
    client.set_write_timeout(std::chrono::seconds(60));
    httplib::Headers headers;
    // The wrong token differs from the right one in its first character only: "7ab" becomes "0ab",
    // "0ab" becomes "1ab". Token::None sends no Authorization header at all.
    if (token == Token::Right)
        headers.emplace("Authorization", ("Bearer " + this->token).toStdString());
    else if (token == Token::Wrong)
        headers.emplace("Authorization", ("Bearer " + QString(this->token).replace(0, 1, this->token.startsWith('0') ? "1" : "0")).toStdString());
    const std::string target = path.toStdString();
    const std::string content = body ? body->toStdString() : std::string();
    httplib::Result result(nullptr, httplib::Error::Unknown);
    const std::string verb = method;
    if (verb == "GET")
        result = client.Get(target, headers);
    else if (verb == "HEAD")
        result = client.Head(target, headers);
    else if (verb == "POST")
        result = client.Post(target, headers, content, "application/json; charset=utf-8");
    else if (verb == "PUT")
        result = client.Put(target, headers, content, "application/json; charset=utf-8");
    else
        result = client.Delete(target, headers);
    Reply reply;
    // Without a reply, status stays -1 and the JSON accessors give empty values; transportError
    // tells why.
    if (!result) {
        reply.transportError = QString::fromStdString(httplib::to_string(result.error()));
        return reply;
    }
    reply.status = result->status;
    reply.body = QByteArray::fromStdString(result->body);
    reply.json = QJsonDocument::fromJson(reply.body).object();
    for (const auto& header : result->headers)
        reply.headers.insert(header);
    return reply;
}

Reply ServiceRunner::get(const QString& path, Token token) const { return send("GET", path, nullptr, token); }
Reply ServiceRunner::head(const QString& path, Token token) const { return send("HEAD", path, nullptr, token); }
Reply ServiceRunner::post(const QString& path, const QByteArray& body, Token token) const
{
    return send("POST", path, &body, token);
}
Reply ServiceRunner::post(const QString& path, const QJsonObject& body, Token token) const
{
    return post(path, compact(body), token);
}
Reply ServiceRunner::put(const QString& path, const QByteArray& body, Token token) const
{
    return send("PUT", path, &body, token);
}
Reply ServiceRunner::del(const QString& path, Token token) const { return send("DELETE", path, nullptr, token); }

std::unique_ptr<Sandbox> SharedServiceTest::s_sandbox;
std::unique_ptr<ServiceRunner> SharedServiceTest::s_service;

void SharedServiceTest::SetUpTestSuite()
{
    s_sandbox = std::make_unique<Sandbox>();
    s_service = std::make_unique<ServiceRunner>(*s_sandbox);
    QString why;
    ASSERT_TRUE(s_service->start(&why)) << qPrintable(why);
}

void SharedServiceTest::TearDownTestSuite()
{
    // The runner goes first: it refers to the sandbox, and its process has to end before the
    // folders are removed.
    s_service.reset();
    s_sandbox.reset();
}

// Asks without the token. Gives -1 when the request fails or the figure is missing or not a whole
// number.
int ServiceRunner::healthCount(const char* key) const
{
    return get(QStringLiteral("/api/v1/health"), Token::None).data().value(QLatin1String(key)).toInt(-1);
}

QJsonObject object(std::initializer_list<QPair<QString, QJsonValue>> members)
{
    QJsonObject o;
    for (const auto& m : members)
        o.insert(m.first, m.second);
    return o;
}

QJsonObject seriesJson(const QVector<double>& times, const QVector<double>& values, const QString& unit)
{
    return ContractJson::seriesToJson(series(times, values, unit));
}

QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// Encodes the slash too, so "a/b" becomes "a%2Fb" and remains one segment.
QString segment(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// Every column needs at least as many values as `timesMs`, since rows are indexed unchecked. Names
// are written unquoted, so a comma in one would add a column.
bool writeCsv(const QString& path, const QStringList& names, const QVector<QVector<double>>& columns,
              const QVector<double>& timesMs)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    out << "time(ms)";
    for (const QString& name : names)
        out << ',' << name;
    out << '\n';
    for (int row = 0; row < timesMs.size(); ++row) {
        // 17 significant digits bring a double back exactly when it is read again.
        out << QString::number(timesMs[row], 'g', 17);
        for (const QVector<double>& column : columns)
            out << ',' << QString::number(column[row], 'g', 17);
        out << '\n';
    }
    return out.status() == QTextStream::Ok;
}

QString readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool makeCertificates(const QString& folder)
{
    const auto openssl = [&](const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(folder);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("openssl"), arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    // Makes a key and a signing request, then lets the CA sign it. The alternative names come from
    // the .ext file at signing, because the request carries only the common name.
    const auto leaf = [&](const QString& name, const QString& altNames) {
        QFile ext(folder + QLatin1Char('/') + name + QStringLiteral(".ext"));
        if (!ext.open(QIODevice::WriteOnly) || ext.write(("subjectAltName=" + altNames).toUtf8()) < 0)
            return false;
        // Closing flushes the buffered text, which openssl is about to read from disk.
        ext.close();
        return openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj",
                        "/CN=" + name}) &&
               openssl({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                        "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"});
    };
    // The CA comes first because both leaves are signed with its files; the first failure skips
    // the rest.
    return openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                    "-subj", "/CN=Kelta Test CA"}) &&
           leaf(QStringLiteral("local"), QStringLiteral("DNS:localhost,IP:127.0.0.1")) &&
           leaf(QStringLiteral("other"), QStringLiteral("DNS:other.example"));
}

bool processAlive(qint64 pid)
{
    // Signal 0 only probes. Zero and negative pids are refused because kill would take them for
    // process groups.
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The name in parentheses may itself contain ")", so the last one counts. In "42 (svc) Z 1" it
    // is at 7, and the state at 9 is Z, a zombie.
    const int close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) != "Z";
}

} // namespace servicetest
