// The simulated Trevalon-200 that the library plugs in for programs runs for a program's whole
// life: what it remembers of the commands it received must not grow with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/byte_order.h"
#include "sim/simulated_product.h"

namespace {

// An output report as the host writes it, from literal offsets: magic at 1, sequence 3, gpio out 7,
// command 9, checksum 11.
std::vector<std::uint8_t> HostReport(std::uint8_t sequence, std::uint16_t code, std::size_t length) {
    std::vector<std::uint8_t> report(length, 0);
    platform::WriteLe16(report.data() + 1, 0x4452);
    report[3] = sequence;
    platform::WriteLe16(report.data() + 9, code);
    platform::WriteLe16(report.data() + 11, static_cast<std::uint16_t>(~(0x4452 + code)));
    return report;
}

// An SPI transfer to target 2 carrying a frame, from literal offsets: target at 19, bytes wanted
// back at 23, bytes sent at 25, the bytes from 27.
std::vector<std::uint8_t> SpiTransfer(std::uint8_t sequence, const std::vector<std::uint8_t>& frame,
                                      std::size_t length) {
    std::vector<std::uint8_t> report = HostReport(sequence, 0xF030, length);
    platform::WriteLe16(report.data() + 13, 0x0101);
    platform::WriteLe16(report.data() + 19, 2);
    platform::WriteLe16(report.data() + 25, static_cast<std::uint16_t>(frame.size()));
    std::copy(frame.begin(), frame.end(), report.begin() + 27);
    return report;
}

TEST(SimulatedProduct, RemembersOnlyTheLatestCommandsAndCountsThemAll) {
    const sim::SimulatedProduct product = sim::MakeSimulatedProduct();
    sim::TrevalonDevice& device = *product.trevalon->device;
    ASSERT_EQ(device.Open(), 0u);
    const std::size_t length = device.Lengths().output;
    constexpr std::uint16_t kGetPins = 0xF201;
    constexpr int kCommands = 3000;
    for (int i = 0; i < kCommands; ++i)
        ASSERT_EQ(device.Write(HostReport(static_cast<std::uint8_t>(i), kGetPins, length).data(), length), 0u);
    // The DSP module behind it remembers what it heard the same way.
    const std::vector<std::uint8_t> version = {'B', 'O', 'O', 'T', 0x0B, 0x00};
    for (int i = 0; i < kCommands; ++i)
        ASSERT_EQ(device.Write(SpiTransfer(static_cast<std::uint8_t>(kCommands + i), version, length).data(), length), 0u);
    device.Close();
    EXPECT_LE(product.module->Commands().size(), 64u);
    EXPECT_EQ(product.module->CountCommands("BOOT", 0x0B), static_cast<std::size_t>(kCommands));

    const std::vector<sim::ReceivedCommand> kept = device.Commands();
    EXPECT_LE(kept.size(), 64u);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back().sequence, static_cast<std::uint8_t>(2 * kCommands - 1));
    EXPECT_EQ(kept.front().sequence, static_cast<std::uint8_t>(2 * kCommands - kept.size()));
    EXPECT_EQ(device.CountCommands(kGetPins), static_cast<std::size_t>(kCommands));
    EXPECT_EQ(device.CountCommands(0xF030), static_cast<std::size_t>(kCommands));
}

}  // namespace
