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
 * Results: 1 (or the value asked for) on success, 0 on failure. The reason for a failure is the
 * calling thread's last-error value: GetLastError() on Windows, TesselGetLastError() on every
 * platform. 0 success, 6 no connection, 1359 a command error or no response in time, 55 closing
 * without a connection, 87 a length that does not fit; a few functions document others.
 *
 * Text: every string is UTF-16 (16-bit char16_t, also on Linux), except the 8-bit product name
 * inside the product name record.
 *
 * Threads: the functions expect one calling thread at a time. One connection per process.
 */
/*
 * On Linux (hidraw). The device's interfaces are the kernel's hidraw nodes, listed before any
 * simulated device and named by Windows-style paths, e.g.
 *   \\?\hid#vid_20b1&pid_2027&mi_03#1-2.4:1.3#{4d1e55b2-f16f-11cf-88cb-001111000030}
 * whose instance part is the USB interface (bus, port chain, configuration, interface): a path
 * stays valid while the device stays on its USB port, also when it comes back as another
 * /dev/hidrawN. Where Linux differs from Windows:
 * - Access: the nodes belong to root unless the udev rule installed with the library gives them
 *   to the logged-in user; without it opening fails with last error 5.
 * - Exclusive open: hidraw has none. The library takes an flock on the node, so a second opener
 *   through this library (or any program that locks) fails with last error 32, as on Windows;
 *   programs that open the node without locking are not kept out.
 * - GetHIDUSBSizes reads the lengths from the report descriptor; they count the report id byte
 *   as Windows does, and reports of a device without report ids start with a 0 byte both ways.
 * - A removed device fails reads and writes with last error 1167 (ERROR_DEVICE_NOT_CONNECTED);
 *   the connection's poll thread then reopens the path until the device returns.
 * - GetMatchingHID_COMDevice finds no serial port (there is no device registry): it returns 1
 *   with empty outputs.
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
/* @32 Opens a device path for exclusive reading and writing; null on failure (last error). */
TESSEL_API TesselHandle TESSEL_CALL OpenUSBHIDDevicePath(const char16_t* path);
/* @33 Report lengths of an open interface, report id included; each out pointer may be null.
 * 0 when the interface description cannot be read. */
TESSEL_API int32_t TESSEL_CALL GetHIDUSBSizes(TesselHandle handle, uint32_t* inputLength,
                                             uint32_t* outputLength, uint32_t* featureLength);
/* @40 The COM port of the same composite USB device: portPath (260 characters) "\\.\COMn",
 * friendlyName (64 characters). Always 1; the outputs are empty when nothing was found. */
TESSEL_API int32_t TESSEL_CALL GetMatchingHID_COMDevice(const char16_t* path, char16_t* portPath,
                                                       char16_t* friendlyName);
/* @41 The first device interface (of interfaceClass, or of any class when null) with the same
 * vendor and product id as path, into matchPath (260 characters, empty on entry). */
TESSEL_API int32_t TESSEL_CALL GetMatchingHID_Device(const char16_t* path, char16_t* matchPath,
                                                    const TesselGuid* interfaceClass);
/* @42 Reads the vid_/pid_/mi_ numbers of a path; returns a pointer at its instance part, or null. */
TESSEL_API const char16_t* TESSEL_CALL ParseDeviceName(const char16_t* path, uint16_t* vendorId,
                                                      uint16_t* productId,
                                                      uint16_t* interfaceNumber);

/* ---- Connection --------------------------------------------------------------------------- */

/* @20 Stages the command code in the output report; the poll thread sends it. */
TESSEL_API void TESSEL_CALL SendCommand(uint16_t command);
/* @21 Version 1.65536.1 (DLLVERSIONINFO2: 1.1.0.0). HRESULT. */
TESSEL_API int32_t TESSEL_CALL DllGetVersion(TesselDllVersionInfo* info);
/* @50 Opens the connection on the entry's path and starts the poll thread. */
TESSEL_API int32_t TESSEL_CALL InitializeHIDUSBPacket(const HIDDeviceEntry* entry);
/* @51 Opens the connection on a path: 1 up, 0 failed (last error). An open connection is closed
 * first. */
TESSEL_API int32_t TESSEL_CALL InitializeHIDUSBPacketPath(const char16_t* path);
/* @52 Closes the connection: 1 closed, 0 when none exists (last error 55). */
TESSEL_API int32_t TESSEL_CALL DestroyHIDUSBPacket(void);
/* @102 1 while the device handle is open. */
TESSEL_API int32_t TESSEL_CALL IsOnline(void);

/* ---- SPI, flash and TEDS ------------------------------------------------------------------ */
/* Lengths are byte counts. A transfer sends at most what fits the output report behind its data
 * (27 + txLength for SPI, 19 + txLength for TEDS, 125 + dataLength for a batch, at most 99 command
 * bytes) and asks for at most 485 answer bytes; larger lengths are refused with last error 87 and
 * nothing is sent. A device that stays busy for 30 s fails a transfer with last error 1359. */

/* @66 One SPI transfer through the device. controlFlag 0 sends control word 0x0101, any other
 * value 0x0303. With rxLength 0 no answer is awaited; otherwise rxData receives rxLength bytes
 * (zeros and result 0, last error 1359, when no answer came within 10 s). */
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
/* @68 Reads up to 256 bytes of flash. 0 with last error 1359 when no answer came. */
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
/* @104 The pin word; 0xFFFF after a command error (last error 1359), 0 without a connection (6)
 * or an answer (1359). */
TESSEL_API uint16_t TESSEL_CALL GetPIN(void);
/* @105 Sets the GPIO output word sent with every command. */
TESSEL_API void TESSEL_CALL SetGPIOOut(uint16_t value);
/* @100 The GPIO input word of the last report (bit 10: firmware running). */
TESSEL_API uint16_t TESSEL_CALL GetGPIOIn(void);
/* @106 The last 14-bit reading of ADC channel 0-3; 0xFFFF for another channel. */
TESSEL_API uint16_t TESSEL_CALL GetADCIn(uint32_t channel);
/* @101 Switches the ADC readings on or off: 0 when a report came within 1 s, 258 when none did,
 * 0xFFFFFFFF without a connection. */
TESSEL_API uint32_t TESSEL_CALL XMOS_EnableADC(int32_t enable);
/* @71 Boots the device's firmware (mode 0 or 1). Last error 0, 6 or 1359. */
TESSEL_API void TESSEL_CALL BootDevice(int32_t mode);
/* @73 Suspends the device. Last error 0, 6 or 1359. */
TESSEL_API void TESSEL_CALL SuspendDevice(void);
/* @74 1 when the device's firmware runs (GPIO input bit 10). */
TESSEL_API int32_t TESSEL_CALL IsDeviceInitialized(void);
/* @60 Copies the product name record (188 bytes); asks the device first when none is stored. */
TESSEL_API void TESSEL_CALL GetProductNameStruct(uint8_t* record);
/* @70 Asks the device for its layout record. */
TESSEL_API void TESSEL_CALL RequestLayoutStruct(void);
/* @69 Copies the layout record (212 bytes); returns the wait result for an answer (0, 258, or
 * 0xFFFFFFFF without a connection). */
TESSEL_API uint32_t TESSEL_CALL GetLayoutStruct(uint8_t* record);
/* @64 The two words of the device's last Veyra report. */
TESSEL_API void TESSEL_CALL GetVeyraStruct(uint32_t* words);
/* @65 Sends a Veyra write; always 0 (last error 6 without a connection). */
TESSEL_API int32_t TESSEL_CALL WriteVeyra(uint32_t value, uint16_t word, uint8_t byte);
/* @107 Writes the 40-byte calibration record. */
TESSEL_API int32_t TESSEL_CALL WriteCalibrate(const uint8_t* record);
/* @108 Reads the 40-byte calibration record: 1, 0 (no connection or answer), -1 command error. */
TESSEL_API int32_t TESSEL_CALL ReadCalibrate(uint8_t* record);
/* @275 The DSP's status block: 16 words in host order (block may be null). */
TESSEL_API int32_t TESSEL_CALL XMOS_DSP_STAT(uint32_t* block);

/* ---- Outside the device's ordinals ------------------------------------------------------- */

/* @500 The calling thread's last-error value (on Windows the same as GetLastError). */
TESSEL_API uint32_t TESSEL_CALL TesselGetLastError(void);
/* @501 Closes a handle from OpenUSBHIDDevice(Path). */
TESSEL_API void TESSEL_CALL TesselCloseDevice(TesselHandle handle);
/* @502 Plugs a virtual HID device into the library's in-process device bus (the simulated
 * Trevalon-200 does this). device points at a platform::VirtualHidDevice of the same build; the
 * caller keeps it alive until TesselUnplugVirtualDevice and the close of every handle on it. */
TESSEL_API void TESSEL_CALL TesselPlugVirtualDevice(void* device);
/* @503 */
TESSEL_API void TESSEL_CALL TesselUnplugVirtualDevice(void* device);

#ifdef __cplusplus
}
#endif

#endif /* TESSEL_TESSEL_H */
