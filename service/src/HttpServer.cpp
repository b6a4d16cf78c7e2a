#include "HttpServer.h"

#include "HttpText.h"
#include "WorkerPool.h"
#include "servicecore/CrashHandler.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <limits>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// After a reply that ends a connection whose request was not read whole
// (a refusal before the body, a body over the limit), the server stops
// sending and reads and drops what the client still sends for this long
// before it closes: closing with unread bytes would reset the connection
// and could destroy the reply before the client reads it.
constexpr std::chrono::milliseconds LINGER{1000};

// Connections the kernel completes and holds for the service while it does
// not accept (a burst of clients, or all connection slots in use).
constexpr int LISTEN_BACKLOG = SOMAXCONN;

constexpr std::size_t IO_THREADS = 2;

// A request the parser refused (as opposed to a client that went away or
// ran out of time).
bool isMalformed(const beast::error_code& error)
{
    return error.category() == beast::error_code(beast::http::error::bad_method).category() && error != beast::http::error::end_of_stream &&
           error != beast::http::error::partial_message;
}

} // namespace

class HttpServer::Impl {
public:
    Impl(const Handlers& handlers, const Limits& limits, std::size_t workers)
        : handlers(handlers), limits(limits), acceptor(asio::make_strand(io)), pool(workers)
    {
    }

    void accept();
    void connectionClosed();

    const Handlers handlers;
    const Limits limits;
    asio::io_context io;
    tcp::acceptor acceptor;
    WorkerPool pool;
    std::atomic<int> connections{0};
    bool acceptPaused = false; // on the acceptor's strand
};

namespace {

// One connection, from accept to close. Everything but the handler of a
// worker request runs on the connection's strand.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, HttpServer::Impl& server) : m_stream(std::move(socket)), m_server(server) {}
    ~Connection() { m_server.connectionClosed(); }

    void start() { readHead(); }

private:
    void readHead();
    void onHead(beast::error_code error);
    void readBody();
    void onBody(beast::error_code error);
    void serve();
    void reply(bool keepOpen);
    void onWritten(bool keepOpen, beast::error_code error);
    // Sends `status` with an empty body and ends the connection.
    void refuseAndClose(int status);
    void linger();
    void drain();
    void close();

    beast::tcp_stream m_stream;
    HttpServer::Impl& m_server;
    beast::flat_buffer m_buffer;
    boost::optional<http::request_parser<http::string_body>> m_parser;
    HttpRequest m_request;
    HttpResponse m_reply;
    http::response<http::string_body> m_wire;
    std::array<char, 64 * 1024> m_drain{};
    int m_served = 0;
    bool m_head = false;
    bool m_keepAlive = false;
    bool m_continueSent = false;
};

void Connection::readHead()
{
    m_parser.emplace();
    m_parser->header_limit(std::uint32_t(HttpServer::HEAD_LIMIT));
    // Checked on the head, then set before the body. (An empty optional
    // would compare below every length here, so the largest number it is.)
    m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    m_request = HttpRequest();
    m_reply = HttpResponse();
    m_continueSent = false;
    // One deadline for the whole request, head and body, from now on: a
    // client that trickles its bytes does not renew it.
    m_stream.expires_after(m_server.limits.requestDeadline);
    http::async_read_header(m_stream, m_buffer, *m_parser,
                            [self = shared_from_this()](beast::error_code error, std::size_t) { self->onHead(error); });
}

void Connection::onHead(beast::error_code error)
{
    if (error) {
        // A client that went away or ran out of time gets no reply; one that
        // sent what is no HTTP request is told so.
        if (error == http::error::header_limit)
            refuseAndClose(431);
        else if (isMalformed(error))
            refuseAndClose(400);
        else
            close();
        return;
    }
    const auto& head = m_parser->get();
    m_request.method = std::string(head.method_string());
    HttpText::splitTarget(std::string(head.target()), m_request.path, m_request.params);
    for (const auto& field : head)
        m_request.headers.emplace(HttpText::lowerCase(std::string(field.name_string())), std::string(field.value()));
    m_head = head.method() == http::verb::head;
    m_keepAlive = head.keep_alive();

    if (!m_server.handlers.admit(m_request, m_reply)) {
        m_keepAlive = false;
        reply(false);
        return;
    }
    const boost::optional<std::uint64_t> length = m_parser->content_length();
    if (length && *length > m_server.limits.bodyLimit) {
        refuseAndClose(413);
        return;
    }
    m_parser->body_limit(m_server.limits.bodyLimit);
    if (m_parser->is_done()) {
        onBody({});
        return;
    }
    if (beast::iequals(head[http::field::expect], "100-continue")) {
        m_continueSent = true;
        static const char CONTINUE[] = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(m_stream, asio::buffer(CONTINUE, sizeof(CONTINUE) - 1),
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                              if (error)
                                  self->close();
                              else
                                  self->readBody();
                          });
        return;
    }
    readBody();
}

void Connection::readBody()
{
    http::async_read(m_stream, m_buffer, *m_parser,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->onBody(error); });
}

void Connection::onBody(beast::error_code error)
{
    if (error == http::error::body_limit) {
        refuseAndClose(413);
        return;
    }
    if (error) {
        if (isMalformed(error))
            refuseAndClose(400);
        else
            close();
        return;
    }
    m_request.body = m_parser->release().body();
    m_stream.expires_never(); // a handler may run long; the reply gets its own deadline
    serve();
}

void Connection::serve()
{
    ++m_served;
    const bool keepOpen = m_keepAlive && m_served < m_server.limits.maxRequestsPerConnection;
    if (m_server.handlers.immediate(m_request)) {
        m_server.handlers.handle(m_request, m_reply);
        reply(keepOpen);
        return;
    }
    m_server.pool.enqueue([self = shared_from_this(), keepOpen] {
        try {
            self->m_server.handlers.handle(self->m_request, self->m_reply);
        } catch (const std::exception&) {
            self->m_reply = HttpResponse();
            self->m_reply.status = 500;
        }
        asio::post(self->m_stream.get_executor(), [self, keepOpen] { self->reply(keepOpen); });
    });
}

void Connection::reply(bool keepOpen)
{
    m_wire = http::response<http::string_body>();
    m_wire.version(11);
    m_wire.result(unsigned(m_reply.status));
    if (!m_reply.contentType.empty())
        m_wire.set(http::field::content_type, m_reply.contentType);
    m_wire.keep_alive(keepOpen);
    if (m_head) {
        m_wire.set(http::field::content_length, std::to_string(m_reply.body.size()));
    } else {
        m_wire.body() = std::move(m_reply.body);
        m_wire.prepare_payload();
    }
    m_stream.expires_after(m_server.limits.writeDeadline);
    http::async_write(m_stream, m_wire, [self = shared_from_this(), keepOpen](beast::error_code error, std::size_t) {
        self->onWritten(keepOpen, error);
    });
}

void Connection::onWritten(bool keepOpen, beast::error_code error)
{
    if (error) {
        close();
        return;
    }
    if (keepOpen) {
        readHead();
        return;
    }
    // The request was read whole unless the reply refused it early.
    if (m_parser && m_parser->is_done()) {
        close();
        return;
    }
    linger();
}

void Connection::refuseAndClose(int status)
{
    m_reply = HttpResponse();
    m_reply.status = status;
    m_keepAlive = false;
    reply(false);
}

void Connection::linger()
{
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    m_stream.expires_after(LINGER);
    drain();
}

void Connection::drain()
{
    m_stream.async_read_some(asio::buffer(m_drain), [self = shared_from_this()](beast::error_code error, std::size_t) {
        if (error)
            self->close();
        else
            self->drain();
    });
}

void Connection::close()
{
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_stream.socket().close(ignored);
}

} // namespace

void HttpServer::Impl::accept()
{
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
        if (!error) {
            socket.set_option(tcp::no_delay(true), error);
            ++connections;
            std::make_shared<Connection>(std::move(socket), *this)->start();
        }
        if (!acceptor.is_open())
            return;
        if (connections.load() >= MAX_CONNECTIONS) {
            acceptPaused = true; // resumed when a connection closes
            return;
        }
        accept();
    });
}

void HttpServer::Impl::connectionClosed()
{
    --connections;
    asio::post(acceptor.get_executor(), [this] {
        if (acceptPaused && acceptor.is_open() && connections.load() < MAX_CONNECTIONS) {
            acceptPaused = false;
            accept();
        }
    });
}

HttpServer::HttpServer(const Handlers& handlers, const Limits& limits, std::size_t workers)
    : m_impl(std::make_unique<Impl>(handlers, limits, workers))
{
}

HttpServer::~HttpServer()
{
    stop();
    m_impl->pool.shutdown();
}

int HttpServer::bind(const std::string& address, int port, std::string* error)
{
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address(address, ec), static_cast<unsigned short>(port));
    tcp::acceptor& acceptor = m_impl->acceptor;
    if (!ec)
        acceptor.open(endpoint.protocol(), ec);
    // SO_REUSEADDR only: a restarted service takes its port at once, but no
    // second process can bind the same port beside a running one.
    if (!ec)
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(LISTEN_BACKLOG, ec);
    if (ec) {
        *error = ec.message();
        acceptor.close(ec);
        return 0;
    }
    return acceptor.local_endpoint().port();
}

bool HttpServer::run()
{
    if (!m_impl->acceptor.is_open())
        return false;
    asio::post(m_impl->acceptor.get_executor(), [this] { m_impl->accept(); });
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < IO_THREADS; ++i)
        threads.emplace_back([this] {
            CrashHandler::prepareThread();
            m_impl->io.run();
        });
    m_impl->io.run();
    for (std::thread& thread : threads)
        thread.join();
    return true;
}

void HttpServer::stop()
{
    asio::post(m_impl->acceptor.get_executor(), [this] {
        beast::error_code ignored;
        m_impl->acceptor.close(ignored);
    });
    m_impl->io.stop();
}
