#include "sim/station.h"

#include <algorithm>
#include <cstdio>

#include "platform/environment.h"
#include "platform/utf16.h"
#include "sim/trevalon_device.h"

namespace sim {
namespace {

constexpr char kListSeparator = ',';

std::u16string CountedSerial(unsigned number) {
    char text[16];
    std::snprintf(text, sizeof text, "SIM%07u", number);
    return platform::Utf8ToUtf16(text);
}

bool SerialCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

bool UsableSerial(const std::string& serial) {
    return !serial.empty() && serial.size() <= kMaxListedSerial && serial[0] != '.' &&
           std::all_of(serial.begin(), serial.end(), SerialCharacter);
}

// "3": a count; anything else: a list. false when neither.
bool ReadUnits(const std::string& text, std::vector<std::u16string>* serials, std::string* problem) {
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const unsigned long count = text.size() > 2 ? kMaxStationUnits + 1 : std::stoul(text);
        if (count < 1 || count > kMaxStationUnits) {
            *problem = "a station holds 1 to " + std::to_string(kMaxStationUnits) + " units";
            return false;
        }
        for (unsigned n = 1; n <= count; ++n) serials->push_back(CountedSerial(n));
        return true;
    }
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find(kListSeparator, at);
        if (end == std::string::npos) end = text.size();
        const std::string serial = text.substr(at, end - at);
        if (!UsableSerial(serial)) {
            *problem = "\"" + serial + "\" is no serial number of the list (1 to " +
                       std::to_string(kMaxListedSerial) + " of A-Z a-z 0-9 - _ .)";
            return false;
        }
        const std::u16string wide = platform::Utf8ToUtf16(serial);
        if (std::find(serials->begin(), serials->end(), wide) != serials->end()) {
            *problem = "\"" + serial + "\" is listed twice";
            return false;
        }
        serials->push_back(wide);
        at = end + 1;
    }
    if (serials->size() > kMaxStationUnits) {
        *problem = "a station holds at most " + std::to_string(kMaxStationUnits) + " units";
        return false;
    }
    return true;
}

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
    std::vector<std::u16string> serials;
    if (request.units && ReadUnits(*request.units, &serials, problem)) {
        std::vector<StationUnit> units;
        for (std::size_t i = 0; i < serials.size(); ++i) {
            units.push_back(Unit(static_cast<unsigned>(i + 1), serials[i]));
            if (request.state && !request.state->empty())
                units.back().stateFile = *request.state + "." + platform::Utf16ToUtf8(serials[i]);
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
