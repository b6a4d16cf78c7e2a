/* The A2ML block: a small type language (structs, blocks, enums, tagged
 * structs and unions over basic types) that describes the IF_DATA contents
 * of the module. It is read into a tree of type nodes; named compounds and
 * blocks are listed for the IF_DATA interpreter. A description it cannot
 * read is reported and the rest of the block passed over: IF_DATA is then
 * interpreted as far as the types read reach, and the file still loads. */
#include "a2l_internal.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* First top-level type of the A2ML block read last; the others follow through next. */
A2mlTypeNode *g_pTypeRoot = NULL;
char *g_szA2mlDumpDir = NULL;

static uint32_t *g_pCmpndDefLst = NULL;   /* pool indexes of named compounds and blocks */
static size_t g_iCmpndDefNum = 0, g_iCmpndDefCap = 0;

static uint32_t g_iDefGeneration = 1; /* 0: what a cache of a lookup starts from */

/* The number changes with each reset and each registration, so code that remembers a lookup can
   compare it to see whether the list has changed since. */
uint32_t a2mlDefGeneration(void)
{
    return g_iDefGeneration;
}

/* Empties the list and forgets the tree, but does not touch the nodes, which live in
   g_typeDefPool. */
void a2mlResetDefinitions(void)
{
    g_iDefGeneration++;
    g_iCmpndDefNum = 0;
    g_pTypeRoot = NULL;
    /* An ordinary list is kept for the next parse. Its capacity doubles from 256, so 4096 entries
       stay allocated and 8192 are given back. */
    if (g_iCmpndDefCap > 4096) {
        free(g_pCmpndDefLst);
        g_pCmpndDefLst = NULL;
        g_iCmpndDefCap = 0;
    }
}

uint32_t a2mlDefCount(void)
{
    return (uint32_t)g_iCmpndDefNum;
}

/* The index is a position in the definition list, not in the pool. UINT32_MAX, the mark of an
   unresolved reference, is out of range and gives NULL, on which a2mlResolve falls back to the
   reference node itself. */
A2mlTypeNode *a2mlDefAt(uint32_t index)
{
    return index < g_iCmpndDefNum ? a2lPoolAt(&g_typeDefPool, g_pCmpndDefLst[index]) : NULL;
}

/* The name is given with its length and need not end in a zero. The stored text must end exactly
   there, so "ab" does not match "abc". */
static int a2mlTextIs(int32_t offset, const char *name, size_t len)
{
    const char *text = a2lText(offset);
    return (len == 0 || text[0] == name[0]) && strncmp(text, name, len) == 0 && text[len] == '\0';
}

/* Searches in order of registration and returns the first match. Blocks are compared by tag and
   compounds by name; the kind of compound is not compared, so the caller must check it if a struct
   and an enum could share a name. */
A2mlTypeNode *a2mlFindDef(const char *name, size_t len, int wantBlock, int wantCompound)
{
    for (size_t i = 0; i < g_iCmpndDefNum; i++) {
        A2mlTypeNode *def = a2lPoolAt(&g_typeDefPool, g_pCmpndDefLst[i]);
        if (def->kind == A2ML_KIND_BLOCK ? wantBlock && a2mlTextIs(def->tag, name, len)
                                          : wantCompound && a2mlTextIs(def->name, name, len))
            return def;
    }
    return NULL;
}

/* What a by-name reference stands for; the node itself otherwise. */
const A2mlTypeNode *a2mlResolve(const A2mlTypeNode *node)
{
    if (node && (node->flags & A2ML_FLAG_REF)) {
        const A2mlTypeNode *def = a2mlDefAt(node->value);
        return def ? def : node;
    }
    return node;
}

static A2mlTypeNode *a2mlNew(uint16_t kind, size_t *index)
{
    /* The pool's count before the allocation is the index of the node about to be added, so
       nothing may be allocated between these two lines. */
    size_t at = g_typeDefPool.count;
    A2mlTypeNode *node = a2lPoolAlloc(&g_typeDefPool);
    if (!node) {
        a2lWarn("No typedef node to malloc!\r\n");
        return NULL;
    }
    node->kind = kind;
    if (index)
        *index = at;
    return node;
}

static int a2mlRegister(size_t poolIndex)
{
    if (g_iCmpndDefNum == g_iCmpndDefCap) {
        size_t cap = g_iCmpndDefCap ? g_iCmpndDefCap * 2 : 256;
        /* The result goes into a separate variable, so the old list stays valid when realloc
           fails. */
        uint32_t *list = realloc(g_pCmpndDefLst, cap * sizeof *list);
        if (!list) {
            a2lWarn("No typedef node to malloc!\r\n");
            return 1;
        }
        g_pCmpndDefLst = list;
        g_iCmpndDefCap = cap;
    }
    g_pCmpndDefLst[g_iCmpndDefNum++] = (uint32_t)poolIndex;
    g_iDefGeneration++;
    return 0;
}

/* ---------------------------------------------------------------- the reader */

static A2mlTypeNode *a2mlTypeName(int depth);
static A2mlTypeNode *a2mlMember(int depth);

static int a2mlIsChar(uint16_t type, char c)
{
    return g_iRdTknType == type && g_cTknChar == c;
}

/* Returns 1 so that callers can report and fail in one statement. Line and column are counted from
   0 internally and printed from 1. */
static int a2mlSyntax(const char *what)
{
    a2lWarn("A2ML: %s at %d : %d\r\n", what, g_iLineNo + 1, (int)(g_iParsePstn - g_iLineStart) + 1);
    return 1;
}

/* Reads the next token and requires it to be this one character; the token stays current
   afterwards. */
static int a2mlExpect(uint16_t type, char c, const char *what)
{
    if (readOneToken() || !a2mlIsChar(type, c))
        return a2mlSyntax(what);
    return 0;
}

/* "(" member ")" followed by "*" or "+": the repetition flag of a member. */
static int a2mlRepeatEnd(A2mlTypeNode *member)
{
    if (a2mlExpect(TKN_BRACKET, ')', "Not matched token ')'"))
        return 1;
    if (readOneToken() || g_iRdTknType != TKN_PUNCT)
        return a2mlSyntax("Missing '*' or '+' after ')'");
    if (g_cTknChar != '*' && g_cTknChar != '+')
        return a2mlSyntax("There is no '*' or '+' after ')'");
    member->flags |= g_cTknChar == '*' ? A2ML_FLAG_REPEAT : A2ML_FLAG_REPEAT_PLUS;
    return 0;
}

static int a2mlEnumBody(A2mlTypeNode *node)
{
    /* link points at the place where the next enumerator is to be hung, which keeps the list in
       file order without searching for its end. */
    A2mlTypeNode **link = &node->child;
    uint32_t counter = 0;
    for (;;) {
        if (readOneToken())
            return 1;
        /* Tested before a name is required, so an empty list and a comma before the closing brace
           are both accepted. */
        if (a2mlIsChar(TKN_BRACKET, '}'))
            return 0;
        if (a2mlIsChar(TKN_PUNCT, ','))
            continue;
        if (g_iRdTknType != TKN_STRING)
            return a2mlSyntax("Enumeration missing '='");
        A2mlTypeNode *e = a2mlNew(A2ML_KIND_ENUMERATOR, NULL);
        if (!e)
            return 1;
        e->name = (int32_t)a2lStrOffset();
        *link = e;
        link = &e->next;
        if (readOneToken())
            return 1;
        if (g_iRdTknType == TKN_ASSIGN) {
            if (readOneToken() || g_iRdTknType != TKN_NUMBER)
                return a2mlSyntax("Enumeration missing value after '='");
            e->value = a2lDigitBits();
            if (readOneToken())
                return 1;
        } else {
            e->value = counter++;
            e->flags |= A2ML_FLAG_AUTO_VALUE;
        }
        if (a2mlIsChar(TKN_BRACKET, '}'))
            return 0;
        if (!a2mlIsChar(TKN_PUNCT, ','))
            return a2mlSyntax("Enumeration missing '='");
    }
}

static A2mlTypeNode *a2mlBlock(int depth)
{
    size_t index = 0;
    A2mlTypeNode *node = a2mlNew(A2ML_KIND_BLOCK, &index);
    if (!node)
        return NULL;
    if (readOneToken() || g_iRdTknType != TKN_STRING) {
        a2mlSyntax("Missing tag after block");
        return NULL;
    }
    node->tag = (int32_t)a2lStrOffset();
    /* Registered before its content is read, so a block precedes the definitions nested in it. It
       also stays listed when the content fails, and then has no child. */
    if (a2mlRegister(index) || readOneToken())
        return NULL;
    A2mlTypeNode *content = NULL;
    if (a2mlIsChar(TKN_BRACKET, '(')) {
        if (readOneToken() || g_iRdTknType != TKN_IDENT || !(content = a2mlMember(depth + 1)) || a2mlRepeatEnd(content))
            return NULL;
    } else if (g_iRdTknType == TKN_IDENT) {
        if (!(content = a2mlMember(depth + 1)))
            return NULL;
    } else {
        a2mlSyntax("Invalid type define");
        return NULL;
    }
    node->child = content;
    /* When the content is only a reference by name, the block takes over its list position, so the
       definition can be found from the block node directly. */
    if (content->flags & A2ML_FLAG_REF) {
        node->flags |= A2ML_FLAG_BLOCK_REF;
        node->value = content->value;
    }
    return node;
}

/* A tagged member: the tag string is the current token. */
static A2mlTypeNode *a2mlTaggedMember(int depth)
{
    /* The tag must be taken now, because the next readOneToken replaces the current token. */
    int32_t tag = (int32_t)a2lStrOffset();
    if (readOneToken())
        return NULL;
    A2mlTypeNode *member;
    if (g_iRdTknType == TKN_IDENT) {
        member = a2mlMember(depth + 1);
    } else if (a2mlIsChar(TKN_PUNCT, ';') || a2mlIsChar(TKN_BRACKET, ')')) {
        /* Leaves the ';' or ')' to be read again, since a2mlCompoundBody or a2mlRepeatEnd expects
           to find it after the member. */
        g_iPrvRdTkn = 1;
        member = a2mlNew(A2ML_KIND_TAG_ONLY, NULL);
    } else {
        a2mlSyntax("Invalid type define");
        return NULL;
    }
    if (member)
        member->tag = tag;
    return member;
}

/* Members of a struct (tagged: of a taggedstruct or taggedunion) up to '}'. */
static int a2mlCompoundBody(A2mlTypeNode *node, int tagged, int depth)
{
    A2mlTypeNode **link = &node->child;
    for (;;) {
        if (readOneToken())
            return 1;
        if (a2mlIsChar(TKN_BRACKET, '}'))
            return 0;
        if (a2mlIsChar(TKN_PUNCT, ';'))
            continue;
        int repeated = a2mlIsChar(TKN_BRACKET, '(');
        if (repeated && readOneToken())
            return 1;
        A2mlTypeNode *member = NULL;
        /* A struct takes any type here but no tags. The tagged kinds take a tag string, or a
           block, which brings its own tag. */
        if (tagged && g_iRdTknType == TKN_STRING)
            member = a2mlTaggedMember(depth);
        else if (g_iRdTknType == TKN_IDENT && (!tagged || a2lTknIs("block")))
            member = a2mlMember(depth);
        else
            return a2mlSyntax("Invalid type define");
        /* The closing ")*" is read only after the whole member, including its array dimensions, so
           the flag lands on the finished node. */
        if (!member || (repeated && a2mlRepeatEnd(member)))
            return 1;
        *link = member;
        link = &member->next;
        /* Tolerated: a last member without its ';' before the '}'. */
        if (readOneToken())
            return 1;
        if (a2mlIsChar(TKN_BRACKET, '}'))
            g_iPrvRdTkn = 1;
        else if (!a2mlIsChar(TKN_PUNCT, ';'))
            return a2mlSyntax("Missing ';'");
    }
}

/* A type keyword is the current token. */
static A2mlTypeNode *a2mlTypeName(int depth)
{
    /* Structs, blocks and tagged members call each other recursively, so this limit keeps a deeply
       nested description from exhausting the stack. */
    if (depth > A2L_A2ML_DEPTH_MAX) {
        a2mlSyntax("A2ML types are nested too deeply");
        return NULL;
    }
    if (a2lTknLen() > A2L_MAX_KEYWORD_LEN) {
        a2lWarn("The identifier is too long!\r\n");
        return NULL;
    }
    /* The kind is a position in the table of type keywords; those from g_iCmpndBeginIdx on have a
       body or a name, the ones before are basic types. */
    int kind = a2lFindBaseDef(a2lTknText(), a2lTknLen());
    if (kind < 0) {
        a2lWarn("unrecognise identifier %s\r\n", a2lTknCopy());
        return NULL;
    }
    if (kind == A2ML_KIND_BLOCK)
        return a2mlBlock(depth);
    size_t index = 0;
    A2mlTypeNode *node = a2mlNew((uint16_t)kind, &index);
    if (!node || kind < g_iCmpndBeginIdx)
        return node;
    if (readOneToken())
        return NULL;
    /* A name followed by '{' defines a type; followed by anything else it refers to one, and that
       token is put back for the caller. */
    if (g_iRdTknType == TKN_IDENT) {
        node->name = (int32_t)a2lIdenOffset();
        if (readOneToken())
            return NULL;
        if (!a2mlIsChar(TKN_BRACKET, '{')) {
            g_iPrvRdTkn = 1;
            node->flags |= A2ML_FLAG_REF;
            node->value = UINT32_MAX;
            /* Only types registered so far are found, and the kind must agree as well as the name.
               The list position is stored, not a pointer, for a2mlResolve to look up. */
            for (uint32_t i = 0; i < g_iCmpndDefNum; i++) {
                A2mlTypeNode *def = a2mlDefAt(i);
                if (def->kind == node->kind && strcmp(a2lText(def->name), a2lText(node->name)) == 0) {
                    node->value = i;
                    break;
                }
            }
            /* Only a warning: the reference stays in the tree with UINT32_MAX as its value and
               parsing goes on. */
            if (node->value == UINT32_MAX)
                a2lWarn("Referenced type is not defined!\r\n");
            return node;
        }
        /* Registration comes before the body, so a member inside "struct S" may refer to S itself.
           Code that follows references must therefore limit its own depth. */
        if (a2mlRegister(index))
            return NULL;
    } else if (!a2mlIsChar(TKN_BRACKET, '{')) {
        a2mlSyntax("Invaid '{'");
        return NULL;
    }
    /* Blocks were handled above, so a kind other than enum and struct is a taggedstruct or
       taggedunion here. */
    int rc = kind == A2ML_KIND_ENUM ? a2mlEnumBody(node)
                                    : a2mlCompoundBody(node, kind != A2ML_KIND_STRUCT, depth + 1);
    return rc ? NULL : node;
}

/* A type with its array dimensions ("char[256]"). */
static A2mlTypeNode *a2mlMember(int depth)
{
    A2mlTypeNode *node = a2mlTypeName(depth);
    if (!node)
        return NULL;
    for (;;) {
        if (readOneToken())
            return NULL;
        /* The first token that is not '[' belongs to the caller and is put back. */
        if (!a2mlIsChar(TKN_BRACKET, '[')) {
            g_iPrvRdTkn = 1;
            return node;
        }
        if (readOneToken() || g_iRdTknType != TKN_NUMBER) {
            a2mlSyntax("Not matched token ']'");
            return NULL;
        }
        uint32_t count = a2lDigitBits();
        if (a2mlExpect(TKN_BRACKET, ']', "Not matched token ']'"))
            return NULL;
        /* In a compound, value may hold the list position of the referenced definition, which a
           count would overwrite. */
        if (node->kind >= g_iCmpndBeginIdx)
            continue;   /* arrays of compounds are not described further */
        /* Several dimensions are multiplied into one element count: "[4][8]" sets 4 first and then
           4 * 8 = 32. */
        node->value = node->flags & A2ML_FLAG_ARRAY ? node->value * count : count;
        node->flags |= A2ML_FLAG_ARRAY;
    }
}

/* ---------------------------------------------------------------- the block */

static int a2mlSkipToEnd(void)
{
    a2lWarn("The rest of the A2ML description from line %d is not read\r\n", g_iLineNo + 1);
    /* The token that caused the error may itself be the end. It is then kept as the current token,
       and the put-back mark is cleared so that it is not delivered twice. */
    if (g_iRdTknType == TKN_END || g_iRdTknType == TKN_EOF) {
        g_iPrvRdTkn = 0;
        return 0;
    }
    for (;;) {
        if (readOneToken())
            return 1;
        if (g_iRdTknType == TKN_END || g_iRdTknType == TKN_EOF)
            return 0;
    }
}

static void a2mlWriteDump(void);

/* Returns 0 when the block was passed, even if parts of it could not be understood, 1 when reading
   fails and 2 when popIden rejects the name after /end. */
int parseMdlA2ML(void)
{
    A2lNode *node = a2lNewBlock(A2L_MDL_A2ML);
    if (!node)
        return 1;
    node->name = a2lStoreCStr("A2ML");
    /* Only the tree starts afresh; definitions already registered stay listed until
       a2mlResetDefinitions, so their positions remain valid. */
    g_pTypeRoot = NULL;
    A2mlTypeNode **link = &g_pTypeRoot;
    for (;;) {
        if (readOneToken())
            return 1;
        if (g_iRdTknType == TKN_IDENT) {
            A2mlTypeNode *decl = a2mlTypeName(0);
            if (decl) {
                *link = decl;
                link = &decl->next;
            }
            /* A declaration that was read is already linked at this point, so a missing ';' after
               it loses only what follows. */
            if (!decl || a2mlExpect(TKN_PUNCT, ';', "Missing ';'")) {
                if (a2mlSkipToEnd())
                    return 1;
            }
            /* After a skip the current token is the end and control falls through to the code
               below; after a normal ';' the next declaration is read. */
            if (g_iRdTknType != TKN_END && g_iRdTknType != TKN_EOF)
                continue;
        } else if (g_iRdTknType == TKN_PUNCT && g_cTknChar == ';') {
            continue;
        } else if (g_iRdTknType != TKN_END && g_iRdTknType != TKN_EOF) {
            a2mlSyntax("Invalid type define");
            if (a2mlSkipToEnd())
                return 1;
        }
        /* End of input closes the block without a name to check and without a dump. */
        if (g_iRdTknType == TKN_EOF) {
            a2lCloseBlock(node);
            return 0;
        }
        if (a2lReadIdent()) {
            a2lError("Missing identifier after /end at %d\r\n", g_iLineNo);
            return 1;
        }
        if (popIden())
            return 2;
        /* A dump that cannot be written gives a warning at most and does not change the result of
           the parse. */
        a2mlWriteDump();
        a2lCloseBlock(node);
        return 0;
    }
}

/* ---------------------------------------------------------------- the dump */

typedef struct {
    char *text;
    /* len does not count the closing zero, so cap must be at least len + 1. */
    size_t len, cap;
} A2mlText;

static A2mlText g_dump;

static void a2mlPut(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

static void a2mlPut(const char *fmt, ...)
{
    char piece[1200];
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(piece, sizeof piece, fmt, args);
    va_end(args);
    if (n <= 0)
        return;
    /* vsnprintf returns the length the full text would have had; a piece longer than the buffer is
       cut to 1199 characters. */
    size_t len = (size_t)n < sizeof piece ? (size_t)n : sizeof piece - 1;
    if (g_dump.len + len + 1 > g_dump.cap) {
        size_t cap = g_dump.cap ? g_dump.cap * 2 : 4096;
        while (cap < g_dump.len + len + 1)
            cap *= 2;
        char *text = realloc(g_dump.text, cap);
        /* Without memory this piece is dropped, and the text gathered so far stays intact. */
        if (!text)
            return;
        g_dump.text = text;
        g_dump.cap = cap;
    }
    /* The extra byte copies the closing zero, so the buffer is a complete C string after each
       append. */
    memcpy(g_dump.text + g_dump.len, piece, len + 1);
    g_dump.len += len;
}

static void a2mlIndent(int level)
{
    for (int i = 0; i < level; i++)
        a2mlPut("    ");
}

static void a2mlDumpType(const A2mlTypeNode *n, int level, int depth);

static void a2mlDumpMembers(const A2mlTypeNode *n, int level, int depth)
{
    a2mlPut("\n");
    a2mlIndent(level);
    a2mlPut("{\n");
    for (const A2mlTypeNode *m = n->child; m; m = m->next) {
        a2mlIndent(level + 1);
        if (n->kind == A2ML_KIND_ENUM) {
            a2mlPut("\"%s\"", a2lText(m->name));
            /* Only values given in the file are printed; counted ones are left out as they were in
               the source. */
            if (!(m->flags & A2ML_FLAG_AUTO_VALUE))
                a2mlPut(" = %d", (int)m->value);
            a2mlPut(m->next ? ",\n" : "\n");
            continue;
        }
        a2mlDumpType(m, level + 1, depth + 1);
        a2mlPut(";\n");
    }
    a2mlIndent(level);
    a2mlPut("}");
}

/* One element in line: repetition, tag, keyword, name, members, array. */
static void a2mlDumpType(const A2mlTypeNode *n, int level, int depth)
{
    /* Ends the recursion on very deep trees; what lies below is left out of the dump. */
    if (depth > A2L_A2ML_DEPTH_MAX + 2)
        return;
    int repeated = (n->flags & (A2ML_FLAG_REPEAT | A2ML_FLAG_REPEAT_PLUS)) != 0;
    if (repeated)
        a2mlPut("(");
    /* Offset 0 stands for "no tag". A block prints its tag after the keyword instead. */
    if (n->tag && n->kind != A2ML_KIND_BLOCK)
        a2mlPut("\"%s\" ", a2lText(n->tag));
    /* A tag-only member has no keyword, and the upper bound keeps the kind within the keyword
       table. */
    if (n->kind != A2ML_KIND_TAG_ONLY && n->kind <= A2ML_KIND_TAGGEDUNION)
        a2mlPut("%s", g_pszPreDefTypeKw[n->kind]);
    if (n->kind == A2ML_KIND_BLOCK) {
        a2mlPut(" \"%s\" ", a2lText(n->tag));
        if (n->child)
            a2mlDumpType(n->child, level, depth + 1);
        else
            a2lWarn("The reference of the block is null\r\n");
    } else if (n->kind >= g_iCmpndBeginIdx && n->kind <= A2ML_KIND_TAGGEDUNION) {
        const char *name = a2lText(n->name);
        if (*name)
            a2mlPut(" %s", name);
        /* A reference prints just its keyword and name. Following it could loop for ever on a type
           that refers to itself. */
        if (!(n->flags & A2ML_FLAG_REF))
            a2mlDumpMembers(n, level, depth);
    }
    if (n->flags & A2ML_FLAG_ARRAY)
        a2mlPut("[%u]", n->value);
    if (repeated)
        a2mlPut(")*");
}

/* The returned text belongs to g_dump: the next call overwrites it and a2mlFreeDump releases it,
   so callers must not free it. */
const char *traverseA2ML(void)
{
    g_dump.len = 0;
    a2mlPut("%s", "");
    for (const A2mlTypeNode *n = g_pTypeRoot; n; n = n->next) {
        a2mlDumpType(n, 0, 0);
        a2mlPut(";\n");
    }
    return g_dump.text ? g_dump.text : "";
}

/* Written only into the folder the program asked for, through a temporary
 * file renamed into place. */
static void a2mlWriteDump(void)
{
    if (!g_szA2mlDumpDir)
        return;
    const char *text = traverseA2ML();
    /* The 32 spare bytes cover the longer ending "/a2ml.txt.tmp", 13 characters, and the closing
       zero. */
    size_t n = strlen(g_szA2mlDumpDir) + 32;
    char *path = malloc(n), *tmp = malloc(n);
    if (path && tmp) {
        snprintf(path, n, "%s/a2ml.txt", g_szA2mlDumpDir);
        snprintf(tmp, n, "%s/a2ml.txt.tmp", g_szA2mlDumpDir);
        FILE *f = fopen(tmp, "wb");
        int ok = f && fwrite(text, 1, strlen(text), f) == strlen(text);
        /* Buffered data may reach the disk only at fclose, so its failure counts as a failed write
           and the previous a2ml.txt is kept. */
        if (f && fclose(f) != 0)
            ok = 0;
        if (!ok || rename(tmp, path) != 0) {
            a2lWarn("open file failed\r\n");
            unlink(tmp);
        }
    }
    free(path);
    free(tmp);
}

/* Releases the dump text and the definition list, not the type nodes. Pointers and sizes go back
   to zero, so both buffers can grow again from nothing. */
void a2mlFreeDump(void)
{
    free(g_dump.text);
    g_dump.text = NULL;
    g_dump.len = g_dump.cap = 0;
    free(g_pCmpndDefLst);
    g_pCmpndDefLst = NULL;
    g_iCmpndDefNum = g_iCmpndDefCap = 0;
}
