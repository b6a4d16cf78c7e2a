/*
 * libxcpcore: XCP master over a serial line.
 *
 * Flat C interface. Functions return 1 for success and 0 for failure unless
 * stated otherwise. Records handed in by the host stay the host's and must
 * stay valid as long as the library may use them (an item until its read or
 * write completed, a list and its items while its DAQ runs, the recorder's
 * list while the recorder is used).
 *
 * Callbacks run on the library's protocol thread, except print lines (on the
 * thread that logs) and the state report of a port close (on the caller).
 *
 * One command is out at a time, so every answer belongs to the command before
 * it; commands sent from the caller's thread (vendor commands, the direct
 * CONNECT and USER_CMD) wait for the line first (up to 5 s). An answer that
 * did not come in time may still arrive: before the next command the line is
 * resynchronised with SYNCH (mandatory in XCP), and everything up to its
 * ERR_CMD_SYNCH answer is discarded.
 */
#ifndef XCP_MASTER_H
#define XCP_MASTER_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define XCP_MASTER_API __declspec(dllexport)
#else
#define XCP_MASTER_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- limits ------------------------------------------------------------ */

#define XCP_MASTER_MAX_PACKET 4096      /* payload bytes of one framed packet */
#define XCP_MASTER_VAR_LIST_SLOTS 1024  /* item slots of a _TXcpVarList block */
#define XCP_MASTER_MAX_DAQ_VARS 512     /* items a DAQ set-up accepts */
#define XCP_MASTER_MAX_RW_SIZE 8        /* bytes of one read or write call (an item's value) */
#define XCP_MASTER_MAX_RECORDER_VARS 10
#define XCP_MASTER_MAX_POWERON_VARS 10
#define XCP_MASTER_RECORDER_BUFFER_SIZE (1024u * 1024u)

/* Link states reported through the state callback. */
#define XCP_MASTER_STATE_INACTIVE 0
#define XCP_MASTER_STATE_CONNECTED 1
#define XCP_MASTER_STATE_DAQ_STOPPED 2
#define XCP_MASTER_STATE_DAQ_RUNNING 5
#define XCP_MASTER_STATE_WRITING 11

/* ---- records ----------------------------------------------------------- */

/* One piece of a variable inside one DAQ packet (ODT). */
typedef struct _TXcpVarFrag {
    uint8_t pid;    /* ODT number = first byte of the DAQ packet */
    uint8_t offset; /* start in the packet's payload, after the PID byte */
    uint8_t size;   /* length in bytes */
} _TXcpVarFrag;

/* One variable. The library reads address and size, never touches userPtr
 * and writes the other fields. */
typedef struct _TXcpVarItem {
    void* userPtr;
    uint32_t address;
    uint16_t size;
    uint8_t daqList;
    uint8_t fragCount;          /* 0 to 4 */
    _TXcpVarFrag frags[4];
    uint8_t value[8];           /* latest value: the target's bytes as they came (its
                                 * byte order; the XCP session reads them as
                                 * little-endian, the order of the targets served) */
    uint32_t status;            /* error code of the last failed read; after a synchronous
                                 * read or write, the target's error code when it refused
                                 * the command (0: done, or no refusal came) */
} _TXcpVarItem;

/* Variable list: a count, then item pointers from the first slot on. */
typedef struct _TXcpVarList {
    int32_t count;
    _TXcpVarItem* items[XCP_MASTER_VAR_LIST_SLOTS];
} _TXcpVarList;

/* Called once per complete DAQ cycle, and on completion of a list read. */
typedef int (*XcpMasterListCallback)(_TXcpVarList* list, void* user, char* packet, int length,
                                     int state);
/* `status` of an item read that ended without the target's answer (no
 * answer in time, the link dropped, not connected). */
#define XCP_MASTER_STATUS_NO_ANSWER 0x100u
/* Called once for every item read the library accepted, when it ends: with
 * the value, with the target's error code in `status`, or with
 * XCP_MASTER_STATUS_NO_ANSWER (the item is the caller's again from then on);
 * and on completion of a write that has one. The item is passed as both
 * arguments. */
typedef int (*XcpMasterItemCallback)(_TXcpVarItem* item, void* user);
/* Link state report. */
typedef void (*XcpMasterStateCallback)(int state, void* user);
/* Log line: printf-style, the prefix format first and the message second. */
typedef int (*XcpMasterPrintCallback)(const char* format, ...);
/* Answers and frames of the recorder and power-on recorder. */
typedef void (*XcpMasterResponseCallback)(const uint8_t* data, uint32_t length, void* user);

/* DAQ set-up record. The host fills dataCallback and userData. */
typedef struct _TXcpDaqConfig {
    XcpMasterListCallback dataCallback;
    void* userData;
    uint32_t testSelector;  /* 0 */
    uint8_t recordMode[8];  /* 0 */
    uint8_t recordParam[8]; /* 0 */
} _TXcpDaqConfig;

/* Serial settings handed to xcp_master_set_device. */
typedef struct XcpDeviceInfo {
    char name[64];
    char port[64];          /* device path, e.g. /dev/ttyUSB0 */
    int32_t baudRate;
    int32_t dataBits;
    int32_t stopBits;       /* 2: two stop bits, else one */
    int32_t parity;         /* 1 odd, 2 even, else none */
    int32_t flowControl;    /* 1 RTS/CTS, 2 XON/XOFF, else none */
} XcpDeviceInfo;

/* ---- on-target trigger configuration ----------------------------------- */

#define XCP_TRIG_MAX_VARS 16
#define XCP_TRIG_MAX_CONDS 8
#define XCP_TRIG_MAX_OPERANDS 16
#define XCP_TRIG_MAX_GROUPS 4
#define XCP_TRIG_MAX_MEMBERS 8

/* Comparison codes of XcpMasterTrig_Cond_t.op */
#define XCP_TRIG_OP_EQ 0
#define XCP_TRIG_OP_GE 1
#define XCP_TRIG_OP_LE 2
#define XCP_TRIG_OP_NE 3
#define XCP_TRIG_OP_GT 4
#define XCP_TRIG_OP_LT 5
#define XCP_TRIG_OP_IN_RANGE 6
#define XCP_TRIG_OP_OUT_RANGE 7

typedef struct XcpMasterTrig_Var_t {
    char name[32];      /* UTF-8, NUL-terminated */
    uint32_t address;
    uint8_t size;
    uint8_t isFloat;
} XcpMasterTrig_Var_t;  /* 40 bytes */

typedef struct XcpMasterTrig_Operand_t {
    uint8_t kind;
    uint32_t value;
    uint8_t auxA;
    uint8_t auxB;
    uint8_t auxC;
} XcpMasterTrig_Operand_t;  /* 12 bytes */

typedef struct XcpMasterTrig_Cond_t {
    uint8_t op;
    uint8_t varIndex;
    uint8_t thresholdMode;
    float threshold;
    float rangeLower;
    float rangeUpper;
    XcpMasterTrig_Operand_t operands[XCP_TRIG_MAX_OPERANDS];
    uint8_t operandCount;
    uint8_t operandFlags;
} XcpMasterTrig_Cond_t;  /* 212 bytes */

typedef struct XcpMasterTrig_Group_t {
    uint8_t groupLogic;
    uint8_t members[XCP_TRIG_MAX_MEMBERS];
    uint8_t memberCount;
} XcpMasterTrig_Group_t;  /* 10 bytes */

typedef struct XcpMasterTrig_Config_t {
    uint8_t trigType;
    uint8_t reserved0[3]; /* keeps option1 at offset 4 as the target reads it */
    uint16_t option1;
    uint8_t option2;
    uint8_t option3;
    uint16_t option4;
    uint8_t option5;
    uint8_t option6;
    XcpMasterTrig_Var_t variables[XCP_TRIG_MAX_VARS];
    uint8_t varCount;
    XcpMasterTrig_Cond_t conditions[XCP_TRIG_MAX_CONDS];
    uint8_t condCount;
    XcpMasterTrig_Group_t groups[XCP_TRIG_MAX_GROUPS];
    uint8_t groupCount;
    uint8_t globalLogic;
} XcpMasterTrig_Config_t;  /* 2396 bytes */

/* The records are laid out as the target and the host read them, byte for
 * byte, in C and in C++ alike. */
#ifdef __cplusplus
#define XCP_MASTER_LAYOUT(cond, what) static_assert(cond, what)
#else
#define XCP_MASTER_LAYOUT(cond, what) _Static_assert(cond, what)
#endif
XCP_MASTER_LAYOUT(sizeof(XcpDeviceInfo) == 148, "device record");
XCP_MASTER_LAYOUT(sizeof(XcpMasterTrig_Var_t) == 40 && offsetof(XcpMasterTrig_Var_t, address) == 32
                      && offsetof(XcpMasterTrig_Var_t, isFloat) == 37,
                  "trigger variable slot");
XCP_MASTER_LAYOUT(sizeof(XcpMasterTrig_Operand_t) == 12 && offsetof(XcpMasterTrig_Operand_t, value) == 4
                      && offsetof(XcpMasterTrig_Operand_t, auxC) == 10,
                  "trigger operand item");
XCP_MASTER_LAYOUT(sizeof(XcpMasterTrig_Cond_t) == 212 && offsetof(XcpMasterTrig_Cond_t, threshold) == 4
                      && offsetof(XcpMasterTrig_Cond_t, operands) == 16
                      && offsetof(XcpMasterTrig_Cond_t, operandCount) == 208,
                  "trigger condition slot");
XCP_MASTER_LAYOUT(sizeof(XcpMasterTrig_Group_t) == 10 && offsetof(XcpMasterTrig_Group_t, memberCount) == 9,
                  "trigger group slot");
XCP_MASTER_LAYOUT(sizeof(XcpMasterTrig_Config_t) == 2396 && offsetof(XcpMasterTrig_Config_t, option1) == 4
                      && offsetof(XcpMasterTrig_Config_t, option4) == 8
                      && offsetof(XcpMasterTrig_Config_t, option6) == 11
                      && offsetof(XcpMasterTrig_Config_t, variables) == 12
                      && offsetof(XcpMasterTrig_Config_t, varCount) == 652
                      && offsetof(XcpMasterTrig_Config_t, conditions) == 656
                      && offsetof(XcpMasterTrig_Config_t, condCount) == 2352
                      && offsetof(XcpMasterTrig_Config_t, groups) == 2353
                      && offsetof(XcpMasterTrig_Config_t, groupCount) == 2393
                      && offsetof(XcpMasterTrig_Config_t, globalLogic) == 2394,
                  "trigger configuration record");
#undef XCP_MASTER_LAYOUT

/* ---- waits on the target ---------------------------------------------- */
/* Every wait of the library on the target is one entry of one table: its
 * name, its time-out, and the signs of progress that make it count again
 * from their time. A wait runs out only when its time-out has passed since
 * it began and since the last of those signs: frames the target is still
 * sending (an upload before an answer, late answers worked off in order, a
 * long frame still arriving) keep it waiting. */

/* Signs of progress of the target, one bit each. */
#define XCP_MASTER_PROGRESS_ANSWER 0x01u /* an answer to a command, also a late one */
#define XCP_MASTER_PROGRESS_UPLOAD 0x02u /* a recorder or power-on frame, also one still arriving */
#define XCP_MASTER_PROGRESS_DAQ 0x04u    /* a complete DAQ cycle */
#define XCP_MASTER_PROGRESS_PACKET 0x08u /* any packet of the target */
#define XCP_MASTER_PROGRESS_BYTES 0x10u  /* any bytes received */
#define XCP_MASTER_PROGRESS_SENT 0x20u   /* bytes the line took from the master */

typedef enum XcpMasterWait {
    XCP_MASTER_WAIT_COMMAND = 0,        /* the answer to a queued command */
    XCP_MASTER_WAIT_HOST_COMMAND = 1,   /* the answer to a command of a host thread */
    XCP_MASTER_WAIT_LINE = 2,           /* a host thread's command waiting for the line */
    XCP_MASTER_WAIT_SYNCH = 3,          /* the answer to SYNCH */
    XCP_MASTER_WAIT_LINE_IN_STEP = 4,   /* a queued command waiting while SYNCH is out */
    XCP_MASTER_WAIT_STATUS_CHECK = 5,   /* the link check's GET_STATUS */
    XCP_MASTER_WAIT_DAQ_CYCLE = 6,      /* the next DAQ cycle while DAQ runs */
    XCP_MASTER_WAIT_RECORDER_QUIET = 7, /* a sign of the target while its recorder is armed */
    XCP_MASTER_WAIT_SYNC_ACCESS = 8,    /* a synchronous read or write */
    XCP_MASTER_WAIT_DAQ_STOP = 9,       /* the outcome of a DAQ stop */
    XCP_MASTER_WAIT_RECORDER_ANSWER = 10, /* the answer to a recorder start, trigger or stop */
    XCP_MASTER_WAIT_TRIGGER_ANSWER = 11,  /* the answer to a trigger command */
    XCP_MASTER_WAIT_FRAME_REST = 12,    /* the rest of a frame begun */
    XCP_MASTER_WAIT_SERIAL_WRITE = 13,  /* the line taking a command's bytes */
    XCP_MASTER_WAIT_CLOSING = 14,       /* a disconnect's stops and DISCONNECT */
    XCP_MASTER_WAIT_COUNT = 15
} XcpMasterWait;

typedef struct XcpMasterWaitInfo {
    const char* name;
    int timeoutMs;         /* without progress */
    unsigned resetBy;      /* XCP_MASTER_PROGRESS_* bits */
    const char* resetText; /* the same in words */
} XcpMasterWaitInfo;

/* The entry of a wait (XcpMasterWait); NULL for another number. */
XCP_MASTER_API const XcpMasterWaitInfo* xcp_master_wait_info(int wait);
/* Tests shorten a wait; 0 or less gives it back the table's time-out. */
XCP_MASTER_API void xcp_master_wait_set_timeout(int wait, int timeoutMs);
/* The library's clock (milliseconds, monotonic). */
XCP_MASTER_API uint64_t xcp_master_now_ms(void);
/* When the last sign of progress of any of `kinds` came (0: none yet). */
XCP_MASTER_API uint64_t xcp_master_last_progress_ms(unsigned kinds);
/* When a wait of that kind, begun at `sinceMs`, runs out after the progress
 * seen so far. */
XCP_MASTER_API uint64_t xcp_master_wait_due_ms(int wait, uint64_t sinceMs);

/* ---- start and end ----------------------------------------------------- */

/* The folder of the library's log file "_xcpcore.log" (the working
 * directory when never set or set to NULL or ""); taken when the library
 * starts, so it is set before xcp_master_init. */
XCP_MASTER_API void xcp_master_set_log_dir(const char* folder);
XCP_MASTER_API void xcp_master_init(void);
XCP_MASTER_API void xcp_master_exit(void);
XCP_MASTER_API int xcp_master_set_print(XcpMasterPrintCallback print);
XCP_MASTER_API int xcp_master_set_state_callback(XcpMasterStateCallback callback, void* user);

/* ---- device and connection --------------------------------------------- */

XCP_MASTER_API int xcp_master_set_device(int device, const XcpDeviceInfo* info);
/* Opens the port (a device path) and queues CONNECT; 0 when the port cannot
 * be opened. A connection starts on a clean line: after CONNECT is answered
 * SYNCH follows, and every answer before its own (a late answer of an
 * earlier connection) is dropped; where something the master started may
 * still run on the target, its DAQ is stopped (each stop awaited). The
 * outcome arrives as state report 1 then, or 0 on failure, when the port is
 * closed again (a connect opens it anew; nothing else does). Connecting
 * while a connection is up ends that one first: state 0 is reported before
 * the new CONNECT, whose sequence stops the old connection's DAQ. */
XCP_MASTER_API int xcp_master_connect_uart_xcp(const char* port, int baudRate);
/* CONNECT from the caller's thread (a target switched on later is asked
 * again and again); its answer is followed by SYNCH as above before state
 * 1 is reported. */
XCP_MASTER_API int xcp_master_connect_direct_send(void);
/* Queues the end of the link: the target's DAQ stopped where the master's
 * may run, then DISCONNECT, each awaited; state 0 is reported when it is
 * through. The port stays open. */
XCP_MASTER_API int xcp_master_stop_all_and_disconnect(void);
/* As xcp_master_stop_all_and_disconnect, waiting for it (each command
 * until its answer or its wait ran out), then closes the port. Both let go
 * of the list of a running or queued DAQ at once, as a stop does: the host
 * may free it when the call returns. */
XCP_MASTER_API int xcp_master_close_uart(void);
/* What the target confirmed when the link last ended (a disconnect, a link
 * given up) or when a connect last stopped its DAQ: */
#define XCP_MASTER_TARGET_DAQ_STOPPED 0x1u  /* its DAQ stopped, or nothing of the master's ran */
#define XCP_MASTER_TARGET_DISCONNECTED 0x2u /* it answered DISCONNECT */
XCP_MASTER_API unsigned xcp_master_last_closing(void);
/* 1 while the link check runs (a command went unanswered, or the target fell
 * silent where it should speak): its verdict is a lost link (state 0) or the
 * link kept. */
XCP_MASTER_API int xcp_master_link_in_doubt(void);

/* ---- memory access ----------------------------------------------------- */

/* Synchronous read and write of 1 to 8 bytes, waiting up to 10 s without
 * progress (XCP_MASTER_WAIT_SYNC_ACCESS; a read or write given up is never
 * sent afterwards): 1 only
 * when the target answered positively (an error answer, a time-out or a
 * dropped link give 0, and a failed read leaves `buffer` untouched). Reads
 * and writes go out on an open port only: a port that a lost link closed is
 * opened again by a connect, never by a read or a write (0 at once). A
 * value wider than one command carries (7 bytes read, 6 written in an 8-byte
 * packet) travels in several commands of the same call, with no command of
 * another call between them; an asynchronous read calls back once, with
 * every byte. A command the target refused leaves its error code in the
 * item's `status`. */
XCP_MASTER_API int xcp_master_upload(_TXcpVarItem* item, unsigned char* buffer, unsigned char size);
XCP_MASTER_API int xcp_master_upload_async(_TXcpVarItem* item, XcpMasterItemCallback callback);
XCP_MASTER_API int xcp_master_download(_TXcpVarItem* item, const unsigned char* data,
                                       unsigned char size);
XCP_MASTER_API int xcp_master_cr_get_one_addr(_TXcpVarItem* item, XcpMasterItemCallback callback);
XCP_MASTER_API int xcp_master_cr_get_addr(_TXcpVarList* list, XcpMasterListCallback callback);

/* ---- DAQ ---------------------------------------------------------------- */

/* The handle is opaque; it stays valid until the next DAQ set-up. The set-up
 * ends with state report 5 (running), or, when it fails, with a report of
 * the state it leaves (also when unchanged): 1 when the target refused a
 * command or did not answer one in time (the link stays; the link check
 * decides about a target that no longer answers), 0 when it was not
 * connected. Set up again to restart. */
XCP_MASTER_API int xcp_master_daq_init(_TXcpVarList* list, _TXcpDaqConfig* config, void** handle);
/* How the last set-up stands: 1 it started DAQ, 0 it failed (or none was
 * made), -1 it is on its way. Set before the set-up's last state report. */
XCP_MASTER_API int xcp_master_daq_setup_outcome(void);
/* 0 when there is nothing to start: a handle other than the last set-up's,
 * or no list on the target (state 0 or 1 and no set-up on its way). */
XCP_MASTER_API int xcp_master_daq_start(void* handle, _TXcpDaqConfig* config);
/* Queues START_STOP_DAQ_LIST (stop) for the handle's list: 1 when it goes
 * to the target, which is whenever it is connected, whatever the library
 * last concluded of its DAQ (the answer reports state 2; a refusal reports
 * nothing); 0 when not connected, where no stop can reach the target.
 * Whatever the result, the library lets go of the handle's list before it
 * returns: packets that still arrive are dropped, and the host may free the
 * list (a start on the handle takes it back). */
XCP_MASTER_API int xcp_master_daq_stop(void* handle);
/* As xcp_master_daq_stop, and waits for the stop's outcome until
 * `timeoutMs` (0 or less: the wait table's) passed without progress (answers
 * to the commands before it, upload frames): 1 when the target confirmed it
 * (its answer, also one that came late or to the stop sent again after one
 * got no answer, or a status that shows its DAQ stopped from a slave whose
 * status was seen to keep the DAQ-running bit), 0 when not connected, when
 * the stop was refused or when nothing confirmed it, -1 at once when the stop
 * waits behind a set-up or start that has not ended (it goes out once DAQ
 * runs). Where the target's DAQ runs on after a 0, the library takes the
 * list back and measures into it again: a caller that frees it then lets go
 * of it first (xcp_master_daq_release). */
XCP_MASTER_API int xcp_master_daq_stop_wait(void* handle, int timeoutMs);
/* Lets go of the handle's list without sending anything, as a stop does. */
XCP_MASTER_API void xcp_master_daq_release(void* handle);

/* ---- target commands and test mode --------------------------------------- */

XCP_MASTER_API int xcp_master_user_cmd(unsigned char subCommand);
XCP_MASTER_API int xcp_master_test_mode_start(void);
XCP_MASTER_API int xcp_master_test_mode_stop(void);
XCP_MASTER_API int xcp_master_load_test_sym_table(const char* path);
XCP_MASTER_API uint64_t xcp_master_get_test_sym_addr(const char* name);

/* ---- target recorder ----------------------------------------------------- */

XCP_MASTER_API void xcp_master_recorder_mode_init(void);
XCP_MASTER_API void xcp_master_recorder_mode_deinit(void);
XCP_MASTER_API void xcp_master_recorder_mode_reset_state(void);
XCP_MASTER_API int xcp_master_recorder_mode_set_params(uint32_t sampleRate, uint32_t recordLength,
                                                       uint32_t preTrigger, uint32_t postTrigger,
                                                       _TXcpVarList* vars);
XCP_MASTER_API int xcp_master_recorder_mode_start(void);
XCP_MASTER_API int xcp_master_recorder_mode_trigger(void);
XCP_MASTER_API int xcp_master_recorder_mode_stop(void);
/* Start, trigger and stop only send (1: sent). This waits for the target's
 * answer to the last of them sent: 1 when it confirmed the command, 0 when it
 * refused it or did not answer within `timeoutMs` (0 or less: the wait
 * table's) of the last upload frame or answer received (an answer queued
 * behind an upload comes once the upload is through). The parameters are
 * answered through the callback. */
XCP_MASTER_API int xcp_master_recorder_mode_wait_answer(int timeoutMs);
XCP_MASTER_API void xcp_master_recorder_mode_set_callback(XcpMasterResponseCallback callback,
                                                          void* user);
XCP_MASTER_API const uint8_t* xcp_master_recorder_mode_get_data_buffer(uint32_t* length);
XCP_MASTER_API int xcp_master_recorder_mode_is_upload_complete(void);
/* 1 when the upload ended without all its data (overflow or short upload). */
XCP_MASTER_API int xcp_master_recorder_mode_is_upload_failed(void);
XCP_MASTER_API uint32_t xcp_master_recorder_mode_get_expected_data_size(void);
/* The upload of the capture in the buffer, all read at one moment. */
typedef struct XcpMasterRecorderUpload {
    uint32_t received; /* bytes that came */
    uint32_t expected; /* bytes the target announced (0 until its first status frame) */
    int complete;      /* the target closed it and every announced byte came */
    int failed;        /* it broke off, or closed short */
    uint64_t beganMs;  /* its first frame came (xcp_master_now_ms; 0: none yet) */
} XcpMasterRecorderUpload;
XCP_MASTER_API void xcp_master_recorder_mode_get_upload(XcpMasterRecorderUpload* upload);
/* Told of each frame of the upload once it is taken into the state above,
 * on the protocol thread with the library's lock held: the host only notes
 * it (posts it to its own thread) and calls nothing of the library there.
 * NULL: nobody is told. */
typedef void (*XcpMasterRecorderUploadCallback)(void* user);
XCP_MASTER_API void xcp_master_recorder_mode_set_upload_callback(XcpMasterRecorderUploadCallback callback,
                                                                 void* user);
XCP_MASTER_API uint32_t xcp_master_recorder_mode_get_total_samples(void);
XCP_MASTER_API _TXcpVarList* xcp_master_recorder_mode_get_var_list(void);
XCP_MASTER_API uint16_t xcp_master_recorder_get_actual_period_us(void);
XCP_MASTER_API uint16_t xcp_master_recorder_get_actual_pre_trigger_points(void);
XCP_MASTER_API uint16_t xcp_master_recorder_get_actual_post_trigger_points(void);

/* ---- power-on recorder --------------------------------------------------- */

/* Library states of the power-on recorder. */
#define XCP_POWERON_IDLE 0
#define XCP_POWERON_CONFIG_SENT 1
#define XCP_POWERON_RECORDING 2
#define XCP_POWERON_UPLOADING 3
#define XCP_POWERON_COMPLETE 4
#define XCP_POWERON_ERROR 5

XCP_MASTER_API void xcp_master_poweron_init(void);
XCP_MASTER_API void xcp_master_poweron_deinit(void);
XCP_MASTER_API void xcp_master_poweron_reset_state(void);
XCP_MASTER_API int xcp_master_poweron_set_config(uint16_t durationMs, uint8_t storage,
                                                 uint16_t periodUs, _TXcpVarList* vars);
XCP_MASTER_API int xcp_master_poweron_get_status(uint8_t* state, uint16_t* samples,
                                                 uint32_t* dataSize);
XCP_MASTER_API int xcp_master_poweron_send_ack(uint8_t status);
XCP_MASTER_API int xcp_master_poweron_get_prerec_config(void);
XCP_MASTER_API int xcp_master_poweron_start_upload(void);
XCP_MASTER_API void xcp_master_poweron_set_response_callback(XcpMasterResponseCallback callback,
                                                             void* user);
XCP_MASTER_API void xcp_master_poweron_get_cached_status(uint8_t* state, uint16_t* samples,
                                                         uint32_t* dataSize, uint16_t* periodUs);
XCP_MASTER_API const uint8_t* xcp_master_poweron_get_data_buffer(uint32_t* length);
XCP_MASTER_API void xcp_master_poweron_reset_data_buffer(void);
XCP_MASTER_API int xcp_master_poweron_accumulate_data(const uint8_t* data, uint32_t length);
/* Library state of the power-on recorder (XCP_POWERON_*). */
XCP_MASTER_API uint32_t xcp_master_poweron_get_state(void);

/* ---- on-target trigger ---------------------------------------------------- */
/* Each command waits (up to 2 s without progress) for the target's answer
 * and reports it. A configuration is sent whole in one message of at most
 * 128 bytes; one that does not fit is refused, never cut. */

XCP_MASTER_API int xcp_master_trigger_set_config(void* handle, const XcpMasterTrig_Config_t* config);
XCP_MASTER_API int xcp_master_trigger_enable(void* handle);
XCP_MASTER_API int xcp_master_trigger_disable(void* handle);
/* Asks the target for its stored configuration; on the target's positive,
 * well-formed answer `out` (an XcpMasterTrig_Config_t) receives it. */
XCP_MASTER_API int xcp_master_trigger_get_config(void* handle, void* out);

#ifdef __cplusplus
}
#endif

#endif /* XCP_MASTER_H */
