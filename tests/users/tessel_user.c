/* A program of the library's users, in C, built against the installed header and library through
 * pkg-config and run against the simulated device (TESSEL_SIMULATE). Each mode is one way a real
 * program uses the library that must never crash, hang or return wrong data:
 *
 *   tessel_user exit            open, then return from main without closing
 *   tessel_user exit-atexit     the same, with an exit handler of the program's own that takes 50 ms
 *   tessel_user exit-call       open, then exit() from a function without closing
 *   tessel_user words THREADS CALLS   THREADS threads each read their own memory word CALLS times
 *   tessel_user open-close ROUNDS     two threads open and close the connection ROUNDS times each
 *   tessel_user exit-close-looping  an exit handler closes the connection while a worker thread
 *                               calls GetPIN in a loop
 *   tessel_user fork            a child of a program with an open connection, then one that opens
 *                               its own
 *   tessel_user fork-reader FORKS     FORKS children of a program whose reader thread calls the
 *                               library (and so the simulated device) all the while; each child
 *                               lists and opens the device
 *   tessel_user fork-held-lock  a child of a program whose other thread is inside a call (a progress
 *                               callback of an upload)
 *
 * Exit status 0 when the mode held; otherwise a line on stderr says what went wrong. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <tessel/tessel.h>

/* The calibration memory behind SPI target 2, as the library's header describes a memory read. */
enum {
    kMemoryTarget = 2,
    kMemoryParamA = 3,
    kShortCommandParamB = 10,
    kLongCommandParamB = 25,
    kMemoryRead = 0x03,
    kMemoryWriteEnable = 0x06,
    kMemoryWrite = 0x02,
    kMemoryReadStatus = 0x05,
    kWriteInProgress = 0x01,
    kStatusPolls = 100,
    kFirstWord = 0x80, /* spare words: the calibration values live at 42 and 50 */
    kMaxThreads = 8
};

static HIDDeviceEntry entry;

static int fail(const char* what) {
    fprintf(stderr, "tessel_user: %s (last error %u)\n", what, (unsigned)TesselGetLastError());
    return 1;
}

static double seconds_now(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static int find_device(void) {
    if (EnumUSBHIDDevices(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, &entry, 1) < 1) return 0;
    return 1;
}

static int open_device(void) { return find_device() && InitializeHIDUSBPacket(&entry) == 1; }

static int memory_command(const uint8_t* tx, uint32_t txLength, uint8_t* rx, uint32_t rxLength) {
    const uint16_t paramB = txLength == 1 ? kShortCommandParamB : kLongCommandParamB;
    return WriteSPIEx(kMemoryTarget, 0, 0, kMemoryParamA, paramB, tx, txLength, rx, rxLength);
}

static void word_value(int index, uint8_t value[4]) {
    value[0] = (uint8_t)(0xA0 + index);
    value[1] = (uint8_t)(0x11 * (index + 1));
    value[2] = (uint8_t)(0x5A ^ index);
    value[3] = (uint8_t)(0xC3 + 2 * index);
}

static int write_word(int index) {
    const uint8_t enable[1] = {kMemoryWriteEnable};
    uint8_t write[6] = {kMemoryWrite, 0, 0, 0, 0, 0};
    const uint8_t readStatus[1] = {kMemoryReadStatus};
    uint8_t status = kWriteInProgress;
    int poll;
    write[1] = (uint8_t)(kFirstWord + 4 * index);
    word_value(index, write + 2);
    if (!memory_command(enable, 1, NULL, 0) || !memory_command(write, 6, NULL, 0)) return 0;
    for (poll = 0; poll < kStatusPolls && (status & kWriteInProgress) != 0; ++poll)
        if (!memory_command(readStatus, 1, &status, 1)) return 0;
    return (status & kWriteInProgress) == 0;
}

/* ---- Leaving without closing --------------------------------------------------------------- */

static void slow_exit_handler(void) {
    const struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, NULL);
}

/* The worker's loop: the calls fail once the handler has closed the connection, and go on failing
 * at once until the process ends. */
static volatile int workerStarted = 0;

static void* get_pins_forever(void* argument) {
    (void)argument;
    for (;;) {
        __atomic_store_n(&workerStarted, 1, __ATOMIC_SEQ_CST);
        GetPIN();
    }
    return NULL;
}

static void close_at_exit(void) {
    if (DestroyHIDUSBPacket() != 1) {
        fail("the exit handler's close");
        _exit(1);
    }
}

static int close_while_looping(void) {
    pthread_t worker;
    const struct timespec pause = {0, 1000 * 1000};
    if (!open_device()) return fail("no connection");
    if (pthread_create(&worker, NULL, get_pins_forever, NULL) != 0) return fail("no thread");
    pthread_detach(worker);
    while (!__atomic_load_n(&workerStarted, __ATOMIC_SEQ_CST)) nanosleep(&pause, NULL);
    atexit(close_at_exit);
    return 0;
}

static int leave_open(const char* mode) {
    if (strcmp(mode, "exit-close-looping") == 0) return close_while_looping();
    if (!open_device()) return fail("no connection");
    if (strcmp(mode, "exit-atexit") == 0) atexit(slow_exit_handler);
    if (IsDeviceInitialized() != 1) return fail("IsDeviceInitialized");
    if (strcmp(mode, "exit-call") == 0) exit(0);
    return 0;
}

/* ---- Several threads ------------------------------------------------------------------------ */

struct Reader {
    int index;
    long calls;
    long wrong;  /* a success with other bytes than stored: the fault this catches */
    long failed;
    unsigned lastError;
};

static void* read_word_repeatedly(void* argument) {
    struct Reader* reader = (struct Reader*)argument;
    uint8_t read[2] = {kMemoryRead, 0};
    uint8_t wanted[4];
    long call;
    read[1] = (uint8_t)(kFirstWord + 4 * reader->index);
    word_value(reader->index, wanted);
    for (call = 0; call < reader->calls; ++call) {
        uint8_t got[4] = {0, 0, 0, 0};
        if (memory_command(read, 2, got, 4) != 1) {
            ++reader->failed;
            reader->lastError = TesselGetLastError();
        } else if (memcmp(got, wanted, 4) != 0) {
            ++reader->wrong;
        }
    }
    return NULL;
}

static int words(int threads, long calls) {
    pthread_t thread[kMaxThreads];
    struct Reader reader[kMaxThreads];
    long wrong = 0, failed = 0;
    int i;
    if (threads < 1 || threads > kMaxThreads) return fail("1 to 8 threads");
    if (!open_device()) return fail("no connection");
    for (i = 0; i < threads; ++i)
        if (!write_word(i)) return fail("writing a word");
    for (i = 0; i < threads; ++i) {
        memset(&reader[i], 0, sizeof reader[i]);
        reader[i].index = i;
        reader[i].calls = calls;
        if (pthread_create(&thread[i], NULL, read_word_repeatedly, &reader[i]) != 0) return fail("no thread");
    }
    for (i = 0; i < threads; ++i) {
        pthread_join(thread[i], NULL);
        wrong += reader[i].wrong;
        failed += reader[i].failed;
        if (reader[i].failed != 0)
            fprintf(stderr, "thread %d: %ld failed calls, last error %u\n", i, reader[i].failed,
                    reader[i].lastError);
    }
    printf("%d threads, %ld calls: %ld wrong, %ld failed\n", threads, threads * calls, wrong, failed);
    if (DestroyHIDUSBPacket() != 1) return fail("closing");
    return wrong == 0 && failed == 0 ? 0 : 1;
}

struct Opener {
    long rounds;
    long failedOpens;
    unsigned lastError;
};

static void* open_and_close(void* argument) {
    struct Opener* opener = (struct Opener*)argument;
    long round;
    for (round = 0; round < opener->rounds; ++round) {
        if (InitializeHIDUSBPacket(&entry) != 1) {
            ++opener->failedOpens;
            opener->lastError = TesselGetLastError();
        }
        /* The other thread may have closed this connection already: 0 then, and that is fine. */
        DestroyHIDUSBPacket();
    }
    return NULL;
}

static int open_close(long rounds) {
    pthread_t thread[2];
    struct Opener opener[2];
    int i;
    if (!find_device()) return fail("no device");
    for (i = 0; i < 2; ++i) {
        memset(&opener[i], 0, sizeof opener[i]);
        opener[i].rounds = rounds;
        if (pthread_create(&thread[i], NULL, open_and_close, &opener[i]) != 0) return fail("no thread");
    }
    for (i = 0; i < 2; ++i) pthread_join(thread[i], NULL);
    for (i = 0; i < 2; ++i)
        if (opener[i].failedOpens != 0) {
            fprintf(stderr, "thread %d: %ld opens failed, last error %u\n", i, opener[i].failedOpens,
                    opener[i].lastError);
            return 1;
        }
    printf("2 threads opened and closed %ld times each\n", rounds);
    return IsOnline() == 0 ? 0 : fail("a connection stayed open");
}

/* ---- fork ------------------------------------------------------------------------------------ */

/* How long a child may take for what must fail at once: generous, the library needs milliseconds. */
static const double kChildSeconds = 5.0;

static int child_of_open_connection(void) {
    const double start = seconds_now();
    if (IsOnline() != 0) return fail("the child sees the parent's connection online");
    if (GetPIN() != 0 || TesselGetLastError() != TESSEL_ERROR_NO_CONNECTION)
        return fail("GetPIN in the child did not fail with no connection");
    if (SetPIN(0xFFFF, 1) != 0 || TesselGetLastError() != TESSEL_ERROR_NO_CONNECTION)
        return fail("SetPIN in the child did not fail with no connection");
    if (DestroyHIDUSBPacket() != 0 || TesselGetLastError() != TESSEL_ERROR_NOT_CONNECTED_CLOSE)
        return fail("the child closed the parent's connection");
    if (seconds_now() - start > kChildSeconds) return fail("the child's calls did not fail at once");
    return 0;
}

static int child_opening_its_own(void) {
    if (!open_device()) return fail("the child cannot open the device");
    if (SetPIN(0xFFFF, 0x0077) != 1 || GetPIN() != 0x0077) return fail("the child's own connection");
    if (DestroyHIDUSBPacket() != 1) return fail("the child's close");
    return 0;
}

static int run_child(int (*body)(void)) {
    int status = 0;
    const pid_t child = fork();
    if (child < 0) return fail("fork");
    if (child == 0) {
        fflush(stderr);
        _exit(body());
    }
    if (waitpid(child, &status, 0) != child) return fail("waitpid");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "tessel_user: the child ended with status %d\n", status);
        return 1;
    }
    return 0;
}

/* Waits up to kChildSeconds * 2 for a child; one that has not ended by then is stuck: it is
 * killed, and 2 is returned. 1 for a child that failed, 0 for one that held. */
static int wait_bounded(pid_t child) {
    const struct timespec pause = {0, 1000 * 1000};
    const double start = seconds_now();
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
        if (ended < 0) return 1;
        if (seconds_now() - start > 2 * kChildSeconds) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return 2;
        }
        nanosleep(&pause, NULL);
    }
}

/* A child that lists and tries to open the device the parent holds: every call returns at once
 * (the open fails, the device is the parent's). */
static int child_listing_and_opening(void) {
    const double start = seconds_now();
    if (!find_device()) return fail("the child lists no device");
    if (InitializeHIDUSBPacket(&entry) == 1) return fail("the child opened the device its parent holds");
    if (GetPIN() != 0) return fail("GetPIN in the child");
    if (seconds_now() - start > kChildSeconds) return fail("the child's calls did not return at once");
    return 0;
}

static volatile int readerStop = 0;

static void* read_words_until_stopped(void* argument) {
    (void)argument;
    while (!__atomic_load_n(&readerStop, __ATOMIC_SEQ_CST)) {
        const uint8_t read[2] = {kMemoryRead, kFirstWord};
        uint8_t got[4];
        memory_command(read, 2, got, 4);
    }
    return NULL;
}

static int fork_beside_reader(long forks) {
    pthread_t reader;
    long fork_number, stuck = 0, failed = 0;
    if (!open_device()) return fail("no connection");
    if (pthread_create(&reader, NULL, read_words_until_stopped, NULL) != 0) return fail("no thread");
    for (fork_number = 0; fork_number < forks; ++fork_number) {
        int outcome;
        const pid_t child = fork();
        if (child < 0) return fail("fork");
        if (child == 0) {
            fflush(stderr);
            _exit(child_listing_and_opening());
        }
        outcome = wait_bounded(child);
        if (outcome == 2) ++stuck;
        if (outcome == 1) ++failed;
    }
    __atomic_store_n(&readerStop, 1, __ATOMIC_SEQ_CST);
    pthread_join(reader, NULL);
    printf("%ld forks with a reader thread: %ld stuck, %ld failed\n", forks, stuck, failed);
    if (DestroyHIDUSBPacket() != 1) return fail("closing");
    return stuck == 0 && failed == 0 ? 0 : 1;
}

/* An upload whose progress callback holds its thread inside the call until the fork is done. */
static pthread_mutex_t heldMutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t heldChanged = PTHREAD_COND_INITIALIZER;
static int insideCall = 0, forkDone = 0;

static uint32_t TESSEL_CALL hold_inside_call(uint32_t percent, uint32_t value) {
    (void)percent;
    (void)value;
    pthread_mutex_lock(&heldMutex);
    insideCall = 1;
    pthread_cond_broadcast(&heldChanged);
    while (!forkDone) pthread_cond_wait(&heldChanged, &heldMutex);
    pthread_mutex_unlock(&heldMutex);
    return 0;
}

static int32_t uploaded = 0;

static void* upload_holding_the_call(void* argument) {
    static uint8_t data[600];
    const char16_t name[] = u"held.bin";
    (void)argument;
    uploaded = BootLoader_Send(0, 0, 0x100000, 0x101000, name, data, sizeof data, 0, hold_inside_call, 0);
    return NULL;
}

static int fork_while_a_call_runs(void) {
    pthread_t uploader;
    int outcome;
    pid_t child;
    if (!open_device()) return fail("no connection");
    if (!BootLoader_Init(2, 2)) return fail("BootLoader_Init");
    if (pthread_create(&uploader, NULL, upload_holding_the_call, NULL) != 0) return fail("no thread");
    pthread_mutex_lock(&heldMutex);
    while (!insideCall) pthread_cond_wait(&heldChanged, &heldMutex);
    pthread_mutex_unlock(&heldMutex);
    child = fork();
    if (child < 0) return fail("fork");
    if (child == 0) {
        fflush(stderr);
        _exit(child_of_open_connection());
    }
    outcome = wait_bounded(child);
    pthread_mutex_lock(&heldMutex);
    forkDone = 1;
    pthread_cond_broadcast(&heldChanged);
    pthread_mutex_unlock(&heldMutex);
    pthread_join(uploader, NULL);
    if (outcome == 2) return fail("the child of a thread inside a call is stuck");
    if (outcome != 0) return fail("the child of a thread inside a call");
    if (uploaded != 1) return fail("the upload around the fork");
    printf("fork: the child of a program inside a call failed at once\n");
    if (DestroyHIDUSBPacket() != 1) return fail("closing");
    return 0;
}

static int forked(void) {
    if (!open_device()) return fail("no connection");
    if (run_child(child_of_open_connection) != 0) return 1;
    /* The child let go of nothing of the parent's. */
    if (SetPIN(0xFFFF, 0x0055) != 1 || GetPIN() != 0x0055) return fail("the parent's connection after the fork");
    if (DestroyHIDUSBPacket() != 1) return fail("closing");
    if (run_child(child_opening_its_own) != 0) return 1;
    printf("fork: the child failed at once on the inherited connection and opened its own\n");
    return 0;
}

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (strncmp(mode, "exit", 4) == 0) return leave_open(mode);
    if (strcmp(mode, "words") == 0 && argc == 4) return words(atoi(argv[2]), atol(argv[3]));
    if (strcmp(mode, "open-close") == 0 && argc == 3) return open_close(atol(argv[2]));
    if (strcmp(mode, "fork") == 0) return forked();
    if (strcmp(mode, "fork-reader") == 0 && argc == 3) return fork_beside_reader(atol(argv[2]));
    if (strcmp(mode, "fork-held-lock") == 0) return fork_while_a_call_runs();
    fprintf(stderr, "usage: tessel_user exit|exit-atexit|exit-call|exit-close-looping|words THREADS CALLS|"
                    "open-close ROUNDS|fork|fork-reader FORKS|fork-held-lock\n");
    return 2;
}
