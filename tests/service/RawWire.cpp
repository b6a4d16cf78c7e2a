#include "RawWire.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <vector>

namespace servicetest {

RawConnection::RawConnection(int port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

RawConnection::~RawConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawConnection::send(const QByteArray& bytes)
{
    for (int done = 0; done < bytes.size();) {
        const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += int(n);
    }
    return true;
}

bool RawConnection::sendUnlessAnswered(const QByteArray& bytes)
{
    constexpr int PIECE = 16 * 1024;
    for (int done = 0; done < bytes.size(); done += PIECE) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 || !send(bytes.mid(done, PIECE)))
            return false;
    }
    return true;
}

QByteArray RawConnection::reply(int timeoutMs)
{
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        received.append(buffer, int(n));
        const int end = received.indexOf("\r\n\r\n");
        if (end >= 0) {
            const int at = received.toLower().indexOf("content-length:");
            const int length = at >= 0 ? received.mid(at + 15, received.indexOf("\r\n", at) - at - 15).trimmed().toInt() : 0;
            if (received.size() >= end + 4 + length)
                break;
        }
    }
    return received;
}

bool RawConnection::endedByService(int timeoutMs, QByteArray* rest)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return true;
        rest->append(buffer, int(n));
    }
    return false;
}

int RawConnection::localPort() const
{
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

int statusOf(const QByteArray& reply) { return reply.startsWith("HTTP/1.1 ") ? reply.mid(9, 3).toInt() : -1; }

namespace {

// Whether `received` holds a reply head and the body its Content-Length
// announces.
bool wholeReply(const QByteArray& received)
{
    const int end = received.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const int at = received.toLower().indexOf("content-length:");
    const int length = at >= 0 ? received.mid(at + 15, received.indexOf("\r\n", at) - at - 15).trimmed().toInt() : 0;
    return received.size() >= end + 4 + length;
}

// How long clients hold their requests at most: well within the service's
// deadline for a request's head (10 s), which closes a connection that
// sends nothing.
constexpr int HOLD_LIMIT_MS = 2000;

struct BurstClient {
    int fd = -1;
    bool connected = false;
    int sent = 0;
    QByteArray received;
    int end = 0; // 0 while open, else a status or a BurstEnd
};

// Reads what the service sent; sets the client's end when the reply is
// whole or the connection ended.
void readReply(BurstClient& client)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(client.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0) {
            client.received.append(buffer, int(n));
            if (wholeReply(client.received)) {
                client.end = statusOf(client.received);
                return;
            }
            continue;
        }
        if (n == 0)
            client.end = client.received.isEmpty() ? ClosedUnanswered : PartReply;
        else if (errno == ECONNRESET)
            client.end = Reset;
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            client.end = client.received.isEmpty() ? ClosedUnanswered : PartReply;
        return;
    }
}

void sendRequest(BurstClient& client, const QByteArray& request)
{
    const ssize_t n = ::send(client.fd, request.constData() + client.sent, size_t(request.size() - client.sent),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0)
        client.sent += int(n);
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        readReply(client); // the service may have answered and closed early
}

} // namespace

QVector<int> burst(int port, const QVector<QByteArray>& requests, BurstSend send, int timeoutMs)
{
    QVector<BurstClient> clients(requests.size());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (BurstClient& client : clients) {
        client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int connected = client.fd < 0 ? -1 : ::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        if (connected == 0)
            client.connected = true;
        else if (client.fd < 0 || errno != EINPROGRESS)
            client.end = NotConnected;
    }
    QElapsedTimer timer;
    timer.start();
    QElapsedTimer lastLook;
    lastLook.start();
    bool sending = send == BurstSend::AtOnce;
    std::vector<pollfd> polled;
    std::vector<int> index;
    for (;;) {
        if (!sending && lastLook.elapsed() >= 50) {
            lastLook.restart();
            sending = std::all_of(clients.cbegin(), clients.cend(), [](const BurstClient& c) { return c.connected || c.end != 0; }) &&
                      (pendingConnections(port) <= 0 || timer.elapsed() >= HOLD_LIMIT_MS);
        }
        polled.clear();
        index.clear();
        for (int i = 0; i < clients.size(); ++i) {
            const BurstClient& client = clients[i];
            if (client.end != 0)
                continue;
            const bool writing = !client.connected || (sending && client.sent < requests[i].size());
            polled.push_back({client.fd, short(POLLIN | (writing ? POLLOUT : 0)), 0});
            index.push_back(i);
        }
        if (polled.empty() || timer.elapsed() >= timeoutMs)
            break;
        if (::poll(polled.data(), polled.size(), 50) <= 0)
            continue;
        for (size_t k = 0; k < polled.size(); ++k) {
            BurstClient& client = clients[index[k]];
            const short events = polled[k].revents;
            if (events == 0)
                continue;
            if (!client.connected) {
                int error = 0;
                socklen_t size = sizeof(error);
                ::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error != 0) {
                    client.end = NotConnected;
                    continue;
                }
                client.connected = true;
            }
            if (sending && client.sent < requests[index[k]].size() && (events & POLLOUT))
                sendRequest(client, requests[index[k]]);
            if (client.end == 0 && (events & (POLLIN | POLLHUP | POLLERR)))
                readReply(client);
            if (client.end != 0) { // closed at once, as a client does that has its answer
                ::close(client.fd);
                client.fd = -1;
            }
        }
    }
    QVector<int> ends;
    for (BurstClient& client : clients) {
        ends << (client.end != 0 ? client.end : TimedOut);
        if (client.fd >= 0)
            ::close(client.fd);
    }
    return ends;
}

QByteArray requestHead(const char* method, const QString& path, const QString& token, const QByteArray& extra)
{
    QByteArray head = QByteArray(method) + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.isEmpty())
        head += "Authorization: Bearer " + token.toLatin1() + "\r\n";
    return head + extra + "\r\n";
}

QByteArray chunk(const QByteArray& bytes) { return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n"; }

namespace {

QString address(int port) { return QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper(); }

int hexPort(const QString& field) { return field.section(QLatin1Char(':'), 1, 1).toInt(nullptr, 16); }

// Calls `row` with the fields of every line of /proc/net/tcp.
template <typename Row>
void eachSocket(Row row)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&table);
    for (QString line = in.readLine(); !line.isNull(); line = in.readLine()) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() > 4)
            row(fields);
    }
}

} // namespace

bool requestConsumed(int serverPort, int clientPort)
{
    return consumedRequests(serverPort, {clientPort}).contains(clientPort);
}

QSet<int> consumedRequests(int serverPort, const QSet<int>& clientPorts)
{
    const QString local = address(serverPort);
    QSet<int> consumed;
    eachSocket([&](const QStringList& fields) {
        const int client = hexPort(fields[2]);
        if (fields[1] == local && clientPorts.contains(client) && hexPort(fields[4]) == 0)
            consumed.insert(client);
    });
    return consumed;
}

int pendingConnections(int port)
{
    const QString local = address(port);
    int pending = -1;
    eachSocket([&](const QStringList& fields) {
        if (fields[1] == local && fields[3] == QLatin1String("0A"))
            pending = hexPort(fields[4]);
    });
    return pending;
}

long raiseOpenFileLimit(long wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < rlim_t(wanted)) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? rlim_t(wanted) : std::min(rlim_t(wanted), limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return long(limit.rlim_cur);
}

} // namespace servicetest
