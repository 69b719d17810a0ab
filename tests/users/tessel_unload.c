/* Loads and unloads the installed library as a plug-in host would: dlopen, use, dlclose, ROUNDS
 * times, with the simulated device (TESSEL_SIMULATE) whose threads outlive every close.
 *
 *   tessel_unload LIBRARY close ROUNDS   enumerate, open, close, then unload
 *   tessel_unload LIBRARY open ROUNDS    enumerate, open, then unload without closing
 *   tessel_unload LIBRARY enum ROUNDS    enumerate only, then unload
 *
 * The library is used only through the names it exports; exit status 0 when every round held. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <tessel/tessel.h>

typedef uint32_t (*EnumFn)(uint16_t, uint16_t, HIDDeviceEntry*, uint32_t);
typedef int32_t (*InitFn)(const HIDDeviceEntry*);
typedef int32_t (*DestroyFn)(void);
typedef int32_t (*SetPinFn)(uint32_t, uint16_t);

static int fail(int round, const char* what) {
    fprintf(stderr, "tessel_unload: round %d: %s\n", round, what);
    return 1;
}

static void* symbol(void* library, const char* name) {
    void* found = dlsym(library, name);
    if (found == NULL) fprintf(stderr, "tessel_unload: no %s\n", name);
    return found;
}

static int one_round(const char* path, const char* mode, int round) {
    HIDDeviceEntry entry;
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EnumFn enumerate;
    InitFn open;
    DestroyFn close;
    SetPinFn setPin;
    const struct timespec pause = {0, 2 * 1000 * 1000};
    if (library == NULL) return fail(round, dlerror());
    enumerate = (EnumFn)(size_t)symbol(library, "EnumUSBHIDDevices");
    open = (InitFn)(size_t)symbol(library, "InitializeHIDUSBPacket");
    close = (DestroyFn)(size_t)symbol(library, "DestroyHIDUSBPacket");
    setPin = (SetPinFn)(size_t)symbol(library, "SetPIN");
    if (!enumerate || !open || !close || !setPin) return 1;
    if (enumerate(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, &entry, 1) < 1) return fail(round, "no device");
    if (strcmp(mode, "enum") != 0) {
        if (open(&entry) != 1) return fail(round, "open");
        if (setPin(0xFFFF, (uint16_t)round) != 1) return fail(round, "SetPIN");
        if (strcmp(mode, "close") == 0 && close() != 1) return fail(round, "close");
    }
    if (dlclose(library) != 0) return fail(round, dlerror());
    /* Whatever the library left running runs on for a moment after the unload. */
    nanosleep(&pause, NULL);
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
    printf("%d rounds of dlopen, %s, dlclose\n", rounds, argv[2]);
    return 0;
}
