/* The link check (state machine in xcp_states.h): whether the target is
 * still there and still the connected target the host believes in.
 *
 * A target that loses its power, or restarts, falls silent and afterwards
 * ignores everything but CONNECT: no DAQ cycle comes any more, and no
 * command is answered. Nothing else would notice it: a running DAQ list has
 * no answer that could time out, and an armed recorder waits in silence.
 * The protocol thread therefore checks the link with GET_STATUS when the
 * target is silent where it should speak, and takes a check that stays
 * unanswered as a lost link. A target that answers keeps its link, and its
 * DAQ is taken as running on: an event may be slow or fire only on a
 * condition, and a slave need not set the DAQ bit of its status. Only after
 * a stop whose answer did not come in time does a status without running
 * DAQ tell the stop's outcome: DAQ stopped.
 *
 * Everything here runs on the protocol thread under the core lock. */
#include "xcp_internal.h"

#include <stdio.h>

/* Session status bit of GET_STATUS: DAQ lists are running. */
#define SESSION_DAQ_RUNNING 0x40

static int s_check = XCP_CHECK_NONE;
static int s_unanswered;     /* check commands without an answer in this check */
static int s_askedForDaq;    /* the GET_STATUS out checks running DAQ */
static int s_wasRunning;     /* DAQ ran at the last look */
static int s_wasArmed;       /* the recorder was armed at the last look */
static XcpDeadline s_silence; /* XCP_MASTER_WAIT_DAQ_CYCLE, while DAQ runs */
static XcpDeadline s_quiet;   /* XCP_MASTER_WAIT_RECORDER_QUIET, while armed */
static uint64_t s_lastCycleMs;
static uint64_t s_cycleGapMs; /* the smoothed time between complete cycles */
static int s_stopUnconfirmed; /* a DAQ stop went out and got no answer in time */
/* This connection's slave was seen to set the DAQ-running bit of its status:
 * only then does a clear bit tell that its DAQ stopped. */
static int s_daqBitKept;
static uint64_t s_synchLatencyMs; /* how long the last SYNCH answer took */

static uint64_t later(uint64_t a, uint64_t b)
{
    return a > b ? a : b;
}

int xcp_live_checking(void)
{
    return s_check != XCP_CHECK_NONE;
}

int xcp_master_link_in_doubt(void)
{
    xcp_core_lock();
    int doubt = g_XcpProcControl.machineState != XCP_STATE_INACTIVE && s_check != XCP_CHECK_NONE;
    xcp_core_unlock();
    return doubt;
}

void xcp_live_reset(void)
{
    s_check = XCP_CHECK_NONE;
    s_unanswered = 0;
    s_askedForDaq = 0;
    s_wasRunning = 0;
    s_wasArmed = 0;
    s_cycleGapMs = 0;
    s_stopUnconfirmed = 0;
    s_daqBitKept = 0;
    s_synchLatencyMs = 0;
}

void xcp_live_stop_unconfirmed(int unconfirmed)
{
    s_stopUnconfirmed = unconfirmed;
}

int xcp_live_stop_is_unconfirmed(void)
{
    return s_stopUnconfirmed;
}

void xcp_live_heard(uint64_t nowMs)
{
    (void)nowMs;
    /* Whatever answer it is (a late one, a frame), the target is there. */
    s_unanswered = 0;
}

void xcp_live_cycle(uint64_t nowMs)
{
    if (s_lastCycleMs && nowMs > s_lastCycleMs && s_wasRunning) {
        uint64_t gap = nowMs - s_lastCycleMs;
        s_cycleGapMs = s_cycleGapMs ? (s_cycleGapMs * 7 + gap) / 8 : gap;
    }
    s_lastCycleMs = nowMs;
    xcp_progress(XCP_MASTER_PROGRESS_DAQ, nowMs);
}

static int daq_runs(void)
{
    return xcp_proc_daq_state() == XCP_STATE_DAQ_RUNNING;
}

static int target_expected_to_speak(void)
{
    return xcp_recorder_is_armed() || xcp_poweron_state() == XCP_POWERON_UPLOADING;
}

/* The silence that is checked: the wait's time-out, or more periods of a
 * slow list. */
static int daq_silence_limit(void)
{
    uint64_t floor = (uint64_t)xcp_wait_timeout(XCP_MASTER_WAIT_DAQ_CYCLE);
    uint64_t limit = s_cycleGapMs * XCP_DAQ_SILENCE_PERIODS;
    return (int)(limit > floor ? limit : floor);
}

static void begin_check(void)
{
    if (s_check == XCP_CHECK_NONE)
        s_check = XCP_CHECK_DUE;
}

void xcp_live_doubt(void)
{
    if (g_XcpProcControl.machineState == XCP_STATE_INACTIVE)
        return; /* nothing connected to check */
    if (s_check == XCP_CHECK_NONE)
        xcp_log_warning("xcp master: checking the link: a command got no answer\n");
    begin_check();
}

/* Follows the start of DAQ and of an armed recorder, so that silence is
 * counted from then on. */
static void follow_activity(uint64_t nowMs)
{
    (void)nowMs;
    int running = daq_runs();
    if (running && !s_wasRunning) {
        xcp_deadline_start(&s_silence, XCP_MASTER_WAIT_DAQ_CYCLE, 0);
        s_cycleGapMs = 0;
    }
    s_wasRunning = running;
    s_silence.timeoutMs = daq_silence_limit();
    int armed = target_expected_to_speak();
    if (armed && !s_wasArmed)
        xcp_deadline_start(&s_quiet, XCP_MASTER_WAIT_RECORDER_QUIET, 0);
    s_wasArmed = armed;
}

int xcp_live_check_due(uint64_t nowMs)
{
    if (g_XcpProcControl.machineState == XCP_STATE_INACTIVE) {
        xcp_live_reset();
        return 0;
    }
    follow_activity(nowMs);
    if (s_check == XCP_CHECK_NONE && s_wasRunning) {
        if (xcp_deadline_expired(&s_silence, nowMs)) {
            uint64_t last = later(s_silence.sinceMs, xcp_master_last_progress_ms(XCP_MASTER_PROGRESS_DAQ));
            xcp_log_warning("xcp master: checking the link: no DAQ cycle for %d ms\n", (int)(nowMs - last));
            begin_check();
        }
    } else if (s_check == XCP_CHECK_NONE && s_wasArmed) {
        if (xcp_deadline_expired(&s_quiet, nowMs))
            begin_check(); /* every second of quiet: debug only, it is routine */
    }
    return s_check == XCP_CHECK_DUE;
}

uint64_t xcp_live_deadline(uint64_t nowMs)
{
    if (g_XcpProcControl.machineState == XCP_STATE_INACTIVE)
        return 0;
    if (s_check == XCP_CHECK_DUE)
        return nowMs;
    if (s_check != XCP_CHECK_NONE)
        return 0;
    if (s_wasRunning)
        return xcp_deadline_due(&s_silence) + 1;
    if (s_wasArmed)
        return xcp_deadline_due(&s_quiet) + 1;
    return 0;
}

void xcp_live_send_probe(void)
{
    static const uint8_t getStatus[1] = { 0xFD };
    s_askedForDaq = daq_runs();
    xcp_log_debug("xcp master: checking the link (GET_STATUS)\n");
    /* A slow target gets as long as its last SYNCH answer took, twice over:
     * a check it can never answer in time would repeat for as long as it is
     * slow, and never tell how its DAQ stands. */
    uint64_t wait = s_synchLatencyMs * 2;
    uint64_t floor = (uint64_t)xcp_wait_timeout(XCP_MASTER_WAIT_STATUS_CHECK);
    uint64_t ceiling = (uint64_t)xcp_wait_timeout(XCP_MASTER_WAIT_SYNCH);
    if (wait < floor)
        wait = floor;
    if (wait > ceiling)
        wait = ceiling > floor ? ceiling : floor;
    xcp_proc_expect_response(XCP_WAIT_PROBE, (int)wait);
    s_check = XCP_CHECK_OUT;
    if (xcp_cmd_send(getStatus, 1, 0xFD) != 0) {
        /* Nothing went out: no answer can come. */
        g_XcpProcControl.waitRsp = 0;
        xcp_live_unanswered();
    }
}

static void link_kept(uint64_t nowMs)
{
    if (s_check != XCP_CHECK_NONE)
        xcp_log_debug("xcp master: the target answers, link kept\n");
    s_check = XCP_CHECK_NONE;
    s_unanswered = 0;
    s_lastCycleMs = nowMs; /* no cycle period spans the check */
    /* The silence is counted anew from here. */
    xcp_deadline_restart(&s_silence);
    xcp_deadline_restart(&s_quiet);
    xcp_progress(XCP_MASTER_PROGRESS_DAQ, nowMs);
}

void xcp_live_probe_answered(const uint8_t* packet, int length, uint64_t nowMs)
{
    int positive = packet[0] == 0xFF;
    XcpProcControl* c = &g_XcpProcControl;
    const int daqBitClear = !(length >= 2 && (packet[1] & SESSION_DAQ_RUNNING));
    if (positive && !daqBitClear)
        s_daqBitKept = 1;
    if (positive && s_askedForDaq && c->machineState == XCP_STATE_DAQ_RUNNING && daqBitClear) {
        if (s_stopUnconfirmed && s_daqBitKept) {
            /* The stop whose answer did not come in time was done: a slave
             * that showed the bit set while its DAQ ran clears it once its
             * DAQ stopped. The state follows the target. */
            xcp_log_warning("xcp master: the target reports its DAQ stopped after the stop, state 5 -> 2\n");
            s_stopUnconfirmed = 0;
            xcp_seq_list_stopped(g_XcpStartStopDaqLst.daqListNo);
            c->machineState = XCP_STATE_DAQ_STOPPED;
            c->linkStep = XCP_STEP_DAQ_STOPPED;
            xcp_proc_report_state(XCP_STATE_DAQ_STOPPED);
        } else if (s_stopUnconfirmed) {
            /* A slave never seen to set the bit says nothing of its DAQ by
             * a clear one: only the stop's own answer tells. */
            xcp_log_warning("xcp master: the target answers; its status never showed the DAQ bit, "
                            "which says nothing of the stop: waiting for the stop's answer\n");
        } else {
            /* Nothing stopped it: a quiet event, and a status bit the slave
             * does not keep. DAQ runs on until the target says otherwise. */
            xcp_log_debug("xcp master: the target answers; its status leaves the DAQ bit clear, DAQ "
                          "taken as running\n");
        }
    }
    /* A refusal is an answer too: the target is connected (an unconnected
     * one answers nothing), it only does not know GET_STATUS. */
    link_kept(nowMs);
}

void xcp_live_unanswered(void)
{
    if (g_XcpProcControl.machineState == XCP_STATE_INACTIVE)
        return;
    if (s_check == XCP_CHECK_NONE)
        xcp_log_warning("xcp master: checking the link: SYNCH got no answer\n");
    if (++s_unanswered >= XCP_PROBE_ATTEMPTS) {
        char why[96];
        snprintf(why, sizeof why, "the target does not answer (%d checks unanswered)", s_unanswered);
        xcp_proc_target_lost(why);
        return;
    }
    s_check = XCP_CHECK_DUE;
}

void xcp_live_resynced(uint64_t nowMs, uint64_t latencyMs)
{
    s_synchLatencyMs = latencyMs;
    if (s_check == XCP_CHECK_NONE)
        return;
    s_unanswered = 0;
    /* Only a connected target answers SYNCH; whether its DAQ still runs
     * only GET_STATUS tells. */
    if (daq_runs())
        s_check = XCP_CHECK_DUE;
    else
        link_kept(nowMs);
}
