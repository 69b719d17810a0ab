// The Trevalon-200's firmware behind the HID interface: the pin word, GPIO and ADC, boot and
// suspend, the product name, calibration and Veyra records, the TEDS memory, the flash array and
// the SPI pass-through to the targets behind it. It carries out the commands the simulated
// device receives (sim/trevalon_device.h).
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/process.h"
#include "sim/spi_bus.h"
#include "sim/spi_memory.h"
#include "sim/trevalon_device.h"

namespace sim {

struct FirmwareOptions {
    // A boot makes the device leave the bus this long after its acknowledgement, and come back
    // (firmware running) this much later, as the real firmware re-enumerates.
    std::uint32_t bootLeaveAfterMs = 20;
    std::uint32_t bootAwayMs = 500;
    std::uint32_t flashWriteBusyMs = 3;
};

class Firmware {
public:
    static constexpr std::size_t kFlashSize = 1u << 20;
    static constexpr std::size_t kTedsSize = 256;
    static constexpr std::uint8_t kTedsRead = 0xF0;
    static constexpr std::uint8_t kTedsWrite = 0x0F;
    static constexpr std::uint16_t kCalibrationTarget = 2;
    static constexpr std::uint16_t kPinReadBackFaultBit = 0x8000;

    Firmware(std::shared_ptr<TrevalonDevice> device, FirmwareOptions options = {});

    // The SPI bus: what answers on each target. Target 2 carries the calibration memory; on the
    // DSP module's target the module hears every transfer that does not begin with one of the
    // memory's commands (read, write, write enable, read status), and on a target of its own
    // everything.
    void AttachSpiTarget(std::uint16_t target, std::shared_ptr<SpiTarget> spiTarget);
    void AttachDspModule(std::uint16_t target, std::shared_ptr<SpiTarget> module);
    SpiMemory& CalibrationMemory() { return *memory_; }

    // State, for tests.
    std::uint16_t PinWord() const;
    void SetPinWord(std::uint16_t word);
    // The pin word read back differs from the one set (a broken pin driver).
    void SetPinReadBackFault(bool fault);
    std::array<std::uint8_t, 40> CalibrationRecord() const;
    struct VeyraWrite {
        std::uint32_t value = 0;
        std::uint16_t word = 0;
        std::uint16_t byte = 0;
    };
    VeyraWrite LastVeyraWrite() const;
    // The device pushes a Veyra report (response 0xF100) with these two words.
    void PushVeyraReport(std::uint32_t first, std::uint32_t second);
    std::vector<std::uint8_t> Flash(std::uint32_t address, std::size_t count) const;
    // The whole flash array replaced (contents kept elsewhere); bytes beyond the array are dropped.
    void LoadFlash(const std::vector<std::uint8_t>& contents);
    // Called after every flash write the host made (outside the firmware's lock). false: the write
    // did not last (the file could not be written); the bytes go back and the write fails.
    void OnFlashWritten(std::function<bool()> listener);
    std::vector<std::uint8_t> Teds(std::uint8_t address, std::size_t count) const;
    bool AdcEnabled() const;
    std::uint32_t Boots() const;

private:
    void Install();
    std::vector<std::uint8_t> RouteSpi(const SpiFrame& frame);
    bool FlashRangeValid(std::uint32_t address, std::uint16_t length) const;
    bool DspOwnsTarget(const SpiFrame& frame) const;
    void Boot();

    std::shared_ptr<TrevalonDevice> device_;
    const FirmwareOptions options_;
    std::shared_ptr<SpiMemory> memory_ = std::make_shared<SpiMemory>();

    mutable std::mutex mutex_;
    platform::ForkRenewal forkRenewal_{[this] { platform::RenewInPlace(mutex_); }};
    std::map<std::uint16_t, std::shared_ptr<SpiTarget>> targets_;
    std::uint16_t dspTarget_ = kCalibrationTarget;
    std::shared_ptr<SpiTarget> dsp_;
    std::uint16_t pinWord_ = 0;
    bool pinFault_ = false;
    std::array<std::uint8_t, 40> calibration_ = {};
    VeyraWrite veyra_;
    std::vector<std::uint8_t> flash_ = std::vector<std::uint8_t>(kFlashSize, 0xFF);
    std::array<std::uint8_t, kTedsSize> teds_ = {};
    bool adcEnabled_ = true;
    std::uint32_t boots_ = 0;
    std::function<bool()> flashWritten_;
};

}  // namespace sim
