/*
 * Carries an HMODULE as the opaque library pointer between the three calls.
 */
#include <stdio.h>
#include <windows.h>

#include "library_loader.h"

void* load_library(const char* path) {
    HMODULE library = LoadLibraryA(path);
    if (library == NULL) fprintf(stderr, "LoadLibrary: error %lu\n", (unsigned long)GetLastError());
    return (void*)library;
}

void* find_function(void* library, const char* name) {
    return (void*)(size_t)GetProcAddress((HMODULE)library, name);
}

/* FreeLibrary returns nonzero on success, the reverse of this function's result. */
int unload_library(void* library) { return FreeLibrary((HMODULE)library) ? 0 : 1; }
