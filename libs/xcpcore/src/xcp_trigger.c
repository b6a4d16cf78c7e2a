/* On-target trigger: the configuration message 0xC0 0x05 built from
 * XcpMasterTrig_Config_t, enable 0x07, disable 0x08 and read-back 0x06.
 *
 * The message carries every variable, condition and group of the record with
 * counts equal to what it holds, never cut; the buffer holds the longest
 * message a record can give. Each command waits for the target's answer and
 * reports it. */
#include "xcp_internal.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The longest configuration message a record can give: every slot in use
 * with all its operands and members. The buffer holds it, so the only
 * records refused here are those whose counts exceed the record's slots;
 * what the target cannot take, the target refuses. */
#define TRIG_HEADER_BYTES 12
/* Name 32, address 4, size 1, isFloat 1. */
#define TRIG_VAR_BYTES 38
/* The fixed part of a condition: op, varIndex and thresholdMode (3), three floats (12),
   operandCount and operandFlags (2). */
#define TRIG_COND_BYTES 17
/* Kind 1, value 4, three aux bytes. */
#define TRIG_OPERAND_BYTES 8
/* The three single bytes added here are condCount, groupCount and globalLogic; varCount is already
   within the 12 header bytes. A new field in the message must be added here, in the length sum of
   xcp_trigger_serialize and in xcp_trigger_parse alike. */
#define TRIG_MAX_MESSAGE                                                                           \
    (TRIG_HEADER_BYTES + TRIG_VAR_BYTES * XCP_TRIG_MAX_VARS + 1                                    \
     + XCP_TRIG_MAX_CONDS * (TRIG_COND_BYTES + TRIG_OPERAND_BYTES * XCP_TRIG_MAX_OPERANDS) + 1     \
     + XCP_TRIG_MAX_GROUPS * (2 + XCP_TRIG_MAX_MEMBERS) + 1)
_Static_assert(TRIG_MAX_MESSAGE <= XCP_MAX_PACKET, "a trigger configuration travels as one packet");
#define TRIG_SUB_SET 0x05
#define TRIG_SUB_GET 0x06
#define TRIG_SUB_ENABLE 0x07
#define TRIG_SUB_DISABLE 0x08

/* The answer awaited by a trigger command (core lock). */
static uint8_t s_pendingSub;
/* Set by xcp_trigger_on_answer and read by send_and_wait after its wait; this flag, not the event,
   decides whether an answer came. */
static int s_answered;
static int s_positive;
static uint8_t s_answer[XCP_MAX_PACKET];
static int s_answerLen;
static XcpEvent s_answerEvent;
static pthread_once_t s_once = PTHREAD_ONCE_INIT;

static void init_event(void)
{
    xplat_event_init(&s_answerEvent, 1);
}

/* Hands the answer to the thread waiting in send_and_wait. It takes no lock itself, so the caller
   must hold the core lock. An s_pendingSub of 0 means nobody waits; that works because the
   sub-commands used here are 0x05 to 0x08. */
void xcp_trigger_on_answer(uint8_t sub, const uint8_t* packet, int length, int positive)
{
    if (!s_pendingSub || sub != s_pendingSub)
        return;
    s_answered = 1;
    s_positive = positive;
    /* A packet longer than the buffer is cut to its size, so s_answerLen is also a valid length
       for the copy in send_and_wait. */
    s_answerLen = length < (int)sizeof s_answer ? length : (int)sizeof s_answer;
    memcpy(s_answer, packet, (size_t)s_answerLen);
    xplat_event_set(&s_answerEvent);
}

/* Low byte first whatever the host's byte order: 0x1234 goes out as 34 12. */
static void put_u16le(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void put_u32le(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t)(v >> (8 * i));
}

static void put_f32le(uint8_t* p, float f)
{
    uint32_t v;
    /* Copies the bit pattern without converting the value: 1.0f is 0x3F800000 and goes out as 00
       00 80 3F. */
    memcpy(&v, &f, sizeof v);
    put_u32le(p, v);
}

/* Serialises the whole record into `out` (capacity `cap`); the length, or
 * -1 when a count is out of range, -2 when the message would exceed `cap`. */
int xcp_trigger_serialize(const XcpMasterTrig_Config_t* cfg, uint8_t* out, int cap)
{
    /* The counts index fixed arrays of the record, so they are checked before a slot is read. An
       error return leaves `out` untouched, since writing starts only after the whole length is
       known. */
    if (cfg->varCount > XCP_TRIG_MAX_VARS || cfg->condCount > XCP_TRIG_MAX_CONDS
        || cfg->groupCount > XCP_TRIG_MAX_GROUPS)
        return -1;
    /* The length is summed first, here the header, the variables and the condCount byte. With one
       variable, one condition of one operand and one group of one member: 12 + 38 + 1 = 51, + 17 +
       8 = 76, + 1 = 77, + 2 + 1 = 80, + 1 = 81 bytes. */
    int len = TRIG_HEADER_BYTES + TRIG_VAR_BYTES * cfg->varCount + 1;
    for (int i = 0; i < cfg->condCount; ++i) {
        if (cfg->conditions[i].operandCount > XCP_TRIG_MAX_OPERANDS)
            return -1;
        len += TRIG_COND_BYTES + TRIG_OPERAND_BYTES * cfg->conditions[i].operandCount;
    }
    len += 1;
    for (int i = 0; i < cfg->groupCount; ++i) {
        if (cfg->groups[i].memberCount > XCP_TRIG_MAX_MEMBERS)
            return -1;
        len += 2 + cfg->groups[i].memberCount;
    }
    len += 1;
    /* This one check covers the writes below, which test no bounds of their own; they must
       therefore write exactly the bytes summed above. */
    if (len > cap)
        return -2;

    uint8_t* p = out;
    *p++ = 0xC0;
    *p++ = TRIG_SUB_SET;
    *p++ = cfg->trigType;
    put_u16le(p, cfg->option1);
    p += 2;
    *p++ = cfg->option2;
    *p++ = cfg->option3;
    put_u16le(p, cfg->option4);
    p += 2;
    *p++ = cfg->option5;
    *p++ = cfg->option6;
    *p++ = cfg->varCount;
    for (int i = 0; i < cfg->varCount; ++i) {
        const XcpMasterTrig_Var_t* v = &cfg->variables[i];
        memcpy(p, v->name, 32);
        /* The name field is always terminated in the message; a name filling all 32 bytes loses
           its last character. */
        p[31] = '\0';
        put_u32le(p + 32, v->address);
        p[36] = v->size;
        p[37] = v->isFloat;
        p += 38;
    }
    *p++ = cfg->condCount;
    for (int i = 0; i < cfg->condCount; ++i) {
        const XcpMasterTrig_Cond_t* c = &cfg->conditions[i];
        *p++ = c->op;
        *p++ = c->varIndex;
        *p++ = c->thresholdMode;
        put_f32le(p, c->threshold);
        put_f32le(p + 4, c->rangeLower);
        put_f32le(p + 8, c->rangeUpper);
        p += 12;
        *p++ = c->operandCount;
        *p++ = c->operandFlags;
        for (int k = 0; k < c->operandCount; ++k) {
            const XcpMasterTrig_Operand_t* o = &c->operands[k];
            *p++ = o->kind;
            put_u32le(p, o->value);
            p += 4;
            *p++ = o->auxA;
            *p++ = o->auxB;
            *p++ = o->auxC;
        }
    }
    *p++ = cfg->groupCount;
    for (int i = 0; i < cfg->groupCount; ++i) {
        const XcpMasterTrig_Group_t* g = &cfg->groups[i];
        *p++ = g->groupLogic;
        *p++ = g->memberCount;
        memcpy(p, g->members, g->memberCount);
        p += g->memberCount;
    }
    *p++ = cfg->globalLogic;
    return (int)(p - out);
}

static uint16_t get_u16le(const uint8_t* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

static uint32_t get_u32le(const uint8_t* p)
{
    /* The casts come before the shifts because a byte of 0x80 or more shifted by 24 would overflow
       a signed int. */
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static float get_f32le(const uint8_t* p)
{
    uint32_t v = get_u32le(p);
    float f;
    memcpy(&f, &v, sizeof f);
    return f;
}

/* Reads a configuration in the layout of the set message, from trigType on;
 * 0 when it is well formed and ends exactly with globalLogic. */
int xcp_trigger_parse(const uint8_t* body, int len, XcpMasterTrig_Config_t* cfg)
{
    /* Slots beyond the received counts stay zero. After a return of -1 the record may be partly
       filled, so the caller must not use it. */
    memset(cfg, 0, sizeof *cfg);
    const uint8_t* p = body;
    /* A negative length counts as empty, and the first NEED then refuses it. */
    const uint8_t* end = body + (len > 0 ? len : 0);
/* Leaves xcp_trigger_parse with -1 when fewer than n bytes remain. It has to stand before the
   reads it covers, as nothing else keeps them inside the packet. */
#define NEED(n)                                                                                    \
    do {                                                                                           \
        if (end - p < (ptrdiff_t)(n))                                                              \
            return -1;                                                                             \
    } while (0)
    /* The 12 header bytes of the set message without 0xC0 and the sub-command, which the body
       doesn't carry. */
    NEED(10);
    cfg->trigType = p[0];
    cfg->option1 = get_u16le(p + 1);
    cfg->option2 = p[3];
    cfg->option3 = p[4];
    cfg->option4 = get_u16le(p + 5);
    cfg->option5 = p[7];
    cfg->option6 = p[8];
    cfg->varCount = p[9];
    p += 10;
    /* The count comes from the packet, so it must be held against the array size before the loop
       fills slots. The condition, operand, group and member counts below are treated the same way. */
    if (cfg->varCount > XCP_TRIG_MAX_VARS)
        return -1;
    for (int i = 0; i < cfg->varCount; ++i) {
        NEED(38);
        XcpMasterTrig_Var_t* v = &cfg->variables[i];
        memcpy(v->name, p, 32);
        /* The bytes come from the target and may lack a terminator. */
        v->name[31] = '\0';
        v->address = get_u32le(p + 32);
        v->size = p[36];
        v->isFloat = p[37];
        p += 38;
    }
    NEED(1);
    cfg->condCount = *p++;
    if (cfg->condCount > XCP_TRIG_MAX_CONDS)
        return -1;
    for (int i = 0; i < cfg->condCount; ++i) {
        NEED(17);
        XcpMasterTrig_Cond_t* c = &cfg->conditions[i];
        c->op = p[0];
        c->varIndex = p[1];
        c->thresholdMode = p[2];
        c->threshold = get_f32le(p + 3);
        c->rangeLower = get_f32le(p + 7);
        c->rangeUpper = get_f32le(p + 11);
        /* Offset 15 follows the three single bytes and the three floats at 3, 7 and 11. */
        c->operandCount = p[15];
        c->operandFlags = p[16];
        p += 17;
        if (c->operandCount > XCP_TRIG_MAX_OPERANDS)
            return -1;
        for (int k = 0; k < c->operandCount; ++k) {
            NEED(8);
            XcpMasterTrig_Operand_t* o = &c->operands[k];
            o->kind = p[0];
            o->value = get_u32le(p + 1);
            o->auxA = p[5];
            o->auxB = p[6];
            o->auxC = p[7];
            p += 8;
        }
    }
    NEED(1);
    cfg->groupCount = *p++;
    if (cfg->groupCount > XCP_TRIG_MAX_GROUPS)
        return -1;
    for (int i = 0; i < cfg->groupCount; ++i) {
        NEED(2);
        XcpMasterTrig_Group_t* g = &cfg->groups[i];
        g->groupLogic = p[0];
        g->memberCount = p[1];
        p += 2;
        if (g->memberCount > XCP_TRIG_MAX_MEMBERS)
            return -1;
        /* The member list has a variable length, so it needs its own check after the two fixed
           bytes. */
        NEED(g->memberCount);
        memcpy(g->members, p, g->memberCount);
        p += g->memberCount;
    }
    NEED(1);
    cfg->globalLogic = *p++;
#undef NEED
    /* Bytes left over after globalLogic make the answer malformed too: the 81-byte example message
       has a body of 79 bytes, and a body of 80 with the same counts is refused. */
    return p == end ? 0 : -1;
}

/* Sends a trigger command and waits for the target's answer: 1 positive,
 * 0 negative, no answer or not sent. A positive answer is copied to
 * `answer` when given. */
static int send_and_wait(const char* name, const uint8_t* msg, int len, uint8_t* answer,
                         int* answerLen)
{
    /* The event must exist before the first wait or reset, whichever thread sends the first
       command. */
    pthread_once(&s_once, init_event);
    xcp_core_lock();
    /* Clears what an earlier command left behind. Without the event reset, a set from an earlier
       answer could end the new wait at once. */
    s_pendingSub = 0;
    s_answered = 0;
    s_positive = 0;
    xplat_event_reset(&s_answerEvent);
    /* Sent with the core lock held, so that the awaited sub-command is noted before
       xcp_trigger_on_answer can look at it. */
    int rc = xcp_vendor_send(name, msg, len);
    if (rc == 0)
        s_pendingSub = msg[1]; /* its answer cannot come before the unlock */
    xcp_core_unlock();
    if (rc != 0) {
        xcp_core_lock();
        s_pendingSub = 0;
        xcp_core_unlock();
        xcp_log_error("%s: message not sent\n", name);
        return 0;
    }
    XcpDeadline wait;
    xcp_deadline_start(&wait, XCP_MASTER_WAIT_TRIGGER_ANSWER, 0);
    /* Waits without the core lock, because the answer is delivered under it. */
    xcp_deadline_wait_event(&wait, &s_answerEvent);
    xcp_core_lock();
    /* Read again under the lock: an answer that arrives between the end of the wait and this point
       still counts. */
    int answered = s_answered;
    int positive = s_positive;
    if (answered && positive && answer && answerLen) {
        /* Up to XCP_MAX_PACKET bytes are copied with no capacity passed in, so `answer` must be
           that large. */
        memcpy(answer, s_answer, (size_t)s_answerLen);
        *answerLen = s_answerLen;
    }
    /* A refusal carries its error code in the second byte; 0xFF stands in when the packet is too
       short to have one. It is taken under the lock because the next command may overwrite
       s_answer. */
    uint8_t code = s_answerLen > 1 ? s_answer[1] : 0xFF;
    /* From here on a late answer to this command is dropped by xcp_trigger_on_answer. */
    s_pendingSub = 0;
    xcp_core_unlock();
    if (!answered) {
        xcp_log_error("%s: no answer from the target within %d ms\n", name,
                      (int)xcp_deadline_waited(&wait, xplat_now_ms()));
        return 0;
    }
    if (!positive) {
        xcp_log_error("%s: the target refused, err=0x%02X (%s)\n", name, code, xcp_err_name(code));
        return 0;
    }
    return 1;
}

static int XcpMstrCmdSetTriggerConfig(int layer, const XcpMasterTrig_Config_t* config)
{
    (void)layer;
    xcp_log("XcpMstrCmdSetTriggerConfig: called\n");
    uint8_t msg[TRIG_MAX_MESSAGE];
    int len = xcp_trigger_serialize(config, msg, (int)sizeof msg);
    if (len == -1) {
        xcp_log_error("XcpMstrCmdSetTriggerConfig: counts out of range: vars=%d, conds=%d, "
                      "groups=%d\n",
                      config->varCount, config->condCount, config->groupCount);
        return 0;
    }
    if (len < 0) {
        xcp_log_error("XcpMstrCmdSetTriggerConfig: configuration does not fit one message of %d "
                      "bytes (vars=%d, conds=%d, groups=%d), not sent\n",
                      TRIG_MAX_MESSAGE, config->varCount, config->condCount, config->groupCount);
        return 0;
    }
    /* Three characters for each of the 20 bytes shown, "C0 " for example, and one terminator: 61. */
    char raw[20 * 3 + 1];
    int shown = len < 20 ? len : 20;
    /* Size 4 is two digits, the space and the terminator; the next round overwrites that
       terminator, which joins the pieces. */
    for (int i = 0; i < shown; ++i)
        snprintf(raw + 3 * i, 4, "%02X ", msg[i]);
    raw[3 * shown] = '\0';
    xcp_log("XcpMstrCmdSetTriggerConfig: sending %d bytes, raw=[%s...]\n", len, raw);
    return send_and_wait("XcpMstrCmdSetTriggerConfig", msg, len, NULL, NULL);
}

/* Returns 1 only when the target has accepted the configuration; a refusal, a missing answer and a
   message not sent all give 0. It blocks the calling thread while waiting. */
int xcp_master_trigger_set_config(void* handle, const XcpMasterTrig_Config_t* config)
{
    if (!handle || !config) {
        xcp_log_error("xcp_master_trigger_set_config: invalid parameters\n");
        return 0;
    }
    xcp_master_start_logged("xcp_master_trigger_set_config");
    xcp_log("xcp_master_trigger_set_config: setting trigger config\n");
    return XcpMstrCmdSetTriggerConfig(0, config);
}

/* Sends a command that is only 0xC0 and its sub-command. The second byte is also what
   send_and_wait matches the answer by. */
static int simple_command(const char* fn, const char* builder, uint8_t sub, uint8_t* answer,
                          int* answerLen)
{
    const uint8_t msg[2] = { 0xC0, sub };
    xcp_log("%s: called\n", builder);
    (void)fn;
    return send_and_wait(builder, msg, 2, answer, answerLen);
}

int xcp_master_trigger_enable(void* handle)
{
    if (!handle) {
        xcp_log_error("xcp_master_trigger_enable: invalid handle\n");
        return 0;
    }
    xcp_master_start_logged("xcp_master_trigger_enable");
    xcp_log("xcp_master_trigger_enable: enabling trigger\n");
    return simple_command("xcp_master_trigger_enable", "XcpMstrCmdEnableTrigger", TRIG_SUB_ENABLE,
                          NULL, NULL);
}

int xcp_master_trigger_disable(void* handle)
{
    if (!handle) {
        xcp_log_error("xcp_master_trigger_disable: invalid handle\n");
        return 0;
    }
    xcp_master_start_logged("xcp_master_trigger_disable");
    xcp_log("xcp_master_trigger_disable: disabling trigger\n");
    return simple_command("xcp_master_trigger_disable", "XcpMstrCmdDisableTrigger",
                          TRIG_SUB_DISABLE, NULL, NULL);
}

/* `out` must have room for a whole XcpMasterTrig_Config_t, as the untyped pointer gives no size.
   It is written only when the result is 1. */
int xcp_master_trigger_get_config(void* handle, void* out)
{
    if (!handle || !out) {
        xcp_log_error("xcp_master_trigger_get_config: invalid parameters\n");
        return 0;
    }
    xcp_master_start_logged("xcp_master_trigger_get_config");
    xcp_log("xcp_master_trigger_get_config: getting trigger config\n");
    uint8_t* answer = malloc(XCP_MAX_PACKET);
    if (!answer)
        return 0;
    int len = 0;
    int ok = simple_command("xcp_master_trigger_get_config", "XcpMstrCmdGetTriggerConfig",
                            TRIG_SUB_GET, answer, &len);
    if (ok) {
        /* The target answers 0xFF and its stored configuration in the layout
         * of the set message (from trigType on). */
        XcpMasterTrig_Config_t cfg;
        /* Skips the leading 0xFF; the layout then starts at trigType as the parser expects. */
        if (xcp_trigger_parse(answer + 1, len - 1, &cfg) == 0) {
            /* Parsed into a local record first, so a malformed answer leaves the caller's record
               as it was. */
            memcpy(out, &cfg, sizeof cfg);
        } else {
            xcp_log_error("xcp_master_trigger_get_config: malformed answer, len=%d\n", len);
            ok = 0;
        }
    }
    free(answer);
    return ok;
}
