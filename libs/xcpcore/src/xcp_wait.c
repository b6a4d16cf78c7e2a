/* Every wait of the library on the target, in one table, and the one way a
 * wait is measured: from the last sign of progress of the kinds its entry
 * names, never from when it began. A slow line that keeps delivering (an
 * upload the target sends before its answer, late answers the target works
 * off in order, a long frame arriving piece by piece) is not a dead one.
 *
 * The receive path stamps each sign of progress with its time; a wait is
 * due when its time-out has passed since it began or since the last such
 * stamp, whichever is later. The stamps are atomics, so host threads that
 * wait (a synchronous read, a DAQ stop, a recorder or trigger command) read
 * them without the core lock. */
#include "xcp_internal.h"

#include <stddef.h>

#define ANSWER XCP_MASTER_PROGRESS_ANSWER
#define UPLOAD XCP_MASTER_PROGRESS_UPLOAD
#define DAQ XCP_MASTER_PROGRESS_DAQ
#define PACKET XCP_MASTER_PROGRESS_PACKET
#define BYTES XCP_MASTER_PROGRESS_BYTES
#define SENT XCP_MASTER_PROGRESS_SENT

/* The table. The order is that of XcpMasterWait. */
static const XcpMasterWaitInfo s_waits[XCP_MASTER_WAIT_COUNT] = {
    { "command answer", 1000, UPLOAD,
      "frames of an upload the target sends before its answer (also one still arriving)" },
    { "host command answer", 2000, UPLOAD,
      "frames of an upload the target sends before its answer (also one still arriving)" },
    { "line for a host command", 5000, ANSWER | UPLOAD,
      "answers to the command that holds the line, and upload frames before them" },
    { "SYNCH answer", 5000, ANSWER | UPLOAD,
      "late answers the target still works off in order, and upload frames" },
    { "line in step for a command", 1000, ANSWER | UPLOAD,
      "late answers the target still works off in order, and upload frames" },
    { "link check (GET_STATUS)", 1000, UPLOAD,
      "upload frames sent before the answer; a slow target gets twice its last SYNCH time (at most 5 s)" },
    { "DAQ cycle", 1000, DAQ,
      "a complete DAQ cycle; at least 8 cycle periods" },
    { "recorder quiet", 1000, PACKET,
      "any packet of the target while its recorder is armed or uploads" },
    { "synchronous read or write", 10000, ANSWER | UPLOAD,
      "answers to the commands queued before it, and upload frames" },
    { "DAQ stop outcome", 10000, ANSWER | UPLOAD,
      "answers to the commands queued before it, and upload frames" },
    { "recorder command answer", 2500, ANSWER | UPLOAD,
      "frames of the upload the target sends before its answer" },
    { "trigger command answer", 2000, ANSWER | UPLOAD,
      "frames of the upload the target sends before its answer" },
    { "rest of a frame", 100, BYTES,
      "bytes of the frame" },
    { "serial write", 1000, SENT,
      "bytes the line takes" },
    { "link closing", 10000, ANSWER | UPLOAD,
      "answers to the stops and DISCONNECT (each awaited as a command answer), and upload frames" },
};

_Static_assert(sizeof s_waits / sizeof s_waits[0] == XCP_MASTER_WAIT_COUNT, "one entry per wait");

/* Time-outs set by tests (0: the table's). */
static int s_override[XCP_MASTER_WAIT_COUNT];

/* When each kind of progress was last seen (XCP_MASTER_PROGRESS_* bit i). */
#define PROGRESS_KINDS 6
static uint64_t s_lastProgress[PROGRESS_KINDS];

static int valid(int wait)
{
    return wait >= 0 && wait < XCP_MASTER_WAIT_COUNT;
}

const XcpMasterWaitInfo* xcp_master_wait_info(int wait)
{
    return valid(wait) ? &s_waits[wait] : NULL;
}

void xcp_master_wait_set_timeout(int wait, int timeoutMs)
{
    if (valid(wait))
        __atomic_store_n(&s_override[wait], timeoutMs > 0 ? timeoutMs : 0, __ATOMIC_RELEASE);
}

int xcp_wait_timeout(int wait)
{
    if (!valid(wait))
        return 0;
    int set = __atomic_load_n(&s_override[wait], __ATOMIC_ACQUIRE);
    return set > 0 ? set : s_waits[wait].timeoutMs;
}

uint64_t xcp_master_now_ms(void)
{
    return xplat_now_ms();
}

void xcp_progress(unsigned kinds, uint64_t nowMs)
{
    for (int i = 0; i < PROGRESS_KINDS; ++i) {
        if (kinds & (1u << i))
            __atomic_store_n(&s_lastProgress[i], nowMs, __ATOMIC_RELEASE);
    }
}

uint64_t xcp_master_last_progress_ms(unsigned kinds)
{
    uint64_t last = 0;
    for (int i = 0; i < PROGRESS_KINDS; ++i) {
        if (!(kinds & (1u << i)))
            continue;
        uint64_t at = __atomic_load_n(&s_lastProgress[i], __ATOMIC_ACQUIRE);
        if (at > last)
            last = at;
    }
    return last;
}

void xcp_deadline_start(XcpDeadline* d, int wait, int timeoutMs)
{
    d->wait = wait;
    d->timeoutMs = timeoutMs > 0 ? timeoutMs : xcp_wait_timeout(wait);
    d->sinceMs = xplat_now_ms();
}

void xcp_deadline_restart(XcpDeadline* d)
{
    d->sinceMs = xplat_now_ms();
}

uint64_t xcp_deadline_due(const XcpDeadline* d)
{
    uint64_t from = d->sinceMs;
    if (valid(d->wait)) {
        uint64_t progress = xcp_master_last_progress_ms(s_waits[d->wait].resetBy);
        if (progress > from)
            from = progress;
    }
    return from + (uint64_t)(d->timeoutMs > 0 ? d->timeoutMs : 0);
}

int xcp_deadline_expired(const XcpDeadline* d, uint64_t nowMs)
{
    return nowMs > xcp_deadline_due(d);
}

uint64_t xcp_deadline_waited(const XcpDeadline* d, uint64_t nowMs)
{
    return nowMs > d->sinceMs ? nowMs - d->sinceMs : 0;
}

uint64_t xcp_master_wait_due_ms(int wait, uint64_t sinceMs)
{
    if (!valid(wait))
        return 0;
    XcpDeadline d = { wait, sinceMs, xcp_wait_timeout(wait) };
    return xcp_deadline_due(&d);
}

int xcp_deadline_wait_event(const XcpDeadline* d, XcpEvent* event)
{
    for (;;) {
        uint64_t now = xplat_now_ms();
        uint64_t due = xcp_deadline_due(d);
        if (now > due)
            return xplat_event_wait(event, 0);
        /* Woken at the deadline as it stands now; progress meanwhile moves
         * it on, and the wait goes on for the rest. */
        if (xplat_event_wait(event, (int)(due - now) + 1))
            return 1;
    }
}
