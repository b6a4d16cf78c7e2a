/* Fuzz target of the XCP master's receive path (libFuzzer): the bytes a
 * device sends, as frames through the framer or as packets straight into the
 * receive handler, while each kind of waiter awaits an answer, so that the
 * answer, error and negative-response handlers all run:
 *   - a command of the current task (CONNECT, DISCONNECT, SET_MTA, DOWNLOAD,
 *     SHORT_UPLOAD, USER_CMD, START_STOP_DAQ_LIST or a DAQ set-up command),
 *   - a command of a host thread (a vendor command, a direct CONNECT or
 *     USER_CMD),
 *   - SYNCH, while the line is resynchronised,
 *   - nothing (answers nobody asked for, unasked vendor frames).
 * The commands go out for real, over a pseudo-terminal whose far end is read
 * empty before every input. No protocol thread runs: the handler is called
 * under the core lock, as that thread calls it.
 *
 * Input: a waiter byte, a command byte, a sub-command byte (its high half:
 * the errors answered before), a size byte, then
 * either one framed byte stream (when the size byte's top bit is set) or
 * packets of a length byte and that many bytes. */
#include "xcp_internal.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum Waiter { WAIT_NOTHING, WAIT_TASK, WAIT_HOST, WAIT_SYNCH, WAITER_KINDS };

/* Task commands and the task types they belong to. */
static const struct {
    uint8_t code;
    uint32_t taskType;
} kTaskCommands[] = {
    { 0xFF, XCP_TASK_CONNECT },    { 0xFE, XCP_TASK_DISCONNECT }, { 0xF6, XCP_TASK_WRITE },
    { 0xF0, XCP_TASK_WRITE },      { 0xF4, XCP_TASK_READ },       { 0xF1, XCP_TASK_TEST_START },
    { 0xF1, XCP_TASK_TEST_STOP },  { 0xDE, XCP_TASK_DAQ_START },  { 0xDE, XCP_TASK_DAQ_STOP },
    { 0xD6, XCP_TASK_DAQ_SETUP },  { 0xD5, XCP_TASK_DAQ_SETUP },  { 0xD4, XCP_TASK_DAQ_SETUP },
    { 0xD3, XCP_TASK_DAQ_SETUP },  { 0xE2, XCP_TASK_DAQ_SETUP },  { 0xE1, XCP_TASK_DAQ_SETUP },
    { 0xE0, XCP_TASK_DAQ_SETUP },
};
#define TASK_COMMANDS (sizeof kTaskCommands / sizeof kTaskCommands[0])

/* Vendor sub-commands a host thread sends (recorder, power-on recorder,
 * trigger), and the direct host commands. */
static const uint8_t kVendorSubs[] = { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                       0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10 };
#define VENDOR_SUBS (sizeof kVendorSubs / sizeof kVendorSubs[0])

static int s_farEnd = -1;
static XcpFramer s_framer;

/* The device side of the pseudo-terminal is read empty: what the master sent
 * is not looked at. */
static void drain_far_end(void)
{
    uint8_t sink[4096];
    while (read(s_farEnd, sink, sizeof sink) > 0) {
    }
}

int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    (void)argc;
    (void)argv;
    s_farEnd = posix_openpt(O_RDWR | O_NOCTTY);
    if (s_farEnd < 0 || grantpt(s_farEnd) != 0 || unlockpt(s_farEnd) != 0) {
        perror("fuzz_xcp_receive: no pseudo-terminal");
        abort();
    }
    fcntl(s_farEnd, F_SETFL, fcntl(s_farEnd, F_GETFL) | O_NONBLOCK);
    xcp_log_set_level(XCP_LOG_DEBUG); /* every line is formatted; none is written */
    xcp_link_defaults();
    snprintf(g_UartCfg.portName, sizeof g_UartCfg.portName, "%s", ptsname(s_farEnd));
    if (!xcp_proc_open_uart()) {
        fprintf(stderr, "fuzz_xcp_receive: cannot open %s\n", g_UartCfg.portName);
        abort();
    }
    g_iUartOpened = 1;
    xcp_framer_init(&s_framer, xcp_proc_recv_handler, NULL);
    return 0;
}

/* Back to a connected link with nothing out and nothing queued. */
static void reset_link(void)
{
    XcpProcControl* c = &g_XcpProcControl;
    xcp_proc_drop_all_tasks();
    xcp_vendor_reset();
    c->waitRsp = 0;
    c->waitOwner = XCP_WAIT_TASK;
    c->resyncPending = 0;
    c->failCount = 0;
    c->machineState = XCP_STATE_CONNECTED;
    c->linkStep = XCP_STEP_CONNECTED;
    g_iWaitRspMsgId = XCP_WAIT_NONE;
    g_consecutiveErrCount = 0;
    g_consecutiveRwTimeoutCount = 0;
    g_ulXcpMstrDly = 0;
    xcp_framer_flush(&s_framer);
}

/* A task of that type becomes the current one, and its command goes out. */
static void await_task_answer(uint8_t commandIndex, uint8_t size)
{
    const uint8_t code = kTaskCommands[commandIndex % TASK_COMMANDS].code;
    _TXcpTask* t;
    if (!task_create_new(&t))
        return;
    t->type = kTaskCommands[commandIndex % TASK_COMMANDS].taskType;
    t->address = 0x20000000u + size;
    t->size = 1u + size % 7u;
    t->data = calloc(1, 8);
    t->ownsData = 1;
    t->retryLimit = 3;
    g_XcpProcControl.curTask = t;
    if (t->type == XCP_TASK_WRITE && code == 0xF0)
        g_XcpProcControl.machineState = XCP_STATE_WRITING;
    uint8_t pkt[8] = { code, (uint8_t)t->size, 0, 0, 0, 0, 0, 0 };
    xcp_proc_command_sent(xcp_cmd_send(pkt, code == 0xFE ? 1 : 8, code));
}

/* A host thread's command, sent as such threads send it. */
static void await_host_answer(uint8_t commandIndex, uint8_t sub)
{
    switch (commandIndex % 3) {
    case 0: {
        const uint8_t pkt[2] = { 0xC0, kVendorSubs[sub % VENDOR_SUBS] };
        xcp_vendor_send("fuzz", pkt, 2);
        break;
    }
    case 1: {
        const uint8_t pkt[2] = { 0xFF, 0x00 };
        xcp_host_send("fuzz", pkt, 2, 0xFF, 1);
        break;
    }
    default: {
        const uint8_t pkt[2] = { 0xF1, sub };
        xcp_host_send("fuzz", pkt, 2, 0xF1, 1);
        break;
    }
    }
}

/* SYNCH goes out while the line is out of step. */
static void await_synch_answer(void)
{
    static const uint8_t synch[1] = { 0xFC };
    g_XcpProcControl.resyncPending = 1;
    xcp_proc_expect_response(XCP_WAIT_SYNCH, 0);
    xcpmaster_send_packet(synch, 1);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    xcp_core_lock();
    reset_link();
    switch (data[0] % WAITER_KINDS) {
    case WAIT_TASK:
        /* Errors answered before: a third in a row drops the link. */
        g_consecutiveErrCount = (data[2] >> 4) % 3;
        await_task_answer(data[1], data[3]);
        break;
    case WAIT_HOST: await_host_answer(data[1], data[2]); break;
    case WAIT_SYNCH: await_synch_answer(); break;
    default: break;
    }
    const uint8_t* p = data + 4;
    size_t left = size - 4;
    if (data[3] & 0x80) {
        xcp_framer_feed(&s_framer, p, left, 1000);
        xcp_framer_idle(&s_framer, 1000 + 2 * (unsigned)xcp_wait_timeout(XCP_MASTER_WAIT_FRAME_REST), (unsigned)xcp_wait_timeout(XCP_MASTER_WAIT_FRAME_REST));
    } else {
        while (left > 0) {
            size_t n = p[0];
            p++;
            left--;
            if (n > left)
                n = left;
            if (n > 0)
                xcp_proc_recv_handler(p, (int)n, NULL);
            p += n;
            left -= n;
        }
    }
    reset_link();
    xcp_core_unlock();
    drain_far_end();
    return 0;
}
