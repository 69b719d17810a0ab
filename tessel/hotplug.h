// Hot-plug notification: the library's own thread looks at the present interfaces of the product
// every kHotplugPollMs and calls the registered callbacks for every unit that arrived or left
// (RegisterHotplugCallback in tessel.h, where the rules are written down).
#pragma once

#include <cstdint>

namespace tessel {

// How often the hot-plug thread lists the interfaces (platform milliseconds): an arrival or a
// removal is reported within about this much of the system listing or dropping the interface.
constexpr std::uint32_t kHotplugPollMs = 50;
// How long a deregistration from another thread waits for a call of its callback to return.
constexpr std::uint32_t kHotplugDeregisterWaitMs = 10000;
// Registrations that may be held at once.
constexpr std::uint32_t kMaxHotplugRegistrations = 64;

}  // namespace tessel
