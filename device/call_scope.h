// Marks a CDaqDevice operation in progress, so that a reconnect asked for from inside it (through
// a library message box that dispatches a device change) waits until the outermost operation ends.
#pragma once

#include "device/daq_device.h"

namespace brindle {

class CDaqDevice::CallScope {
public:
    explicit CallScope(CDaqDevice& device) : device_(device) { ++device_.m_nCallDepth; }
    ~CallScope() {
        if (--device_.m_nCallDepth == 0) device_.RunDeferredReconnect();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    CDaqDevice& device_;
};

}  // namespace brindle
