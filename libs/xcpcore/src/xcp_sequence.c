/* The link's own sequences (state machine in xcp_states.h, XcpLinkPhase):
 * connecting on a clean line, stopping what the master started on the
 * target, and ending the link (an orderly disconnect, or a link given up
 * after three refusals in a row).
 *
 * A connection starts on a clean line: an answer of an earlier connection
 * may still be on its way (a CONNECT that timed out is answered late), and
 * the target answers in order, so after CONNECT is answered SYNCH follows,
 * and everything before its ERR_CMD_SYNCH answer is dropped. Only then is
 * the link reported connected.
 *
 * Stopping the target's DAQ: START_STOP_SYNCH "stop all", then
 * START_STOP_DAQ_LIST "stop" for every list the master told to start whose
 * stop was not confirmed (some slaves stop only selected lists with "stop
 * all"). Each command waits for its answer; the outcome says what the target
 * confirmed: its DAQ stopped when it confirmed "stop all", or the stop of
 * every list the master started.
 *
 * Everything here runs on the protocol thread under the core lock, except
 * the accessors for host threads, which take the lock. */
#include "xcp_internal.h"

#include <stdio.h>
#include <string.h>

/* Lists the master told to start whose stop the target did not confirm. */
static uint32_t s_listsStarted;
/* DAQ packets came that no measurement of this link explains. */
static int s_strayDaq;
/* How the last stop of the target's DAQ and the last disconnect went. */
static unsigned s_lastClosing;

enum { OUT_NOT_SENT = 0, OUT_CONFIRMED, OUT_REFUSED, OUT_UNANSWERED };

void xcp_seq_list_started(uint16_t list)
{
    if (list < 32)
        s_listsStarted |= 1u << list;
}

void xcp_seq_list_stopped(uint16_t list)
{
    if (list < 32)
        s_listsStarted &= ~(1u << list);
}

void xcp_seq_lists_freed(void)
{
    s_listsStarted = 0;
    s_strayDaq = 0;
}

void xcp_seq_stray_daq(void)
{
    s_strayDaq = 1;
}

int xcp_seq_target_daq_may_run(void)
{
    return s_listsStarted != 0 || s_strayDaq || xcp_proc_daq_state() == XCP_STATE_DAQ_RUNNING;
}

unsigned xcp_master_last_closing(void)
{
    xcp_core_lock();
    unsigned outcome = s_lastClosing;
    xcp_core_unlock();
    return outcome;
}

/* ---- one sequence task ---- */

static int first_list(uint32_t mask)
{
    for (int i = 0; i < 32; ++i) {
        if (mask & (1u << i))
            return i;
    }
    return -1;
}

/* The phase after the stops: what the task does once the target's DAQ is
 * dealt with. */
static int phase_after_stops(const _TXcpTask* t)
{
    return t->type == XCP_TASK_CONNECT ? XCP_PHASE_DONE : XCP_PHASE_DISCONNECT;
}

/* The stops, when something of the master's may still run there. */
static int first_stop_phase(_TXcpTask* t)
{
    t->seqLists = s_listsStarted;
    if (!xcp_seq_target_daq_may_run())
        return phase_after_stops(t);
    return XCP_PHASE_STOP_ALL;
}

void xcp_seq_start(_TXcpTask* t)
{
    t->stopOutcome = OUT_NOT_SENT;
    t->disconnectOutcome = OUT_NOT_SENT;
    t->seqCode = 0;
    switch (t->type) {
    case XCP_TASK_CONNECT: t->phase = XCP_PHASE_CONNECT; break;
    case XCP_TASK_DISCONNECT:
    case XCP_TASK_GIVE_UP: t->phase = first_stop_phase(t); break;
    default: t->phase = XCP_PHASE_NONE; break;
    }
}

int xcp_seq_owns_answer(const _TXcpTask* t)
{
    return t && (t->phase == XCP_PHASE_STOP_ALL || t->phase == XCP_PHASE_STOP_LIST
                 || t->phase == XCP_PHASE_DISCONNECT);
}

static void issue_stop_list(_TXcpTask* t)
{
    const int list = first_list(t->seqLists & ~t->seqListsTried);
    uint8_t pkt[4] = { 0xDE, 0x00, (uint8_t)list, (uint8_t)(list >> 8) };
    xcp_log("xcp master: stopping DAQ list %d on the target\n", list);
    xcp_proc_command_sent(xcp_cmd_send(pkt, 4, 0xDE));
}

void xcp_seq_issue(_TXcpTask* t)
{
    switch (t->phase) {
    case XCP_PHASE_CONNECT:
        xcp_proc_command_sent(XcpMstrCmdConnect());
        break;
    case XCP_PHASE_IN_STEP:
        /* SYNCH goes out first (the line is not in step until it is
         * answered); nothing else to send. */
        g_XcpProcControl.resyncPending = 1;
        break;
    case XCP_PHASE_STOP_ALL: {
        static const uint8_t stopAll[2] = { 0xDD, 0x00 };
        xcp_log("xcp master: stopping the target's DAQ lists (START_STOP_SYNCH)\n");
        xcp_proc_command_sent(xcp_cmd_send(stopAll, 2, 0xDD));
        break;
    }
    case XCP_PHASE_STOP_LIST:
        issue_stop_list(t);
        break;
    case XCP_PHASE_DISCONNECT:
        xcp_log("xcp master: sending DISCONNECT to the target\n");
        xcp_proc_command_sent(xcp_cmd_send((const uint8_t[]){ 0xFE }, 1, 0xFE));
        break;
    default:
        break;
    }
}

/* The outcome of the stops: "stop all" confirmed, or the stop of every list
 * the master started. */
static int stops_confirmed(const _TXcpTask* t)
{
    return t->stopOutcome == OUT_CONFIRMED || (t->stopListsSent && t->seqLists == 0);
}

static const char* outcome_words(int outcome)
{
    switch (outcome) {
    case OUT_CONFIRMED: return "confirmed";
    case OUT_REFUSED: return "refused";
    case OUT_UNANSWERED: return "unanswered";
    default: return "not sent";
    }
}

/* What the target confirmed of the stops, for the log. */
static void stops_text(const _TXcpTask* t, char* out, size_t size)
{
    if (t->stopOutcome == OUT_NOT_SENT && !t->stopListsSent) {
        snprintf(out, size, "DAQ stop not needed");
    } else if (stops_confirmed(t)) {
        snprintf(out, size, "DAQ stop confirmed");
    } else if (t->seqCode) {
        snprintf(out, size, "DAQ stop refused (0x%02X %s)", (unsigned)(t->seqCode & 0xFF),
                 xcp_err_name((uint8_t)(t->seqCode & 0xFF)));
    } else {
        snprintf(out, size, "DAQ stop unanswered");
    }
}

static void finish_sequence(_TXcpTask* t)
{
    XcpProcControl* c = &g_XcpProcControl;
    const int stopsRan = t->stopOutcome != OUT_NOT_SENT || t->stopListsSent;
    const int stopped = !stopsRan || stops_confirmed(t);
    if (stopsRan && stopped)
        s_strayDaq = 0;
    s_lastClosing = (stopped ? XCP_MASTER_TARGET_DAQ_STOPPED : 0u)
                    | (t->disconnectOutcome == OUT_CONFIRMED ? XCP_MASTER_TARGET_DISCONNECTED : 0u);
    char stops[96];
    stops_text(t, stops, sizeof stops);
    switch (t->type) {
    case XCP_TASK_CONNECT:
        if (!stopped)
            xcp_log_warning("xcp master: connected, but the target's DAQ may still run: %s\n", stops);
        c->machineState = XCP_STATE_CONNECTED;
        c->linkStep = XCP_STEP_CONNECTED;
        xcp_state_append("xcp slave rsp cmd connect\r\n");
        xcp_log("xcp master: connected, the line is in step\n");
        xcp_proc_report_state(XCP_STATE_CONNECTED);
        xcp_task_finish(1);
        break;
    case XCP_TASK_DISCONNECT: {
        const int old = c->machineState == XCP_STATE_WRITING ? g_stateBeforeWrite : c->machineState;
        xcp_log("xcp master: link closed: %s, DISCONNECT %s\n", stops, outcome_words(t->disconnectOutcome));
        c->machineState = XCP_STATE_INACTIVE;
        c->linkStep = XCP_STEP_NOT_CONNECTED;
        if (old != XCP_STATE_INACTIVE)
            xcp_proc_report_state(XCP_STATE_INACTIVE);
        xcp_task_finish(t->disconnectOutcome == OUT_CONFIRMED);
        break;
    }
    case XCP_TASK_GIVE_UP: {
        _TXcpTask* held = t->held;
        t->held = NULL;
        xcp_log_warning("xcp master: link given up: %s, DISCONNECT %s\n", stops,
                        outcome_words(t->disconnectOutcome));
        xcp_task_finish(1);
        xcp_proc_drop_link();
        xcp_log_warning("xcp master: link given up, state reset to INACTIVE, port closed\n");
        if (held)
            xcp_task_abandon(held);
        break;
    }
    default:
        break;
    }
}

/* Moves on after the phase's command was answered or given up on. */
static void advance(_TXcpTask* t)
{
    switch (t->phase) {
    case XCP_PHASE_STOP_ALL:
        t->phase = t->seqLists ? XCP_PHASE_STOP_LIST : phase_after_stops(t);
        break;
    case XCP_PHASE_STOP_LIST:
        if (!(t->seqLists & ~t->seqListsTried))
            t->phase = phase_after_stops(t);
        break;
    case XCP_PHASE_DISCONNECT:
        t->phase = XCP_PHASE_DONE;
        break;
    default:
        break;
    }
    if (t->phase == XCP_PHASE_DONE)
        finish_sequence(t);
}

/* A stop of one list answered (or given up on): the next list not tried. */
static void list_answered(_TXcpTask* t, int outcome, uint8_t code)
{
    const int list = first_list(t->seqLists & ~t->seqListsTried);
    t->stopListsSent = 1;
    if (list < 0)
        return;
    t->seqListsTried |= 1u << list;
    if (outcome == OUT_CONFIRMED) {
        t->seqLists &= ~(1u << list);
        xcp_seq_list_stopped((uint16_t)list);
    } else if (outcome == OUT_REFUSED && !t->seqCode) {
        t->seqCode = 0x100 | code;
    }
}

void xcp_seq_answer(_TXcpTask* t, const uint8_t* packet, int length)
{
    const int positive = packet[0] == 0xFF;
    const uint8_t code = length > 1 ? packet[1] : 0xFF;
    const int outcome = positive ? OUT_CONFIRMED : OUT_REFUSED;
    if (!positive)
        xcp_log_warning("xcp master: the target refused %s (0x%02X %s)\n", xcp_cmd_name(g_iWaitRspMsgId),
                        code, xcp_err_name(code));
    switch (t->phase) {
    case XCP_PHASE_STOP_ALL:
        t->stopOutcome = outcome;
        if (!positive)
            t->seqCode = 0x100 | code;
        break;
    case XCP_PHASE_STOP_LIST:
        list_answered(t, outcome, code);
        break;
    case XCP_PHASE_DISCONNECT:
        t->disconnectOutcome = outcome;
        break;
    default:
        return;
    }
    advance(t);
}

void xcp_seq_unanswered(_TXcpTask* t)
{
    switch (t->phase) {
    case XCP_PHASE_STOP_ALL: t->stopOutcome = OUT_UNANSWERED; break;
    case XCP_PHASE_STOP_LIST: list_answered(t, OUT_UNANSWERED, 0); break;
    case XCP_PHASE_DISCONNECT: t->disconnectOutcome = OUT_UNANSWERED; break;
    default: return;
    }
    advance(t);
}

void xcp_seq_connect_answered(_TXcpTask* t)
{
    /* Maybe the answer of an earlier CONNECT: the line is put in step
     * before anything is taken as this connection's. */
    t->phase = XCP_PHASE_IN_STEP;
    g_XcpProcControl.resyncPending = 1;
}

void xcp_seq_in_step(_TXcpTask* t)
{
    if (!t || t->type != XCP_TASK_CONNECT || t->phase != XCP_PHASE_IN_STEP)
        return;
    t->phase = first_stop_phase(t);
    if (t->phase == XCP_PHASE_DONE)
        finish_sequence(t);
}
