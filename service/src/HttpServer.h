#pragma once

#include "HttpMessage.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The service's HTTP/1.1 server on asynchronous sockets (Boost.Beast over
// Asio). A few I/O threads read every connection's request head and body
// without blocking; a request is handed to a worker only once it is read
// whole, so a slow or stalled client holds no worker, and the requests that
// never wait (the status routes) are answered on the I/O thread at once.
//
// What one connection may hold: one request at a time, whose head and body
// must both arrive within the request deadline (counted from the moment the
// server waits for the request, not renewed by each byte), a head of at
// most HEAD_LIMIT bytes (trailer fields of a chunked body count with it)
// and a body of at most the body limit, however it is framed
// (Content-Length or chunked; chunk extensions count with it). Whether a
// request may go on at all is decided on its head, before any byte of its
// body is read; a refused request, one whose Content-Length exceeds the
// limit and one that runs over its deadline are answered (where a reply is
// due) and the connection is closed.
//
// Connections: at most MAX_REQUESTS requests are worked on at once (one
// more is answered 503), and STATUS_RESERVE more connections stay for the
// status routes, so version and health are reached even when every request
// slot works. When all are open, the connection that has waited longest
// for its head is answered 503 and closed to make room for a new one (see
// ConnectionSlots); otherwise further clients wait in the kernel's queue,
// which is taken in one go while there is room. Every connection is
// answered unless its client goes away or runs out of time: a request whose
// head was read whole is served, or refused with a status of its own. The
// server serves until stop(), whatever waits in the worker pool meanwhile,
// and no error of one connection (an exception included) ends it.
class HttpServer {
public:
    struct Limits {
        std::chrono::milliseconds requestDeadline{10000};
        std::chrono::milliseconds writeDeadline{10000};
        std::uint64_t bodyLimit = 0;
        int maxRequestsPerConnection = 100;
    };
    static constexpr std::size_t HEAD_LIMIT = 16 * 1024;
    static constexpr int MAX_REQUESTS = 512;
    static constexpr int STATUS_RESERVE = 8;

    struct Handlers {
        // Looks at the head only (method, path, query, header fields; no
        // body yet): true lets the request go on, false sends `reply`.
        std::function<bool(const HttpRequest& head, HttpResponse& reply)> admit;
        // Whether a request is answered on the I/O thread (it never waits).
        std::function<bool(const HttpRequest& request)> immediate;
        // Answers a whole request.
        std::function<void(HttpRequest& request, HttpResponse& reply)> handle;
        // Fills the reply to a request refused because every request slot
        // works.
        std::function<void(HttpResponse& reply)> busy;
        // Fills the reply to a request dropped unrun at a stop (read whole
        // but not yet started).
        std::function<void(HttpResponse& reply)> stopping;
        // Reports an error that ended one connection (not the server).
        std::function<void(const std::string& what)> error;
        // Whether an eviction may be carried out now; when not, the evicted
        // connection looks again shortly (a test build holds evictions so
        // that a head can come whole first). Empty: always.
        std::function<bool()> mayEvict;
        // Called when a whole request is queued for a worker. Empty: not
        // at all.
        std::function<void()> queued;
        // Called with the bytes of each piece of a request body as it is
        // read (a test build records their sizes). Empty: not at all.
        std::function<void(std::size_t bytes)> bodyPiece;
    };

    HttpServer(const Handlers& handlers, const Limits& limits, std::size_t workers);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds `address` at `port` (0: any free port) and listens. The bound
    // port, or 0 with the reason.
    int bind(const std::string& address, int port, std::string* error);
    // Serves until stop(); false when it could not start.
    bool run();
    void stop();
    // After run() has returned: waits for the requests that workers run,
    // drops those still queued for a worker (answered 503 by `stopping`),
    // and sends the replies of both (giving up once two seconds pass
    // without one written); the number dropped. Once only: the destructor
    // does it unless it was done.
    std::size_t finish();

    class Impl; // the sockets, threads and connections; in the source

private:
    std::unique_ptr<Impl> m_impl;
};
