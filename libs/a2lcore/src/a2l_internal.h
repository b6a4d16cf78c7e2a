/*
 * Private declarations of liba2lcore: the global parse state, the stores that
 * grow on demand, the tokenizer, the block-parser family and the parsers.
 *
 * One parse at a time over global state; a2lParse resets every store before
 * it starts. Every store is checked: when one cannot grow, the failure is
 * sticky (g_iStoreFail) and the next token read fails, so every parser on the
 * way out returns its own failure code.
 */
#ifndef A2L_INTERNAL_H
#define A2L_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "a2lcore/a2l_tree.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Everything declared here stays inside the library: its state and helpers
 * are reached directly, not through the table of symbols another library
 * could replace (one load less per access of the tokenizer's globals). */
#if defined(__GNUC__) && !defined(_WIN32)
#pragma GCC visibility push(hidden)
#endif

/* ---------------------------------------------------------------- limits */

#define A2L_STR_BUF_LEN 1024          /* a string token holds at most 1,023 bytes */
#define A2L_IDEN_LEN 256              /* identifiers looked up and number texts: at most 255 */
#define A2L_MAX_KEYWORD_LEN 254       /* longest identifier looked up as a keyword */
#define A2L_IDEN_STACK_MAX 2048       /* open blocks */
#define A2L_IDEN_BUF_MAX 65536        /* bytes of their keywords */
#define A2L_FRML_STACK_MAX 512        /* formula evaluation stacks */
#define A2L_A2ML_DEPTH_MAX 64         /* nesting of A2ML types, and of IF_DATA interpretation */
#define A2L_INCLUDE_DEPTH_MAX 16      /* nested /include files */
#define A2L_MAX_INPUT_BYTES 0x7FFFFFF0u /* offsets are 32-bit signed */
#define A2L_WARNING_PRINT_MAX 200     /* warnings printed per parse; errors are always printed */

/* ---------------------------------------------------------------- tokens */

enum {
    TKN_IDENT = 0,
    TKN_BEGIN = 1,
    TKN_END = 2,
    TKN_COMMENT = 3,    /* comments are skipped by the tokenizer; the value is kept for the record */
    TKN_STRING = 4,
    TKN_BRACKET = 5,
    TKN_PUNCT = 6,
    TKN_ASSIGN = 7,
    TKN_NUMBER = 8,
    TKN_EOF = 0xFFFF
};

enum { DGT_DECIMAL = 1, DGT_HEX = 2, DGT_FLOAT = 3 };

/* Tokenizer results besides 0. */
enum {
    TKN_ERR_CHAR = 1,      /* bad character after an identifier, bad string, bad comment */
    TKN_ERR_NUMBER = 2,    /* bad '.' in a number */
    TKN_ERR_LONG = 3,      /* number text longer than 255 bytes */
    TKN_ERR_INCLUDE = 4,   /* /include that cannot be read */
    TKN_ERR_STORE = 5      /* a store could not grow (sticky) */
};

extern const char *g_szBufHead;
extern size_t g_iBufSize;
extern size_t g_iParsePstn;
extern int g_iLineNo;
extern int g_iColNo;
extern size_t g_iLineStart;

extern uint16_t g_iRdTknType;
extern size_t g_iTknStart, g_iTknEnd;      /* identifier: first and last byte */
extern char g_szStrBuf[A2L_STR_BUF_LEN];
extern size_t g_iStrLen;
extern size_t g_iDgtStart, g_iDgtEnd;      /* number: first and last byte */
extern int g_iDgtType;
extern char g_cTknChar;                    /* bracket, punctuation or '=' */
extern int g_iPrvRdTkn;
extern char g_szIden[A2L_IDEN_LEN];

int readOneToken(void);
/* Input of one parse; baseDir is where "/include" is resolved (NULL: refused). */
void a2lTokenizerStart(const char *buf, size_t size, const char *baseDir);
void a2lTokenizerEnd(void);
/* The input starting at `mappedBase` is a private copy of a file's text: the
 * tokenizer lets go of the pages it has read past (NULL: not to be done). */
void a2lTokenizerDropBehind(const char *mappedBase);
/* Current identifier token. */
static inline const char *a2lTknText(void) { return g_szBufHead + g_iTknStart; }
static inline size_t a2lTknLen(void) { return g_iTknEnd - g_iTknStart + 1; }
int a2lTknIs(const char *text);            /* identifier equals text */
int a2lTknIsPrefixOf(const char *keyword); /* identifier is a leading part of keyword */
/* Copies the identifier into g_szIden, cut to its size. */
const char *a2lTknCopy(void);
/* Reads the next token and requires an identifier. */
int a2lReadIdent(void);

/* ---------------------------------------------------------------- messages */

void a2lError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void a2lWarn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void a2lMsgReset(void);
const char *a2lFirstError(void);
extern int g_iA2lQuiet;                    /* set by the fuzz target: print nothing */

/* ---------------------------------------------------------------- stores */

/* A pool's first chunk is small (a small file costs little); every further
 * chunk is a huge page's worth of elements. */
typedef struct A2lPool {
    size_t elemSize;
    size_t chunkElems;   /* elements of the first chunk */
    char **chunks;
    size_t nChunks;
    size_t capChunks;
    size_t count;
    size_t maxElems;
    size_t dirtyElems;   /* elements of the kept first chunk that an earlier parse used */
    char *next;          /* where the next element of the last chunk goes */
    size_t left;         /* elements left in the last chunk */
} A2lPool;

void *a2lPoolAlloc(A2lPool *pool);         /* zeroed element; NULL (and sticky failure) when none */
void *a2lPoolAt(const A2lPool *pool, size_t index);
void a2lPoolReset(A2lPool *pool);
void a2lPoolFree(A2lPool *pool);

extern int g_iStoreFail;
extern A2lNode **g_ppCurLstAddr;
extern A2lPool g_ndPool;

/* Zeroed memory on huge pages where the system has them; *mapped is what
 * a2lHugeFree takes back. */
void *a2lHugeAlloc(size_t bytes, size_t *mapped);
void a2lHugeFree(void *p, size_t mapped);

void a2lStoresReset(size_t inputSize);
void a2lStoresFree(void);

A2lNode *a2lTakeNode(void);               /* prints "No node to malloc!" when none */
static inline void a2lLinkBlock(A2lNode *n) { *g_ppCurLstAddr = n; g_ppCurLstAddr = &n->child; }
static inline void a2lLinkParam(A2lNode *n) { *g_ppCurLstAddr = n; g_ppCurLstAddr = &n->sibling; }
static inline void a2lCloseBlock(A2lNode *n) { g_ppCurLstAddr = &n->sibling; }

int32_t a2lStoreText(const char *text, size_t len);   /* -1 when it cannot be stored */
int32_t a2lStoreCStr(const char *text);
int32_t a2lStoreKeyword(const char *text, size_t len); /* interned: one copy per parse */
void a2lReleaseText(int32_t offset);       /* drops the last text stored, if it is that one */
/* The stored text at offset; "" for a negative or unknown offset. */
static inline const char *a2lText(int64_t offset)
{
    if (offset < 0 || offset >= g_iValBufHead || !g_szValBuf)
        return "";
    return g_szValBuf + offset;
}
void a2lSlotPut(uint32_t value);
uint32_t a2lSlotGet(uint32_t index);       /* 0 past the end */

void assignIden(uint32_t *slot);
void assignStr(uint32_t *slot);
void assignDigit(uint32_t *slot);
uint32_t a2lIdenOffset(void);              /* current identifier stored, as a slot value */
uint32_t a2lStrOffset(void);
uint32_t a2lDigitBits(void);               /* the current number as assignDigit stores it */
float a2lDigitFloat(void);                 /* the current number as a float, any form */
uint32_t a2lFloatBits(float f);
float a2lBitsFloat(uint32_t bits);
float a2lToFloat32(double d);              /* clamps to the float range instead of overflowing */
int32_t a2lToInt32(double d);              /* truncates toward zero, clamps, NaN gives 0 */
double a2lParseDouble(const char *text, size_t len, int kind);
void a2lNumbersFree(void);                 /* lets go of the C locale kept for decimals */

/* Identifier stack of open blocks. */
int a2lPushIden(const char *text, size_t len);
int a2lPushTkn(void);                      /* pushes the current identifier */
int popIden(void);
int a2lIdenDepth(void);
const char *a2lIdenTop(void);

/* Registry of SYSTEM_CONSTANT nodes, and the modules read. */
int a2lConstAdd(A2lNode *node);
A2lNode *a2lConstFind(const char *name, size_t len);
int a2lModuleAdd(A2lNode *node);
size_t a2lModuleCount(void);
A2lNode *a2lModuleAt(size_t index);

/* Records hung on block nodes. */
typedef struct A2lChrctrstcRec {
    uint32_t type, address, deposit, maxDiff, conversion, lowerLimit, upperLimit;
} A2lChrctrstcRec;
typedef struct A2lAxisPtsRec {
    uint32_t address, inputQuantity, deposit, maxDiff, conversion, maxAxisPoints, lowerLimit, upperLimit;
} A2lAxisPtsRec;
typedef struct A2lAntnRange {
    uint32_t first, end;
} A2lAntnRange;
#define A2L_MEMSEG_SLOTS 14
typedef struct A2lMemSegRec {
    uint32_t slot[A2L_MEMSEG_SLOTS];
} A2lMemSegRec;

extern A2lPool g_chrctrstcPool, g_axisPtsPool, g_antnPool, g_memSegPool;

#define A2L_SET_REF(node, ptr) ((node)->valueEnd = (uint64_t)(uintptr_t)(ptr))
#define A2L_GET_REF(node, T) ((T *)(uintptr_t)(node)->valueEnd)

/* ---------------------------------------------------------------- grammar */

extern const A2lGrammarEntry g_asap2Prj[], g_asap2PrjHdrNo[];
extern const A2lGrammarEntry g_AxisPtsAntn[], g_BlobAdrType[], g_ChrctrstcAnn[], g_ChrctrstcADAnn[],
    g_ChrctrstcAnnLbl[], g_CompuMethodCF[], g_CompuMethodFrmlInv[], g_CompuTabDV[], g_CompuVTabDV[],
    g_CompuVTRDV[], g_FuncAnn[], g_CompuFrmM[], g_GrpAnn[], g_InstAnn[], g_InstOvrWrtConv[],
    g_MeasAddrType[], g_MeasBitOpLS[], g_ModCmnAB[], g_ModParAddrEpk[], g_ModParCalHdl[],
    g_ModParMemIfData[], g_RecLayAB[], g_TransIO[], g_TDABO[], g_TDBAddrType[], g_TDChrctAD[],
    g_TDChrctADAnn[], g_typeDefMsrmntAT[], g_typeDefMsrmntBitOpLS[], g_typeDefStructAT[],
    g_typeDefStructSCLayout[], g_UnitRU[], g_usrRightsRO[], g_varCodVC[], g_varCodVCVarAddr[],
    g_varCodVCrtrnVM[];

extern const char *const g_pVerKey[];
extern const char *const g_pszPreDefTypeKw[];
extern const int g_iPreDefTypeNum;
extern const int g_iCmpndBeginIdx;
extern const char *const g_pszChrctrstcType[];
extern const int g_iChrctrstcTypeNum;
extern const char *const g_pszMdlSubKey[];
extern const char *const g_pszDlmt[];
extern const char *const g_pszPreDefOrdrKw[];
extern const char *const g_pszPreDefDtSzKw[];
extern const char *const g_pszCmpndTypeKw[];
extern const int g_iCmpndTypeNum;
extern const char g_szMulIdx[];
extern const int g_iBDNum;
extern const char g_szBlockdiv[];
extern int g_pBaseDefSort[];

typedef int (*A2lBlockParser)(void);
extern const A2lBlockParser g_pfParseMdlPara[28];

int cmpStrForQSort(const void *a, const void *b);
void a2lSortBaseDefs(void);
int a2lFindBaseDef(const char *text, size_t len); /* position in g_pszPreDefTypeKw, -1 when none */
int a2lInList(const char *const *list, const char *text, size_t len);

/* ---------------------------------------------------------------- block family */

/* Looks the current identifier up in a chain. A keyword outside the chain is
 * reported and, after a /begin, skipped with everything up to its own /end;
 * *outEntry is then NULL. 0, or 1 (identifier too long) or 2 (the skip
 * failed). */
/* A block node for the keyword that is the current token, linked under the
 * cursor (which moves into it) and pushed; NULL when none is left. */
A2lNode *a2lNewBlock(uint16_t type);
/* After /end: the identifier must close the innermost block; the cursor then
 * moves past the node. */
int a2lEndBlock(A2lNode *node, int noIdentCode, int mismatchCode);
/* A parameter node for the keyword that is the current token. */
A2lNode *a2lNewParam(int index);
/* An optional keyword of a block: a parameter node read by parseA2LTkn. A
 * keyword outside the chain is reported once and its arguments are passed
 * over (*skipArgs). */
int a2lOptionalKeyword(const A2lGrammarEntry *chain, const char *invalidMsg, int invalidCode, int paramFailCode,
                       int *skipArgs);
int findA2lNdIdx(const A2lGrammarEntry *first, A2lNode *firstChild, int afterBegin,
                 int *outIndex, const A2lGrammarEntry **outEntry);
int parseA2LTkn(A2lNode *node);
int parseA2LCmpndTkn(void);
/* Skips a block whose /begin and keyword were read, up to and including the
 * keyword after its own /end, counting nested blocks. */
int a2lSkipBlock(void);
/* The same when the block's keyword is already on the identifier stack. */
int a2lSkipToEnd(void);
/* A run of tokens of one kind (TKN_IDENT or TKN_NUMBER) into consecutive
 * value-array slots, hung on node->value..valueEnd, up to the first other
 * token (left as the current token) or an identifier found in stop (NULL
 * for none). Returns the count, or -1 when the tokenizer failed. */
long a2lReadSlotRun(A2lNode *node, uint16_t kind, const char *const *stop);
/* Index of the sub-block keyword that findA2lNdIdx found last. */
extern int g_iSubIdx;

/* Positional parameters of a member. */
enum { P_IDENT, P_STRING, P_NUMBER, P_FLOAT };
enum { D_SLOT, D_NAME_SLOT, D_NAME, D_VALUE, D_REC };

typedef struct A2lParamDesc {
    uint8_t kind;
    uint8_t dest;
    uint8_t recField;
    const char *const *allowed;  /* identifier values accepted, NULL-terminated; NULL: any */
    const char *badValueMsg;     /* with %s (the value) and %d (line) when msgHasText */
    uint8_t msgHasText;
    uint8_t badValueCode;
} A2lParamDesc;

#define PARAM(kind, dest) { (kind), (dest), 0, NULL, NULL, 0, 0 }
#define PARAM_REC(kind, field) { (kind), D_REC, (field), NULL, NULL, 0, 0 }

typedef struct A2lMemberDesc {
    const char *keyword;
    uint16_t type;
    const A2lGrammarEntry *chain;
    const A2lParamDesc *params;
    int nParams;
    int usesSlots;                /* positional values in the value array from `value` */
    A2lPool *recPool;             /* a record per block, pointed at by valueEnd */
    int noKeywords;               /* identifiers after the parameters are refused */
    const char *missingMsg;       /* identifier where another kind is due ("%d": line); NULL: a keyword */
    int missingCode;
    int missingMsgCount;          /* missingMsg takes the count of identifiers, then the line */
    const char *strMsg;           /* string where none is due; NULL: ignored */
    int strCode;
    const char *numMsg;           /* number where none is due; NULL: ignored */
    int numCode;
    int numIgnoreInParams;        /* numbers before the last parameter are ignored even with numMsg */
    const char *invalidTokenMsg;  /* keyword lookup failed */
    int invalidTokenCode;
    int paramNodeFailCode;        /* 0: 1 */
    const char *beginMsg;         /* /begin refused; NULL: sub-blocks allowed */
    int beginCode;
    int endNoIdentCode;           /* /end without identifier; 0: 5 */
    int endMismatchCode;          /* /end that does not close the block; 0: 6 */
} A2lMemberDesc;

int a2lParseMember(const A2lMemberDesc *desc);

/* ---------------------------------------------------------------- parsers */

int a2lParse(const char *buf, size_t size, const char *baseDir);
int parseVer(int which);
int parsePrj(void);
int parsePrjHeader(void);
int parsePrjModule(void);
extern uint32_t g_pAsap2Ver[2], g_pA2mlVer[2];

int parseMdlA2ML(void);
int parseMdlAXIS_PTS(void);
int parseMdlBLOB(void);
int parseMdlCHARACTERISTIC(void);
int parseMdlCOMPU_METHOD(void);
int parseMdlCOMPU_TAB(void);
int parseMdlCOMPU_VTAB(void);
int parseMdlCOMPU_VTAB_RANGE(void);
int parseMdlFUNCTION(void);
int parseMdlFRAME(void);
int parseMdlGROUP(void);
int parseMdlIF_DATA(void);
int parseMdlINSTANCE(void);
int parseMdlMEASUREMENT(void);
int parseMdlMOD_COMMON(void);
int parseMdlMOD_PAR(void);
int parseMdlRECORD_LAYOUT(void);
int parseMdlTRANSFORMER(void);
int parseMdlTYPEDEF_AXIS(void);
int parseMdlTYPEDEF_BLOB(void);
int parseMdlTYPEDEF_CHARACTERISTIC(void);
int parseMdlTYPEDEF_MEASUREMENT(void);
int parseMdlTYPEDEF_STRUCTURE(void);
int parseMdlUNIT(void);
int parseMdlUSER_RIGHTS(void);
int parseMdlVARIANT_CODING(void);

int parseAxisDescr(void);
int parseAntn(void);
int parseFrml(void);
int parseOvrwrt(void);
int parseStructCmpnt(void);
int parseDefChrctrstc(void);
int parseTransIOObj(void);
int parseVarChrctrstc(void);
int parseVarFrdbnComb(void);
int parseVarCrtrn(void);
int parseMdlParMemSeg(int index);
int parseParSysConst(void);

/* Formula evaluator for SYSTEM_CONSTANT values. */
int parseA2LFrml(float *out);
int a2lEvalFormula(const char *text, float *out);

/* ---------------------------------------------------------------- A2ML and IF_DATA */

typedef struct A2mlTypeNode {
    int32_t name;             /* own name of a compound, or an enumerator's text */
    uint32_t value;           /* enumerator value, array count, or definition index */
    uint16_t kind;
    uint16_t flags;
    struct A2mlTypeNode *next;
    struct A2mlTypeNode *child;
    int32_t tag;              /* tag string of a block or a tagged member; 0: none */
} A2mlTypeNode;

enum {
    A2ML_KIND_STRUCT = 30, A2ML_KIND_BLOCK = 31, A2ML_KIND_ENUM = 32,
    A2ML_KIND_TAGGEDSTRUCT = 33, A2ML_KIND_TAGGEDUNION = 34,
    A2ML_KIND_ENUMERATOR = 35, A2ML_KIND_TAG_ONLY = 36
};
enum {
    A2ML_FLAG_REPEAT = 1, A2ML_FLAG_REPEAT_PLUS = 2, A2ML_FLAG_ARRAY = 4,
    A2ML_FLAG_AUTO_VALUE = 8, A2ML_FLAG_BLOCK_REF = 16, A2ML_FLAG_DUMP_MARK = 32,
    A2ML_FLAG_REF = 64
};

typedef struct IfDataVar {
    const A2mlTypeNode *type;
    uint32_t value;
    struct IfDataVar *next;
} IfDataVar;

extern A2mlTypeNode *g_pTypeRoot;
extern A2lPool g_typeDefPool, g_dataVarPool;
void a2mlResetDefinitions(void);
A2mlTypeNode *a2mlDefAt(uint32_t index);
uint32_t a2mlDefCount(void);
uint32_t a2mlDefGeneration(void);          /* changes whenever the definitions do */
A2mlTypeNode *a2mlFindDef(const char *name, size_t len, int wantBlock, int wantCompound);
const A2mlTypeNode *a2mlResolve(const A2mlTypeNode *node);
/* The readable dump of the last A2ML block (text of the last traverseA2ML). */
const char *traverseA2ML(void);
void a2mlFreeDump(void);
extern char *g_szA2mlDumpDir;

#if defined(__GNUC__) && !defined(_WIN32)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* A2L_INTERNAL_H */
