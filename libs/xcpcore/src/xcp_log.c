/* The library's own log: "_xcpcore.log" in the host's log folder (else the
 * working directory) and the
 * host's print callback. Lines come from host threads and the protocol
 * thread at once, so each line is formatted and written under one lock. */
#include "xcp_internal.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#define XCP_LOG_FILE "_xcpcore.log"
#define XCP_LOG_BUF 2048
#define XCP_LOG_PATH 4096

static pthread_mutex_t s_logLock = PTHREAD_MUTEX_INITIALIZER;
static FILE* s_logFile;
static int s_logLevel = XCP_LOG_INFO;
static XcpMasterPrintCallback s_print;
static char g_dllLogBuf[XCP_LOG_BUF];
static char s_logFolder[XCP_LOG_PATH];

static void write_line(int level, const char* prefix, const char* fmt, va_list ap)
{
    pthread_mutex_lock(&s_logLock);
    if (level >= 0 && level < s_logLevel) {
        pthread_mutex_unlock(&s_logLock);
        return;
    }
    vsnprintf(g_dllLogBuf, sizeof g_dllLogBuf, fmt, ap);
    if (s_logFile)
        fprintf(s_logFile, prefix, g_dllLogBuf);
    if (s_print)
        s_print(prefix, g_dllLogBuf);
    pthread_mutex_unlock(&s_logLock);
}

#define XCP_LOG_BODY(level, prefix)                                                                \
    va_list ap;                                                                                    \
    va_start(ap, fmt);                                                                             \
    write_line(level, prefix, fmt, ap);                                                            \
    va_end(ap)

void xcp_log(const char* fmt, ...) { XCP_LOG_BODY(-1, "%s"); }
void xcp_log_debug(const char* fmt, ...) { XCP_LOG_BODY(XCP_LOG_DEBUG, "[DEBUG] %s"); }
void xcp_log_warning(const char* fmt, ...) { XCP_LOG_BODY(XCP_LOG_WARNING, "[WARNING] %s"); }
void xcp_log_error(const char* fmt, ...) { XCP_LOG_BODY(XCP_LOG_ERROR, "[ERROR] %s"); }

void xcp_master_set_log_dir(const char* folder)
{
    pthread_mutex_lock(&s_logLock);
    s_logFolder[0] = '\0';
    /* A folder too long for the file's path is not taken: the working
     * directory, as when none is set. */
    if (folder && strlen(folder) + 1 + sizeof XCP_LOG_FILE <= sizeof s_logFolder)
        strcpy(s_logFolder, folder);
    pthread_mutex_unlock(&s_logLock);
}

void xcp_log_open(void)
{
    pthread_mutex_lock(&s_logLock);
    if (!s_logFile) {
        char path[XCP_LOG_PATH + sizeof XCP_LOG_FILE];
        if (s_logFolder[0])
            snprintf(path, sizeof path, "%s/%s", s_logFolder, XCP_LOG_FILE);
        else
            snprintf(path, sizeof path, "%s", XCP_LOG_FILE);
        s_logFile = fopen(path, "a");
    }
    pthread_mutex_unlock(&s_logLock);
}

void xcp_log_close(void)
{
    pthread_mutex_lock(&s_logLock);
    if (s_logFile) {
        fclose(s_logFile);
        s_logFile = NULL;
    }
    pthread_mutex_unlock(&s_logLock);
}

void xcp_log_flush(void)
{
    pthread_mutex_lock(&s_logLock);
    if (s_logFile)
        fflush(s_logFile);
    pthread_mutex_unlock(&s_logLock);
}

void xcp_log_set_level(int level)
{
    pthread_mutex_lock(&s_logLock);
    s_logLevel = level;
    pthread_mutex_unlock(&s_logLock);
}

void xcp_log_set_print(XcpMasterPrintCallback print)
{
    pthread_mutex_lock(&s_logLock);
    if (print)
        s_print = print;
    pthread_mutex_unlock(&s_logLock);
}
