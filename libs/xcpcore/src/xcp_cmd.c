/* XCP command packets and the dispatch of everything the target sends.
 * Multi-byte fields of the standard commands go least significant byte
 * first. Every function here runs under the core lock. */
#include "xcp_internal.h"

#include <string.h>

XcpStartStopDaqLst g_XcpStartStopDaqLst;

static void put_u16le(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void put_u32le(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

void xcp_cmd_reset(void)
{
    memset(&g_XcpStartStopDaqLst, 0, sizeof g_XcpStartStopDaqLst);
    g_iWaitRspMsgId = XCP_WAIT_NONE;
}

int xcp_cmd_send(const uint8_t* pkt, int len, uint16_t awaited)
{
    /* The awaited code is recorded before the packet leaves, so that an
     * answer can never overtake it. */
    if (awaited != XCP_WAIT_NONE)
        g_iWaitRspMsgId = awaited;
    return xcpmaster_send_packet(pkt, len);
}

int XcpMstrCmdConnect(void)
{
    const uint8_t pkt[2] = { 0xFF, 0x00 };
    xcp_log_debug("xcp master: sending CONNECT command to slave\n");
    return xcp_cmd_send(pkt, 2, 0xFF);
}

int XcpMstrCmdDisConnect(void)
{
    const uint8_t pkt[1] = { 0xFE };
    return xcp_cmd_send(pkt, 1, XCP_WAIT_NONE);
}

int XcpMstrCmdShortUpload(uint8_t size, uint32_t address)
{
    uint8_t pkt[8] = { 0xF4, size, 0x00, 0x00 };
    put_u32le(pkt + 4, address);
    return xcp_cmd_send(pkt, 8, 0xF4);
}

int XcpMstrCmdSetMta(uint32_t address)
{
    uint8_t pkt[8] = { 0xF6, 0x00, 0x00, 0x00 };
    put_u32le(pkt + 4, address);
    return xcp_cmd_send(pkt, 8, 0xF6);
}

int XcpMstrCmdDwnld(uint8_t count, const uint8_t* data)
{
    if (count > 6)
        count = 6;
    uint8_t pkt[8] = { 0xF0, count };
    if (data && count)
        memcpy(pkt + 2, data, count);
    return xcp_cmd_send(pkt, count + 2, 0xF0);
}

int XcpMstrCmdUsrCmdWithSubCmd(uint8_t sub)
{
    const uint8_t pkt[2] = { 0xF1, sub };
    return xcp_cmd_send(pkt, 2, 0xF1);
}

int XcpMstrCmdFreeDaq(void)
{
    const uint8_t pkt[1] = { 0xD6 };
    return xcp_cmd_send(pkt, 1, 0xD6);
}

int XcpMstrCmdAllocDaq(uint16_t count)
{
    uint8_t pkt[4] = { 0xD5, 0x00 };
    put_u16le(pkt + 2, count);
    return xcp_cmd_send(pkt, 4, 0xD5);
}

/* ALLOC_ODT, ALLOC_ODT_ENTRY and SET_DAQ_PTR share one layout: the code, a
 * reserved byte, the DAQ list number and two bytes of their own. */
static int send_daq_list_cmd(uint8_t code, uint16_t daq, uint8_t a, uint8_t b)
{
    uint8_t pkt[6] = { code, 0x00 };
    put_u16le(pkt + 2, daq);
    pkt[4] = a;
    pkt[5] = b;
    return xcp_cmd_send(pkt, 6, code);
}

int XcpMstrCmdAllocOdt(uint16_t daq, uint8_t count)
{
    return send_daq_list_cmd(0xD4, daq, count, 0x00);
}

int XcpMstrCmdAllocOdtEntry(uint16_t daq, uint8_t odt, uint8_t count)
{
    return send_daq_list_cmd(0xD3, daq, odt, count);
}

int XcpMstrCmdSetDaqLstPtr(uint16_t daq, uint8_t odt, uint8_t entry)
{
    return send_daq_list_cmd(0xE2, daq, odt, entry);
}

int XcpMstrCmdWrtDaqLst(uint8_t size, uint32_t address)
{
    uint8_t pkt[8] = { 0xE1, 0x00, size, 0x00 };
    put_u32le(pkt + 4, address);
    return xcp_cmd_send(pkt, 8, 0xE1);
}

int XcpMstrCmdSetDaqLstMode(uint8_t mode, uint16_t daq, uint16_t event, uint8_t prescaler,
                            uint8_t priority)
{
    uint8_t pkt[8] = { 0xE0, mode };
    put_u16le(pkt + 2, daq);
    put_u16le(pkt + 4, event);
    pkt[6] = prescaler;
    pkt[7] = priority;
    return xcp_cmd_send(pkt, 8, 0xE0);
}

int XcpMstrCmdStartStopDaqLst(void)
{
    uint8_t pkt[4] = { 0xDE, g_XcpStartStopDaqLst.mode };
    put_u16le(pkt + 2, g_XcpStartStopDaqLst.daqListNo);
    xcp_log("send cmd : start or stop daq list , mode = %d daq = %d\r\n", g_XcpStartStopDaqLst.mode,
            g_XcpStartStopDaqLst.daqListNo);
    return xcp_cmd_send(pkt, 4, 0xDE);
}

const char* xcp_err_name(uint8_t code)
{
    switch (code) {
    case 0x00: return "CMD_SYNCH";
    case 0x10: return "CMD_BUSY";
    case 0x11: return "DAQ_ACTIVE";
    case 0x12: return "PGM_ACTIVE";
    case 0x20: return "CMD_UNKNOWN";
    case 0x21: return "CMD_SYNTAX";
    case 0x22: return "OUT_OF_RANGE";
    case 0x23: return "WRITE_PROTECTED";
    case 0x24: return "ACCESS_DENIED";
    case 0x25: return "ACCESS_LOCKED";
    case 0x26: return "PAGE_NOT_VALID";
    case 0x27: return "MODE_NOT_VALID";
    case 0x28: return "SEGMENT_NOT_VALID";
    case 0x29: return "SEQUENCE";
    case 0x2A: return "DAQ_CONFIG";
    case 0x30: return "MEMORY_OVERFLOW";
    case 0x31: return "GENERIC";
    case 0x32: return "VERIFY";
    case 0x33: return "RES_TEMP_NOT_ACCESS";
    case 0x34: return "SUBCMD_UNKNOWN";
    default: return "unknown";
    }
}

const char* xcp_cmd_name(uint16_t code)
{
    switch (code) {
    case 0xFF: return "CONNECT";
    case 0xFE: return "DISCONNECT";
    case 0xFD: return "GET_STATUS";
    case 0xFC: return "SYNCH";
    case 0xF6: return "SET_MTA";
    case 0xF5: return "UPLOAD";
    case 0xF4: return "SHORT_UPLOAD";
    case 0xF1: return "USER_CMD";
    case 0xF0: return "DOWNLOAD";
    case 0xE2: return "SET_DAQ_PTR";
    case 0xE1: return "WRITE_DAQ";
    case 0xE0: return "SET_DAQ_LIST_MODE";
    case 0xDE: return "START_STOP_DAQ_LIST";
    case 0xD6: return "FREE_DAQ";
    case 0xD5: return "ALLOC_DAQ";
    case 0xD4: return "ALLOC_ODT";
    case 0xD3: return "ALLOC_ODT_ENTRY";
    case 0xC0: return "vendor command";
    default: return "no command";
    }
}

int xcp_err_is_final(uint8_t code)
{
    /* Unknown command, wrong syntax or parameter, protected, denied or
     * locked memory, invalid page, mode or segment, wrong sequence, a DAQ
     * configuration or size the target cannot take: the same command gets
     * the same answer again. Busy, DAQ or programming active, generic and
     * verify errors may pass. */
    switch (code) {
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26:
    case 0x27: case 0x28: case 0x29: case 0x2A: case 0x30:
        return 1;
    default:
        return 0;
    }
}

/* ---- responses ---- */

#define ERR_CMD_SYNCH 0x00

/* Where the value bytes of a read task go: the list's first item, the
 * item, or the task's own buffer of a synchronous read. */
static uint8_t* read_destination(const _TXcpTask* t)
{
    if (t->varList && t->dataCallback) {
        _TXcpVarList* list = t->varList;
        return list->count > 0 && list->items[0] ? list->items[0]->value : NULL;
    }
    if (t->itemCallback)
        return t->userData ? ((_TXcpVarItem*)t->userData)->value : NULL;
    return t->data;
}

/* Value bytes of a SHORT_UPLOAD answer. A value wider than one answer is
 * read piece by piece within the task; its reader is told once, when every
 * byte has come. */
static void short_upload_data(const uint8_t* packet, int length)
{
    _TXcpTask* t = g_XcpProcControl.curTask;
    if (!t || t->type != XCP_TASK_READ)
        return;
    size_t size = t->size > 8 ? 8 : t->size;
    size_t chunk = size - t->done;
    if (chunk > XCP_UPLOAD_CHUNK)
        chunk = XCP_UPLOAD_CHUNK;
    if (!packet || length < 1 || (size_t)(length - 1) < chunk) {
        /* Too short for this read: the answer of another command, so the
         * read's own may still come. */
        xcp_log_warning("xcp master: SHORT_UPLOAD response parse failed, finishing task\n");
        g_XcpProcControl.resyncPending = 1;
        xcp_task_finish(0);
        return;
    }
    uint8_t* into = read_destination(t);
    if (into)
        memcpy(into + t->done, packet + 1, chunk);
    t->done += (uint32_t)chunk;
    if (t->done < size) {
        xcp_proc_send_next_upload(t);
        return;
    }
    if (t->varList && t->dataCallback) {
        t->dataCallback(t->varList, NULL, (char*)packet, length, g_XcpProcControl.machineState);
    } else if (t->itemCallback) {
        _TXcpVarItem* item = (_TXcpVarItem*)t->userData;
        t->itemReported = 1;
        if (item)
            t->itemCallback(item, item);
    }
    xcp_task_finish(1);
}

/* A positive answer to a command a host thread sent (vendor command, direct
 * CONNECT or USER_CMD); it never finishes the current task. */
static void host_positive_response(const uint8_t* packet, int length)
{
    XcpProcControl* c = &g_XcpProcControl;
    switch (g_iWaitRspMsgId) {
    case 0xC0:
        xcp_state_append("xcp rcv 0xC0 cmd\r\n");
        xcp_log_debug("xcp master: received 0xC0 response, len=%d\n", length);
        xcp_vendor_on_answer(packet, length, 1);
        break;
    case 0xFF:
        if (length >= 2) {
            xcp_log_error("xcp master recieve RES msg with error, cmd id 0x%0X, error code 0x%02X\r\n",
                          packet[0], packet[1]);
            c->resyncPending = 1; /* not the answer to CONNECT: that may still come */
            break;
        }
        xcp_state_append("xcp slave rsp cmd connect\r\n");
        c->linkStep = XCP_STEP_CONNECTED;
        c->machineState = XCP_STATE_CONNECTED;
        xcp_proc_report_state(XCP_STATE_CONNECTED);
        break;
    case 0xF1:
        xcp_state_append("xcp rcv user cmd\r\n");
        break;
    default:
        break;
    }
}

static void positive_response(const uint8_t* packet, int length)
{
    XcpProcControl* c = &g_XcpProcControl;
    uint16_t awaited = g_iWaitRspMsgId;
    if (c->waitOwner == XCP_WAIT_HOST) {
        host_positive_response(packet, length);
        return;
    }
    if (length >= 2 && awaited != 0xC0 && awaited != 0xDE && awaited != 0xF4 && awaited != 0xF5) {
        /* Data where the command returns none: another command's answer
         * (the command's own may still come), or a target that does not
         * follow the protocol. The command is sent again after SYNCH. */
        xcp_proc_set_pacing(80);
        c->failCount++;
        c->resyncPending = 1;
        xcp_log_error("xcp master recieve RES msg with error, cmd id 0x%0X, error code 0x%02X\r\n",
                      packet[0], packet[1]);
        return;
    }
    if (awaited < 0xC0 || awaited > 0xFF) {
        xcp_state_append("xcp rcv invalid msg\r\n");
        return;
    }
    _TXcpTask* t = c->curTask;
    switch (awaited) {
    case 0xFF:
        xcp_state_append("xcp slave rsp cmd connect\r\n");
        c->linkStep = XCP_STEP_CONNECTED;
        c->machineState = XCP_STATE_CONNECTED;
        xcp_proc_report_state(XCP_STATE_CONNECTED);
        if (t && t->type == XCP_TASK_CONNECT)
            xcp_task_finish(1);
        break;
    case 0xFE:
        xcp_state_append("xcp rcv disconnect response\r\n");
        xcp_log("xcp master received DISCONNECT response from slave\r\n");
        c->machineState = XCP_STATE_INACTIVE;
        xcp_proc_report_state(XCP_STATE_INACTIVE);
        c->linkStep = XCP_STEP_NOT_CONNECTED;
        xcp_task_finish(1);
        break;
    case 0xF6:
        xcp_state_append("xcp rcv set mta\r\n");
        if (t && t->type == XCP_TASK_WRITE)
            xcp_proc_send_next_download(t);
        break;
    case 0xF0:
        xcp_state_append("xcp rcv download response\r\n");
        xcp_log_debug("xcp master received DOWNLOAD response from slave\r\n");
        if (t && t->type == XCP_TASK_WRITE) {
            uint32_t left = t->size - t->done;
            t->done += left < XCP_DOWNLOAD_CHUNK ? left : XCP_DOWNLOAD_CHUNK;
            /* The target moved its pointer past the bytes it took: the
             * rest follows in further DOWNLOADs of the same task. */
            if (t->done < t->size) {
                xcp_proc_send_next_download(t);
                break;
            }
        }
        if (t && t->itemCallback)
            t->itemCallback((_TXcpVarItem*)t->userData, t->userData);
        xcp_task_finish(1);
        break;
    case 0xF4:
        xcp_state_append("xcp rcv short upload\r\n");
        short_upload_data(packet, length);
        break;
    case 0xF1:
        xcp_state_append("xcp rcv user cmd\r\n");
        if (t && t->type == XCP_TASK_TEST_START) {
            c->linkStep = XCP_STEP_TEST_MODE_STARTED;
            xcp_log("xcp master: test mode start command completed successfully\n");
            xcp_task_finish(1);
        } else if (t && t->type == XCP_TASK_TEST_STOP) {
            c->linkStep = XCP_STEP_TEST_MODE_STOPPED;
            xcp_log("xcp master: test mode stop command completed successfully\n");
            xcp_task_finish(1);
        }
        break;
    case 0xDE:
        xcp_state_append("xcp rcv slave rsp start or stop daq list\r\n");
        xcp_live_stop_unconfirmed(0); /* the target says how its DAQ stands */
        if (g_XcpStartStopDaqLst.mode) {
            c->linkStep = XCP_STEP_DAQ_STARTED;
            c->machineState = XCP_STATE_DAQ_RUNNING;
            if (t && t->type == XCP_TASK_DAQ_SETUP)
                xcp_daq_set_setup_outcome(1);
            xcp_proc_report_state(XCP_STATE_DAQ_RUNNING);
            xcp_log("xcp master handle start daq list success\r\n");
        } else {
            c->machineState = XCP_STATE_DAQ_STOPPED;
            xcp_proc_report_state(XCP_STATE_DAQ_STOPPED);
            xcp_log("xcp master handle stop daq list success\r\n");
            c->linkStep = XCP_STEP_DAQ_STOPPED;
        }
        xcp_task_finish(1);
        break;
    case 0xD6: case 0xD5: case 0xD4: case 0xD3: case 0xE2: case 0xE1: case 0xE0:
        xcp_daq_handle_rsp(awaited);
        break;
    default:
        break;
    }
}

static void negative_response(const uint8_t* packet, int length)
{
    uint8_t code = length > 1 ? packet[1] : 0xFF;
    _TXcpTask* t = g_XcpProcControl.curTask;
    if (g_XcpProcControl.waitOwner == XCP_WAIT_HOST) {
        if (g_iWaitRspMsgId == 0xC0)
            xcp_vendor_on_answer(packet, length, 0);
        return;
    }
    switch (g_iWaitRspMsgId) {
    case 0xF4:
    case 0xF5:
        if (t && t->itemCallback && t->userData) {
            _TXcpVarItem* item = (_TXcpVarItem*)t->userData;
            item->status = code;
            memset(item->value, 0, 4);
            xcp_log_warning("xcp master: SHORT_UPLOAD/UPLOAD error, err_code=0x%02X, addr=0x%08X\n",
                            code, item->address);
            t->itemReported = 1;
            t->itemCallback(item, item);
        } else if (t) {
            t->refusal = 0x100u | code; /* a synchronous reader tells why */
        }
        xcp_task_finish(0);
        break;
    default:
        if (xcp_err_is_final(code) && t) {
            /* Sending it again would only be refused again. */
            xcp_log_error("xcp master: %s refused with 0x%02X (%s), not retried\n",
                          xcp_cmd_name(g_iWaitRspMsgId), code, xcp_err_name(code));
            t->refusal = 0x100u | code; /* a synchronous caller tells why */
            xcp_task_fail();
        }
        break; /* else the task stays and is issued again */
    }
}

static void error_packet(const uint8_t* packet, int length)
{
    uint16_t awaited = g_iWaitRspMsgId;
    uint8_t code = length > 1 ? packet[1] : 0xFF;
    if (g_XcpProcControl.waitOwner == XCP_WAIT_TASK) {
        g_XcpProcControl.failCount++;
        xcp_proc_set_pacing(80);
        if (g_XcpProcControl.curTask)
            g_XcpProcControl.curTask->refusedWith = code + 1;
    }
    g_consecutiveErrCount++;
    xcp_log_error("xcp master: received ERR response, cmd=0x%02X, err=0x%02X (%s)\n",
                  awaited & 0xFF, code, xcp_err_name(code));
    if (g_consecutiveErrCount >= 3) {
        xcp_proc_force_disconnect();
        return;
    }
    xcp_log_error("xcp master recieve ERR rsp msg, cmd id 0x%02X (%s), err 0x%0X\r\n", awaited & 0xFF,
                  xcp_cmd_name(awaited), code);
    negative_response(packet, length);
}

/* An answer (RES or ERR) is taken only as the answer to the command that is
 * out. While the line is resynchronised everything before ERR_CMD_SYNCH is
 * an old answer; an answer with nothing out comes from a command given up
 * on, and a further one may follow, so the line is resynchronised. */
static void answer_packet(const uint8_t* packet, int length)
{
    XcpProcControl* c = &g_XcpProcControl;
    const int positive = packet[0] == 0xFF;
    const int synchAnswer = !positive && length > 1 && packet[1] == ERR_CMD_SYNCH;
    if (!c->waitRsp) {
        if (!synchAnswer && xcp_proc_take_late_stop_answer(packet, length)) {
            c->resyncPending = 1; /* whatever else is still on its way */
        } else if (!synchAnswer) {
            xcp_log_warning("xcp master recieve rsp msg , cmd id 0x%0X, but state wait rsp is false\r\n",
                            packet[0]);
            xcp_log_warning("xcp master: dropped an answer that no command awaits (len=%d)\n", length);
            c->resyncPending = 1;
        }
        return;
    }
    if (c->waitOwner == XCP_WAIT_SYNCH) {
        if (synchAnswer) {
            xcp_proc_response_arrived();
            xcp_proc_resync_done();
        } else if (!xcp_proc_take_late_stop_answer(packet, length)) {
            xcp_log_warning("xcp master: dropped a late answer 0x%02X (len=%d) while resynchronising\n",
                            packet[0], length);
        }
        return;
    }
    if (synchAnswer) {
        /* The answer to an earlier SYNCH that was given up on; no other
         * command is answered so. */
        xcp_log_debug("xcp master: dropped a late answer to SYNCH\n");
        return;
    }
    xcp_proc_response_arrived();
    if (c->waitOwner == XCP_WAIT_PROBE) {
        /* The link check's own: it counts in no run of refusals. */
        xcp_live_probe_answered(packet, length, xplat_now_ms());
        return;
    }
    if (positive) {
        if (length == 1)
            xcp_log_debug("xcp master recieve positive msg from slave, cmd id %d\r\n", 255);
        else
            xcp_log_debug("xcp master recieve RES msg, cmd id 0x%0X\r\n", 255);
        g_consecutiveErrCount = 0;
        positive_response(packet, length);
    } else {
        error_packet(packet, length);
    }
}

static void vendor_frame(const uint8_t* packet, int length)
{
    if (length < 2)
        return;
    switch (packet[1]) {
    case 0xD0:
        if (xcp_poweron_state() == XCP_POWERON_UPLOADING
            || xcp_poweron_state() == XCP_POWERON_COMPLETE)
            xcp_poweron_on_data_frame(packet, length);
        else
            xcp_log("[PRTP] DATA frame received outside UPLOADING state: state=%d\n",
                    (int)xcp_poweron_state());
        break;
    case 0xD1: xcp_poweron_on_status_frame(packet, length); break;
    case 0xD2: xcp_recorder_on_data_frame(packet, length); break;
    case 0xD3: xcp_recorder_on_status_frame(packet, length); break;
    default:
        xcp_log("[PRTP] Unknown 0xC0 subcmd: 0x%02X, len=%d, state=%d\n", packet[1], length,
                (int)xcp_poweron_state());
        return;
    }
    /* Frames come unasked, also while a vendor command is out; only the
     * status query is answered by one. Any other is what the target sent
     * before its answer (an upload on a slow line): the wait for the answer
     * counts from the last of them. */
    XcpProcControl* c = &g_XcpProcControl;
    if (c->waitRsp && c->waitOwner == XCP_WAIT_HOST && g_iWaitRspMsgId == 0xC0) {
        if (xcp_vendor_answered_by_frame(packet[1]))
            xcp_proc_response_arrived();
        else
            xcp_proc_wait_progressed();
    }
}

void xcp_proc_recv_handler(const uint8_t* packet, int length, void* user)
{
    (void)user;
    if (!packet || length < 1)
        return;
    XcpProcControl* c = &g_XcpProcControl;
    g_szXcpState[0] = '\0';
    xcp_live_heard(xplat_now_ms());
    uint8_t pid = packet[0];
    if (pid == 0xFD) {
        xcp_log_debug("xcp master: received EV packet, pid=0x%02X, ignored\n", pid);
    } else if (pid == 0xFC) {
        xcp_log_debug("xcp master: received SERV packet, len=%d, waitRsp=%d, cmdId=%d\n", length,
                      c->waitRsp, g_iWaitRspMsgId);
    } else if (pid == 0xC0) {
        vendor_frame(packet, length);
    } else if (pid < 0xFC) {
        /* A write while DAQ runs does not stop the measurement. Packets that
         * still come after the host stopped DAQ or closed the link belong to
         * a list the host may have freed: they are dropped. */
        if (xcp_proc_daq_state() == XCP_STATE_DAQ_RUNNING && c->dataCallback
            && c->daqHandle) {
            XcpDaq* daq = (XcpDaq*)c->daqHandle;
            if (daq->list && !daq->listReleased)
                var_make_value_scope_mode(daq->list, packet, length);
        }
    } else {
        answer_packet(packet, length);
    }
    /* One trace per answer ("xcp rcv short upload" for every polled value):
     * debug level, or it would bury what the user must see. */
    if (g_szXcpState[0])
        xcp_log_debug("%s", g_szXcpState);
}
