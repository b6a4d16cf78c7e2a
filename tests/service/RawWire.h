// The service's wire seen from a plain TCP socket, for what no HTTP client
// sends (trickled heads, trailers, hundreds of connections at once), and
// what the kernel's connection table tells about them.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QVector>

namespace servicetest {

// A plain TCP connection to the service on 127.0.0.1.
class RawConnection {
public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    bool send(const QByteArray& bytes);
    // Sends in pieces as long as no reply has arrived (a service that
    // refuses a request early stops reading it); whether all was sent.
    bool sendUnlessAnswered(const QByteArray& bytes);
    // What arrives within `timeoutMs`, up to the end of a reply head and
    // the body its Content-Length announces (or the connection's end).
    QByteArray reply(int timeoutMs);
    int localPort() const;
    // Reads on until the service ends the connection (its end of file or a
    // reset) or `timeoutMs` pass: whether it ended it, with what arrived
    // meanwhile in `rest` (a reply read before is not read again).
    bool endedByService(int timeoutMs, QByteArray* rest);

private:
    int m_fd = -1;
};

// The status code of a reply as RawConnection::reply read it, -1 for none.
int statusOf(const QByteArray& reply);

// How one client of a burst ended, when not with a reply (whose status it
// is then).
enum BurstEnd {
    NotConnected = -1,  // the connection was refused
    ClosedUnanswered = -2, // closed by the service before any byte of a reply
    Reset = -3,         // reset by the service
    PartReply = -4,     // closed in the middle of a reply
    TimedOut = -5,      // still open, no whole reply, when the time was up
};
// When the clients of a burst send their requests.
enum class BurstSend {
    AtOnce, // each as soon as it is connected
    // once every client is connected and the service has taken every
    // connection from the kernel's queue (or 2 s have passed): it then holds
    // connections whose heads are still to come, as a service does whose
    // clients connect faster than they send
    AfterTheServiceTookThem,
};
// Opens one connection per request to the service on 127.0.0.1 at once
// (none waits for another), sends the requests whole, and reads every reply
// to its end (also one that comes before the request went out), closing
// each connection once it ended, all within `timeoutMs`. Per request: the
// status of its reply, or a BurstEnd.
QVector<int> burst(int port, const QVector<QByteArray>& requests, BurstSend send, int timeoutMs);
// A request head ("Authorization: Bearer <token>" when a token is given).
QByteArray requestHead(const char* method, const QString& path, const QString& token, const QByteArray& extra);
// One chunk of a chunked body.
QByteArray chunk(const QByteArray& bytes);

// Whether the service has taken every byte of the connection from local
// port `clientPort` to `serverPort` out of its receive queue (it read the
// whole request), per /proc/net/tcp.
bool requestConsumed(int serverPort, int clientPort);
// The client ports among `clientPorts` whose requests the service has read
// whole, in one look at the table.
QSet<int> consumedRequests(int serverPort, const QSet<int>& clientPorts);
// The connections the kernel has completed for the service's listening
// socket and holds until the service accepts them: the receive-queue column
// of a listening socket in /proc/net/tcp. -1 when the socket is not listed.
int pendingConnections(int port);

// Raises this process's limit of open files to `wanted` (within the hard
// limit); the limit reached.
long raiseOpenFileLimit(long wanted);

} // namespace servicetest
