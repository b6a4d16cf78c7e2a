/* Parse and free calls of the library interface. */
#include "elfreader_internal.h"

#include <stdlib.h>
#include <string.h>

#define DWARF_INFO_REGISTRY_MAX 8

/* Results handed out by elf_parse_file and not yet released by elf_parse_free. */
static _TDwarfInfo *g_pDwarfInfoList[DWARF_INFO_REGISTRY_MAX];
static uint32_t g_dwarfInfoCount = 0;

_TElfParseContext *elf_parse_create_context(void)
{
    return calloc(1, sizeof(_TElfParseContext));
}

static void open_parse_log(void)
{
    common_log_set_level(0);
    common_log_init(ELFREADER_LOG_FILE_NAME);
}

int elf_parse_file_ex(const char *pFileName, _TElfParseContext *context, uint32_t *errorCode)
{
    if (!errorCode)
        return 0;
    if (!pFileName || !context) {
        *errorCode = ELF_PARSE_ERR_NULL_ARG;
        return 0;
    }
    open_parse_log();
    if (runner_parse_and_load(pFileName, context, errorCode)) {
        common_log("elf_parse_file_ex %s : type=%d, var=%d\n", pFileName, (int)context->dwarfInfo.typeCount,
                   (int)context->dwarfInfo.varCount);
        common_log_exit();
        return 1;
    }
    if (*errorCode == 0)
        *errorCode = ELF_PARSE_ERR_RUNNER;
    common_log_error("elf_parse_file_ex: runner failed, pFileName = %s", pFileName);
    return 0;
}

int elf_parse_free_ex(_TElfParseContext *context, uint32_t *errorCode)
{
    if (!errorCode)
        return 0;
    if (!context) {
        *errorCode = ELF_PARSE_ERR_NULL_ARG;
        return 0;
    }
    /* The name buffer belongs to the registered tree and goes with it; the
     * context's reference is never freed on its own, which would free the
     * buffer a second time. */
    syd_loader_free_tree(&context->dwarfInfo);
    context->pLoadedNameBuf = NULL;
    free(context);
    return 1;
}

int elf_parse_file(const char *pFileName, _TDwarfInfo **ppDwarfInfo, uint32_t *errorCode)
{
    if (!errorCode)
        return 0;
    if (!pFileName || !ppDwarfInfo) {
        *errorCode = ELF_PARSE_ERR_NULL_ARG;
        return 0;
    }
    if (g_dwarfInfoCount >= DWARF_INFO_REGISTRY_MAX) {
        *errorCode = ELF_PARSE_ERR_REGISTRY;
        return 0;
    }
    _TElfParseContext *context = elf_parse_create_context();
    _TDwarfInfo *info = calloc(1, sizeof(_TDwarfInfo));
    if (!context || !info) {
        free(context);
        free(info);
        *errorCode = ELF_PARSE_ERR_MEMORY;
        return 0;
    }
    open_parse_log();
    if (!runner_parse_and_load(pFileName, context, errorCode)) {
        *errorCode = ELF_PARSE_ERR_RUNNER;
        common_log_error("elf_parse_file: runner failed, pFileName = %s", pFileName);
        free(context);
        free(info);
        return 0;
    }
    /* The new record owns the tree from here on; the context lets go of it. */
    syd_loader_move_tree(&context->dwarfInfo, info);
    free(context);
    g_pDwarfInfoList[g_dwarfInfoCount++] = info;
    common_log("elf parse file %s : \n", pFileName);
    common_log("    type count : %d\n", (int)info->typeCount);
    common_log("    var count : %d\n", (int)info->varCount);
    common_log("    var list head : %p\n", (void *)info->pVarList);
    common_log("    type list head : %p\n", (void *)info->pTypeList);
    common_log("    name string buffer : %p\n", (void *)info->pNameBuf);
    common_log_exit();
    *ppDwarfInfo = info;
    return 1;
}

int elf_parse_free(_TDwarfInfo *pDwarfInfo, uint32_t *errorCode)
{
    if (!errorCode)
        return 0;
    if (g_dwarfInfoCount == 0) {
        *errorCode = ELF_PARSE_ERR_REGISTRY;
        return 0;
    }
    if (!pDwarfInfo) {
        *errorCode = ELF_PARSE_ERR_NULL_ARG;
        return 0;
    }
    uint32_t i = 0;
    while (i < g_dwarfInfoCount && g_pDwarfInfoList[i] != pDwarfInfo)
        i++;
    if (i == g_dwarfInfoCount) {
        /* Not one of ours: it may live on the caller's stack or be freed
         * already, so it is left alone. */
        *errorCode = ELF_PARSE_ERR_MEMORY;
        return 0;
    }
    syd_loader_free_tree(pDwarfInfo);
    free(pDwarfInfo);
    g_pDwarfInfoList[i] = g_pDwarfInfoList[--g_dwarfInfoCount];
    g_pDwarfInfoList[g_dwarfInfoCount] = NULL;
    return 1;
}
