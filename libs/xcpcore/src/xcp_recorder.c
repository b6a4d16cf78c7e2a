/* The target's recorder: parameters, start, trigger and stop through the
 * vendor command 0xC0, and the upload that the target sends on its own as
 * data (0xC0 0xD2) and status (0xC0 0xD3) frames.
 *
 * Vendor commands are sent from the caller's thread, outside the task queue;
 * their answers are matched by the awaited code 0xC0. Everything that the
 * caller and the protocol thread share is touched under the core lock. */
#include "xcp_internal.h"

#include <pthread.h>
#include <string.h>

typedef struct XcpRecorderCtx {
    uint32_t state; /* 0 IDLE, 1 READY, 2 RECORDING */
    uint32_t sampleRate;
    uint32_t recordLength;
    uint32_t preTrigger;
    uint32_t postTrigger;
    uint8_t varCount;
    uint8_t varSize[XCP_MASTER_MAX_RECORDER_VARS];
    uint32_t varAddress[XCP_MASTER_MAX_RECORDER_VARS];
    _TXcpVarList* varList;
    XcpMasterResponseCallback callback;
    void* userData;
    uint16_t actualPeriodUs;
    uint16_t actualPreTriggerPoints;
    uint16_t actualPostTriggerPoints;
    uint8_t pendingSubCommand;
} XcpRecorderCtx;

enum { REC_IDLE = 0, REC_READY = 1, REC_RECORDING = 2 };

#define REC_SUB_START 0x03
#define REC_SUB_PARAMS 0x04
#define REC_SUB_STOP 0x09
#define REC_SUB_TRIGGER 0x0A
#define REC_MAX_DURATION 0xFFFFu

static XcpRecorderCtx g_RecorderMasterCtx;

/* The answer to the last start, trigger or stop sent (core lock), for a
 * caller that waits for it: the command, whether its answer came, and
 * whether that was positive. */
static uint8_t s_confirmSub;
static int s_confirmAnswered;
static int s_confirmPositive;
static XcpEvent s_confirmEvent;
static pthread_once_t s_confirmOnce = PTHREAD_ONCE_INIT;

static void init_confirm_event(void)
{
    xplat_event_init(&s_confirmEvent, 1);
}
/* Frames of the upload since its buffer was cleared (a start, a reset). */
static uint32_t s_rtpUploadFrames;
/* When the upload's first frame came (library clock; 0: none yet). A
 * capture the target triggered itself is known by it alone, and the host
 * dates the capture from it, not from when it next looks. */
static uint64_t s_rtpUploadBeganMs;
/* The host's note of each frame of the upload (not cleared with the buffer). */
static XcpMasterRecorderUploadCallback s_uploadCallback;
static void* s_uploadUser;
static uint8_t g_rtpUploadComplete;
static uint8_t g_rtpUploadFailed;
static uint32_t g_rtpTotalSamples;
static uint32_t g_rtpExpectedDataSize;
static uint32_t g_rtpDataLen;
static uint8_t g_rtpDataBuffer[XCP_MASTER_RECORDER_BUFFER_SIZE];

static const uint32_t s_periodTableUs[] = { 100, 200, 500, 1000, 2000, 5000 };

static uint32_t get_u32be(const uint8_t* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static uint16_t get_u16be(const uint8_t* p)
{
    return (uint16_t)(((unsigned)p[0] << 8) | p[1]);
}

/* ---- shared by the vendor commands ---- */

/* The sub-command of the vendor command that is out. */
static uint8_t s_vendorSubOut;

int xcp_vendor_send(const char* who, const uint8_t* pkt, int len)
{
    int rc = xcp_host_send(who, pkt, len, 0xC0, 1);
    /* Still under the core lock: its answer cannot be dispatched before. */
    if (rc == 0)
        s_vendorSubOut = len > 1 ? pkt[1] : 0;
    return rc;
}

uint8_t xcp_vendor_sub_out(void)
{
    return s_vendorSubOut;
}

int xcp_recorder_is_armed(void)
{
    return g_RecorderMasterCtx.state == REC_RECORDING;
}

int xcp_vendor_answered_by_frame(uint8_t frameCode)
{
    return frameCode == 0xD1 && s_vendorSubOut == 0x0D; /* power-on status query */
}

static void upload_clear(void)
{
    g_rtpDataLen = 0;
    g_rtpExpectedDataSize = 0;
    g_rtpTotalSamples = 0;
    g_rtpUploadComplete = 0;
    g_rtpUploadFailed = 0;
    s_rtpUploadFrames = 0;
    s_rtpUploadBeganMs = 0;
}

static void ctx_clear(void)
{
    memset(&g_RecorderMasterCtx, 0, sizeof g_RecorderMasterCtx);
    upload_clear();
}

void xcp_master_recorder_mode_init(void)
{
    xcp_core_lock();
    ctx_clear();
    xcp_core_unlock();
    xcp_log("[Recorder] 初始化完成，状态=IDLE\n");
}

void xcp_master_recorder_mode_deinit(void)
{
    xcp_core_lock();
    ctx_clear();
    xcp_core_unlock();
    xcp_log("[Recorder] 反初始化完成\n");
}

void xcp_master_recorder_mode_reset_state(void)
{
    xcp_log("xcp_master_recorder_mode_reset_state: resetting state to IDLE\n");
    xcp_core_lock();
    g_RecorderMasterCtx.state = REC_IDLE;
    g_RecorderMasterCtx.callback = NULL;
    g_RecorderMasterCtx.pendingSubCommand = 0;
    upload_clear();
    xcp_core_unlock();
    xcp_log("[Recorder] 状态重置完成\n");
}

static uint8_t period_index(uint32_t sampleRate)
{
    if (sampleRate == 0)
        return 3;
    uint32_t p = 1000000u / sampleRate;
    for (uint8_t i = 0; i < 5; ++i) {
        if (p <= s_periodTableUs[i])
            return i;
    }
    return 5;
}

static int XcpMstrCmdSetRecorderParamsWithValues(int layer, uint8_t periodIndex, uint16_t recordLength,
                                                 uint16_t preTrigger, uint16_t postTrigger,
                                                 const XcpRecorderCtx* ctx)
{
    (void)layer;
    uint8_t pkt[10 + 5 * XCP_MASTER_MAX_RECORDER_VARS];
    int n = ctx->varCount;
    pkt[0] = 0xC0;
    pkt[1] = REC_SUB_PARAMS;
    pkt[2] = periodIndex;
    pkt[3] = (uint8_t)(recordLength >> 8);
    pkt[4] = (uint8_t)recordLength;
    pkt[5] = (uint8_t)(preTrigger >> 8);
    pkt[6] = (uint8_t)preTrigger;
    pkt[7] = (uint8_t)(postTrigger >> 8);
    pkt[8] = (uint8_t)postTrigger;
    pkt[9] = (uint8_t)n;
    xcp_log("XcpMstrCmdSetRecorderParamsWithValues: samplePeriod=%d (%dus), recordLength=%dms, "
            "preTrigger=%dms, postTrigger=%dms\n",
            periodIndex, (int)s_periodTableUs[periodIndex], recordLength, preTrigger, postTrigger);
    for (int i = 0; i < n; ++i) {
        uint8_t* e = pkt + 10 + 5 * i;
        uint32_t a = ctx->varAddress[i];
        e[0] = (uint8_t)a;
        e[1] = (uint8_t)(a >> 8);
        e[2] = (uint8_t)(a >> 16);
        e[3] = (uint8_t)(a >> 24);
        e[4] = ctx->varSize[i];
    }
    int len = 10 + 5 * n;
    xcp_log("XcpMstrCmdSetRecorderParamsWithValues: cmdLen=%d, varCount=%d\n", len, n);
    for (int i = 0; i < n; ++i)
        xcp_log("XcpMstrCmdSetRecorderParamsWithValues: var[%d] addr=0x%08X, size=%d\n", i,
                ctx->varAddress[i], ctx->varSize[i]);
    return xcp_vendor_send("XcpMstrCmdSetRecorderParamsWithValues", pkt, len);
}

int xcp_master_recorder_mode_set_params(uint32_t sampleRate, uint32_t recordLength,
                                        uint32_t preTrigger, uint32_t postTrigger,
                                        _TXcpVarList* vars)
{
    xcp_master_start_logged("xcp_master_recorder_mode_set_params");
    if (!vars || vars->count <= 0) {
        xcp_log_error("xcp_master_recorder_mode_set_params: invalid var list\n");
        return 0;
    }
    int code = 0;
    if (vars->count > XCP_MASTER_MAX_RECORDER_VARS) {
        xcp_log_error("[Recorder] set_params: 变量数量超限 %d > %d\n", vars->count,
                      XCP_MASTER_MAX_RECORDER_VARS);
        code = -2;
    } else if (recordLength > REC_MAX_DURATION || preTrigger > REC_MAX_DURATION
               || postTrigger > REC_MAX_DURATION) {
        /* The target takes 16-bit durations: a longer one would silently
         * become a different recording. */
        xcp_log_error("[Recorder] set_params: duration above %u ms: recordLength=%u, preTrigger=%u, "
                      "postTrigger=%u\n",
                      REC_MAX_DURATION, recordLength, preTrigger, postTrigger);
        code = -3;
    } else {
        for (int i = 0; i < vars->count; ++i) {
            if (!vars->items[i]) {
                xcp_log_error("[Recorder] set_params: variable %d missing\n", i);
                code = -4;
                break;
            }
        }
    }
    if (code != 0) {
        xcp_log("xcp_master_recorder_mode_set_params: set params failed %d\n", code);
        return 0;
    }
    xcp_core_lock();
    XcpRecorderCtx* ctx = &g_RecorderMasterCtx;
    ctx->sampleRate = sampleRate;
    ctx->recordLength = recordLength;
    ctx->preTrigger = preTrigger;
    ctx->postTrigger = postTrigger;
    ctx->varCount = (uint8_t)vars->count;
    for (int i = 0; i < vars->count; ++i) {
        ctx->varSize[i] = (uint8_t)vars->items[i]->size;
        ctx->varAddress[i] = vars->items[i]->address;
    }
    ctx->varList = vars;
    ctx->state = REC_READY;
    xcp_log("[Recorder] set_params: sampleRate=%u, recordLength=%u, preTrigger=%u, postTrigger=%u, "
            "varCount=%d\n",
            sampleRate, recordLength, preTrigger, postTrigger, ctx->varCount);
    xcp_log("xcp_master_recorder_mode_set_params: sending SET_RECORDER_PARAMS command\n");
    ctx->pendingSubCommand = REC_SUB_PARAMS;
    int rc = XcpMstrCmdSetRecorderParamsWithValues(0, period_index(sampleRate), (uint16_t)recordLength,
                                                   (uint16_t)preTrigger, (uint16_t)postTrigger, ctx);
    if (rc != 0)
        ctx->pendingSubCommand = 0;
    xcp_core_unlock();
    return rc == 0;
}

static int send_simple(uint8_t sub, const char* trace)
{
    const uint8_t pkt[2] = { 0xC0, sub };
    xcp_log("%s", trace);
    pthread_once(&s_confirmOnce, init_confirm_event);
    s_confirmSub = 0;
    s_confirmAnswered = 0;
    s_confirmPositive = 0;
    xplat_event_reset(&s_confirmEvent);
    g_RecorderMasterCtx.pendingSubCommand = sub;
    int rc = xcp_vendor_send("xcp master recorder", pkt, 2);
    if (rc != 0)
        g_RecorderMasterCtx.pendingSubCommand = 0;
    else
        s_confirmSub = sub; /* its answer cannot come before the core lock goes */
    return rc;
}

int xcp_master_recorder_mode_wait_answer(int timeoutMs)
{
    pthread_once(&s_confirmOnce, init_confirm_event);
    xcp_core_lock();
    uint8_t sub = s_confirmSub;
    xcp_core_unlock();
    if (!sub) {
        xcp_log_error("xcp_master_recorder_mode_wait_answer: no command is out\n");
        return 0;
    }
    /* The time-out counts from the last sign of the target: on a slow line
     * the answer comes behind the upload frames sent before it, and is
     * waited for as long as they keep coming. */
    XcpDeadline wait;
    xcp_deadline_start(&wait, XCP_MASTER_WAIT_RECORDER_ANSWER, timeoutMs);
    xcp_deadline_wait_event(&wait, &s_confirmEvent);
    xcp_core_lock();
    int answered = s_confirmAnswered && s_confirmSub == sub;
    int positive = s_confirmPositive;
    if (!answered && g_RecorderMasterCtx.pendingSubCommand == sub)
        g_RecorderMasterCtx.pendingSubCommand = 0; /* a late answer is no answer to it */
    s_confirmSub = 0;
    xcp_core_unlock();
    if (!answered) {
        xcp_log_error("xcp_master_recorder_mode_wait_answer: no answer to 0xC0 0x%02X from the target\n",
                      sub);
        return 0;
    }
    if (!positive) {
        xcp_log_error("xcp_master_recorder_mode_wait_answer: the target refused 0xC0 0x%02X\n", sub);
        return 0;
    }
    return 1;
}

int xcp_master_recorder_mode_start(void)
{
    xcp_master_start_logged("xcp_master_recorder_mode_start");
    xcp_core_lock();
    XcpRecorderCtx* ctx = &g_RecorderMasterCtx;
    if (ctx->state == REC_IDLE) {
        xcp_core_unlock();
        xcp_log_error("[Recorder] start: 参数未设置\n");
        xcp_log("xcp_master_recorder_mode_start: start failed %d\n", -1);
        return 0;
    }
    uint32_t before = ctx->state;
    ctx->state = REC_RECORDING;
    upload_clear();
    /* What the target runs with comes with this start's answer; until then
       nothing is known (a value of an earlier start would be taken for it). */
    ctx->actualPeriodUs = 0;
    ctx->actualPreTriggerPoints = 0;
    ctx->actualPostTriggerPoints = 0;
    xcp_log("[Recorder] start: 状态=RECORDING\n");
    xcp_log("xcp_master_recorder_mode_start: sending START_RECORDER command\n");
    int rc = send_simple(REC_SUB_START, "send cmd : start recorder (0xC0 0x03)\n");
    if (rc != 0)
        ctx->state = before;
    xcp_core_unlock();
    return rc == 0;
}

int xcp_master_recorder_mode_trigger(void)
{
    xcp_master_start_logged("xcp_master_recorder_mode_trigger");
    xcp_core_lock();
    XcpRecorderCtx* ctx = &g_RecorderMasterCtx;
    if (ctx->state != REC_RECORDING) {
        uint32_t state = ctx->state;
        xcp_core_unlock();
        xcp_log_error("[Recorder] trigger: 非RECORDING状态，当前state=%d\n", (int)state);
        xcp_log("xcp_master_recorder_mode_trigger: trigger failed %d\n", -1);
        return 0;
    }
    xcp_log("[Recorder] trigger: 触发记录\n");
    xcp_log("xcp_master_recorder_mode_trigger: sending TRIGGER_RECORDER command\n");
    int rc = send_simple(REC_SUB_TRIGGER, "send cmd : trigger recorder (0xC0 0x0A)\n");
    xcp_core_unlock();
    return rc == 0;
}

int xcp_master_recorder_mode_stop(void)
{
    xcp_master_start_logged("xcp_master_recorder_mode_stop");
    xcp_core_lock();
    g_RecorderMasterCtx.state = REC_IDLE;
    xcp_log("[Recorder] stop: 状态=IDLE\n");
    xcp_log("xcp_master_recorder_mode_stop: sending STOP_RECORDER command\n");
    int rc = send_simple(REC_SUB_STOP, "send cmd : stop recorder (0xC0 0x09)\n");
    xcp_core_unlock();
    return rc == 0;
}

void xcp_master_recorder_mode_set_callback(XcpMasterResponseCallback callback, void* user)
{
    xcp_core_lock();
    g_RecorderMasterCtx.callback = callback;
    g_RecorderMasterCtx.userData = user;
    xcp_core_unlock();
}

const uint8_t* xcp_master_recorder_mode_get_data_buffer(uint32_t* length)
{
    xcp_core_lock();
    uint32_t len = g_rtpDataLen;
    xcp_core_unlock();
    if (length)
        *length = len;
    return len ? g_rtpDataBuffer : NULL;
}

#define LOCKED_GETTER(type, name, expr)                                                            \
    type name(void)                                                                                \
    {                                                                                              \
        xcp_core_lock();                                                                           \
        type v = (expr);                                                                           \
        xcp_core_unlock();                                                                         \
        return v;                                                                                  \
    }

LOCKED_GETTER(int, xcp_master_recorder_mode_is_upload_complete, g_rtpUploadComplete)
LOCKED_GETTER(int, xcp_master_recorder_mode_is_upload_failed, g_rtpUploadFailed)
LOCKED_GETTER(uint32_t, xcp_master_recorder_mode_get_expected_data_size, g_rtpExpectedDataSize)
LOCKED_GETTER(uint32_t, xcp_master_recorder_mode_get_total_samples, g_rtpTotalSamples)
LOCKED_GETTER(_TXcpVarList*, xcp_master_recorder_mode_get_var_list, g_RecorderMasterCtx.varList)
LOCKED_GETTER(uint16_t, xcp_master_recorder_get_actual_period_us, g_RecorderMasterCtx.actualPeriodUs)
LOCKED_GETTER(uint16_t, xcp_master_recorder_get_actual_pre_trigger_points,
              g_RecorderMasterCtx.actualPreTriggerPoints)
LOCKED_GETTER(uint16_t, xcp_master_recorder_get_actual_post_trigger_points,
              g_RecorderMasterCtx.actualPostTriggerPoints)

void xcp_master_recorder_mode_get_upload(XcpMasterRecorderUpload* upload)
{
    if (!upload)
        return;
    xcp_core_lock();
    upload->received = g_rtpDataLen;
    upload->expected = g_rtpExpectedDataSize;
    upload->complete = g_rtpUploadComplete;
    upload->failed = g_rtpUploadFailed;
    upload->beganMs = s_rtpUploadBeganMs;
    xcp_core_unlock();
}

void xcp_master_recorder_mode_set_upload_callback(XcpMasterRecorderUploadCallback callback, void* user)
{
    xcp_core_lock();
    s_uploadCallback = callback;
    s_uploadUser = user;
    xcp_core_unlock();
}

/* ---- answers and frames (protocol thread, core lock held) ---- */

/* A frame of the upload came: the first one dates the upload. */
static void upload_frame_counted(void)
{
    if (s_rtpUploadFrames++ == 0)
        s_rtpUploadBeganMs = xplat_now_ms();
}

/* The frame is taken into the upload's state: the host is told while the
 * lock still holds it, so that a host that reads the state afterwards has
 * been told of every frame it reads. */
static void upload_frame_taken(void)
{
    if (s_uploadCallback)
        s_uploadCallback(s_uploadUser);
}

static void recorder_answer(uint8_t sub, const uint8_t* packet, int length, int positive)
{
    XcpRecorderCtx* ctx = &g_RecorderMasterCtx;
    if (sub != ctx->pendingSubCommand)
        return; /* the answer to another vendor command */
    switch (ctx->pendingSubCommand) {
    case REC_SUB_START:
        if (positive && length >= 7) {
            ctx->actualPeriodUs = get_u16be(packet + 1);
            ctx->actualPreTriggerPoints = get_u16be(packet + 3);
            ctx->actualPostTriggerPoints = get_u16be(packet + 5);
            xcp_log("xcp master: start recorder success, actualPeriod=%dus, prePoints=%d, "
                    "postPoints=%d\n",
                    ctx->actualPeriodUs, ctx->actualPreTriggerPoints, ctx->actualPostTriggerPoints);
        } else if (positive) {
            xcp_log("xcp master: start recorder success\r\n");
        }
        if (positive)
            g_XcpStartStopDaqLst.mode = 1;
        break;
    case REC_SUB_PARAMS:
        if (ctx->callback) {
            if (positive) {
                ctx->callback(packet, (uint32_t)length, ctx->userData);
            } else {
                uint8_t neg[2] = { 0xFE, length > 1 ? packet[1] : 0xFF };
                ctx->callback(neg, 2, ctx->userData);
            }
        }
        break;
    case REC_SUB_STOP:
        if (positive) {
            xcp_log("xcp master: stop recorder success\r\n");
            g_XcpStartStopDaqLst.mode = 0;
        }
        break;
    case REC_SUB_TRIGGER:
        if (positive)
            xcp_log("xcp master: trigger recorder success\r\n");
        break;
    default:
        break;
    }
    if (s_confirmSub == sub) {
        s_confirmAnswered = 1;
        s_confirmPositive = positive;
        xplat_event_set(&s_confirmEvent);
    }
    ctx->pendingSubCommand = 0;
}

void xcp_vendor_on_answer(const uint8_t* packet, int length, int positive)
{
    uint8_t sub = s_vendorSubOut;
    s_vendorSubOut = 0;
    /* A refusal of a power-on command goes to the power-on recorder too, so
     * that its flow ends on the target's reason instead of a time-out. */
    if (positive || xcp_poweron_is_own_command(sub))
        xcp_poweron_forward_answer(packet, length);
    recorder_answer(sub, packet, length, positive);
    xcp_trigger_on_answer(sub, packet, length, positive);
}

int xcp_recorder_on_data_frame(const uint8_t* packet, int length)
{
    if (length < 2) {
        xcp_log_error("[RTP] DATA_RECV: invalid frame, len=%d\n", length);
        return -1;
    }
    if (packet[0] != 0xC0 || packet[1] != 0xD2) {
        xcp_log_error("[RTP] DATA_RECV: invalid header, %02X %02X\n", packet[0], packet[1]);
        return -2;
    }
    uint32_t payload = (uint32_t)length - 2;
    upload_frame_counted();
    if (g_rtpUploadFailed)
        return -3; /* the stream broke: later frames would misalign the samples */
    if (g_rtpDataLen + payload > XCP_MASTER_RECORDER_BUFFER_SIZE) {
        xcp_log_error("[RTP] DATA_RECV: buffer overflow, len=%d, current=%d\n", (int)payload,
                      (int)g_rtpDataLen);
        g_rtpUploadFailed = 1;
        g_rtpUploadComplete = 0;
        upload_frame_taken();
        return -3;
    }
    memcpy(g_rtpDataBuffer + g_rtpDataLen, packet + 2, payload);
    g_rtpDataLen += payload;
    if (g_rtpDataLen < 1024 || (payload && g_rtpDataLen % 4096 < payload))
        xcp_log("[RTP] DATA_RECV: payload=%d, total=%d\n", (int)payload, (int)g_rtpDataLen);
    upload_frame_taken();
    return 0;
}

int xcp_recorder_on_status_frame(const uint8_t* packet, int length)
{
    if (length < 15) {
        xcp_log_error("[RTP] STATUS_RECV: invalid frame, len=%d\n", length);
        return -1;
    }
    if (packet[0] != 0xC0 || packet[1] != 0xD3) {
        xcp_log_error("[RTP] STATUS_RECV: invalid header\n");
        return -2;
    }
    uint8_t state = packet[2];
    uint32_t remain = get_u32be(packet + 11);
    if (state == 5 && remain == 0 && get_u32be(packet + 7) != 0 && s_rtpUploadFrames == 0) {
        /* The closing frame of an upload the host already took whole (every
         * announced byte had come) and let go of: on a slow line it comes
         * after the buffer was cleared, and it ends no new upload. (One that
         * announces no data at all is a capture of nothing, and ends here.) */
        xcp_log("[RTP] STATUS: closing frame of an upload already taken, ignored\n");
        return 0;
    }
    upload_frame_counted();
    g_rtpTotalSamples = get_u32be(packet + 3);
    g_rtpExpectedDataSize = get_u32be(packet + 7);
    xcp_log("[RTP] STATUS: state=%d, samples=%d, dataSize=%d, remain=%d, received=%d\n", state,
            (int)g_rtpTotalSamples, (int)g_rtpExpectedDataSize, (int)remain, (int)g_rtpDataLen);
    if (state == 5 && remain == 0) {
        if (!g_rtpUploadFailed && g_rtpDataLen == g_rtpExpectedDataSize) {
            g_rtpUploadComplete = 1;
            xcp_log("[RTP] Upload COMPLETE: expected=%d, received=%d\n", (int)g_rtpExpectedDataSize,
                    (int)g_rtpDataLen);
        } else {
            g_rtpUploadFailed = 1;
            g_rtpUploadComplete = 0;
            xcp_log_error("[RTP] Upload INCOMPLETE: expected=%d, received=%d\n",
                          (int)g_rtpExpectedDataSize, (int)g_rtpDataLen);
        }
    }
    upload_frame_taken();
    return 0;
}

void xcp_vendor_reset(void)
{
    ctx_clear();
}

void xcp_vendor_link_dropped(void)
{
    s_vendorSubOut = 0;
    if (g_RecorderMasterCtx.state == REC_RECORDING) {
        /* The target's recorder is nobody's any more: what its upload
         * brought stays readable, and nothing is armed here. */
        xcp_log_warning("[Recorder] the link went: the recorder is no longer armed here\n");
        g_RecorderMasterCtx.state = REC_READY;
    }
    g_RecorderMasterCtx.pendingSubCommand = 0;
    xcp_poweron_link_dropped();
}
