// Arrivals and removals of the station's units, as the library's hot-plug thread reports them
// (@505, @506): for a line's automation that waits for a unit to be put in or taken out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace brindle {

struct UnitChange {
    bool arrived = false;      // false: it left
    std::u16string path;       // its control interface
    std::string serialNumber;  // as read when it arrived ("" when it has none or it was not read)
    std::string usbPort;
};

class UnitWatch {
public:
    using Listener = std::function<void(const UnitChange& change)>;

    // Watches the product's units from now on: listener runs on the library's hot-plug thread, one
    // call at a time, in the order the changes were seen. With reportPresent the units attached
    // now come first, as arrivals.
    UnitWatch(Listener listener, bool reportPresent);
    // Returns once no call of the listener is under way and none will come.
    ~UnitWatch();
    UnitWatch(const UnitWatch&) = delete;
    UnitWatch& operator=(const UnitWatch&) = delete;

    // False when the library could not start watching (no thread, too many registrations).
    bool Watching() const { return handle_ != 0; }

private:
    Listener listener_;
    std::uint32_t handle_ = 0;
};

}  // namespace brindle
