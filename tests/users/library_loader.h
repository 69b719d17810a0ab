/* Loading a shared library at run time, as a plug-in host does: dlopen on Linux, LoadLibrary on
 * Windows. */
#ifndef TESTS_USERS_LIBRARY_LOADER_H
#define TESTS_USERS_LIBRARY_LOADER_H

/* The library at path, or NULL (the reason on stderr). */
void* load_library(const char* path);
/* The address of an exported function, or NULL. */
void* find_function(void* library, const char* name);
/* 0 when the library was let go of. */
int unload_library(void* library);

#endif
