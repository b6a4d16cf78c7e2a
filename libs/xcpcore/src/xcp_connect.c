/* Connecting and disconnecting: opening the port (only a connect does),
 * queueing the connection's sequence, and ending the link in order (the
 * target's DAQ stopped where the master's may run, DISCONNECT, each answer
 * awaited, then the port closed). Host threads, core lock held. */
#include "xcp_internal.h"

#include <stdio.h>
#include <string.h>

int xcpmaster_init_hardware(void)
{
    XcpProcControl* c = &g_XcpProcControl;
    if (g_iUartOpened && g_szOpenedUartNm[0] && strcmp(g_szOpenedUartNm, g_UartCfg.portName) != 0) {
        xcp_log("xcpmaster_init_hardware: port changed from '%s' to '%s', closing old port and "
                "reopening\n",
                g_szOpenedUartNm, g_UartCfg.portName);
        xcp_proc_disconnect_com();
        g_szOpenedUartNm[0] = '\0';
        c->linkStep = XCP_STEP_NOT_CONNECTED;
        if (!xcp_proc_open_uart()) {
            xcp_log_error("xcpmaster_init_hardware: failed to open new port '%s'\n",
                          g_UartCfg.portName);
            return 0;
        }
    } else if (g_iUartOpened) {
        if (c->linkStep > XCP_STEP_CONNECTED)
            c->linkStep = XCP_STEP_CONNECTED;
        return 1;
    } else {
        c->linkStep = XCP_STEP_NOT_CONNECTED;
        if (!xcp_proc_open_uart())
            return 0;
    }
    snprintf(g_szOpenedUartNm, sizeof g_szOpenedUartNm, "%s", g_UartCfg.portName);
    xcp_log_debug("xcpmaster_init_hardware: port '%s' opened\n", g_szOpenedUartNm);
    return 1;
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
    /* Connecting again ends the connection that was up: what it measured
     * ends and the host learns so before the new one comes, which starts
     * from what the target is (the new connection's sequence stops the DAQ
     * lists the old one started, each stop awaited). */
    const int old = g_XcpProcControl.machineState;
    if (old != XCP_STATE_INACTIVE) {
        xcp_log_warning("xcp_proc_connect_com_xcp: connecting again ends the connection that was up "
                        "(state %d)\n",
                        old);
        xcp_daq_release_list(g_XcpProcControl.daqHandle);
        xcp_daq_release_list(xcp_daq_current_handle());
    }
    xcp_proc_reset_link();
    if (old != XCP_STATE_INACTIVE)
        xcp_proc_report_state(XCP_STATE_INACTIVE);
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

/* Ends the link as a DISCONNECT task does (the target's DAQ stopped where
 * the master's may run, then DISCONNECT, each awaited) and waits for it, or
 * until the closing made no progress for its wait. Core lock held once, on
 * a host thread. */
static void run_closing_sequence(void)
{
    xcp_proc_drop_all_tasks(); /* what was queued ends without going out */
    _TXcpTask* t;
    if (!task_create_new(&t))
        return;
    t->type = XCP_TASK_DISCONNECT;
    t->refs = 2; /* the library and this waiting caller */
    xcp_task_enqueue(t);
    xcp_core_unlock();
    XcpDeadline wait;
    xcp_deadline_start(&wait, XCP_MASTER_WAIT_CLOSING, 0);
    if (!xcp_deadline_wait_event(&wait, &t->doneEvent))
        xcp_log_warning("xcp_proc_disconnect_com: the target's answers stopped coming, closing anyway\n");
    xcp_core_lock();
    xcp_task_release(t);
}

int xcp_proc_disconnect_com(void)
{
    XcpProcControl* c = &g_XcpProcControl;
    xcp_log("xcp_proc_disconnect_com: disconnecting COM port\n");
    if (!g_iUartOpened) {
        xcp_log_warning("xcp_proc_disconnect_com: COM port is not open\n");
        return 1;
    }
    const int mayWait = xcp_proc_host_may_wait();
    if (mayWait && (c->machineState > XCP_STATE_INACTIVE || xcp_seq_target_daq_may_run()))
        run_closing_sequence();
    int old = c->machineState;
    xcp_proc_reset_link();
    if (old != 0)
        xcp_proc_report_state(XCP_STATE_INACTIVE);
    xcp_proc_close_uart();
    g_iUartOpened = 0;
    xcp_log("xcp_proc_disconnect_com: COM port closed\n");
    return 1;
}
