/* Private declarations shared by the modules of libxcpcore. */
#ifndef XCP_INTERNAL_H
#define XCP_INTERNAL_H

#include "xcpcore/xcp_master.h"
#include "xcp_platform.h"
#include "xcp_states.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XCP_LOCAL __attribute__((visibility("hidden")))

/* ---- log (xcp_log.c) ---- */

#define XCP_LOG_DEBUG 0
#define XCP_LOG_INFO 1
#define XCP_LOG_WARNING 2
#define XCP_LOG_ERROR 3

XCP_LOCAL void xcp_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
XCP_LOCAL void xcp_log_debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
XCP_LOCAL void xcp_log_warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
XCP_LOCAL void xcp_log_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
XCP_LOCAL void xcp_log_open(void);
XCP_LOCAL void xcp_log_close(void);
XCP_LOCAL void xcp_log_flush(void);
XCP_LOCAL void xcp_log_set_level(int level);
XCP_LOCAL void xcp_log_set_print(XcpMasterPrintCallback print);

/* ---- waits on the target (xcp_wait.c) ----
 *
 * The one primitive every wait uses: a deadline that counts from when it
 * began or from the last sign of progress of the kinds its table entry
 * names, whichever is later. */

typedef struct XcpDeadline {
    int wait;        /* XcpMasterWait */
    uint64_t sinceMs;
    int timeoutMs;
} XcpDeadline;

/* The time-out of a wait: the table's, or what a test set. */
XCP_LOCAL int xcp_wait_timeout(int wait);
/* Records signs of progress (XCP_MASTER_PROGRESS_* bits) seen now. */
XCP_LOCAL void xcp_progress(unsigned kinds, uint64_t nowMs);
/* Begins a wait now; `timeoutMs` > 0 replaces the table's time-out (a
 * caller's own, or one the wait computes). */
XCP_LOCAL void xcp_deadline_start(XcpDeadline* d, int wait, int timeoutMs);
/* Counts from now again (a sign of progress the table does not name). */
XCP_LOCAL void xcp_deadline_restart(XcpDeadline* d);
XCP_LOCAL uint64_t xcp_deadline_due(const XcpDeadline* d);
XCP_LOCAL int xcp_deadline_expired(const XcpDeadline* d, uint64_t nowMs);
/* How long since the wait began. */
XCP_LOCAL uint64_t xcp_deadline_waited(const XcpDeadline* d, uint64_t nowMs);
/* A host thread waits for `event` until the deadline runs out: 1 signalled. */
XCP_LOCAL int xcp_deadline_wait_event(const XcpDeadline* d, XcpEvent* event);

/* ---- receive framing (xcp_framer.c) ---- */

#define XCP_FRAME_START 0xAA
#define XCP_FRAME_END 0x55
#define XCP_MAX_PACKET XCP_MASTER_MAX_PACKET
#define XCP_MAX_FRAME (XCP_MAX_PACKET + 4)

typedef void (*XcpFramerHandler)(const uint8_t* packet, int length, void* user);

typedef struct XcpFramer {
    uint8_t buf[XCP_MAX_FRAME];
    uint8_t out[XCP_MAX_PACKET];
    size_t fill;
    XcpFramerHandler handler;
    void* user;
    uint64_t lastByteMs;
    unsigned long frames;
    unsigned long badFrames;
    unsigned long droppedBytes;
} XcpFramer;

XCP_LOCAL void xcp_framer_init(XcpFramer* f, XcpFramerHandler handler, void* user);
XCP_LOCAL void xcp_framer_flush(XcpFramer* f);
/* Appends a chunk and delivers every complete payload; 1 when nothing was
 * given, else 0. */
XCP_LOCAL int xcp_framer_feed(XcpFramer* f, const uint8_t* data, size_t n, uint64_t nowMs);
/* Gives up a partial frame that has not grown for staleMs when a whole frame
 * lies behind it; 1 when it did. */
XCP_LOCAL int xcp_framer_idle(XcpFramer* f, uint64_t nowMs, unsigned staleMs);

/* ---- serial link (xcp_link.c) ---- */

typedef struct XcpUartCfg {
    int32_t baudIndex;
    int32_t parity;
    int32_t dataBitsIndex;
    int32_t stopBits;
    int32_t flowControl;
    char portName[256];
} XcpUartCfg;

extern XCP_LOCAL XcpUartCfg g_UartCfg;
extern XCP_LOCAL int g_iUartOpened;
extern XCP_LOCAL char g_szOpenedUartNm[256];
extern XCP_LOCAL XcpSerialPort g_port;
extern XCP_LOCAL XcpMutex g_portLock; /* the port handle, framing and writing */
extern XCP_LOCAL XcpFramer g_rxFramer;

XCP_LOCAL void xcp_link_defaults(void);
XCP_LOCAL int xcp_link_baud_index(int baud); /* -1 when not in the table */
XCP_LOCAL void xcp_link_apply_device(const XcpDeviceInfo* info);
XCP_LOCAL int xcp_proc_open_uart(void);
XCP_LOCAL void xcp_proc_close_uart(void);
/* Frames and writes one packet under the port lock: 0 sent, 1 refused or the
 * write failed. */
XCP_LOCAL int xcpmaster_send_packet(const uint8_t* data, int length);
XCP_LOCAL void xcpmaster_flush_rx_buffer(void);
XCP_LOCAL void xcp_link_purge(int input, int output);
XCP_LOCAL void xcp_link_port_wait_begin(void);
XCP_LOCAL void xcp_link_port_wait_end(void);
XCP_LOCAL int xcp_link_port_waiters(void);

/* ---- protocol thread and tasks (xcp_proc.c) ---- */

typedef struct _TXcpTask {
    uint32_t type;
    uint32_t address;
    uint8_t* data;
    uint32_t size;
    uint32_t retryLimit;
    void* daqHandle;
    _TXcpVarList* varList;
    XcpMasterListCallback dataCallback;
    XcpMasterItemCallback itemCallback;
    void* userData;
    XcpEvent doneEvent;
    struct _TXcpTask* next;
    /* Holders of the record: the library, and a synchronous caller while
     * it waits. The last one to let go frees it. */
    int refs;
    int succeeded;  /* finished by the target's positive answer */
    uint32_t refusal; /* 0x100 | the target's error code when it refused the task for good */
    /* Waiting for the line to be resynchronised (XCP_MASTER_WAIT_LINE_IN_STEP). */
    int lineWaiting;
    XcpDeadline lineWait;
    int ownsData;   /* `data` is the task's own copy */
    /* Bytes of a read or write already confirmed by the target: a value
     * wider than one command's payload travels in several commands of the
     * same task, and a command sent again starts where this says. */
    uint32_t done;
    /* How a task that did not succeed ended: its command got no answer in
     * time, or the target refused it (the last error code + 1; 0: none). */
    int unanswered;
    int refusedWith;
    int itemReported; /* an item read's callback has been called */
    int abandoned;    /* its waiter gave up: not sent any more */
    /* A link sequence (xcp_sequence.c): its phase (XcpLinkPhase), the lists
     * still to stop and those tried, and what the target answered. */
    int phase;
    uint32_t seqLists;
    uint32_t seqListsTried;
    int stopListsSent;
    int stopOutcome;
    int disconnectOutcome;
    uint32_t seqCode; /* 0x100 | the error code of a refused stop */
    /* The task whose refusal made the link be given up: its waiter learns
     * of the failure once the link is gone. */
    struct _TXcpTask* held;
} _TXcpTask;

/* Payload of one command in an 8-byte packet: SHORT_UPLOAD answers at most
 * 7 data bytes, DOWNLOAD carries at most 6. */
#define XCP_UPLOAD_CHUNK 7u
#define XCP_DOWNLOAD_CHUNK 6u

typedef struct XcpProcControl {
    int32_t machineState; /* XcpMachineState */
    int32_t linkStep;     /* XcpLinkStep */
    int32_t waitRsp;
    int32_t failCount;
    XcpMasterListCallback dataCallback;
    void* dataUser;
    void* daqHandle;
    _TXcpTask* curTask;
    XcpMasterStateCallback stateCallback;
    void* stateUser;
    int32_t waitOwner;     /* XcpWaitOwner of the command that is out */
    int32_t resyncPending; /* an answer may still be on its way: SYNCH first */
} XcpProcControl;

extern XCP_LOCAL XcpProcControl g_XcpProcControl;
extern XCP_LOCAL uint16_t g_iWaitRspMsgId;
extern XCP_LOCAL uint32_t g_ulXcpMstrDly;
extern XCP_LOCAL int g_consecutiveErrCount;
extern XCP_LOCAL int g_consecutiveRwTimeoutCount;
extern XCP_LOCAL char g_szXcpState[256];
extern XCP_LOCAL int g_stateBeforeWrite;

#define XCP_WAIT_NONE 0xFFFF
/* Every time-out of the protocol is an entry of the wait table
 * (xcp_wait.c). Only one SYNCH is ever out: an answer that comes later than
 * its wait cannot be told from the next SYNCH's. */

XCP_LOCAL void xcp_core_lock(void);
XCP_LOCAL void xcp_core_unlock(void);
/* Ends the protocol thread's wait on the port at once (no effect on the
 * protocol thread itself). Host calls reach it by queueing a task or by
 * taking the port (to send, open or close it); a change of state that comes
 * another way is seen at the latest after XCP_IDLE_WAIT_MS. */
XCP_LOCAL void xcp_proc_wake(void);
/* Sets the delay (g_ulXcpMstrDly) before the DAQ set-up sends a refused or
 * failed command again, in milliseconds counted from the first look after
 * the answer; 0: none. */
XCP_LOCAL void xcp_proc_set_pacing(uint32_t passes);
XCP_LOCAL int xcp_proc_init(void);
XCP_LOCAL void xcp_proc_stop(void);
/* The task queue and the thread that releases finished tasks (xcp_tasks.c). */
XCP_LOCAL void xcp_tasks_start(void);
XCP_LOCAL void xcp_tasks_stop(void);
XCP_LOCAL _TXcpTask* xcp_task_queue_pop(void);
XCP_LOCAL int xcp_task_queue_empty(void);
XCP_LOCAL int task_create_new(_TXcpTask** task);
XCP_LOCAL void xcp_task_enqueue(_TXcpTask* task);
XCP_LOCAL void xcp_task_release(_TXcpTask* task);
XCP_LOCAL int xcp_task_queue_has_type(uint32_t type);
XCP_LOCAL void xcp_task_finish(int succeeded);
/* Records that the answer to a command is awaited (before the command
 * leaves, so that the answer can never overtake it): its wait is the table's
 * entry for the owner, `timeoutMs` > 0 its own time-out. */
XCP_LOCAL void xcp_proc_expect_response(int owner, int timeoutMs);
/* Sends a command of a host thread (caller holds the core lock once): waits
 * until no other command is out and the line is in step, records the awaited
 * code and, when `awaitAnswer`, that its answer is awaited; then sends. 0
 * sent, 1 not sent (link busy for too long, or the write failed). */
XCP_LOCAL int xcp_host_send(const char* who, const uint8_t* pkt, int len, uint16_t awaited,
                            int awaitAnswer);
/* The machine state that DAQ start and stop act on: during a write, the
 * state the write found. */
XCP_LOCAL int xcp_proc_daq_state(void);
/* After a command of the current task: await its answer, or count the
 * failure when it could not be sent. */
XCP_LOCAL void xcp_proc_command_sent(int sendResult);
/* The next SHORT_UPLOAD of a read task, or the next DOWNLOAD of a write
 * task, from its first byte not yet confirmed. */
XCP_LOCAL void xcp_proc_send_next_upload(const _TXcpTask* t);
XCP_LOCAL void xcp_proc_send_next_download(const _TXcpTask* t);
XCP_LOCAL void xcp_proc_response_arrived(void);
/* Ends the current task by the failure rules (a time-out, the retry limit or
 * an error answer that a retry cannot change). */
XCP_LOCAL void xcp_task_fail(void);
/* SYNCH was answered: the line is in step again. */
XCP_LOCAL void xcp_proc_resync_done(void);
/* A CONNECT a host thread sent was answered: connected once SYNCH is. */
XCP_LOCAL void xcp_proc_host_connect_answered(void);
/* An answer that arrived while nothing, or only SYNCH, awaits one: when the
 * only command given up on since the line was in step is a DAQ stop, this
 * is its answer, taken late (the target's DAQ stopped, or it refused). 1
 * when taken. */
XCP_LOCAL int xcp_proc_take_late_stop_answer(const uint8_t* packet, int length);
XCP_LOCAL void xcp_proc_report_state(int state);
XCP_LOCAL void xcp_proc_force_disconnect(void);
/* Calls an item read's callback with the item as the library has it (a
 * value, or an error code in `status`), once per read. */
XCP_LOCAL void xcp_task_report_item(_TXcpTask* t);
/* The target no longer answers as a connected target does (`why`): every
 * task is dropped, state 0 reported and the port closed, as for a device
 * that went away; a new connect is the host's. Protocol thread. */
XCP_LOCAL void xcp_proc_target_lost(const char* why);
XCP_LOCAL void xcp_proc_drop_all_tasks(void);
/* Ends a task that will not be worked on (its waiter learns of the failure). */
XCP_LOCAL void xcp_task_abandon(_TXcpTask* t);
/* Drops every task and starts the link over from "not connected" (an
 * answer still on its way is dropped when it comes). */
XCP_LOCAL void xcp_proc_reset_link(void);
/* A host thread holding the core lock once may wait for the protocol
 * thread (which runs, and is not this thread). */
XCP_LOCAL int xcp_proc_host_may_wait(void);
XCP_LOCAL int xcp_proc_connect_com_xcp(const char* port, int baud);
XCP_LOCAL int xcp_proc_disconnect_com(void);
XCP_LOCAL int xcpmaster_init_hardware(void);
XCP_LOCAL void xcp_state_append(const char* text);

/* ---- the link's sequences (xcp_sequence.c), protocol thread and core lock ---- */

/* A START_STOP_DAQ_LIST start of that list went out / its stop was
 * confirmed; FREE_DAQ was answered (no list left). */
XCP_LOCAL void xcp_seq_list_started(uint16_t list);
XCP_LOCAL void xcp_seq_list_stopped(uint16_t list);
XCP_LOCAL void xcp_seq_lists_freed(void);
/* DAQ packets came that no measurement of this link explains. */
XCP_LOCAL void xcp_seq_stray_daq(void);
/* Something of the master's may still run on the target. */
XCP_LOCAL int xcp_seq_target_daq_may_run(void);
/* A CONNECT, DISCONNECT or GIVE_UP task begins its sequence. */
XCP_LOCAL void xcp_seq_start(_TXcpTask* t);
/* The task's command that is out is one of a sequence (its answer, or its
 * time-out, goes to the sequence). */
XCP_LOCAL int xcp_seq_owns_answer(const _TXcpTask* t);
XCP_LOCAL void xcp_seq_issue(_TXcpTask* t);
XCP_LOCAL void xcp_seq_answer(_TXcpTask* t, const uint8_t* packet, int length);
XCP_LOCAL void xcp_seq_unanswered(_TXcpTask* t);
/* CONNECT was answered: SYNCH follows before the link is connected. */
XCP_LOCAL void xcp_seq_connect_answered(_TXcpTask* t);
/* SYNCH was answered: a connect waiting for it goes on. */
XCP_LOCAL void xcp_seq_in_step(_TXcpTask* t);
/* Drops every task, reports state 0 and closes the port (a lost link). */
XCP_LOCAL void xcp_proc_drop_link(void);

/* ---- link check (xcp_liveness.c), protocol thread and core lock ---- */

/* Check commands (GET_STATUS, SYNCH) left unanswered that make a lost link. */
#define XCP_PROBE_ATTEMPTS 2
/* How many cycle periods of DAQ silence are checked at least (the wait's
 * time-out is the floor): short enough to notice a reset target within
 * seconds, long enough that a loaded machine's late cycles only lead to a
 * check. */
#define XCP_DAQ_SILENCE_PERIODS 8

/* A connect, a disconnect or a dropped link: nothing is in doubt. */
XCP_LOCAL void xcp_live_reset(void);
/* A packet of the target arrived / a DAQ cycle was complete. */
XCP_LOCAL void xcp_live_heard(uint64_t nowMs);
XCP_LOCAL void xcp_live_cycle(uint64_t nowMs);
/* A command of a task or a host thread got no answer in time. */
XCP_LOCAL void xcp_live_doubt(void);
/* Looks whether a check is due (silence, quiet while armed); 1 when the
 * check's next command should go out now. */
XCP_LOCAL int xcp_live_check_due(uint64_t nowMs);
/* When xcp_live_check_due has something to do next (0: nothing). */
XCP_LOCAL uint64_t xcp_live_deadline(uint64_t nowMs);
/* Sends the check's GET_STATUS (the line is free and in step). */
XCP_LOCAL void xcp_live_send_probe(void);
/* The answer to GET_STATUS (positive or not). */
XCP_LOCAL void xcp_live_probe_answered(const uint8_t* packet, int length, uint64_t nowMs);
/* GET_STATUS, or SYNCH while connected, got no answer. */
XCP_LOCAL void xcp_live_unanswered(void);
/* SYNCH was answered after `latencyMs`: the target is connected. */
XCP_LOCAL void xcp_live_resynced(uint64_t nowMs, uint64_t latencyMs);
/* A DAQ stop went out / got no answer in time / was answered, or DAQ runs
 * again: while a stop is unconfirmed, a status that shows the target's DAQ
 * stopped is the stop's outcome; otherwise a quiet event is only quiet. */
XCP_LOCAL void xcp_live_stop_unconfirmed(int unconfirmed);
XCP_LOCAL int xcp_live_stop_is_unconfirmed(void);
/* A check is due or out: commands wait for its verdict. */
XCP_LOCAL int xcp_live_checking(void);

/* ---- command layer (xcp_cmd.c) ---- */

typedef struct XcpStartStopDaqLst {
    uint8_t mode; /* 0 stop, 1 start */
    uint16_t daqListNo;
} XcpStartStopDaqLst;
extern XCP_LOCAL XcpStartStopDaqLst g_XcpStartStopDaqLst;

XCP_LOCAL void xcp_cmd_reset(void);
/* Sends a built packet and records the awaited code (XCP_WAIT_NONE: keep). */
XCP_LOCAL int xcp_cmd_send(const uint8_t* pkt, int len, uint16_t awaited);
XCP_LOCAL int XcpMstrCmdConnect(void);
XCP_LOCAL int XcpMstrCmdDisConnect(void);
XCP_LOCAL int XcpMstrCmdShortUpload(uint8_t size, uint32_t address);
XCP_LOCAL int XcpMstrCmdSetMta(uint32_t address);
XCP_LOCAL int XcpMstrCmdDwnld(uint8_t count, const uint8_t* data);
XCP_LOCAL int XcpMstrCmdUsrCmdWithSubCmd(uint8_t sub);
XCP_LOCAL int XcpMstrCmdFreeDaq(void);
XCP_LOCAL int XcpMstrCmdAllocDaq(uint16_t count);
XCP_LOCAL int XcpMstrCmdAllocOdt(uint16_t daq, uint8_t count);
XCP_LOCAL int XcpMstrCmdAllocOdtEntry(uint16_t daq, uint8_t odt, uint8_t count);
XCP_LOCAL int XcpMstrCmdSetDaqLstPtr(uint16_t daq, uint8_t odt, uint8_t entry);
XCP_LOCAL int XcpMstrCmdWrtDaqLst(uint8_t size, uint32_t address);
XCP_LOCAL int XcpMstrCmdSetDaqLstMode(uint8_t mode, uint16_t daq, uint16_t event, uint8_t prescaler,
                                      uint8_t priority);
XCP_LOCAL int XcpMstrCmdStartStopDaqLst(void);
XCP_LOCAL void xcp_proc_recv_handler(const uint8_t* packet, int length, void* user);
XCP_LOCAL const char* xcp_err_name(uint8_t code);
/* Name of a command code, for log lines ("SHORT_UPLOAD"). */
XCP_LOCAL const char* xcp_cmd_name(uint16_t code);
/* An error answer that the same command, sent again, cannot change. */
XCP_LOCAL int xcp_err_is_final(uint8_t code);

/* ---- DAQ (xcp_daq.c) ---- */

typedef struct XcpOdtEntry {
    uint32_t address;
    uint16_t size;
    struct XcpOdtEntry* next;
} XcpOdtEntry;

typedef struct XcpOdt {
    uint32_t used;
    XcpOdtEntry* first;
    struct XcpOdt* next;
} XcpOdt;

typedef struct XcpDaq {
    XcpOdt* first;
    uint8_t recordMode;
    uint16_t daqListNo;
    _TXcpVarList* list;
    uint8_t recordParam[8];
    /* Set when the host let go of `list` (a stop, a disconnect): no packet
     * is decoded into it and no cycle handed over until a start on this
     * handle gives it back. */
    uint8_t listReleased;
} XcpDaq;

#define XCP_DAQ_POOL 256
#define XCP_ODT_POOL 1024
#define XCP_ENTRY_POOL 4096
#define XCP_ODT_PAYLOAD 7
/* PIDs from 0xC0 up are vendor frames and answers, never DTOs. */
#define XCP_MAX_ODTS 0xC0

XCP_LOCAL void xcp_proc_reset_daq_state(void);
XCP_LOCAL int xcpMstrMakeDaqs(XcpDaq** daq, uint32_t address, uint16_t size);
XCP_LOCAL void xcp_fill_daq_info(XcpDaq* daq, _TXcpVarItem* item);
XCP_LOCAL int xcp_daq_odt_count(const XcpDaq* daq);
/* The ODTs that packing the list would take, without touching the pools. */
XCP_LOCAL int xcp_daq_odts_needed(const _TXcpVarList* list);
XCP_LOCAL void xcp_master_reset_daqs(XcpDaq* daq);
/* The handle of the last accepted set-up (the only list on the target). */
XCP_LOCAL XcpDaq* xcp_daq_current_handle(void);
/* The host lets go of the list of `handle` (one of the pool's records; any
 * other pointer is ignored) / takes it back. Core lock held. */
XCP_LOCAL void xcp_daq_release_list(const void* handle);
XCP_LOCAL void xcp_daq_take_list_back(const void* handle);
/* The outcome of the last set-up (xcp_master_daq_setup_outcome). */
XCP_LOCAL void xcp_daq_set_setup_outcome(int outcome);
XCP_LOCAL void xcp_proc_machine_init_daq_state_machine(void);
/* Positive answer to a set-up command: 1 when handled. */
XCP_LOCAL int xcp_daq_handle_rsp(uint16_t awaited);
XCP_LOCAL void var_make_value_scope_mode(_TXcpVarList* list, const uint8_t* packet, int length);
/* Whether the packets of a DAQ cycle have begun to arrive and some are
 * still missing. */
XCP_LOCAL int xcp_daq_cycle_in_progress(void);

/* ---- library state (xcp_master.c) ---- */

extern XCP_LOCAL int g_iXcpMasterInitFlag;
XCP_LOCAL void xcp_master_ensure_started(void);
/* Starts the library when needed, after "<fn>: XCP master not initialized". */
XCP_LOCAL void xcp_master_start_logged(const char* fn);

/* ---- vendor protocols (xcp_recorder.c, xcp_poweron.c, xcp_trigger.c) ---- */

XCP_LOCAL void xcp_vendor_reset(void);
/* The link went: nothing of the recorders is under way over it any more
 * (an armed recorder, an upload), what arrived stays readable. */
XCP_LOCAL void xcp_vendor_link_dropped(void);
XCP_LOCAL void xcp_poweron_link_dropped(void);
/* Answer (positive or negative) while 0xC0 is awaited. */
XCP_LOCAL void xcp_vendor_on_answer(const uint8_t* packet, int length, int positive);
XCP_LOCAL int xcp_recorder_on_data_frame(const uint8_t* packet, int length);
XCP_LOCAL int xcp_recorder_on_status_frame(const uint8_t* packet, int length);
XCP_LOCAL int xcp_poweron_on_data_frame(const uint8_t* packet, int length);
XCP_LOCAL int xcp_poweron_on_status_frame(const uint8_t* packet, int length);
XCP_LOCAL uint32_t xcp_poweron_state(void);
XCP_LOCAL void xcp_poweron_forward_answer(const uint8_t* packet, int length);
XCP_LOCAL int xcp_poweron_is_own_command(uint8_t sub);
XCP_LOCAL void xcp_trigger_on_answer(uint8_t sub, const uint8_t* packet, int length, int positive);
/* Builds the whole trigger configuration message: its length, -1 for counts
 * out of range, -2 when it does not fit `cap` bytes. */
XCP_LOCAL int xcp_trigger_serialize(const XcpMasterTrig_Config_t* cfg, uint8_t* out, int cap);
/* Reads a configuration laid out as in the set message from trigType on; 0
 * when well formed. */
XCP_LOCAL int xcp_trigger_parse(const uint8_t* body, int len, XcpMasterTrig_Config_t* cfg);
/* Sends a vendor command (sub-command in pkt[1]) with 0xC0 awaited, as a
 * host command whose answer is awaited. */
XCP_LOCAL int xcp_vendor_send(const char* who, const uint8_t* pkt, int len);
/* The sub-command of the vendor command that is out (0: none). */
XCP_LOCAL uint8_t xcp_vendor_sub_out(void);
/* A status frame answers the vendor command that is out: only the power-on
 * status query is answered that way. */
XCP_LOCAL int xcp_vendor_answered_by_frame(uint8_t frameCode);
/* The recorder is armed or its capture is being uploaded: the target is
 * expected to be there. */
XCP_LOCAL int xcp_recorder_is_armed(void);

#ifdef __cplusplus
}
#endif

#endif
