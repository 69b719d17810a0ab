#include "sim/station.h"

#include "platform/environment.h"
#include "platform/utf16.h"
#include "sim/trevalon_device.h"

namespace sim {
namespace {

StationUnit Unit(unsigned number, std::u16string serial) {
    StationUnit unit;
    unit.number = number;
    unit.serialNumber = std::move(serial);
    unit.usbPort = u"sim-" + platform::Utf8ToUtf16(std::to_string(number));
    // Unit 1 keeps the interface path of the single simulated device.
    unit.instance = u"7&1b2c3d4e&" + platform::Utf8ToUtf16(std::to_string(number - 1)) + u"&0003";
    return unit;
}

}  // namespace

std::vector<StationUnit> StationUnits(const StationRequest& request, std::string* problem) {
    problem->clear();
    std::vector<std::string> serials;
    if (request.units && ReadStationSerials(*request.units, &serials, problem)) {
        std::vector<StationUnit> units;
        for (std::size_t i = 0; i < serials.size(); ++i) {
            units.push_back(Unit(static_cast<unsigned>(i + 1), platform::Utf8ToUtf16(serials[i])));
            if (request.state && !request.state->empty())
                units.back().stateFile = *request.state + "." + serials[i];
        }
        return units;
    }
    StationUnit single = Unit(1, request.serial ? platform::Utf8ToUtf16(*request.serial)
                                                : std::u16string(kDefaultSerialNumber));
    if (request.state) single.stateFile = *request.state;
    return {single};
}

StationRequest StationRequestFromEnvironment() {
    StationRequest request;
    request.units = platform::GetEnvironmentVariable(kUnitsVariable);
    request.serial = platform::GetEnvironmentVariable("TESSEL_SIMULATE_SERIAL");
    request.state = platform::GetEnvironmentVariable("TESSEL_SIMULATE_STATE");
    return request;
}

std::set<std::u16string> ListedSerials(const std::string& text) {
    std::set<std::u16string> serials;
    std::string word;
    auto take = [&] {
        if (!word.empty()) serials.insert(platform::Utf8ToUtf16(word));
        word.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')
            take();
        else
            word += c;
    }
    take();
    return serials;
}

}  // namespace sim
