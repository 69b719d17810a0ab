// Never run: a program built on the device layer alone, whose import table shows what the device
// layer needs of Tessel.dll.
#include <memory>

#include "device/daq_device.h"
#include "device/unit_watch.h"

int main() {
    auto daq = std::make_unique<brindle::CDaqDevice>();
    daq->Connect();
    brindle::RangeRequest request;
    request.rangeCode = 16;
    const bool selected = daq->SelectInputRange(request);
    const bool saved = daq->SaveOffsets(daq->ReadOffset(0), daq->ReadOffset(1));
    const bool named = !daq->SerialNumber().empty();
    daq->ChooseUnit("SIM0000002");
    const bool placed = !daq->UsbPort().empty() && !brindle::ListAttachedUnits().empty();
    const brindle::UnitWatch watch([](const brindle::UnitChange&) {}, false);
    daq->Reconnect();
    return selected && saved && named && placed && watch.Watching() ? 0 : 1;
}
