// The unit's USB serial number, in a file of its own: the import (@502) is linked only into the
// programs that ask for it (trevalon-cal), not into the dialog, which never does.
#include "device/call_scope.h"
#include "device/daq_device.h"
#include "device/tessel_calls.h"
#include "device/tessel_imports.h"
#include "platform/utf16.h"

namespace brindle {
namespace tessel_calls {
namespace {

// A USB serial number has at most 126 characters, and the terminator.
constexpr std::uint32_t kSerialNumberCapacity = 127;

}  // namespace

bool GetSerialNumberString(std::u16string* serial) {
    TellCall("GetSerialNumberString");
    char16_t buffer[kSerialNumberCapacity] = {};
    if (::GetSerialNumberString(buffer, kSerialNumberCapacity) != 1) return false;
    std::size_t units = 0;
    while (units < kSerialNumberCapacity && buffer[units] != u'\0') ++units;
    serial->assign(buffer, units);
    return true;
}

}  // namespace tessel_calls

std::string CDaqDevice::SerialNumber() {
    CallScope scope(*this);
    std::u16string serial;
    if (!m_bConnected || !tessel_calls::GetSerialNumberString(&serial)) return {};
    return platform::Utf16ToUtf8(serial);
}

}  // namespace brindle
