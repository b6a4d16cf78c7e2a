#include "FakeEndpoint.h"

#include <QFile>
#include <QJsonDocument>

#include <httplib.h>

#include <chrono>

FakeEndpoint::FakeEndpoint() : m_server(std::make_unique<httplib::Server>()) {}

FakeEndpoint::FakeEndpoint(const QString& certificateFile, const QString& keyFile)
    : m_server(std::make_unique<httplib::SSLServer>(QFile::encodeName(certificateFile).constData(),
                                                    QFile::encodeName(keyFile).constData()))
{
}

FakeEndpoint::~FakeEndpoint()
{
    // A stop before the server runs is lost and its thread would serve for
    // ever: the thread is stopped only once it listens (start waited for it).
    if (m_thread.joinable())
        waitUntilListening();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

bool FakeEndpoint::waitUntilListening() const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m_server->is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool FakeEndpoint::isListening() const { return m_server->is_running(); }

void FakeEndpoint::onGet(const char* pattern, Handler handler)
{
    m_server->Get(pattern, [this, handler](const httplib::Request& request, httplib::Response& response) {
        ++m_requests;
        handler(request, response);
    });
}

void FakeEndpoint::onPost(const char* pattern, Handler handler)
{
    m_server->Post(pattern, [this, handler](const httplib::Request& request, httplib::Response& response) {
        ++m_requests;
        handler(request, response);
    });
}

void FakeEndpoint::onGetAnswer(const char* pattern)
{
    onGet(pattern, [this](const httplib::Request&, httplib::Response& response) {
        std::lock_guard<std::mutex> lock(m_answerLock);
        replyOk(response, m_answer);
    });
}

void FakeEndpoint::setAnswer(const QJsonObject& data)
{
    std::lock_guard<std::mutex> lock(m_answerLock);
    m_answer = data;
}

bool FakeEndpoint::start()
{
    if (!m_server->is_valid())
        return false;
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        return false;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Returns once the server serves: only then can it be stopped.
    return waitUntilListening();
}

void FakeEndpoint::reply(httplib::Response& response, const QJsonObject& body, int status)
{
    response.status = status;
    response.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json; charset=utf-8");
}

void FakeEndpoint::replyOk(httplib::Response& response, const QJsonObject& data)
{
    QJsonObject envelope;
    envelope.insert(QStringLiteral("ok"), true);
    envelope.insert(QStringLiteral("data"), data);
    reply(response, envelope);
}
