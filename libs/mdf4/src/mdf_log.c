/* The last error of each thread and the host's log callback. */
#include "mdf_internal.h"

#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MDF_ERROR_TEXT_SIZE 1024

/* Atomic because the callback is shared by all threads: one may be logging through emit while
   another replaces it. The error text below is per thread and needs no lock. */
static _Atomic(MdfLogCallback) g_logCallback;
static _Thread_local char t_lastError[MDF_ERROR_TEXT_SIZE];
static _Thread_local int t_hasError = 0;

void mdfSetLogCallback(MdfLogCallback callback)
{
    atomic_store(&g_logCallback, callback);
}

const char *mdfGetLastError(void)
{
    /* The pointer leads into this thread's own buffer, so the next failure on the same thread
       overwrites the text. Copy it to keep it. */
    return t_hasError ? t_lastError : NULL;
}

static void emit(int level, const char *text)
{
    MdfLogCallback callback = atomic_load(&g_logCallback);
    if (callback)
        callback(level, text);
}

void mdf_fail(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(t_lastError, sizeof t_lastError, format, args);
    va_end(args);
    t_hasError = 1;
    emit(level, t_lastError);
}

void mdf_log(int level, const char *format, ...)
{
    /* With no callback set, the cost of formatting is skipped. The thread's last error stays as it
       is, unlike in mdf_fail. */
    if (!atomic_load(&g_logCallback))
        return;
    char text[MDF_ERROR_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    emit(level, text);
}

char *mdf_format(const char *format, ...)
{
    char text[MDF_ERROR_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return mdf_strdup(text);
}

char *mdf_strdup(const char *text)
{
    size_t n = strlen(text) + 1;
    char *copy = malloc(n);
    if (copy)
        memcpy(copy, text, n);
    return copy;
}

void *mdf_grow(void *array, size_t elementSize, int count, int *capacity)
{
    if (count < *capacity)
        return array;
    /* Capacity goes 8, 16, 32 and so on. It is updated after realloc succeeds, so on failure the
       old array and its capacity still match. */
    int grown = *capacity ? *capacity * 2 : 8;
    void *bigger = realloc(array, (size_t)grown * elementSize);
    if (bigger)
        *capacity = grown;
    return bigger;
}

void mdf_fail_context(int level, const char *format, ...)
{
    char context[MDF_ERROR_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(context, sizeof context, format, args);
    va_end(args);
    /* The cause is copied out first because mdf_fail formats into t_lastError, and source and
       destination would otherwise overlap. */
    char cause[MDF_ERROR_TEXT_SIZE];
    snprintf(cause, sizeof cause, "%s", t_hasError ? t_lastError : "unknown cause");
    mdf_fail(level, "%s: %s", context, cause);
}
