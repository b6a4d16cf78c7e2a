/* DAQ list set-up and decoding of DAQ packets (DTOs).
 *
 * Variables are packed in list order into ODTs of 7 payload bytes (8-byte
 * DTOs); one DAQ list, event channel 0, prescaler 8. Records come from fixed
 * pools that are refilled at every set-up. Everything here runs under the
 * core lock. */
#include "xcp_internal.h"

#include <string.h>

static XcpDaq s_daqPool[XCP_DAQ_POOL];
static XcpOdt s_odtPool[XCP_ODT_POOL];
static XcpOdtEntry s_entryPool[XCP_ENTRY_POOL];
static int s_daqFree, s_odtFree, s_entryFree; /* records still free, taken from the top */

/* The list of the last accepted set-up: the only one the target can hold. */
static XcpDaq* s_currentDaq;
/* How that set-up ended: 1 DAQ started, 0 failed, -1 on its way. */
static int s_setupOutcome;

/* Set-up progress. */
static XcpDaq* s_targetDaq;
static XcpOdt* s_curOdt;
static uint8_t s_odtNo;
static XcpOdtEntry* s_curEntry;
static uint8_t s_entryNo;
static uint16_t s_daqCount;
static uint8_t s_allocOdtCount;
static uint8_t s_allocOdtEntryCount;
static uint8_t s_wrtDaqSize;
static uint32_t s_wrtDaqAddress;
static uint16_t s_modeDaqListNo;
static uint16_t s_modeEvent;

/* Pieces of the variable packed last, for its fragments. */
static _TXcpVarFrag s_lastPack[4];
static int s_lastPackCount;

/* Decoder. */
static int s_odtsPerCycle; /* -1: not yet known for this set-up */
static int s_expectedPid;
static int s_cycleStarted;
static unsigned long s_lostCycles;

/* Where each ODT's bytes go: for every fragment of every item, in list order
 * and grouped by ODT, the item and where the bytes sit in the packet and in
 * the item's value. A packet then touches only its own fragments. Built at
 * the start of every cycle (ODT 0), from the list the packets are decoded
 * for, so that it always matches the items as they are. */
typedef struct DaqFragRef {
    uint16_t item;      /* index in the list */
    uint8_t srcOffset;  /* in the packet, after the PID */
    uint8_t size;
    uint8_t dstOffset;  /* in the item's value */
} DaqFragRef;

static DaqFragRef s_fragRefs[XCP_MASTER_VAR_LIST_SLOTS * 4];
static uint16_t s_odtFirstRef[XCP_MAX_ODTS + 1]; /* ODT n: refs [first[n], first[n+1]) */
static int s_indexedOdts;                        /* ODTs the index covers */

#define DAQ_EVENT_CHANNEL 0
#define DAQ_PRESCALER 8
#define DAQ_PRIORITY 8

void xcp_proc_reset_daq_state(void)
{
    s_targetDaq = NULL;
    s_curOdt = NULL;
    s_curEntry = NULL;
    s_odtNo = s_entryNo = 0;
    s_daqCount = 0;
    s_allocOdtCount = s_allocOdtEntryCount = 0;
    s_wrtDaqSize = 0;
    s_wrtDaqAddress = 0;
    s_modeDaqListNo = s_modeEvent = 0;
    memset(&g_XcpStartStopDaqLst, 0, sizeof g_XcpStartStopDaqLst);
    s_odtsPerCycle = -1;
    s_expectedPid = 0;
    s_cycleStarted = 0;
    s_lostCycles = 0;
    s_indexedOdts = 0;
    g_iWaitRspMsgId = XCP_WAIT_NONE;
    /* The records are about to be reused: a running measurement must not
     * decode its packets with the layout of the list that comes next, nor
     * hand them to its host. The next DAQ task installs its own handle. */
    g_XcpProcControl.daqHandle = NULL;
    memset(s_daqPool, 0, sizeof s_daqPool);
    memset(s_odtPool, 0, sizeof s_odtPool);
    memset(s_entryPool, 0, sizeof s_entryPool);
    s_daqFree = XCP_DAQ_POOL;
    s_odtFree = XCP_ODT_POOL;
    s_entryFree = XCP_ENTRY_POOL;
}

int xcpMstrMakeDaqs(XcpDaq** daq, uint32_t address, uint16_t size)
{
    s_lastPackCount = 0;
    if (!daq)
        return 2;
    if (!*daq) {
        if (s_daqFree == 0)
            return 3;
        *daq = &s_daqPool[--s_daqFree];
        memset(*daq, 0, sizeof **daq);
    }
    XcpOdt* odt = (*daq)->first;
    int odtNo = 0;
    while (odt && odt->next) {
        odt = odt->next;
        odtNo++;
    }
    uint32_t remaining = size;
    uint32_t next = address;
    while (remaining > 0) {
        if (!odt || odt->used >= XCP_ODT_PAYLOAD) {
            if (s_odtFree == 0)
                return 3;
            XcpOdt* fresh = &s_odtPool[--s_odtFree];
            memset(fresh, 0, sizeof *fresh);
            if (odt) {
                odt->next = fresh;
                odtNo++;
            } else {
                (*daq)->first = fresh;
            }
            odt = fresh;
        }
        if (s_entryFree == 0)
            return 3;
        XcpOdtEntry* e = &s_entryPool[--s_entryFree];
        memset(e, 0, sizeof *e);
        uint32_t room = XCP_ODT_PAYLOAD - odt->used;
        uint32_t take = remaining < room ? remaining : room;
        e->address = next;
        e->size = (uint16_t)take;
        XcpOdtEntry** tail = &odt->first;
        while (*tail)
            tail = &(*tail)->next;
        *tail = e;
        if (s_lastPackCount < 4 && odtNo < 256) {
            _TXcpVarFrag* f = &s_lastPack[s_lastPackCount++];
            f->pid = (uint8_t)odtNo;
            f->offset = (uint8_t)odt->used;
            f->size = (uint8_t)take;
        }
        odt->used += take;
        next += take;
        remaining -= take;
    }
    return 0;
}

int xcp_daq_odts_needed(const _TXcpVarList* list)
{
    /* Packing fills every ODT before it opens the next one. */
    uint64_t bytes = 0;
    for (int i = 0; i < list->count && i < XCP_MASTER_VAR_LIST_SLOTS; ++i) {
        if (list->items[i])
            bytes += list->items[i]->size;
    }
    uint64_t odts = (bytes + XCP_ODT_PAYLOAD - 1) / XCP_ODT_PAYLOAD;
    return odts > XCP_ODT_POOL ? XCP_ODT_POOL : (int)odts;
}

/* The fragments are the pieces that packing gave this very item, so that two
 * items with overlapping address ranges still get their own bytes. */
void xcp_fill_daq_info(XcpDaq* daq, _TXcpVarItem* item)
{
    (void)daq;
    item->daqList = 0;
    item->fragCount = (uint8_t)s_lastPackCount;
    memset(item->frags, 0, sizeof item->frags);
    memcpy(item->frags, s_lastPack, sizeof(_TXcpVarFrag) * (size_t)s_lastPackCount);
    xcp_log("[DAQ-ALLOC] addr=0x%08X var_size=%u -> daq=%u frags=%u\n", item->address,
            (unsigned)item->size, 0u, (unsigned)item->fragCount);
    for (int i = 0; i < item->fragCount; ++i)
        xcp_log("[DAQ-ALLOC]   frag[%d]: pid=0x%02X offset=%u size=%u\n", i, item->frags[i].pid,
                (unsigned)item->frags[i].offset, (unsigned)item->frags[i].size);
    s_lastPackCount = 0;
}

int xcp_daq_odt_count(const XcpDaq* daq)
{
    int n = 0;
    for (const XcpOdt* o = daq ? daq->first : NULL; o; o = o->next)
        n++;
    return n;
}

static int entry_count(const XcpOdt* odt)
{
    int n = 0;
    for (const XcpOdtEntry* e = odt ? odt->first : NULL; e; e = e->next)
        n++;
    return n;
}

XcpDaq* xcp_daq_current_handle(void)
{
    return s_currentDaq;
}

void xcp_daq_set_setup_outcome(int outcome)
{
    s_setupOutcome = outcome;
}

int xcp_master_daq_setup_outcome(void)
{
    xcp_core_lock();
    int outcome = s_setupOutcome;
    xcp_core_unlock();
    return outcome;
}

/* The record behind a handle the host passed, when it is one of the pool's. */
static XcpDaq* pool_record(const void* handle)
{
    for (int i = 0; i < XCP_DAQ_POOL; ++i) {
        if (handle == &s_daqPool[i])
            return &s_daqPool[i];
    }
    return NULL;
}

void xcp_daq_release_list(const void* handle)
{
    XcpDaq* daq = pool_record(handle);
    if (daq)
        daq->listReleased = 1;
}

void xcp_daq_take_list_back(const void* handle)
{
    XcpDaq* daq = pool_record(handle);
    if (daq)
        daq->listReleased = 0;
}

void xcp_master_reset_daqs(XcpDaq* daq)
{
    s_currentDaq = daq;
    s_daqCount = 1;
    if (daq && daq->first) {
        s_allocOdtCount = (uint8_t)xcp_daq_odt_count(daq);
        s_allocOdtEntryCount = 1;
        s_targetDaq = daq;
    }
    s_modeDaqListNo = 0;
    s_modeEvent = DAQ_EVENT_CHANNEL;
    /* A new set-up starts at once, whatever an earlier refusal left. */
    xcp_proc_set_pacing(0);
    s_odtsPerCycle = -1;
    s_indexedOdts = 0;
    s_expectedPid = 0;
    s_cycleStarted = 0;
}

void xcp_proc_machine_init_daq_state_machine(void)
{
    XcpProcControl* c = &g_XcpProcControl;
    int rc;
    switch (c->linkStep) {
    case XCP_STEP_NOT_CONNECTED:
        if (c->machineState > XCP_STATE_INACTIVE) {
            xcp_log("xcp_proc_machine_init_daq_state_machine: already connected, skip CONNECT "
                    "command\n");
            c->linkStep = XCP_STEP_CONNECTED;
            return;
        }
        rc = XcpMstrCmdConnect();
        break;
    case XCP_STEP_CONNECTED:
        rc = XcpMstrCmdFreeDaq();
        break;
    case XCP_STEP_DAQ_FREED:
        s_odtNo = 0;
        s_entryNo = 0;
        rc = XcpMstrCmdAllocDaq(1);
        break;
    case XCP_STEP_DAQ_ALLOCATED:
        rc = XcpMstrCmdAllocOdt(0, s_allocOdtCount);
        break;
    case XCP_STEP_ODTS_ALLOCATED:
        rc = XcpMstrCmdAllocOdtEntry(0, s_odtNo, s_allocOdtEntryCount);
        break;
    case XCP_STEP_ENTRIES_ALLOCATED:
    case XCP_STEP_NEXT_ENTRY:
        rc = XcpMstrCmdSetDaqLstPtr(0, s_odtNo, s_entryNo);
        break;
    case XCP_STEP_DAQ_PTR_SET:
        rc = XcpMstrCmdWrtDaqLst(s_wrtDaqSize, s_wrtDaqAddress);
        break;
    case XCP_STEP_ENTRIES_WRITTEN:
        rc = XcpMstrCmdSetDaqLstMode(0x00, s_modeDaqListNo, s_modeEvent, DAQ_PRESCALER, DAQ_PRIORITY);
        break;
    case XCP_STEP_MODE_SET:
        g_XcpStartStopDaqLst.mode = 1;
        g_XcpStartStopDaqLst.daqListNo = 0;
        rc = XcpMstrCmdStartStopDaqLst();
        break;
    default:
        return;
    }
    xcp_proc_command_sent(rc);
}

int xcp_daq_handle_rsp(uint16_t awaited)
{
    XcpProcControl* c = &g_XcpProcControl;
    switch (awaited) {
    case 0xD6:
        xcp_state_append("xcp rsp free daq\r\n");
        xcp_seq_lists_freed(); /* no list left on the target */
        c->linkStep = XCP_STEP_DAQ_FREED;
        return 1;
    case 0xD5: {
        xcp_state_append("xcp slave rsp cmd alloc daq\r\n");
        int n = xcp_daq_odt_count(s_targetDaq);
        if (n)
            s_allocOdtCount = (uint8_t)n;
        c->linkStep = XCP_STEP_DAQ_ALLOCATED;
        return 1;
    }
    case 0xD4:
        xcp_state_append("xcp slave rsp cmd alloc odt\r\n");
        s_curOdt = s_targetDaq ? s_targetDaq->first : NULL;
        s_odtNo = 0;
        s_allocOdtEntryCount = (uint8_t)entry_count(s_curOdt);
        c->linkStep = XCP_STEP_ODTS_ALLOCATED;
        return 1;
    case 0xD3:
        xcp_state_append("xcp slave rsp cmd alloc odt entry\r\n");
        if (s_curOdt && s_curOdt->next) {
            s_curOdt = s_curOdt->next;
            s_odtNo++;
            s_allocOdtEntryCount = (uint8_t)entry_count(s_curOdt);
            c->linkStep = XCP_STEP_ODTS_ALLOCATED;
        } else {
            s_curOdt = s_targetDaq ? s_targetDaq->first : NULL;
            s_curEntry = s_curOdt ? s_curOdt->first : NULL;
            s_odtNo = 0;
            s_entryNo = 0;
            c->linkStep = XCP_STEP_ENTRIES_ALLOCATED;
        }
        return 1;
    case 0xE2:
        xcp_state_append("xcp slave rsp cmd alloc odt entry\r\n");
        if (s_curEntry) {
            s_wrtDaqSize = (uint8_t)s_curEntry->size;
            s_wrtDaqAddress = s_curEntry->address;
        }
        c->linkStep = XCP_STEP_DAQ_PTR_SET;
        return 1;
    case 0xE1:
        xcp_state_append("xcp slave rsp write daq \r\n");
        if (s_curEntry && s_curEntry->next) {
            s_curEntry = s_curEntry->next;
            s_entryNo++;
            c->linkStep = XCP_STEP_NEXT_ENTRY;
            return 1;
        }
        for (XcpOdt* o = s_curOdt ? s_curOdt->next : NULL; o; o = o->next) {
            s_odtNo++;
            if (o->first) {
                s_curOdt = o;
                s_curEntry = o->first;
                s_entryNo = 0;
                c->linkStep = XCP_STEP_NEXT_ENTRY;
                return 1;
            }
        }
        s_modeDaqListNo = 0;
        s_modeEvent = DAQ_EVENT_CHANNEL;
        c->linkStep = XCP_STEP_ENTRIES_WRITTEN;
        return 1;
    case 0xE0:
        xcp_state_append("xcp slave rsp set daq mode \r\n");
        s_modeDaqListNo++;
        s_modeEvent++;
        if (s_modeDaqListNo < s_daqCount) {
            c->linkStep = XCP_STEP_ENTRIES_WRITTEN;
        } else {
            g_XcpStartStopDaqLst.mode = 1;
            g_XcpStartStopDaqLst.daqListNo = 0;
            c->linkStep = XCP_STEP_MODE_SET;
        }
        return 1;
    default:
        return 0;
    }
}

/* Sorts the fragments of the list's first `count` items by ODT, keeping list
 * order within an ODT (a later item wins where two share a value buffer, as
 * when every item was looked at per packet). A fragment whose bytes would not
 * fit the eight value bytes ends its item's fragments. */
static void build_frag_index(const _TXcpVarList* list, int count, int odts)
{
    if (odts > XCP_MAX_ODTS)
        odts = XCP_MAX_ODTS;
    uint16_t perOdt[XCP_MAX_ODTS + 1];
    memset(perOdt, 0, sizeof perOdt);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            uint16_t at = 0;
            for (int o = 0; o < odts; ++o) {
                s_odtFirstRef[o] = at;
                at = (uint16_t)(at + perOdt[o]);
                perOdt[o] = s_odtFirstRef[o]; /* now the next free slot */
            }
            s_odtFirstRef[odts] = at;
        }
        for (int i = 0; i < count; ++i) {
            const _TXcpVarItem* item = list->items[i];
            if (!item)
                continue;
            int frags = item->fragCount > 4 ? 4 : item->fragCount;
            int v = 0;
            for (int f = 0; f < frags; ++f) {
                const _TXcpVarFrag* fr = &item->frags[f];
                if (v + fr->size > (int)sizeof item->value)
                    break;
                if (fr->pid < odts) {
                    if (pass == 0) {
                        perOdt[fr->pid]++;
                    } else {
                        DaqFragRef* r = &s_fragRefs[perOdt[fr->pid]++];
                        r->item = (uint16_t)i;
                        r->srcOffset = fr->offset;
                        r->size = fr->size;
                        r->dstOffset = (uint8_t)v;
                    }
                }
                v += fr->size;
            }
        }
    }
    s_indexedOdts = odts;
}

int xcp_daq_cycle_in_progress(void)
{
    return s_cycleStarted;
}

/* One DAQ packet. A cycle is the ODTs 0 to N-1 in order; a cycle that lost
 * a packet is dropped whole and decoding picks up again at the next ODT 0, so
 * a lost or repeated packet never shifts later cycles. */
void var_make_value_scope_mode(_TXcpVarList* list, const uint8_t* packet, int length)
{
    XcpProcControl* c = &g_XcpProcControl;
    if (!list || !packet || length < 1)
        return;
    if (s_odtsPerCycle < 0)
        s_odtsPerCycle = xcp_daq_odt_count((const XcpDaq*)c->daqHandle);
    int pid = packet[0];
    if (pid >= s_odtsPerCycle)
        return;
    int count = list->count;
    if (count > XCP_MASTER_VAR_LIST_SLOTS)
        count = XCP_MASTER_VAR_LIST_SLOTS;
    if (pid == 0) {
        if (s_cycleStarted)
            s_lostCycles++;
        for (int i = 0; i < count; ++i) {
            if (list->items[i])
                memset(list->items[i]->value, 0, sizeof list->items[i]->value);
        }
        build_frag_index(list, count, s_odtsPerCycle);
        s_cycleStarted = 1;
        s_expectedPid = 0;
    } else if (!s_cycleStarted) {
        return;
    }
    if (pid != s_expectedPid) {
        s_cycleStarted = 0;
        if ((s_lostCycles++ % 100) == 0)
            xcp_log_debug("[DAQ] packet lost: expected ODT %d, got %d; cycle dropped\n",
                          s_expectedPid, pid);
        return;
    }
    /* All eight value bytes are filled, so 64-bit values and doubles are
     * measured whole. */
    for (int r = s_odtFirstRef[pid]; pid < s_indexedOdts && r < s_odtFirstRef[pid + 1]; ++r) {
        const DaqFragRef* ref = &s_fragRefs[r];
        _TXcpVarItem* item = list->items[ref->item];
        if (item && ref->srcOffset + ref->size <= length - 1)
            memcpy(item->value + ref->dstOffset, packet + 1 + ref->srcOffset, ref->size);
    }
    s_expectedPid++;
    if (s_expectedPid == s_odtsPerCycle) {
        s_cycleStarted = 0;
        s_expectedPid = 0;
        xcp_live_cycle(xplat_now_ms());
        if (c->dataCallback)
            c->dataCallback(list, c->dataUser, (char*)packet, length, c->machineState);
    }
}
