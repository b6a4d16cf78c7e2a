/* Runs in a process of its own, so that the working folder and
 * LD_LIBRARY_PATH can be set for it:
 *   keadapt_probe shell <absolute path of a keadaptshell>
 *     creates a local instance and prints "schema=<code>" and
 *     "error=<last error>";
 *   keadapt_probe load <name>
 *     loads <name> the way the system's loader finds it and prints
 *     "loaded=<0|1>".
 * Then it prints "object <path>" for every object in the process. */
#define _GNU_SOURCE
#include "keadapt/keadapt.h"

#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int print_object(struct dl_phdr_info* info, size_t size, void* data)
{
    (void)size;
    (void)data;
    if (!info->dlpi_name || !info->dlpi_name[0]) return 0;
    char* resolved = realpath(info->dlpi_name, NULL); /* names loaded by relative path too */
    printf("object %s\n", resolved ? resolved : info->dlpi_name);
    free(resolved);
    return 0;
}

static int probe_shell(const char* path)
{
    void* shell = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!shell) {
        printf("shell not loaded: %s\n", dlerror());
        return 2;
    }
    KeAdaptCreateFn create = (KeAdaptCreateFn)dlsym(shell, "KeAdaptCreate");
    KeAdaptGetOutputSchemaFn schema = (KeAdaptGetOutputSchemaFn)dlsym(shell, "KeAdaptGetOutputSchema");
    KeAdaptGetLastErrorFn lastError = (KeAdaptGetLastErrorFn)dlsym(shell, "KeAdaptGetLastError");
    KeAdaptDestroyFn destroy = (KeAdaptDestroyFn)dlsym(shell, "KeAdaptDestroy");
    KeAdaptHandle h = create("{\"deployMode\":\"local\"}");
    char text[KEADAPT_ERROR_TEXT_SIZE];
    lastError(h, text, sizeof text, NULL);
    const TKeAdaptOutputFieldMeta* fields = NULL;
    int32_t count = 0;
    printf("error=%s\n", text);
    printf("schema=%d\n", (int)schema(h, &fields, &count));
    destroy(h);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    int rc = 0;
    if (strcmp(argv[1], "shell") == 0) {
        rc = probe_shell(argv[2]);
    } else {
        printf("loaded=%d\n", dlopen(argv[2], RTLD_NOW | RTLD_LOCAL) != NULL);
    }
    dl_iterate_phdr(print_object, NULL);
    return rc;
}
