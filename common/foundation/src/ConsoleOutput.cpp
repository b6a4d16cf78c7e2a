#include "foundation/ConsoleOutput.h"

#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How a line reaches standard error.
enum class Sink {
    Closed,     // nothing to write to (no standard error, or its reader is gone)
    OwnPipe,    // a pipe or terminal, through a non-blocking description of our own
    Socket,     // a socket (a journal's stream): sent without waiting
    Polled,     // a pipe or terminal that could not be opened again: written when poll says it has room
    File,       // a file or device that never holds a writer up for long
};

// The console's state: set up at the first line, guarded by its mutex (lines
// come from every thread). Process-wide like standard error itself.
struct Console {
    std::mutex mutex;
    bool ready = false;
    Sink sink = Sink::Closed;
    int fd = -1;
    qint64 dropped = 0;   // lines lost since the last one that got through
    bool midLine = false; // the last write ended inside a line
};

Console& console()
{
    // Never destroyed: a message may come during the program's exit.
    static Console* const state = new Console;
    return *state;
}

void setUp(Console& c)
{
    c.ready = true;
    struct stat status {};
    if (::fstat(STDERR_FILENO, &status) != 0)
        return; // no standard error
    if (S_ISSOCK(status.st_mode)) {
        c.sink = Sink::Socket;
        c.fd = STDERR_FILENO;
        return;
    }
    if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) {
        c.sink = Sink::File;
        c.fd = STDERR_FILENO;
        return;
    }
    // Opening the pipe (or terminal) again gives a description of our own,
    // whose non-blocking mode touches nobody else's writes.
    const int own = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own >= 0) {
        c.sink = Sink::OwnPipe;
        c.fd = own;
    } else if (errno != ENXIO) { // ENXIO: a pipe whose reader is gone, which no line would reach
        c.sink = Sink::Polled;
        c.fd = STDERR_FILENO;
    }
}

// One attempt to write `bytes`: how many went out (0 for none).
qint64 writeOnce(const Console& c, const QByteArray& bytes)
{
    for (;;) {
        ssize_t written = -1;
        switch (c.sink) {
        case Sink::Closed:
            return 0;
        case Sink::Socket:
            written = ::send(c.fd, bytes.constData(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            break;
        case Sink::Polled: {
            pollfd room{c.fd, POLLOUT, 0};
            if (::poll(&room, 1, 0) != 1 || !(room.revents & POLLOUT))
                return 0;
            written = ::write(c.fd, bytes.constData(), size_t(bytes.size()));
            break;
        }
        case Sink::OwnPipe:
        case Sink::File:
            written = ::write(c.fd, bytes.constData(), size_t(bytes.size()));
            break;
        }
        if (written >= 0)
            return qint64(written);
        if (errno != EINTR)
            return 0; // EAGAIN (no room), EPIPE (no reader), ...
    }
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    ConsoleOutput::writeLine(qFormatLogMessage(type, context, message).toLocal8Bit());
}

} // namespace

namespace ConsoleOutput {

void install() { qInstallMessageHandler(handleMessage); }

bool writeLine(const QByteArray& line)
{
    Console& c = console();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.ready)
        setUp(c);
    QByteArray prefix;
    if (c.midLine)
        prefix += '\n';
    if (c.dropped > 0)
        prefix += QStringLiteral("[console] 控制台输出受阻，此前 %1 行未输出（日志文件中完整保留）\n").arg(c.dropped).toUtf8();
    const QByteArray bytes = prefix + line + '\n';
    qint64 done = writeOnce(c, bytes);
    // A file takes everything unless its disk is full: the rest goes on.
    while (c.sink == Sink::File && done > 0 && done < bytes.size()) {
        const qint64 more = writeOnce(c, bytes.mid(int(done)));
        if (more <= 0)
            break;
        done += more;
    }
    if (done == bytes.size()) {
        c.dropped = 0;
        c.midLine = false;
        return true;
    }
    // The line is lost (the note too, unless it went out whole).
    if (done >= prefix.size())
        c.dropped = 0;
    ++c.dropped;
    if (done > 0)
        c.midLine = true;
    return false;
}

} // namespace ConsoleOutput
