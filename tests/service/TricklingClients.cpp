/*
 * Holds many slow connections to the service from one thread. The constructor connects the clients
 * and starts run, which polls the sockets, restarts a request after an answer, reconnects closed
 * clients and sends the next piece when it is due. The destructor stops the thread before it
 * closes the sockets.
 */
#include "TricklingClients.h"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace servicetest {

namespace {

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

} // namespace

TricklingClients::TricklingClients(int port, int count) : m_port(port), m_clients(size_t(count))
{
    for (Client& client : m_clients) {
        client.fd = connectTo(port);
        m_connected += client.fd >= 0 ? 1 : 0;
    }
    // Started last: from here on the clients belong to the thread, and m_connected no longer
    // changes.
    m_thread = std::thread([this] { run(); });
}

TricklingClients::~TricklingClients()
{
    m_stop = true;
    m_thread.join();
    for (const Client& client : m_clients)
        if (client.fd >= 0)
            ::close(client.fd);
}

void TricklingClients::run()
{
    static const QByteArray request("GET /api/v1/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::vector<pollfd> polled(m_clients.size());
    while (!m_stop) {
        // poll skips entries whose fd is -1. Its 100 ms limit also bounds how long it can delay
        // noticing m_stop.
        for (size_t i = 0; i < m_clients.size(); ++i)
            polled[i] = {m_clients[i].fd, POLLIN | POLLRDHUP, 0};
        ::poll(polled.data(), polled.size(), 100);
        for (size_t i = 0; i < m_clients.size(); ++i) {
            Client& client = m_clients[i];
            // Bytes received mean an answer; an end of file or an error closes the socket, and the
            // client reconnects below in the same pass.
            if (client.fd >= 0 && (polled[i].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) {
                char reply[4096];
                if (::recv(client.fd, reply, sizeof(reply), MSG_DONTWAIT) > 0) {
                    client.sent = 0; // answered: the next request
                    continue;
                }
                ::close(client.fd);
                client.fd = -1;
            }
            if (client.fd < 0) {
                client.fd = connectTo(m_port);
                client.sent = 0;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < m_nextByte)
            continue;
        m_nextByte = now + PIECE_EVERY;
        for (Client& client : m_clients) {
            if (client.fd < 0 || client.sent >= request.size())
                continue;
            // The request has 49 bytes: nine pieces of 5, then one of 4. After a short send,
            // `sent` grows by what was taken, so nothing is skipped.
            const int piece = std::min(PIECE_BYTES, request.size() - client.sent);
            const ssize_t sent = ::send(client.fd, request.constData() + client.sent, size_t(piece), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0)
                client.sent += int(sent);
        }
    }
}

} // namespace servicetest
