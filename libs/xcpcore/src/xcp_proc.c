/* Protocol thread and task queue.
 *
 * Host calls describe their work as tasks; one protocol thread takes them in
 * order, sends the commands, waits for answers, reads the port and dispatches
 * every packet. A second thread releases finished tasks.
 *
 * One command at a time: a task's command, a host thread's command (vendor
 * commands, the direct CONNECT and USER_CMD) or SYNCH is out until its answer
 * came or its time ran out, so every answer belongs to the command before it.
 * An answer that did not come in time may still arrive; until the line has
 * been resynchronised (SYNCH sent and everything up to its ERR_CMD_SYNCH
 * answer discarded) no other command goes out, except CONNECT, whose bare
 * answer cannot be mistaken for data and after which SYNCH follows.
 *
 * Locking: the core lock (recursive) guards the link state, the current task,
 * the command layer, the DAQ pools and the framer; the protocol thread holds
 * it while it issues commands and dispatches packets (and so while it calls
 * the host's callbacks), host calls hold it while they change that state.
 * The port lock (xcp_link.c) is taken after the core lock, never before. */
#include "xcp_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

XcpProcControl g_XcpProcControl;
uint16_t g_iWaitRspMsgId = XCP_WAIT_NONE;
uint32_t g_ulXcpMstrDly;
int g_consecutiveErrCount;
int g_consecutiveRwTimeoutCount;
char g_szXcpState[256];
int g_stateBeforeWrite;

_Static_assert(XCP_STATE_INACTIVE == 0 && XCP_STATE_CONNECTED == 1 && XCP_STATE_DAQ_STOPPED == 2
                   && XCP_STATE_DAQ_RUNNING == 5 && XCP_STATE_WRITING == 11,
               "the state numbers the host and the log know");
_Static_assert(XCP_STEP_MODE_SET == 8 && XCP_STEP_TEST_MODE_STOPPED == 13 && XCP_STEP_NEXT_ENTRY == 21,
               "the step numbers the log knows");

static pthread_mutex_t s_coreLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static __thread int s_coreLockDepth; /* how often this thread holds the lock */

static XcpThread s_procThread;
static int s_procRun;
static int s_threadsStarted;

/* The wait for the answer that is awaited while waitRsp is set. */
static XcpDeadline s_answerWait;
static uint64_t s_lastLatencyMs; /* how long the last answer took */
/* Commands given up on (no answer in time) since the line was last in step,
 * and whether the first of them was a DAQ stop: one command is out at a
 * time and the target answers in order, so while that stop is the only one
 * given up, the first answer that still arrives is its answer. */
static int s_givenUp;
static int s_givenUpStop;
/* A CONNECT of a host thread was answered: SYNCH follows, and the link is
 * connected once the line is in step. */
static int s_hostConnectInStep;
/* When the DAQ set-up's pacing delay began to run (0: not yet). */
static uint64_t s_pacingSinceMs;

/* Ends the protocol thread's wait on the port when a host thread has
 * changed what it must do: it waits for bytes or its next deadline, not on
 * a fixed tick, so nothing else would wake it. */
static XcpWaker s_waker = XCP_WAKER_NONE;

/* Host threads waiting for the line (they go before the next task command),
 * and those of them whose command must wait for a resynchronised line. */
static int s_hostWaiters;
static int s_hostSynchWaiters;

static int run_flag(const int* flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE); }
static void set_flag(int* flag, int v) { __atomic_store_n(flag, v, __ATOMIC_RELEASE); }

static int on_protocol_thread(void)
{
    return run_flag(&s_procRun) && pthread_equal(pthread_self(), s_procThread);
}

void xcp_proc_wake(void)
{
    if (!on_protocol_thread())
        xplat_waker_signal(&s_waker);
}

void xcp_core_lock(void)
{
    pthread_mutex_lock(&s_coreLock);
    s_coreLockDepth++;
}

void xcp_core_unlock(void)
{
    s_coreLockDepth--;
    pthread_mutex_unlock(&s_coreLock);
}

void xcp_proc_set_pacing(uint32_t passes)
{
    g_ulXcpMstrDly = passes;
    s_pacingSinceMs = 0;
}

void xcp_state_append(const char* text)
{
    size_t used = strlen(g_szXcpState);
    size_t room = sizeof g_szXcpState - used;
    if (room > 1)
        strncat(g_szXcpState, text, room - 1);
}

/* ---- state ---- */

void xcp_proc_report_state(int state)
{
    if (g_XcpProcControl.stateCallback)
        g_XcpProcControl.stateCallback(state, g_XcpProcControl.stateUser);
}

/* The wait of the table that an answer of that owner is awaited with. */
static int answer_wait_of(int owner)
{
    switch (owner) {
    case XCP_WAIT_HOST: return XCP_MASTER_WAIT_HOST_COMMAND;
    case XCP_WAIT_SYNCH: return XCP_MASTER_WAIT_SYNCH;
    case XCP_WAIT_PROBE: return XCP_MASTER_WAIT_STATUS_CHECK;
    default: return XCP_MASTER_WAIT_COMMAND;
    }
}

void xcp_proc_expect_response(int owner, int timeoutMs)
{
    g_XcpProcControl.waitRsp = 1;
    g_XcpProcControl.waitOwner = owner;
    xcp_deadline_start(&s_answerWait, answer_wait_of(owner), timeoutMs);
}

void xcp_proc_command_sent(int sendResult)
{
    if (sendResult == 0) {
        /* Answers are dispatched by this thread under the core lock, which
         * it holds while it sends: none can come before this. */
        xcp_proc_expect_response(XCP_WAIT_TASK, 0);
        return;
    }
    /* Nothing went out: no answer can come, so this is a failure of the
     * task at once (retried, then ended by the retry limit). */
    g_XcpProcControl.waitRsp = 0;
    g_XcpProcControl.failCount++;
    xcp_proc_set_pacing(80);
    xcp_log_error("xcp master: command not sent, the serial link failed\n");
}

void xcp_proc_response_arrived(void)
{
    s_lastLatencyMs = xcp_deadline_waited(&s_answerWait, xplat_now_ms());
    g_XcpProcControl.waitRsp = 0;
}

/* The failure rules for a task that timed out, ran out of retries or was
 * refused for good. */
static void xcp_task_reset_state(_TXcpTask* task)
{
    XcpProcControl* c = &g_XcpProcControl;
    int old = c->machineState;
    if (c->linkStep > XCP_STEP_CONNECTED)
        c->linkStep = c->machineState > XCP_STATE_INACTIVE ? XCP_STEP_CONNECTED : XCP_STEP_NOT_CONNECTED;
    if (c->waitOwner == XCP_WAIT_TASK) {
        /* Its own command's answer is not awaited any more; a SYNCH or a
         * host thread's command that is out still is. */
        c->waitRsp = 0;
    }
    int reportAlways = 0;
    switch (task->type) {
    case XCP_TASK_CONNECT:
        c->machineState = XCP_STATE_INACTIVE;
        g_consecutiveRwTimeoutCount = 0;
        reportAlways = 1;
        break;
    case XCP_TASK_DAQ_SETUP:
        /* The target holds part of a DAQ list: nothing the host could
         * measure with. A refusal or a lost answer is no lost link: a
         * connected target stays connected (the link check decides about
         * one that no longer answers), one that was never connected stays
         * unconnected. The host learns of the failure from the set-up's
         * outcome and a report of the state, also when it is unchanged,
         * and sets DAQ up again (from FREE_DAQ). */
        c->machineState = old > XCP_STATE_INACTIVE ? XCP_STATE_CONNECTED : XCP_STATE_INACTIVE;
        c->linkStep = old > XCP_STATE_INACTIVE ? XCP_STEP_CONNECTED : XCP_STEP_NOT_CONNECTED;
        xcp_daq_set_setup_outcome(0);
        reportAlways = 1;
        break;
    case XCP_TASK_DAQ_START:
        if (c->machineState == XCP_STATE_DAQ_RUNNING)
            c->machineState = XCP_STATE_DAQ_STOPPED;
        break;
    case XCP_TASK_DAQ_STOP:
    case XCP_TASK_TEST_STOP:
    case XCP_TASK_GIVE_UP:
        break;
    case XCP_TASK_TEST_START:
        c->machineState = XCP_STATE_CONNECTED;
        break;
    case XCP_TASK_READ:
    case XCP_TASK_WRITE:
        if (task->type == XCP_TASK_WRITE && c->machineState == XCP_STATE_WRITING) {
            c->machineState = g_stateBeforeWrite;
            old = c->machineState;
        }
        if (++g_consecutiveRwTimeoutCount > 4) {
            xcp_log_error("xcp master: %d consecutive R/W timeouts, check device connection\n",
                          g_consecutiveRwTimeoutCount);
            g_consecutiveRwTimeoutCount = 0;
        }
        break;
    default:
        c->machineState = XCP_STATE_INACTIVE;
        break;
    }
    if (reportAlways || c->machineState != old)
        xcp_proc_report_state(c->machineState);
    xcp_log_debug("xcp_task_reset_state: task type=%d, machine state %d -> %d\n", (int)task->type,
                  old, c->machineState);
}

/* A CONNECT that got no (positive) answer: nothing is connected, and the
 * port goes as with a pulled cable; only a new connect opens it again. */
static void close_after_failed_connect(void)
{
    if (!g_iUartOpened)
        return;
    xcp_log_warning("xcp master: CONNECT not accepted, closing the port\n");
    xcp_proc_drop_all_tasks();
    xcp_proc_close_uart();
    g_iUartOpened = 0;
    g_szOpenedUartNm[0] = '\0';
}

void xcp_task_fail(void)
{
    _TXcpTask* t = g_XcpProcControl.curTask;
    if (!t)
        return;
    const int connect = t->type == XCP_TASK_CONNECT;
    const int givingUp = t->type == XCP_TASK_GIVE_UP;
    _TXcpTask* held = t->held;
    t->held = NULL;
    xcp_task_reset_state(t);
    xcp_task_finish(0);
    if (connect)
        close_after_failed_connect();
    if (givingUp)
        xcp_proc_drop_link();
    if (held)
        xcp_task_abandon(held);
}

/* Connected and not in the middle of a DAQ set-up (which is the current
 * task while it runs). */
static int link_ready_for_rw(void)
{
    switch (g_XcpProcControl.linkStep) {
    case XCP_STEP_CONNECTED:
    case XCP_STEP_DAQ_STARTED:
    case XCP_STEP_DAQ_STOPPED:
    case XCP_STEP_TEST_MODE_STARTED:
    case XCP_STEP_TEST_MODE_STOPPED:
        return 1;
    default:
        return 0;
    }
}

/* What the current task sends next. */
enum { NEXT_NOTHING, NEXT_CONNECT, NEXT_COMMAND };

static int task_next_command(const _TXcpTask* t)
{
    const XcpProcControl* c = &g_XcpProcControl;
    switch (t->type) {
    case XCP_TASK_CONNECT:
        return t->phase == XCP_PHASE_CONNECT ? NEXT_CONNECT : NEXT_COMMAND;
    case XCP_TASK_WRITE:
        return c->machineState > XCP_STATE_INACTIVE ? NEXT_COMMAND : NEXT_NOTHING;
    case XCP_TASK_READ:
        return link_ready_for_rw() && t->address != 0 ? NEXT_COMMAND : NEXT_NOTHING;
    default:
        return NEXT_COMMAND;
    }
}

/* The answer awaited by the command that is out did not come in time. It may
 * still come, so the line is resynchronised before the next command. */
static void wait_expired(uint64_t waited)
{
    XcpProcControl* c = &g_XcpProcControl;
    int owner = c->waitOwner;
    _TXcpTask* t = c->curTask;
    const int stop = owner == XCP_WAIT_TASK && t && t->type == XCP_TASK_DAQ_STOP;
    if (!c->resyncPending)
        s_givenUp = 0; /* the line was in step: nothing else is on its way */
    s_givenUpStop = ++s_givenUp == 1 && stop;
    c->waitRsp = 0;
    c->resyncPending = 1;
    switch (owner) {
    case XCP_WAIT_TASK:
        if (t && xcp_seq_owns_answer(t)) {
            /* A stop or DISCONNECT of the link's own sequence: it goes on
             * with the next command (after SYNCH), and says what was not
             * answered. */
            xcp_log_warning("xcp master: no answer to %s (0x%02X) within %d ms\n", xcp_cmd_name(g_iWaitRspMsgId),
                            g_iWaitRspMsgId & 0xFF, (int)waited);
            xcp_seq_unanswered(t);
            break;
        }
        if (t)
            t->unanswered = 1;
        xcp_log_warning("xcp master process thread: timeout waiting %d ms for rsp, cmd_type = %d, "
                        "quit\n",
                        (int)waited, 0);
        xcp_log_warning("xcp master: no answer to %s (0x%02X)\n", xcp_cmd_name(g_iWaitRspMsgId),
                        g_iWaitRspMsgId & 0xFF);
        if (stop) {
            /* The stop itself may have been lost on the line, or only its
             * answer: either way it goes out again once the line is in step
             * (a stopped list answers a stop too), unless its late answer
             * comes first. Only an answer tells that the target stopped. */
            xcp_live_stop_unconfirmed(1);
            c->failCount++;
            xcp_log_warning("xcp master: the DAQ stop goes out again once the line is in step\n");
            xcp_live_doubt();
        } else {
            /* The target may be gone or restarted: the link is checked (a
             * connect that fails reports state 0, and nothing is checked).
             * The check is due before the task's failure is reported, so
             * that a host learning of it finds the check under way. */
            xcp_live_doubt();
            xcp_task_fail();
        }
        break;
    case XCP_WAIT_HOST:
        xcp_log_warning("xcp master: no answer to %s (0x%02X) within %d ms\n",
                        xcp_cmd_name(g_iWaitRspMsgId), g_iWaitRspMsgId & 0xFF, (int)waited);
        xcp_live_doubt();
        break;
    case XCP_WAIT_PROBE:
        xcp_log_warning("xcp master: no answer to GET_STATUS within %d ms\n", (int)waited);
        xcp_live_unanswered();
        break;
    default:
        /* No answer to SYNCH for so long: it is lost (or the target is not
         * connected). SYNCH goes out again before the next command; while
         * connected, a SYNCH without answer puts the link in doubt. */
        xcp_log_warning("xcp master: no answer to SYNCH within %d ms, sending it again\n",
                        (int)waited);
        if (t && t->type == XCP_TASK_CONNECT && t->phase == XCP_PHASE_IN_STEP) {
            /* The target answered CONNECT but not SYNCH: no clean line, no
             * connection. */
            xcp_log_warning("xcp master: CONNECT answered but SYNCH not: the connect failed\n");
            xcp_task_fail();
            break;
        }
        s_hostConnectInStep = 0; /* a CONNECT of a host thread is asked again */
        xcp_live_unanswered();
        break;
    }
}

/* While SYNCH is out, the task that needs the line fails once the line has
 * not come in step for as long as it would have waited for its own answer
 * (late answers the target still works off count as progress); the next one
 * waits anew. While the link is checked, the task waits for the check's
 * verdict instead: a lost link drops it, a link kept lets it go out. */
static void fail_task_waiting_for_line(uint64_t now)
{
    _TXcpTask* t = g_XcpProcControl.curTask;
    /* A connect waits for its own SYNCH as long as the SYNCH's wait. */
    if (!t || task_next_command(t) != NEXT_COMMAND || t->type == XCP_TASK_CONNECT)
        return;
    if (xcp_live_checking()) {
        t->lineWaiting = 0;
        return;
    }
    if (!t->lineWaiting) {
        t->lineWaiting = 1;
        xcp_deadline_start(&t->lineWait, XCP_MASTER_WAIT_LINE_IN_STEP, 0);
        return;
    }
    if (!xcp_deadline_expired(&t->lineWait, now))
        return;
    xcp_log_warning("xcp master: the line is not in step for %d ms, %s not sent\n",
                    (int)xcp_deadline_waited(&t->lineWait, now), t->type == XCP_TASK_READ ? "read" : "command");
    xcp_task_fail();
}

/* 1 when no answer is awaited; else gives up on the answer when its wait
 * ran out. */
static int xcp_proc_check_wait_rsp(void)
{
    XcpProcControl* c = &g_XcpProcControl;
    if (!c->waitRsp)
        return 1;
    uint64_t now = xplat_now_ms();
    if (c->waitOwner == XCP_WAIT_SYNCH)
        fail_task_waiting_for_line(now);
    if (c->waitRsp && xcp_deadline_expired(&s_answerWait, now))
        wait_expired(xcp_deadline_waited(&s_answerWait, now));
    return 0;
}

static void task_start(_TXcpTask* t)
{
    XcpProcControl* c = &g_XcpProcControl;
    t->retryLimit = 5;
    /* Only the DAQ tasks install the measurement's callback, user pointer
     * and handle: a read must not redirect a running measurement. */
    if (t->type == XCP_TASK_DAQ_SETUP || t->type == XCP_TASK_DAQ_START) {
        if (t->daqHandle)
            c->daqHandle = t->daqHandle;
        if (t->dataCallback)
            c->dataCallback = t->dataCallback;
        if (t->userData)
            c->dataUser = t->userData;
    }
    c->curTask = t;
    xcp_seq_start(t);
    if (t->type == XCP_TASK_DAQ_SETUP) {
        if (c->machineState <= XCP_STATE_INACTIVE) {
            /* Only a connect connects: a set-up on a link that is not up
             * fails at once, and says so with state 0. */
            xcp_log_warning("xcp master: not connected, DAQ set-up not sent\n");
            xcp_task_fail();
            return;
        }
        /* A set-up always runs its whole sequence from FREE_DAQ, whatever
         * an earlier task left behind (a stopped or started list, test
         * mode). Without this, a set-up queued behind a stop would find the
         * step "DAQ stopped", send nothing and wait for ever. */
        c->linkStep = XCP_STEP_CONNECTED;
        /* The state it starts from, as a repeated report; not 0, which the
         * host reads as a failed connection or set-up. */
        xcp_proc_report_state(c->machineState);
    }
}

int xcp_proc_daq_state(void)
{
    const XcpProcControl* c = &g_XcpProcControl;
    return c->machineState == XCP_STATE_WRITING ? g_stateBeforeWrite : c->machineState;
}

/* A start acts on the list the target holds; where there is none (not
 * connected, no set-up) it ends without a command and without reporting a
 * state the link is not in. A stop goes to every connected target, whatever
 * the library last concluded of its DAQ (a stop whose answer got lost, a
 * status read, a reconnection): only the target's answer tells; without a
 * connection no stop can reach it. 1 when the task ended. */
static int daq_task_cannot_act(_TXcpTask* t)
{
    int state = xcp_proc_daq_state();
    if (t->type == XCP_TASK_DAQ_START) {
        if (state == XCP_STATE_DAQ_STOPPED || state == XCP_STATE_DAQ_RUNNING)
            return 0;
        xcp_log_warning("xcp master: no DAQ list on the target (state=%d), start not sent\n",
                        state);
        xcp_task_finish(0);
        return 1;
    }
    if (state > XCP_STATE_INACTIVE)
        return 0;
    xcp_log_warning("xcp master: not connected (state=%d), stop not sent\n", state);
    xcp_task_finish(0);
    return 1;
}

/* The DAQ set-up sends its next command as soon as the answer to the last
 * one came: a command is answered only once the target has done it, so a
 * wait between them would only add to the start (a fixed wait after each
 * answer made a set-up of 128 variables last seconds). After a refused or
 * failed command the set-up waits the delay in milliseconds before it sends
 * it again, counted from the first look after the answer. 1 while it runs. */
static int pacing_holds(void)
{
    if (g_ulXcpMstrDly == 0)
        return 0;
    uint64_t now = xplat_now_ms();
    if (s_pacingSinceMs == 0)
        s_pacingSinceMs = now;
    if (now - s_pacingSinceMs <= g_ulXcpMstrDly)
        return 1;
    xcp_proc_set_pacing(0);
    return 0;
}

/* When the pacing delay ends (0: not running). */
static uint64_t pacing_deadline(void)
{
    if (g_ulXcpMstrDly == 0 || s_pacingSinceMs == 0)
        return 0;
    return s_pacingSinceMs + g_ulXcpMstrDly + 1;
}

void xcp_proc_send_next_upload(const _TXcpTask* t)
{
    uint32_t left = t->size - t->done;
    uint8_t chunk = (uint8_t)(left < XCP_UPLOAD_CHUNK ? left : XCP_UPLOAD_CHUNK);
    xcp_log_debug("xcp master: short upload, addr 0x%08X, size %d\n", t->address + t->done, (int)chunk);
    xcp_proc_command_sent(XcpMstrCmdShortUpload(chunk, t->address + t->done));
}

void xcp_proc_send_next_download(const _TXcpTask* t)
{
    uint32_t left = t->size - t->done;
    uint8_t chunk = (uint8_t)(left < XCP_DOWNLOAD_CHUNK ? left : XCP_DOWNLOAD_CHUNK);
    xcp_log_debug("xcp master: sending DOWNLOAD command, size %d\n", (int)chunk);
    xcp_proc_command_sent(XcpMstrCmdDwnld(chunk, t->data + t->done));
}

static void xcp_proc_handle_command(_TXcpTask* t)
{
    XcpProcControl* c = &g_XcpProcControl;
    switch (t->type) {
    case XCP_TASK_CONNECT:
    case XCP_TASK_DISCONNECT:
    case XCP_TASK_GIVE_UP:
        xcp_seq_issue(t);
        break;
    case XCP_TASK_DAQ_SETUP:
        if (c->machineState == XCP_STATE_DAQ_RUNNING) {
            /* The set-up replaces the running list (FREE_DAQ ends it on the
             * target); the host learns that DAQ no longer runs, so that a
             * set-up that then fails does not leave it believing in state 5. */
            xcp_log_error("xcp_proc_handle_command: error machine state when start init daq\n");
            c->linkStep = XCP_STEP_CONNECTED;
            c->machineState = XCP_STATE_CONNECTED;
            xcp_proc_report_state(c->machineState);
        }
        if (pacing_holds())
            break;
        xcp_proc_machine_init_daq_state_machine();
        break;
    case XCP_TASK_DAQ_START:
        if (daq_task_cannot_act(t))
            break;
        g_XcpStartStopDaqLst.mode = 1;
        xcp_log("xcp master: start daq running\n");
        xcp_proc_command_sent(XcpMstrCmdStartStopDaqLst());
        break;
    case XCP_TASK_DAQ_STOP:
        if (daq_task_cannot_act(t))
            break;
        xcp_log("xcp master: stop daq running\n");
        xcpmaster_flush_rx_buffer();
        xcp_link_purge(1, 0);
        g_XcpStartStopDaqLst.mode = 0;
        xcp_proc_command_sent(XcpMstrCmdStartStopDaqLst());
        break;
    case XCP_TASK_READ:
        if (c->linkStep == XCP_STEP_NOT_CONNECTED) {
            xcp_log_warning("xcp master: cannot process GET_ADDR in inactive state, finishing task\n");
            xcp_task_finish(0);
        } else if (!link_ready_for_rw()) {
            /* a DAQ set-up owns the link: wait for it */
        } else if (t->address == 0) {
            xcp_log_warning("xcp master: skip upload for invalid address 0x00000000, size=%d\n",
                            (int)t->size);
            _TXcpVarItem* item = (_TXcpVarItem*)t->userData;
            if (t->itemCallback && item) {
                item->status = 0x23;
                memset(item->value, 0, 4);
                t->itemReported = 1;
                t->itemCallback(item, item);
            }
            xcp_task_finish(0);
        } else {
            xcp_proc_send_next_upload(t);
        }
        break;
    case XCP_TASK_WRITE:
        if (c->machineState > XCP_STATE_INACTIVE) {
            /* Sent again after a lost or refused answer, it starts at the
             * first byte the target has not confirmed. */
            xcp_log_debug("xcp master: sending SET_MTA command, addr 0x%08X\n", t->address + t->done);
            if (c->machineState != XCP_STATE_WRITING)
                g_stateBeforeWrite = c->machineState;
            xcp_proc_command_sent(XcpMstrCmdSetMta(t->address + t->done));
            if (c->waitRsp)
                c->machineState = XCP_STATE_WRITING;
        } else {
            /* Only a connect connects: a write on a link that is not up
             * sends nothing. */
            xcp_log_warning("xcp master: not connected, write not sent\n");
            xcp_task_finish(0);
        }
        break;
    case XCP_TASK_TEST_START:
    case XCP_TASK_TEST_STOP: {
        int start = t->type == XCP_TASK_TEST_START;
        xcp_log(start ? "xcp master: sending test mode start command\n"
                      : "xcp master: sending test mode stop command\n");
        xcp_log(start ? "xcp master  : sending TEST MODE START command to slave\n"
                      : "xcp master  : sending TEST MODE STOP command to slave\n");
        xcp_proc_command_sent(XcpMstrCmdUsrCmdWithSubCmd(start ? 0x01 : 0x02));
        break;
    }
    default:
        break;
    }
}

/* SYNCH: its answer is ERR_CMD_SYNCH, and everything that arrives before it
 * answers something older. */
static void send_synch(void)
{
    static const uint8_t synch[1] = { 0xFC };
    xcp_log("xcp master: resynchronising the line (SYNCH)\n");
    xcp_proc_expect_response(XCP_WAIT_SYNCH, 0);
    if (xcpmaster_send_packet(synch, 1) != 0) {
        g_XcpProcControl.waitRsp = 0;
        if (g_XcpProcControl.curTask && task_next_command(g_XcpProcControl.curTask) == NEXT_COMMAND)
            xcp_task_fail();
        xcp_live_unanswered();
    }
}

/* One command goes out when the line is free: SYNCH first while the line is
 * out of step (unless only a CONNECT is due), then the link check's
 * GET_STATUS, then a waiting host thread's command (sent by that thread),
 * then the current task's next command. */
static void issue_next(int skipTask)
{
    XcpProcControl* c = &g_XcpProcControl;
    _TXcpTask* t = skipTask ? NULL : c->curTask;
    int hostNeedsSynch = __atomic_load_n(&s_hostSynchWaiters, __ATOMIC_ACQUIRE) > 0;
    int checkDue = xcp_live_check_due(xplat_now_ms());
    if (c->resyncPending
        && (hostNeedsSynch || checkDue || s_hostConnectInStep || (t && task_next_command(t) == NEXT_COMMAND))) {
        send_synch();
        return;
    }
    if (checkDue) {
        xcp_live_send_probe();
        return;
    }
    if (__atomic_load_n(&s_hostWaiters, __ATOMIC_ACQUIRE) > 0)
        return;
    if (t)
        xcp_proc_handle_command(t);
}

void xcp_proc_resync_done(void)
{
    XcpProcControl* c = &g_XcpProcControl;
    c->resyncPending = 0;
    s_givenUp = 0;
    s_givenUpStop = 0;
    xcp_log("xcp master: line resynchronised\n");
    xcp_live_resynced(xplat_now_ms(), s_lastLatencyMs);
    if (s_hostConnectInStep && c->machineState == XCP_STATE_INACTIVE) {
        s_hostConnectInStep = 0;
        c->machineState = XCP_STATE_CONNECTED;
        c->linkStep = XCP_STEP_CONNECTED;
        xcp_log("xcp master: connected, the line is in step\n");
        xcp_proc_report_state(XCP_STATE_CONNECTED);
    }
    xcp_seq_in_step(c->curTask);
}

void xcp_proc_host_connect_answered(void)
{
    /* Maybe the answer of an earlier CONNECT of the retries: the line is
     * put in step before the link counts as connected. */
    s_hostConnectInStep = 1;
    g_XcpProcControl.resyncPending = 1;
}

int xcp_proc_take_late_stop_answer(const uint8_t* packet, int length)
{
    if (!s_givenUpStop || length < 1)
        return 0;
    s_givenUpStop = 0;
    XcpProcControl* c = &g_XcpProcControl;
    /* The stop that is still waiting to go out again ends with it. */
    _TXcpTask* t = c->curTask && c->curTask->type == XCP_TASK_DAQ_STOP ? c->curTask : NULL;
    if (packet[0] != 0xFF) {
        /* Refused after all: the target's DAQ runs on. */
        const uint8_t code = length > 1 ? packet[1] : 0xFF;
        xcp_log_warning("xcp master: the target refused the DAQ stop late (0x%02X %s)\n", code,
                        xcp_err_name(code));
        xcp_live_stop_unconfirmed(0);
        if (t) {
            t->refusedWith = code + 1;
            t->refusal = 0x100u | code;
            xcp_task_finish(0);
        }
        return 1;
    }
    xcp_live_stop_unconfirmed(0);
    xcp_seq_list_stopped(g_XcpStartStopDaqLst.daqListNo);
    if (xcp_proc_daq_state() == XCP_STATE_DAQ_RUNNING) {
        xcp_log_warning("xcp master: the target answered the DAQ stop late: DAQ stopped, state 5 -> 2\n");
        if (c->machineState == XCP_STATE_WRITING)
            g_stateBeforeWrite = XCP_STATE_DAQ_STOPPED;
        else
            c->machineState = XCP_STATE_DAQ_STOPPED;
        xcp_proc_report_state(XCP_STATE_DAQ_STOPPED);
    }
    /* Its waiter learns of the stop after the state report. */
    if (t) {
        c->linkStep = XCP_STEP_DAQ_STOPPED;
        xcp_task_finish(1);
    }
    return 1;
}

/* Drops every task and brings the link to state 0; the state it left. */
static int reset_link_state(void)
{
    XcpProcControl* c = &g_XcpProcControl;
    int old = c->machineState;
    xcp_proc_drop_all_tasks();
    g_consecutiveRwTimeoutCount = 0;
    g_consecutiveErrCount = 0;
    xcp_proc_set_pacing(0);
    c->machineState = XCP_STATE_INACTIVE;
    c->linkStep = XCP_STEP_NOT_CONNECTED;
    if (c->waitRsp)
        c->resyncPending = 1; /* that answer may still come */
    c->waitRsp = 0;
    c->failCount = 0;
    s_givenUp = 0;
    s_givenUpStop = 0;
    s_hostConnectInStep = 0;
    xcp_live_reset();
    return old;
}


/* The link is gone: every task is dropped, state 0 reported, and the port
 * closed, so that a later connect opens the device afresh and nothing goes
 * out to a target that is not connected meanwhile. */
void xcp_proc_drop_link(void)
{
    /* The host learns of the loss before the waiter of a dropped task wakes:
     * a call that fails with the link finds it gone, not refused. */
    XcpProcControl* c = &g_XcpProcControl;
    const int old = c->machineState == XCP_STATE_WRITING ? g_stateBeforeWrite : c->machineState;
    c->machineState = XCP_STATE_INACTIVE;
    if (old != XCP_STATE_INACTIVE)
        xcp_proc_report_state(XCP_STATE_INACTIVE);
    reset_link_state();
    /* What the recorders were doing over the link ends with it: an upload
     * cut short is no upload under way, and nothing is armed any more. */
    xcp_vendor_link_dropped();
    xcp_proc_close_uart();
    g_iUartOpened = 0;
    g_szOpenedUartNm[0] = '\0';
}

/* The device is gone (adapter unplugged, far end of a pseudo-terminal
 * closed): nothing will arrive any more, and a running DAQ list has no
 * answer that could time out. The link drops to state 0 at once. */
static void xcp_proc_link_lost(void)
{
    xcp_log_warning("xcp master: serial device '%s' lost (hang-up or error), state reset to "
                    "INACTIVE\n",
                    g_szOpenedUartNm[0] ? g_szOpenedUartNm : g_UartCfg.portName);
    xcp_proc_drop_link();
}

/* Three refusals in a row: the master gives the link up. The target still
 * answers, so what the master started there is stopped first (its DAQ
 * lists, then the connection, each command awaited: the outcome says what
 * the target confirmed), and then the port goes as with a pulled cable. */
void xcp_proc_force_disconnect(void)
{
    XcpProcControl* c = &g_XcpProcControl;
    xcp_log_warning("xcp master: %d consecutive ERR responses, forcing disconnect\n",
                    g_consecutiveErrCount);
    g_consecutiveErrCount = 0;
    /* The refused task's waiter learns of its failure once the link is
     * gone, as with a link lost: the window tells the loss, not a refusal. */
    _TXcpTask* refused = c->curTask;
    c->curTask = NULL;
    if (refused && refused->type == XCP_TASK_DAQ_SETUP)
        xcp_daq_set_setup_outcome(0);
    xcp_proc_drop_all_tasks();
    _TXcpTask* t;
    if (!task_create_new(&t)) {
        xcp_proc_drop_link();
        if (refused)
            xcp_task_abandon(refused);
        return;
    }
    t->type = XCP_TASK_GIVE_UP;
    t->retryLimit = 5;
    t->held = refused;
    c->failCount = 0;
    c->curTask = t;
    xcp_seq_start(t);
}

/* The target no longer answers as a connected target (it lost its power or
 * restarted): the same loss as a device that went away. */
void xcp_proc_target_lost(const char* why)
{
    xcp_log_warning("xcp master: link lost: %s, state reset to INACTIVE\n", why);
    xcp_proc_drop_link();
}

/* ---- commands of host threads ---- */

/* The line takes a host thread's command: nothing is out and, unless the
 * command is CONNECT, the line is in step. */
static int line_free_for_host(int isConnect)
{
    const XcpProcControl* c = &g_XcpProcControl;
    return !c->waitRsp && (isConnect || !c->resyncPending);
}

int xcp_host_send(const char* who, const uint8_t* pkt, int len, uint16_t awaited, int awaitAnswer)
{
    int isConnect = len > 0 && pkt && pkt[0] == 0xFF;
    /* Without a running protocol thread nobody frees the line; on it, or
     * with the core lock held more than once, waiting would block the very
     * thread that frees it. Such a command goes out as it is. */
    int mayWait = g_iUartOpened && xcp_proc_host_may_wait();
    if (mayWait && !line_free_for_host(isConnect)) {
        __atomic_add_fetch(&s_hostWaiters, 1, __ATOMIC_ACQ_REL);
        if (!isConnect)
            __atomic_add_fetch(&s_hostSynchWaiters, 1, __ATOMIC_ACQ_REL);
        XcpDeadline lineWait;
        xcp_deadline_start(&lineWait, XCP_MASTER_WAIT_LINE, 0);
        int free = 0;
        /* The protocol thread resynchronises the line for a waiting host
         * thread: wake it, or it would first sleep out its idle wait. */
        xcp_proc_wake();
        while (g_iUartOpened && !(free = line_free_for_host(isConnect))
               && !xcp_deadline_expired(&lineWait, xplat_now_ms())) {
            xcp_core_unlock();
            xplat_sleep_ms(1);
            xcp_core_lock();
        }
        __atomic_sub_fetch(&s_hostWaiters, 1, __ATOMIC_ACQ_REL);
        if (!isConnect)
            __atomic_sub_fetch(&s_hostSynchWaiters, 1, __ATOMIC_ACQ_REL);
        if (g_iUartOpened && !free) {
            xcp_log_error("%s: the link stayed busy for %d ms without progress, command not sent\n", who,
                          (int)xcp_deadline_waited(&lineWait, xplat_now_ms()));
            return 1;
        }
    }
    if (awaited != XCP_WAIT_NONE)
        g_iWaitRspMsgId = awaited;
    if (awaitAnswer && g_iUartOpened)
        xcp_proc_expect_response(XCP_WAIT_HOST, 0);
    int rc = xcpmaster_send_packet(pkt, len);
    if (rc != 0 && awaitAnswer && g_XcpProcControl.waitOwner == XCP_WAIT_HOST)
        g_XcpProcControl.waitRsp = 0;
    return rc;
}

/* ---- the protocol thread ---- */

/* Passes (about 1 ms each) of lasting hang-up after which the device counts
 * as gone; a single error report is not enough. */
#define XCP_HANGUP_PASSES 50
/* The longest wait on the port without a look at the state: a safety net,
 * every change that matters also wakes the thread. */
#define XCP_IDLE_WAIT_MS 1000
/* While DAQ runs and nothing else is going on, a read that leaves a DAQ
 * cycle unfinished is followed by a pause of at most this long, so that the
 * next read takes the rest of the cycle instead of one more packet: a
 * target sends them one by one, and a wake-up per packet costs more than
 * decoding it. Once a cycle is whole the thread waits for the next byte
 * instead: the next cycle wakes it, one wake-up a cycle where its packets
 * come together. Short against a DAQ cycle, so that the receive time of each
 * cycle (its time stamp on the host) stays within it. A task or a host
 * thread ends the pause at once. */
#define XCP_DAQ_READ_PAUSE_MS 5

static uint64_t earlier(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}

/* How long the thread may wait for bytes before it has something to do: the
 * nearest deadline of an awaited answer, of a task waiting for the line, of
 * the set-up's pacing or of a partial frame. Under the core lock, after the
 * pass has issued what it could. */
static int next_wait_ms(void)
{
    const XcpProcControl* c = &g_XcpProcControl;
    uint64_t now = xplat_now_ms();
    uint64_t due = now + XCP_IDLE_WAIT_MS;
    _TXcpTask* t = c->curTask;
    if (!t && !xcp_task_queue_empty())
        return 0;
    if (c->waitRsp) {
        due = earlier(due, xcp_deadline_due(&s_answerWait) + 1);
        if (c->waitOwner == XCP_WAIT_SYNCH && t && task_next_command(t) == NEXT_COMMAND && !xcp_live_checking())
            due = earlier(due, t->lineWaiting ? xcp_deadline_due(&t->lineWait) + 1 : now);
    } else if (t) {
        uint64_t paced = t->type == XCP_TASK_DAQ_SETUP ? pacing_deadline() : 0;
        /* A task that can go on without an answer (a retry after a failed
         * send, a read waiting for the set-up to end) is looked at every
         * millisecond, as before. */
        due = earlier(due, paced ? paced : now + 1);
    }
    if (g_rxFramer.fill)
        due = earlier(due, g_rxFramer.lastByteMs + (uint64_t)xcp_wait_timeout(XCP_MASTER_WAIT_FRAME_REST));
    if (!c->waitRsp) {
        uint64_t check = xcp_live_deadline(now);
        if (check)
            due = earlier(due, check);
    }
    return due > now ? (int)(due - now) : 0;
}

/* Only DAQ packets are coming: no answer awaited, no task, nobody waiting
 * for the line or the port. Under the core lock. */
static int only_daq_is_running(void)
{
    const XcpProcControl* c = &g_XcpProcControl;
    return c->machineState == XCP_STATE_DAQ_RUNNING && !c->waitRsp && !c->curTask
           && xcp_task_queue_empty() && xcp_link_port_waiters() == 0
           && __atomic_load_n(&s_hostWaiters, __ATOMIC_ACQUIRE) == 0;
}

static void* thread_xcp_process_main(void* arg)
{
    (void)arg;
    uint8_t readBuf[1024];
    int hangupPasses = 0;
    int paused = 0; /* the last pass paused for DAQ packets: read at once */
    while (run_flag(&s_procRun)) {
        xcp_core_lock();
        if (!g_iUartOpened) {
            xcp_core_unlock();
            hangupPasses = 0;
            /* A port opened meanwhile wakes the thread. */
            xplat_waker_wait(&s_waker, 200);
            xcp_log_flush();
            continue;
        }
        XcpProcControl* c = &g_XcpProcControl;
        int skipTask = 0;
        if (c->curTask) {
            if (c->failCount > (int)c->curTask->retryLimit) {
                xcp_log_warning("xcp master failed times > %d, stop retry\r\n",
                                (int)c->curTask->retryLimit);
                xcp_task_fail();
                skipTask = 1;
            }
        } else {
            _TXcpTask* t = xcp_task_queue_pop();
            if (t && __atomic_load_n(&t->abandoned, __ATOMIC_ACQUIRE)) {
                /* Its caller gave up and was told it failed. */
                g_XcpProcControl.curTask = t;
                xcp_task_finish(0);
            } else if (t) {
                task_start(t);
            }
        }
        if (xcp_proc_check_wait_rsp())
            issue_next(skipTask);
        int waitMs = next_wait_ms();
        xcp_core_unlock();

        /* Read step: wait for input, a host thread's wake-up or the next
         * deadline, then take what is there. */
        long got = 0;
        int readable = 0;
        xplat_mutex_lock(&g_portLock);
        if (paused) {
            /* After a pause packets are most likely there: one call less. */
            got = xplat_serial_read(&g_port, readBuf, sizeof readBuf);
            readable = got > 0 ? 1 : got < 0 ? -1 : 0;
            paused = 0;
        }
        if (got == 0 && readable == 0) {
            readable = xcp_link_port_waiters() > 0
                           ? xplat_serial_wait_readable(&g_port, 0)
                           : xplat_serial_wait_readable_or_woken(&g_port, &s_waker, waitMs);
            if (readable > 0)
                got = xplat_serial_read(&g_port, readBuf, sizeof readBuf);
        }
        xplat_mutex_unlock(&g_portLock);

        if (got > 0) {
            hangupPasses = 0;
            xcp_core_lock();
            const uint64_t now = xplat_now_ms();
            xcp_framer_feed(&g_rxFramer, readBuf, (size_t)got, now);
            xcp_progress(XCP_MASTER_PROGRESS_BYTES, now);
            /* A recorder or power-on frame still arriving: on a slow line a
             * frame of an upload takes a while, and what comes behind it
             * (an answer) waits for it. */
            if (g_rxFramer.fill >= 4 && g_rxFramer.buf[0] == XCP_FRAME_START && g_rxFramer.buf[3] == 0xC0)
                xcp_progress(XCP_MASTER_PROGRESS_UPLOAD, now);
            g_szXcpState[0] = '\0';
            paused = (size_t)got < sizeof readBuf && only_daq_is_running()
                     && (g_rxFramer.fill > 0 || xcp_daq_cycle_in_progress());
            xcp_core_unlock();
            if (paused)
                paused = !xplat_waker_wait(&s_waker, XCP_DAQ_READ_PAUSE_MS);
        } else {
            /* Readable without bytes is the end of the file: a hung-up
             * terminal reads empty for ever. */
            if (readable < 0 || got < 0 || readable > 0) {
                /* The device reports an error or hang-up: pace the loop
                 * instead of spinning; when it lasts, the device is gone. */
                if (!hangupPasses)
                    xcp_log_debug("xcp master: serial device reports hang-up or error\n");
                hangupPasses++;
                xplat_sleep_ms(1);
            } else {
                hangupPasses = 0;
            }
            xcp_core_lock();
            if (hangupPasses == XCP_HANGUP_PASSES && g_iUartOpened)
                xcp_proc_link_lost();
            xcp_framer_idle(&g_rxFramer, xplat_now_ms(), (unsigned)xcp_wait_timeout(XCP_MASTER_WAIT_FRAME_REST));
            xcp_core_unlock();
        }
        if (xcp_link_port_waiters() > 0 || __atomic_load_n(&s_hostWaiters, __ATOMIC_ACQUIRE) > 0)
            xplat_sleep_ms(1);
    }
    return NULL;
}

int xcp_proc_init(void)
{
    /* The host may register its state callback before the library starts. */
    XcpMasterStateCallback stateCallback = g_XcpProcControl.stateCallback;
    void* stateUser = g_XcpProcControl.stateUser;
    memset(&g_XcpProcControl, 0, sizeof g_XcpProcControl);
    g_XcpProcControl.stateCallback = stateCallback;
    g_XcpProcControl.stateUser = stateUser;
    g_iWaitRspMsgId = XCP_WAIT_NONE;
    xcp_proc_set_pacing(0);
    g_consecutiveErrCount = 0;
    g_consecutiveRwTimeoutCount = 0;
    g_szXcpState[0] = '\0';
    xcp_cmd_reset();
    xcp_proc_reset_daq_state();
    g_iUartOpened = 0;
    xcp_link_defaults();
    xcp_framer_init(&g_rxFramer, xcp_proc_recv_handler, NULL);
    xcp_live_reset();

    if (xplat_waker_init(&s_waker) != 0)
        xcp_log_error("xcp_proc_init: no wake-up pipe, the protocol thread looks every second\n");
    xcp_tasks_start();
    set_flag(&s_procRun, 1);
    if (xplat_thread_start(&s_procThread, thread_xcp_process_main, NULL) != 0) {
        set_flag(&s_procRun, 0);
        xcp_log_error("xcp_proc_init: failed to start the protocol thread\n");
    }
    s_threadsStarted = 1;
    return 1;
}

void xcp_proc_stop(void)
{
    if (!s_threadsStarted)
        return;
    s_threadsStarted = 0;
    if (run_flag(&s_procRun)) {
        set_flag(&s_procRun, 0);
        xplat_waker_signal(&s_waker);
        xplat_thread_join(s_procThread);
    }
    xcp_tasks_stop();
    /* Nobody will work on what is still queued: release it, so that no
     * waiter hangs and nothing leaks. */
    xcp_core_lock();
    xcp_proc_drop_all_tasks();
    xcp_core_unlock();
}

/* Drops every task and starts the link over from "not connected". */
void xcp_proc_reset_link(void)
{
    XcpProcControl* c = &g_XcpProcControl;
    xcp_proc_drop_all_tasks();
    c->failCount = 0;
    c->machineState = XCP_STATE_INACTIVE;
    c->linkStep = XCP_STEP_NOT_CONNECTED;
    if (c->waitRsp)
        c->resyncPending = 1; /* that answer may still come */
    /* An outstanding SYNCH stays awaited: a second one out at the same time
     * could not be told from it. */
    if (c->waitOwner != XCP_WAIT_SYNCH)
        c->waitRsp = 0;
    g_iWaitRspMsgId = XCP_WAIT_NONE;
    s_givenUp = 0;
    s_givenUpStop = 0;
    s_hostConnectInStep = 0;
    xcp_live_reset();
}

int xcp_proc_host_may_wait(void)
{
    return run_flag(&s_procRun) && !on_protocol_thread() && s_coreLockDepth == 1;
}
