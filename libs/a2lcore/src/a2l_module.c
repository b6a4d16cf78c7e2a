/* The blocks that describe a MODULE itself: MOD_COMMON, MOD_PAR with its
 * memory segments and system constants, UNIT, RECORD_LAYOUT and
 * VARIANT_CODING with its variant sub-blocks. */
#include "a2l_internal.h"

#include <string.h>

/* A parameter node of MOD_COMMON or MOD_PAR and its one value. The value's
 * kind is kept in the node's flags. identAllowed: identifiers are values. */
static int a2lModParam(int index, int identAllowed, const char *badValueMsg)
{
    /* The node is linked before its value is read, so a failed read or a refused value leaves it
       in the tree without a value. The flag tells a reader which field to use: numbers and
       identifiers go to value, a string's offset goes to name. */
    A2lNode *param = a2lTakeNode();
    if (!param)
        return 1;
    param->type = (uint16_t)index;
    a2lLinkParam(param);
    if (readOneToken())
        return 2;
    if (g_iRdTknType == TKN_NUMBER) {
        param->flags = A2L_FLAG_NUMBER;
        param->value = a2lDigitBits();
    } else if (g_iRdTknType == TKN_STRING) {
        param->flags = A2L_FLAG_STRING;
        param->name = (int32_t)a2lStrOffset();
    } else if (g_iRdTknType == TKN_IDENT && identAllowed) {
        param->flags = A2L_FLAG_IDENT;
        param->value = a2lIdenOffset();
    } else {
        /* The MOD_PAR message has no %d; printf-style formatting ignores the surplus line number. */
        a2lError(badValueMsg, g_iLineNo);
        return 3;
    }
    return 0;
}

/* ---------------------------------------------------------------- MOD_PAR */

/* A SYSTEM_CONSTANT: its name and value text; a value the formula evaluator
 * can compute is kept as a float and may be referred to by later values. */
int parseParSysConst(void)
{
    int32_t key = g_iValBufHead - (int32_t)a2lTknLen();
    /* The caller passes the chain index through g_iSubIdx: the plain keyword path sets it just
       before the call, the /begin path relies on the lookup having left it there. It is copied
       before anything else runs that could set the global again. */
    int type = g_iSubIdx;
    A2lNode *node = a2lTakeNode();
    if (!node)
        return 1;
    node->type = (uint16_t)type;
    node->key = key;
    a2lLinkParam(node);
    if (readOneToken())
        return 2;
    if (g_iRdTknType != TKN_STRING) {
        a2lError("Invalid parameter of SYSTEM_CONSTANT!\r\n");
        return 4;
    }
    /* The name has to be stored before the next read, because both strings pass through the one
       token buffer g_szStrBuf. */
    node->name = (int32_t)a2lStrOffset();
    if (readOneToken())
        return 2;
    if (g_iRdTknType != TKN_STRING) {
        a2lError("Invalid parameter of SYSTEM_CONSTANT!\r\n");
        return 4;
    }
    /* One of two fields is filled. A computed value goes to valueEnd as float bits and the node
       enters the constant registry; otherwise the text's offset goes to value and the node is not
       registered, so later formulas cannot look it up by name. */
    float value = 0.0f;
    if (parseA2LFrml(&value) == 0) {
        node->valueEnd = a2lFloatBits(value);
        if (a2lConstAdd(node))
            return 2;
    } else {
        node->value = a2lStrOffset();
    }
    return 0;
}

/* Each segment keeps its own record: slots 1 to 3 the program type, memory
 * type and attribute, 4 to 11 the address, size and offsets. */
int parseMdlParMemSeg(int index)
{
    A2lNode *node = a2lNewBlock((uint16_t)index);
    if (!node)
        return 1;
    /* The pool hands out zeroed records, so offsets the input leaves out read as 0. */
    A2lMemSegRec *rec = a2lPoolAlloc(&g_memSegPool);
    if (!rec) {
        a2lError("No record to malloc!\r\n");
        return 1;
    }
    A2L_SET_REF(node, rec);
    /* pos counts the parameters taken so far and decides which token kind is due: 0 the name, 1
       the long identifier, 2 to 4 identifiers, 5 to 12 numbers. The slot is pos - 1, so the
       address at pos 5 lands in slot 4 and the last offset at pos 12 in slot 11. */
    int pos = 0;
    for (;;) {
        if (readOneToken())
            return 2;
        switch (g_iRdTknType) {
        /* End of input is accepted here whatever pos is. Only the cursor moves past the node; the
           block's keyword is not popped. */
        case TKN_EOF:
            a2lCloseBlock(node);
            return 0;
        case TKN_IDENT:
            if (pos == 0) {
                node->name = (int32_t)a2lIdenOffset();
            } else if (pos >= 2 && pos <= 4) {
                rec->slot[pos - 1] = a2lIdenOffset();
            } else {
                a2lError("MOD_PAR MEMORY_SEGMENT parameter error!\r\n");
                return 3;
            }
            pos++;
            continue;
        case TKN_STRING:
            if (pos != 1) {
                a2lError("MOD_PAR MEMORY_SEGMENT LongIdentifier is not at the second place!\r\n");
                return 3;
            }
            node->value = a2lStrOffset();
            pos++;
            continue;
        case TKN_NUMBER:
            if (pos < 5 || pos > 12) {
                a2lError("MOD_PAR MEMORY_SEGMENT parameter error!\r\n");
                return 3;
            }
            rec->slot[pos - 1] = a2lDigitBits();
            pos++;
            continue;
        case TKN_BEGIN:
            if (a2lReadIdent())
                return 2;
            if (!a2lTknIs("IF_DATA")) {
                a2lError("Only IF_DATA is allowed in mem seg parameters!\r\n");
                return 2;
            }
            /* IF_DATA is the one sub-block accepted, so its index is 0. pos stays as it is, so the
               block may stand between parameters as well as after them. */
            g_iSubIdx = 0;
            if (parseMdlIF_DATA())
                return 2;
            continue;
        case TKN_END:
            /* A segment needs at least its name, long identifier, three identifiers, address and
               size: after the size at pos 6, pos is 7. The offsets may be missing. */
            if (pos < 7) {
                a2lError("MOD_PAR MEMORY_SEGMENT parameter error!\r\n");
                return 3;
            }
            return a2lEndBlock(node, 1, 2);
        default:
            continue;
        }
    }
}

/* Handles a /begin inside MOD_PAR. The result is 0 when the sub-block was read or skipped, and the
   caller then goes on with the next token; failures inside a known sub-block all become 4. */
static int a2lModParBegin(void)
{
    if (a2lReadIdent())
        return 2;
    int index = 0;
    const A2lGrammarEntry *entry = NULL;
    if (findA2lNdIdx(g_ModParAddrEpk, NULL, 1, &index, &entry))
        return 3;
    /* The lookup has already skipped an unknown block up to its own /end, so there is nothing left
       to read for it. */
    if (!entry)
        return 0;
    if (a2lTknIs("MEMORY_SEGMENT"))
        return parseMdlParMemSeg(index) ? 4 : 0;
    if (a2lTknIs("SYSTEM_CONSTANT")) {
        /* parseParSysConst makes a parameter node and not a block, so it neither pushes nor pops;
           the block form does both around it. The push comes first, while the keyword is still the
           current token. The conditions below must keep their order, as each one reads on from
           where the previous stopped. */
        if (a2lPushTkn() || parseParSysConst())
            return 4;
        if (readOneToken() || g_iRdTknType != TKN_END || a2lReadIdent() || popIden()) {
            a2lError("Missing /end of SYSTEM_CONSTANT at %d\r\n", g_iLineNo);
            return 4;
        }
        return 0;
    }
    /* CALIBRATION_METHOD, MEMORY_LAYOUT: not read into the tree. */
    return a2lSkipBlock() ? 4 : 0;
}

/* MOD_COMMON and MOD_PAR: the first string is the block's comment, and each
 * keyword takes one value, whose kind the parameter node's flags tell. A
 * keyword outside the chain is reported once and its arguments passed over. */
static int a2lParseModBlock(uint16_t type, const A2lGrammarEntry *chain)
{
    int modPar = type == A2L_MDL_MOD_PAR;
    A2lNode *node = a2lNewBlock(type);
    if (!node)
        return 1;
    /* A default name that holds until the first string replaces it; a MOD_COMMON without a comment
       keeps the name its new node came with. */
    if (modPar)
        node->name = a2lStoreCStr("MOD_PAR");
    int haveComment = 0, skipArgs = 0, rc;
    for (;;) {
        if (readOneToken())
            return 2;
        switch (g_iRdTknType) {
        case TKN_EOF:
            a2lCloseBlock(node);
            return 0;
        case TKN_STRING:
            /* Later strings are dropped, such as those following an unknown keyword. */
            if (!haveComment)
                node->name = (int32_t)a2lStrOffset();
            haveComment = 1;
            continue;
        case TKN_BEGIN:
            if (!modPar) {
                a2lError("Begin is not allowed in MOD_COMMON at %d\r\n", g_iLineNo);
                return 4;
            }
            /* A sub-block ends the run of passed-over arguments, so the next unknown keyword is
               warned about again. */
            skipArgs = 0;
            if ((rc = a2lModParBegin()) != 0)
                return rc;
            continue;
        case TKN_END:
            return modPar ? a2lEndBlock(node, 1, 2) : a2lEndBlock(node, 5, 6);
        case TKN_IDENT: {
            int index = 0;
            const A2lGrammarEntry *entry = NULL;
            if (findA2lNdIdx(chain, NULL, 0, &index, &entry))
                return 3;
            /* For an unknown keyword followed by the identifiers A and B, only the keyword gets
               this warning: A and B fail the lookup too, but skipArgs is set by then. The next
               known keyword clears it. */
            if (!entry && !skipArgs)
                a2lWarn("Unknown identifier \"%s\" at %d!\r\n", a2lTknCopy(), g_iLineNo);
            skipArgs = !entry;
            if (!entry)
                continue;
            /* The form without /begin has no /end of its own, so nothing is pushed or checked
               afterwards. */
            if (modPar && a2lTknIs("SYSTEM_CONSTANT")) {
                g_iSubIdx = index;
                if (parseParSysConst())
                    return 2;
                continue;
            }
            rc = modPar ? a2lModParam(index, 0, "Invalid identifier value\r\n")
                        : a2lModParam(index, 1, "Invalid identifier value at %d\r\n");
            if (rc)
                return rc;
            continue;
        }
        default:
            continue;
        }
    }
}

int parseMdlMOD_COMMON(void)
{
    return a2lParseModBlock(A2L_MDL_MOD_COMMON, g_ModCmnAB);
}

int parseMdlMOD_PAR(void)
{
    return a2lParseModBlock(A2L_MDL_MOD_PAR, g_ModParAddrEpk);
}

/* ---------------------------------------------------------------- UNIT, RECORD_LAYOUT, VARIANT_CODING */

static const char *const g_unitTypes[] = { "DERIVED", "EXTENDED_SI", NULL };

/* The name goes to the node, the two strings and the type to consecutive slots. The type must be
   one of g_unitTypes; the 1, 1 at the end make the message take the value and the line, and the
   failure code 1. */
static const A2lParamDesc g_unitParams[] = {
    PARAM(P_IDENT, D_NAME), PARAM(P_STRING, D_SLOT), PARAM(P_STRING, D_SLOT),
    { P_IDENT, D_SLOT, 0, g_unitTypes, "Invalid value \"%s\" of Type of UNIT at %d\r\n", 1, 1 },
};

/* Fields left out keep their defaults: stray numbers are ignored, and a bad /end gives 5 or 6. */
static const A2lMemberDesc g_unitDesc = {
    .keyword = "UNIT", .type = A2L_MDL_UNIT, .chain = g_UnitRU, .params = g_unitParams, .nParams = 4,
    .usesSlots = 1, .missingMsg = "Missing parameters of UNIT at %d\r\n", .missingCode = 4,
    .strMsg = "Error string parameter of UNIT at %d\r\n", .strCode = 3,
    .invalidTokenMsg = "Invalid token in UNIT at %d\r\n", .invalidTokenCode = 1,     .beginMsg = "UNIT can not accept begin at %d\r\n", .beginCode = 5,
};

int parseMdlUNIT(void)
{
    return a2lParseMember(&g_unitDesc);
}

static const A2lParamDesc g_nameParam[] = { PARAM(P_IDENT, D_NAME) };

/* Without missingMsg, an identifier after the name is looked up as a keyword; without beginMsg,
   sub-blocks are allowed. */
static const A2lMemberDesc g_recordLayoutDesc = {
    .keyword = "RECORD_LAYOUT", .type = A2L_MDL_RECORD_LAYOUT, .chain = g_RecLayAB, .params = g_nameParam,
    .nParams = 1, .missingCode = 2, .invalidTokenMsg = "Invalid token in RECORD_LAYOUT at %d\r\n",
    .invalidTokenCode = 1, };

int parseMdlRECORD_LAYOUT(void)
{
    return a2lParseMember(&g_recordLayoutDesc);
}

/* There are no positional parameters, so identifiers are looked up in the chain from the start. */
static const A2lMemberDesc g_variantCodingDesc = {
    .keyword = "VARIANT_CODING", .type = A2L_MDL_VARIANT_CODING, .chain = g_varCodVC,
    .strMsg = "Error string parameter of VARIANT_CODING at %d\r\n", .strCode = 3,
    .invalidTokenMsg = "Invalid token in VARIANT_CODING at %d\r\n", .invalidTokenCode = 1,
};

int parseMdlVARIANT_CODING(void)
{
    return a2lParseMember(&g_variantCodingDesc);
}

/* Reads the name, the long identifier, a run of criterion values and then the optional keywords.
   The block's type comes from g_iSubIdx, so the lookup must come directly before the call. */
int parseVarCrtrn(void)
{
    static const char *const keywords[] = { "VAR_MEASUREMENT", "VAR_SELECTION_CHARACTERISTIC", NULL };
    A2lNode *node = a2lNewBlock((uint16_t)g_iSubIdx);
    if (!node)
        return 1;
    if (a2lReadIdent()) {
        a2lError("The first parameter of VAR_CRITERION error!\r\n");
        return 2;
    }
    node->name = (int32_t)a2lIdenOffset();
    if (readOneToken() || g_iRdTknType != TKN_STRING) {
        a2lError("The second parameter of VAR_CRITERION error!\r\n");
        return 2;
    }
    uint32_t longId = a2lStrOffset();
    /* The slot index is taken before the long identifier is put there. The run then starts one
       slot later and sets node->value to its own start; setting value back to first makes the
       range include the long identifier. With first at 10, the long identifier is in slot 10 and
       the values start at 11. */
    uint32_t first = g_iTxtAntnNum;
    a2lSlotPut(longId);
    if (a2lReadSlotRun(node, TKN_IDENT, keywords) < 0)
        return 4;
    node->value = first;
    /* The slot run leaves the token that stopped it as the current one, so the loop tests before
       it reads. Each pass must end by reading the next token. */
    while (g_iRdTknType == TKN_IDENT) {
        int index = a2lInList(keywords, a2lTknText(), a2lTknLen());
        if (index < 0) {
            a2lError("Invalid parameter \"%s\" of VAR_CRITERION at %d.\r\n", a2lTknCopy(), g_iLineNo);
            return 3;
        }
        A2lNode *param = a2lNewParam(index);
        if (!param)
            return 1;
        if (parseA2LTkn(param))
            return 3;
        if (readOneToken())
            return 4;
    }
    if (g_iRdTknType != TKN_END) {
        a2lError("Missing /end of VAR_CRITERION at %d.\r\n", g_iLineNo);
        return 5;
    }
    return a2lEndBlock(node, 5, 6);
}

int parseVarFrdbnComb(void)
{
    A2lNode *node = a2lNewBlock((uint16_t)g_iSubIdx);
    if (!node)
        return 1;
    /* The identifiers come in pairs, so 4 are accepted and 3 refused; an empty list passes as 0. A
       tokenizer failure gives -1, which the message prints as 0. */
    long count = a2lReadSlotRun(node, TKN_IDENT, NULL);
    if (count < 0 || count % 2 != 0) {
        a2lError("The number of identifier of VAR_FORBIDDEN_COMB is %ld, it must be even! at %d\r\n", count < 0 ? 0 : count,
                 g_iLineNo);
        return 2;
    }
    if (g_iRdTknType != TKN_END) {
        a2lError("Missing /end of VAR_FORBIDDEN_COMB at %d\r\n", g_iLineNo);
        return 3;
    }
    return a2lEndBlock(node, 4, 5);
}

/* Reads the name, a run of identifiers into slots and at most one VAR_ADDRESS sub-block, whose
   node becomes a child of this one. */
int parseVarChrctrstc(void)
{
    A2lNode *node = a2lNewBlock((uint16_t)g_iSubIdx);
    if (!node)
        return 1;
    if (a2lReadIdent()) {
        a2lError("The first parameter of VAR_CHARACTERISTIC must be identifier!\r\n");
        return 2;
    }
    node->name = (int32_t)a2lIdenOffset();
    if (a2lReadSlotRun(node, TKN_IDENT, NULL) < 0)
        return 3;
    if (g_iRdTknType == TKN_END)
        return a2lEndBlock(node, 4, 4);
    if (g_iRdTknType != TKN_BEGIN) {
        a2lError("The VAR_CHARACTERISTIC missing token at %d\r\n", g_iLineNo);
        return 3;
    }
    if (a2lReadIdent() || !a2lTknIs("VAR_ADDRESS")) {
        /* When no identifier was read, the message shows an empty text, since the token positions
           would still point at an earlier one. */
        a2lError("The optional parameter of VAR_CHARACTERISTIC is %s, but it must be VAR_ADDRESS at %d\r\n",
                 g_iRdTknType == TKN_IDENT ? a2lTknCopy() : "", g_iLineNo);
        return 4;
    }
    g_iSubIdx = 0;
    A2lNode *address = a2lNewBlock(0);
    if (!address)
        return 4;
    if (a2lReadSlotRun(address, TKN_NUMBER, NULL) < 0)
        return 4;
    if (g_iRdTknType != TKN_END) {
        a2lError("The VAR_ADDRESS missing /end at %d\r\n", g_iLineNo);
        return 4;
    }
    /* The inner block must be closed first: this moves the cursor from inside the address node to
       its sibling link and uncovers VAR_CHARACTERISTIC on the identifier stack for the outer /end. */
    if (a2lEndBlock(address, 4, 4))
        return 4;
    /* Nothing but the outer /end may follow, so a second VAR_ADDRESS fails here. */
    if (readOneToken() || g_iRdTknType != TKN_END)
        return 4;
    return a2lEndBlock(node, 4, 4);
}
