/* The library's own small log: one process-wide file, reopened (and so
 * truncated) at the start of every parse call. */
#include "elfreader_internal.h"

#include <stdarg.h>
#include <stdio.h>

static FILE *g_pLogFile = NULL;
static int g_logLevel = 0;

void common_log_init(const char *fileName)
{
    if (g_pLogFile) {
        fclose(g_pLogFile);
        g_pLogFile = NULL;
    }
    g_pLogFile = fopen(fileName ? fileName : ELFREADER_LOG_FILE_NAME, "w");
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
