// The simulated Trevalon-200 with its DSP module where the documentation puts it: SPI target 2,
// beside the calibration memory, busy line on GPIO input bit 1 (the channel's defaults). Connected,
// with the channel's settings back at those defaults; and a view of the SPI transfers the device
// received.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "sim/dsp_module.h"
#include "tessel/operations.h"
#include "tests/tessel/device_fixture.h"

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kModuleTarget = 2;
constexpr std::uint16_t kModuleBusyMask = 0x0002;

// One SPI transfer as the device received it.
struct SpiTransfer {
    std::uint16_t controlWord = 0;
    std::uint16_t paramB = 0;
    std::uint16_t target = 0;
    std::uint16_t gpioMask = 0;
    std::uint16_t rxLength = 0;
    Bytes tx;
};

class DspTest : public DeviceTest {
protected:
    // Data packets (262 bytes) and the echo (up to 406) need a longer output report than the
    // shortest the device may have.
    sim::DeviceOptions Options() override {
        sim::DeviceOptions options;
        options.outputLength = 512;
        return options;
    }

    void SetUp() override {
        DeviceTest::SetUp();
        tessel::SpiChannel().target.store(kModuleTarget);
        tessel::SpiChannel().busyMask.store(kModuleBusyMask);
        XMOSSPI_SetReadPrefix(1);
        module = sim::DspModule::Attach(*trevalon, kModuleTarget, kModuleBusyMask, ModuleOptions());
        ConnectReady();
        Forget();
    }

    void TearDown() override {
        XMOSSPI_SetReadPrefix(1);
        DeviceTest::TearDown();
    }

    virtual sim::DspModuleOptions ModuleOptions() { return {}; }

    // A fresh module with other options in place of the first.
    void ReplaceModule(const sim::DspModuleOptions& options) {
        module = sim::DspModule::Attach(*trevalon, kModuleTarget, kModuleBusyMask, options);
        SettleReports();
    }

    void Forget() override {
        DeviceTest::Forget();
        module->ClearCommands();
    }
    bool NothingSent() const override { return DeviceTest::NothingSent() && module->Commands().empty(); }

    std::vector<SpiTransfer> Transfers() const {
        std::vector<SpiTransfer> transfers;
        for (const sim::ReceivedCommand& c : device->Commands()) {
            if (c.code != tessel::CmdSpiTransfer) continue;
            const std::uint8_t* r = c.report.data();
            SpiTransfer t;
            t.controlWord = platform::ReadLe16(r + tessel::spi_transfer::kControlWord);
            t.paramB = platform::ReadLe16(r + tessel::spi_transfer::kParamB);
            t.target = platform::ReadLe16(r + tessel::spi_transfer::kTarget);
            t.gpioMask = platform::ReadLe16(r + tessel::spi_transfer::kGpioMask);
            t.rxLength = platform::ReadLe16(r + tessel::spi_transfer::kRxLength);
            const std::uint16_t length = platform::ReadLe16(r + tessel::spi_transfer::kTxLength);
            t.tx.assign(r + tessel::spi_transfer::kTxData, r + tessel::spi_transfer::kTxData + length);
            transfers.push_back(t);
        }
        return transfers;
    }

    // The transfers that carried a command of the family (the flushes and reads left out).
    std::vector<SpiTransfer> CommandTransfers(const std::string& family) const {
        std::vector<SpiTransfer> commands;
        for (const SpiTransfer& t : Transfers())
            if (t.tx.size() >= family.size() && std::equal(family.begin(), family.end(), t.tx.begin()))
                commands.push_back(t);
        return commands;
    }

    // Closes the connection while the module's busy line is up in the last report seen.
    void CloseWhileTheModuleIsBusy() {
        module->StayBusy(true);
        SettleReports();
        ASSERT_EQ(CloseInRealTime(), 1);
    }

    // Without a connection each call does what it should (call() gives true), leaves last error 6
    // and returns well inside a bound that any wait on the device would overrun.
    static void ExpectEachFailsAtOnce(const std::vector<NamedCall>& calls) {
        // Slow enough that a call which does nothing stays far inside the bound on a loaded machine.
        FastClock slower(5.0);
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(name);
            platform::SetLastError(kLeftOver);
            const std::uint32_t start = platform::GetTickCount();
            EXPECT_TRUE(call());
            EXPECT_LT(platform::GetTickCount() - start, kAtOnceMs);
            EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
        }
    }

    std::shared_ptr<sim::DspModule> module;
};

}  // namespace testsupport
