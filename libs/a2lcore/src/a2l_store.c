/* The stores of one parse: node and record pools that grow in chunks (so the
 * pointers between nodes stay valid), the value buffer and value array that
 * grow by doubling, the identifier stack of open blocks, the registries of
 * modules and system constants, and the diagnostics of the parse. A small
 * file costs little memory: everything starts small and what a large parse
 * grew is given back at the next reset. */
#include "a2l_internal.h"

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

/* ---------------------------------------------------------------- messages */

int g_iA2lQuiet = 0;
static char g_szFirstError[512];
static int g_iWarnCount = 0;

static void a2lPrint(const char *text)
{
    if (!g_iA2lQuiet) {
        fputs(text, stdout);
        fflush(stdout);
    }
}

void a2lError(const char *fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    a2lPrint(text);
    if (g_szFirstError[0] == '\0') {
        size_t n = strlen(text);
        while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n'))
            text[--n] = '\0';
        memcpy(g_szFirstError, text, n + 1);
    }
}

void a2lWarn(const char *fmt, ...)
{
    if (g_iWarnCount > A2L_WARNING_PRINT_MAX)
        return;
    if (g_iWarnCount++ == A2L_WARNING_PRINT_MAX) {
        a2lPrint("Further warnings of this parse are not shown.\r\n");
        return;
    }
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    a2lPrint(text);
}

void a2lMsgReset(void)
{
    g_szFirstError[0] = '\0';
    g_iWarnCount = 0;
}

const char *a2lFirstError(void)
{
    return g_szFirstError;
}

/* ---------------------------------------------------------------- growth */

int g_iStoreFail = 0;

static void a2lStoreFailed(const char *what)
{
    if (!g_iStoreFail)
        a2lError("Out of memory: the %s cannot grow at %d\r\n", what, g_iLineNo);
    g_iStoreFail = 1;
}

/* Large stretches of fresh memory are faulted in by one call: a page fault
 * per page costs far more than the page itself on loaded (and virtual)
 * machines. Small ones are left to fault as they are touched. */
#define A2L_PREFAULT_MIN ((size_t)1 << 20)

static void a2lPrefault(void *start, size_t len)
{
#ifdef MADV_POPULATE_WRITE
    if (len < A2L_PREFAULT_MIN)
        return;
    uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t from = ((uintptr_t)start + page - 1) & ~(page - 1);
    uintptr_t to = ((uintptr_t)start + len) & ~(page - 1);
    if (to > from)
        (void)madvise((void *)from, to - from, MADV_POPULATE_WRITE); /* a hint: failure is harmless */
#else
    (void)start;
    (void)len;
#endif
}

/* The capacity that holds need elements (more than *cap): doubled from the
 * current one, or from initial, up to maxElems; 0, with the sticky failure
 * set, when need is beyond maxElems. */
static size_t a2lGrownCap(size_t cap, size_t need, size_t initial, size_t maxElems, const char *what)
{
    if (need > maxElems) {
        a2lStoreFailed(what);
        return 0;
    }
    size_t newCap = cap ? cap : initial;
    while (newCap < need)
        newCap = newCap > maxElems / 2 ? maxElems : newCap * 2;
    return newCap;
}

/* Moves the heap array to newCap elements; 0, or -1 with the sticky failure set. */
static int a2lRealloc(void **data, size_t *cap, size_t newCap, size_t elemSize, const char *what)
{
    void *p = realloc(*data, newCap * elemSize);
    if (!p) {
        a2lStoreFailed(what);
        return -1;
    }
    a2lPrefault((char *)p + *cap * elemSize, (newCap - *cap) * elemSize);
    *data = p;
    *cap = newCap;
    return 0;
}

/* Makes room for need elements; 0, or -1 with the sticky failure set. */
static int a2lGrow(void **data, size_t *cap, size_t need, size_t elemSize, size_t initial,
                   size_t maxElems, const char *what)
{
    if (need <= *cap)
        return 0;
    size_t newCap = a2lGrownCap(*cap, need, initial, maxElems, what);
    return newCap ? a2lRealloc(data, cap, newCap, elemSize, what) : -1;
}

/* Gives back what a large parse grew, keeping the small start size. */
static void a2lShrink(void **data, size_t *cap, size_t keep)
{
    if (*cap > keep) {
        free(*data);
        *data = NULL;
        *cap = 0;
    }
}

/* ---------------------------------------------------------------- huge pages */

/* Memory a process touches for the first time costs a fault per page, and
 * on loaded or virtual machines that costs far more than the page itself: a
 * large parse would spend most of its time there. Large stores therefore
 * live in mappings aligned to huge pages and marked for them, so that one
 * fault brings in 2 MiB. Where huge pages are not to be had, the system
 * hands out ordinary pages and only the speed is lost. */
#define A2L_HUGE ((size_t)2 << 20)

static size_t a2lHugeRound(size_t bytes)
{
    return (bytes + A2L_HUGE - 1) & ~(A2L_HUGE - 1);
}

/* A zeroed mapping of `bytes` (a multiple of A2L_HUGE) starting on a huge
 * page boundary; NULL when there is no room. */
static void *a2lHugeMap(size_t bytes)
{
    size_t span = bytes + A2L_HUGE;
    char *raw = mmap(NULL, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return NULL;
    char *p = (char *)(((uintptr_t)raw + A2L_HUGE - 1) & ~(uintptr_t)(A2L_HUGE - 1));
    size_t head = (size_t)(p - raw), tail = span - head - bytes;
    if (head)
        munmap(raw, head);
    if (tail)
        munmap(p + bytes, tail);
#ifdef MADV_HUGEPAGE
    (void)madvise(p, bytes, MADV_HUGEPAGE); /* a hint: failure is harmless */
#endif
    return p;
}

/* The value buffer and the value array: small ones on the heap; once one
 * needs a huge page's worth, it moves to a huge-page mapping with room for
 * what the input is likely to need (untouched room costs no memory), which
 * grows on without copying. */
typedef struct {
    size_t mapped;     /* bytes of its mapping; 0 while it is on the heap */
    size_t hintElems;  /* room taken at once when it leaves the heap */
} A2lArrayMap;

static int a2lGrowArray(void **data, size_t *cap, A2lArrayMap *map, size_t need, size_t elemSize, size_t initial,
                        size_t maxElems, const char *what)
{
    if (need <= *cap)
        return 0;
    size_t newCap = a2lGrownCap(*cap, need, initial, maxElems, what);
    if (!newCap)
        return -1;
    /* A large input goes to huge pages at once, a small one stays on the heap. */
    if (newCap * elemSize < A2L_HUGE && map->hintElems * elemSize < 4 * A2L_HUGE)
        return a2lRealloc(data, cap, newCap, elemSize, what);
    if (!map->mapped && newCap < map->hintElems)
        newCap = map->hintElems < maxElems ? map->hintElems : maxElems;
    size_t bytes = a2lHugeRound(newCap * elemSize);
    void *p;
    if (map->mapped) {
        p = mremap(*data, map->mapped, bytes, MREMAP_MAYMOVE);
        if (p == MAP_FAILED)
            p = NULL;
#ifdef MADV_HUGEPAGE
        else
            (void)madvise(p, bytes, MADV_HUGEPAGE);
#endif
    } else if ((p = a2lHugeMap(bytes)) != NULL) {
        if (*cap)
            memcpy(p, *data, *cap * elemSize);
        free(*data);
    }
    if (!p) {
        a2lStoreFailed(what);
        return -1;
    }
    *data = p;
    *cap = bytes / elemSize;
    map->mapped = bytes;
    return 0;
}

/* Gives back what a large parse grew, keeping a small heap array. */
static void a2lShrinkArray(void **data, size_t *cap, A2lArrayMap *map, size_t keep)
{
    if (map->mapped) {
        munmap(*data, map->mapped);
        map->mapped = 0;
        *data = NULL;
        *cap = 0;
    } else {
        a2lShrink(data, cap, keep);
    }
}

void *a2lHugeAlloc(size_t bytes, size_t *mapped)
{
    *mapped = a2lHugeRound(bytes ? bytes : 1);
    void *p = a2lHugeMap(*mapped);
    if (!p)
        *mapped = 0;
    return p;
}

void a2lHugeFree(void *p, size_t mapped)
{
    if (p)
        munmap(p, mapped);
}

/* ---------------------------------------------------------------- pools */

/* Elements of every chunk after the first: a huge page's worth. */
static size_t a2lBigElems(const A2lPool *pool)
{
    size_t n = A2L_HUGE / pool->elemSize;
    return n > pool->chunkElems ? n : pool->chunkElems;
}

static size_t a2lBigChunkBytes(const A2lPool *pool)
{
    return a2lHugeRound(a2lBigElems(pool) * pool->elemSize);
}

static char *a2lPoolChunkNew(A2lPool *pool)
{
    if (pool->nChunks == 0)
        return calloc(pool->chunkElems, pool->elemSize);
    char *mem = a2lHugeMap(a2lBigChunkBytes(pool));
    if (mem)
        a2lPrefault(mem, a2lBigChunkBytes(pool));
    return mem;
}

static void a2lPoolChunkFree(A2lPool *pool, size_t chunk)
{
    if (chunk > 0)
        munmap(pool->chunks[chunk], a2lBigChunkBytes(pool));
    else
        free(pool->chunks[chunk]);
}

/* Moves the pool on to its next chunk (the kept first one after a reset, or
 * a new one); 0, or -1 with the sticky failure set. */
static int a2lPoolNextChunk(A2lPool *pool)
{
    if (pool->count >= pool->maxElems) {
        a2lStoreFailed("record pool");
        return -1;
    }
    size_t chunk = pool->count < pool->chunkElems ? 0 : 1 + (pool->count - pool->chunkElems) / a2lBigElems(pool);
    if (chunk >= pool->nChunks) {
        if (pool->nChunks == pool->capChunks) {
            size_t cap = pool->capChunks;
            void *chunks = pool->chunks;
            if (a2lGrow(&chunks, &cap, cap + 1, sizeof(char *), 16, SIZE_MAX / sizeof(char *), "record pool"))
                return -1;
            pool->chunks = chunks;
            pool->capChunks = cap;
        }
        char *mem = a2lPoolChunkNew(pool);
        if (!mem) {
            a2lStoreFailed("record pool");
            return -1;
        }
        pool->chunks[pool->nChunks++] = mem;
    }
    size_t elems = chunk == 0 ? pool->chunkElems : a2lBigElems(pool);
    if (elems > pool->maxElems - pool->count)
        elems = pool->maxElems - pool->count;
    pool->next = pool->chunks[chunk];
    pool->left = elems;
    return 0;
}

void *a2lPoolAlloc(A2lPool *pool)
{
    if (pool->left == 0 && a2lPoolNextChunk(pool))
        return NULL;
    char *elem = pool->next;
    pool->next += pool->elemSize;
    pool->left--;
    /* Fresh chunks come zeroed from the system; only the kept first chunk
     * may hold an element of the last parse. */
    if (pool->count++ < pool->dirtyElems)
        memset(elem, 0, pool->elemSize);
    return elem;
}

void *a2lPoolAt(const A2lPool *pool, size_t index)
{
    if (index >= pool->count)
        return NULL;
    if (index < pool->chunkElems)
        return pool->chunks[0] + index * pool->elemSize;
    size_t big = a2lBigElems(pool), rest = index - pool->chunkElems;
    return pool->chunks[1 + rest / big] + (rest % big) * pool->elemSize;
}

void a2lPoolReset(A2lPool *pool)
{
    for (size_t i = 1; i < pool->nChunks; i++)
        a2lPoolChunkFree(pool, i);
    if (pool->nChunks > 1)
        pool->nChunks = 1;
    size_t used = pool->count < pool->chunkElems ? pool->count : pool->chunkElems;
    if (used > pool->dirtyElems)
        pool->dirtyElems = used;
    pool->count = 0;
    pool->next = NULL;
    pool->left = 0;
}

void a2lPoolFree(A2lPool *pool)
{
    for (size_t i = 0; i < pool->nChunks; i++)
        a2lPoolChunkFree(pool, i);
    pool->dirtyElems = 0;
    free(pool->chunks);
    pool->chunks = NULL;
    pool->nChunks = pool->capChunks = 0;
    pool->count = 0;
    pool->next = NULL;
    pool->left = 0;
}

#define A2L_POOL(T, perChunk, max) { sizeof(T), (perChunk), NULL, 0, 0, 0, (max), 0, NULL, 0 }

A2lPool g_ndPool = A2L_POOL(A2lNode, 4096, (size_t)1 << 28);
A2lPool g_chrctrstcPool = A2L_POOL(A2lChrctrstcRec, 1024, (size_t)1 << 26);
A2lPool g_axisPtsPool = A2L_POOL(A2lAxisPtsRec, 1024, (size_t)1 << 26);
A2lPool g_antnPool = A2L_POOL(A2lAntnRange, 1024, (size_t)1 << 26);
A2lPool g_memSegPool = A2L_POOL(A2lMemSegRec, 64, (size_t)1 << 20);
A2lPool g_typeDefPool = A2L_POOL(A2mlTypeNode, 1024, (size_t)1 << 24);
A2lPool g_dataVarPool = A2L_POOL(IfDataVar, 4096, (size_t)1 << 28);

static A2lPool *const g_allPools[] = {
    &g_ndPool, &g_chrctrstcPool, &g_axisPtsPool, &g_antnPool, &g_memSegPool, &g_typeDefPool, &g_dataVarPool
};

A2lNode *g_pRoot = NULL;
A2lNode **g_ppCurLstAddr = &g_pRoot;

A2lNode *a2lTakeNode(void)
{
    A2lNode *node = a2lPoolAlloc(&g_ndPool);
    if (!node)
        a2lError("No node to malloc!\r\n");
    return node;
}

/* ---------------------------------------------------------------- value buffer */

#define VALBUF_INITIAL 65536u
#define VALBUF_KEEP (1u << 20)
#define VALBUF_MAX ((size_t)INT32_MAX)

char *g_szValBuf = NULL;
int32_t g_iValBufHead = 0;
static size_t g_iValBufCap = 0;

static A2lArrayMap g_valBufMap;

int32_t a2lStoreText(const char *text, size_t len)
{
    size_t head = (size_t)g_iValBufHead;
    if (g_iStoreFail || len >= VALBUF_MAX - head)
        return -1;
    if (head + len + 1 > g_iValBufCap) {
        void *buf = g_szValBuf;
        if (a2lGrowArray(&buf, &g_iValBufCap, &g_valBufMap, head + len + 1, 1, VALBUF_INITIAL, VALBUF_MAX,
                         "value buffer"))
            return -1;
        g_szValBuf = buf;
    }
    memcpy(g_szValBuf + head, text, len);
    g_szValBuf[head + len] = '\0';
    g_iValBufHead = (int32_t)(head + len + 1);
    return (int32_t)head;
}

int32_t a2lStoreCStr(const char *text)
{
    return a2lStoreText(text, strlen(text));
}

void a2lReleaseText(int32_t offset)
{
    if (offset > 0 && offset < g_iValBufHead && g_iValBufHead - 1 - offset == (int32_t)strlen(g_szValBuf + offset))
        g_iValBufHead = offset;
}


/* Keyword texts of parameter nodes repeat endlessly; each is stored once. */
#define KW_TABLE_SIZE 1024u
static struct { int32_t offset; uint32_t hash; } g_kwTable[KW_TABLE_SIZE];
static unsigned g_kwCount = 0;

static uint32_t a2lHash(const char *text, size_t len)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < len; i++)
        h = (h ^ (uint8_t)text[i]) * 16777619u;
    return h;
}

/* The table's keywords met last, by length and first and last letter: most
 * keywords are found here without hashing them. Only offsets the table holds
 * are kept, and the value buffer only grows during a parse, so a text found
 * here is the one the table would give. */
#define KW_RECENT_SIZE 64u
static int32_t g_kwRecent[KW_RECENT_SIZE];

static int32_t *a2lKwRecentSlot(const char *text, size_t len)
{
    unsigned h = (unsigned)(unsigned char)text[0] * 7u + (unsigned)(unsigned char)text[len - 1] * 3u + (unsigned)len;
    return &g_kwRecent[h % KW_RECENT_SIZE];
}

int32_t a2lStoreKeyword(const char *text, size_t len)
{
    int32_t *recent = len ? a2lKwRecentSlot(text, len) : NULL;
    if (recent && *recent > 0 && (size_t)*recent + len < (size_t)g_iValBufHead &&
        memcmp(g_szValBuf + *recent, text, len) == 0 && g_szValBuf[*recent + len] == '\0')
        return *recent;
    uint32_t h = a2lHash(text, len);
    for (uint32_t i = h % KW_TABLE_SIZE, n = 0; n < KW_TABLE_SIZE; i = (i + 1) % KW_TABLE_SIZE, n++) {
        if (g_kwTable[i].offset == 0) {
            int32_t offset = a2lStoreText(text, len);
            if (offset > 0 && g_kwCount < KW_TABLE_SIZE / 2) {
                g_kwTable[i].offset = offset;
                g_kwTable[i].hash = h;
                g_kwCount++;
                if (recent)
                    *recent = offset;
            }
            return offset;
        }
        const char *stored = g_szValBuf + g_kwTable[i].offset;
        if (g_kwTable[i].hash == h && strncmp(stored, text, len) == 0 && stored[len] == '\0') {
            if (recent)
                *recent = g_kwTable[i].offset;
            return g_kwTable[i].offset;
        }
    }
    return a2lStoreText(text, len);
}

/* ---------------------------------------------------------------- value array */

#define SLOTS_INITIAL 16384u
#define SLOTS_KEEP (1u << 18)
#define SLOTS_MAX ((size_t)INT32_MAX)

uint32_t *g_pTxtAntn = NULL;
uint32_t g_iTxtAntnNum = 0;
static size_t g_iTxtAntnCap = 0;

static A2lArrayMap g_slotsMap;

void a2lSlotPut(uint32_t value)
{
    if (g_iStoreFail)
        return;
    if ((size_t)g_iTxtAntnNum + 1 > g_iTxtAntnCap) {
        void *slots = g_pTxtAntn;
        if (a2lGrowArray(&slots, &g_iTxtAntnCap, &g_slotsMap, (size_t)g_iTxtAntnNum + 1, sizeof(uint32_t),
                         SLOTS_INITIAL, SLOTS_MAX, "value array"))
            return;
        g_pTxtAntn = slots;
    }
    g_pTxtAntn[g_iTxtAntnNum++] = value;
}

uint32_t a2lSlotGet(uint32_t index)
{
    return index < g_iTxtAntnNum ? g_pTxtAntn[index] : 0;
}

/* ---------------------------------------------------------------- identifier stack */

static int32_t g_pIdenStack[A2L_IDEN_STACK_MAX];
static int g_iIdenStackTop = 0;
static char g_szIdenBuf[A2L_IDEN_BUF_MAX];
static size_t g_iIdenBufHead = 0;

int a2lPushIden(const char *text, size_t len)
{
    if (g_iIdenStackTop >= A2L_IDEN_STACK_MAX || len + 1 > A2L_IDEN_BUF_MAX - g_iIdenBufHead) {
        a2lError("Blocks are nested too deeply at %d!\r\n", g_iLineNo);
        return 1;
    }
    g_pIdenStack[g_iIdenStackTop++] = (int32_t)g_iIdenBufHead;
    memcpy(g_szIdenBuf + g_iIdenBufHead, text, len);
    g_szIdenBuf[g_iIdenBufHead + len] = '\0';
    g_iIdenBufHead += len + 1;
    return 0;
}

int a2lPushTkn(void)
{
    return a2lPushIden(a2lTknText(), a2lTknLen());
}

/* The identifier after /end closes the innermost open block when it is that
 * block's keyword or a leading part of it. */
int popIden(void)
{
    if (g_iIdenStackTop <= 0) {
        a2lError("Pop iden \"%s\" not matched! at %d\r\n", a2lTknCopy(), g_iLineNo);
        return 1;
    }
    int32_t entry = g_pIdenStack[--g_iIdenStackTop];
    const char *open = g_szIdenBuf + entry;
    size_t len = a2lTknLen();
    if (len <= strlen(open) && memcmp(open, a2lTknText(), len) == 0) {
        g_iIdenBufHead = (size_t)entry;
        return 0;
    }
    a2lError("Pop iden \"%s\" not matched! at %d\r\n", open, g_iLineNo);
    g_iIdenBufHead = (size_t)entry;
    return 1;
}

int a2lIdenDepth(void)
{
    return g_iIdenStackTop;
}

const char *a2lIdenTop(void)
{
    return g_iIdenStackTop > 0 ? g_szIdenBuf + g_pIdenStack[g_iIdenStackTop - 1] : "";
}

/* ---------------------------------------------------------------- registries */

typedef struct {
    A2lNode **items;
    size_t count, cap;
} A2lNodeList;

static A2lNodeList g_consts, g_modules;

static int a2lListAdd(A2lNodeList *list, A2lNode *node, const char *what)
{
    void *items = list->items;
    if (a2lGrow(&items, &list->cap, list->count + 1, sizeof(A2lNode *), 64, (size_t)1 << 26, what))
        return 1;
    list->items = items;
    list->items[list->count++] = node;
    return 0;
}

int a2lConstAdd(A2lNode *node)
{
    return a2lListAdd(&g_consts, node, "constant registry");
}

A2lNode *a2lConstFind(const char *name, size_t len)
{
    for (size_t i = 0; i < g_consts.count; i++) {
        const char *text = a2lText(g_consts.items[i]->name);
        if (strncmp(text, name, len) == 0 && text[len] == '\0')
            return g_consts.items[i];
    }
    return NULL;
}

int a2lModuleAdd(A2lNode *node)
{
    return a2lListAdd(&g_modules, node, "module list");
}

size_t a2lModuleCount(void)
{
    return g_modules.count;
}

A2lNode *a2lModuleAt(size_t index)
{
    return index < g_modules.count ? g_modules.items[index] : NULL;
}

/* ---------------------------------------------------------------- reset */

void a2lStoresReset(size_t inputSize)
{
    for (size_t i = 0; i < sizeof g_allPools / sizeof g_allPools[0]; i++)
        a2lPoolReset(g_allPools[i]);
    void *p = g_szValBuf;
    a2lShrinkArray(&p, &g_iValBufCap, &g_valBufMap, VALBUF_KEEP);
    g_szValBuf = p;
    p = g_pTxtAntn;
    a2lShrinkArray(&p, &g_iTxtAntnCap, &g_slotsMap, SLOTS_KEEP);
    g_pTxtAntn = p;
    /* Every text stored is a piece of the input (or a short keyword), and a
     * value-array slot takes at least two bytes of it. */
    g_valBufMap.hintElems = inputSize + VALBUF_INITIAL;
    g_slotsMap.hintElems = inputSize / 2 + SLOTS_INITIAL;
    p = g_consts.items;
    a2lShrink(&p, &g_consts.cap, 1024);
    g_consts.items = p;
    p = g_modules.items;
    a2lShrink(&p, &g_modules.cap, 1024);
    g_modules.items = p;
    g_consts.count = g_modules.count = 0;
    g_iValBufHead = 0;
    g_iTxtAntnNum = 0;
    g_iIdenStackTop = 0;
    g_iIdenBufHead = 0;
    memset(g_kwTable, 0, sizeof g_kwTable);
    memset(g_kwRecent, 0, sizeof g_kwRecent);
    g_kwCount = 0;
    g_iStoreFail = 0;
    g_pRoot = NULL;
    g_ppCurLstAddr = &g_pRoot;
    /* Offset 0 is the empty text, so that an unset offset reads as nothing. */
    a2lStoreText("", 0);
}

void a2lStoresFree(void)
{
    for (size_t i = 0; i < sizeof g_allPools / sizeof g_allPools[0]; i++)
        a2lPoolFree(g_allPools[i]);
    void *p = g_szValBuf;
    a2lShrinkArray(&p, &g_iValBufCap, &g_valBufMap, 0);
    g_szValBuf = NULL;
    g_iValBufHead = 0;
    p = g_pTxtAntn;
    a2lShrinkArray(&p, &g_iTxtAntnCap, &g_slotsMap, 0);
    g_pTxtAntn = NULL;
    g_iTxtAntnNum = 0;
    free(g_consts.items);
    free(g_modules.items);
    memset(&g_consts, 0, sizeof g_consts);
    memset(&g_modules, 0, sizeof g_modules);
    g_iIdenStackTop = 0;
    g_iIdenBufHead = 0;
    memset(g_kwTable, 0, sizeof g_kwTable);
    memset(g_kwRecent, 0, sizeof g_kwRecent);
    g_kwCount = 0;
    g_pRoot = NULL;
    g_ppCurLstAddr = &g_pRoot;
    a2lNumbersFree();
}
