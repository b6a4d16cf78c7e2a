/* The block-parser family: every MODULE block and most sub-blocks follow one
 * loop (a node, positional parameters, optional keywords, sub-blocks, /end),
 * described per block by an A2lMemberDesc. A keyword the grammar does not
 * know is never an error: a block of it is skipped whole, and a plain keyword
 * has its arguments passed over up to the next keyword the block knows. */
#include "a2l_internal.h"

#include <stdlib.h>
#include <string.h>

/* Chain position of the block keyword last found after /begin. a2lKwFound sets it, and
   a2lParseMember takes it as the node type for descriptions whose type is 0xFFFF. */
int g_iSubIdx = 0;

/* ---------------------------------------------------------------- nodes of a block */

A2lNode *a2lNewBlock(uint16_t type)
{
    /* Worked out from the current token, so the block's keyword must still be the token last read
       when this function is called. */
    int32_t key = g_iValBufHead - (int32_t)a2lTknLen();
    A2lNode *node = a2lTakeNode();
    if (!node)
        return NULL;
    node->type = type;
    node->key = key;
    a2lLinkBlock(node);
    /* The keyword is pushed so that popIden can hold it against the name after /end. Each block
       pushed here needs that one pop, or the names of the enclosing blocks no longer line up. */
    return a2lPushTkn() ? NULL : node;
}

int a2lEndBlock(A2lNode *node, int noIdentCode, int mismatchCode)
{
    if (a2lReadIdent()) {
        a2lError("Missing identifier after /end at %d\r\n", g_iLineNo);
        return noIdentCode;
    }
    /* A name that does not match the pushed keyword leaves the node unclosed and hands back the
       caller's own code, as block kinds report this with different numbers. */
    if (popIden())
        return mismatchCode;
    a2lCloseBlock(node);
    return 0;
}

A2lNode *a2lNewParam(int index)
{
    A2lNode *param = a2lTakeNode();
    if (!param)
        return NULL;
    /* The type of a parameter node is its keyword's position in the parent's grammar chain. The
       arguments are not read yet; parseA2LTkn does that from the name stored here. */
    param->type = (uint16_t)index;
    param->name = a2lStoreKeyword(a2lTknText(), a2lTknLen());
    a2lLinkParam(param);
    return param;
}

/* ---------------------------------------------------------------- keyword lookup */

/* "SRC_ADDR_X/Y/Z/4/5" matches SRC_ADDR_X, SRC_ADDR_Y, ... SRC_ADDR_5. */
static int a2lKeywordMatches(const char *keyword, const char *text, size_t len)
{
    /* A cheap first test that rejects most of a chain. The text must have at least one character,
       since its last one is looked at further down. */
    if (keyword[0] != text[0])
        return 0;
    if (strncmp(keyword, text, len) == 0 && keyword[len] == '\0')
        return 1;
    const char *slash = strchr(keyword, '/');
    /* For "SRC_ADDR_Y" the first slash of the pattern stands at position 10, equal to the text's
       length, and the first nine characters agree. That leaves the last letter, which may be the X
       before the slash or one of the letters after the slashes. */
    if (!slash || (size_t)(slash - keyword) != len || strncmp(keyword, text, len - 1) != 0)
        return 0;
    char last = text[len - 1];
    if (keyword[len - 1] == last)
        return 1;
    for (const char *alt = slash; *alt == '/' && alt[1]; alt += 2)
        if (alt[1] == last)
            return 1;
    return 0;
}

/* Keywords found in a chain, remembered: the few keywords of a block kind
 * come again in every block of that kind, and the walk of a chain depends on
 * nothing but the chain and the text. A remembered walk is taken only for
 * the very chain and text it was made for. */
#define KW_MEMO_SIZE 256u
/* Texts of up to 31 characters are remembered; longer ones walk the chain each time. */
#define KW_MEMO_TEXT 32u
/* One remembered find. The text has no terminator, so len has to be compared along with it. An
   unused entry has len 0, which no token text matches. */
typedef struct {
    const A2lGrammarEntry *first;
    const A2lGrammarEntry *entry;
    int index;
    size_t len;
    char text[KW_MEMO_TEXT];
} A2lKwMemo;
static A2lKwMemo s_kwMemo[KW_MEMO_SIZE];

static A2lKwMemo *a2lKwMemoSlot(const A2lGrammarEntry *first, const char *text, size_t len)
{
    /* The shift drops low address bits that alignment tends to leave equal. Different keywords may
       share a slot, in which case the later find replaces the earlier one and costs no more than
       another walk. */
    uintptr_t h = (uintptr_t)first >> 3;
    h = h * 31u + (unsigned char)text[0];
    h = h * 31u + (unsigned char)text[len - 1];
    h = h * 31u + len;
    return &s_kwMemo[h % KW_MEMO_SIZE];
}

static void a2lKwFound(const A2lGrammarEntry *e, int index, int afterBegin, int *outIndex,
                       const A2lGrammarEntry **outEntry)
{
    *outIndex = index;
    *outEntry = e;
    /* An optional keyword leaves g_iSubIdx alone, since the index is meant for the block about to
       be parsed. */
    if (afterBegin)
        g_iSubIdx = index;
}

/* Looks the current token up in a grammar chain. A result of 0 does not mean found: the caller has
   to test outEntry, which is NULL for an unknown keyword. After /begin such a block has then
   already been skipped, its /end included. */
int findA2lNdIdx(const A2lGrammarEntry *first, A2lNode *firstChild, int afterBegin,
                 int *outIndex, const A2lGrammarEntry **outEntry)
{
    (void)firstChild;
    size_t len = a2lTknLen();
    if (len > A2L_MAX_KEYWORD_LEN) {
        a2lError("The identifier is too long at %d!\r\n", g_iLineNo);
        return 1;
    }
    const char *text = a2lTknText();
    A2lKwMemo *memo = len < KW_MEMO_TEXT ? a2lKwMemoSlot(first, text, len) : NULL;
    /* The hash merely picks the slot, so chain, length and text are all compared before the entry
       is trusted. This relies on a chain staying unchanged once it has been walked. */
    if (memo && memo->first == first && memo->len == len && memcmp(memo->text, text, len) == 0) {
        a2lKwFound(memo->entry, memo->index, afterBegin, outIndex, outEntry);
        return 0;
    }
    int index = 0;
    for (const A2lGrammarEntry *e = first; e; e = e->next, index++) {
        if (a2lKeywordMatches(e->keyword, text, len)) {
            if (memo) {
                memo->first = first;
                memo->entry = e;
                memo->index = index;
                memo->len = len;
                memcpy(memo->text, text, len);
            }
            a2lKwFound(e, index, afterBegin, outIndex, outEntry);
            return 0;
        }
    }
    *outEntry = NULL;
    /* For a plain keyword the caller decides what to do, because it knows whether the arguments of
       an unknown keyword are already being passed over. */
    if (!afterBegin)
        return 0;
    a2lWarn("Unknown identifier \"%s\" at %d!\r\n", a2lTknCopy(), g_iLineNo);
    return a2lSkipBlock() ? 2 : 0;
}

/* Collects consecutive tokens of one kind into the value array and returns how many there were, or
   -1 when reading fails. An empty run gives 0 with value equal to valueEnd. */
long a2lReadSlotRun(A2lNode *node, uint16_t kind, const char *const *stop)
{
    long count = 0;
    node->value = g_iTxtAntnNum;
    for (;;) {
        if (readOneToken())
            return -1;
        /* The token that ends the run has been read and stays current, so the caller must deal
           with it before reading on. */
        if (g_iRdTknType != kind || (stop && a2lInList(stop, a2lTknText(), a2lTknLen()) >= 0))
            break;
        a2lSlotPut(kind == TKN_IDENT ? a2lIdenOffset() : a2lDigitBits());
        count++;
    }
    node->valueEnd = g_iTxtAntnNum;
    return count;
}

int a2lSkipBlock(void)
{
    /* The current token is the block's keyword. It is pushed because a2lSkipToEnd finishes with a
       popIden that expects it. */
    return a2lPushTkn() ? 2 : a2lSkipToEnd();
}

/* Reads up to the /end that belongs to the pushed keyword, counting nested blocks on the way. For
   "/begin Y ... /end Y /end X" inside X, depth goes to 1 and back to 0, and the second /end closes
   X. Names of nested blocks are passed over as plain tokens and are not compared. */
int a2lSkipToEnd(void)
{
    int startLine = g_iLineNo;
    long depth = 0;
    for (;;) {
        if (readOneToken())
            return 2;
        if (g_iRdTknType == TKN_EOF) {
            a2lError("Missing /end of %s begun at %d\r\n", a2lIdenTop(), startLine);
            return 2;
        }
        if (g_iRdTknType == TKN_BEGIN) {
            depth++;
        } else if (g_iRdTknType == TKN_END) {
            if (depth > 0) {
                depth--;
                continue;
            }
            if (a2lReadIdent()) {
                a2lError("Missing identifier after /end at %d\r\n", g_iLineNo);
                return 2;
            }
            return popIden() ? 2 : 0;
        }
    }
}

/* ---------------------------------------------------------------- keyword arguments */

enum { MSG_NONE, MSG_LINE, MSG_TEXT_LINE };

/* How the arguments of one optional keyword are read and which codes its failures give. An entry
   without "L" or "M" may have two arguments at most, as a node has just value and valueEnd to hold
   them. */
typedef struct {
    const char *keyword;
    const char *args;      /* one letter an argument: n number, f float, i identifier, s string;
                              "L..." keeps them in a value-array list; "M" numbers up to another token */
    const char *const *allowed;
    /* Used as a format string, so its conversions must agree with msgArgs: text and line, line
       alone, or none. It has to be set wherever allowed is. */
    const char *badMsg;
    uint8_t msgArgs;
    uint8_t badCode;
    uint8_t shortCode;     /* an argument of the wrong kind (2 unless said) */
} A2lKwArgs;

/* The NULL at the end of these lists marks their end for a2lInList. */
static const char *const g_layoutValues[] = { "ROW_DIR", "COLUMN_DIR", NULL };
static const char *const g_addrTypeValues[] = { "PBYTE", "PWORD", "PLONG", "PLONGLONG", "DIRECT", NULL };
static const char *const g_varNamingValues[] = { "NUMERIC", NULL };
static const char *const g_depositValues[] = { "ABSOLUTE", "DIFFERENCE", NULL };
static const char *const g_encodingValues[] = { "UTF8", "UTF16", "UTF32", NULL };

/* Sorted by keyword. The _X entries serve every alternative (_Y, _Z, _4, _5). */
static const A2lKwArgs g_kwArgs[] = {
    { "ADDRESS_TYPE", "i", g_addrTypeValues, "Invalid value \"%s\" of ADDRESS_TYPE at %d\r\n", MSG_TEXT_LINE, 3, 2 },
    { "ALIGNMENT_BYTE", "n", NULL, NULL, 0, 0, 2 },
    { "ALIGNMENT_FLOAT32_IEEE", "n", NULL, NULL, 0, 0, 2 },
    { "ALIGNMENT_FLOAT64_IEEE", "n", NULL, NULL, 0, 0, 2 },
    { "ALIGNMENT_INT64", "n", NULL, NULL, 0, 0, 2 },
    { "ALIGNMENT_LONG", "n", NULL, NULL, 0, 0, 2 },
    { "ALIGNMENT_WORD", "n", NULL, NULL, 0, 0, 2 },
    { "ARRAY_SIZE", "n", NULL, NULL, 0, 0, 2 },
    { "AXIS_PTS_REF", "i", NULL, NULL, 0, 0, 2 },
    { "AXIS_PTS_X", "Lniii", NULL, NULL, 0, 0, 2 },
    { "AXIS_RESCALE_X", "Lninii", NULL, NULL, 0, 0, 2 },
    { "BIT_MASK", "n", NULL, NULL, 0, 0, 2 },
    { "BYTE_ORDER", "i", NULL, NULL, 0, 0, 2 },
    { "CALIBRATION_ACCESS", "i", NULL, NULL, 0, 0, 2 },
    { "COEFFS", "Lffffff", NULL, NULL, 0, 0, 2 },
    { "COEFFS_LINEAR", "ff", NULL, NULL, 0, 0, 2 },
    { "COMPU_TAB_REF", "i", NULL, NULL, 0, 0, 2 },
    { "CONSISTENT_EXCHANGE", "", NULL, NULL, 0, 0, 2 },
    { "CONVERSION", "i", NULL, NULL, 0, 0, 2 },
    { "CURVE_AXIS_REF", "i", NULL, NULL, 0, 0, 2 },
    { "DATA_SIZE", "n", NULL, NULL, 0, 0, 2 },
    { "DEFAULT_VALUE", "s", NULL, NULL, 0, 0, 2 },
    { "DEFAULT_VALUE_NUMERIC", "f", NULL, NULL, 0, 0, 2 },
    { "DEPOSIT", "i", g_depositValues, "DEPOSIT invalid parameter '%s' at %d", MSG_TEXT_LINE, 2, 2 },
    { "DISCRETE", "", NULL, NULL, 0, 0, 2 },
    { "DISPLAY_IDENTIFIER", "i", NULL, NULL, 0, 0, 2 },
    { "DIST_OP_X", "ni", NULL, NULL, 0, 0, 2 },
    { "ECU_ADDRESS", "n", NULL, NULL, 0, 0, 2 },
    { "ECU_ADDRESS_EXTENSION", "n", NULL, NULL, 0, 0, 2 },
    { "ENCODING", "i", g_encodingValues, "Characteristic encoding invalid at %d\r\n", MSG_LINE, 4, 2 },
    { "ERROR_MASK", "n", NULL, NULL, 0, 0, 2 },
    { "EXTENDED_LIMITS", "ff", NULL, NULL, 0, 0, 2 },
    { "FIX_AXIS_PAR", "Lffn", NULL, NULL, 0, 0, 1 },
    { "FIX_AXIS_PAR_DIST", "Lffn", NULL, NULL, 0, 0, 1 },
    { "FIX_NO_AXIS_PTS_X", "n", NULL, NULL, 0, 0, 2 },
    { "FNC_VALUES", "Lniii", NULL, NULL, 0, 0, 2 },
    { "FORMAT", "s", NULL, NULL, 0, 0, 2 },
    { "FUNCTION_VERSION", "s", NULL, NULL, 0, 0, 2 },
    { "GUARD_RAILS", "", NULL, NULL, 0, 0, 2 },
    { "IDENTIFICATION", "ni", NULL, NULL, 0, 0, 2 },
    { "INPUT_QUANTITY", "i", NULL, NULL, 0, 0, 2 },
    { "LAYOUT", "i", g_layoutValues, "Invalid indexMode value \"%s\" for LAYOUT at %d\r\n", MSG_TEXT_LINE, 3, 2 },
    { "LIMITS", "ff", NULL, NULL, 0, 0, 2 },
    { "MATRIX_DIM", "M", NULL, NULL, 0, 0, 2 },
    { "MAX_GRAD", "f", NULL, NULL, 0, 0, 2 },
    { "MAX_REFRESH", "nn", NULL, NULL, 0, 0, 2 },
    { "MODEL_LINK", "s", NULL, NULL, 0, 0, 2 },
    { "MONOTONY", "i", NULL, NULL, 0, 0, 2 },
    { "NO_AXIS_PTS_X", "ni", NULL, NULL, 0, 0, 2 },
    { "NO_RESCALE_X", "ni", NULL, NULL, 0, 0, 2 },
    { "NUMBER", "n", NULL, NULL, 0, 0, 2 },
    { "OFFSET_X", "ni", NULL, NULL, 0, 0, 2 },
    { "PHYS_UNIT", "s", NULL, NULL, 0, 0, 2 },
    { "READ_ONLY", "", NULL, NULL, 0, 0, 2 },
    { "READ_WRITE", "", NULL, NULL, 0, 0, 2 },
    { "REF_MEMORY_SEGMENT", "i", NULL, NULL, 0, 0, 2 },
    { "REF_UNIT", "i", NULL, NULL, 0, 0, 2 },
    { "RESERVED", "ni", NULL, NULL, 0, 0, 2 },
    { "RIP_ADDR_W", "ni", NULL, NULL, 0, 0, 2 },
    { "RIP_ADDR_X", "ni", NULL, NULL, 0, 0, 2 },
    { "ROOT", "", NULL, NULL, 0, 0, 2 },
    { "SHIFT_OP_X", "ni", NULL, NULL, 0, 0, 2 },
    { "SI_EXPONENTS", "Lnnnnnnn", NULL, NULL, 0, 0, 2 },
    { "SRC_ADDR_X", "ni", NULL, NULL, 0, 0, 2 },
    { "STATIC_ADDRESS_OFFSETS", "", NULL, NULL, 0, 0, 2 },
    { "STATIC_RECORD_LAYOUT", "", NULL, NULL, 0, 0, 2 },
    { "STATUS_STRING_REF", "i", NULL, NULL, 0, 0, 2 },
    { "STEP_SIZE", "f", NULL, NULL, 0, 0, 2 },
    { "SYMBOL_LINK", "sn", NULL, NULL, 0, 0, 2 },
    { "UNIT_CONVERSION", "ff", NULL, NULL, 0, 0, 2 },
    { "VAR_MEASUREMENT", "i", NULL, NULL, 0, 0, 2 },
    { "VAR_NAMING", "i", g_varNamingValues, "The value of enum tag of VAR_NAMING is invalid!\r\n", MSG_NONE, 2, 2 },
    { "VAR_SELECTION_CHARACTERISTIC", "i", NULL, NULL, 0, 0, 2 },
    { "VAR_SEPARATOR", "s", NULL, NULL, 0, 0, 2 },
};

static int a2lKwArgsCmp(const void *key, const void *entry)
{
    /* Plain byte order, which the table has to follow for bsearch to work. There a keyword comes
       before its own extensions, as COEFFS before COEFFS_LINEAR. */
    return strcmp((const char *)key, ((const A2lKwArgs *)entry)->keyword);
}

static const A2lKwArgs *a2lFindKwArgs(const char *keyword)
{
    size_t n = sizeof g_kwArgs / sizeof g_kwArgs[0];
    const A2lKwArgs *a = bsearch(keyword, g_kwArgs, n, sizeof g_kwArgs[0], a2lKwArgsCmp);
    size_t len = strlen(keyword);
    /* An exact entry wins. Otherwise a name ending in _Y, _Z, _4 or _5 is tried again with X, so
       AXIS_PTS_Y is read as AXIS_PTS_X. W is not among these letters, which is why RIP_ADDR_W has
       an entry of its own. */
    if (a || len < 3 || len >= A2L_IDEN_LEN || keyword[len - 2] != '_' || !strchr("YZ45", keyword[len - 1]))
        return a;
    char base[A2L_IDEN_LEN];
    memcpy(base, keyword, len + 1);
    base[len - 1] = 'X';
    return bsearch(base, g_kwArgs, n, sizeof g_kwArgs[0], a2lKwArgsCmp);
}

static int a2lTokenFits(char arg)
{
    switch (arg) {
    case 'n':
    case 'f':
        /* Integers and floats arrive as the same token type; a2lArgValue makes the difference when
           it converts. */
        return g_iRdTknType == TKN_NUMBER;
    case 'i':
        return g_iRdTknType == TKN_IDENT;
    default:
        return g_iRdTknType == TKN_STRING;
    }
}

static uint32_t a2lArgValue(char arg)
{
    switch (arg) {
    case 'n':
        return a2lDigitBits();
    case 'f':
        /* Floats are kept as their 32 bits so that they fit the same slot as a number or a text
           offset. A reader has to know which kind it is taking out, as the slot does not say. */
        return a2lFloatBits(a2lDigitFloat());
    case 'i':
        return a2lIdenOffset();
    default:
        return a2lStrOffset();
    }
}

static int a2lMatrixDim(A2lNode *node)
{
    node->value = g_iTxtAntnNum;
    for (;;) {
        if (readOneToken())
            return 2;
        if (g_iRdTknType != TKN_NUMBER) {
            /* The number list has no end mark, so the token after it has been read already. The
               flag gives it back, because it belongs to the enclosing block, perhaps as its /end. */
            g_iPrvRdTkn = 1;
            break;
        }
        a2lSlotPut(a2lDigitBits());
    }
    node->valueEnd = g_iTxtAntnNum;
    return 0;
}

/* The argument description of a parameter keyword. Keyword texts are stored
 * once per parse, so the same few offsets come again and again: the last
 * description found for an offset is tried first, and taken when its
 * keyword is the text (a keyword of another parse at that offset is not). */
static const A2lKwArgs *a2lKwArgsOf(int32_t offset, const char *keyword)
{
    enum { CACHE_SIZE = 64 };
    static struct { int32_t offset; const A2lKwArgs *args; } cache[CACHE_SIZE];
    /* The cast keeps the slot in range whatever the offset's sign. For AXIS_PTS_Y the description
       found bears the name AXIS_PTS_X, so the text test does not pass and such keywords go through
       the full lookup. */
    unsigned slot = (unsigned)offset % CACHE_SIZE;
    if (cache[slot].args && cache[slot].offset == offset && strcmp(cache[slot].args->keyword, keyword) == 0)
        return cache[slot].args;
    const A2lKwArgs *a = a2lFindKwArgs(keyword);
    if (a) {
        cache[slot].offset = offset;
        cache[slot].args = a;
    }
    return a;
}

/* Reads the arguments of a parameter node made by a2lNewParam. The result is 0 or a code saying
   what went wrong, which a2lOptionalKeyword folds into its own 3. */
int parseA2LTkn(A2lNode *node)
{
    const char *keyword = a2lText(node->name);
    const A2lKwArgs *a = a2lKwArgsOf(node->name, keyword);
    if (!a) {
        a2lError("Unsupported keyword \"%s\" at %d\r\n", keyword, g_iLineNo);
        return 3;
    }
    if (a->args[0] == 'M')
        return a2lMatrixDim(node);
    int list = a->args[0] == 'L';
    /* Steps over the "L", so that args[i] is the letter of argument i in both forms. */
    const char *args = a->args + list;
    uint32_t start = g_iTxtAntnNum;
    for (int i = 0; args[i]; i++) {
        if (readOneToken())
            return 2;
        if (!a2lTokenFits(args[i])) {
            if (strcmp(a->keyword, "SYMBOL_LINK") == 0)
                a2lError("Missing offset of SYMBOL_LINK at %d", g_iLineNo);
            else
                a2lError("Invalid parameter of %s at %d\r\n", keyword, g_iLineNo);
            return a->shortCode;
        }
        /* The list is tested against the token's text, so this has to happen while that token is
           still current. */
        if (a->allowed && a2lInList(a->allowed, a2lTknText(), a2lTknLen()) < 0) {
            if (a->msgArgs == MSG_TEXT_LINE)
                a2lError(a->badMsg, a2lTknCopy(), g_iLineNo);
            else if (a->msgArgs == MSG_LINE)
                a2lError(a->badMsg, g_iLineNo);
            else
                a2lError("%s", a->badMsg);
            return a->badCode;
        }
        uint32_t v = a2lArgValue(args[i]);
        if (list)
            a2lSlotPut(v);
        else if (i == 0)
            node->value = v;
        else
            node->valueEnd = v;
    }
    /* A list leaves its range in the node: if FNC_VALUES starts at slot 40, its four arguments
       fill 40 to 43, value becomes 40 and valueEnd 44. Without a list the two fields already hold
       the arguments themselves. */
    if (list) {
        node->value = start;
        node->valueEnd = g_iTxtAntnNum;
    }
    return 0;
}

/* ---------------------------------------------------------------- sub-block dispatch */

typedef struct {
    const char *keyword;
    int (*parse)(void);
    /* Keeps the parser's own failure codes from reaching callers of parseA2LCmpndTkn. */
    int failAs4;       /* the dispatcher turns any failure into 4 */
} A2lSubBlock;

/* Searched from front to back by exact keyword, so the order carries no meaning. Sub-blocks of the
   same shape share a parser. */
static const A2lSubBlock g_subBlocks[] = {
    { "ANNOTATION", parseAntn, 1 },
    { "AXIS_DESCR", parseAxisDescr, 1 },
    { "DEF_CHARACTERISTIC", parseDefChrctrstc, 0 },
    { "FORMULA", parseFrml, 0 },
    { "IF_DATA", parseMdlIF_DATA, 1 },
    { "IN_MEASUREMENT", parseTransIOObj, 0 },
    { "LOC_MEASUREMENT", parseTransIOObj, 0 },
    { "OUT_MEASUREMENT", parseDefChrctrstc, 0 },
    { "OVERWRITE", parseOvrwrt, 0 },
    { "REF_CHARACTERISTIC", parseDefChrctrstc, 0 },
    { "REF_MEASUREMENT", parseTransIOObj, 0 },
    { "STRUCTURE_COMPONENT", parseStructCmpnt, 0 },
    { "SUB_FUNCTION", parseTransIOObj, 0 },
    { "SUB_GROUP", parseTransIOObj, 0 },
    { "TRANSFORMER_IN_OBJECTS", parseTransIOObj, 0 },
    { "TRANSFORMER_OUT_OBJECTS", parseTransIOObj, 0 },
    { "VAR_CHARACTERISTIC", parseVarChrctrstc, 0 },
    { "VAR_CRITERION", parseVarCrtrn, 0 },
    { "VAR_FORBIDDEN_COMB", parseVarFrdbnComb, 0 },
};

/* A sub-block the library does not read (FUNCTION_LIST, BIT_OPERATION,
 * VIRTUAL, ...) is skipped whole, so that its /end cannot end its parent. */
int parseA2LCmpndTkn(void)
{
    for (size_t i = 0; i < sizeof g_subBlocks / sizeof g_subBlocks[0]; i++) {
        if (a2lTknIs(g_subBlocks[i].keyword)) {
            int rc = g_subBlocks[i].parse();
            return rc && g_subBlocks[i].failAs4 ? 4 : rc;
        }
    }
    /* Skipping also takes the /end of the block, so the parent's loop goes on right behind it. */
    return a2lSkipBlock() ? 4 : 0;
}

/* ---------------------------------------------------------------- the member loop */

static uint32_t a2lParamValue(const A2lParamDesc *p)
{
    switch (p->kind) {
    case P_IDENT:
        return a2lIdenOffset();
    case P_STRING:
        return a2lStrOffset();
    case P_NUMBER:
        return a2lDigitBits();
    default:
        return a2lFloatBits(a2lDigitFloat());
    }
}

static int a2lKindOfToken(void)
{
    switch (g_iRdTknType) {
    case TKN_IDENT:
        return P_IDENT;
    case TKN_STRING:
        return P_STRING;
    case TKN_NUMBER:
        return P_NUMBER;
    default:
        return -1;
    }
}

static int a2lParamKindFits(const A2lParamDesc *p, int kind)
{
    /* A float parameter takes a number token. The reverse cannot occur, because a2lKindOfToken
       does not report P_FLOAT. */
    return p->kind == kind || (p->kind == P_FLOAT && kind == P_NUMBER);
}

/* Stores one positional parameter; 0, or the member's code for a refused value. */
static int a2lStoreParam(const A2lMemberDesc *d, A2lNode *node, int pos)
{
    const A2lParamDesc *p = &d->params[pos];
    /* Refused values are caught before anything is stored, so neither the node nor the value array
       changes for them. */
    if (p->allowed && a2lInList(p->allowed, a2lTknText(), a2lTknLen()) < 0) {
        if (p->msgHasText)
            a2lError(p->badValueMsg, a2lTknCopy(), g_iLineNo);
        else
            a2lError(p->badValueMsg, g_iLineNo);
        return p->badValueCode;
    }
    uint32_t v = a2lParamValue(p);
    /* D_NAME_SLOT stores the name twice: in the node for lookups, and in the value array so that
       later parameters keep their positions. A measurement's long identifier is therefore slot 1,
       not 0. */
    switch (p->dest) {
    case D_NAME_SLOT:
        node->name = (int32_t)v;
        a2lSlotPut(v);
        break;
    case D_SLOT:
        a2lSlotPut(v);
        break;
    case D_NAME:
        node->name = (int32_t)v;
        break;
    case D_VALUE:
        node->value = v;
        break;
    default: {
        /* The record is written as an array of 32-bit words with recField as the word index, so
           its layout and the parameter table have to change together. */
        uint32_t *rec = A2L_GET_REF(node, uint32_t);
        if (rec)
            rec[p->recField] = v;
        break;
    }
    }
    /* The range is closed at the last positional parameter, before optional keywords such as
       MATRIX_DIM append slots of their own to the same array. */
    if (pos + 1 == d->nParams && d->usesSlots)
        node->valueEnd = g_iTxtAntnNum;
    return 0;
}

/* count: the parameters read when it happened (with the current token). */
static int a2lMissing(const A2lMemberDesc *d, int count)
{
    /* missingMsgCount says whether the message takes the count ahead of the line number. With
       three parameters read, a keyword arriving in place of the fourth reports 4, while /end
       reports 3. */
    if (d->missingMsg && d->missingMsgCount)
        a2lError(d->missingMsg, count, g_iLineNo);
    else if (d->missingMsg)
        a2lError(d->missingMsg, g_iLineNo);
    else
        a2lError("Missing parameters of %s at %d\r\n", d->keyword, g_iLineNo);
    return d->missingCode;
}

/* Handles an identifier that is not a positional parameter. skipArgs belongs to the caller's loop
   and remembers between calls that an unknown keyword is being passed over. */
int a2lOptionalKeyword(const A2lGrammarEntry *chain, const char *invalidMsg, int invalidCode, int paramFailCode,
                       int *skipArgs)
{
    int index = 0;
    const A2lGrammarEntry *entry = NULL;
    if (findA2lNdIdx(chain, NULL, 0, &index, &entry)) {
        if (invalidMsg)
            a2lError(invalidMsg, g_iLineNo);
        return invalidCode;
    }
    if (!entry) {
        /* Identifiers among the arguments of an unknown keyword look like unknown keywords too.
           Warning just at the first keeps one such keyword from producing a message for each of
           them. */
        if (!*skipArgs)
            a2lWarn("Unknown identifier \"%s\" at %d!\r\n", a2lTknCopy(), g_iLineNo);
        *skipArgs = 1;
        return 0;
    }
    *skipArgs = 0;
    /* The node has to exist before the arguments are read, since parseA2LTkn takes the keyword
       from it and stores the values in it. */
    A2lNode *param = a2lNewParam(index);
    if (!param)
        return paramFailCode;
    return parseA2LTkn(param) ? 3 : 0;
}

static int a2lMemberBegin(const A2lMemberDesc *d, A2lNode *node)
{
    /* A description with beginMsg set stands for a block that may not hold sub-blocks. */
    if (d->beginMsg) {
        a2lError(d->beginMsg, g_iLineNo);
        return d->beginCode;
    }
    if (a2lReadIdent()) {
        a2lError("Missing identifier after /begin at %d\r\n", g_iLineNo);
        return 5;
    }
    int index = 0;
    const A2lGrammarEntry *entry = NULL;
    if (findA2lNdIdx(d->chain, node->child, 1, &index, &entry))
        return 3;
    /* No entry means findA2lNdIdx has already skipped the unknown block, so there is nothing left
       to dispatch. */
    if (!entry)
        return 0;
    return parseA2LCmpndTkn() ? 4 : 0;
}

/* Reads one block as its description says, with the block's keyword as the current token on entry.
   Positional parameters are taken in order and pos counts them; whatever does not fit the next one
   is tried as an optional keyword, a sub-block or the end. A failure code comes from the
   description where it names one. */
int a2lParseMember(const A2lMemberDesc *d)
{
    /* g_iSubIdx must be read right here, because the next sub-block found in the loop overwrites
       it. */
    A2lNode *node = a2lNewBlock(d->type == 0xFFFF ? (uint16_t)g_iSubIdx : d->type);
    if (!node)
        return 1;
    if (d->usesSlots)
        node->value = g_iTxtAntnNum;
    /* The record is attached before the first token is read, since a2lStoreParam writes parameters
       through it. */
    if (d->recPool) {
        void *rec = a2lPoolAlloc(d->recPool);
        if (!rec) {
            a2lError("No record to malloc!\r\n");
            return 1;
        }
        A2L_SET_REF(node, rec);
    }
    int pos = 0, skipArgs = 0, rc;
    for (;;) {
        if (readOneToken())
            return 2;
        int kind = a2lKindOfToken();
        switch (g_iRdTknType) {
        case TKN_EOF:
            a2lCloseBlock(node);
            return 0;
        case TKN_IDENT:
        case TKN_STRING:
        case TKN_NUMBER:
            /* A token of the wrong kind does not advance pos. It falls through to the tests below,
               and the parameter is still awaited. */
            if (pos < d->nParams && a2lParamKindFits(&d->params[pos], kind)) {
                if ((rc = a2lStoreParam(d, node, pos)) != 0)
                    return rc;
                pos++;
                continue;
            }
            if (kind == P_IDENT) {
                /* An identifier before the positional parameters are complete is an error if the
                   description has a message for it. Otherwise it is tried as an optional keyword. */
                if ((pos < d->nParams && d->missingMsg) || d->noKeywords)
                    return a2lMissing(d, pos + 1);
                rc = a2lOptionalKeyword(d->chain, d->invalidTokenMsg, d->invalidTokenCode,
                                        d->paramNodeFailCode ? d->paramNodeFailCode : 1, &skipArgs);
                if (rc)
                    return rc;
                continue;
            }
            /* Strings and numbers behind an unknown keyword are its arguments and are dropped
               without a message. */
            if (skipArgs)
                continue;
            if (kind == P_STRING && d->strMsg) {
                a2lError(d->strMsg, g_iLineNo);
                return d->strCode;
            }
            /* numIgnoreInParams lets a stray number pass while positional parameters are still
               awaited; after them it is refused. */
            if (kind == P_NUMBER && d->numMsg && !(d->numIgnoreInParams && pos < d->nParams)) {
                a2lError(d->numMsg, g_iLineNo);
                return d->numCode;
            }
            continue;
        case TKN_BEGIN:
            /* A sub-block ends the arguments of an unknown keyword, so the next unknown keyword is
               warned about again. */
            skipArgs = 0;
            if ((rc = a2lMemberBegin(d, node)) != 0)
                return rc;
            continue;
        case TKN_END:
            /* A zero in the description means no code of its own, and 5 or 6 is used instead. */
            if ((rc = a2lEndBlock(node, d->endNoIdentCode ? d->endNoIdentCode : 5,
                                  d->endMismatchCode ? d->endMismatchCode : 6)) != 0)
                return rc;
            /* The node is closed before the count is checked, so a block that is too short still
               ends properly in the tree while its missingCode is returned. */
            return pos < d->nParams ? a2lMissing(d, pos) : 0;
        default:
            continue;
        }
    }
}
