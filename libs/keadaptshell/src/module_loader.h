/* Loading a library that lies beside this one, through the platform's
 * dynamic loader, by absolute path only. */
#ifndef KEADAPTSHELL_MODULE_LOADER_H
#define KEADAPTSHELL_MODULE_LOADER_H

#include <stddef.h>

/* Loads fileName from the folder that holds this library. Null on failure,
 * with the loader's reason in error. */
void* module_load_beside_self(const char* fileName, char* error, size_t errorSize);

/* The address of an exported name, or null. */
void* module_symbol(void* module, const char* name);

void module_unload(void* module);

#endif
