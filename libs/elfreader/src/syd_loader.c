/* Loader of the SYD symbol dump text: reads one dump into a _TDwarfInfo tree,
 * checks that its ids form a tree that can be walked and released safely, and
 * registers it in a small process-wide registry.
 *
 * The text carries 16-bit sizes and bounds in the records. A size or bound
 * that does not fit is never wrapped: such a size becomes 0 (unknown) and such
 * an array cannot be expanded, with a warning in the log, so that no element
 * or member ever gets an address computed from a wrapped number. */
#include "elfreader_internal.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* Bytes kept of one decoded name, without its terminating NUL. name_put drops what comes after
   them, so a name takes at most 1024 bytes in the name buffer. */
#define SYD_NAME_MAX 1023u
#define SYD_NAME_SLACK 256u
#define SYD_NAME_MIN_BUF 1024u

/* Flags kept per record while loading. */
#define SYD_FLAG_SIZE_TOO_BIG 0x01u
#define SYD_FLAG_BOUND_TOO_BIG 0x02u
#define SYD_FLAG_ADDR_TOO_BIG 0x04u

/* A TYPE record as read. Its links stay numbers in this form, because the array holding it can
   move while it grows and a target may come on a later line. They become pointers once both arrays
   have their final size. */
typedef struct {
    _TTypeNode node;
    /* Links are 1-based positions among the TYPE records in line order, with 0 for no link: 3
       means the third TYPE line, at index 2. */
    uint32_t ref, child, sibling;
    /* Kept so that checks made after parsing can still name the source line in the log. */
    uint32_t line;
    uint8_t flags;
} SydTypeLine;

/* Counterpart of SydTypeLine for VAR records. Here type counts among the TYPE records, while child
   and sibling count among the VAR records. */
typedef struct {
    _TVarNode node;
    uint32_t type, child, sibling;
    uint32_t line;
    uint8_t flags;
} SydVarLine;

/* One registered tree. The slot owns both arrays and the name buffer, which syd_loader_free_tree
   releases together. pInfo is the key used to find it, and belongs to the caller. */
typedef struct {
    _TDwarfInfo *pInfo;
    _TTypeNode *types; /* the tree's TYPE records, in line order */
    uint32_t nTypes;
    _TVarNode *vars; /* the tree's VAR records, in line order */
    uint32_t nVars;
    char *nameBuf;
    int bUsed;
} SydTreeSlot;

/* Shared by all functions that load, move, query or release a tree. It has no lock, so the caller
   must keep such calls from running at the same time. */
static SydTreeSlot g_sydTrees[SYD_MAX_TREES];

const char g_szNullName[1] = "";

/* ---- growable arrays ---------------------------------------------------- */

typedef struct {
    void *data;
    size_t count;
    size_t capacity;
    size_t elemSize;
} SydArray;

/* Returns a zeroed new element, or NULL when memory runs out, in which case the old block stays
   valid. Capacity goes 256, 512, 1024 and so on. Growing may move the block, so a returned pointer
   holds good only until the next push. */
static void *arr_push(SydArray *arr)
{
    if (arr->count == arr->capacity) {
        size_t newCap = arr->capacity ? arr->capacity * 2 : 256;
        void *grown = realloc(arr->data, newCap * arr->elemSize);
        if (!grown)
            return NULL;
        arr->data = grown;
        arr->capacity = newCap;
    }
    void *slot = (char *)arr->data + arr->count * arr->elemSize;
    /* The line parsers rely on this: a size or bound that is too big is not stored, and so stays
       0. */
    memset(slot, 0, arr->elemSize);
    arr->count++;
    return slot;
}

/* ---- parsing state ------------------------------------------------------ */

typedef struct {
    const char *cur; /* current position within the line */
    const char *end; /* end of the line (line feed, carriage return or text end) */
    /* Allocated once and not resized, since the node names point straight into it. */
    char *nameBuf;
    size_t nameCap;
    size_t nameUsed;
    uint32_t lineNo;
    const char *why; /* what was wrong, for the log */
} SydParser;

/* Keeps the first reason given, as the innermost check knows best what was wrong. It returns 0 so
   that a parser can fail with a single return statement. The text is not copied, so pass a string
   literal. */
static int fail(SydParser *p, const char *why)
{
    if (!p->why)
        p->why = why;
    return 0;
}

/* Moves past the literal on a match and leaves the position alone otherwise. The length test comes
   first so that memcmp does not read beyond the line's fields. */
static int expect_literal(SydParser *p, const char *lit)
{
    size_t n = strlen(lit);
    if ((size_t)(p->end - p->cur) < n || memcmp(p->cur, lit, n) != 0)
        return fail(p, "field missing or out of order");
    p->cur += n;
    return 1;
}

/* Decimal: one or more digits. The value saturates above 32 bits so that the
 * caller can tell a number that does not fit from one that does. */
static int parse_decimal(SydParser *p, uint64_t *out)
{
    uint64_t v = 0;
    const char *s = p->cur;
    while (p->cur < p->end && *p->cur >= '0' && *p->cur <= '9') {
        /* Once v is above 32 bits no more digits are added, so the 64-bit value cannot overflow
           however long the number is. The remaining digits are still consumed, which lets the next
           field be found. 99999999999 comes out as 0x100000000. */
        if (v <= 0xFFFFFFFFull)
            v = v * 10u + (uint64_t)(*p->cur - '0');
        p->cur++;
    }
    if (p->cur == s)
        return fail(p, "decimal value expected");
    *out = v > 0xFFFFFFFFull ? 0x100000000ull : v;
    return 1;
}

/* Returns -1 for a character that is not a hexadecimal digit, which is how the callers notice the
   end of a number. */
static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Hex: optional 0x, one or more digits. *tooBig is set when the value needs
 * more than 32 bits (the low 32 bits are returned). */
static int parse_hex(SydParser *p, uint32_t *out, int *tooBig)
{
    /* The prefix does not count as a digit, so a bare "0x" is refused below. */
    if (p->end - p->cur >= 2 && p->cur[0] == '0' && (p->cur[1] == 'x' || p->cur[1] == 'X'))
        p->cur += 2;
    uint64_t v = 0;
    int big = 0;
    const char *s = p->cur;
    int d;
    while (p->cur < p->end && (d = hex_digit(*p->cur)) >= 0) {
        v = (v << 4) | (uint64_t)d;
        /* The mask brings v back under the limit, so the overflow has to be remembered in big.
           0x100000001 yields 1 with big set. */
        if (v > 0xFFFFFFFFull) {
            big = 1;
            v &= 0xFFFFFFFFull;
        }
        p->cur++;
    }
    if (p->cur == s)
        return fail(p, "hexadecimal value expected");
    *out = (uint32_t)v;
    if (tooBig)
        *tooBig = big;
    return 1;
}

/* Bytes beyond the limit are dropped without failing, so an overlong name is cut to 1023 bytes
   while parsing goes on to its closing quote. */
static void name_put(SydParser *p, size_t *len, char c)
{
    if (*len < SYD_NAME_MAX) {
        p->nameBuf[p->nameUsed + *len] = c;
        (*len)++;
    }
}

/* Name: "-" for none, or a quoted text with escapes. Stored into the name
 * buffer; *out stays null for "-". */
static int parse_name_field(SydParser *p, const char **out)
{
    *out = NULL;
    if (p->cur < p->end && *p->cur == '-') {
        p->cur++;
        return 1;
    }
    if (p->cur >= p->end || *p->cur != '"')
        return fail(p, "name expected");
    p->cur++;
    /* The name buffer was sized from the text, so a well-formed name always
     * fits; check anyway, since the decoded bytes are written into it. */
    size_t room = p->nameCap - p->nameUsed;
    /* Asks for the largest possible name plus its NUL before anything is written, so the single
       writes in name_put need no check of their own. */
    if (room < SYD_NAME_MAX + 1)
        return fail(p, "name buffer exhausted");
    size_t len = 0;
    for (;;) {
        if (p->cur >= p->end)
            return fail(p, "unterminated name");
        char c = *p->cur++;
        if (c == '"')
            break;
        if (c != '\\') {
            name_put(p, &len, c);
            continue;
        }
        if (p->cur >= p->end)
            return fail(p, "unterminated escape");
        char e = *p->cur++;
        switch (e) {
        case 'n': name_put(p, &len, '\n'); break;
        case 'r': name_put(p, &len, '\r'); break;
        case 't': name_put(p, &len, '\t'); break;
        case 'x': {
            /* Takes one or two digits: \x41 gives the byte 0x41, while \x4g gives the byte 4
               followed by a plain g. */
            int d1 = p->cur < p->end ? hex_digit(*p->cur) : -1;
            if (d1 < 0)
                return fail(p, "\\x escape without hexadecimal digit");
            p->cur++;
            int value = d1;
            int d2 = p->cur < p->end ? hex_digit(*p->cur) : -1;
            if (d2 >= 0) {
                value = value * 16 + d2;
                p->cur++;
            }
            name_put(p, &len, (char)value);
            break;
        }
        /* Covers the escaped quote and the escaped backslash. Another unknown escape keeps its
           character and loses the backslash. */
        default: name_put(p, &len, e); break;
        }
    }
    p->nameBuf[p->nameUsed + len] = '\0';
    *out = p->nameBuf + p->nameUsed;
    /* Counts the NUL too, so that the next name starts behind it and does not overwrite the end of
       this one. */
    p->nameUsed += len + 1;
    return 1;
}

/* One field: separator (none before the first), key, value. */
static int field_dec(SydParser *p, const char *key, int first, uint64_t *out)
{
    /* Fields are parted by exactly one space and must come in the order the line parsers ask for
       them. A second space or a swapped field makes expect_literal fail. */
    if (!first && !expect_literal(p, " "))
        return 0;
    return expect_literal(p, key) && parse_decimal(p, out);
}

static int field_hex(SydParser *p, const char *key, uint32_t *out, int *tooBig)
{
    return expect_literal(p, " ") && expect_literal(p, key) && parse_hex(p, out, tooBig);
}

static int field_name(SydParser *p, const char **out)
{
    return expect_literal(p, " ") && expect_literal(p, "name=") && parse_name_field(p, out);
}

/* Works together with the saturation in parse_decimal: a number above 32 bits arrives as
   0x100000000 and so fails even the test against 0xFFFFFFFF. */
static int fits(uint64_t v, uint64_t max)
{
    return v <= max;
}

/* Fills a record that arr_push has just zeroed. The links are only tested for 32 bits here, as the
   number of TYPE records is not known before the END line. */
static int parse_type_line(SydParser *p, SydTypeLine *t)
{
    uint64_t id, tag, size, bound, ptr, isConst, ref, child, sibling;
    int big = 0;
    if (!field_dec(p, "id=", 1, &id) || !field_dec(p, "tag=", 0, &tag) || !field_dec(p, "size=", 0, &size)
        || !field_dec(p, "bound=", 0, &bound) || !field_dec(p, "ptr=", 0, &ptr)
        || !field_dec(p, "const=", 0, &isConst) || !field_hex(p, "suboff=", &t->node.suboff, &big))
        return 0;
    if (big)
        return fail(p, "member offset does not fit 32 bits");
    /* Passing NULL accepts values wider than 32 bits for off and refaddr and keeps their low 32
       bits. The member offset above is stricter and rejects the record. */
    if (!field_hex(p, "off=", &t->node.off, NULL) || !field_hex(p, "refaddr=", &t->node.refaddr, NULL)
        || !field_name(p, &t->node.name) || !field_dec(p, "ref=", 0, &ref) || !field_dec(p, "child=", 0, &child)
        || !field_dec(p, "sibling=", 0, &sibling))
        return 0;
    if (!fits(tag, 0xFFFF) || !fits(ptr, 0xFF) || !fits(isConst, 0xFF))
        return fail(p, "value too large for its field");
    if (!fits(ref, 0xFFFFFFFF) || !fits(child, 0xFFFFFFFF) || !fits(sibling, 0xFFFFFFFF))
        return fail(p, "id out of range");
    t->node.tag = (uint16_t)tag;
    t->node.ptr = (uint8_t)ptr;
    t->node.isConst = (uint8_t)isConst;
    /* The flag outlives parsing because a size of 0 alone would not tell an oversized element from
       one whose size was given as 0. The array check in syd_loader_load_buffer needs that
       difference. A size of 65536 sets the flag and leaves 0. */
    if (size > 0xFFFF)
        t->flags |= SYD_FLAG_SIZE_TOO_BIG;
    else
        t->node.size = (uint16_t)size;
    if (bound > 0xFFFF)
        t->flags |= SYD_FLAG_BOUND_TOO_BIG;
    else
        t->node.bound = (uint16_t)bound;
    t->ref = (uint32_t)ref;
    t->child = (uint32_t)child;
    t->sibling = (uint32_t)sibling;
    return 1;
}

/* Same scheme as parse_type_line, but milder on wide numbers: an address over 32 bits becomes 0
   with a flag for a later warning, a wide val becomes 0 without one, and val2 keeps its low 32
   bits. */
static int parse_var_line(SydParser *p, SydVarLine *v)
{
    uint64_t id, level, size, sub, type, child, sibling;
    int addrBig = 0, valBig = 0;
    if (!field_dec(p, "id=", 1, &id) || !field_dec(p, "level=", 0, &level)
        || !field_hex(p, "addr=", &v->node.addr, &addrBig) || !field_dec(p, "size=", 0, &size)
        || !field_dec(p, "sub=", 0, &sub) || !field_hex(p, "val=", &v->node.val, &valBig)
        || !field_hex(p, "val2=", &v->node.val2, NULL) || !field_name(p, &v->node.name)
        || !field_dec(p, "type=", 0, &type) || !field_dec(p, "child=", 0, &child)
        || !field_dec(p, "sibling=", 0, &sibling))
        return 0;
    if (!fits(level, 0xFF) || !fits(sub, 0xFFFF))
        return fail(p, "value too large for its field");
    if (!fits(type, 0xFFFFFFFF) || !fits(child, 0xFFFFFFFF) || !fits(sibling, 0xFFFFFFFF))
        return fail(p, "id out of range");
    v->node.level = (uint8_t)level;
    v->node.sub = (uint16_t)sub;
    if (size > 0xFFFF)
        v->flags |= SYD_FLAG_SIZE_TOO_BIG;
    else
        v->node.size = (uint16_t)size;
    if (addrBig) {
        v->flags |= SYD_FLAG_ADDR_TOO_BIG;
        v->node.addr = 0;
    }
    if (valBig)
        v->node.val = 0;
    v->type = (uint32_t)type;
    v->child = (uint32_t)child;
    v->sibling = (uint32_t)sibling;
    return 1;
}

/* ---- name buffer sizing ------------------------------------------------- */

/* Sums, over every quoted name, its encoded length plus one. Escaped quotes
 * are stepped over, so the sum bounds the decoded names from above. */
static size_t name_buffer_size(const char *text, size_t length)
{
    /* Must match what field_name and parse_name_field accept, including the leading space and the
       opening quote. A name given as "-" does not match and needs no room. */
    static const char key[] = " name=\"";
    const size_t keyLen = sizeof(key) - 1;
    size_t total = 0;
    const char *end = text + length;
    const char *s = text;
    while ((size_t)(end - s) >= keyLen) {
        const char *hit = memmem(s, (size_t)(end - s), key, keyLen);
        if (!hit)
            break;
        const char *q = hit + keyLen;
        while (q < end && *q != '"') {
            /* Skips the escaped character so that \" does not end the name early. The bound on q
               keeps a backslash at the very end of the text from leading past it. */
            if (*q == '\\' && q + 1 < end)
                q++;
            q++;
        }
        /* Escapes shrink when decoded, so this is an upper bound. The encoded text ab\"c counts 5
           + 1 = 6 bytes, while the decoded name needs 4 and its NUL. */
        total += (size_t)(q - (hit + keyLen)) + 1;
        s = q < end ? q + 1 : end;
    }
    total += SYD_NAME_SLACK;
    /* Room for one maximal name past the last one keeps the per-name room
     * check simple. */
    total += SYD_NAME_MAX + 1;
    return total < SYD_NAME_MIN_BUF ? SYD_NAME_MIN_BUF : total;
}

/* ---- id checks ---------------------------------------------------------- */

/* Sibling chains of type entries must end: expansion walks them to the end. */
static int type_siblings_end(SydTypeLine *types, uint32_t n)
{
    /* Returns 1 if the chains end, 0 on a cycle and -1 when out of memory. Links must already be
       checked against n, because they are used as indexes here. */
    uint8_t *state = calloc(n ? n : 1, 1); /* 0 new, 1 on the current walk, 2 known to end */
    if (!state)
        return -1;
    int ok = 1;
    for (uint32_t i = 0; i < n && ok; i++) {
        uint32_t k = i;
        /* Stops at the end of a chain or at a record seen before. Meeting state 1 means the walk
           has run into itself, as with 1 to 2 to 3 to 1. Meeting state 2 is fine: two chains may
           share a tail already known to end. */
        while (k != UINT32_MAX && state[k] == 0) {
            state[k] = 1;
            k = types[k].sibling ? types[k].sibling - 1 : UINT32_MAX;
        }
        if (k != UINT32_MAX && state[k] == 1)
            ok = 0;
        /* Marks the records of this walk as done, so that later walks stop on reaching them. Each
           record is thus walked once, and long chains do not cost quadratic time. */
        for (uint32_t j = i; j != UINT32_MAX && state[j] == 1;) {
            state[j] = 2;
            j = types[j].sibling ? types[j].sibling - 1 : UINT32_MAX;
        }
    }
    free(state);
    return ok;
}

/* Loaded variables may be linked to one another as children and siblings, but
 * only as a forest: each record reached by at most one link and no cycles, so
 * that walking the tree ends and every record is released once. */
static int var_links_form_forest(SydVarLine *vars, uint32_t n)
{
    /* Returns 1 for a forest, 0 otherwise and -1 when out of memory. As in type_siblings_end, the
       links must be range-checked before the call. */
    if (n == 0)
        return 1;
    uint8_t *reached = calloc(n, 1);
    uint32_t *stack = malloc((size_t)n * sizeof(uint32_t));
    if (!reached || !stack) {
        free(reached);
        free(stack);
        return -1;
    }
    int ok = 1;
    for (uint32_t i = 0; i < n && ok; i++) {
        uint32_t links[2] = { vars[i].child, vars[i].sibling };
        for (int l = 0; l < 2; l++) {
            if (!links[l])
                continue;
            uint32_t k = links[l] - 1;
            /* Refuses a second link to the same record, which would let it be released twice, and
               a record linked to itself. */
            if (reached[k] || k == i)
                ok = 0;
            reached[k] = 1;
        }
    }
    /* With at most one incoming link each, every record reachable from a
     * record without incoming link is met once; those not met lie on cycles. */
    uint32_t seen = 0;
    for (uint32_t i = 0; i < n && ok; i++) {
        if (reached[i])
            continue;
        /* One entry per record is enough for the stack: after the loop above a record has at most
           one incoming link, so it is pushed at most once. The walk is iterative, so deep chains
           do not use up the call stack. */
        uint32_t top = 0;
        stack[top++] = i;
        while (top) {
            uint32_t k = stack[--top];
            seen++;
            if (vars[k].child)
                stack[top++] = vars[k].child - 1;
            if (vars[k].sibling)
                stack[top++] = vars[k].sibling - 1;
        }
    }
    /* Take three records where 2 and 3 are each other's child. Each has one incoming link, so the
       first loop passes them, but only record 1 is a starting point and seen ends at 1 instead of
       3. */
    if (ok && seen != n)
        ok = 0;
    free(reached);
    free(stack);
    return ok;
}

/* ---- loading ------------------------------------------------------------ */

static void set_empty(_TDwarfInfo *info)
{
    memset(info, 0, sizeof(*info));
}

/* A test without side effects, used to pick the kind of line. Unlike expect_literal it neither
   moves the position nor records a failure. */
static int line_starts(const char *s, const char *end, const char *lit)
{
    size_t n = strlen(lit);
    return (size_t)(end - s) >= n && memcmp(s, lit, n) == 0;
}

/* End of the fields of a line: a carriage return ends them, as does the line end. */
static const char *field_end(const char *s, const char *lineEnd)
{
    /* Lets texts with CR LF line ends parse like those with a plain line feed, as the carriage
       return never reaches the field parsers. */
    const char *cr = memchr(s, '\r', (size_t)(lineEnd - s));
    return cr ? cr : lineEnd;
}

/* Logs the recorded reason, if there is one, and hands the code back so that it can be returned or
   stored in one step. */
static int load_failed(SydParser *p, int code)
{
    if (p->why)
        common_log_warning("syd: line %u: %s", p->lineNo, p->why);
    return code;
}

/* Works in stages: parse the lines into growable arrays, check the counts and links, copy the
   records into fixed arrays with real pointers, then register the tree. On failure everything is
   released and info is left empty. On success the tree is found by the address of info, so that
   struct must stay in place until it is freed or moved with syd_loader_move_tree. */
int syd_loader_load_buffer(const char *text, size_t length, _TDwarfInfo *info)
{
    if (!info)
        return SYD_LOAD_BAD_TEXT;
    /* Clears the fields without releasing anything, so a tree still held by info must be freed
       before this call. */
    set_empty(info);
    if (!text || length == 0 || length > SYD_MAX_TEXT_SIZE)
        return SYD_LOAD_BAD_TEXT;

    SydParser p;
    memset(&p, 0, sizeof(p));
    SydArray types = { NULL, 0, 0, sizeof(SydTypeLine) };
    SydArray vars = { NULL, 0, 0, sizeof(SydVarLine) };
    /* These, like the arrays above, are set before the first goto because the cleanup at the end
       frees them on each failure path. */
    _TTypeNode *finalTypes = NULL;
    _TVarNode *finalVars = NULL;
    int result = SYD_LOAD_BAD_TEXT;

    p.nameCap = name_buffer_size(text, length);
    p.nameBuf = malloc(p.nameCap);
    if (!p.nameBuf) {
        result = SYD_LOAD_BAD_TREE;
        goto out;
    }

    const char *end = text + length;
    const char *line = text;
    const char *lineEnd = memchr(line, '\n', length);
    p.lineNo = 1;
    /* First line: "#SYD " and version 1; text must follow its line feed. */
    {
        const char *fe = field_end(line, lineEnd ? lineEnd : end);
        p.cur = line;
        p.end = fe;
        uint64_t version = 0;
        if (!expect_literal(&p, "#SYD ") || !parse_decimal(&p, &version) || version != 1) {
            /* Assigned directly instead of through fail, so that it replaces the more general
               reason the literal or number parser may have recorded. */
            p.why = "not a SYD 1 text";
            result = load_failed(&p, SYD_LOAD_BAD_TEXT);
            goto out;
        }
        /* Also guarantees that lineEnd is not null where the loop's starting point is computed
           below. */
        if (!lineEnd || lineEnd + 1 >= end) {
            fail(&p, "nothing after the first line");
            result = load_failed(&p, SYD_LOAD_BAD_TEXT);
            goto out;
        }
    }

    uint64_t rootTypes = 0;
    int ended = 0;
    uint64_t endTypes = 0, endVars = 0;
    line = lineEnd + 1;
    while (line < end) {
        /* Counts empty lines too, so the numbers in the log agree with those of a text editor. */
        p.lineNo++;
        lineEnd = memchr(line, '\n', (size_t)(end - line));
        const char *le = lineEnd ? lineEnd : end;
        const char *fe = field_end(line, le);
        p.cur = line;
        p.end = fe;
        if (line == le || *line == '\r') {
            /* empty line */
        } else if (line_starts(line, fe, "TYPE ")) {
            p.cur += 5;
            SydTypeLine *t = arr_push(&types);
            if (!t) {
                fail(&p, "out of memory");
                goto out_logged;
            }
            t->line = p.lineNo;
            /* A record that fails halfway stays in the array. That does no harm, because the whole
               load is given up. */
            if (!parse_type_line(&p, t))
                goto out_logged;
        } else if (line_starts(line, fe, "VAR ")) {
            p.cur += 4;
            SydVarLine *v = arr_push(&vars);
            if (!v) {
                fail(&p, "out of memory");
                goto out_logged;
            }
            v->line = p.lineNo;
            if (!parse_var_line(&p, v))
                goto out_logged;
        } else if (line_starts(line, fe, "META ")) {
            p.cur += 5;
            /* Other META lines are skipped without an error. If root_types has no digits it counts
               as 0, and if it is given more than once the last one holds. */
            if (line_starts(p.cur, fe, "root_types=")) {
                p.cur += 11;
                uint64_t r = 0;
                if (p.cur < fe && *p.cur >= '0' && *p.cur <= '9')
                    parse_decimal(&p, &r);
                rootTypes = r;
            }
        } else if (line_starts(line, fe, "END ")) {
            p.cur += 4;
            if (!expect_literal(&p, "types=") || !parse_decimal(&p, &endTypes) || !expect_literal(&p, " vars=")
                || !parse_decimal(&p, &endVars))
                goto out_logged;
            ended = 1;
            /* Nothing after the END line is read. */
            break;
        } else {
            fail(&p, "unknown line");
            goto out_logged;
        }
        /* The last line may lack its line feed. There is no next line then, and lineEnd must not
           be used. */
        if (!lineEnd)
            break;
        line = lineEnd + 1;
    }
    if (!ended) {
        fail(&p, "text ends before its END line");
        goto out_logged;
    }
    /* Catches a dump that lost or gained records on the way, which would shift the positions that
       the links stand for. */
    if (endTypes != types.count || endVars != vars.count) {
        fail(&p, "END counts differ from the records read");
        goto out_logged;
    }

    /* From here on every failure is a tree rule. */
    result = SYD_LOAD_BAD_TREE;
    const uint32_t nTypes = (uint32_t)types.count;
    const uint32_t nVars = (uint32_t)vars.count;
    SydTypeLine *tl = types.data;
    SydVarLine *vl = vars.data;
    /* These range checks must come before the two link walks and the pointer setup, as those use
       link - 1 as an index without testing it. */
    for (uint32_t i = 0; i < nTypes; i++) {
        p.lineNo = tl[i].line;
        if (tl[i].ref > nTypes || tl[i].child > nTypes || tl[i].sibling > nTypes) {
            fail(&p, "TYPE id beyond the TYPE count");
            goto out_logged;
        }
        /* Covers a direct link to itself. Longer loops are searched for among the sibling links,
           by type_siblings_end. */
        if (tl[i].ref == i + 1 || tl[i].child == i + 1 || tl[i].sibling == i + 1) {
            fail(&p, "TYPE refers to itself");
            goto out_logged;
        }
    }
    for (uint32_t i = 0; i < nVars; i++) {
        p.lineNo = vl[i].line;
        /* A VAR linked to itself passes here and is refused by var_links_form_forest. */
        if (vl[i].type > nTypes || vl[i].child > nVars || vl[i].sibling > nVars) {
            fail(&p, "VAR id beyond its count");
            goto out_logged;
        }
    }
    if (rootTypes > nTypes) {
        fail(&p, "root_types beyond the TYPE count");
        goto out_logged;
    }
    int sib = type_siblings_end(tl, nTypes);
    /* The value 1 merely stands in when the type check has already failed, so that the messages
       below report that failure and not a second one. */
    int forest = sib > 0 ? var_links_form_forest(vl, nVars) : 1;
    if (sib < 0 || forest < 0) {
        fail(&p, "out of memory");
        goto out_logged;
    }
    if (!sib) {
        fail(&p, "TYPE sibling links form a cycle");
        goto out_logged;
    }
    if (!forest) {
        fail(&p, "VAR child and sibling links do not form a tree");
        goto out_logged;
    }

    /* At least one element is requested because calloc may return NULL for a size of zero, which
       would look like a lack of memory. */
    finalTypes = calloc(nTypes ? nTypes : 1, sizeof(_TTypeNode));
    finalVars = calloc(nVars ? nVars : 1, sizeof(_TVarNode));
    if (!finalTypes || !finalVars) {
        fail(&p, "out of memory");
        goto out_logged;
    }
    for (uint32_t i = 0; i < nTypes; i++) {
        _TTypeNode *t = &finalTypes[i];
        *t = tl[i].node;
        /* The final arrays do not move any more, so element addresses can be stored. A link of 3
           becomes &finalTypes[2], and 0 becomes NULL. */
        t->ref = tl[i].ref ? &finalTypes[tl[i].ref - 1] : NULL;
        t->child = tl[i].child ? &finalTypes[tl[i].child - 1] : NULL;
        t->sibling = tl[i].sibling ? &finalTypes[tl[i].sibling - 1] : NULL;
        t->next = NULL;
    }
    /* Never compute addresses from a wrapped size or bound. */
    for (uint32_t i = 0; i < nTypes; i++) {
        _TTypeNode *t = &finalTypes[i];
        if (tl[i].flags & SYD_FLAG_SIZE_TOO_BIG)
            common_log_warning("syd: line %u: size of '%s' does not fit 16 bits, kept as unknown (0)", tl[i].line,
                               t->name ? t->name : "");
        if (t->tag != DW_TAG_VALUE_ARRAY || !t->child)
            continue;
        /* Uses the number from the parsed record, since the flags are kept there and not in the
           final node. For an array, child is the element type. */
        uint32_t elem = tl[i].child - 1;
        /* With a bound of 70000, 16 bits would hold 4464 and quietly show a shorter array. An
           element size of 65536 would wrap to 0 and put all elements at one address. In both cases
           the array loses its child and bound instead. */
        if ((tl[i].flags & SYD_FLAG_BOUND_TOO_BIG) || (tl[elem].flags & SYD_FLAG_SIZE_TOO_BIG)) {
            common_log_warning("syd: line %u: array '%s' has more elements or larger elements than the tree can "
                               "address; its elements are not listed",
                               tl[i].line, t->name ? t->name : "");
            t->child = NULL;
            t->bound = 0;
        }
    }
    /* The first root_types records make up the list followed through next: with 3, it runs 1, 2, 3
       and ends. Later types keep a null next and are reached through other links. The earlier
       check against nTypes keeps the index in range. */
    for (uint32_t i = 0; i < (uint32_t)rootTypes; i++)
        finalTypes[i].next = i + 1 < rootTypes ? &finalTypes[i + 1] : NULL;

    for (uint32_t i = 0; i < nVars; i++) {
        _TVarNode *v = &finalVars[i];
        *v = vl[i].node;
        v->type = vl[i].type ? &finalTypes[vl[i].type - 1] : NULL;
        v->child = vl[i].child ? &finalVars[vl[i].child - 1] : NULL;
        v->sibling = vl[i].sibling ? &finalVars[vl[i].sibling - 1] : NULL;
        /* Chains all variables in line order, including those that are also a child or sibling of
           another one. */
        v->next = i + 1 < nVars ? &finalVars[i + 1] : NULL;
        if (vl[i].flags & SYD_FLAG_SIZE_TOO_BIG)
            common_log_warning("syd: line %u: size of variable '%s' does not fit 16 bits, kept as unknown (0)",
                               vl[i].line, v->name ? v->name : "");
        if (vl[i].flags & SYD_FLAG_ADDR_TOO_BIG)
            common_log_warning("syd: line %u: address of variable '%s' does not fit 32 bits, kept as unknown (0)",
                               vl[i].line, v->name ? v->name : "");
    }

    /* Comes after the last step that can fail for another reason, so a slot is not taken for a
       tree that is then given up. */
    int slot = -1;
    for (int i = 0; i < SYD_MAX_TREES; i++) {
        if (!g_sydTrees[i].bUsed) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        p.lineNo = 0;
        fail(&p, "all tree slots in use");
        goto out_logged;
    }
    /* From here the slot owns the final arrays and the name buffer. Only the two parsing arrays
       are still freed before returning. */
    g_sydTrees[slot].bUsed = 1;
    g_sydTrees[slot].pInfo = info;
    g_sydTrees[slot].types = finalTypes;
    g_sydTrees[slot].nTypes = nTypes;
    g_sydTrees[slot].vars = finalVars;
    g_sydTrees[slot].nVars = nVars;
    g_sydTrees[slot].nameBuf = p.nameBuf;

    info->varCount = nVars;
    info->typeCount = nTypes;
    info->pVarList = nVars ? &finalVars[0] : NULL;
    info->pTypeList = nTypes ? &finalTypes[0] : NULL;
    info->pNameBuf = p.nameBuf;
    free(types.data);
    free(vars.data);
    return SYD_LOAD_OK;

out_logged:
    /* Falls through into the cleanup. result still tells the stage: bad text while parsing, bad
       tree once the counts have matched. */
    result = load_failed(&p, result);
out:
    free(finalTypes);
    free(finalVars);
    free(types.data);
    free(vars.data);
    free(p.nameBuf);
    /* Needed because the buffers are gone by now, so the caller must not find pointers to them. */
    set_empty(info);
    return result;
}

/* Reads the whole file and passes it to syd_loader_load_buffer, returning that function's result.
   A file that cannot be opened or read counts as bad text, and a failed allocation as a bad tree. */
int syd_loader_load_file(const char *path, _TDwarfInfo *info)
{
    if (!info)
        return SYD_LOAD_BAD_TEXT;
    set_empty(info);
    if (!path)
        return SYD_LOAD_BAD_TEXT;
    FILE *f = fopen(path, "rb");
    if (!f)
        return SYD_LOAD_BAD_TEXT;
    struct stat st;
    /* Only a regular file has a size that tells how much to read, which rules out directories and
       pipes. The sign is tested before the cast, as a negative size would turn into a huge number. */
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0
        || (uint64_t)st.st_size > SYD_MAX_TEXT_SIZE) {
        fclose(f);
        return SYD_LOAD_BAD_TEXT;
    }
    size_t size = (size_t)st.st_size;
    char *text = malloc(size + 2);
    if (!text) {
        fclose(f);
        return SYD_LOAD_BAD_TREE;
    }
    size_t got = fread(text, 1, size, f);
    fclose(f);
    /* A short read means an error or a file that shrank after fstat. Parsing it would work on
       bytes that were not filled in. */
    if (got != size) {
        free(text);
        return SYD_LOAD_BAD_TEXT;
    }
    text[size] = '\0';
    text[size + 1] = '\0';
    int result = syd_loader_load_buffer(text, size, info);
    /* The text can go at once, because names were decoded into a buffer of their own and no node
       points into it. */
    free(text);
    return result;
}

/* ---- release ------------------------------------------------------------ */

static int find_slot(const _TDwarfInfo *info)
{
    /* Compares the address of the struct, not its contents. A plain copy of a registered info is
       therefore not found. */
    for (int i = 0; i < SYD_MAX_TREES; i++)
        if (g_sydTrees[i].bUsed && g_sydTrees[i].pInfo == info)
            return i;
    return -1;
}

/* Tells nodes inside a registered array from nodes allocated one by one. The former must not be
   freed singly, as they are released with their whole array. */
int syd_loader_is_loaded_node(const _TVarNode *node)
{
    for (int i = 0; i < SYD_MAX_TREES; i++) {
        const SydTreeSlot *s = &g_sydTrees[i];
        if (s->bUsed && s->nVars && node >= s->vars && node < s->vars + s->nVars)
            return 1;
    }
    return 0;
}

static void free_expanded_below(_TVarNode *loaded)
{
    /* Expansion only ever hangs new nodes from a loaded node's child link. */
    if (loaded->child && !syd_loader_is_loaded_node(loaded->child)) {
        var_tree_free_chain(loaded->child);
        /* Clears the link so that it does not point to freed nodes. A child that is itself a
           loaded node is left alone, since it goes with the array. */
        loaded->child = NULL;
    }
}

/* Returns 1 if a tree was released and 0 if info is null or not registered. A second call on the
   same info therefore does nothing. */
int syd_loader_free_tree(_TDwarfInfo *info)
{
    if (!info)
        return 0;
    int slot = find_slot(info);
    if (slot < 0)
        return 0;
    SydTreeSlot *s = &g_sydTrees[slot];
    /* Must run while the slot is still marked as used and its array still exists. Otherwise
       syd_loader_is_loaded_node would not recognise loaded children, and they would be freed as
       expanded nodes. */
    for (uint32_t i = 0; i < s->nVars; i++)
        free_expanded_below(&s->vars[i]);
    free(s->vars);
    free(s->types);
    free(s->nameBuf);
    memset(s, 0, sizeof(*s));
    set_empty(info);
    return 1;
}

/* Hands a tree to another struct without touching the nodes, so pointers into the tree stay valid.
   The slot must be given the new address, or a later release through the new struct would not find
   it. What the target held before is overwritten without being released. */
int syd_loader_move_tree(_TDwarfInfo *from, _TDwarfInfo *to)
{
    if (!from || !to)
        return 0;
    int slot = find_slot(from);
    if (slot < 0)
        return 0;
    *to = *from;
    g_sydTrees[slot].pInfo = to;
    set_empty(from);
    return 1;
}

/* Matches the start of a registered name buffer, so a pointer to a single name further inside it
   gives 0. Such a buffer is freed with its tree and must not be freed separately. */
int syd_loader_owns_name_buffer(const char *nameBuf)
{
    if (!nameBuf)
        return 0;
    for (int i = 0; i < SYD_MAX_TREES; i++)
        if (g_sydTrees[i].bUsed && g_sydTrees[i].nameBuf == nameBuf)
            return 1;
    return 0;
}
