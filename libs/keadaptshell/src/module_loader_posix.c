/* dlopen by absolute path: the folder of this library comes from dladdr on
 * one of its own functions, made absolute, so that neither the working
 * folder nor LD_LIBRARY_PATH nor the system's search path can supply
 * another library of the same name. */
#include "module_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A function of this library that no other module can stand in for. */
static void own_anchor(void) {}

static int own_folder(char* folder, size_t size, char* error, size_t errorSize)
{
    Dl_info info;
    if (!dladdr((void*)&own_anchor, &info) || !info.dli_fname) {
        snprintf(error, errorSize, "cannot find the shell's own file");
        return 0;
    }
    char* resolved = realpath(info.dli_fname, NULL);
    if (!resolved) {
        snprintf(error, errorSize, "cannot resolve the shell's own file %s", info.dli_fname);
        return 0;
    }
    char* slash = strrchr(resolved, '/');
    const size_t length = slash ? (size_t)(slash - resolved) : 0;
    const int fits = slash && length < size;
    if (fits) {
        memcpy(folder, resolved, length);
        folder[length] = '\0';
    } else {
        snprintf(error, errorSize, "shell folder unusable: %s", resolved);
    }
    free(resolved);
    return fits;
}

void* module_load_beside_self(const char* fileName, char* error, size_t errorSize)
{
    char folder[PATH_MAX];
    if (!own_folder(folder, sizeof folder, error, errorSize)) return NULL;
    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "%s/%s", folder, fileName) >= (int)sizeof path) {
        snprintf(error, errorSize, "path too long");
        return NULL;
    }
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = dlerror();
        snprintf(error, errorSize, "%s", reason ? reason : path);
    }
    return module;
}

void* module_symbol(void* module, const char* name) { return module ? dlsym(module, name) : NULL; }

void module_unload(void* module)
{
    if (module) dlclose(module);
}
