/* IF_DATA: the contents of an interface block, matched against the module's
 * A2ML description. The interface name picks its type from the A2ML
 * "IF_DATA" block; each value token is placed at the next element of that
 * type that takes it, and each placed value becomes a record on the node's
 * chain. The matching follows a stack of frames: one per open /begin block
 * and one per struct, tagged struct or union, or leaf being filled.
 *
 * A value that fits nowhere is reported and passed over; a block the
 * description does not know is skipped whole. Only the /begin and /end
 * structure can make an IF_DATA fail, so a description that does not fit the
 * data never costs the user the file. */
#include "a2l_internal.h"

#include <string.h>

enum { FR_BLOCK, FR_STRUCT, FR_TAGGED, FR_UNION, FR_LEAF };

typedef struct {
    uint8_t kind;
    uint8_t repeatMember;   /* pushed for a repeated member: its parent stays on it */
    uint8_t consumed;       /* took at least one value */
    const A2mlTypeNode *type;
    const A2mlTypeNode *member;  /* FR_STRUCT: the next member; FR_BLOCK: the content */
    uint32_t left;               /* FR_LEAF: values still due; FR_BLOCK: content may be read again */
} IfFrame;

static IfFrame g_frames[A2L_A2ML_DEPTH_MAX];
static int g_iDefIfDtStackTop = 0;
static IfDataVar **g_ppVarAddr = NULL;

/* ---------------------------------------------------------------- frames */

static int isRepeated(const A2mlTypeNode *n)
{
    return (n->flags & (A2ML_FLAG_REPEAT | A2ML_FLAG_REPEAT_PLUS)) != 0;
}

static int isStringArray(const A2mlTypeNode *t)
{
    return (t->flags & A2ML_FLAG_ARRAY) && (t->kind == 0 || t->kind == 4);
}

static IfFrame *a2lIfPush(uint8_t kind, const A2mlTypeNode *type)
{
    if (g_iDefIfDtStackTop >= A2L_A2ML_DEPTH_MAX) {
        a2lWarn("IF_DATA is nested too deeply for its description at %d\r\n", g_iLineNo);
        return NULL;
    }
    IfFrame *f = &g_frames[g_iDefIfDtStackTop++];
    memset(f, 0, sizeof *f);
    f->kind = kind;
    f->type = type;
    return f;
}

/* A frame for the type of a member; 0 when the member takes no value here
 * (a block, a tag without a type, a reference that is not defined). */
static int a2lIfPushMember(const A2mlTypeNode *member, int repeatMember)
{
    const A2mlTypeNode *t = a2mlResolve(member);
    if (!t || ((t->flags & A2ML_FLAG_REF) && t == member))
        return 0;
    IfFrame *f = NULL;
    if (t->kind < A2ML_KIND_STRUCT || t->kind == A2ML_KIND_ENUM) {
        if ((f = a2lIfPush(FR_LEAF, t)) != NULL)
            f->left = (t->flags & A2ML_FLAG_ARRAY) && !isStringArray(t) && t->value > 0 ? t->value : 1;
    } else if (t->kind == A2ML_KIND_STRUCT) {
        if ((f = a2lIfPush(FR_STRUCT, t)) != NULL)
            f->member = t->child;
    } else if (t->kind == A2ML_KIND_TAGGEDSTRUCT || t->kind == A2ML_KIND_TAGGEDUNION) {
        f = a2lIfPush(t->kind == A2ML_KIND_TAGGEDSTRUCT ? FR_TAGGED : FR_UNION, t);
    }
    if (!f)
        return 0;
    f->repeatMember = (uint8_t)repeatMember;
    return 1;
}

/* Pops the top frame; a repeated member that took nothing lets its parent
 * move on. */
static void a2lIfPop(void)
{
    IfFrame *f = &g_frames[--g_iDefIfDtStackTop];
    if (f->consumed || !f->repeatMember || g_iDefIfDtStackTop == 0)
        return;
    IfFrame *parent = &g_frames[g_iDefIfDtStackTop - 1];
    if (parent->kind == FR_STRUCT && parent->member)
        parent->member = parent->member->next;
    else if (parent->kind == FR_BLOCK)
        parent->left = 0;
}

static void a2lIfMarkConsumed(void)
{
    for (int i = g_iDefIfDtStackTop - 1; i >= 0 && g_frames[i].kind != FR_BLOCK; i--)
        g_frames[i].consumed = 1;
}

/* Whether the stored text at offset is the current identifier; most texts
 * differ from it in their first letter. */
static int a2lTagIs(int32_t tag)
{
    const char *text = a2lText(tag), *tkn = a2lTknText();
    size_t len = a2lTknLen();
    return text[0] == tkn[0] && strncmp(text, tkn, len) == 0 && text[len] == '\0';
}

/* ---------------------------------------------------------------- values */

static void a2lIfRecord(const A2mlTypeNode *type, uint32_t value)
{
    IfDataVar *var = a2lPoolAlloc(&g_dataVarPool);
    if (!var)
        return;
    var->type = type;
    var->value = value;
    *g_ppVarAddr = var;
    g_ppVarAddr = &var->next;
}

/* Whether the current token fills the leaf type t; stores it when it does. */
static int a2lIfLeafTakes(const A2mlTypeNode *t)
{
    if (t->kind == A2ML_KIND_ENUM) {
        if (g_iRdTknType != TKN_IDENT)
            return 0;
        for (const A2mlTypeNode *e = t->child; e; e = e->next) {
            if (a2lTagIs(e->name)) {
                a2lIfRecord(t, e->value);
                return 1;
            }
        }
        return 0;
    }
    if (isStringArray(t)) {
        if (g_iRdTknType != TKN_STRING)
            return 0;
        if (t->value > 0 && g_iStrLen > t->value) {
            a2lWarn("String is too long at %d\r\n", g_iLineNo);
            return 1;
        }
        a2lIfRecord(t, a2lStrOffset());
        return 1;
    }
    if (g_iRdTknType != TKN_NUMBER)
        return 0;
    a2lIfRecord(t, a2lDigitBits());
    return 1;
}

static const A2mlTypeNode *a2lIfTaggedMember(const A2mlTypeNode *t)
{
    for (const A2mlTypeNode *m = t->child; m; m = m->next)
        if (m->kind != A2ML_KIND_BLOCK && m->tag && a2lTagIs(m->tag))
            return m;
    return NULL;
}

static void a2lIfUnmatched(void)
{
    if (g_iRdTknType == TKN_IDENT)
        a2lWarn("Can not match identifier \"%s\" at %d\r\n", a2lTknCopy(), g_iLineNo);
    else if (g_iRdTknType == TKN_STRING)
        a2lWarn("String is not allowed at %d\r\n", g_iLineNo);
    else
        a2lWarn("Invalid type define at %d!\r\n", g_iLineNo);
}

/* One step of placing the current value token at the top frame: 1 when the
 * token was used, 0 when the frames changed and the token is tried again,
 * -1 when it fits nowhere. */
static int a2lIfStep(void)
{
    IfFrame *f = &g_frames[g_iDefIfDtStackTop - 1];
    switch (f->kind) {
    case FR_BLOCK:
        if (f->member && f->left && isRepeated(f->member) && a2lIfPushMember(f->member, 1))
            return 0;
        return -1;
    case FR_LEAF:
        if (!a2lIfLeafTakes(f->type)) {
            a2lIfPop();
            return 0;
        }
        a2lIfMarkConsumed();
        if (--f->left == 0)
            a2lIfPop();
        return 1;
    case FR_STRUCT: {
        const A2mlTypeNode *m = f->member;
        if (!m) {
            a2lIfPop();
            return 0;
        }
        if (isRepeated(m)) {
            if (!a2lIfPushMember(m, 1))
                f->member = m->next;
            return 0;
        }
        f->member = m->next;
        a2lIfPushMember(m, 0);
        return 0;
    }
    default: {
        const A2mlTypeNode *m = g_iRdTknType == TKN_IDENT ? a2lIfTaggedMember(f->type) : NULL;
        if (!m) {
            a2lIfPop();
            return 0;
        }
        a2lIfMarkConsumed();
        if (f->kind == FR_UNION)
            g_iDefIfDtStackTop--;
        if (m->kind == A2ML_KIND_TAG_ONLY)
            a2lIfRecord(m, 0);
        else
            a2lIfPushMember(m, 0);
        return 1;
    }
    }
}

/* A value that fits nowhere is reported and dropped; the frames return to
 * where they were, so the next value is tried at the same place. */
static void parseIfDtVal(void)
{
    IfFrame saved[A2L_A2ML_DEPTH_MAX];
    int savedTop = g_iDefIfDtStackTop;
    memcpy(saved, g_frames, (size_t)savedTop * sizeof saved[0]);
    for (int steps = 0; steps < 4096 && g_iDefIfDtStackTop > 0; steps++) {
        int rc = a2lIfStep();
        if (rc > 0)
            return;
        if (rc < 0)
            break;
    }
    a2lIfUnmatched();
    memcpy(g_frames, saved, (size_t)savedTop * sizeof saved[0]);
    g_iDefIfDtStackTop = savedTop;
}

/* ---------------------------------------------------------------- blocks */


static const A2mlTypeNode *a2lIfBlockIn(const A2mlTypeNode *t)
{
    t = a2mlResolve(t);
    if (!t || (t->kind != A2ML_KIND_TAGGEDSTRUCT && t->kind != A2ML_KIND_TAGGEDUNION))
        return NULL;
    for (const A2mlTypeNode *m = t->child; m; m = m->next)
        if (m->kind == A2ML_KIND_BLOCK && a2lTagIs(m->tag))
            return m;
    return NULL;
}

/* A block frame; content that repeats is entered afresh for each value. */
static int a2lIfOpenBlock(const A2mlTypeNode *block, const A2mlTypeNode *content)
{
    IfFrame *f = a2lIfPush(FR_BLOCK, block);
    if (!f)
        return 0;
    f->member = content;
    f->left = 1;
    if (content && !isRepeated(content))
        a2lIfPushMember(content, 0);
    return 1;
}

/* Finds the block named by the identifier after a /begin among the elements
 * the open frames still allow, and enters it. 0 when nothing describes it. */
static int a2lIfBeginBlock(void)
{
    for (int i = g_iDefIfDtStackTop - 1; i >= 0 && g_frames[i].kind != FR_BLOCK; i--) {
        IfFrame *f = &g_frames[i];
        const A2mlTypeNode *block = NULL, *tagged = NULL, *member = NULL;
        if (f->kind == FR_TAGGED || f->kind == FR_UNION) {
            block = a2lIfBlockIn(f->type);
        } else if (f->kind == FR_STRUCT) {
            for (member = f->member; member; member = member->next) {
                if (member->kind == A2ML_KIND_BLOCK && a2lTagIs(member->tag)) {
                    block = member;
                    break;
                }
                if ((block = a2lIfBlockIn(member)) != NULL) {
                    tagged = a2mlResolve(member);
                    break;
                }
            }
        }
        if (!block)
            continue;
        int unionChosen = f->kind == FR_UNION;
        g_iDefIfDtStackTop = i + 1;
        if (f->kind == FR_STRUCT) {
            f->member = isRepeated(member) ? member : member->next;
            f->consumed = 1;
            if (tagged && !a2lIfPush(tagged->kind == A2ML_KIND_TAGGEDSTRUCT ? FR_TAGGED : FR_UNION, tagged))
                return 0;
        } else if (unionChosen) {
            g_iDefIfDtStackTop--;
        } else {
            f->consumed = 1;
        }
        return a2lIfOpenBlock(block, block->child);
    }
    const A2mlTypeNode *def = a2mlFindDef(a2lTknText(), a2lTknLen(), 1, 1);
    if (!def) {
        a2lWarn("Identifier \"%s\"  is not defined at %d!\r\n", a2lTknCopy(), g_iLineNo);
        return 0;
    }
    return a2lIfOpenBlock(def, def->kind == A2ML_KIND_BLOCK ? def->child : def);
}

static void a2lIfEndBlock(void)
{
    while (g_iDefIfDtStackTop > 0 && g_frames[g_iDefIfDtStackTop - 1].kind != FR_BLOCK)
        g_iDefIfDtStackTop--;
    if (g_iDefIfDtStackTop > 0)
        g_iDefIfDtStackTop--;
}

/* The type of an interface: its member of the A2ML "IF_DATA" block, else a
 * definition of that name. NULL when the module describes none. */
static const A2mlTypeNode *a2lIfInterfaceType(void)
{
    /* The same definitions serve every IF_DATA of a module: found once. */
    static uint32_t generation;
    static const A2mlTypeNode *ifDataDef;
    if (generation != a2mlDefGeneration()) {
        ifDataDef = a2mlFindDef("IF_DATA", 7, 1, 0);
        generation = a2mlDefGeneration();
    }
    const A2mlTypeNode *ifData = ifDataDef;
    const A2mlTypeNode *content = ifData ? a2mlResolve(ifData->child) : NULL;
    if (content && (content->kind == A2ML_KIND_TAGGEDUNION || content->kind == A2ML_KIND_TAGGEDSTRUCT)) {
        for (const A2mlTypeNode *m = content->child; m; m = m->next)
            if (m->tag && a2lTagIs(m->tag))
                return m;
    }
    return a2mlFindDef(a2lTknText(), a2lTknLen(), 1, 1);
}

/* ---------------------------------------------------------------- the block */

int parseMdlIF_DATA(void)
{
    A2lNode *node = a2lNewBlock((uint16_t)g_iSubIdx);
    if (!node)
        return 1;
    if (a2lReadIdent()) {
        a2lError("Missing interface name of IF_DATA at %d\r\n", g_iLineNo);
        return 2;
    }
    node->name = (int32_t)a2lIdenOffset();
    const A2mlTypeNode *type = NULL;
    if (!(a2lTknLen() >= 7 && memcmp(a2lTknText(), "ASAP1B_", 7) == 0))
        type = a2lIfInterfaceType();
    if (!type) {
        if (a2mlDefCount() > 0 && !(a2lTknLen() >= 7 && memcmp(a2lTknText(), "ASAP1B_", 7) == 0))
            a2lWarn("Identifier \"%s\"  is not defined at %d!\r\n", a2lTknCopy(), g_iLineNo);
        a2lCloseBlock(node);
        return a2lSkipToEnd() ? 2 : 0;
    }
    IfDataVar *head = NULL;
    g_ppVarAddr = &head;
    g_iDefIfDtStackTop = 0;
    a2lIfOpenBlock(type, type);
    int nested = 0, haveNumber = 0;
    for (;;) {
        int rc = readOneToken();
        A2L_SET_REF(node, head);
        if (rc)
            return 2;
        switch (g_iRdTknType) {
        case TKN_EOF:
            a2lCloseBlock(node);
            return 0;
        case TKN_BEGIN:
            if (a2lReadIdent() || a2lTknLen() > A2L_MAX_KEYWORD_LEN) {
                a2lError("Missing identifier after /begin at %d\r\n", g_iLineNo);
                return 3;
            }
            if (a2lIfBeginBlock()) {
                if (a2lPushTkn())
                    return 3;
                nested++;
            } else if (a2lSkipBlock()) {
                return 3;
            }
            continue;
        case TKN_END:
            if (a2lReadIdent()) {
                a2lError("Missing identifier after /end at %d\r\n", g_iLineNo);
                return nested ? 3 : 4;
            }
            if (popIden())
                return nested ? 3 : 5;
            if (nested) {
                nested--;
                a2lIfEndBlock();
                continue;
            }
            a2lCloseBlock(node);
            return 0;
        case TKN_NUMBER:
            if (!haveNumber) {
                node->value = a2lDigitBits();
                haveNumber = 1;
            }
            /* fall through */
        case TKN_IDENT:
        case TKN_STRING:
            parseIfDtVal();
            continue;
        default:
            continue;
        }
    }
}
