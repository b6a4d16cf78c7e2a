/* Operating-system layer of libxcpcore: serial port, threads, locks, events
 * and time. The protocol code uses only these functions. */
#ifndef XCP_PLATFORM_H
#define XCP_PLATFORM_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- serial port ---- */

typedef struct XcpSerialSettings {
    uint32_t baudRate;   /* bits per second */
    uint32_t dataBits;   /* 5 to 8 */
    int parity;          /* 0 none, 1 odd, 2 even */
    int twoStopBits;     /* 0 one stop bit, 1 two */
    int flowControl;     /* 0 none, 1 RTS/CTS, 2 XON/XOFF */
} XcpSerialSettings;

typedef struct XcpSerialPort {
    int fd; /* -1 when closed */
} XcpSerialPort;

#define XCP_SERIAL_CLOSED { -1 }

/* Opens the device exclusively in raw mode; 0 on success, -1 on failure with
 * a reason in `err` (may be null). */
int xplat_serial_open(XcpSerialPort* port, const char* path, const XcpSerialSettings* settings,
                      char* err, size_t errSize);
void xplat_serial_close(XcpSerialPort* port);
int xplat_serial_is_open(const XcpSerialPort* port);
/* Writes all bytes, waiting until timeoutMs passed without the line taking
 * any; the number of bytes written (len on success), or -1 when the device
 * failed. */
long xplat_serial_write_all(XcpSerialPort* port, const uint8_t* data, size_t len, int timeoutMs);
/* Waits at most timeoutMs for input: 1 readable, 0 nothing, -1 device error
 * or hang-up. */
int xplat_serial_wait_readable(XcpSerialPort* port, int timeoutMs);
/* Waker: lets another thread end a wait of the protocol thread early (a
 * task was queued, a host thread wants the port). Its descriptors are made
 * once and kept for the life of the process, so that a late signal can never
 * reach a reused descriptor. */
typedef struct XcpWaker {
    int readFd;  /* -1 when not made */
    int writeFd;
} XcpWaker;

#define XCP_WAKER_NONE { -1, -1 }

/* 0 when the waker can be signalled (made now or before), -1 on failure. */
int xplat_waker_init(XcpWaker* w);
/* Ends the current or the next wait on the waker; never blocks. */
void xplat_waker_signal(XcpWaker* w);
/* Waits at most timeoutMs for a signal (timeoutMs < 0: without limit) and
 * clears it: 1 signalled, 0 time-out. */
int xplat_waker_wait(XcpWaker* w, int timeoutMs);
/* As xplat_serial_wait_readable, but a signal of the waker also ends the
 * wait (and is cleared): 1 readable, 0 time-out or signal, -1 device error
 * or hang-up. */
int xplat_serial_wait_readable_or_woken(XcpSerialPort* port, XcpWaker* w, int timeoutMs);
/* Reads what is there without blocking: bytes read, 0 none, -1 error. */
long xplat_serial_read(XcpSerialPort* port, uint8_t* buf, size_t max);
/* Bytes waiting in the driver's receive queue, or -1. */
int xplat_serial_pending(XcpSerialPort* port);
/* Discards queued input and/or output. */
void xplat_serial_purge(XcpSerialPort* port, int input, int output);

/* ---- threads and locks ---- */

typedef pthread_t XcpThread;
typedef void* (*XcpThreadFunc)(void* arg);
int xplat_thread_start(XcpThread* thread, XcpThreadFunc func, void* arg);
void xplat_thread_join(XcpThread thread);

typedef pthread_mutex_t XcpMutex;
void xplat_mutex_init(XcpMutex* m, int recursive);
void xplat_mutex_destroy(XcpMutex* m);
void xplat_mutex_lock(XcpMutex* m);
void xplat_mutex_unlock(XcpMutex* m);

/* Event: manual-reset stays signalled until reset; auto-reset releases one
 * wait and clears itself. */
typedef struct XcpEvent {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int signalled;
    int manualReset;
} XcpEvent;
void xplat_event_init(XcpEvent* e, int manualReset);
void xplat_event_destroy(XcpEvent* e);
void xplat_event_set(XcpEvent* e);
void xplat_event_reset(XcpEvent* e);
/* 1 when signalled, 0 on time-out; timeoutMs < 0 waits without limit. */
int xplat_event_wait(XcpEvent* e, int timeoutMs);

/* ---- time ---- */

void xplat_sleep_ms(unsigned ms);
uint64_t xplat_now_ms(void);
uint64_t xplat_now_us(void);

#ifdef __cplusplus
}
#endif

#endif
