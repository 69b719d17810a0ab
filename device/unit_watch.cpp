// The hot-plug imports, in a file of their own: only a program that watches imports them.
#include "device/unit_watch.h"

#include "device/tessel_calls.h"
#include "device/tessel_imports.h"
#include "device/daq_device.h"
#include "platform/utf16.h"

namespace brindle {
namespace {

// Runs on the library's thread, with userData being the address of the watch's own listener_. The
// texts are copied into change, bounded by their field sizes, so the listener may keep them after
// the event record is gone.
std::int32_t TESSEL_CALL Deliver(const UnitChangeRecord* event, void* userData) {
    const auto* listener = static_cast<const UnitWatch::Listener*>(userData);
    UnitChange change;
    change.arrived = event->event == kUnitArrived;
    change.path = BoundedText(event->path, kDevicePathLength);
    change.serialNumber =
        platform::Utf16ToUtf8(BoundedText(event->identity.serialNumber, UnitIdentityRecord::kTextLength));
    change.usbPort = platform::Utf16ToUtf8(BoundedText(event->identity.usbPort, UnitIdentityRecord::kTextLength));
    (*listener)(change);
    return 0;
}

}  // namespace

// listener_ must be filled before registering, since the callback may run before this constructor
// ends. If registration fails, handle_ stays 0, which Watching reports and the destructor relies
// on.
UnitWatch::UnitWatch(Listener listener, bool reportPresent) : listener_(std::move(listener)) {
    TellCall("RegisterHotplugCallback");
    std::uint32_t handle = 0;
    if (::RegisterHotplugCallback(CDaqDevice::kVendorId, CDaqDevice::kProductId, kUnitArrived | kUnitLeft,
                                  reportPresent ? kReportUnitsPresent : 0, Deliver, &listener_, &handle) == 1)
        handle_ = handle;
}

// Deregistering waits for a running callback, and members are destroyed only after this body, so
// listener_ outlives its last use.
UnitWatch::~UnitWatch() {
    if (handle_ == 0) return;
    TellCall("DeregisterHotplugCallback");
    ::DeregisterHotplugCallback(handle_);
}

}  // namespace brindle
