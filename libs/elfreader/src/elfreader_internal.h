/* Internal interfaces of elfreader: the library log, the SYD loader and the
 * dump tool runner. Not part of the public header; tests link against them. */
#ifndef KELTA_ELFREADER_INTERNAL_H
#define KELTA_ELFREADER_INTERNAL_H

#include "elfreader/elfreader.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ELFREADER_LOG_FILE_NAME "_elfreader.log"

/* Library log: silent while no file is open. */
ELFREADER_API void common_log_init(const char *fileName);
ELFREADER_API void common_log_exit(void);
ELFREADER_API void common_log_set_level(int level);
ELFREADER_API void common_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
ELFREADER_API void common_log_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
ELFREADER_API void common_log_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* SYD loader. Results: 0 loaded and registered; 2 unreadable or malformed
 * text or a record not allocated; 3 a buffer not allocated, ids that break
 * the tree's rules, or no free registry slot. */
#define SYD_LOAD_OK 0
#define SYD_LOAD_BAD_TEXT 2
#define SYD_LOAD_BAD_TREE 3
#define SYD_MAX_TREES 8
#define SYD_MAX_TEXT_SIZE 268435456u

ELFREADER_API int syd_loader_load_file(const char *path, _TDwarfInfo *info);
/* Loads from memory (the fuzz target and the loader's own file path use it). */
ELFREADER_API int syd_loader_load_buffer(const char *text, size_t length, _TDwarfInfo *info);
ELFREADER_API int syd_loader_free_tree(_TDwarfInfo *info);
/* Hands a registered tree over to another record, which owns it from then on. */
ELFREADER_API int syd_loader_move_tree(_TDwarfInfo *from, _TDwarfInfo *to);
/* Whether a registered tree uses this name buffer. */
ELFREADER_API int syd_loader_owns_name_buffer(const char *nameBuf);
/* Whether a node was loaded from the text (as opposed to made by expansion). */
int syd_loader_is_loaded_node(const _TVarNode *node);

/* The empty text given for absent names, and the names of array elements 0 to 127. */
extern const char g_szNullName[1];
extern const char *const g_pArraySubName[128];

/* Frees a node, everything below it and its sibling chain, leaving alone the
 * nodes that were loaded from the text (they are freed with their tree). */
void var_tree_free_chain(_TVarNode *node);

/* Runs the dump tool on elfPath and loads its output into the context. */
ELFREADER_API int runner_parse_and_load(const char *elfPath, _TElfParseContext *context, uint32_t *errorCode);
/* Time limit of one tool run; tests shorten it. 0 restores the default. */
ELFREADER_API void runner_set_time_limit_ms(uint32_t limitMs);
/* Number of the last run (it numbers the temporary file). */
ELFREADER_API uint32_t runner_last_sequence(void);

#ifdef __cplusplus
}
#endif

#endif
