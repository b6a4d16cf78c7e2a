/* The protocol state machine of libxcpcore in one place: the link states the
 * host sees, the link steps of the DAQ set-up, the task types, and who waits
 * for the line. The numbers are those of the log lines and of the state
 * reports; they never change. */
#ifndef XCP_STATES_H
#define XCP_STATES_H

#include "xcpcore/xcp_master.h"

/* ---- link states (machineState), reported through the state callback ----
 *
 *  INACTIVE (0)     at start; a disconnect sequence ended; a connect that
 *                   failed (which closes the port), a set-up from 0 (refused
 *                   at once: only a connect connects); a link given up (three
 *                   ERR answers in a row: DAQ stopped, DISCONNECT, each
 *                   awaited, port closed); lost device or target (port
 *                   closed); a new connect while connected (the old
 *                   connection ends first).
 *  CONNECTED (1)    CONNECT answered and the line in step (SYNCH answered,
 *                   the target's DAQ stopped where the master's may run); a
 *                   DAQ set-up leaving running DAQ; a
 *                   DAQ set-up that failed while connected (refused, or an
 *                   answer lost: the link check decides about the target);
 *                   a test-mode start that failed.
 *  DAQ_STOPPED (2)  START_STOP_DAQ_LIST (stop) answered, also late (the
 *                   only command given up on since the line was in step) or
 *                   when sent again after a time-out; after a stop without
 *                   answer, a status without running DAQ from a slave seen
 *                   to keep that bit; a start that failed while DAQ ran.
 *  DAQ_RUNNING (5)  START_STOP_DAQ_LIST (start) answered (the last step of a
 *                   set-up, or a start task).
 *  WRITING (11)     SET_MTA of a write is out; the write ends in the state it
 *                   found (never reported as a new state).
 *
 * A change is reported at once; a connect or a DAQ set-up that fails reports
 * its state also when it is unchanged, so that the host never waits for a
 * report (the set-up's outcome is kept for the host to read). A DAQ stop
 * goes to every connected target, whatever the state says of its DAQ.
 */
typedef enum XcpMachineState {
    XCP_STATE_INACTIVE = XCP_MASTER_STATE_INACTIVE,
    XCP_STATE_CONNECTED = XCP_MASTER_STATE_CONNECTED,
    XCP_STATE_DAQ_STOPPED = XCP_MASTER_STATE_DAQ_STOPPED,
    XCP_STATE_DAQ_RUNNING = XCP_MASTER_STATE_DAQ_RUNNING,
    XCP_STATE_WRITING = XCP_MASTER_STATE_WRITING,
} XcpMachineState;

/* ---- link steps (linkStep): where the link and a DAQ set-up stand ----
 *
 * A DAQ set-up task sends, one command per step, each after the answer to
 * the one before:
 *
 *   NOT_CONNECTED (0)  CONNECT (skipped when connected)     -> CONNECTED
 *   CONNECTED (1)      FREE_DAQ                              -> DAQ_FREED
 *   DAQ_FREED (2)      ALLOC_DAQ (1 list)                    -> DAQ_ALLOCATED
 *   DAQ_ALLOCATED (3)  ALLOC_ODT (all ODTs)                  -> ODTS_ALLOCATED
 *   ODTS_ALLOCATED (4) ALLOC_ODT_ENTRY, one per ODT          -> ODTS_ALLOCATED,
 *                                                               last: ENTRIES_ALLOCATED
 *   ENTRIES_ALLOCATED (5),
 *   NEXT_ENTRY (21)    SET_DAQ_PTR of the current entry      -> DAQ_PTR_SET
 *   DAQ_PTR_SET (6)    WRITE_DAQ of the current entry        -> NEXT_ENTRY,
 *                                                               last: ENTRIES_WRITTEN
 *   ENTRIES_WRITTEN (7) SET_DAQ_LIST_MODE                    -> MODE_SET
 *   MODE_SET (8)       START_STOP_DAQ_LIST (start)           -> DAQ_STARTED, state 5
 *
 * Outside a set-up: DAQ_STARTED (9) and DAQ_STOPPED (10) after a start or
 * stop task, TEST_MODE_STARTED (12) and TEST_MODE_STOPPED (13) after the
 * test-mode tasks. Reads and writes go out at CONNECTED and at these four
 * steps; other steps mean a set-up owns the link. A task that fails sets a
 * step above CONNECTED back to NOT_CONNECTED.
 */
typedef enum XcpLinkStep {
    XCP_STEP_NOT_CONNECTED = 0,
    XCP_STEP_CONNECTED = 1,
    XCP_STEP_DAQ_FREED = 2,
    XCP_STEP_DAQ_ALLOCATED = 3,
    XCP_STEP_ODTS_ALLOCATED = 4,
    XCP_STEP_ENTRIES_ALLOCATED = 5,
    XCP_STEP_DAQ_PTR_SET = 6,
    XCP_STEP_ENTRIES_WRITTEN = 7,
    XCP_STEP_MODE_SET = 8,
    XCP_STEP_DAQ_STARTED = 9,
    XCP_STEP_DAQ_STOPPED = 10,
    XCP_STEP_TEST_MODE_STARTED = 12,
    XCP_STEP_TEST_MODE_STOPPED = 13,
    XCP_STEP_NEXT_ENTRY = 21,
} XcpLinkStep;

/* ---- tasks: what host calls queue for the protocol thread ---- */
typedef enum XcpTaskType {
    XCP_TASK_CONNECT = 1,    /* CONNECT, SYNCH, [the target's DAQ stopped] (XcpLinkPhase) */
    XCP_TASK_DAQ_SETUP = 2,  /* the set-up sequence above, ending with DAQ started */
    XCP_TASK_DAQ_START = 4,  /* START_STOP_DAQ_LIST start, only with a list on the target */
    XCP_TASK_DAQ_STOP = 5,   /* START_STOP_DAQ_LIST stop, only while DAQ runs */
    XCP_TASK_DISCONNECT = 9, /* [the target's DAQ stopped,] DISCONNECT (XcpLinkPhase) */
    XCP_TASK_READ = 11,      /* SHORT_UPLOAD */
    XCP_TASK_WRITE = 14,     /* [CONNECT,] SET_MTA, DOWNLOAD */
    XCP_TASK_TEST_START = 15, /* USER_CMD 0x01 */
    XCP_TASK_TEST_STOP = 16, /* USER_CMD 0x02 */
    XCP_TASK_GIVE_UP = 17,   /* three refusals in a row: as DISCONNECT, then the port closed */
} XcpTaskType;

/* ---- the link's own sequences (xcp_sequence.c), one phase per command ----
 *
 *   CONNECT task:    CONNECT --answer--> IN_STEP (SYNCH; everything before
 *                    its answer is an earlier connection's) --in step-->
 *                    [STOP_ALL, STOP_LIST...] --> DONE: state 1 reported
 *   DISCONNECT task: [STOP_ALL, STOP_LIST...] --> DISCONNECT --> DONE: state 0
 *   GIVE_UP task:    as DISCONNECT, then the link is dropped (port closed)
 *
 * The stops run when something of the master's may still run on the target
 * (a list it told to start whose stop was not confirmed, DAQ packets no
 * measurement explains): START_STOP_SYNCH "stop all", then a stop of every
 * such list. Each command waits for its answer (a refusal or a lost answer
 * moves on too); the outcome says what the target confirmed. */
typedef enum XcpLinkPhase {
    XCP_PHASE_NONE = 0,
    XCP_PHASE_CONNECT = 1,
    XCP_PHASE_IN_STEP = 2,
    XCP_PHASE_STOP_ALL = 3,
    XCP_PHASE_STOP_LIST = 4,
    XCP_PHASE_DISCONNECT = 5,
    XCP_PHASE_DONE = 6,
} XcpLinkPhase;

/* ---- the line: whose answer is awaited while waitRsp is set ----
 *
 * One command is out at a time, so every answer belongs to the command
 * before it. An answer that did not come in time may still arrive; until
 * SYNCH has been answered with ERR_CMD_SYNCH (everything before that answer
 * is discarded) no command but CONNECT goes out.
 */
typedef enum XcpWaitOwner {
    XCP_WAIT_TASK = 0,  /* a command of the current task */
    XCP_WAIT_HOST = 1,  /* a command a host thread sent (vendor, direct) */
    XCP_WAIT_SYNCH = 2, /* SYNCH, while the line is resynchronised */
    XCP_WAIT_PROBE = 3, /* GET_STATUS, while the link is checked */
} XcpWaitOwner;

/* ---- the link check: is the target still there, and still connected? ----
 *
 * The target is expected to speak while DAQ runs (a cycle every period) and
 * to answer every command. When it falls silent (no complete DAQ cycle for
 * several periods, at least a second), when a command went unanswered, or
 * every second of quiet while its recorder is armed or uploading, the link
 * is checked:
 *
 *   NONE  --doubt-->  DUE  --line free-->  OUT (GET_STATUS; SYNCH first
 *                                               while the line is out of step)
 *   OUT   --answer-->  NONE (link kept; DAQ is taken as running on, as a
 *                       quiet or conditional event leaves it; only after a
 *                       stop whose answer did not come, from a slave that
 *                       was seen to set the DAQ-running bit, is a status
 *                       without it the stop's outcome: 2. GET_STATUS waits
 *                       as long as twice the last SYNCH answer took)
 *   OUT   --no answer-->  DUE again; the second unanswered check command
 *                         (GET_STATUS or SYNCH) is a link lost
 *
 * A target that was reset is not connected any more and answers nothing but
 * CONNECT, so its check goes unanswered: it is never connected again behind
 * the host's back. A lost link drops every task and reports state 0, as a
 * lost device does. */
typedef enum XcpLinkCheck {
    XCP_CHECK_NONE = 0,
    XCP_CHECK_DUE = 1,
    XCP_CHECK_OUT = 2,
} XcpLinkCheck;

#endif
