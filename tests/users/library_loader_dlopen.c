/* Passes the dlopen handle through unchanged as the opaque library pointer. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>

#include "library_loader.h"

void* load_library(const char* path) {
    /* RTLD_NOW makes an unresolved symbol fail here, not at first call. */
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) fprintf(stderr, "dlopen: %s\n", dlerror());
    return library;
}

void* find_function(void* library, const char* name) { return dlsym(library, name); }

int unload_library(void* library) { return dlclose(library); }
