/*
 * elfreader: the target's global variables and types, read from an ELF file
 * through the symbol dump tool, as a tree of plain records that grows on
 * demand (members, array elements and pointer targets are created only when
 * asked for).
 *
 * Calls are made from one thread only; the library takes no locks.
 */
#ifndef KELTA_ELFREADER_H
#define KELTA_ELFREADER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(ELFREADER_BUILD)
#    define ELFREADER_API __declspec(dllexport)
#  else
#    define ELFREADER_API __declspec(dllimport)
#  endif
#else
#  define ELFREADER_API __attribute__((visibility("default")))
#endif

/* DWARF tags that the tree distinguishes. */
#define DW_TAG_VALUE_ARRAY   1u
#define DW_TAG_VALUE_POINTER 15u
#define DW_TAG_VALUE_STRUCT  19u
#define DW_TAG_VALUE_UNION   23u

/* Error codes returned through the error-code argument of the parse calls. */
#define ELF_PARSE_ERR_NULL_ARG  1u /* an argument is null */
#define ELF_PARSE_ERR_REGISTRY  2u /* registry full (parse) or empty (free) */
#define ELF_PARSE_ERR_MEMORY    3u /* no memory, or a record the registry does not hold */
#define ELF_PARSE_ERR_RUNNER    4u /* the dump tool run or the load failed */

/* One type entry, or one member entry of a structure or union. A member entry
 * carries the tag, size, bound, ptr flag and children of the type it stands
 * for, so that a node made from it can be expanded in turn. */
typedef struct _TTypeNode {
    struct _TTypeNode *child;   /* first member; array: element entry; pointer: first member of the target */
    struct _TTypeNode *sibling; /* next member of the same parent */
    struct _TTypeNode *ref;     /* the entry referred to (member's type, typedef or pointer target) */
    const char *name;           /* type or member name; null for none */
    uint16_t tag;               /* DWARF tag number */
    uint16_t size;              /* bytes */
    uint16_t bound;             /* number of array elements */
    uint8_t ptr;                /* non-zero marks a pointer */
    uint8_t isConst;
    uint32_t suboff;            /* byte offset of a member within its parent */
    uint32_t off;
    uint32_t refaddr;
    struct _TTypeNode *next;    /* next root type */
} _TTypeNode;

/* One node of the variable tree: a global, a member or an array element. */
typedef struct _TVarNode {
    struct _TVarNode *child;    /* first child; null until expanded */
    struct _TVarNode *sibling;  /* next child of the same parent */
    _TTypeNode *type;           /* entry describing this node; null for none */
    uint8_t level;              /* nesting depth as dumped (0 for globals) */
    const char *name;           /* null for none */
    uint32_t addr;              /* target address; 0 while unknown */
    uint16_t size;              /* bytes */
    uint16_t sub;               /* array element: index + 1, else 0 */
    uint32_t val;               /* pointer node: the address it holds, once read; else 0 */
    uint32_t val2;
    struct _TVarNode *next;     /* next loaded variable (loaded nodes only) */
} _TVarNode;

/* The result of one parse. */
typedef struct _TDwarfInfo {
    uint32_t varCount;
    uint32_t typeCount;
    _TVarNode *pVarList;   /* loaded variables, in dump order, through next */
    _TTypeNode *pTypeList; /* root types, through next */
    char *pNameBuf;        /* block holding every name of the tree */
} _TDwarfInfo;

/* A parse context. Hosts read dwarfInfo after a successful parse and treat the
 * rest as opaque. */
typedef struct _TElfParseContext {
    _TDwarfInfo dwarfInfo;
    char *pLoadedNameBuf;
} _TElfParseContext;

/* One step of dw_var_get_sub_address: kind 1 is a member step. */
typedef struct _TDwSubStep {
    uint8_t kind;
    _TTypeNode *member;
} _TDwSubStep;

#define DW_SUB_STEP_MEMBER 1u

/* The folder of the library's log file "_elfreader.log" (the working
 * directory when never set or set to NULL or ""); taken at the next parse.
 * Not thread-safe: set it from the thread that parses. */
ELFREADER_API void elf_parse_set_log_dir(const char *folder);

/* Parsing. All return 1 on success and 0 on failure; a null errorCode makes
 * them return 0 without doing anything. */
ELFREADER_API _TElfParseContext *elf_parse_create_context(void);
ELFREADER_API int elf_parse_file_ex(const char *pFileName, _TElfParseContext *context, uint32_t *errorCode);
ELFREADER_API int elf_parse_free_ex(_TElfParseContext *context, uint32_t *errorCode);
ELFREADER_API int elf_parse_file(const char *pFileName, _TDwarfInfo **ppDwarfInfo, uint32_t *errorCode);
ELFREADER_API int elf_parse_free(_TDwarfInfo *pDwarfInfo, uint32_t *errorCode);

/* Accessors: null-safe (0, null or the empty text for a null argument). */
ELFREADER_API const char *dw_var_get_name(const _TVarNode *node);
ELFREADER_API uint32_t dw_var_get_addr(const _TVarNode *node);
ELFREADER_API uint16_t dw_var_get_size(const _TVarNode *node);
ELFREADER_API _TTypeNode *dw_var_get_type(const _TVarNode *node);
ELFREADER_API const char *dw_type_get_name(const _TTypeNode *type);
ELFREADER_API uint16_t dw_type_get_tag(const _TTypeNode *type);
ELFREADER_API const char *dw_var_get_type_name(const _TVarNode *node);

/* Tree growth and addresses. */
ELFREADER_API _TVarNode *dw_var_create_new(_TTypeNode *type);
/* Frees a node made by dw_var_create_new together with everything expanded below it. */
ELFREADER_API void dw_var_free_new(_TVarNode *node);
ELFREADER_API int32_t dw_var_get_sub_var_address(_TVarNode *parent, _TVarNode *child);
ELFREADER_API int dw_var_get_sub_address(_TVarNode *base, _TVarNode *target, const _TDwSubStep *steps, uint32_t stepCount);
ELFREADER_API int dw_var_expand_var(_TVarNode *node);
ELFREADER_API int dw_var_expand_var_node(_TVarNode *node);
ELFREADER_API _TVarNode *dw_var_get_or_create_sub_node(_TVarNode *node, const char *name, int32_t throughPointer);

#ifdef __cplusplus
}
#endif

#endif /* KELTA_ELFREADER_H */
