// Never run: a program built on the device layer alone, whose import table shows what the device
// layer needs of Tessel.dll.
#include <memory>

#include "device/daq_device.h"

int main() {
    auto daq = std::make_unique<brindle::CDaqDevice>();
    daq->Connect();
    brindle::RangeRequest request;
    request.rangeCode = 16;
    const bool selected = daq->SelectInputRange(request);
    const bool saved = daq->SaveOffsets(daq->ReadOffset(0), daq->ReadOffset(1));
    const bool named = !daq->SerialNumber().empty();
    daq->Reconnect();
    return selected && saved && named ? 0 : 1;
}
