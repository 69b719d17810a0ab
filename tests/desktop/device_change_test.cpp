// Device changes on the desktop: the calibration dialog on the desktop window system, on an
// emulated machine (umockdev) where the Trevalon-200's control interface comes and goes as a
// hidraw node with the kernel's uevents. The uevent watch's arrival and removal reach the dialog
// as WM_DEVICECHANGE, and its reconnect shows in what the dialog then can do. Runs under
// umockdev's preload library on a virtual display.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/brindle_dlg.h"
#include "platform/message_box.h"
#include "resources/resource_ids.h"
#include "sim/trevalon200.h"
#include "tessel/protocol.h"
#include "tessel/tessel.h"
#include "tests/desktop/desktop_environment.h"
#include "tests/hidraw/testbed.h"
#include "tests/support/capture.h"
#include "ui/wx/desktop_ui.h"

namespace {

using testsupport::Desktop;
constexpr std::uint32_t kPatienceMs = 60000;

std::string TextOf(int id) {
    char text[64] = {};
    Desktop().GetWindowText(Desktop().GetDialogItem(Desktop().ActiveDialog(), id), text, sizeof text);
    return text;
}

class DesktopDeviceChangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Dword error = 0;
        ASSERT_TRUE(Desktop().ForwardHidDeviceChanges(TESSEL_VENDOR_ID, &error)) << error;
        trevalon = std::make_unique<sim::Trevalon200>();
        device = trevalon->device;
    }

    // Presses "Read from DAQ" until it shows the stored offsets ("0" on a fresh device) without
    // a box, pumping between tries.
    bool ReadSucceeds() {
        return Desktop().PumpUntil(
            [&] {
                const std::size_t before = boxes.Boxes().size();
                Desktop().SetWindowText(Desktop().GetDialogItem(Desktop().ActiveDialog(), IDC_OFFSET_LEFT), "");
                Desktop().Press(IDC_READ_FROM_DAQ);
                return boxes.Boxes().size() == before && TextOf(IDC_OFFSET_LEFT) == "0";
            },
            kPatienceMs);
    }

    testsupport::MessageBoxCapture boxes;
    testsupport::HidrawTestbed testbed;
    std::unique_ptr<sim::Trevalon200> trevalon;
    std::shared_ptr<sim::TrevalonDevice> device;
};

TEST_F(DesktopDeviceChangeTest, ArrivalAndRemovalReconnectTheDialog) {
    brindle::CBrindleDlg dialog;
    Desktop().SetOperator([&] {
        // Opened without the device: reading fails and says so.
        Desktop().Press(IDC_READ_FROM_DAQ);
        ASSERT_EQ(boxes.Boxes().size(), 1u);

        // Plugged in: only the arrival's reconnect opens the connection.
        testbed.PlugTrevalon(1, device);
        const std::string node = testbed.TrevalonNodePath();
        umockdev_testbed_uevent(testbed.testbed(), node.c_str(), "add");
        EXPECT_TRUE(ReadSucceeds());

        // A removal closes the connection and opens it again: the device is asked who it is anew.
        const std::size_t asked = device->CountCommands(tessel::CmdGetProductName);
        umockdev_testbed_uevent(testbed.testbed(), node.c_str(), "remove");
        EXPECT_TRUE(Desktop().PumpUntil(
            [&] { return device->CountCommands(tessel::CmdGetProductName) > asked; }, kPatienceMs));

        Desktop().EndDialog(Desktop().ActiveDialog(), ui::kIdCancel);
    });
    {
        testsupport::FastClock realTime(1.0);
        dialog.DoModal();
    }
    // Every box was a read without the device (the tries before the arrival's reconnect).
    for (const auto& box : boxes.Boxes())
        EXPECT_EQ(box.text, u"Read from DAQ failed: the offsets were not read.");
}

}  // namespace
