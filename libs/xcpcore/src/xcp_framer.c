/* Receive framing: 0xAA, 16-bit big-endian length, payload, 0x55.
 *
 * Serial reads split frames anywhere, so a partial frame is kept until the
 * rest arrives. Bytes that cannot begin a frame (no start byte, an impossible
 * length, a wrong end byte) are dropped one start byte at a time and the scan
 * resynchronises on the next start byte, so a valid frame behind garbage is
 * still found. */
#include "xcp_internal.h"

#include <string.h>

void xcp_framer_init(XcpFramer* f, XcpFramerHandler handler, void* user)
{
    memset(f, 0, sizeof *f);
    f->handler = handler;
    f->user = user;
}

void xcp_framer_flush(XcpFramer* f)
{
    f->fill = 0;
}

static void drop_front(XcpFramer* f, size_t n)
{
    if (n >= f->fill) {
        f->fill = 0;
        return;
    }
    memmove(f->buf, f->buf + n, f->fill - n);
    f->fill -= n;
}

/* Drops everything before the next start byte at or after `from`. */
static void resync(XcpFramer* f, size_t from)
{
    const uint8_t* p = from < f->fill ? memchr(f->buf + from, XCP_FRAME_START, f->fill - from)
                                      : NULL;
    size_t dropped = p ? (size_t)(p - f->buf) : f->fill;
    if (dropped) {
        f->droppedBytes += dropped;
        xcp_log_debug("[TRANS_RECV] No header found, clearing buffer: len=%d\n", (int)dropped);
    }
    drop_front(f, dropped);
}

/* Delivers every complete frame at the front of the buffer. */
static void scan(XcpFramer* f)
{
    for (;;) {
        resync(f, 0);
        if (f->fill < 3)
            return;
        size_t len = ((size_t)f->buf[1] << 8) | f->buf[2];
        if (len > XCP_MAX_PACKET) {
            /* Cannot be a frame of ours: this start byte is noise. */
            f->badFrames++;
            resync(f, 1);
            continue;
        }
        size_t end = len + 4;
        if (f->fill < end)
            return; /* wait for the rest */
        if (f->buf[end - 1] != XCP_FRAME_END) {
            f->badFrames++;
            xcp_log_warning("[TRANS_RECV] Invalid trailer at pos %d: expected 0x55, got 0x%02X\n",
                            (int)(end - 1), f->buf[end - 1]);
            resync(f, 1);
            continue;
        }
        f->frames++;
        if (len > 0 && f->handler) {
            /* The handler may not feed this framer again; copy out so that
             * it sees stable bytes while the buffer moves on. */
            memcpy(f->out, f->buf + 3, len);
            drop_front(f, end);
            f->handler(f->out, (int)len, f->user);
        } else {
            drop_front(f, end);
        }
    }
}

int xcp_framer_feed(XcpFramer* f, const uint8_t* data, size_t n, uint64_t nowMs)
{
    if (!data || n == 0)
        return 1;
    f->lastByteMs = nowMs;
    while (n > 0) {
        size_t room = sizeof f->buf - f->fill;
        size_t take = n < room ? n : room;
        memcpy(f->buf + f->fill, data, take);
        f->fill += take;
        data += take;
        n -= take;
        scan(f);
        if (f->fill == sizeof f->buf) {
            /* Cannot happen with a valid start (a frame fits the buffer);
             * guard anyway so the loop always makes progress. */
            resync(f, 1);
            scan(f);
        }
    }
    return 0;
}

/* Whether a whole frame lies somewhere behind the first byte. */
static int frame_behind_front(const XcpFramer* f)
{
    for (size_t at = 1; at + 3 <= f->fill; ++at) {
        if (f->buf[at] != XCP_FRAME_START)
            continue;
        size_t len = ((size_t)f->buf[at + 1] << 8) | f->buf[at + 2];
        size_t end = at + len + 4;
        if (len <= XCP_MAX_PACKET && end <= f->fill && f->buf[end - 1] == XCP_FRAME_END)
            return 1;
    }
    return 0;
}

int xcp_framer_idle(XcpFramer* f, uint64_t nowMs, unsigned staleMs)
{
    if (f->fill == 0 || nowMs - f->lastByteMs < staleMs)
        return 0;
    /* A partial frame that has not grown for a while began either with a
     * start byte inside noise, and then holds back the frames behind it, or
     * is a real frame whose sender paused. It is given up only when a whole
     * frame lies behind it, so that the rest of a paused frame still
     * completes it; else it is looked at again after the same time. */
    if (!frame_behind_front(f)) {
        f->lastByteMs = nowMs;
        return 0;
    }
    f->badFrames++;
    f->lastByteMs = nowMs;
    resync(f, 1);
    scan(f);
    return 1;
}
