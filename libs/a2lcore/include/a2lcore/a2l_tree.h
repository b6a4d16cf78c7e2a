/*
 * The parse tree of liba2lcore, for readers that want more than the queries of
 * a2l_api.h. Valid until the next parse or a2l_cleanup.
 *
 * Texts are held in one value buffer and named by their offset in it (a
 * negative offset, or one past the buffer's head, reads as the empty text);
 * positional values of blocks sit in the value array, one 32-bit slot each.
 */
#ifndef KELTA_A2L_TREE_H
#define KELTA_A2L_TREE_H

#include <stdint.h>

#include "a2lcore/a2l_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One tree node. A block's `type` is the position of its keyword in its
 * parent's keyword chain (under a MODULE, A2L_MDL_* below); a parameter
 * node's `type` is the position of its keyword in the block's chain. */
typedef struct A2lNode {
    uint16_t type;
    uint16_t flags;           /* MOD_COMMON / MOD_PAR parameters: A2L_FLAG_* */
    int32_t key;
    int32_t name;             /* value-buffer offset: name, comment or keyword */
    uint32_t value;           /* offset, 32-bit number, float32 bits or first slot */
    uint64_t valueEnd;        /* slot end, a second 32-bit value, or a record pointer */
    struct A2lNode *sibling;
    struct A2lNode *child;
} A2lNode;

#define A2L_FLAG_NUMBER 1u    /* a number is in `value` */
#define A2L_FLAG_STRING 2u    /* a string offset is in `name` */
#define A2L_FLAG_IDENT 4u     /* an identifier offset is in `value` */

/* One keyword of a grammar chain. */
typedef struct A2lGrammarEntry {
    const char *keyword;      /* "X/Y/Z/4/5" endings stand for each alternative */
    uint32_t flag;            /* 1 for keywords that occur once */
    const struct A2lGrammarEntry *next;
    const struct A2lGrammarEntry *child;
} A2lGrammarEntry;

/* Types of the blocks directly under a MODULE. */
enum {
    A2L_MDL_A2ML = 0, A2L_MDL_AXIS_PTS, A2L_MDL_BLOB, A2L_MDL_CHARACTERISTIC,
    A2L_MDL_COMPU_METHOD, A2L_MDL_COMPU_TAB, A2L_MDL_COMPU_VTAB, A2L_MDL_COMPU_VTAB_RANGE,
    A2L_MDL_FUNCTION, A2L_MDL_FRAME, A2L_MDL_GROUP, A2L_MDL_IF_DATA, A2L_MDL_INSTANCE,
    A2L_MDL_MEASUREMENT, A2L_MDL_MOD_COMMON, A2L_MDL_MOD_PAR, A2L_MDL_RECORD_LAYOUT,
    A2L_MDL_TRANSFORMER, A2L_MDL_TYPEDEF_AXIS, A2L_MDL_TYPEDEF_BLOB,
    A2L_MDL_TYPEDEF_CHARACTERISTIC, A2L_MDL_TYPEDEF_MEASUREMENT, A2L_MDL_TYPEDEF_STRUCTURE,
    A2L_MDL_UNIT, A2L_MDL_USER_RIGHTS, A2L_MDL_VARIANT_CODING,
    A2L_MDL_KIND_COUNT
};

/* The PROJECT node (NULL before a PROJECT has been read). */
A2L_API extern A2lNode *g_pRoot;
/* Value buffer and its head (bytes in use). */
A2L_API extern char *g_szValBuf;
A2L_API extern int32_t g_iValBufHead;
/* Value array and its next free slot. */
A2L_API extern uint32_t *g_pTxtAntn;
A2L_API extern uint32_t g_iTxtAntnNum;

/* The MODULE keyword chain; each block's chain is reached through the
 * library's own tables. */
A2L_API extern const A2lGrammarEntry g_a2ml[];

#ifdef __cplusplus
}
#endif

#endif /* KELTA_A2L_TREE_H */
