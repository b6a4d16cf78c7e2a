/* The task queue and the lives of task records: host calls queue tasks
 * for the protocol thread, which takes them in order; a finished task goes
 * to a thread of its own that releases it (a synchronous caller may still
 * hold it), so that the protocol thread never frees a record a waiter reads.
 * A task that will not be worked on (the link went, its caller gave up) is
 * abandoned: its waiter and its read callback learn of the failure. */
#include "xcp_internal.h"

#include <pthread.h>
#include <stdlib.h>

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
static XcpThread s_completedThread;
static int s_completedRun;

static int run_flag(const int* flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE); }
static void set_flag(int* flag, int v) { __atomic_store_n(flag, v, __ATOMIC_RELEASE); }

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
    xcp_proc_wake();
}

static int queue_is_empty(TaskQueue* q)
{
    pthread_mutex_lock(&q->lock);
    int empty = q->head == NULL;
    pthread_mutex_unlock(&q->lock);
    return empty;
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
void xcp_task_abandon(_TXcpTask* t)
{
    if (t->held) {
        _TXcpTask* held = t->held;
        t->held = NULL;
        xcp_task_abandon(held);
    }
    xcp_task_report_item(t);
    __atomic_store_n(&t->succeeded, 0, __ATOMIC_RELEASE);
    xplat_event_set(&t->doneEvent);
    xcp_task_release(t);
}

void xcp_proc_drop_all_tasks(void)
{
    /* In the order the tasks were made, the current one first: a read's
     * callback may take every older read for ended. */
    _TXcpTask* t = queue_take_all(&s_tasks);
    if (g_XcpProcControl.curTask) {
        _TXcpTask* cur = g_XcpProcControl.curTask;
        g_XcpProcControl.curTask = NULL;
        if (cur->type == XCP_TASK_DAQ_SETUP)
            xcp_daq_set_setup_outcome(0);
        if (cur->type == XCP_TASK_WRITE && g_XcpProcControl.machineState == XCP_STATE_WRITING)
            g_XcpProcControl.machineState = g_stateBeforeWrite;
        xcp_task_abandon(cur);
    }
    while (t) {
        _TXcpTask* next = t->next;
        if (t->type == XCP_TASK_DAQ_SETUP)
            xcp_daq_set_setup_outcome(0);
        xcp_task_abandon(t);
        t = next;
    }
}

void xcp_task_report_item(_TXcpTask* t)
{
    if (!t || t->type != XCP_TASK_READ || !t->itemCallback || !t->userData || t->itemReported)
        return;
    /* Every item read the library took is called back once: a read that
     * ends without its answer (a time-out, a dropped link, no connection)
     * says so, and its record is free to go. Answered reads (a value or
     * the target's error code) were called back when the answer came. */
    _TXcpVarItem* item = (_TXcpVarItem*)t->userData;
    t->itemReported = 1;
    item->status = XCP_MASTER_STATUS_NO_ANSWER;
    t->itemCallback(item, item);
}

void xcp_task_finish(int succeeded)
{
    _TXcpTask* t = g_XcpProcControl.curTask;
    if (!t)
        return;
    if (!succeeded)
        xcp_task_report_item(t);
    /* A write leaves the link in the state it found it in. */
    if (t->type == XCP_TASK_WRITE && g_XcpProcControl.machineState == XCP_STATE_WRITING)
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

_TXcpTask* xcp_task_queue_pop(void)
{
    return queue_pop(&s_tasks);
}

int xcp_task_queue_empty(void)
{
    return queue_is_empty(&s_tasks);
}

void xcp_tasks_start(void)
{
    s_tasks.head = s_tasks.tail = NULL;
    s_completed.head = s_completed.tail = NULL;
    xplat_event_init(&g_completed_task_event, 0);
    set_flag(&s_completedRun, 1);
    if (xplat_thread_start(&s_completedThread, thread_task_completed_func, NULL) != 0)
        set_flag(&s_completedRun, 0);
}

void xcp_tasks_stop(void)
{
    if (run_flag(&s_completedRun)) {
        set_flag(&s_completedRun, 0);
        xplat_event_set(&g_completed_task_event);
        xplat_thread_join(s_completedThread);
    }
    release_completed();
    xplat_event_destroy(&g_completed_task_event);
}
