/* The top of the parser: the version lines, PROJECT with its HEADER, and
 * MODULE, which hands each of its blocks to the block parser of its kind. A
 * failure anywhere ends the parse with that failure's code. */
#include "a2l_internal.h"

#include <stdlib.h>
#include <string.h>

/* Drives a parse from the text buffer to a single result code. a2lParse resets the stores and the
   tokenizer, then reads version lines through parseVer and the project through parsePrj. PROJECT
   and MODULE share a2lParseContainer, whose onBlock callback goes one level down, ending at the
   functions in g_pfParseMdlPara. Keywords and values pass through the globals of the current
   token, so a handler has to be called while its keyword is still current. A failing block becomes
   5 in a2lModuleBlock, and that code then climbs unchanged to the caller. */
uint32_t g_pAsap2Ver[2], g_pA2mlVer[2];

/* "ASAP2_VERSION 1 71": the two numbers must stand on the keyword's line. */
int parseVer(int which)
{
    uint32_t *ver = which ? g_pA2mlVer : g_pAsap2Ver;
    const char *b = g_szBufHead;
    /* Scans the buffer directly and moves g_iParsePstn itself, because line breaks matter here. */
    size_t pos = g_iParsePstn, size = g_iBufSize;
    for (int n = 0; n < 2; n++) {
        while (pos < size && (b[pos] == ' ' || b[pos] == '\t'))
            pos++;
        if (pos >= size)
            break;
        /* A line break ends up here too: "ASAP2_VERSION 1" alone on its line stores 1, leaves the
           second number at 0 and returns 1. Tokenizing resumes at this character. */
        if (b[pos] < '0' || b[pos] > '9') {
            g_iParsePstn = pos;
            return 1;
        }
        size_t start = pos;
        while (pos < size && b[pos] >= '0' && b[pos] <= '9')
            if (++pos - start > 16) {
                a2lWarn("The version string is longer than 16!!\r\n");
                return 1;
            }
        uint32_t v = 0;
        for (size_t i = start; i < pos; i++)
            v = v * 10 + (uint32_t)(b[i] - '0');
        ver[n] = v;
    }
    g_iParsePstn = pos;
    return 0;
}

static int a2lHeaderItem(int32_t text)
{
    A2lNode *item = a2lTakeNode();
    if (!item)
        return 2;
    item->name = text;
    /* No parent is passed, so the HEADER has to be the open block at this point. */
    a2lLinkParam(item);
    return 0;
}

/* HEADER: its comment, then the VERSION string and PROJECT_NO identifiers as
 * items under it. */
int parsePrjHeader(void)
{
    A2lNode *header = a2lNewBlock(0);
    if (!header)
        return 2;
    enum { HDR_NONE, HDR_VERSION, HDR_PROJECT_NO } state = HDR_NONE;
    int haveComment = 0;
    for (;;) {
        if (readOneToken())
            return 1;
        switch (g_iRdTknType) {
        case TKN_EOF:
            a2lCloseBlock(header);
            return 0;
        case TKN_BEGIN:
            a2lError("Invalid token /begin in HEADER\r\n");
            return 1;
        case TKN_END:
            return a2lEndBlock(header, 1, 1);
        case TKN_STRING:
            /* The first string is taken as the comment wherever it stands; later ones need VERSION
               before them. */
            if (!haveComment) {
                header->name = (int32_t)a2lStrOffset();
                haveComment = 1;
            } else if (state != HDR_VERSION) {
                a2lError("Project header invalid token!\r\n");
                return 1;
            } else if (a2lHeaderItem((int32_t)a2lStrOffset())) {
                return 2;
            }
            continue;
        case TKN_IDENT:
            /* From PROJECT_NO on, each identifier becomes an item, keywords included, so VERSION
               has to come earlier. */
            if (state == HDR_PROJECT_NO) {
                if (a2lHeaderItem((int32_t)a2lIdenOffset()))
                    return 2;
            } else if (a2lTknIsPrefixOf("VERSION")) {
                state = HDR_VERSION;
            } else if (a2lTknIsPrefixOf("PROJECT_NO")) {
                state = HDR_PROJECT_NO;
            } else {
                a2lError("Project header meet invalid token\r\n");
                return 1;
            }
            continue;
        default:
            continue;
        }
    }
}

/* The MODULE's block keyword after a /begin: 0, or the MODULE's failure code. */
static int a2lModuleBlock(void)
{
    int index = 0;
    const A2lGrammarEntry *entry = NULL;
    if (findA2lNdIdx(g_a2ml, NULL, 1, &index, &entry))
        return 4;
    if (!entry)
        return 0;
    /* Kept because the block parser moves g_iLineNo on; the message should give the line where the
       block began. */
    int line = g_iLineNo;
    /* The index found in g_a2ml selects the function, so both tables must keep the same order. */
    if (g_pfParseMdlPara[index]()) {
        a2lError("MODULE %d para parse error at %d!\r\n", index, line);
        return 5;
    }
    return 0;
}

/* PROJECT and MODULE: a name, a long identifier, then /begin blocks. */
typedef struct {
    const char *missingMsg;    /* a block before the name and long identifier */
    int readFailCode;
    /* Used for an /end without an identifier as well as for one with the wrong name. */
    int endFailCode;
    int stringsStrict;         /* a string other than the long identifier fails */
    int (*onBlock)(void);      /* the keyword after a /begin is the current token */
} A2lContainerDesc;

static int a2lParseContainer(const A2lContainerDesc *d, A2lNode *node)
{
    /* params counts what has been read: 0 nothing, 1 the name, 2 the long identifier as well. */
    int params = 0, sawBegin = 0, rc;
    for (;;) {
        if (readOneToken())
            return d->readFailCode;
        switch (g_iRdTknType) {
        case TKN_EOF:
            a2lCloseBlock(node);
            return 0;
        case TKN_BEGIN:
            sawBegin = 1;
            continue;
        case TKN_END:
            return a2lEndBlock(node, d->endFailCode, d->endFailCode);
        case TKN_STRING:
            if (params == 1) {
                node->value = a2lStrOffset();
                params = 2;
            } else if (d->stringsStrict) {
                a2lError("The PROJECT missing 1st parameter\r\n");
                return 1;
            }
            continue;
        case TKN_IDENT:
            if (params == 0) {
                node->name = (int32_t)a2lIdenOffset();
                params = 1;
                continue;
            }
            /* Past the name, an identifier is valid only as the keyword right after a /begin, and
               only once both parameters are there. */
            if (params < 2 || !sawBegin) {
                a2lError(d->missingMsg, g_iLineNo);
                return 1;
            }
            /* Cleared first, as the handler reads its block through to the /end and the next
               keyword needs a /begin of its own. */
            sawBegin = 0;
            if ((rc = d->onBlock()) != 0)
                return rc;
            continue;
        default:
            continue;
        }
    }
}

int parsePrjModule(void)
{
    static const A2lContainerDesc desc = { "MODULE para error! at %d\r\n", 2, 3, 0, a2lModuleBlock };
    A2lNode *node = a2lNewBlock(0);
    if (!node || a2lModuleAdd(node))
        return 1;
    /* Stands in until the container reads the module's own name. */
    node->name = a2lStoreCStr("MODULE");
    /* A2ML definitions belong to the module that declares them. */
    a2mlResetDefinitions();
    return a2lParseContainer(&desc, node);
}

static int a2lProjectBlock(void)
{
    if (a2lTknIsPrefixOf("HEADER"))
        return parsePrjHeader();
    if (a2lTknIsPrefixOf("MODULE"))
        return parsePrjModule();
    a2lWarn("PROJECT meet unknown subnode!\r\n");
    /* An unknown block is passed over whole, so a MODULE behind it is still read. */
    return a2lSkipBlock() ? 1 : 0;
}

int parsePrj(void)
{
    static const A2lContainerDesc desc = { "The PROJECT missing parameter\r\n", 1, 1, 1, a2lProjectBlock };
    A2lNode *node = a2lNewBlock(0);
    if (!node)
        return 2;
    int rc = a2lParseContainer(&desc, node);
    if (rc == 0)
        a2lWarn("Parse PROJET successful!\r\n");
    return rc;
}

int a2lParse(const char *buf, size_t size, const char *baseDir)
{
    a2lMsgReset();
    a2lStoresReset(size);
    a2mlResetDefinitions();
    a2lSortBaseDefs();
    a2lTokenizerStart(buf, size, baseDir);
    memset(g_pAsap2Ver, 0, sizeof g_pAsap2Ver);
    memset(g_pA2mlVer, 0, sizeof g_pA2mlVer);
    int sawBegin = 0, rc = 0;
    for (;;) {
        if (readOneToken()) {
            rc = 1;
            break;
        }
        if (g_iRdTknType == TKN_EOF)
            break;
        if (g_iRdTknType == TKN_BEGIN) {
            sawBegin = 1;
            continue;
        }
        if (g_iRdTknType != TKN_IDENT)
            continue;
        if (sawBegin) {
            sawBegin = 0;
            if (!a2lTknIsPrefixOf("PROJECT")) {
                a2lError("Unknown block \"%s\" at %d: an A2L file holds a PROJECT\r\n", a2lTknCopy(), g_iLineNo);
                rc = 1;
                break;
            }
            if ((rc = parsePrj()) != 0)
                break;
        } else if (a2lTknIsPrefixOf("ASAP2_VERSION")) {
            /* The result is dropped: an unreadable version line does not end the parse. */
            parseVer(0);
        } else if (a2lTknIsPrefixOf("A2ML_VERSION")) {
            parseVer(1);
        }
    }
    /* Storing a text returns just an offset, so a failure there shows up only in this flag. */
    if (rc == 0 && g_iStoreFail)
        rc = 1;
    /* Block parsers accept the end of the text and return 0, which leaves their names on the stack
       for this check. */
    if (rc == 0 && a2lIdenDepth() > 0) {
        a2lError("Unexpected end of the file: /end %s is missing\r\n", a2lIdenTop());
        rc = 1;
    }
    /* Failures leave the loop by break, so the tokenizer is ended on those paths too. */
    a2lTokenizerEnd();
    return rc;
}
