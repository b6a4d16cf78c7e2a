/* The library's own small log: one process-wide file, reopened (and so
 * truncated) at the start of every parse call, in the host's log folder (else
 * the working directory). */
#include "elfreader_internal.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#define LOG_PATH_MAX 4096

static FILE *g_pLogFile = NULL;
static int g_logLevel = 0;
static char g_logFolder[LOG_PATH_MAX];

void elf_parse_set_log_dir(const char *folder)
{
    g_logFolder[0] = '\0';
    /* A folder too long for the file's path is not taken: the working
     * directory, as when none is set. */
    if (folder && strlen(folder) + 1 + sizeof ELFREADER_LOG_FILE_NAME <= sizeof g_logFolder)
        strcpy(g_logFolder, folder);
}

void common_log_init(const char *fileName)
{
    if (g_pLogFile) {
        fclose(g_pLogFile);
        g_pLogFile = NULL;
    }
    const char *name = fileName ? fileName : ELFREADER_LOG_FILE_NAME;
    /* A bare file name goes into the log folder; a path stays as it is. */
    if (g_logFolder[0] && !strchr(name, '/')) {
        char path[LOG_PATH_MAX + 256];
        if (snprintf(path, sizeof path, "%s/%s", g_logFolder, name) < (int)sizeof path) {
            g_pLogFile = fopen(path, "w");
            return;
        }
    }
    g_pLogFile = fopen(name, "w");
}

void common_log_exit(void)
{
    if (g_pLogFile) {
        fflush(g_pLogFile);
        fclose(g_pLogFile);
        g_pLogFile = NULL;
    }
}

void common_log_set_level(int level)
{
    g_logLevel = level;
}

void common_log(const char *format, ...)
{
    if (!g_pLogFile || !format)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(g_pLogFile, format, args);
    va_end(args);
}

static void log_prefixed(const char *prefix, const char *format, va_list args)
{
    fputs(prefix, g_pLogFile);
    vfprintf(g_pLogFile, format, args);
    fputc('\n', g_pLogFile);
    /* Failures leave the log open; what it says should reach the disk now. */
    fflush(g_pLogFile);
}

void common_log_error(const char *format, ...)
{
    if (!g_pLogFile || !format || g_logLevel >= 4)
        return;
    va_list args;
    va_start(args, format);
    log_prefixed("[ERROR] ", format, args);
    va_end(args);
}

void common_log_warning(const char *format, ...)
{
    if (!g_pLogFile || !format || g_logLevel >= 3)
        return;
    va_list args;
    va_start(args, format);
    log_prefixed("[WARNING] ", format, args);
    va_end(args);
}
