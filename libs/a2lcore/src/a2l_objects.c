/* The object blocks of a MODULE: MEASUREMENT, CHARACTERISTIC, AXIS_PTS with
 * AXIS_DESCR and ANNOTATION, and BLOB, the TYPEDEF blocks, INSTANCE,
 * TRANSFORMER, FUNCTION and GROUP with their sub-blocks. Most are members of
 * the block family, told by their descriptors. */
#include "a2l_internal.h"

#include <string.h>

/* Reads the object blocks of a MODULE, mostly from tables: a constant descriptor gives
   a2lParseMember the positional parameters with their destinations, the keyword chain, and the
   messages and codes for each failure. Parameters land on the node itself, in value-array slots or
   in a pooled record, and the descriptor has to match that choice through usesSlots or recPool.
   ANNOTATION and the plain identifier lists are read by code of their own, and USER_RIGHTS and
   FRAME are only skipped. SUB_BLOCK_TYPE stands in the descriptors of nested blocks where the
   others have an A2L_MDL_ type. */
#define SUB_BLOCK_TYPE 0xFFFF

/* ---------------------------------------------------------------- MEASUREMENT */

static const A2lParamDesc g_measParams[] = {
    PARAM(P_IDENT, D_NAME_SLOT), PARAM(P_STRING, D_SLOT), PARAM(P_IDENT, D_SLOT), PARAM(P_IDENT, D_SLOT),
    PARAM(P_NUMBER, D_SLOT), PARAM(P_FLOAT, D_SLOT), PARAM(P_FLOAT, D_SLOT), PARAM(P_FLOAT, D_SLOT),
};

/* nParams is written by hand and has to equal the number of rows in g_measParams, so a new row
   means changing both. The same holds for the other descriptors. Fields left out are zero, so this
   block has no strMsg or numMsg of its own. */
static const A2lMemberDesc g_measDesc = {
    .keyword = "MEASUREMENT", .type = A2L_MDL_MEASUREMENT, .chain = g_MeasAddrType,
    .params = g_measParams, .nParams = 8, .usesSlots = 1,
    .missingMsg = "Missing parameters of MEASUREMENT at %d\r\n", .missingCode = 2,
    .invalidTokenMsg = "Invalid token in MEASUREMENT at %d\r\n", .invalidTokenCode = 1,
};

/* Binds the descriptor to a function without arguments, the form a2lModuleBlock calls through
   g_pfParseMdlPara. */
int parseMdlMEASUREMENT(void)
{
    return a2lParseMember(&g_measDesc);
}

/* ---------------------------------------------------------------- CHARACTERISTIC, AXIS_PTS */

static const A2lParamDesc g_chrctrstcParams[] = {
    PARAM(P_IDENT, D_NAME), PARAM(P_STRING, D_VALUE),
    { P_IDENT, D_REC, 0, g_pszChrctrstcType, "Characteristic type invalid at %d\r\n", 0, 3 },
    PARAM_REC(P_NUMBER, 1), PARAM_REC(P_IDENT, 2), PARAM_REC(P_NUMBER, 3), PARAM_REC(P_IDENT, 4),
    PARAM_REC(P_FLOAT, 5), PARAM_REC(P_FLOAT, 6),
};

/* The name and the string go to the node, and the other seven parameters to indexes 0 to 6 of a
   record from g_chrctrstcPool, beginning with the type. That is why recPool is set and usesSlots
   is not. missingMsg stays null; only the code 2 is given. */
static const A2lMemberDesc g_chrctrstcDesc = {
    .keyword = "CHARACTERISTIC", .type = A2L_MDL_CHARACTERISTIC, .chain = g_ChrctrstcAnn,
    .params = g_chrctrstcParams, .nParams = 9, .recPool = &g_chrctrstcPool, .missingCode = 2,
    .invalidTokenMsg = "Invalid token in CHARACTERISTIC at %d\r\n", .invalidTokenCode = 3,
    .paramNodeFailCode = 3,
};

int parseMdlCHARACTERISTIC(void)
{
    return a2lParseMember(&g_chrctrstcDesc);
}

/* The record index is the position in the text less the two parameters kept on the node: counted
   from 0, the float at position 5 goes to index 3. Readers of the record depend on these indexes,
   so a row cannot be moved without them. */
static const A2lParamDesc g_axisPtsParams[] = {
    PARAM(P_IDENT, D_NAME), PARAM(P_STRING, D_VALUE), PARAM_REC(P_NUMBER, 0), PARAM_REC(P_IDENT, 1),
    PARAM_REC(P_IDENT, 2), PARAM_REC(P_FLOAT, 3), PARAM_REC(P_IDENT, 4), PARAM_REC(P_NUMBER, 5),
    PARAM_REC(P_FLOAT, 6), PARAM_REC(P_FLOAT, 7),
};

/* Ten parameters: two on the node and eight in the record. A failure with the code 3 may come from
   invalidTokenCode or paramNodeFailCode, so the code alone does not tell them apart. */
static const A2lMemberDesc g_axisPtsDesc = {
    .keyword = "AXIS_PTS", .type = A2L_MDL_AXIS_PTS, .chain = g_AxisPtsAntn,
    .params = g_axisPtsParams, .nParams = 10, .recPool = &g_axisPtsPool, .missingCode = 2,
    .invalidTokenMsg = "Invalid token in AXIS_PTS at %d\r\n", .invalidTokenCode = 3,
    .paramNodeFailCode = 3,
};

int parseMdlAXIS_PTS(void)
{
    return a2lParseMember(&g_axisPtsDesc);
}

/* ---------------------------------------------------------------- AXIS_DESCR */

static const char *const g_axisAttributes[] = { "CURVE_AXIS", "COM_AXIS", "FIX_AXIS", "RES_AXIS", "STD_AXIS", NULL };

/* Only the first parameter is tied to a word list. Its message has a "%s" for the word before the
   "%d" for the line, and the 1 behind it goes with that; rows whose message has only the line
   carry 0. The last number is the failure code. */
static const A2lParamDesc g_axisDescrParams[] = {
    { P_IDENT, D_SLOT, 0, g_axisAttributes, "AXIS_DESCR invalid parameter '%s' at %d", 1, 2 },
    PARAM(P_IDENT, D_SLOT), PARAM(P_IDENT, D_SLOT), PARAM(P_NUMBER, D_SLOT), PARAM(P_FLOAT, D_SLOT), PARAM(P_FLOAT, D_SLOT),
};

/* A wrong axis word and a missing parameter both give 2, so only the message separates them. */
static const A2lMemberDesc g_axisDescrDesc = {
    .keyword = "AXIS_DESCR", .type = SUB_BLOCK_TYPE, .chain = g_ChrctrstcADAnn,
    .params = g_axisDescrParams, .nParams = 6, .usesSlots = 1,
    .missingMsg = "Missing parameters of AXIS_DESCR at %d\r\n", .missingCode = 2,
    .invalidTokenMsg = "Invalid token in AXIS_DESCR at %d\r\n", .invalidTokenCode = 1,
};

int parseAxisDescr(void)
{
    return a2lParseMember(&g_axisDescrDesc);
}

/* ---------------------------------------------------------------- ANNOTATION */

/* Label and origin become the node's name and value; the lines of
 * ANNOTATION_TEXT go to the value array, their range hung on valueEnd. */
int parseAntn(void)
{
    /* The node's type is g_iSubIdx as it stands on entry, so it must already be set when this is
       called. */
    A2lNode *node = a2lNewBlock((uint16_t)g_iSubIdx);
    if (!node)
        return 1;
    /* Where the next string goes. It is not reset after a string, so a second string behind the
       same keyword replaces the first, and a string before any keyword is dropped. */
    enum { DEST_NONE, DEST_LABEL, DEST_ORIGIN } dest = DEST_NONE;
    A2lAntnRange *text = NULL;
    int inText = 0, skipArgs = 0;
    for (;;) {
        if (readOneToken())
            return 2;
        switch (g_iRdTknType) {
        case TKN_EOF:
            /* The end of the text is no failure here. a2lParse finds the block names still on the
               stack and reports the missing /end. */
            a2lCloseBlock(node);
            return 0;
        case TKN_IDENT: {
            int index = 0;
            const A2lGrammarEntry *entry = NULL;
            if (findA2lNdIdx(g_ChrctrstcAnnLbl, NULL, 0, &index, &entry))
                return 3;
            if (!entry) {
                /* Warns once for an unknown keyword and stays quiet for the identifiers that
                   follow it: "FOO a b" gives one warning. A known keyword or the start of the text
                   turns the warning on again. */
                if (!skipArgs)
                    a2lWarn("Unknown identifier \"%s\" at %d!\r\n", a2lTknCopy(), g_iLineNo);
                skipArgs = 1;
                /* Strings belonging to the unknown keyword must not end up in the label or the
                   origin. */
                dest = DEST_NONE;
                continue;
            }
            skipArgs = 0;
            /* The numbers rest on the order of g_ChrctrstcAnnLbl: 0 selects the label, 2 is
               refused as a bare keyword, and the rest select the origin. Reordering that table
               changes what is read here. */
            if (index == 2) {
                a2lError("Invalid ANNOTATION parameter at %d\r\n!", g_iLineNo);
                return 4;
            }
            dest = index == 0 ? DEST_LABEL : DEST_ORIGIN;
            continue;
        }
        case TKN_STRING:
            /* Tested before dest, so while the text is open its strings go to the value array even
               if a label or origin keyword has come in between. */
            if (inText)
                a2lSlotPut(a2lStrOffset());
            else if (dest == DEST_LABEL)
                node->name = (int32_t)a2lStrOffset();
            else if (dest == DEST_ORIGIN)
                node->value = a2lStrOffset();
            continue;
        case TKN_BEGIN:
            if (a2lReadIdent()) {
                a2lError("Missing identifier after /begin at %d\r\n", g_iLineNo);
                return 5;
            }
            if (!a2lTknIs("ANNOTATION_TEXT")) {
                a2lError("Only ANNOTATION_TEXT begin is allowed in ANNOTATION at %d\r\n!", g_iLineNo);
                return 4;
            }
            /* A text cannot be opened inside another. The pushed name is what popIden takes off
               again at the text's /end. */
            if (inText || a2lPushTkn())
                return 4;
            text = a2lPoolAlloc(&g_antnPool);
            if (!text) {
                a2lError("No record to malloc!\r\n");
                return 1;
            }
            /* Taken before the first line is put, so a text without strings keeps an empty range,
               with first equal to end. */
            text->first = text->end = g_iTxtAntnNum;
            A2L_SET_REF(node, text);
            inText = 1;
            dest = DEST_NONE;
            skipArgs = 0;
            continue;
        case TKN_END:
            /* Outside the text an /end belongs to the ANNOTATION itself: 5 if no identifier
               follows, 6 if it names another block. The /end of the text is handled below with the
               same two codes. */
            if (!inText)
                return a2lEndBlock(node, 5, 6);
            if (a2lReadIdent()) {
                a2lError("Missing identifier after /end at %d\r\n", g_iLineNo);
                return 5;
            }
            if (popIden())
                return 6;
            /* One past the last line: with first at 10 and three slots filled since, end is 13. */
            text->end = g_iTxtAntnNum;
            inText = 0;
            continue;
        default:
            continue;
        }
    }
}

/* ---------------------------------------------------------------- BLOB, TYPEDEF_*, INSTANCE, TRANSFORMER */

static const A2lParamDesc g_blobParams[] = {
    PARAM(P_IDENT, D_SLOT), PARAM(P_STRING, D_SLOT), PARAM(P_NUMBER, D_SLOT), PARAM(P_NUMBER, D_SLOT),
};

/* The one descriptor here that sets numIgnoreInParams, so copying it for a new block brings that
   rule along. Its numCode is 3, where the TYPEDEF blocks use 2. */
static const A2lMemberDesc g_blobDesc = {
    .keyword = "BLOB", .type = A2L_MDL_BLOB, .chain = g_BlobAdrType, .params = g_blobParams, .nParams = 4,
    .usesSlots = 1, .missingMsg = "Missing parameters of BLOB at %d\r\n", .missingCode = 2,
    .strMsg = "Invalid string parameter of BLOB at %d\r\n", .strCode = 3,
    .numMsg = "Invalid digital parameter of BLOB at %d\r\n", .numCode = 3, .numIgnoreInParams = 1,
    .invalidTokenMsg = "Invalid token in BLOB at %d\r\n", .invalidTokenCode = 1,    
};

int parseMdlBLOB(void)
{
    return a2lParseMember(&g_blobDesc);
}

/* One number fewer than BLOB: a type definition has no address, which belongs to the INSTANCE that
   uses it. */
static const A2lParamDesc g_typedefBlobParams[] = {
    PARAM(P_IDENT, D_SLOT), PARAM(P_STRING, D_SLOT), PARAM(P_NUMBER, D_SLOT),
};

/* Alone among the TYPEDEF blocks it sets beginMsg and beginCode, giving a nested /begin its own
   failure code, 5. */
static const A2lMemberDesc g_typedefBlobDesc = {
    .keyword = "TYPEDEF_BLOB", .type = A2L_MDL_TYPEDEF_BLOB, .chain = g_TDBAddrType,
    .params = g_typedefBlobParams, .nParams = 3, .usesSlots = 1,
    .missingMsg = "Missing parameters of TYPEDEF_BLOB at %d\r\n", .missingCode = 2,
    .strMsg = "Invalid string parameter of TYPEDEF_BLOB at %d\r\n", .strCode = 3,
    .numMsg = "Invalid digital parameter of TYPEDEF_BLOB at %d\r\n", .numCode = 2,
    .invalidTokenMsg = "Invalid token in TYPEDEF_BLOB at %d\r\n", .invalidTokenCode = 1,     .beginMsg = "/begin is invalid for TYPEDEF_BLOB.\r\n", .beginCode = 5,
   
};

int parseMdlTYPEDEF_BLOB(void)
{
    return a2lParseMember(&g_typedefBlobDesc);
}

/* The rows follow the order of the text. Each takes a slot, the name included, so inserting one
   shifts the slots of those behind it. */
static const A2lParamDesc g_typedefAxisParams[] = {
    PARAM(P_IDENT, D_SLOT), PARAM(P_STRING, D_SLOT), PARAM(P_IDENT, D_SLOT), PARAM(P_IDENT, D_SLOT), PARAM(P_FLOAT, D_SLOT),
    PARAM(P_IDENT, D_SLOT), PARAM(P_NUMBER, D_SLOT), PARAM(P_FLOAT, D_SLOT), PARAM(P_FLOAT, D_SLOT),
};

/* A missing parameter and an invalid number both return 2, an invalid string 3 and an invalid
   token 1. */
static const A2lMemberDesc g_typedefAxisDesc = {
    .keyword = "TYPEDEF_AXIS", .type = A2L_MDL_TYPEDEF_AXIS, .chain = g_TDABO,
    .params = g_typedefAxisParams, .nParams = 9, .usesSlots = 1,
    .missingMsg = "Missing parameters of TYPEDEF_ASIS at %d\r\n", .missingCode = 2,
    .strMsg = "Invalid string parameter of TYPEDEF_AXIS at %d\r\n", .strCode = 3,
    .numMsg = "Invalid digital parameter of TYPEDEF_AXIS at %d\r\n", .numCode = 2,
    .invalidTokenMsg = "Invalid token in TYPEDEF_AXIS at %d\r\n", .invalidTokenCode = 1,    
};

int parseMdlTYPEDEF_AXIS(void)
{
    return a2lParseMember(&g_typedefAxisDesc);
}

/* Shares g_pszChrctrstcType with CHARACTERISTIC, so a word added to that list is accepted in both
   blocks. A wrong type returns 4 here and 3 there. */
static const A2lParamDesc g_typedefChrctrstcParams[] = {
    PARAM(P_IDENT, D_SLOT), PARAM(P_STRING, D_SLOT),
    { P_IDENT, D_SLOT, 0, g_pszChrctrstcType, "TYPEDEF_CHARACTERISTIC type invalid at %d\r\n", 0, 4 },
    PARAM(P_IDENT, D_SLOT), PARAM(P_NUMBER, D_SLOT), PARAM(P_IDENT, D_SLOT), PARAM(P_NUMBER, D_SLOT), PARAM(P_NUMBER, D_SLOT),
};

/* All eight parameters are slots, whereas CHARACTERISTIC keeps most of its own in a pooled record.
   Code that reads one of the two blocks cannot read the other the same way. */
static const A2lMemberDesc g_typedefChrctrstcDesc = {
    .keyword = "TYPEDEF_CHARACTERISTIC", .type = A2L_MDL_TYPEDEF_CHARACTERISTIC, .chain = g_TDChrctAD,
    .params = g_typedefChrctrstcParams, .nParams = 8, .usesSlots = 1,
    .missingMsg = "Missing parameters of TYPEDEF_CHARACTERISTIC at %d\r\n", .missingCode = 2,
    .strMsg = "Invalid string parameter of TYPEDEF_CHARACTERISTIC at %d\r\n", .strCode = 3,
    .numMsg = "Invalid digital parameter of TYPEDEF_CHARACTERISTIC at %d\r\n", .numCode = 2,
    .invalidTokenMsg = "Invalid token in TYPEDEF_CHARACTERISTIC at %d\r\n", .invalidTokenCode = 1,
};

int parseMdlTYPEDEF_CHARACTERISTIC(void)
{
    return a2lParseMember(&g_typedefChrctrstcDesc);
}

/* The same kinds in the same order as g_measParams, but the name goes to D_SLOT instead of
   D_NAME_SLOT. */
static const A2lParamDesc g_typedefMeasParams[] = {
    PARAM(P_IDENT, D_SLOT), PARAM(P_STRING, D_SLOT), PARAM(P_IDENT, D_SLOT), PARAM(P_IDENT, D_SLOT),
    PARAM(P_NUMBER, D_SLOT), PARAM(P_FLOAT, D_SLOT), PARAM(P_FLOAT, D_SLOT), PARAM(P_FLOAT, D_SLOT),
};

/* Unlike g_measDesc it names its own failures for strings and numbers, 3 and 2. */
static const A2lMemberDesc g_typedefMeasDesc = {
    .keyword = "TYPEDEF_MEASUREMENT", .type = A2L_MDL_TYPEDEF_MEASUREMENT, .chain = g_typeDefMsrmntAT,
    .params = g_typedefMeasParams, .nParams = 8, .usesSlots = 1,
    .missingMsg = "Missing parameters of TYPEDEF_MEASUREMENT at %d\r\n", .missingCode = 2,
    .strMsg = "Invalid string parameter of TYPEDEF_MEASUREMENT at %d\r\n", .strCode = 3,
    .numMsg = "Invalid digital parameter of TYPEDEF_MEASUREMENT at %d\r\n", .numCode = 2,
    .invalidTokenMsg = "Invalid token in TYPEDEF_MEASUREMENT at %d\r\n", .invalidTokenCode = 1,
};

int parseMdlTYPEDEF_MEASUREMENT(void)
{
    return a2lParseMember(&g_typedefMeasDesc);
}

static const A2lParamDesc g_typedefStructParams[] = {
    PARAM(P_IDENT, D_SLOT), PARAM(P_STRING, D_SLOT), PARAM(P_NUMBER, D_SLOT),
};

/* beginMsg is left unset, in contrast to TYPEDEF_BLOB, since a structure holds nested blocks such
   as the STRUCTURE_COMPONENT read by parseStructCmpnt. */
static const A2lMemberDesc g_typedefStructDesc = {
    .keyword = "TYPEDEF_STRUCTURE", .type = A2L_MDL_TYPEDEF_STRUCTURE, .chain = g_typeDefStructAT,
    .params = g_typedefStructParams, .nParams = 3, .usesSlots = 1,
    .missingMsg = "Missing parameters of TYPEDEF_STRUCTURE at %d\r\n", .missingCode = 2,
    .strMsg = "Invalid string parameter of TYPEDEF_STRUCTURE at %d\r\n", .strCode = 3,
    .numMsg = "Invalid digital parameter of TYPEDEF_STRUCTURE at %d\r\n", .numCode = 2,
    .invalidTokenMsg = "Invalid token in TYPEDEF_STRUCTURE at %d\r\n", .invalidTokenCode = 1,
};

int parseMdlTYPEDEF_STRUCTURE(void)
{
    return a2lParseMember(&g_typedefStructDesc);
}

/* The third parameter is the name of the type definition and the fourth the address. */
static const A2lParamDesc g_instanceParams[] = {
    PARAM(P_IDENT, D_SLOT), PARAM(P_STRING, D_SLOT), PARAM(P_IDENT, D_SLOT), PARAM(P_NUMBER, D_SLOT),
};

static const A2lMemberDesc g_instanceDesc = {
    .keyword = "INSTANCE", .type = A2L_MDL_INSTANCE, .chain = g_InstAnn, .params = g_instanceParams,
    .nParams = 4, .usesSlots = 1, .missingMsg = "Missing parameters of INSTANCE at %d\r\n", .missingCode = 2,
    .strMsg = "Invalid string parameter of INSTANCE at %d\r\n", .strCode = 3,
    .numMsg = "Invalid digital parameter of INSTANCE at %d\r\n", .numCode = 2,
    .invalidTokenMsg = "Invalid token in INSTANCE at %d\r\n", .invalidTokenCode = 1,    
};

int parseMdlINSTANCE(void)
{
    return a2lParseMember(&g_instanceDesc);
}

/* The closing NULL marks the end of the list, as no length is passed with it. */
static const char *const g_triggerValues[] = { "ON_CHANGE", "ON_USER_REQUEST", NULL };

static const A2lParamDesc g_transformerParams[] = {
    PARAM(P_IDENT, D_SLOT), PARAM(P_STRING, D_SLOT), PARAM(P_STRING, D_SLOT), PARAM(P_STRING, D_SLOT), PARAM(P_NUMBER, D_SLOT),
    { P_IDENT, D_SLOT, 0, g_triggerValues, "Invalid trigger value \"%s\" of TRANSFORMER at %d.\r\n", 1, 3 },
    PARAM(P_IDENT, D_SLOT),
};

/* The only descriptor here with noKeywords set. It has a code but no message for an invalid token,
   and a wrong trigger word returns 3, the same as an invalid string. */
static const A2lMemberDesc g_transformerDesc = {
    .keyword = "TRANSFORMER", .type = A2L_MDL_TRANSFORMER, .chain = g_TransIO,
    .params = g_transformerParams, .nParams = 7, .usesSlots = 1, .noKeywords = 1,
    .missingMsg = "Missing parameters of TRANSFORMER at %d\r\n", .missingCode = 2,
    .strMsg = "Invalid string parameter of TRANSFORMER at %d\r\n", .strCode = 3,
    .numMsg = "Invalid digital parameter of TRANSFORMER at %d\r\n", .numCode = 2,
    .invalidTokenCode = 1, };

int parseMdlTRANSFORMER(void)
{
    return a2lParseMember(&g_transformerDesc);
}

/* ---------------------------------------------------------------- FUNCTION, GROUP */

static const A2lParamDesc g_nameLongIdParams[] = { PARAM(P_IDENT, D_NAME), PARAM(P_STRING, D_VALUE) };

/* Both parameters fit on the node as name and value, so neither usesSlots nor recPool is set. The
   parameter table is shared with GROUP, and a change to it reaches both blocks. A missing
   parameter gives 3 here, where the slot blocks give 2. */
static const A2lMemberDesc g_functionDesc = {
    .keyword = "FUNCTION", .type = A2L_MDL_FUNCTION, .chain = g_FuncAnn, .params = g_nameLongIdParams,
    .nParams = 2, .missingMsg = "Missing parameter of FUNCTION at %d\r\n", .missingCode = 3,
    .strMsg = "Error string parameter of FUNCTION at %d\r\n", .strCode = 3,
    .invalidTokenMsg = "Invalid token in FUNCTION at %d\r\n", .invalidTokenCode = 1,    
};

/* Differs from FUNCTION only in the type, the chain and the names in the texts; the codes are the
   same. */
static const A2lMemberDesc g_groupDesc = {
    .keyword = "GROUP", .type = A2L_MDL_GROUP, .chain = g_GrpAnn, .params = g_nameLongIdParams,
    .nParams = 2, .missingMsg = "Missing parameter of GROUP at %d\r\n", .missingCode = 3,
    .strMsg = "Error string parameter of GROUP at %d\r\n", .strCode = 3,
    .invalidTokenMsg = "Invalid token in GROUP at %d\r\n", .invalidTokenCode = 1,    
};

int parseMdlFUNCTION(void)
{
    return a2lParseMember(&g_functionDesc);
}

int parseMdlGROUP(void)
{
    return a2lParseMember(&g_groupDesc);
}

/* ---------------------------------------------------------------- USER_RIGHTS, FRAME */

/* Not read into the tree, but skipped whole, so the rest of the MODULE is read. */
int parseMdlUSER_RIGHTS(void)
{
    /* Every failure of the skip becomes 1, which is enough because a2lModuleBlock only tests for
       non-zero. */
    return a2lSkipBlock() ? 1 : 0;
}

int parseMdlFRAME(void)
{
    /* A warning and not an error: the block leaves no node, and the parse goes on if the skip
       succeeds. */
    a2lWarn("Frame parse is not implemented yet!\r\n");
    return a2lSkipBlock() ? 1 : 0;
}

/* ---------------------------------------------------------------- OVERWRITE, STRUCTURE_COMPONENT */

static const A2lParamDesc g_overwriteParams[] = { PARAM(P_IDENT, D_NAME), PARAM(P_NUMBER, D_VALUE) };

/* A faulty parameter gives 2 whether it is missing, a string, a number or a /begin, and both
   faults at the /end give 4. Only an invalid token stands apart, with 1. */
static const A2lMemberDesc g_overwriteDesc = {
    .keyword = "OVERWRITE", .type = SUB_BLOCK_TYPE, .chain = g_InstOvrWrtConv, .params = g_overwriteParams,
    .nParams = 2, .missingMsg = "Invalid parameter of OVERWRITE at %d\r\n", .missingCode = 2,
    .strMsg = "Invalid parameter of OVERWRITE at %d\r\n", .strCode = 2,
    .numMsg = "Invalid parameter of OVERWRITE at %d\r\n", .numCode = 2,
    .invalidTokenMsg = "Invalid token in OVERWRITE at %d\r\n", .invalidTokenCode = 1,     .beginMsg = "Invalid parameter of OVERWRITE at %d\r\n", .beginCode = 2,
    .endNoIdentCode = 4, .endMismatchCode = 4,
};

int parseOvrwrt(void)
{
    return a2lParseMember(&g_overwriteDesc);
}

static const A2lParamDesc g_structCmpntParams[] = { PARAM(P_IDENT, D_SLOT), PARAM(P_IDENT, D_SLOT), PARAM(P_NUMBER, D_SLOT) };

/* missingMsgCount goes with the two "%d" in missingMsg, the count first and then the line.
   Changing one without the other would leave the format and its arguments out of step. The /end
   faults keep separate codes, 4 and 5. */
static const A2lMemberDesc g_structCmpntDesc = {
    .keyword = "STRUCTURE_COMPONENT", .type = SUB_BLOCK_TYPE, .chain = g_typeDefStructSCLayout,
    .params = g_structCmpntParams, .nParams = 3, .usesSlots = 1,
    .missingMsg = "The number of identifier of STRUCTURE_COMPONENT is %d, it must be even! at %d\r\n",
    .missingCode = 2, .missingMsgCount = 1,
    .strMsg = "Invalid parameter of STRUCTURE_COMPONENT at %d\r\n", .strCode = 3,
    .numMsg = "Invalid parameter of STRUCTURE_COMPONENT at %d\r\n", .numCode = 3,
    .invalidTokenCode = 3,     .beginMsg = "Invalid parameter of STRUCTURE_COMPONENT at %d\r\n", .beginCode = 3,
    .endNoIdentCode = 4, .endMismatchCode = 5,
};

int parseStructCmpnt(void)
{
    return a2lParseMember(&g_structCmpntDesc);
}

/* ---------------------------------------------------------------- identifier lists */

typedef struct {
    const char *badEndMsg;   /* "%d": line */
    /* Returned both when reading the list fails and when it stops at something other than an /end. */
    int badEndCode;
    /* No identifier follows the /end. */
    int endNoIdentCode;
    /* The identifier behind the /end names another block. */
    int endMismatchCode;
} A2lListDesc;

/* A list of identifiers, one value-array slot each, closed by its /end. */
static int a2lParseIdentList(const A2lListDesc *d)
{
    A2lNode *node = a2lNewBlock((uint16_t)g_iSubIdx);
    if (!node)
        return 1;
    /* The run stops at the first token that is not an identifier and leaves it current, which the
       test below relies on. Only a negative result fails, so an empty list is accepted. */
    if (a2lReadSlotRun(node, TKN_IDENT, NULL) < 0) {
        a2lError(d->badEndMsg, g_iLineNo);
        return d->badEndCode;
    }
    /* The end of the text also lands here and fails at once, unlike in parseAntn. */
    if (g_iRdTknType != TKN_END) {
        a2lError(d->badEndMsg, g_iLineNo);
        return d->badEndCode;
    }
    return a2lEndBlock(node, d->endNoIdentCode, d->endMismatchCode);
}

int parseDefChrctrstc(void)
{
    /* A missing /end and an /end without an identifier both give 2; a wrong name behind it gives
       6. */
    static const A2lListDesc desc = { "Missing end in DEF_CHARACTERISTIC at %d\r\n", 2, 2, 6 };
    return a2lParseIdentList(&desc);
}

int parseTransIOObj(void)
{
    /* Serves the IN and the OUT objects alike; the node's type, taken from g_iSubIdx, is what can
       tell them apart afterwards. */
    static const A2lListDesc desc = { "Invalid parameter of TRANSFORMER IN/OUT OBJECTS at %d\r\n", 2, 4, 4 };
    return a2lParseIdentList(&desc);
}
