// An HTTP endpoint of the test's own making on 127.0.0.1, for what the real
// service program cannot show: a cloud endpoint with the same API, replies
// the service never sends (foreign reply files, endless job states, other
// versions) and TLS with certificates of the test's choosing.
#pragma once

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

class FakeEndpoint {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Plain HTTP, or TLS with the given certificate chain and key.
    FakeEndpoint();
    FakeEndpoint(const QString& certificateFile, const QString& keyFile);
    ~FakeEndpoint();

    void onGet(const char* pattern, Handler handler);
    void onPost(const char* pattern, Handler handler);
    // Answers GET on pattern with the success envelope around the data last
    // given to setAnswer.
    void onGetAnswer(const char* pattern);
    void setAnswer(const QJsonObject& data);
    // Binds a free port and serves on a thread of its own; returns once the
    // server listens (false when it does not within seconds).
    bool start();
    bool isListening() const;
    int port() const { return m_port; }
    int requests() const { return m_requests; }

    static void reply(httplib::Response& response, const QJsonObject& body, int status = 200);
    static void replyOk(httplib::Response& response, const QJsonObject& data);

private:
    bool waitUntilListening() const;

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<int> m_requests{0};
    std::mutex m_answerLock;
    QJsonObject m_answer;
};
