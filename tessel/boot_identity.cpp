#include "tessel/boot_identity.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/debug_output.h"
#include "platform/process.h"
#include "platform/utf16.h"
#include "tessel/boot_channel.h"
#include "tessel/boot_file_table.h"
#include "tessel/last_error.h"
#include "tessel/operations.h"
#include "tessel/protocol.h"

namespace tessel {

namespace {

// Answer bytes read per command.
constexpr std::uint32_t kVersionAnswer = module_answer::kVersionLength;
constexpr std::uint32_t kIdentityAnswer = module_answer::kIdentityLength;
constexpr std::uint32_t kMemorySizeAnswer = module_answer::kMemorySizeLength;

constexpr int kMemoryAttempts = 3;
constexpr int kMemoryFlushes = 3;
constexpr std::uint8_t kMemoryTraceWanted = 0x40;

// Result texts, characters with the terminator.
constexpr std::size_t kShortText = 32;
constexpr std::size_t kMemoryText = 512;

void Debug(std::u16string_view text) { platform::DebugOutput(text); }

// The texts the queries return.
struct IdentityTexts {
    char16_t version[kShortText] = {};
    char16_t product[kShortText] = {};
    char16_t dsp[kShortText] = {};
    char16_t memory[kMemoryText] = {};
};

// Created on first use and never freed, so the pointers handed out stay valid even while static
// objects are destroyed at exit.
IdentityTexts& Texts() {
    static auto* texts = new IdentityTexts;
    return *texts;
}

constexpr std::size_t kCacheText = 256;

struct IdentityCache {
    std::mutex lock;
    platform::ForkRenewal lockRenewal{[this] { platform::RenewInPlace(lock); }};
    char16_t version[kCacheText] = {};
    char16_t product[kCacheText] = {};
    char16_t dsp[kCacheText] = {};
    std::atomic<std::uint32_t> memory{0};
};

IdentityCache& Identity() {
    static auto* cache = new IdentityCache;
    return *cache;
}

// The end of an identity query: last error 0 when the answer is the module's own to this command,
// otherwise the reason. Without a connection the last error already says so.
void FinishQuery(bool connected, const std::uint8_t* answer, std::uint8_t command) {
    if (!connected) return;
    // A buffer the exchange never filled has echo 0, which is none of the commands queried here,
    // so it counts as no answer.
    if (AnswerEcho(answer) == command)
        Succeed();
    else
        FailWithNoAnswer();
}

// A query of four identity bytes, shown as text.
void FourByteQuery(std::uint8_t command, char16_t* text, std::size_t capacity, const char* label) {
    std::uint8_t answer[kAnswerBufferSize] = {};
    const bool connected = ModuleConnected();
    if (connected) ExchangeCommand(BootFrame(command), kQueryParamB, answer, kIdentityAnswer);
    // Done without a connection too: the zeroed buffer then gives "00 00 00 00" in place of an
    // older answer.
    const std::u16string value = IdentityBytesText(answer);
    platform::CopyTruncated(text, capacity, value);
    Debug(platform::FormatUtf16("%s :: ", label) + value + u"\n");
    FinishQuery(connected, answer, command);
}

}  // namespace

const char16_t* QueryVersion() {
    std::uint8_t answer[kAnswerBufferSize] = {};
    const bool connected = ModuleConnected();
    if (connected) {
        FlushModule();
        ExchangeCommand(BootFrame(BootVersion), kQueryParamB, answer, kVersionAnswer);
        // The module clocks out filler when its answer was not ready: ask once more.
        if (IdentityIsFiller(answer)) {
            // Cleared so that filler from the first attempt cannot pass for the second's answer if
            // that brings nothing.
            std::memset(answer, 0, sizeof answer);
            ExchangeCommand(BootFrame(BootVersion), kQueryParamB, answer, kVersionAnswer);
        }
    }
    // Without a connection this writes "0.00" over the previous version.
    platform::CopyTruncated(Texts().version, kShortText, VersionText(answer));
    FinishQuery(connected, answer, BootVersion);
    return Texts().version;
}

const char16_t* QueryProduct() {
    std::uint8_t answer[kAnswerBufferSize] = {};
    const bool connected = ModuleConnected();
    if (connected) ExchangeCommand(BootFrame(BootProductType), kQueryParamB, answer, kIdentityAnswer);
    platform::CopyTruncated(Texts().product, kShortText, ProductText(answer));
    FinishQuery(connected, answer, BootProductType);
    return Texts().product;
}

const char16_t* QueryDsp() {
    FourByteQuery(BootDspType, Texts().dsp, kShortText, "GetDSPType()");
    return Texts().dsp;
}

const char16_t* QueryMemoryType() {
    FourByteQuery(BootMemoryType, Texts().memory, kMemoryText, "GetMemoryType()");
    return Texts().memory;
}

// Sends the same command as QueryMemoryType but reads 22 bytes instead of 12 and uses only the
// memory code. Success is judged by the size found, not by the echo.
std::uint32_t QueryMemorySize() {
    if (!ModuleConnected()) return 0;
    for (int i = 0; i < kMemoryFlushes; ++i) FlushModule();
    std::uint8_t answer[kAnswerBufferSize] = {};
    for (int attempt = 1; attempt <= kMemoryAttempts; ++attempt) {
        std::memset(answer, 0, sizeof answer);
        ExchangeCommand(BootFrame(BootMemoryType), kTransferParamB, answer, kMemorySizeAnswer, FlushBefore::No);
        // Only filler, code 0 and "no chip" are asked again. An unknown code ends the attempts,
        // since it is an answer, and yields size 0 below.
        if (MemoryAnswerUsable(answer)) break;
    }
    const std::uint32_t size = MemorySizeOf(answer);
    if (size != 0) {
        Debug(platform::FormatUtf16("GetMemorySize() :: %lu\n", static_cast<unsigned long>(size)));
        return Succeed(size);
    }
    // No chip, a chip not known or no answer: no size to work with.
    TraceCommandBytes(BootMemoryType, kMemoryTraceWanted, static_cast<int>(module_answer::kMemoryCode), answer,
                      kIdentityAnswer);
    FailWithNoAnswer();
    return 0;
}

std::int32_t InitBootLoader(std::uint16_t target, std::uint16_t busyMask) {
    // Stored before the connection check, so both settings remain in force even when this returns
    // 0.
    SpiChannel().target.store(target);
    SpiChannel().busyMask.store(busyMask);
    if (!ModuleConnected()) return 0;
    IdentityCache& cache = Identity();
    const std::uint32_t memory = QueryMemorySize();
    // Stored even when it is 0: after a failed size query CachedMemory gives 0, while the cached
    // texts keep what an earlier call read.
    cache.memory.store(memory);
    // No module answered with its memory: a failure with a reason, even when every transfer went.
    if (memory == 0) {
        FailWithNoAnswer();
        return 0;
    }
    // Copied out of the query buffers at once. A failure of one of these three does not stop the
    // initialisation; the result depends on the memory size and the file table.
    const std::u16string version = QueryVersion();
    const std::u16string product = QueryProduct();
    const std::u16string dsp = QueryDsp();
    {
        // Held only for the copying, not during the exchanges with the module.
        std::lock_guard<std::mutex> lock(cache.lock);
        platform::CopyTruncated(cache.version, kCacheText, version);
        platform::CopyTruncated(cache.product, kCacheText, product);
        platform::CopyTruncated(cache.dsp, kCacheText, dsp);
    }
    // The identity is already cached here, so it stays readable even when the file table fails and
    // the result is 0.
    if (BuildFileTable() != 0) return Succeed(1);
    FailWithNoAnswer();
    return 0;
}

// These return the cache's own buffers: empty until InitBootLoader has filled them, and
// overwritten in place when it runs again.
const char16_t* CachedVersion() { return Identity().version; }
const char16_t* CachedProduct() { return Identity().product; }
const char16_t* CachedDsp() { return Identity().dsp; }
std::uint32_t CachedMemory() { return Identity().memory.load(); }

}  // namespace tessel
