// A station's units through the device layer: each attached unit identified without opening any,
// the connection made to the unit asked for by its serial number (never another), its port given,
// and a unit asked for that is not attached leaving the link closed without opening anything.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/daq_device.h"
#include "platform/utf16.h"
#include "sim/trevalon200.h"
#include "tests/device/daq_fixture.h"

namespace {

class UnitChoiceTest : public testsupport::DaqTest {
protected:
    void SetUp() override {
        DaqTest::SetUp();
        sim::DeviceOptions options;
        options.serialNumber = u"SIM0000002";
        options.usbPort = u"sim-2";
        options.instance = u"7&1b2c3d4e&1&0003";
        second = std::make_unique<sim::Trevalon200>(options);
        second->device->Plug();
    }
    void TearDown() override {
        daq.reset();
        second->device->Unplug();
        ReleasedByTheLibrary(*second->device);
        DaqTest::TearDown();
    }
    std::unique_ptr<sim::Trevalon200> second;
};

TEST_F(UnitChoiceTest, TheUnitsAreListedByIdentityWithoutOpeningAny) {
    const std::vector<brindle::AttachedUnit> units = brindle::ListAttachedUnits();
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].serialNumber, "SIM0000001");
    EXPECT_EQ(units[0].usbPort, "sim-1");
    EXPECT_EQ(units[1].serialNumber, "SIM0000002");
    EXPECT_EQ(units[1].usbPort, "sim-2");
    EXPECT_EQ(units[1].path, second->device->InterfacePath());
    EXPECT_EQ(CountCalls("InitializeHIDUSBPacket"), 0u);
    EXPECT_FALSE(device->IsOpen());
    EXPECT_FALSE(second->device->IsOpen());
}

TEST_F(UnitChoiceTest, TheChosenUnitIsTheOneOpenedAndReopened) {
    daq->ChooseUnit("SIM0000002");
    daq->Connect();
    ASSERT_TRUE(daq->IsConnected());
    EXPECT_EQ(daq->InterfacePath(), second->device->InterfacePath());
    EXPECT_EQ(daq->SerialNumber(), "SIM0000002");
    EXPECT_EQ(daq->UsbPort(), "sim-2");
    EXPECT_FALSE(device->IsOpen());
    // A device change reopens the same unit, not the first entry.
    daq->Reconnect();
    EXPECT_EQ(daq->SerialNumber(), "SIM0000002");
    EXPECT_FALSE(device->IsOpen());
}

TEST_F(UnitChoiceTest, AUnitNotAttachedLeavesTheLinkClosed) {
    daq->ChooseUnit("SIM0000009");
    daq->Connect();
    EXPECT_FALSE(daq->IsConnected());
    EXPECT_EQ(daq->DeviceCount(), 0);
    EXPECT_EQ(daq->UsbPort(), "");
    EXPECT_EQ(daq->InterfacePath(), u"");
    EXPECT_EQ(CountCalls("InitializeHIDUSBPacket"), 0u);
    EXPECT_FALSE(device->IsOpen());
    EXPECT_FALSE(second->device->IsOpen());
}

}  // namespace
