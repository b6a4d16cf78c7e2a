/* The target's power-on recorder: configuration, status query, pre-recording
 * read-back, upload and acknowledgement through the vendor command 0xC0, and
 * the target's status (0xC0 0xD1) and data (0xC0 0xD0) frames. The upload
 * buffer grows by doubling from 1 MiB. */
#include "xcp_internal.h"

#include <stdlib.h>
#include <string.h>

/* Holds one process-wide recorder session that host calls and incoming frames share. A host call
   sends a command and reports only whether the send succeeded; what the target says arrives later
   as frames and is read through the cached status, the data buffer or the callback. Data frames
   fill the buffer and the counts, while status frames decide whether an upload is running,
   complete or failed. The xcp_master_ functions take the core lock themselves, the xcp_poweron_
   functions rely on their caller holding it. Starting an upload clears neither buffer nor counts;
   xcp_master_poweron_reset_state does, and it also removes the callback, which must then be
   registered again. */
typedef struct XcpPoweronCtx {
    uint32_t state;
    uint8_t varCount;
    uint8_t varSize[XCP_MASTER_MAX_POWERON_VARS];
    XcpMasterResponseCallback callback;
    void* userData;
    /* The number the target reported for itself, kept apart from `state`, which is the library's
       own conclusion. */
    uint8_t cachedState;
    uint16_t cachedSamples;
    uint32_t cachedDataSize;
    uint16_t cachedPeriodUs;
    uint8_t* buffer;
    /* Bytes in use in `buffer`. It can differ from totalReceived, because host calls can also
       append to the buffer or empty it. */
    uint32_t bufferLength;
    uint32_t bufferCapacity;
    uint32_t totalReceived;
    /* The last non-zero size announced by a status frame; 0 means no size is known, and then
       completeness is not checked. */
    uint32_t expectedData;
    uint16_t frameCount;
} XcpPoweronCtx;

#define PO_SUB_CONFIG 0x0C
#define PO_SUB_STATUS 0x0D
#define PO_SUB_ACK 0x0F
#define PO_SUB_PREREC 0x10
#define PO_SUB_UPLOAD 0x11
#define PO_INITIAL_CAPACITY (1024u * 1024u)

static XcpPoweronCtx g_PoweronMasterCtx;
/* Used only to limit logging. It lies outside the context, so clearing the session does not bring
   back the detailed log of the first packets. */
static uint32_t s_packetCounter; /* process-wide, never reset */

/* Setting the pointer to NULL makes a second release harmless and lets the next realloc in
   accumulate start a new block. Capacity must go to 0 with it, or accumulate would copy into a
   buffer that no longer exists. */
static void release_buffer(void)
{
    free(g_PoweronMasterCtx.buffer);
    g_PoweronMasterCtx.buffer = NULL;
    g_PoweronMasterCtx.bufferLength = 0;
    g_PoweronMasterCtx.bufferCapacity = 0;
}

static void ctx_clear(void)
{
    /* Must come before the memset, which would otherwise wipe the only pointer to the block and
       leak it. */
    release_buffer();
    memset(&g_PoweronMasterCtx, 0, sizeof g_PoweronMasterCtx);
}

void xcp_master_poweron_init(void)
{
    xcp_log("xcp_master_poweron_init: initializing\n");
    xcp_core_lock();
    ctx_clear();
    xcp_core_unlock();
}

void xcp_master_poweron_deinit(void)
{
    xcp_log("xcp_master_poweron_deinit: cleaning up\n");
    xcp_core_lock();
    ctx_clear();
    xcp_core_unlock();
}

/* Prepares for a new recording without forgetting everything: the cached sample count, data size
   and period stay readable, as do the stored variable sizes. Only the cached state goes back to 0. */
void xcp_master_poweron_reset_state(void)
{
    xcp_log("xcp_master_poweron_reset_state: resetting state to IDLE\n");
    xcp_core_lock();
    XcpPoweronCtx* c = &g_PoweronMasterCtx;
    release_buffer();
    c->state = XCP_POWERON_IDLE;
    c->cachedState = 0;
    c->callback = NULL;
    c->totalReceived = 0;
    c->expectedData = 0;
    c->frameCount = 0;
    xcp_core_unlock();
}

/* Lays out the configuration message; its length. */
static int xcp_poweron_build_set_config_cmd(uint8_t* out, uint16_t durationMs, uint8_t storage,
                                            uint16_t periodUs, const uint32_t* addr,
                                            const uint8_t* size, int n)
{
    xcp_log("[PoweronRec] BUILD_CONFIG: duration=%dms, storage=%d, period=%dus, varCount=%d\n",
            durationMs, storage, periodUs, n);
    /* Duration and period go out high byte first, so 500 ms (0x01F4) becomes 01 F4. The addresses
       below use the opposite order. */
    out[0] = 0xC0;
    out[1] = PO_SUB_CONFIG;
    out[2] = (uint8_t)(durationMs >> 8);
    out[3] = (uint8_t)durationMs;
    out[4] = storage;
    out[5] = (uint8_t)(periodUs >> 8);
    out[6] = (uint8_t)periodUs;
    out[7] = (uint8_t)n;
    for (int i = 0; i < n; ++i) {
        /* Each variable takes five bytes after the 8-byte header: the address, low byte first,
           then the size. Address 0x20001234 with size 4 becomes 34 12 00 20 04, and three
           variables give a message of 8 + 15 = 23 bytes. */
        uint8_t* e = out + 8 + 5 * i;
        e[0] = (uint8_t)addr[i];
        e[1] = (uint8_t)(addr[i] >> 8);
        e[2] = (uint8_t)(addr[i] >> 16);
        e[3] = (uint8_t)(addr[i] >> 24);
        e[4] = size[i];
        xcp_log("[PoweronRec] BUILD_CONFIG: var[%d] addr=0x%08X, size=%d, entry=[%02X %02X %02X %02X "
                "%02X]\n",
                i, addr[i], size[i], e[0], e[1], e[2], e[3], e[4]);
    }
    int len = 8 + 5 * n;
    xcp_log("[PoweronRec] BUILD_CONFIG: cmdLen=%d, totalCmdBytes=%d\n", len, len);
    return len;
}

static int XcpMstrCmdSetPoweronRecorderConfig(int layer, const uint8_t* msg, int len)
{
    (void)layer;
    xcp_log("XcpMstrCmdSetPoweronRecorderConfig: called, len=%d\n", len);
    return xcp_vendor_send("XcpMstrCmdSetPoweronRecorderConfig", msg, len);
}

/* Sends a command that has no parameters. `name` only labels the log and the send; the callers
   hold the core lock and turn the result 0 into their own success value 1. */
static int send_two(const char* name, uint8_t sub)
{
    const uint8_t pkt[2] = { 0xC0, sub };
    xcp_log("%s: called\n", name);
    return xcp_vendor_send(name, pkt, 2);
}

int xcp_master_poweron_set_config(uint16_t durationMs, uint8_t storage, uint16_t periodUs,
                                  _TXcpVarList* vars)
{
    xcp_master_start_logged("xcp_master_poweron_set_config");
    /* The upper limit protects the fixed arrays and the message buffer below, which are sized for
       exactly this many variables. The whole list is checked and copied before the lock is taken,
       so a rejected list changes no state and sends nothing. */
    if (!vars || vars->count < 1 || vars->count > XCP_MASTER_MAX_POWERON_VARS) {
        xcp_log_error("xcp_master_poweron_set_config: invalid var list\n");
        return 0;
    }
    uint32_t addr[XCP_MASTER_MAX_POWERON_VARS];
    uint8_t size[XCP_MASTER_MAX_POWERON_VARS];
    int n = vars->count;
    for (int i = 0; i < n; ++i) {
        if (!vars->items[i]) {
            xcp_log_error("xcp_master_poweron_set_config: invalid var list\n");
            return 0;
        }
        addr[i] = vars->items[i]->address;
        size[i] = (uint8_t)vars->items[i]->size;
    }
    uint8_t msg[8 + 5 * XCP_MASTER_MAX_POWERON_VARS];
    xcp_core_lock();
    int len = xcp_poweron_build_set_config_cmd(msg, durationMs, storage, periodUs, addr, size, n);
    XcpPoweronCtx* c = &g_PoweronMasterCtx;
    c->varCount = (uint8_t)n;
    memcpy(c->varSize, size, (size_t)n);
    c->state = XCP_POWERON_CONFIG_SENT;
    xcp_log("xcp_master_poweron_set_config: sending config (%d bytes)\n", len);
    int rc = XcpMstrCmdSetPoweronRecorderConfig(0, msg, len);
    xcp_core_unlock();
    return rc == 0;
}

int xcp_master_poweron_get_status(uint8_t* state, uint16_t* samples, uint32_t* dataSize)
{
    if (!__atomic_load_n(&g_iXcpMasterInitFlag, __ATOMIC_ACQUIRE)) {
        xcp_log("xcp_master_poweron_get_status: XCP master not initialized\n");
        return 0;
    }
    xcp_log("xcp_master_poweron_get_status: sending status query\n");
    xcp_core_lock();
    int rc = send_two("XcpMstrCmdGetPoweronRecorderStatus", PO_SUB_STATUS);
    xcp_core_unlock();
    /* The outputs are only set to 0 here. The target's values reach the cached fields through
       xcp_poweron_on_status_frame and are read with xcp_master_poweron_get_cached_status. */
    if (state)
        *state = 0;
    if (samples)
        *samples = 0;
    if (dataSize)
        *dataSize = 0;
    return rc == 0;
}

/* Passes the status byte on unchanged and leaves the session state as it is. */
int xcp_master_poweron_send_ack(uint8_t status)
{
    xcp_log("xcp_master_poweron_send_ack: ack=%d\n", status);
    const uint8_t pkt[3] = { 0xC0, PO_SUB_ACK, status };
    xcp_core_lock();
    xcp_log("XcpMstrCmdPoweronRecorderDataAck: called, ack=%d\n", status);
    int rc = xcp_vendor_send("XcpMstrCmdPoweronRecorderDataAck", pkt, 3);
    xcp_core_unlock();
    return rc == 0;
}

int xcp_master_poweron_get_prerec_config(void)
{
    xcp_master_start_logged("xcp_master_poweron_get_prerec_config");
    xcp_core_lock();
    g_PoweronMasterCtx.state = XCP_POWERON_CONFIG_SENT;
    xcp_log("xcp_master_poweron_get_prerec_config: sending\n");
    int rc = send_two("XcpMstrCmdGetPoweronPreRecConfig", PO_SUB_PREREC);
    xcp_core_unlock();
    return rc == 0;
}

int xcp_master_poweron_start_upload(void)
{
    xcp_master_start_logged("xcp_master_poweron_start_upload");
    xcp_core_lock();
    g_PoweronMasterCtx.state = XCP_POWERON_UPLOADING;
    xcp_log("xcp_master_poweron_start_upload: sending\n");
    int rc = send_two("XcpMstrCmdStartPoweronUpload", PO_SUB_UPLOAD);
    xcp_core_unlock();
    return rc == 0;
}

/* The callback runs with the core lock held, for status frames and forwarded answers but not for
   data frames. Passing NULL switches it off. */
void xcp_master_poweron_set_response_callback(XcpMasterResponseCallback callback, void* user)
{
    xcp_core_lock();
    g_PoweronMasterCtx.callback = callback;
    g_PoweronMasterCtx.userData = user;
    xcp_core_unlock();
}

void xcp_master_poweron_get_cached_status(uint8_t* state, uint16_t* samples, uint32_t* dataSize,
                                          uint16_t* periodUs)
{
    xcp_core_lock();
    if (state)
        *state = g_PoweronMasterCtx.cachedState;
    if (samples)
        *samples = g_PoweronMasterCtx.cachedSamples;
    if (dataSize)
        *dataSize = g_PoweronMasterCtx.cachedDataSize;
    if (periodUs)
        *periodUs = g_PoweronMasterCtx.cachedPeriodUs;
    xcp_core_unlock();
}

/* Returns the module's own buffer, not a copy, so the caller must not free it. It is NULL with
   length 0 until data has been stored. */
const uint8_t* xcp_master_poweron_get_data_buffer(uint32_t* length)
{
    xcp_core_lock();
    const uint8_t* buf = g_PoweronMasterCtx.buffer;
    uint32_t len = g_PoweronMasterCtx.bufferLength;
    xcp_core_unlock();
    if (length)
        *length = len;
    return buf;
}

/* Empties the buffer but keeps its memory for reuse. The received total stays, so the completeness
   check of a running upload is not disturbed. */
void xcp_master_poweron_reset_data_buffer(void)
{
    xcp_core_lock();
    g_PoweronMasterCtx.bufferLength = 0;
    xcp_core_unlock();
}

uint32_t xcp_master_poweron_get_state(void)
{
    xcp_core_lock();
    uint32_t s = g_PoweronMasterCtx.state;
    xcp_core_unlock();
    return s;
}

/* Appends bytes to the buffer with the core lock already held. Returns 0, -1 for null or empty
   input, or -2 when the buffer cannot grow; on failure the bytes stored so far are kept. */
static int accumulate(const uint8_t* data, uint32_t length)
{
    XcpPoweronCtx* c = &g_PoweronMasterCtx;
    if (!data || length == 0)
        return -1;
    s_packetCounter++;
    /* Computed in 64 bits so that the sum cannot wrap. With 1,048,576 bytes stored in a full first
       block, 6 more need 1,048,582, and the capacity doubles to 2,097,152. */
    uint64_t need = (uint64_t)c->bufferLength + length;
    if (need > c->bufferCapacity) {
        uint64_t cap = c->bufferCapacity ? c->bufferCapacity : PO_INITIAL_CAPACITY;
        while (cap < need)
            cap *= 2;
        /* Doubling reaches 2 GiB at most, since the next step no longer fits the 32-bit capacity
           and is refused. The result goes into its own variable because a failed realloc leaves
           the old block valid and still owned here. */
        uint8_t* grown = cap <= UINT32_MAX ? realloc(c->buffer, (size_t)cap) : NULL;
        if (!grown) {
            xcp_log_error("[PoweronRec] ACCUMULATE: realloc failed, req=%d, cur=%d\n", (int)need,
                          (int)c->bufferCapacity);
            return -2;
        }
        c->buffer = grown;
        c->bufferCapacity = (uint32_t)cap;
        xcp_log("[PoweronRec] ACCUMULATE: buffer expanded to %d bytes\n", (int)c->bufferCapacity);
    }
    memcpy(c->buffer + c->bufferLength, data, length);
    c->bufferLength += length;
    /* After the first five packets, logs only when an append reaches or passes a multiple of 1024:
       going from 1020 to 1028 leaves a remainder of 4, which is less than the 8 bytes added. */
    if (s_packetCounter <= 5 || c->bufferLength % 1024 < length)
        xcp_log("[PoweronRec] ACCUMULATE: pkt#%d, len=%d, total=%d, cap=%d\n", (int)s_packetCounter,
                (int)length, (int)c->bufferLength, (int)c->bufferCapacity);
    return 0;
}

/* Adds to the buffer only. The totals that decide whether an upload is complete count data frames
   alone. */
int xcp_master_poweron_accumulate_data(const uint8_t* data, uint32_t length)
{
    xcp_core_lock();
    int rc = accumulate(data, length);
    xcp_core_unlock();
    return rc;
}

/* ---- frames and answers (protocol thread, core lock held) ---- */

void xcp_poweron_link_dropped(void)
{
    /* Only a running upload is turned into an error; a finished recording keeps its state when the
       link goes. */
    if (g_PoweronMasterCtx.state != XCP_POWERON_UPLOADING)
        return;
    /* An upload cut by the lost link is no upload under way: nothing more
     * comes of it (what arrived stays readable). */
    xcp_log_warning("[PoweronRec] the link went during the upload: %d of %d bytes, upload ended\n",
                    (int)g_PoweronMasterCtx.totalReceived, (int)g_PoweronMasterCtx.expectedData);
    g_PoweronMasterCtx.state = XCP_POWERON_ERROR;
}

uint32_t xcp_poweron_state(void)
{
    return g_PoweronMasterCtx.state;
}

/* Tells whether a sub-command byte belongs to this recorder. A new PO_SUB_ command must be added
   here too; note that 0x0E is not among them. */
int xcp_poweron_is_own_command(uint8_t sub)
{
    return sub == PO_SUB_CONFIG || sub == PO_SUB_STATUS || sub == PO_SUB_ACK || sub == PO_SUB_PREREC
           || sub == PO_SUB_UPLOAD;
}

void xcp_poweron_forward_answer(const uint8_t* packet, int length)
{
    if (g_PoweronMasterCtx.callback)
        g_PoweronMasterCtx.callback(packet, (uint32_t)length, g_PoweronMasterCtx.userData);
}

/* Caches the target's report, updates the session state from it and then informs the host. A frame
   that is too short (-1) or has the wrong header (-2) changes nothing and does not reach the
   callback. */
int xcp_poweron_on_status_frame(const uint8_t* packet, int length)
{
    XcpPoweronCtx* c = &g_PoweronMasterCtx;
    if (length < 11) {
        xcp_log_error("[PRTP] STATUS_RECV: invalid frame, len=%d\n", length);
        return -1;
    }
    if (packet[0] != 0xC0 || packet[1] != 0xD1) {
        xcp_log_error("[PRTP] STATUS_RECV: invalid header, %02X %02X\n", packet[0], packet[1]);
        return -2;
    }
    c->cachedState = packet[2];
    c->cachedSamples = (uint16_t)((packet[3] << 8) | packet[4]);
    /* The cast comes before the shift because a byte of 0x80 or more, promoted to int and shifted
       by 24, would run into the sign bit. */
    c->cachedDataSize = ((uint32_t)packet[5] << 24) | ((uint32_t)packet[6] << 16)
                        | ((uint32_t)packet[7] << 8) | packet[8];
    c->cachedPeriodUs = (uint16_t)((packet[9] << 8) | packet[10]);
    /* A report without a size keeps the earlier expectation. This happens before the switch, so a
       final report that carries a size is judged by that size. */
    if (c->cachedDataSize)
        c->expectedData = c->cachedDataSize;
    xcp_log("[PRTP] STATUS_RECV: state=%d, samples=%d, dataSize=%d, period=%dus\n", c->cachedState,
            c->cachedSamples, (int)c->cachedDataSize, c->cachedPeriodUs);
    switch (c->cachedState) {
    case 3:
        /* A repeated report of state 3 does not reopen an upload that already counts as complete. */
        if (c->state != XCP_POWERON_UPLOADING && c->state != XCP_POWERON_COMPLETE) {
            c->state = XCP_POWERON_UPLOADING;
            xcp_log("[PRTP] State -> UPLOADING on UPLOAD STATUS frame\n");
        }
        break;
    case 4:
        /* With 4096 bytes announced and 4090 received the upload ends in error; 4096 or more, or
           no announced size, counts as complete. */
        if (c->expectedData && c->totalReceived < c->expectedData) {
            /* The target says it is done but data is missing: that is not
             * a complete recording. */
            c->state = XCP_POWERON_ERROR;
            xcp_log_error("[PRTP] Upload INCOMPLETE: totalData=%d, expectedData=%d\n",
                          (int)c->totalReceived, (int)c->expectedData);
        } else {
            c->state = XCP_POWERON_COMPLETE;
            xcp_log("[PRTP] Upload COMPLETE: totalData=%d, expectedData=%d\n", (int)c->totalReceived,
                    (int)c->expectedData);
        }
        break;
    case 5:
        c->state = XCP_POWERON_ERROR;
        xcp_log("[PRTP] Slave ERROR state detected\n");
        break;
    default:
        break;
    }
    /* Called last, so that a host asking for the state from its callback sees the new one. Reports
       with other state numbers are passed on too. */
    if (c->callback)
        c->callback(packet, (uint32_t)length, c->userData);
    return 0;
}

/* Stores the bytes after the two-byte header and counts them. It accepts data in whatever state
   the session is and never changes that state; a frame with no payload ends with -3, because
   accumulate refuses empty input. */
int xcp_poweron_on_data_frame(const uint8_t* packet, int length)
{
    XcpPoweronCtx* c = &g_PoweronMasterCtx;
    if (length < 2) {
        xcp_log_error("[PRTP] DATA_RECV: invalid frame, len=%d\n", length);
        return -1;
    }
    if (packet[0] != 0xC0 || packet[1] != 0xD0) {
        xcp_log_error("[PRTP] DATA_RECV: invalid header, %02X %02X\n", packet[0], packet[1]);
        return -2;
    }
    uint32_t payload = (uint32_t)length - 2;
    if (c->frameCount < 3) {
        /* Zero-filled so that the fixed log format can print eleven bytes even for a shorter
           payload: one of 6 bytes shows five trailing 00. */
        uint8_t b[11] = { 0 };
        memcpy(b, packet + 2, payload < 11 ? payload : 11);
        xcp_log("[PRTP] DATA_RECV_RAW: frame=%d, payload=[%02X %02X %02X %02X %02X %02X %02X %02X "
                "%02X %02X %02X]\n",
                c->frameCount, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10]);
    }
    if (accumulate(packet + 2, payload) != 0) {
        xcp_log_error("[PRTP] DATA_RECV: accumulate failed, len=%d\n", (int)payload);
        return -3;
    }
    /* Counted only after the bytes are stored, so data that was refused is later missing from the
       total and the completeness check notices it. */
    c->frameCount++;
    c->totalReceived += payload;
    if (c->frameCount <= 3 || c->totalReceived % 1024 < payload)
        xcp_log("[PRTP] DATA_RECV: frame=%d, len=%d, total=%d\n", c->frameCount, (int)payload,
                (int)c->totalReceived);
    return 0;
}
