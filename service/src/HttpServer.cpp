#include "HttpServer.h"

#include "ConnectionSlots.h"
#include "RequestParser.h"
#include "WorkerPool.h"
#include "servicecore/CrashHandler.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/optional.hpp>

#include <array>
#include <atomic>
#include <exception>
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

// An accept that failed for lack of resources (no file descriptor left) is
// tried again after this pause instead of at once.
constexpr std::chrono::milliseconds ACCEPT_RETRY{100};

// What one connection's read buffer may hold: a whole head and the trailer
// section of a chunked body must fit in it (each is limited to far less);
// body bytes pass through it in pieces of up to its whole size, so that a
// body of megabytes takes a few dozen reads (and deadline checks), not one
// for every 512 bytes (the least a read asks for, and all it asks for from
// a buffer that has not grown).
constexpr std::size_t READ_BUFFER_LIMIT = 64 * 1024;
// What one read of a request head asks for at most; the buffer keeps that
// room between requests.
constexpr std::size_t READ_PIECE = 16 * 1024;

constexpr std::size_t IO_THREADS = 2;

// How soon an eviction that may not be carried out yet is looked at again.
constexpr std::chrono::milliseconds EVICTION_HELD{10};

// At a stop, how long the replies of requests that were read whole (the
// one that ran, those answered 503 unrun) may go without one of them being
// written: a client that does not read its reply does not hold the stop up
// for longer, a loaded machine that writes them slowly does.
constexpr std::chrono::milliseconds LAST_REPLIES{2000};

// A request the parser refused (as opposed to a client that went away or
// ran out of time).
bool isMalformed(const beast::error_code& error)
{
    return error.category() == beast::error_code(http::error::bad_method).category() && error != http::error::end_of_stream &&
           error != http::error::partial_message;
}

// Whether the unread bytes begin with the last chunk of a chunked body
// ("0", maybe after the CRLF that ends the chunk before): what the parser
// could not fit into its buffer then is the trailer section.
bool atLastChunk(const beast::flat_buffer& buffer)
{
    const auto data = buffer.data();
    beast::string_view bytes(static_cast<const char*>(data.data()), data.size());
    if (bytes.substr(0, 2) == "\r\n")
        bytes.remove_prefix(2);
    std::size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == '0')
        ++zeros;
    return zeros > 0 && zeros < bytes.size() && (bytes[zeros] == '\r' || bytes[zeros] == ';');
}

} // namespace

class HttpServer::Impl {
public:
    Impl(const Handlers& handlers, const Limits& limits, std::size_t workers)
        : handlers(handlers), limits(limits), slots(MAX_REQUESTS, STATUS_RESERVE, [this] { resumeAccepting(); }),
          acceptor(asio::make_strand(io)), retryTimer(acceptor.get_executor()), pool(workers)
    {
    }

    void accept();
    // After the threads of run() and the workers have ended: runs the I/O
    // context on this thread until every reply due is written (at most
    // LAST_REPLIES).
    void deliverLastReplies();
    void onAccepted(beast::error_code error, tcp::socket socket);
    void serveAccepted(tcp::socket socket);
    void retryAccepting(const beast::error_code& error);
    void resumeAccepting();
    void report(const std::string& what) const
    {
        if (handlers.error)
            handlers.error(what);
    }

    // Declared in this order so that the I/O context, whose destruction
    // destroys the connections still queued in it, goes after the pool and
    // the acceptor and before the slots those connections leave.
    const Handlers handlers;
    const Limits limits;
    std::atomic<bool> stopped{false};
    std::atomic<bool> finished{false}; // finish() has run
    // Requests handed to a worker whose reply has not been written yet.
    std::atomic<int> repliesDue{0};
    ConnectionSlots slots;
    asio::io_context io;
    tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
    WorkerPool pool;
};

namespace {

// One connection, from accept to close. Everything but the handler of a
// worker request runs on the connection's strand.
class Connection : public ConnectionSlots::Member, public std::enable_shared_from_this<Connection> {
public:
    enum class State { WaitingHead, ReadingBody, Serving, Replying, Closing };

    Connection(tcp::socket socket, HttpServer::Impl& server)
        : m_stream(std::move(socket)), m_server(server), m_buffer(READ_BUFFER_LIMIT)
    {
        m_buffer.reserve(READ_PIECE);
    }
    ~Connection() override
    {
        settleReply();
        m_server.slots.closed(*this);
    }

    void start() { readHead(); }
    void evict() override;

private:
    // On the strand: gives up the head unless it came whole meanwhile.
    void carryOutEviction();
    void readHead();
    // The head is read piece by piece, each piece parsed on the strand, so
    // that an eviction is decided between two pieces: never after the head
    // was read whole.
    void parseHead();
    void onHeadPiece(beast::error_code error, std::size_t bytes);
    void onHead(beast::error_code error);
    // The body is read piece by piece (up to READ_BUFFER_LIMIT at a time)
    // and each piece parsed as it comes.
    void readBody();
    void readBodyPiece();
    // `into`: where a piece was read straight into the body (null: into
    // the buffer).
    void onBodyPiece(const char* into, beast::error_code error, std::size_t bytes);
    // Parses `direct` (a piece in the body's memory) or else what the buffer
    // holds.
    void parseBody(asio::const_buffer direct = asio::const_buffer());
    void onBody(beast::error_code error);
    // The bytes read but not parsed yet.
    beast::string_view unread() const
    {
        const auto data = m_buffer.data();
        return beast::string_view(static_cast<const char*>(data.data()), data.size());
    }
    void serve();
    // The reply of a request a worker was to run is written (or never will be).
    void settleReply();
    // Fills the reply of a request that is not run because the server stops.
    void refuseStopped();
    void reply(bool keepOpen);
    void onWritten(bool keepOpen, beast::error_code error);
    // Sends `status` with an empty body and ends the connection.
    void refuseAndClose(int status);
    void refuseBusy();
    void linger();
    void drain();
    void close();

    beast::tcp_stream m_stream;
    HttpServer::Impl& m_server;
    beast::flat_buffer m_buffer;
    HttpRequest m_request;
    boost::optional<RequestParser> m_parser;
    HttpResponse m_reply;
    http::response<http::string_body> m_wire;
    std::array<char, 64 * 1024> m_drain{};
    State m_state = State::WaitingHead;
    std::size_t m_headBytes = 0; // of the head being read
    bool m_evicted = false;      // the head is given up at the next piece
    int m_served = 0;
    bool m_keepAlive = false;
    bool m_replyDue = false; // counted in the server's repliesDue
};

void Connection::evict()
{
    asio::post(m_stream.get_executor(), [self = shared_from_this()] { self->carryOutEviction(); });
}

void Connection::carryOutEviction()
{
    // A head that was read whole meanwhile keeps its connection.
    if (m_state != State::WaitingHead || !m_server.slots.isEvicted(*this))
        return;
    if (m_server.handlers.mayEvict && !m_server.handlers.mayEvict()) {
        auto again = std::make_shared<asio::steady_timer>(m_stream.get_executor(), EVICTION_HELD);
        again->async_wait([self = shared_from_this(), again](beast::error_code) { self->carryOutEviction(); });
        return;
    }
    m_evicted = true;
    // The read under way ends (a piece read already is parsed first).
    beast::error_code ignored;
    m_stream.socket().cancel(ignored);
}

void Connection::readHead()
{
    m_request = HttpRequest();
    m_reply = HttpResponse();
    m_parser.emplace(m_request, HttpServer::HEAD_LIMIT);
    m_state = State::WaitingHead;
    m_headBytes = 0;
    m_evicted = false;
    m_server.slots.waitForHead(shared_from_this());
    // One deadline for the whole request, head and body, from now on: a
    // client that trickles its bytes does not renew it.
    m_stream.expires_after(m_server.limits.requestDeadline);
    parseHead(); // a kept-alive client may have sent the next head already
}

void Connection::parseHead()
{
    if (m_buffer.size() > 0) {
        beast::error_code error;
        const std::size_t used = m_parser->put(m_buffer.data(), error);
        m_headBytes += used;
        m_buffer.consume(used);
        if (error != http::error::need_more && (error || m_parser->is_header_done())) {
            // The whole head counts against the bound, however many pieces
            // (and parser calls) it took.
            onHead(!error && m_headBytes > HttpServer::HEAD_LIMIT ? beast::error_code(http::error::header_limit) : error);
            return;
        }
        // What is not parsed yet belongs to the head too: once the head so
        // far passes the bound, it is refused without waiting for its end;
        // a line that ends in a bare line feed would never end.
        if (m_headBytes + m_buffer.size() > HttpServer::HEAD_LIMIT) {
            onHead(http::error::header_limit);
            return;
        }
        if (hasBareLineFeed(unread())) {
            onHead(http::error::bad_line_ending);
            return;
        }
    }
    if (m_evicted) {
        // Evicted before its head came whole: told the service is busy (a
        // request on its way was not read), closed after the reply.
        refuseBusy();
        return;
    }
    const std::size_t room = beast::read_size(m_buffer, READ_PIECE);
    if (room == 0) {
        onHead(http::error::buffer_overflow);
        return;
    }
    m_stream.async_read_some(m_buffer.prepare(room), [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
        self->onHeadPiece(error, bytes);
    });
}

void Connection::onHeadPiece(beast::error_code error, std::size_t bytes)
{
    m_buffer.commit(bytes);
    if (error == asio::error::eof) {
        // The client ended its side before its head was whole (what it sent
        // was parsed already).
        if (!m_parser->got_some()) {
            onHead(http::error::end_of_stream);
            return;
        }
        error = {};
        m_parser->put_eof(error);
        onHead(error ? error : beast::error_code(http::error::partial_message));
        return;
    }
    if (error == asio::error::operation_aborted && m_evicted) {
        refuseBusy();
        return;
    }
    if (error) {
        onHead(error);
        return;
    }
    parseHead();
}

void Connection::onHead(beast::error_code error)
{
    m_state = State::ReadingBody;
    if (error) {
        m_server.slots.headEnded(*this);
        // A client that went away or ran out of time gets no reply; one that
        // sent what is no HTTP request is told so.
        if (error == http::error::header_limit || error == http::error::buffer_overflow)
            refuseAndClose(431);
        else if (error == http::error::bad_transfer_encoding && m_parser->unsupportedCoding())
            refuseAndClose(501);
        else if (isMalformed(error))
            refuseAndClose(400);
        else
            close();
        return;
    }
    m_parser->setHeadBytes(m_headBytes);
    m_keepAlive = m_parser->keep_alive();
    if (!m_server.handlers.admit(m_request, m_reply)) {
        m_server.slots.headEnded(*this);
        m_keepAlive = false;
        reply(false);
        return;
    }
    const boost::optional<std::uint64_t> length = m_parser->content_length();
    if (length && *length > m_server.limits.bodyLimit) {
        m_server.slots.headEnded(*this);
        refuseAndClose(413);
        return;
    }
    const bool immediate = m_server.handlers.immediate(m_request);
    if (!m_server.slots.headDone(*this, !immediate)) {
        refuseBusy();
        return;
    }
    if (immediate && !m_parser->is_done()) {
        // The status routes read no body: one sent anyway is not waited for
        // (a trickled one would hold the connection), it is dropped while
        // the connection closes after the reply.
        m_keepAlive = false;
        serve();
        return;
    }
    m_parser->limitBody(m_server.limits.bodyLimit);
    if (m_parser->is_done()) {
        onBody({});
        return;
    }
    if (beast::iequals(m_parser->expect(), "100-continue")) {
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
    // Room for whole pieces while the body comes; the parser takes all it
    // finds in the buffer at each read.
    m_buffer.reserve(READ_BUFFER_LIMIT);
    m_parser->eager(true);
    parseBody();
}

void Connection::readBodyPiece()
{
    // A body of known length is read straight into its own memory (the
    // parser then finds each piece where it belongs), up to a piece at a
    // time; any other through the buffer.
    std::size_t direct = 0;
    char* into = m_buffer.size() == 0 ? m_parser->bodyRoom(&direct) : nullptr;
    const std::size_t room = into ? std::min(direct, READ_BUFFER_LIMIT) : beast::read_size(m_buffer, READ_BUFFER_LIMIT);
    if (room == 0) {
        onBody(http::error::buffer_overflow);
        return;
    }
    const auto target = into ? asio::mutable_buffer(into, room) : m_buffer.prepare(room);
    m_stream.async_read_some(target, [self = shared_from_this(), into](beast::error_code error, std::size_t bytes) {
        self->onBodyPiece(into, error, bytes);
    });
}

void Connection::onBodyPiece(const char* into, beast::error_code error, std::size_t bytes)
{
    if (!into)
        m_buffer.commit(bytes);
    if (error == asio::error::eof) {
        error = {};
        m_parser->put_eof(error); // a body framed by its length or chunks ends only so
        onBody(error ? error : beast::error_code(http::error::partial_message));
        return;
    }
    if (error) {
        onBody(error);
        return;
    }
    parseBody(into ? asio::const_buffer(into, bytes) : asio::const_buffer());
}

void Connection::parseBody(asio::const_buffer direct)
{
    beast::error_code error;
    const bool buffered = direct.size() == 0;
    if (!buffered || m_buffer.size() > 0) {
        const std::size_t used = m_parser->put(buffered ? m_buffer.data() : direct, error);
        if (buffered)
            m_buffer.consume(used);
        if (used > 0 && m_server.handlers.bodyPiece)
            m_server.handlers.bodyPiece(used);
    }
    if (error && error != http::error::need_more) {
        onBody(error);
        return;
    }
    if (m_parser->is_done()) {
        onBody({});
        return;
    }
    // What the parser left is a chunk header or the trailer section not yet
    // whole: a bare line feed there would keep it waiting to the deadline.
    if (hasBareLineFeed(unread())) {
        onBody(http::error::bad_line_ending);
        return;
    }
    readBodyPiece();
}

void Connection::onBody(beast::error_code error)
{
    if (error == http::error::body_limit) {
        refuseAndClose(413);
        return;
    }
    if (error == http::error::header_limit) { // the trailer section
        refuseAndClose(431);
        return;
    }
    if (error == http::error::buffer_overflow) { // a trailer section or chunk header that does not fit
        refuseAndClose(atLastChunk(m_buffer) ? 431 : 413);
        return;
    }
    if (error) {
        if (isMalformed(error))
            refuseAndClose(400);
        else
            close();
        return;
    }
    m_stream.expires_never(); // a handler may run long; the reply gets its own deadline
    m_buffer.shrink_to_fit();   // an idle connection keeps no more than a head needs
    m_buffer.reserve(READ_PIECE);
    serve();
}

void Connection::serve()
{
    m_state = State::Serving;
    ++m_served;
    const bool keepOpen = m_keepAlive && m_served < m_server.limits.maxRequestsPerConnection;
    if (m_server.handlers.immediate(m_request)) {
        m_server.handlers.handle(m_request, m_reply);
        reply(keepOpen);
        return;
    }
    if (m_server.stopped) {
        // Read whole after the stop: told so, never run.
        refuseStopped();
        reply(false);
        return;
    }
    if (m_server.handlers.queued)
        m_server.handlers.queued();
    m_replyDue = true;
    ++m_server.repliesDue;
    m_server.pool.enqueue(
        [self = shared_from_this(), keepOpen] {
            try {
                self->m_server.handlers.handle(self->m_request, self->m_reply);
            } catch (const std::exception& e) {
                self->m_server.report(std::string("request handler: ") + e.what());
                self->m_reply = HttpResponse();
                self->m_reply.status = 500;
            }
            asio::post(self->m_stream.get_executor(), [self, keepOpen] { self->reply(keepOpen); });
        },
        [self = shared_from_this()] {
            // Dropped unrun at a stop: answered 503 with the reason.
            self->refuseStopped();
            asio::post(self->m_stream.get_executor(), [self] { self->reply(false); });
        });
}

void Connection::refuseStopped()
{
    m_reply = HttpResponse();
    m_reply.status = 503;
    if (m_server.handlers.stopping)
        m_server.handlers.stopping(m_reply);
}

void Connection::settleReply()
{
    if (!m_replyDue)
        return;
    m_replyDue = false;
    --m_server.repliesDue;
}

void Connection::reply(bool keepOpen)
{
    m_state = State::Replying;
    keepOpen = keepOpen && !m_server.stopped; // after a stop every reply ends its connection
    m_wire = http::response<http::string_body>();
    m_wire.version(11);
    m_wire.result(unsigned(m_reply.status));
    if (!m_reply.contentType.empty())
        m_wire.set(http::field::content_type, m_reply.contentType);
    m_wire.keep_alive(keepOpen);
    if (m_parser && m_parser->isHeadRequest()) {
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
    m_server.slots.requestDone(*this);
    settleReply();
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

void Connection::refuseBusy()
{
    m_reply = HttpResponse();
    m_reply.status = 503;
    if (m_server.handlers.busy)
        m_server.handlers.busy(m_reply);
    m_keepAlive = false;
    reply(false);
}

void Connection::linger()
{
    m_state = State::Closing;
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
    m_state = State::Closing;
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_stream.socket().close(ignored);
}

} // namespace

// The accept loop runs on the acceptor's strand.
void HttpServer::Impl::accept()
{
    if (!acceptor.is_open())
        return;
    acceptor.async_accept(asio::make_strand(io),
                          [this](beast::error_code error, tcp::socket socket) { onAccepted(error, std::move(socket)); });
}

void HttpServer::Impl::onAccepted(beast::error_code error, tcp::socket socket)
{
    if (!acceptor.is_open())
        return;
    if (error) {
        retryAccepting(error);
        return;
    }
    serveAccepted(std::move(socket));
    // The rest of the kernel's queue is taken in this round while there is
    // room (the acceptor does not block): a client behind many others waits
    // a few rounds of the I/O threads, not one round for each client ahead.
    while (slots.mayAcceptOrPause()) {
        tcp::socket next(asio::make_strand(io));
        acceptor.accept(next, error);
        if (error == asio::error::would_block || error == asio::error::try_again) {
            accept(); // the queue is empty: wait for the next client
            return;
        }
        if (error) {
            retryAccepting(error);
            return;
        }
        serveAccepted(std::move(next));
    }
    // No room: accepting goes on from resumeAccepting.
}

void HttpServer::Impl::retryAccepting(const beast::error_code& error)
{
    // Out of file descriptors or memory: the client stays in the kernel's
    // queue; trying again at once would only spin.
    report("accept: " + error.message());
    retryTimer.expires_after(ACCEPT_RETRY);
    retryTimer.async_wait([this](beast::error_code) { accept(); });
}

void HttpServer::Impl::serveAccepted(tcp::socket socket)
{
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(std::move(socket), *this);
    const std::vector<std::shared_ptr<ConnectionSlots::Member>> victims = slots.opened();
    connection->start();
    for (const std::shared_ptr<ConnectionSlots::Member>& victim : victims)
        victim->evict();
}

void HttpServer::Impl::resumeAccepting()
{
    if (!stopped)
        asio::post(acceptor.get_executor(), [this] { accept(); });
}

HttpServer::HttpServer(const Handlers& handlers, const Limits& limits, std::size_t workers)
    : m_impl(std::make_unique<Impl>(handlers, limits, workers))
{
}

HttpServer::~HttpServer() { finish(); }

std::size_t HttpServer::finish()
{
    // Once only: the destructor's call after an explicit one must not give
    // the replies left another two seconds.
    if (m_impl->finished.exchange(true))
        return 0;
    stop();
    // The requests the workers run are run to their end; those still queued
    // are dropped unrun and answered 503. Their replies go out before the
    // connections left go with the I/O context.
    const std::size_t dropped = m_impl->pool.shutdown();
    m_impl->deliverLastReplies();
    return dropped;
}

void HttpServer::Impl::deliverLastReplies()
{
    if (repliesDue <= 0)
        return;
    io.restart();
    int due = repliesDue;
    auto until = std::chrono::steady_clock::now() + LAST_REPLIES;
    while (due > 0 && std::chrono::steady_clock::now() < until) {
        try {
            if (io.run_one_until(until) == 0 && io.stopped())
                return;
        } catch (const std::exception& e) {
            report(std::string("connection: ") + e.what());
        }
        if (repliesDue < due) { // a reply went out: the time counts from now
            due = repliesDue;
            until = std::chrono::steady_clock::now() + LAST_REPLIES;
        }
    }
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
    if (!ec)
        acceptor.non_blocking(true, ec);
    if (ec) {
        *error = ec.message();
        acceptor.close(ec);
        return 0;
    }
    return acceptor.local_endpoint().port();
}

namespace {

// Runs the context until it is stopped. An exception that escapes a
// handler ends only what that handler held (its connection); the context
// goes on.
void runUntilStopped(asio::io_context& io, HttpServer::Impl& server)
{
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception& e) {
            server.report(std::string("connection: ") + e.what());
        }
    }
}

} // namespace

bool HttpServer::run()
{
    if (!m_impl->acceptor.is_open())
        return false;
    // The context lives until stop(), also while no connection has work on
    // it (all of them queued for the workers, or accepting paused).
    auto work = asio::make_work_guard(m_impl->io);
    asio::post(m_impl->acceptor.get_executor(), [this] { m_impl->accept(); });
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < IO_THREADS; ++i)
        threads.emplace_back([this] {
            CrashHandler::prepareThread();
            runUntilStopped(m_impl->io, *m_impl);
        });
    runUntilStopped(m_impl->io, *m_impl);
    for (std::thread& thread : threads)
        thread.join();
    return true;
}

void HttpServer::stop()
{
    m_impl->stopped = true;
    m_impl->pool.stopTaking(); // what waits for a worker now is answered at finish(), unrun
    asio::post(m_impl->acceptor.get_executor(), [this] {
        beast::error_code ignored;
        m_impl->acceptor.close(ignored);
        m_impl->retryTimer.cancel();
    });
    m_impl->io.stop();
}
