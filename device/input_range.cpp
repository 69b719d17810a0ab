// The input range: the pin word composed, written and read back, and the last applied request
// cached so that asking again for the same thing costs no device traffic.
#include "device/call_scope.h"
#include "device/daq_device.h"
#include "device/tessel_calls.h"
#include "platform/errors.h"

namespace brindle {
namespace {

constexpr std::uint32_t kAllPins = 0xFFFF;
// What the library returns for the pin word after a command error.
constexpr std::uint16_t kPinReadFailed = 0xFFFF;

}  // namespace

// The library returns 0 both for a pin word of 0 and for a failed read; only the last error tells
// them apart, so it is cleared first.
bool CDaqDevice::ReadPinWord(std::uint16_t* word) {
    platform::SetLastError(platform::kErrorSuccess);
    const std::uint16_t pins = tessel_calls::GetPIN();
    if (platform::GetLastError() != platform::kErrorSuccess || pins == kPinReadFailed) return false;
    *word = pins;
    return true;
}

bool CDaqDevice::SelectInputRange(const RangeRequest& request) {
    CallScope scope(*this);
    if (!m_bConnected) Connect();
    // While the connection counts as open this does nothing: a device that went offline behind
    // it is left to the library's own reopening.
    if (!tessel_calls::IsOnline()) Connect();
    if (m_nDevices == 0) return false;
    if (request == m_lastRange) return true;

    std::uint16_t reported = 0;
    if (!ReadPinWord(&reported)) return false;
    const std::uint16_t word = ComposePinWord(reported, request);
    tessel_calls::SetPIN(kAllPins, word);
    std::uint16_t readBack = 0;
    if (!ReadPinWord(&readBack) || readBack != word) return false;
    m_lastRange = request;
    return true;
}

}  // namespace brindle
