#include "FakeEndpoint.h"

#include <QFile>
#include <QJsonDocument>

#include <httplib.h>

FakeEndpoint::FakeEndpoint() : m_server(std::make_unique<httplib::Server>()) {}

FakeEndpoint::FakeEndpoint(const QString& certificateFile, const QString& keyFile)
    : m_server(std::make_unique<httplib::SSLServer>(QFile::encodeName(certificateFile).constData(),
                                                    QFile::encodeName(keyFile).constData()))
{
}

FakeEndpoint::~FakeEndpoint()
{
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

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
    return true;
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
