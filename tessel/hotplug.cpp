#include "tessel/hotplug.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/hid.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/utf16.h"
#include "tessel/discovery.h"
#include "tessel/last_error.h"
#include "tessel/simulated_device.h"
#include "tessel/tessel.h"

namespace tessel {

static_assert(sizeof(TesselHotplugEvent) == 1036, "TesselHotplugEvent is 1036 bytes, as callers lay it out");

namespace {

constexpr std::uint32_t kKnownEvents = TESSEL_HOTPLUG_ARRIVED | TESSEL_HOTPLUG_LEFT;
constexpr std::uint32_t kKnownFlags = TESSEL_HOTPLUG_ENUMERATE;
// How often a deregistration looks whether the call it waits for has returned.
constexpr std::uint32_t kDeregisterPollMs = 1;

struct Registration {
    std::uint32_t handle = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint32_t events = 0;
    std::uint32_t flags = 0;
    TesselHotplugCallback callback = nullptr;
    void* userData = nullptr;
    bool started = false;  // has had its first look (and its enumeration)
};

// What the thread saw of one interface: its identity as read when it arrived.
struct Seen {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    TesselDeviceIdentity identity{};
};

using Snapshot = std::map<std::u16string, Seen>;

struct Watch {
    std::mutex mutex;
    std::vector<Registration> registrations;  // guarded by mutex
    std::uint32_t nextHandle = 1;             // guarded by mutex
    std::uint32_t calling = 0;                // the handle whose callback runs now; guarded
    platform::Event wake;
    std::unique_ptr<platform::Thread> runner;
};

void RenewInForkedChild();

// Set on the hot-plug thread: a deregistration there is one from inside a callback.
thread_local bool onHotplugThread = false;

// Never destroyed: the thread runs until the process ends.
Watch*& WatchSlot() {
    static Watch* watch = [] {
        platform::RunInForkedChildren(&RenewInForkedChild);
        return new Watch;
    }();
    return watch;
}

// The child has none of the parent's threads: none of its registrations is served there, and the
// old state (whose lock a parent thread may have held) is left as it is.
void RenewInForkedChild() { WatchSlot() = new Watch; }

// The present HID interfaces, from one set per look (as EnumUSBHIDDevices sees them: the first
// kMaxHidInterfaces).
Snapshot LookAtInterfaces() {
    Snapshot now;
    platform::Dword error = 0;
    const platform::Guid hidClass = platform::HidInterfaceClass();
    auto set = platform::DeviceInfoSet::PresentInterfaces(hidClass, &error);
    for (std::uint32_t index = 0; set && index < kMaxHidInterfaces; ++index) {
        const platform::InterfaceLookup lookup = set->EnumInterface(index, hidClass);
        if (lookup.error != platform::kErrorSuccess) break;
        if (!lookup.detailRead) continue;
        const std::u16string path = lookup.path.substr(0, kPathCapacity - 1);
        Seen seen;
        ParsePath(path.c_str(), &seen.vendorId, &seen.productId, nullptr);
        now[path] = seen;
    }
    return now;
}

bool Matches(const Registration& r, const Seen& seen) {
    return r.vendorId == seen.vendorId &&
           (r.productId == TESSEL_ANY_PRODUCT || r.productId == seen.productId);
}

TesselHotplugEvent MakeEvent(std::uint32_t kind, const std::u16string& path, const Seen& seen) {
    TesselHotplugEvent event{};
    event.event = kind;
    platform::CopyTruncated(event.path, TESSEL_MAX_PATH, path);
    event.identity = seen.identity;
    return event;
}

struct Pending {
    std::uint32_t handle;
    TesselHotplugEvent event;
};

// Calls one registration's callback without the lock held, unless it was deregistered meanwhile;
// a callback that answers non-zero is deregistered.
void Deliver(Watch& watch, const Pending& pending) {
    TesselHotplugCallback callback = nullptr;
    void* userData = nullptr;
    {
        std::lock_guard<std::mutex> lock(watch.mutex);
        auto found = std::find_if(watch.registrations.begin(), watch.registrations.end(),
                                  [&](const Registration& r) { return r.handle == pending.handle; });
        if (found == watch.registrations.end()) return;
        callback = found->callback;
        userData = found->userData;
        watch.calling = pending.handle;
    }
    const std::int32_t done = callback(&pending.event, userData);
    std::lock_guard<std::mutex> lock(watch.mutex);
    watch.calling = 0;
    if (done == 0) return;
    watch.registrations.erase(std::remove_if(watch.registrations.begin(), watch.registrations.end(),
                                             [&](const Registration& r) { return r.handle == pending.handle; }),
                              watch.registrations.end());
}

// One look: the changes since the last one for the registrations that had their first look, the
// present units for those that asked for them at their first.
std::vector<Pending> Changes(Watch& watch, const Snapshot& before, Snapshot& now) {
    std::vector<Pending> pending;
    std::lock_guard<std::mutex> lock(watch.mutex);
    for (Registration& r : watch.registrations) {
        if (!r.started) {
            r.started = true;
            if ((r.flags & TESSEL_HOTPLUG_ENUMERATE) == 0 || (r.events & TESSEL_HOTPLUG_ARRIVED) == 0) continue;
            for (const auto& [path, seen] : now)
                if (Matches(r, seen)) pending.push_back({r.handle, MakeEvent(TESSEL_HOTPLUG_ARRIVED, path, seen)});
            continue;
        }
        for (const auto& [path, seen] : before)
            if (now.count(path) == 0 && (r.events & TESSEL_HOTPLUG_LEFT) != 0 && Matches(r, seen))
                pending.push_back({r.handle, MakeEvent(TESSEL_HOTPLUG_LEFT, path, seen)});
        for (const auto& [path, seen] : now)
            if (before.count(path) == 0 && (r.events & TESSEL_HOTPLUG_ARRIVED) != 0 && Matches(r, seen))
                pending.push_back({r.handle, MakeEvent(TESSEL_HOTPLUG_ARRIVED, path, seen)});
    }
    return pending;
}

// The identities of the interfaces that arrived (read once, outside the lock); those of the others
// as they were seen.
void ReadIdentities(const Snapshot& before, Snapshot& now) {
    for (auto& [path, seen] : now) {
        auto known = before.find(path);
        if (known != before.end()) {
            seen.identity = known->second.identity;
            continue;
        }
        platform::InterfaceIdentity identity;
        if (platform::DescribeHidInterface(path, &identity) != platform::kErrorSuccess) continue;
        platform::CopyTruncated(seen.identity.serialNumber, TESSEL_MAX_SERIAL_NUMBER, identity.serialNumber);
        platform::CopyTruncated(seen.identity.usbPort, TESSEL_MAX_USB_PORT, identity.usbPort);
    }
}

std::uint32_t RunWatch(Watch* watch) {
    onHotplugThread = true;
    Snapshot before;
    for (;;) {
        // Reset before the look: a registration made during it wakes the next wait at once.
        watch->wake.Reset();
        Snapshot now = LookAtInterfaces();
        ReadIdentities(before, now);
        for (const Pending& pending : Changes(*watch, before, now)) Deliver(*watch, pending);
        before = std::move(now);
        watch->wake.Wait(kHotplugPollMs);
    }
}

// Starts the thread at the first registration; false when none could be made.
bool StartWatching(Watch& watch) {
    if (watch.runner) return true;
    auto runner = std::make_unique<platform::Thread>();
    Watch* const target = &watch;
    if (!runner->Start([target] { return RunWatch(target); })) return false;
    watch.runner = std::move(runner);
    return true;
}

}  // namespace

}  // namespace tessel

using namespace tessel;

extern "C" {

int32_t TESSEL_CALL RegisterHotplugCallback(uint16_t vendorId, uint16_t productId, uint32_t events,
                                            uint32_t flags, TesselHotplugCallback callback,
                                            void* userData, uint32_t* handle) {
    if (handle != nullptr) *handle = 0;
    if (handle == nullptr || callback == nullptr || events == 0 || (events & ~kKnownEvents) != 0 ||
        (flags & ~kKnownFlags) != 0)
        return Refuse(0);
    PlugSimulatedDeviceIfAsked();
    Watch& watch = *WatchSlot();
    {
        std::lock_guard<std::mutex> lock(watch.mutex);
        if (watch.registrations.size() >= kMaxHotplugRegistrations)
            return FailWith(platform::kErrorNotEnoughMemory, 0);
        // The thread runs until the process ends: the library must stay.
        platform::KeepModuleLoaded();
        if (!StartWatching(watch)) return FailWith(platform::kErrorNotEnoughMemory, 0);
        Registration r;
        r.handle = watch.nextHandle++;
        if (watch.nextHandle == 0) watch.nextHandle = 1;
        r.vendorId = vendorId;
        r.productId = productId;
        r.events = events;
        r.flags = flags;
        r.callback = callback;
        r.userData = userData;
        watch.registrations.push_back(r);
        *handle = r.handle;
    }
    // Its first look comes at once, not at the end of the thread's pause.
    watch.wake.Set();
    return Succeed(1);
}

int32_t TESSEL_CALL DeregisterHotplugCallback(uint32_t handle) {
    Watch& watch = *WatchSlot();
    {
        std::lock_guard<std::mutex> lock(watch.mutex);
        auto found = std::find_if(watch.registrations.begin(), watch.registrations.end(),
                                  [&](const Registration& r) { return r.handle == handle; });
        if (handle == 0 || found == watch.registrations.end()) return Refuse(0);
        watch.registrations.erase(found);
        // From inside a callback nothing is waited for: the call under way is the caller's own.
        if (watch.calling != handle || onHotplugThread) return Succeed(1);
    }
    const std::uint32_t start = platform::GetTickCount();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(watch.mutex);
            if (watch.calling != handle) return Succeed(1);
        }
        if (platform::GetTickCount() - start >= kHotplugDeregisterWaitMs)
            return FailWith(platform::kErrorTimeout, 0);
        platform::Sleep(kDeregisterPollMs);
    }
}

}  // extern "C"
