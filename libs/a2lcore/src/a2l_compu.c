/* The conversion blocks: COMPU_METHOD with its FORMULA, and the tables
 * COMPU_TAB, COMPU_VTAB and COMPU_VTAB_RANGE. They are recorded, not
 * evaluated. */
#include "a2l_internal.h"

#include <string.h>

/* ---------------------------------------------------------------- COMPU_METHOD, FORMULA */

static const char *const g_conversionTypes[] = {
    "IDENTICAL", "FORM", "LINEAR", "RAT_FUNC", "TAB_INTP", "TAB_NOINTP", "TAB_VERB", NULL
};

/* The rows stand in file order. Only the name goes to D_NAME and the other four to D_SLOT. The
   third must also be one of g_conversionTypes. */
static const A2lParamDesc g_compuMethodParams[] = {
    PARAM(P_IDENT, D_NAME), PARAM(P_STRING, D_SLOT),
    { P_IDENT, D_SLOT, 0, g_conversionTypes, "Invalid value \"%s\" of ConversionType of COMPU_METHOD at %d\r\n", 1, 1 },
    PARAM(P_STRING, D_SLOT), PARAM(P_STRING, D_SLOT),
};

/* nParams is written by hand and must equal the number of rows in g_compuMethodParams. */
static const A2lMemberDesc g_compuMethodDesc = {
    .keyword = "COMPU_METHOD", .type = A2L_MDL_COMPU_METHOD, .chain = g_CompuMethodCF,
    .params = g_compuMethodParams, .nParams = 5, .usesSlots = 1,
    .missingMsg = "Missing parameter of COMPU_METHOD at %d\r\n", .missingCode = 3,
    .strMsg = "Error string parameter of COMPU_METHOD at %d\r\n", .strCode = 3,
    .invalidTokenMsg = "Invalid token in COMPU_METHOD at %d\r\n", .invalidTokenCode = 1,
};

int parseMdlCOMPU_METHOD(void)
{
    return a2lParseMember(&g_compuMethodDesc);
}

/* FORMULA "text" [FORMULA_INV "text"] /end FORMULA; 0 only when all of it,
 * the closing identifier included, was read. */
int parseFrml(void)
{
    /* The node's type is taken from g_iSubIdx, so that global must already be set for this block
       when the function is called. */
    A2lNode *node = a2lNewBlock((uint16_t)g_iSubIdx);
    if (!node)
        return 1;
    if (readOneToken() || g_iRdTknType != TKN_STRING) {
        a2lError("The parameter of the formula must is string!\r\n");
        return 1;
    }
    /* name holds the string offset of the formula text here, not of an identifier. value is set
       further down, and only if FORMULA_INV is given. */
    node->name = (int32_t)a2lStrOffset();
    if (readOneToken())
        return 1;
    /* Only the optional inverse formula may start with an identifier. Any other token goes
       straight to the end check, which on both paths sees the token after the last string. */
    if (g_iRdTknType == TKN_IDENT) {
        if (!a2lTknIs("FORMULA_INV")) {
            a2lError("The optional parameter of FORMULA must be FORMULA_INV at %d\r\n", g_iLineNo);
            return 2;
        }
        if (readOneToken())
            return 1;
        if (g_iRdTknType != TKN_STRING) {
            a2lError("The optional parameter of FORMULA must be FORMULA_INV at %d\r\n", g_iLineNo);
            return 2;
        }
        node->value = a2lStrOffset();
        if (readOneToken())
            return 1;
    }
    if (g_iRdTknType != TKN_END) {
        a2lError("Missing end of FROMULA!\r\n");
        return 1;
    }
    return a2lEndBlock(node, 1, 6);
}

/* ---------------------------------------------------------------- the tables */

typedef struct {
    const char *keyword;
    uint16_t type;
    /* Optional keywords, accepted only once the entries are complete. */
    const A2lGrammarEntry *chain;
    const char *const *convTypes;   /* NULL: the block has no conversion type */
    /* Used only with convTypes; formatted with the rejected token and the line. */
    const char *convMsg;
    int numbersPerEntry;            /* numbers of one entry (before its text, if any) */
    int hasText;                    /* each entry ends with an output text */
    const char *missingMsg;
    const char *strMsg;             /* NULL: a misplaced string fails with 3 silently */
    const char *invalidTokenMsg;
    /* NULL: a nested begin still fails with 5, but without a message. */
    const char *beginMsg;
} A2lTableDesc;

/* The stages follow the order of the parameters in the file. TAB_CONV_TYPE is passed over by a
   table without convTypes, TAB_ENTRIES by one whose count is zero or negative. */
enum { TAB_NAME, TAB_LONG_ID, TAB_CONV_TYPE, TAB_COUNT, TAB_ENTRIES, TAB_DONE };

typedef struct {
    int stage;
    /* entries counts the finished entries up to count; numbersInEntry starts again at 0 with each
       entry. */
    long count, entries, numbersInEntry;
    /* Handed to a2lOptionalKeyword by address. While it is nonzero, strings and numbers behind the
       last entry are accepted and dropped. */
    int skipArgs;
} A2lTableState;

static int a2lTableMissing(const A2lTableDesc *d)
{
    a2lError(d->missingMsg, g_iLineNo);
    return 4;
}

/* Runs once the last part of an entry is stored. After the final entry it sets valueEnd, which
   with the value set in a2lParseCompuTable brackets the slots of the block. */
static void a2lTableEntryDone(A2lNode *node, A2lTableState *s)
{
    s->entries++;
    s->numbersInEntry = 0;
    if (s->entries >= s->count) {
        s->stage = TAB_DONE;
        node->valueEnd = g_iTxtAntnNum;
    }
}

static int a2lTableIdent(const A2lTableDesc *d, A2lNode *node, A2lTableState *s)
{
    if (s->stage == TAB_NAME) {
        node->name = (int32_t)a2lIdenOffset();
        s->stage = TAB_LONG_ID;
        return 0;
    }
    if (s->stage == TAB_CONV_TYPE) {
        if (a2lInList(d->convTypes, a2lTknText(), a2lTknLen()) < 0) {
            a2lError(d->convMsg, a2lTknCopy(), g_iLineNo);
            return 1;
        }
        a2lSlotPut(a2lIdenOffset());
        s->stage = TAB_COUNT;
        return 0;
    }
    /* An identifier before the announced entries are complete means that some are missing: with a
       count of 3, an optional keyword after two entries fails with 4. */
    if (s->stage != TAB_DONE)
        return a2lTableMissing(d);
    return a2lOptionalKeyword(d->chain, d->invalidTokenMsg, 1, 1, &s->skipArgs);
}

static int a2lTableString(const A2lTableDesc *d, A2lNode *node, A2lTableState *s)
{
    if (s->stage == TAB_LONG_ID) {
        a2lSlotPut(a2lStrOffset());
        /* COMPU_VTAB_RANGE has no conversion type, so its count follows the long identifier
           directly. */
        s->stage = d->convTypes ? TAB_CONV_TYPE : TAB_COUNT;
        return 0;
    }
    /* A text is taken only after all numbers of its entry: one in COMPU_VTAB, two in
       COMPU_VTAB_RANGE. It completes the entry. */
    if (s->stage == TAB_ENTRIES && d->hasText && s->numbersInEntry == d->numbersPerEntry) {
        a2lSlotPut(a2lStrOffset());
        a2lTableEntryDone(node, s);
        return 0;
    }
    /* Tables without texts pass over strings among their entries; they fill no slot and do not
       advance the entry. */
    if ((s->stage == TAB_ENTRIES && !d->hasText) || (s->stage == TAB_DONE && s->skipArgs))
        return 0;
    if (d->strMsg)
        a2lError(d->strMsg, g_iLineNo);
    else
        a2lError("Error string parameter of %s at %d\r\n", d->keyword, g_iLineNo);
    return 3;
}

static int a2lTableNumber(const A2lTableDesc *d, A2lNode *node, A2lTableState *s)
{
    if (s->stage == TAB_COUNT) {
        int32_t count = (int32_t)a2lDigitBits();
        a2lSlotPut((uint32_t)count);
        s->count = count;
        s->stage = TAB_ENTRIES;
        /* An empty table is finished at once, because the test in a2lTableEntryDone runs only
           after an entry. The count keeps its slot even then. */
        if (count <= 0) {
            s->stage = TAB_DONE;
            node->valueEnd = g_iTxtAntnNum;
        }
        return 0;
    }
    /* Numbers are stored as float32 bit patterns, one slot each. In a table with texts, a number
       arriving where the text is due falls through to the missing-parameter error. */
    if (s->stage == TAB_ENTRIES && s->numbersInEntry < d->numbersPerEntry) {
        a2lSlotPut(a2lFloatBits(a2lDigitFloat()));
        s->numbersInEntry++;
        /* Without a text the last number completes the entry: COMPU_TAB with count 2 and the
           numbers 1 10 2 20 finishes entries at 10 and at 20. */
        if (!d->hasText && s->numbersInEntry == d->numbersPerEntry)
            a2lTableEntryDone(node, s);
        return 0;
    }
    if (s->stage == TAB_DONE && s->skipArgs)
        return 0;
    return a2lTableMissing(d);
}

static int a2lParseCompuTable(const A2lTableDesc *d)
{
    A2lNode *node = a2lNewBlock(d->type);
    if (!node)
        return 1;
    /* Taken before any slot is put, so that it marks the start of this block's slots. */
    node->value = g_iTxtAntnNum;
    A2lTableState s = { TAB_NAME, 0, 0, 0, 0 };
    int rc;
    for (;;) {
        if (readOneToken())
            return 2;
        switch (g_iRdTknType) {
        case TKN_EOF:
            a2lCloseBlock(node);
            return 0;
        case TKN_IDENT:
            rc = a2lTableIdent(d, node, &s);
            break;
        case TKN_STRING:
            rc = a2lTableString(d, node, &s);
            break;
        case TKN_NUMBER:
            rc = a2lTableNumber(d, node, &s);
            break;
        case TKN_BEGIN:
            if (d->beginMsg)
                a2lError(d->beginMsg, g_iLineNo);
            return 5;
        case TKN_END:
            /* The closing is checked first, so its error takes precedence over entries that are
               still missing. */
            if ((rc = a2lEndBlock(node, 5, 6)) != 0)
                return rc;
            return s.stage != TAB_DONE ? a2lTableMissing(d) : 0;
        default:
            rc = 0;
            break;
        }
        if (rc)
            return rc;
    }
}

static const char *const g_tabTypes[] = { "TAB_INTP", "TAB_NOINTP", NULL };
static const char *const g_vtabTypes[] = { "TAB_VERB", NULL };

int parseMdlCOMPU_TAB(void)
{
    /* The initialisers are positional and must keep the field order of A2lTableDesc. The 2, 0
       means two numbers per entry and no text. */
    static const A2lTableDesc desc = {
        "COMPU_TAB", A2L_MDL_COMPU_TAB, g_CompuTabDV, g_tabTypes,
        "Invalid value \"%s\" of ConversionType of COMPU_TAB at %d\r\n", 2, 0,
        "Missing parameters of COMPU_TAB at %d\r\n", NULL, "Invalid token in COMPU_TAB at %d\r\n", NULL,
    };
    return a2lParseCompuTable(&desc);
}

int parseMdlCOMPU_VTAB(void)
{
    /* Each entry is one number followed by its text. */
    static const A2lTableDesc desc = {
        "COMPU_VTAB", A2L_MDL_COMPU_VTAB, g_CompuVTabDV, g_vtabTypes,
        "Invalid value \"%s\" of ConversionType of COMPU_VTAB at %d\r\n", 1, 1,
        "Missing parameters of COMPU_VTAB at %d\r\n", "Error string parameter of COMPU_VTAB at %d\r\n",
        "Invalid token in COMPU_VTAB at %d\r\n", "COMPU_VTAB can not accept begin at %d\r\n",
    };
    return a2lParseCompuTable(&desc);
}

int parseMdlCOMPU_VTAB_RANGE(void)
{
    /* The two NULLs leave out the conversion type and its message; each entry is two numbers and a
       text. */
    static const A2lTableDesc desc = {
        "COMPU_VTAB_RANGE", A2L_MDL_COMPU_VTAB_RANGE, g_CompuVTRDV, NULL, NULL, 2, 1,
        "Missing parameters of COMPU_VTAB_RANGE at %d\r\n", NULL, "Invalid token in COMPU_VTAB_RANGE at %d\r\n",
        "COMPU_VTAB_RANGE can not accept begin at %d\r\n",
    };
    return a2lParseCompuTable(&desc);
}
