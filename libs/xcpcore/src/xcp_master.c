/* The exported xcp_master_* interface: start and end, device and link,
 * memory access, DAQ and test mode. */
#include "xcp_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int g_iXcpMasterInitFlag;

static int is_started(void)
{
    return __atomic_load_n(&g_iXcpMasterInitFlag, __ATOMIC_ACQUIRE);
}

void xcp_master_ensure_started(void)
{
    xcp_core_lock();
    if (!is_started()) {
        xcp_proc_init();
        xcp_log_open();
        xcp_log_set_level(XCP_LOG_DEBUG);
        __atomic_store_n(&g_iXcpMasterInitFlag, 1, __ATOMIC_RELEASE);
    }
    xcp_core_unlock();
}

void xcp_master_start_logged(const char* fn)
{
    if (!is_started()) {
        xcp_log("%s: XCP master not initialized\n", fn);
        xcp_master_ensure_started();
    }
}

void xcp_master_init(void)
{
    xcp_master_ensure_started();
}

void xcp_master_exit(void)
{
    xcp_core_lock();
    if (!is_started()) {
        xcp_core_unlock();
        return;
    }
    /* The library ends with the program: a target that is still connected
     * is left as an orderly disconnect leaves it (its DAQ lists stopped, the
     * connection ended, each awaited), whatever is still queued. */
    if (g_iUartOpened)
        xcp_proc_disconnect_com();
    __atomic_store_n(&g_iXcpMasterInitFlag, 0, __ATOMIC_RELEASE);
    xcp_core_unlock();
    xcp_proc_stop(); /* joins the threads: must run without the core lock */
    xcp_core_lock();
    if (g_iUartOpened)
        xcp_proc_close_uart();
    g_iUartOpened = 0;
    g_szOpenedUartNm[0] = '\0';
    xcp_core_unlock();
    xcp_log_close();
}

int xcp_master_set_print(XcpMasterPrintCallback print)
{
    xcp_master_ensure_started();
    xcp_log_set_print(print);
    return 1;
}

int xcp_master_set_state_callback(XcpMasterStateCallback callback, void* user)
{
    xcp_core_lock();
    g_XcpProcControl.stateCallback = callback;
    g_XcpProcControl.stateUser = user;
    xcp_core_unlock();
    xcp_log_debug("xcp_master_set_state_callback: callback set\n");
    return 1;
}

/* ---- device and connection ---- */

int xcp_master_set_device(int device, const XcpDeviceInfo* info)
{
    (void)device;
    xcp_master_ensure_started();
    if (!info) {
        xcp_log_error("xcp_master_set_device: pDeviceInfo is NULL\n");
        return 0;
    }
    xcp_core_lock();
    xcp_link_apply_device(info);
    xcp_core_unlock();
    return 1;
}

int xcp_master_connect_uart_xcp(const char* port, int baudRate)
{
    xcp_master_ensure_started();
    xcp_core_lock();
    int ok = xcp_proc_connect_com_xcp(port, baudRate);
    xcp_core_unlock();
    /* A port that cannot be opened is reported here: no state report would
     * ever follow. */
    return ok;
}

int xcp_master_connect_direct_send(void)
{
    if (!is_started())
        return 0;
    xcp_core_lock();
    int rc = 1;
    if (!g_iUartOpened) {
        xcp_log_warning("xcp_master_connect_direct_send: UART not open\n");
        rc = 0;
    } else if (g_XcpProcControl.waitRsp
               && !(g_XcpProcControl.waitOwner == XCP_WAIT_HOST && g_iWaitRspMsgId == 0xFF)) {
        /* Another command is out: this attempt is left out rather than
         * holding the caller, who tries again a moment later. */
        xcp_log_debug("xcp_master_connect_direct_send: line busy, attempt skipped\n");
    } else if (g_XcpProcControl.machineState <= XCP_STATE_INACTIVE) {
        static const uint8_t connect[2] = { 0xFF, 0x00 };
        /* A CONNECT of an earlier attempt still waiting for its answer is
         * replaced by this one: a target that was off answers whichever
         * reaches it after it came up, and the caller, retrying while the
         * target powers up, never waits for the line. */
        if (g_XcpProcControl.waitRsp)
            g_XcpProcControl.waitRsp = 0;
        xcp_log_debug("xcp master: sending CONNECT command to slave\n");
        rc = xcp_host_send("xcp_master_connect_direct_send", connect, 2, 0xFF, 1) == 0;
    }
    xcp_core_unlock();
    return rc;
}

/* A closing link ends the measurement: the host may free its list once the
 * call returns, whatever packets are still on the line. */
static void release_measured_lists(void)
{
    xcp_daq_release_list(g_XcpProcControl.daqHandle);
    xcp_daq_release_list(xcp_daq_current_handle()); /* a set-up still queued */
}

int xcp_master_stop_all_and_disconnect(void)
{
    if (!is_started())
        return 0;
    xcp_log("xcp_master_stop_all_and_disconnect: stopping all XCP communication and disconnecting\n");
    xcp_core_lock();
    release_measured_lists();
    xcp_core_unlock();
    _TXcpTask* t;
    if (!task_create_new(&t)) {
        xcp_log_error("xcp_master_stop_all_and_disconnect: failed to send DISCONNECT command\n");
        return 0;
    }
    t->type = XCP_TASK_DISCONNECT;
    xcp_task_enqueue(t);
    xcp_log("xcp_master_stop_all_and_disconnect: disconnect queued; what the target confirms is logged when "
            "it is through\n");
    return 1;
}

int xcp_master_close_uart(void)
{
    xcp_log("xcp_master_close_uart: closing UART hardware\n");
    if (!is_started()) {
        xcp_log_warning("xcp_master_close_uart: XCP master not initialized\n");
        return 0;
    }
    xcp_core_lock();
    release_measured_lists();
    xcp_proc_disconnect_com();
    g_szOpenedUartNm[0] = '\0';
    xcp_core_unlock();
    xcp_log("xcp_master_close_uart: UART closed successfully\n");
    return 1;
}

/* ---- memory access ---- */

static int setup_pending(void)
{
    _TXcpTask* cur = g_XcpProcControl.curTask;
    return (cur && cur->type == XCP_TASK_DAQ_SETUP) || xcp_task_queue_has_type(XCP_TASK_DAQ_SETUP);
}

static int start_pending(void)
{
    _TXcpTask* cur = g_XcpProcControl.curTask;
    return (cur && cur->type == XCP_TASK_DAQ_START) || xcp_task_queue_has_type(XCP_TASK_DAQ_START);
}

/* A read or write goes out on the open port only (core lock held): a port
 * that a lost link closed stays closed until the host connects again, so
 * that nothing reaches a target nobody connected. */
static int prepare_rw(const char* proc)
{
    if (g_iUartOpened) {
        /* A running DAQ set-up keeps its step; the read waits behind it. */
        if (!setup_pending())
            g_XcpProcControl.linkStep = XCP_STEP_CONNECTED;
        return 1;
    }
    xcp_log_error("%s: the port is not open (not connected), nothing sent\n", proc);
    return 0;
}

/* Checks the arguments of a synchronous read or write. */
static int check_rw_call(const char* fn, const _TXcpVarItem* item, const void* data,
                         unsigned char size)
{
    if (!item || !data || !size) {
        xcp_log_error("%s: invalid parameters\n", fn);
        return 0;
    }
    if (!is_started()) {
        xcp_log_error("%s: XCP master not initialized\n", fn);
        return 0;
    }
    if (size > XCP_MASTER_MAX_RW_SIZE) {
        xcp_log_error("%s: size %d exceeds max %d\n", fn, size, XCP_MASTER_MAX_RW_SIZE);
        return 0;
    }
    xcp_log_debug("%s: addr=0x%08X, size=%d\n", fn, item->address, size);
    return 1;
}

/* Queues a read (`writeData` null) or a write of `size` bytes at the item's
 * address and waits for it; 1 only when the target confirmed it. The task
 * carries its own copy of the bytes both ways: a late answer after the
 * caller gave up must not touch the caller's memory. */
static int run_sync_rw(const char* proc, _TXcpVarItem* item, const unsigned char* writeData,
                       unsigned char size, unsigned char* readInto)
{
    int isWrite = writeData != NULL;
    xcp_core_lock();
    if (!prepare_rw(proc)) {
        xcp_core_unlock();
        return 0;
    }
    _TXcpTask* t;
    if (!task_create_new(&t)) {
        xcp_core_unlock();
        xcp_log_error("%s: failed to create task\n", proc);
        return 0;
    }
    t->data = calloc(1, 8);
    if (!t->data) {
        xcp_task_release(t);
        xcp_core_unlock();
        xcp_log_error("%s: failed to allocate buffer\n", proc);
        return 0;
    }
    if (isWrite)
        memcpy(t->data, writeData, size);
    t->ownsData = 1;
    t->type = isWrite ? XCP_TASK_WRITE : XCP_TASK_READ;
    t->address = item->address;
    t->size = size;
    t->refs = 2; /* the library and this waiting caller */
    xcp_task_enqueue(t);
    if (isWrite)
        xcp_log_debug("%s: task created, addr=0x%08X, size=%d\n", proc, item->address, size);
    xcp_core_unlock();

    int ok = 0;
    item->status = 0;
    XcpDeadline wait;
    xcp_deadline_start(&wait, XCP_MASTER_WAIT_SYNC_ACCESS, 0);
    if (!xcp_deadline_wait_event(&wait, &t->doneEvent)) {
        /* Given up: a read or write still queued never goes out after its
         * caller was told it failed. */
        __atomic_store_n(&t->abandoned, 1, __ATOMIC_RELEASE);
        xcp_log_error("%s: no answer for %d ms, given up\n", proc,
                      (int)xcp_deadline_waited(&wait, xplat_now_ms()));
    } else if (__atomic_load_n(&t->succeeded, __ATOMIC_ACQUIRE)) {
        ok = 1;
        if (readInto)
            memcpy(readInto, t->data, size);
        xcp_log_debug(isWrite ? "%s: sync write completed\n" : "%s: sync read completed\n", proc);
    } else {
        xcp_log_error(isWrite ? "%s: sync write failed, the target did not confirm it\n"
                              : "%s: sync read failed, no value from the target\n",
                      proc);
        if (t->refusal)
            item->status = t->refusal & 0xFFu;
    }
    xcp_task_release(t);
    return ok;
}

int xcp_master_upload(_TXcpVarItem* item, unsigned char* buffer, unsigned char size)
{
    if (!check_rw_call("xcp_master_upload", item, buffer, size))
        return 0;
    return run_sync_rw("xcp_proc_upload", item, NULL, size, buffer);
}

static int queue_item_read(_TXcpVarItem* item, _TXcpVarList* list, XcpMasterItemCallback itemCb,
                           XcpMasterListCallback listCb, uint32_t size)
{
    xcp_core_lock();
    if (!prepare_rw("xcp_proc_upload")) {
        xcp_core_unlock();
        return 0;
    }
    _TXcpTask* t;
    if (!task_create_new(&t)) {
        xcp_core_unlock();
        xcp_log_error("xcp_proc_upload: failed to create task\n");
        return 0;
    }
    t->type = XCP_TASK_READ;
    t->address = item->address;
    t->size = size;
    t->itemCallback = itemCb;
    t->dataCallback = listCb;
    t->varList = list;
    t->userData = list ? NULL : item;
    xcp_task_enqueue(t);
    xcp_core_unlock();
    return 1;
}

int xcp_master_upload_async(_TXcpVarItem* item, XcpMasterItemCallback callback)
{
    if (!item) {
        xcp_log_error("xcp_master_upload_async: invalid parameters\n");
        return 0;
    }
    if (!is_started()) {
        xcp_log_error("xcp_master_upload_async: XCP master not initialized\n");
        return 0;
    }
    uint32_t size = item->size ? item->size : 4;
    if (size > XCP_MASTER_MAX_RW_SIZE) {
        xcp_log_error("xcp_proc_upload: size %d exceeds max %d\n", (int)size,
                      XCP_MASTER_MAX_RW_SIZE);
        return 0;
    }
    if (!callback) {
        xcp_log_error("xcp_proc_upload: sync mode requires valid pData and size\n");
        return 0;
    }
    return queue_item_read(item, NULL, callback, NULL, size);
}

/* Command/response reads: at most the item's 8 value bytes. */
static int cr_read_size(const _TXcpVarItem* item, uint32_t* size)
{
    *size = item->size ? item->size : 4;
    if (*size > XCP_MASTER_MAX_RW_SIZE) {
        xcp_log_error("xcp_proc_upload: size %d exceeds max %d\n", (int)*size, XCP_MASTER_MAX_RW_SIZE);
        return 0;
    }
    return 1;
}

int xcp_master_cr_get_one_addr(_TXcpVarItem* item, XcpMasterItemCallback callback)
{
    if (!item || !callback)
        return 0;
    xcp_master_ensure_started();
    uint32_t size;
    if (!cr_read_size(item, &size))
        return 0;
    return queue_item_read(item, NULL, callback, NULL, size);
}

int xcp_master_cr_get_addr(_TXcpVarList* list, XcpMasterListCallback callback)
{
    if (!list || !callback || list->count < 1 || !list->items[0])
        return 0;
    xcp_master_ensure_started();
    uint32_t size;
    if (!cr_read_size(list->items[0], &size))
        return 0;
    return queue_item_read(list->items[0], list, NULL, callback, size);
}

int xcp_master_download(_TXcpVarItem* item, const unsigned char* data, unsigned char size)
{
    if (!check_rw_call("xcp_master_download", item, data, size))
        return 0;
    return run_sync_rw("xcp_proc_download", item, data, size, NULL);
}

/* ---- DAQ ---- */

int xcp_master_daq_init(_TXcpVarList* list, _TXcpDaqConfig* config, void** handle)
{
    if (!list || list->count == 0 || !config) {
        xcp_log_warning("xcp master start init daq: invalid parameters - pVarList=%p, count=%d, "
                        "pConfig=%p\n",
                        (void*)list, list ? list->count : 0, (void*)config);
        return 0;
    }
    if (!config->dataCallback) {
        xcp_log_warning("xcp master start init daq: callback is NULL\n");
        return 0;
    }
    if (list->count < 0 || list->count > XCP_MASTER_MAX_DAQ_VARS) {
        xcp_log_warning("xcp master start init daq: var count %d exceeds max %d\n", list->count,
                        XCP_MASTER_MAX_DAQ_VARS);
        return 0;
    }
    xcp_master_ensure_started();
    xcp_core_lock();
    _TXcpTask* cur = g_XcpProcControl.curTask;
    if (setup_pending() || (cur && cur->type == XCP_TASK_DAQ_START)) {
        xcp_core_unlock();
        return 0;
    }
    /* Only a connect opens the port and connects: a set-up goes out on a
     * link that is up. */
    if (!g_iUartOpened) {
        xcp_core_unlock();
        xcp_log_error("xcp master start init daq: the port is not open (not connected), nothing sent\n");
        return 0;
    }
    /* Checked before the pools are touched: a refused list must leave a
     * running measurement as it was. */
    int odts = xcp_daq_odts_needed(list);
    if (odts == 0 || odts > XCP_MAX_ODTS) {
        /* No bytes to measure, or ODT numbers that would collide with the
         * answer and vendor packet identifiers (0xC0 and up). */
        xcp_log_error("xcp master start init daq: the list needs %d ODTs, 1 to %d are possible\n",
                      odts, XCP_MAX_ODTS);
        xcp_core_unlock();
        return 0;
    }
    _TXcpTask* t;
    if (!task_create_new(&t)) {
        xcp_log_error("xcp master init daq: failed to create task\n");
        xcp_core_unlock();
        return 0;
    }
    if (g_XcpProcControl.machineState == XCP_STATE_DAQ_RUNNING)
        xcp_log_warning("xcp master start init daq: daq already running, stop it first\n");

    xcp_proc_reset_daq_state();
    XcpDaq* daq = NULL;
    for (int i = 0; i < list->count; ++i) {
        _TXcpVarItem* item = list->items[i];
        if (!item)
            continue;
        if (xcpMstrMakeDaqs(&daq, item->address, item->size) != 0) {
            item->daqList = 0;
            item->fragCount = 0;
            continue;
        }
        xcp_fill_daq_info(daq, item);
    }
    if (!daq) {
        /* Nothing could be packed (the check above makes this unreachable
         * today; a change there must not turn it into a crash). */
        xcp_log_error("xcp master start init daq: no variable could be packed\n");
        xcp_task_release(t);
        xcp_core_unlock();
        return 0;
    }
    daq->list = list;
    daq->daqListNo = 0;
    daq->recordMode = config->recordMode[0] ? 1 : 0;
    memcpy(daq->recordParam, config->recordParam, sizeof daq->recordParam);
    xcp_master_reset_daqs(daq);

    t->type = XCP_TASK_DAQ_SETUP;
    t->daqHandle = daq;
    t->dataCallback = config->dataCallback;
    t->userData = config->userData;
    xcp_daq_set_setup_outcome(-1);
    xcp_task_enqueue(t);
    if (handle)
        *handle = daq;
    xcp_core_unlock();
    xcp_log("xcp master start init daq: set-up queued; only the target's answers tell whether DAQ starts\n");
    return 1;
}

int xcp_master_daq_start(void* handle, _TXcpDaqConfig* config)
{
    if (!handle) {
        xcp_log("xcp_master_daq_start: invalid handle (NULL)\n");
        return 0;
    }
    if (!is_started()) {
        xcp_log("xcp_master_daq_start: XCP master not initialized, calling _xcp_master_init\n");
        xcp_master_ensure_started();
    }
    xcp_core_lock();
    if (handle != xcp_daq_current_handle()) {
        xcp_core_unlock();
        xcp_log_warning("xcp_master_daq_start: handle %p is not the list of the last set-up, start "
                        "refused\n",
                        handle);
        return 0;
    }
    /* A list to start exists on the target only after a set-up: while it is
     * stopped or running, or while a set-up is on its way. */
    int state = xcp_proc_daq_state();
    if (state != XCP_STATE_DAQ_STOPPED && state != XCP_STATE_DAQ_RUNNING
        && !setup_pending()) {
        xcp_core_unlock();
        xcp_log_warning("xcp_master_daq_start: no DAQ list on the target (state=%d), start "
                        "refused\n",
                        state);
        return 0;
    }
    _TXcpTask* t;
    if (!task_create_new(&t)) {
        xcp_core_unlock();
        return 0;
    }
    /* A start hands the list to the library again. */
    xcp_daq_take_list_back(handle);
    g_XcpStartStopDaqLst.daqListNo = ((XcpDaq*)handle)->daqListNo;
    xcp_log("xcp_master_daq_start: calling xcp_proc_daq_start\n");
    t->type = XCP_TASK_DAQ_START;
    t->daqHandle = handle;
    if (config) {
        t->dataCallback = config->dataCallback;
        t->userData = config->userData;
        xcp_log_debug("xcp_proc_daq_start: task callback=%p, user_data=%p\n",
                      (void*)(uintptr_t)config->dataCallback, config->userData);
    }
    xcp_task_enqueue(t);
    xcp_core_unlock();
    xcp_log("xcp_master_daq_start: start queued; only the target's answer tells whether DAQ starts\n");
    return 1;
}

/* Queues the stop of `handle`'s DAQ (see xcp_master_daq_stop). With `kept`
 * the task is also held for the caller, who waits for it and releases it;
 * *kept stays null when no stop went into the queue. */
static int queue_daq_stop(void* handle, _TXcpTask** kept)
{
    if (!handle) {
        xcp_log("xcp_master_daq_stop: invalid handle (NULL)\n");
        return 0;
    }
    if (!is_started()) {
        xcp_log("xcp_master_daq_stop: XCP master not initialized, calling _xcp_master_init\n");
        xcp_master_ensure_started();
    }
    xcp_core_lock();
    /* Whatever the target still sends, the host's list is its own again from
     * here on: it may free it as soon as this returns. */
    xcp_daq_release_list(handle);
    int state = xcp_proc_daq_state();
    /* Whatever the library last concluded of the target's DAQ (a stop whose
     * answer got lost, a status, a reconnection), a connected target gets
     * the stop and its answer tells; DAQ that will run once a set-up or a
     * start on its way ends is stopped behind it. */
    int sent = state > XCP_STATE_INACTIVE || setup_pending() || start_pending();
    int rc = 1;
    if (sent) {
        _TXcpTask* t;
        if (task_create_new(&t)) {
            g_XcpStartStopDaqLst.daqListNo = ((XcpDaq*)handle)->daqListNo;
            xcp_log("xcp_master_daq_stop: calling xcp_proc_daq_stop\n");
            t->type = XCP_TASK_DAQ_STOP;
            t->daqHandle = handle;
            t->userData = handle;
            if (kept) {
                t->refs = 2; /* the library and the waiting caller */
                *kept = t;
            }
            xcp_task_enqueue(t);
            xcp_log("xcp_master_daq_stop: stop queued; only the target's answer tells whether its DAQ stops\n");
        } else {
            rc = 0;
        }
    } else {
        /* Not connected: whether the target still streams is unknown, and
         * no stop can reach it. */
        xcp_log_warning("xcp_master_daq_stop: not connected (state=%d), stop refused\n", state);
        rc = 0;
    }
    xcp_core_unlock();
    return rc;
}

int xcp_master_daq_stop(void* handle)
{
    return queue_daq_stop(handle, NULL);
}

/* After a stop that got no answer in time, its outcome may still come: a
 * late answer, or a status that shows the target's DAQ stopped. Waits for it
 * until the wait runs out: 1 when DAQ stopped, 0 when it runs on, the link
 * went or nothing came. */
static int follow_unanswered_stop(const XcpDeadline* wait)
{
    for (;;) {
        xcp_core_lock();
        int state = xcp_proc_daq_state();
        int unconfirmed = xcp_live_stop_is_unconfirmed();
        xcp_core_unlock();
        if (state != XCP_STATE_DAQ_RUNNING)
            return state == XCP_STATE_DAQ_STOPPED;
        if (!unconfirmed || xcp_deadline_expired(wait, xplat_now_ms()))
            return 0;
        xplat_sleep_ms(5);
    }
}

int xcp_master_daq_stop_wait(void* handle, int timeoutMs)
{
    _TXcpTask* t = NULL;
    xcp_core_lock();
    /* Behind a set-up or a start that has not ended the stop waits for the
     * whole set-up: the caller learns that it is on its way. */
    int behindStart = setup_pending() || start_pending();
    int rc = queue_daq_stop(handle, &t);
    xcp_core_unlock();
    if (!t)
        return rc;
    XcpDeadline wait;
    xcp_deadline_start(&wait, XCP_MASTER_WAIT_DAQ_STOP, timeoutMs);
    int outcome = -1;
    if (!behindStart) {
        outcome = xcp_deadline_wait_event(&wait, &t->doneEvent) && __atomic_load_n(&t->succeeded, __ATOMIC_ACQUIRE);
        if (!outcome && __atomic_load_n(&t->unanswered, __ATOMIC_ACQUIRE)) {
            outcome = follow_unanswered_stop(&wait);
            if (outcome)
                xcp_log("xcp_master_daq_stop_wait: the stop was confirmed late\n");
        }
        if (!outcome) {
            int refused = __atomic_load_n(&t->refusedWith, __ATOMIC_ACQUIRE);
            if (refused)
                xcp_log_error("xcp_master_daq_stop_wait: the target refused the stop (0x%02X %s)\n",
                              refused - 1, xcp_err_name((uint8_t)(refused - 1)));
            else
                xcp_log_error("xcp_master_daq_stop_wait: the target did not confirm the stop\n");
            /* The target measures on: its cycles fill the caller's list again
             * until a stop succeeds or the caller lets go of it
             * (xcp_master_daq_release). */
            xcp_core_lock();
            if (xcp_proc_daq_state() == XCP_STATE_DAQ_RUNNING)
                xcp_daq_take_list_back(handle);
            xcp_core_unlock();
        }
    }
    xcp_task_release(t);
    return outcome;
}

void xcp_master_daq_release(void* handle)
{
    if (!handle || !is_started())
        return;
    xcp_core_lock();
    xcp_daq_release_list(handle);
    xcp_core_unlock();
}

/* ---- target commands and test mode ---- */

int xcp_master_user_cmd(unsigned char subCommand)
{
    if (!is_started()) {
        xcp_log("xcp_master_user_cmd: XCP master not initialized\n");
        return 0;
    }
    xcp_log("xcp_master_user_cmd: sending USER_CMD with subCommand=0x%02X\n", subCommand);
    const uint8_t pkt[2] = { 0xF1, subCommand };
    xcp_core_lock();
    xcp_host_send("xcp_master_user_cmd", pkt, 2, 0xF1, 1);
    xcp_core_unlock();
    return 1;
}

static int queue_test_mode(uint32_t type)
{
    _TXcpTask* t;
    if (!task_create_new(&t))
        return 0;
    t->type = type;
    xcp_task_enqueue(t);
    return 1;
}

int xcp_master_test_mode_start(void)
{
    if (!is_started()) {
        xcp_log("xcp_master_test_mode_start: XCP master not initialized\n");
        return 0;
    }
    xcp_log("xcp_master_test_mode_start: sending TEST_MODE_START command\n");
    return queue_test_mode(XCP_TASK_TEST_START);
}

int xcp_master_test_mode_stop(void)
{
    if (!is_started()) {
        xcp_log("xcp_master_test_mode_stop: XCP master not initialized\n");
        return 0;
    }
    xcp_log("xcp_master_test_mode_stop: sending TEST_MODE_STOP command\n");
    return queue_test_mode(XCP_TASK_TEST_STOP);
}
