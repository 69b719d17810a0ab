// The exported boot loader and file store entries: each takes the caller lock and runs its internal
// function, so that no entry calls another and each leaves its own last error.
#include <cstddef>
#include <cstdint>

#include "platform/utf16.h"
#include "tessel/boot_channel.h"
#include "tessel/boot_file_commands.h"
#include "tessel/boot_file_table.h"
#include "tessel/boot_frame.h"
#include "tessel/boot_identity.h"
#include "tessel/boot_upload.h"
#include "tessel/caller_lock.h"
#include "tessel/last_error.h"
#include "tessel/tessel.h"

using namespace tessel;

extern "C" {

// ---- Boot channel and device queries -------------------------------------------------------

void TESSEL_CALL XMOSBoot_Flush(void) {
    // The lock object is named, so it lives until the closing brace and covers the whole call. In
    // the entries that return a value, the return expression is evaluated under it too.
    const CallerLock caller;
    // With a connection this takes at least 100 ms, because the flush sleeps before its first
    // transfer. Nothing is returned, so the last error is the only result.
    FlushModule();
}

const char16_t* TESSEL_CALL XMOSBoot_GetVersionType(void) {
    const CallerLock caller;
    return QueryVersion();
}

const char16_t* TESSEL_CALL XMOSBoot_GetProductType(void) {
    const CallerLock caller;
    return QueryProduct();
}

const char16_t* TESSEL_CALL XMOSBoot_GetDSPType(void) {
    const CallerLock caller;
    return QueryDsp();
}

const char16_t* TESSEL_CALL XMOSBoot_GetMemoryType(void) {
    const CallerLock caller;
    return QueryMemoryType();
}

uint32_t TESSEL_CALL XMOSBoot_GetMemorySize(void) {
    const CallerLock caller;
    return QueryMemorySize();
}

// ---- Flash file store ----------------------------------------------------------------------

int32_t TESSEL_CALL XMOSBoot_BuildFAI(void) {
    // Refills the cache that BootLoader_GetFileDesc reads. The cache is emptied first, so after a
    // failed build the earlier descriptions are gone.
    const CallerLock caller;
    return BuildFileTable();
}

int32_t TESSEL_CALL XMOSBoot_EraseFile(uint32_t index) {
    const CallerLock caller;
    return EraseFile(index);
}

// The range is given as addresses, but the module receives a first sector and a sector count, both
// derived from start and end.
int32_t TESSEL_CALL XMOSBoot_AllocateFile(uint32_t index, uint32_t start, uint32_t end) {
    const CallerLock caller;
    return AllocateFile(index, start, end);
}

int32_t TESSEL_CALL XMOSBoot_FormatFile(uint32_t index) {
    const CallerLock caller;
    return FormatFile(index);
}

// The identifier goes out as it is, without the index + 1 step of the other file entries. It must
// fit in one word of the frame.
int32_t TESSEL_CALL XMOSBoot_FormatBootFile(uint32_t identifier) {
    const CallerLock caller;
    return FormatBootFile(identifier);
}

int32_t TESSEL_CALL XMOSBoot_CloseFile(uint32_t index) {
    const CallerLock caller;
    return CloseFile(index);
}

int32_t TESSEL_CALL XMOSBoot_SetFileType(uint32_t index, uint16_t type) {
    const CallerLock caller;
    return SetFileType(index, type);
}

int32_t TESSEL_CALL XMOSBoot_Commit(void) {
    const CallerLock caller;
    return CommitFiles();
}

// A result of 1 means that the frame went out, not that the program came up, since the module
// sends no answer to this command.
int32_t TESSEL_CALL XMOSBoot_Run(void) {
    const CallerLock caller;
    return RunProgram();
}

// A null name keeps the cached name and sends that one. The cache is changed before the module is
// asked, so it holds the new name even when this returns 0.
int32_t TESSEL_CALL XMOSBoot_SetFileNameDate(uint32_t index, const char16_t* name, double date) {
    const CallerLock caller;
    return SetFileNameDate(index, name, date);
}

// Because the index is ignored, the caller must format the intended file before sending; a
// different index here does not redirect the packets.
int32_t TESSEL_CALL XMOSBoot_SendFile(uint32_t /*index: packets go to the file last formatted*/,
                                      const uint8_t* data, int32_t size, uint32_t progressFrom,
                                      uint32_t progressTo, TesselProgressCallback callback, uint32_t value) {
    const CallerLock caller;
    return SendFileData(data, size, progressFrom, progressTo, callback, value);
}

// A result of 0 can be a real sum or a failure; only the last error tells them apart.
uint16_t TESSEL_CALL XMOSBoot_GetChecksum(uint32_t index) {
    const CallerLock caller;
    return ModuleChecksum(index);
}

// ---- Boot loader ---------------------------------------------------------------------------

int32_t TESSEL_CALL BootLoader_Init(uint16_t target, uint16_t busyMask) {
    const CallerLock caller;
    return InitBootLoader(target, busyMask);
}

// The identity as BootLoader_Init read it: cached, nothing is sent.
const char16_t* TESSEL_CALL BootLoader_GetVersion(void) {
    const CallerLock caller;
    // Succeed sets the last error to 0 and passes its argument through, so this getter has no
    // failure path, even with no module connected.
    return Succeed(CachedVersion());
}
const char16_t* TESSEL_CALL BootLoader_GetProduct(void) {
    const CallerLock caller;
    return Succeed(CachedProduct());
}
const char16_t* TESSEL_CALL BootLoader_GetDSP(void) {
    const CallerLock caller;
    return Succeed(CachedDsp());
}
uint32_t TESSEL_CALL BootLoader_GetMemory(void) {
    const CallerLock caller;
    return Succeed(CachedMemory());
}

// Reads only a constant table, so no caller lock is taken. The valid types are 0 to 3: type 2
// gives "FPGA", while -1 and 4 are refused. The names have static storage and must not be freed.
const char16_t* TESSEL_CALL BootLoader_GetTypeName(int16_t type) {
    static const char16_t* const kNames[] = {u"Data", u"Boot", u"FPGA", u"Link"};
    if (type < 0 || static_cast<std::size_t>(type) >= sizeof kNames / sizeof kNames[0]) return Refuse(u"");
    return Succeed(kNames[type]);
}

int32_t TESSEL_CALL BootLoader_MaxFiles(void) { return Succeed(TESSEL_MAX_FILES); }

int32_t TESSEL_CALL BootLoader_Boot(void) {
    const CallerLock caller;
    return RunProgram();
}

// Each output pointer may be null, which skips that field, so a caller can ask for the type alone.
int32_t TESSEL_CALL BootLoader_GetFileDesc(int32_t index, uint16_t* type, uint32_t* start, uint32_t* end,
                                           uint32_t* used, char16_t* name, uint32_t capacity,
                                           double* created, double* modified) {
    const CallerLock caller;
    // CachedEntry indexes its array without a check, so the signed index has to be refused here
    // before it is converted to std::size_t.
    if (index < 0 || index >= TESSEL_MAX_FILES) return Refuse(0);
    // The entry is a copy taken under the table's own lock, so all the fields written below belong
    // to the same state of the file.
    const FileEntry entry = CachedEntry(static_cast<std::size_t>(index));
    if (type != nullptr) *type = static_cast<uint16_t>(entry.type);
    // The cached words count sectors, while callers work with addresses, so the two bounds and the
    // used size are all converted.
    if (start != nullptr) *start = AddressOf(entry.words[kFirstSector]);
    if (end != nullptr) *end = AddressOf(entry.words[kEndSector]);
    if (used != nullptr) *used = AddressOf(entry.words[kUsedSectors]);
    if (name != nullptr) platform::CopyTruncated(name, capacity, entry.name);
    if (created != nullptr) *created = entry.created;
    if (modified != nullptr) *modified = entry.modified;
    // A 1 means that the index was in range. An empty slot succeeds as well, so callers have to
    // judge from the fields whether a file is there.
    return Succeed(1);
}

// An index out of range returns 0xFFFF, but a failed exchange returns 0 from ModuleChecksum.
// Callers should check the last error and not compare with one of these values.
uint16_t TESSEL_CALL BootLoader_GetFileChecksum(int32_t index) {
    const CallerLock caller;
    constexpr uint16_t kNoChecksum = 0xFFFF;
    // The boot image's number is tested first so that the range check below cannot refuse it.
    if (index == TESSEL_BOOT_IMAGE_CLOSE) return ModuleChecksum(TESSEL_BOOT_IMAGE_CLOSE);
    if (index < 0 || index >= TESSEL_MAX_FILES) return Refuse(kNoChecksum);
    return ModuleChecksum(static_cast<uint32_t>(index));
}

// Works only on the caller's buffer and sends nothing, so it needs no caller lock.
uint16_t TESSEL_CALL BootLoader_ComputeFileChecksum(const uint8_t* data, uint32_t size) {
    if (!BufferGiven(data, size)) return Refuse(0);
    return Succeed(SumOfBytes(data, size));
}

int32_t TESSEL_CALL BootLoader_Send(int32_t index, int16_t type, uint32_t start, uint32_t end,
                                    const char16_t* name, const uint8_t* data, uint32_t size,
                                    intptr_t showMessages, TesselProgressCallback callback, uint32_t value) {
    const CallerLock caller;
    return Upload(index, type, start, end, name, data, size, showMessages != 0, callback, value);
}

}  // extern "C"
