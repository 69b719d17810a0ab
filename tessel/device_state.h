// The device's live signals and the response stores: library-wide, zero at load, outliving every
// connection. The poll thread is their one writer; callers read them. Live values are atomics; a
// store is read and written under storeLock, so a caller never sees half a record.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/process.h"
#include "platform/sync.h"
#include "tessel/protocol.h"

namespace tessel {

constexpr std::size_t kSpiResponseStoreSize = 1024;
constexpr std::size_t kTedsResponseStoreSize = 1024;

struct DeviceState {
    std::atomic<std::uint8_t> statusByte{0};
    std::atomic<std::uint16_t> gpioInWord{0};
    std::atomic<std::uint16_t> adcValues[kAdcChannels] = {};
    std::atomic<std::uint16_t> gpioOutWord{0};
    std::atomic<std::uint16_t> sequenceCounter{0};

    platform::CriticalSection storeLock;
    platform::ForkRenewal storeLockRenewal{[this] { platform::RenewInPlace(storeLock); }};
    std::uint8_t productNameStore[kProductNameRecordSize] = {};
    std::uint8_t spiResponseStore[kSpiResponseStoreSize] = {};
    std::uint8_t tedsResponseStore[kTedsResponseStoreSize] = {};
    std::uint8_t pinResponseStore[kPinRecordSize] = {};
    std::uint8_t calibrationStore[kCalibrationRecordSize] = {};
    std::uint32_t veyraStore[2] = {};
    std::uint8_t layoutStore[kLayoutRecordSize] = {};
};

DeviceState& State();

}  // namespace tessel
