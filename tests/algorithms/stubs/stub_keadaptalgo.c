/* Stand-ins for the adaptation algorithm library, one per way it can be
 * wrong (built with different definitions), and a planted copy whose
 * loading leaves a trace: its constructor appends its name to the file
 * named by KELTA_STUB_MARKER. */
#include "keadapt/keadapt.h"

#include <stdio.h>
#include <stdlib.h>

#ifndef STUB_NAME
#define STUB_NAME "stub"
#endif
#ifndef STUB_API_VERSION
#define STUB_API_VERSION 1
#endif

__attribute__((constructor)) static void announce(void)
{
    const char* marker = getenv("KELTA_STUB_MARKER");
    if (!marker) return;
    FILE* f = fopen(marker, "a");
    if (!f) return;
    fputs(STUB_NAME "\n", f);
    fclose(f);
}

#ifndef STUB_CREATE_NULL
static int g_instance;
#endif

KEADAPT_API const char* KeAdaptGetLibInfo(void) { return "{\"name\":\"" STUB_NAME "\"}"; }

KEADAPT_API int32_t KeAdaptGetApiVersion(void) { return STUB_API_VERSION; }

KEADAPT_API KeAdaptHandle KeAdaptCreate(const char* configJson)
{
    (void)configJson;
#ifdef STUB_CREATE_NULL
    return NULL;
#else
    return &g_instance;
#endif
}

KEADAPT_API void KeAdaptDestroy(KeAdaptHandle handle) { (void)handle; }

KEADAPT_API int32_t KeAdaptGetOutputSchema(KeAdaptHandle handle, const TKeAdaptOutputFieldMeta** fields,
                                           int32_t* count)
{
    (void)handle;
    *fields = NULL;
    *count = 0;
    return KEADAPT_OK;
}

#ifndef STUB_WITHOUT_PROCESS
KEADAPT_API int32_t KeAdaptProcessBatch(KeAdaptHandle handle, const TKeAdaptInputBatch* batch,
                                        TKeAdaptOutputPoint* output)
{
    (void)handle;
    (void)batch;
    output->valueCount = 0;
    return KEADAPT_OK;
}
#endif
