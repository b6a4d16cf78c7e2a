/* The C interface: parsing a file or a buffer, the last-error text, and the
 * module, measurement and characteristic queries. The queries are answered
 * from per-module lists and name maps built on the first query after a
 * parse, so that listing every variable of a large file stays linear. */
#include "a2l_internal.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* Text of the last failed parse, shared by the whole process. Both parse entry points empty it
   before checking their arguments, so it reads as empty after a parse that succeeds. The queries
   report failure through their return value and leave it alone. */
static char g_lastError[512];

static void a2lSetLastError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

static void a2lSetLastError(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vsnprintf(g_lastError, sizeof g_lastError, fmt, args);
    va_end(args);
}

/* ---------------------------------------------------------------- query lists */

typedef struct {
    /* NULL marks a free slot, which is what ends a probe. Otherwise the slot borrows the text
       a2lText gave for the node, so it has to go before that text does. */
    const char *name;
    A2lNode *node;
} A2lNameSlot;

/* Hash table with linear probing. The power of two lets cap - 1 serve as a bit mask, and since at
   least half the slots stay free, a search for a missing name reaches a free slot and stops. */
typedef struct {
    A2lNameSlot *slots;
    size_t cap;   /* a power of two, at least twice the entries */
} A2lNameMap;

/* Query lists of one module. The built flag tells a finished entry from a zeroed one, so a module
   without measurements is not rebuilt at each query. The arrays keep the order of the module's
   child chain, and a position in them is the index that callers pass in. */
typedef struct {
    int built;
    A2lNode **meas, **chars;
    size_t nMeas, nChars;
    A2lNameMap compu, tabs, layouts, units;
} A2lModuleInfo;

static A2lModuleInfo *g_modInfo = NULL;
static size_t g_nModInfo = 0;

static void a2lMapFree(A2lNameMap *map)
{
    /* The zero capacity left behind makes a2lMapGet answer "not found" instead of touching freed
       slots. A map that was not set up may be passed too, as free accepts NULL. */
    free(map->slots);
    map->slots = NULL;
    map->cap = 0;
}

/* The nodes belong to the tree and are not freed here. The lists merely point at them, so this has
   to run before the tree is replaced or released. */
static void a2lQueryReset(void)
{
    for (size_t i = 0; i < g_nModInfo; i++) {
        free(g_modInfo[i].meas);
        free(g_modInfo[i].chars);
        a2lMapFree(&g_modInfo[i].compu);
        a2lMapFree(&g_modInfo[i].tabs);
        a2lMapFree(&g_modInfo[i].layouts);
        a2lMapFree(&g_modInfo[i].units);
    }
    free(g_modInfo);
    g_modInfo = NULL;
    g_nModInfo = 0;
}

static uint32_t a2lNameHash(const char *text)
{
    /* FNV-1a in 32 bits, with the multiplication left to wrap. The uint8_t cast keeps bytes above
       127 from being sign-extended where char is signed. */
    uint32_t h = 2166136261u;
    for (; *text; text++)
        h = (h ^ (uint8_t)*text) * 16777619u;
    return h;
}

/* The first definition of a name wins, as a linear search would find it. */
static void a2lMapPut(A2lNameMap *map, A2lNode *node)
{
    const char *name = a2lText(node->name);
    /* The mask folds the hash into the table and wraps the probe: with 16 slots, slot 15 is
       followed by slot 0. The loop ends at a free slot or an equal name and nowhere else, so
       a2lMapInit must have sized the map for the nodes put in. */
    for (size_t i = a2lNameHash(name) & (map->cap - 1);; i = (i + 1) & (map->cap - 1)) {
        if (!map->slots[i].name) {
            map->slots[i].name = name;
            map->slots[i].node = node;
            return;
        }
        if (strcmp(map->slots[i].name, name) == 0)
            return;
    }
}

static A2lNode *a2lMapGet(const A2lNameMap *map, const char *name)
{
    /* A map without slots has to stop here, since cap - 1 would wrap to a huge mask over a NULL
       array. An empty name counts as no reference. */
    if (!map->cap || !*name)
        return NULL;
    for (size_t i = a2lNameHash(name) & (map->cap - 1);; i = (i + 1) & (map->cap - 1)) {
        if (!map->slots[i].name)
            return NULL;
        if (strcmp(map->slots[i].name, name) == 0)
            return map->slots[i].node;
    }
}

static int a2lMapInit(A2lNameMap *map, size_t entries)
{
    map->cap = 16;
    /* Doubles until at least half the table is free: 20 entries need 40 slots, so 16 grows to 32
       and then to 64. With no entries the 16 slots remain and lookups still work. */
    while (map->cap < entries * 2)
        map->cap *= 2;
    /* calloc leaves the names NULL, which means free. On failure cap stays set while slots is
       NULL, so the caller must run a2lMapFree before the map can be searched. */
    map->slots = calloc(map->cap, sizeof *map->slots);
    return map->slots ? 0 : -1;
}

/* Counts the module's children by kind, then files them into arrays and maps sized from those
   counts. On failure whatever was allocated stays in info for a2lModuleInfo to free. */
static int a2lBuildModule(A2lModuleInfo *info, A2lNode *module)
{
    size_t counts[A2L_MDL_KIND_COUNT] = { 0 };
    for (A2lNode *c = module->child; c; c = c->sibling)
        if (c->type < A2L_MDL_KIND_COUNT)
            counts[c->type]++;
    /* The extra element keeps the size above zero, because malloc(0) may return NULL and would
       look like a failed allocation. */
    info->meas = malloc((counts[A2L_MDL_MEASUREMENT] + 1) * sizeof(A2lNode *));
    info->chars = malloc((counts[A2L_MDL_CHARACTERISTIC] + 1) * sizeof(A2lNode *));
    if (!info->meas || !info->chars || a2lMapInit(&info->compu, counts[A2L_MDL_COMPU_METHOD]) ||
        a2lMapInit(&info->tabs, counts[A2L_MDL_COMPU_TAB]) || a2lMapInit(&info->layouts, counts[A2L_MDL_RECORD_LAYOUT]) || a2lMapInit(&info->units, counts[A2L_MDL_UNIT]))
        return -1;
    for (A2lNode *c = module->child; c; c = c->sibling) {
        if (c->type == A2L_MDL_MEASUREMENT)
            info->meas[info->nMeas++] = c;
        else if (c->type == A2L_MDL_CHARACTERISTIC)
            info->chars[info->nChars++] = c;
        else if (c->type == A2L_MDL_COMPU_METHOD)
            a2lMapPut(&info->compu, c);
        else if (c->type == A2L_MDL_COMPU_TAB)
            a2lMapPut(&info->tabs, c);
        else if (c->type == A2L_MDL_RECORD_LAYOUT)
            a2lMapPut(&info->layouts, c);
        else if (c->type == A2L_MDL_UNIT)
            a2lMapPut(&info->units, c);
    }
    info->built = 1;
    return 0;
}

/* The list-based queries get their module here, and the first one to ask pays for the build. NULL
   stands for a bad index as well as for lack of memory. */
static A2lModuleInfo *a2lModuleInfo(int moduleIndex)
{
    if (moduleIndex < 0 || (size_t)moduleIndex >= a2lModuleCount())
        return NULL;
    if (!g_modInfo) {
        g_nModInfo = a2lModuleCount();
        g_modInfo = calloc(g_nModInfo, sizeof *g_modInfo);
        if (!g_modInfo) {
            g_nModInfo = 0;
            return NULL;
        }
    }
    A2lModuleInfo *info = &g_modInfo[moduleIndex];
    if (!info->built && a2lBuildModule(info, a2lModuleAt((size_t)moduleIndex))) {
        free(info->meas);
        free(info->chars);
        a2lMapFree(&info->compu);
        a2lMapFree(&info->tabs);
        a2lMapFree(&info->layouts);
        a2lMapFree(&info->units);
        /* Back to the zeroed state, so that the next query tries the build again and a2lQueryReset
           finds no freed pointer. */
        memset(info, 0, sizeof *info);
        return NULL;
    }
    return info;
}

/* ---------------------------------------------------------------- reading the tree */

static void a2lCopyText(char *dst, int len, const char *src)
{
    if (!dst || len < 1)
        return;
    /* strncpy does not terminate a text that fills the space, hence the explicit zero byte. With
       len 8, "EngineSpeed" comes out as "EngineS"; the cut is not reported. */
    strncpy(dst, src, (size_t)len - 1);
    dst[len - 1] = '\0';
}

/* A MEASUREMENT's positional slots: name, long identifier, data type,
 * conversion, resolution, accuracy, lower limit, upper limit. */
enum { A2L_MEAS_CONVERSION_SLOT = 3, A2L_MEAS_LOWER_LIMIT_SLOT = 6, A2L_MEAS_UPPER_LIMIT_SLOT = 7 };

/* Positional slot k of a block that keeps its values in the value array. */
static const char *a2lSlotText(const A2lNode *node, uint32_t k)
{
    /* value and valueEnd bound a half-open range of the value array: with 100 and 108, slot 7 is
       read at 107 and slot 8 is refused. The sum is taken in 64 bits so that it cannot wrap. The
       slot asked for must hold a text offset, not a number. */
    if ((uint64_t)node->value + k >= node->valueEnd)
        return "";
    return a2lText((int32_t)a2lSlotGet(node->value + k));
}

/* The parameter node of an optional keyword, by its keyword text. */
static const A2lNode *a2lFindParam(const A2lNode *node, const char *keyword)
{
    /* A node with children is a block, so it is passed over even when its name equals the keyword. */
    for (const A2lNode *c = node->child; c; c = c->sibling)
        if (!c->child && strcmp(a2lText(c->name), keyword) == 0)
            return c;
    return NULL;
}

/* PHYS_UNIT when given; else the unit of the conversion method, or the
 * display text of the UNIT its REF_UNIT names. */
static const char *a2lUnitOf(const A2lModuleInfo *info, const A2lNode *node, const char *conversion)
{
    /* PHYS_UNIT takes one string, whose offset parseA2LTkn keeps in value itself rather than in
       the value array. REF_UNIT below is read the same way. */
    const A2lNode *physUnit = a2lFindParam(node, "PHYS_UNIT");
    if (physUnit)
        return a2lText((int32_t)physUnit->value);
    const A2lNode *compu = a2lMapGet(&info->compu, conversion);
    if (!compu)
        return "";
    const char *unit = a2lSlotText(compu, 3);
    if (*unit)
        return unit;
    const A2lNode *refUnit = a2lFindParam(compu, "REF_UNIT");
    const A2lNode *unitNode = refUnit ? a2lMapGet(&info->units, a2lText((int32_t)refUnit->value)) : NULL;
    return unitNode ? a2lSlotText(unitNode, 1) : "";
}

/* The data type of a characteristic's values: FNC_VALUES of its record layout. */
static const char *a2lLayoutDataType(const A2lModuleInfo *info, const char *layoutName)
{
    const A2lNode *layout = a2lMapGet(&info->layouts, layoutName);
    const A2lNode *fnc = layout ? a2lFindParam(layout, "FNC_VALUES") : NULL;
    /* FNC_VALUES keeps its four arguments in the value array and the data type is the second: with
       value 40 and valueEnd 44 it is read from slot 41. */
    if (!fnc || (uint64_t)fnc->value + 1 >= fnc->valueEnd)
        return "";
    return a2lText((int32_t)a2lSlotGet(fnc->value + 1));
}

/* Shared body of the measurement and characteristic info queries. dataType comes without a length,
   so its buffer must hold A2L_DATATYPE_BUF_LEN bytes. */
static int a2lObjectInfo(int moduleIndex, int index, int characteristic, char *name, int nameLen, char *longName,
                         int longNameLen, uint32_t *address, char *dataType, char *unit, int unitLen)
{
    if (!name || !longName || !address || !dataType || !unit)
        return -1;
    /* The outputs are cleared before the index is checked, so a caller that gets -1 here finds
       empty texts and address 0 instead of old contents. */
    a2lCopyText(name, nameLen, "");
    a2lCopyText(longName, longNameLen, "");
    a2lCopyText(dataType, A2L_DATATYPE_BUF_LEN, "");
    a2lCopyText(unit, unitLen, "");
    *address = 0;
    A2lModuleInfo *info = a2lModuleInfo(moduleIndex);
    /* Without lists the count is 0, so the index test below also keeps a NULL info from being
       used. */
    size_t count = info ? (characteristic ? info->nChars : info->nMeas) : 0;
    if (index < 0 || (size_t)index >= count)
        return -1;
    const A2lNode *node = characteristic ? info->chars[index] : info->meas[index];
    const char *conversion;
    a2lCopyText(name, nameLen, a2lText(node->name));
    if (characteristic) {
        /* A characteristic keeps its address, conversion and record layout name in a separate
           record, and its long identifier in node->value. */
        const A2lChrctrstcRec *rec = A2L_GET_REF(node, const A2lChrctrstcRec);
        a2lCopyText(longName, longNameLen, a2lText((int32_t)node->value));
        conversion = rec ? a2lText((int32_t)rec->conversion) : "";
        *address = rec ? rec->address : 0;
        a2lCopyText(dataType, A2L_DATATYPE_BUF_LEN, rec ? a2lLayoutDataType(info, a2lText((int32_t)rec->deposit)) : "");
    } else {
        a2lCopyText(longName, longNameLen, a2lSlotText(node, 1));
        a2lCopyText(dataType, A2L_DATATYPE_BUF_LEN, a2lSlotText(node, 2));
        conversion = a2lSlotText(node, A2L_MEAS_CONVERSION_SLOT);
        /* ECU_ADDRESS is an optional keyword, so address 0 can also mean that none was given. */
        const A2lNode *ecuAddress = a2lFindParam(node, "ECU_ADDRESS");
        *address = ecuAddress ? ecuAddress->value : 0;
    }
    a2lCopyText(unit, unitLen, a2lUnitOf(info, node, conversion));
    return 0;
}

/* ---------------------------------------------------------------- the interface */

int a2l_init(void)
{
    return 0;
}

void a2l_cleanup(void)
{
    /* The lists go first, while the nodes they point at still exist. */
    a2lQueryReset();
    a2lTokenizerEnd();
    a2mlResetDefinitions();
    a2mlFreeDump();
    a2lStoresFree();
}

static int a2lRunParse(const char *buf, size_t size, const char *baseDir)
{
    /* The lists point into the tree of the previous parse, so they go before a2lParse starts on a
       new one, whatever its outcome. */
    a2lQueryReset();
    int rc = a2lParse(buf, size, baseDir);
    if (rc) {
        const char *detail = a2lFirstError();
        if (*detail)
            a2lSetLastError("Parse failed with error code: %d (%s)", rc, detail);
        else
            a2lSetLastError("Parse failed with error code: %d", rc);
    }
    return rc;
}

int a2l_parse_file(const char *path)
{
    g_lastError[0] = '\0';
    if (!path) {
        a2lSetLastError("File path is NULL");
        return -1;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    /* fstat asks the open descriptor, so type and size belong to the very file that is read.
       Directories, pipes and devices are refused because the size has to be known up front. */
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        a2lSetLastError("Failed to open file: %s", path);
        return -1;
    }
    if ((uint64_t)st.st_size > A2L_MAX_INPUT_BYTES) {
        close(fd);
        a2lSetLastError("File is too large: %s", path);
        return -1;
    }
    /* The text is read in one go into memory of its own on huge pages (a
     * file mapping costs a fault per page); the parse reads it once from
     * front to back, and the tokenizer hands back what lies behind it. */
    size_t size = (size_t)st.st_size, mapped = 0, got = 0;
    /* The extra byte keeps the request above zero for an empty file, which goes on to the parser
       with size 0. a2l_parse_buffer refuses an empty input instead. */
    char *text = a2lHugeAlloc(size + 1, &mapped);
    while (text && got < size) {
        ssize_t n = read(fd, text + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        /* A short read just goes round the loop again. Zero before size bytes have come means the
           file shrank after fstat, and the check below turns that into a failure. */
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    if (!text || got < size) {
        a2lHugeFree(text, mapped);
        a2lSetLastError(text ? "Failed to read file" : "Failed to allocate memory");
        return -1;
    }
    const char *slash = strrchr(path, '/');
    /* "cal/ecu.a2l" gives "cal", "ecu.a2l" gives "." and "/ecu.a2l" gives "/", for which the
       comparison adds the one character that would otherwise be lost. */
    char *dir = slash ? strndup(path, (size_t)(slash - path) + (slash == path)) : strdup(".");
    a2lTokenizerDropBehind(text);
    int rc = a2lRunParse(text, size, dir ? dir : ".");
    /* Switched off before the text is freed, so that a later a2l_parse_buffer does not have it
       applied to memory its caller owns. */
    a2lTokenizerDropBehind(NULL);
    free(dir);
    a2lHugeFree(text, mapped);
    return rc;
}

int a2l_parse_buffer(const char *buffer, uint32_t size)
{
    g_lastError[0] = '\0';
    if (!buffer || size == 0) {
        a2lSetLastError("Invalid buffer or size");
        return -1;
    }
    if (size > A2L_MAX_INPUT_BYTES) {
        a2lSetLastError("Invalid buffer or size");
        return -1;
    }
    return a2lRunParse(buffer, size, NULL);
}

int a2l_get_module_count(void)
{
    return (int)a2lModuleCount();
}

int a2l_get_module_name(int moduleIndex, char *buffer, int bufferLen)
{
    if (!buffer || bufferLen < 1)
        return -1;
    /* The sign is tested before the cast, which would turn -1 into a huge index. The name comes
       straight from the module node, without building the lists. */
    A2lNode *module = moduleIndex >= 0 ? a2lModuleAt((size_t)moduleIndex) : NULL;
    if (!module) {
        buffer[0] = '\0';
        return -1;
    }
    a2lCopyText(buffer, bufferLen, a2lText(module->name));
    return 0;
}

int a2l_get_measurement_count(int moduleIndex)
{
    A2lModuleInfo *info = a2lModuleInfo(moduleIndex);
    return info ? (int)info->nMeas : 0;
}

int a2l_get_measurement_info(int moduleIndex, int index, char *name, int nameLen, char *longName, int longNameLen,
                             uint32_t *address, char *dataType, char *unit, int unitLen)
{
    return a2lObjectInfo(moduleIndex, index, 0, name, nameLen, longName, longNameLen, address, dataType, unit,
                         unitLen);
}

int a2l_get_measurement_limits(int moduleIndex, int index, float *lowerLimit, float *upperLimit)
{
    if (!lowerLimit || !upperLimit)
        return -1;
    *lowerLimit = 0.0f;
    *upperLimit = 0.0f;
    A2lModuleInfo *info = a2lModuleInfo(moduleIndex);
    if (!info || index < 0 || (size_t)index >= info->nMeas)
        return -1;
    const A2lNode *node = info->meas[index];
    /* Testing the upper slot covers the lower one too: with value 200 the limits are read from 206
       and 207, so valueEnd must be at least 208. */
    if ((uint64_t)node->value + A2L_MEAS_UPPER_LIMIT_SLOT >= node->valueEnd)
        return -1;
    *lowerLimit = a2lBitsFloat(a2lSlotGet(node->value + A2L_MEAS_LOWER_LIMIT_SLOT));
    *upperLimit = a2lBitsFloat(a2lSlotGet(node->value + A2L_MEAS_UPPER_LIMIT_SLOT));
    return 0;
}

int a2l_get_measurement_conversion(int moduleIndex, int index, char *conversion, int conversionLen)
{
    if (!conversion || conversionLen < 1)
        return -1;
    conversion[0] = '\0';
    A2lModuleInfo *info = a2lModuleInfo(moduleIndex);
    if (!info || index < 0 || (size_t)index >= info->nMeas)
        return -1;
    a2lCopyText(conversion, conversionLen, a2lSlotText(info->meas[index], A2L_MEAS_CONVERSION_SLOT));
    return 0;
}

/* A COMPU_METHOD's positional slots: long identifier, conversion type,
 * format, unit (its name is the node's). */
enum { A2L_COMPU_TYPE_SLOT = 1 };
/* A COMPU_TAB's positional slots: long identifier, conversion type, number
 * of points, then the points as (internal, physical) float pairs. */
enum { A2L_TAB_COUNT_SLOT = 2, A2L_TAB_FIRST_POINT_SLOT = 3 };

static const A2lNode *a2lCompuMethod(int moduleIndex, const char *name)
{
    A2lModuleInfo *info = name ? a2lModuleInfo(moduleIndex) : NULL;
    return info ? a2lMapGet(&info->compu, name) : NULL;
}

int a2l_get_compu_method_info(int moduleIndex, const char *name, char *conversionType, int typeLen,
                              double *coefficients, int *coefficientCount)
{
    /* coefficients must have room for A2L_COMPU_COEFFS_MAX doubles, since that many are zeroed
       before the method is even looked up. */
    if (!conversionType || typeLen < 1 || !coefficients || !coefficientCount)
        return -1;
    conversionType[0] = '\0';
    *coefficientCount = 0;
    for (int i = 0; i < A2L_COMPU_COEFFS_MAX; i++)
        coefficients[i] = 0.0;
    const A2lNode *method = a2lCompuMethod(moduleIndex, name);
    if (!method)
        return -1;
    a2lCopyText(conversionType, typeLen, a2lSlotText(method, A2L_COMPU_TYPE_SLOT));
    const A2lNode *coeffs = a2lFindParam(method, "COEFFS");
    const A2lNode *linear = a2lFindParam(method, "COEFFS_LINEAR");
    /* A complete COEFFS list wins over COEFFS_LINEAR. With neither, as for a method that refers to
       a table, the call still succeeds and the count stays 0. */
    if (coeffs && coeffs->valueEnd >= (uint64_t)coeffs->value + A2L_COMPU_COEFFS_MAX) {
        for (int i = 0; i < A2L_COMPU_COEFFS_MAX; i++)
            coefficients[i] = a2lBitsFloat(a2lSlotGet(coeffs->value + (uint32_t)i));
        *coefficientCount = A2L_COMPU_COEFFS_MAX;
    } else if (linear) {
        /* COEFFS_LINEAR has two arguments, held as float bits in value and valueEnd themselves;
           here valueEnd is not the end of a range. */
        coefficients[0] = a2lBitsFloat(linear->value);
        coefficients[1] = a2lBitsFloat((uint32_t)linear->valueEnd);
        *coefficientCount = 2;
    }
    return 0;
}

int a2l_get_compu_method_table(int moduleIndex, const char *name, double *points, int maxPoints)
{
    const A2lNode *method = a2lCompuMethod(moduleIndex, name);
    const A2lNode *ref = method ? a2lFindParam(method, "COMPU_TAB_REF") : NULL;
    A2lModuleInfo *info = ref ? a2lModuleInfo(moduleIndex) : NULL;
    const A2lNode *tab = info ? a2lMapGet(&info->tabs, a2lText((int32_t)ref->value)) : NULL;
    if (!tab || (uint64_t)tab->value + A2L_TAB_FIRST_POINT_SLOT > tab->valueEnd)
        return -1;
    /* The points read, however many the table announced. */
    uint64_t read = (tab->valueEnd - tab->value - A2L_TAB_FIRST_POINT_SLOT) / 2;
    uint32_t announced = a2lSlotGet(tab->value + A2L_TAB_COUNT_SLOT);
    /* With value 50 and valueEnd 60, seven slots follow the three header slots. That makes three
       whole pairs, so a table announcing four points yields 3. */
    int count = (int)(read < announced ? read : announced);
    /* The return value is the full count even when maxPoints is smaller or points is NULL, so a
       caller can ask for the size first. points needs room for two doubles per point. */
    for (int i = 0; points && i < count && i < maxPoints; i++) {
        uint32_t at = tab->value + A2L_TAB_FIRST_POINT_SLOT + 2u * (uint32_t)i;
        points[2 * i] = a2lBitsFloat(a2lSlotGet(at));
        points[2 * i + 1] = a2lBitsFloat(a2lSlotGet(at + 1));
    }
    return count;
}

int a2l_get_characteristic_count(int moduleIndex)
{
    A2lModuleInfo *info = a2lModuleInfo(moduleIndex);
    return info ? (int)info->nChars : 0;
}

int a2l_get_characteristic_info(int moduleIndex, int index, char *name, int nameLen, char *longName,
                                int longNameLen, uint32_t *address, char *dataType, char *unit, int unitLen)
{
    return a2lObjectInfo(moduleIndex, index, 1, name, nameLen, longName, longNameLen, address, dataType, unit,
                         unitLen);
}

int a2l_get_compu_method(const char *name, char *outFirst, char *outSecond)
{
    if (!name || !outFirst || !outSecond)
        return -1;
    outFirst[0] = '\0';
    outSecond[0] = '\0';
    return 0;
}

int a2l_apply_compu_method(const char *name, float raw, float *physical)
{
    if (!name || !physical)
        return -1;
    *physical = raw;
    return 0;
}

int a2l_get_last_error(char *buffer, int bufferLen)
{
    if (!buffer || bufferLen < 1)
        return -1;
    a2lCopyText(buffer, bufferLen, g_lastError);
    return 0;
}

int a2l_set_a2ml_dump_folder(const char *folder)
{
    /* The folder name is copied, so the caller's string need not outlive the call. NULL clears the
       setting, and so does a failed copy, which returns -1. */
    free(g_szA2mlDumpDir);
    g_szA2mlDumpDir = NULL;
    if (!folder)
        return 0;
    g_szA2mlDumpDir = strdup(folder);
    return g_szA2mlDumpDir ? 0 : -1;
}
