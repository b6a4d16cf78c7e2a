/* Protocol thread and task queue.
 *
 * Host calls describe their work as tasks; one protocol thread takes them in
 * order, sends the commands, waits for answers, reads the port and dispatches
 * every packet. A second thread releases finished tasks.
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

static pthread_mutex_t s_coreLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

/* A FIFO of tasks with its own lock. */
typedef struct TaskQueue {
    pthread_mutex_t lock;
    _TXcpTask* head;
    _TXcpTask* tail;
} TaskQueue;

static TaskQueue s_tasks = { PTHREAD_MUTEX_INITIALIZER, NULL, NULL };
/* Finished tasks, released by their own thread. */
static TaskQueue s_completed = { PTHREAD_MUTEX_INITIALIZER, NULL, NULL };
static XcpEvent g_completed_task_event;

static XcpThread s_procThread;
static XcpThread s_completedThread;
static int s_procRun;
static int s_completedRun;
static int s_threadsStarted;

static uint64_t s_waitStartMs; /* 0: the wait has not been seen yet */

static int run_flag(const int* flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE); }
static void set_flag(int* flag, int v) { __atomic_store_n(flag, v, __ATOMIC_RELEASE); }

void xcp_core_lock(void) { pthread_mutex_lock(&s_coreLock); }
void xcp_core_unlock(void) { pthread_mutex_unlock(&s_coreLock); }

void xcp_state_append(const char* text)
{
    size_t used = strlen(g_szXcpState);
    size_t room = sizeof g_szXcpState - used;
    if (room > 1)
        strncat(g_szXcpState, text, room - 1);
}

/* ---- tasks ---- */

int task_create_new(_TXcpTask** task)
{
    _TXcpTask* t = calloc(1, sizeof *t);
    if (!t) {
        *task = NULL;
        return 0;
    }
    xplat_event_init(&t->doneEvent, 1);
    t->refs = 1;
    *task = t;
    return 1;
}

void xcp_task_release(_TXcpTask* task)
{
    if (!task)
        return;
    if (__atomic_sub_fetch(&task->refs, 1, __ATOMIC_ACQ_REL) != 0)
        return;
    xplat_event_destroy(&task->doneEvent);
    if (task->ownsData)
        free(task->data);
    free(task);
}

static void queue_push(TaskQueue* q, _TXcpTask* task)
{
    task->next = NULL;
    pthread_mutex_lock(&q->lock);
    if (q->tail)
        q->tail->next = task;
    else
        q->head = task;
    q->tail = task;
    pthread_mutex_unlock(&q->lock);
}

static _TXcpTask* queue_pop(TaskQueue* q)
{
    pthread_mutex_lock(&q->lock);
    _TXcpTask* t = q->head;
    if (t) {
        q->head = t->next;
        if (!q->head)
            q->tail = NULL;
        t->next = NULL;
    }
    pthread_mutex_unlock(&q->lock);
    return t;
}

/* Takes the whole queue at once: its former head. */
static _TXcpTask* queue_take_all(TaskQueue* q)
{
    pthread_mutex_lock(&q->lock);
    _TXcpTask* t = q->head;
    q->head = q->tail = NULL;
    pthread_mutex_unlock(&q->lock);
    return t;
}

void xcp_task_enqueue(_TXcpTask* task)
{
    queue_push(&s_tasks, task);
}

int xcp_task_queue_has_type(uint32_t type)
{
    int found = 0;
    pthread_mutex_lock(&s_tasks.lock);
    for (_TXcpTask* t = s_tasks.head; t && !found; t = t->next)
        found = t->type == type;
    pthread_mutex_unlock(&s_tasks.lock);
    return found;
}

/* Ends a task that will not be worked on: its waiter learns of the failure
 * before the library lets go of the record. */
static void task_abandon(_TXcpTask* t)
{
    __atomic_store_n(&t->succeeded, 0, __ATOMIC_RELEASE);
    xplat_event_set(&t->doneEvent);
    xcp_task_release(t);
}

void xcp_proc_drop_all_tasks(void)
{
    _TXcpTask* t = queue_take_all(&s_tasks);
    while (t) {
        _TXcpTask* next = t->next;
        task_abandon(t);
        t = next;
    }
    if (g_XcpProcControl.curTask) {
        _TXcpTask* cur = g_XcpProcControl.curTask;
        g_XcpProcControl.curTask = NULL;
        if (cur->type == XCP_TASK_WRITE && g_XcpProcControl.machineState == XCP_MASTER_STATE_WRITING)
            g_XcpProcControl.machineState = g_stateBeforeWrite;
        task_abandon(cur);
    }
}

void xcp_task_finish(int succeeded)
{
    _TXcpTask* t = g_XcpProcControl.curTask;
    if (!t)
        return;
    /* A write leaves the link in the state it found it in. */
    if (t->type == XCP_TASK_WRITE && g_XcpProcControl.machineState == XCP_MASTER_STATE_WRITING)
        g_XcpProcControl.machineState = g_stateBeforeWrite;
    __atomic_store_n(&t->succeeded, succeeded, __ATOMIC_RELEASE);
    xplat_event_set(&t->doneEvent);
    g_XcpProcControl.failCount = 0;
    g_XcpProcControl.curTask = NULL;
    if (!run_flag(&s_completedRun)) {
        xcp_task_release(t);
        return;
    }
    queue_push(&s_completed, t);
    xplat_event_set(&g_completed_task_event);
}

static void release_completed(void)
{
    _TXcpTask* t;
    while ((t = queue_pop(&s_completed)) != NULL)
        xcp_task_release(t);
}

static void* thread_task_completed_func(void* arg)
{
    (void)arg;
    while (run_flag(&s_completedRun)) {
        xplat_event_wait(&g_completed_task_event, -1);
        release_completed();
    }
    return NULL;
}

/* ---- state ---- */

void xcp_proc_report_state(int state)
{
    if (g_XcpProcControl.stateCallback)
        g_XcpProcControl.stateCallback(state, g_XcpProcControl.stateUser);
}

void xcp_proc_expect_response(void)
{
    g_XcpProcControl.waitRsp = 1;
    s_waitStartMs = 0;
}

void xcp_proc_command_sent(int sendResult)
{
    if (sendResult == 0) {
        xcp_proc_expect_response();
        return;
    }
    /* Nothing went out: no answer can come, so this is a failure of the
     * task at once (retried, then ended by the retry limit). */
    g_XcpProcControl.waitRsp = 0;
    g_XcpProcControl.failCount++;
    g_ulXcpMstrDly = 80;
    xcp_log_error("xcp master: command not sent, the serial link failed\n");
}

void xcp_proc_response_arrived(void)
{
    g_XcpProcControl.waitRsp = 0;
    g_XcpProcControl.waitLimit = XCP_WAIT_LIMIT_MS;
    s_waitStartMs = 0;
}

/* The failure rules for a task that timed out or ran out of retries. */
static void xcp_task_reset_state(_TXcpTask* task)
{
    XcpProcControl* c = &g_XcpProcControl;
    int old = c->machineState;
    if (c->linkStep > 1)
        c->linkStep = 0;
    c->waitRsp = 0;
    c->waitLimit = XCP_WAIT_LIMIT_MS;
    int reportAlways = 0;
    switch (task->type) {
    case XCP_TASK_CONNECT:
        c->machineState = 0;
        g_consecutiveRwTimeoutCount = 0;
        reportAlways = 1;
        break;
    case XCP_TASK_DAQ_SETUP:
        if (c->machineState > 0)
            c->machineState = 1;
        break;
    case XCP_TASK_DAQ_START:
        if (c->machineState == XCP_MASTER_STATE_DAQ_RUNNING)
            c->machineState = XCP_MASTER_STATE_DAQ_STOPPED;
        break;
    case XCP_TASK_DAQ_STOP:
    case XCP_TASK_TEST_STOP:
        break;
    case XCP_TASK_TEST_START:
        c->machineState = 1;
        break;
    case XCP_TASK_READ:
    case XCP_TASK_WRITE:
        if (task->type == XCP_TASK_WRITE && c->machineState == XCP_MASTER_STATE_WRITING) {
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
        c->machineState = 0;
        break;
    }
    if (reportAlways || c->machineState != old)
        xcp_proc_report_state(c->machineState);
    xcp_log("xcp_task_reset_state: task type=%d, machine state %d -> %d\n", (int)task->type, old,
            c->machineState);
}

/* 1 when no answer is awaited; else counts the wait and ends the task when
 * the answer is overdue. */
static int xcp_proc_check_wait_rsp(void)
{
    XcpProcControl* c = &g_XcpProcControl;
    if (!c->waitRsp) {
        s_waitStartMs = 0;
        return 1;
    }
    uint64_t now = xplat_now_ms();
    if (s_waitStartMs == 0)
        s_waitStartMs = now;
    uint64_t waited = now - s_waitStartMs;
    if (waited <= (uint64_t)c->waitLimit)
        return 0;
    xcp_log_warning("xcp master process thread: timeout waiting %d ms for rsp, cmd_type = %d, quit\n",
                    (int)waited, 0);
    if (c->curTask)
        xcp_task_reset_state(c->curTask);
    s_waitStartMs = 0;
    xcp_task_finish(0);
    return 0;
}

static void task_start(_TXcpTask* t)
{
    XcpProcControl* c = &g_XcpProcControl;
    t->retryLimit = 5;
    c->waitRsp = 0;
    c->waitLimit = XCP_WAIT_LIMIT_MS;
    s_waitStartMs = 0;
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
    if (t->type == XCP_TASK_DAQ_SETUP) {
        /* A set-up always runs its whole sequence, whatever an earlier task
         * left behind (a stopped or started list, test mode): from FREE_DAQ
         * on a connected link, from CONNECT otherwise. Without this, a set-up
         * queued behind a stop would find the step "DAQ stopped", send
         * nothing and wait for ever. */
        if (c->linkStep > 1)
            c->linkStep = c->machineState > 0 ? 1 : 0;
        xcp_proc_report_state(c->machineState);
    }
}

/* Connected and not in the middle of a DAQ set-up. */
static int link_ready_for_rw(void)
{
    switch (g_XcpProcControl.linkStep) {
    case 1: case 9: case 10: case 12: case 13: return 1;
    default: return 0;
    }
}

static void xcp_proc_handle_command(_TXcpTask* t)
{
    XcpProcControl* c = &g_XcpProcControl;
    switch (t->type) {
    case XCP_TASK_CONNECT:
        xcp_proc_command_sent(XcpMstrCmdConnect());
        if (g_XcpProcControl.waitRsp)
            g_ulXcpMstrDly = 20;
        break;
    case XCP_TASK_DAQ_SETUP:
        if (c->machineState == XCP_MASTER_STATE_DAQ_RUNNING) {
            /* The set-up replaces the running list (FREE_DAQ ends it on the
             * target); the host learns that DAQ no longer runs, so that a
             * set-up that then fails does not leave it believing in state 5. */
            xcp_log_error("xcp_proc_handle_command: error machine state when start init daq\n");
            c->linkStep = 1;
            c->machineState = 1;
            xcp_proc_report_state(c->machineState);
        }
        if (g_ulXcpMstrDly != 0) {
            g_ulXcpMstrDly--;
            break;
        }
        xcp_proc_machine_init_daq_state_machine();
        g_ulXcpMstrDly = 20;
        break;
    case XCP_TASK_DAQ_START:
        g_XcpStartStopDaqLst.mode = 1;
        xcp_log("xcp master: start daq running\n");
        xcp_proc_command_sent(XcpMstrCmdStartStopDaqLst());
        break;
    case XCP_TASK_DAQ_STOP:
        xcp_log("xcp master: stop daq running\n");
        xcpmaster_flush_rx_buffer();
        xcp_link_purge(1, 0);
        g_XcpStartStopDaqLst.mode = 0;
        xcp_proc_command_sent(XcpMstrCmdStartStopDaqLst());
        break;
    case XCP_TASK_DISCONNECT:
        xcp_log("xcp master  : sending DISCONNECT command to slave\n");
        g_iWaitRspMsgId = 0xFE;
        xcp_proc_command_sent(XcpMstrCmdDisConnect());
        if (g_XcpProcControl.waitRsp)
            g_ulXcpMstrDly = 20;
        break;
    case XCP_TASK_READ:
        if (c->linkStep == 0) {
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
                t->itemCallback(item, item);
            }
            xcp_task_finish(0);
        } else {
            xcp_log_debug("xcp master: short upload, addr 0x%08X, size %d\n", t->address,
                          (int)t->size);
            xcp_proc_command_sent(XcpMstrCmdShortUpload((uint8_t)t->size, t->address));
        }
        break;
    case XCP_TASK_WRITE:
        if (link_ready_for_rw()) {
            xcp_log("xcp master: sending SET_MTA command, addr 0x%08X\n", t->address);
            if (c->machineState != XCP_MASTER_STATE_WRITING)
                g_stateBeforeWrite = c->machineState;
            xcp_proc_command_sent(XcpMstrCmdSetMta(t->address));
            if (c->waitRsp)
                c->machineState = XCP_MASTER_STATE_WRITING;
        } else {
            xcp_proc_command_sent(XcpMstrCmdConnect());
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
        if (c->waitRsp)
            g_ulXcpMstrDly = 20;
        break;
    }
    default:
        break;
    }
}

/* Drops every task and brings the link to state 0; the state it left. */
static int reset_link_state(void)
{
    XcpProcControl* c = &g_XcpProcControl;
    int old = c->machineState;
    xcp_proc_drop_all_tasks();
    g_consecutiveRwTimeoutCount = 0;
    g_consecutiveErrCount = 0;
    g_ulXcpMstrDly = 0;
    c->machineState = 0;
    c->linkStep = 0;
    c->waitRsp = 0;
    c->waitLimit = XCP_WAIT_LIMIT_MS;
    c->failCount = 0;
    return old;
}

void xcp_proc_force_disconnect(void)
{
    xcp_log_warning("xcp master: %d consecutive ERR responses, forcing disconnect\n",
                    g_consecutiveErrCount);
    int old = reset_link_state();
    xcp_link_purge(1, 1);
    if (old != 0)
        xcp_proc_report_state(0);
    xcp_log_warning("xcp master: forced disconnect completed, state reset to INACTIVE\n");
}

/* The device is gone (adapter unplugged, far end of a pseudo-terminal
 * closed): nothing will arrive any more, and a running DAQ list has no
 * answer that could time out. The link drops to state 0 at once and the dead
 * port is closed, so that a later connect opens the device afresh. */
static void xcp_proc_link_lost(void)
{
    xcp_log_warning("xcp master: serial device '%s' lost (hang-up or error), state reset to "
                    "INACTIVE\n",
                    g_szOpenedUartNm[0] ? g_szOpenedUartNm : g_UartCfg.portName);
    int old = reset_link_state();
    xcp_proc_close_uart();
    g_iUartOpened = 0;
    g_szOpenedUartNm[0] = '\0';
    if (old != 0)
        xcp_proc_report_state(0);
}

/* ---- the protocol thread ---- */

/* Passes (about 1 ms each) of lasting hang-up after which the device counts
 * as gone; a single error report is not enough. */
#define XCP_HANGUP_PASSES 50

static void* thread_xcp_process_main(void* arg)
{
    (void)arg;
    uint8_t readBuf[1024];
    int hangupPasses = 0;
    while (run_flag(&s_procRun)) {
        xcp_core_lock();
        if (!g_iUartOpened) {
            xcp_core_unlock();
            hangupPasses = 0;
            xplat_sleep_ms(200);
            xcp_log_flush();
            continue;
        }
        XcpProcControl* c = &g_XcpProcControl;
        int skipIssue = 0;
        if (c->curTask) {
            if (c->failCount > (int)c->curTask->retryLimit) {
                xcp_log_warning("xcp master failed times > %d, stop retry\r\n",
                                (int)c->curTask->retryLimit);
                xcp_task_reset_state(c->curTask);
                xcp_task_finish(0);
                skipIssue = 1;
            }
        } else {
            _TXcpTask* t = queue_pop(&s_tasks);
            if (t)
                task_start(t);
        }
        if (!skipIssue && c->curTask && xcp_proc_check_wait_rsp())
            xcp_proc_handle_command(c->curTask);
        xcp_core_unlock();

        /* Read step: wait at most 1 ms for input, then take what is there. */
        long got = 0;
        xplat_mutex_lock(&g_portLock);
        int readable = xplat_serial_wait_readable(&g_port, 1);
        if (readable > 0)
            got = xplat_serial_read(&g_port, readBuf, sizeof readBuf);
        xplat_mutex_unlock(&g_portLock);

        if (got > 0) {
            hangupPasses = 0;
            xcp_core_lock();
            xcp_framer_feed(&g_rxFramer, readBuf, (size_t)got, xplat_now_ms());
            g_szXcpState[0] = '\0';
            xcp_core_unlock();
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
            xcp_framer_idle(&g_rxFramer, xplat_now_ms(), XCP_FRAMER_STALE_MS);
            xcp_core_unlock();
        }
        if (xcp_link_port_waiters() > 0)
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
    g_XcpProcControl.waitLimit = XCP_WAIT_LIMIT_MS;
    g_iWaitRspMsgId = XCP_WAIT_NONE;
    g_ulXcpMstrDly = 0;
    g_consecutiveErrCount = 0;
    g_consecutiveRwTimeoutCount = 0;
    g_szXcpState[0] = '\0';
    xcp_cmd_reset();
    xcp_proc_reset_daq_state();
    g_iUartOpened = 0;
    xcp_link_defaults();
    xcp_framer_init(&g_rxFramer, xcp_proc_recv_handler, NULL);
    s_tasks.head = s_tasks.tail = NULL;
    s_completed.head = s_completed.tail = NULL;

    xplat_event_init(&g_completed_task_event, 0);
    set_flag(&s_completedRun, 1);
    if (xplat_thread_start(&s_completedThread, thread_task_completed_func, NULL) != 0)
        set_flag(&s_completedRun, 0);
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
        xplat_thread_join(s_procThread);
    }
    if (run_flag(&s_completedRun)) {
        set_flag(&s_completedRun, 0);
        xplat_event_set(&g_completed_task_event);
        xplat_thread_join(s_completedThread);
    }
    release_completed();
    xplat_event_destroy(&g_completed_task_event);
    /* Nobody will work on what is still queued: release it, so that no
     * waiter hangs and nothing leaks. */
    xcp_core_lock();
    xcp_proc_drop_all_tasks();
    xcp_core_unlock();
}

/* ---- connecting and disconnecting ---- */

int xcpmaster_init_hardware(void)
{
    XcpProcControl* c = &g_XcpProcControl;
    if (g_iUartOpened && g_szOpenedUartNm[0] && strcmp(g_szOpenedUartNm, g_UartCfg.portName) != 0) {
        xcp_log("xcpmaster_init_hardware: port changed from '%s' to '%s', closing old port and "
                "reopening\n",
                g_szOpenedUartNm, g_UartCfg.portName);
        xcp_proc_disconnect_com();
        g_szOpenedUartNm[0] = '\0';
        c->linkStep = 0;
        if (!xcp_proc_open_uart()) {
            xcp_log_error("xcpmaster_init_hardware: failed to open new port '%s'\n",
                          g_UartCfg.portName);
            return 0;
        }
    } else if (g_iUartOpened) {
        if (c->linkStep > 1)
            c->linkStep = 1;
        return 1;
    } else {
        c->linkStep = 0;
        if (!xcp_proc_open_uart())
            return 0;
    }
    snprintf(g_szOpenedUartNm, sizeof g_szOpenedUartNm, "%s", g_UartCfg.portName);
    xcp_log_debug("xcpmaster_init_hardware: port '%s' opened\n", g_szOpenedUartNm);
    return 1;
}

/* Drops every task and starts the link over from "not connected". */
static void reset_link(void)
{
    XcpProcControl* c = &g_XcpProcControl;
    xcp_proc_drop_all_tasks();
    c->failCount = 0;
    c->machineState = 0;
    c->linkStep = 0;
    c->waitRsp = 0;
    g_iWaitRspMsgId = XCP_WAIT_NONE;
}

int xcp_proc_connect_com_xcp(const char* port, int baud)
{
    xcp_log_debug("xcp_proc_connect_com_xcp: connecting to port %s, baudrate %d\n",
                  port ? port : "", baud);
    if (port)
        snprintf(g_UartCfg.portName, sizeof g_UartCfg.portName, "%s", port);
    int idx = xcp_link_baud_index(baud);
    if (idx < 0) {
        xcp_log_warning("xcp_proc_connect_com_xcp: unsupported baudrate %d, using default 115200\n",
                        baud);
        idx = 4;
    }
    g_UartCfg.baudIndex = idx;
    if (!xcpmaster_init_hardware()) {
        xcp_log_error("xcp_proc_connect_com_xcp: failed to initialize hardware\n");
        return 0;
    }
    reset_link();
    xcp_log_debug("xcp master connect com: creating connect task\n");
    _TXcpTask* t;
    if (!task_create_new(&t)) {
        xcp_log_error("xcp master connect com: failed to create task\n");
        return 0;
    }
    t->type = XCP_TASK_CONNECT;
    xcp_task_enqueue(t);
    xcp_log_debug("xcp_proc_connect_com_xcp: connected to port %s\n", g_UartCfg.portName);
    return 1;
}

int xcp_proc_disconnect_com(void)
{
    XcpProcControl* c = &g_XcpProcControl;
    xcp_log("xcp_proc_disconnect_com: disconnecting COM port\n");
    if (!g_iUartOpened) {
        xcp_log_warning("xcp_proc_disconnect_com: COM port is not open\n");
        return 1;
    }
    if (c->machineState > 0) {
        xcp_log("xcp_proc_disconnect_com: sending DISCONNECT command to slave\n");
        XcpMstrCmdDisConnect();
        xplat_sleep_ms(50);
    }
    int old = c->machineState;
    reset_link();
    if (old != 0)
        xcp_proc_report_state(0);
    xcp_proc_close_uart();
    g_iUartOpened = 0;
    xcp_log("xcp_proc_disconnect_com: COM port disconnected successfully\n");
    return 1;
}
