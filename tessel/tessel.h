/*
 * Tessel: access to the Trevalon-200's USB HID control interface.
 *
 * Every function is exported by name and by the ordinal given beside it (Windows: Tessel.dll,
 * module-definition file tessel.def; Linux: libtessel.so, names only). Programs may import by
 * ordinal; the ordinals never change.
 *
 * Calling convention: TESSEL_CALL, which is __stdcall on 32-bit Windows (as the Windows API, so
 * any language can call it) and the platform default elsewhere. DllGetVersion is __stdcall as the
 * shell expects.
 *
 * Results: 1 (or the value asked for) on success, 0 on failure. Every call (but TesselGetLastError
 * and GetErrorText) leaves the calling thread's last-error value (GetLastError() on Windows,
 * TesselGetLastError() on every platform):
 * TESSEL_ERROR_SUCCESS after a success, the reason after a failure, never a value an earlier call
 * left. Functions that return a value rather than success or failure (texts, words, wait results,
 * void) say through the last error whether that value is good. Arguments are checked before
 * anything is sent to the device or waited for: a missing buffer of a length that is not 0, a
 * length or number outside what the function takes, or an index outside its range is refused with
 * TESSEL_ERROR_INVALID_PARAMETER. The codes are listed below; GetErrorText gives a short text for
 * each.
 *
 * Text: every string is UTF-16 (16-bit char16_t, also on Linux), except the 8-bit product name
 * inside the product name record and the UTF-8 texts of GetErrorText.
 *
 * One connection per process, and its life:
 * - Open, then use. InitializeHIDUSBPacket (and its path form) returns 1 only once the library's
 *   poll thread has read the device's first report, so the very next call is served; it waits for
 *   that at most about a second. Without a report it closes again and returns 0 with
 *   TESSEL_ERROR_NO_ANSWER (TESSEL_ERROR_DEVICE_UNUSABLE when the device's reports cannot be used).
 *   An open connection is closed first. DestroyHIDUSBPacket ends the poll thread.
 * - Threads. Any thread may call any function. Every function that talks to the device or reads
 *   the library's state holds one library-wide lock for its whole exchange (a whole upload, a DSP
 *   exchange of two transfers), so a second thread waits for the first and then gets its own
 *   answer. The lock is fair: callers are served in the order they came (a thread that calls in a
 *   loop queues behind every caller that came meanwhile), so a waiting call is served once the
 *   calls ahead of it are done, and with one other thread calling it waits at most one other
 *   call's exchange. The lock is recursive: a progress callback may call the library. The poll
 *   thread never waits for it. Every wait is bounded: 1 s for a report, 10 s for an answer, 30 s
 *   while the device reports busy; the file store's format up to 60 s.
 * - Paced calls. Some commands keep the device's own pauses: SetPIN, GetPIN, ReadCalibrate,
 *   WriteCalibrate and WriteFLASH take about 200 ms each, ReadFLASH about 100 ms, BootDevice about
 *   1 s; an SPI transfer takes a few milliseconds. The 200 ms pause after the device acknowledged
 *   is the caller's own: the lock goes to the next caller for it (unless the call was made from a
 *   progress callback, inside another call's exchange).
 * - Removal. When the device is removed, every call waiting on it (for a report, for an answer,
 *   while the device reports busy) and every call made while it is away fails within 100 ms of the
 *   removal with TESSEL_ERROR_DEVICE_NOT_CONNECTED; IsOnline gives 0. The connection stays open:
 *   its poll thread reopens the device when it is back on its port (IsOnline 1), and calls then
 *   work again. A command in flight at the removal is lost, never sent later.
 * - Exit and unload. A program may return from main or call exit() with the connection open:
 *   nothing the library's threads use is destroyed at exit, and the system closes the device. Once
 *   used, the library stays loaded until the process ends (linked with -z nodelete on Linux, pinned
 *   on Windows): dlclose and FreeLibrary never take code from under a thread of it, and leave the
 *   connection as it was.
 * - fork (Linux). In the child the inherited connection is not the child's: every call fails at
 *   once with TESSEL_ERROR_NO_CONNECTION (IsOnline 0, DestroyHIDUSBPacket 0 with
 *   TESSEL_ERROR_NOT_CONNECTED_CLOSE), and the child's copy of the device handle is closed without
 *   taking the parent's hold on the device. The child may open its own connection once the device
 *   is free. After exec nothing is inherited. Every lock of the library (and of its simulated
 *   device) that a thread of the parent may have held at the fork is made afresh in the child, so
 *   no call of the child waits for a thread that is not there.
 *
 * SPI transfers: target, gpioMask, spiParamA and spiParamB go to the device as they are; the
 * device's firmware gives them their meaning. The calibration memory is target 2, spiParamA 3,
 * spiParamB 10 for a one-byte command (write enable 0x06, read status 0x05) and 25 for the others
 * (read 0x03 and write 0x02, each followed by the word's address). Reading the word at 0x80:
 *     uint8_t read[2] = {0x03, 0x80}, word[4];
 *     WriteSPIEx(2, 0, 0, 3, 25, read, 2, word, 4);
 * The DSP module's commands go to its target (BootLoader_Init) with spiParamA 3 and spiParamB 50
 * or 100.
 *
 * Without the hardware: set the environment variable TESSEL_SIMULATE (to any value) before the
 * program's first enumeration, and the library plugs in a simulated Trevalon-200 (HID firmware,
 * calibration memory, flash) that every function finds and drives like the real device. Unset,
 * the simulated device never runs. With TESSEL_SIMULATE_STATE set to a file path as well, the
 * simulated calibration memory and flash last across runs: loaded from that file when the device
 * is plugged in, saved to it after every write (written beside it, flushed, renamed over it). A
 * missing file starts a fresh device; a damaged one gives a line on the debug output and a fresh
 * device. TESSEL_SIMULATE_SERIAL, when set, is the simulated device's USB serial number
 * (GetSerialNumberString; set but empty: it has none); unset, the device reports "SIM0000001".
 * TESSEL_SIMULATE_UNITS=N (1 to 8) or a comma list of serial numbers simulates a station of
 * several units, each with its own serial number, USB port "sim-n", interface path and state file
 * (FILE.SERIAL); TESSEL_SIMULATE_UNPLUGGED=FILE holds the units whose serials FILE lists unplugged
 * (read every 20 ms). The project's README, "The simulated station", has the details.
 */
/*
 * On Linux (hidraw). The device's interfaces are the kernel's hidraw nodes, listed before any
 * simulated device and named by Windows-style paths, e.g.
 *   \\?\hid#vid_20b1&pid_2027&mi_03#1-2.4:1.3#{4d1e55b2-f16f-11cf-88cb-001111000030}
 * whose instance part is the USB interface (bus, port chain, configuration, interface): a path
 * stays valid while the device stays on its USB port, also when it comes back as another
 * /dev/hidrawN. Where Linux differs from Windows:
 * - Access: the nodes belong to root unless the udev rule installed with the library gives them
 *   to the logged-in user; without it opening fails with TESSEL_ERROR_ACCESS_DENIED.
 * - Exclusive open: hidraw has none. The library takes an flock on the node, so a second opener
 *   through this library (or any program that locks) fails with TESSEL_ERROR_SHARING_VIOLATION,
 *   as on Windows; programs that open the node without locking are not kept out.
 * - GetHIDUSBSizes reads the lengths from the report descriptor; they count the report id byte
 *   as Windows does, and reports of a device without report ids start with a 0 byte both ways.
 * - A removed device's node hangs up: calls fail with TESSEL_ERROR_DEVICE_NOT_CONNECTED (see
 *   Removal above), and the connection's poll thread reopens the path until the device returns.
 * - GetMatchingHID_COMDevice finds no serial port (there is no device registry): it returns 1
 *   with empty outputs.
 * - GetSerialNumberString reads the USB device's "serial" attribute in sysfs (the device right
 *   above the node's USB interface); a device that is not on USB has none (last error 1168).
 */
#ifndef TESSEL_TESSEL_H
#define TESSEL_TESSEL_H

#include <stdint.h>
#ifdef __cplusplus
#include <cstddef>
#else
#include <uchar.h>
#endif

#include "platform/api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Last errors ---------------------------------------------------------------------------
 * The values are Windows error codes, on every platform, so that a program can also hand them to
 * the system's own message functions.
 *
 *   code        name                                 when
 *   0           TESSEL_ERROR_SUCCESS                 the call succeeded
 *   2           TESSEL_ERROR_FILE_NOT_FOUND          opening: no device at that path
 *   5           TESSEL_ERROR_ACCESS_DENIED           opening: the system does not let this user
 *                                                    open the device
 *   6           TESSEL_ERROR_NO_CONNECTION           no connection (never opened, closed, or
 *                                                    refused at open); a handle the library did
 *                                                    not hand out
 *   7           TESSEL_ERROR_TABLE_NOT_READ          BootLoader_Send: the module's file table
 *                                                    could not be read again; cancelled
 *   8           TESSEL_ERROR_NOT_ENOUGH_MEMORY       opening: no memory or thread for the connection
 *   11          TESSEL_ERROR_FORMAT_FAILED           BootLoader_Send: the format was not
 *                                                    confirmed; cancelled
 *   27          TESSEL_ERROR_RANGE_NOT_SET           BootLoader_Send: the file is not where it was
 *                                                    asked to be; cancelled
 *   29          TESSEL_ERROR_DATA_NOT_SENT           BootLoader_Send: a data packet was not taken;
 *                                                    cancelled
 *   30          TESSEL_ERROR_CHECKSUM_NOT_READ       BootLoader_Send: the module's checksum did
 *                                                    not come
 *   31          TESSEL_ERROR_DEVICE_UNUSABLE         the device's reports cannot be used (too short
 *                                                    for the protocol, or not described), or the
 *                                                    system failed to open it for another reason
 *   32          TESSEL_ERROR_SHARING_VIOLATION       opening: the device is open elsewhere
 *   55          TESSEL_ERROR_NOT_CONNECTED_CLOSE     DestroyHIDUSBPacket without a connection
 *   87          TESSEL_ERROR_INVALID_PARAMETER       a bad argument: nothing was sent (also
 *                                                    TESSEL_ERROR_BAD_INDEX: BootLoader_Send to no
 *                                                    such file)
 *   122         TESSEL_ERROR_INSUFFICIENT_BUFFER     the caller's buffer cannot hold the answer
 *   123         TESSEL_ERROR_NAME_NOT_SET            BootLoader_Send: name and date were not
 *                                                    confirmed; the upload went on
 *   222         TESSEL_ERROR_TYPE_NOT_SET            BootLoader_Send: the type was not confirmed;
 *                                                    the upload went on
 *   1167        TESSEL_ERROR_DEVICE_NOT_CONNECTED    the device was removed during the call or
 *                                                    before it and is not back yet (see Removal
 *                                                    above)
 *   1168        TESSEL_ERROR_NOT_FOUND               what was asked for does not exist: no such
 *                                                    interface, no instance part in a path, no
 *                                                    serial number
 *   1359        TESSEL_ERROR_NO_ANSWER               the device or the DSP module did not answer in
 *                                                    time, reported a command error, or answered
 *                                                    something else than was asked for
 *   1460        TESSEL_ERROR_TIMEOUT                 DeregisterHotplugCallback: the callback's call
 *                                                    under way did not return within 10 s
 *   0x80010138  TESSEL_ERROR_CLOSE_FAILED            BootLoader_Send: the close was not
 *                                                    confirmed; the upload went on
 *   0x8009700D  TESSEL_ERROR_CHECKSUM                BootLoader_Send: the module holds other bytes
 *                                                    than were sent
 *
 * On Windows, opening a device and the searches for related interfaces may also end with the
 * system's own code for a failure not listed here; GetErrorText gives its generic text for it.
 */
#define TESSEL_ERROR_SUCCESS 0u
#define TESSEL_ERROR_FILE_NOT_FOUND 2u
#define TESSEL_ERROR_ACCESS_DENIED 5u
#define TESSEL_ERROR_NO_CONNECTION 6u
#define TESSEL_ERROR_NOT_ENOUGH_MEMORY 8u
#define TESSEL_ERROR_DEVICE_UNUSABLE 31u
#define TESSEL_ERROR_SHARING_VIOLATION 32u
#define TESSEL_ERROR_NOT_CONNECTED_CLOSE 55u
#define TESSEL_ERROR_INVALID_PARAMETER 87u
#define TESSEL_ERROR_INSUFFICIENT_BUFFER 122u
#define TESSEL_ERROR_DEVICE_NOT_CONNECTED 1167u
#define TESSEL_ERROR_NOT_FOUND 1168u
#define TESSEL_ERROR_NO_ANSWER 1359u
#define TESSEL_ERROR_TIMEOUT 1460u
/* BootLoader_Send's steps. */
#define TESSEL_ERROR_BAD_INDEX 87u          /* no such file: cancelled */
#define TESSEL_ERROR_TYPE_NOT_SET 222u      /* the type was not confirmed: goes on */
#define TESSEL_ERROR_TABLE_NOT_READ 7u      /* the file table could not be read again: cancelled */
#define TESSEL_ERROR_FORMAT_FAILED 11u      /* the format was not confirmed: cancelled */
#define TESSEL_ERROR_CLOSE_FAILED 0x80010138u /* the close was not confirmed: goes on */
#define TESSEL_ERROR_NAME_NOT_SET 123u      /* name and date not confirmed: goes on */
#define TESSEL_ERROR_RANGE_NOT_SET 27u      /* the file is not where it was asked to be: cancelled */
#define TESSEL_ERROR_DATA_NOT_SENT 29u      /* a data packet was not taken: cancelled */
#define TESSEL_ERROR_CHECKSUM_NOT_READ 30u  /* the module's checksum did not come: 0 */
#define TESSEL_ERROR_CHECKSUM 0x8009700Du   /* the module holds other bytes than were sent: 0 */

/* The device's HID control interface. */
#define TESSEL_VENDOR_ID 0x20B1
#define TESSEL_PRODUCT_ID 0x2027
#define TESSEL_ANY_PRODUCT 0xFFFF
#define TESSEL_MAX_PATH 260

/* One record of the device table: 528 bytes, little-endian, no gaps. */
typedef struct HIDDeviceEntry {
    uint32_t matchIndex;             /* position among the matching interfaces */
    uint32_t interfaceIndex;         /* index among all present HID interfaces */
    char16_t path[TESSEL_MAX_PATH];  /* device interface path, zero-terminated */
} HIDDeviceEntry;

/* The layout of a Windows GUID. */
typedef struct TesselGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} TesselGuid;

/* An open HID interface. On every platform it is closed with TesselCloseDevice (not CloseHandle). */
typedef void* TesselHandle;

/* DLLVERSIONINFO and DLLVERSIONINFO2, as the shell defines them. */
typedef struct TesselDllVersionInfo {
    uint32_t cbSize;
    uint32_t dwMajorVersion;
    uint32_t dwMinorVersion;
    uint32_t dwBuildNumber;
    uint32_t dwPlatformID;
} TesselDllVersionInfo;

typedef struct TesselDllVersionInfo2 {
    TesselDllVersionInfo info1;
    uint32_t dwFlags;
    uint64_t ullVersion;
} TesselDllVersionInfo2;

/* ---- Discovery ---------------------------------------------------------------------------- */

/* @30 Lists the HID interfaces of vendorId/productId (productId 0xFFFF: any product) into entries
 * (may be null), at most capacity records. Returns the number of matches, also those not stored. */
TESSEL_API uint32_t TESSEL_CALL EnumUSBHIDDevices(uint16_t vendorId, uint16_t productId,
                                                 HIDDeviceEntry* entries, uint32_t capacity);
/* @31 Opens the entry's path; see OpenUSBHIDDevicePath. */
TESSEL_API TesselHandle TESSEL_CALL OpenUSBHIDDevice(const HIDDeviceEntry* entry);
/* @32 Opens a device path for exclusive reading and writing; null on failure (last error). A path
 * that is missing or longer than 259 characters is refused. */
TESSEL_API TesselHandle TESSEL_CALL OpenUSBHIDDevicePath(const char16_t* path);
/* @33 Report lengths of an open interface, report id included; each out pointer may be null.
 * 0 when the interface description cannot be read (TESSEL_ERROR_DEVICE_UNUSABLE) or the handle is
 * not one the library handed out (TESSEL_ERROR_NO_CONNECTION). */
TESSEL_API int32_t TESSEL_CALL GetHIDUSBSizes(TesselHandle handle, uint32_t* inputLength,
                                             uint32_t* outputLength, uint32_t* featureLength);
/* @40 The COM port of the same composite USB device: portPath (260 characters) "\\.\COMn",
 * friendlyName (64 characters). Always 1; the outputs are empty when nothing was found (which is
 * no failure). A missing path or output: TESSEL_ERROR_INVALID_PARAMETER, the outputs there are
 * empty. */
TESSEL_API int32_t TESSEL_CALL GetMatchingHID_COMDevice(const char16_t* path, char16_t* portPath,
                                                       char16_t* friendlyName);
/* @41 The first device interface (of interfaceClass, or of any class when null) with the same
 * vendor and product id as path, into matchPath (260 characters, empty on entry): 1, or 0 with
 * TESSEL_ERROR_NOT_FOUND when there is none. */
TESSEL_API int32_t TESSEL_CALL GetMatchingHID_Device(const char16_t* path, char16_t* matchPath,
                                                    const TesselGuid* interfaceClass);
/* @42 Reads the vid_/pid_/mi_ numbers of a path (each out pointer may be null; 0 for a number not
 * there); returns a pointer at its instance part, or null (TESSEL_ERROR_NOT_FOUND when the path has
 * none). */
TESSEL_API const char16_t* TESSEL_CALL ParseDeviceName(const char16_t* path, uint16_t* vendorId,
                                                      uint16_t* productId,
                                                      uint16_t* interfaceNumber);

/* ---- Connection --------------------------------------------------------------------------- */

/* @20 Stages the command code in the output report; the poll thread sends it. Without a
 * connection nothing is staged (TESSEL_ERROR_NO_CONNECTION). */
TESSEL_API void TESSEL_CALL SendCommand(uint16_t command);
/* @21 Version 1.65536.1 (DLLVERSIONINFO2: 1.1.0.0). HRESULT; with E_POINTER (no record) and
 * E_NOINTERFACE (a record too small) the last error is TESSEL_ERROR_INVALID_PARAMETER. */
TESSEL_API int32_t TESSEL_CALL DllGetVersion(TesselDllVersionInfo* info);
/* @50 Opens the connection on the entry's path and starts the poll thread. */
TESSEL_API int32_t TESSEL_CALL InitializeHIDUSBPacket(const HIDDeviceEntry* entry);
/* @51 Opens the connection on a path: 1 up, 0 failed (last error). An open connection is closed
 * first, unless the path is missing or longer than 259 characters: that is refused
 * (TESSEL_ERROR_INVALID_PARAMETER) and the open connection stays. */
TESSEL_API int32_t TESSEL_CALL InitializeHIDUSBPacketPath(const char16_t* path);
/* @52 Closes the connection: 1 closed, 0 when none exists (TESSEL_ERROR_NOT_CONNECTED_CLOSE). */
TESSEL_API int32_t TESSEL_CALL DestroyHIDUSBPacket(void);
/* @102 1 while the device handle is open, else 0; either is an answer (last error 0). */
TESSEL_API int32_t TESSEL_CALL IsOnline(void);

/* ---- SPI, flash and TEDS ------------------------------------------------------------------ */
/* Lengths are byte counts. A transfer sends at most what fits the output report behind its data
 * (27 + txLength for SPI, 19 + txLength for TEDS, 125 + dataLength for a batch, at most 99 command
 * bytes) and asks for at most 485 answer bytes; larger lengths, and a missing buffer of a length
 * that is not 0, are refused with TESSEL_ERROR_INVALID_PARAMETER and nothing is sent. A device that
 * stays busy for 30 s fails a transfer with TESSEL_ERROR_NO_ANSWER. */

/* @66 One SPI transfer through the device. controlFlag 0 sends control word 0x0101, any other
 * value 0x0303. With rxLength 0 no answer is awaited; otherwise rxData receives rxLength bytes
 * (zeros and result 0, TESSEL_ERROR_NO_ANSWER, when no answer came within 10 s). */
TESSEL_API int32_t TESSEL_CALL WriteSPIEx(uint16_t target, uint16_t gpioMask, int32_t controlFlag,
                                         uint16_t spiParamA, uint16_t spiParamB,
                                         const uint8_t* txData, uint32_t txLength,
                                         uint8_t* rxData, uint32_t rxLength);
/* @63 WriteSPIEx with gpioMask 0. */
TESSEL_API int32_t TESSEL_CALL WriteSPI(uint16_t target, int32_t controlFlag, uint16_t spiParamA,
                                       uint16_t spiParamB, const uint8_t* txData,
                                       uint32_t txLength, uint8_t* rxData, uint32_t rxLength);
/* @67 A list of SPI command bytes (ended by 0xFF on the wire) and a data block in one command. */
TESSEL_API int32_t TESSEL_CALL BatchSPI(uint16_t target, uint16_t gpioMask, int32_t controlFlag,
                                       uint16_t spiParamA, uint16_t spiParamB,
                                       const uint8_t* commands, uint32_t commandLength,
                                       const uint8_t* data, uint32_t dataLength, uint8_t* rxData,
                                       uint32_t rxLength);
/* @61 Writes up to 256 bytes of flash at address (bytes beyond 256 are not sent). */
TESSEL_API int32_t TESSEL_CALL WriteFLASH(uint32_t address, uint16_t option, const uint8_t* data,
                                         uint32_t length);
/* @68 Reads up to 256 bytes of flash (a longer length is refused with
 * TESSEL_ERROR_INVALID_PARAMETER: nothing is sent, nothing written). 0 with TESSEL_ERROR_NO_ANSWER
 * when no answer came. */
TESSEL_API int32_t TESSEL_CALL ReadFLASH(uint32_t address, uint8_t* buffer, uint32_t length);
/* @72 An exchange with a sensor's TEDS memory. */
TESSEL_API int32_t TESSEL_CALL WriteTEDS(uint16_t target, const uint8_t* txData, uint32_t txLength,
                                        uint8_t* rxData, uint32_t rxLength);
/* @150 Only 1 switches the DSP channel's "RD" read prefix on; any other value switches it off. */
TESSEL_API void TESSEL_CALL XMOSSPI_SetReadPrefix(int32_t value);
/* @151 */
TESSEL_API int32_t TESSEL_CALL XMOSSPI_GetReadPrefix(void);

/* ---- Pins, device state and records ------------------------------------------------------ */

#define TESSEL_PRODUCT_NAME_RECORD_SIZE 188
#define TESSEL_PRODUCT_NAME_OFFSET 16 /* the 8-bit, zero-terminated product name */
#define TESSEL_CALIBRATION_RECORD_SIZE 40
#define TESSEL_LAYOUT_RECORD_SIZE 212
#define TESSEL_DSP_STATUS_WORDS 16

/* @103 Sets the 16-bit pin word (the firmware decides which pins it changes; mask is not sent). */
TESSEL_API int32_t TESSEL_CALL SetPIN(uint32_t mask, uint16_t value);
/* @104 The pin word; 0xFFFF after a command error (TESSEL_ERROR_NO_ANSWER), 0 without a
 * connection (TESSEL_ERROR_NO_CONNECTION) or an answer (TESSEL_ERROR_NO_ANSWER). */
TESSEL_API uint16_t TESSEL_CALL GetPIN(void);
/* @105 Sets the GPIO output word sent with every command. Without a connection the word is kept
 * for a later one, and the last error is TESSEL_ERROR_NO_CONNECTION. */
TESSEL_API void TESSEL_CALL SetGPIOOut(uint16_t value);
/* @100 The GPIO input word of the last report (bit 10: firmware running). Without a connection it
 * is the word last seen, with TESSEL_ERROR_NO_CONNECTION. */
TESSEL_API uint16_t TESSEL_CALL GetGPIOIn(void);
/* @106 The last 14-bit reading of ADC channel 0-3 (without a connection: as GetGPIOIn); 0xFFFF
 * for another channel (TESSEL_ERROR_INVALID_PARAMETER). */
TESSEL_API uint16_t TESSEL_CALL GetADCIn(uint32_t channel);
/* @101 Switches the ADC readings on or off: 0 when a report came within 1 s, 258 when none did
 * (TESSEL_ERROR_NO_ANSWER), 0xFFFFFFFF without a connection. */
TESSEL_API uint32_t TESSEL_CALL XMOS_EnableADC(int32_t enable);
/* @71 Boots the device's firmware: mode 0, or any other value for mode 1. Last error
 * TESSEL_ERROR_SUCCESS, TESSEL_ERROR_NO_CONNECTION or TESSEL_ERROR_NO_ANSWER. */
TESSEL_API void TESSEL_CALL BootDevice(int32_t mode);
/* @73 Suspends the device. Last error as BootDevice. */
TESSEL_API void TESSEL_CALL SuspendDevice(void);
/* @74 1 when the device's firmware runs (GPIO input bit 10). */
TESSEL_API int32_t TESSEL_CALL IsDeviceInitialized(void);
/* @60 Copies the product name record (188 bytes); asks the device first when none is stored. No
 * record stored: zeros, with TESSEL_ERROR_NO_CONNECTION or TESSEL_ERROR_NO_ANSWER (none within 1 s). */
TESSEL_API void TESSEL_CALL GetProductNameStruct(uint8_t* record);
/* @70 Asks the device for its layout record (without a connection: TESSEL_ERROR_NO_CONNECTION). */
TESSEL_API void TESSEL_CALL RequestLayoutStruct(void);
/* @69 Copies the layout record (212 bytes); returns the wait result for an answer (0, 258 with
 * TESSEL_ERROR_NO_ANSWER, or 0xFFFFFFFF without a connection or a record). */
TESSEL_API uint32_t TESSEL_CALL GetLayoutStruct(uint8_t* record);
/* @64 The two words of the device's last Veyra report (without a connection: as GetGPIOIn). */
TESSEL_API void TESSEL_CALL GetVeyraStruct(uint32_t* words);
/* @65 Sends a Veyra write; always 0 (the device does not answer it): last error
 * TESSEL_ERROR_SUCCESS when it was sent, TESSEL_ERROR_NO_CONNECTION without a connection,
 * TESSEL_ERROR_NO_ANSWER when the device stayed busy. */
TESSEL_API int32_t TESSEL_CALL WriteVeyra(uint32_t value, uint16_t word, uint8_t byte);
/* @107 Writes the 40-byte calibration record. */
TESSEL_API int32_t TESSEL_CALL WriteCalibrate(const uint8_t* record);
/* @108 Reads the 40-byte calibration record: 1, 0 (no connection or answer), -1 command error. */
TESSEL_API int32_t TESSEL_CALL ReadCalibrate(uint8_t* record);
/* @275 The DSP's status block: 16 words in host order (block may be null: asked for, not
 * filled). 0 with TESSEL_ERROR_NO_ANSWER when the answer is not the status or took 2.5 s. */
TESSEL_API int32_t TESSEL_CALL XMOS_DSP_STAT(uint32_t* block);

/* ---- The DSP module: boot channel and device queries ------------------------------------- */
/* The module behind the SPI pass-through answers "BOOT" commands (its boot monitor: identity,
 * file store, starting the stored program) and "USER" commands (the music program). Each command
 * is one SPI transfer on the channel set by BootLoader_Init (target and busy mask, default 2 and
 * 2); its answer is fetched with a transfer sending "RD" (XMOSSPI_SetReadPrefix(1), the default)
 * or read in the same transfer (read prefix off). A command or query fails with the reason of a
 * transfer that failed, or with TESSEL_ERROR_NO_ANSWER when the module's own answer did not come;
 * a query still returns its text then. Without a connection they send nothing, wait for nothing
 * and fail at once with TESSEL_ERROR_NO_CONNECTION. Query texts live in buffers of the library
 * that the next call of the same query overwrites. */

/* @200 Drains answers the module still holds. */
TESSEL_API void TESSEL_CALL XMOSBoot_Flush(void);
/* @201 The boot monitor's version, "2.58" (32 characters). */
TESSEL_API const char16_t* TESSEL_CALL XMOSBoot_GetVersionType(void);
/* @202 The module's product name, or its code as "00 12 34 56 [00123456]" (32 characters). */
TESSEL_API const char16_t* TESSEL_CALL XMOSBoot_GetProductType(void);
/* @203 The DSP's four identity bytes, "41 44 53 50" (32 characters). */
TESSEL_API const char16_t* TESSEL_CALL XMOSBoot_GetDSPType(void);
/* @204 The memory chip's four identity bytes (512 characters). */
TESSEL_API const char16_t* TESSEL_CALL XMOSBoot_GetMemoryType(void);
/* @205 The module's memory in bytes; 0 (TESSEL_ERROR_NO_ANSWER) when there is no chip or it is not
 * known. */
TESSEL_API uint32_t TESSEL_CALL XMOSBoot_GetMemorySize(void);

/* ---- The DSP module's flash file store --------------------------------------------------- */
/* Files are numbered by an index 0-14; the boot image is addressed by 300 (close, checksum) and by
 * TESSEL_BOOT_IMAGE (formatting its area, BootLoader_Send). Addresses are bytes; the module
 * allocates sectors of 4096 bytes. "Confirmed" results are 1 when the module answered the command,
 * 0 otherwise. Erase, allocate, type, format and naming take only an index 0-14, close and the
 * checksum an index 0-14 or 300: another is refused with TESSEL_ERROR_INVALID_PARAMETER and
 * nothing is sent. */
#define TESSEL_MAX_FILES 15
#define TESSEL_BOOT_IMAGE_CLOSE 300
#define TESSEL_FILE_NAME_LENGTH 64

/* Progress of a file transfer: percent 0-100 and the caller's value; the result is ignored. Called
 * on the caller's thread. */
typedef uint32_t(TESSEL_CALL* TesselProgressCallback)(uint32_t percent, uint32_t value);

/* @206 Reads the module's file table into the library's cache: 1, or 0 (cache cleared, a "FAI
 * Error" message box) when the allocation table could not be read twice. */
TESSEL_API int32_t TESSEL_CALL XMOSBoot_BuildFAI(void);
/* @207 Erases a file and frees its sectors. */
TESSEL_API int32_t TESSEL_CALL XMOSBoot_EraseFile(uint32_t index);
/* @208 Gives a file the sectors from start to end (byte addresses; end not before start, and
 * within the first 65536 sectors). */
TESSEL_API int32_t TESSEL_CALL XMOSBoot_AllocateFile(uint32_t index, uint32_t start, uint32_t end);
/* @209 Erases a file's sectors and makes it the file that data packets go to (may take up to 60 s). */
TESSEL_API int32_t TESSEL_CALL XMOSBoot_FormatFile(uint32_t index);
/* @210 The same for the boot image's area; identifier is sent as it is, one word
 * (TESSEL_BOOT_IMAGE). */
TESSEL_API int32_t TESSEL_CALL XMOSBoot_FormatBootFile(uint32_t identifier);
/* @211 Ends the file being written: an index, or 300 for the boot image. */
TESSEL_API int32_t TESSEL_CALL XMOSBoot_CloseFile(uint32_t index);
/* @212 Sets a file's type (0 Data, 1 Boot, 2 FPGA, 3 Link). */
TESSEL_API int32_t TESSEL_CALL XMOSBoot_SetFileType(uint32_t index, uint16_t type);
/* @213 Commits the preceding file-table changes. */
TESSEL_API int32_t TESSEL_CALL XMOSBoot_Commit(void);
/* @214 Names a file (name may be null: keep the cached one; at most 62 characters) and dates it
 * (variant time; the first naming sets the creation date, a date above 1.0 the modification
 * date). */
TESSEL_API int32_t TESSEL_CALL XMOSBoot_SetFileNameDate(uint32_t index, const char16_t* name, double date);
/* @215 Sends size bytes to the file last formatted (index is not used), in packets of 256 bytes,
 * reporting progress from progressFrom to progressTo. data may be null only with size 0; a negative
 * size is refused. 1 when the module answered every packet; 0 at the first packet that failed,
 * stayed unanswered or was refused (nothing more is sent; last error that of its transfer, or
 * TESSEL_ERROR_NO_ANSWER). */
TESSEL_API int32_t TESSEL_CALL XMOSBoot_SendFile(uint32_t index, const uint8_t* data, int32_t size,
                                                uint32_t progressFrom, uint32_t progressTo,
                                                TesselProgressCallback callback, uint32_t value);
/* @216 Starts the stored program: 1 once the command went out (the module does not answer); 0
 * without a connection or when the command did not go out. */
TESSEL_API int32_t TESSEL_CALL XMOSBoot_Run(void);
/* @217 The module's 16-bit checksum of a file (an index, or 300 for the boot image); 0 with
 * TESSEL_ERROR_NO_ANSWER (or the failed transfer's reason) when the module's answer did not come. */
TESSEL_API uint16_t TESSEL_CALL XMOSBoot_GetChecksum(uint32_t index);

/* ---- Boot loader: one-call upload -------------------------------------------------------- */

/* The boot image's identifier: BootLoader_Send takes it in place of a file index, and it is the
 * word of the boot-area format command. Outside the file indices and different from 300. */
#define TESSEL_BOOT_IMAGE 0x00FF

/* @230 Selects the module's SPI target and busy mask, reads its identity and file table: 1 when the
 * module answered and its file table was read; otherwise 0 with TESSEL_ERROR_NO_CONNECTION,
 * TESSEL_ERROR_NO_ANSWER or the reason of a failed transfer. */
TESSEL_API int32_t TESSEL_CALL BootLoader_Init(uint16_t target, uint16_t busyMask);
/* @240-@243 The identity read by BootLoader_Init (texts of at most 255 characters; empty before). */
TESSEL_API const char16_t* TESSEL_CALL BootLoader_GetVersion(void);
TESSEL_API const char16_t* TESSEL_CALL BootLoader_GetProduct(void);
TESSEL_API const char16_t* TESSEL_CALL BootLoader_GetDSP(void);
TESSEL_API uint32_t TESSEL_CALL BootLoader_GetMemory(void);
/* @234 "Data", "Boot", "FPGA", "Link", or an empty text for another type
 * (TESSEL_ERROR_INVALID_PARAMETER). */
TESSEL_API const char16_t* TESSEL_CALL BootLoader_GetTypeName(int16_t type);
/* @232 15. */
TESSEL_API int32_t TESSEL_CALL BootLoader_MaxFiles(void);
/* @235 Starts the stored program: XMOSBoot_Run. */
TESSEL_API int32_t TESSEL_CALL BootLoader_Boot(void);
/* @233 A file's entry in the cached table (nothing is sent): type, start and end address, used
 * sectors in bytes, the name (cut to capacity characters, terminator counted) and the dates
 * (variant time). Each out pointer may be null. 0 for an index outside 0-14
 * (TESSEL_ERROR_INVALID_PARAMETER). */
TESSEL_API int32_t TESSEL_CALL BootLoader_GetFileDesc(int32_t index, uint16_t* type, uint32_t* start,
                                                     uint32_t* end, uint32_t* used, char16_t* name,
                                                     uint32_t capacity, double* created,
                                                     double* modified);
/* @245 The module's checksum of a file (or 300: the boot image); 0xFFFF without a transfer for any
 * other index (TESSEL_ERROR_INVALID_PARAMETER). */
TESSEL_API uint16_t TESSEL_CALL BootLoader_GetFileChecksum(int32_t index);
/* @244 The 16-bit sum of the bytes, as the module checksums a file (data may be null only with
 * size 0). */
TESSEL_API uint16_t TESSEL_CALL BootLoader_ComputeFileChecksum(const uint8_t* data, uint32_t size);
/* @231 Uploads a file (index 0-14; its range and type are set up first) or the boot image
 * (TESSEL_BOOT_IMAGE) and verifies the module's checksum. Progress 10, 15, 20, 25..80, 85, 90, 95,
 * 100. With showMessages non-zero, failures are also shown in message boxes. 1 when the module holds
 * the file: last error TESSEL_ERROR_SUCCESS, or the code of the last step that was not confirmed
 * but let the upload go on (TESSEL_ERROR_TYPE_NOT_SET, TESSEL_ERROR_CLOSE_FAILED,
 * TESSEL_ERROR_NAME_NOT_SET). 0 when the upload was cancelled or the module's checksum did not come
 * or differs (the codes above). An index that is no file is refused with TESSEL_ERROR_BAD_INDEX;
 * missing data, or a file's range that ends before it starts or lies past the first 65536 sectors,
 * with TESSEL_ERROR_INVALID_PARAMETER; nothing is sent then. */
TESSEL_API int32_t TESSEL_CALL BootLoader_Send(int32_t index, int16_t type, uint32_t start, uint32_t end,
                                              const char16_t* name, const uint8_t* data, uint32_t size,
                                              intptr_t showMessages, TesselProgressCallback callback,
                                              uint32_t value);

/* ---- The DSP module's music program ------------------------------------------------------ */
/* Each returns the program's answer word, or 0xFFFF when the program's own answer did not come
 * (TESSEL_ERROR_NO_ANSWER, or the reason of a failed transfer). */

/* @300 */
TESSEL_API uint16_t TESSEL_CALL Sonari_Mute(int32_t on);
/* @304 */
TESSEL_API uint16_t TESSEL_CALL Sonari_LineOut(int32_t on);
/* @305 source 0-9; another value is refused (0xFFFF, TESSEL_ERROR_INVALID_PARAMETER, nothing
 * sent). */
TESSEL_API uint16_t TESSEL_CALL Sonari_Source(int32_t source);
/* @301 filter 0-9; another value is refused as above. */
TESSEL_API uint16_t TESSEL_CALL Sonari_LoadFilter(uint32_t filter);
/* @302 algorithm 0-255; another value is refused as above. */
TESSEL_API uint16_t TESSEL_CALL Sonari_LoadAlgorithm(int32_t algorithm);
/* @306 The name (cut to capacity characters, terminator counted) and dates (variant time, 0 when
 * none) of stored item index 0-255; an empty name and zero dates without a valid answer. name may
 * be null only with capacity 0; created and modified may be null. */
TESSEL_API void TESSEL_CALL Sonari_LoadFilename(uint32_t index, char16_t* name, uint32_t capacity,
                                               double* created, double* modified);
/* @303 Resets the music program (it does not answer): last error 0 once the command went out. */
TESSEL_API void TESSEL_CALL Sonari_Reset(void);
/* @307 Sends length bytes (at most 400; data may be null only with length 0) and compares the
 * program's echo: 1 when every byte came back, else 0 with TESSEL_ERROR_NO_ANSWER. */
TESSEL_API int32_t TESSEL_CALL Sonari_Echo(const uint8_t* data, uint32_t length);

/* ---- Outside the device's ordinals ------------------------------------------------------- */

/* @500 The calling thread's last-error value (on Windows the same as GetLastError). */
TESSEL_API uint32_t TESSEL_CALL TesselGetLastError(void);
/* @501 Closes a handle from OpenUSBHIDDevice(Path). A handle the library did not hand out, or one
 * already closed, is left alone with TESSEL_ERROR_NO_CONNECTION; GetHIDUSBSizes gives 0 for it. */
TESSEL_API void TESSEL_CALL TesselCloseDevice(TesselHandle handle);
/* @502 The USB serial number of the open connection's device (at most 126 characters) into buffer,
 * zero-terminated, in at most capacity characters (terminator counted). 1 with last error 0;
 * otherwise 0, an empty text in buffer when it has room for one, and last error 87 for a null
 * buffer or capacity 0 (looked at first), 6 without a connection, 1167 while its device is away, 122
 * when the serial and its terminator do not fit (nothing of the serial is written), 1168 when the
 * device has no serial number. */
TESSEL_API int32_t TESSEL_CALL GetSerialNumberString(char16_t* buffer, uint32_t capacity);
/* @503 A short static UTF-8 text of what failed for a last-error code, e.g. "no connection to the
 * device"; "unknown error" for a code not in the table above. Never null; the last error stays. */
TESSEL_API const char* TESSEL_CALL GetErrorText(uint32_t code);

/* ---- Several units: which unit an entry is ----------------------------------------------
 * A station may hold several Trevalon-200s; EnumUSBHIDDevices lists one entry for each. An entry
 * names one unit for as long as that unit stays in its socket: InitializeHIDUSBPacket(entry) opens
 * exactly the unit of that entry's path (and the poll thread reopens only that path), never another
 * unit of the same product. To choose a unit by its serial number, list the entries, ask each for
 * its identity, and open the entry whose serial number matches:
 *     HIDDeviceEntry table[16];
 *     TesselDeviceIdentity identity;
 *     uint32_t found = EnumUSBHIDDevices(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, table, 16);
 *     for (uint32_t i = 0; i < found && i < 16; ++i)
 *         if (GetUSBHIDDeviceIdentity(&table[i], &identity) && same(identity.serialNumber, wanted))
 *             InitializeHIDUSBPacket(&table[i]);
 * The port is where the unit is plugged in, whatever unit it is: the USB device both the control
 * interface and the unit's sound card sit on, by which a unit's sound device is found. */

#define TESSEL_MAX_SERIAL_NUMBER 128 /* 126 characters of a USB string, the terminator, one spare */
#define TESSEL_MAX_USB_PORT 128

/* What tells one unit from another without opening it: 512 bytes, no gaps. */
typedef struct TesselDeviceIdentity {
    /* The USB serial number, zero-terminated; empty when the unit has none. */
    char16_t serialNumber[TESSEL_MAX_SERIAL_NUMBER];
    /* The USB port the unit is plugged into, zero-terminated; empty when it is not on USB.
     * Linux: the USB device's kernel name, "1-2.4" (bus 1, port 2 of the root hub, port 4 of the hub
     * there), as /sys/bus/usb/devices names it. Windows: the device's location information,
     * "Port_#0004.Hub_#0002". A simulated unit: "sim-1", "sim-2", ... */
    char16_t usbPort[TESSEL_MAX_USB_PORT];
} TesselDeviceIdentity;

/* @504 The identity of the unit an entry of EnumUSBHIDDevices names, read without opening it:
 * Linux reads sysfs of the hidraw node's USB device, Windows asks the HID device for its serial
 * string without read or write access (no sharing is checked) and the device tree for its location.
 * So it answers while this process's connection is open on this or another unit, and while another
 * program holds the unit. Any thread, without the library-wide lock; it talks to no device.
 * 1 with last error 0 (identity filled; an empty serial number is a unit without one). Otherwise 0
 * with identity zeroed (when given): TESSEL_ERROR_INVALID_PARAMETER for a null entry or identity,
 * or an entry path that is not terminated within TESSEL_MAX_PATH; TESSEL_ERROR_FILE_NOT_FOUND when
 * no present interface has that path (the unit was unplugged); TESSEL_ERROR_INSUFFICIENT_BUFFER
 * when the system's serial number or port does not fit (nothing of it is cut). */
TESSEL_API int32_t TESSEL_CALL GetUSBHIDDeviceIdentity(const HIDDeviceEntry* entry,
                                                      TesselDeviceIdentity* identity);

/* ---- Hot-plug notification ---------------------------------------------------------------
 * A program (a line's automation, a station that calibrates whatever unit is put in) may be told
 * when a unit arrives or leaves instead of listing again and again. The rules, after libusb's:
 * - The library's own thread. Callbacks are called on a hot-plug thread of the library, one call
 *   at a time, in the order the changes were seen; never on the thread that registers. The thread
 *   lists the HID interfaces every 50 ms (platform clock) and starts with the first registration; it
 *   runs until the process ends. It holds no lock of the library while a callback runs.
 * - What is reported. ARRIVED for an interface of vendorId/productId (productId TESSEL_ANY_PRODUCT:
 *   any product of the vendor) that was not listed at the thread's last look, LEFT for one that is
 *   no longer listed, each with its path (what InitializeHIDUSBPacketPath and an entry take) and the
 *   unit's identity as GetUSBHIDDeviceIdentity read it when it arrived (a LEFT carries the identity
 *   the unit had, which can no longer be read). A unit that leaves and comes back between two looks
 *   (50 ms) is not reported. Changes count from the registration's first look, which the thread
 *   takes at once; with TESSEL_HOTPLUG_ENUMERATE the units present at that look are reported first,
 *   as ARRIVED, on the hot-plug thread like every other call.
 * - Inside a callback. Any export may be called, DeregisterHotplugCallback and
 *   RegisterHotplugCallback included. Opening the connection (InitializeHIDUSBPacket) takes up to
 *   a second and the paced calls their time; every later report waits for the callback to return,
 *   so a callback should hand long work to a thread of its own. The event record is valid only
 *   during the call.
 * - Ending. A callback that returns non-zero is deregistered (no further call). From another
 *   thread, DeregisterHotplugCallback returns once no call of that callback is under way and none
 *   will come: after it, userData may be freed. From inside its own callback it returns at once,
 *   and that call is the last.
 * - fork (Linux). The child has no hot-plug thread and none of the parent's registrations; it may
 *   register its own.
 * The connection's own reopening after a removal goes on as before, whatever is registered. */

#define TESSEL_HOTPLUG_ARRIVED 1u
#define TESSEL_HOTPLUG_LEFT 2u
/* Flags: report the units present at the first look as arrivals. */
#define TESSEL_HOTPLUG_ENUMERATE 1u

/* One arrival or removal: 1036 bytes, no gaps. */
typedef struct TesselHotplugEvent {
    uint32_t event;                   /* TESSEL_HOTPLUG_ARRIVED or TESSEL_HOTPLUG_LEFT */
    char16_t path[TESSEL_MAX_PATH];   /* the interface path, zero-terminated */
    TesselDeviceIdentity identity;    /* as read when it arrived; zeros when it could not be read */
} TesselHotplugEvent;

/* Called on the hot-plug thread; non-zero deregisters it. */
typedef int32_t(TESSEL_CALL* TesselHotplugCallback)(const TesselHotplugEvent* event, void* userData);

/* @505 Registers callback for events (TESSEL_HOTPLUG_ARRIVED, TESSEL_HOTPLUG_LEFT or both) of the
 * interfaces of vendorId/productId, with flags (0 or TESSEL_HOTPLUG_ENUMERATE) and userData handed
 * to every call. 1 with *handle (never 0) for DeregisterHotplugCallback; otherwise 0 with *handle 0
 * (when given): TESSEL_ERROR_INVALID_PARAMETER for a null callback or handle, no events or unknown
 * event or flag bits; TESSEL_ERROR_NOT_ENOUGH_MEMORY when 64 registrations are held or the thread
 * could not be started. */
TESSEL_API int32_t TESSEL_CALL RegisterHotplugCallback(uint16_t vendorId, uint16_t productId,
                                                      uint32_t events, uint32_t flags,
                                                      TesselHotplugCallback callback,
                                                      void* userData, uint32_t* handle);
/* @506 Deregisters a callback (see the rules above): 1; 0 with TESSEL_ERROR_INVALID_PARAMETER for a
 * handle that is not registered (never was, or already deregistered); 0 with TESSEL_ERROR_TIMEOUT
 * when its call under way did not return within 10 s (it is deregistered all the same: no further
 * call comes, but that one may still use userData). */
TESSEL_API int32_t TESSEL_CALL DeregisterHotplugCallback(uint32_t handle);

#ifdef __cplusplus
}
#endif

#endif /* TESSEL_TESSEL_H */
