/* The tokenizer: a pull reader over the text in memory. Each readOneToken
 * leaves the kind and extent of one token in globals; identifier and number
 * texts stay in the input and are read through their indices. Comments are
 * skipped like blanks. "/include" switches to the named file and back at its
 * end, so the parsers never see it. */
#include "a2l_internal.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const char *g_szBufHead = "";
size_t g_iBufSize = 0;
size_t g_iParsePstn = 0;
int g_iLineNo = 0;
int g_iColNo = 0;
size_t g_iLineStart = 0;

uint16_t g_iRdTknType = TKN_EOF;
size_t g_iTknStart = 0, g_iTknEnd = 0;
char g_szStrBuf[A2L_STR_BUF_LEN];
size_t g_iStrLen = 0;
size_t g_iDgtStart = 0, g_iDgtEnd = 0;
int g_iDgtType = DGT_DECIMAL;
char g_cTknChar = 0;
int g_iPrvRdTkn = 0;
char g_szIden[A2L_IDEN_LEN];

/* ---------------------------------------------------------------- character classes */

enum { CC_SKIP = 0, CC_SPACE, CC_LF, CC_CR, CC_IDENT, CC_DIGIT, CC_MINUS, CC_QUOTE,
       CC_BRACKET, CC_PUNCT, CC_ASSIGN, CC_SLASH };

static unsigned char g_charClass[256];
static unsigned char g_identCont[256];   /* letters, digits, '_' and '.' */
static unsigned char g_identStop[256];   /* what may follow an identifier directly */
static unsigned char g_hexDigit[256];

static void a2lInitClasses(void)
{
    if (g_charClass['A'] == CC_IDENT)
        return;
    for (int c = 'A'; c <= 'Z'; c++)
        g_charClass[c] = g_charClass[c + 32] = CC_IDENT;
    g_charClass['_'] = CC_IDENT;
    for (int c = '0'; c <= '9'; c++)
        g_charClass[c] = CC_DIGIT;
    g_charClass[' '] = g_charClass['\t'] = CC_SPACE;
    g_charClass['\n'] = CC_LF;
    g_charClass['\r'] = CC_CR;
    g_charClass['-'] = CC_MINUS;
    g_charClass['"'] = CC_QUOTE;
    for (const char *p = "()[]{}"; *p; p++)
        g_charClass[(unsigned char)*p] = CC_BRACKET;
    for (const char *p = "*+,;"; *p; p++)
        g_charClass[(unsigned char)*p] = CC_PUNCT;
    g_charClass['='] = CC_ASSIGN;
    g_charClass['/'] = CC_SLASH;
    for (int c = 0; c < 256; c++)
        g_identCont[c] = g_charClass[c] == CC_IDENT || g_charClass[c] == CC_DIGIT || c == '.';
    for (const char *p = " \t\n\r();=[]{}"; *p; p++)
        g_identStop[(unsigned char)*p] = 1;
    for (const char *p = "0123456789abcdefABCDEF"; *p; p++)
        g_hexDigit[(unsigned char)*p] = 1;
}

static inline int isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

static inline int isHexDigit(unsigned char c)
{
    return g_hexDigit[c];
}

/* ---------------------------------------------------------------- input frames */

typedef struct {
    const char *buf;
    size_t size, pos, lineStart;
    int line;
    char *owned;   /* the included file's text, freed when it is left */
    char *dir;     /* folder that an /include inside this input is resolved against */
} A2lInput;

static A2lInput g_inStack[A2L_INCLUDE_DEPTH_MAX];
static int g_inDepth = 0;
static char *g_curOwned = NULL;
static char *g_curDir = NULL;

static void a2lLeaveInput(void)
{
    free(g_curOwned);
    free(g_curDir);
    A2lInput *in = &g_inStack[--g_inDepth];
    g_szBufHead = in->buf;
    g_iBufSize = in->size;
    g_iParsePstn = in->pos;
    g_iLineStart = in->lineStart;
    g_iLineNo = in->line;
    g_curOwned = in->owned;
    g_curDir = in->dir;
}

static char *a2lDirOf(const char *path)
{
    const char *slash = strrchr(path, '/');
    size_t n = slash ? (size_t)(slash - path) : 1;
    char *dir = malloc(n + 1);
    if (dir) {
        memcpy(dir, slash ? path : ".", n);
        dir[n] = '\0';
    }
    return dir;
}

void a2lTokenizerStart(const char *buf, size_t size, const char *baseDir)
{
    a2lInitClasses();
    a2lTokenizerEnd();
    g_szBufHead = buf ? buf : "";
    g_iBufSize = buf ? size : 0;
    g_iParsePstn = 0;
    g_iLineNo = 0;
    g_iColNo = 0;
    g_iLineStart = 0;
    g_iRdTknType = TKN_EOF;
    g_iPrvRdTkn = 0;
    g_iStrLen = 0;
    g_szStrBuf[0] = '\0';
    g_curDir = baseDir ? strdup(baseDir) : NULL;
}

void a2lTokenizerEnd(void)
{
    while (g_inDepth > 0)
        a2lLeaveInput();
    free(g_curOwned);
    free(g_curDir);
    g_curOwned = NULL;
    g_curDir = NULL;
}

/* Reads the file an /include names and continues in it. */
static int a2lEnterInclude(const char *name)
{
    if (!g_curDir) {
        a2lError("Cannot read /include \"%s\" at %d: a buffer has no folder to read it from\r\n", name, g_iLineNo);
        return TKN_ERR_INCLUDE;
    }
    if (g_inDepth >= A2L_INCLUDE_DEPTH_MAX) {
        a2lError("/include \"%s\" at %d is nested too deeply\r\n", name, g_iLineNo);
        return TKN_ERR_INCLUDE;
    }
    size_t nameLen = strlen(name), dirLen = strlen(g_curDir);
    char *path = malloc(dirLen + nameLen + 2);
    if (!path) {
        a2lError("Cannot read /include \"%s\" at %d\r\n", name, g_iLineNo);
        return TKN_ERR_INCLUDE;
    }
    if (name[0] == '/')
        memcpy(path, name, nameLen + 1);
    else
        snprintf(path, dirLen + nameLen + 2, "%s/%s", g_curDir, name);
    FILE *f = fopen(path, "rb");
    char *text = NULL;
    long size = -1;
    if (f && fseek(f, 0, SEEK_END) == 0 && (size = ftell(f)) >= 0 && (size_t)size < A2L_MAX_INPUT_BYTES &&
        fseek(f, 0, SEEK_SET) == 0 && (text = malloc((size_t)size + 1)) != NULL &&
        fread(text, 1, (size_t)size, f) != (size_t)size) {
        free(text);
        text = NULL;
    }
    if (f)
        fclose(f);
    char *dir = text ? a2lDirOf(path) : NULL;
    if (!text || !dir) {
        a2lError("Cannot read /include \"%s\" at %d\r\n", name, g_iLineNo);
        free(text);
        free(path);
        return TKN_ERR_INCLUDE;
    }
    free(path);
    A2lInput *in = &g_inStack[g_inDepth++];
    in->buf = g_szBufHead;
    in->size = g_iBufSize;
    in->pos = g_iParsePstn;
    in->lineStart = g_iLineStart;
    in->line = g_iLineNo;
    in->owned = g_curOwned;
    in->dir = g_curDir;
    g_curOwned = text;
    g_curDir = dir;
    g_szBufHead = text;
    g_iBufSize = (size_t)size;
    g_iParsePstn = 0;
    g_iLineStart = 0;
    g_iLineNo = 0;
    return 0;
}

/* ---------------------------------------------------------------- mapped input */

/* The pages of a file's text behind the read position are handed back in
 * steps, so that the text and the tree built from it are not held in memory
 * at the same time. A margin stays, and so does everything from the start
 * of the last identifier or number on: a page handed back reads as zeros. */
#define A2L_DROP_KEEP ((size_t)1 << 20)
#define A2L_DROP_STEP ((size_t)4 << 20)
#define A2L_DROP_ALIGN ((size_t)2 << 20)

static const char *s_dropBase;
static size_t s_dropDone;
/* The read position from which the next step is handed back (SIZE_MAX:
 * none): one comparison per token while nothing is due. */
static size_t s_dropNext = SIZE_MAX;

void a2lTokenizerDropBehind(const char *mappedBase)
{
    s_dropBase = mappedBase;
    s_dropDone = 0;
    s_dropNext = mappedBase ? A2L_DROP_KEEP + A2L_DROP_STEP + 1 : SIZE_MAX;
}

static void a2lDropBehind(void)
{
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    size_t upto = g_iParsePstn - A2L_DROP_KEEP;
    if (upto > g_iTknStart)
        upto = g_iTknStart;
    if (upto > g_iDgtStart)
        upto = g_iDgtStart;
    /* Whole huge pages where the text has them, so that they go back whole
     * and the tree growing meanwhile can take them up again. */
    upto &= upto >= A2L_DROP_ALIGN ? ~(A2L_DROP_ALIGN - 1) : ~(page - 1);
    if (upto > s_dropDone)
        (void)madvise((void *)(s_dropBase + s_dropDone), upto - s_dropDone, MADV_DONTNEED);
    s_dropDone = upto;
    s_dropNext = s_dropDone + A2L_DROP_KEEP + A2L_DROP_STEP + 1;
}

/* ---------------------------------------------------------------- readers */

/* The end of an identifier whose rest starts at pos: sixteen bytes a step
 * where the processor has the instructions for it, else four, while they are
 * surely inside the input. */
static inline size_t identEnd(const unsigned char *b, size_t pos, size_t size)
{
#if defined(__SSE2__)
    const __m128i below_a = _mm_set1_epi8('a' - 1), above_z = _mm_set1_epi8('z' + 1);
    const __m128i below_0 = _mm_set1_epi8('0' - 1), above_9 = _mm_set1_epi8('9' + 1);
    const __m128i lowerBit = _mm_set1_epi8(0x20), underscore = _mm_set1_epi8('_'), dot = _mm_set1_epi8('.');
    while (pos + 16 <= size) {
        __m128i c = _mm_loadu_si128((const __m128i *)(b + pos));
        __m128i lower = _mm_or_si128(c, lowerBit);
        __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, below_a), _mm_cmpgt_epi8(above_z, lower));
        __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, below_0), _mm_cmpgt_epi8(above_9, c));
        __m128i other = _mm_or_si128(_mm_cmpeq_epi8(c, underscore), _mm_cmpeq_epi8(c, dot));
        unsigned in = (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), other));
        if (in != 0xFFFFu)
            return pos + (size_t)__builtin_ctz(~in);
        pos += 16;
    }
#endif
    while (pos + 4 <= size) {
        if (!g_identCont[b[pos]])
            return pos;
        if (!g_identCont[b[pos + 1]])
            return pos + 1;
        if (!g_identCont[b[pos + 2]])
            return pos + 2;
        if (!g_identCont[b[pos + 3]])
            return pos + 3;
        pos += 4;
    }
    while (pos < size && g_identCont[b[pos]])
        pos++;
    return pos;
}

/* The end of a run of spaces and tabs from pos: eight bytes a step, as
 * indentation comes in runs. */
static inline size_t blanksEnd(const unsigned char *b, size_t pos, size_t size)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (pos + 8 <= size) {
        uint64_t w;
        memcpy(&w, b + pos, sizeof w);
        uint64_t notSpace = w ^ 0x2020202020202020ull;
        if (notSpace) {
            pos += (size_t)__builtin_ctzll(notSpace) >> 3;
            if (b[pos] != '\t')
                return pos;
            pos++;
            continue;
        }
        pos += 8;
    }
#endif
    while (pos < size && (b[pos] == ' ' || b[pos] == '\t'))
        pos++;
    return pos;
}

/* Counts the line ends of a stretch of a string token. */
static void countLines(const char *b, size_t from, size_t to)
{
    const char *p = b + from, *end = b + to;
    while (p < end && (p = memchr(p, '\n', (size_t)(end - p))) != NULL) {
        g_iLineNo++;
        g_iLineStart = (size_t)(++p - b);
    }
}

/* A string without escapes that fits the buffer, found with two searches
 * instead of byte by byte: 1 when read. */
static int readPlainStr(void)
{
    const char *b = g_szBufHead;
    size_t start = g_iParsePstn + 1, size = g_iBufSize;
    if (start >= size)
        return 0;
    const char *quote = memchr(b + start, '"', size - start);
    if (!quote)
        return 0;
    size_t len = (size_t)(quote - (b + start));
    if (len > A2L_STR_BUF_LEN - 1 || memchr(b + start, '\\', len))
        return 0;
    memcpy(g_szStrBuf, b + start, len);
    g_szStrBuf[len] = '\0';
    g_iStrLen = len;
    countLines(b, start, start + len);
    g_iParsePstn = start + len + 1;
    g_iRdTknType = TKN_STRING;
    return 1;
}

/* Read position at the opening quote. */
/* The readers of rarer tokens stay out of readOneToken, so that its own
 * path (blanks, identifiers, keywords) keeps few registers to save. */
__attribute__((noinline)) static int readOneStr(void)
{
    if (readPlainStr())
        return 0;
    const char *b = g_szBufHead;
    size_t pos = g_iParsePstn + 1, size = g_iBufSize, n = 0;
    int startLine = g_iLineNo, afterEscape = 0;
    g_iRdTknType = TKN_STRING;
    while (pos < size) {
        char c = b[pos++];
        if (c == '"') {
            g_szStrBuf[n] = '\0';
            g_iStrLen = n;
            g_iParsePstn = pos;
            return 0;
        }
        if (n >= A2L_STR_BUF_LEN - 1)
            break;
        if (c == '\\' && !afterEscape && pos < size) {
            char e = b[pos++];
            afterEscape = 1;
            if (e == '\n') {
                g_iLineNo++;
                g_iLineStart = pos;
            }
            g_szStrBuf[n++] = e == 'n' ? '\n' : e;
            continue;
        }
        afterEscape = 0;
        if (c == '\n') {
            g_iLineNo++;
            g_iLineStart = pos;
        }
        g_szStrBuf[n++] = c;
    }
    g_szStrBuf[n < A2L_STR_BUF_LEN ? n : A2L_STR_BUF_LEN - 1] = '\0';
    g_iStrLen = 0;
    g_iParsePstn = pos;
    a2lError("Read string overflow at at %d\r\n", startLine);
    return TKN_ERR_CHAR;
}

/* Read position at the first digit or the '-'. An exponent makes a float. */
__attribute__((noinline)) static int readOneNum(void)
{
    const unsigned char *b = (const unsigned char *)g_szBufHead;
    size_t pos = g_iParsePstn, size = g_iBufSize;
    g_iRdTknType = TKN_NUMBER;
    g_iDgtStart = pos;
    g_iDgtType = DGT_DECIMAL;
    if (b[pos] == '-')
        pos++;
    if (b[pos] == '0' && pos + 1 < size && (b[pos + 1] == 'x' || b[pos + 1] == 'X')) {
        g_iDgtType = DGT_HEX;
        for (pos += 2; pos < size && isHexDigit(b[pos]); pos++)
            ;
    } else {
        while (pos < size && isDigit(b[pos]))
            pos++;
        if (pos < size && b[pos] == '.') {
            if (pos + 1 >= size || !isDigit(b[pos + 1])) {
                g_iParsePstn = pos;
                a2lError("Invalid '.'!\r\n");
                return TKN_ERR_NUMBER;
            }
            g_iDgtType = DGT_FLOAT;
            for (pos++; pos < size && isDigit(b[pos]); pos++)
                ;
            if (pos < size && b[pos] == '.') {
                g_iParsePstn = pos;
                a2lError("Invalid '.'!\r\n");
                return TKN_ERR_NUMBER;
            }
        }
        if (pos < size && (b[pos] == 'e' || b[pos] == 'E')) {
            size_t p = pos + 1;
            if (p < size && (b[p] == '+' || b[p] == '-'))
                p++;
            if (p < size && isDigit(b[p])) {
                g_iDgtType = DGT_FLOAT;
                for (pos = p; pos < size && isDigit(b[pos]); pos++)
                    ;
            }
        }
    }
    g_iParsePstn = pos;
    g_iDgtEnd = pos - 1;
    if (pos - g_iDgtStart >= A2L_IDEN_LEN) {
        a2lError("Number is too long at %d!\r\n", g_iLineNo);
        return TKN_ERR_LONG;
    }
    return 0;
}

/* Skips a comment at the read position; the end of the input ends it. */
__attribute__((noinline)) static void readOneAntn(void)
{
    const char *b = g_szBufHead;
    size_t pos = g_iParsePstn + 2, size = g_iBufSize;
    if (b[g_iParsePstn + 1] == '/') {
        const char *lf = pos < size ? memchr(b + pos, '\n', size - pos) : NULL;
        pos = lf ? (size_t)(lf - b) : size;
    } else {
        for (; pos < size; pos++) {
            if (b[pos] == '*' && pos + 1 < size && b[pos + 1] == '/') {
                pos += 2;
                break;
            }
            if (b[pos] == '\n' || (b[pos] == '\r' && (pos + 1 >= size || b[pos + 1] != '\n'))) {
                g_iLineNo++;
                g_iLineStart = pos + 1;
            }
        }
        if (pos > size)
            pos = size;
    }
    g_iParsePstn = pos;
}

__attribute__((noinline)) static int a2lIncludeDirective(void)
{
    g_iParsePstn += 8;
    int rc = readOneToken();
    if (rc)
        return rc;
    char name[A2L_STR_BUF_LEN];
    if (g_iRdTknType == TKN_STRING) {
        memcpy(name, g_szStrBuf, g_iStrLen + 1);
    } else if (g_iRdTknType == TKN_IDENT) {
        memcpy(name, a2lTknCopy(), strlen(g_szIden) + 1);
    } else {
        a2lError("Missing file name after /include at %d\r\n", g_iLineNo);
        return TKN_ERR_INCLUDE;
    }
    return a2lEnterInclude(name);
}

__attribute__((noinline)) static int a2lBadIdentEnd(unsigned char c)
{
    a2lError("Invalid character '%c' after identifier \"%s\" at %d\r\n", c >= 0x20 && c < 0x7F ? c : '?', a2lTknCopy(),
             g_iLineNo);
    return TKN_ERR_CHAR;
}

int readOneToken(void)
{
    if (g_iPrvRdTkn) {
        g_iPrvRdTkn = 0;
        return 0;
    }
    if (g_iStoreFail) {
        g_iRdTknType = TKN_EOF;
        return TKN_ERR_STORE;
    }
    if (g_iParsePstn >= s_dropNext && g_szBufHead == s_dropBase)
        a2lDropBehind();
    for (;;) {
        const unsigned char *b = (const unsigned char *)g_szBufHead;
        size_t pos = g_iParsePstn, size = g_iBufSize;
        g_iRdTknType = TKN_EOF;
        while (pos < size) {
            unsigned char c = b[pos];
            /* Blanks, line ends and identifiers make up most of a file:
             * they are taken before the dispatch on the character's class. */
            if (c == ' ' || c == '\t') {
                pos = blanksEnd(b, pos + 1, size);
                continue;
            }
            if (c == '\n') {
                g_iLineNo++;
                g_iLineStart = ++pos;
                continue;
            }
            unsigned char cls = g_charClass[c];
            if (cls == CC_IDENT) {
                size_t start = pos;
                pos = identEnd(b, pos + 1, size);
                g_iParsePstn = pos;
                g_iTknStart = start;
                g_iTknEnd = pos - 1;
                g_iRdTknType = TKN_IDENT;
                if (pos >= size || g_identStop[b[pos]] ||
                    (b[pos] == '/' && pos + 1 < size && (b[pos + 1] == '/' || b[pos + 1] == '*')))
                    return 0;
                return a2lBadIdentEnd(b[pos]);
            }
            switch (cls) {
            case CC_CR:
                if (++pos < size && b[pos] == '\n')
                    continue;
                g_iLineNo++;
                g_iLineStart = pos;
                continue;
            case CC_MINUS:
                if (pos + 1 >= size || !isDigit(b[pos + 1])) {
                    pos++;
                    continue;
                }
                /* fall through */
            case CC_DIGIT:
                g_iParsePstn = pos;
                return readOneNum();
            case CC_QUOTE:
                g_iParsePstn = pos;
                return readOneStr();
            case CC_BRACKET:
            case CC_PUNCT:
            case CC_ASSIGN:
                g_cTknChar = (char)c;
                g_iParsePstn = pos + 1;
                g_iRdTknType = g_charClass[c] == CC_BRACKET ? TKN_BRACKET : g_charClass[c] == CC_PUNCT ? TKN_PUNCT : TKN_ASSIGN;
                return 0;
            case CC_SLASH:
                if (pos + 1 < size && (b[pos + 1] == '/' || b[pos + 1] == '*')) {
                    g_iParsePstn = pos;
                    readOneAntn();
                    pos = g_iParsePstn;
                    continue;
                }
                if (size - pos >= 6 && memcmp(b + pos, "/begin", 6) == 0) {
                    g_iParsePstn = pos + 6;
                    g_iRdTknType = TKN_BEGIN;
                    return 0;
                }
                if (size - pos >= 4 && memcmp(b + pos, "/end", 4) == 0) {
                    g_iParsePstn = pos + 4;
                    g_iRdTknType = TKN_END;
                    return 0;
                }
                if (size - pos >= 8 && memcmp(b + pos, "/include", 8) == 0) {
                    g_iParsePstn = pos;
                    int rc = a2lIncludeDirective();
                    if (rc)
                        return rc;
                    b = (const unsigned char *)g_szBufHead;
                    pos = g_iParsePstn;
                    size = g_iBufSize;
                    continue;
                }
                pos++;
                continue;
            default:
                pos++;
                continue;
            }
        }
        g_iParsePstn = pos;
        if (g_inDepth == 0)
            return 0;
        a2lLeaveInput();
    }
}

/* ---------------------------------------------------------------- helpers */

int a2lTknIs(const char *text)
{
    size_t len = a2lTknLen();
    const char *tkn = a2lTknText();
    return text[0] == tkn[0] && strncmp(text, tkn, len) == 0 && text[len] == '\0';
}

int a2lTknIsPrefixOf(const char *keyword)
{
    size_t len = a2lTknLen();
    return len <= strlen(keyword) && memcmp(keyword, a2lTknText(), len) == 0;
}

const char *a2lTknCopy(void)
{
    size_t len = a2lTknLen();
    if (len > A2L_IDEN_LEN - 1)
        len = A2L_IDEN_LEN - 1;
    memcpy(g_szIden, a2lTknText(), len);
    g_szIden[len] = '\0';
    return g_szIden;
}

int a2lReadIdent(void)
{
    int rc = readOneToken();
    if (rc)
        return rc;
    return g_iRdTknType == TKN_IDENT ? 0 : -1;
}
