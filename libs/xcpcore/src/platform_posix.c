/* POSIX implementation of the operating-system layer: termios serial port,
 * pthreads, condition-variable events and monotonic time. */
#include "xcp_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* ---- serial port ---- */

static int baud_constant(uint32_t rate, speed_t* out)
{
    /* Maps a bit rate to its termios code, since speeds are passed to termios as B constants
       rather than plain numbers. */
    static const struct { uint32_t rate; speed_t code; } table[] = {
        { 1200, B1200 },     { 2400, B2400 },     { 4800, B4800 },     { 9600, B9600 },
        { 19200, B19200 },   { 38400, B38400 },   { 57600, B57600 },   { 115200, B115200 },
        { 230400, B230400 }, { 460800, B460800 }, { 921600, B921600 },
    };
    for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i) {
        if (table[i].rate == rate) {
            *out = table[i].code;
            return 0;
        }
    }
    /* The output stays unset here, so the caller must supply a speed of its own. */
    return -1;
}

/* Reads errno, so call it before close() or any other call that may overwrite the cause. A missing
   device gives "open: No such file or directory". */
static void set_err(char* err, size_t errSize, const char* what)
{
    if (err && errSize)
        snprintf(err, errSize, "%s: %s", what, strerror(errno));
}

/* Opens, locks and configures the line in that order. The port receives the descriptor only after
   all mandatory steps have passed; a failure closes it and leaves the port as it was. */
int xplat_serial_open(XcpSerialPort* port, const char* path, const XcpSerialSettings* s,
                      char* err, size_t errSize)
{
    if (!port || !path || !*path || !s) {
        errno = EINVAL;
        set_err(err, errSize, "invalid arguments");
        return -1;
    }
    /* O_NONBLOCK keeps open() from waiting for a carrier and makes later transfers return EAGAIN,
       which the read and write functions here rely on. O_NOCTTY keeps the device from becoming the
       controlling terminal. */
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        set_err(err, errSize, "open");
        return -1;
    }
    /* Not shared: a second master on the same line would steal answers. */
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        set_err(err, errSize, "lock");
        close(fd);
        return -1;
    }
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        set_err(err, errSize, "tcgetattr");
        close(fd);
        return -1;
    }
    /* Raw mode turns off echo, line editing and CR/LF translation, so binary packets pass
       unchanged. */
    cfmakeraw(&tio);
    speed_t speed;
    /* A rate missing from the table, such as 250000, opens the port at 115200 instead of failing. */
    if (baud_constant(s->baudRate, &speed) != 0)
        speed = B115200;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    /* The settings inherited from the device are cleared first, because the size codes are ORed in
       and would mix with an old size. */
    tio.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD;
    switch (s->dataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
    }
    /* 1 selects odd parity, 2 even; other values leave parity off. */
    if (s->parity == 1)
        tio.c_cflag |= PARENB | PARODD;
    else if (s->parity == 2)
        tio.c_cflag |= PARENB;
    if (s->parity == 1 || s->parity == 2)
        tio.c_iflag |= INPCK;
    if (s->twoStopBits)
        tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(tcflag_t)(IXON | IXOFF | IXANY);
    if (s->flowControl == 1)
        tio.c_cflag |= CRTSCTS;
    else if (s->flowControl == 2)
        tio.c_iflag |= IXON | IXOFF;
    /* With both at zero a read returns at once with whatever has arrived. */
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        set_err(err, errSize, "tcsetattr");
        close(fd);
        return -1;
    }
    /* Keep further opens of the device out (ignored where unsupported). */
    (void)ioctl(fd, TIOCEXCL);
    /* Drops bytes queued before the new settings took effect. */
    tcflush(fd, TCIOFLUSH);
    port->fd = fd;
    return 0;
}

/* A second call does nothing, as the descriptor is then -1. A port not yet opened must also hold
   -1, because 0 counts as open. */
void xplat_serial_close(XcpSerialPort* port)
{
    if (!port || port->fd < 0)
        return;
    (void)ioctl(port->fd, TIOCNXCL);
    flock(port->fd, LOCK_UN);
    close(port->fd);
    port->fd = -1;
}

int xplat_serial_is_open(const XcpSerialPort* port)
{
    return port && port->fd >= 0;
}

/* Returns the bytes the driver accepted, fewer than len after a time-out, or -1 on an error even
   if part was already written. The time-out limits the time without progress, not the whole
   transfer. */
long xplat_serial_write_all(XcpSerialPort* port, const uint8_t* data, size_t len, int timeoutMs)
{
    if (!port || port->fd < 0)
        return -1;
    size_t done = 0;
    uint64_t deadline = xplat_now_ms() + (uint64_t)(timeoutMs < 0 ? 0 : timeoutMs);
    while (done < len) {
        ssize_t n = write(port->fd, data + done, len - done);
        if (n > 0) {
            /* The line takes bytes: the time-out counts again from here. */
            done += (size_t)n;
            deadline = xplat_now_ms() + (uint64_t)(timeoutMs < 0 ? 0 : timeoutMs);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        uint64_t now = xplat_now_ms();
        /* Checked before poll(), so the remaining time passed on is above zero. With a time-out of
           0 the call gives up once the driver takes no more. */
        if (now >= deadline)
            break;
        struct pollfd pfd = { port->fd, POLLOUT, 0 };
        int r = poll(&pfd, 1, (int)(deadline - now));
        if (r < 0 && errno != EINTR)
            return -1;
        if (r > 0 && (pfd.revents & (POLLERR | POLLNVAL)))
            return -1;
    }
    return (long)done;
}

int xplat_serial_wait_readable(XcpSerialPort* port, int timeoutMs)
{
    if (!port || port->fd < 0)
        return -1;
    struct pollfd pfd = { port->fd, POLLIN, 0 };
    int r = poll(&pfd, 1, timeoutMs);
    /* An interrupted wait reports 0, so 0 can come before the time-out has run out. */
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (r == 0)
        return 0;
    /* Tested before the error flags, so data received ahead of a hang-up can still be read. */
    if (pfd.revents & POLLIN)
        return 1;
    return -1; /* POLLHUP / POLLERR / POLLNVAL without data */
}

/* ---- waker ---- */

int xplat_waker_init(XcpWaker* w)
{
    /* Repeated calls keep the existing pipe. Both descriptors must be -1 before the first call. */
    if (w->readFd >= 0)
        return 0;
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    for (int i = 0; i < 2; ++i) {
        fcntl(fds[i], F_SETFD, FD_CLOEXEC);
        /* Non-blocking at both ends: draining stops at an empty pipe, and signalling cannot hang
           on a full one. */
        fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK);
    }
    w->readFd = fds[0];
    /* Pairs with the acquire load in xplat_waker_signal: a signalling thread sees either -1 or a
       pipe that is fully set up. */
    __atomic_store_n(&w->writeFd, fds[1], __ATOMIC_RELEASE);
    return 0;
}

void xplat_waker_signal(XcpWaker* w)
{
    int fd = __atomic_load_n(&w->writeFd, __ATOMIC_ACQUIRE);
    if (fd < 0)
        return;
    static const char one = 1;
    /* A full pipe already holds a signal: nothing is lost. */
    ssize_t n;
    do {
        n = write(fd, &one, 1);
    } while (n < 0 && errno == EINTR);
}

static void waker_drain(XcpWaker* w)
{
    char buf[64];
    /* Several signals merge into one wake-up: 100 pending bytes go in reads of 64 and 36, then the
       empty pipe ends the loop. */
    while (read(w->readFd, buf, sizeof buf) > 0) {
    }
}

int xplat_waker_wait(XcpWaker* w, int timeoutMs)
{
    /* Without a pipe the wait becomes a plain sleep, so a polling caller keeps its pace. */
    if (w->readFd < 0) {
        if (timeoutMs > 0)
            xplat_sleep_ms((unsigned)timeoutMs);
        return 0;
    }
    struct pollfd pfd = { w->readFd, POLLIN, 0 };
    int r = poll(&pfd, 1, timeoutMs);
    if (r > 0) {
        waker_drain(w);
        return 1;
    }
    return 0;
}

/* Returns 1 only for serial data. A wake-up gives 0 just like a time-out, so the caller must check
   its own state afterwards. */
int xplat_serial_wait_readable_or_woken(XcpSerialPort* port, XcpWaker* w, int timeoutMs)
{
    if (!port || port->fd < 0)
        return -1;
    if (w->readFd < 0)
        return xplat_serial_wait_readable(port, timeoutMs);
    struct pollfd pfd[2] = { { port->fd, POLLIN, 0 }, { w->readFd, POLLIN, 0 } };
    int r = poll(pfd, 2, timeoutMs);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (r == 0)
        return 0;
    if (pfd[1].revents & POLLIN)
        waker_drain(w);
    if (pfd[0].revents & POLLIN)
        return 1;
    /* Only POLLIN was requested, so a remaining flag means an error or hang-up. */
    if (pfd[0].revents)
        return -1; /* POLLHUP / POLLERR / POLLNVAL without data */
    return 0;
}

/* Returns 0 when nothing has arrived yet, and -1 for a closed port or a failed read. */
long xplat_serial_read(XcpSerialPort* port, uint8_t* buf, size_t max)
{
    if (!port || port->fd < 0)
        return -1;
    for (;;) {
        ssize_t n = read(port->fd, buf, max);
        if (n >= 0)
            return (long)n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

int xplat_serial_pending(XcpSerialPort* port)
{
    int n = 0;
    if (!port || port->fd < 0 || ioctl(port->fd, FIONREAD, &n) != 0)
        return -1;
    return n;
}

void xplat_serial_purge(XcpSerialPort* port, int input, int output)
{
    if (!port || port->fd < 0)
        return;
    if (input && output)
        tcflush(port->fd, TCIOFLUSH);
    else if (input)
        tcflush(port->fd, TCIFLUSH);
    else if (output)
        tcflush(port->fd, TCOFLUSH);
}

/* ---- threads and locks ---- */

int xplat_thread_start(XcpThread* thread, XcpThreadFunc func, void* arg)
{
    /* The thread is joinable, so xplat_thread_join must be called to release its resources. */
    return pthread_create(thread, NULL, func, arg) == 0 ? 0 : -1;
}

void xplat_thread_join(XcpThread thread)
{
    pthread_join(thread, NULL);
}

void xplat_mutex_init(XcpMutex* m, int recursive)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    /* A recursive mutex can be locked again by its owner, which must unlock it as many times. */
    if (recursive)
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
}

void xplat_mutex_destroy(XcpMutex* m) { pthread_mutex_destroy(m); }
void xplat_mutex_lock(XcpMutex* m) { pthread_mutex_lock(m); }
void xplat_mutex_unlock(XcpMutex* m) { pthread_mutex_unlock(m); }

void xplat_event_init(XcpEvent* e, int manualReset)
{
    pthread_mutex_init(&e->mutex, NULL);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    /* Must be the clock xplat_event_wait builds its deadline from; the default real-time clock
       would make the time-outs meaningless. */
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&e->cond, &attr);
    pthread_condattr_destroy(&attr);
    e->signalled = 0;
    e->manualReset = manualReset;
}

void xplat_event_destroy(XcpEvent* e)
{
    pthread_cond_destroy(&e->cond);
    pthread_mutex_destroy(&e->mutex);
}

void xplat_event_set(XcpEvent* e)
{
    pthread_mutex_lock(&e->mutex);
    /* Set under the mutex, so the change cannot slip between a waiter's check and its sleep. All
       waiters wake, but with automatic reset the first to run clears the flag and the others wait
       on. */
    e->signalled = 1;
    pthread_cond_broadcast(&e->cond);
    pthread_mutex_unlock(&e->mutex);
}

void xplat_event_reset(XcpEvent* e)
{
    pthread_mutex_lock(&e->mutex);
    e->signalled = 0;
    pthread_mutex_unlock(&e->mutex);
}

/* Returns 1 if the event was set, 0 on time-out. A negative time-out waits without limit, and 0
   only tests the flag. */
int xplat_event_wait(XcpEvent* e, int timeoutMs)
{
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    if (timeoutMs > 0) {
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += (long)(timeoutMs % 1000) * 1000000L;
        /* pthread_cond_timedwait rejects nanoseconds of a full second or more. Starting at 10.7 s,
           1500 ms gives 11 s and 1200000000 ns, carried to 12.2 s. */
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    pthread_mutex_lock(&e->mutex);
    /* Spurious wake-ups return to the wait; the deadline is absolute, so they do not extend it. */
    while (!e->signalled) {
        if (timeoutMs < 0) {
            pthread_cond_wait(&e->cond, &e->mutex);
        } else if (timeoutMs == 0
                   || pthread_cond_timedwait(&e->cond, &e->mutex, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    /* Read again after the loop, so a set that coincides with the time-out still counts. */
    int got = e->signalled;
    if (got && !e->manualReset)
        e->signalled = 0;
    pthread_mutex_unlock(&e->mutex);
    return got;
}

/* ---- time ---- */

void xplat_sleep_ms(unsigned ms)
{
    struct timespec ts = { (time_t)(ms / 1000), (long)(ms % 1000) * 1000000L };
    /* nanosleep writes the unslept rest back to ts, so a signal does not shorten the total sleep. */
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint64_t xplat_now_ms(void)
{
    return xplat_now_us() / 1000u;
}

/* Counts from an arbitrary start and ignores changes to the wall clock, so only differences are
   meaningful. */
uint64_t xplat_now_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    /* Widened before multiplying, so the product cannot overflow a 32-bit time_t. */
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}
