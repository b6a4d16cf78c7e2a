// Helpers of the service tests: a real KeltaAnalysisService process in a
// private runtime folder of its own, plain HTTP requests to it with or
// without its token, and small builders of request bodies.
#pragma once

#include "ContractFiles.h"
#include "TestSupport.h"
#include "analysiscontract/AnalysisContract.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QPair>
#include <QVector>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>

namespace servicetest {

// One reply as the wire carried it.
struct Reply {
    int status = -1; // -1: no reply
    QByteArray body;
    QJsonObject json; // the body, when it is a JSON object
    QString transportError;
    QString header(const char* name) const;
    std::multimap<std::string, std::string> headers;

    QJsonObject data() const { return json.value(QStringLiteral("data")).toObject(); }
    QString errorCode() const { return json.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(); }
    QString errorMessage() const
    {
        return json.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    }
    QString errorDetail() const
    {
        return json.value(QStringLiteral("error")).toObject().value(QStringLiteral("detail")).toString();
    }
};

// Token choices of a request.
enum class Token { Right, None, Wrong };

// A runtime folder (XDG_RUNTIME_DIR) and a data folder of one test, both
// private, removed with the object.
class Sandbox {
public:
    Sandbox();
    bool isValid() const { return m_root.isValid(); }
    QString runtimeDir() const { return m_root.filePath(QStringLiteral("run")); }
    QString dataDir() const { return m_root.filePath(QStringLiteral("data")); }
    QString outsideDir() const { return m_root.filePath(QStringLiteral("outside")); }
    QString serviceFolder() const { return runtimeDir() + QStringLiteral("/KeltaStudio"); }
    QString path(const QString& name) const { return m_root.filePath(name); }
    // The environment of a child: XDG_RUNTIME_DIR set to runtimeDir().
    QProcessEnvironment environment() const;

private:
    QTemporaryDir m_root;
};

// One service process.
class ServiceRunner {
public:
    explicit ServiceRunner(const Sandbox& sandbox);
    ~ServiceRunner();

    // Starts `program` (default: KeltaAnalysisService beside the tests) with
    // --port-file and --data-root <data folder> plus `extra`, and waits for
    // the hand-shake file. False with the reason.
    bool start(QString* why, const QStringList& extra = QStringList(), const QString& program = QString());
    // Starts without waiting for anything (for start-up failures).
    void startRaw(const QStringList& arguments, const QString& program = QString());
    // Starts and waits for the end: the exit code, -1 for a crash, -2 when it
    // did not end within 30 s.
    int runToExit(const QStringList& arguments);
    bool waitForExit(int* exitCode, int timeoutMs = 30000);
    void stop();

    QProcess& process() { return m_process; }
    // A program that starts the service in its place (it execs the service
    // named after its own arguments), such as env to reset what QProcess
    // sets up for its children: empty, the service is started itself.
    QStringList launcher;
    QString handshakePath() const { return m_handshakePath; }
    int port = 0;
    QString token;
    QString transferDir;
    qint64 pid = 0;
    QJsonObject handshake;

    Reply get(const QString& path, Token token = Token::Right) const;
    Reply head(const QString& path, Token token = Token::Right) const;
    Reply post(const QString& path, const QByteArray& body, Token token = Token::Right) const;
    Reply post(const QString& path, const QJsonObject& body, Token token = Token::Right) const;
    Reply put(const QString& path, const QByteArray& body, Token token = Token::Right) const;
    Reply del(const QString& path, Token token = Token::Right) const;
    // A figure of GET /api/v1/health.
    int healthCount(const char* key) const;

    static QString serviceProgram();

private:
    Reply send(const char* method, const QString& path, const QByteArray* body, Token token) const;

    const Sandbox& m_sandbox;
    QProcess m_process;
    QString m_handshakePath;
};

// A fixture whose tests share one service, started once for the suite
// with a sandbox of its own.
class SharedServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static const ServiceRunner& service() { return *s_service; }
    static const Sandbox& sandbox() { return *s_sandbox; }
    // A file in the folder the service may use.
    static QString dataFile(const QString& name) { return s_sandbox->dataDir() + QLatin1Char('/') + name; }

private:
    static std::unique_ptr<Sandbox> s_sandbox;
    static std::unique_ptr<ServiceRunner> s_service;
};

// A JSON object of the listed members.
QJsonObject object(std::initializer_list<QPair<QString, QJsonValue>> members);
// The contract tests' builders of series and time ramps.
using contractfiles::ramp;
using contractfiles::series;
QJsonObject seriesJson(const QVector<double>& times, const QVector<double>& values, const QString& unit = QString());
// Compact JSON bytes of an object.
QByteArray compact(const QJsonObject& object);
// Percent-encodes one path segment.
QString segment(const QString& text);
// A CSV file "time(ms),name(unit),..." with the given columns.
bool writeCsv(const QString& path, const QStringList& names, const QVector<QVector<double>>& columns,
              const QVector<double>& timesMs);
QString readFile(const QString& path);
// Writes, with the openssl tool, into folder: a test CA ("ca.pem", "ca.key")
// and two server certificates it signed: "local.pem"/"local.key" for
// localhost and 127.0.0.1, "other.pem"/"other.key" for other.example.
bool makeCertificates(const QString& folder);
// Whether the process exists and is not a zombie.
bool processAlive(qint64 pid);

} // namespace servicetest
