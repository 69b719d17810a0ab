/*
 * How the device library's functions are exported: C linkage, __stdcall on 32-bit Windows (the
 * convention of the Windows API, callable from any language), the platform's default elsewhere.
 * On Windows the module-definition file names every export and its ordinal; on Linux only
 * functions marked TESSEL_API are visible.
 */
#pragma once

#if defined(_WIN32)
#define TESSEL_CALL __stdcall
#define TESSEL_API
#else
#define TESSEL_CALL
#define TESSEL_API __attribute__((visibility("default")))
#endif
