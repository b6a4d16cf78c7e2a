/* Test symbol table: lines of a name and an address, at most 64 entries. */
#include "xcp_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The cap also ends the load loop, so lines after the 64th accepted entry are left unread. */
#define XCP_SYM_MAX 64

typedef struct XcpSymEntry {
    char name[256];
    uint64_t address;
} XcpSymEntry;

static pthread_mutex_t s_symLock = PTHREAD_MUTEX_INITIALIZER;
static int s_symCount;
static XcpSymEntry g_symTable[XCP_SYM_MAX];

/* Returns 1 once the file could be opened, even if no line gave an entry. A file that can't be
   opened leaves the table loaded before it in place. */
static int xm_test_load_sym_table(const char* path)
{
    FILE* f = fopen(path, "r");
    if (!f) {
        printf("Failed to open symbol file: %s\n", path);
        return 0;
    }
    pthread_mutex_lock(&s_symLock);
    s_symCount = 0;
    char line[512];
    while (s_symCount < XCP_SYM_MAX && fgets(line, sizeof line, f)) {
        size_t len = strlen(line);
        if (len && line[len - 1] == '\n')
            line[len - 1] = '\0';
        char name[256];
        char addrText[64];
        /* The widths leave room for the terminator: 255 characters in name[256], 63 in
           addrText[64]. A line with fewer than two words is skipped. */
        if (sscanf(line, "%255s %63s", name, addrText) != 2)
            continue;
        char* end = NULL;
        /* Base 0 lets the prefix choose: "0x20" gives 32, "32" gives 32, "010" is octal and gives
           8. */
        unsigned long long addr = strtoull(addrText, &end, 0);
        /* Address 0 is what the lookup returns for an unknown name, so it can't be stored; text
           that is no number also gives 0. */
        if (addr == 0)
            continue;
        XcpSymEntry* e = &g_symTable[s_symCount++];
        snprintf(e->name, sizeof e->name, "%s", name);
        e->address = addr;
    }
    int count = s_symCount;
    pthread_mutex_unlock(&s_symLock);
    fclose(f);
    printf("Loaded %d symbols from %s\n", count, path);
    return 1;
}

int xcp_master_load_test_sym_table(const char* path)
{
    if (!path || !*path) {
        xcp_log_debug("xcp_master_test_mode_start: symbol file path is empty\n");
        return 0;
    }
    xcp_log_debug("xcp_master_test_mode_start: loading symbol table from %s\n", path);
    if (xm_test_load_sym_table(path)) {
        xcp_log_debug("xcp_master_test_mode_start: symbol table loaded successfully\n");
        return 1;
    }
    xcp_log_debug("xcp_master_test_mode_start: failed to load symbol table\n");
    return 0;
}

uint64_t xcp_master_get_test_sym_addr(const char* name)
{
    if (!name)
        return 0;
    uint64_t addr = 0;
    pthread_mutex_lock(&s_symLock);
    for (int i = 0; i < s_symCount; ++i) {
        /* With duplicate names the entry loaded first wins. */
        if (strcmp(g_symTable[i].name, name) == 0) {
            addr = g_symTable[i].address;
            break;
        }
    }
    pthread_mutex_unlock(&s_symLock);
    return addr;
}
