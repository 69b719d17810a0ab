// The command codes of the device's HID protocol; a response code equal to a command code answers
// that command. The simulated device has its own copy (sim/wire.h): the two are written apart.
#pragma once

#include <cstdint>

namespace tessel {

enum Command : std::uint16_t {
    CmdGetProductName = 0xF000,
    CmdRequestLayout = 0xF001,
    CmdEnableAdc = 0xF00B,
    CmdDisableAdc = 0xF00C,
    CmdWriteFlash = 0xF010,
    CmdBoot1 = 0xF011,
    CmdSuspend = 0xF012,
    CmdBoot0 = 0xF013,
    CmdReadFlash = 0xF020,
    CmdSpiTransfer = 0xF030,
    CmdSpiBatch = 0xF031,
    CmdVeyraReport = 0xF100,
    CmdWriteVeyra = 0xF101,
    CmdSetPins = 0xF200,
    CmdGetPins = 0xF201,
    CmdWriteCalibration = 0xF224,
    CmdReadCalibration = 0xF225,
    CmdTeds = 0xF330,
    CmdSetGpio = 0xFFFF,
};

}  // namespace tessel
