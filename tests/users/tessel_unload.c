/* Loads and unloads the library as a plug-in host would: load (dlopen, LoadLibrary), use, unload
 * (dlclose, FreeLibrary), ROUNDS times, with the simulated device (TESSEL_SIMULATE) whose threads
 * outlive every close.
 *
 *   tessel_unload LIBRARY close ROUNDS   enumerate, open, close, then unload
 *   tessel_unload LIBRARY open ROUNDS    enumerate, open, then unload without closing
 *   tessel_unload LIBRARY enum ROUNDS    enumerate only, then unload
 *
 * The library is used only through the names it exports; exit status 0 when every round held. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tessel/tessel.h>

#include "library_loader.h"

typedef uint32_t(TESSEL_CALL* EnumFn)(uint16_t, uint16_t, HIDDeviceEntry*, uint32_t);
typedef int32_t(TESSEL_CALL* InitFn)(const HIDDeviceEntry*);
typedef int32_t(TESSEL_CALL* DestroyFn)(void);
typedef int32_t(TESSEL_CALL* ReadyFn)(void);

static volatile unsigned spin;

static int fail(int round, const char* what) {
    fprintf(stderr, "tessel_unload: round %d: %s\n", round, what);
    return 1;
}

static void* symbol(void* library, const char* name) {
    void* found = find_function(library, name);
    if (found == NULL) fprintf(stderr, "tessel_unload: no %s\n", name);
    return found;
}

static int one_round(const char* path, const char* mode, int round) {
    HIDDeviceEntry entry;
    void* library = load_library(path);
    EnumFn enumerate;
    InitFn open;
    DestroyFn close;
    ReadyFn firmwareRuns;
    int pause;
    if (library == NULL) return fail(round, "not loaded");
    enumerate = (EnumFn)(size_t)symbol(library, "EnumUSBHIDDevices");
    open = (InitFn)(size_t)symbol(library, "InitializeHIDUSBPacket");
    close = (DestroyFn)(size_t)symbol(library, "DestroyHIDUSBPacket");
    firmwareRuns = (ReadyFn)(size_t)symbol(library, "IsDeviceInitialized");
    if (!enumerate || !open || !close || !firmwareRuns) return 1;
    if (enumerate(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, &entry, 1) < 1) return fail(round, "no device");
    if (strcmp(mode, "enum") != 0) {
        if (open(&entry) != 1) return fail(round, "open");
        if (firmwareRuns() != 1) return fail(round, "IsDeviceInitialized");
        if (strcmp(mode, "close") == 0 && close() != 1) return fail(round, "close");
    }
    if (unload_library(library) != 0) return fail(round, "not unloaded");
    /* Whatever the library left running runs on for a moment after the unload: a loop that asks
     * nothing of the system, so any thread of the library gets its turn. */
    for (pause = 0; pause < 5000000; ++pause) spin = spin + 1;
    return 0;
}

int main(int argc, char** argv) {
    int round, rounds;
    if (argc != 4) {
        fprintf(stderr, "usage: tessel_unload LIBRARY close|open|enum ROUNDS\n");
        return 2;
    }
    rounds = atoi(argv[3]);
    for (round = 1; round <= rounds; ++round)
        if (one_round(argv[1], argv[2], round) != 0) return 1;
    printf("%d rounds of loading, %s, unloading\n", rounds, argv[2]);
    return 0;
}
